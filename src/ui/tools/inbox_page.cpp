/*
 * Plans what to do with the songs in a downloads folder, shows the plan and files them into the
 * library. look() makes the plan in a background job, landed() shows it and, when asked to, goes
 * on to file_now(), which carries it out in a second job; filed() then reports and starts a
 * closing look. Changes in the folder enter the same path through a quiet-time timer and
 * auto_step(). look_job_ and filing_ allow one look and one filing at a time, and filings_ tells
 * whether a plan is still fresh enough to be filed without a click. The jobs are handed what they
 * need by value, and the page's members change only in the handlers.
 */
#include "ui/tools/inbox_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/base/stacktrace.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "core/library/search.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/heading.h"

namespace inbox_page {

namespace {

// The waits this page uses. They are read at the moment a timer or a look starts, so a change by
// the test seam reaches only later starts.
Timing g_timing;

const QString kInside = QStringLiteral(
    "The Inbox can't be inside your library. Pick a folder outside it (Downloads "
    "is good).");

// A folder for comparing: absolute, tidied and folded; a root keeps its one separator.
QString bare(const QString& path, paths::Style style) {
    // Both sides of a comparison must pass through here; otherwise a difference in letter case or
    // separators could hide a match.
    return paths::fold(paths::absolute(path, style), style);
}

// Whether `inner` is `outer` or lies inside it (both bare).
bool holds(const QString& outer, const QString& inner, paths::Style style) {
    // An empty outer would turn into a lone separator below and, in the Unix style, seem to hold
    // every absolute path.
    if (outer.isEmpty()) return false;
    if (inner == outer) return true;
    const QChar sep = paths::separator(style);
    // The separator at the end keeps "/music2" from counting as inside "/music". A root such as
    // "/" already ends in one, and a second would match nothing.
    return inner.startsWith(outer.endsWith(sep) ? outer : outer + sep);
}

bool is_root(const QString& bare_path, paths::Style style) {
    // Either answer, nothing or the path itself, means that there is no level above.
    const QString up = paths::parent(bare_path, style);
    return up.isEmpty() || up == bare_path;
}

}  // namespace

const Timing& timing() { return g_timing; }
void set_timing_for_tests(const Timing& t) { g_timing = t; }

QString action_words(const QString& action) {
    // Any action other than "file" and "have" gets the last wording, so an unknown one reads as
    // set aside, never as filed.
    if (action == QLatin1String("file")) return QStringLiteral("\u2713 File it");
    if (action == QLatin1String("have")) return QStringLiteral("\u21b7 Set aside (have it)");
    return QStringLiteral("\u26a0 Set aside (needs a look)");
}

QString downloads_inbox() {
    return paths::join(paths::join(paths::native(QDir::homePath()), QStringLiteral("Downloads")),
                       QStringLiteral("Karaoke Inbox"));
}

QString placement_problem(const QString& folder, const QStringList& library_folders,
                          const config::Json& settings, paths::Style style) {
    // Used for comparing only. The first problem found is returned, and an empty text means that
    // the folder will do.
    const QString inbox = bare(folder, style);
    if (is_root(inbox, style)) return QStringLiteral("Pick a folder, not a whole drive.");
    const QString name = config::get_text(settings, "quarantine_name", "{root} - Quarantine");
    for (const QString& lib : library_folders) {
        if (lib.trimmed().isEmpty()) continue;
        const QString root = bare(lib, style);
        if (holds(root, inbox, style)) return kInside;
        // The quarantine folder is worked out for each library folder from the name pattern in the
        // settings. It is checked by itself because one that lies outside its library folder would
        // slip past the test above.
        if (const auto q = scanner::quarantine_folder(lib, name, style);
            q && holds(bare(*q, style), inbox, style))
            return kInside;
        // A look walks every sub-folder of the Inbox: it would file the library's own songs.
        if (holds(inbox, root, style))
            return QStringLiteral(
                "The Inbox can't hold a library folder. Pick a folder outside your library "
                "(Downloads is good).");
    }
    return {};
}

QString summary(const std::vector<inbox::Item>& items, const QString& dest) {
    QString text;
    if (items.empty()) {
        text = QStringLiteral("The Inbox is empty.");
    } else {
        const auto n_file = static_cast<std::int64_t>(
            std::count_if(items.begin(), items.end(),
                          [](const inbox::Item& i) { return i.action == QLatin1String("file"); }));
        // Whatever isn't "file" counts as set aside, in line with action_words. Five items, three
        // of them to be filed, read "3 to file into ..., 2 to set aside."
        const auto n_aside = static_cast<std::int64_t>(items.size()) - n_file;
        text = numbers::thousands(n_file) + QStringLiteral(" to file into ") + paths::tidy(dest);
        if (n_aside != 0)
            text += QStringLiteral(", ") + numbers::thousands(n_aside) +
                    QStringLiteral(" to set aside");
        text += QLatin1Char('.');
    }
    return text + QStringLiteral("  (Files still downloading are left until they finish.)");
}

ResultText result_text(const inbox::RunResult& r) {
    // Counts of zero are left out. With 3 filed and 1 set aside the heading is "Done: filed 3, set
    // 1 aside in the Inbox"; with neither it is "Nothing was filed".
    QStringList pieces;
    if (r.filed != 0) pieces << QStringLiteral("filed ") + numbers::thousands(r.filed);
    if (r.set_aside != 0)
        pieces << QStringLiteral("set ") + numbers::thousands(r.set_aside) +
                      QStringLiteral(" aside in the Inbox");
    ResultText out;
    out.head = pieces.isEmpty() ? QStringLiteral("Nothing was filed")
                                : QStringLiteral("Done: ") + pieces.join(QStringLiteral(", "));
    if (!r.failed.empty())
        out.detail = numbers::thousands(static_cast<std::int64_t>(r.failed.size())) +
                     QStringLiteral(" couldn't be moved (still open somewhere?). ");
    out.detail += QStringLiteral("You can undo this from History.");
    // Only failures decide this: a run that moved nothing but met no failure still counts as gone
    // well.
    out.ok = r.failed.empty();
    return out;
}

QString balloon_text(const inbox::RunResult& r) {
    // Empty when nothing was filed; filed() makes the same check before it notifies, so no blank
    // balloon appears.
    if (r.filed == 0) return {};
    return QStringLiteral("Filed ") + QString::number(r.filed) + QStringLiteral(" new song") +
           (r.filed == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" from your Inbox");
}

// ---- PlanModel -------------------------------------------------------------------------------

void PlanModel::set_items(std::shared_ptr<const std::vector<inbox::Item>> items) {
    // The list may change only between these two calls: they make the views drop their indexes
    // into the old rows.
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
}

int PlanModel::rowCount(const QModelIndex& parent) const {
    // Zero for a valid parent, as Qt expects of a flat table, and zero before the first look,
    // while there is no list yet.
    return parent.isValid() || !items_ ? 0 : static_cast<int>(items_->size());
}

int PlanModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant PlanModel::data(const QModelIndex& index, int role) const {
    if (!items_ || !index.isValid() || index.row() >= rowCount()) return {};
    // Columns 0 and 2 give the same text for the cell and its tooltip, which lets the user read in
    // full what the table cuts in the middle.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const inbox::Item& item = (*items_)[static_cast<std::size_t>(index.row())];
    const bool files = item.action == QLatin1String("file");
    switch (index.column()) {
        case 0: {
            // An item can stand for several files; the first names the row and the rest are
            // counted, so three paths show as the first name and "(+2)". value(0) gives an empty
            // text where an index into an empty list would fail.
            QString text = paths::name(item.paths.value(0));
            if (item.paths.size() > 1)
                text += QStringLiteral("  (+") + QString::number(item.paths.size() - 1) +
                        QLatin1Char(')');
            return text;
        }
        case 1:
            // The cell shows just the new file name; the tooltip gives the whole path it will
            // have.
            if (role == Qt::ToolTipRole) return paths::tidy(item.dst.value(0));
            return files ? paths::name(item.dst.value(0)) : QStringLiteral("stays in the Inbox");
        default:
            return action_words(item.action) + QStringLiteral(": ") + item.why;
    }
}

QVariant PlanModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const QStringList heads = {QStringLiteral("In the Inbox"), QStringLiteral("Will be"),
                                      QStringLiteral("What happens")};
    return heads.value(section);
}

// ---- The page --------------------------------------------------------------------------------

InboxPage::InboxPage(services::Services& services, app::Shell& shell, QWidget* parent)
    : QWidget(parent), services_(services), shell_(shell) {
    setObjectName(QStringLiteral("inbox"));
    config::Json& settings = services_.settings().values();
    if (!settings.contains("inbox") || !settings["inbox"].is_object())
        settings["inbox"] = config::Json::object();
    // A hand-edited sub-map with values of the wrong kind reads as the defaults.
    const config::Json saved = settings["inbox"];

    auto* lay = new QVBoxLayout(this);
    heading::add(
        lay, QStringLiteral("Inbox"),
        QStringLiteral(
            "Save new downloads into one Inbox folder. Each song is checked, named by your Filing "
            "Rules and moved into your library. Songs you already have and files that look broken "
            "are set aside in the Inbox, never deleted. Everything can be undone from History."));
    // The order counts. add_plan makes the label and button that a look writes to, follow_changes
    // makes the watcher and timer that watch_changed needs, and save_on_change comes last so that
    // filling the widgets with saved values doesn't write the settings file.
    add_choices(lay, settings, saved);
    add_plan(lay);
    follow_changes();
    save_on_change();

    // Called by hand because the box got its saved state before its signal was connected.
    watch_changed(watch_->isChecked());
    // With the page as context object, the delayed look is dropped if the page is destroyed first.
    if (!folder().isEmpty()) QTimer::singleShot(timing().first_look_ms, this, [this] { look(); });
}

void InboxPage::add_choices(QVBoxLayout* lay, const config::Json& settings,
                            const config::Json& saved) {
    auto* form = new QFormLayout;
    auto* folder_row = new QHBoxLayout;
    box_ = new QLineEdit(config::get_text(saved, "folder"));
    box_->setObjectName(QStringLiteral("folder"));
    box_->setPlaceholderText(paths::tidy(downloads_inbox()));
    auto* browse_btn = new QPushButton(QStringLiteral("Browse\u2026"));
    browse_btn->setObjectName(QStringLiteral("browse"));
    auto* make_btn = new QPushButton(QStringLiteral("Make one in Downloads"));
    make_btn->setObjectName(QStringLiteral("make"));
    folder_row->addWidget(box_, 1);
    folder_row->addWidget(browse_btn);
    folder_row->addWidget(make_btn);
    form->addRow(QStringLiteral("Inbox folder"), folder_row);
    auto* dest_row = new QHBoxLayout;
    dest_ = new QComboBox;
    dest_->setObjectName(QStringLiteral("dest"));
    // The tidied path is only for show. The settings' own spelling travels as item data, and the
    // lookup below, dest_dir() and save() all work with that.
    for (const QString& f : config::get_text_list(settings, "library_folders"))
        dest_->addItem(paths::tidy(f), f);
    // A saved folder that has since left the library isn't found, and the combo box stays on its
    // first entry.
    if (const int at = dest_->findData(config::get_text(saved, "dest")); at >= 0)
        dest_->setCurrentIndex(at);
    sub_ = new QLineEdit(config::get_text(saved, "sub", QStringLiteral("New songs")));
    sub_->setObjectName(QStringLiteral("sub"));
    sub_->setPlaceholderText(QStringLiteral("(right in the library folder)"));
    dest_row->addWidget(dest_, 1);
    dest_row->addWidget(new QLabel(QStringLiteral("  in the folder")));
    dest_row->addWidget(sub_);
    form->addRow(QStringLiteral("File into"), dest_row);
    lay->addLayout(form);

    rename_ = new QCheckBox(QStringLiteral("Name songs with my Filing Rules"));
    rename_->setObjectName(QStringLiteral("rename"));
    rename_->setChecked(config::get_bool(saved, "rename", true));
    lay->addWidget(rename_);
    watch_ = new QCheckBox(QStringLiteral(
        "Keep an eye on the Inbox while the app is open, and file new songs automatically"));
    watch_->setObjectName(QStringLiteral("watch"));
    watch_->setChecked(config::get_bool(saved, "watch", false));
    lay->addWidget(watch_);
    // Connected after setChecked: watch_changed uses the watcher, which doesn't exist yet at this
    // point.
    connect(watch_, &QCheckBox::toggled, this, [this](bool on) { watch_changed(on); });
    connect(browse_btn, &QPushButton::clicked, this, [this] { browse(); });
    connect(make_btn, &QPushButton::clicked, this, [this] { make_default(); });
}

void InboxPage::add_plan(QVBoxLayout* lay) {
    // setModel takes no ownership, so the page is made the model's parent.
    model_ = new PlanModel(this);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("plan"));
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(0, 300);
    table_->setColumnWidth(1, 300);
    pages::fit_columns(table_, 2);
    lay->addWidget(table_, 1);

    info_ = new QLabel;
    info_->setObjectName(QStringLiteral("muted"));
    info_->setWordWrap(true);
    // Paths and error messages land in this label; as plain text, characters that look like markup
    // show as they are.
    info_->setTextFormat(Qt::PlainText);
    lay->addWidget(info_);
    activity_ = new activity::Activity;
    lay->addWidget(activity_);
    auto* look_btn = new QPushButton(QStringLiteral("Look in the Inbox"));
    look_btn->setObjectName(QStringLiteral("look"));
    auto* open_btn = new QPushButton(QStringLiteral("Open the Inbox folder"));
    open_btn->setObjectName(QStringLiteral("open"));
    go_ = new QPushButton(QStringLiteral("File them now"));
    // Off until a look finds something. From then on look(), landed() and file_now() switch it.
    go_->setEnabled(false);
    lay->addLayout(pages::footer({look_btn, open_btn}, go_));
    connect(look_btn, &QPushButton::clicked, this, [this] { look(); });
    connect(open_btn, &QPushButton::clicked, this, [this] {
        if (!folder().isEmpty()) activity::open_folder(folder());
    });
    // False marks a filing the user asked for, which brings no notification in filed().
    connect(go_, &QPushButton::clicked, this, [this] { file_now(false); });
}

void InboxPage::follow_changes() {
    watcher_ = new QFileSystemWatcher(this);
    debounce_ = new QTimer(this);
    // Each change in the folder starts this timer over, so a burst of changes leads to one step,
    // quiet_ms after the last of them.
    debounce_->setSingleShot(true);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this,
            [this] { debounce_->start(timing().quiet_ms); });
    connect(debounce_, &QTimer::timeout, this, [this] { auto_step(); });
    // Automatic filing waits for the library: until then the planner can't tell which songs
    // the library already has.
    connect(&services_.library(), &services::Library::library_ready, this, [this] {
        // auto_step() sets the flag when it comes too early. It is cleared first, so a later ready
        // signal doesn't start another step without need.
        if (!auto_after_load_) return;
        auto_after_load_ = false;
        auto_step();
    });
}

void InboxPage::save_on_change() {
    // Saving fails only when the settings file can't be written: logged, the page goes on.
    const auto save_logged = [this] { stacktrace::guarded([&] { save(); }); };
    // editingFinished rather than textChanged: the settings file isn't written at each keystroke.
    // The watch box is missing here because watch_changed saves by itself.
    connect(box_, &QLineEdit::editingFinished, this, save_logged);
    connect(sub_, &QLineEdit::editingFinished, this, save_logged);
    connect(rename_, &QCheckBox::toggled, this, save_logged);
    connect(dest_, &QComboBox::currentIndexChanged, this, save_logged);
}

InboxPage::~InboxPage() = default;

bool InboxPage::looking() const { return !look_job_.isNull(); }

const std::vector<inbox::Item>& InboxPage::items() const {
    // Gives callers a valid reference even before the first look has landed.
    static const std::vector<inbox::Item> none;
    return looked_ ? looked_->items : none;
}

QString InboxPage::folder() const { return box_->text().trimmed(); }

QString InboxPage::dest_dir() const {
    const QString root = dest_->currentData().toString();
    // Empty means that there is no library folder to file into. Otherwise "/music" with "New
    // songs" gives "/music/New songs", and a blank sub-folder gives "/music" itself.
    if (root.isEmpty()) return {};
    const QString sub = sub_->text().trimmed();
    return sub.isEmpty() ? root : paths::join(root, sub);
}

QString InboxPage::problem() const {
    const QString f = folder();
    // Checked at every look, not just when a choice changes: the folder can vanish and the library
    // folders can change in between. An empty answer lets the look go ahead.
    if (f.isEmpty())
        return QStringLiteral("Pick an Inbox folder (or press \u201cMake one in Downloads\u201d).");
    if (!QFileInfo(f).isDir()) return QStringLiteral("Can't find the Inbox folder.");
    if (dest_->currentData().toString().isEmpty())
        return QStringLiteral("Add a library folder on Home first, so songs have somewhere to go.");
    const config::Json& settings = services_.settings().values();
    return placement_problem(f, config::get_text_list(settings, "library_folders"), settings);
}

void InboxPage::save() {
    // The stored map is replaced as a whole, so a new choice has to be written here as well as
    // read in add_choices, or the next save loses it.
    config::Json sub = config::Json::object();
    sub["folder"] = folder().toStdString();
    const QString root = dest_->currentData().toString();
    // Without a library folder the entry is null, not an empty text.
    sub["dest"] = root.isEmpty() ? config::Json() : config::Json(root.toStdString());
    sub["sub"] = sub_->text().trimmed().toStdString();
    sub["rename"] = rename_->isChecked();
    sub["watch"] = watch_->isChecked();
    services_.settings().values()["inbox"] = std::move(sub);
    services_.settings().save();
}

void InboxPage::browse() {
    const QString chosen =
        dialogs::current().choose_folder(this, QStringLiteral("Your Inbox folder"), folder());
    if (chosen.isEmpty()) return;
    // Setting the text from code emits no editingFinished, so the save has to be called here.
    box_->setText(paths::tidy(chosen));
    save();
    look();
}

void InboxPage::make_default() {
    const QString made = downloads_inbox();
    // mkpath also succeeds when the folder already exists, so pressing the button again simply
    // picks the same folder.
    if (!QDir().mkpath(made)) {
        std::cerr << "Couldn't make the Inbox folder " << made.toStdString() << std::endl;
        info_->setText(QStringLiteral("\u26a0  Couldn't make the folder ") + paths::tidy(made));
        return;
    }
    box_->setText(paths::tidy(made));
    save();
    look();
}

void InboxPage::watch_changed(bool on) {
    // Guarded so that a settings file that can't be written doesn't keep the watching from being
    // switched on or off.
    stacktrace::guarded([&] { save(); });
    // The old folder is dropped first, so at most one is watched. Qt warns when removePaths gets
    // an empty list, hence the check.
    if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
    const QString f = folder();
    if (on && !f.isEmpty() && QFileInfo(f).isDir()) {
        watcher_->addPath(f);
        // Files that already lie in the folder cause no change signal, so the first step is
        // started by hand.
        debounce_->start(timing().watch_on_ms);
    }
}

void InboxPage::auto_step() {
    // A filing moves files out of the folder and so sets off the watcher itself. Such steps are
    // ignored, as filed() looks again at the end.
    if (!watch_->isChecked() || filing_) return;
    if (!services_.library().ready()) {
        auto_after_load_ = true;
        return;
    }
    look(true);
}

void InboxPage::look(bool then_file) {
    if (const QString why = problem(); !why.isEmpty()) {
        // The last plan stays in the table, but with the button off it can't be filed from there.
        info_->setText(QStringLiteral("\u26a0  ") + why);
        go_->setEnabled(false);
        return;
    }
    if (look_job_) {
        // One look runs, one more waits: a burst of requests ends in one fresh look.
        look_waiting_ = true;
        // One look answers all waiting requests, so it files as soon as any of them asked for
        // filing.
        waiting_files_ = waiting_files_ || then_file;
        return;
    }
    const config::Json& settings = services_.settings().values();
    const config::Json rules =
        rename_->isChecked() ? config::get_map(settings, "filing") : config::Json::object();
    // All that the job needs is read here and captured by value, so edits made while it runs don't
    // reach it. Its copy of the shared pointer keeps this index alive until the plan is made.
    auto index = services_.index();
    const QString inbox_folder = folder();
    const QString dest = dest_dir();
    const QString root = dest_->currentData().toString();
    const double settle = timing().settle_s;
    auto* job = worker::make(services_, [=](worker::Job&) {
        auto out = std::make_shared<Looked>();
        out->dest = dest;
        out->root = root;
        // plan() also reports through unsettled_in how many seconds the files left out still need.
        // From 1.5 seconds landed() makes a timer of 1500 + 250 = 1750 ms.
        out->items =
            inbox::plan(inbox_folder, dest, rules, index.get(), settle, 0, &out->unsettled_in);
        return std::shared_ptr<const Looked>(std::move(out));
    });
    // A plan made while a filing moved files may list songs already gone: shown, never filed.
    const bool quiet = !filing_;
    // The flag above sees only a filing that runs right now; the count also catches one that
    // starts and ends while this look is under way. If the look begins at 4 and file_now() makes
    // it 5, the two differ on landing and the plan isn't fresh.
    const std::uint64_t filings = filings_;
    job->on_done<std::shared_ptr<const Looked>>(
        this, [this, then_file, quiet, filings](const std::shared_ptr<const Looked>& looked) {
            // Cleared before landed(), which may call look() at once; with the old job still set,
            // that call would merely be put in the waiting slot.
            look_job_ = nullptr;
            landed(looked, then_file, quiet && filings == filings_);
        });
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        look_job_ = nullptr;
        info_->setText(QStringLiteral("\u26a0  Couldn't look in the Inbox: ") + message.left(300));
        // A failed look must still serve the request that waited for it, or nothing would.
        // exchange reads and clears the wish to file in one go, so it doesn't cling to later
        // looks.
        if (look_waiting_) {
            look_waiting_ = false;
            look(std::exchange(waiting_files_, false));
        }
    });
    look_job_ = job;
    info_->setText(QStringLiteral("Looking in the Inbox\u2026  \u23f3"));
    // Started last, when the handlers are connected and look_job_ is set, so that even a very
    // quick job finds everything in place.
    job->start();
}

void InboxPage::landed(const std::shared_ptr<const Looked>& looked, bool then_file, bool fresh) {
    looked_ = looked;
    // This pointer leads to the items but shares ownership of the whole Looked, so the list isn't
    // copied and lives for as long as the model holds it.
    model_->set_items(std::shared_ptr<const std::vector<inbox::Item>>(looked, &looked->items));
    info_->setText(summary(looked->items, looked->dest));
    const auto n = static_cast<std::int64_t>(looked->items.size());
    // During a filing the button stays off even when the new plan has items.
    go_->setEnabled(n != 0 && !filing_);
    go_->setText(n != 0
                     ? QStringLiteral("File them now (") + numbers::thousands(n) + QLatin1Char(')')
                     : QStringLiteral("File them now"));
    // A file left out as still settling makes no change in the folder when it settles: look
    // again once it has.
    if (watch_->isChecked() && looked->unsettled_in > 0 && !debounce_->isActive())
        debounce_->start(static_cast<int>(std::ceil(looked->unsettled_in * 1000)) + 250);
    // A request that came in meanwhile makes this plan out of date. It is shown but not filed; the
    // next look takes over, along with the wish to file.
    if (look_waiting_) {
        look_waiting_ = false;
        look(std::exchange(waiting_files_, false) || then_file);
        return;
    }
    // The box is read again because the user may have cleared it while the look ran; then the plan
    // is only shown.
    if (!then_file || !watch_->isChecked()) return;
    if (!fresh) {
        // Looked at while a filing ran: look again once it is over (its closing look does).
        if (!filing_) look(true);
        return;
    }
    // An empty plan ends the automatic round here.
    if (!looked->items.empty()) file_now(true);
}

void InboxPage::file_now(bool automatic) {
    // The undo offered after a filing is given the same activity panel, so a busy panel holds back
    // a new filing too.
    if (!looked_ || looked_->items.empty() || filing_ || activity_->running()) return;
    // The job gets its own copies: later looks and edits of the settings never reach it.
    const std::shared_ptr<const Looked> plan = looked_;
    const config::Json settings = services_.settings().values();
    const QString db_path = services_.db_path();
    // Both change before the job starts: the flag shuts out a second filing and automatic steps,
    // and the count marks any look now under way as stale.
    filing_ = true;
    ++filings_;
    go_->setEnabled(false);
    auto* job = worker::make(services_, [plan, settings, db_path](worker::Job& j) {
        // The database is opened inside the job from its path, so no connection is handed over
        // from the UI thread.
        return inbox::run(db::connect(db_path), plan->items, settings, plan->root, j.ticker(),
                          j.should_stop());
    });
    job_ = job;
    const auto n = static_cast<std::int64_t>(plan->items.size());
    // The Stop button may be pressed after the job object is gone; the QPointer is null by then
    // and the press does nothing.
    QPointer<worker::Job> stopper = job;
    activity_->begin(
        QStringLiteral("Filing ") + numbers::thousands(n) + QStringLiteral(" song") +
            (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" from the Inbox"),
        n,
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("Each one is moved, then checked. Undo any time from History."));
    connect(job, &worker::Job::step, this, [this](int done, int total, const QString& current) {
        activity_->step(done, total, current);
    });
    job->on_done<inbox::RunResult>(this, [this, automatic](const inbox::RunResult& r) {
        // Cleared before filed(): its closing look would otherwise be taken for one made during a
        // filing, and its plan would not be fresh.
        filing_ = false;
        filed(r, automatic);
    });
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        // Needed on this path as well; with the flag left set, no filing could start again.
        filing_ = false;
        activity_->finish(QStringLiteral("Stopped because of a problem"), message.left(300), {},
                          false);
    });
    job->start();
}

void InboxPage::filed(const inbox::RunResult& r, bool automatic) {
    const ResultText t = result_text(r);
    // A copy for the Undo button, which is pressed when r no longer exists.
    const QString batch = r.batch;
    activity_->finish(
        t.head, t.detail,
        {{QStringLiteral("Undo"),
          [this, batch] {
              undo_job_ =
                  pages::undo_in_background(services_, *activity_, batch, QStringLiteral("songs"));
          }},
         {QStringLiteral("Open where they went"), [this] { activity::open_folder(dest_dir()); }}},
        t.ok);
    // Comes before the closing look, which asks for the index anew.
    services_.library().data_changed();
    // A filing started with the button reports in the panel alone; an automatic one also notifies,
    // provided it filed something.
    if (automatic) {
        if (r.filed != 0) shell_.notify(config::APP_NAME, balloon_text(r));
    }
    // While watching, what arrived during the filing is filed by this look too: the folder may
    // not change again.
    look(watch_->isChecked());
}

}  // namespace inbox_page
