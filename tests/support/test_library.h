#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/paths.h"
#include "core/library/db.h"
#include "support/tempdir.h"

namespace testsupport {

// One `files` row as a test lays it down. Only the path is needed: `folder` and `name` come
// from it (in the Windows style when it holds a backslash or a drive, else the POSIX style),
// `root` is the folder, and `ext` is the name's extension in lower case with its dot. The other
// columns take the table's own defaults unless set.
struct FileRow {
    QString path;
    std::int64_t size = 1;
    double mtime = 0;
    std::optional<QString> root;
    std::optional<QString> folder;
    std::optional<QString> name;
    std::optional<QString> ext;
    QString artist;
    QString title;
    QString discid;
    QString brand;
    std::optional<QString> hash;
    QString status = QStringLiteral("ok");
    QString reason;
    std::int64_t seen = 0;
    std::optional<double> deep_at;
    bool opened = true;
};

inline paths::Style style_of(const QString& path) {
    const bool windows = path.contains(QLatin1Char('\\')) ||
                         (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter());
    return windows ? paths::Style::Windows : paths::Style::Posix;
}

// A fresh library database, set up by `db::connect` as the program does, in a temporary folder
// of its own that goes at the end of the test; rows are added committed.
class TestLibrary {
public:
    TestLibrary() : db_path_(dir_.file(QStringLiteral("library.db"))) {}

    const TempDir& dir() const { return dir_; }
    const QString& db_path() const { return db_path_; }
    // The calling thread's connection to the library.
    db::Connection& con() const { return db::connect(db_path_); }

    void add_file(const QString& path, std::int64_t size = 1, double mtime = 0) {
        FileRow row;
        row.path = path;
        row.size = size;
        row.mtime = mtime;
        add_files({row});
    }
    void add_file(const FileRow& row) { add_files({row}); }

    // All rows in one transaction.
    void add_files(const std::vector<FileRow>& rows) {
        db::Connection& c = con();
        db::Transaction tx(c);
        db::Statement& st = c.cached(QStringLiteral(
            "INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, title, discid, "
            "brand, hash, status, reason, seen, deep_at, opened) "
            "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
        for (const FileRow& r : rows) {
            const paths::Style style = style_of(r.path);
            const QString folder = r.folder.value_or(paths::parent(r.path, style));
            const QString name = r.name.value_or(paths::name(r.path, style));
            st.bind(1, r.path).bind(2, r.root.value_or(folder)).bind(3, folder).bind(4, name);
            st.bind(5, r.ext.value_or(paths::extension(name).toLower()));
            st.bind(6, r.size).bind(7, r.mtime);
            st.bind(8, r.artist).bind(9, r.title).bind(10, r.discid).bind(11, r.brand);
            if (r.hash) {
                st.bind(12, *r.hash);
            } else {
                st.bind_null(12);
            }
            st.bind(13, r.status).bind(14, r.reason).bind(15, r.seen);
            if (r.deep_at) {
                st.bind(16, *r.deep_at);
            } else {
                st.bind_null(16);
            }
            st.bind(17, r.opened ? 1 : 0).run();
        }
        tx.commit();
    }

    // The first column of every row of `sql`, as text ("<null>" for NULL), joined with "|".
    QString column(const QString& sql) const { return column(con(), sql); }
    static QString column(db::Connection& c, const QString& sql) {
        db::Statement st = c.prepare(sql);
        QStringList out;
        while (st.step()) out << (st.is_null(0) ? QStringLiteral("<null>") : st.text(0));
        return out.join(QLatin1Char('|'));
    }

private:
    TempDir dir_;
    QString db_path_;
};

}  // namespace testsupport
