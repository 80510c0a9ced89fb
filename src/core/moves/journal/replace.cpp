// Old files of the library replaced by files made for them: a swap in one place, and a new file
// beside the old one with the old one set aside.

#include <optional>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/moves/journal.h"
#include "core/moves/journal/parts.h"
#include "platform/files.h"

namespace journal {

void forget_placing(db::Connection& con, std::int64_t id) {
    db::Statement& st = con.cached(QStringLiteral("DELETE FROM meta WHERE k=?"));
    st.bind(1, kPlacingPrefix + QString::number(id)).run();
    st.bind(1, kPlacingFilePrefix + QString::number(id)).run();
    st.bind(1, kRootPrefix + QString::number(id)).run();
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

}  // namespace journal
