#pragma once

// The private parts of the journal, shared by the files of this folder and by nothing else:
// every other file includes "core/moves/journal.h" alone. All of it runs on the caller's thread
// with that thread's connection, as the journal's functions do.

#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/paths.h"
#include "core/library/library_files.h"
#include "core/moves/journal.h"

namespace db {
class Connection;
}

namespace journal {

// ---- Test seams ------------------------------------------------------------------------------

// Tells the step hook (see `set_step_hook`) that a move reached `step`.
void reached(Step step);
// Tells the settling hook (see `set_settling_hook`) that a group's rows are being settled.
void settling();
// The length of every Group set by `set_group_limit` (0: none set).
std::atomic<int>& group_limit();
// Moves made (or put back) between two handovers to the helper thread.
std::size_t chunk_moves();

double now_seconds();

// ---- Records beside the journal ---------------------------------------------------------------
// Work under way that a kill may cut off is recorded in `journal_records` (records.cpp): a key
// made of one of the prefixes below and what the record is about, and a value.

// Writes (or replaces) the record `key`, inside the caller's transaction.
void put_record(db::Connection& con, const QString& key,
                const QString& value = QStringLiteral("1"));
// Forgets the record `key`, inside the caller's transaction.
void forget_record(db::Connection& con, const QString& key);
// The value of the record `key`; none when there is no such record. Reads only.
std::optional<QString> record(db::Connection& con, const QString& key);
// Every record whose key begins with `prefix`: the rest of its key and its value. Reads only.
std::vector<std::pair<QString, QString>> records_with(db::Connection& con, const QString& prefix);

// A file being made: this prefix and the file (see `making`).
inline const QString kMakingPrefix = QStringLiteral("making:");
// The place a made file of `place_made` is taking (this prefix and the made file), and the
// library folder it is indexed under there, until it stands and is indexed.
inline const QString kPlacingMadePrefix = QStringLiteral("placing-made:");
inline const QString kPlacingMadeRootPrefix = QStringLiteral("placing-made-root:");

// Values of `journal.finish`: a move that recovery finishes when its place is free. Its file is
// one made for the move (removed when its place is taken), or one to keep wherever it lies.
inline constexpr int kFinishMade = 1;
inline constexpr int kFinishKept = 2;
// A swap's old file coming back; recovery finishes it as it does the others.
inline constexpr int kFinishBack = -4;
// Plain moves: what the index does once the move is done, so that recovery does the same as the
// move would have. 0: the row follows the file.
inline constexpr int kFinishAside = -1;  // the row is set aside (the file left the library)
inline constexpr int kFinishIndex =
    -2;  // the file is indexed at its new place (it came into the library)
inline constexpr int kFinishStay = -3;  // the row stays where it is (a swap's old file going aside)
// A move of an `exchange` has `finish` = 4 x the id of the job's first row + its role: the job's
// rows are told apart from a swap's, and a made file's move keeps 1 as the rest of the division
// by 4, which the Quarantine listing reads.
inline constexpr std::int64_t kJobIn = 1;   // a file made for the job comes into the library
inline constexpr std::int64_t kJobOut = 2;  // a file of the library goes aside
inline constexpr std::int64_t kJobStride = 4;
// The record of a job under way: this prefix and its first row's id; the value is the number of
// its rows.
inline const QString kJobPrefix = QStringLiteral("job:");
// The old file's move of a `place_beside` whose new file may not stand in its place yet: the
// new file's place is recorded (`kPlacingPrefix` + id: the place, `kPlacingFilePrefix` + id: the
// made file) until it does; then the move becomes one of kFinishKept.
inline constexpr int kFinishBeside = 3;
inline const QString kPlacingPrefix = QStringLiteral("placing:");
inline const QString kPlacingFilePrefix = QStringLiteral("placing-file:");
// The library folder the new file of a `place_beside` or of a job is indexed under:
// this prefix and the move's (or the job's first row's) id.
inline const QString kRootPrefix = QStringLiteral("root:");
// A batch an undo is putting back: recovery settles the moves a kill left back in their places.
inline const QString kUndoingPrefix = QStringLiteral("undoing:");

// ---- Index rows that follow a moved file ------------------------------------------------------
// The journal changes `files` only through these, always inside the transaction that settles
// the move.

// Removes the row stored under `path`.
void index_drop(db::Connection& con, const QString& path);
// Takes the row of a file that move `id` took out of the library out of the index, kept whole
// under the move, so that an undo brings it back as it was (digest and verdict included).
void index_set_aside(db::Connection& con, std::int64_t id, const QString& path);
// Re-points the row of `from` to `to` in place of a stale row stored under `to`, which goes
// also when `from` has no row. The row's names are read again from the new file name, as the
// scan reads them, so a rename or move (and its undo) changes what the index says the song is in
// the same transaction.
void index_repoint(db::Connection& con, const QString& from, const QString& to);
// The index row follows a file that an undo put back from `from` to `to`. A row under `to` is
// stale only when the file's own row is under `from` to take its place; with none there, the
// row under `to` is the file's own (a recovery settled the move without the index following)
// and stays.
void index_follow_back(db::Connection& con, const QString& from, const QString& to);
// The row a file just placed at `path` gets, read as the scan reads it, under the library
// folder `root` (when none is given, the one `library_files::root_for` finds); none when no
// library folder holds the path or the file cannot be read now (the next scan indexes it).
// `siblings` caches the lower-case names of the folders already listed.
std::optional<library_files::Row> new_row(db::Connection& con, const QString& path, QString root,
                                          QHash<QString, QSet<QString>>* siblings);

// What becomes of the index once a move is done.
enum class Index {
    Follow,   // the row follows the file to its new path
    Aside,    // the row is set aside under the move (the file left the library)
    Add,      // the file, new to the library, gets the row it was read into
    Stay,     // the row stays where it is (a swap's old file going aside)
    Refresh,  // the row at the new path follows the file made to replace its own
    Back,     // a swap's old file came back: the row follows it from its old path
};

// The index part of a done move `id`, inside the caller's transaction. `row`: the new row of an
// `Add`; `home`: a `Back` move's path before the swap.
void index_after(db::Connection& con, std::int64_t id, const QString& src, const QString& dst,
                 Index how, const std::optional<library_files::Row>& row = {},
                 const QString& home = {});

// ---- The steps of a move ----------------------------------------------------------------------

// Whether a path can be looked at: its folder is there. A path on a drive that is not connected
// (or whose folder is gone) cannot tell what happened to a move.
bool reachable(const QString& path);

// Names (or, with an empty `part`, forgets) the partial file of row `id`, committed at once, so
// a restart after a kill finds it.
void name_part(db::Connection& con, std::int64_t id, const QString& part);

// Moves without replacing, making the folder `dst` goes into when it is missing. The folder is
// looked for only when the move fails for want of it, so a move into a folder that is there
// costs no extra look at the disk. A copy across volumes names its partial file in row `id`
// before making it (no row: 0), `quiet` called first when given (see Settler); `copied` is
// fsops::move_noreplace's.
void move_into_folder(db::Connection& con, std::int64_t id, const QString& src, const QString& dst,
                      const std::function<QString()>& copied = {},
                      const std::function<void()>& quiet = {});

// Writes a "planned" row inside the caller's transaction; returns its id.
std::int64_t insert_planned(db::Connection& con, const QString& batch, const QString& src,
                            const QString& dst, const QString& note, int finish = 0);

// The disk half of a planned move: true when done; a file-system error fills `error` and
// `code`.
bool carry_out(db::Connection& con, std::int64_t id, const QString& src, const QString& dst,
               bool by_case, QString* error, const std::function<QString()>& copied = {},
               int* code = nullptr, const std::function<void()>& quiet = {});

// Settles row `id` in one transaction: its state, its partial forgotten, and when done the
// batch's count and the index row (see `index_after`).
void settle(db::Connection& con, const QString& batch, std::int64_t id, const QString& src,
            const QString& dst, bool done, Index how,
            const std::optional<library_files::Row>& row = {}, const QString& home = {});

// ---- Free names -------------------------------------------------------------------------------

// `dst` when `free(dst)`, else the first "stem (n).ext" that is.
template <typename Free>
QString first_free(const QString& dst, const Free& free) {
    if (free(dst)) return dst;
    const QString folder = paths::parent(dst);
    const QString name = paths::name(dst);
    const QString stem = paths::stem(name);
    const QString ext = paths::extension(name);
    for (int n = 2;; ++n) {
        const QString candidate = paths::join(folder, stem + QStringLiteral(" (%1)").arg(n) + ext);
        if (free(candidate)) return candidate;
    }
}

// `free_name`, where the folded names in `taken` count as taken too.
QString free_name_among(const QString& dst, const QSet<QString>& taken);
// `free_name`, where the paths `taken(path)` tells count as taken too.
QString free_name_where(const QString& dst, const std::function<bool(const QString&)>& taken);

// ---- Database work beside the disk's ---------------------------------------------------------

// One helper thread that runs database work of the calling thread on that thread's connection,
// one task at a time, while the calling thread moves files: `post` hands a task over (waiting for
// the one before to end first), `wait` waits for the task under way and passes on what it threw.
// The calling thread uses the connection only when `idle`, so the two never use it at once; the
// mutex orders every use of the connection and the data a task reads. The thread is started by
// the first `post` and stopped and joined by the destructor, once its task has ended.
class Settler {
public:
    Settler() = default;
    ~Settler() {
        if (!thread_.joinable()) return;
        {
            std::unique_lock lock(mutex_);
            ended_.wait(lock, [this] { return !task_; });
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Settler(const Settler&) = delete;
    Settler& operator=(const Settler&) = delete;

    void post(std::function<void()> task) {
        wait();
        if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
        {
            std::lock_guard lock(mutex_);
            task_ = std::move(task);
        }
        wake_.notify_one();
    }

    void wait() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return !task_; });
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

    // `wait`, for a caller already on its way out with an error of its own: what the task threw
    // is dropped.
    void wait_quietly() noexcept {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return !task_; });
        error_ = nullptr;
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return task_ || stop_; });
            if (!task_) return;
            lock.unlock();
            std::exception_ptr error;
            try {
                task_();
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            task_ = nullptr;
            error_ = error;
            ended_.notify_all();
        }
    }

    // Guarded by `mutex_`: the task under way (empty when idle), what the last one threw, and
    // whether the thread is to end.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ended_;
    std::function<void()> task_;
    std::exception_ptr error_;
    bool stop_ = false;
    std::thread thread_;
};

// ---- Made files in their places ----------------------------------------------------------------

// Forgets what `place_made` recorded for `made_file` inside the caller's transaction; with
// `standing`, its `making` record too.
void forget_placing_made(db::Connection& con, const QString& made_file, bool standing);
// Forgets the new file's place recorded for move `id` of a `place_beside` inside the caller's
// transaction.
void forget_placing(db::Connection& con, std::int64_t id);

// ---- Jobs of new files in the place of old ones ------------------------------------------------

// A move of an `exchange` job, as the job and its recovery read it.
struct JobRow {
    std::int64_t id = 0;
    QString src;
    QString dst;
    QString state;
    bool incoming = false;
};

// How a job was left.
enum class JobEnd { Done, TakenBack, Waiting };

// Ends the job whose first row is `first`: its record goes, and with it (in one transaction) the
// index rows of the files its moves took away, as far as they stayed away, and the new rows of
// the files it brought in, read as the scan reads them under the library folder recorded for
// the job (none: not indexed).
void forget_job(db::Connection& con, std::int64_t first, const std::vector<JobRow>& rows = {},
                QHash<QString, QSet<QString>>* folders = nullptr);

// Carries the job `rows` through: each planned move is made (or found made) in order; the job is
// taken back instead when one of them cannot be, or was already found failed or taken back.
// Returns Waiting, leaving everything as it is, when the disk of a move cannot be reached.
JobEnd run_job(db::Connection& con, const QString& batch, std::int64_t first,
               std::vector<JobRow>& rows, QString* error,
               QHash<QString, QSet<QString>>* folders = nullptr);

// ---- Undo -------------------------------------------------------------------------------------

// Settles the moves that an undo of a batch killed on its way put back in their places and left
// "done" (see `undo`), with the index following each file back; returns the number settled.
// Never throws.
int recover_undos(db::Connection& con);

}  // namespace journal
