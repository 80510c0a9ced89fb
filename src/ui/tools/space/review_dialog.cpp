/*
 * Shows the candidate files for ticking and passes the ticked ones to the page, which does the
 * moving. Each change of a tick runs count(), which refreshes the sum line and the two move
 * buttons. to_quarantine() and to_archive() both end in hand_over(), the one place that closes the
 * dialog and calls run_move(). Before that, to_archive() asks for a folder, turns down one inside
 * the library and asks again if it shares a drive with a ticked file.
 */
#include "ui/tools/space/review_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QStorageInfo>
#include <QVBoxLayout>

#include "core/base/config.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "platform/listing.h"
#include "ui/pages/helpers.h"
#include "ui/shell/services.h"
#include "ui/tools/space/space_page.h"
#include "ui/widgets/bars.h"
#include "ui/widgets/dialogs.h"

namespace space_page {

namespace {

// Where a folder's files live, for the same-drive question: the drive part where paths have
// one, else the device the folder is on (a few folders, not every file), else the mount point
// the system reports. The device holds inside a changed root too, where mount points read wrong.
QString volume_key(const QString& path) {
    const QString d = drive_of(path);
    if (!d.isEmpty()) return d;
    // Reached when the path has no drive part, as with "/media/usb". The "device:" prefix keeps a
    // device number from being mistaken for a drive or a mount point, as all three kinds of key
    // end up in one set.
    platform::FileId id;
    if (platform::file_identity(path, id) == 0 && id.known())
        return QStringLiteral("device:") + QString::number(id.volume);
    return QStorageInfo(path).rootPath();
}

}  // namespace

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
    if (n > REVIEW_CAP)
        head += QStringLiteral("<br><span style='color:") +
                bars::readable(QStringLiteral("#9a9ba6")).name() +
                QStringLiteral("'>Showing the ") + numbers::thousands(REVIEW_CAP) +
                QStringLiteral(" biggest of ") + numbers::thousands(n) + QStringLiteral(".</span>");
    head_ = new QLabel(head);
    head_->setWordWrap(true);
    head_->setTextFormat(Qt::RichText);
    lay->addWidget(head_);
    // Takes the first REVIEW_CAP records as they come: of 5,000 items, the first 3,000 are listed
    // and the other 2,000 can't be ticked or moved from here. Nothing is sorted, so the caller
    // must pass the biggest first for the "biggest of" line to be true.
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
    // Connected after the table has been built, so filling it doesn't run count(); sum_ and the
    // buttons it writes to exist by now.
    connect(table_, &QTableWidget::itemChanged, this, [this] { count(); });
    connect(all, &QPushButton::clicked, this, [this] { table_->set_all(true); });
    connect(none, &QPushButton::clicked, this, [this] { table_->set_all(false); });
    connect(arch_, &QPushButton::clicked, this, [this] { to_archive(); });
    connect(quar_, &QPushButton::clicked, this, [this] { to_quarantine(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Sets the first sum line and button states, since no tick has changed yet; with `checked` the
    // buttons start enabled.
    count();
}

// Adds everything up afresh from the table on each call, so the sum can't drift from the ticks.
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

void ReviewDialog::hand_over(const Records& ticked, const QString& dest) {
    if (!page_) return;
    // Asked before accept(), so a refusal leaves the dialog open with its ticks, and the user can
    // try again once the other move has finished. run_move() makes the same check itself, which is
    // why its return value isn't looked at here.
    const QString refusal = page_->move_refusal();
    if (!refusal.isEmpty()) {
        dialogs::current().inform(page_, QStringLiteral("Disk space"), refusal);
        return;
    }
    accept();
    page_->run_move(ticked, dest, label_);
}

void ReviewDialog::to_quarantine() {
    const Records ticked = table_->checked();
    if (ticked.empty()) return;
    // The empty destination is what makes run_move() choose Quarantine.
    hand_over(ticked, {});
}

void ReviewDialog::to_archive() {
    // Taken before the folder is chosen, so the checks below and the move work on the same list.
    const Records ticked = table_->checked();
    if (ticked.empty() || !page_) return;
    const QString picked = dialogs::current().choose_folder(
        page_, QStringLiteral("Archive to which folder? (another drive, a USB drive\u2026)"), {});
    if (picked.isEmpty() || !page_) return;
    const QStringList folders =
        config::get_text_list(page_->services().settings().values(), "library_folders");
    // A folder inside the library is refused outright, whereas one on the same drive is only asked
    // about. The return leaves the review open, so another folder can be picked.
    if (inside_library(picked, folders)) {
        dialogs::current().inform(page_, QStringLiteral("Archive"),
                                  QStringLiteral("Pick a folder outside your library folders "
                                                 "(another drive is best), so the space really "
                                                 "comes back."),
                                  true);
        return;
    }
    QSet<QString> places;
    QSet<QString> drives;
    for (const Record& r : ticked) {
        // The drive part comes from the path text, so thousands of files on "d:" cost no look at
        // the disk and leave one entry. It is also what volume_key() returns for such a path, so
        // the two can be compared below.
        const QString d = drive_of(r.path);
        if (!d.isEmpty())
            drives.insert(d);
        else
            places.insert(r.root.isEmpty() ? paths::parent(r.path) : r.root);
    }
    for (const QString& place : places) drives.insert(volume_key(place));
    // One shared drive is enough to ask: with files ticked on "d:" and "e:", picking "d:\old"
    // gives the key "d:" and brings up the question. On another drive the question is skipped, and
    // answering no leaves the review open with nothing moved.
    if (drives.contains(volume_key(picked)) &&
        !dialogs::current().ask(
            page_, QStringLiteral("Archive"),
            QStringLiteral(
                "That folder is on the same drive, so no space comes back. Archive there anyway?")))
        return;
    hand_over(ticked, picked);
}

}  // namespace space_page
