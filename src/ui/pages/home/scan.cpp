/*
 * Runs a scan in a worker job and shows its progress on the Home page. Reports pass through a
 * `ReportPace` on the job's side, then `queue_progress` on the UI thread, which keeps the newest
 * until a zero timer or a change of pass has `progress` draw it. The job ends in `scanned` or
 * `scan_failed`; both draw what is still queued, reset the page with `scan_ui_idle` and then start
 * work that had to wait. While `scanning_` is set, the cards and the line belong to the scan and
 * health results are not drawn.
 */
#include "ui/pages/home/home.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/moves/checkup.h"
#include "ui/look/waves.h"
#include "ui/pages/card.h"
#include "ui/pages/helpers.h"
#include "ui/pages/home/pace.h"
#include "ui/pages/home/parts.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"

namespace pages {

using namespace home_parts;

// ---- Scans ----------------------------------------------------------------------------------

void HomePage::set_scan_buttons() {
    // Works from the two flags alone, so it must be called after either of them changes.
    const bool idle = !scanning_ && !forget_job_;
    scan_btn_->setEnabled(idle);
    deep_btn_->setEnabled(idle);
}

void HomePage::scan(bool deep) {
    // The same condition as for the buttons, tested again because `scan` is public and can be
    // called without them. It keeps a scan and the forgetting of removed folders from working on
    // the index together.
    if (scanning_ || forget_job_) return;
    const QStringList folders = config::get_text_list(settings(), "library_folders");
    // With no folder yet, the button leads to the folder picker. The scan doesn't start by itself
    // afterwards; it takes another press.
    if (folders.isEmpty()) {
        add_folder();
        return;
    }
    const QSet<QString> skip = folded(config::get_text_list(settings(), "scan_skip"));
    QStringList roots;
    for (const QString& folder : folders) {
        if (!skip.contains(paths::fold(folder))) roots.append(folder);
    }
    if (roots.isEmpty()) {
        status_->setText(QStringLiteral("Tick at least one folder to scan."));
        return;
    }

    // The totals of the last complete listings give pass 1 its bar, when every root has one.
    db::Connection& con = db::connect(services_.db_path());
    std::int64_t known = 0;
    for (const QString& root : roots) {
        // A 0 means no total is stored for this root, and a partial sum would make the bar fill
        // too early. Totals of 5,000 and 300 give a bar to 5,300, while 5,000 and 0 give no bar.
        const std::int64_t total = library_files::stored_total(con, root);
        if (total == 0) {
            known = 0;
            break;
        }
        known += total;
    }

    // Set only after the early returns and the database reads, so leaving or failing above keeps
    // the page idle.
    scanning_ = true;
    listed_ = false;
    live_broken_ = 0;
    live_warn_ = 0;
    set_scan_buttons();
    stop_btn_->show();
    // At least 1, because a QProgressBar with the range 0 to 0 turns into a busy indicator.
    bar_->setRange(0, clamp_int(std::max<std::int64_t>(1, known)));
    bar_->setValue(0);
    bar_->setVisible(known > 0);
    wave_->busy(true);
    // The 0 on screen matches `live_broken_` and `live_warn_`, from which `tally` starts counting.
    for (Card* card : {c_broken_, c_warn_}) {
        card->set_count(QStringLiteral("0"));
        card->sub()->setText(QStringLiteral("Counting as we scan…"));
    }
    for (Card* card : {c_dupes_, c_names_}) {
        card->set_count(QStringLiteral("…"));
        card->sub()->setText(QStringLiteral("Worked out when the scan finishes"));
    }

    auto* job = worker::make(services_, [db = services_.db_path(), roots, deep,
                                         settings = settings()](worker::Job& self) {
        // Lives inside the job's function, so taking, holding and sending reports all happen on
        // the job's thread.
        ReportPace pace([&self](const checkup::ScanReport& r) { self.report(r); }, kReportGapMs);
        checkup::ScanOutcome outcome = checkup::scan(
            db::connect(db), roots, deep, settings,
            [&pace](const checkup::ScanReport& r) { pace.take(r); }, self.should_stop());
        // Sends the report still held before the outcome is returned, so the last state of the
        // scan isn't lost.
        pace.finish();
        return outcome;
    });
    job->on_report<checkup::ScanReport>(
        this, [this](const checkup::ScanReport& r) { action([&] { queue_progress(r); }); });
    job->on_done<checkup::ScanOutcome>(
        this, [this](const checkup::ScanOutcome& outcome) { action([&] { scanned(outcome); }); });
    connect(job, &worker::Job::failed, this,
            [this](const QString& error) { action([&] { scan_failed(error); }); });
    // `job_` is a QPointer and turns null when the job is deleted, which is what `stop_scan`
    // tests.
    job_ = job;
    job->start();
}

void HomePage::deep_scan() {
    const bool go = dialogs::current().ask(
        this, QStringLiteral("Deep scan"),
        QStringLiteral("A Deep scan unpacks every zip to make sure nothing inside is damaged.\n\n"
                       "On a big library this can take hours (good for overnight). You can keep "
                       "using the computer, press Stop any time, and it picks up where it left "
                       "off next time.\n\nStart a Deep scan?"));
    if (go) scan(true);
}

void HomePage::stop_scan() {
    if (!job_) return;
    // Only a request: the page stays in its scanning state until the job has ended and `scanned`
    // or `scan_failed` resets it.
    job_->stop();
    status_->setText(QStringLiteral("Stopping… (everything checked so far is kept)"));
}

void HomePage::progress(const checkup::ScanReport& r) {
    using Pass = checkup::ScanReport::Pass;
    switch (r.pass) {
        case Pass::Listing:
            tally(r.broken, r.warn);
            line_->setText(QStringLiteral("Scanning… ") + nfiles(r.done) +
                           QStringLiteral(" so far."));
            // `isHidden` tells whether the bar itself was hidden, where `isVisible` would also be
            // false while another page is in front. Once the count passes the remembered total,
            // say 5,301 of 5,300, the bar is hidden and this test keeps it so for the rest of the
            // pass.
            if (!bar_->isHidden()) {
                // More than the remembered totals: the bar goes for the rest of the listing.
                if (r.done > bar_->maximum()) {
                    bar_->hide();
                } else {
                    bar_->setValue(clamp_int(r.done));
                }
            }
            status_->setText(
                sep(r.done) + QStringLiteral(" files looked at · ") + sep(r.checked) +
                (r.deep ? QStringLiteral(" deep-checked · ") : QStringLiteral(" checked · ")) +
                r.folder);
            break;
        case Pass::Opening:
            // `listed_` limits this to once per scan, even if another report with `done` 0
            // follows.
            if (r.done == 0 && !listed_) {
                // Songs listed so far become searchable while their files are opened.
                listed_ = true;
                services_.library().data_changed();
            }
            tally(r.broken, r.warn);
            show_bar(r.done, r.total);
            line_->setText(QStringLiteral("Listed every file. Checking inside ") + sep(r.done) +
                           QStringLiteral(" of ") + sep(r.total) + QStringLiteral("…"));
            status_->setText(
                r.folder.isEmpty()
                    ? QStringLiteral("Opening each song once to make sure it plays")
                    : QStringLiteral("Opening each song once to make sure it plays · ") + r.folder);
            break;
        case Pass::Copies:
            show_bar(r.done, r.total);
            // Before there is anything to compare, both numbers are 0 and "0 of 0" would say
            // nothing.
            status_->setText(r.total == 0 && r.done == 0
                                 ? QStringLiteral("Looking for extra copies…")
                                 : QStringLiteral("Comparing possible copies ") + sep(r.done) +
                                       QStringLiteral(" of ") + sep(r.total) + QStringLiteral("…"));
            break;
    }
}

void HomePage::queue_progress(const checkup::ScanReport& r) {
    // If Listing reports 10, 20 and 30 wait in the queue, each replaces the one before and only 30
    // is drawn. When Opening 0 comes next, 30 is drawn first; Opening 0 is then drawn as soon as
    // another report follows, or by the timer.
    if (queued_ && (queued_->pass != r.pass || queued_->done == 0)) show_queued();
    queued_ = r;
    if (queue_timer_ == nullptr) {
        // A zero timer runs once the events waiting in the queue have been delivered.
        queue_timer_ = new QTimer(this);
        queue_timer_->setSingleShot(true);
        queue_timer_->setInterval(0);
        connect(queue_timer_, &QTimer::timeout, this,
                [this] { action([this] { show_queued(); }); });
    }
    // A timer already running serves the newer report too, since it draws whatever is in `queued_`
    // when it fires.
    if (!queue_timer_->isActive()) queue_timer_->start();
}

void HomePage::show_queued() {
    if (!queued_) return;
    // Emptied before drawing, so a report whose drawing fails isn't drawn a second time. The timer
    // may also fire after `scanned` has drawn the last report, and then finds nothing here.
    const checkup::ScanReport r = *std::exchange(queued_, std::nullopt);
    progress(r);
}

void HomePage::show_bar(std::int64_t done, std::int64_t total) {
    bar_->setVisible(total > 0);
    bar_->setRange(0, clamp_int(std::max<std::int64_t>(1, total)));
    bar_->setValue(clamp_int(done));
}

// Only a changed number starts a count-up. Reports can come every 40 ms and a count-up lasts 600
// ms, so restarting it for equal numbers would keep it from ever getting far.
void HomePage::tally(std::int64_t broken, std::int64_t warn) {
    if (broken != live_broken_) {
        count_up(c_broken_, broken_anim_, live_broken_, broken);
        live_broken_ = broken;
    }
    if (warn != live_warn_) {
        count_up(c_warn_, warn_anim_, live_warn_, warn);
        live_warn_ = warn;
    }
}

// `anim` refers to the caller's member, so the animation made on first use is kept there and used
// again. The card is its parent and deletes it.
void HomePage::count_up(Card* card, QVariantAnimation*& anim, std::int64_t from, std::int64_t to) {
    if (anim == nullptr) {
        anim = new QVariantAnimation(card);
        anim->setObjectName(QStringLiteral("count"));
        anim->setEasingCurve(QEasingCurve::OutCubic);
        connect(anim, &QVariantAnimation::valueChanged, card, [card](const QVariant& v) {
            card->set_count(sep(static_cast<std::int64_t>(numbers::round_half_even(v.toDouble()))));
        });
    }
    // From the previous target, also when the last count-up was cut short.
    anim->stop();
    anim->setDuration(600);
    anim->setStartValue(static_cast<double>(from));
    anim->setEndValue(static_cast<double>(to));
    anim->start();
}

void HomePage::scan_ui_idle() {
    // Cleared before `set_scan_buttons`, which reads it.
    scanning_ = false;
    for (QVariantAnimation* anim : {broken_anim_, warn_anim_}) {
        // A count-up still running would go on writing scan figures over the counts of the next
        // health refresh.
        if (anim != nullptr) anim->stop();
    }
    wave_->busy(false);
    set_scan_buttons();
    stop_btn_->hide();
    bar_->hide();
}

void HomePage::scanned(const checkup::ScanOutcome& outcome) {
    // Drawn first, because the timer would otherwise put this progress text over the closing
    // message.
    show_queued();
    scan_ui_idle();
    // The groups go in before `data_changed`, so a health job started after it reads the new ones.
    // `scanning_` is already false by then, or `show_counts` would drop the result.
    if (outcome.groups) services_.library().set_dupe_groups(outcome.groups);
    services_.library().data_changed();
    const scanner::ScanResult& r = outcome.result;
    if (r.stopped) {
        status_->setText(QStringLiteral("Stopped after ") + nfiles(r.seen) +
                         QStringLiteral(". Everything checked so far is kept - scan again to "
                                        "pick up where it left off."));
    } else {
        QString text = QStringLiteral("Done: ") + nfiles(r.seen) + QStringLiteral(", ") +
                       sep(r.checked) + QStringLiteral(" newly checked.");
        if (r.unreadable != 0) {
            text += QStringLiteral(" ") + sep(r.unreadable) +
                    QStringLiteral(
                        " couldn't be opened (usually a folder path that's too long "
                        "for Windows) - shorten those folder names and scan again.");
        }
        // The scan itself can finish and only the search for copies be cut short, so this is added
        // to the "Done" text and doesn't replace it.
        if (outcome.dupes_stopped) {
            text += QStringLiteral(
                " The search for extra copies was stopped, so the extra-copy "
                "count may be incomplete.");
        }
        status_->setText(text);
    }
    // A folder removed during the scan had to wait for its end, and its files are forgotten now.
    forget_removed();
}

void HomePage::scan_failed(const QString& error) {
    show_queued();
    scan_ui_idle();
    status_->setText(QStringLiteral("Scan stopped: ") + error);
    // There is no outcome to hand over, so the page refreshes itself, which replaces the "Counting
    // as we scan…" texts left on the cards.
    refresh();
    forget_removed();
}

}  // namespace pages
