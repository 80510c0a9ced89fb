#include "core/moves/quarantine.h"

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "platform/listing.h"

namespace quarantine {

namespace {

const QString kDefaultName = QStringLiteral("{root} - Quarantine");

}  // namespace

QString quarantine_name(const config::Json& settings) {
    return config::get_text(settings, "quarantine_name", kDefaultName);
}

namespace {

// Writes the readme of a known sub-folder when none is there yet; never replaces one.
void write_note(const QString& folder, const std::pair<QString, QString>& note) {
    const QString file = paths::join(folder, NOTE_FILE);
    if (journal::exists(file)) return;
    try {
        fsops::make_dirs(folder);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
        out.write(
            (note.first + QStringLiteral("\r\n") + note.second + QStringLiteral("\r\n")).toUtf8());
    } catch (const fsops::Error&) {
        // The note is a courtesy: the move goes on without it.
    }
}

}  // namespace

const std::map<QString, std::pair<QString, QString>>& QUARANTINE_NOTES() {
    static const std::map<QString, std::pair<QString, QString>> notes = {
        {QStringLiteral("Broken files"),
         {QStringLiteral("Files that wouldn't open or play (empty, damaged, or missing their "
                         "music)."),
          QStringLiteral("Moved here by Velmora Library. Nothing was deleted - undo any time from "
                         "History.")}},
        {QStringLiteral("Extra copies"),
         {QStringLiteral("GOOD files. Each one is a spare copy of a song you still have in your "
                         "library -"),
          QStringLiteral("the best copy was kept there. Safe to delete to free space, or undo "
                         "from History.")}},
        {QStringLiteral("Worth a look"),
         {QStringLiteral("Files you chose to set aside from the Worth a look list. Most of them "
                         "still play."),
          QStringLiteral("Undo any time from History.")}},
    };
    return notes;
}

QString quarantine_dir(const QString& root, const config::Json& settings) {
    const std::optional<QString> dir = scanner::quarantine_folder(root, quarantine_name(settings));
    if (!dir) throw Error(QStringLiteral("Pick a folder, not a whole drive"));
    return *dir;
}

namespace {

// A library folder as `aside_path` needs it: absolute and normalised, folded for comparing, and
// its Quarantine folder (empty for a whole drive). A run sets aside thousands of files of the
// same folder, so the last one worked out on this thread is kept.
struct Root {
    QString asked;
    QString name;  // the `quarantine_name` it was worked out with
    QString full;
    QString folded;
    QString quarantine;
};

const Root& root_of(const QString& root, const QString& name) {
    thread_local Root last;
    // A folder named without its drive depends on the current folder, which may change: never
    // kept.
    const bool fixed =
        paths::is_absolute(root) &&
        (paths::host_style() == paths::Style::Posix ||
         (root.size() > 1 && root[1] == QLatin1Char(':')) ||
         (root.size() > 1 && paths::is_separator(root[0]) && paths::is_separator(root[1])));
    if (fixed && last.asked == root && last.name == name) return last;
    last.asked = root;
    last.name = name;
    last.full = paths::absolute(root);
    last.folded = paths::fold(last.full);
    last.quarantine = scanner::quarantine_folder(root, name).value_or(QString());
    return last;
}

}  // namespace

QString aside_path(const config::Json& settings, const QString& path, const QString& root,
                   const QString& sub) {
    return aside_path_named(quarantine_name(settings), path, root, sub, paths::is_normal(path));
}

QString aside_path_named(const QString& name, const QString& path, const QString& root,
                         const QString& sub, bool normal) {
    const Root& r = root_of(root, name);
    // A path already absolute and in its normal form (as the index keeps them) is used as it is.
    const bool plain = normal && (paths::host_style() == paths::Style::Posix ||
                                  (path.size() > 1 && path[1] == QLatin1Char(':')));
    const QString full_path = plain ? path : paths::absolute(path);
    QString rel;
    const QString folded = paths::fold(full_path);
    if (folded.size() == full_path.size() && r.folded.size() == r.full.size() &&
        !r.folded.isEmpty()) {
        // Both are normalised: `path` lies inside when it starts with the folder and a separator.
        const qsizetype cut = r.folded.size() + (paths::is_separator(r.folded.back()) ? 0 : 1);
        if (folded.size() > cut && folded.startsWith(r.folded) &&
            paths::is_separator(folded[cut - 1]))
            rel = full_path.mid(cut);
    } else if (!paths::same(full_path, r.full) && paths::is_under(full_path, r.full)) {
        // Folding changed a length (a letter whose lower case is longer): the long way.
        rel = paths::relative(full_path, r.full);
    }
    if (rel.isEmpty())
        throw Error(QStringLiteral("This file isn't inside the library folder ") + root +
                    QStringLiteral(", so it can't go to that folder's Quarantine."));
    if (r.quarantine.isEmpty()) throw Error(QStringLiteral("Pick a folder, not a whole drive"));
    QString base = r.quarantine;
    if (!sub.isEmpty()) base = paths::join(base, sub);
    return paths::join(base, rel);
}

int to_quarantine(journal::Group& group, const config::Json& settings, const QString& path,
                  const QString& root, const QString& why, const QString& sub,
                  std::function<QString()> check, bool note) {
    const QString target = aside_path(settings, path, root, sub);
    if (note && !sub.isEmpty()) {
        const auto& notes = QUARANTINE_NOTES();
        if (const auto it = notes.find(sub); it != notes.end())
            write_note(paths::join(quarantine_dir(root, settings), sub), it->second);
    }
    return group.add(path, target, why, /*keep_indexed=*/false, -1, false, std::move(check));
}

std::optional<QString> to_quarantine(db::Connection& con, const config::Json& settings,
                                     const QString& batch, const QString& path, const QString& root,
                                     const QString& why, const QString& sub) {
    journal::Group group(con, batch);
    const int n = to_quarantine(group, settings, path, root, why, sub);
    group.flush();
    return group.outcome(n).path;
}

namespace {

// The rows whose files the journal placed in Quarantine and has not taken out again, as
// (id, where the file lies); `:id` and `:path` narrow them to one when bound (else NULL).
// A "quarantine" batch may also bring files made for it into the library (a pair zipped, a zip
// unpacked; their rows' `finish` leaves 1 when divided by 4): such a file is in Quarantine only
// once an undo has moved it back to where it was made.
const QString kInQuarantine = QStringLiteral(
    "SELECT j.id, CASE WHEN j.state='done' THEN j.dst ELSE j.src END AS at "
    "FROM journal j JOIN batches b ON b.batch = j.batch "
    "WHERE ((j.state='done' AND ((b.kind='quarantine' AND coalesce(j.finish, 0) % 4 <> 1) OR "
    "(b.kind='zipnames' AND j.note LIKE 'original%'))) OR "
    "(j.state='undone' AND ((b.kind='zipnames' AND j.note = 'zip with names inside fixed') OR "
    "(b.kind='quarantine' AND coalesce(j.finish, 0) % 4 = 1))))");

}  // namespace

std::vector<std::pair<std::int64_t, QString>> quarantined(db::Connection& con) {
    std::vector<std::pair<std::int64_t, QString>> rows;
    db::Statement st = con.prepare(kInQuarantine + QStringLiteral(" ORDER BY j.id"));
    while (st.step()) rows.emplace_back(st.int64(0), st.text(1));
    return rows;
}

std::vector<Listed> listing(db::Connection& con) {
    std::vector<Listed> out;
    for (auto& [id, path] : quarantined(con)) {
        platform::Entry details;
        if (platform::read_details(path, details) != 0) continue;
        out.push_back({id, std::move(path), details.size});
    }
    return out;
}

std::pair<std::int64_t, std::int64_t> quarantine_size(db::Connection& con) {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    for (const Listed& row : listing(con)) {
        ++files;
        bytes += row.bytes;
    }
    return {files, bytes};
}

void carry_over(db::Connection& current, db::Connection& restored) {
    std::set<QString> known;  // folded paths `restored` lists as set aside
    for (const auto& [id, at] : quarantined(restored)) known.insert(paths::fold(at));
    std::vector<journal::CarriedBatch> carried;
    // The index rows `current` holds for the paths of the moves carried over: what the library
    // is now, which the restored index takes on (none: no file of the library is there).
    std::map<QString, std::optional<library_files::Row>> now;
    try {
        std::set<QString> batches;
        for (const auto& [id, at] : quarantined(current)) {
            if (known.count(paths::fold(at)) || !platform::is_regular_file(at)) continue;
            const std::optional<QString> batch = journal::batch_of(current, id);
            if (!batch) continue;
            if (!batches.insert(*batch).second) continue;
            std::optional<journal::CarriedBatch> read = journal::read_carried(current, *batch);
            if (!read) continue;
            carried.push_back(std::move(*read));
            for (const journal::CarriedMove& row : carried.back().moves)
                for (const QString& path : {row.src, row.dst})
                    if (!now.count(path)) now.emplace(path, library_files::read(current, path));
        }
    } catch (const db::Error&) {
        return;  // a current database that cannot be read: nothing of it can be carried
    }
    if (carried.empty()) return;

    db::Transaction tx(restored);
    // The restored index follows the library as it is now: a path the current index holds takes
    // its row; a row of a file a carried move took out of the library is set aside under that
    // move, so that undoing it brings the row back; any other row of a path no file holds goes.
    const auto in_line = [&](const journal::CarriedMove& row, std::int64_t id) {
        for (const QString& path : {row.src, row.dst}) {
            const auto it = now.find(path);
            if (it != now.end() && it->second) {
                library_files::replace(restored, *it->second);
            } else if (library_files::has(restored, path)) {
                if (row.done() && path == row.src)
                    library_files::set_aside(restored, path, id);
                else if (!platform::is_regular_file(path))
                    library_files::remove(restored, path);
            }
        }
    };
    for (const journal::CarriedBatch& b : carried) journal::carry_into(restored, b, in_line);
    tx.commit();
}

PurgeResult purge(db::Connection& con, const config::Json& settings, const core::Progress& progress,
                  const core::ShouldStop& should_stop) {
    return purge_listed(con, settings, listing(con), progress, should_stop);
}

PurgeResult purge_listed(db::Connection& con, const config::Json& settings,
                         const std::vector<Listed>& listed, const core::Progress& progress,
                         const core::ShouldStop& should_stop) {
    const QStringList folders = scanner::quarantine_folders(
        config::get_text_list(settings, "library_folders"), quarantine_name(settings));
    auto inside_quarantine = [&folders](const QString& path) {
        for (const QString& q : folders)
            if (!paths::same(path, q) && paths::is_under(path, q)) return true;
        return false;
    };
    std::vector<const Listed*> rows;
    for (const Listed& row : listed) {
        // Only regular files the journal put inside a Quarantine folder are ever deleted.
        if (platform::is_regular_file(row.path) && inside_quarantine(row.path))
            rows.push_back(&row);
    }
    // Whether the row still says its file lies in Quarantine: done, not put back since.
    auto still_set_aside = [&con](const Listed& row) {
        auto& st = con.cached(QStringLiteral("SELECT 1 FROM (") + kInQuarantine +
                              QStringLiteral(" AND j.id=?) WHERE at=?"));
        st.bind(1, row.id).bind(2, row.path);
        const bool found = st.step();
        st.reset();
        return found;
    };
    PurgeResult result;
    const auto total = std::int64_t(rows.size());
    for (std::int64_t i = 0; i < total; ++i) {
        if (core::stop_asked(should_stop)) break;
        const Listed& row = *rows[std::size_t(i)];
        platform::Entry details;
        if (!still_set_aside(row) || !platform::is_regular_file(row.path)) {
            // Put back or gone since the listing: not ours to delete any more.
        } else if (platform::read_details(row.path, details) != 0) {
            ++result.could_not;
        } else {
            try {
                fsops::remove_file(row.path);
                if (journal::exists(row.path)) throw fsops::Error(EBUSY, row.path);
                result.bytes += details.size;
                ++result.deleted;
                {
                    db::Transaction tx(con);
                    journal::mark_purged(con, row.id);
                    library_files::forget_aside(con, row.id);
                    tx.commit();
                }
                drop_empty_dirs(paths::parent(row.path));
            } catch (const fsops::Error&) {
                ++result.could_not;
            }
        }
        core::report(progress, i + 1, total, paths::name(row.path));
    }
    return result;
}

void drop_empty_dirs(const QString& folder, int levels) {
    QString d = folder;
    for (int i = 0; i < levels; ++i) {
        if (!d.contains(QLatin1String("Quarantine"))) return;
        // Removing a folder fails unless it is empty, so nothing inside is ever touched; no
        // listing is needed, which keeps an emptying of thousands of files beside thousands
        // of folders quick.
        if (!platform::is_folder(d) || !QDir().rmdir(d)) return;
        const QString up = paths::parent(d);
        if (up == d) return;
        d = up;
    }
}

}  // namespace quarantine
