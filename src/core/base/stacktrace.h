#pragma once

#include <QString>

#include <exception>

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

}  // namespace stacktrace
