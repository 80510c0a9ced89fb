#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// Operating-system services that only Windows has, or has differently. Everything outside this
// folder calls these instead of an OS header. On Linux they are plain stand-ins.
namespace platform {

// Sets the process's taskbar identity (AppUserModelID); a no-op where there is none.
void set_taskbar_identity(const QString& id);

// Whether the process has a usable standard output and standard error.
bool has_console();

// Sends standard output and standard error, at the descriptor level, to the end of the file
// `log_path` for the rest of the run: one stream for both, appended, UTF-8, every completed line
// written at once, "\n" written as CR LF. Throws std::runtime_error when the file cannot be
// opened. Called once, at start-up, before any other thread exists.
void redirect_output(const QString& log_path);
// Writes out whatever the redirected streams still hold; call before the process ends. A no-op
// without `redirect_output`.
void flush_output();

// The full path of the running program file; empty when the system cannot tell.
QString program_file();

// The return addresses on the calling thread's stack, innermost first, at most `max`. Returns
// how many were stored. The first ones may belong to this function and the system's own helpers:
// callers trim up to their own return address.
int stack_frames(void** frames, int max);
// One stack frame as text, "function (module+0xoffset)": the function's name demangled where the
// program's symbols tell it, else "??".
QString describe_frame(void* address);
// The definition of a runtime function that the program's own definition of that name hides,
// for wrapping it; null where the platform has none.
void* next_symbol(const char* name);

// The computer's network name; empty when the system gives none.
QString computer_name();
// The operating system's one-line description (name, release, version).
QString os_description();
// The processor architecture as the system names it.
QString cpu_architecture();

// Whether a process with this id is running now (one we may not signal counts as running).
bool process_running(std::int64_t pid);

// Hands the memory the process freed but still holds back to the system, so that after a burst
// (a large page cache let go) the process is its idle size again. A hint; it may do nothing.
void release_free_memory();

// Gives the calling thread a name the debugger and the system's tools show; best effort.
void name_this_thread(const char* name);

// Has the C library read the local time zone once for the whole run. Where TZ is unset it names
// the system's own zone file in TZ, the same zone the library would use without it: unset, every
// local-time conversion looks the file up again, inside a lock all threads share (the zip reader
// converts each member's date so). A TZ already set is kept. Called once, at start-up, before
// any other thread exists; a no-op on Windows, whose runtime reads the zone once by itself.
void settle_time_zone();

// A thread of the program's, joined by whoever started it, that can also be asked without
// waiting whether it has ended: an owner on the UI thread joins it only then, so the UI thread
// never waits for the last steps of a thread that, on a busy machine, waits for a core to run
// them. Moved, never copied; destroyed while still joinable it is joined (waiting).
class Thread {
public:
    Thread() noexcept;
    // Starts `body` on a new thread. Throws std::system_error when the system gives none.
    explicit Thread(std::function<void()> body);
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    // Started and not yet joined.
    bool joinable() const { return handle_ != nullptr; }
    // Waits for the thread to end, then lets go of it. Nothing happens when it is not joinable.
    void join();
    // Joins the thread when it has wholly ended (its thread-local objects gone, the system done
    // with it), without waiting; true then, or when there is nothing to join. False while any of
    // it still runs.
    bool try_join();

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// File attribute bits (Windows FILE_ATTRIBUTE_*); 0 where the platform has none.
constexpr std::uint32_t ATTR_OFFLINE = 0x1000;
constexpr std::uint32_t ATTR_RECALL_ON_OPEN = 0x40000;
constexpr std::uint32_t ATTR_RECALL_ON_DATA_ACCESS = 0x400000;

}  // namespace platform
