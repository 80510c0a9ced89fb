#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>

#include <gtest/gtest.h>

#include "core/library/db.h"

namespace testsupport {

// The bytes of a database file that `fill` makes through a plain connection (no library schema)
// in `folder`; the file itself is removed again. For archives and data folders laid out by hand.
inline QByteArray database_bytes_made_by(const QString& folder,
                                         const std::function<void(db::Connection&)>& fill) {
    const QString path = folder + QStringLiteral("/made-for-bytes.db");
    {
        db::Connection con(path);
        fill(con);
        con.commit();
    }
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(path);
    return bytes;
}

inline QByteArray database_bytes_from_sql(const QString& folder, const QString& sql) {
    return database_bytes_made_by(folder, [&sql](db::Connection& con) { con.exec(sql); });
}

}  // namespace testsupport
