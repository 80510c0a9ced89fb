#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QListWidgetItem;

namespace player {

struct Context;
class SongList;
class UpNext;

// The Playlists tab: the playlist being built on the Playlists page (when it has songs) and the
// playlist files opened or saved lately, newest first; any row plays. UI thread only.
class PlaylistsTab : public QObject {
    Q_OBJECT
public:
    PlaylistsTab(Context& ctx, UpNext& up, SongList* list, QObject* parent = nullptr);

    // Rebuilds the rows; remembered files that are gone get no row but stay remembered.
    void fill();
    // Puts a playlist file at the top of the remembered ones, saves, and refills.
    void remember(const QString& path);
    // Plays a row: the playlist being built (its found songs), or a playlist file.
    void play_item(QListWidgetItem* item);
    // Up next becomes the songs of the playlist file (moved songs found again) and plays; a file
    // that cannot be read changes nothing.
    void play_file(const QString& path);
    // "Open a playlist…": remembers the file chosen and plays it.
    void open_playlist();

private:
    Context& ctx_;
    UpNext& up_;
    QPointer<SongList> list_;
};

}  // namespace player
