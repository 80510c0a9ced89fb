/*
 * Builds the Disk space page with its table, cards and review dialog, and carries out the moves.
 * load() gathers a Loaded in a job; loaded() keeps the newest and redraws the overview or the open
 * folder. Folder views go the same way from open_folder() to show_folder(), which drops an answer
 * for a folder the user has left. Ticked files pass through a ReviewDialog to run_move(); moved()
 * then reports, offers undo and loads again, and reindex() puts index rows back after an undo.
 * Page state changes on the UI thread, while jobs work on copies or read-only shared data.
 */
#include "ui/tools/space_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStorageInfo>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <ctime>

#include "core/base/config.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "platform/listing.h"
#include "ui/look/style.h"
#include "ui/pages/dialogs.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/widgets/bars.h"
#include "ui/widgets/preview.h"
#include "ui/widgets/tablefit.h"

namespace space_page {
namespace {

// A finder's list and its records with partners.
struct Found {
    // Keeps its items until the result is shown: found() reads their number and the total size
    // from it.
    trim::List list;
    // What the review dialog lists, made on the job because looking for partners may go to the
    // disk.
    Records records;
};
// A folder's view and its biggest files as records.
struct Folder {
    // Totals and subfolders for the charts, and the folder they belong to, which show_folder()
    // compares with the one now open.
    trim::FolderView view;
    // Filled on the job with play data and partners, so drawing the table needs no further lookup.
    Records files;
};

}  // namespace
}  // namespace space_page

// These let the jobs' results travel inside a QVariant. The macro has to stand outside any
// namespace and after the types it names, which is why the namespace is closed above and opened
// again below.
Q_DECLARE_METATYPE(std::shared_ptr<const space_page::Loaded>)
Q_DECLARE_METATYPE(std::shared_ptr<const space_page::Found>)
Q_DECLARE_METATYPE(std::shared_ptr<const space_page::Folder>)
Q_DECLARE_METATYPE(trim::MoveResult)

namespace space_page {

namespace {

const QString kWait = QStringLiteral("\u2026  \u23f3");

QString years_text(int years) {
    return QString::number(years) +
           (years == 1 ? QStringLiteral(" year") : QStringLiteral(" years"));
}

// Only exactly 1 takes `one`; 0 takes `many`, as in "0 files". Either may be empty, so plural(n,
// {}, "s") gives just the ending.
QString plural(std::int64_t n, const QString& one, const QString& many) {
    return n == 1 ? one : many;
}

// Plain text format keeps a "<" or "&" in the text from being read as markup. The label has no
// parent yet; the layout it is added to gives it one.
QLabel* plain_label(const QString& text, const QString& name = {}) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

// The text of a link in the crumbs: every character that means something in HTML escaped.
QString escaped(const QString& text) {
    // toHtmlEscaped() leaves the apostrophe alone, so it is replaced as well. That has to come
    // second: done first, the "&" of "&#39;" would itself be escaped and the code would show as
    // text.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

// Where a folder's files live, for the same-drive question: the drive part where paths have
// one, else the device the folder is on (a few folders, not every file), else the mount point
// the system reports. The device holds inside a changed root too, where mount points read wrong.
QString volume_key(const QString& path) {
    const QString d = drive_of(path);
    if (!d.isEmpty()) return d;
    platform::FileId id;
    // file_identity() reports success with 0. The "device:" prefix keeps a device number from
    // being mistaken for a drive or a mount path, as all three kinds of key are compared in the
    // same set.
    if (platform::file_identity(path, id) == 0 && id.known())
        return QStringLiteral("device:") + QString::number(id.volume);
    return QStorageInfo(path).rootPath();
}

}  // namespace

// ---- Records -------------------------------------------------------------------------------

void find_partners(Records& records, std::size_t limit) {
    // Looks at the first `limit` records at most, because each lookup may cost a visit to the
    // disk. Records beyond it keep the partner they had.
    const std::size_t n = std::min(limit, records.size());
    for (std::size_t i = 0; i < n; ++i) {
        const QString ext = paths::extension(records[i].path).toLower();
        // Karaoke songs come as an MP3 with a CDG beside it, so other kinds are passed over. The
        // extension is compared with its dot and in lower case: "SONG.MP3" qualifies.
        if (ext != QStringLiteral(".mp3") && ext != QStringLiteral(".cdg")) continue;
        // No companion leaves an empty string, which the table reads as "no partner".
        records[i].partner = trim::companion(records[i].path).value_or(QString());
    }
}

// Takes the items by value: a caller that still needs its list passes a copy, one that is done
// with it moves it in. The order is kept, and `partners` limits how many records get a companion
// lookup.
Records records_of(std::vector<trim::Item> items, std::size_t partners) {
    Records out;
    out.reserve(items.size());
    for (trim::Item& it : items) {
        Record r;
        // Moves the item into the part of the record it inherits; the fields Record adds keep
        // their defaults.
        static_cast<trim::Item&>(r) = std::move(it);
        out.push_back(std::move(r));
    }
    find_partners(out, partners);
    return out;
}

QString date(std::optional<double> ts) {
    // A missing time and a time of 0 both count as unknown and give an empty text, as does a time
    // the system cannot convert.
    if (!ts || *ts == 0) return {};
    static const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto t = static_cast<std::time_t>(*ts);
    // Filled by the variants of localtime that write to the caller's own struct, so calls from
    // several threads do not share a buffer. The two platforms differ in argument order and in how
    // they report failure.
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &t) != 0) return {};
#else
    if (localtime_r(&t, &tm) == nullptr) return {};
#endif
    // tm_mon counts from 0 and tm_year from 1900, so month 0 with year 124 reads "Jan 2024".
    return QString::fromLatin1(months[static_cast<std::size_t>(tm.tm_mon) % 12]) +
           QLatin1Char(' ') + QString::number(tm.tm_year + 1900);
}

// Compares the paths as text once both are normalized and folded for `style`, so the spellings of
// one folder meet. A library folder itself counts as inside.
bool inside_library(const QString& picked, const QStringList& library_folders, paths::Style style) {
    const auto norm = [style](const QString& p) {
        return paths::fold(paths::normalize(p, style), style);
    };
    const QString p = norm(picked);
    const QChar sep = paths::separator(style);
    for (const QString& folder : library_folders) {
        QString f = norm(folder);
        if (f.isEmpty()) continue;
        if (p == f) return true;
        // A whole drive ("d:\") keeps its separator when tidied: one separator, not two.
        while (!f.isEmpty() && paths::is_separator(f.back(), style)) f.chop(1);
        // The separator is part of the comparison, so "d:\music2" is not taken for a folder inside
        // "d:\music". For the drive "d:\" the loop above leaves "d:", and adding one separator
        // matches "d:\archive".
        if (p.startsWith(f + sep)) return true;
    }
    return false;
}

// Lower case makes "D:" and "d:" the same entry in a set. The result is empty for paths without a
// drive part, which callers have to handle themselves.
QString drive_of(const QString& path, paths::Style style) {
    return paths::drive(path, style).toLower();
}

// ---- FileTable -----------------------------------------------------------------------------

FileTable::FileTable(Records items, bool checked, const QString& extra)
    : QTableWidget(nullptr), items_(std::move(items)) {
    // `extra` picks the layout. Empty gives six columns, with Last played and Added; otherwise
    // there are five, with a single column under that heading which shows each record's `why`.
    QStringList heads = {QString(), QStringLiteral("File"), QStringLiteral("Size")};
    if (extra.isEmpty())
        heads << QStringLiteral("Last played") << QStringLiteral("Added");
    else
        heads << extra;
    heads << QStringLiteral("Folder");
    // Row r stands for items_[r]. Reading the ticks, the menu and the double-click all rely on
    // that, so the rows must not be reordered without items_.
    setRowCount(static_cast<int>(items_.size()));
    setColumnCount(static_cast<int>(heads.size()));
    setHorizontalHeaderLabels(heads);
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Long song names keep their start and their end ("(+ its CDG)") in a narrow column.
    setTextElideMode(Qt::ElideMiddle);
    setStyleSheet(QStringLiteral("QTableWidget::indicator { width:16px; height:16px; border:2px "
                                 "solid ") +
                  style::col(QStringLiteral("#8a8d99")) +
                  QStringLiteral("; border-radius:4px; background:") +
                  style::col(QStringLiteral("#15161b")) +
                  QStringLiteral("; }QTableWidget::indicator:checked { background:") +
                  style::col(QStringLiteral("#f2a33a")) + QStringLiteral("; border-color:") +
                  style::col(QStringLiteral("#f2a33a")) + QStringLiteral("; }"));
    // The Folder column is the last in both layouts: index 5 without `extra`, 4 with it.
    const int last = static_cast<int>(heads.size()) - 1;
    for (int r = 0; r < rowCount(); ++r) {
        const Record& rec = items_[static_cast<std::size_t>(r)];
        auto* tick = new QTableWidgetItem;
        // Checkable and enabled but not selectable: the cell takes a tick without becoming part of
        // the row selection.
        tick->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        tick->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        setItem(r, 0, tick);
        QString name = paths::name(rec.path);
        // The name has no suffix yet at this point, so its ending tells which half of the pair the
        // record is and therefore which half to mention.
        if (!rec.partner.isEmpty())
            name += name.toLower().endsWith(QStringLiteral(".mp3"))
                        ? QStringLiteral("  (+ its CDG)")
                        : QStringLiteral("  (+ its MP3)");
        auto* file = new QTableWidgetItem(name);
        // Converted from plain text because a tooltip may be read as rich text, where a "&" or "<"
        // in a path would be taken for markup.
        file->setToolTip(Qt::convertFromPlainText(preview::nice(rec.path), Qt::WhiteSpaceNoWrap));
        setItem(r, 1, file);
        auto* size = new QTableWidgetItem(pages::gb(rec.size));
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setItem(r, 2, size);
        if (extra.isEmpty()) {
            // "never" stands for both a missing last play and a 0. When there is a date, the
            // number of plays follows unless it is 0, for example "Mar 2023  (4×)".
            QString played = QStringLiteral("never");
            if (rec.last && *rec.last != 0) {
                played = date(rec.last);
                if (rec.count != 0)
                    played += QStringLiteral("  (") + QString::number(rec.count) +
                              QStringLiteral("\u00d7)");
            }
            setItem(r, 3, new QTableWidgetItem(played));
            setItem(r, 4, new QTableWidgetItem(date(rec.added)));
        } else {
            setItem(r, 3, new QTableWidgetItem(rec.why));
        }
        setItem(r, last, new QTableWidgetItem(preview::nice(paths::parent(rec.path))));
    }
    resizeColumnsToContents();
    setColumnWidth(0, 34);
    // Holds the name column between 220 and 420 pixels: contents 150 wide get 220, and contents
    // 600 wide get 420, with the middle of the name elided.
    setColumnWidth(1, std::min(420, std::max(220, columnWidth(1))));
    tablefit::make_adjustable(this, QStringLiteral("space_files"), nullptr, true);
    tablefit::tip_full_text(this);
    connect(this, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (row >= 0 && row < static_cast<int>(items_.size()))
            preview::play(items_[static_cast<std::size_t>(row)].path);
    });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &FileTable::menu);
}

// Setting a tick emits itemChanged when the state differs, so the review dialog's sum follows
// without a call from here.
void FileTable::set_all(bool on) {
    for (int r = 0; r < rowCount(); ++r)
        item(r, 0)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// Gives copies in row order, so the result stays valid when the table is deleted while a move is
// running.
Records FileTable::checked() const {
    Records out;
    for (int r = 0; r < rowCount(); ++r)
        if (item(r, 0)->checkState() == Qt::Checked)
            out.push_back(items_[static_cast<std::size_t>(r)]);
    return out;
}

void FileTable::menu(const QPoint& pos) {
    // rowAt() gives -1 below the last row; no menu opens there.
    const int r = rowAt(pos.y());
    if (r < 0 || r >= static_cast<int>(items_.size())) return;
    // Copied because the menu runs its own event loop, and the actions keep the path for
    // themselves.
    const QString p = items_[static_cast<std::size_t>(r)].path;
    QMenu m(this);
    m.addAction(QStringLiteral("\u25b6  Play"), this, [p] { preview::play(p); });
    m.addAction(QStringLiteral("\U0001F4C2  Show in folder"), this, [p] { preview::reveal(p); });
    m.exec(viewport()->mapToGlobal(pos));
}

// ---- Card ----------------------------------------------------------------------------------

Card::Card(const QString& icon, const QString& title, const QString& text,
           const QList<QWidget*>& buttons)
    : QFrame(nullptr) {
    setObjectName(QStringLiteral("trendrow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    auto* ic = new QLabel(icon);
    ic->setStyleSheet(QStringLiteral("font-size:22px; background:transparent;"));
    ic->setFixedWidth(34);
    row->addWidget(ic);
    auto* col = new QVBoxLayout;
    // The title is wrapped in bold tags, so the label reads it as rich text; a title with plain
    // names in it would need escaping first.
    title_ = new QLabel(QStringLiteral("<b>") + title + QStringLiteral("</b>"));
    text_ = new QLabel(text);
    text_->setObjectName(QStringLiteral("muted"));
    text_->setWordWrap(true);
    col->addWidget(title_);
    col->addWidget(text_);
    row->addLayout(col, 1);
    // Kept as a member so that swap_btns() can replace the buttons later without rebuilding the
    // card.
    btns_ = new QHBoxLayout;
    for (QWidget* b : buttons) btns_->addWidget(b);
    row->addLayout(btns_);
}

// An empty argument leaves that part unchanged. The finders use this to put a waiting text under a
// title that stays.
void Card::set(const QString& title, const QString& text) {
    if (!title.isEmpty()) title_->setText(QStringLiteral("<b>") + title + QStringLiteral("</b>"));
    if (!text.isEmpty()) text_->setText(text);
}

// ---- ReviewDialog --------------------------------------------------------------------------

ReviewDialog::ReviewDialog(SpacePage* page, const QString& title, const QString& intro,
                           const Records& items, bool checked, const QString& extra,
                           const QString& label)
    : QDialog(page), page_(page), label_(label) {
    setObjectName(QStringLiteral("review"));
    setWindowTitle(title);
    resize(1050, 640);
    auto* lay = new QVBoxLayout(this);
    QString head = intro;
    const auto n = static_cast<std::int64_t>(items.size());
    // The note appears only when the list is longer than REVIEW_CAP. It calls the shown files the
    // biggest, which holds when the caller passes the records biggest first, since the table
    // simply takes the front of the list.
    if (n > REVIEW_CAP)
        head += QStringLiteral("<br><span style='color:") +
                bars::readable(QStringLiteral("#9a9ba6")).name() +
                QStringLiteral("'>Showing the ") + numbers::thousands(REVIEW_CAP) +
                QStringLiteral(" biggest of ") + numbers::thousands(n) + QStringLiteral(".</span>");
    head_ = new QLabel(head);
    head_->setWordWrap(true);
    head_->setTextFormat(Qt::RichText);
    lay->addWidget(head_);
    // The table gets its own copy of the front part. Files beyond the cap are neither shown nor
    // ticked, so this dialog cannot move them.
    Records shown(items.begin(), items.begin() + std::min<std::int64_t>(n, REVIEW_CAP));
    table_ = new FileTable(std::move(shown), checked, extra);
    lay->addWidget(table_, 1);
    sum_ = new QLabel;
    sum_->setObjectName(QStringLiteral("muted"));
    lay->addWidget(sum_);
    auto* row = new QHBoxLayout;
    auto* all = new QPushButton(QStringLiteral("Tick all"));
    auto* none = new QPushButton(QStringLiteral("Untick all"));
    arch_ = new QPushButton(QStringLiteral("Archive to another drive\u2026"));
    arch_->setObjectName(QStringLiteral("arch"));
    quar_ = new QPushButton(QStringLiteral("Move to Quarantine"));
    quar_->setObjectName(QStringLiteral("primary"));
    auto* close = new QPushButton(QStringLiteral("Close"));
    row->addWidget(all);
    row->addWidget(none);
    row->addStretch();
    row->addWidget(arch_);
    row->addWidget(quar_);
    row->addWidget(close);
    lay->addLayout(row);
    arch_->setToolTip(QStringLiteral(
        "Moves them to another drive or a USB drive, keeping their folders. Frees the space here "
        "right away. Undo from History moves them back."));
    quar_->setToolTip(QStringLiteral(
        "Out of your library, into Quarantine on the same drive. Undo from History. The room "
        "comes back when you empty Quarantine."));
    // Connected after the table has filled itself, so creating the rows does not set off a count
    // for each one. That is why count() is called once by hand at the end.
    connect(table_, &QTableWidget::itemChanged, this, [this] { count(); });
    connect(all, &QPushButton::clicked, this, [this] { table_->set_all(true); });
    connect(none, &QPushButton::clicked, this, [this] { table_->set_all(false); });
    connect(arch_, &QPushButton::clicked, this, [this] { to_archive(); });
    connect(quar_, &QPushButton::clicked, this, [this] { to_quarantine(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    count();
}

// Keeps the sum line and both move buttons in step with the ticks. With nothing ticked the line
// turns into a hint and the buttons are off.
void ReviewDialog::count() {
    const Records ticked = table_->checked();
    std::int64_t total = 0;
    for (const Record& r : ticked) total += r.size;
    if (!ticked.empty())
        sum_->setText(numbers::thousands(static_cast<std::int64_t>(ticked.size())) +
                      QStringLiteral(" ticked \u00b7 ") + pages::gb(total));
    else
        sum_->setText(
            QStringLiteral("Tick the files to move. Double-click to play one first. "
                           "Right-click to show it in its folder."));
    quar_->setEnabled(!ticked.empty());
    arch_->setEnabled(!ticked.empty());
}

// The last step of both buttons: an empty `dest` means Quarantine, otherwise it is the archive
// folder. The label goes along with the move.
void ReviewDialog::hand_over(const Records& ticked, const QString& dest) {
    if (!page_) return;
    // Asked before the dialog closes. If another move is still running, the user gets the reason
    // and keeps the dialog with its ticks.
    const QString refusal = page_->move_refusal();
    if (!refusal.isEmpty()) {
        pages::dialogs().inform(page_, QStringLiteral("Disk space"), refusal);
        return;
    }
    // Closes the dialog first, so the page with its progress panel is free when the move begins.
    accept();
    page_->run_move(ticked, dest, label_);
}

void ReviewDialog::to_quarantine() {
    const Records ticked = table_->checked();
    if (ticked.empty()) return;
    hand_over(ticked, {});
}

void ReviewDialog::to_archive() {
    const Records ticked = table_->checked();
    // show_folder() calls this on a dialog that was never shown, so an empty selection is handled
    // here and not left to the disabled button.
    if (ticked.empty() || !page_) return;
    const QString picked = pages::dialogs().choose_folder(
        page_, QStringLiteral("Archive to which folder? (another drive, a USB drive\u2026)"), {});
    if (picked.isEmpty() || !page_) return;
    const QStringList folders =
        config::get_text_list(page_->services().settings().values(), "library_folders");
    // Refused because a file moved to another place inside the library would still take up library
    // space. The library folders are read now, after the picker, so they are the current ones.
    if (inside_library(picked, folders)) {
        pages::dialogs().inform(page_, QStringLiteral("Archive"),
                                QStringLiteral("Pick a folder outside your library folders "
                                               "(another drive is best), so the space really "
                                               "comes back."),
                                true);
        return;
    }
    // Files without a drive part are gathered by library folder, or by parent folder when their
    // root is not known, and the disk is asked once per place. 500 such files from two roots cost
    // two lookups.
    QSet<QString> places;
    QSet<QString> drives;
    for (const Record& r : ticked) {
        const QString d = drive_of(r.path);
        if (!d.isEmpty())
            drives.insert(d);
        else
            places.insert(r.root.isEmpty() ? paths::parent(r.path) : r.root);
    }
    for (const QString& place : places) drives.insert(volume_key(place));
    // Both sides are keys of the same kind, a drive, a device or a mount path, so equal keys mean
    // the same drive. Archiving there is allowed, but only after the user agrees, as no room is
    // gained.
    if (drives.contains(volume_key(picked)) &&
        !pages::dialogs().ask(
            page_, QStringLiteral("Archive"),
            QStringLiteral(
                "That folder is on the same drive, so no space comes back. Archive there anyway?")))
        return;
    hand_over(ticked, picked);
}

// ---- SpacePage: frame and loading -----------------------------------------------------------

SpacePage::SpacePage(services::Services& services, app::Shell& shell, QWidget* parent)
    : QWidget(parent), services_(services), shell_(shell) {
    setObjectName(QStringLiteral("space"));
    auto* outer = new QVBoxLayout(this);
    auto* h1 = new QLabel(QStringLiteral("Disk space"));
    h1->setObjectName(QStringLiteral("h1"));
    outer->addWidget(h1);
    auto* crumb_row = new QHBoxLayout;
    back_ = new QPushButton(QStringLiteral("\u2039  Back"));
    back_->setObjectName(QStringLiteral("back"));
    connect(back_, &QPushButton::clicked, this, [this] { go_back(); });
    where_ = new QLabel;
    where_->setObjectName(QStringLiteral("where"));
    // Rich text is what makes the crumbs clickable: each is a link whose target is a key into
    // links_, not a path.
    where_->setTextFormat(Qt::RichText);
    connect(where_, &QLabel::linkActivated, this, [this](const QString& key) { crumb(key); });
    explore_ = new QPushButton(QStringLiteral("\U0001F4C2  Open in Explorer"));
    explore_->setObjectName(QStringLiteral("explore"));
    // Reads folder_ at the press, so the button needs no new connection when the user moves to
    // another folder.
    connect(explore_, &QPushButton::clicked, this, [this] { activity::open_folder(folder_); });
    crumb_row->addWidget(back_);
    crumb_row->addWidget(where_, 1);
    crumb_row->addWidget(explore_);
    outer->addLayout(crumb_row);
    head_ = new QLabel(QStringLiteral("Adding it all up") + kWait);
    head_->setObjectName(QStringLiteral("head"));
    head_->setWordWrap(true);
    head_->setTextFormat(Qt::RichText);
    outer->addWidget(head_);
    activity_ = new activity::Activity;
    outer->addWidget(activity_);
    auto* holder = new QWidget;
    body_ = new QVBoxLayout(holder);
    auto* scroll = new QScrollArea;
    scroll->setWidget(holder);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    auto* again = new QPushButton(QStringLiteral("Add it up again"));
    again->setObjectName(QStringLiteral("again"));
    connect(again, &QPushButton::clicked, this, [this] { load(); });
    outer->addLayout(pages::footer({again}));
    // With no folder open this hides the crumb row's widgets, so the page starts as an overview.
    crumbs();
    // Comes last, because adding up writes to widgets and state that have to exist by then.
    load();
}

SpacePage::~SpacePage() = default;

QStringList SpacePage::library_folders() const {
    return config::get_text_list(services_.settings().values(), "library_folders");
}

// Starts `work` on a job and brings its answer back to the page. The page is the receiver of both
// signals, so Qt drops the connections if it is destroyed before the job ends.
void SpacePage::run(std::function<QVariant(worker::Job&)> work, Done done,
                    std::function<void()> failed) {
    auto* job = new worker::Job(services_, std::move(work));
    connect(job, &worker::Job::done, this, std::move(done));
    connect(job, &worker::Job::failed, this,
            [this, failed = std::move(failed)](const QString& message) {
                // Shortened before it is escaped: cutting afterwards could split an entity such as
                // "&amp;" in two.
                head_->setText(QStringLiteral("Couldn't add it up: ") +
                               message.left(200).toHtmlEscaped());
                if (failed) failed();
            });
    // The list holds weak pointers to recent jobs, at most eight once this is done. Dropping an
    // entry neither stops nor deletes the job behind it.
    jobs_.append(job);
    while (jobs_.size() > 8) jobs_.removeFirst();
    job->start();
}

// Everything the job needs is copied here on the UI thread. Calls may overlap: each gets a higher
// number, and loaded() accepts the highest alone.
void SpacePage::load() {
    const config::Json settings = services_.settings().values();
    const services::DupeGroups groups = services_.library().dupe_groups();
    const QStringList roots = config::get_text_list(settings, "library_folders");
    const double years = years_;
    const QString db_path = services_.db_path();
    // load_pending() is true from here until this number is shown or has failed. With pending 3
    // and shown 2, the report on the page is one behind.
    const std::uint64_t gen = ++pending_gen_;
    // The list on show is about to be replaced, so it cannot be opened for review until the new
    // one lands.
    if (stale_btn_) stale_btn_->setEnabled(false);
    run(
        [settings, groups, roots, years, db_path, hook = load_hook_](worker::Job&) {
            if (hook) hook(years);
            db::Connection& con = db::connect(db_path);
            auto out = std::make_shared<Loaded>();
            out->report = space::report(con, settings, groups);
            // Read once and used for both the stale list and the play history, which the folder
            // tables look files up in later.
            std::optional<trim::PlayRecords> records(trim::read_plays(con, roots));
            // Without any play records the card says so and lists nothing: every song would
            // count as never played.
            if (records->sources.isEmpty()) {
                out->stale.years = years;
                out->stale.unreadable = records->unreadable;
            } else {
                out->stale = trim::stale(con, roots, years, records);
            }
            out->sources = records->sources;
            out->hist = std::move(records->hist);
            // Moves the items into records and clears what is left, so the list is not held twice.
            // From here on stale_items gives the number of files and stale.size their total.
            out->stale_items = records_of(std::move(out->stale.items));
            out->stale.items.clear();
            out->shrink = trim::shrinkable(con);
            return QVariant::fromValue(std::shared_ptr<const Loaded>(std::move(out)));
        },
        [this, gen](const QVariant& v) { loaded(gen, v.value<std::shared_ptr<const Loaded>>()); },
        [this, gen] {
            // A failed newest adding-up leaves the report on show as the one to act on.
            if (gen != pending_gen_) return;
            // Marking the failed number as shown ends the pending state; otherwise the stale list
            // would stay locked until another adding-up succeeded.
            shown_gen_ = gen;
            if (stale_btn_ && r_ && !r_->stale_items.empty()) stale_btn_->setEnabled(true);
        });
}

void SpacePage::loaded(std::uint64_t gen, const std::shared_ptr<const Loaded>& r) {
    // An older adding-up may still list files a later move took away.
    if (gen != pending_gen_ || !r) return;
    r_ = r;
    // Set before anything is redrawn, because trim_cards() asks load_pending() when it decides
    // whether Review is enabled.
    shown_gen_ = gen;
    // The user may have opened a folder while the job ran. It is read again with the new play
    // records, without a step for Back, as the place has not changed.
    if (!folder_.isEmpty())
        open_folder(folder_, false);
    else
        overview();
}

void SpacePage::clear() {
    // Reset by hand, since a QPointer turns null only when its object is really deleted, which
    // deleteLater() puts off. Without this, a finder's result could be written to a card already
    // hidden.
    junk_card_ = nullptr;
    zip_card_ = nullptr;
    stale_btn_ = nullptr;
    folder_table_ = nullptr;
    while (body_->count() > 0) {
        QLayoutItem* item = body_->takeAt(0);
        if (QWidget* w = item->widget()) {
            // Hidden at once, as the widget lives on until the event loop deletes it and would
            // otherwise show through the new contents.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

void SpacePage::title(const QString& text) {
    body_->addWidget(plain_label(text, QStringLiteral("acttitle")));
}

void SpacePage::section(const QString& text, std::vector<bars::Row> rows, const QString& colour,
                        std::optional<double> top, std::function<void(int)> on_click) {
    // No rows means no heading either, so a section without data leaves no gap in the page.
    if (rows.empty()) return;
    title(text);
    auto* chart = new bars::Bars(std::move(rows), colour, top, std::move(on_click));
    chart->setObjectName(text);
    body_->addWidget(chart);
}

QPushButton* SpacePage::btn(const QString& text, std::function<void()> fn) {
    auto* b = new QPushButton(text);
    // Queued: what the button starts may redraw the body, and with it the button, before the
    // handler would have returned (a dialog's own event loop deletes what was let go of).
    connect(
        b, &QPushButton::clicked, this, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
    return b;
}

// ---- Overview -------------------------------------------------------------------------------

void SpacePage::overview() {
    // There is nothing to draw until the first adding-up has landed; loaded() calls this again
    // then.
    if (!r_) return;
    crumbs();
    clear();
    const space::Report& rep = r_->report;
    head_->setText(QStringLiteral("Your library takes up <b>") + pages::gb(rep.total) +
                   QStringLiteral("</b>. Click any folder to look inside."));

    std::vector<bars::Row> drives;
    for (const space::Drive& d : rep.drives) {
        // A drive that reports a size of 0 is counted as 1 byte, which avoids a division by zero.
        const double total = static_cast<double>(std::max<std::int64_t>(1, d.total));
        // Multiplied before dividing because these are whole numbers: 450 of 600 gives 75, while
        // 450 / 600 alone would give 0. The result is rounded down.
        const std::int64_t pct = d.used * 100 / std::max<std::int64_t>(1, d.total);
        drives.push_back({QStringLiteral("Drive ") + d.label + QStringLiteral("  (") +
                              QString::number(pct) + QStringLiteral("% full)"),
                          static_cast<double>(d.used) / total,
                          pages::gb(d.free) + QStringLiteral(" free")});
    }
    // The bars hold shares of each drive, so the top is fixed at 1.0 and a bar for a drive that is
    // 75% full has the value 0.75. The other charts pass no top.
    section(QStringLiteral("How full your drives are"), std::move(drives),
            QStringLiteral("#7a7d8a"), 1.0);

    trim_cards(*r_);

    std::vector<bars::Row> roots;
    QStringList root_paths;
    for (const space::RootUse& u : rep.roots) {
        roots.push_back({u.root, static_cast<double>(u.bytes), pages::gb(u.bytes)});
        // Filled in step with the rows, since a click reports a row number. The handler keeps its
        // own copy, because the report may be replaced while the chart is on show.
        root_paths << u.root;
    }
    section(QStringLiteral("By library folder"), std::move(roots), QStringLiteral("#3aa0ff"),
            std::nullopt, [this, root_paths](int i) {
                if (i >= 0 && i < root_paths.size()) open_folder(root_paths[i]);
            });

    std::vector<bars::Row> folders;
    QStringList folder_paths;
    for (const space::FolderUse& f : rep.folders) {
        folders.push_back({f.label, static_cast<double>(f.bytes), pages::gb(f.bytes)});
        // The row shows a label, but opening needs the real path, so it is collected in the same
        // order.
        folder_paths << f.folder;
    }
    section(QStringLiteral("Biggest folders"), std::move(folders), QStringLiteral("#3aa0ff"),
            std::nullopt, [this, folder_paths](int i) {
                if (i >= 0 && i < folder_paths.size()) open_folder(folder_paths[i]);
            });

    std::vector<bars::Row> kinds;
    for (const auto& [ext, bytes] : rep.ext) {
        // Kinds without bytes are skipped before the row count is checked, so they do not use up
        // one of the ten places.
        if (bytes == 0) continue;
        QString kind = ext;
        while (kind.startsWith(QLatin1Char('.'))) kind.remove(0, 1);
        // By now the leading dots are gone: ".mp3" shows as "MP3", and files without an extension
        // show as "?".
        kind = kind.isEmpty() ? QStringLiteral("?") : kind.toUpper();
        kinds.push_back({kind, static_cast<double>(bytes), pages::gb(bytes)});
        if (kinds.size() == 10) break;
    }
    section(QStringLiteral("By kind of file"), std::move(kinds), QStringLiteral("#ff7a2f"));
    // Takes up the spare height, so the charts and cards stay together at the top.
    body_->addStretch();
}

// ---- Trim cards ------------------------------------------------------------------------------

void SpacePage::trim_cards(const Loaded& r) {
    title(QStringLiteral("Trim the fat: safe ways to get room back"));
    auto* note = new QLabel(QStringLiteral(
        "Nothing is deleted here. Files go to Quarantine (same drive: the room comes back when you "
        "empty it) or get archived to another drive (the room comes back right away). Undo either "
        "one from History."));
    note->setObjectName(QStringLiteral("muted"));
    note->setWordWrap(true);
    body_->addWidget(note);

    const space::Report& rep = r.report;
    const auto [extra_bytes, extra_n] = rep.extra;
    const auto [broken_bytes, broken_n] = rep.broken;
    if (extra_bytes > 0 || broken_bytes > 0) {
        QList<QWidget*> buttons;
        // Each button depends on its own list, so the user is not sent to an empty one; the card
        // itself needs only one of the two.
        if (extra_bytes > 0)
            buttons << btn(QStringLiteral("Review extra copies"), [this] { open_fix(1); });
        if (broken_bytes > 0)
            buttons << btn(QStringLiteral("Review broken files"), [this] { open_fix(0); });
        auto* card = new Card(QString::fromUtf8("\U0001F9EC"),
                              QStringLiteral("Extra copies and broken files: about ") +
                                  pages::gb(extra_bytes + broken_bytes),
                              numbers::thousands(extra_n) + QStringLiteral(" extra cop") +
                                  plural(extra_n, QStringLiteral("y"), QStringLiteral("ies")) +
                                  QStringLiteral(" of songs you have twice, and ") +
                                  numbers::thousands(broken_n) + QStringLiteral(" file") +
                                  plural(broken_n, {}, QStringLiteral("s")) +
                                  QStringLiteral(" that won't play."),
                              buttons);
        body_->addWidget(card);
    }

    const auto [q_bytes, q_n] = rep.quarantine;
    // Decided by the bytes, as emptying gives back no room when they are 0.
    if (q_bytes > 0) {
        body_->addWidget(new Card(
            QString::fromUtf8("\U0001F5D1"),
            QStringLiteral("Quarantine is holding ") + pages::gb(q_bytes),
            numbers::thousands(q_n) + QStringLiteral(" file") +
                plural(q_n, {}, QStringLiteral("s")) +
                QStringLiteral(" you already set aside. Emptying Quarantine deletes ") +
                plural(q_n, QStringLiteral("it"), QStringLiteral("them")) +
                QStringLiteral(" for good and gives the room back."),
            {btn(QStringLiteral("Empty Quarantine\u2026"), [this] { empty_quarantine(); })}));
    }

    // The stale list was worked out for the years it carries, which a pending reload may change.
    const int stale_years = std::max(1, static_cast<int>(r.stale.years));
    // At least 1, so the text does not speak of 0 years. A list made for 3 years is labelled "3
    // years" even if the user has since picked 5.
    const QString ys = years_text(stale_years);
    QString unreadable;
    if (!r.stale.unreadable.isEmpty())
        unreadable = QStringLiteral(" Couldn't read the play records of ") +
                     r.stale.unreadable.join(QStringLiteral(", ")) +
                     QStringLiteral(", so songs sung there may be on this list too.");
    if (!r.sources.isEmpty()) {
        auto* picker = new QComboBox;
        picker->setObjectName(QStringLiteral("years"));
        static const std::array<int, 4> choices = {1, 2, 3, 5};
        // Starts on the second choice; the loop below moves it to the place of years_, so 5 years
        // gives index 3.
        int current = 1;
        for (int i = 0; i < 4; ++i) {
            picker->addItem(years_text(choices[static_cast<std::size_t>(i)]),
                            choices[static_cast<std::size_t>(i)]);
            if (choices[static_cast<std::size_t>(i)] == years_) current = i;
        }
        picker->setCurrentIndex(current);
        // `choices` is static, so the handler can use it without capturing it, long after this
        // function has returned.
        connect(picker, &QComboBox::currentIndexChanged, this, [this](int i) {
            if (i >= 0 && i < 4) set_years(choices[static_cast<std::size_t>(i)]);
        });
        auto* review = btn(QStringLiteral("Review\u2026"), [this] { review_stale(); });
        review->setObjectName(QStringLiteral("primary"));
        review->setEnabled(!r.stale_items.empty() && !load_pending());
        // load() turns this button off when a new adding-up starts, and on again if that fails.
        stale_btn_ = review;
        auto* card = new Card(
            QString::fromUtf8("\U0001F4A4"),
            QStringLiteral("Not played in ") + ys + QStringLiteral(": ") +
                numbers::thousands(static_cast<std::int64_t>(r.stale_items.size())) +
                QStringLiteral(" files, ") + pages::gb(r.stale.size),
            QStringLiteral("From your real play records (") + r.sources.join(QStringLiteral(", ")) +
                QStringLiteral("). Files added in the last ") + ys +
                QStringLiteral(" are left out. A good list to archive to another drive.") +
                unreadable,
            {picker, review});
        card->setProperty("card", QStringLiteral("stale"));
        body_->addWidget(card);
    } else {
        auto* card = new Card(
            QString::fromUtf8("\U0001F4A4"),
            QStringLiteral("Not played in years: needs play records"),
            QStringLiteral("This list uses real play records only: Velmora Host's show history, "
                           "your DJ software's play counts, or songs you play in the Library "
                           "player. None were found on this PC yet, so it's off (a list of old "
                           "files alone would be a guess).") +
                unreadable);
        card->setProperty("card", QStringLiteral("stale"));
        body_->addWidget(card);
    }

    auto* junk = new Card(QString::fromUtf8("\U0001F9F9"), QStringLiteral("Leftover junk"),
                          QStringLiteral("Unfinished downloads (.part, .crdownload), empty 0-byte "
                                         "files, Thumbs.db, and .nfo/.sfv/.par2/.url download "
                                         "leftovers. Looks through your folders on disk."),
                          {btn(QStringLiteral("Look now"), [this] { find_junk(); })});
    // Set anew on each redraw; a search still running from before will then report to this card.
    junk_card_ = junk;
    body_->addWidget(junk);
    auto* zips = new Card(
        QString::fromUtf8("\U0001F5DC"), QStringLiteral("Zip packs already unpacked"),
        QStringLiteral("A .zip whose songs are all sitting unpacked right beside it (same names, "
                       "same sizes) is just a second copy. The first check opens every zip (a "
                       "few minutes); after that only new or changed zips are opened."),
        {btn(QStringLiteral("Look now"), [this] { find_zips(); })});
    zip_card_ = zips;
    body_->addWidget(zips);

    const auto paths_of = [](const trim::Group& g) {
        QStringList out;
        for (const trim::Item& it : g.items) out << it.path;
        return out;
    };
    if (!r.shrink.wav.items.empty()) {
        // Taken out of the report now and held by the button, so a later press does not depend on
        // the report being alive.
        const QStringList wavs = paths_of(r.shrink.wav);
        body_->addWidget(new Card(
            QString::fromUtf8("\U0001F39A"),
            QStringLiteral("WAV files: ") +
                numbers::thousands(static_cast<std::int64_t>(r.shrink.wav.items.size())) +
                QStringLiteral(", ") + pages::gb(r.shrink.wav.size),
            QStringLiteral("FLAC keeps every bit of the sound (lossless) at about half the size: "
                           "around ") +
                pages::gb(r.shrink.wav.save) +
                QStringLiteral(" back. The WAVs go to Quarantine after."),
            {btn(QStringLiteral("Convert to FLAC\u2026"),
                 [this, wavs] { convert(wavs, QStringLiteral("flac")); })}));
    }
    if (!r.shrink.video.items.empty()) {
        const QStringList videos = paths_of(r.shrink.video);
        body_->addWidget(new Card(
            QString::fromUtf8("\U0001F3AC"),
            QStringLiteral("Old video formats: ") +
                numbers::thousands(static_cast<std::int64_t>(r.shrink.video.items.size())) +
                QStringLiteral(", ") + pages::gb(r.shrink.video.size),
            QStringLiteral("AVI, MPG, WMV and friends as MP4 are usually much smaller (often "
                           "around ") +
                pages::gb(r.shrink.video.save) +
                QStringLiteral(" back) and play everywhere. The old files go to Quarantine after."),
            {btn(QStringLiteral("Convert to MP4\u2026"),
                 [this, videos] { convert(videos, QStringLiteral("mp4")); })}));
    }
}

void SpacePage::set_years(int years) {
    // Picking the years already in use starts no new adding-up, and 0 or less is refused.
    if (years <= 0 || years == years_) return;
    years_ = years;
    // Written before load(), which leaves the head line alone; the text stays until the new report
    // is drawn or the job fails.
    head_->setText(QStringLiteral("Checking play records") + kWait);
    load();
}

// ---- Finders and hand-offs ------------------------------------------------------------------

void SpacePage::swap_btns(Card* card, const QList<QWidget*>& btns) {
    // The row belongs to the card and is reused; only its contents change. Old buttons are deleted
    // later, so one whose press is still being handled is not pulled away.
    QHBoxLayout* row = card->btns();
    while (row->count() > 0) {
        QLayoutItem* item = row->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (QWidget* b : btns) row->addWidget(b);
}

void SpacePage::find_junk() {
    if (!junk_card_) return;
    junk_card_->set({}, QStringLiteral("Looking through your folders") + kWait);
    const config::Json settings = services_.settings().values();
    const QStringList roots = config::get_text_list(settings, "library_folders");
    run(
        [settings, roots](worker::Job& job) {
            QStringList quarantines;
            for (const QString& root : roots) {
                try {
                    // Throws for a root that cannot have a Quarantine folder. The others are still
                    // collected, so the list may be shorter than `roots`.
                    quarantines << quarantine::quarantine_dir(root, settings);
                } catch (const quarantine::Error&) {
                    // A whole drive has no Quarantine folder; it is still searched.
                }
            }
            auto out = std::make_shared<Found>();
            // should_stop() is passed along so a long search can end early when the job is told to
            // stop.
            out->list = trim::junk(roots, quarantines, job.should_stop());
            out->records = records_of(out->list.items);
            return QVariant::fromValue(std::shared_ptr<const Found>(std::move(out)));
        },
        [this](const QVariant& v) {
            // The pointer is null if the variant does not hold this type, and then nothing is
            // shown.
            if (const auto f = v.value<std::shared_ptr<const Found>>())
                found(true, f->list, f->records);
        });
}

void SpacePage::find_zips() {
    if (!zip_card_) return;
    zip_card_->set({}, QStringLiteral("Opening zip packs to compare") + kWait);
    const QString db_path = services_.db_path();
    run(
        [db_path](worker::Job& job) {
            auto out = std::make_shared<Found>();
            out->list = trim::unpacked_zips(db::connect(db_path), job.should_stop());
            out->records = records_of(out->list.items);
            return QVariant::fromValue(std::shared_ptr<const Found>(std::move(out)));
        },
        [this](const QVariant& v) {
            if (const auto f = v.value<std::shared_ptr<const Found>>())
                found(false, f->list, f->records);
        });
}

void SpacePage::found(bool junk, const trim::List& list, const Records& records) {
    // `junk` tells which finder is reporting; one function serves both because they differ only in
    // card and wording.
    Card* card = junk ? junk_card_.data() : zip_card_.data();
    if (!card) return;  // the cards are gone: a folder is on show
    const auto n = static_cast<std::int64_t>(list.items.size());
    const QString count = numbers::thousands(n);
    const QString size = pages::gb(list.size);
    if (n == 0) {
        if (junk)
            card->set(QStringLiteral("Leftover junk: none found"),
                      QStringLiteral("No unfinished downloads, empty files or download leftovers "
                                     "in your library folders. Nice and clean."));
        else
            card->set(QStringLiteral("Zip packs already unpacked: none"),
                      QStringLiteral("Every zip pack holds something you don't also have "
                                     "unpacked beside it."));
        // Takes the search button away as well: the answer is final until the overview is redrawn.
        swap_btns(card, {});
        return;
    }
    QString title;
    QString intro;
    if (junk) {
        card->set(QStringLiteral("Leftover junk: ") + count + QStringLiteral(" files, ") + size,
                  QStringLiteral("Unfinished downloads, empty files and download leftovers."));
        title = QStringLiteral("Leftover junk");
        intro = QStringLiteral("<b>") + count + QStringLiteral(" leftover files (") + size +
                QStringLiteral(")</b>. All ticked: none of these are songs you can play.");
    } else {
        card->set(
            QStringLiteral("Zip packs already unpacked: ") + count + QStringLiteral(", ") + size,
            QStringLiteral("Each one's songs are already sitting unpacked right beside it."));
        title = QStringLiteral("Zip packs already unpacked");
        intro = QStringLiteral("<b>") + count + QStringLiteral(" zip packs (") + size +
                QStringLiteral(
                    ")</b> whose songs are all already unpacked beside them. All "
                    "ticked.");
    }
    // The button keeps the list itself: opening it again shows the same files.
    auto* review = btn(QStringLiteral("Review\u2026"), [this, title, intro, records] {
        open_review(title, intro, records, true, QStringLiteral("Why"), title);
    });
    review->setObjectName(QStringLiteral("primary"));
    swap_btns(card, {review});
}

void SpacePage::open_review(const QString& title, const QString& intro, const Records& items,
                            bool checked, const QString& extra, const QString& label) {
    // The dialog lives on the stack and is gone when exec() returns. What was ticked has been
    // handed to run_move() by then, as copies.
    ReviewDialog dlg(this, title, intro, items, checked, extra, label);
    dlg.exec();
}

void SpacePage::review_stale() {
    // load_pending() guards against moving files from a list that a newer adding-up is about to
    // replace.
    if (!r_ || load_pending()) return;
    const trim::Stale& st = r_->stale;
    const QString ys = years_text(std::max(1, static_cast<int>(st.years)));
    const QString t = QStringLiteral("Not played in ") + ys;
    const QString intro =
        QStringLiteral("<b>") +
        numbers::thousands(static_cast<std::int64_t>(r_->stale_items.size())) +
        QStringLiteral(" files (") + pages::gb(st.size) + QStringLiteral(")</b> with no play in ") +
        ys + QStringLiteral(" in your records (") + r_->sources.join(QStringLiteral(", ")) +
        QStringLiteral(
            "). Biggest first. Nothing is ticked: tick what can go. Archiving to another "
            "drive keeps them, just off this one.");
    // The report is shared, so a reload while the dialog is open cannot pull the list away.
    const std::shared_ptr<const Loaded> keep = r_;
    open_review(t, intro, keep->stale_items, false, {}, t);
}

void SpacePage::convert(const QStringList& paths, const QString& fmt) {
    // Each step may come up empty: the tool does not open, or it offers no place for files. Then
    // nothing is handed over.
    if (!shell_.open_tool(QStringLiteral("convert"))) return;
    ConvertTarget* target = shell_.file_convert();
    if (!target) return;
    if (QComboBox* box = target->format_box()) {
        const int i = box->findData(fmt);
        if (i >= 0) box->setCurrentIndex(i);
    }
    target->add_paths(paths);
}

void SpacePage::open_fix(int kind) {
    shell_.show_page(QStringLiteral("health"));
    shell_.raise_window();
    // The Health page is shown in any case; picking the list needs the shell to offer its fixes.
    if (app::Fixes* fixes = shell_.fixes()) fixes->pick_list(kind, false);
}

void SpacePage::empty_quarantine() {
    // Emptying is left to the shell's fixes, so this page has no deleting code of its own.
    app::Fixes* fixes = shell_.fixes();
    if (fixes == nullptr) return;
    const QString refusal = fixes->empty_quarantine();
    if (!refusal.isEmpty()) {
        head_->setText(refusal.toHtmlEscaped());
        return;
    }
    load();
}

// ---- Folder drill-down ----------------------------------------------------------------------

void SpacePage::crumbs() {
    if (folder_.isEmpty()) {
        back_->hide();
        explore_->hide();
        where_->hide();
        return;
    }
    back_->show();
    explore_->show();
    where_->show();
    // The accent, unless it would not stand out from the page in this look.
    const QString colour = bars::readable(QStringLiteral("#f2a33a")).name();
    // The links are numbered afresh for each folder, so a key is valid only for the crumbs on
    // show. Key "0" maps to an empty path, which crumb() takes as the overview.
    links_.clear();
    links_[QStringLiteral("0")] = QString();
    QStringList parts;
    const auto link = [&colour](const QString& key, const QString& text) {
        return QStringLiteral("<a href=\"") + key + QStringLiteral("\" style=\"color:") + colour +
               QStringLiteral("\">") + text + QStringLiteral("</a>");
    };
    parts << link(QStringLiteral("0"), QStringLiteral("Overview"));
    const auto add = [&](const QString& p, const QString& text) {
        // The size before the insert is the next free number. For "D:\Music\Rock\Live" in the
        // library "D:\Music", key 1 is the library folder, 2 is "Rock" and 3 is "Live".
        const QString key = QString::number(links_.size());
        links_[key] = p;
        parts << link(key, escaped(text));
    };
    // A folder outside the library counts as its own root, so its trail is just "Overview" and the
    // folder.
    const QString root = trim::root_for(folder_, library_folders()).value_or(folder_);
    const QString current = paths::normalize(folder_);
    QString path = paths::normalize(root);
    add(path, preview::nice(path));
    const QString rel = paths::relative(current, path);
    // "." means the root itself is open, and ".." that the folder is not below it; in both cases
    // the root's crumb is enough.
    if (!rel.isEmpty() && rel != QStringLiteral(".") && !rel.startsWith(QStringLiteral(".."))) {
        for (const QString& part : rel.split(paths::separator(), Qt::SkipEmptyParts)) {
            // Grows by one part each time, so every crumb links to its full path while showing
            // only its own name.
            path = paths::join(path, part);
            add(path, part);
        }
    }
    where_->setText(parts.join(QStringLiteral("  \u203a  ")));
}

void SpacePage::crumb(const QString& key) {
    const auto it = links_.find(key);
    // An unknown key is treated like key "0" and leads to the overview, so a link cannot open an
    // empty path.
    if (it == links_.end() || it->second.isEmpty()) {
        folder_.clear();
        // The overview is the start of the trail, so there is nothing left to go back to.
        trail_.clear();
        // Called here as well, because overview() returns before its own call as long as no report
        // has landed.
        crumbs();
        overview();
        return;
    }
    open_folder(it->second, true);
}

void SpacePage::go_back() {
    QString entry;
    if (!trail_.empty()) {
        entry = trail_.back();
        trail_.pop_back();
    }
    // Covers two cases: an empty trail, and an entry "" that stands for the overview.
    if (entry.isEmpty()) {
        folder_.clear();
        trail_.clear();
        crumbs();
        overview();
        return;
    }
    // Without a push, or Back would record the folder it just left and go to and fro between two
    // places.
    open_folder(entry, false);
}

void SpacePage::open_folder(const QString& folder, bool push) {
    // Records the old place, so it has to come before folder_ changes. Overview, then A, then B
    // gives the trail "", A; Back opens A and the next Back the overview.
    if (push) trail_.push_back(folder_);
    // Stored normalized, because show_folder() compares it as text with the folder of the arriving
    // view.
    folder_ = paths::normalize(folder);
    crumbs();
    head_->setText(QStringLiteral("Looking inside") + kWait);
    const QString f = folder_;
    const QString db_path = services_.db_path();
    const std::shared_ptr<const Loaded> r = r_;  // read-only on the job: the play records
    run(
        [f, db_path, r](worker::Job&) {
            auto out = std::make_shared<Folder>();
            out->view = trim::folder_view(db::connect(db_path), f, 200);
            for (const trim::FileEntry& e : out->view.files) {
                Record rec;
                rec.path = e.path;
                rec.size = e.size;
                rec.added = e.mtime;
                // Before the first report lands there are no play records, and the table says
                // "never". loaded() opens the folder again afterwards, which fills them in.
                if (r) {
                    if (const auto found_play = plays::lookup(r->hist, e.path)) {
                        rec.last = found_play->last;
                        rec.count = found_play->times;
                    }
                }
                out->files.push_back(std::move(rec));
            }
            find_partners(out->files);
            return QVariant::fromValue(std::shared_ptr<const Folder>(std::move(out)));
        },
        [this](const QVariant& v) {
            if (const auto got = v.value<std::shared_ptr<const Folder>>())
                show_folder(got->view, got->files);
        });
}

void SpacePage::show_folder(const trim::FolderView& v, const Records& files) {
    // Answers may arrive late or out of order. Opening A and then B quickly must not draw A under
    // the crumbs of B, so a view for another folder is dropped.
    if (paths::normalize(v.folder) != folder_) return;  // the user went elsewhere meanwhile
    clear();
    const QString name = preview::nice(v.folder).toHtmlEscaped();
    if (v.count != 0)
        head_->setText(QStringLiteral("<b>") + name + QStringLiteral("</b> holds <b>") +
                       pages::gb(v.total) + QStringLiteral("</b> in ") +
                       numbers::thousands(v.count) + QStringLiteral(" file") +
                       plural(v.count, {}, QStringLiteral("s")) + QLatin1Char('.'));
    else
        head_->setText(QStringLiteral("No songs in <b>") + name +
                       QStringLiteral("</b>. (Only songs the scan has found are counted.)"));

    std::vector<bars::Row> rows;
    QStringList names;
    // Draws at most 40 subfolders, from the front of the list as the view hands it over.
    for (std::size_t i = 0; i < std::min<std::size_t>(40, v.subfolders.size()); ++i) {
        const trim::Subfolder& s = v.subfolders[i];
        rows.push_back({s.name + QStringLiteral("  (") + numbers::thousands(s.files) +
                            QStringLiteral(" file") + plural(s.files, {}, QStringLiteral("s")) +
                            QLatin1Char(')'),
                        static_cast<double>(s.bytes), pages::gb(s.bytes)});
        names << s.name;
    }
    // Left out when there are no subfolders, as a single bar would compare with nothing. The row
    // gets no entry in `names`, so a click on it fails the range check and does nothing.
    if (v.here != 0 && !rows.empty())
        rows.push_back({QStringLiteral("(files right in this folder)"), static_cast<double>(v.here),
                        pages::gb(v.here)});
    const QString base = v.folder;
    section(QStringLiteral("Folders inside"), std::move(rows), QStringLiteral("#3aa0ff"),
            std::nullopt, [this, base, names](int i) {
                if (i >= 0 && i < names.size()) open_folder(paths::join(base, names[i]));
            });

    if (!files.empty()) {
        const auto n = static_cast<std::int64_t>(files.size());
        title(QStringLiteral("Biggest files in here (top ") + numbers::thousands(n) +
              QLatin1Char(')'));
        auto* table = new FileTable(files, false, {});
        table->setObjectName(QStringLiteral("files"));
        // Grows with the number of rows up to a limit: 5 files give 190 pixels, 16 reach 520, and
        // longer lists scroll inside the table.
        table->setMinimumHeight(static_cast<int>(std::min<std::int64_t>(520, 30 * n + 40)));
        folder_table_ = table;
        body_->addWidget(table);
        auto* row_widget = new QWidget;
        auto* row = new QHBoxLayout(row_widget);
        row->setContentsMargins(0, 0, 0, 0);
        const QStringList sources = r_ ? r_->sources : QStringList();
        auto* note = new QLabel(
            QStringLiteral("Tick files, then move them. Double-click plays. Last played comes from "
                           "your play records ") +
            (sources.isEmpty()
                 ? QStringLiteral("(none found yet).")
                 : QLatin1Char('(') + sources.join(QStringLiteral(", ")) + QStringLiteral(").")));
        note->setObjectName(QStringLiteral("muted"));
        note->setWordWrap(true);
        row->addWidget(note, 1);
        const QString leaf = paths::name(v.folder);
        // A weak pointer, since the table can be deleted by a redraw while the handlers still
        // exist.
        const QPointer<FileTable> held = table;
        // The ticks are read at the press; the rest runs once the press is over.
        auto* arch = new QPushButton(QStringLiteral("Archive ticked\u2026"));
        arch->setObjectName(QStringLiteral("archive_ticked"));
        auto* quar = new QPushButton(QStringLiteral("Quarantine ticked"));
        quar->setObjectName(QStringLiteral("quarantine_ticked"));
        for (auto [b, to_archive] : {std::pair{arch, true}, std::pair{quar, false}}) {
            // `to_archive = to_archive` makes a new variable for the lambda; C++17 does not allow
            // a structured binding to be captured by name alone.
            connect(b, &QPushButton::clicked, this, [this, held, leaf, to_archive = to_archive] {
                // If the table is gone the list is empty, and the user is asked to tick files
                // first.
                const Records ticked = held ? held->checked() : Records{};
                QMetaObject::invokeMethod(
                    this,
                    [this, ticked, leaf, to_archive] {
                        if (ticked.empty()) {
                            pages::dialogs().inform(
                                this, QStringLiteral("Disk space"),
                                QStringLiteral("Tick the files first (the box at the left)."));
                            return;
                        }
                        // Never shown: the dialog is used for its checks and hand-over alone. It
                        // is built with everything ticked because `ticked` already is the user's
                        // selection.
                        ReviewDialog dlg(
                            this, QStringLiteral("Move these files"),
                            QStringLiteral("<b>") +
                                numbers::thousands(static_cast<std::int64_t>(ticked.size())) +
                                QStringLiteral(" files</b> ticked."),
                            ticked, true, {}, QStringLiteral("Trimmed from ") + leaf);
                        if (to_archive)
                            dlg.to_archive();
                        else
                            dlg.to_quarantine();
                    },
                    Qt::QueuedConnection);
            });
            row->addWidget(b);
        }
        body_->addWidget(row_widget);
    }
    body_->addStretch();
}

// ---- Moves ----------------------------------------------------------------------------------

QString SpacePage::move_refusal() const {
    // Moves and undos share one progress panel, so one of them at a time may run. The panel is
    // asked too, which covers work that neither pointer knows of.
    if (move_job_ || undo_job_ || activity_->running())
        return QStringLiteral(
            "Files are still being moved or put back on this page. Try again "
            "once that has finished.");
    return {};
}

QString SpacePage::run_move(const Records& items, const QString& dest, const QString& label) {
    // Checked again although the dialog has asked already, as this is the one place where a move
    // starts and other callers may not have asked.
    if (const QString refusal = move_refusal(); !refusal.isEmpty()) return refusal;
    const config::Json settings = services_.settings().values();
    // No page offers the shell what it holds yet, so only the one set for tests is asked.
    if (PlayerFiles* player = player_) {
        QSet<QString> moving;
        for (const Record& r : items) moving.insert(r.path);
        const QString open = player->open_path();
        const QString loading = player->loading_path();
        // Stopped before the job starts, because a file held open can keep a move from succeeding.
        // Files that are not part of the move go on playing.
        if ((!open.isEmpty() && moving.contains(open)) ||
            (!loading.isEmpty() && moving.contains(loading)))
            player->stop();
    }
    // Copies only the part that trim::Item knows; what a Record adds for the table is cut off.
    const std::vector<trim::Item> plain(items.begin(), items.end());
    const QString db_path = services_.db_path();
    // Built here and not through run(), because progress, result and failure all belong in the
    // activity panel and not in the head line.
    auto* job = new worker::Job(services_, [plain, dest, label, settings, db_path](worker::Job& j) {
        db::Connection& con = db::connect(db_path);
        return QVariant::fromValue(
            dest.isEmpty()
                ? trim::quarantine(con, settings, plain, label, j.ticker(), j.should_stop())
                : trim::archive(con, settings, plain, dest, label, j.ticker(), j.should_stop()));
    });
    const auto n = static_cast<std::int64_t>(items.size());
    const QString t = dest.isEmpty() ? QStringLiteral("Moving ") + numbers::thousands(n) +
                                           QStringLiteral(" files to Quarantine")
                                     : QStringLiteral("Archiving ") + numbers::thousands(n) +
                                           QStringLiteral(" files to ") + preview::nice(dest);
    // The panel's stop handler may be called after the job has gone; the weak pointer turns that
    // into nothing.
    QPointer<worker::Job> stopper = job;
    activity_->begin(
        t, n,
        [stopper] {
            if (stopper) stopper->stop();
        },
        QStringLiteral("Each move is recorded first, so it can be undone from History."));
    connect(job, &worker::Job::step, this,
            [this](int done, int total, const QString& current, const QVariantList&) {
                activity_->step(done, total, current);
            });
    connect(job, &worker::Job::done, this,
            [this, dest](const QVariant& v) { moved(v.value<trim::MoveResult>(), dest); });
    connect(job, &worker::Job::failed, this, [this](const QString& message) {
        // Cleared first, so the page accepts a new move without waiting for the job object to be
        // deleted.
        move_job_ = nullptr;
        activity_->finish(QStringLiteral("Couldn't finish"), message.left(300), {}, false);
    });
    // Set before the start, so a second request is refused from the first moment on.
    move_job_ = job;
    jobs_.append(job);
    job->start();
    return {};
}

MoveText move_text(const trim::MoveResult& res, const QString& dest) {
    MoveText out;
    if (!dest.isEmpty()) {
        out.head = QStringLiteral("Archived ") + numbers::thousands(res.moved) +
                   QStringLiteral(" files: ") + pages::gb(res.freed) +
                   QStringLiteral(" freed on this drive");
        out.detail = QStringLiteral("They're in ") + preview::nice(dest) +
                     QStringLiteral(", in the same folders.");
    } else {
        out.head = QStringLiteral("Moved ") + numbers::thousands(res.moved) +
                   QStringLiteral(" files (") + pages::gb(res.freed) +
                   QStringLiteral(") to Quarantine");
        out.detail = QStringLiteral("Empty Quarantine when you're sure, and the room comes back.");
    }
    // Names the first skipped file with its reason as an example and gives the total, so a long
    // list does not flood the panel.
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
    // Does not depend on `ok`: if 3 files moved and then a problem came, the result is no success
    // but can still be undone. Without a batch there is nothing to undo by.
    out.undo = res.moved > 0 && !res.batch.isEmpty();
    return out;
}

void SpacePage::moved(const trim::MoveResult& res, const QString& dest) {
    // Cleared before the buttons are offered, because undo() does nothing while move_job_ is set.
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
        // Copied, as the result itself lives only as long as this call, while the button may be
        // pressed much later.
        const QString batch = res.batch;
        actions.emplace_back(QStringLiteral("Undo"), [this, batch] { undo(batch); });
    }
    activity_->finish(t.head, t.detail, std::move(actions), t.ok);
    // Also after a problem part-way: what did move has left the index.
    services_.library().data_changed();
    load();
}

void SpacePage::undo(const QString& batch) {
    // Undo stays on offer in the panel, so a second press, or one during another move, has to be
    // ignored here.
    if (move_job_ || undo_job_) return;
    undo_job_ = pages::undo_in_background(services_, *activity_, batch,
                                          QStringLiteral("files where they were"),
                                          [this, batch] { reindex(batch); });
}

void SpacePage::reindex(const QString& batch) {
    const QString db_path = services_.db_path();
    const QStringList roots = library_folders();
    // The rows are added on a job because each file is looked at on disk. reindex() is handed to
    // the undo as its follow-up, so the journal is read after the files were put back.
    run(
        [db_path, batch, roots](worker::Job&) {
            // A move out of the library dropped the file's row; the file is back, so is its row.
            db::Connection& con = db::connect(db_path);
            for (const journal::MoveRow& m : journal::moves_of(con, batch)) {
                // A batch may be undone in part; a file that was not put back must not get a row.
                if (m.state != QStringLiteral("undone")) continue;
                // The junk and zip finders move files that are not songs, and those have no place
                // in the index.
                if (!scanner::is_library_ext(scanner::extension_of(paths::name(m.src)))) continue;
                const std::optional<QString> root = trim::root_for(m.src, roots);
                // Also left out are files whose folder is no longer part of the library, and files
                // that are not there any more.
                if (!root || !platform::is_regular_file(m.src)) continue;
                try {
                    scanner::add_file(con, m.src, *root);
                } catch (const std::exception&) {
                    // Gone again or unreadable: the next scan settles it.
                }
            }
            // The work is done in the index itself, so there is no result to hand over; the
            // receiver only needs to know that it has ended.
            return QVariant();
        },
        [this](const QVariant&) {
            // Told before load(), which asks the library for its groups of duplicates right at its
            // start.
            services_.library().data_changed();
            load();
        });
}

}  // namespace space_page
