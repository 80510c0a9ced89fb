#pragma once

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>

#include "core/base/fsops.h"
#include "core/library/db.h"
#include "support/tempdir.h"
#include "support/test_library.h"

namespace testsupport {

// A library folder in a temporary folder and a fresh library database, for the tests of the
// modules that move files. Faults injected through fsops are cleared after each test.
class FileOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.file(QStringLiteral("Karaoke"));
        QDir().mkpath(root_);
        con_ = &library_.con();
    }
    void TearDown() override { fsops::clear_faults(); }

    db::Connection& con() { return *con_; }
    // A path inside the library folder.
    QString lib(const QString& rel) const { return root_ + QLatin1Char('/') + rel; }
    // Writes a file inside the library folder and returns its path.
    QString put(const QString& rel, const QByteArray& data = QByteArray("data")) const {
        return tmp_.write(QStringLiteral("Karaoke/") + rel, data);
    }
    static bool there(const QString& path) { return QFileInfo::exists(path); }
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Stores an index row for `path` with the given names and status.
    void index(const QString& path, const QString& artist = {}, const QString& title = {},
               const QString& status = QStringLiteral("ok")) {
        FileRow row;
        row.path = path;
        row.root = root_;
        row.artist = artist;
        row.title = title;
        row.status = status;
        library_.add_file(row);
    }
    // The stored index paths, sorted.
    QStringList indexed() {
        QStringList out;
        db::Statement st = con().prepare(QStringLiteral("SELECT path FROM files ORDER BY path"));
        while (st.step()) out.append(st.text(0));
        return out;
    }
    // "state" of each journal row of `batch` in id order, or of every row when empty.
    QStringList states(const QString& batch = {}) {
        QStringList out;
        db::Statement st = con().prepare(
            QStringLiteral("SELECT state FROM journal WHERE ?1 = '' OR batch = ?1 ORDER BY id"));
        st.bind(1, batch);
        while (st.step()) out.append(st.text(0));
        return out;
    }
    std::int64_t scalar(const QString& sql, const QString& arg = {}) {
        db::Statement st = con().prepare(sql);
        if (sql.contains(QLatin1Char('?'))) st.bind(1, arg);
        return st.step() ? st.int64(0) : -1;
    }

    TestLibrary library_;
    TempDir tmp_;
    QString root_;
    db::Connection* con_ = nullptr;
};

}  // namespace testsupport
