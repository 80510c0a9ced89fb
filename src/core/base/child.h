#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

#include "core/base/progress.h"

// Running an outside program (FFmpeg) as a child process without a console window: both of its
// output streams are read together as they arrive, a stop is noticed on a short timer even when
// the program writes nothing, and a time limit ends a program that never exits. Nothing the
// child writes is kept whole by this module. The child ends with the program however the
// program ends (platform/process.h), so a kill never leaves it writing on. Any thread.
namespace child {

// Windows' CREATE_NO_WINDOW: no console window opens for a child.
inline constexpr unsigned long NO_WINDOW = 0x08000000;

struct Run {
    QString program;
    QStringList args;
    // Receives standard output as it arrives; answering false ends the child at once.
    std::function<bool(QByteArrayView chunk)> on_stdout;
    // Receives each line of standard error with its line ending (a line longer than
    // kMaxLine is cut there); none: standard error is thrown away unread.
    std::function<void(QByteArrayView line)> on_stderr_line;
    core::ShouldStop should_stop;  // polled every `poll_ms` and before each chunk
    int timeout_ms = -1;           // < 0: no limit
    int poll_ms = 20;
};

inline constexpr qsizetype kMaxLine = 64 * 1024;

struct Outcome {
    bool started = false;  // false: the program could not be started (see `error`)
    bool stopped = false;  // ended because of a stop or on_stdout answering false
    bool timed_out = false;
    bool crashed = false;  // killed or died by a signal
    int exit_code = -1;
    QString error;  // the system's message when it could not start
};

// Runs the program to its end (or its stop, time limit or crash) on the calling thread; the
// child never outlives the call. Never throws for the child's own failures.
Outcome run(const Run& run);

}  // namespace child
