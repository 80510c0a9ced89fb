#include "core/moves/problems.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <deque>
#include <functional>

#include "core/base/fsops.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/checks.h"
#include "core/library/db.h"
#include "core/library/keep.h"
#include "core/library/library_files.h"
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "platform/listing.h"

namespace problems {

namespace {

// Rows read between two looks at the stop flag.
constexpr int kPollEvery = 2048;

void read_status_list(db::Connection& con, const QString& status, ListResult& out,
                      const core::ShouldStop& should_stop) {
    auto& st = con.cached(
        QStringLiteral("SELECT path, reason, root FROM files WHERE status=? ORDER BY path"));
    st.bind(1, status);
    int n = 0;
    while (st.step()) {
        if (++n % kPollEvery == 0 && core::stop_asked(should_stop)) {
            out.stopped = true;
            break;
        }
        out.items.push_back({st.text(0), st.text(1), st.text(2), {}});
    }
    st.reset();
}

QString file_name(const QString& path) {
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(cut + 1);
}

// Whether a "warn" verdict only says the file could not be read this time.
bool unreadable(const checks::Result& verdict) {
    return verdict.status == checks::Status::Warn &&
           (verdict.reason.startsWith(QLatin1String("Couldn't open it")) ||
            verdict.reason.startsWith(QLatin1String("Couldn't read it")) ||
            verdict.reason.startsWith(QLatin1String("Couldn't check it")));
}

}  // namespace

QString history_line(int sources, std::int64_t songs) {
    if (sources == 0)
        return QStringLiteral(
            "No Velmora Host singer history found on this computer. If you host on another "
            "computer, add a copy of its history so sung copies are kept.");
    return QStringLiteral("\u2713 Using Velmora Host singer history (") +
           numbers::thousands(songs) + QStringLiteral(" different song") +
           (songs == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" sung, from ") +
           QString::number(sources) + QStringLiteral(" database") +
           (sources == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral("): copies singers have sung are never removed.");
}

ListResult health_list(db::Connection& con, int k, const config::Json& settings,
                       const std::vector<dupes::Group>& groups,
                       const core::ShouldStop& should_stop) {
    ListResult out;
    if (k == Broken) {
        read_status_list(con, QStringLiteral("broken"), out, should_stop);
    } else if (k == Copies) {
        const keep::SungPtr sung = keep::load_sung(settings);
        out.hist = history_line(sung->sources, sung->songs);
        if (core::stop_asked(should_stop)) {
            out.stopped = true;
            return out;
        }
        keep::Plan plan = keep::plan(groups, settings, sung);
        out.items.reserve(plan.remove.size());
        for (std::size_t i = 0; i < plan.remove.size(); ++i) {
            keep::Removal& r = plan.remove[i];
            out.items.push_back(
                {std::move(r.path), std::move(r.why), std::move(r.root),
                 i < plan.kept.size() ? std::move(plan.kept[i]) : std::vector<QString>{}});
        }
        if (plan.protected_copies != 0)
            out.notes << numbers::thousands(plan.protected_copies) +
                             QStringLiteral(
                                 " copies singers have sung are kept, so their "
                                 "history in Velmora Host stays intact");
    } else {
        read_status_list(con, QStringLiteral("warn"), out, should_stop);
    }
    return out;
}

Recheck still_broken(db::Connection& con, const QString& path) {
    platform::Entry st;
    if (platform::read_details(path, st) != 0) return Recheck::Gone;
    // A Mac leftover is never a song, whatever its bytes: the scan's verdict stands.
    if (scanner::mac_leftover(file_name(path))) return Recheck::Broken;
    platform::Listing listing;
    if (fsops::list_folder(paths::parent(path), listing, nullptr, false) != 0) return Recheck::Gone;
    QSet<QString> siblings;
    siblings.reserve(qsizetype(listing.files.size() + listing.folders.size()));
    for (const platform::Entry& e : listing.files) siblings.insert(e.name.toLower());
    for (const QString& f : listing.folders) siblings.insert(f.toLower());
    const QString name = file_name(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot).toLower();
    const checks::Result verdict =
        checks::check_file(path, st.size, ext, siblings, false, st.attrs);
    if (verdict.status == checks::Status::Broken) return Recheck::Broken;
    if (unreadable(verdict)) return Recheck::Gone;
    db::Transaction tx(con);
    library_files::set_status(con, path, verdict);
    tx.commit();
    return Recheck::Fine;
}

namespace {

// The index's size of `file`, or -1 when the index does not hold it.
std::int64_t indexed_size(db::Connection& con, const QString& file) {
    return library_files::size_of(con, file).value_or(-1);
}

}  // namespace

QString kept_missing(db::Connection& con, const std::vector<QString>& kept, const QString& moving,
                     const QHash<QString, std::int64_t>* indexed) {
    if (kept.empty()) return QStringLiteral("the copy that stays is not known");
    platform::FileId moving_id;
    if (!moving.isEmpty() && platform::file_identity(moving, moving_id) != 0) moving_id = {};
    for (const QString& file : kept) {
        const auto known =
            indexed ? indexed->constFind(file) : QHash<QString, std::int64_t>::const_iterator();
        const std::int64_t size =
            indexed && known != indexed->cend() ? known.value() : indexed_size(con, file);
        if (size < 0) return QStringLiteral("the copy that stays is no longer in the library");
        platform::Entry details;
        if (platform::read_details(file, details) != 0)
            return QStringLiteral("the copy that stays is no longer there");
        if (details.size != size)
            return QStringLiteral("the copy that stays has changed since the list was made");
        // A link to the file that would go (or a hard link of it) is no copy of it: moving the
        // file would take the song away from both names.
        if (moving_id.known() && details.id == moving_id)
            return QStringLiteral("the copy that stays is this same file under another name");
    }
    return {};
}

MoveResult move_to_quarantine(db::Connection& con, const std::vector<Entry>& items,
                              const std::vector<std::int64_t>& rows, const config::Json& settings,
                              const QString& label, bool recheck, const Tick& tick,
                              const core::ShouldStop& should_stop) {
    MoveResult result;
    result.total = rows.empty() ? std::int64_t(items.size()) : std::int64_t(rows.size());
    // One batch for the whole run, opened first: a run that moves nothing leaves it empty.
    result.batch = journal::start_batch(con, QStringLiteral("quarantine"), label);
    const journal::BatchGuard complete(result.batch);  // open to History's undo only once done
    QHash<QString, QString> qdirs;  // library folder -> its Quarantine sub-folder for `label`
    QSet<QString> noted;            // library folders whose sub-folder note was seen to
    // Files are moved in groups (see journal::Group); each row is reported, in order, right
    // after its file is moved (or, with no move, with the next move or at the end).
    journal::Group group(con, result.batch);
    struct Row {
        std::int64_t i = 0;
        std::int64_t row = 0;
        Outcome outcome;
        int move = -1;      // its move in `group`
        QString kept_gone;  // why its kept copy stopped it right before the move
    };
    std::deque<Row> rows_waiting;
    // The index's sizes of the kept copies of the moves about to be made, read in one go right
    // before they are made: one read of the database rather than one for each move.
    QHash<QString, std::int64_t> kept_sizes;
    const auto flush = [&] {
        kept_sizes.clear();
        {
            db::Transaction read(con);
            for (const Row& w : rows_waiting) {
                if (w.move < 0) continue;
                for (const QString& file : items[std::size_t(w.row)].kept)
                    if (!kept_sizes.contains(file))
                        kept_sizes.insert(file, indexed_size(con, file));
            }
            read.commit();
        }
        group.flush();
        kept_sizes.clear();
    };
    const auto report_to = [&](int move) {
        while (!rows_waiting.empty()) {
            Row& r = rows_waiting.front();
            const Entry& e = items[std::size_t(r.row)];
            if (r.move >= 0) {
                if (group.outcome(r.move).path) {
                    r.outcome.kind = Outcome::Moved;
                    ++result.n;
                    if (!qdirs.contains(e.root))
                        qdirs.insert(
                            e.root,
                            paths::join(quarantine::quarantine_dir(e.root, settings), label));
                } else if (!r.kept_gone.isEmpty()) {
                    r.outcome.reason = r.kept_gone;
                    ++result.kept_gone;
                } else {
                    r.outcome.reason = QStringLiteral("already gone or in use");
                }
            }
            result.handled = r.i + 1;
            const bool last = move >= 0 && r.move == move;
            if (tick) tick(r.i + 1, result.total, file_name(e.path), r.row, r.outcome);
            rows_waiting.pop_front();
            if (last) break;
        }
    };
    group.on_made(report_to);
    for (std::int64_t i = 0; i < result.total; ++i) {
        if (core::stop_asked(should_stop)) break;
        const std::int64_t row = rows.empty() ? i : rows[std::size_t(i)];
        const Entry& e = items[std::size_t(row)];
        Row r{i, row, {}, -1, {}};
        const Recheck again = recheck ? still_broken(con, e.path) : Recheck::Broken;
        if (again == Recheck::Fine) {
            r.outcome.kind = Outcome::Fine;
            ++result.fine;
        } else if (again == Recheck::Gone) {
            r.outcome.reason = QStringLiteral("already gone or unreadable");
        } else {
            // The copy that stays is looked at right before the move (once: the group makes
            // its moves within moments of this).
            std::function<QString()> check;
            if (!e.kept.empty()) {
                check = [&con, &e, &rows_waiting, &kept_sizes, i] {
                    QString why = kept_missing(con, e.kept, e.path, &kept_sizes);
                    for (Row& w : rows_waiting)
                        if (w.i == i) w.kept_gone = why;
                    return why;
                };
            }
            try {
                const bool note = !noted.contains(e.root);
                r.move = quarantine::to_quarantine(group, settings, e.path, e.root, e.why, label,
                                                   std::move(check), note);
                noted.insert(e.root);
            } catch (...) {
                group.flush();  // what was to move before the refusal still moves
                report_to(-1);
                throw;
            }
        }
        rows_waiting.push_back(std::move(r));
        if (group.full()) flush();
    }
    flush();
    report_to(-1);
    QStringList sorted(qdirs.begin(), qdirs.end());
    sorted.removeDuplicates();
    sorted.sort();
    result.qdirs = sorted;
    result.stopped = core::stop_asked(should_stop);
    return result;
}

}  // namespace problems
