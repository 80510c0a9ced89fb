/*
 * Fills a list widget with playlists and turns a chosen row or file into the contents of Up next.
 * Each row carries its meaning in its UserRole data, either CURRENT_MARK or a full path, and
 * `play_item` reads that back to choose between the playlist being built and a file. Files are
 * read in a worker job, whose result comes back through `on_done` to replace the queue.
 * Remembering a path goes through the shared context, then rebuilds the rows from it.
 */
#include "ui/pages/player/playlists_tab.h"

#include <QFileInfo>
#include <QListWidgetItem>

#include <cstdio>
#include <exception>

#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/songs/playlists.h"
#include "ui/pages/player/context.h"
#include "ui/pages/player/queue.h"
#include "ui/pages/player/song_list.h"
#include "ui/pages/player/up_next.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"

namespace player {

PlaylistsTab::PlaylistsTab(Context& ctx, UpNext& up, SongList* list, QObject* parent)
    : QObject(parent), ctx_(ctx), up_(up), list_(list) {
    // The callback holds a plain `this`, so the tab has to stay alive for as long as `up_` may
    // call it.
    up_.remembered = [this] { fill(); };
}

void PlaylistsTab::fill() {
    if (!list_) return;
    list_->clear();
    if (const Building* b = ctx_.playlist()) {
        const auto items = b->items();
        if (!items.empty()) {
            auto* row =
                new QListWidgetItem(QStringLiteral("\u2605 Playlist you're building (") +
                                    QString::number(items.size()) + QStringLiteral(" songs)"));
            row->setData(Qt::UserRole, CURRENT_MARK);
            list_->addItem(row);
        }
    }
    for (const QString& path : remembered_playlists(ctx_)) {
        if (!QFileInfo::exists(path)) continue;
        const QString name = paths::name(path);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // Only the last extension is cut: "mix.v2.m3u" shows as "mix.v2". A name whose only dot
        // comes first, such as ".m3u", is shown whole rather than blank.
        auto* row = new QListWidgetItem(dot > 0 ? name.left(dot) : name);
        row->setData(Qt::UserRole, path);
        row->setToolTip(path);
        list_->addItem(row);
    }
}

void PlaylistsTab::remember(const QString& path) {
    remember_playlist(ctx_, path);
    fill();
}

void PlaylistsTab::play_item(QListWidgetItem* item) {
    if (!item) return;
    const QString data = item->data(Qt::UserRole).toString();
    if (data == CURRENT_MARK) {
        up_.set_queue(ctx_.building_paths());
        return;
    }
    play_file(data);
}

void PlaylistsTab::play_file(const QString& path) {
    // Read and repaired in a job: a playlist may hold thousands of songs.
    auto* job = worker::make(ctx_.services, [path, db_path = ctx_.services.db_path(),
                                             roots = ctx_.library_folders()](worker::Job&) {
        std::vector<playlists::Entry> entries = playlists::read(path);
        playlists::repair(db::connect(db_path), entries, roots);
        QStringList songs;
        for (const playlists::Entry& e : entries) {
            // Entries for which `repair` left no path are dropped, so the queue can be shorter
            // than the playlist.
            if (e.new_path && !e.new_path->isEmpty() && is_media(*e.new_path)) {
                songs << *e.new_path;
            }
        }
        return songs;
    });
    job->on_done<QStringList>(this, [this, path](const QStringList& songs) {
        up_.set_queue(songs);
        up_.set_source(path);
    });
    connect(job, &worker::Job::failed, this, [path](const QString& error) {
        // A playlist gone, unreadable or malformed: Up next stays as it was.
        std::fprintf(stderr, "Couldn't play the playlist %s: %s\n", qPrintable(path),
                     qPrintable(error));
    });
    // Started only after both handlers are attached, so neither outcome can be missed.
    job->start();
}

void PlaylistsTab::open_playlist() {
    const QString path =
        dialogs::current().open_file(ctx_.parent, QStringLiteral("Open a playlist"), QString(),
                                     QStringLiteral("Playlists (*.m3u *.m3u8 *.pls *.xspf)"));
    if (path.isEmpty()) return;
    // Remembered before it is played, so the file is put on the list even if reading it fails
    // later.
    remember(path);
    play_file(path);
}

}  // namespace player
