/*
 * Shows the library folders, a health score and four problem counts, and runs the scans behind
 * them. scan() starts a worker job whose reports go to progress() and which ends in scanned() or
 * scan_failed(); start_health() starts another whose counts show_counts() puts on the cards. A
 * scan and the job that forgets removed folders exclude each other through scanning_ and
 * forget_job_. Each refresh() raises hgen_, so counts asked for before the newest refresh are
 * dropped. Folder and tick changes go into the settings in memory first and are then saved.
 */
#include "ui/pages/home.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <map>

#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/base/stacktrace.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/moves/checkup.h"
#include "ui/look/style.h"
#include "ui/look/waves.h"
#include "ui/pages/card.h"
#include "ui/pages/dialogs.h"
#include "ui/pages/helpers.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/preview.h"

namespace pages {

namespace {

QString sep(std::int64_t n) { return numbers::thousands(n); }

// The progress bar counts in int while file counts are 64-bit, so values are pinned instead of
// wrapped: -5 becomes 0 and 3,000,000,000 becomes INT_MAX.
int clamp_int(std::int64_t n) { return static_cast<int>(std::clamp<std::int64_t>(n, 0, INT_MAX)); }

// A user-interface action: an error it raises ends the action and goes to the log with its stack
// trace; the program goes on.
template <typename F>
void action(F&& f) {
    // Only exceptions derived from std::exception end here; anything else thrown passes on to the
    // caller.
    try {
        f();
    } catch (const std::exception& e) {
        std::cerr << stacktrace::report(e).toStdString() << std::endl;
    }
}

// Plain text stops Qt from guessing rich text, so a folder name or error message with "<b>" in it
// appears as typed.
QLabel* plain_label(const QString& text = {}) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Folder comparisons on this page go through paths::fold, so two spellings with the same folded
// form count as one folder. A set built here must be asked with a folded key too.
QSet<QString> folded(const QStringList& folders) {
    QSet<QString> out;
    for (const QString& f : folders) out.insert(paths::fold(f));
    return out;
}

// Starts from an explicit array, so an empty list is stored as an empty array and not as null.
config::Json json_list(const QStringList& texts) {
    config::Json list = config::Json::array();
    for (const QString& t : texts) list.push_back(t.toStdString());
    return list;
}

}  // namespace

// Blends linearly between the two stops around the score. For 50 the pair is 40 (red) and 60
// (orange), t is 0.5, and the channels come to 235.5, 117.5 and 67.5. From 60 to 78 both ends are
// orange, so the colour stands still there. A score below 0 stays red, because the first pair is
// red at both ends.
QString score_color(double v) {
    struct Stop {
        double at;
        style::Rgb colour;
    };
    static const style::Rgb red{229, 72, 77};
    static const style::Rgb orange{242, 163, 58};
    static const style::Rgb green{63, 191, 108};
    static const Stop stops[] = {{0, red},     {40, red},   {60, orange},
                                 {78, orange}, {92, green}, {100, green}};
    for (std::size_t i = 0; i + 1 < std::size(stops); ++i) {
        const Stop& a = stops[i];
        const Stop& b = stops[i + 1];
        // The stops must stay in rising order: the first pair whose upper end reaches v is taken,
        // so a score exactly on a stop, such as 60, uses the pair ending there with t = 1.
        if (v > b.at) continue;
        const double t = b.at == a.at ? 0.0 : (v - a.at) / (b.at - a.at);
        const auto channel = [t](int x, int y) { return x + (y - x) * t; };
        return style::hex(channel(a.colour.r, b.colour.r), channel(a.colour.g, b.colour.g),
                          channel(a.colour.b, b.colour.b));
    }
    // Reached only for scores above 100; the same green as the last stop.
    return QStringLiteral("#3fbf6c");
}

// ---- Construction and folders ---------------------------------------------------------------

HomePage::HomePage(services::Services& services, app::Shell& shell, QWidget* parent)
    : QWidget(parent), services_(services), shell_(shell) {
    auto* page = new QVBoxLayout(this);

    wave_ = new waves::WaveHeader;
    wave_->setMinimumHeight(230);
    auto* head = new QHBoxLayout(wave_);
    head->setContentsMargins(18, 10, 18, 70);
    auto* column = new QVBoxLayout;
    auto* h1 = new QLabel(QStringLiteral("Library Health"));
    h1->setObjectName(QStringLiteral("h1"));
    column->addWidget(h1);
    auto* score_row = new QHBoxLayout;
    score_ = plain_label(QStringLiteral("–"));
    score_->setObjectName(QStringLiteral("score"));
    gain_ = plain_label();
    gain_->setObjectName(QStringLiteral("gain"));
    gain_->hide();
    score_row->addWidget(score_);
    score_row->addWidget(gain_, 0, Qt::AlignVCenter);
    score_row->addStretch(1);
    column->addLayout(score_row);
    line_ = plain_label(
        QStringLiteral("Add your karaoke folders, then scan. Scanning only reads - nothing "
                       "changes."));
    line_->setObjectName(QStringLiteral("muted"));
    line_->setWordWrap(true);
    column->addWidget(line_);
    head->addLayout(column, 2);
    page->addWidget(wave_);

    // Builds the click handler of a card. The kind is captured by value, since the handler runs
    // long after this call, and goes through open_fix() to the fix page as the number of the list
    // to pick.
    const auto fix = [this](int kind) { return [this, kind] { action([&] { open_fix(kind); }); }; };
    c_broken_ = new Card(QStringLiteral("Broken files"), fix(0));
    c_dupes_ = new Card(QStringLiteral("Extra copies"), fix(1));
    c_names_ = new Card(QStringLiteral("Names to tidy"),
                        [this] { action([&] { shell_.show_page(QStringLiteral("organizer")); }); });
    c_warn_ = new Card(QStringLiteral("Worth a look"), fix(2));
    auto* grid = new QGridLayout;
    int col = 0;
    for (Card* card : {c_broken_, c_dupes_, c_names_, c_warn_}) grid->addWidget(card, 0, col++);
    page->addLayout(grid);

    folders_ = new QListWidget;
    folders_->setObjectName(QStringLiteral("folders"));
    folders_->setMaximumHeight(110);
    // Room around each row, so the tick stays off the list's edge; sizes only, the colours stay
    // the application's.
    folders_->setSpacing(3);
    folders_->setStyleSheet(QStringLiteral("QListWidget::item { padding: 3px 0px; }"));
    connect(folders_, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { action([&] { tick_changed(item); }); });
    page->addWidget(new QLabel(QStringLiteral("Your karaoke folders  ·  tick the ones to scan")));
    page->addWidget(folders_);

    bar_ = new QProgressBar;
    bar_->hide();
    page->addWidget(bar_);
    status_ = plain_label();
    status_->setObjectName(QStringLiteral("muted"));
    status_->setWordWrap(true);
    page->addWidget(status_);
    page->addStretch(1);

    auto* add = new QPushButton(QStringLiteral("Add folder…"));
    add->setObjectName(QStringLiteral("add_folder"));
    auto* remove = new QPushButton(QStringLiteral("Remove"));
    remove->setObjectName(QStringLiteral("remove_folder"));
    QHBoxLayout* bottom = footer({add, remove});
    stop_btn_ = new QPushButton(QStringLiteral("Stop"));
    stop_btn_->setObjectName(QStringLiteral("stop_scan"));
    stop_btn_->hide();
    deep_btn_ = new QPushButton(QStringLiteral("Deep scan…"));
    deep_btn_->setObjectName(QStringLiteral("deep_scan"));
    deep_btn_->setToolTip(
        QStringLiteral("Also unpacks every zip to prove nothing inside is damaged. Slow on big "
                       "libraries - good for overnight. Stops and resumes any time."));
    scan_btn_ = new QPushButton(QStringLiteral("Quick scan"));
    scan_btn_->setObjectName(QStringLiteral("primary"));
    scan_btn_->setToolTip(
        QStringLiteral("Checks new and changed files for the common problems. Fast."));
    bottom->addWidget(stop_btn_);
    bottom->addWidget(deep_btn_);
    bottom->addWidget(scan_btn_);
    page->addLayout(bottom);

    connect(add, &QPushButton::clicked, this, [this] { action([&] { add_folder(); }); });
    connect(remove, &QPushButton::clicked, this, [this] { action([&] { remove_folder(); }); });
    connect(deep_btn_, &QPushButton::clicked, this, [this] { action([&] { deep_scan(); }); });
    connect(stop_btn_, &QPushButton::clicked, this, [this] { action([&] { stop_scan(); }); });
    // The handler takes no argument, so the button's checked flag cannot end up as scan()'s deep
    // parameter; the default applies.
    connect(scan_btn_, &QPushButton::clicked, this, [this] { action([&] { scan(); }); });

    // Has to come last: refresh() fills the folder list and writes to the cards and the headline,
    // which must all exist by then.
    refresh();
}

HomePage::~HomePage() = default;

// Hands out the live settings by reference. A write through it counts at once for the rest of the
// page, but reaches the disk only with services_.settings().save().
config::Json& HomePage::settings() { return services_.settings().values(); }

// Rebuilds the list from the settings, so the current row is lost. The row shows a display form of
// the path, while Qt::UserRole keeps the stored text that tick_changed() and remove_folder() look
// up.
void HomePage::fill_folders() {
    folders_->clear();
    const QSet<QString> skip = folded(config::get_text_list(settings(), "scan_skip"));
    for (const QString& folder : config::get_text_list(settings(), "library_folders")) {
        auto* item = new QListWidgetItem(preview::nice(folder));
        item->setData(Qt::UserRole, folder);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Ticked before the row joins the list, so filling it raises no change.
        item->setCheckState(skip.contains(paths::fold(folder)) ? Qt::Unchecked : Qt::Checked);
        folders_->addItem(item);
    }
}

// The settings store the unticked folders, so a newly added folder is ticked unless its folded
// path is already in scan_skip. Ticking removes every spelling that folds to the same key;
// unticking appends the stored path.
void HomePage::tick_changed(QListWidgetItem* item) {
    QStringList skip = config::get_text_list(settings(), "scan_skip");
    QString folder = item->data(Qt::UserRole).toString();
    if (folder.isEmpty()) folder = item->text();
    if (item->checkState() == Qt::Checked) {
        const QString key = paths::fold(folder);
        skip.removeIf([&key](const QString& s) { return paths::fold(s) == key; });
    } else {
        skip.append(folder);
    }
    // std::unique only drops equal neighbours, so the sort must come first. It also keeps the
    // stored order independent of the order of clicks.
    std::sort(skip.begin(), skip.end(), scanner::code_point_less);
    skip.erase(std::unique(skip.begin(), skip.end()), skip.end());
    settings()["scan_skip"] = json_list(skip);
    services_.settings().save();
}

void HomePage::add_folder() {
    const QString chosen =
        dialogs().choose_folder(this, QStringLiteral("Pick a karaoke folder"), QString());
    if (chosen.isEmpty()) return;
    if (config::is_forbidden(chosen)) {
        dialogs().inform(this, QStringLiteral("Pick a folder"),
                         QStringLiteral("Pick the folder your songs are in, not a whole drive "
                                        "or a Windows folder."),
                         true);
        return;
    }
    // The tidied list may come back empty; value(0) then gives an empty string instead of reading
    // past the end, and the check below adds nothing.
    const QString folder = config::tidy_folders(QStringList{chosen}).value(0);
    QStringList folders = config::get_text_list(settings(), "library_folders");
    const QString key = paths::fold(folder);
    // Compares folded paths, so picking a listed folder again in another spelling adds no second
    // row.
    const bool known = std::any_of(folders.begin(), folders.end(),
                                   [&key](const QString& f) { return paths::fold(f) == key; });
    if (!folder.isEmpty() && !known) {
        folders.append(folder);
        settings()["library_folders"] = json_list(folders);
        services_.settings().save();
    }
    refresh();
}

// Removes the current row's folder from the settings, matching the stored text exactly. scan_skip
// is left as it is, so a folder that was unticked comes back unticked when it is added again.
void HomePage::remove_folder() {
    QListWidgetItem* item = folders_->currentItem();
    if (item == nullptr) return;
    QString folder = item->data(Qt::UserRole).toString();
    if (folder.isEmpty()) folder = item->text();
    QStringList folders = config::get_text_list(settings(), "library_folders");
    const qsizetype at = folders.indexOf(folder);
    if (at >= 0) folders.removeAt(at);
    settings()["library_folders"] = json_list(folders);
    // The index lets go of the files now outside every library folder, once no scan runs; also
    // when the settings file cannot be written, since the folder is gone for the rest of the run.
    forget_pending_ = true;
    forget_removed();
    services_.settings().save();
    refresh();
}

// Starts the clean-up of the index if one is owed and neither a scan nor another clean-up runs.
// Otherwise the flag stays set: a folder removed during a scan is handled when scanned() or
// scan_failed() calls here again.
void HomePage::forget_removed() {
    if (!forget_pending_ || scanning_ || forget_job_) return;
    // Cleared before the job starts, not after it. A removal while the job runs sets the flag
    // again, and the call at the job's end then starts a second pass with the shorter folder list.
    forget_pending_ = false;
    const QStringList folders = config::get_text_list(settings(), "library_folders");
    // The job gets copies of the database path and the folder list and no pointer to the page, so
    // later edits to the settings do not change what it works on.
    auto* job = new worker::Job(services_, [db = services_.db_path(), folders](worker::Job&) {
        db::Connection& con = db::connect(db);
        return QVariant::fromValue<qlonglong>(library_files::forget_outside(con, folders));
    });
    connect(job, &worker::Job::done, this, [this](const QVariant&) {
        // Must be cleared first: set_scan_buttons() and forget_removed() both read it, and would
        // otherwise still see a running job.
        forget_job_ = nullptr;
        set_scan_buttons();
        services_.library().data_changed();
        forget_removed();
    });
    connect(job, &worker::Job::failed, this, [this](const QString& error) {
        forget_job_ = nullptr;
        set_scan_buttons();
        status_->setText(QStringLiteral("Couldn't take the removed folder's songs out of the "
                                        "library: ") +
                         error);
        // The failed pass is not put back as pending, so an error that persists cannot restart the
        // job in a loop. This call only serves a removal made in the meantime. The next pass gets
        // the full list of remaining folders, so it covers the earlier removal as well.
        forget_removed();
    });
    forget_job_ = job;
    set_scan_buttons();
    job->start();
}

void HomePage::open_fix(int kind) {
    // While that page moves files to Quarantine its picker is off: it keeps the list it has.
    if (app::Fixes* fix = shell_.fixes()) fix->pick_list(kind, true);
    shell_.show_page(QStringLiteral("health"));
}

// ---- Scans ----------------------------------------------------------------------------------

void HomePage::set_scan_buttons() {
    // The one place that decides whether scans may start. Call it after each change of scanning_
    // or forget_job_, or the buttons keep their old state.
    const bool idle = !scanning_ && !forget_job_;
    scan_btn_->setEnabled(idle);
    deep_btn_->setEnabled(idle);
}

// Checks the folders, resets the live counters and the display, then starts the job. With no
// folders it offers the folder picker instead and does not go on to scan, so the user presses the
// button again.
void HomePage::scan(bool deep) {
    if (scanning_ || forget_job_) return;
    const QStringList folders = config::get_text_list(settings(), "library_folders");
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
    // A sum is only useful if it covers every root. With remembered totals of 1,200 and 800 the
    // bar runs to 2,000; if one root has no total, the missing value reads as 0, known drops to 0
    // and the bar stays hidden during the listing.
    std::int64_t known = 0;
    for (const QString& root : roots) {
        const std::int64_t total =
            db::get_meta(con, QStringLiteral("total:") + root).value_or(QString()).toLongLong();
        if (total == 0) {
            known = 0;
            break;
        }
        known += total;
    }

    // Set before the job starts. From here show_counts() ignores results of a health job that is
    // still running, so they cannot overwrite the live figures.
    scanning_ = true;
    listed_ = false;
    live_broken_ = 0;
    live_warn_ = 0;
    set_scan_buttons();
    stop_btn_->show();
    // The upper end is at least 1, because a QProgressBar with the range 0 to 0 turns into an
    // endless busy indicator.
    bar_->setRange(0, clamp_int(std::max<std::int64_t>(1, known)));
    bar_->setValue(0);
    bar_->setVisible(known > 0);
    wave_->busy(true);
    for (Card* card : {c_broken_, c_warn_}) {
        card->set_count(QStringLiteral("0"));
        card->sub()->setText(QStringLiteral("Counting as we scan…"));
    }
    for (Card* card : {c_dupes_, c_names_}) {
        card->set_count(QStringLiteral("…"));
        card->sub()->setText(QStringLiteral("Worked out when the scan finishes"));
    }

    // The settings are copied into the job, so ticks or folders changed during the scan take
    // effect in the next one. The page's handlers are connected before start(), so that no report
    // or result can come ahead of them.
    auto* job = worker::make(services_, [db = services_.db_path(), roots, deep,
                                         settings = settings()](worker::Job& self) {
        return checkup::scan(
            db::connect(db), roots, deep, settings,
            [&self](const checkup::ScanReport& r) { self.report(r); }, self.should_stop());
    });
    job->on_report<checkup::ScanReport>(
        this, [this](const checkup::ScanReport& r) { action([&] { progress(r); }); });
    job->on_done<checkup::ScanOutcome>(
        this, [this](const checkup::ScanOutcome& outcome) { action([&] { scanned(outcome); }); });
    connect(job, &worker::Job::failed, this,
            [this](const QString& error) { action([&] { scan_failed(error); }); });
    job_ = job;
    job->start();
}

void HomePage::deep_scan() {
    const bool go = dialogs().ask(
        this, QStringLiteral("Deep scan"),
        QStringLiteral("A Deep scan unpacks every zip to make sure nothing inside is damaged.\n\n"
                       "On a big library this can take hours (good for overnight). You can keep "
                       "using the computer, press Stop any time, and it picks up where it left "
                       "off next time.\n\nStart a Deep scan?"));
    if (go) scan(true);
}

// Only asks the job to stop. The page stays in its scanning state until the job ends and scanned()
// or scan_failed() puts the buttons back.
void HomePage::stop_scan() {
    if (!job_) return;
    job_->stop();
    status_->setText(QStringLiteral("Stopping… (everything checked so far is kept)"));
}

// Shows one report of the running scan, by pass. Listing and Opening carry the live broken and
// warning counts; the Copies pass leaves those two cards alone and moves only the bar and the
// status line.
void HomePage::progress(const checkup::ScanReport& r) {
    using Pass = checkup::ScanReport::Pass;
    switch (r.pass) {
        case Pass::Listing:
            tally(r.broken, r.warn);
            line_->setText(QStringLiteral("Scanning… ") + nfiles(r.done) +
                           QStringLiteral(" so far."));
            // isHidden() asks whether the bar itself was hidden. isVisible() would also be false
            // while another page is in front, and the bar would then stop moving.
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
            // listed_ lets this happen once per scan, even if several reports arrive with done
            // still at 0.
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
            status_->setText(r.total == 0 && r.done == 0
                                 ? QStringLiteral("Looking for extra copies…")
                                 : QStringLiteral("Comparing possible copies ") + sep(r.done) +
                                       QStringLiteral(" of ") + sep(r.total) + QStringLiteral("…"));
            break;
    }
}

// A total of 0 means the amount of work is not known yet or there is none: the bar is hidden, and
// its range is still kept valid at 0 to 1.
void HomePage::show_bar(std::int64_t done, std::int64_t total) {
    bar_->setVisible(total > 0);
    bar_->setRange(0, clamp_int(std::max<std::int64_t>(1, total)));
    bar_->setValue(clamp_int(done));
}

// Starts a count-up only when a number changed. Reports repeating the same number would otherwise
// restart the animation each time and keep it from reaching its end.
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

// Runs a card's number from one value to another. The animation is created on first use and stored
// through the reference, so later calls reuse it; the card is its parent and deletes it.
// Intermediate values are fractions and are rounded before display.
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

// Shared end of a scan, whether finished, stopped or failed. The count-ups are stopped so that a
// late step cannot write a live number over the final counts. scanning_ is cleared before
// set_scan_buttons(), which reads it.
void HomePage::scan_ui_idle() {
    scanning_ = false;
    for (QVariantAnimation* anim : {broken_anim_, warn_anim_}) {
        if (anim != nullptr) anim->stop();
    }
    wave_->busy(false);
    set_scan_buttons();
    stop_btn_->hide();
    bar_->hide();
}

// Leaves the scanning state first, because show_counts() and forget_removed() do nothing while
// scanning_ is set. The new groups are stored before data_changed(), so whatever reacts to the
// change finds them. An outcome without groups keeps the earlier ones.
void HomePage::scanned(const checkup::ScanOutcome& outcome) {
    scan_ui_idle();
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
        if (outcome.dupes_stopped) {
            text += QStringLiteral(
                " The search for extra copies was stopped, so the extra-copy "
                "count may be incomplete.");
        }
        status_->setText(text);
    }
    // Catches up on folders removed while the scan ran.
    forget_removed();
}

void HomePage::scan_failed(const QString& error) {
    scan_ui_idle();
    status_->setText(QStringLiteral("Scan stopped: ") + error);
    // The cards still show the placeholders and live numbers of the broken-off scan, so the counts
    // are worked out again from the database.
    refresh();
    forget_removed();
}

// ---- Health summary and score ---------------------------------------------------------------

void HomePage::refresh() {
    // The folder list comes from the settings alone, so it is filled before the check for the
    // library and can be used while that still loads.
    fill_folders();
    // Raised on each path, also when no job starts below, so a health job already under way can no
    // longer deliver its numbers.
    ++hgen_;
    if (!services_.library().ready()) {
        for (Card* card : {c_broken_, c_dupes_, c_names_, c_warn_}) {
            card->set_count(QStringLiteral("…"));
            card->sub()->setText(QStringLiteral("Loading…"));
        }
        line_->setText(QStringLiteral("Loading your library…"));
        return;
    }
    if (hjob_) {
        // One job runs, one waits: the running one stops where it next looks, and the waiting
        // one starts when it has ended, with whatever is current then.
        hjob_->stop();
        hwaiting_ = true;
        return;
    }
    start_health();
}

// Counts the library's health in a job marked with the current generation. Example: job 1 runs and
// refresh() raises hgen_ to 2, stops it and sets hwaiting_; when job 1 ends, show_counts(1, …)
// drops its numbers and health_ended() starts the job for generation 2.
void HomePage::start_health() {
    hwaiting_ = false;
    const int gen = hgen_;
    auto* job = worker::make(
        services_, [db = services_.db_path(), groups = services_.library().dupe_groups(),
                    settings = settings()](worker::Job& self) {
            return checkup::counts(db::connect(db), groups, settings, self.should_stop());
        });
    job->on_done<std::optional<checkup::Counts>>(
        this, [this, gen](const std::optional<checkup::Counts>& counts) {
            // Cleared before health_ended(), which may start the next job and store it in hjob_;
            // clearing afterwards would lose that pointer.
            hjob_ = nullptr;
            // The optional can come back empty, and then the cards stay as they are. action()
            // keeps an error while showing the counts from skipping health_ended(), which would
            // leave a waiting refresh unserved.
            if (counts) action([&] { show_counts(gen, *counts); });
            health_ended();
        });
    connect(job, &worker::Job::failed, this, [this, gen](const QString& error) {
        hjob_ = nullptr;
        // An outdated job's error is of no interest, and during a scan the headline belongs to the
        // scan's progress.
        if (gen == hgen_ && !scanning_) {
            line_->setText(QStringLiteral("Couldn't read the library health: ") + error);
        }
        health_ended();
    });
    hjob_ = job;
    job->start();
}

void HomePage::health_ended() {
    if (hwaiting_) start_health();
}

// Puts finished counts on the page unless a newer refresh or a scan has overtaken them. With a
// total of 0 the score is left untouched, and the headline tells the user to add a folder or to
// scan.
void HomePage::show_counts(int gen, const checkup::Counts& c) {
    if (gen != hgen_ || scanning_) return;
    const health::Summary& s = c.s;
    if (s.total != 0) {
        show_score(s.score);
        // Only opened files count as checked; a scan cut short leaves the rest for the next one.
        QString text = nfiles(s.total - c.unchecked) + QStringLiteral(" checked.");
        if (c.unchecked > 0)
            text += QLatin1Char(' ') + nfiles(c.unchecked) +
                    QStringLiteral(" not checked yet: a Quick scan will finish the job.");
        line_->setText(text);
    } else if (config::get_text_list(settings(), "library_folders").isEmpty()) {
        line_->setText(
            QStringLiteral("Welcome! Click “Add folder…” below and pick where your "
                           "karaoke songs live, then press Quick scan."));
    } else {
        line_->setText(QStringLiteral("Press Quick scan to check your songs."));
    }
    c_broken_->set_count(sep(s.broken));
    // Below 1,000,000 bytes a size says little, so the card describes the problem instead; from
    // exactly 1,000,000 on it gives the size.
    c_broken_->sub()->setText(s.broken_bytes < 1'000'000
                                  ? QStringLiteral("Won't play or no music")
                                  : gb(s.broken_bytes) + QStringLiteral(" that won't play"));
    // Separates "no search for copies yet", shown as a dash, from a search that found 0.
    if (c.have_dupes) {
        c_dupes_->set_count(sep(c.n_dupes));
        c_dupes_->sub()->setText(c.n_dupes != 0 ? gb(c.dupe_size) + QStringLiteral(" to free up")
                                                : QStringLiteral("None to remove"));
    } else {
        c_dupes_->set_count(QStringLiteral("–"));
        c_dupes_->sub()->setText(QStringLiteral("Found during the scan"));
    }
    c_names_->set_count(sep(c.n_names));
    c_names_->sub()->setText(QStringLiteral("Not in your naming style"));
    c_warn_->set_count(sep(s.warn));
    c_warn_->sub()->setText(QStringLiteral("Play, but worth a test"));
}

void HomePage::show_score(int target) {
    // The first score after the start has nothing to count from and is painted directly, as is an
    // unchanged one; neither shows a gain.
    if (!score_now_ || *score_now_ == target) {
        paint_score(target);
        return;
    }
    const int start = *score_now_;
    if (score_anim_ == nullptr) {
        score_anim_ = new QVariantAnimation(this);
        score_anim_->setObjectName(QStringLiteral("score_count"));
        score_anim_->setEasingCurve(QEasingCurve::OutCubic);
        connect(score_anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            paint_score(static_cast<int>(numbers::round_half_even(v.toDouble())));
        });
    }
    score_anim_->stop();
    // Larger steps take longer, up to a limit: from 60 to 75 takes 250 + 40 × 15 = 850 ms, and
    // from a difference of 29 points on it is 1,400 ms.
    score_anim_->setDuration(std::min(1400, 250 + 40 * std::abs(target - start)));
    score_anim_->setStartValue(static_cast<double>(start));
    score_anim_->setEndValue(static_cast<double>(target));
    score_anim_->start();
    const int rise = target - start;
    // Only a rise is announced; a drop just counts down. The label is the timer's context object,
    // so the pending hide is dropped if the label is destroyed first.
    if (rise > 0) {
        gain_->setText(QStringLiteral("+") + QString::number(rise));
        gain_->show();
        QTimer::singleShot(2600, gain_, &QLabel::hide);
    }
}

void HomePage::paint_score(int v) {
    // Recorded at every animation step, not just at the end, so a new target arriving mid-run
    // continues from the number on screen without a jump.
    score_now_ = v;
    score_->setText(QString::number(v) + QStringLiteral(" / 100"));
    // Fixed colours, the same under every theme.
    score_->setStyleSheet(QStringLiteral("color: ") + score_color(v) + QLatin1Char(';'));
}

}  // namespace pages
