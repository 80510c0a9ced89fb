/*
 * Builds the Home page's widgets and keeps its folder list in step with the settings. The settings
 * are the source: `fill_folders` draws the rows from them, while the add, remove and tick handlers
 * change them and save. Removing a folder also has `forget_removed` take its files out of the
 * index in a background job; that job and a scan keep each other out through `forget_job_` and
 * `scanning_`. The constructor has to create the widgets before its closing `refresh`, which
 * writes to them.
 */
#include "ui/pages/home/home.h"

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
#include "ui/pages/helpers.h"
#include "ui/pages/home/parts.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/heading.h"
#include "ui/widgets/steady.h"

namespace pages {

using namespace home_parts;

// ---- Construction and folders ---------------------------------------------------------------

HomePage::HomePage(services::Services& services, app::Shell& shell, QWidget* parent)
    : QWidget(parent), services_(services), shell_(shell) {
    // Widgets placed in this layout become children of the page and are deleted with it.
    auto* page = new QVBoxLayout(this);

    wave_ = new waves::WaveHeader;
    wave_->setMinimumHeight(230);
    auto* head = new QHBoxLayout(wave_);
    head->setContentsMargins(18, 10, 18, 70);
    auto* column = new QVBoxLayout;
    column->addWidget(heading::title(QStringLiteral("Library Health")));
    auto* score_row = new QHBoxLayout;
    score_ = plain_label(QStringLiteral("–"));
    score_->setObjectName(QStringLiteral("score"));
    gain_ = plain_label();
    gain_->setObjectName(QStringLiteral("gain"));
    // Hidden until `show_score` has a rise to show.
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
    // The line and the status below change with every report of a scan: held in boxes, so a new
    // text repaints them alone and lays out the window only when it needs another height.
    column->addWidget(new steady::Box(line_));
    head->addLayout(column, 2);
    page->addWidget(wave_);

    // Makes a click handler for one list of the Fix-problems page; `kind` is captured by value
    // because the handler runs long after this call has returned.
    const auto fix = [this](int kind) { return [this, kind] { action([&] { open_fix(kind); }); }; };
    c_broken_ = new Card(QStringLiteral("Broken files"), fix(0));
    c_dupes_ = new Card(QStringLiteral("Extra copies"), fix(1));
    c_names_ = new Card(QStringLiteral("Names to tidy"),
                        [this] { action([&] { shell_.show_page(QStringLiteral("organizer")); }); });
    c_warn_ = new Card(QStringLiteral("Worth a look"), fix(2));
    auto* grid = new QGridLayout;
    int col = 0;
    // `col` goes up once per card, so the order of this list is the order on screen, left to
    // right.
    for (Card* card : {c_broken_, c_dupes_, c_names_, c_warn_}) grid->addWidget(card, 0, col++);
    page->addLayout(grid);

    folders_ = new QListWidget;
    folders_->setObjectName(QStringLiteral("folders"));
    folders_->setMaximumHeight(110);
    // Room around each row, so the tick stays off the list's edge; sizes only, the colours stay
    // the application's.
    folders_->setSpacing(3);
    folders_->setStyleSheet(QStringLiteral("QListWidget::item { padding: 3px 0px; }"));
    // Fires for a change to a row already in the list, which is how a user's tick reaches the
    // settings. `fill_folders` relies on finishing each row before adding it.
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
    page->addWidget(new steady::Box(status_));
    page->addStretch(1);

    auto* add = new QPushButton(QStringLiteral("Add folder…"));
    add->setObjectName(QStringLiteral("add_folder"));
    auto* remove = new QPushButton(QStringLiteral("Remove"));
    remove->setObjectName(QStringLiteral("remove_folder"));
    QHBoxLayout* bottom = footer({add, remove});
    stop_btn_ = new QPushButton(QStringLiteral("Stop"));
    stop_btn_->setObjectName(QStringLiteral("stop_scan"));
    // Shown by `scan` and hidden again by `scan_ui_idle`.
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
    // The lambda also keeps the signal's `checked` argument away from `scan`, which would take it
    // as `deep`.
    connect(scan_btn_, &QPushButton::clicked, this, [this] { action([&] { scan(); }); });

    refresh();
}

HomePage::~HomePage() = default;

// Returns a reference to the live values, so assigning to an entry changes the running settings at
// once; `save` is a separate step that the caller must take.
config::Json& HomePage::settings() { return services_.settings().values(); }

void HomePage::fill_folders() {
    folders_->clear();
    // Both sides are folded before they are compared, so a folder is found in `scan_skip` even
    // when it is spelled differently there, as long as the two spellings fold alike.
    const QSet<QString> skip = folded(config::get_text_list(settings(), "scan_skip"));
    for (const QString& folder : config::get_text_list(settings(), "library_folders")) {
        auto* item = new QListWidgetItem(paths::tidy(folder));
        // The row shows the tidied path but carries the stored one, because `remove_folder` looks
        // for the exact stored text.
        item->setData(Qt::UserRole, folder);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Ticked before the row joins the list, so filling it raises no change.
        item->setCheckState(skip.contains(paths::fold(folder)) ? Qt::Unchecked : Qt::Checked);
        folders_->addItem(item);
    }
}

// Records the tick in `scan_skip`, the list of folders left out, so a ticked folder is one that is
// absent from it. A running scan is not affected: it took its roots when it started, and the next
// one reads the list anew.
void HomePage::tick_changed(QListWidgetItem* item) {
    QStringList skip = config::get_text_list(settings(), "scan_skip");
    QString folder = item->data(Qt::UserRole).toString();
    if (folder.isEmpty()) folder = item->text();
    if (item->checkState() == Qt::Checked) {
        const QString key = paths::fold(folder);
        // Removes each entry that folds to the same key, not just the first; one left over would
        // show the folder unticked at the next fill.
        skip.removeIf([&key](const QString& s) { return paths::fold(s) == key; });
    } else {
        skip.append(folder);
    }
    // `std::unique` drops equal neighbours only, so the list must be sorted first. Skipping A, B
    // and then A again becomes A, A, B and ends as A, B.
    std::sort(skip.begin(), skip.end(), scanner::code_point_less);
    skip.erase(std::unique(skip.begin(), skip.end()), skip.end());
    settings()["scan_skip"] = json_list(skip);
    services_.settings().save();
}

void HomePage::add_folder() {
    const QString chosen =
        dialogs::current().choose_folder(this, QStringLiteral("Pick a karaoke folder"), QString());
    // An empty answer means no folder was chosen, and nothing changes.
    if (chosen.isEmpty()) return;
    if (config::is_forbidden(chosen)) {
        dialogs::current().inform(
            this, QStringLiteral("Pick a folder"),
            QStringLiteral("Pick the folder your songs are in, not a whole drive "
                           "or a Windows folder."),
            true);
        return;
    }
    // `value(0)` gives an empty string when tidying leaves no folder, where indexing would be out
    // of range; the check below then adds nothing.
    const QString folder = config::tidy_folders(QStringList{chosen}).value(0);
    QStringList folders = config::get_text_list(settings(), "library_folders");
    const QString key = paths::fold(folder);
    // Compared folded, so the same folder in another spelling isn't listed twice.
    const bool known = std::any_of(folders.begin(), folders.end(),
                                   [&key](const QString& f) { return paths::fold(f) == key; });
    if (!folder.isEmpty() && !known) {
        folders.append(folder);
        settings()["library_folders"] = json_list(folders);
        services_.settings().save();
    }
    refresh();
}

void HomePage::remove_folder() {
    QListWidgetItem* item = folders_->currentItem();
    if (item == nullptr) return;
    QString folder = item->data(Qt::UserRole).toString();
    if (folder.isEmpty()) folder = item->text();
    QStringList folders = config::get_text_list(settings(), "library_folders");
    // An exact match, unlike the folded ones elsewhere, since the row carries the stored text. If
    // the folder is no longer in the settings, `at` is -1 and the list stays as it is.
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

// Starts the clean-up of the index if one is due and nothing stands in the way. It can be called
// at any time: the end of a scan and the end of an earlier clean-up both call it, so a removal
// that had to wait is picked up then.
void HomePage::forget_removed() {
    if (!forget_pending_ || scanning_ || forget_job_) return;
    // Cleared before the job starts, so a folder removed while it runs sets the flag again and
    // gets a run of its own with the newer folder list.
    forget_pending_ = false;
    const QStringList folders = config::get_text_list(settings(), "library_folders");
    // The job takes the folder list by value and calls `db::connect` itself, so it uses neither
    // the live settings nor a connection handed over from the UI thread.
    auto* job = worker::make(services_, [db = services_.db_path(), folders](worker::Job&) {
        db::Connection& con = db::connect(db);
        return qlonglong(library_files::forget_outside(con, folders));
    });
    job->on_done<qlonglong>(this, [this](qlonglong) {
        // Cleared first, because both `set_scan_buttons` and `forget_removed` read it: the buttons
        // would stay off and a waiting removal would not start.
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
        // Starts another run only if a folder was removed in the meantime, so a lasting error does
        // not loop.
        forget_removed();
    });
    // Set before the buttons are updated, which turns both scan buttons off, and before the start,
    // so that the handlers above can't clear it too early.
    forget_job_ = job;
    set_scan_buttons();
    job->start();
}

// When the shell has no Fixes object the page is still shown, just without a list picked.
void HomePage::open_fix(int kind) {
    // While that page moves files to Quarantine its picker is off: it keeps the list it has.
    if (app::Fixes* fix = shell_.fixes()) fix->pick_list(kind, true);
    shell_.show_page(QStringLiteral("health"));
}

}  // namespace pages
