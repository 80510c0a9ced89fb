// The steps every move of the journal is made of: the hooks tests stop a move with, the index
// rows that follow a moved file, and the planned row, its disk step and its settling.

#include <QDateTime>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/library/scanner.h"
#include "core/moves/journal/parts.h"
#include "platform/files.h"

namespace journal {

namespace {

// The static is built on first use and handed out by reference, so the setter and `reached` share
// one hook. It has no lock: set it while no move is running.
std::function<void(Step)>& step_hook() {
    static std::function<void(Step)> hook;
    return hook;
}

std::function<void()>& settling_hook() {
    static std::function<void()> hook;
    return hook;
}

std::atomic<int>& chunk_limit() {
    static std::atomic<int> limit{0};
    return limit;
}

}  // namespace

// The hook runs on the calling thread, between two steps of a move, so whatever it throws leaves
// through that move. With no hook set this does nothing.
void reached(Step step) {
    if (step_hook()) step_hook()(step);
}

void settling() {
    if (settling_hook()) settling_hook()();
}

std::atomic<int>& group_limit() {
    static std::atomic<int> limit{0};
    return limit;
}

// A limit of zero or less means the built-in `Group::kChunkMoves`; a limit of 3 makes `undo`
// settle after every third file put back. The atomic is read once, so the test and the result use
// the same value.
std::size_t chunk_moves() {
    const int limit = chunk_limit();
    return std::size_t(limit > 0 ? limit : Group::kChunkMoves);
}

// Seconds with the milliseconds as fraction: 1500 ms gives 1.5.
double now_seconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

void set_step_hook(std::function<void(Step)> hook) { step_hook() = std::move(hook); }

void set_settling_hook(std::function<void()> hook) { settling_hook() = std::move(hook); }

void set_group_limit(int moves) { group_limit() = moves; }

void set_chunk_limit(int moves) { chunk_limit() = moves; }

// ---- Index rows that follow a moved file ------------------------------------------------------

void index_drop(db::Connection& con, const QString& path) { library_files::remove(con, path); }

// The row is set aside under the journal id of the move, the same id `undo` later passes to
// `put_back` to get it back.
void index_set_aside(db::Connection& con, std::int64_t id, const QString& path) {
    library_files::set_aside(con, path, id);
}

// When `take_path` reports false, a row at `to` is removed, as it would describe a file other than
// the one that moved there. With both paths equal it stays, being the moved file's own.
void index_repoint(db::Connection& con, const QString& from, const QString& to) {
    if (!library_files::take_path(con, from, to, scanner::names_of(paths::name(to))) && from != to)
        library_files::remove(con, to);
}

// Unlike `index_repoint`, this ignores the result of `take_path` and so removes no row at `to`.
void index_follow_back(db::Connection& con, const QString& from, const QString& to) {
    library_files::take_path(con, from, to, scanner::names_of(paths::name(to)));
}

// Only builds the row; the caller writes it, as `place_beside` does inside its transaction. An
// empty `root` is looked up from the path, and no root or no regular file gives nullopt.
std::optional<library_files::Row> new_row(db::Connection& con, const QString& path, QString root,
                                          QHash<QString, QSet<QString>>* siblings) {
    try {
        if (root.isEmpty()) root = library_files::root_for(con, path).value_or(QString());
        if (root.isEmpty() || !platform::is_regular_file(path)) return std::nullopt;
        const QString folder = paths::parent(path);
        QHash<QString, QSet<QString>> local;
        // A caller adding many files passes `siblings`, so each folder is listed once; with null
        // the listing lasts for this call only.
        QHash<QString, QSet<QString>>& cache = siblings ? *siblings : local;
        auto it = cache.find(folder);
        if (it == cache.end()) it = cache.insert(folder, scanner::sibling_names(folder));
        // A cached listing may be older than this file, so its name is added, in lower case,
        // before the row is read.
        it->insert(paths::name(path).toLower());
        return scanner::file_row(con, path, root, *it);
    } catch (const std::system_error&) {
        // A file that cannot be read now yields no row instead of failing a move that is already
        // done on disk.
        return std::nullopt;
    }
}

namespace {

// The row of a file that a file made from it replaced at `path` follows the new file.
void index_refresh(db::Connection& con, const QString& path) {
    platform::Entry details;
    // Only a result of 0 carries usable details; otherwise the row keeps its old values.
    if (platform::read_details(path, details) == 0)
        library_files::refresh(con, path, details.size, details.mtime, details.id);
}

}  // namespace

void index_after(db::Connection& con, std::int64_t id, const QString& src, const QString& dst,
                 Index how, const std::optional<library_files::Row>& row, const QString& home) {
    switch (how) {
        case Index::Follow:
            index_repoint(con, src, dst);
            break;
        case Index::Aside:
            // The row is still filed under the old place, hence `src` and not `dst`.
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
            // In a swap that failed, the row stayed at `home` while the file was away. It needs
            // moving only if the file came back under another name because `home` was taken.
            if (!home.isEmpty() && home != dst) index_repoint(con, home, dst);
            break;
    }
}

// ---- The steps of a move ----------------------------------------------------------------------

bool reachable(const QString& path) { return platform::is_folder(paths::parent(path)); }

// Commits in a transaction of its own, so the partial's name is on record when this returns. An
// empty `part` clears the column to NULL.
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

void move_into_folder(db::Connection& con, std::int64_t id, const QString& src, const QString& dst,
                      const std::function<QString()>& copied, const std::function<void()>& quiet) {
    std::function<void(const QString&)> naming;
    // An id of 0 means no journal row, so no partial is recorded.
    if (id != 0)
        naming = [&con, id, &quiet](const QString& part) {
            // Another thread may be using the connection, as the helper of `undo` does; it has to
            // finish before the name is written.
            if (quiet) quiet();
            name_part(con, id, part);
        };
    try {
        fsops::move_noreplace(src, dst, naming, copied);
    } catch (const fsops::Error& e) {
        const QString folder = paths::parent(dst);
        // ENOENT can also mean that the source is gone. Only a missing target folder is worth a
        // second try; with the folder there, the error goes to the caller.
        if (e.code() != ENOENT || platform::is_folder(folder)) throw;
        fsops::make_dirs(folder);
        fsops::move_noreplace(src, dst, naming, copied);
    }
}

// Opens no transaction, so that a caller can plan several moves together, as `swap` does with its
// two. The returned id is what `carry_out` and `settle` take.
std::int64_t insert_planned(db::Connection& con, const QString& batch, const QString& src,
                            const QString& dst, const QString& note, int finish) {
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

// Does the disk step only: the row stays 'planned' until `settle`. An `fsops::Error` becomes
// false, with its text and code handed out where asked for; other exceptions pass through.
bool carry_out(db::Connection& con, std::int64_t id, const QString& src, const QString& dst,
               bool by_case, QString* error, const std::function<QString()>& copied, int* code,
               const std::function<void()>& quiet) {
    try {
        if (by_case) {
            // A change of case alone has source and target naming the same file, so the move that
            // refuses a taken target is not used.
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

// State, count and index change in one transaction, so a kill before the commit leaves the row
// 'planned' and the index as it was. A failed move changes only its own row.
void settle(db::Connection& con, const QString& batch, std::int64_t id, const QString& src,
            const QString& dst, bool done, Index how, const std::optional<library_files::Row>& row,
            const QString& home) {
    db::Transaction tx(con);
    con.cached(QStringLiteral("UPDATE journal SET state=?, part=NULL WHERE id=?"))
        .bind(1, done ? QStringLiteral("done") : QStringLiteral("failed"))
        .bind(2, id)
        .run();
    if (done) {
        // Counts moves, not distinct files: a completed `swap` adds 2, one for the old file set
        // aside and one for the new file.
        con.cached(QStringLiteral("UPDATE batches SET files=files+1 WHERE batch=?"))
            .bind(1, batch)
            .run();
        index_after(con, id, src, dst, how, row, home);
    }
    tx.commit();
}

}  // namespace journal
