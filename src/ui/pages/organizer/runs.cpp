/*
 * Carries out the page's background work: renaming the files of the previewed plan, looking inside
 * zips, fixing the names found there, and undoing a batch. A run is set up on the UI thread, where
 * a worker job gets its own copies of what it needs, is announced with job_started and is started
 * last. Its handler calls job_ended before it touches the activity panel, then refreshes the
 * buttons. Looking inside zips leads on to the fix once the user agrees, and a run that changed
 * something hands its batch to undo.
 */
#include "ui/pages/organizer/organizer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/moves/journal.h"
#include "ui/pages/helpers.h"
#include "ui/pages/organizer/parts.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"

namespace pages {

using namespace organizer_parts;

// ---- Renaming -----------------------------------------------------------------------------------

void OrganizerPage::apply() {
    // plan_ready_ is cleared when a rename starts and again when it ends or fails, so one preview
    // can't be applied twice.
    if (working_ || activity_->running() || !plan_ready_ || plan().empty()) return;
    const qint64 count = qint64(plan().size());
    if (!dialogs::current().ask(this, QStringLiteral("Rename"),
                                QStringLiteral("Rename ") + n_text(count) +
                                    QStringLiteral(" files?\n\nYou can undo it from History.")))
        return;
    services::Settings& settings = services_.settings();
    // The rules are stored and saved before any file is touched. A failed save returns while
    // plan_ready_ is still true, so the same preview can be tried again.
    settings.values()["filing"] = rules();
    try {
        settings.save();
    } catch (const std::exception& e) {
        dialogs::current().inform(this, QStringLiteral("Rename"),
                                  QStringLiteral("Couldn't save your filing rules, so nothing was "
                                                 "renamed.\n\n") +
                                      QString::fromUtf8(e.what()),
                                  true);
        return;
    }
    const QString label =
        QStringLiteral("Rename to ") +
        pattern_words(config::get_text(settings.values()["filing"], "pattern", kDefaultPattern));
    plan_ready_ = false;
    // The work takes the landed preview along and lets go of it on its own thread.
    auto* job = worker::make(
        services_, [db = services_.db_path(), held = landed_, label](worker::Job& self) mutable {
            // Moving out of `held` needs the mutable lambda. `plan` below refers into this
            // preview, so `preview` has to live until the job returns.
            const std::shared_ptr<const PreviewResult> preview = std::move(held);
            const auto& plan = preview->plan;
            db::Connection& con = db::connect(db);
            const core::Progress tick = self.ticker();
            qint64 handled = 0;
            const QString batch = filing::apply(
                con, plan, label,
                [&](std::int64_t n, std::int64_t total, const QString& name) {
                    // Keeps the last progress number, so a stopped run can tell how far it got: if
                    // the last call said 40 of 100, handled is 40 while the total stays 100.
                    handled = n;
                    tick(n, total, name);
                },
                self.should_stop());
            // The number done is the journal's count for this batch, not the progress number:
            // files gone through and files renamed can differ.
            return RunEnd{journal::done_count(con, batch, QStringLiteral("rename")),
                          qint64(plan.size()), handled, batch, self.stopped()};
        });
    job_started(job, QStringLiteral("Renaming ") + n_text(count) + QStringLiteral(" files"), count,
                QStringLiteral("Each rename is written down first, so it can always be undone."));
    report_run(job, &OrganizerPage::renamed);
    job->start();
}

void OrganizerPage::renamed(const RunEnd& end) {
    const qint64 moved = end.done;
    const QString& batch = end.batch;
    const Outcome out = rename_outcome(moved, end.total, end.handled, end.stopped);
    // The plan is spent (a preview that landed meanwhile knew the old names): the button waits
    // for the preview the rebuild brings.
    plan_ready_ = false;
    // Undo is offered only when something was renamed. The lambda captures `batch` by value, which
    // copies the string, because `end` is only a reference and the button outlives this call.
    std::vector<activity::Action> actions;
    if (moved > 0)
        actions.emplace_back(QStringLiteral("Undo this"),
                             [this, batch] { undo(batch, QStringLiteral("names")); });
    job_ended();
    activity_->finish(out.head, out.detail, std::move(actions));
    update_buttons();
    services_.library().data_changed();
}

// A failure part way does not take back the renames already made. So the plan is dropped, the
// message points to History, and the library is told of a change just as after a full run.
void OrganizerPage::failed(const QString& e) {
    plan_ready_ = false;
    job_ended();
    activity_->finish(QStringLiteral("Stopped because of a problem"),
                      e + QLatin1Char('\n') + kHistoryLine, {}, false);
    update_buttons();
    services_.library().data_changed();
}

// ---- Names inside zips --------------------------------------------------------------------------

void OrganizerPage::find_inside() {
    if (working_ || activity_->running()) return;
    // The job gets the database path and connects on its own thread, rather than borrowing the UI
    // thread's connection.
    auto* job = worker::make(services_, [db = services_.db_path()](worker::Job& self) {
        return look_inside(db::connect(db), self.ticker(), self.should_stop());
    });
    job_started(job, QStringLiteral("Looking inside your zips"), 1,
                QStringLiteral("Only reading. Nothing is changed."));
    // Both outcomes are connected before start(), so neither can arrive unheard. A failed look has
    // its own handler instead of failed(): it only read, so the rename preview stays usable and no
    // data change is announced.
    job->on_done<ZipLook>(this, [this](const ZipLook& look) { found_inside(look); });
    connect(job, &worker::Job::failed, this, [this](const QString& e) {
        job_ended();
        dismiss_panel();
        info_->setText(QStringLiteral("Stopped: ") + e);
    });
    job->start();
}

// An empty plan after a stopped look must not claim that every zip matches, so the two cases are
// worded apart. A stopped look that did find something goes on to the question with what it has.
void OrganizerPage::found_inside(const ZipLook& found) {
    const ZipLook* look = &found;
    job_ended();
    if (look->plan.empty()) {
        if (look->stopped) {
            activity_->finish(stopped_look(*look),
                              QStringLiteral("None of those needs fixing. Nothing was changed."));
        } else {
            activity_->finish(QStringLiteral("Every zip's inside names already match the zip"),
                              QStringLiteral("Nothing to fix."));
        }
        update_buttons();
        return;
    }
    dismiss_panel();
    const QString count = n_text(qint64(look->plan.size()));
    if (!dialogs::current().ask(this, QStringLiteral("Fix names inside zips"),
                                zip_question(*look))) {
        info_->setText(count + QStringLiteral(" zips could be fixed. Nothing was changed."));
        return;
    }
    // fix_inside copies the plan into its job, so `found` may go away once this returns.
    fix_inside(look->plan);
}

// Has no check for other work of its own: it relies on found_inside having ended the look and
// dismissed its panel first.
void OrganizerPage::fix_inside(const zipfix::Plan& plan) {
    const qint64 count = qint64(plan.size());
    services::Settings& settings = services_.settings();
    // The fix reads its own copy of the settings, so edits made meanwhile cannot race it.
    auto* job = worker::make(
        services_,
        [db = services_.db_path(), plan, settings = settings.values(),
         roots = config::get_text_list(settings.values(), "library_folders")](worker::Job& self) {
            const zipfix::ApplyResult r =
                zipfix::apply(db::connect(db), settings, plan, roots, zipfix::DEFAULT_LABEL,
                              self.ticker(), self.should_stop());
            // For 12 zips, a stop after 5 of which 4 were fixed gives done 4, total 12, handled 5.
            return RunEnd{qint64(r.fixed), qint64(plan.size()), qint64(r.handled), r.batch,
                          self.stopped()};
        });
    job_started(job,
                QStringLiteral("Fixing names inside ") + n_text(count) + QStringLiteral(" zips"),
                count,
                QStringLiteral("Each zip is rebuilt and checked before the original goes to "
                               "Quarantine."));
    report_run(job, &OrganizerPage::fixed_inside);
    job->start();
}

void OrganizerPage::fixed_inside(const RunEnd& end) {
    const qint64 fixed = end.done;
    const QString& batch = end.batch;
    const Outcome out = zip_fix_outcome(fixed, end.total, end.handled, end.stopped);
    std::vector<activity::Action> actions;
    if (fixed > 0)
        actions.emplace_back(QStringLiteral("Undo this"),
                             [this, batch] { undo(batch, QStringLiteral("zips")); });
    // The job is ended before the result is shown, and the buttons are refreshed after both, so
    // they reflect the final state.
    job_ended();
    activity_->finish(out.head, out.detail, std::move(actions));
    update_buttons();
    services_.library().data_changed();
}

void OrganizerPage::dismiss_panel() {
    // A running activity is finished with an empty result first, so that there is only a result
    // left to close.
    if (activity_->running()) activity_->finish({});
    activity_->close_result();
}

void OrganizerPage::undo(const QString& batch, const QString& what) {
    // Checked again here because the Undo button stays on show after its run, and other work may
    // have begun by the time it is clicked.
    if (working_ || activity_->running()) return;
    try {
        undo_in_background(services_, *activity_, batch, what, [this] { update_buttons(); });
    } catch (const std::exception& e) {
        // The count before the undo could not be read: nothing was started.
        activity_->finish(QStringLiteral("Undo stopped because of a problem"),
                          QString::fromUtf8(e.what()), {}, false);
    }
    // Refreshes the buttons for the state right after the start or the failed start; the callback
    // above serves the undo's later refresh.
    update_buttons();
}

}  // namespace pages
