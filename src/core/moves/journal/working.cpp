// Files being made for a job of the journal: the records that let recovery sweep them after a
// kill, and a made file put in its place.

#include <optional>

#include "core/base/fsops.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/moves/journal.h"
#include "core/moves/journal/parts.h"

namespace journal {

void making(db::Connection& con, const QString& path) {
    db::Transaction tx(con);
    put_record(con, kMakingPrefix + path);
    tx.commit();
}

void made(db::Connection& con, const QString& path) {
    db::Transaction tx(con);
    forget_record(con, kMakingPrefix + path);
    tx.commit();
}

void making_all(db::Connection& con, const QStringList& paths) {
    if (paths.isEmpty()) return;
    db::Transaction tx(con);
    for (const QString& path : paths) put_record(con, kMakingPrefix + path);
    tx.commit();
}

void made_all(db::Connection& con, const QStringList& paths) {
    if (paths.isEmpty()) return;
    db::Transaction tx(con);
    for (const QString& path : paths) forget_record(con, kMakingPrefix + path);
    tx.commit();
}

void forget_placing_made(db::Connection& con, const QString& made_file, bool standing) {
    forget_record(con, kPlacingMadePrefix + made_file);
    forget_record(con, kPlacingMadeRootPrefix + made_file);
    if (standing) forget_record(con, kMakingPrefix + made_file);
}

void place_made(db::Connection& con, const QString& made_file, const QString& target,
                const QString& root) {
    {
        db::Transaction tx(con);
        put_record(con, kPlacingMadePrefix + made_file, target);
        if (!root.isEmpty()) put_record(con, kPlacingMadeRootPrefix + made_file, root);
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

}  // namespace journal
