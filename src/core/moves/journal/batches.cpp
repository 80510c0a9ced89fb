// Batches: their rows, which of them are still being written, and the moves of each as the
// History page and a restore read them.

#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "core/library/db.h"
#include "core/moves/journal.h"
#include "core/moves/journal/parts.h"

namespace journal {

// Records batches and their moves in the `batches` and `journal` tables, and keeps in memory the
// ids of batches still being written. `start_batch` commits the row and then marks the id open;
// `finish_batch`, or the end of the thread that started it, clears the mark. The readers turn rows
// into plain values for listing and counting. `read_carried` takes a batch out of one connection
// and `carry_into` merges it into another, pairing moves by source and destination so that rows
// already there are updated instead of doubled.
const QStringList FOLLOW_KINDS = {QStringLiteral("rename"), QStringLiteral("archive")};

namespace {

QString random_hex6() { return QUuid::createUuid().toString(QUuid::Id128).left(6); }

// ---- Open batches ----------------------------------------------------------------------------
// Shared by every thread: guarded by `open_lock()`.

std::mutex& open_lock() {
    static std::mutex lock;
    return lock;
}

// Callers hold `open_lock()` for as long as they use the returned reference.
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
    // Calls `forget_open` and not `finish_batch`, which would erase from the very list being
    // walked.
    ~StartedHere() {
        for (const QString& b : batches) forget_open(b);
    }
};

StartedHere& started_here() {
    thread_local StartedHere mine;
    return mine;
}

}  // namespace

// The set lives in memory only, so a batch left by an earlier run of the program reads as not
// open.
bool is_open(const QString& batch) {
    std::lock_guard lock(open_lock());
    return open_set().count(batch) > 0;
}

// Harmless to repeat. Called on another thread than the starter's, it still closes the batch; the
// starter's list keeps the id, and erasing it again at thread end does nothing.
void finish_batch(const QString& batch) {
    forget_open(batch);
    std::erase(started_here().batches, batch);
}

// ---- Batches and moves ------------------------------------------------------------------------

QString start_batch(db::Connection& con, const QString& kind, const QString& label) {
    // The id is local time to the second plus six random hex digits, 22 characters in all; the
    // random part tells apart batches started within one second.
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
        // Marked open only after the commit, so an insert that throws leaves no id in the set.
        std::lock_guard lock(open_lock());
        open_set().insert(id);
    }
    started_here().batches.push_back(id);
    return id;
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
    // COUNT gives one row even when nothing matches. It is read before the reset, which ends the
    // cached statement's query so that it doesn't stay open on the connection.
    const std::int64_t n = st.step() ? st.int64(0) : 0;
    st.reset();
    return n;
}

std::int64_t done_count(db::Connection& con, const QString& batch, const QString& note) {
    // An empty `note` counts the done moves whatever their note. The two texts differ in their
    // parameters, so the second bind below must follow the same test.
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
        // The last field records whether the note was NULL, which its text alone may not show;
        // `carry_into` writes NULL back from it.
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
    // A batch already there keeps its kind, label and time; only its counters are overwritten. No
    // transaction is opened here, so the merge is all or nothing only inside one held by the
    // caller.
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
    // Planned rows are included, so a move left planned here takes the carried state instead of
    // gaining a second row.
    const std::vector<CarriedMove> theirs = carried_moves(to, b.batch, true);
    // Each row pairs once: if A to B is carried twice and stands here once, the first updates that
    // row and the second is inserted.
    std::vector<bool> matched(theirs.size(), false);
    for (const CarriedMove& row : b.moves) {
        std::size_t i = 0;
        while (i < theirs.size() &&
               (matched[i] || theirs[i].src != row.src || theirs[i].dst != row.dst))
            ++i;
        if (i < theirs.size()) {
            matched[i] = true;
            // Only the state changes; the row keeps its own time and note.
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
        // The new id is read straight after the insert, before `placed` can insert anything
        // itself.
        if (placed) placed(row, to.last_insert_id());
    }
}

// Whatever the state was, the move now counts in `purged_count` and no longer in `done_count`; the
// batch's `files` stays as it was.
void mark_purged(db::Connection& con, std::int64_t id) {
    con.cached(QStringLiteral("UPDATE journal SET state='purged' WHERE id=?")).bind(1, id).run();
}

}  // namespace journal
