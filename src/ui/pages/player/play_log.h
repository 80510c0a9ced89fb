#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// The player's own play log: one `plays` row per file, counted up each time a song starts.
namespace player {

// Writes plays off the UI thread, so a database held by a scan never holds up the player. One
// thread of its own, named "orvale-play-log", takes the paths in the order they were logged and
// writes each on its own connection; the object joins it when destroyed, after the paths
// already logged are written. A write that fails (a database busy past its timeout) loses that
// one play quietly.
class PlayLog {
public:
    explicit PlayLog(QString db_path);
    ~PlayLog();
    PlayLog(const PlayLog&) = delete;
    PlayLog& operator=(const PlayLog&) = delete;

    // Counts one start of `path`; returns at once. UI thread.
    void log(const QString& path);
    // Waits until every play logged so far is written (for tests and the end of the run).
    void flush();

private:
    void run();

    QString db_path_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    // Guarded by lock_.
    std::deque<QString> todo_;
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_;  // last: started once the fields above exist
};

}  // namespace player
