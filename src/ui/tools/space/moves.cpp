/*
 * Runs the page's file moves in the background and brings the page up to date afterwards.
 * run_move() starts a job that sends files to Quarantine or to an archive folder, the activity
 * panel shows its progress, and moved() turns the result into a message with follow-up buttons.
 * The Undo button leads to undo(), and once that has run, reindex() puts the returned files back
 * in the library index. move_job_ and undo_job_ are the shared state that keeps a second move or
 * undo from starting while one is under way. Both ways end in data_changed() and then load(), so
 * the page adds up what is now on disk.
 */
#include "ui/tools/space/space_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "core/base/config.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "platform/listing.h"
#include "ui/look/style.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/tools/space/text.h"
#include "ui/widgets/bars.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/tablefit.h"

namespace space_page {

// Gives the text to show the user, or an empty string when a move may start. The two job pointers
// cover work started here, and the activity panel is asked as well because it can show just one
// run at a time.
QString SpacePage::move_refusal() const {
    if (move_job_ || undo_job_ || activity_->running())
        return QStringLiteral(
            "Files are still being moved or put back on this page. Try again "
            "once that has finished.");
    return {};
}

// Returns an empty string once the job has started, otherwise the refusal, with nothing touched.
// An empty `dest` means Quarantine, anything else is the archive folder; moved() and move_text()
// read `dest` the same way. The outcome of the move itself comes later, through the job's signals.
QString SpacePage::run_move(const Records& items, const QString& dest, const QString& label) {
    if (const QString refusal = move_refusal(); !refusal.isEmpty()) return refusal;
    const config::Json settings = services_.settings().values();
    // No page offers the shell what it holds yet, so only the one set for tests is asked.
    if (PlayerFiles* player = player_) {
        // The player is stopped before the job starts if a song it has open or is still loading is
        // among the files, since a file in use may not let itself be moved. A song outside the set
        // plays on.
        QSet<QString> moving;
        for (const Record& r : items) moving.insert(r.path);
        const QString open = player->open_path();
        const QString loading = player->loading_path();
        if ((!open.isEmpty() && moving.contains(open)) ||
            (!loading.isEmpty() && moving.contains(loading)))
            player->stop();
    }
    // Copies just the trim::Item part of each record; the partner is for the table and is left
    // behind. The job gets its own copy, as `items` belongs to the caller and may be gone while
    // the job still runs.
    const std::vector<trim::Item> plain(items.begin(), items.end());
    const QString db_path = services_.db_path();
    // Everything the job needs is captured by value, and the database is opened by path inside it,
    // so the job's thread touches neither the page nor its connection.
    auto* job = worker::make(services_, [plain, dest, label, settings, db_path](worker::Job& j) {
        db::Connection& con = db::connect(db_path);
        return dest.isEmpty()
                   ? trim::quarantine(con, settings, plain, label, j.ticker(), j.should_stop())
                   : trim::archive(con, settings, plain, dest, label, j.ticker(), j.should_stop());
    });
    const auto n = static_cast<std::int64_t>(items.size());
    const QString t = dest.isEmpty() ? QStringLiteral("Moving ") + pages::nfiles(n) +
                                           QStringLiteral(" to Quarantine")
                                     : QStringLiteral("Archiving ") + pages::nfiles(n) +
                                           QStringLiteral(" to ") + paths::tidy(dest);
    // The stop handler is kept by the activity panel and may be called after the job object has
    // been deleted; the QPointer is null by then and the call does nothing.
    QPointer<worker::Job> stopper = job;
    activity_->begin(
        t, n,
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("Each move is recorded first, so it can be undone from History."));
    connect(job, &worker::Job::step, this, [this](int done, int total, const QString& current) {
        activity_->step(done, total, current);
    });
    job->on_done<trim::MoveResult>(this,
                                   [this, dest](const trim::MoveResult& r) { moved(r, dest); });
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        // Has to be cleared on failure as well as in moved(), or move_refusal() would turn down
        // every later move.
        move_job_ = nullptr;
        activity_->finish(QStringLiteral("Couldn't finish"), message.left(300), {}, false);
    });
    // Set before start(), so that a second request made from here on is refused.
    move_job_ = job;
    // Started by hand and not through run(), whose failure handler would write "Couldn't add it
    // up" in the head line; a failed move is reported in the activity panel.
    jobs_.append(job);
    job->start();
    return {};
}

MoveText move_text(const trim::MoveResult& res, const QString& dest) {
    MoveText out;
    if (!dest.isEmpty()) {
        out.head = QStringLiteral("Archived ") + pages::nfiles(res.moved) + QStringLiteral(": ") +
                   pages::gb(res.freed) + QStringLiteral(" freed on this drive");
        out.detail = QStringLiteral("They're in ") + paths::tidy(dest) +
                     QStringLiteral(", in the same folders.");
    } else {
        out.head = QStringLiteral("Moved ") + pages::nfiles(res.moved) + QStringLiteral(" (") +
                   pages::gb(res.freed) + QStringLiteral(") to Quarantine");
        out.detail = QStringLiteral("Empty Quarantine when you're sure, and the room comes back.");
    }
    // Gives the count but names just the first skipped file, so the line stays short: three
    // skipped files add " 3 skipped (e.g. song.mp3: reason)."
    if (!res.skipped.empty()) {
        const trim::Skipped& first = res.skipped.front();
        out.detail += QLatin1Char(' ') +
                      numbers::thousands(static_cast<std::int64_t>(res.skipped.size())) +
                      QStringLiteral(" skipped (e.g. ") + paths::name(first.path) +
                      QStringLiteral(": ") + first.why + QStringLiteral(").");
    }
    if (!res.error.isEmpty())
        out.detail += QStringLiteral(" Stopped by a problem: ") + res.error.left(300) +
                      QStringLiteral(". What moved before it can be undone.");
    // Nothing moved, or a problem cut the run short: not a success.
    out.ok = res.moved > 0 && res.error.isEmpty();
    // Judged apart from `ok`: five files moved and then an error gives ok = false but undo = true,
    // as those five can still go back. With no file moved, or no batch to name, there is nothing
    // to undo.
    out.undo = res.moved > 0 && !res.batch.isEmpty();
    return out;
}

void SpacePage::moved(const trim::MoveResult& res, const QString& dest) {
    move_job_ = nullptr;
    const MoveText t = move_text(res, dest);
    std::vector<activity::Action> actions;
    if (!dest.isEmpty())
        actions.emplace_back(QStringLiteral("Open archive folder"),
                             [dest] { activity::open_folder(dest); });
    else
        actions.emplace_back(QStringLiteral("Empty Quarantine to free space\u2026"),
                             [this] { empty_quarantine(); });
    if (t.undo) {
        // Copied because `res` is a reference that ends with this call, while the Undo button can
        // be clicked much later.
        const QString batch = res.batch;
        actions.emplace_back(QStringLiteral("Undo"), [this, batch] { undo(batch); });
    }
    activity_->finish(t.head, t.detail, std::move(actions), t.ok);
    // Also after a problem part-way: what did move has left the index.
    services_.library().data_changed();
    // load() also raises pending_gen_, so an adding-up begun before the move ended is dropped by
    // loaded() when it arrives.
    load();
}

// Returns without a word if a move or undo is already under way. The index is not touched until
// the callback runs reindex() for the same batch.
void SpacePage::undo(const QString& batch) {
    if (move_job_ || undo_job_) return;
    undo_job_ = pages::undo_in_background(services_, *activity_, batch,
                                          QStringLiteral("files where they were"),
                                          [this, batch] { reindex(batch); });
}

void SpacePage::reindex(const QString& batch) {
    const QString db_path = services_.db_path();
    // Read here, before the job starts, so that the job works from a fixed list and doesn't call
    // into the page.
    const QStringList roots = library_folders();
    auto* job = new worker::Job(services_, [db_path, batch, roots](worker::Job&) {
        // A move out of the library dropped the file's row; the file is back, so is its row.
        db::Connection& con = db::connect(db_path);
        for (const journal::MoveRow& m : journal::moves_of(con, batch)) {
            // An undo may bring back just part of a batch, so each move is judged by its own
            // state; a file that did not return must not get a row.
            if (m.state != QStringLiteral("undone")) continue;
            if (!scanner::is_library_ext(scanner::extension_of(paths::name(m.src)))) continue;
            // The library folders may have changed since the move. A file that no longer lies
            // under one of them gets no row, even though it is back on disk.
            const std::optional<QString> root = trim::root_for(m.src, roots);
            if (!root || !platform::is_regular_file(m.src)) continue;
            // Caught per file, so that one bad file doesn't keep the rest of the batch out of the
            // index.
            try {
                scanner::add_file(con, m.src, *root);
            } catch (const std::exception&) {
                // Gone again or unreadable: the next scan settles it.
            }
        }
        return QVariant();
    });
    connect(job, &worker::Job::done, this, [this] {
        // Announced after the job is done, when the rows are back; load() would otherwise add up
        // an index that still lacks them.
        services_.library().data_changed();
        load();
    });
    run(job);
}

}  // namespace space_page
