#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <cerrno>
#include <vector>

// A small memory drive mounted at `where` for one test, unmounted when dropped. Mounting needs
// the rights of root; a test without them skips, saying why.
namespace testsupport {

// The error codes that say a drive is full: ENOSPC, and EDQUOT where the system has quotas.
inline std::vector<int> drive_full_codes() {
#ifdef EDQUOT
    return {ENOSPC, EDQUOT};
#else
    return {ENOSPC};
#endif
}

class SmallDrive {
public:
    SmallDrive(const QString& where, int kib) : where_(where) {
        QDir().mkpath(where);
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QStringLiteral("size=%1k").arg(kib), QStringLiteral("tmpfs"), where});
        mounted_ = mount.waitForFinished(20000) && mount.exitStatus() == QProcess::NormalExit &&
                   mount.exitCode() == 0;
    }
    ~SmallDrive() {
        if (mounted_) QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), where_});
    }
    SmallDrive(const SmallDrive&) = delete;
    SmallDrive& operator=(const SmallDrive&) = delete;

    bool mounted() const { return mounted_; }
    static const char* why_not() { return "a small memory drive can only be mounted as root"; }

    // Fills what is left of the drive with one file, to its last byte.
    void fill() const {
        QFile filler(where_ + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append)) return;
        const QByteArray block(4096, '\0');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        const QByteArray byte(1, '\0');
        while (filler.write(byte) == 1 && filler.flush()) {
        }
    }

private:
    QString where_;
    bool mounted_ = false;
};

}  // namespace testsupport
