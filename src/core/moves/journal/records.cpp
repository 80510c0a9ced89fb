// The records the journal keeps beside its moves until the work they stand for is done or
// recovered: files being made, made files being placed, jobs and undos under way. They live in
// the `journal_records` table, which nothing else reads or writes.

#include "core/library/db.h"
#include "core/moves/journal/parts.h"

namespace journal {

void put_record(db::Connection& con, const QString& key, const QString& value) {
    con.cached(QStringLiteral("INSERT OR REPLACE INTO journal_records(k, v) VALUES (?, ?)"))
        .bind(1, key)
        .bind(2, value)
        .run();
}

void forget_record(db::Connection& con, const QString& key) {
    con.cached(QStringLiteral("DELETE FROM journal_records WHERE k=?")).bind(1, key).run();
}

std::optional<QString> record(db::Connection& con, const QString& key) {
    db::Statement& st = con.cached(QStringLiteral("SELECT v FROM journal_records WHERE k=?"));
    st.bind(1, key);
    std::optional<QString> value;
    if (st.step()) value = st.text(0);
    st.reset();
    return value;
}

std::vector<std::pair<QString, QString>> records_with(db::Connection& con, const QString& prefix) {
    std::vector<std::pair<QString, QString>> out;
    db::Statement st =
        con.prepare(QStringLiteral("SELECT k, v FROM journal_records WHERE substr(k, 1, ?) = ?"));
    st.bind(1, int(prefix.size())).bind(2, prefix);
    while (st.step()) out.emplace_back(st.text(0).mid(prefix.size()), st.text(1));
    return out;
}

}  // namespace journal
