// The undo of a batch: its moves put back, newest first, and the settling of an undo a kill cut
// off.

#include <QDateTime>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "core/moves/journal/parts.h"
#include "platform/files.h"

namespace journal {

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

// Gives back their index rows to the files the undos of `batch` put back into a library folder
// without one (their rows went when they left and none was kept aside for them): each file of the
// library's kinds that is there and not indexed is read as the scan reads it, under the library
// folder the index knows for its place. A file that cannot be read now is left to the next scan.
// Returns how many rows came back.
int reindex_put_back(db::Connection& con, const QString& batch) {
    // Most files put back have their row again already: one statement finds those without.
    QStringList unindexed;
    {
        db::Statement st = con.prepare(QStringLiteral(
            "SELECT j.src FROM journal j WHERE j.batch=? AND j.state='undone' "
            "AND NOT EXISTS (SELECT 1 FROM files f WHERE f.path = j.src) ORDER BY j.id"));
        st.bind(1, batch);
        while (st.step()) unindexed.append(st.text(0));
    }
    int back = 0;
    for (const QString& path : unindexed) {
        if (!scanner::is_library_ext(scanner::extension_of(paths::name(path)))) continue;
        const std::optional<QString> root = library_files::root_for(con, path);
        if (!root || !platform::is_regular_file(path)) continue;
        if (library_files::has(con, path)) continue;  // one added for an earlier move of it
        try {
            scanner::add_file(con, path, *root);
            ++back;
        } catch (const std::system_error&) {
            // Unreadable just now: the next scan indexes it.
        }
    }
    return back;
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
        put_record(con, kUndoingPrefix + batch);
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
        forget_record(con, kUndoingPrefix + batch);
        tx.commit();
    }
    // Files put back into the library are songs of it again.
    reindex_put_back(con, batch);
    return result;
}

int recover_undos(db::Connection& con) {
    QStringList batches;
    try {
        for (const auto& [batch, value] : records_with(con, kUndoingPrefix)) batches.append(batch);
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
            forget_record(con, kUndoingPrefix + batch);
            tx.commit();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Recovery left the undo of batch %s under way: %s\n",
                         batch.toLocal8Bit().constData(), e.what());
        }
    }
    return settled;
}

}  // namespace journal
