#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/base/progress.h"

namespace db {
class Connection;
}

// The undo journal: the only road by which files of the library are moved, renamed or set
// aside. Every move is written to the `journal` table as "planned" and committed before the disk
// is touched, never replaces an existing file, and is settled "done" or "failed" afterwards
// together with the file's index row. Batches group moves so that they can be undone as one.
// Rows of `journal` and `batches` are never deleted. All functions run on the caller's thread
// with that thread's own connection and take no lock of their own.
namespace journal {

// Batch kinds whose moves the rename list follows.
extern const QStringList FOLLOW_KINDS;

// One row of `batches`.
struct Batch {
    QString batch;
    QString kind;
    QString label;
    double at = 0;
    std::int64_t files = 0;
    bool undone = false;
};

// Writes a new `batches` row and commits it; returns its id "YYYYMMDD-HHMMSS-xxxxxx" (local
// time, then 6 hex digits of a random identifier). The batch counts as open (see `is_open`)
// until `finish_batch`, or until the thread that started it ends. A database error reaches the
// caller.
QString start_batch(db::Connection& con, const QString& kind, const QString& label);

// ---- Batches still being written ---------------------------------------------------------
// A batch that work is still adding moves to must not be undone yet: later moves would land in a
// batch already marked undone. The set of open batches is process-wide and safe from any thread.

// Whether moves may still be added to `batch` by work of this run.
bool is_open(const QString& batch);
// Marks `batch` as complete; finishing a batch that is not open does nothing.
void finish_batch(const QString& batch);
// Finishes a batch when it goes out of scope, also when the work ends with an error.
class BatchGuard {
public:
    explicit BatchGuard(QString batch) : batch_(std::move(batch)) {}
    ~BatchGuard() { finish_batch(batch_); }
    BatchGuard(const BatchGuard&) = delete;
    BatchGuard& operator=(const BatchGuard&) = delete;

private:
    QString batch_;
};

// Moves the regular file `src` to `dst`, or to the first free numbered variant of `dst` when
// that is taken. The planned row is committed before the disk is touched; afterwards the row
// becomes "done" or "failed" and, when done, the batch's `files` grows by one and the index row
// follows (`keep_indexed`: re-pointed to the new path, a stale row there removed; otherwise
// dropped) in the same transaction. Never replaces a file; a cross-volume move copies through
// "<dst>.part", whose name the row holds (committed) while the copy is under way, so that after
// a kill `recover` removes that partial and nothing else; it removes only what it made itself.
// Returns the path the file now has, or none when `src` is not a regular file, `src` equals `dst`,
// or the move failed (the row is then "failed"); `error`, when given, receives a sentence saying
// why. Database errors, and any error other than a file-system error, reach the caller and may
// leave the row "planned" for `recover`.
std::optional<QString> move(db::Connection& con, const QString& batch, const QString& src,
                            const QString& dst, const QString& note = {}, bool keep_indexed = true,
                            QString* error = nullptr);

// ---- Moves in groups ----------------------------------------------------------------------
// Many moves of one batch made together, each as `move` would make it, with a few commits per
// group of moves instead of two per move: planned rows are committed before any of their files
// is touched, the files are moved, and the rows are settled (with the batch's `files` and the
// index rows) afterwards. A long run of moves is made in chunks: while the calling thread moves
// the files of one chunk, a helper thread of the group plans the chunks after it and settles
// those before it on the same connection, in commits of their own, so the database's work
// overlaps the disk's; the two never use the connection at once. The files of a chunk wait only
// for its planned rows, never for the settling of the chunks before. The helper is idle
// whenever `flush` returns, unless the group was told that settlings may stay behind (see
// `set_settles_behind`). A kill at any point leaves rows "planned" that `recover` settles from
// what the disk shows, so nothing is lost. Names planned earlier in the group count as taken; a
// move onto the name of a file the group has yet to move away, or of a file the group has yet to
// bring there, waits for the moves before it to be made. Each destination folder is looked at once
// over the life of the group: one found missing is made (with its missing parents) once, right
// before the first move into it, and names in the folders the group made are free unless the group
// itself brought a file there. A name no move of the group takes is not looked for on the disk
// beforehand: the move never replaces, so a name found taken then leaves the file where it was, and
// the move is planned again under the first free name, committed before its second try. A folder
// made or filled meanwhile by someone else costs at most a failed move (the file stays where it
// is): a move never replaces a file. Runs on the caller's thread with its connection.
class Group {
public:
    // A group is made at most this many moves, or the moves added in this long, at a time.
    static constexpr int kMaxMoves = 4096;
    static constexpr int kMaxMs = 50;

    // What became of a move: the path the file now has, or none and a sentence saying why.
    struct Outcome {
        std::optional<QString> path;
        QString error;
    };

    // Moves of one wave made at a time while the helper thread writes the rows of the chunks
    // before and after them.
    static constexpr int kChunkMoves = 512;

    Group(db::Connection& con, QString batch);
    // Moves still waiting are made by `flush`, never by the destructor: a group dropped by an
    // error leaves them unplanned, and their files where they are. Joins the helper thread.
    ~Group();
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    // Adds the move of `src` to `dst` (see `move`); returns its number, counted from 0 over the
    // life of the group. With `after` (the number of a move added earlier and not yet made) the
    // move is made only when that one was done, and with `same_stem` under that one's new stem,
    // keeping the folder and extension of `dst`: the other files of one song follow its first.
    // Makes the moves before it first when the group is full or the name is involved in them.
    // `check`, when given, is asked right before the file is touched: a sentence saying why the
    // move must not be made after all (its row is then "failed"), or nothing. `copied`, when
    // given, is asked once a copy across volumes is complete, before the copy takes its name: a
    // sentence saying why it must not stand (the copy is then removed and the file stays), or
    // nothing. Both run on the calling thread, as does `made`; unless the group was told they
    // leave the connection alone (`set_callbacks_use_connection(false)`), the helper thread is
    // waited for before each is called. With `index_root` (and not `keep_indexed`: a file that
    // comes into the library) the file is indexed at its new place, as the scan reads it, under
    // that library folder, in the transaction that settles the move.
    int add(const QString& src, const QString& dst, const QString& note = {},
            bool keep_indexed = true, int after = -1, bool same_stem = false,
            std::function<QString()> check = {}, std::function<QString()> copied = {},
            const QString& index_root = {});
    // `made(n)` is called right after the disk step of move `n`, its outcome known, before its
    // row is settled; for reports in step with the disk.
    void on_made(std::function<void(int n)> made) { made_ = std::move(made); }
    // Whether the `check`, `copied` and `made` callbacks may use the group's connection (the
    // default): with false they run while the helper thread may be writing rows on it.
    void set_callbacks_use_connection(bool uses) { callbacks_use_connection_ = uses; }
    // With true, `flush` may return while the rows of the moves it made are still being settled
    // on the helper thread (in order, in commits of their own), so that the caller's work on the
    // next moves overlaps them: the calling thread must then leave the connection alone until
    // `wait_settled` returns. The group's own steps (the next `flush`, a callback that uses the
    // connection) wait as they need, and the destructor waits for them all.
    void set_settles_behind(bool behind) { settles_behind_ = behind; }
    // Waits until every move made so far is settled. A database error of a settling reaches the
    // caller here (or at the group's next step) once, leaving its rows "planned" for `recover`.
    void wait_settled();
    // Whether the moves waiting make a group: time to `flush`.
    bool full() const;
    // Makes the moves waiting. Database errors reach the caller and may leave rows "planned"
    // for `recover`; file-system errors fail one move.
    void flush();
    // What became of move `n`; empty while it waits.
    const Outcome& outcome(int n) const { return outcomes_[std::size_t(n)]; }

private:
    class Helper;
    // A folded path and its hash, worked out once: a move's paths are looked up in several of
    // the sets below, and a set that grows hashes nothing again.
    struct Key {
        Key() = default;
        explicit Key(const QString& path);
        QString folded;
        std::size_t hash = 0;
        friend bool operator==(const Key& a, const Key& b) {
            return a.hash == b.hash && a.folded == b.folded;
        }
        friend std::size_t qHash(const Key& key, std::size_t seed) { return key.hash ^ seed; }
    };
    struct Waiting {
        int n = 0;
        QString src;
        QString dst;
        Key src_key;  // of `src`
        Key dst_key;  // of `dst`, set with it (see `set_dst`)
        QString note;
        bool keep_indexed = true;
        QString index_root;  // not `keep_indexed`: the library folder the file is indexed under
        int after = -1;
        bool same_stem = false;
        bool by_case = false;
        std::function<QString()> check;
        std::function<QString()> copied;
        std::int64_t id = 0;
        bool done = false;
        bool new_folder = false;  // `dst` goes into a folder this group makes
        bool unasked = false;     // `dst` was not looked for on the disk (see plan)
        QString asked;            // the name asked for, before a free one was picked
        Key asked_key;
        Key folder_key;  // of the folder of `dst`, when `new_folder`
    };
    // What the settling of a move reads, copied once its disk step ended: the helper thread may
    // settle it after the flush that made it has returned.
    struct Settled {
        std::int64_t id = 0;
        QString src;
        QString dst;
        QString index_root;
        bool done = false;
        bool keep_indexed = true;
    };
    // Gives `w` the destination `dst`, whose key is `key`.
    static void set_dst(Waiting& w, QString dst, Key key);
    // Checks `w` as `move` would and picks its free name; false (with the outcome's sentence)
    // when it is not to be made. `optimistic`: a name no other move of the group holds is taken
    // without asking the disk.
    bool plan(Waiting& w, bool optimistic = false);
    // Gives `w` its name from `w.asked`: in a folder the group makes, the first free of the
    // group; else `w.asked` itself when `unasked` and no move of the group holds it, or the
    // first free name the disk and the group leave.
    void name(Waiting& w, bool unasked);
    // Names every waiting move again, in order, the disk asked for each.
    void name_waiting();
    // Whether `folder` (a destination's) is one this group makes, looking at the disk only for
    // a folder it has not seen yet whose parent it does not make either.
    bool makes_folder(const QString& folder, const Key& key);
    // The disk half of move `w`, its new folder made first when the group has not made it yet:
    // true when done; a file-system error fills `error` and `code`. `quiet` is called before
    // the connection (or a callback that may use it) is used.
    bool make(Waiting& w, QString* error, int* code, const std::function<void()>& quiet);
    // Writes the planned rows of the moves `wave` (indexes into `pending`), giving each its id,
    // inside the caller's transaction.
    void plan_rows(std::vector<Waiting>& pending, const std::vector<std::size_t>& wave);
    // What settling the moves `made` (indexes into `pending`) reads.
    static std::vector<Settled> settled_of(const std::vector<Waiting>& pending,
                                           const std::vector<std::size_t>& made);
    // Settles the rows of the moves `settling` as their disk steps ended, with the batch's count
    // and the index rows, inside the caller's transaction.
    void settle_rows(std::span<const Settled> settling);
    // The helper thread's task that settles `settling` (see settle_rows), a quarter of a chunk's
    // rows at each call: true once the last of them is settled.
    std::function<bool()> settling_task(std::vector<Settled> settling);
    // Tells the step hook of each settling the helper committed since the last call.
    void report_settled();
    // The moves of `pending` that follow one of `settling` (just made), planned as the next
    // wave; those that follow one not done are refused with their outcome's sentence.
    std::vector<std::size_t> plan_followers(std::vector<Waiting>& pending,
                                            const std::vector<std::size_t>& settling);
    // Makes the disk step of each move of `chunk` in order (its check first, `made_` after),
    // adding those to settle to `settled` and those whose name was found taken to `again`.
    // `quiet` is called before the connection may be used on this thread.
    void make_chunk(std::vector<Waiting>& pending, const std::size_t* chunk, std::size_t count,
                    std::vector<std::size_t>& settled, std::vector<std::size_t>& again,
                    const std::function<void()>& quiet);

    db::Connection& con_;
    QString batch_;
    std::vector<Outcome> outcomes_;
    std::vector<Waiting> waiting_;
    QSet<Key> taken_;    // names the waiting moves bring files to
    QSet<Key> leaving_;  // names the waiting moves take files from
    // Destination folders, over the life of the group: seen on the disk, and made by the group
    // (missing when first planned; made on the disk once `folders_made_` holds them).
    QSet<Key> folders_there_;
    QSet<Key> folders_new_;
    QSet<Key> folders_made_;
    QSet<Key> placed_;  // names the group's done moves brought into its new folders
    // The folder of the destination planned last: most moves go where the one before went.
    QString last_folder_;
    Key last_folder_key_;
    std::int64_t first_added_ms_ = 0;
    std::function<void(int)> made_;
    bool callbacks_use_connection_ = true;
    bool settles_behind_ = false;
    std::uint64_t settles_seen_ = 0;  // settlings of the helper told to the step hook
    std::unique_ptr<Helper> helper_;  // made by the first flush long enough to need it
};

// Result of `undo`: files put back, and rows that could not be (purged rows included).
struct UndoResult {
    int restored = 0;
    int skipped = 0;
};

// Puts the batch back, newest move first, wherever the old spot is still free; never replaces
// or deletes a file. The rows put back become "undone" a group at a time, each group in one
// transaction written by a helper thread while the files of the next are moved back (the
// calling thread meanwhile uses the connection only after waiting for it); for a "rename"
// batch the index row follows the file back (a stale row at the old spot is removed first; a row
// at the old spot while none is at the new one is the file's own, and stays), a "zipnames" batch
// (one zip swapped for another at the same path) leaves index rows alone, for other kinds the
// index row of a file taken out of the library is dropped. The undo is recorded as under way
// (committed) before the first file goes back: a kill leaves the rows of files already back
// "done", which `recover` then settles as put back, with their index rows. Marks the batch undone
// at the end; then each file of the library's kinds that the batch's undos put back into a
// library folder and that has no index row (none was kept for it when it left) is indexed as the
// scan reads it, under the library folder `library_files::root_for` finds (a file that cannot be
// read now is left to the next scan). `progress(i, rows, name)` before each row, on the
// calling thread. File-system errors skip a row; database errors reach the caller.
UndoResult undo(db::Connection& con, const QString& batch, const core::Progress& progress = {});

// Settles the rows left "planned" by a crash from what the disk shows ("done" or "failed"), one
// committed update per row; a case-only rename caught half-way is turned back. First removes
// what a kill left half made: the partial file a row names ("<dst>.part" of a copy across
// volumes; never any other file), and each file recorded by `making` with its writer's
// temporaries. A planned move of a `swap` (the new file into the old one's place, or the old
// file back) is carried out when its place is free and its file is there; when something holds
// the place, a new file made for it is removed and an old file stays where it lies, so the
// place holds the old file or the new one. A row whose source and destination folders are both
// unreachable (a drive not connected) stays "planned" for the next start. Each `exchange` job a
// kill left under way is completed, or taken back when a move of it can no longer be made (see
// `exchange`), and the moves an undo killed on its way had put back are settled. The index
// follows: each settled move changes the rows as the move itself would have (the row follows
// the file, is set aside, or the file that came into the library is indexed), and a row left
// under a path of a settled move whose file is not there goes, so the index holds what the disk
// does before the library is loaded. An error on one row is written to standard error and
// recovery goes on; never throws. Returns the number of rows, undone moves and jobs settled.
// Run once at start-up before any job.
int recover(db::Connection& con);

// ---- A file replaced by one made for it ------------------------------------------------------

// Records, committed, that `path` (a file about to be written for the next moves of a job, such
// as a rebuilt zip) is being made, before its first byte is written: should the program be
// killed before `swap` plans its move (or before `made`), `recover` removes the file and the
// temporaries its writer makes beside it ("<path>.XXXXXX", six letters or digits, as libzip and
// mkstemp name theirs).
void making(db::Connection& con, const QString& path);
// Forgets the record of `making` (the file was removed, or is in the journal now).
void made(db::Connection& con, const QString& path);
// The record of a download's working file (see `making`), dropped once the file is gone (it
// took its name, or was removed): it is made before the file, so it goes after it. With no
// connection nothing is recorded. A drop that fails leaves a record naming a file that is gone,
// which the next start forgets.
struct WorkingRecord {
    db::Connection* con = nullptr;
    QString path;
    void forget() {
        if (con && !path.isEmpty()) made(*con, path);
        path.clear();
    }
    ~WorkingRecord() {
        try {
            forget();
        } catch (const std::exception&) {
        }
    }
};
// `making` and `made` for many files at once, in one committed transaction each: a job that
// makes a group of files records them all before the first byte of any, and forgets them
// together once each is gone or in its place. Until `made_all`, a kill leaves each recorded file
// (and its writer's temporaries) for `recover` to remove, whether it was begun, finished or
// never started. An empty list commits nothing.
void making_all(db::Connection& con, const QStringList& paths);
void made_all(db::Connection& con, const QStringList& paths);

// Puts `made_file` (recorded by `making`, such as a converted copy) at the free name `target`,
// never over a file there. The place (and `root`) is recorded, committed, before the disk is
// touched; with `root`, the new file is indexed under that library folder, as the scan reads it,
// in the transaction that forgets the `making` record once it stands. Killed at any point,
// `recover` indexes the file standing at `target` the same way, or removes `made_file` when it
// never got there. Throws fsops::Error when it cannot be placed (EEXIST: `target` was taken
// meanwhile), `made_file` and its `making` record left as they were; database errors reach the
// caller.
void place_made(db::Connection& con, const QString& made_file, const QString& target,
                const QString& root = {});

// The notes of the moves of a `swap`.
struct SwapNotes {
    QString aside;        // the old file going aside
    QString replacement;  // the new file taking its place
    QString back;         // the old file coming back when the new one could not take the place
};

// What a `swap` did.
struct SwapResult {
    std::optional<QString> aside;  // where the old file went; none when it could not go
    bool placed = false;           // the new file stands at the old file's path
    std::optional<QString> back;   // not placed: where the old file came back to, if it did
    QString back_error;            // not placed and not back: why
};

// Puts `replacement` (a file made for the purpose, recorded by `making`) in the place of the
// regular file `path`: both moves, `path` to `aside` (or its first free numbered variant, see
// `move`) and `replacement` to exactly `path`, are planned in one committed transaction (which
// also forgets the `making` record) before the disk is touched; then the old file goes aside and
// the new one takes its place, each settled by itself. The index row of `path` stays there: the
// move that places the new file gives it the new file's size, time and identity (its digest and
// deep check forgotten), and an old file that comes back under another name takes it along. When
// the old file cannot go, the second row is settled "failed" and `replacement` is removed. When the
// new file cannot take the place, its row is settled "failed" in the transaction that plans the old
// file's way back (to `path`, or its first free numbered variant when something took it) and
// records `replacement` as being made again; the old file comes back and `replacement` is
// removed. Killed at any point, `recover` finishes what was planned, so the old file or the new
// one is in the library and no made file is left. `error`, when given, receives why the first
// failing move failed. Database errors reach the caller.
SwapResult swap(db::Connection& con, const QString& batch, const QString& path,
                const QString& aside, const QString& replacement, const SwapNotes& notes,
                QString* error = nullptr);

// ---- New files in the place of old ones -------------------------------------------------------
// One job of a batch that brings files made for it into the library and sets aside the files
// they stand in for (a pair zipped into one zip, a zip unpacked into its pair): all of it or none.

// A file made for the job (recorded by `making`), to take exactly the free name `place`; with
// `root`, the library folder it is indexed under once the job is done.
struct Incoming {
    QString made;
    QString place;
    QString note;
    QString root;
};
// A file of the library the job sets aside, at `aside` or its first free numbered variant.
struct Outgoing {
    QString path;
    QString aside;
    QString note;
};

// What an `exchange` did.
struct ExchangeResult {
    bool done = false;           // the new files are in their places and the old ones aside
    std::vector<QString> aside;  // done: where each outgoing file went, in their order
    QString error;               // not done: why, as a sentence
};

// Every move of the job (the outgoing files to their free aside names, then the incoming files
// to their places) is planned in one committed transaction, which also forgets the `making`
// records of the incoming files and marks the job as under way, before the disk is touched; then
// the moves are made in that order. The transaction that ends the job takes the rows of the
// outgoing files out of the index (kept for an undo) and writes the rows of the incoming files
// that have a `root`, read as the scan reads them. When one
// cannot be made (a file in use, a place taken meanwhile), the job is taken back: incoming files
// already placed go back to where they were made and are removed there, the others are removed,
// and the outgoing files come back to their places, so the library holds the old files, as
// before. Killed at any point, `recover` completes the job when every move still can be made, and
// takes it back otherwise: the library never holds both, nor half of either. Undoing the batch
// puts the incoming files back where they were made (where the Quarantine listing finds them,
// see quarantine::quarantined) and the outgoing ones back in their places. Database errors reach
// the caller; recovery settles what they leave.
// `folders`, when given, holds the lower-case names of folders already listed (for the checks of
// the incoming files), kept up to date here, so that a run of many jobs in one folder lists it
// once.
ExchangeResult exchange(db::Connection& con, const QString& batch,
                        const std::vector<Outgoing>& outgoing,
                        const std::vector<Incoming>& incoming,
                        QHash<QString, QSet<QString>>* folders = nullptr);

// What a `place_beside` did.
struct BesideResult {
    bool placed = false;           // the new file stands at `target`
    std::optional<QString> aside;  // where the old file went; none when it stays where it was
};

// Puts `made_file` (a file made from `old`, recorded by `making`, such as a converted copy) at
// `target`, a free name beside `old`, and moves the regular file `old` to `aside` (or its first
// free numbered variant, see `move`; its folder is made first when missing, and when it cannot
// be made the new file takes its place alone) with the note `note`: the old file's move is
// planned, the
// new file's place recorded and the `making` record forgotten in one committed transaction
// before the disk is touched; then the new file takes its place and the old one goes aside,
// settled like a `move` that drops index rows. Only the old file's move is a move of `batch`
// (an undo puts the old file back and leaves the new one). When the new file cannot take its
// place, the old file's move is settled "failed" and `made_file` is removed (recorded as being
// made until then); when the old file cannot go, the new file stays beside it. Killed at any
// point, `recover` finishes what was planned: the new file at `target` and the old file aside,
// or, when something else took `target` meanwhile, the old file where it was and no made file
// left. `error`, when given, receives why a move failed. With `root`, the new file is indexed
// under that library folder, as the scan reads it, in the transaction that records it standing
// at `target` (recovery does the same), and the old file's row is taken out of the index (kept
// for an undo) in the one that settles its move. Database errors reach the caller.
BesideResult place_beside(db::Connection& con, const QString& batch, const QString& made_file,
                          const QString& target, const QString& old, const QString& aside,
                          const QString& note, QString* error = nullptr, const QString& root = {});

// The latest batches, newest first (at most `limit`).
std::vector<Batch> history(db::Connection& con, int limit = 50);

// One move of a batch as the History page lists it.
struct MoveRow {
    QString src;
    QString dst;
    QString state;  // "planned", "done", "failed", "undone" or "purged"
    QString note;   // why it was moved; empty when none was given
};
// Every move of `batch` in the order they were planned. Reads only.
std::vector<MoveRow> moves_of(db::Connection& con, const QString& batch);
// A batch as a restore carries it from one database into another: its row and its moves.
struct CarriedMove {
    std::int64_t id = 0;  // its row in the database it was read from
    QString src;
    QString dst;
    QString state;
    double at = 0;
    QString note;
    bool null_note = false;
    // Whether the move is settled done: its file left `src` for `dst`.
    bool done() const;
};
struct CarriedBatch {
    QString batch;
    QString kind;
    QString label;
    double at = 0;
    std::int64_t files = 0;
    std::int64_t undone = 0;
    std::vector<CarriedMove> moves;  // in the order they were planned
};
// The batch the move `id` belongs to, if there is such a move. Reads only.
std::optional<QString> batch_of(db::Connection& con, std::int64_t id);
// `batch` as it is carried elsewhere, without the moves a killed run left "planned"; none when
// there is no such batch. Reads only.
std::optional<CarriedBatch> read_carried(db::Connection& con, const QString& batch);
// Writes `carried` into `to`, inside the caller's transaction: the batch's row is added, or takes
// the carried counts; each carried move gives its state to the first move of that batch in `to`
// with the same `src` and `dst` not given one yet, or is added. `placed` is told each carried
// move with the id of its row in `to`.
void carry_into(db::Connection& to, const CarriedBatch& carried,
                const std::function<void(const CarriedMove&, std::int64_t)>& placed);
// Records that the file the move `id` set aside was deleted for good (state "purged"), inside
// the caller's transaction.
void mark_purged(db::Connection& con, std::int64_t id);
// How many moves of `batch` were deleted for good (state "purged"). Reads only.
std::int64_t purged_count(db::Connection& con, const QString& batch);
// How many moves of `batch` are done (and not put back), only those of note `note` when one is
// given: what an undo of the batch would put back. Reads only.
std::int64_t done_count(db::Connection& con, const QString& batch, const QString& note = {});

// Every move of a rename or archive batch that is done (not put back): (src, dst), oldest
// first. Reads only.
std::vector<std::pair<QString, QString>> renames(db::Connection& con);

// For every file renamed or archived (and not put back): (original path, path now), in the
// order of each chain's first move. Reads only.
std::vector<std::pair<QString, QString>> rename_list(db::Connection& con);

// The rename list written as "Velmora rename list.csv" (UTF-8 with BOM, CR LF, header
// "Old path,New path") through a temporary file renamed over `path`. Returns the number of
// songs written. A file error reaches the caller; the old file at `path` then stays whole.
int export_rename_list(db::Connection& con, const QString& path);

// ---- Path rules shared by the file-changing modules -----------------------------------------

// `dst` when nothing (file, folder or link) exists there nor at its partial name "<dst>.part"
// (which a copy across volumes would need, and a killed one may have left), else the first such
// free "stem (n).ext".
QString free_name(const QString& dst);

// The first of `stem`, "stem (2)", "stem (3)" … in `folder` at which every `stem + exts[i]`
// is free, and so is the same name + ".part"; a name that is the member's own file
// (`own[i]`, spelled in other letter case) counts as free. Keeps the members of an MP3+CDG pair
// under one name.
QString free_stem(const QString& folder, const QString& stem, const QStringList& exts,
                  const QStringList& own = {});

// Whether two paths name the same spot: both made absolute and normalised, then compared
// without regard to letter case.
bool same(const QString& a, const QString& b);

// Whether the folder of `path` lists an entry spelled exactly like its last component; false
// when the folder cannot be listed.
bool listed(const QString& path);

// Whether moving `src` to `dst` is a change of letter case only: the same spot in one folder,
// and `dst` is either free or the very same file as `src`.
bool case_only(const QString& src, const QString& dst);

// Whether anything exists at `path` (a dangling link counts).
bool exists(const QString& path);

// Renames through `src` + ".orvtmp-" + 6 hex digits; see fsops::case_rename.
void rename_case(const QString& src, const QString& dst);

// Pure part of `rename_list`: the chains through the (src, dst) moves given oldest first, with
// paths compared by their folded form in the given style.
std::vector<std::pair<QString, QString>> rename_chains(
    const std::vector<std::pair<QString, QString>>& moves, bool fold_case);

// The CSV text of a rename list (BOM, header, CR LF after every record).
QByteArray rename_csv(const std::vector<std::pair<QString, QString>>& list);

// ---- Test seam ------------------------------------------------------------------------------
// Steps of `move` (and of each move of a `swap`): the planned row committed, the disk operation
// finished (or failed), the row settled. Tests install a hook to stop a move at a step the way a
// crash would; production code never sets one.
enum class Step { Planned, Moved, Settled };
void set_step_hook(std::function<void(Step)> hook);
// Called inside each transaction that settles rows of a Group's moves, right before it is
// committed, on the thread that writes it (the group's helper thread, for a group made in
// chunks). Tests install one to hold a settling open while the group goes on, the way a kill can
// find it; production code never sets one.
void set_settling_hook(std::function<void()> hook);
// Makes every Group exactly `moves` long, with no bound in time (0: Group::kMaxMoves moves or
// Group::kMaxMs). Tests set it to see what happens between groups, or to keep one group whole
// on a slow machine; production code never sets it.
void set_group_limit(int moves);
// Makes every chunk of a Group's wave, and every group of moves an undo puts back before it
// hands their rows to its helper thread, exactly `moves` long (0: Group::kChunkMoves). Tests set
// it to see a short run of moves overlapped; production code never sets it.
void set_chunk_limit(int moves);

}  // namespace journal
