/*
 * Every change to Up next goes the same way: the queue is changed first, then fill() rebuilds the
 * visible rows from it, and only then is the playback told to jump, so the row it is given already
 * exists in both. Added and dropped paths first pass through expand(), which answers at once or,
 * when playlists are among them, later from a job. The list and label may be missing at any time;
 * the queue works without them. Unset hooks are skipped.
 */
#include "ui/pages/player/up_next.h"

#include <QDir>
#include <QFileInfo>
#include <QItemSelection>
#include <QLabel>
#include <QListWidgetItem>
#include <QMimeData>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <random>

#include "core/base/config.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/songs/playlists.h"
#include "player/engine.h"
#include "ui/look/style.h"
#include "ui/pages/player/context.h"
#include "ui/pages/player/loading.h"
#include "ui/pages/player/song_list.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"

namespace player {

namespace {

// The test looks at the ending alone, in any letter case, and never opens the file: "MIX.M3U8"
// passes whether or not it exists.
bool is_playlist(const QString& path) {
    const QString lower = path.toLower();
    for (const char* ext : {".m3u", ".m3u8", ".pls", ".xspf"}) {
        if (lower.endsWith(QLatin1String(ext))) return true;
    }
    return false;
}

bool is_file(const QString& path) { return QFileInfo(path).isFile(); }

}  // namespace

QString missed_note(const QString& path) {
    // The path is split by Windows rules on every host, so backslashes always separate.
    // "C:\Music\a.mp3" gives the name "a.mp3" and a length of 14, which counts the whole path and
    // not just the name.
    const paths::Style style = paths::Style::Windows;
    const QString name = paths::name(path, style);
    const QString folder = paths::parent(path, style);
    return QStringLiteral("Couldn't find ") +
           (name.isEmpty() ? QStringLiteral("that file") : name) + QStringLiteral(" (") +
           QString::number(path.size()) + QStringLiteral(" letters long) in ") +
           (folder.isEmpty() ? QStringLiteral("?") : folder) +
           QStringLiteral(". Moved or renamed? A rescan finds it again.");
}

UpNext::UpNext(Context& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {
    // Names come from the index's rows: a new index may name songs differently.
    connect(&ctx_.services, &services::Services::index_changed, this, [this] { forget_titles(); });
}

UpNext::~UpNext() = default;

void UpNext::set_widgets(QueueList* list, QLabel* title) {
    list_ = list;
    title_ = title;
    // Fills at once, so songs queued before the widgets existed show up as soon as they do.
    fill();
}

void UpNext::set_queue(const QStringList& paths) {
    const bool mix = shuffle_on && shuffle_on();
    // The callback gets the part of the list to be shuffled and reorders it in place. The fallback
    // generator is static: it is seeded once and carries on from call to call.
    const auto start = queue_.replace(paths, 0, mix, [this](QStringList& rest) {
        if (shuffle) {
            shuffle(rest);
        } else {
            static std::mt19937 random{std::random_device{}()};
            std::shuffle(rest.begin(), rest.end(), random);
        }
    });
    fill();
    // `start` holds no row when there is nothing to play, and then the playback is left alone.
    if (start && jump) jump(*start);
}

void UpNext::play_now(const QString& path) {
    if (path.isEmpty()) return;
    const int at = queue_.insert_after_current(path);
    fill();
    if (jump) jump(at);
}

void UpNext::add_paths(const QStringList& paths, std::optional<int> at) {
    // Remembered before expanding, because an empty result alone can't tell an empty drag from
    // paths that led to no songs.
    const bool nothing = paths.isEmpty();
    expand(paths, [this, nothing, at](const Expanded& e) { added(e, nothing, at); });
}

void UpNext::added(const Expanded& e, bool asked_for_nothing, std::optional<int> at) {
    if (e.songs.isEmpty()) {
        // A playlist that couldn't be read or held no usable songs is neither missed nor an empty
        // request, so it gets no note here.
        if (!asked_for_nothing && e.missed > 0) {
            ctx_.note(missed_note(e.missed_name), 12000);
        } else if (asked_for_nothing) {
            ctx_.note(QStringLiteral(
                          "That drag didn't carry any songs. Try the + Up next button instead."),
                      8000);
        }
        return;
    }
    // The queue reports where the songs really landed, and the new rows are selected from there:
    // three songs landing at row 5 select rows 5, 6 and 7.
    const int pos = queue_.insert(e.songs, at);
    std::vector<int> select;
    for (int i = 0; i < e.songs.size(); ++i) select.push_back(pos + i);
    fill(select);
    ctx_.note(added_text(static_cast<int>(e.songs.size())));
    // An index below zero means nothing is current. Otherwise adding songs doesn't disturb what
    // plays.
    if (queue_.index() < 0 && jump) jump(pos);
}

void UpNext::drop_play(const QMimeData& mime) {
    // Checked before any paths are read: this format replaces the whole queue with the playlist
    // being built, while other drops are inserted into it. With no playlist being built the drop
    // does nothing.
    if (mime.hasFormat(CURRENT_PLAYLIST_MIME)) {
        if (ctx_.playlist()) set_queue(ctx_.building_paths());
        return;
    }
    expand(paths_from(mime), [this](const Expanded& e) {
        if (e.songs.isEmpty()) return;
        const int at = queue_.insert_after_current(e.songs);
        fill();
        if (jump) jump(at);
    });
}

void UpNext::clear() {
    // Without the hook the current song counts as not playing. Forgetting the source as well makes
    // the next save suggest the default name again, not the file the old list came from.
    queue_.clear(playing_now && playing_now());
    source_.clear();
    if (drop_prepared) drop_prepared();
    fill();
}

void UpNext::fill(const std::vector<int>& select) {
    if (title_) title_->setText(title_text(queue_.size()));
    if (!list_) return;
    // Read before the list is cleared, since an empty list has no scroll range to remember.
    const int scroll = list_->verticalScrollBar()->value();
    list_->setUpdatesEnabled(false);
    list_->clear();
    const QColor current(style::col(QStringLiteral("#ffd08a")));
    const QStringList& paths = queue_.paths();
    std::vector<QListWidgetItem*> rows;
    rows.reserve(static_cast<size_t>(paths.size()));
    for (int i = 0; i < paths.size(); ++i) {
        auto* item = new QListWidgetItem(row_text(i, queue_.index(), paths[i], title_of(paths[i])));
        item->setToolTip(paths[i]);
        if (i == queue_.index()) item->setForeground(current);
        rows.push_back(item);
    }
    add_rows(*list_, rows);
    // The rows to select go in as runs of neighbours in one change of the selection: one row
    // at a time costs the selection a pass over the runs it holds for every row.
    QItemSelection runs;
    const QAbstractItemModel* model = list_->model();
    // Each pass takes the longest run of consecutive rows: {2, 3, 4, 7} becomes 2–4 and 7–7.
    // Unsorted input still works but makes more runs.
    for (size_t i = 0; i < select.size();) {
        size_t j = i;
        while (j + 1 < select.size() && select[j + 1] == select[j] + 1) ++j;
        // Runs are cut to the rows that exist: 3–6 in a list of five rows becomes 3–4, and a run
        // wholly outside is dropped.
        const int first = std::max(select[i], 0);
        const int last = std::min(select[j], list_->count() - 1);
        if (first <= last) runs.select(model->index(first, 0), model->index(last, 0));
        i = j + 1;
    }
    if (!runs.isEmpty()) list_->selectionModel()->select(runs, QItemSelectionModel::Select);
    list_->setUpdatesEnabled(true);
    // The new rows are laid out now, so the scroll bar has its range back before it is set.
    list_->doItemsLayout();
    list_->verticalScrollBar()->setValue(scroll);
}

void UpNext::move_rows(const std::vector<int>& rows, int at) {
    const auto moved = queue_.move_rows(rows, at);
    // No result means the queue didn't change, so the list and its selection stay untouched.
    if (!moved) return;
    std::vector<int> select;
    for (int i = 0; i < moved->count; ++i) select.push_back(moved->first + i);
    fill(select);
}

void UpNext::remove_selected() {
    std::vector<int> rows;
    if (list_) {
        for (const QListWidgetItem* item : list_->selectedItems()) rows.push_back(list_->row(item));
    }
    // The row numbers were all collected before this call; they are only valid until the queue
    // changes and the list is rebuilt. The prepared song is dropped afterwards because it may be
    // one of those removed.
    queue_.remove_rows(rows);
    if (drop_prepared) drop_prepared();
    fill();
}

QStringList UpNext::building_paths() const { return ctx_.building_paths(); }

Expanded expand_paths(const QStringList& paths, const QString& db_path, const QStringList& roots) {
    Expanded out;
    for (const QString& path : paths) {
        if (is_playlist(path)) {
            std::vector<playlists::Entry> entries;
            try {
                entries = playlists::read(path);
                playlists::repair(db::connect(db_path), entries, roots);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Couldn't read the playlist %s: %s\n", qPrintable(path),
                             e.what());
                // A failed playlist adds nothing to `songs`, `missed` or `playlists`, and the
                // remaining paths are still handled.
                continue;
            }
            for (const playlists::Entry& entry : entries) {
                // An entry counts only if it has a non-empty path after the repair and that path
                // is a media file, so unresolved songs drop out without adding to `missed`.
                if (entry.new_path && !entry.new_path->isEmpty() && is_media(*entry.new_path)) {
                    out.songs << *entry.new_path;
                }
            }
            out.playlists << path;
            continue;
        }
        if (!path.isEmpty() && is_file(path)) {
            out.songs << path;
            continue;
        }
        const QString normal = paths::normalize(path);
        if (!normal.isEmpty() && is_file(normal)) {
            out.songs << normal;
            continue;
        }
        // Windows may refuse very long paths unless they carry this prefix, so it is tried last.
        // Paths that already start with two backslashes (network or prefixed ones) are left out,
        // as the prefix can't simply be put before them. The prefix serves the check only; the
        // song keeps the path as given.
        if (paths::host_style() == paths::Style::Windows && paths::is_absolute(normal) &&
            !normal.startsWith(QStringLiteral("\\\\")) &&
            is_file(QStringLiteral("\\\\?\\") + normal)) {
            out.songs << path;
            continue;
        }
        ++out.missed;
        out.missed_name = path;
    }
    return out;
}

void UpNext::expand(const QStringList& paths, std::function<void(const Expanded&)> then) {
    const bool lists = std::any_of(paths.begin(), paths.end(), is_playlist);
    if (!lists) {
        // Runs `then` before expand() returns. The library folders matter only when repairing
        // playlists, so none are passed.
        then(expand_paths(paths, ctx_.services.db_path(), {}));
        return;
    }
    // Reading and repairing playlists (which may hold thousands of songs) runs in a job.
    ++expanding_;
    // The job gets its own copies of the paths, database path and folders, all taken here on the
    // UI thread, so it never touches the context while it runs.
    auto* job = worker::make(ctx_.services, [paths, db = ctx_.services.db_path(),
                                             roots = ctx_.library_folders()](worker::Job&) {
        return std::make_shared<Expanded>(expand_paths(paths, db, roots));
    });
    job->on_done<std::shared_ptr<Expanded>>(this, [this, then](const std::shared_ptr<Expanded>& e) {
        // Each started job is counted down once, on success or on failure, and before `then` runs,
        // so expanding() no longer includes this job by the time the songs are added.
        --expanding_;
        if (!e) return;
        for (const QString& p : e->playlists) remember(p);
        then(*e);
    });
    connect(job, &worker::Job::failed, this, [this](const QString& error) {
        --expanding_;
        std::fprintf(stderr, "Couldn't read the playlists: %s\n", qPrintable(error));
    });
    job->start();
}

QString UpNext::title_of(const QString& path) {
    const auto it = titles_.constFind(path);
    if (it != titles_.constEnd()) return *it;
    // Asked of the library only on the first request for a path. fill() needs every row's name on
    // each redraw, so the cache spares a lookup per song.
    const QString t = title(&ctx_.con(), path);
    titles_.insert(path, t);
    return t;
}

void UpNext::remember(const QString& playlist) {
    remember_playlist(ctx_, playlist);
    if (remembered) remembered();
}

void UpNext::save() {
    if (queue_.empty()) {
        ctx_.note(
            QStringLiteral("Drag some songs into Up next first, then save them as a playlist."));
        return;
    }
    const QString start =
        !source_.isEmpty()
            ? source_
            : QDir(QDir::homePath()).filePath(QStringLiteral("Music/Karaoke playlist.m3u8"));
    QString selected;
    QString path = dialogs::current().save_file_typed(
        ctx_.parent, QStringLiteral("Save Up next as a playlist"), QDir::toNativeSeparators(start),
        playlists::save_filters(), &selected);
    if (path.isEmpty()) return;
    // When the chosen filter matches no known format, the format stays empty and the path is kept
    // as typed.
    QString fmt;
    if (const playlists::Format* f = playlists::chosen_format(selected)) {
        fmt = QString::fromLatin1(f->key);
        if (!path.toLower().endsWith(QLatin1String(f->ext))) path += QLatin1String(f->ext);
    }
    std::vector<playlists::Entry> items;
    db::Connection& con = ctx_.con();
    for (const QString& p : queue_.paths()) {
        playlists::Entry e;
        e.path = p;
        // A song the library has no credit for is still saved, with its path alone.
        if (const auto credit = library_files::credit(con, p)) {
            e.artist = credit->artist;
            e.title = credit->title;
        }
        items.push_back(std::move(e));
    }
    QStringList left_out;
    try {
        left_out = playlists::write(con, path, items, fmt);
    } catch (const playlists::Error& e) {
        ctx_.note(QStringLiteral("Couldn't save: ") + e.text());
        return;
    } catch (const std::exception& e) {
        ctx_.note(QStringLiteral("Couldn't save: ") + QString::fromUtf8(e.what()));
        return;
    }
    // Reached only after a successful write: a failed save leaves the source and the remembered
    // playlists as they were.
    source_ = path;
    remember(path);
    // Songs the format couldn't hold are subtracted: 120 queued with 3 left out reads as 117
    // saved.
    const auto written = static_cast<std::int64_t>(items.size()) - left_out.size();
    QString text = QStringLiteral("Saved ") + paths::name(path) + QStringLiteral(": ") +
                   numbers::thousands(written) + QStringLiteral(" songs \u2713");
    if (!left_out.isEmpty()) {
        text +=
            QStringLiteral(" (") + QString::number(left_out.size()) +
            QStringLiteral(" left out: names plain M3U can't hold. Save as M3U8 to keep them.)");
    }
    ctx_.note(text);
}

}  // namespace player
