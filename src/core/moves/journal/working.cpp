// Files being made for a job of the journal: the records that let recovery sweep them after a
// kill, and a made file put in its place.

#include <optional>

#include "core/base/fsops.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/moves/journal.h"
#include "core/moves/journal/parts.h"

namespace journal {

// Commits on its own, so the record is already in the database when the caller starts writing the
// file.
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
    // One transaction covers the whole list: a failure partway records none of the paths, and many
    // paths cost one commit.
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

// Opens no transaction, so the caller must hold one. With `standing` false the making record
// stays, and the file still counts as unfinished; with true that record goes too.
void forget_placing_made(db::Connection& con, const QString& made_file, bool standing) {
    db::Statement& st = con.cached(QStringLiteral("DELETE FROM meta WHERE k=?"));
    st.bind(1, kPlacingMadePrefix + made_file).run();
    st.bind(1, kPlacingMadeRootPrefix + made_file).run();
    if (standing) st.bind(1, kMakingPrefix + made_file).run();
}

void place_made(db::Connection& con, const QString& made_file, const QString& target,
                const QString& root) {
    {
        // The target, and the root if given, are committed before the file moves, so a kill
        // between the move and the index write still leaves a record of where it was going.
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
        // Nothing was placed: only the placing records go, and the error reaches the caller with
        // `made_file` still recorded as being made.
        db::Transaction tx(con);
        forget_placing_made(con, made_file, false);
        tx.commit();
        throw;
    }
    reached(Step::Moved);
    // An empty `root` means the file gets no index row.
    const std::optional<library_files::Row> row =
        root.isEmpty() ? std::nullopt : new_row(con, target, root, nullptr);
    // The index row and the removal of all three records commit together, so a kill leaves either
    // every record or a finished placing.
    db::Transaction tx(con);
    if (row) library_files::replace(con, *row);
    forget_placing_made(con, made_file, true);
    tx.commit();
    reached(Step::Settled);
}

}  // namespace journal
