#pragma once

#include <QString>

#include <exception>
#include <type_traits>

// Error reports for the log and the crash box.
namespace stacktrace {

// The calling thread's call stack, innermost call last, one frame per line, names demangled.
// `skip` drops that many of the innermost frames (this function's own frame is always dropped).
QString current(int skip = 0);

// The type name of an exception ("std::runtime_error", "db::Error") and its message.
QString type_name(const std::exception& e);

// The full error report: the stack captured where the error was thrown (when the throw site
// recorded one, else the current stack), then a last line "<type name>: <message>".
QString report(const std::exception& e);
QString report_unknown();  // for a caught `...`: last line "unknown error: (no details)"

// Prints `report(e)` (or `report_unknown()`) as a line to standard error, which is the log file
// in a run without a console.
void log_error(const std::exception& e);
void log_unknown();

// Runs `work` and returns its result; whatever it throws is logged with its stack trace and ends
// only that work: the caller goes on, with a value-initialised result (false, empty, 0).
template <class Work>
auto guarded(Work&& work) -> decltype(work()) {
    using Result = decltype(work());
    try {
        return work();
    } catch (const std::exception& e) {
        log_error(e);
    } catch (...) {
        log_unknown();
    }
    if constexpr (!std::is_void_v<Result>) return Result{};
}

}  // namespace stacktrace
