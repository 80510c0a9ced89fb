// Local calls on POSIX systems: a Unix stream socket. On Linux its name lives in the abstract
// namespace (a NUL byte, then the name, no padding), which the system drops with the last
// descriptor, so a killed run leaves nothing behind; elsewhere it is a socket file in this user's
// temporary folder. Either way the listener hangs up on a caller of another user.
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

struct Address {
    sockaddr_un addr{};
    socklen_t size = 0;  // 0 when the name does not fit
    QByteArray file;     // the socket file, where there is one
};

Address address_of(const QString& name) {
    Address a;
    a.addr.sun_family = AF_UNIX;
#ifdef __linux__
    const QByteArray bytes = QFile::encodeName(name);
    if (bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) + 1 > sizeof a.addr.sun_path)
        return a;
    std::memcpy(a.addr.sun_path + 1, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + bytes.size());
#else
    a.file = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + name);
    if (name.isEmpty() || static_cast<std::size_t>(a.file.size()) + 1 > sizeof a.addr.sun_path)
        return a;
    std::memcpy(a.addr.sun_path, a.file.constData(), static_cast<std::size_t>(a.file.size()));
    a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + a.file.size() + 1);
#endif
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

}  // namespace

struct LocalListener::State {
    int server = -1;
    int wake_read = -1;
    int wake_write = -1;
    QByteArray file;  // the socket file to remove at the end, where there is one
    QByteArray ask;
    QByteArray answer;
    std::function<void()> on_ask;

    ~State() {
        close_fd(server);
        if (!file.isEmpty()) ::unlink(file.constData());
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

LocalListener::LocalListener(const QString& name, QByteArray ask, QByteArray answer,
                             std::function<void()> on_ask)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.ask = std::move(ask);
    s.answer = std::move(answer);
    s.on_ask = std::move(on_ask);
    const Address address = address_of(name);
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
    // A socket file of this name is a killed run's: only the holder of the data folder's lock
    // listens, and it is us.
    if (!address.file.isEmpty()) ::unlink(address.file.constData());
    if (::bind(s.server, reinterpret_cast<const sockaddr*>(&address.addr), address.size) != 0 ||
        ::listen(s.server, 16) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        close_fd(s.server);
        return;
    }
    s.file = address.file;
    if (!s.file.isEmpty()) ::chmod(s.file.constData(), 0600);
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

QByteArray local_call(const QString& name, const QByteArray& line, milliseconds wait) {
    const Clock::time_point until = Clock::now() + wait;
    const Address address = address_of(name);
    if (address.size == 0) return {};
    int fd = -1;
    for (;;) {
        fd = new_socket();
        if (fd == -1) return {};
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.size) == 0)
            break;
        // Not listening yet (no such name, or its queue is full): try again shortly.
        close_fd(fd);
        const Clock::time_point now = Clock::now();
        if (now >= until) return {};
        ::usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::min<Clock::duration>(kRetryPause, until - now))
                                             .count()));
    }
    bool woken = false;
    QByteArray answer;
    if (write_all(fd, line, -1, until)) answer = read_line(fd, -1, until, woken);
    close_fd(fd);
    return answer;
}

}  // namespace platform
