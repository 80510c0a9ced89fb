#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// One line each way between this user's processes on this machine, under a name: on POSIX
// systems a local socket file of that name in a folder that only this user may enter (no other
// user can take the name, call it or listen in its place), a named pipe that only this user may
// open on Windows. Either way a caller speaks only to a listener of its own user. Lines end in
// '\n' and are at most kMaxLine bytes with it.
namespace platform {

inline constexpr int kMaxLine = 64;

// How long a listener waits for a caller's line before it drops the caller.
inline constexpr std::chrono::milliseconds kLineWait{2000};

// Listens under `name` for calls from this user's other processes, one caller at a time, on a
// thread of its own. On POSIX systems the socket file `name` lives in `folder`, which is made for
// this user alone when missing and refused when it is another user's or others may change it (one
// of this user's that others may look into is closed down to this user); a file of that name
// that nobody answers at, left by a killed run, is replaced. On Windows the pipe's name is the
// system's alone and `folder` is not used. For a caller whose first line is `ask`, `on_ask` is run
// on that thread and then the caller gets `answer` back; any other caller (another user, a longer
// line, a different one, silence past kLineWait) is hung up on unanswered. Dropping the listener
// wakes and joins its thread at once and frees the name; once it is gone `on_ask` runs no more.
class LocalListener {
public:
    LocalListener(const QString& folder, const QString& name, QByteArray ask, QByteArray answer,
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

// Calls the listener under `name` (in `folder`, as for LocalListener), retrying until `wait` has
// passed (it may not listen yet), sends `line` and returns the line it answers, '\n' included;
// empty when none answered in time or the call failed. A folder that is not this user's alone,
// or a listener of another user, is never told anything: the call ends at once, empty. Blocks
// the calling thread.
QByteArray local_call(const QString& folder, const QString& name, const QByteArray& line,
                      std::chrono::milliseconds wait);

}  // namespace platform
