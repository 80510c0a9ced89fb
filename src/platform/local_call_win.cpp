// Local calls on Windows: a named pipe \\.\pipe\<name> that only this user may open and no other
// machine may reach. The system drops the pipe with its last handle, so a killed run leaves
// nothing behind. All reads and writes are overlapped, so that a time limit or the listener's
// end can cut them short.
#include "platform/local_call.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32.h"

#include <sddl.h>

namespace platform {

using win32::wide;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr DWORD kRetryPause = 50;  // ms
constexpr DWORD kBufferSize = 512;

QString pipe_path(const QString& name) { return QStringLiteral("\\\\.\\pipe\\") + name; }

DWORD ms_until(Clock::time_point until) {
    if (until == Clock::time_point::max()) return INFINITE;
    const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 0x7fffffff));
}

// A security descriptor that lets in this process's user alone, to be freed with LocalFree;
// null when the system cannot say who that is.
PSECURITY_DESCRIPTOR this_user_only() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    LPWSTR sid = nullptr;
    if (size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
        // A protected list with one entry: full access for this user, nobody else.
        const std::wstring text = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                  &descriptor, nullptr))
            descriptor = nullptr;
        LocalFree(sid);
    }
    CloseHandle(token);
    return descriptor;
}

// The user of a process's token, or empty when the system won't say.
std::vector<unsigned char> token_user(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
    CloseHandle(token);
    return user;
}

// Whether the process serving the pipe `pipe` runs as this process's user.
bool served_by_this_user(HANDLE pipe) {
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid)) return false;
    const HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!server) return false;  // another user's, most likely: not ours to ask
    const std::vector<unsigned char> theirs = token_user(server);
    CloseHandle(server);
    const std::vector<unsigned char> ours = token_user(GetCurrentProcess());
    return !theirs.empty() && !ours.empty() &&
           EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid);
}

enum class Done { yes, woken, failed };

// The end of an overlapped operation on `handle` begun with `io`, whose call left `error`
// (ERROR_SUCCESS when it finished at once): waits for it until `until` or until `wake` (when
// not null) is set, and cancels it then.
Done finish(HANDLE handle, OVERLAPPED& io, DWORD error, HANDLE wake, Clock::time_point until,
            DWORD& bytes) {
    bytes = 0;
    if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING) return Done::failed;
    if (error == ERROR_IO_PENDING) {
        const HANDLE events[2] = {io.hEvent, wake};
        const DWORD waited = WaitForMultipleObjects(wake ? 2 : 1, events, FALSE, ms_until(until));
        if (waited != WAIT_OBJECT_0) {
            CancelIoEx(handle, &io);
            GetOverlappedResult(handle, &io, &bytes, TRUE);  // the system is done with `io`
            return waited == WAIT_OBJECT_0 + 1 ? Done::woken : Done::failed;
        }
    }
    return GetOverlappedResult(handle, &io, &bytes, FALSE) ? Done::yes : Done::failed;
}

struct Pipe {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;  // manual-reset, for each overlapped call in turn
    HANDLE wake = nullptr;   // the listener's end, or null for a caller

    bool read_some(char* into, DWORD size, Clock::time_point until, DWORD& got, bool& woken) const {
        OVERLAPPED io{};
        io.hEvent = event;
        ResetEvent(event);
        const BOOL started = ReadFile(handle, into, size, nullptr, &io);
        const DWORD error = started ? ERROR_SUCCESS : GetLastError();
        const Done done = finish(handle, io, error, wake, until, got);
        if (done == Done::woken) woken = true;
        return done == Done::yes;
    }

    // The line with its '\n' once it came whole within kMaxLine bytes, or empty.
    QByteArray read_line(Clock::time_point until, bool& woken) const {
        char buffer[kMaxLine];
        DWORD got = 0;
        while (got < sizeof buffer) {
            DWORD n = 0;
            if (!read_some(buffer + got, static_cast<DWORD>(sizeof buffer) - got, until, n, woken))
                return {};
            const char* end = static_cast<const char*>(std::memchr(buffer + got, '\n', n));
            got += n;
            if (end) return QByteArray(buffer, static_cast<qsizetype>(end - buffer + 1));
        }
        return {};
    }

    bool write_all(const QByteArray& bytes, Clock::time_point until) const {
        DWORD sent = 0;
        while (sent < static_cast<DWORD>(bytes.size())) {
            OVERLAPPED io{};
            io.hEvent = event;
            ResetEvent(event);
            DWORD n = 0;
            const BOOL started = WriteFile(handle, bytes.constData() + sent,
                                           static_cast<DWORD>(bytes.size()) - sent, nullptr, &io);
            const DWORD error = started ? ERROR_SUCCESS : GetLastError();
            if (finish(handle, io, error, wake, until, n) != Done::yes) return false;
            sent += n;
        }
        return true;
    }
};

}  // namespace

struct LocalListener::State {
    QString path;
    PSECURITY_DESCRIPTOR security = nullptr;
    Pipe pipe;
    QByteArray ask;
    QByteArray answer;
    std::function<void()> on_ask;

    ~State() {
        if (pipe.handle != INVALID_HANDLE_VALUE) CloseHandle(pipe.handle);
        if (pipe.event) CloseHandle(pipe.event);
        if (pipe.wake) CloseHandle(pipe.wake);
        if (security) LocalFree(security);
    }

    void run() const {
        for (;;) {
            OVERLAPPED io{};
            io.hEvent = pipe.event;
            ResetEvent(pipe.event);
            const BOOL started = ConnectNamedPipe(pipe.handle, &io);
            const DWORD error = started ? ERROR_SUCCESS : GetLastError();
            bool connected = started || error == ERROR_PIPE_CONNECTED;
            if (!connected && error == ERROR_IO_PENDING) {
                DWORD unused = 0;
                const Done done =
                    finish(pipe.handle, io, error, pipe.wake, Clock::time_point::max(), unused);
                if (done == Done::woken) return;
                connected = done == Done::yes;
            }
            // A caller already gone (ERROR_NO_DATA) only needs its end cleared; any other
            // failure pauses, still heeding the listener's end, rather than spin.
            const bool woken = connected ? !take() : false;
            DisconnectNamedPipe(pipe.handle);
            if (woken) return;
            if (!connected && error != ERROR_NO_DATA &&
                WaitForSingleObject(pipe.wake, 200) == WAIT_OBJECT_0)
                return;
        }
    }

    // Answers the connected caller; false when woken meanwhile.
    bool take() const {
        const Clock::time_point until = Clock::now() + kLineWait;
        bool woken = false;
        const QByteArray line = pipe.read_line(until, woken);
        if (woken) return false;
        if (line != ask) return true;
        on_ask();
        if (!pipe.write_all(answer, until)) return true;
        // Clearing the pipe's end throws away what the caller has not read yet: wait until it
        // hangs up (or the time is up) first.
        char rest[kMaxLine];
        DWORD n = 0;
        while (pipe.read_some(rest, sizeof rest, until, n, woken)) {
        }
        return !woken;
    }
};

LocalListener::LocalListener(const QString&, const QString& name, QByteArray ask, QByteArray answer,
                             std::function<void()> on_ask)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.path = pipe_path(name);
    s.ask = std::move(ask);
    s.answer = std::move(answer);
    s.on_ask = std::move(on_ask);
    s.security = this_user_only();
    s.pipe.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s.pipe.wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!s.security || !s.pipe.event || !s.pipe.wake) {
        error_ = QStringLiteral("The system refused what a named pipe needs (error %1).")
                     .arg(GetLastError());
        return;
    }
    SECURITY_ATTRIBUTES attributes{static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), s.security,
                                   FALSE};
    // One instance, served one caller at a time; the first-instance flag refuses a name that
    // someone else already holds.
    s.pipe.handle = CreateNamedPipeW(
        wide(s.path), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kBufferSize, kBufferSize, 0, &attributes);
    if (s.pipe.handle == INVALID_HANDLE_VALUE) {
        error_ = QStringLiteral("The named pipe %1 could not be made (error %2).")
                     .arg(s.path)
                     .arg(GetLastError());
        return;
    }
    thread_ = std::thread([&s] { s.run(); });
}

LocalListener::~LocalListener() {
    if (thread_.joinable()) {
        SetEvent(state_->pipe.wake);
        thread_.join();
    }
}

QByteArray local_call(const QString&, const QString& name, const QByteArray& line,
                      milliseconds wait) {
    const Clock::time_point until = Clock::now() + wait;
    const QString path = pipe_path(name);
    Pipe pipe;
    for (;;) {
        // Identification only: the listener may learn who calls, never act as the caller.
        pipe.handle = CreateFileW(
            wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe.handle != INVALID_HANDLE_VALUE) break;
        const DWORD error = GetLastError();
        const DWORD left = ms_until(until);
        if (left == 0) return {};
        if (error == ERROR_PIPE_BUSY)  // serving another caller
            WaitNamedPipeW(wide(path), std::min(left, DWORD{100}));
        else if (error == ERROR_FILE_NOT_FOUND)  // not listening yet
            Sleep(std::min(left, kRetryPause));
        else
            return {};
    }
    // Whoever made the pipe must be this user: a stranger's is told nothing.
    if (!served_by_this_user(pipe.handle)) {
        CloseHandle(pipe.handle);
        return {};
    }
    QByteArray answer;
    pipe.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool woken = false;
    if (pipe.event && pipe.write_all(line, until)) answer = pipe.read_line(until, woken);
    if (pipe.event) CloseHandle(pipe.event);
    CloseHandle(pipe.handle);
    return answer;
}

}  // namespace platform
