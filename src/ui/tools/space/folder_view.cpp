/*
 * Shows one folder inside the disk space page: a crumb line, bars for the folders in it and a
 * tickable table of its biggest files. Opening a folder sets folder_, reads the folder in a job,
 * builds the table in timed slices and then puts the whole view up in one turn. folder_ is what
 * ties these steps together: a late result or a half-built table is compared with it and dropped
 * when the user has moved on. An empty folder_ stands for the overview, and so does an empty entry
 * in trail_.
 */
#include "ui/tools/space/space_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/base/config.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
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
namespace {

// The time a turn of the event loop gives to building a folder's table, and the pause between
// two such turns. Slices back to back would keep the UI thread always busy, and a busy machine
// then makes it wait its turn for a core as it does a program that computes.
constexpr double kTableSliceMs = 2.0;
constexpr int kTablePauseMs = 3;

// A folder's view and its biggest files as records.
struct Folder {
    trim::FolderView view;
    Records files;
};

// The text of a link in the crumbs: every character that means something in HTML escaped.
QString escaped(const QString& text) {
    // toHtmlEscaped leaves the single quote alone, so it is replaced separately.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

}  // namespace
}  // namespace space_page

namespace space_page {

// Redraws the crumb line from folder_, so callers change folder_ first. The links carry short
// number keys instead of paths, and links_ maps each key back to its path for crumb().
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
    links_.clear();
    // Key 0 has an empty path, which crumb() takes as the overview. It also makes the map's size
    // 1, so the keys handed out below run 1, 2, 3 without a clash.
    links_[QStringLiteral("0")] = QString();
    QStringList parts;
    const auto link = [&colour](const QString& key, const QString& text) {
        return QStringLiteral("<a href=\"") + key + QStringLiteral("\" style=\"color:") + colour +
               QStringLiteral("\">") + text + QStringLiteral("</a>");
    };
    parts << link(QStringLiteral("0"), QStringLiteral("Overview"));
    const auto add = [&](const QString& p, const QString& text) {
        const QString key = QString::number(links_.size());
        links_[key] = p;
        parts << link(key, escaped(text));
    };
    // A folder under none of the library folders becomes its own root, which gives just two
    // crumbs: Overview and the folder.
    const QString root = trim::root_for(folder_, library_folders()).value_or(folder_);
    const QString current = paths::normalize(folder_);
    QString path = paths::normalize(root);
    add(path, paths::tidy(path));
    const QString rel = paths::relative(current, path);
    // An empty or "." result means the folder is the root itself, and ".." means it lies outside;
    // neither adds crumbs below the root.
    if (!rel.isEmpty() && rel != QStringLiteral(".") && !rel.startsWith(QStringLiteral(".."))) {
        // Each part extends the path so far. With root Songs and folder Songs/Rock/Live, key 1 is
        // Songs, key 2 is Songs/Rock and key 3 is Songs/Rock/Live, while the text shows only the
        // last name.
        for (const QString& part : rel.split(paths::separator(), Qt::SkipEmptyParts)) {
            path = paths::join(path, part);
            add(path, part);
        }
    }
    where_->setText(parts.join(QStringLiteral("  \u203a  ")));
}

void SpacePage::crumb(const QString& key) {
    const auto it = links_.find(key);
    // A key that is not in the map ends at the overview too. The trail is emptied there, so Back
    // has no older folders to return to.
    if (it == links_.end() || it->second.isEmpty()) {
        folder_.clear();
        trail_.clear();
        crumbs();
        overview();
        return;
    }
    open_folder(it->second, true);
}

// Pops one place off the trail. After overview, A, B the trail holds an empty entry and A: the
// first press opens A, the second finds the empty entry and shows the overview.
void SpacePage::go_back() {
    QString entry;
    if (!trail_.empty()) {
        entry = trail_.back();
        trail_.pop_back();
    }
    if (entry.isEmpty()) {
        folder_.clear();
        trail_.clear();
        crumbs();
        overview();
        return;
    }
    // Opened without a push, or the folder being left would go on the trail and Back would swing
    // between two folders.
    open_folder(entry, false);
}

void SpacePage::open_folder(const QString& folder, bool push) {
    // Must come before folder_ changes, since it saves the place being left, the overview's empty
    // string included.
    if (push) trail_.push_back(folder_);
    // The argument may refer to a string inside links_ (crumb() passes one), and crumbs() clears
    // that map. Read it only before that call; the code after it uses folder_.
    folder_ = paths::normalize(folder);
    crumbs();
    head_->setText(QStringLiteral("Looking inside") + kWait);
    const QString f = folder_;
    const QString db_path = services_.db_path();
    const std::shared_ptr<const Loaded> r = r_;  // read-only on the job: the play records
    // The job captures copies and no page pointer, and opens its own database connection on its
    // own thread.
    auto* job = worker::make(services_, [f, db_path, r](worker::Job&) {
        auto out = std::make_shared<Folder>();
        out->view = trim::folder_view(db::connect(db_path), f, 200);
        for (const trim::FileEntry& e : out->view.files) {
            Record rec;
            rec.path = e.path;
            rec.size = e.size;
            // This fills the table's Added column, so the date shown there is the entry's mtime.
            rec.added = e.mtime;
            // Without loaded play records, or with no match for the path, last and count keep
            // their defaults and the table says "never".
            if (r) {
                if (const auto found_play = plays::lookup(r->hist, e.path)) {
                    rec.last = found_play->last;
                    rec.count = found_play->times;
                }
            }
            out->files.push_back(std::move(rec));
        }
        find_partners(out->files);
        return std::shared_ptr<const Folder>(std::move(out));
    });
    job->on_done<std::shared_ptr<const Folder>>(
        this, [this](const std::shared_ptr<const Folder>& got) {
            // If A is opened and then B before A's job ends, A's result no longer matches folder_
            // and is ignored.
            if (!got || paths::normalize(got->view.folder) != folder_) return;
            if (got->files.empty()) {
                show_folder(got->view, got->files, nullptr);
                return;
            }
            // The page goes on saying it looks inside while the table of the biggest files is
            // built, and the folder's view then shows whole in one turn.
            build_table(got->files, got->view.folder, [this, got](FileTable* table) {
                show_folder(got->view, got->files, table);
            });
        });
    run(job);
}

void SpacePage::build_table(const Records& files, const QString& folder,
                            std::function<void(FileTable*)> then) {
    // The table itself is made in the first slice, not in the turn that hands over the files.
    staged_.reset();
    // A new request replaces whatever was staged, so at most one table is being built at a time.
    staged_files_ = files;
    staged_folder_ = paths::normalize(folder);
    staged_then_ = std::move(then);
    if (!building_) {
        building_ = new QTimer(this);
        building_->setSingleShot(true);
        building_->setInterval(kTablePauseMs);
        connect(building_, &QTimer::timeout, this, [this] { build_step(); });
    }
    // Starting a timer that is already running only restarts its wait, so a second request does
    // not set off a second chain of slices.
    building_->start();
}

void SpacePage::build_step() {
    // An empty callback means nothing is staged.
    if (!staged_then_) return;
    // Going to another folder or to the overview changes folder_, and the next slice then throws
    // the half-built table away.
    if (staged_folder_ != folder_) {
        staged_.reset();
        staged_files_.clear();
        staged_then_ = {};
        return;
    }
    if (!staged_) {
        // Built where it will show, so that putting it on show neither moves nor polishes it
        // again.
        staged_ = std::make_unique<FileTable>(std::exchange(staged_files_, {}),
                                              FileTable::InSteps{}, body_->parentWidget());
        building_->start();
        return;
    }
    // Each slice handles at least one row, cell or column even when it overruns its budget, so the
    // build always moves forward.
    if (!staged_->build_some(kTableSliceMs)) {
        building_->start();
        return;
    }
    // The callback is taken out before it runs, so the page already counts as idle and the
    // callback may stage another table.
    const std::function<void(FileTable*)> then = std::exchange(staged_then_, {});
    // Ownership passes to the callback as a raw pointer; show_folder() wraps it again at once.
    then(staged_.release());
}

void SpacePage::show_folder(const trim::FolderView& v, const Records& files, FileTable* table) {
    // Owns the table until it goes into the layout, so the early return below deletes it.
    std::unique_ptr<FileTable> built(table);
    if (paths::normalize(v.folder) != folder_) return;  // the user went elsewhere meanwhile
    clear();
    const QString name = paths::tidy(v.folder).toHtmlEscaped();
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
    // At most 40 bars. names grows in step with rows, so bar i and names[i] are the same
    // subfolder.
    for (std::size_t i = 0; i < std::min<std::size_t>(40, v.subfolders.size()); ++i) {
        const trim::Subfolder& s = v.subfolders[i];
        rows.push_back({s.name + QStringLiteral("  (") + numbers::thousands(s.files) +
                            QStringLiteral(" file") + plural(s.files, {}, QStringLiteral("s")) +
                            QLatin1Char(')'),
                        static_cast<double>(s.bytes), pages::gb(s.bytes)});
        names << s.name;
    }
    // Added last and left out of names: with 3 subfolders it is bar 3, which the bounds check in
    // the click handler ignores.
    if (v.here != 0 && !rows.empty())
        rows.push_back({QStringLiteral("(files right in this folder)"), static_cast<double>(v.here),
                        pages::gb(v.here)});
    const QString base = v.folder;
    section(QStringLiteral("Folders inside"), std::move(rows), QStringLiteral("#3aa0ff"),
            std::nullopt, [this, base, names](int i) {
                if (i >= 0 && i < names.size()) open_folder(paths::join(base, names[i]));
            });

    // Null when the folder has no files; the note and the buttons are then left out as well.
    if (built) {
        const auto n = static_cast<std::int64_t>(files.size());
        title(QStringLiteral("Biggest files in here (top ") + numbers::thousands(n) +
              QLatin1Char(')'));
        table = built.release();
        table->setObjectName(QStringLiteral("files"));
        // Grows by 30 a file up to a cap: 5 files give 190, and from 16 files on it stays at 520.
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
        // Turns null if the table is deleted, and a press then counts as nothing ticked.
        const QPointer<FileTable> held = table;
        // The ticks are read at the press; the rest runs once the press is over.
        auto* arch = new QPushButton(QStringLiteral("Archive ticked\u2026"));
        arch->setObjectName(QStringLiteral("archive_ticked"));
        auto* quar = new QPushButton(QStringLiteral("Quarantine ticked"));
        quar->setObjectName(QStringLiteral("quarantine_ticked"));
        for (auto [b, to_archive] : {std::pair{arch, true}, std::pair{quar, false}}) {
            connect(b, &QPushButton::clicked, this, [this, held, leaf, to_archive = to_archive] {
                const Records ticked = held ? held->checked() : Records{};
                // The queued call holds its own copy of the records, so it does not need the table
                // any more, and Qt drops it if the page is destroyed first.
                QMetaObject::invokeMethod(
                    this,
                    [this, ticked, leaf, to_archive] {
                        if (ticked.empty()) {
                            dialogs::current().inform(
                                this, QStringLiteral("Disk space"),
                                QStringLiteral("Tick the files first (the box at the left)."));
                            return;
                        }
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

}  // namespace space_page
