#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/pages/player/queue.h"
#include "ui/pages/player/queue_list.h"

class QLabel;
class QMimeData;

namespace player {

// What a list of dropped or picked paths comes to.
struct Expanded {
    QStringList songs;      // in order, each playlist's songs where the playlist stood
    int missed = 0;         // paths that named no file
    QString missed_name;    // the last of them
    QStringList playlists;  // the playlists read, to remember
};

// The songs of `paths`: playlists (".m3u", ".m3u8", ".pls", ".xspf") read, repaired against the
// library at `db_path` (library folders `roots`) and kept as their media files; other paths kept
// when they name a file (as given, normalised, or through the long-path prefix). A playlist that
// cannot be read gives nothing and is not remembered. Any thread, on its own connection.
Expanded expand_paths(const QStringList& paths, const QString& db_path, const QStringList& roots);

struct Context;

// Up next: the play order the user builds by drag, menu and playlist, shown row for row in the
// Up next list. It changes the queue and redraws the list; making a song current and playing it
// is the playback's (`jump`), which it reaches through the hooks below. Up next lives in memory
// only and is empty at every start. UI thread only.
class UpNext : public QObject, public QueueTarget {
    Q_OBJECT
public:
    explicit UpNext(Context& ctx, QObject* parent = nullptr);
    ~UpNext() override;

    // The list and the label above it; the list must be built on this object.
    void set_widgets(QueueList* list, QLabel* title);
    QueueList* list() const { return list_; }

    // Hooks to the playback: makes row i current and plays it (rows outside the queue are
    // ignored); whether the current song plays or is paused mid-way; forget the next song
    // prepared for a blend (none while a blend runs).
    std::function<void(int)> jump;
    std::function<bool()> playing_now;
    std::function<void()> drop_prepared;
    // Tells the Playlists tab that a playlist was remembered (it refills).
    std::function<void()> remembered;
    // Shuffle's tick and how the rest of a list is shuffled (a uniform shuffle by default).
    std::function<bool()> shuffle_on;
    std::function<void(QStringList&)> shuffle;

    Queue& queue() { return queue_; }
    const Queue& queue() const { return queue_; }
    // The playlist file Up next came from or was saved to ("" when none).
    const QString& source() const { return source_; }
    void set_source(const QString& path) { source_ = path; }

    // Up next becomes `paths` and plays from the first (after the shuffle when Shuffle is on).
    // An empty list empties Up next and leaves nothing current; what plays goes on.
    void set_queue(const QStringList& paths);
    // Puts `path` right after the current song and plays it at once.
    void play_now(const QString& path);
    // Puts songs (playlists become their songs) in before row `at` (none: the end), keeping the
    // current song; starts the first when nothing was current. Notes what it added or missed.
    void add_paths(const QStringList& paths, std::optional<int> at) override;
    // A drop on the analyser: the songs go right after the current one and the first plays.
    void drop_play(const QMimeData& mime);
    // Empties Up next, keeping the current song while it plays or is paused mid-way.
    void clear();
    // Redraws the list from the queue, selecting `select`, keeping the scroll position.
    void fill(const std::vector<int>& select = {});
    // Saves Up next as a playlist file the user picks.
    void save();

    // QueueTarget.
    const QStringList& queued() const override { return queue_.paths(); }
    void move_rows(const std::vector<int>& rows, int at) override;
    void remove_selected() override;
    QStringList building_paths() const override;

    // The songs of `paths` (see `expand_paths`), handed to `then` on the UI thread: at once
    // when no playlist is among them, else when a job has read and repaired the playlists. The
    // playlists read are remembered first.
    void expand(const QStringList& paths, std::function<void(const Expanded&)> then);
    // Whether playlists are being read for an add or a drop.
    bool expanding() const { return expanding_ > 0; }

    // A song's display name, cached per path until the library changes.
    QString title_of(const QString& path);
    void forget_titles() { titles_.clear(); }

private:
    void remember(const QString& playlist);
    void added(const Expanded& e, bool asked_for_nothing, std::optional<int> at);

    Context& ctx_;
    QPointer<QueueList> list_;
    QPointer<QLabel> title_;
    Queue queue_;
    QString source_;
    int expanding_ = 0;
    QHash<QString, QString> titles_;
};

// The note for a path that named no file, shown when nothing was added.
QString missed_note(const QString& path);

}  // namespace player
