#include "platform/platform.h"
#include "platform/thread_handle.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <io.h>
#include <process.h>
#include <windows.h>
// after windows.h
#include <shobjidl.h>

#include <QSysInfo>

namespace platform {

void set_taskbar_identity(const QString& id) {
    // A failure only means the taskbar groups the window under the program file's name.
    SetCurrentProcessExplicitAppUserModelID(reinterpret_cast<PCWSTR>(id.utf16()));
}

namespace {

bool usable(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

bool has_console() { return usable(STD_OUTPUT_HANDLE) && usable(STD_ERROR_HANDLE); }

void redirect_output(const QString& log_path) {
    // Both streams write through one descriptor that appends to the file in text mode, which
    // writes "\n" as CR LF; unbuffered (the runtime has no line buffering), so every line is in
    // the file as soon as it is printed and lines of the two streams never overwrite each other.
    const std::wstring name = log_path.toStdWString();
    if (_wfreopen(name.c_str(), L"a", stdout) == nullptr ||
        _wfreopen(name.c_str(), L"a", stderr) == nullptr ||
        _dup2(_fileno(stdout), _fileno(stderr)) != 0) {
        throw std::runtime_error("Cannot open the log file " + log_path.toStdString());
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void flush_output() { std::fflush(nullptr); }

QString computer_name() {
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return QString();
    return QString::fromWCharArray(name, static_cast<qsizetype>(size));
}

bool process_running(std::int64_t pid) {
    if (pid <= 0 || pid > 0xFFFFFFFFll) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

void release_free_memory() { HeapCompact(GetProcessHeap(), 0); }

void settle_time_zone() {}

QString os_description() {
    return QStringLiteral("Windows ") + QSysInfo::productVersion() + QLatin1Char(' ') +
           QSysInfo::kernelVersion();
}

QString cpu_architecture() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64:
            return QStringLiteral("AMD64");
        case PROCESSOR_ARCHITECTURE_ARM64:
            return QStringLiteral("ARM64");
        case PROCESSOR_ARCHITECTURE_INTEL:
            return QStringLiteral("x86");
        case PROCESSOR_ARCHITECTURE_ARM:
            return QStringLiteral("ARM");
        default:
            return QString();
    }
}

QString program_file() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (n == 0 || n >= buffer.size()) return QString();
    return QString::fromWCharArray(buffer.data(), static_cast<qsizetype>(n));
}

int stack_frames(void** frames, int max) {
    if (max <= 0) return 0;
    return CaptureStackBackTrace(0, DWORD(max), frames, nullptr);
}

QString describe_frame(void* address) {
    // Without debugging symbols only the module and the offset in it are known.
    HMODULE module = nullptr;
    wchar_t name[MAX_PATH] = {};
    QString module_name = QStringLiteral("?");
    quintptr offset = reinterpret_cast<quintptr>(address);
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(address), &module) &&
        GetModuleFileNameW(module, name, MAX_PATH) > 0) {
        module_name = QString::fromWCharArray(name);
        module_name = module_name.mid(module_name.lastIndexOf(QLatin1Char('\\')) + 1);
        offset -= reinterpret_cast<quintptr>(module);
    }
    return QStringLiteral("?? (") + module_name + QStringLiteral("+0x") +
           QString::number(offset, 16) + QLatin1Char(')');
}

void* next_symbol(const char*) { return nullptr; }

void name_this_thread(const char* name) {
    // SetThreadDescription exists from Windows 10 1607; looked up so older systems still start.
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    const auto describe = reinterpret_cast<Describe>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (describe == nullptr) return;
    const std::wstring wide = QString::fromUtf8(name).toStdWString();
    describe(GetCurrentThread(), wide.c_str());
}

// ---- Thread ----------------------------------------------------------------------------------

namespace {

unsigned __stdcall run_thread(void* arg) {
    run_thread_body(arg);
    return 0;
}

}  // namespace

Thread::Thread(std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    auto handle = std::make_unique<Handle>();
    const std::uintptr_t made = _beginthreadex(nullptr, 0, run_thread, owned.get(), 0, nullptr);
    if (made == 0) {
        throw std::system_error(errno, std::generic_category(), "no thread could be started");
    }
    handle->thread = reinterpret_cast<HANDLE>(made);
    (void)owned.release();  // the thread's own now
    handle_ = std::move(handle);
}

void Thread::join() {
    if (!handle_) return;
    WaitForSingleObject(handle_->thread, INFINITE);
    CloseHandle(handle_->thread);
    handle_.reset();
}

bool Thread::try_join() {
    if (!handle_) return true;
    // The handle is signalled once the thread has wholly ended, its thread-local objects and
    // the libraries' detach calls done.
    if (WaitForSingleObject(handle_->thread, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(handle_->thread);
    handle_.reset();
    return true;
}

}  // namespace platform
