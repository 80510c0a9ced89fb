// Recovery at start-up: what a kill left half made is removed, and every move, job and undo it
// cut off is settled from what the disk shows, the index following.

#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/moves/journal.h"
#include "core/moves/journal/parts.h"
#include "platform/files.h"
#include "platform/listing.h"

namespace journal {

namespace {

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

}  // namespace journal
