// Local calls on POSIX systems: a Unix stream socket, a file in a folder that only this user may
// enter, so no other user can take its name, learn of a call or stand in for the listener. The
// caller also checks that the listener is of its own user before it says anything, and the
// listener hangs up on a caller of another user.
#include "platform/local_call.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

#ifdef MSG_NOSIGNAL
constexpr int kNoSignal = MSG_NOSIGNAL;  // a caller gone never raises SIGPIPE here
#else
constexpr int kNoSignal = 0;  // SO_NOSIGPIPE is set on each socket instead
#endif

constexpr milliseconds kRetryPause{50};

void close_fd(int& fd) {
    if (fd != -1) ::close(std::exchange(fd, -1));
}

// A socket of ours: close-on-exec, non-blocking, never raising SIGPIPE; -1 on failure.
int new_socket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
#ifdef SO_NOSIGPIPE
    if (fd != -1) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    }
#endif
    return fd;
}

// The folder of a name: held open, so that each check and the address stay on the folder that
// was checked even if a name on the way to it changes.
struct Folder {
    int fd = -1;
    int error = 0;  // why it can't be used, an errno value, or 0
    ~Folder() { close_fd(fd); }
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Opens `folder` (making it first, for this user alone, when `make`) and checks that it is a
// folder of this user that no one else may write to or look into; one of ours that is more
// open is closed down to this user when `make`. EACCES for a folder of another user or one
// others may change.
void open_folder(const QString& folder, bool make, Folder& out) {
    const QByteArray path = QFile::encodeName(folder);
    if (path.isEmpty()) {
        out.error = ENOENT;
        return;
    }
    if (make && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        out.error = errno;
        return;
    }
    out.fd = ::open(path.constData(), kFolderFlags);
    if (out.fd == -1) {
        out.error = errno == ELOOP ? EACCES : errno;
        return;
    }
    struct stat st {};
    if (::fstat(out.fd, &st) != 0) {
        out.error = errno;
        return;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        out.error = EACCES;
        return;
    }
    if ((st.st_mode & 077) != 0) {
        if (!make || ::chmod(path.constData(), st.st_mode & 0700) != 0) {
            out.error = EACCES;
            return;
        }
    }
}

struct Address {
    sockaddr_un addr{};
    socklen_t size = 0;  // 0 when the name does not fit
};

// The socket file `name` in the open folder `folder` (of `folder_fd`): its whole path where that
// fits the system's limit, else on Linux the same file reached through the descriptor.
Address address_of(const QString& folder, int folder_fd, const QString& name) {
    Address a;
    a.addr.sun_family = AF_UNIX;
    const QByteArray file = QFile::encodeName(name);
    if (file.isEmpty() || file.contains('/')) return a;
    QByteArray path = QFile::encodeName(folder) + '/' + file;
#ifdef __linux__
    if (static_cast<std::size_t>(path.size()) + 1 > sizeof a.addr.sun_path)
        path = "/proc/self/fd/" + QByteArray::number(folder_fd) + '/' + file;
#else
    static_cast<void>(folder_fd);
#endif
    if (static_cast<std::size_t>(path.size()) + 1 > sizeof a.addr.sun_path) return a;
    std::memcpy(a.addr.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return a;
}

bool same_user(int fd) {
#ifdef __linux__
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(fd, &uid, &gid) == 0 && uid == ::geteuid();
#endif
}

enum class Ready { yes, woken, late };

// Waits until `fd` has one of `events`, `wake` (when not -1) is readable, or `until` passes.
Ready wait_for(int fd, short events, int wake, Clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
        if (left.count() <= 0) return Ready::late;
        pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int n =
            ::poll(fds, wake == -1 ? 1 : 2,
                   static_cast<int>(std::min<milliseconds::rep>(left.count(), 60 * 60 * 1000)));
        if (n < 0 && errno != EINTR) return Ready::late;
        if (n <= 0) continue;
        if (wake != -1 && fds[1].revents != 0) return Ready::woken;
        if (fds[0].revents != 0) return Ready::yes;
    }
}

// Reads from `fd` until a whole line, the end, kMaxLine bytes without an end of line, or
// `until`. Returns the line with its '\n', or empty; `woken` tells a wake-up apart.
QByteArray read_line(int fd, int wake, Clock::time_point until, bool& woken) {
    char buffer[kMaxLine];
    std::size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = ::recv(fd, buffer + got, sizeof buffer - got, 0);
        if (n > 0) {
            const char* end = static_cast<const char*>(std::memchr(buffer + got, '\n', n));
            got += static_cast<std::size_t>(n);
            if (end) return QByteArray(buffer, static_cast<qsizetype>(end - buffer + 1));
            continue;
        }
        if (n == 0) return {};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return {};
        const Ready ready = wait_for(fd, POLLIN, wake, until);
        if (ready == Ready::woken) woken = true;
        if (ready != Ready::yes) return {};
    }
    return {};
}

bool write_all(int fd, const QByteArray& bytes, int wake, Clock::time_point until) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent,
                                 static_cast<std::size_t>(bytes.size() - sent), kNoSignal);
        if (n >= 0) {
            sent += n;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (wait_for(fd, POLLOUT, wake, until) != Ready::yes) return false;
    }
    return true;
}

// Whether a socket answers at `address`: a listener is there, rather than a file left by a
// killed run.
bool answers(const Address& address) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return false;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.size);
    } while (rc != 0 && errno == EINTR);
    const bool there = rc == 0 || errno == EAGAIN;  // EAGAIN: its queue is full
    close_fd(fd);
    return there;
}

}  // namespace

struct LocalListener::State {
    int server = -1;
    int wake_read = -1;
    int wake_write = -1;
    Folder folder;
    QByteArray file;  // the socket file's name in the folder, once it is ours
    dev_t device = 0;
    ino_t inode = 0;  // the file we made: only it is removed at the end
    QByteArray ask;
    QByteArray answer;
    std::function<void()> on_ask;

    ~State() {
        close_fd(server);
        struct stat st {};
        if (!file.isEmpty() &&
            ::fstatat(folder.fd, file.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == device && st.st_ino == inode)
            ::unlinkat(folder.fd, file.constData(), 0);
        close_fd(wake_read);
        close_fd(wake_write);
    }
    void run() const {
        for (;;) {
            const Ready ready = wait_for(server, POLLIN, wake_read, Clock::time_point::max());
            if (ready == Ready::woken) return;
            int call = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (call == -1) {
                // Out of descriptors or the like: pause rather than spin, still wakeable.
                if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK &&
                    errno != ECONNABORTED &&
                    wait_for(wake_read, POLLIN, -1, Clock::now() + milliseconds(200)) == Ready::yes)
                    return;
                continue;
            }
            const bool woken = !take(call);
            close_fd(call);
            if (woken) return;
        }
    }

    // Answers one caller; false when woken meanwhile.
    bool take(int call) const {
        if (!same_user(call)) return true;
        const Clock::time_point until = Clock::now() + kLineWait;
        bool woken = false;
        const QByteArray line = read_line(call, wake_read, until, woken);
        if (woken) return false;
        if (line != ask) return true;
        on_ask();
        write_all(call, answer, wake_read, until);
        return true;
    }
};

LocalListener::LocalListener(const QString& folder, const QString& name, QByteArray ask,
                             QByteArray answer, std::function<void()> on_ask)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.ask = std::move(ask);
    s.answer = std::move(answer);
    s.on_ask = std::move(on_ask);
    open_folder(folder, /*make=*/true, s.folder);
    if (s.folder.error == EACCES) {
        error_ = QStringLiteral("The folder %1 is not this user's alone.").arg(folder);
        return;
    }
    if (s.folder.error != 0) {
        error_ = QStringLiteral("The folder %1 can't be used: %2")
                     .arg(folder, QString::fromLocal8Bit(std::strerror(s.folder.error)));
        return;
    }
    const Address address = address_of(folder, s.folder.fd, name);
    if (address.size == 0) {
        error_ = QStringLiteral("The name %1 is too long for a local socket.").arg(name);
        return;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    s.wake_read = wake[0];
    s.wake_write = wake[1];
    s.server = new_socket();
    if (s.server == -1) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // A socket file of this name that nobody answers at is a killed run's; one that answers is
    // another listener's, which keeps it.
    const QByteArray file = QFile::encodeName(name);
    if (answers(address)) {
        error_ = QString::fromLocal8Bit(std::strerror(EADDRINUSE));
        close_fd(s.server);
        return;
    }
    ::unlinkat(s.folder.fd, file.constData(), 0);
    if (::bind(s.server, reinterpret_cast<const sockaddr*>(&address.addr), address.size) != 0 ||
        ::listen(s.server, 16) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        close_fd(s.server);
        return;
    }
    struct stat st {};
    if (::fstatat(s.folder.fd, file.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        s.file = file;
        s.device = st.st_dev;
        s.inode = st.st_ino;
        ::fchmodat(s.folder.fd, file.constData(), 0600, 0);
    }
    thread_ = std::thread([&s] { s.run(); });
}

LocalListener::~LocalListener() {
    if (thread_.joinable()) {
        const char byte = 0;
        while (::write(state_->wake_write, &byte, 1) == -1 && errno == EINTR) {
        }
        thread_.join();
    }
}

QByteArray local_call(const QString& folder, const QString& name, const QByteArray& line,
                      milliseconds wait) {
    const Clock::time_point until = Clock::now() + wait;
    int fd = -1;
    for (;;) {
        // The folder may not be there yet: the first start makes it when it begins to listen.
        // One that is there but not this user's alone is never called into.
        Folder place;
        open_folder(folder, /*make=*/false, place);
        if (place.error != 0 && place.error != ENOENT) return {};
        if (place.error == 0) {
            const Address address = address_of(folder, place.fd, name);
            if (address.size == 0) return {};
            fd = new_socket();
            if (fd == -1) return {};
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.size) == 0)
                break;
            close_fd(fd);
        }
        // Not listening yet (no such name, or its queue is full): try again shortly.
        const Clock::time_point now = Clock::now();
        if (now >= until) return {};
        ::usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::min<Clock::duration>(kRetryPause, until - now))
                                             .count()));
    }
    // Whoever listens there must be this user: a stranger hears nothing, not even the line.
    QByteArray answer;
    if (same_user(fd)) {
        bool woken = false;
        if (write_all(fd, line, -1, until)) answer = read_line(fd, -1, until, woken);
    }
    close_fd(fd);
    return answer;
}

}  // namespace platform
