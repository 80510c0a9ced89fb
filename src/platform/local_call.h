#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// One line each way between this user's processes on this machine, under a name: the system's
// local sockets (in the abstract namespace on Linux, which leaves no file behind a killed run),
// a named pipe on Windows. Lines end in '\n' and are at most kMaxLine bytes with it.
namespace platform {

inline constexpr int kMaxLine = 64;

// How long a listener waits for a caller's line before it drops the caller.
inline constexpr std::chrono::milliseconds kLineWait{2000};

// Listens under `name` for calls from this user's other processes, one caller at a time, on a
// thread of its own. For a caller whose first line is `ask`, `on_ask` is run on that thread and
// then the caller gets `answer` back; any other caller (another user, a longer line, a different
// one, silence past kLineWait) is hung up on unanswered. Dropping the listener wakes and joins its
// thread at once and frees the name; once it is gone `on_ask` runs no more.
class LocalListener {
public:
    LocalListener(const QString& name, QByteArray ask, QByteArray answer,
                  std::function<void()> on_ask);
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    bool listening() const { return error_.isEmpty(); }
    // Why the name could not be taken (a sentence from the system), or empty while listening.
    const QString& error() const { return error_; }

private:
    struct State;  // the system's handles and the words; the thread reads, never changes them
    QString error_;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

// Calls the listener under `name`, retrying until `wait` has passed (it may not listen yet),
// sends `line` and returns the line it answers, '\n' included; empty when none answered in time
// or the call failed. Blocks the calling thread.
QByteArray local_call(const QString& name, const QByteArray& line, std::chrono::milliseconds wait);

}  // namespace platform
