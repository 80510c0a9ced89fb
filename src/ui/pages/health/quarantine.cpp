/*
 * Moves the files of the list on show to Quarantine, offers the undo, and empties Quarantine for
 * good. A move runs from apply() through a worker job whose reports land in mark() and whose end
 * lands in moved() or move_failed(). Emptying goes in steps: empty_quarantine() lists the files,
 * listed_for_emptying() asks the user, and purge() deletes that same list. The jobs work on copies
 * of what they need and open the database by its path, while the handlers here update the widgets.
 * job_ and undo_job_ mark a change of files under way, and both flows check changing_files()
 * before they begin one.
 */
#include "ui/pages/health/health.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QShowEvent>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <set>

#include "core/base/error.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/dupes.h"
#include "ui/pages/health/parts.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/preview.h"

namespace pages {

using namespace health_parts;

// ---- Moving chosen files to Quarantine -------------------------------------------------------

bool HealthPage::changing_files() const {
    // The undo of a move reports in this page's panel, so a running panel covers it too.
    return job_ || undo_job_ || activity_->running();
}

// Moves the selected rows, or the whole list when none is selected. With 40 entries and no
// selection the question names 40 files; with three rows selected it names three.
void HealthPage::apply() {
    if (!shown_ || changing_files()) return;
    std::vector<std::int64_t> rows;
    if (const auto* sel = table_->selectionModel()) {
        // selectedRows() promises no order. The numbers are sorted first because std::unique drops
        // only equal neighbours.
        for (const QModelIndex& i : sel->selectedRows()) rows.push_back(i.row());
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    }
    // The shared pointer keeps this very list alive for the question and the job, even if shown_
    // is replaced meanwhile. The numbers in `rows` are positions in it and mean nothing in another
    // list.
    const Result list = shown_;
    // An empty `rows` stands for the whole list here, and goes to the job in that form too.
    const auto count = rows.empty() ? std::int64_t(list->items.size()) : std::int64_t(rows.size());
    if (count == 0) return;
    if (!dialogs::current().ask(
            this, QStringLiteral("Move to Quarantine"),
            QStringLiteral("Move ") + nfiles(count) +
                QStringLiteral(" to the Quarantine folder beside your library?\n\n"
                               "Nothing is deleted, and you can undo it from "
                               "History.")))
        return;
    // The list picker is off while the job runs, because mark() finds rows by their position in
    // the list on show. moved() turns the picker on again but leaves holding_ set; a successful
    // undo or the end of a purge clears it.
    fix_->setEnabled(false);
    kind_->setEnabled(false);
    holding_ = true;
    const bool recheck = kind_->currentIndex() == problems::Broken;
    // The picker's text may carry a count, which the batch label leaves out: "Broken files (12)"
    // is cut at the first " (" and becomes "Broken files".
    const QString label = kind_->currentText().section(QStringLiteral(" ("), 0, 0);
    info_->setText({});
    // Settings and database path are read here, on the UI thread, and the job gets its own copies.
    const config::Json settings = services_.settings().values();
    const QString db_path = services_.db_path();
    auto* job =
        worker::make(services_, [list, rows, settings, label, recheck, db_path](worker::Job& j) {
            auto tick = [&j](std::int64_t handled, std::int64_t total, const QString& name,
                             std::int64_t row, const problems::Outcome& outcome) {
                // Each call sends two messages: the row's outcome, which goes to mark(), and the
                // running count with the file name, which reaches the panel through Job::step.
                j.report(RowOutcome{row, outcome});
                j.tick(int(handled), int(total), name);
            };
            return problems::move_to_quarantine(db::connect(db_path), list->items, rows, settings,
                                                label, recheck, tick, j.should_stop());
        });
    job_ = job;
    // The panel's Stop callback may outlive the job object. The QPointer turns null when the job
    // is destroyed, so a late press does nothing.
    QPointer<worker::Job> stopper = job;
    activity_->begin(
        QStringLiteral("Moving ") + with_s(count, QStringLiteral("file")) +
            QStringLiteral(" to Quarantine"),
        count,
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("Nothing is deleted. Each file is moved, then checked, one at "
                       "a time."));
    // The handlers are attached before start(), so that no report can come before there is someone
    // to receive it.
    job->on_report<RowOutcome>(this, [this](const RowOutcome& r) { mark(r.row, r.outcome); });
    connect(job, &worker::Job::step, this, [this](int n, int total, const QString& current) {
        activity_->step(n, total, current);
    });
    job->on_done<problems::MoveResult>(this,
                                       [this](const problems::MoveResult& res) { moved(res); });
    connect(job, &worker::Job::failed, this, &HealthPage::move_failed);
    job->start();
}

// Shows one file's outcome in the table while the move goes on. `row` counts in the list the job
// was started with, so it fits only as long as the model holds that list.
void HealthPage::mark(std::int64_t row, const problems::Outcome& outcome) {
    const int r = int(row);
    if (r < 0 || r >= model_->rowCount()) return;
    model_->mark(r, outcome);
    if (outcome.kind == problems::Outcome::Moved) {
        // A moved file is no longer where the row says: its row is deselected so its outcome
        // colour shows, and the preview lets go of it.
        const QModelIndex at = model_->index(r, 0);
        table_->selectionModel()->select(at,
                                         QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        // Only the preview of this very file is emptied; a preview of another file stays as it is.
        if (preview_->path() == items()[std::size_t(r)].path) preview_->show_file({});
    }
    // The view scrolls for every outcome, moved or not, so the table follows the job down the
    // list.
    table_->scrollTo(model_->index(r, 0));
}

// Ends a move that broke off with an error. Files moved before the error stay in Quarantine, so
// the library is told of a change here just as after a full run.
void HealthPage::move_failed(const QString& error) {
    job_ = nullptr;
    activity_->finish(QStringLiteral("Stopped because of a problem"),
                      error + QStringLiteral("\nEverything moved before this is safe in "
                                             "Quarantine and can be undone from History."),
                      {}, false);
    services_.library().data_changed();
}

// ---- Move result and undo --------------------------------------------------------------------

void HealthPage::moved(const problems::MoveResult& res) {
    // Cleared first, since undo() and empty_quarantine(), which the result's buttons call, both
    // refuse while job_ is set.
    job_ = nullptr;
    if (kind_->currentIndex() == problems::Copies) {
        // Groups left with one copy are no longer duplicates; the rebuild replaces them soon.
        QSet<QString> gone;
        for (const problems::Entry& e : items()) gone.insert(e.path);
        if (const services::DupeGroups groups = services_.library().dupe_groups()) {
            auto kept = std::make_shared<std::vector<dupes::Group>>();
            for (const dupes::Group& g : *groups) {
                // A copy can consist of several files and counts as left only when none of them is
                // in `gone`. A group of three copies with one gone has two left and stays; with
                // two gone it has one left and is dropped.
                int left = 0;
                for (const auto& copy : g.copies)
                    if (std::none_of(copy.begin(), copy.end(),
                                     [&gone](const QString& p) { return gone.contains(p); }))
                        ++left;
                if (left > 1) kept->push_back(g);
            }
            // The trimmed groups go in before data_changed(), so whoever reads the groups in
            // answer to that signal gets the new ones. The old vector is shared and const, which
            // is why a new one is built.
            services_.library().set_dupe_groups(std::move(kept));
        }
    }
    services_.library().data_changed();

    const Summary summary = move_summary(res);
    std::vector<activity::Action> acts;
    // At most three folders get a button. A single one needs no name; with several, each is named
    // after the folder that holds it, so a Quarantine folder inside "Songs" reads "Open Songs".
    for (int i = 0; i < std::min<int>(3, int(res.qdirs.size())); ++i) {
        const QString q = res.qdirs[i];
        acts.emplace_back(res.qdirs.size() == 1
                              ? QStringLiteral("Open Quarantine folder")
                              : QStringLiteral("Open ") + paths::name(paths::parent(q)),
                          [q] { activity::open_folder(q); });
    }
    if (res.n != 0) {
        // `res` is only a reference, and the button may be pressed long after this call, so the
        // callback keeps its own copy of the batch.
        const QString batch = res.batch;
        acts.emplace_back(QStringLiteral("Undo this"), [this, batch] { undo(batch); });
        acts.emplace_back(QStringLiteral("Empty Quarantine to free space\u2026"),
                          [this] { empty_quarantine(); });
    }
    // The files just moved in change what the empty button should say, so the size is counted
    // again.
    label_empty();
    activity_->finish(summary.head, summary.detail, std::move(acts));
    if (res.qdirs.size() > 1) {
        // Each folder's button keeps the folder's name and whole path, so the row can cut it.
        for (int i = 0; i < std::min<int>(3, int(res.qdirs.size())); ++i) {
            const QString name = paths::name(paths::parent(res.qdirs[i]));
            QHBoxLayout* row = activity_->actions();
            for (int j = 0; j < row->count(); ++j) {
                // The buttons are found by their text. Two libraries may both be called "Songs";
                // the property set on the first match makes the next pass skip it and take the
                // second button, so each gets its own path.
                auto* b = qobject_cast<QPushButton*>(row->itemAt(j)->widget());
                if (b == nullptr || b->text() != QStringLiteral("Open ") + name ||
                    b->property(kFolderName).isValid())
                    continue;
                b->setProperty(kFolderName, name);
                b->setToolTip(QStringLiteral("Open ") + paths::tidy(paths::parent(res.qdirs[i])));
                break;
            }
        }
        fit_result_buttons();
        // Again once the panel is laid out and its row's width is known.
        QTimer::singleShot(0, this, [this] { fit_result_buttons(); });
    }
    kind_->setEnabled(true);
}

// Shares the width of the result row among the folder buttons and cuts their names to fit. The
// other buttons keep their full width. It can run again at any width, because it starts from the
// whole name kept in the property and not from the text on show.
void HealthPage::fit_result_buttons() {
    QHBoxLayout* row = activity_->actions();
    std::vector<QPushButton*> folders;
    int others = 0;
    int buttons = 0;
    for (int i = 0; i < row->count(); ++i) {
        // Stretches and spacers in the row have no widget, so the cast gives null for them.
        auto* b = qobject_cast<QPushButton*>(row->itemAt(i)->widget());
        if (b == nullptr) continue;
        ++buttons;
        if (b->property(kFolderName).isValid())
            folders.push_back(b);
        else
            others += std::max(b->sizeHint().width(), b->minimumWidth());
    }
    if (folders.empty()) return;
    // The row's width once the panel is laid out; before that, the page's column less the
    // panel's margins.
    const QMargins page = layout()->contentsMargins();
    const QMargins margins = activity_->layout()->contentsMargins();
    const int across = row->geometry().width() > 0 ? row->geometry().width()
                                                   : width() - page.left() - page.right() -
                                                         margins.left() - margins.right();
    // A layout can report a negative spacing when no single value is set, and that would add room
    // that isn't there.
    const int spacing = std::max(0, row->spacing());
    // One gap is taken off per button. With 900 pixels across, a spacing of 6, four buttons and
    // 400 pixels of others, 900 - 24 - 400 leaves 476, or 238 for each of two folder buttons.
    const int room = across - spacing * buttons - others;
    const int each = room / static_cast<int>(folders.size());
    for (QPushButton* b : folders) {
        const QString name = b->property(kFolderName).toString();
        const QString open = QStringLiteral("Open ");
        b->setText(open + name);
        const QFontMetrics fm = b->fontMetrics();
        // The whole text is set before measuring, so that the size hint and the text width belong
        // together and their difference is the button's frame and padding. With 238 pixels each,
        // 40 of chrome and 35 for "Open ", the name gets 163.
        const int chrome = b->sizeHint().width() - fm.horizontalAdvance(open + name);
        const int text_room = each - chrome - fm.horizontalAdvance(open);
        b->setText(open + fm.elidedText(name, Qt::ElideMiddle, std::max(0, text_room)));
    }
}

// Puts a whole batch back. The callback runs only after a successful undo, so holding_ stays set
// when the undo fails.
void HealthPage::undo(const QString& batch) {
    if (job_ || undo_job_) return;
    undo_job_ =
        undo_in_background(services_, *activity_, batch, QStringLiteral("files where they were"),
                           [this] { holding_ = false; });
}

// ---- Quarantine size -------------------------------------------------------------------------

void HealthPage::show_qsize(const Size& qsize) {
    // While the panel is busy the button keeps its text and state.
    if (activity_->busy()) return;
    const auto [n, size] = qsize;
    if (n != 0)
        empty_->setText(QStringLiteral("Empty Quarantine (") + with_s(n, QStringLiteral("file")) +
                        QStringLiteral(", ") + gb(size) + QLatin1Char(')'));
    else
        empty_->setText(QStringLiteral("Quarantine is empty"));
    // The button stays off while a listing runs, which is why the listing's handlers clear
    // list_job_ before they call this.
    empty_->setEnabled(n != 0 && !list_job_);
}

// Counts Quarantine in the background for the button's text. Only one count runs at a time, and a
// call made during it is dropped.
void HealthPage::label_empty() {
    if (qjob_) return;
    const QString db_path = services_.db_path();
    auto* job = worker::make(services_, [db_path](worker::Job&) {
        const auto [n, bytes] = quarantine::quarantine_size(db::connect(db_path));
        return Size{n, bytes};
    });
    job->on_done<Size>(this, [this](const Size& size) {
        qjob_ = nullptr;
        // Kept beyond this page's life, and used by empty_quarantine() to restore the button when
        // a listing fails.
        Memory::of(services_).qsize = size;
        show_qsize(size);
    });
    connect(job, &worker::Job::failed, this, [this](const QString&) { qjob_ = nullptr; });
    // Set before start(), so the handlers that clear it cannot run ahead of the assignment and
    // leave a finished job behind.
    qjob_ = job;
    job->start();
}

// ---- Emptying Quarantine ---------------------------------------------------------------------

void HealthPage::pick_list(int kind, bool unless_busy) {
    // A disabled picker is the sign of being busy, since apply() turns it off for the length of a
    // move.
    if (unless_busy && !kind_->isEnabled()) return;
    kind_->setCurrentIndex(kind);
}

// Starts the emptying and returns at once. The result is the refusal text, or an empty string when
// a listing was started or is already running; empty does not mean that anything has been deleted.
QString HealthPage::empty_quarantine() {
    if (changing_files()) {
        const QString refusal = QStringLiteral(
            "Quarantine can't be emptied while files are being moved, put back or deleted. "
            "Try again once that has finished.");
        info_->setText(refusal);
        return refusal;
    }
    if (list_job_) return {};  // the listing is on its way; its warning follows
    // What is in Quarantine is listed afresh: the warning names this list and the emptying
    // deletes exactly this list.
    empty_->setEnabled(false);
    const QString db_path = services_.db_path();
    auto* job = worker::make(
        services_, [db_path](worker::Job&) { return quarantine::listing(db::connect(db_path)); });
    job->on_done<std::vector<quarantine::Listed>>(
        this, [this](const std::vector<quarantine::Listed>& rows) {
            list_job_ = nullptr;
            listed_for_emptying(rows);
        });
    connect(job, &worker::Job::failed, this, [this](const QString& error) {
        list_job_ = nullptr;
        if (const auto& q = Memory::of(services_).qsize) show_qsize(*q);
        // Only the first 120 characters of the error are shown, to keep the line short.
        info_->setText(QStringLiteral("Couldn't look through Quarantine: ") + error.left(120));
    });
    list_job_ = job;
    job->start();
    return {};
}

// Second step of emptying: shows the fresh figures, asks, and hands the same rows on to purge().
// An empty list ends here, with the button reading "Quarantine is empty".
void HealthPage::listed_for_emptying(const std::vector<quarantine::Listed>& rows) {
    std::int64_t size = 0;
    for (const quarantine::Listed& r : rows) size += r.bytes;
    const auto n = std::int64_t(rows.size());
    show_qsize({n, size});
    if (n == 0) return;
    // Checked again because a move or an undo may have begun while the listing ran.
    if (changing_files()) {
        info_->setText(QStringLiteral(
            "Quarantine can't be emptied while files are being moved, put back or deleted. "
            "Try again once that has finished."));
        return;
    }
    const bool go = dialogs::current().confirm_destructive(
        this, QStringLiteral("Empty Quarantine"),
        QStringLiteral("Permanently delete ") + nfiles(n) + QStringLiteral(" (") + gb(size) +
            QStringLiteral(") from Quarantine?\n\nThis frees the space, but it can't be undone. "
                           "Only files this app put in Quarantine are deleted. Your library "
                           "itself isn't touched."),
        QStringLiteral("Delete ") + nfiles(n));
    // The box waited for the user: a move may have begun meanwhile.
    if (!go || changing_files()) return;
    purge(rows);
}

// Last step: deletes exactly `rows`, which the job copies because the reference ends with the
// caller. Callers must have the user's consent and have checked changing_files().
void HealthPage::purge(const std::vector<quarantine::Listed>& rows) {
    empty_->setEnabled(false);
    fix_->setEnabled(false);
    const auto n = std::int64_t(rows.size());
    const config::Json settings = services_.settings().values();
    const QString db_path = services_.db_path();
    auto* job = worker::make(services_, [rows, settings, db_path](worker::Job& j) {
        Purged out;
        out.result = quarantine::purge_listed(db::connect(db_path), settings, rows, j.ticker(),
                                              j.should_stop());
        // Read inside the job once the deleting has ended, so purged() can tell a stopped run from
        // a full one.
        out.stopped = j.stopped();
        return out;
    });
    // From here changing_files() is true, and no move or second purge can start until a handler
    // clears this.
    job_ = job;
    QPointer<worker::Job> stopper = job;
    activity_->begin(
        QStringLiteral("Deleting ") + nfiles(n) + QStringLiteral(" from Quarantine"), n,
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("Only files this app put in Quarantine."));
    connect(job, &worker::Job::step, this, [this](int done, int total, const QString& current) {
        activity_->step(done, total, current);
    });
    job->on_done<Purged>(this, [this](const Purged& end) { purged(end); });
    connect(job, &worker::Job::failed, this, &HealthPage::purge_failed);
    job->start();
}

// Shows the result, marked as a failure if even one file could not be deleted. The held list is
// let go before load() runs.
void HealthPage::purged(const Purged& end) {
    job_ = nullptr;
    const std::int64_t failed = end.result.could_not;
    const Summary summary =
        purge_summary(end.result.deleted, end.result.bytes, failed, end.stopped);
    activity_->finish(summary.head, summary.detail, {}, failed == 0);
    holding_ = false;
    kind_->setEnabled(true);
    services_.library().data_changed();
    load();
}

// Files deleted before the error are gone for good, so the library is told of a change here too.
void HealthPage::purge_failed(const QString& error) {
    job_ = nullptr;
    activity_->finish(QStringLiteral("Stopped because of a problem"), purge_failure(error), {},
                      false);
    services_.library().data_changed();
}

}  // namespace pages
