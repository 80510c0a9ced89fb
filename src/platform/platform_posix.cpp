#include "platform/platform.h"
#include "platform/thread_handle.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QFile>

namespace platform {

void set_taskbar_identity(const QString&) {}

bool has_console() { return fcntl(1, F_GETFD) != -1 && fcntl(2, F_GETFD) != -1; }

namespace {

// Moves a descriptor to 3 or above (0 to 2 may be free when the process started without them),
// closing the old one; the new one is not inherited by child processes.
int move_high(int fd) {
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    close(fd);
    errno = saved;
    return high;
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the log cannot take it: drop the text, never block the writers
        data += n;
        size -= std::size_t(n);
    }
}

// The redirection lives for the whole process: a pipe that fds 1 and 2 write into, and a thread
// that appends what comes out of it to the log with CR LF line ends. Touched by
// `redirect_output` and `flush_output` on the UI thread; the reader thread owns the buffers.
struct Redirect {
    int log_fd = -1;
    int read_fd = -1;
    int stop_read = -1;  // readable once the reader is to give up waiting
    int stop_write = -1;
    std::thread reader;
    std::promise<void> finished;
};

Redirect* g_redirect = nullptr;

void pump(Redirect* r) {
    char in[4096];
    std::string out;
    for (;;) {
        pollfd fds[2] = {{r->read_fd, POLLIN, 0}, {r->stop_read, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP))) break;
        const ssize_t n = read(r->read_fd, in, sizeof in);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.clear();
        for (ssize_t i = 0; i < n; ++i) {
            if (in[i] == '\n') out.push_back('\r');
            out.push_back(in[i]);
        }
        write_all(r->log_fd, out.data(), out.size());
    }
    r->finished.set_value();
}

}  // namespace

void redirect_output(const QString& log_path) {
    if (g_redirect != nullptr) return;
    const QByteArray name = QFile::encodeName(log_path);
    int log_fd = open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log_fd >= 0) log_fd = move_high(log_fd);
    if (log_fd < 0) {
        throw std::runtime_error("Cannot open the log file " + log_path.toStdString() + ": " +
                                 std::strerror(errno));
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        const int saved = errno;
        close(log_fd);
        throw std::runtime_error(std::string("Cannot make a pipe for the log: ") +
                                 std::strerror(saved));
    }
    const int read_fd = move_high(ends[0]);
    const int write_fd = move_high(ends[1]);
    int stop[2] = {-1, -1};
    if (read_fd < 0 || write_fd < 0 || pipe2(stop, O_CLOEXEC) != 0 || dup2(write_fd, 1) < 0 ||
        dup2(write_fd, 2) < 0) {
        const int saved = errno;
        for (int fd : {read_fd, write_fd, log_fd, stop[0], stop[1]}) {
            if (fd >= 0) close(fd);
        }
        throw std::runtime_error(std::string("Cannot send the output to the log: ") +
                                 std::strerror(saved));
    }
    close(write_fd);
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    auto* r = new Redirect;  // lives to the end of the process
    r->log_fd = log_fd;
    r->read_fd = read_fd;
    r->stop_read = stop[0];
    r->stop_write = stop[1];
    r->reader = std::thread(pump, r);
    g_redirect = r;
}

void flush_output() {
    Redirect* r = g_redirect;
    if (r == nullptr) return;
    g_redirect = nullptr;
    std::fflush(stdout);
    std::fflush(stderr);
    // Pointing fds 1 and 2 straight at the log closes our ends of the pipe, so the reader sees
    // its end once the last text is out; later output goes to the log unconverted.
    dup2(r->log_fd, 1);
    dup2(r->log_fd, 2);
    // A child process that inherited the pipe may keep it open: wait a little, then tell the
    // reader to stop waiting for it, and join it.
    if (r->finished.get_future().wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        close(r->stop_write);
        r->stop_write = -1;
    }
    r->reader.join();
}

QString computer_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return QString();
    return QString::fromUtf8(name);
}

bool process_running(std::int64_t pid) {
    if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void release_free_memory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

QString os_description() {
    utsname u{};
    if (uname(&u) != 0) return QString();
    return QString::fromUtf8(u.sysname) + QLatin1Char(' ') + QString::fromUtf8(u.release) +
           QLatin1Char(' ') + QString::fromUtf8(u.version);
}

QString cpu_architecture() {
    utsname u{};
    if (uname(&u) != 0) return QString();
    return QString::fromUtf8(u.machine);
}

QString program_file() {
    char buffer[PATH_MAX + 1] = {};
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return QString();
    return QFile::decodeName(QByteArray(buffer, n));
}

int stack_frames(void** frames, int max) { return max > 0 ? backtrace(frames, max) : 0; }

QString describe_frame(void* address) {
    Dl_info info{};
    QString function;
    QString module = QStringLiteral("?");
    quintptr offset = reinterpret_cast<quintptr>(address);
    if (dladdr(address, &info) != 0) {
        if (info.dli_sname != nullptr) {
            int status = 0;
            std::unique_ptr<char, decltype(&std::free)> name(
                abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
            function = QString::fromUtf8(status == 0 && name ? name.get() : info.dli_sname);
        }
        if (info.dli_fname != nullptr) {
            module = QFile::decodeName(info.dli_fname);
            module = module.mid(module.lastIndexOf(QLatin1Char('/')) + 1);
        }
        offset -= reinterpret_cast<quintptr>(info.dli_fbase);
    }
    if (function.isEmpty()) function = QStringLiteral("??");
    return function + QStringLiteral(" (") + module + QStringLiteral("+0x") +
           QString::number(offset, 16) + QLatin1Char(')');
}

void* next_symbol(const char* name) { return dlsym(RTLD_NEXT, name); }

void name_this_thread(const char* name) {
    char shortened[16] = {};  // the system keeps 15 characters and the end
    for (int i = 0; i < 15 && name[i] != '\0'; ++i) shortened[i] = name[i];
    pthread_setname_np(pthread_self(), shortened);
}

void settle_time_zone() {
    // A leading colon: a zone file's path, which glibc and Qt both read as "the system's zone".
    if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
}

// ---- Thread ----------------------------------------------------------------------------------

namespace {

void* run_thread(void* arg) {
    run_thread_body(arg);
    return nullptr;
}

}  // namespace

Thread::Thread(std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    auto handle = std::make_unique<Handle>();
    if (const int rc = pthread_create(&handle->id, nullptr, run_thread, owned.get()); rc != 0) {
        throw std::system_error(rc, std::generic_category(), "no thread could be started");
    }
    (void)owned.release();  // the thread's own now
    handle_ = std::move(handle);
}

void Thread::join() {
    if (!handle_) return;
    pthread_join(handle_->id, nullptr);
    handle_.reset();
}

bool Thread::try_join() {
    if (!handle_) return true;
    // The C library tells a thread's end once the system has cleared its id, after the thread's
    // last instruction: nothing of it is left to wait for.
    if (pthread_tryjoin_np(handle_->id, nullptr) != 0) return false;
    handle_.reset();
    return true;
}

}  // namespace platform
