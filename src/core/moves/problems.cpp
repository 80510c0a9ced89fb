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
    // The index by status holds the rows with a problem alone: the query names its condition
    // so that it is read, and not every row.
    auto& st = con.cached(
        QStringLiteral("SELECT path, reason, root FROM files WHERE status=? AND status != 'ok' "
                       "ORDER BY path"));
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

namespace {

// One run of `move_to_quarantine`: the rows queued for their moves in a journal group, and what
// the run has seen so far. Files are moved in groups (see journal::Group); each row is reported,
// in order, right after its file is moved (or, with no move, with the next move or at the end).
class QuarantineRun {
public:
    QuarantineRun(db::Connection& con, const std::vector<Entry>& items,
                  const config::Json& settings, const QString& label, const Tick& tick,
                  MoveResult& result)
        : con_(con),
          items_(items),
          settings_(settings),
          label_(label),
          tick_(tick),
          result_(result),
          group_(con, result.batch) {
        group_.on_made([this](int move) { report_to(move); });
    }

    // Looks at item `row` (the run's `i`th) again when `recheck`, and queues its move unless it
    // is fine now or gone. A refused move is thrown on once what was queued before it has moved.
    void add(std::int64_t i, std::int64_t row, bool recheck) {
        const Entry& e = items_[std::size_t(row)];
        Row r{i, row, {}, -1, {}};
        const Recheck again = recheck ? still_broken(con_, e.path) : Recheck::Broken;
        if (again == Recheck::Fine) {
            r.outcome.kind = Outcome::Fine;
            ++result_.fine;
        } else if (again == Recheck::Gone) {
            r.outcome.reason = QStringLiteral("already gone or unreadable");
        } else {
            try {
                const bool note = !noted_.contains(e.root);
                r.move = quarantine::to_quarantine(group_, settings_, e.path, e.root, e.why, label_,
                                                   kept_check(e, i), note);
                noted_.insert(e.root);
            } catch (...) {
                group_.flush();  // what was to move before the refusal still moves
                report_to(-1);
                throw;
            }
        }
        rows_waiting_.push_back(std::move(r));
        if (group_.full()) flush();
    }

    // Makes the queued moves, the index's sizes of their kept copies read in one go right before
    // they are made: one read of the database rather than one for each move.
    void flush() {
        kept_sizes_.clear();
        {
            db::Transaction read(con_);
            for (const Row& w : rows_waiting_) {
                if (w.move < 0) continue;
                for (const QString& file : items_[std::size_t(w.row)].kept)
                    if (!kept_sizes_.contains(file))
                        kept_sizes_.insert(file, indexed_size(con_, file));
            }
            read.commit();
        }
        group_.flush();
        kept_sizes_.clear();
    }

    // Reports the waiting rows in order, up to the one of `move` (every one for -1).
    void report_to(int move) {
        while (!rows_waiting_.empty()) {
            Row& r = rows_waiting_.front();
            const Entry& e = items_[std::size_t(r.row)];
            if (r.move >= 0) settle(r, e);
            result_.handled = r.i + 1;
            const bool last = move >= 0 && r.move == move;
            if (tick_) tick_(r.i + 1, result_.total, file_name(e.path), r.row, r.outcome);
            rows_waiting_.pop_front();
            if (last) break;
        }
    }

    // The Quarantine sub-folders that received a file, sorted.
    QStringList quarantine_folders() const {
        QStringList sorted(qdirs_.begin(), qdirs_.end());
        sorted.removeDuplicates();
        sorted.sort();
        return sorted;
    }

private:
    struct Row {
        std::int64_t i = 0;
        std::int64_t row = 0;
        Outcome outcome;
        int move = -1;      // its move in `group_`
        QString kept_gone;  // why its kept copy stopped it right before the move
    };

    // The look at the copy that stays, right before the move (once: the group makes its moves
    // within moments of this); none when the item keeps no copy.
    std::function<QString()> kept_check(const Entry& e, std::int64_t i) {
        if (e.kept.empty()) return {};
        return [this, &e, i] {
            QString why = kept_missing(con_, e.kept, e.path, &kept_sizes_);
            for (Row& w : rows_waiting_)
                if (w.i == i) w.kept_gone = why;
            return why;
        };
    }

    // The outcome of a row whose move was made or refused.
    void settle(Row& r, const Entry& e) {
        if (group_.outcome(r.move).path) {
            r.outcome.kind = Outcome::Moved;
            ++result_.n;
            if (!qdirs_.contains(e.root))
                qdirs_.insert(e.root,
                              paths::join(quarantine::quarantine_dir(e.root, settings_), label_));
        } else if (!r.kept_gone.isEmpty()) {
            r.outcome.reason = r.kept_gone;
            ++result_.kept_gone;
        } else {
            r.outcome.reason = QStringLiteral("already gone or in use");
        }
    }

    db::Connection& con_;
    const std::vector<Entry>& items_;
    const config::Json& settings_;
    const QString& label_;
    const Tick& tick_;
    MoveResult& result_;
    journal::Group group_;
    QHash<QString, QString> qdirs_;  // library folder -> its Quarantine sub-folder for the label
    QSet<QString> noted_;            // library folders whose sub-folder note was seen to
    std::deque<Row> rows_waiting_;
    QHash<QString, std::int64_t> kept_sizes_;  // of the kept copies of the moves being made
};

}  // namespace

MoveResult move_to_quarantine(db::Connection& con, const std::vector<Entry>& items,
                              const std::vector<std::int64_t>& rows, const config::Json& settings,
                              const QString& label, bool recheck, const Tick& tick,
                              const core::ShouldStop& should_stop) {
    MoveResult result;
    result.total = rows.empty() ? std::int64_t(items.size()) : std::int64_t(rows.size());
    // One batch for the whole run, opened first: a run that moves nothing leaves it empty.
    result.batch = journal::start_batch(con, QStringLiteral("quarantine"), label);
    const journal::BatchGuard complete(result.batch);  // open to History's undo only once done
    {
        QuarantineRun run(con, items, settings, label, tick, result);
        for (std::int64_t i = 0; i < result.total; ++i) {
            if (core::stop_asked(should_stop)) break;
            run.add(i, rows.empty() ? i : rows[std::size_t(i)], recheck);
        }
        run.flush();
        run.report_to(-1);
        result.qdirs = run.quarantine_folders();
    }
    result.stopped = core::stop_asked(should_stop);
    return result;
}

}  // namespace problems
