#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace testsupport {

// A temporary folder removed at the end of the test, with helpers to lay files in it.
class TempDir {
public:
    TempDir() { EXPECT_TRUE(dir_.isValid()); }

    // A folder on a memory file system where the machine has one (/dev/shm), for tests that
    // repeat many whole-file flushes whose durability they don't check; else a normal one.
    struct InMemory {};
    explicit TempDir(InMemory) : dir_(memory_template()) { EXPECT_TRUE(dir_.isValid()); }
    QString path() const { return dir_.path(); }
    QString file(const QString& relative) const {
        return dir_.path() + QLatin1Char('/') + relative;
    }

    // Writes `data` to `relative` (creating folders) and returns its full path.
    QString write(const QString& relative, const QByteArray& data) const {
        const QString full = file(relative);
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
        return full;
    }

    QByteArray read(const QString& relative) const {
        QFile f(file(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    bool exists(const QString& relative) const { return QFileInfo::exists(file(relative)); }

private:
    static QString memory_template() {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        return shm.isDir() && shm.isWritable()
                   ? QStringLiteral("/dev/shm/velmora-test-XXXXXX")
                   : QDir::tempPath() + QStringLiteral("/velmora-XXXXXX");
    }

    QTemporaryDir dir_;
};

}  // namespace testsupport
