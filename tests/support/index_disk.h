#pragma once

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/scanner.h"

namespace testsupport {

// Indexes the library folder `root` as the program's scan does: a row for each library file, and
// the folder's total.
inline void scan_library(db::Connection& con, const QString& root) {
    const scanner::ScanResult scanned = scanner::scan(con, {root});
    EXPECT_FALSE(scanned.stopped);
}

// Where the index and the disk disagree: "missing <path>" for a library file under `root` that
// has no row, "ghost <path>" for a row whose file is not there or lies outside `root` (in
// Quarantine, say), "stale <path>" for a row whose size is not its file's. Empty when the two
// agree, as a fresh scan would leave them.
inline QStringList index_vs_disk(db::Connection& con, const QString& root) {
    QSet<QString> rows;
    QStringList out;
    {
        db::Statement st =
            con.prepare(QStringLiteral("SELECT path, size FROM files ORDER BY path"));
        while (st.step()) {
            const QString path = st.text(0);
            const QFileInfo file(path);
            rows.insert(path);
            if (!file.isFile() || !paths::is_under(path, root))
                out << QStringLiteral("ghost ") + path;
            else if (file.size() != st.int64(1))
                out << QStringLiteral("stale ") + path;
        }
    }
    QStringList on_disk;
    for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        const QString name = paths::name(path);
        if (scanner::is_library_ext(scanner::extension_of(name))) on_disk << path;
    }
    on_disk.sort();
    for (const QString& path : on_disk)
        if (!rows.contains(path)) out << QStringLiteral("missing ") + path;
    return out;
}

}  // namespace testsupport
