// Moves one by one and in groups: many moves of one batch planned, made and settled with a few
// commits per group, the database's work overlapping the disk's.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <set>
#include <span>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/moves/journal.h"
#include "core/moves/journal/parts.h"
#include "platform/files.h"

namespace journal {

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

// The group's helper thread: writes the group's rows on its connection, each task in a
// committed transaction before the task counts as done, in the order they were handed
// over, except that planned rows go ahead of rows waiting to be settled: the files of a chunk wait
// for its planned rows, nothing waits for settled ones. Settlings waiting together are written in
// one transaction (a few at the most), a slice of rows at a time: when planned rows are handed
// over (or waited for) meanwhile, they are written after the slice under way and committed with
// it, and the rest of the settlings wait behind them, so that planned rows handed over ahead are
// written before their files need them, files wait for one slice of settling at the most, and
// the rows of both take one commit.
// When a transaction fails, its tasks and those waiting are dropped: waiting for any of them
// throws what it threw (once more, for each), so no file moves without its row. Started by the
// first task; the destructor waits for the tasks handed over (what they throw is dropped), then
// stops and joins the thread. Only the thread that owns the group hands over tasks and waits.
// While it lives, the log of the database is copied back on a thread of its own, so that no
// commit of the helper stops for the copy while files wait for their planned rows.
class Group::Helper {
public:
    enum class Kind { Plan, Settle };

    explicit Helper(db::Connection& con) : con_(con), checkpoint_(con, kCheckpointPages) {}
    ~Helper() {
        wait_quietly();
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // Hands over a task that plans rows; returns its ticket for `wait`.
    std::uint64_t post(std::function<void()> plan) {
        return post(Kind::Plan, [plan = std::move(plan)] {
            plan();
            return true;
        });
    }
    // Hands over a settling: `slice()` settles its next few rows, true once they were the last.
    std::uint64_t post_settling(std::function<bool()> slice) {
        return post(Kind::Settle, std::move(slice));
    }

    // Waits until the task `ticket` is committed; throws what its transaction threw, also when it
    // was dropped for the failure of another.
    void wait(std::uint64_t ticket) {
        std::unique_lock lock(mutex_);
        if (open_.contains(ticket)) {
            ++awaited_;
            ended_.wait(lock, [&] { return !open_.contains(ticket); });
            --awaited_;
        }
        if (failed_.contains(ticket)) {
            reported_ = true;
            std::rethrow_exception(error_);
        }
    }

    // Waits until every task handed over is done; throws a failure not yet passed on.
    void wait_all() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return open_.empty(); });
        if (error_ && !reported_) {
            reported_ = true;
            std::rethrow_exception(error_);
        }
    }

    // `wait_all`, for a caller already on its way out with an error of its own.
    void wait_quietly() noexcept {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return open_.empty(); });
        reported_ = true;
    }

    // How many settling tasks have been committed.
    std::uint64_t settled() {
        std::lock_guard lock(mutex_);
        return settled_;
    }

private:
    struct Task {
        std::uint64_t ticket = 0;
        Kind kind = Kind::Plan;
        std::function<bool()> body;  // writes the next part of the task; true once it is whole
    };

    std::uint64_t post(Kind kind, std::function<bool()> body) {
        if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
        std::uint64_t ticket = 0;
        {
            std::lock_guard lock(mutex_);
            ticket = ++posted_;
            queue_.push_back({ticket, kind, std::move(body)});
            open_.insert(ticket);
            if (kind == Kind::Plan) ++plans_queued_;
        }
        wake_.notify_one();
        return ticket;
    }
    // Settling tasks written in one transaction at the most.
    static constexpr std::size_t kSettlesPerCommit = 2;
    // Pages of the log at which a commit has it copied back (the connection's own rule).
    static constexpr int kCheckpointPages = 4096;

    // The tasks of the next transaction, taken from the queue: every planning task waiting, or
    // when there is none the first few settling ones.
    std::vector<Task> take() {
        std::vector<Task> out = take_plans();
        if (!out.empty()) return out;
        while (!queue_.empty() && out.size() < kSettlesPerCommit) {
            out.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        return out;
    }

    // Every planning task waiting, taken from the queue in order.
    std::vector<Task> take_plans() {
        std::vector<Task> out;
        if (plans_queued_ == 0) return out;
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->kind != Kind::Plan) {
                ++it;
                continue;
            }
            --plans_queued_;
            out.push_back(std::move(*it));
            it = queue_.erase(it);
        }
        return out;
    }

    // Whether planned rows are wanted: the owner waits for some, or has handed some over. The
    // files of a chunk wait for its planned rows, so a settling gives way to them at its next
    // slice even before the owner asks.
    bool plans_wanted() const { return awaited_ > 0 || plans_queued_ > 0; }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !queue_.empty() || stop_; });
            if (queue_.empty()) return;
            std::vector<Task> tasks = take();
            lock.unlock();
            std::exception_ptr error;
            std::size_t whole = 0;    // the tasks written whole, the first of `tasks`
            std::vector<Task> plans;  // planned rows that go in with a settling's commit
            try {
                db::Transaction tx(con_);
                for (const Task& t : tasks) {
                    bool ended = t.body();
                    while (!ended && !plans_wanted()) ended = t.body();
                    if (!ended) break;  // files wait for planned rows: the rest goes after them
                    ++whole;
                    if (t.kind == Kind::Settle && plans_wanted()) break;
                }
                if (tasks.front().kind == Kind::Settle) {
                    // Planned rows handed over meanwhile are written after the slice under way
                    // and committed with it: one commit, and they stand before their files are
                    // touched all the same.
                    if (plans_wanted()) {
                        lock.lock();
                        plans = take_plans();
                        lock.unlock();
                        for (const Task& t : plans) t.body();
                    }
                    journal::settling();
                }
                tx.commit();
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (!error) {
                // A settling cut short, and those after it, go on once the planned rows are in.
                for (std::size_t i = tasks.size(); i > whole; --i)
                    queue_.push_front(std::move(tasks[i - 1]));
                tasks.resize(whole);
            }
            for (Task& t : plans) tasks.push_back(std::move(t));
            for (const Task& t : tasks) {
                open_.erase(t.ticket);
                if (error) failed_.insert(t.ticket);
                if (!error && t.kind == Kind::Settle) ++settled_;
            }
            if (error) {
                for (const Task& t : queue_) {
                    open_.erase(t.ticket);
                    failed_.insert(t.ticket);
                }
                queue_.clear();
                plans_queued_ = 0;
                error_ = error;
                reported_ = false;
            }
            ended_.notify_all();
        }
    }

    db::Connection& con_;
    const db::BackgroundCheckpoint checkpoint_;
    // Guarded by `mutex_`: the tasks waiting, the tickets handed over and not yet done (waiting
    // or under way), those dropped by a failure and what it threw (and whether a wait passed it
    // on), the count of settlings committed, and whether the thread is to end.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ended_;
    std::deque<Task> queue_;
    // How many waits for planned rows are under way, and how many planning tasks wait in the
    // queue (changed under `mutex_`), both also read by the thread while it writes a settling.
    std::atomic<int> awaited_ = 0;
    std::atomic<int> plans_queued_ = 0;
    std::uint64_t posted_ = 0;
    std::set<std::uint64_t> open_;
    std::set<std::uint64_t> failed_;
    std::exception_ptr error_;
    bool reported_ = true;
    std::uint64_t settled_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

Group::Group(db::Connection& con, QString batch) : con_(con), batch_(std::move(batch)) {}

Group::~Group() = default;

Group::Key::Key(const QString& path) : folded(paths::fold(path)), hash(qHash(folded, 0)) {}

void Group::set_dst(Waiting& w, QString dst, Key key) {
    w.dst = std::move(dst);
    w.dst_key = std::move(key);
}

namespace {

// Milliseconds of a clock that only goes forward: a group's age is not changed by setting the
// computer's clock.
std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool Group::full() const {
    if (const int limit = group_limit(); limit > 0) return waiting_.size() >= std::size_t(limit);
    return waiting_.size() >= std::size_t(kMaxMoves) ||
           (!waiting_.empty() && steady_ms() - first_added_ms_ >= kMaxMs);
}

namespace {

// Whether `folder` (a folder in its normal form, see paths::is_normal, or empty) is the folder of
// `path`: `path` is `folder`, a separator and a name, told without taking `path` apart.
bool in_folder(const QString& path, const QString& folder) {
    const qsizetype n = folder.size();
    if (n == 0 || path.size() <= n + 1 || !paths::is_separator(path[n]) || !path.startsWith(folder))
        return false;
    for (qsizetype i = n + 1; i < path.size(); ++i)
        if (paths::is_separator(path[i])) return false;
    return true;
}

}  // namespace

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
        w.asked_key = w.dst_key;
        if (!in_folder(w.dst, last_folder_)) {
            QString folder = paths::parent(w.dst);
            Key folder_key(folder);
            w.new_folder = makes_folder(folder, folder_key);
            if (w.new_folder) w.folder_key = folder_key;
            // Only a folder in its normal form is known again by its text.
            const bool normal = paths::is_normal(folder);
            last_folder_ = normal ? std::move(folder) : QString();
            last_folder_key_ = std::move(folder_key);
        } else {
            w.new_folder = makes_folder(last_folder_, last_folder_key_);
            if (w.new_folder) w.folder_key = last_folder_key_;
        }
        bool unasked = optimistic;
        if (optimistic && taken_.contains(w.dst_key)) {
            // Two moves of the group ask for one name: every name is given as moves made one
            // by one would have it, the disk asked.
            name_waiting();
            unasked = false;
        }
        name(w, unasked);
    }
    taken_.insert(w.dst_key);
    leaving_.insert(w.src_key);
    return true;
}

void Group::name(Waiting& w, bool unasked) {
    if (w.new_folder) {
        // A folder the group makes holds only what the group brings there: no disk to ask.
        const auto is_free = [this](const Key& key) {
            return !taken_.contains(key) && !placed_.contains(key);
        };
        if (is_free(w.asked_key)) {
            set_dst(w, w.asked, w.asked_key);
        } else {
            QString dst =
                first_free(w.asked, [&is_free](const QString& path) { return is_free(Key(path)); });
            Key key(dst);
            set_dst(w, std::move(dst), std::move(key));
        }
    } else if (unasked && !taken_.contains(w.asked_key)) {
        // Most names asked for are free: the move itself tells when one is not (see flush), so
        // the disk is not asked twice.
        set_dst(w, w.asked, w.asked_key);
        w.unasked = true;
    } else {
        QString dst = free_name_where(
            w.asked, [this](const QString& path) { return taken_.contains(Key(path)); });
        Key key(dst);
        set_dst(w, std::move(dst), std::move(key));
        w.unasked = false;
    }
}

void Group::name_waiting() {
    taken_.clear();
    for (Waiting& w : waiting_) {
        if (w.after >= 0) continue;  // planned once the move it follows is made
        if (!w.by_case) name(w, false);
        taken_.insert(w.dst_key);
    }
}

bool Group::makes_folder(const QString& folder, const Key& key) {
    if (folder.isEmpty()) return false;
    if (folders_there_.contains(key)) return false;
    if (folders_new_.contains(key)) return true;
    // A folder inside one the group makes is missing as well, without a look; the parents of
    // a missing folder are looked at once too, so that its siblings need no look either.
    const QString up = paths::parent(folder);
    const bool has_parent = !up.isEmpty() && up != folder;
    const Key up_key = has_parent ? Key(up) : Key();
    bool missing = has_parent && folders_new_.contains(up_key);
    if (!missing) {
        missing = !platform::is_folder(folder);
        if (missing && has_parent) makes_folder(up, up_key);
    }
    (missing ? folders_new_ : folders_there_).insert(key);
    return missing;
}

bool Group::make(Waiting& w, QString* error, int* code, const std::function<void()>& quiet) {
    if (w.new_folder && !folders_made_.contains(w.folder_key)) {
        try {
            fsops::make_dirs(paths::parent(w.dst));
        } catch (const fsops::Error& e) {
            if (error) *error = e.text();
            return false;
        }
        folders_made_.insert(w.folder_key);
    }
    std::function<QString()> copied = w.copied;
    if (copied && callbacks_use_connection_)
        copied = [&w, &quiet] {
            quiet();
            return w.copied();
        };
    const bool done = carry_out(con_, w.id, w.src, w.dst, w.by_case, error, copied, code, quiet);
    if (done) {
        placed_.remove(w.src_key);
        if (w.new_folder) placed_.insert(w.dst_key);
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
    Key src_key(src);
    Key dst_key(dst);
    // A move onto a name the waiting moves have yet to free, or of a file they have yet to bring
    // to its place, sees the disk as those moves leave it.
    if (!follows && (full() || taken_.contains(src_key) || leaving_.contains(dst_key))) flush();
    outcomes_.emplace_back();
    Waiting w;
    w.n = n;
    w.src = src;
    w.src_key = std::move(src_key);
    set_dst(w, dst, std::move(dst_key));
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
        if (same_stem) {
            QString stemmed =
                paths::join(paths::parent(dst), paths::stem(paths::name(*first.path)) +
                                                    paths::extension(paths::name(dst)));
            Key key(stemmed);
            set_dst(w, std::move(stemmed), std::move(key));
        }
    }
    if (waiting_.empty()) first_added_ms_ = steady_ms();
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

// Where each chunk of a pass of `moves` moves begins, and the end of the last: one chunk when
// `chunk` is 0, else chunks of `chunk` moves between a short first and a short last, since the
// first is planned, and the last settled, while no file moves.
std::vector<std::size_t> chunk_starts(std::size_t moves, std::size_t chunk) {
    std::vector<std::size_t> starts{0};
    if (chunk > 0) {
        const std::size_t edge = std::max<std::size_t>(1, chunk / 8);
        for (std::size_t at = edge; at + edge < moves; at += chunk) starts.push_back(at);
        starts.push_back(moves - edge);
    }
    starts.push_back(moves);
    return starts;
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

std::vector<Group::Settled> Group::settled_of(const std::vector<Waiting>& pending,
                                              const std::vector<std::size_t>& made) {
    std::vector<Settled> out;
    out.reserve(made.size());
    for (const std::size_t i : made) {
        const Waiting& w = pending[i];
        out.push_back({w.id, w.src, w.dst, w.index_root, w.done, w.keep_indexed});
    }
    return out;
}

void Group::settle_rows(std::span<const Settled> settling) {
    // States, one update per run of consecutive ids that end alike, and the partial files named
    // forgotten. Only a copy across volumes names one: the state's update leaves the index of
    // partials alone, and the rows that did name one are found through it.
    for (std::size_t a = 0; a < settling.size();) {
        const Settled& first = settling[a];
        std::size_t b = a + 1;
        while (b < settling.size() && settling[b].done == first.done &&
               settling[b].id == settling[b - 1].id + 1)
            ++b;
        con_.cached(QStringLiteral("UPDATE journal SET state=? WHERE id BETWEEN ? AND ?"))
            .bind(1, first.done ? QStringLiteral("done") : QStringLiteral("failed"))
            .bind(2, first.id)
            .bind(3, settling[b - 1].id)
            .run();
        con_.cached(QStringLiteral("UPDATE journal INDEXED BY journal_by_part SET part=NULL "
                                   "WHERE part IS NOT NULL AND id BETWEEN ? AND ?"))
            .bind(1, first.id)
            .bind(2, settling[b - 1].id)
            .run();
        a = b;
    }
    // Index rows: the rows of files taken out of the library go in a few statements when no path
    // of one move is another's; else move by move, in order. A row that follows its file takes
    // the place of a stale row at the new path in one update.
    std::vector<std::pair<QString, std::int64_t>> aside;
    QSet<QString> seen;
    seen.reserve(qsizetype(2 * settling.size()));
    bool apart = true;
    std::int64_t done = 0;
    for (const Settled& w : settling) {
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
    for (const Settled& w : settling) {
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

std::function<bool()> Group::settling_task(std::vector<Settled> settling) {
    // Planned rows handed over meanwhile wait for one slice at the most.
    const std::size_t slice = std::max<std::size_t>(1, chunk_moves() / 4);
    return [this, settling = std::move(settling), slice, done = std::size_t(0)]() mutable {
        const std::size_t n = std::min(slice, settling.size() - done);
        settle_rows(std::span<const Settled>(settling).subspan(done, n));
        done += n;
        return done == settling.size();
    };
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
        if (w.same_stem) {
            QString stemmed =
                paths::join(paths::parent(w.dst), paths::stem(paths::name(pending[lead].dst)) +
                                                      paths::extension(paths::name(w.dst)));
            Key key(stemmed);
            set_dst(w, std::move(stemmed), std::move(key));
        }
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
            taken_.insert(w.dst_key);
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

void Group::report_settled() {
    if (!helper_) return;
    for (const std::uint64_t n = helper_->settled(); settles_seen_ < n; ++settles_seen_)
        reached(Step::Settled);
}

void Group::wait_settled() {
    if (!helper_) return;
    helper_->wait_all();
    report_settled();
}

void Group::flush() {
    if (waiting_.empty()) return;
    std::vector<Waiting> pending = std::move(waiting_);
    waiting_.clear();
    // Waves: the moves that follow none, then those that follow a move of the wave before. A
    // short wave is planned in one commit, with the settling of the wave before, and settled in
    // another. A long one is made in chunks, its rows written by the helper thread: each
    // chunk's planned rows ahead of its files, a few chunks ahead, and each chunk's settling once
    // its files were moved, in a transaction of its own, while the next chunks are planned and
    // moved. Nothing waits for a settling but the end of the group (or, when settlings may stay
    // behind, whoever uses the connection next).
    std::vector<std::size_t> wave;
    for (std::size_t i = 0; i < pending.size(); ++i)
        if (pending[i].after < 0) wave.push_back(i);
    std::vector<Settled> settling;   // moves made and not yet settled, when no helper settles them
    std::vector<std::size_t> again;  // moves whose name was taken, planned anew under a free one
    const std::size_t chunk = chunk_moves();
    // However the flush ends, no task that reads `pending` outlives it.
    struct Quiet {
        Group& group;
        bool done = false;
        ~Quiet() {
            if (!done && group.helper_) group.helper_->wait_quietly();
        }
    } quiet_at_end{*this};
    const std::function<void()> quiet = [this] { wait_settled(); };
    while (!wave.empty() || !settling.empty() || !again.empty()) {
        // The moves of this pass: the wave's, then those to be tried again, already planned.
        const std::size_t fresh = wave.size();
        const bool chunked = wave.size() + again.size() > chunk;
        const std::size_t moves = wave.size() + again.size();
        const std::vector<std::size_t> starts = chunk_starts(moves, chunked ? chunk : 0);
        // The moves of chunk `c` that need a planned row (those tried again have theirs).
        const auto unplanned = [&](std::size_t c) {
            std::vector<std::size_t> out;
            if (c + 1 >= starts.size()) return out;
            for (std::size_t k = starts[c]; k < std::min(starts[c + 1], fresh); ++k)
                out.push_back(wave[k]);
            return out;
        };
        if (chunked && !helper_) helper_ = std::make_unique<Helper>(con_);
        Helper* const helper = helper_.get();
        // The first chunk's planned rows and the new names of the moves tried again.
        const auto plan_first = [this, &pending, &again, first = unplanned(0)] {
            plan_rows(pending, first);
            for (const std::size_t i : again) {
                con_.cached(QStringLiteral("UPDATE journal SET dst=? WHERE id=?"))
                    .bind(1, pending[i].dst)
                    .bind(2, pending[i].id)
                    .run();
            }
        };
        if (helper) {
            if (!settling.empty()) helper->post_settling(settling_task(std::move(settling)));
            helper->wait(helper->post(plan_first));
            report_settled();
        } else {
            db::Transaction tx(con_);
            settle_rows(settling);
            plan_first();
            if (!settling.empty()) journal::settling();
            tx.commit();
            if (!settling.empty()) reached(Step::Settled);
        }
        settling.clear();
        wave.insert(wave.end(), again.begin(), again.end());
        again.clear();
        if (wave.empty()) break;
        reached(Step::Planned);
        // The tickets of the chunks' planned rows (0: nothing to plan), handed over a few
        // chunks ahead. While the short first chunk moves, only the chunk after it is handed
        // over: planning tasks waiting together are written in one commit, so a second chunk's
        // rows beside it would keep the files of the first full chunk waiting for twice as many.
        // Every chunk's settling goes after the planned rows of the two chunks after it:
        // planning tasks go before a settling, so those rows stand committed while it is
        // written, however long that takes, and their files move meanwhile.
        constexpr std::size_t kPlannedAhead = 2;
        const std::size_t chunks = starts.size() - 1;
        std::vector<std::uint64_t> planned(chunks, 0);
        std::size_t handed = 1;
        const auto hand_over = [&](std::size_t last) {
            for (; helper && handed < chunks && handed <= last; ++handed) {
                std::vector<std::size_t> rows = unplanned(handed);
                if (!rows.empty())
                    planned[handed] = helper->post(
                        [this, &pending, rows = std::move(rows)] { plan_rows(pending, rows); });
            }
        };
        std::vector<std::size_t> made_here;  // every move of this pass whose disk step ended
        for (std::size_t c = 0; c < chunks; ++c) {
            hand_over(c == 0 ? 1 : c + kPlannedAhead);
            if (planned[c] != 0) {
                helper->wait(planned[c]);
                report_settled();
                reached(Step::Planned);
            }
            std::vector<std::size_t> made;
            make_chunk(pending, wave.data() + starts[c], starts[c + 1] - starts[c], made, again,
                       quiet);
            made_here.insert(made_here.end(), made.begin(), made.end());
            hand_over(c + kPlannedAhead);
            if (made.empty()) continue;
            std::vector<Settled> settle = settled_of(pending, made);
            if (helper)
                helper->post_settling(settling_task(std::move(settle)));
            else
                settling.insert(settling.end(), settle.begin(), settle.end());
        }
        wave = plan_followers(pending, made_here);
    }
    if (!settles_behind_) wait_settled();
    quiet_at_end.done = true;
    // The list of waiting moves keeps its room as well: a long run fills it group after group,
    // and memory already in use is not faulted in again.
    if (waiting_.empty() && waiting_.capacity() < pending.capacity()) {
        pending.clear();
        waiting_.swap(pending);
    }
    // The sets keep their room for the next group's moves, so that they do not grow (and hash
    // each of them again) anew.
    for (QSet<Key>* names : {&taken_, &leaving_}) {
        const qsizetype had = names->size();
        names->clear();
        names->reserve(had);
    }
}

}  // namespace journal
