#include "core/moves/journal.h"

#include <QDateTime>
#include <QHash>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/library/scanner.h"
#include "platform/files.h"
#include "platform/listing.h"

namespace journal {

const QStringList FOLLOW_KINDS = {QStringLiteral("rename"), QStringLiteral("archive")};

namespace {

std::function<void(Step)>& step_hook() {
    static std::function<void(Step)> hook;
    return hook;
}

void reached(Step step) {
    if (step_hook()) step_hook()(step);
}

std::atomic<int>& group_limit() {
    static std::atomic<int> limit{0};
    return limit;
}

std::atomic<int>& chunk_limit() {
    static std::atomic<int> limit{0};
    return limit;
}

// Moves made (or put back) between two handovers to the helper thread.
std::size_t chunk_moves() {
    const int limit = chunk_limit();
    return std::size_t(limit > 0 ? limit : Group::kChunkMoves);
}

double now_seconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

QString random_hex6() { return QUuid::createUuid().toString(QUuid::Id128).left(6); }

// ---- Index rows that follow a moved file ------------------------------------------------------
// The journal changes `files` only here, always inside the transaction that settles the move.

// Removes the row stored under `path`.
void index_drop(db::Connection& con, const QString& path) { library_files::remove(con, path); }

// Takes the row of a file that move `id` took out of the library out of the index, kept whole
// under the move, so that an undo brings it back as it was (digest and verdict included).
void index_set_aside(db::Connection& con, std::int64_t id, const QString& path) {
    library_files::set_aside(con, path, id);
}

// Re-points the row of `from` to `to` in place of a stale row stored under `to`, which goes
// also when `from` has no row. The row's names are read again from the new file name, as the
// scan reads them, so a rename or move (and its undo) changes what the index says the song is in
// the same transaction.
void index_repoint(db::Connection& con, const QString& from, const QString& to) {
    if (!library_files::take_path(con, from, to, scanner::names_of(paths::name(to))) && from != to)
        library_files::remove(con, to);
}

// The index row follows a file that an undo put back from `from` to `to`. A row under `to` is
// stale only when the file's own row is under `from` to take its place; with none there, the
// row under `to` is the file's own (a recovery settled the move without the index following)
// and stays.
void index_follow_back(db::Connection& con, const QString& from, const QString& to) {
    library_files::take_path(con, from, to, scanner::names_of(paths::name(to)));
}

// The row a file just placed at `path` gets, read as the scan reads it, under the library
// folder `root` (when none is given, the one `library_files::root_for` finds); none when no
// library folder holds the path or the file cannot be read now (the next scan indexes it).
// `siblings` caches the lower-case names of the folders already listed.
std::optional<library_files::Row> new_row(db::Connection& con, const QString& path, QString root,
                                          QHash<QString, QSet<QString>>* siblings) {
    try {
        if (root.isEmpty()) root = library_files::root_for(con, path).value_or(QString());
        if (root.isEmpty() || !platform::is_regular_file(path)) return std::nullopt;
        const QString folder = paths::parent(path);
        QHash<QString, QSet<QString>> local;
        QHash<QString, QSet<QString>>& cache = siblings ? *siblings : local;
        auto it = cache.find(folder);
        if (it == cache.end()) it = cache.insert(folder, scanner::sibling_names(folder));
        it->insert(paths::name(path).toLower());
        return scanner::file_row(con, path, root, *it);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// The row of a file that a file made from it replaced at `path` follows the new file.
void index_refresh(db::Connection& con, const QString& path) {
    platform::Entry details;
    if (platform::read_details(path, details) == 0)
        library_files::refresh(con, path, details.size, details.mtime, details.id);
}

// Whether a path can be looked at: its folder is there. A path on a drive that is not connected
// (or whose folder is gone) cannot tell what happened to a move.
bool reachable(const QString& path) { return platform::is_folder(paths::parent(path)); }

// Names (or, with an empty `part`, forgets) the partial file of row `id`, committed at once, so
// a restart after a kill finds it.
void name_part(db::Connection& con, std::int64_t id, const QString& part) {
    db::Transaction tx(con);
    db::Statement& st = con.cached(QStringLiteral("UPDATE journal SET part=? WHERE id=?"));
    if (part.isEmpty())
        st.bind_null(1);
    else
        st.bind(1, part);
    st.bind(2, id).run();
    tx.commit();
}

// Moves without replacing, making the folder `dst` goes into when it is missing. The folder is
// looked for only when the move fails for want of it, so a move into a folder that is there
// costs no extra look at the disk. A copy across volumes names its partial file in row `id`
// before making it (no row: 0), `quiet` called first when given (see Settler); `copied` is
// fsops::move_noreplace's.
void move_into_folder(db::Connection& con, std::int64_t id, const QString& src, const QString& dst,
                      const std::function<QString()>& copied = {},
                      const std::function<void()>& quiet = {}) {
    std::function<void(const QString&)> naming;
    if (id != 0)
        naming = [&con, id, &quiet](const QString& part) {
            if (quiet) quiet();
            name_part(con, id, part);
        };
    try {
        fsops::move_noreplace(src, dst, naming, copied);
    } catch (const fsops::Error& e) {
        const QString folder = paths::parent(dst);
        if (e.code() != ENOENT || platform::is_folder(folder)) throw;
        fsops::make_dirs(folder);
        fsops::move_noreplace(src, dst, naming, copied);
    }
}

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
                 const QString& home = {}) {
    switch (how) {
        case Index::Follow:
            index_repoint(con, src, dst);
            break;
        case Index::Aside:
            index_set_aside(con, id, src);
            break;
        case Index::Add:
            if (row) library_files::replace(con, *row);
            break;
        case Index::Stay:
            break;
        case Index::Refresh:
            index_refresh(con, dst);
            break;
        case Index::Back:
            if (!home.isEmpty() && home != dst) index_repoint(con, home, dst);
            break;
    }
}

// Whether `name` is `base` followed by "." and six letters or digits: a temporary that a writer
// of `base` makes beside it (libzip, mkstemp).
bool writer_temporary(const QString& name, const QString& base) {
    if (name.size() != base.size() + 7 || !name.startsWith(base) ||
        name[base.size()] != QLatin1Char('.'))
        return false;
    for (qsizetype i = base.size() + 1; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool alnum =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!alnum) return false;
    }
    return true;
}

// Removes the regular file `path` (never a folder or a link's target) and the temporaries its
// writer left beside it. Returns false when its folder cannot be reached (a drive not
// connected): nothing can be told, so the record must wait.
bool remove_leftover(const QString& path) {
    if (!reachable(path)) return false;
    if (platform::is_regular_file(path)) fsops::remove_file(path);
    const QString folder = paths::parent(path);
    const QString base = paths::name(path);
    platform::Listing listing;
    if (platform::list_folder(folder, listing, nullptr, false) == 0) {
        for (const platform::Entry& e : listing.files) {
            const QString temp = paths::join(folder, e.name);
            if (writer_temporary(e.name, base) && platform::is_regular_file(temp))
                fsops::remove_file(temp);
        }
    }
    return true;
}

const QString kMakingPrefix = QStringLiteral("making:");
// The place a made file of `place_made` is taking (this prefix and the made file), and the
// library folder it is indexed under there, until it stands and is indexed.
const QString kPlacingMadePrefix = QStringLiteral("placing-made:");
const QString kPlacingMadeRootPrefix = QStringLiteral("placing-made-root:");

// Values of `journal.finish`: a move that recovery finishes when its place is free. Its file is
// one made for the move (removed when its place is taken), or one to keep wherever it lies.
constexpr int kFinishMade = 1;
constexpr int kFinishKept = 2;
// A swap's old file coming back; recovery finishes it as it does the others.
constexpr int kFinishBack = -4;
// Plain moves: what the index does once the move is done, so that recovery does the same as the
// move would have. 0: the row follows the file.
constexpr int kFinishAside = -1;  // the row is set aside (the file left the library)
constexpr int kFinishIndex = -2;  // the file is indexed at its new place (it came into the library)
constexpr int kFinishStay = -3;   // the row stays where it is (a swap's old file going aside)
// A move of an `exchange` has `finish` = 4 x the id of the job's first row + its role: the job's
// rows are told apart from a swap's, and a made file's move keeps 1 as the rest of the division
// by 4, which the Quarantine listing reads.
constexpr std::int64_t kJobIn = 1;   // a file made for the job comes into the library
constexpr std::int64_t kJobOut = 2;  // a file of the library goes aside
constexpr std::int64_t kJobStride = 4;
// The `meta` record of a job under way: this prefix and its first row's id; the value is the
// number of its rows.
const QString kJobPrefix = QStringLiteral("job:");
// The old file's move of a `place_beside` whose new file may not stand in its place yet: the
// new file's place is recorded in `meta` (`kPlacingPrefix` + id: the place, `kPlacingFilePrefix`
// + id: the made file) until it does; then the move becomes one of kFinishKept.
constexpr int kFinishBeside = 3;
const QString kPlacingPrefix = QStringLiteral("placing:");
const QString kPlacingFilePrefix = QStringLiteral("placing-file:");
// The library folder the new file of a `place_beside` or of a job is indexed under:
// this prefix and the move's (or the job's first row's) id.
const QString kRootPrefix = QStringLiteral("root:");
// A batch an undo is putting back: recovery settles the moves a kill left back in their places.
const QString kUndoingPrefix = QStringLiteral("undoing:");

// The index part a planned row's `finish` says its move has.
Index index_of_finish(std::int64_t finish) {
    switch (finish) {
        case kFinishAside:
        case kFinishKept:
        case kFinishBeside:
            return Index::Aside;
        case kFinishIndex:
            return Index::Add;
        case kFinishStay:
            return Index::Stay;
        case kFinishMade:
            return Index::Refresh;
        case kFinishBack:
            return Index::Back;
        default:
            return Index::Follow;
    }
}

QString quoted_csv(const QString& field) {
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\r')) && !field.contains(QLatin1Char('\n')))
        return field;
    QString out = field;
    out.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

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

// ---- Open batches ----------------------------------------------------------------------------
// Shared by every thread: guarded by `open_lock()`.

std::mutex& open_lock() {
    static std::mutex lock;
    return lock;
}

std::set<QString>& open_set() {
    static std::set<QString> open;
    return open;
}

void forget_open(const QString& batch) {
    std::lock_guard lock(open_lock());
    open_set().erase(batch);
}

// The batches this thread started and has not finished; whatever is left when the thread ends
// (a job whose work returned or threw) is finished then.
struct StartedHere {
    std::vector<QString> batches;
    ~StartedHere() {
        for (const QString& b : batches) forget_open(b);
    }
};

StartedHere& started_here() {
    thread_local StartedHere mine;
    return mine;
}

}  // namespace

bool is_open(const QString& batch) {
    std::lock_guard lock(open_lock());
    return open_set().count(batch) > 0;
}

void finish_batch(const QString& batch) {
    forget_open(batch);
    std::erase(started_here().batches, batch);
}

void set_step_hook(std::function<void(Step)> hook) { step_hook() = std::move(hook); }

void set_group_limit(int moves) { group_limit() = moves; }

void set_chunk_limit(int moves) { chunk_limit() = moves; }

// ---- Path rules -------------------------------------------------------------------------------

bool exists(const QString& path) { return platform::exists(path); }

namespace {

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
QString free_name_among(const QString& dst, const QSet<QString>& taken) {
    // A leftover partial takes its name too: a copy across volumes would find it in the way.
    return first_free(dst, [&taken](const QString& path) {
        return !taken.contains(paths::fold(path)) && !exists(path) &&
               !exists(path + QStringLiteral(".part"));
    });
}

}  // namespace

QString free_name(const QString& dst) { return free_name_among(dst, {}); }

QString free_stem(const QString& folder, const QString& stem, const QStringList& exts,
                  const QStringList& own) {
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? stem : stem + QStringLiteral(" (%1)").arg(n);
        bool free = true;
        for (qsizetype i = 0; free && i < exts.size(); ++i) {
            const QString target = paths::join(folder, candidate + exts[i]);
            const bool mine = i < own.size() && case_only(own[i], target);
            free = (mine || !exists(target)) && !exists(target + QStringLiteral(".part"));
        }
        if (free) return candidate;
    }
}

namespace {

// The last component of `path` when it is a plain name: split at either separator, not empty,
// not "." or "..", and with no drive colon. Normalising keeps such a name as it is, so two paths
// whose plain last names differ even without regard to case cannot name one spot.
QStringView plain_last_name(const QString& path) {
    qsizetype i = path.size();
    while (i > 0 && path[i - 1] != QLatin1Char('/') && path[i - 1] != QLatin1Char('\\')) --i;
    const QStringView last = QStringView(path).mid(i);
    if (last.isEmpty() || last == u"." || last == u".." || last.contains(QLatin1Char(':')))
        return {};
    return last;
}

}  // namespace

bool same(const QString& a, const QString& b) {
    // Most moves change the name: that is told without making both paths absolute.
    const QStringView la = plain_last_name(a);
    const QStringView lb = plain_last_name(b);
    if (!la.isEmpty() && !lb.isEmpty() && la.compare(lb, Qt::CaseInsensitive) != 0) return false;
    // Two paths already in their normal form, both with a drive or both without, are the same
    // spot exactly when their text is: nothing to make absolute (a move into Quarantine keeps
    // the name, so this is the common case there).
    const auto drive = [](const QString& p) { return p.size() > 1 && p[1] == QLatin1Char(':'); };
    if (paths::is_normal(a) && paths::is_normal(b) && drive(a) == drive(b)) {
        if (a.size() != b.size()) return false;
        QString fa = a;
        QString fb = b;
        fa.replace(QLatin1Char('/'), QLatin1Char('\\'));
        fb.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return fa.compare(fb, Qt::CaseInsensitive) == 0;
    }
    const QString fa = paths::absolute(a).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString fb = paths::absolute(b).replace(QLatin1Char('/'), QLatin1Char('\\'));
    return fa.compare(fb, Qt::CaseInsensitive) == 0;
}

bool listed(const QString& path) {
    const QString folder = paths::parent(path);
    const QString name = paths::name(path);
    platform::Listing listing;
    if (platform::list_folder(folder.isEmpty() ? QStringLiteral(".") : folder, listing, nullptr,
                              false) != 0)
        return false;
    for (const platform::Entry& e : listing.files)
        if (e.name == name) return true;
    for (const QString& f : listing.folders)
        if (f == name) return true;
    return false;
}

bool case_only(const QString& src, const QString& dst) {
    if (!same(src, dst)) return false;
    // Folders spelled differently may be two folders where letter case counts.
    if (!platform::same_file(paths::parent(src), paths::parent(dst))) return false;
    return !exists(dst) || platform::same_file(src, dst);
}

void rename_case(const QString& src, const QString& dst) { fsops::case_rename(src, dst); }

// ---- Batches and moves ------------------------------------------------------------------------

QString start_batch(db::Connection& con, const QString& kind, const QString& label) {
    const QString id =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-")) + random_hex6();
    db::Transaction tx(con);
    con.cached(QStringLiteral("INSERT INTO batches(batch, kind, label, at) VALUES (?,?,?,?)"))
        .bind(1, id)
        .bind(2, kind)
        .bind(3, label)
        .bind(4, now_seconds())
        .run();
    tx.commit();
    {
        std::lock_guard lock(open_lock());
        open_set().insert(id);
    }
    started_here().batches.push_back(id);
    return id;
}

namespace {

// Writes a "planned" row inside the caller's transaction; returns its id.
std::int64_t insert_planned(db::Connection& con, const QString& batch, const QString& src,
                            const QString& dst, const QString& note, int finish = 0) {
    con.cached(QStringLiteral("INSERT INTO journal(batch, src, dst, state, at, note, finish) "
                              "VALUES (?,?,?,'planned',?,?,?)"))
        .bind(1, batch)
        .bind(2, src)
        .bind(3, dst)
        .bind(4, now_seconds())
        .bind(5, note)
        .bind(6, finish)
        .run();
    return con.last_insert_id();
}

// The disk half of a planned move: true when done; a file-system error fills `error` and
// `code`.
bool carry_out(db::Connection& con, std::int64_t id, const QString& src, const QString& dst,
               bool by_case, QString* error, const std::function<QString()>& copied = {},
               int* code = nullptr, const std::function<void()>& quiet = {}) {
    try {
        if (by_case) {
            rename_case(src, dst);
        } else {
            move_into_folder(con, id, src, dst, copied, quiet);
        }
        return true;
    } catch (const fsops::Error& e) {
        if (error) *error = e.text();
        if (code) *code = e.code();
        return false;
    }
}

// Settles row `id` in one transaction: its state, its partial forgotten, and when done the
// batch's count and the index row (see `index_after`).
void settle(db::Connection& con, const QString& batch, std::int64_t id, const QString& src,
            const QString& dst, bool done, Index how,
            const std::optional<library_files::Row>& row = {}, const QString& home = {}) {
    db::Transaction tx(con);
    con.cached(QStringLiteral("UPDATE journal SET state=?, part=NULL WHERE id=?"))
        .bind(1, done ? QStringLiteral("done") : QStringLiteral("failed"))
        .bind(2, id)
        .run();
    if (done) {
        con.cached(QStringLiteral("UPDATE batches SET files=files+1 WHERE batch=?"))
            .bind(1, batch)
            .run();
        index_after(con, id, src, dst, how, row, home);
    }
    tx.commit();
}

}  // namespace

std::optional<QString> move(db::Connection& con, const QString& batch, const QString& src,
                            const QString& dst, const QString& note, bool keep_indexed,
                            QString* error) {
    Group group(con, batch);
    const int n = group.add(src, dst, note, keep_indexed);
    group.flush();
    const Group::Outcome& outcome = group.outcome(n);
    if (error && !outcome.path) *error = outcome.error;
    return outcome.path;
}

// ---- Moves in groups --------------------------------------------------------------------------

class Group::Helper : public Settler {};

Group::Group(db::Connection& con, QString batch) : con_(con), batch_(std::move(batch)) {}

Group::~Group() = default;

bool Group::full() const {
    if (const int limit = group_limit(); limit > 0) return waiting_.size() >= std::size_t(limit);
    return waiting_.size() >= std::size_t(kMaxMoves) ||
           (!waiting_.empty() && QDateTime::currentMSecsSinceEpoch() - first_added_ms_ >= kMaxMs);
}

bool Group::plan(Waiting& w, bool optimistic) {
    Outcome& outcome = outcomes_[std::size_t(w.n)];
    if (!platform::is_regular_file(w.src)) {
        outcome.error = QStringLiteral("It is no longer there: ") + w.src;
        return false;
    }
    if (w.src == w.dst) {
        outcome.error = QStringLiteral("It already has that name.");
        return false;
    }
    w.by_case = case_only(w.src, w.dst);
    if (!w.by_case) {
        w.asked = w.dst;
        w.new_folder = makes_folder(paths::parent(w.dst));
        bool unasked = optimistic;
        if (optimistic && taken_.contains(paths::fold(w.dst))) {
            // Two moves of the group ask for one name: every name is given as moves made one
            // by one would have it, the disk asked.
            name_waiting();
            unasked = false;
        }
        name(w, unasked);
    }
    taken_.insert(paths::fold(w.dst));
    leaving_.insert(paths::fold(w.src));
    return true;
}

void Group::name(Waiting& w, bool unasked) {
    if (w.new_folder) {
        // A folder the group makes holds only what the group brings there: no disk to ask.
        w.dst = first_free(w.asked, [this](const QString& path) {
            const QString key = paths::fold(path);
            return !taken_.contains(key) && !placed_.contains(key);
        });
    } else if (unasked && !taken_.contains(paths::fold(w.asked))) {
        // Most names asked for are free: the move itself tells when one is not (see flush), so
        // the disk is not asked twice.
        w.dst = w.asked;
        w.unasked = true;
    } else {
        w.dst = free_name_among(w.asked, taken_);
        w.unasked = false;
    }
}

void Group::name_waiting() {
    taken_.clear();
    for (Waiting& w : waiting_) {
        if (w.after >= 0) continue;  // planned once the move it follows is made
        if (!w.by_case) name(w, false);
        taken_.insert(paths::fold(w.dst));
    }
}

bool Group::makes_folder(const QString& folder) {
    if (folder.isEmpty()) return false;
    const QString key = paths::fold(folder);
    if (folders_there_.contains(key)) return false;
    if (folders_new_.contains(key)) return true;
    // A folder inside one the group makes is missing as well, without a look; the parents of
    // a missing folder are looked at once too, so that its siblings need no look either.
    const QString up = paths::parent(folder);
    const bool has_parent = !up.isEmpty() && up != folder;
    bool missing = has_parent && folders_new_.contains(paths::fold(up));
    if (!missing) {
        missing = !platform::is_folder(folder);
        if (missing && has_parent) makes_folder(up);
    }
    (missing ? folders_new_ : folders_there_).insert(key);
    return missing;
}

bool Group::make(Waiting& w, QString* error, int* code, const std::function<void()>& quiet) {
    if (w.new_folder) {
        const QString folder = paths::parent(w.dst);
        const QString key = paths::fold(folder);
        if (!folders_made_.contains(key)) {
            try {
                fsops::make_dirs(folder);
            } catch (const fsops::Error& e) {
                if (error) *error = e.text();
                return false;
            }
            folders_made_.insert(key);
        }
    }
    std::function<QString()> copied = w.copied;
    if (copied && callbacks_use_connection_)
        copied = [&w, &quiet] {
            quiet();
            return w.copied();
        };
    const bool done = carry_out(con_, w.id, w.src, w.dst, w.by_case, error, copied, code, quiet);
    if (done) {
        placed_.remove(paths::fold(w.src));
        if (w.new_folder) placed_.insert(paths::fold(w.dst));
    }
    return done;
}

int Group::add(const QString& src, const QString& dst, const QString& note, bool keep_indexed,
               int after, bool same_stem, std::function<QString()> check,
               std::function<QString()> copied, const QString& index_root) {
    const int n = int(outcomes_.size());
    const bool follows =
        after >= 0 && std::any_of(waiting_.begin(), waiting_.end(),
                                  [after](const Waiting& w) { return w.n == after; });
    // A move onto a name the waiting moves have yet to free, or of a file they have yet to bring
    // to its place, sees the disk as those moves leave it.
    if (!follows &&
        (full() || taken_.contains(paths::fold(src)) || leaving_.contains(paths::fold(dst))))
        flush();
    outcomes_.emplace_back();
    Waiting w;
    w.n = n;
    w.src = src;
    w.dst = dst;
    w.note = note;
    w.keep_indexed = keep_indexed;
    if (!keep_indexed) w.index_root = index_root;
    w.after = follows ? after : -1;
    w.same_stem = same_stem;
    w.check = std::move(check);
    w.copied = std::move(copied);
    if (!follows && after >= 0) {
        // The move it follows is made already.
        const Outcome& first = outcomes_[std::size_t(after)];
        if (!first.path) {
            outcomes_[std::size_t(n)].error =
                QStringLiteral("The song's first file was not moved.");
            return n;
        }
        if (same_stem)
            w.dst = paths::join(paths::parent(dst), paths::stem(paths::name(*first.path)) +
                                                        paths::extension(paths::name(dst)));
    }
    if (waiting_.empty()) first_added_ms_ = QDateTime::currentMSecsSinceEpoch();
    if (follows || plan(w, true)) waiting_.push_back(std::move(w));
    return n;
}

namespace {

// Rows one statement of `plan_rows` writes at the most.
constexpr std::size_t kRowsPerStatement = 32;

std::size_t rows_in_statement(std::size_t left) {
    return db::rows_per_statement(left, kRowsPerStatement);
}

// The multi-row insert of `n` planned rows: batch, src, dst, at, note and finish of each.
QString planned_insert(std::size_t n) {
    QString sql = QStringLiteral(
        "INSERT INTO journal(batch, src, dst, state, at, note, finish) "
        "VALUES ");
    for (std::size_t i = 0; i < n; ++i)
        sql += i ? QStringLiteral(",(?,?,?,'planned',?,?,?)")
                 : QStringLiteral("(?,?,?,'planned',?,?,?)");
    return sql;
}

}  // namespace

void Group::plan_rows(std::vector<Waiting>& pending, const std::vector<std::size_t>& wave) {
    const double at = now_seconds();
    for (std::size_t i = 0; i < wave.size();) {
        const std::size_t n = rows_in_statement(wave.size() - i);
        db::Statement& st = con_.cached(planned_insert(n));
        for (std::size_t k = 0; k < n; ++k) {
            const Waiting& w = pending[wave[i + k]];
            const int first = int(6 * k);
            st.bind(first + 1, batch_).bind(first + 2, w.src).bind(first + 3, w.dst);
            // What the index does once the move is done, so that recovery does the same.
            const int finish = w.keep_indexed           ? 0
                               : w.index_root.isEmpty() ? kFinishAside
                                                        : kFinishIndex;
            st.bind(first + 4, at).bind(first + 5, w.note).bind(first + 6, finish);
        }
        st.run();
        // The rows of one statement take consecutive ids, in the order of its values.
        const std::int64_t last = con_.last_insert_id();
        for (std::size_t k = 0; k < n; ++k)
            pending[wave[i + k]].id = last - std::int64_t(n - 1 - k);
        i += n;
    }
}

void Group::settle_rows(const std::vector<Waiting>& pending,
                        const std::vector<std::size_t>& settling) {
    // States, one update per run of consecutive ids that end alike.
    for (std::size_t a = 0; a < settling.size();) {
        const Waiting& first = pending[settling[a]];
        std::size_t b = a + 1;
        while (b < settling.size() && pending[settling[b]].done == first.done &&
               pending[settling[b]].id == pending[settling[b - 1]].id + 1)
            ++b;
        con_.cached(
                QStringLiteral("UPDATE journal SET state=?, part=NULL WHERE id BETWEEN ? AND ?"))
            .bind(1, first.done ? QStringLiteral("done") : QStringLiteral("failed"))
            .bind(2, first.id)
            .bind(3, pending[settling[b - 1]].id)
            .run();
        a = b;
    }
    // Index rows: the rows of files taken out of the library go in a few statements when no path
    // of one move is another's; else move by move, in order. A row that follows its file takes
    // the place of a stale row at the new path in one update.
    std::vector<std::pair<QString, std::int64_t>> aside;
    QSet<QString> seen;
    bool apart = true;
    std::int64_t done = 0;
    for (const std::size_t i : settling) {
        const Waiting& w = pending[i];
        if (!w.done) continue;
        ++done;
        for (const QString* path : {&w.src, &w.dst}) {
            if (path == &w.dst && (!w.keep_indexed || w.dst == w.src)) continue;
            if (seen.contains(*path)) apart = false;
            seen.insert(*path);
        }
        if (!w.keep_indexed) aside.emplace_back(w.src, w.id);
    }
    if (apart) library_files::remove_and_set_aside(con_, {}, aside);
    QHash<QString, QSet<QString>> siblings;  // folders listed for the files come in
    for (const std::size_t i : settling) {
        const Waiting& w = pending[i];
        if (!w.done) continue;
        if (w.keep_indexed)
            index_repoint(con_, w.src, w.dst);
        else if (!apart)
            index_set_aside(con_, w.id, w.src);
        if (!w.keep_indexed && !w.index_root.isEmpty()) {
            if (const auto row = new_row(con_, w.dst, w.index_root, &siblings))
                library_files::replace(con_, *row);
        }
    }
    if (done > 0)
        con_.cached(QStringLiteral("UPDATE batches SET files=files+? WHERE batch=?"))
            .bind(1, done)
            .bind(2, batch_)
            .run();
}

std::vector<std::size_t> Group::plan_followers(std::vector<Waiting>& pending,
                                               const std::vector<std::size_t>& settling) {
    // The moves that follow one just made are planned now; those that follow one not done (or
    // one refused here) are not made.
    std::vector<std::size_t> wave;
    std::vector<bool> refused(pending.size(), false);
    for (std::size_t j = 0; j < pending.size(); ++j) {
        Waiting& w = pending[j];
        if (w.after < 0) continue;
        std::size_t lead = 0;
        while (pending[lead].n != w.after) ++lead;
        const bool lead_made = std::find(settling.begin(), settling.end(), lead) != settling.end();
        if (!lead_made && !refused[lead]) continue;
        if (!lead_made || !pending[lead].done) {
            refused[j] = true;
            outcomes_[std::size_t(w.n)].error =
                QStringLiteral("The song's first file was not moved.");
            continue;
        }
        if (w.same_stem)
            w.dst = paths::join(paths::parent(w.dst), paths::stem(paths::name(pending[lead].dst)) +
                                                          paths::extension(paths::name(w.dst)));
        if (plan(w))
            wave.push_back(j);
        else
            refused[j] = true;
    }
    return wave;
}

void Group::make_chunk(std::vector<Waiting>& pending, const std::size_t* chunk, std::size_t count,
                       std::vector<std::size_t>& settled, std::vector<std::size_t>& again,
                       const std::function<void()>& quiet) {
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = chunk[k];
        Waiting& w = pending[i];
        Outcome& outcome = outcomes_[std::size_t(w.n)];
        if (w.check) {
            if (callbacks_use_connection_) quiet();
            outcome.error = w.check();
        }
        int code = 0;
        w.done = outcome.error.isEmpty() && make(w, &outcome.error, &code, quiet);
        if (!w.done && code == EEXIST && w.unasked) {
            // The name was taken after all, and nothing was touched: the first free one (the
            // disk asked this time) is planned in the wave's next commit, then tried.
            w.unasked = false;
            name(w, false);
            taken_.insert(paths::fold(w.dst));
            outcome.error.clear();
            again.push_back(i);
            continue;
        }
        if (w.done) outcome.path = w.dst;
        reached(Step::Moved);
        if (made_) {
            if (callbacks_use_connection_) quiet();
            made_(w.n);
        }
        settled.push_back(i);
    }
}

void Group::flush() {
    if (waiting_.empty()) return;
    std::vector<Waiting> pending = std::move(waiting_);
    waiting_.clear();
    // Waves: the moves that follow none, then those that follow a move of the wave before. Each
    // wave's first commit settles the wave before and plans the wave's first chunk; the chunks
    // after it are planned, and those before settled, on the helper thread while the files of
    // a chunk are moved.
    std::vector<std::size_t> wave;
    for (std::size_t i = 0; i < pending.size(); ++i)
        if (pending[i].after < 0) wave.push_back(i);
    std::vector<std::size_t> settling;
    std::vector<std::size_t> again;  // moves whose name was taken, planned anew under a free one
    const std::size_t chunk = chunk_moves();
    while (!wave.empty() || !settling.empty() || !again.empty()) {
        // The moves of this pass: the wave's, then those to be tried again, already planned.
        const std::size_t fresh = wave.size();
        const bool chunked = wave.size() + again.size() > chunk;
        const std::size_t moves = wave.size() + again.size();
        // Where each chunk of the pass begins, and its end. The first and the last are short: the
        // first is planned, and the last settled, while no file moves.
        std::vector<std::size_t> starts{0};
        if (chunked) {
            const std::size_t edge = std::max<std::size_t>(1, chunk / 8);
            for (std::size_t at = edge; at + edge < moves; at += chunk) starts.push_back(at);
            starts.push_back(moves - edge);
        }
        starts.push_back(moves);
        // The moves of chunk `c` that need a planned row (those tried again have theirs).
        const auto unplanned = [&](std::size_t c) {
            std::vector<std::size_t> out;
            if (c + 1 >= starts.size()) return out;
            for (std::size_t k = starts[c]; k < std::min(starts[c + 1], fresh); ++k)
                out.push_back(wave[k]);
            return out;
        };
        {
            db::Transaction tx(con_);
            settle_rows(pending, settling);
            plan_rows(pending, unplanned(0));
            for (const std::size_t i : again) {
                con_.cached(QStringLiteral("UPDATE journal SET dst=? WHERE id=?"))
                    .bind(1, pending[i].dst)
                    .bind(2, pending[i].id)
                    .run();
            }
            tx.commit();
        }
        if (!settling.empty()) reached(Step::Settled);
        wave.insert(wave.end(), again.begin(), again.end());
        again.clear();
        if (wave.empty()) break;
        reached(Step::Planned);
        settling.clear();
        if (chunked && !helper_) helper_ = std::make_unique<Helper>();
        Helper* helper = chunked ? helper_.get() : nullptr;
        // However this pass ends, no task that reads `pending` outlives it.
        struct Quiet {
            Helper* helper;
            ~Quiet() {
                if (helper) helper->wait_quietly();
            }
        } const quiet_at_end{helper};
        const std::function<void()> quiet = [helper] {
            if (helper) helper->wait();
        };
        std::vector<std::size_t> made_here;  // every move of this pass whose disk step ended
        std::vector<std::size_t> before;     // those of the chunks before, still to be settled
        for (std::size_t c = 0; c + 1 < starts.size(); ++c) {
            // The next chunk's planned rows, and the settling of the chunk before, are written
            // while this one is moved.
            std::vector<std::size_t> to_plan = unplanned(c + 1);
            const bool plans = !to_plan.empty();
            const bool posted = helper && (plans || !before.empty());
            const bool settles = posted && !before.empty();
            if (posted) {
                helper->post([this, &pending, to_plan = std::move(to_plan), settle = before] {
                    db::Transaction tx(con_);
                    settle_rows(pending, settle);
                    plan_rows(pending, to_plan);
                    tx.commit();
                });
                before.clear();
            }
            const std::size_t had = before.size();
            make_chunk(pending, wave.data() + starts[c], starts[c + 1] - starts[c], before, again,
                       quiet);
            made_here.insert(made_here.end(), before.begin() + std::ptrdiff_t(had), before.end());
            if (posted) {
                helper->wait();
                if (settles) reached(Step::Settled);
                if (plans) reached(Step::Planned);
            }
        }
        settling = std::move(before);
        wave = plan_followers(pending, made_here);
    }
    taken_.clear();
    leaving_.clear();
}

// ---- A file replaced by one made for it -------------------------------------------------------

void making(db::Connection& con, const QString& path) {
    db::Transaction tx(con);
    con.cached(QStringLiteral("INSERT OR REPLACE INTO meta(k, v) VALUES (?, '1')"))
        .bind(1, kMakingPrefix + path)
        .run();
    tx.commit();
}

void made(db::Connection& con, const QString& path) {
    db::Transaction tx(con);
    con.cached(QStringLiteral("DELETE FROM meta WHERE k=?")).bind(1, kMakingPrefix + path).run();
    tx.commit();
}

void making_all(db::Connection& con, const QStringList& paths) {
    if (paths.isEmpty()) return;
    db::Transaction tx(con);
    db::Statement& st =
        con.cached(QStringLiteral("INSERT OR REPLACE INTO meta(k, v) VALUES (?, '1')"));
    for (const QString& path : paths) st.bind(1, kMakingPrefix + path).run();
    tx.commit();
}

void made_all(db::Connection& con, const QStringList& paths) {
    if (paths.isEmpty()) return;
    db::Transaction tx(con);
    db::Statement& st = con.cached(QStringLiteral("DELETE FROM meta WHERE k=?"));
    for (const QString& path : paths) st.bind(1, kMakingPrefix + path).run();
    tx.commit();
}

namespace {

// Forgets what `place_made` recorded for `made_file` inside the caller's transaction; with
// `standing`, its `making` record too.
void forget_placing_made(db::Connection& con, const QString& made_file, bool standing) {
    db::Statement& st = con.cached(QStringLiteral("DELETE FROM meta WHERE k=?"));
    st.bind(1, kPlacingMadePrefix + made_file).run();
    st.bind(1, kPlacingMadeRootPrefix + made_file).run();
    if (standing) st.bind(1, kMakingPrefix + made_file).run();
}

}  // namespace

void place_made(db::Connection& con, const QString& made_file, const QString& target,
                const QString& root) {
    {
        db::Transaction tx(con);
        db::Statement& put =
            con.cached(QStringLiteral("INSERT OR REPLACE INTO meta(k, v) VALUES (?, ?)"));
        put.bind(1, kPlacingMadePrefix + made_file).bind(2, target).run();
        if (!root.isEmpty()) put.bind(1, kPlacingMadeRootPrefix + made_file).bind(2, root).run();
        tx.commit();
    }
    reached(Step::Planned);
    try {
        fsops::put_in_place(made_file, target, /*replace=*/false);
    } catch (const fsops::Error&) {
        db::Transaction tx(con);
        forget_placing_made(con, made_file, false);
        tx.commit();
        throw;
    }
    reached(Step::Moved);
    const std::optional<library_files::Row> row =
        root.isEmpty() ? std::nullopt : new_row(con, target, root, nullptr);
    db::Transaction tx(con);
    if (row) library_files::replace(con, *row);
    forget_placing_made(con, made_file, true);
    tx.commit();
    reached(Step::Settled);
}

SwapResult swap(db::Connection& con, const QString& batch, const QString& path,
                const QString& aside_asked, const QString& replacement, const SwapNotes& notes,
                QString* error) {
    SwapResult result;
    if (!platform::is_regular_file(path)) {
        if (error) *error = QStringLiteral("It is no longer there: ") + path;
        fsops::remove_file(replacement);
        made(con, replacement);
        return result;
    }
    const QString aside = free_name(aside_asked);
    std::int64_t away = 0;
    std::int64_t in = 0;
    {
        // Both moves are in the journal before the old file leaves its place.
        db::Transaction tx(con);
        away = insert_planned(con, batch, path, aside, notes.aside, kFinishStay);
        in = insert_planned(con, batch, replacement, path, notes.replacement, kFinishMade);
        con.cached(QStringLiteral("DELETE FROM meta WHERE k=?"))
            .bind(1, kMakingPrefix + replacement)
            .run();
        tx.commit();
    }
    reached(Step::Planned);
    const bool gone = carry_out(con, away, path, aside, false, error);
    reached(Step::Moved);
    // The row stays at `path`, which holds the old file or the new one whatever happens.
    settle(con, batch, away, path, aside, gone, Index::Stay);
    reached(Step::Settled);
    if (!gone) {
        // The old file stays in its place: the new one has no place to go. Recorded again as
        // being made, so that a kill before its removal leaves nothing behind either.
        {
            db::Transaction tx(con);
            con.cached(QStringLiteral("UPDATE journal SET state='failed', part=NULL WHERE id=?"))
                .bind(1, in)
                .run();
            con.cached(QStringLiteral("INSERT OR REPLACE INTO meta(k, v) VALUES (?, '1')"))
                .bind(1, kMakingPrefix + replacement)
                .run();
            tx.commit();
        }
        fsops::remove_file(replacement);
        made(con, replacement);
        return result;
    }
    result.aside = aside;
    result.placed = carry_out(con, in, replacement, path, false, error);
    reached(Step::Moved);
    if (result.placed) {
        settle(con, batch, in, replacement, path, true, Index::Refresh);
        reached(Step::Settled);
        return result;
    }
    // The new file could not take the place: the old one comes back. Its way back is planned
    // (to be finished by recovery) in the transaction that settles the failure, and the new file
    // is recorded as being made again, so no kill leaves the place empty or the new file behind.
    const QString back = free_name(path);
    std::int64_t home = 0;
    {
        db::Transaction tx(con);
        con.cached(QStringLiteral("UPDATE journal SET state='failed', part=NULL WHERE id=?"))
            .bind(1, in)
            .run();
        home = insert_planned(con, batch, aside, back, notes.back, kFinishBack);
        con.cached(QStringLiteral("INSERT OR REPLACE INTO meta(k, v) VALUES (?, '1')"))
            .bind(1, kMakingPrefix + replacement)
            .run();
        tx.commit();
    }
    reached(Step::Settled);
    reached(Step::Planned);
    const bool returned = carry_out(con, home, aside, back, false, &result.back_error);
    reached(Step::Moved);
    settle(con, batch, home, aside, back, returned, Index::Back, {}, path);
    reached(Step::Settled);
    if (returned) result.back = back;
    fsops::remove_file(replacement);
    made(con, replacement);
    return result;
}

// ---- New files in the place of old ones -------------------------------------------------------

namespace {

struct JobRow {
    std::int64_t id = 0;
    QString src;
    QString dst;
    QString state;
    bool incoming = false;
};

// How a job was left.
enum class JobEnd { Done, TakenBack, Waiting };

void set_state(db::Connection& con, std::int64_t id, const QString& state) {
    db::Transaction tx(con);
    con.cached(QStringLiteral("UPDATE journal SET state=?, part=NULL WHERE id=?"))
        .bind(1, state)
        .bind(2, id)
        .run();
    tx.commit();
}

void set_end(db::Connection& con, std::int64_t id, const char* column, const QString& path) {
    db::Transaction tx(con);
    con.cached(QStringLiteral("UPDATE journal SET %1=? WHERE id=?").arg(QLatin1String(column)))
        .bind(1, path)
        .bind(2, id)
        .run();
    tx.commit();
}

// Settles a move of a job as done; the index rows wait for the job's end (see `forget_job`), so
// that files a take-back brings home keep theirs.
void settle_moved(db::Connection& con, const QString& batch, std::int64_t id) {
    db::Transaction tx(con);
    con.cached(QStringLiteral("UPDATE journal SET state='done', part=NULL WHERE id=?"))
        .bind(1, id)
        .run();
    con.cached(QStringLiteral("UPDATE batches SET files=files+1 WHERE batch=?"))
        .bind(1, batch)
        .run();
    tx.commit();
}

// Ends the job whose first row is `first`: its record goes, and with it (in one transaction) the
// index rows of the files its moves took away, as far as they stayed away, and the new rows of
// the files it brought in, read as the scan reads them under the library folder recorded for
// the job (none: not indexed).
void forget_job(db::Connection& con, std::int64_t first, const std::vector<JobRow>& rows = {},
                QHash<QString, QSet<QString>>* folders = nullptr) {
    const QString root_key = kRootPrefix + QString::number(first);
    const QString root = db::get_meta(con, root_key).value_or(QString());
    std::vector<library_files::Row> incoming;
    QHash<QString, QSet<QString>> listed_here;
    QHash<QString, QSet<QString>>& siblings = folders ? *folders : listed_here;
    for (const JobRow& row : rows) {
        if (row.incoming || row.state != QLatin1String("done")) continue;
        if (auto it = siblings.find(paths::parent(row.src)); it != siblings.end())
            it->remove(paths::name(row.src).toLower());
    }
    if (!root.isEmpty()) {
        for (const JobRow& row : rows) {
            if (!row.incoming || row.state != QLatin1String("done")) continue;
            if (auto r = new_row(con, row.dst, root, &siblings)) incoming.push_back(std::move(*r));
        }
    }
    db::Transaction tx(con);
    for (const JobRow& row : rows)
        if (row.state == QLatin1String("done") && !row.incoming)
            index_set_aside(con, row.id, row.src);
    for (const library_files::Row& row : incoming) library_files::replace(con, row);
    db::Statement& forget = con.cached(QStringLiteral("DELETE FROM meta WHERE k=?"));
    forget.bind(1, kJobPrefix + QString::number(first)).run();
    forget.bind(1, root_key).run();
    tx.commit();
}

// Removes a made file of the job; a failure is written to standard error (the file then lies
// where the Quarantine listing or the next recovery finds it).
void remove_made(const QString& path) {
    try {
        if (platform::is_regular_file(path)) fsops::remove_file(path);
    } catch (const fsops::Error& e) {
        std::fprintf(stderr, "Couldn't remove the unused file %s: %s\n",
                     path.toLocal8Bit().constData(), e.text().toLocal8Bit().constData());
    }
}

// Takes back what the job `rows` did, newest move first, from what the disk shows: a made file
// that reached its place goes back to where it was made (or a free name beside it), its row
// "undone", and is removed there; one that never left is removed, its row "failed"; an old file
// set aside comes back to its place when that is free, its row "undone" (when something took the
// place the old file stays aside, its row "done", and Quarantine keeps it); one that never left
// stays, its row "failed".
void take_back(db::Connection& con, const QString& batch, std::vector<JobRow>& rows) {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        JobRow& row = *it;
        if (row.state == QLatin1String("undone")) continue;
        const bool moved =
            row.state == QLatin1String("done") ||
            (row.state == QLatin1String("planned") && exists(row.dst) && !exists(row.src));
        if (!moved) {
            if (row.state == QLatin1String("planned")) {
                set_state(con, row.id, QStringLiteral("failed"));
                row.state = QStringLiteral("failed");
            }
            if (row.incoming) remove_made(row.src);
            continue;
        }
        if (!platform::is_regular_file(row.dst)) continue;  // gone meanwhile: nothing to bring
        if (row.state != QLatin1String("done")) {
            settle_moved(con, batch, row.id);
            row.state = QStringLiteral("done");
        }
        if (exists(row.src)) {
            if (!row.incoming) continue;  // something took the old file's place: it stays aside
            row.src = free_name(row.src);
            set_end(con, row.id, "src", row.src);
        }
        try {
            move_into_folder(con, row.id, row.dst, row.src);
        } catch (const fsops::Error& e) {
            name_part(con, row.id, {});
            std::fprintf(stderr, "Couldn't take back the move %s -> %s: %s\n",
                         row.src.toLocal8Bit().constData(), row.dst.toLocal8Bit().constData(),
                         e.text().toLocal8Bit().constData());
            continue;
        }
        {
            db::Transaction tx(con);
            con.cached(QStringLiteral("UPDATE journal SET state='undone', part=NULL WHERE id=?"))
                .bind(1, row.id)
                .run();
            index_drop(con, row.dst);
            if (!row.incoming) library_files::put_back(con, row.id, row.src);
            tx.commit();
        }
        row.state = QStringLiteral("undone");
        if (row.incoming) remove_made(row.src);
    }
}

// Carries the job `rows` through: each planned move is made (or found made) in order; the job is
// taken back instead when one of them cannot be, or was already found failed or taken back.
// Returns Waiting, leaving everything as it is, when the disk of a move cannot be reached.
JobEnd run_job(db::Connection& con, const QString& batch, std::int64_t first,
               std::vector<JobRow>& rows, QString* error,
               QHash<QString, QSet<QString>>* folders = nullptr) {
    bool back = std::any_of(rows.begin(), rows.end(), [](const JobRow& r) {
        return r.state == QLatin1String("failed") || r.state == QLatin1String("undone");
    });
    for (JobRow& row : rows) {
        if (back) break;
        if (row.state != QLatin1String("planned")) continue;
        if (!reachable(row.src) && !reachable(row.dst)) return JobEnd::Waiting;
        bool at_src = exists(row.src);
        const bool at_dst = exists(row.dst);
        if (!at_src && at_dst) {
            settle_moved(con, batch, row.id);
            row.state = QStringLiteral("done");
            continue;
        }
        if (!at_src || !platform::is_regular_file(row.src)) {
            if (error) *error = QStringLiteral("It is no longer there: ") + row.src;
            back = true;
            break;
        }
        if (at_dst) {
            if (row.incoming) {
                if (error)
                    *error = QStringLiteral("Something else took its place meanwhile: ") + row.dst;
                back = true;
                break;
            }
            row.dst = free_name(row.dst);  // an aside name taken meanwhile: the next free one
            set_end(con, row.id, "dst", row.dst);
        }
        const bool done = carry_out(con, row.id, row.src, row.dst, false, error);
        reached(Step::Moved);
        if (!done) {
            back = true;
            break;
        }
        settle_moved(con, batch, row.id);
        row.state = QStringLiteral("done");
        reached(Step::Settled);
    }
    if (back) {
        if (std::any_of(rows.begin(), rows.end(), [](const JobRow& r) {
                return r.state == QLatin1String("planned") && !reachable(r.src) &&
                       !reachable(r.dst);
            }))
            return JobEnd::Waiting;
        take_back(con, batch, rows);
    }
    forget_job(con, first, rows, folders);
    return back ? JobEnd::TakenBack : JobEnd::Done;
}

}  // namespace

namespace {

// Forgets the new file's place recorded for move `id` of a `place_beside` inside the caller's
// transaction.
void forget_placing(db::Connection& con, std::int64_t id) {
    db::Statement& st = con.cached(QStringLiteral("DELETE FROM meta WHERE k=?"));
    st.bind(1, kPlacingPrefix + QString::number(id)).run();
    st.bind(1, kPlacingFilePrefix + QString::number(id)).run();
    st.bind(1, kRootPrefix + QString::number(id)).run();
}

}  // namespace

ExchangeResult exchange(db::Connection& con, const QString& batch,
                        const std::vector<Outgoing>& outgoing,
                        const std::vector<Incoming>& incoming,
                        QHash<QString, QSet<QString>>* folders) {
    ExchangeResult result;
    const auto give_up = [&](const QString& why) {
        for (const Incoming& in : incoming) {
            remove_made(in.made);
            made(con, in.made);
        }
        result.error = why;
        return result;
    };
    for (const Outgoing& out : outgoing)
        if (!platform::is_regular_file(out.path))
            return give_up(QStringLiteral("It is no longer there: ") + out.path);
    for (const Incoming& in : incoming)
        if (exists(in.place))
            return give_up(QStringLiteral("Something else took its place meanwhile: ") + in.place);
    // Free aside names, none of them taken by another file of the job.
    QSet<QString> taken;
    for (const Incoming& in : incoming) taken.insert(paths::fold(in.made));
    std::vector<JobRow> rows;
    for (const Outgoing& out : outgoing) {
        JobRow row;
        row.src = out.path;
        row.dst = free_name_among(out.aside, taken);
        taken.insert(paths::fold(row.dst));
        rows.push_back(row);
    }
    for (const Incoming& in : incoming) {
        JobRow row;
        row.src = in.made;
        row.dst = in.place;
        row.incoming = true;
        rows.push_back(row);
    }
    std::int64_t first = 0;
    {
        // Every move is in the journal, and the job marked as under way, before a file moves.
        db::Transaction tx(con);
        std::size_t i = 0;
        for (const Outgoing& out : outgoing) {
            JobRow& row = rows[i++];
            row.id = insert_planned(con, batch, row.src, row.dst, out.note);
        }
        for (const Incoming& in : incoming) {
            JobRow& row = rows[i++];
            row.id = insert_planned(con, batch, row.src, row.dst, in.note);
            con.cached(QStringLiteral("DELETE FROM meta WHERE k=?"))
                .bind(1, kMakingPrefix + in.made)
                .run();
        }
        first = rows.front().id;
        for (JobRow& row : rows) {
            row.state = QStringLiteral("planned");
            con.cached(QStringLiteral("UPDATE journal SET finish=? WHERE id=?"))
                .bind(1, first * kJobStride + (row.incoming ? kJobIn : kJobOut))
                .bind(2, row.id)
                .run();
        }
        con.cached(QStringLiteral("INSERT OR REPLACE INTO meta(k, v) VALUES (?, ?)"))
            .bind(1, kJobPrefix + QString::number(first))
            .bind(2, QString::number(rows.size()))
            .run();
        // The library folder the incoming files are indexed under when the job ends.
        for (const Incoming& in : incoming) {
            if (in.root.isEmpty()) continue;
            con.cached(QStringLiteral("INSERT OR REPLACE INTO meta(k, v) VALUES (?, ?)"))
                .bind(1, kRootPrefix + QString::number(first))
                .bind(2, in.root)
                .run();
            break;
        }
        tx.commit();
    }
    reached(Step::Planned);
    const JobEnd end = run_job(con, batch, first, rows, &result.error, folders);
    result.done = end == JobEnd::Done;
    if (result.done) {
        for (std::size_t i = 0; i < outgoing.size(); ++i) result.aside.push_back(rows[i].dst);
        result.error.clear();
    } else if (result.error.isEmpty()) {
        result.error = QStringLiteral("The files couldn't take their places.");
    }
    return result;
}

BesideResult place_beside(db::Connection& con, const QString& batch, const QString& made_file,
                          const QString& target, const QString& old, const QString& aside_asked,
                          const QString& note, QString* error, const QString& root) {
    BesideResult result;
    // The new file's row, once it stands at `target`, with the record that says so.
    const auto placed_row = [&con, &target, &root]() -> std::optional<library_files::Row> {
        if (root.isEmpty()) return std::nullopt;
        return new_row(con, target, root, nullptr);
    };
    // The old file's folder aside is there before its move is planned, so that a recovery
    // finds the move's two ends reachable. Without it the new file takes its place alone.
    try {
        fsops::make_dirs(paths::parent(aside_asked));
    } catch (const fsops::Error& e) {
        if (error) *error = e.text();
        try {
            fsops::put_in_place(made_file, target, /*replace=*/false);
            result.placed = true;
        } catch (const fsops::Error& placing) {
            if (error) *error = placing.text();
            fsops::remove_file(made_file);
        }
        const std::optional<library_files::Row> row =
            result.placed ? placed_row() : std::optional<library_files::Row>();
        db::Transaction tx(con);
        if (row) library_files::replace(con, *row);
        con.cached(QStringLiteral("DELETE FROM meta WHERE k=?"))
            .bind(1, kMakingPrefix + made_file)
            .run();
        tx.commit();
        return result;
    }
    const QString aside = free_name(aside_asked);
    std::int64_t id = 0;
    {
        // The old file's way aside and the new file's place are in the journal before either
        // file is touched.
        db::Transaction tx(con);
        id = insert_planned(con, batch, old, aside, note, kFinishBeside);
        db::Statement& put =
            con.cached(QStringLiteral("INSERT OR REPLACE INTO meta(k, v) VALUES (?, ?)"));
        put.bind(1, kPlacingPrefix + QString::number(id)).bind(2, target).run();
        put.bind(1, kPlacingFilePrefix + QString::number(id)).bind(2, made_file).run();
        if (!root.isEmpty()) put.bind(1, kRootPrefix + QString::number(id)).bind(2, root).run();
        con.cached(QStringLiteral("DELETE FROM meta WHERE k=?"))
            .bind(1, kMakingPrefix + made_file)
            .run();
        tx.commit();
    }
    reached(Step::Planned);
    try {
        fsops::put_in_place(made_file, target, /*replace=*/false);
        result.placed = true;
    } catch (const fsops::Error& e) {
        if (error) *error = e.text();
    }
    reached(Step::Moved);
    if (!result.placed) {
        // The old file stays; the new one, recorded as being made again, goes.
        {
            db::Transaction tx(con);
            con.cached(QStringLiteral("UPDATE journal SET state='failed', part=NULL WHERE id=?"))
                .bind(1, id)
                .run();
            forget_placing(con, id);
            con.cached(QStringLiteral("INSERT OR REPLACE INTO meta(k, v) VALUES (?, '1')"))
                .bind(1, kMakingPrefix + made_file)
                .run();
            tx.commit();
        }
        reached(Step::Settled);
        fsops::remove_file(made_file);
        made(con, made_file);
        return result;
    }
    {
        // The new file stands, and is indexed: from here recovery only has the old file to set
        // aside.
        const std::optional<library_files::Row> row = placed_row();
        db::Transaction tx(con);
        con.cached(QStringLiteral("UPDATE journal SET finish=? WHERE id=?"))
            .bind(1, kFinishKept)
            .bind(2, id)
            .run();
        forget_placing(con, id);
        if (row) library_files::replace(con, *row);
        tx.commit();
    }
    reached(Step::Settled);
    const bool gone = carry_out(con, id, old, aside, false, error);
    reached(Step::Moved);
    settle(con, batch, id, old, aside, gone, Index::Aside);
    reached(Step::Settled);
    if (gone) result.aside = aside;
    return result;
}

// ---- Undo -------------------------------------------------------------------------------------

namespace {

// A move of a batch that is done, as undo reads it.
struct DoneMove {
    std::int64_t id;
    QString src;
    QString dst;
};

QString batch_kind(db::Connection& con, const QString& batch) {
    db::Statement st = con.prepare(QStringLiteral("SELECT kind FROM batches WHERE batch=?"));
    st.bind(1, batch);
    QString kind = st.step() ? st.text(0) : QStringLiteral("?");
    st.reset();
    return kind;
}

// The batch's done moves, newest first.
std::vector<DoneMove> done_moves(db::Connection& con, const QString& batch) {
    std::vector<DoneMove> rows;
    db::Statement st = con.prepare(QStringLiteral(
        "SELECT id, src, dst FROM journal WHERE batch=? AND state='done' ORDER BY id DESC"));
    st.bind(1, batch);
    while (st.step()) rows.push_back({st.int64(0), st.text(1), st.text(2)});
    return rows;
}

// Settles moves put back, newest first, in one transaction: their rows turn "undone" and the
// index follows the files. A kill before the commit leaves the rows "done" with their files back
// at their old places, which a later undo skips and a scan indexes.
void settle_put_back(db::Connection& con, const std::vector<const DoneMove*>& back,
                     const QString& kind) {
    db::Transaction tx(con);
    // One update per run of consecutive ids.
    for (std::size_t a = 0; a < back.size();) {
        std::size_t b = a + 1;
        while (b < back.size() && back[b]->id == back[b - 1]->id - 1) ++b;
        con.cached(QStringLiteral(
                       "UPDATE journal SET state='undone', part=NULL WHERE id BETWEEN ? AND ?"))
            .bind(1, back[b - 1]->id)
            .bind(2, back[a]->id)
            .run();
        a = b;
    }
    for (const DoneMove* row : back) {
        if (kind == QLatin1String("rename")) {
            index_follow_back(con, row->dst, row->src);
        } else if (kind != QLatin1String("zipnames")) {
            index_drop(con, row->dst);  // the file left the spot its row named
            // A file the move took out of the library comes back with the row it had.
            library_files::put_back(con, row->id, row->src);
        }
        // A "zipnames" batch swaps one zip for another at the same path: the zip's row stays.
    }
    tx.commit();
}

// Moves the file of `row` back to where it was; false when it is not there to move or the move
// failed, with nothing touched. `quiet` is called before the connection is used.
bool move_back(db::Connection& con, const DoneMove& row, const std::function<void()>& quiet) {
    // A case-only move of one file in one folder, recorded under two spellings.
    const bool by_case = same(row.src, row.dst) &&
                         platform::same_file(paths::parent(row.src), paths::parent(row.dst));
    // Only a regular file goes back, and only onto a free spot: the move never replaces, so a
    // taken spot fails it with nothing touched.
    const bool there = by_case ? listed(row.dst) && platform::is_regular_file(row.dst)
                               : platform::is_regular_file(row.dst);
    if (!there) return false;
    try {
        if (by_case) {
            rename_case(row.dst, row.src);
        } else {
            move_into_folder(con, row.id, row.dst, row.src, {}, quiet);
        }
    } catch (const fsops::Error&) {
        quiet();
        name_part(con, row.id, {});  // a failed copy removes its own partial
        return false;
    }
    return true;
}

int purged_moves(db::Connection& con, const QString& batch) {
    db::Statement st = con.prepare(
        QStringLiteral("SELECT COUNT(*) FROM journal WHERE batch=? AND state='purged'"));
    st.bind(1, batch);
    const int purged = st.step() ? int(st.int64(0)) : 0;
    st.reset();
    return purged;
}

}  // namespace

UndoResult undo(db::Connection& con, const QString& batch, const core::Progress& progress) {
    UndoResult result;
    const QString kind = batch_kind(con, batch);
    const std::vector<DoneMove> rows = done_moves(con, batch);
    // Moves put back are settled in groups, one transaction each, on a helper thread while the
    // files of the next group are moved back; this thread uses the connection only once the
    // helper is done.
    std::vector<const DoneMove*> back;
    std::int64_t back_since_ms = 0;
    // Until the batch is marked undone, a kill leaves files back in their places whose rows
    // still say "done": recovery settles those from what the disk shows.
    if (!rows.empty()) {
        db::Transaction tx(con);
        db::set_meta(con, kUndoingPrefix + batch, QStringLiteral("1"));
        tx.commit();
    }
    Settler helper;
    const std::function<void()> quiet = [&helper] { helper.wait(); };
    const auto settle_back = [&] {
        if (back.empty()) return;
        result.restored += int(back.size());
        helper.post([&con, &kind, back = std::move(back)] { settle_put_back(con, back, kind); });
        back.clear();
    };
    {
        // However the loop ends, no task that reads `rows` outlives it.
        struct Quiet {
            Settler& helper;
            ~Quiet() { helper.wait_quietly(); }
        } const quiet_at_end{helper};
        const auto total = std::int64_t(rows.size());
        for (std::int64_t i = 0; i < total; ++i) {
            const DoneMove& row = rows[std::size_t(i)];
            core::report(progress, i + 1, total, paths::name(row.src));
            if (!move_back(con, row, quiet)) {
                ++result.skipped;
                continue;
            }
            if (back.empty()) back_since_ms = QDateTime::currentMSecsSinceEpoch();
            back.push_back(&row);
            if (back.size() >= chunk_moves() ||
                QDateTime::currentMSecsSinceEpoch() - back_since_ms >= Group::kMaxMs)
                settle_back();
        }
        helper.wait();
        if (!back.empty()) {
            settle_put_back(con, back, kind);
            result.restored += int(back.size());
        }
    }
    result.skipped += purged_moves(con, batch);
    {
        db::Transaction tx(con);
        con.cached(QStringLiteral("UPDATE batches SET undone=1 WHERE batch=?"))
            .bind(1, batch)
            .run();
        con.cached(QStringLiteral("DELETE FROM meta WHERE k=?"))
            .bind(1, kUndoingPrefix + batch)
            .run();
        tx.commit();
    }
    return result;
}

namespace {

// Settles the moves that an undo of a batch killed on its way put back in their places and left
// "done" (see `undo`), with the index following each file back; returns the number settled.
// Never throws.
int recover_undos(db::Connection& con) {
    QStringList batches;
    try {
        db::Statement m =
            con.prepare(QStringLiteral("SELECT k FROM meta WHERE substr(k, 1, ?) = ?"));
        m.bind(1, int(kUndoingPrefix.size())).bind(2, kUndoingPrefix);
        while (m.step()) batches.append(m.text(0).mid(kUndoingPrefix.size()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Recovery could not read the undos under way: %s\n", e.what());
        return 0;
    }
    int settled = 0;
    for (const QString& batch : batches) {
        try {
            const QString kind = batch_kind(con, batch);
            const std::vector<DoneMove> rows = done_moves(con, batch);
            std::vector<const DoneMove*> back;
            for (const DoneMove& row : rows) {
                const bool by_case =
                    same(row.src, row.dst) && same(paths::parent(row.src), paths::parent(row.dst));
                const bool returned = by_case ? listed(row.src) && !listed(row.dst)
                                              : exists(row.src) && !exists(row.dst);
                if (returned) back.push_back(&row);
            }
            if (!back.empty()) settle_put_back(con, back, kind);
            settled += int(back.size());
            db::Transaction tx(con);
            con.cached(QStringLiteral("DELETE FROM meta WHERE k=?"))
                .bind(1, kUndoingPrefix + batch)
                .run();
            tx.commit();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Recovery left the undo of batch %s under way: %s\n",
                         batch.toLocal8Bit().constData(), e.what());
        }
    }
    return settled;
}

}  // namespace

// ---- Crash recovery ---------------------------------------------------------------------------

namespace {

// Settles each `place_made` a kill cut off: a made file standing at its place is indexed as
// `place_made` would have indexed it and forgotten; one that never got there is left to
// `remove_half_made`. A place that cannot be reached waits for the next start. Never throws.
void finish_placing_made(db::Connection& con) {
    std::vector<std::pair<QString, QString>> placings;  // the made file, its place
    try {
        db::Statement st =
            con.prepare(QStringLiteral("SELECT k, v FROM meta WHERE substr(k, 1, ?) = ?"));
        st.bind(1, int(kPlacingMadePrefix.size())).bind(2, kPlacingMadePrefix);
        while (st.step())
            placings.emplace_back(st.text(0).mid(kPlacingMadePrefix.size()), st.text(1));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Recovery could not read the made files being placed: %s\n", e.what());
        return;
    }
    for (const auto& [file, target] : placings) {
        try {
            if (!reachable(target) || !reachable(file)) continue;
            const bool standing = !exists(file) && exists(target);
            const QString root =
                db::get_meta(con, kPlacingMadeRootPrefix + file).value_or(QString());
            const std::optional<library_files::Row> row = standing && !root.isEmpty()
                                                              ? new_row(con, target, root, nullptr)
                                                              : std::optional<library_files::Row>();
            db::Transaction tx(con);
            if (row) library_files::replace(con, *row);
            forget_placing_made(con, file, standing);
            tx.commit();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Recovery left the made file %s unplaced: %s\n",
                         file.toLocal8Bit().constData(), e.what());
        }
    }
}

// Removes the partial files named by rows (a copy a kill cut off) and the files recorded as
// being made, each record forgotten once its file is gone. Never throws.
void remove_half_made(db::Connection& con) {
    std::vector<std::pair<std::int64_t, QString>> parts;
    QStringList makings;
    try {
        db::Statement st =
            con.prepare(QStringLiteral("SELECT id, part FROM journal WHERE part IS NOT NULL"));
        while (st.step()) parts.emplace_back(st.int64(0), st.text(1));
        db::Statement m =
            con.prepare(QStringLiteral("SELECT k FROM meta WHERE substr(k, 1, ?) = ?"));
        m.bind(1, int(kMakingPrefix.size())).bind(2, kMakingPrefix);
        while (m.step()) makings.append(m.text(0).mid(kMakingPrefix.size()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Recovery could not read the partial files of moves: %s\n", e.what());
        return;
    }
    for (const auto& [id, part] : parts) {
        try {
            if (remove_leftover(part)) name_part(con, id, {});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Recovery left the partial file %s: %s\n",
                         part.toLocal8Bit().constData(), e.what());
        }
    }
    for (const QString& path : makings) {
        try {
            if (remove_leftover(path)) made(con, path);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Recovery left the half-made file %s: %s\n",
                         path.toLocal8Bit().constData(), e.what());
        }
    }
}

// The new file of the `place_beside` whose old file's move is row `id`, after a kill: put in its
// place when that is free and the file is there; removed when something else took the place.
// Its record is then forgotten. True when the new file stands in its place (also when no place
// is recorded: it was placed before the kill), false when it does not, none when its folder
// cannot be reached.
std::optional<bool> finish_placing(db::Connection& con, std::int64_t id) {
    QString target;
    QString file;
    {
        db::Statement& st = con.cached(QStringLiteral("SELECT v FROM meta WHERE k=?"));
        st.bind(1, kPlacingPrefix + QString::number(id));
        if (st.step()) target = st.text(0);
        st.reset();
        st.bind(1, kPlacingFilePrefix + QString::number(id));
        if (st.step()) file = st.text(0);
        st.reset();
    }
    if (target.isEmpty() || file.isEmpty()) return true;
    if (!reachable(target)) return std::nullopt;
    bool placed = exists(target) && !exists(file);
    if (!placed && !exists(target) && platform::is_regular_file(file)) {
        fsops::put_in_place(file, target, /*replace=*/false);
        placed = true;
    }
    if (!placed && platform::is_regular_file(file)) fsops::remove_file(file);
    // The new file standing is indexed as `place_beside` would have indexed it.
    const QString root = db::get_meta(con, kRootPrefix + QString::number(id)).value_or(QString());
    const std::optional<library_files::Row> row = placed && !root.isEmpty()
                                                      ? new_row(con, target, root, nullptr)
                                                      : std::optional<library_files::Row>();
    db::Transaction tx(con);
    if (placed) {
        con.cached(QStringLiteral("UPDATE journal SET finish=? WHERE id=?"))
            .bind(1, kFinishKept)
            .bind(2, id)
            .run();
    }
    if (row) library_files::replace(con, *row);
    forget_placing(con, id);
    tx.commit();
    return placed;
}

}  // namespace

namespace {

// Completes or takes back every `exchange` job a kill left under way (see `run_job`); returns the
// number of jobs settled. Never throws.
int recover_jobs(db::Connection& con) {
    std::vector<std::pair<std::int64_t, std::int64_t>> jobs;  // first row, number of rows
    try {
        db::Statement m =
            con.prepare(QStringLiteral("SELECT k, v FROM meta WHERE substr(k, 1, ?) = ?"));
        m.bind(1, int(kJobPrefix.size())).bind(2, kJobPrefix);
        while (m.step())
            jobs.emplace_back(m.text(0).mid(kJobPrefix.size()).toLongLong(),
                              m.text(1).toLongLong());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Recovery could not read the jobs under way: %s\n", e.what());
        return 0;
    }
    int settled = 0;
    for (const auto& [first, count] : jobs) {
        try {
            std::vector<JobRow> rows;
            QString batch;
            db::Statement st = con.prepare(
                QStringLiteral("SELECT id, batch, src, dst, state, finish FROM journal "
                               "WHERE id BETWEEN ? AND ? AND finish / ? = ? ORDER BY id"));
            st.bind(1, first).bind(2, first + std::max<std::int64_t>(count, 1) - 1);
            st.bind(3, kJobStride).bind(4, first);
            while (st.step()) {
                batch = st.text(1);
                rows.push_back({st.int64(0), st.text(2), st.text(3), st.text(4),
                                st.int64(5) % kJobStride == kJobIn});
            }
            st.reset();
            if (rows.empty()) {
                forget_job(con, first);
                continue;
            }
            if (run_job(con, batch, first, rows, nullptr) != JobEnd::Waiting) ++settled;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Recovery left the job of move %lld under way: %s\n",
                         static_cast<long long>(first), e.what());
        }
    }
    return settled;
}

}  // namespace

namespace {

// A row left "planned" by a kill, as recovery reads it.
struct PlannedRow {
    std::int64_t id;
    QString batch;
    QString src;
    QString dst;
    std::int64_t finish = 0;
};

// The planned rows of plain moves and of swaps, oldest first; none when the journal cannot be
// read (said on standard error).
std::optional<std::vector<PlannedRow>> planned_rows(db::Connection& con) {
    std::vector<PlannedRow> rows;
    try {
        db::Statement st = con.prepare(
            QStringLiteral("SELECT id, batch, src, dst, finish FROM journal "
                           "WHERE state='planned' AND coalesce(finish, 0) < ? ORDER BY id"));
        st.bind(1, kJobStride);
        while (st.step())
            rows.push_back(
                {st.int64(0), st.text(1), st.text(2), st.text(3), st.is_null(4) ? 0 : st.int64(4)});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Recovery of planned moves could not read the journal: %s\n",
                     e.what());
        return std::nullopt;
    }
    return rows;
}

// The path a swap's old file had before it went aside, for its way back `row`: the source of
// the batch's move that took it to where `row` starts; empty when there is none.
QString swapped_path(db::Connection& con, const PlannedRow& row) {
    db::Statement& st = con.cached(QStringLiteral(
        "SELECT src FROM journal WHERE batch=? AND dst=? AND id<? ORDER BY id DESC LIMIT 1"));
    st.bind(1, row.batch).bind(2, row.src).bind(3, row.id);
    QString path = st.step() ? st.text(0) : QString();
    st.reset();
    return path;
}

// A move of a swap (the new file into the old one's place, or the old file back), finished
// when its place is free: true when the row was settled, false when it waits for the next start.
bool recover_swap_move(db::Connection& con, const PlannedRow& row) {
    if (!reachable(row.src) || !reachable(row.dst)) return false;
    bool done = exists(row.dst) && !exists(row.src);
    if (!done && !exists(row.dst) && platform::is_regular_file(row.src)) {
        try {
            move_into_folder(con, row.id, row.src, row.dst);
            done = true;
        } catch (const fsops::Error& e) {
            // The place stays empty for now: the row waits for the next start.
            name_part(con, row.id, {});
            std::fprintf(stderr, "Recovery couldn't finish the move %s -> %s: %s\n",
                         row.src.toLocal8Bit().constData(), row.dst.toLocal8Bit().constData(),
                         e.text().toLocal8Bit().constData());
            return false;
        }
    }
    if (done) {
        const Index how = index_of_finish(row.finish);
        settle(con, row.batch, row.id, row.src, row.dst, true, how, {},
               how == Index::Back ? swapped_path(con, row) : QString());
    } else {
        // Something holds the place (the old file never left it): a file made to take the
        // place goes; one to keep stays where it lies.
        if (row.finish == kFinishMade && platform::is_regular_file(row.src) && exists(row.dst))
            fsops::remove_file(row.src);
        settle(con, row.batch, row.id, row.src, row.dst, false, Index::Stay);
    }
    return true;
}

// A case-only rename caught between its two renames lies under its temporary name
// "<src>.orvtmp-xxxxxx": it is turned back to `src`.
void turn_back_case_rename(const QString& src) {
    const QString folder = paths::parent(src);
    const QString prefix = paths::name(src) + QStringLiteral(".orvtmp-");
    platform::Listing listing;
    if (!platform::is_folder(folder) || platform::list_folder(folder, listing, nullptr, false) != 0)
        return;
    for (const platform::Entry& e : listing.files) {
        if (!e.name.startsWith(prefix)) continue;
        fsops::rename_noreplace(paths::join(folder, e.name), src);
        break;
    }
}

// A plain move settled from what the disk shows: true when the row was settled, false when
// neither place can be looked at (a drive not connected) and it waits for the next start.
bool recover_plain_move(db::Connection& con, const PlannedRow& row) {
    bool done = false;
    const bool by_case =
        same(row.src, row.dst) && same(paths::parent(row.src), paths::parent(row.dst));
    if (by_case) {
        const bool at_src = listed(row.src);
        const bool at_dst = listed(row.dst);
        done = at_dst && !at_src;
        if (!at_src && !at_dst) {
            if (!reachable(row.src)) return false;
            turn_back_case_rename(row.src);
        }
    } else {
        const bool at_src = exists(row.src);
        const bool at_dst = exists(row.dst);
        done = at_dst && !at_src;
        if (!at_src && !at_dst && !reachable(row.src) && !reachable(row.dst)) return false;
    }
    // The index does what the move would have done once done.
    const Index how = index_of_finish(row.finish);
    const std::optional<library_files::Row> added = done && how == Index::Add
                                                        ? new_row(con, row.dst, {}, nullptr)
                                                        : std::optional<library_files::Row>();
    db::Transaction tx(con);
    con.cached(QStringLiteral("UPDATE journal SET state=? WHERE id=?"))
        .bind(1, done ? QStringLiteral("done") : QStringLiteral("failed"))
        .bind(2, row.id)
        .run();
    if (done) index_after(con, row.id, row.src, row.dst, how, added);
    tx.commit();
    return true;
}

// Settles one planned row: true when it was settled.
bool recover_row(db::Connection& con, const PlannedRow& row) {
    if (row.finish == kFinishBeside) {
        // The new file of a `place_beside` first: the old file goes aside only once the new one
        // stands in its place.
        const std::optional<bool> placed = finish_placing(con, row.id);
        if (!placed) return false;  // a drive not connected: the next start
        if (!*placed) {
            settle(con, row.batch, row.id, row.src, row.dst, false, Index::Stay);
            return true;
        }
    }
    if (row.finish == kFinishMade || row.finish == kFinishKept || row.finish == kFinishBack ||
        row.finish == kFinishBeside)
        return recover_swap_move(con, row);
    return recover_plain_move(con, row);
}

// Takes out of the index the rows of the paths `touched` (those of the moves just settled) whose
// file is not there, where the folder can be looked at: nothing is left in the index that the
// disk does not hold. Never throws.
void drop_ghosts(db::Connection& con, const QStringList& touched) {
    try {
        QStringList gone;
        QSet<QString> seen;
        for (const QString& path : touched) {
            if (seen.contains(path)) continue;
            seen.insert(path);
            if (library_files::has(con, path) && reachable(path) && !exists(path))
                gone.append(path);
        }
        if (gone.isEmpty()) return;
        db::Transaction tx(con);
        library_files::remove_and_set_aside(con, gone, {});
        tx.commit();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Recovery could not bring the index in line: %s\n", e.what());
    }
}

}  // namespace

int recover(db::Connection& con) {
    finish_placing_made(con);
    remove_half_made(con);
    const int undos = recover_undos(con);
    const int jobs = recover_jobs(con);
    const std::optional<std::vector<PlannedRow>> rows = planned_rows(con);
    if (!rows) return 0;
    int settled = 0;
    QStringList touched;
    for (const PlannedRow& row : *rows) {
        try {
            if (recover_row(con, row)) {
                ++settled;
                touched << row.src << row.dst;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Recovery left the move %s -> %s planned: %s\n",
                         row.src.toLocal8Bit().constData(), row.dst.toLocal8Bit().constData(),
                         e.what());
        }
    }
    drop_ghosts(con, touched);
    return settled + jobs + undos;
}

// ---- History and the rename list --------------------------------------------------------------

std::vector<Batch> history(db::Connection& con, int limit) {
    std::vector<Batch> out;
    db::Statement st = con.prepare(QStringLiteral(
        "SELECT batch, kind, label, at, files, undone FROM batches ORDER BY at DESC LIMIT ?"));
    st.bind(1, limit);
    while (st.step()) {
        out.push_back(
            {st.text(0), st.text(1), st.text(2), st.real(3), st.int64(4), st.int64(5) != 0});
    }
    return out;
}

std::vector<MoveRow> moves_of(db::Connection& con, const QString& batch) {
    std::vector<MoveRow> out;
    db::Statement& st = con.cached(
        QStringLiteral("SELECT src, dst, state, note FROM journal WHERE batch=? ORDER BY id"));
    st.bind(1, batch);
    while (st.step()) out.push_back({st.text(0), st.text(1), st.text(2), st.text(3)});
    return out;
}

std::int64_t purged_count(db::Connection& con, const QString& batch) {
    db::Statement& st =
        con.cached(QStringLiteral("SELECT COUNT(*) FROM journal WHERE batch=? AND state='purged'"));
    st.bind(1, batch);
    const std::int64_t n = st.step() ? st.int64(0) : 0;
    st.reset();
    return n;
}

std::int64_t done_count(db::Connection& con, const QString& batch, const QString& note) {
    db::Statement& st =
        note.isEmpty()
            ? con.cached(
                  QStringLiteral("SELECT COUNT(*) FROM journal WHERE batch=? AND state='done'"))
            : con.cached(QStringLiteral(
                  "SELECT COUNT(*) FROM journal WHERE batch=? AND state='done' AND note=?"));
    st.bind(1, batch);
    if (!note.isEmpty()) st.bind(2, note);
    const std::int64_t n = st.step() ? st.int64(0) : 0;
    st.reset();
    return n;
}

std::vector<std::pair<QString, QString>> rename_chains(
    const std::vector<std::pair<QString, QString>>& moves, bool fold_case) {
    auto key = [fold_case](const QString& p) {
        QString k = p;
        k.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return fold_case ? k.toLower() : k;
    };
    QHash<QString, QString> now;         // origin key -> path now
    QHash<QString, QString> original;    // origin key -> original path
    QStringList order;                   // origin keys in order of first recording
    QHash<QString, QStringList> living;  // key of a location -> origin keys there
    for (const auto& [src, dst] : moves) {
        const QString ks = key(src);
        const QString kd = key(dst);
        if (ks == kd) continue;
        QStringList origins = living.take(ks);
        if (origins.isEmpty()) origins = {ks};
        if (!original.contains(ks) && origins.contains(ks)) {
            original.insert(ks, src);
            order.append(ks);
        }
        for (const QString& o : origins) now.insert(o, dst);
        living[kd].append(origins);
    }
    std::vector<std::pair<QString, QString>> out;
    for (const QString& o : order) {
        const QString& current = now[o];
        if (key(current) != o) out.emplace_back(original[o], current);
    }
    return out;
}

std::vector<std::pair<QString, QString>> renames(db::Connection& con) {
    QString sql = QStringLiteral(
        "SELECT j.src, j.dst FROM journal j JOIN batches b ON b.batch = j.batch "
        "WHERE j.state = 'done' AND b.kind IN (");
    for (qsizetype i = 0; i < FOLLOW_KINDS.size(); ++i)
        sql += i ? QStringLiteral(",?") : QStringLiteral("?");
    sql += QStringLiteral(") ORDER BY j.id");
    db::Statement st = con.prepare(sql);
    for (qsizetype i = 0; i < FOLLOW_KINDS.size(); ++i) st.bind(int(i) + 1, FOLLOW_KINDS[i]);
    std::vector<std::pair<QString, QString>> moves;
    while (st.step()) moves.emplace_back(st.text(0), st.text(1));
    return moves;
}

std::vector<std::pair<QString, QString>> rename_list(db::Connection& con) {
    return rename_chains(renames(con), paths::host_style() == paths::Style::Windows);
}

QByteArray rename_csv(const std::vector<std::pair<QString, QString>>& list) {
    QByteArray out("\xEF\xBB\xBF");
    out += "Old path,New path\r\n";
    for (const auto& [old_path, new_path] : list) {
        out += (quoted_csv(old_path) + QLatin1Char(',') + quoted_csv(new_path)).toUtf8();
        out += "\r\n";
    }
    return out;
}

int export_rename_list(db::Connection& con, const QString& path) {
    const auto list = rename_list(con);
    fsops::write_atomic(path, rename_csv(list));
    return int(list.size());
}

bool CarriedMove::done() const { return state == QLatin1String("done"); }

std::optional<QString> batch_of(db::Connection& con, std::int64_t id) {
    db::Statement st = con.prepare(QStringLiteral("SELECT batch FROM journal WHERE id=?1"));
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return st.text(0);
}

namespace {

// The moves of `batch` in `con`, in the order they were planned; `with_planned` keeps the moves
// a killed run left "planned".
std::vector<CarriedMove> carried_moves(db::Connection& con, const QString& batch,
                                       bool with_planned) {
    std::vector<CarriedMove> rows;
    db::Statement st = con.prepare(QStringLiteral(
        "SELECT id, src, dst, state, at, note FROM journal WHERE batch=?1 ORDER BY id"));
    st.bind(1, batch);
    while (st.step()) {
        CarriedMove row{st.int64(0), st.text(1), st.text(2),   st.text(3),
                        st.real(4),  st.text(5), st.is_null(5)};
        if (!with_planned && row.state == QLatin1String("planned")) continue;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

std::optional<CarriedBatch> read_carried(db::Connection& con, const QString& batch) {
    db::Statement st = con.prepare(
        QStringLiteral("SELECT kind, label, at, files, undone FROM batches WHERE batch=?1"));
    st.bind(1, batch);
    if (!st.step()) return std::nullopt;
    return CarriedBatch{batch,
                        st.text(0),
                        st.text(1),
                        st.real(2),
                        st.int64(3),
                        st.int64(4),
                        carried_moves(con, batch, false)};
}

void carry_into(db::Connection& to, const CarriedBatch& b,
                const std::function<void(const CarriedMove&, std::int64_t)>& placed) {
    to.prepare(QStringLiteral("INSERT INTO batches(batch, kind, label, at, files, undone) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(batch) DO UPDATE SET "
                              "files=excluded.files, undone=excluded.undone"))
        .bind(1, b.batch)
        .bind(2, b.kind)
        .bind(3, b.label)
        .bind(4, b.at)
        .bind(5, b.files)
        .bind(6, b.undone)
        .run();
    const std::vector<CarriedMove> theirs = carried_moves(to, b.batch, true);
    std::vector<bool> matched(theirs.size(), false);
    for (const CarriedMove& row : b.moves) {
        std::size_t i = 0;
        while (i < theirs.size() &&
               (matched[i] || theirs[i].src != row.src || theirs[i].dst != row.dst))
            ++i;
        if (i < theirs.size()) {
            matched[i] = true;
            to.prepare(QStringLiteral("UPDATE journal SET state=?1 WHERE id=?2"))
                .bind(1, row.state)
                .bind(2, theirs[i].id)
                .run();
            if (placed) placed(row, theirs[i].id);
            continue;
        }
        db::Statement insert =
            to.prepare(QStringLiteral("INSERT INTO journal(batch, src, dst, state, at, note) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        insert.bind(1, b.batch).bind(2, row.src).bind(3, row.dst).bind(4, row.state);
        insert.bind(5, row.at);
        if (row.null_note)
            insert.bind_null(6);
        else
            insert.bind(6, row.note);
        insert.run();
        if (placed) placed(row, to.last_insert_id());
    }
}

void mark_purged(db::Connection& con, std::int64_t id) {
    con.cached(QStringLiteral("UPDATE journal SET state='purged' WHERE id=?")).bind(1, id).run();
}

}  // namespace journal
