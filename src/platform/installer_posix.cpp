/*
 * Refuses every installer, as there is no signature check here, and starts programs through
 * posix_spawn.
 */
#include "platform/installer.h"

#include <spawn.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <vector>

extern char** environ;

namespace platform {
namespace {

class NoSignatureCheck : public SignatureCheck {
public:
    bool verify(const QString&, const QString&, QString& why) const override {
        why = QStringLiteral("This system has no code-signature check for installers.");
        return false;
    }
};

}  // namespace

std::unique_ptr<SignatureCheck> system_signature_check() {
    return std::make_unique<NoSignatureCheck>();
}

// posix_spawn does no PATH search, so `program` has to be a path. It returns the error number
// instead of setting errno, so its result is passed on unchanged.
int start_detached(const QString& program, const QStringList& arguments) {
    std::vector<QByteArray> texts;
    texts.push_back(QFile::encodeName(program));
    for (const QString& a : arguments) texts.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    // argv only borrows these buffers, so `texts` must stay alive and unchanged until posix_spawn
    // returns.
    for (QByteArray& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own keeps the child clear of signals sent to this process's terminal group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc;
}

}  // namespace platform
