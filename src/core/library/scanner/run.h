#pragma once

// The scanner's private parts shared by its files: one run of the scan (run.cpp), the readers of
// its opening pass (open.cpp), and the few helpers the index's other writers use too. Nothing
// outside the scanner's files and its tests includes it.

#include <QString>
#include <QStringList>

#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/library/checks.h"
#include "core/library/names.h"
#include "core/library/scanner.h"

namespace db {
class Connection;
}

namespace scanner {

// One whole scan (see `scan`) with the connection's page cache enlarged while it runs; the
// caller lets the memory go after it.
ScanResult run_scan(db::Connection& con, const QStringList& roots, const ScanOptions& options);

// The scan generation stored in `meta`; fails when it is not a whole number.
std::int64_t stored_generation(db::Connection& con);
// The name columns of a row: the reader's result, or the whole stem as title when it fails.
names::Parsed read_name(const QString& stem);
QString stem_of(const QString& name, const QString& ext);
// The lower-case extension of `name`, its last `ext_len` characters (`library_ext_length`): a
// copy of the entry of config::ALL_EXTS, which allocates nothing, or those characters in lower
// case when they are none of the library's.
QString library_ext(const QString& name, qsizetype ext_len);
// A short, stable name of an error's class: its C++ type as written in the code.
QString error_kind(const std::exception& e);

// Tells from looks at the walk's threads' counts of blocks read from the disk whether the files
// they open come from the disk, so that the rest are left for the opening pass, which keeps many
// reads on their way at once. Reads now and then (files the cache let go of, one look in a
// hundred in a warm library) are no sign of a cold disk: that takes reads seen at kColdLooks of
// the last kWindow looks of all the threads.
class ColdVote {
public:
    static constexpr int kColdLooks = 8;
    static constexpr int kWindow = 16;

    // Counts one look, which saw blocks read or not; true once the disk is taken for cold.
    bool look(bool read) {
        std::uint32_t seen = recent_.load(std::memory_order_relaxed);
        std::uint32_t now = 0;
        do {
            now = ((seen << 1) | (read ? 1u : 0u)) & ((1u << kWindow) - 1);
        } while (!recent_.compare_exchange_weak(seen, now, std::memory_order_relaxed));
        if (std::popcount(now) >= kColdLooks) cold_.store(true, std::memory_order_relaxed);
        return cold();
    }
    bool cold() const { return cold_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> recent_{0};  // one bit per look, the newest lowest
    std::atomic<bool> cold_{false};
};

// ---- The opening pass ----------------------------------------------------------------------

// A row the opening pass must open: its path and the folder it is in (an index into the
// pass's folder list; rows of one folder come together).
struct Todo {
    std::int64_t rowid = 0;
    QString path;
    std::int64_t size = 0;  // as the listing stored it
    std::uint32_t folder = 0;
    std::uint8_t ext_len = 0;
    bool ok = false;  // the row's verdict is a plain "ok"
};

// What opening one row gave.
struct Opened {
    checks::Result verdict;
    std::int64_t size = 0;
    std::uint32_t attrs = 0;
    bool gone = false;  // not there any more: the row waits for the next listing
};

// Looks up one file's details and checks it; gone when the details cannot be read. Never
// throws.
Opened open_file(const QString& path, const QString& ext, const QString& folder, bool deep,
                 const core::ShouldStop& should_stop);
// A look at a listed file: checked with the size (and attribute bits) the listing gave, so that
// a file that checks out is opened once and not looked up by its path as well. A verdict other
// than "ok" is made as `open_file` makes it: gone when the file's details cannot be read, made
// again from them when they are not the listed ones. (A file changed after it was listed has a
// new size or time, and the next scan lists it anew.) Never throws.
Opened first_look(const Todo& row, const QString& ext, const QString& folder, bool deep,
                  const core::ShouldStop& should_stop, std::uint32_t attrs = 0);

// Opens the rows of the opening pass on a few threads, at most a window of rows ahead of the
// row the scan takes next; the scan takes the results strictly in row order. A reader takes a
// chunk of rows at a time and hands their results over together, so the threads meet once per
// chunk rather than once per row. Each file is opened once. Once a reader's checks had blocks
// read from the disk, more readers are started (on the thread that takes the results), so that
// many reads are on their way at once; files from the cache keep the few. Dropping it stops and
// joins the threads (rows opened ahead are forgotten).
class Readers {
public:
    Readers(const std::vector<Todo>& rows, const QStringList& folders, bool deep);
    ~Readers();
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    // The result of row `i` (i counts up from 0, one call each). `poll` is asked between waits
    // on a slow row and may throw to end the wait.
    Opened take(std::size_t i, const std::function<void()>& poll);

private:
    struct Slot {
        std::size_t row = 0;  // the row held + 1; 0 when empty
        Opened opened;
    };

    // Starts readers until there are `count` (or one per chunk of rows); owner's thread only.
    void add_readers(std::size_t count);
    void work();

    const std::vector<Todo>& rows_;
    const QStringList& folders_;
    const bool deep_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable ready_;  // a slot was filled
    std::condition_variable space_;  // a slot was taken, or the readers must stop
    std::size_t next_ = 0;           // the next row to open
    std::size_t taken_ = 0;          // rows the scan has taken
    std::size_t wanted_ = 0;         // the row + 1 the scan waits for; 0 when it doesn't wait
    bool cold_ = false;              // a reader's checks went to the disk
    int idle_ = 0;                   // readers waiting for a free slot
    bool stop_ = false;
    std::atomic<bool> stopping_{false};  // ends a deep zip check early, only when dropped
    std::vector<std::thread> threads_;   // the owner's thread alone starts and joins them
};

}  // namespace scanner
