#pragma once

#include <QString>

#include <initializer_list>
#include <utility>

#include "core/library/db.h"

namespace testsupport {

// A host-program history database at `path` holding a `history` table with one row per
// (path, sung_at) pair; an empty sung_at is stored as no value.
inline void make_history(const QString& path,
                         std::initializer_list<std::pair<const char*, const char*>> rows) {
    db::Connection con(path);
    con.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS history (path TEXT, sung_at TEXT)"));
    db::Transaction tx(con);
    for (const auto& [p, at] : rows) {
        db::Statement st = con.prepare(QStringLiteral("INSERT INTO history VALUES (?, ?)"));
        if (p)
            st.bind(1, p);
        else
            st.bind_null(1);
        if (at && *at)
            st.bind(2, at);
        else
            st.bind_null(2);
        st.run();
    }
    tx.commit();
}

}  // namespace testsupport
