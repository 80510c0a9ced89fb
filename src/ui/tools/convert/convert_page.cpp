/*
 * Builds the Convert media page and keeps its list of waiting files in step with the session file
 * on disk. Files from the picker, drops, the stored session and the library search go through
 * add_paths(), which filters them and drops duplicates. Changes to the list end in count(), which
 * saves the session and refreshes the file count and the Convert button. A row's full path lives
 * in its Qt::UserRole data, since the visible text holds only an icon and the file name.
 */
#include "ui/tools/convert/convert_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>
#include <system_error>

#include "core/base/fsops.h"
#include "core/base/numbers.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "core/songs/convert.h"
#include "platform/listing.h"
#include "ui/look/style.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/tools/convert/parts.h"
#include "ui/tools/player_link.h"
#include "ui/tools/tools_page.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/flow.h"
#include "ui/widgets/heading.h"
#include "ui/widgets/preview.h"

namespace convert_page {

namespace {

// The ending of a file name with its dot, lower case; "" when none (leading dots start none).
QString ending(const QString& path) {
    const QString name = file_name(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    // At least one character other than a dot must stand before the last dot: "Clip.AVI" gives
    // ".avi", while ".avi" and "..avi" give "".
    for (qsizetype i = 0; i < dot; ++i) {
        if (name[i] != QLatin1Char('.')) return name.mid(dot).toLower();
    }
    return {};
}

// Expects what ending() returns, lower case with its dot. It only picks the row's icon; whether a
// file is taken is decided by ACCEPTED().
bool is_video(const QString& ext) {
    return config::VIDEO_EXTS.contains(ext) ||
           std::any_of(convert::OLD_VIDEO.begin(), convert::OLD_VIDEO.end(),
                       [&](const char* e) { return ext == QLatin1String(e); });
}

}  // namespace

// ---- ConvertPage -----------------------------------------------------------------------------

ConvertPage::ConvertPage(services::Services& services, app::Shell& shell, QWidget* parent)
    : QWidget(parent), services_(services), shell_(shell) {
    auto* lay = new QVBoxLayout(this);
    heading::add(
        lay, QStringLiteral("Convert media"),
        QStringLiteral(
            "Old videos (AVI, DivX, WMV, MPG\u2026) often show a black screen in newer programs. "
            "Converting them to MP4 makes them play everywhere. The new file is saved beside the "
            "old "
            "one."));

    files_ = new DropFiles(this);
    connect(files_, &QListWidget::itemDoubleClicked, this,
            [](QListWidgetItem* item) { preview::play(item->data(Qt::UserRole).toString()); });
    lay->addWidget(files_, 1);

    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Add files\u2026"));
    auto* old = new QPushButton(QStringLiteral("Find old-format videos"));
    old->setToolTip(
        QStringLiteral("Adds every AVI, WMV, MPG, FLV, MOV, MKV... video in your library"));
    auto* remove = new QPushButton(QStringLiteral("Remove"));
    auto* clear = new QPushButton(QStringLiteral("Clear"));
    connect(add, &QPushButton::clicked, this, [this] { pick(); });
    connect(old, &QPushButton::clicked, this, [this] { find_old(); });
    connect(remove, &QPushButton::clicked, this, [this] { remove_selected(); });
    connect(clear, &QPushButton::clicked, this, [this] { clear_list(); });
    for (QPushButton* b : {add, old, remove, clear}) buttons->addWidget(b);
    buttons->addStretch();
    count_ = new QLabel;
    count_->setObjectName(QStringLiteral("muted"));
    count_->setTextFormat(Qt::PlainText);
    buttons->addWidget(count_);
    lay->addLayout(buttons);

    // Each choice keeps its label beside it; the quality goes under the format where the
    // window is too narrow for both.
    fmt_ = new QComboBox;
    // The key stored beside each label is what the session file and the batch use, so a label can
    // be reworded freely. The order matters: convert_now() picks the first entry for its MP4.
    for (const convert::Format& f : convert::FORMATS)
        fmt_->addItem(QString::fromUtf8(f.label), QString::fromLatin1(f.key));
    quality_ = new QComboBox;
    for (const convert::Quality& q : convert::QUALITY)
        quality_->addItem(QString::fromUtf8(q.label), QString::fromLatin1(q.key));
    flow::FlowLayout* options = flow::add_row(lay, 16);
    options->addWidget(flow::group({new QLabel(QStringLiteral("Convert to")), fmt_}));
    options->addWidget(flow::group({new QLabel(QStringLiteral("Quality")), quality_}));
    // Beside the choices its long text would push the window past a laptop's screen.
    retire_ = new QCheckBox(
        QStringLiteral("Move the old file to Quarantine when done (undo from History)"));
    retire_->setChecked(true);
    lay->addWidget(retire_);

    activity_ = new activity::Activity;
    lay->addWidget(activity_);

    go_ = new QPushButton(QStringLiteral("Convert"));
    go_->setObjectName(QStringLiteral("primary"));
    connect(go_, &QPushButton::clicked, this, [this] { start(); });
    lay->addLayout(pages::footer({}, go_));

    stash_.reset();
    // Must be set before count(), which saves: without it the still empty list would overwrite the
    // stored session before restore() has read it.
    restoring_ = true;
    count();
    restore();
    restoring_ = false;
    // Connected after restore(), so putting the stored choices back doesn't count as a change by
    // the user.
    connect(fmt_, &QComboBox::currentIndexChanged, this, [this] { save(); });
    connect(quality_, &QComboBox::currentIndexChanged, this, [this] { save(); });
    connect(retire_, &QCheckBox::toggled, this, [this] { save(); });
}

ConvertPage::~ConvertPage() = default;

// Top to bottom, which is also the order in which a batch converts the files.
QStringList ConvertPage::listed() const {
    QStringList out;
    out.reserve(files_->count());
    for (int i = 0; i < files_->count(); ++i) out << files_->item(i)->data(Qt::UserRole).toString();
    return out;
}

int ConvertPage::add_paths(const QStringList& offered) {
    QSet<QString> have;
    // Folded keys are used for comparing only; the rows keep the path's real spelling.
    for (int i = 0; i < files_->count(); ++i)
        have.insert(paths::fold(files_->item(i)->data(Qt::UserRole).toString()));
    int added = 0;
    for (const QString& raw : offered) {
        if (raw.isEmpty()) continue;
        // One spelling for the list, the index, the journal and the player's stop rule.
        const QString p = paths::absolute(raw);
        const QString key = paths::fold(p);
        // Duplicates are dropped before the disk is asked about the file, so offering a long list
        // a second time stays cheap.
        if (have.contains(key)) continue;
        if (!platform::is_regular_file(p)) continue;
        const QString ext = ending(p);
        if (ext.isEmpty() || !ACCEPTED().contains(ext)) continue;
        // Giving the list as parent appends the row at once and makes the list its owner.
        auto* item = new QListWidgetItem(
            (is_video(ext) ? QStringLiteral("\U0001F3AC  ") : QStringLiteral("\u266A  ")) +
                file_name(p),
            files_);
        item->setData(Qt::UserRole, p);
        item->setToolTip(paths::tidy(p) + QStringLiteral("\nDouble-click to play"));
        // Also catches a file that is offered twice in the same call.
        have.insert(key);
        ++added;
    }
    // Runs even when nothing was added, because list_videos() and convert_now() empty the list
    // first and rely on this call to recount and save.
    count();
    return added;
}

void ConvertPage::list_videos(const QStringList& videos) {
    files_->clear();
    add_paths(videos);
}

// Call this after any change to the rows. It replaces the whole label, including a search result
// that found() has appended.
void ConvertPage::count() {
    save();
    const int n = files_->count();
    count_->setText(n == 0 ? QString() : with_s(n, QStringLiteral("file")));
    go_->setText(n == 0 ? QStringLiteral("Convert")
                        : QStringLiteral("Convert ") + with_s(n, QStringLiteral("file")));
    // A set job_ keeps the button off, so done() and failed() must clear job_ before they get
    // here.
    go_->setEnabled(n > 0 && !activity_->running() && !job_);
}

// Writes the whole state each time, never a part of it. The restoring_ check makes it do nothing
// while the constructor is filling the page.
void ConvertPage::save() {
    if (restoring_) return;
    Session s;
    s.files = listed();
    if (fmt_->currentIndex() >= 0) s.fmt = fmt_->currentData().toString();
    if (quality_->currentIndex() >= 0) s.quality = quality_->currentData().toString();
    s.retire = retire_->isChecked();
    // The files set aside by convert_now() are stored too, so closing the program in the middle of
    // that run doesn't lose them.
    s.stash = stash_;
    try {
        fsops::write_atomic(SESSION(), session_text(s));
    } catch (const std::exception&) {
        // The list file keeps its last content whole; the next change tries again.
    }
}

void ConvertPage::restore() {
    QFile f(SESSION());
    if (!f.open(QIODevice::ReadOnly)) return;
    const std::optional<Session> s = parse_session(f.readAll());
    // A missing or unreadable session leaves the page with its defaults and an empty list.
    if (!s) return;
    for (const auto& [box, key] : {std::pair{fmt_, s->fmt}, std::pair{quality_, s->quality}}) {
        if (!key) continue;
        const int at = box->findData(*key);
        // A stored key that is no longer offered leaves the box at its present choice.
        if (at >= 0) box->setCurrentIndex(at);
    }
    retire_->setChecked(s->retire);
    // Files that were set aside when the program closed come back behind the listed ones as
    // ordinary rows, and stash_ itself stays empty. With A listed and B, C set aside, the list
    // becomes A, B, C. add_paths() leaves out those that have since disappeared, so n counts only
    // what can still be converted.
    const int n = add_paths(s->files + s->stash.value_or(QStringList()));
    if (n > 0) {
        activity_->finish(
            QStringLiteral("Picked up your list: ") + with_s(n, QStringLiteral("file")) +
                QStringLiteral(" still to convert"),
            QStringLiteral("Press Convert to carry on. Files already converted aren't done again."),
            {{QStringLiteral("Convert now"), [this] { start(); }}});
    }
}

void ConvertPage::remove_selected() {
    const QList<QListWidgetItem*> picked = files_->selectedItems();
    if (picked.isEmpty()) return;
    // takeItem() hands the row over to the caller, who must delete it. The row number is looked up
    // anew for each item because every removal shifts the rows below it.
    for (QListWidgetItem* item : picked) delete files_->takeItem(files_->row(item));
    count();
}

void ConvertPage::clear_list() {
    files_->clear();
    count();
}

void ConvertPage::pick() {
    QStringList patterns;
    for (const QString& e : config::VIDEO_EXTS) patterns << QLatin1Char('*') + e;
    for (const char* e : convert::OLD_VIDEO) patterns << QLatin1Char('*') + QLatin1String(e);
    // An ending can stand in both lists, and the filter should name it once.
    patterns.removeDuplicates();
    std::sort(patterns.begin(), patterns.end());
    // Qt's filter text separates patterns by spaces and filters by ";;", as in "Videos (*.avi
    // *.wmv);;All files (*)". Whatever is picked under "All files" still has to pass add_paths().
    const QStringList picked =
        dialogs::current().open_files(this, QStringLiteral("Pick videos to convert"), QString(),
                                      QStringLiteral("Videos (") + patterns.join(QLatin1Char(' ')) +
                                          QStringLiteral(");;All files (*)"));
    add_paths(picked);
}

}  // namespace convert_page
