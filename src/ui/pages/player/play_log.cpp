/*
 * Hands paths from the player to a writer thread through a queue under one lock. log() adds a path
 * and wakes the thread, run() takes one at a time and writes it, and flush() waits for the queue
 * to drain.
 */
#include "ui/pages/player/play_log.h"

#include <exception>

#include "core/library/db.h"
#include "core/library/plays.h"
#include "platform/platform.h"

namespace player {

PlayLog::PlayLog(QString db_path) : db_path_(std::move(db_path)), thread_([this] { run(); }) {}

PlayLog::~PlayLog() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under the lock, so the thread can't test it, miss the wake-up and then sleep for
        // ever.
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PlayLog::log(const QString& path) {
    if (path.isEmpty()) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        todo_.push_back(path);
    }
    wake_.notify_one();
}

void PlayLog::flush() {
    std::unique_lock<std::mutex> hold(lock_);
    // The queue is already empty while its last path is being written, so busy_ must be false too.
    idle_.wait(hold, [this] { return todo_.empty() && !busy_; });
}

void PlayLog::run() {
    platform::name_this_thread("orvale-play-log");
    for (;;) {
        QString path;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [this] { return quit_ || !todo_.empty(); });
            // Tests the queue, not quit_: paths still waiting at the end are written first.
            if (todo_.empty()) break;
            path = todo_.front();
            todo_.pop_front();
            // Set under the same lock as the pop, so flush() never sees an empty queue and an idle
            // thread in between.
            busy_ = true;
        }
        try {
            // The lock is free during the write, so log() does not wait for the database.
            plays::record(db::connect(db_path_), path);
        } catch (const std::exception&) {
            // The play is lost; playback never hears of it.
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            busy_ = false;
        }
        idle_.notify_all();
    }
    db::roll_back_open();
    idle_.notify_all();
}

}  // namespace player
