/*
 * Builds a playlist from library songs or an opened file, lets the user reorder it and writes it
 * out. The model's vector holds the list: methods that add, remove or reorder songs change it
 * first and then call show_items, which redraws the table and restores the selection. Opening runs
 * as a worker job whose result comes back through opened and open_ended, while saving runs
 * directly in write_to. source_ and source_encoding_ remember the file last opened or saved, so
 * that it can be written back in place.
 */
#include "ui/pages/playlists.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>
#include <unordered_map>

#include "core/base/config.h"
#include "core/base/error.h"
#include "core/base/fsops.h"
#include "core/base/numbers.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/library/names.h"
#include "core/songs/playlists.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/flow.h"
#include "ui/widgets/heading.h"
#include "ui/widgets/preview.h"
#include "ui/widgets/tablefit.h"

namespace pages {

namespace {

// Serves as the label's first text, and show_items puts it back whenever the list has no songs.
const QString kEmpty =
    QStringLiteral("Empty playlist. Add songs above, or open one you already have.");
constexpr int kResults = 30;

QString plural(qint64 n, const char* one, const char* many) {
    return QString::fromUtf8(n == 1 ? one : many);
}

// The preferred copy among a song's files.
QString preferred(const std::vector<search::File>& files) {
    std::vector<playlists::FileRecord> records;
    records.reserve(files.size());
    for (const search::File& f : files) records.push_back({f.path, f.ext});
    return playlists::pick_version(records).path;
}

// The row text of a search result.
QString result_text(const search::Song& song) {
    QString text = song.artist().isEmpty() ? song.title()
                                           : song.artist() + QStringLiteral(" - ") + song.title();
    const size_t n = song.files().size();
    if (n > 1) text += QStringLiteral("    (") + QString::number(n) + QStringLiteral(" versions)");
    return text;
}

void log_failure(const char* what, const QString& why) {
    std::fprintf(stderr, "%s: %s\n", what, why.toLocal8Bit().constData());
}

// Throws instead of returning an empty array, because backup_name compares contents and a file
// that can't be opened must not pass for an empty one.
QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        throw core::Error(
            EIO, QStringLiteral("Couldn't read ") + path + QStringLiteral(": ") + f.errorString());
    }
    return f.readAll();
}

}  // namespace

// Makes the message, the detail and the ok flag shown after opening. Only missing songs clear the
// flag; songs that were found again still count as a success. With n 120, fixed 1 and missing 2,
// the detail starts with "1 song had been renamed or moved and was found again; 2 couldn't be
// found".
Report open_report(const QString& name, qint64 n, qint64 fixed, qint64 missing) {
    const QString count = numbers::thousands(n);
    if (fixed == 0 && missing == 0) {
        return {QStringLiteral("Opened ") + name + QStringLiteral(": all ") + count +
                    QStringLiteral(" songs are where the playlist says"),
                QStringLiteral("Nothing needed fixing."), true};
    }
    QStringList parts;
    if (fixed > 0) {
        parts << numbers::thousands(fixed) + QStringLiteral(" song") +
                     plural(fixed, " had", "s had") +
                     QStringLiteral(" been renamed or moved and ") + plural(fixed, "was", "were") +
                     QStringLiteral(" found again");
    }
    if (missing > 0) {
        parts << numbers::thousands(missing) +
                     QStringLiteral(" couldn't be found (marked \u26A0 in the list)");
    }
    return {
        QStringLiteral("Opened ") + name + QStringLiteral(": ") + count + QStringLiteral(" songs"),
        parts.join(QStringLiteral("; ")) +
            QStringLiteral(". Saving keeps a copy of the original next to it."),
        missing == 0};
}

// Songs lost to their letters clear the ok flag, while skipped ones, already marked as missing in
// the table, are only mentioned. The first lost song is quoted as the example, so lost.front() is
// read only after the check for an empty list.
Report save_report(const QString& name, qint64 written, const QStringList& lost, qint64 skipped) {
    QStringList parts;
    if (!lost.isEmpty()) {
        parts << numbers::thousands(lost.size()) +
                     QStringLiteral(" songs have letters plain M3U can't hold (like ") +
                     lost.front() +
                     QStringLiteral("), so they were left out. Save as M3U8 to keep them");
    }
    if (skipped > 0)
        parts << numbers::thousands(skipped) + QStringLiteral(" missing songs were left out");
    return {QStringLiteral("Saved ") + name + QStringLiteral(" with ") +
                numbers::thousands(written) + QStringLiteral(" songs"),
            parts.isEmpty() ? QStringLiteral("Open it in your karaoke or DJ program.")
                            : parts.join(QStringLiteral(". ")) + QLatin1Char('.'),
            lost.isEmpty()};
}

// Finds a free name for a copy of source, or returns an empty string when an existing copy already
// holds the same bytes. For "a.m3u" it tries "a.m3u.before-fix", then "a.m3u.before-fix.2",
// "a.m3u.before-fix.3" and so on. Throws when source or an existing copy has to be compared and
// can't be opened.
QString backup_name(const QString& source) {
    const QString first = source + QStringLiteral(".before-fix");
    if (!QFileInfo::exists(first)) return first;
    const QByteArray now = read_all(source);
    for (int i = 1;; ++i) {
        const QString name = i == 1 ? first : first + QLatin1Char('.') + QString::number(i);
        if (!QFileInfo::exists(name)) return name;
        if (read_all(name) == now) return {};
    }
}

// ---- The page -----------------------------------------------------------------------------------

PlaylistPage::PlaylistPage(services::Services& services, app::Shell&, QWidget* parent)
    : QWidget(parent),
      services_(services),
      model_(new PlaylistModel(this)),
      q_(new QLineEdit),
      found_(new QListWidget),
      table_(new OrderTable),
      info_(new QLabel(kEmpty)),
      activity_(new activity::Activity),
      portable_(new QCheckBox(QStringLiteral("Portable (song paths relative to the playlist)"))),
      save_b_(new QPushButton(QStringLiteral("Save playlist\u2026"))) {
    setObjectName(QStringLiteral("playlists_page"));
    // Below the page's least height it scrolls instead of squeezing the table; the footer's
    // buttons start a second line in a narrow window, so it never scrolls sideways.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("playlistsbody"));
    auto* lay = new QVBoxLayout(body);
    heading::add(lay, QStringLiteral("Playlists"),
                 QStringLiteral("Build a playlist for Velmora Host's background music, your DJ "
                                "software, Hoster, Winamp, VLC and more, or open one of yours to "
                                "fix songs that were renamed or moved."));
    add_search(lay);
    add_table(lay);
    info_->setObjectName(QStringLiteral("muted"));
    info_->setTextFormat(Qt::PlainText);
    lay->addWidget(info_);
    lay->addWidget(activity_);
    add_footer(lay);
    // The body gets its layout before it goes into the scroll area, since QScrollArea expects a
    // widget whose layout is already set.
    scroll->setWidget(body);
    outer->addWidget(scroll);
    show_items();
}

void PlaylistPage::add_search(QVBoxLayout* lay) {
    q_->setObjectName(QStringLiteral("playlist_search"));
    q_->setPlaceholderText(
        QStringLiteral("Add songs: type an artist or title, then Enter or double-click to add"));
    connect(q_, &QLineEdit::textChanged, this, [this](const QString& t) { search_songs(t); });
    connect(q_, &QLineEdit::returnPressed, this, [this] { add_top(); });
    lay->addWidget(q_);

    found_->setObjectName(QStringLiteral("playlist_found"));
    found_->setMaximumHeight(150);
    found_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(found_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        add_songs(std::vector<search::Song>{item->data(Qt::UserRole).value<search::Song>()});
    });
    found_->hide();
    lay->addWidget(found_);
}

void PlaylistPage::add_table(QVBoxLayout* lay) {
    table_->setObjectName(QStringLiteral("playlist_table"));
    table_->setModel(model_);
    // A view doesn't take ownership of its delegate, so the table is also given as the parent. The
    // delegate keeps a reference to the model, which therefore has to outlive its use in the
    // table.
    table_->setItemDelegate(new PlaylistDelegate(*model_, table_));
    connect(table_, &OrderTable::moved, this,
            [this](const std::vector<int>& rows, int target) { dragged(rows, target); });
    connect(model_, &PlaylistModel::picked, this, [this](int row, int idx) { pick(row, idx); });
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    // The version (a drop-down when there is a choice) and the status are what the host
    // decides on: they read whole, and the song gives way, cut with its name in the tooltip.
    // Room to spare goes to the song, so a long name that comes later still reads whole.
    tablefit::fit_columns(table_,
                          {tablefit::Room::Name, tablefit::Room::Whole, tablefit::Room::Whole},
                          {0, 220, 0}, 0);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With the edit triggers off, the explicit edit call in the click handler below is what opens
    // a chooser, and a double-click stays free for listening.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setToolTip(
        QStringLiteral("Drag songs up or down to change the order. Double-click to listen."));
    // A click on a song's versions opens its chooser; cells are never typed into.
    connect(table_, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() != 1 || !(index.flags() & Qt::ItemIsEditable)) return;
        // edit creates the chooser through the delegate, and indexWidget then returns that open
        // editor. Showing its popup at once saves the user a second click.
        table_->edit(index);
        if (auto* box = qobject_cast<QComboBox*>(table_->indexWidget(index))) box->showPopup();
    });
    lay->addWidget(table_, 1);

    auto* del = new QShortcut(QKeySequence(Qt::Key_Delete), table_);
    connect(del, &QShortcut::activated, this, [this] { remove(); });
    connect(table_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { play_row(index.row()); });
}

void PlaylistPage::add_footer(QVBoxLayout* lay) {
    auto* options = new QHBoxLayout;
    portable_->setObjectName(QStringLiteral("playlist_portable"));
    portable_->setToolTip(QStringLiteral(
        "Tick this if the playlist lives inside your library and the library may move to another "
        "drive letter. Leave it off for playlists kept anywhere else."));
    options->addWidget(portable_);
    options->addStretch(1);
    lay->addLayout(options);

    auto* open_b = new QPushButton(QStringLiteral("Open playlist\u2026"));
    auto* up_b = new QPushButton(QStringLiteral("Move up"));
    auto* down_b = new QPushButton(QStringLiteral("Move down"));
    auto* remove_b = new QPushButton(QStringLiteral("Remove"));
    auto* clear_b = new QPushButton(QStringLiteral("Clear"));
    open_b->setObjectName(QStringLiteral("playlist_open"));
    up_b->setObjectName(QStringLiteral("playlist_up"));
    down_b->setObjectName(QStringLiteral("playlist_down"));
    remove_b->setObjectName(QStringLiteral("playlist_remove"));
    clear_b->setObjectName(QStringLiteral("playlist_clear"));
    connect(open_b, &QPushButton::clicked, this, [this] { open_file(); });
    connect(up_b, &QPushButton::clicked, this, [this] { move(-1); });
    connect(down_b, &QPushButton::clicked, this, [this] { move(1); });
    connect(remove_b, &QPushButton::clicked, this, [this] { remove(); });
    connect(clear_b, &QPushButton::clicked, this, [this] { clear(); });
    connect(save_b_, &QPushButton::clicked, this, [this] { save(); });
    auto* foot = new QHBoxLayout;
    flow::FlowLayout* tools = flow::add_row(foot);
    for (QWidget* b : {open_b, up_b, down_b, remove_b, clear_b}) tools->addWidget(b);
    foot->setStretch(0, 1);
    foot->addLayout(footer({}, save_b_));
    lay->addLayout(foot);
}

PlaylistPage::~PlaylistPage() = default;

// ---- Adding songs -------------------------------------------------------------------------------

void PlaylistPage::search_songs(const QString& text) {
    // Clearing first means the rows belong to the current text alone, and a blank text leaves the
    // list empty and hidden.
    found_->clear();
    if (!text.trimmed().isEmpty()) {
        const std::shared_ptr<const search::Index> index = services_.index();
        for (const search::SongRef& song : index->search(text, kResults)) {
            auto* row = new QListWidgetItem(result_text(song), found_);
            row->setData(Qt::UserRole, QVariant::fromValue(song));
        }
    }
    found_->setVisible(found_->count() > 0);
}

void PlaylistPage::add_top() {
    QList<QListWidgetItem*> rows = found_->selectedItems();
    if (rows.isEmpty() && found_->count() > 0) rows << found_->item(0);
    std::vector<search::Song> songs;
    for (const QListWidgetItem* row : rows)
        songs.push_back(row->data(Qt::UserRole).value<search::Song>());
    add_songs(songs);
    // With the text selected, the next search can be typed straight over the old one.
    q_->selectAll();
}

// Makes one row per song, with all its copies as versions and the preferred copy as the file the
// playlist holds. found stays unset, which counts as found.
void PlaylistPage::add_songs(const std::vector<search::Song>& songs) {
    std::vector<PlaylistItem> added;
    added.reserve(songs.size());
    for (const search::Song& song : songs) {
        if (!song) continue;
        PlaylistItem item;
        item.files = song.files();
        item.path = preferred(item.files);
        item.artist = song.artist();
        item.title = song.title();
        added.push_back(std::move(item));
    }
    append(std::move(added));
}

// Adds songs whose file is already chosen, so that file is kept instead of the preferred copy.
// When the index has no song under the same artist and title, or its copies don't include the
// file, files stays empty and the row shows the bare extension without a chooser.
void PlaylistPage::add_songs(const std::vector<app::PickedSong>& songs) {
    const std::shared_ptr<const search::Index> index = services_.index();
    std::vector<PlaylistItem> added;
    added.reserve(songs.size());
    for (const app::PickedSong& picked : songs) {
        PlaylistItem item;
        item.path = picked.file.path;
        item.artist = picked.artist;
        item.title = picked.title;
        // The versions the table offers: the song's copies, when the picked file is one of them.
        const search::SongRef song = index->songs.value(names::song_key(item.artist, item.title));
        if (song) {
            std::vector<search::File> files = song->files();
            // If versions were offered that don't include this file, current_version would fall
            // back to entry 0 and the cell would show a file the playlist doesn't hold.
            if (std::any_of(files.begin(), files.end(),
                            [&](const search::File& f) { return paths::same(f.path, item.path); }))
                item.files = std::move(files);
        }
        added.push_back(std::move(item));
    }
    append(std::move(added));
}

// Both add_songs methods end here. The redraw comes before the scroll, because the view learns of
// the new rows through it; when nothing was added, neither a scroll nor a message follows.
void PlaylistPage::append(std::vector<PlaylistItem> added) {
    std::vector<PlaylistItem>& items = model_->items();
    const qint64 n = static_cast<qint64>(added.size());
    std::move(added.begin(), added.end(), std::back_inserter(items));
    show_items();
    if (n == 0) return;
    table_->scrollToBottom();
    info_->setText(QStringLiteral("Added ") + QString::number(n) + QStringLiteral(" song") +
                   (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(". ") +
                   numbers::thousands(static_cast<qint64>(items.size())) +
                   QStringLiteral(" in this playlist."));
}

std::vector<app::BuildingItem> PlaylistPage::items() const {
    std::vector<app::BuildingItem> out;
    out.reserve(model_->items().size());
    for (const PlaylistItem& item : model_->items()) out.push_back({item.path, item.is_found()});
    return out;
}

// Forgets the file along with the songs: while source_ is empty, save_back does nothing and save
// proposes the default name.
void PlaylistPage::clear() {
    model_->items().clear();
    source_.clear();
    source_encoding_.reset();
    activity_->close_result();
    activity_->hide();
    show_items();
}

void PlaylistPage::play_row(int row) {
    if (row < 0 || row >= static_cast<int>(model_->items().size())) return;
    // Media goes to the player or its program; anything else (a program, a script) is only
    // shown in its folder, never started.
    try {
        preview::play(model_->items()[static_cast<size_t>(row)].path);
    } catch (const std::exception& e) {
        log_failure("Couldn't play the song", QString::fromUtf8(e.what()));
    }
}

// ---- The table ----------------------------------------------------------------------------------

void PlaylistPage::show_items() {
    // A redraw keeps the selected row numbers that still exist; it neither adds nor scrolls.
    const std::vector<int> selected = table_->selected_rows();
    // The reset clears the view's selection, so the selected rows are read before it and put back
    // after it.
    model_->reset();
    const int n = static_cast<int>(model_->items().size());
    std::vector<int> keep;
    for (int r : selected)
        if (r < n) keep.push_back(r);
    if (!keep.empty()) table_->select_rows(keep);
    save_b_->setEnabled(n > 0);
    // Only the empty list writes the label here; callers with a message of their own set it after
    // this call.
    if (n == 0) info_->setText(kEmpty);
}

// Runs when a chooser reports a pick. Replacing the path is enough to renew the Version text,
// since version_cell compares it with the path the text was made for. Sending dataChanged instead
// of a reset keeps the selection and doesn't disturb the chooser, which is still open during this
// call. Column 2 is included because its tooltip shows the path.
void PlaylistPage::pick(int row, int idx) {
    std::vector<PlaylistItem>& items = model_->items();
    if (row < 0 || row >= static_cast<int>(items.size())) return;
    PlaylistItem& item = items[static_cast<size_t>(row)];
    if (idx < 0 || idx >= static_cast<int>(item.files.size())) return;
    item.path = item.files[static_cast<size_t>(idx)].path;
    const QModelIndex cell = model_->index(row, 1);
    Q_EMIT model_->dataChanged(cell, model_->index(row, 2));
}

void PlaylistPage::remove() {
    std::vector<int> rows = table_->selected_rows();
    std::vector<PlaylistItem>& items = model_->items();
    // Erases from the back so that the smaller row numbers stay right: with rows 1 and 3, erasing
    // 1 first would turn the old row 3 into row 2.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (*it < static_cast<int>(items.size())) items.erase(items.begin() + *it);
    }
    show_items();
}

void PlaylistPage::move(int d) {
    const std::optional<std::vector<int>> now =
        move_step(model_->items(), table_->selected_rows(), d);
    if (!now) return;
    // Otherwise show_items would select the old row numbers again, although the songs have left
    // them; the new places are selected after the redraw. A refused move returns earlier and keeps
    // the selection.
    table_->clearSelection();
    show_items();
    table_->select_rows(*now);
}

void PlaylistPage::dragged(const std::vector<int>& rows, int target) {
    const std::optional<int> at = drag_rows(model_->items(), rows, target);
    if (!at) return;
    int count = 0;
    for (int r : rows)
        if (r >= 0) ++count;
    table_->clearSelection();
    show_items();
    std::vector<int> sel;
    const int n = static_cast<int>(model_->items().size());
    // drag_rows puts the songs down as one block that starts at *at, so the rows from there on are
    // selected: two songs landing at 2 select rows 2 and 3.
    for (int r = *at; r < n && static_cast<int>(sel.size()) < count; ++r) sel.push_back(r);
    table_->select_rows(sel);
}

// ---- Files --------------------------------------------------------------------------------------

void PlaylistPage::open_file() {
    const QString path = dialogs::current().open_file(
        this, QStringLiteral("Open a playlist"), QString(),
        QStringLiteral("Playlists (*.m3u *.m3u8 *.pls *.xspf);;All files (*)"));
    if (!path.isEmpty()) load(path);
}

void PlaylistPage::load(const QString& path) {
    // One open at a time, by the panel's running flag: the newest one asked for meanwhile waits.
    if (open_job_ || activity_->running()) {
        // A later request replaces an earlier one. If B and then C are asked for while A opens,
        // A's result is dropped and C opens next, while B is not opened at all.
        waiting_ = path;
        return;
    }
    start_open(path);
}

// Both outcomes of the job, done and failed, end in open_ended, which clears open_job_ and starts
// a waiting playlist. A further way to end the job would have to call it too, or later requests
// would keep waiting.
void PlaylistPage::start_open(const QString& path) {
    activity_->begin(QStringLiteral("Opening ") + paths::name(path), 0);
    // The job works on copies: the index it was given and the library folders as they were.
    auto* job =
        worker::make(services_, [db = services_.db_path(), index = services_.index(), path,
                                 roots = config::get_text_list(services_.settings().values(),
                                                               "library_folders")](worker::Job&) {
            // This runs as the job's work, so it opens a database connection of its own and uses
            // only the captured values, no member of the page.
            return std::shared_ptr<const OpenedPlaylist>(std::make_shared<const OpenedPlaylist>(
                open_playlist(db::connect(db), *index, path, roots)));
        });
    // A playlist asked for while this one opened overtakes it: this result is dropped.
    job->on_done<std::shared_ptr<const OpenedPlaylist>>(
        this, [this, path](const std::shared_ptr<const OpenedPlaylist>& result) {
            if (!waiting_) opened(path, result);
            open_ended();
        });
    connect(job, &worker::Job::failed, this, [this, path](const QString& error) {
        log_failure("Couldn't open the playlist", error);
        if (!waiting_) {
            activity_->finish(QStringLiteral("Couldn't open that playlist"),
                              paths::name(path) + QStringLiteral(": ") + error, {}, false);
        }
        open_ended();
    });
    // Set before start, so that a load during the job lands in waiting_ instead of starting a
    // second job beside it.
    open_job_ = job;
    job->start();
}

void PlaylistPage::open_ended() {
    open_job_ = nullptr;
    if (!waiting_) return;
    // The path is copied out because reset destroys the stored string. waiting_ has to be empty
    // before start_open, or the new job's result would be dropped as overtaken.
    const QString next = *waiting_;
    waiting_.reset();
    start_open(next);
}

void PlaylistPage::opened(const QString& path,
                          const std::shared_ptr<const OpenedPlaylist>& result) {
    if (!result) return;
    // A playlist that can't be read reports its error as text inside the result, not through
    // failed. The current list, source_ and source_encoding_ then stay as they were.
    if (!result->error.isEmpty()) {
        activity_->finish(QStringLiteral("Couldn't read that playlist"), result->error, {}, false);
        return;
    }
    model_->items() = result->items;
    source_ = path;
    source_encoding_ = result->encoding;
    show_items();
    const QString name = paths::name(path);
    const auto n = static_cast<qint64>(result->items.size());
    // Has to follow show_items, which puts the empty-list text in the label when the file holds no
    // songs.
    info_->setText(numbers::thousands(n) + QStringLiteral(" songs from ") + name +
                   QLatin1Char('.'));
    const Report report = open_report(name, n, result->fixed, result->missing);
    std::vector<activity::Action> actions;
    if (result->fixed > 0) {
        // The QPointer turns null when the page is destroyed, so a click on the action after that
        // does nothing.
        actions.emplace_back(QStringLiteral("Save the fixed playlist"), [page = QPointer(this)] {
            if (page) page->save_back();
        });
    }
    activity_->finish(report.message, report.detail, std::move(actions), report.ok);
}

// Writes the list over the file it came from. The copy is made first, and when that throws, the
// method returns before write_to, so the file is left as it was. An empty name from backup_name
// means an equal copy already exists and none is needed. The encoding found on opening is passed
// on with the write.
void PlaylistPage::save_back() {
    if (source_.isEmpty()) return;
    try {
        const QString copy = backup_name(source_);
        if (!copy.isEmpty()) fsops::copy_file(source_, copy, false);
    } catch (const std::exception& e) {
        log_failure("Couldn't keep a copy of the playlist", QString::fromUtf8(e.what()));
        return;
    }
    write_to(source_, {}, source_encoding_);
}

// A path that ends in a readable playlist extension sets the format itself; otherwise the filter
// chosen in the dialog does, and its extension is added when missing. So "party.pls" keeps its
// name, while "party" with a format whose ext is ".m3u8" becomes "party.m3u8".
void PlaylistPage::save() {
    const QString start =
        !source_.isEmpty()
            ? source_
            : QDir::toNativeSeparators(
                  QDir(QDir::homePath()).filePath(QStringLiteral("Music/Karaoke playlist.m3u8")));
    QString selected;
    QString path = dialogs::current().save_file_typed(this, QStringLiteral("Save playlist"), start,
                                                      playlists::save_filters(), &selected);
    if (path.isEmpty()) return;
    // A name typed with a playlist extension of its own keeps it, and its format.
    QString fmt;
    for (const char* ext : playlists::READABLE)
        if (path.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) fmt = playlists::fmt_for(path);
    // When chosen_format gives null, the path goes on as typed, with an empty format.
    if (const playlists::Format* f = fmt.isEmpty() ? playlists::chosen_format(selected) : nullptr) {
        fmt = QString::fromLatin1(f->key);
        if (!path.toLower().endsWith(QLatin1String(f->ext))) {
            path += QLatin1String(f->ext);
            // The dialog asked about the name as typed, not about this one.
            if (QFileInfo::exists(path) &&
                !dialogs::current().ask(
                    this, QStringLiteral("Save playlist"),
                    paths::name(path) +
                        QStringLiteral(" already exists. Do you want to replace it?")))
                return;
        }
    }
    // No encoding is passed here, so a successful save through the dialog also empties
    // source_encoding_.
    write_to(path, fmt);
}

// Both kinds of save end here. Songs that were not found are left out of the file but stay in the
// table. source_ and source_encoding_ change only after a successful write, so after a failure
// they still describe the earlier file.
void PlaylistPage::write_to(const QString& path, const QString& fmt,
                            std::optional<playlists::Encoding> encoding) {
    const std::vector<PlaylistItem>& items = model_->items();
    std::vector<playlists::Entry> keep;
    keep.reserve(items.size());
    for (const PlaylistItem& item : items) {
        if (!item.is_found()) continue;
        playlists::Entry e;
        e.path = item.path;
        e.artist = item.artist;
        e.title = item.title;
        keep.push_back(std::move(e));
    }
    QStringList lost;
    try {
        lost = playlists::write(db::connect(services_.db_path()), path, keep, fmt,
                                portable_->isChecked(), paths::host_style(), encoding);
    } catch (const std::exception& e) {
        activity_->finish(QStringLiteral("Couldn't save the playlist"), QString::fromUtf8(e.what()),
                          {}, false);
        return;
    }
    // Of 50 rows with 3 missing and 2 lost, keep holds 47, written is 47 - 2 = 45 and skipped is
    // 50 - 47 = 3.
    const auto written = static_cast<qint64>(keep.size()) - lost.size();
    const auto skipped = static_cast<qint64>(items.size() - keep.size());
    const Report report = save_report(paths::name(path), written, lost, skipped);
    const QString folder = preview::folder_part(path);
    activity_->finish(
        report.message, report.detail,
        {{QStringLiteral("Open folder"), [folder] { activity::open_folder(folder); }}}, report.ok);
    // save_back passes source_ itself as path, so source_ must not be changed before the last use
    // of path.
    source_ = path;
    source_encoding_ = encoding;
}

}  // namespace pages
