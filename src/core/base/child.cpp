#include "core/base/child.h"

#include <QElapsedTimer>
#include <QProcess>

#include "platform/process.h"

namespace child {

Outcome run(const Run& r) {
    Outcome outcome;
    QProcess proc;
    if (!r.on_stderr_line) proc.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    proc.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* a) { a->flags |= NO_WINDOW; });
#else
    // The child is killed when this thread ends, which is never before the child did, unless
    // the program itself goes: then no FFmpeg goes on writing into the library.
    const std::int64_t parent = platform::own_process_id();
    proc.setChildProcessModifier([parent] { platform::end_with_parent(parent); });
#endif
    proc.setProgram(r.program);
    proc.setArguments(r.args);
    proc.start(QIODevice::ReadOnly);
    if (!proc.waitForStarted(-1)) {
        outcome.error = proc.errorString();
        return outcome;
    }
    outcome.started = true;
    platform::hold_child(proc.processId());

    QByteArray partial;  // the unfinished last line of standard error
    const auto take_stderr = [&](bool at_end) {
        if (!r.on_stderr_line) return;
        partial += proc.readAllStandardError();
        qsizetype start = 0;
        for (;;) {
            const qsizetype nl = partial.indexOf('\n', start);
            if (nl < 0) break;
            r.on_stderr_line(QByteArrayView(partial).sliced(start, nl + 1 - start));
            start = nl + 1;
        }
        partial.remove(0, start);
        if (partial.size() > kMaxLine || (at_end && !partial.isEmpty())) {
            r.on_stderr_line(QByteArrayView(partial).first(std::min(partial.size(), kMaxLine)));
            partial.clear();
        }
    };

    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const bool ended = proc.state() == QProcess::NotRunning;
        if (!ended && !proc.waitForReadyRead(r.poll_ms) && proc.state() != QProcess::NotRunning) {
            // Nothing on standard output (it may be closed): wait out the poll on the exit.
            proc.waitForFinished(r.poll_ms);
        }
        const QByteArray out = proc.readAllStandardOutput();
        take_stderr(false);
        bool stop = core::stop_asked(r.should_stop);
        if (!stop && !out.isEmpty() && r.on_stdout && !r.on_stdout(out)) stop = true;
        if (stop) {
            outcome.stopped = true;
            break;
        }
        if (r.timeout_ms >= 0 && clock.elapsed() > r.timeout_ms) {
            outcome.timed_out = true;
            break;
        }
        if (ended && proc.bytesAvailable() == 0) break;
    }
    if (proc.state() != QProcess::NotRunning) {
        proc.kill();
        proc.waitForFinished(-1);
    }
    take_stderr(true);
    outcome.crashed = proc.exitStatus() == QProcess::CrashExit;
    outcome.exit_code = proc.exitCode();
    return outcome;
}

}  // namespace child
