#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// The Up next queue as plain data: the play order and which row is current, with every edit the
// player makes to it. No widget, no playback: the callers redraw the list and start songs.
// UI thread only.
namespace player {

// A run of rows to select after an edit: `count` rows from `first`.
struct Rows {
    int first = 0;
    int count = 0;
    bool operator==(const Rows&) const = default;
};

class Queue {
public:
    // The queued paths in play order; the same path may stand more than once.
    const QStringList& paths() const { return paths_; }
    // The row of the current song, -1 when none. Always -1 or a row of `paths()`.
    int index() const { return index_; }
    int size() const { return static_cast<int>(paths_.size()); }
    bool empty() const { return paths_.isEmpty(); }
    // The current song's path, empty when none.
    QString current() const;
    // Makes row `i` current; false (nothing changed) when it is no row.
    bool set_index(int i);
    // Leaves no row current.
    void forget_current() { index_ = -1; }

    // Replaces the queue with `paths`. With `shuffle` and more than one path, the path at
    // `start` comes first and the rest follow in the order `shuffle` gives them. Returns the row
    // to play, or none for an empty list: the queue is then empty and nothing is current, so a
    // later play-now inserts at the top.
    std::optional<int> replace(QStringList paths, int start, bool shuffle,
                               const std::function<void(QStringList&)>& shuffle_rest = {});
    // Inserts `path` right after the current row (at the top when none is current) and returns
    // its row.
    int insert_after_current(const QString& path);
    // Inserts `songs` before row `at` (none: the end; clamped into the queue), keeping the same
    // song current. Returns the row of the first inserted song.
    int insert(const QStringList& songs, std::optional<int> at);
    // The dropped songs go right after the current row (the top when none is current); returns
    // the row of the first.
    int insert_after_current(const QStringList& songs);
    // Empties the queue; with `keep_current` (the current song is playing or paused mid-way)
    // the current song stays as the only row and stays current.
    void clear(bool keep_current);

    // Moves the rows `rows` (any order; repeats and rows outside the queue ignored) as one block,
    // in queue order, to the insertion row `at` (counted before the move). The current song is
    // followed wherever it goes. Returns the moved rows' new places, or none when no row was
    // valid (nothing changed).
    std::optional<Rows> move_rows(const std::vector<int>& rows, int at);
    // Removes the rows `rows`. When the current row goes, the row above it becomes current (none
    // when there is none above), so the song after it comes next.
    void remove_rows(const std::vector<int>& rows);
    // Removes every row whose path is in `gone`; the current song stays current when it stays,
    // else nothing is current.
    void remove_paths(const QSet<QString>& gone);

    // The row after the current one; with `repeat`, row 0 after the last; else none.
    std::optional<int> next_index(bool repeat) const;

    // Which occurrence of its path row `row` is (0 for the first).
    int occurrence(int row) const;
    // The row of the `occurrence`-th copy of `path`; -1 when there is none.
    int row_of(const QString& path, int occurrence) const;

private:
    QStringList paths_;
    int index_ = -1;
};

// The text of Up next row `row` for a song titled `title`: "▶  " on the current row, else the
// 1-based number and ".  ", then "🎬 " for a video, then the title.
QString row_text(int row, int current, const QString& path, const QString& title);
// The label above Up next: "Up next" when empty, else "Up next  ·  1,234 songs".
QString title_text(int songs);
// "Added 3 songs ✓" (" ✓✓" from 50 songs on).
QString added_text(int songs);
// Whether the path's extension is a video extension.
bool is_video(const QString& path);
// Whether the path's extension is one of the library's media extensions. Songs of a playlist
// join Up next only as media files: a playlist from elsewhere may name a program or a document,
// which the player must never hand to the system to open.
bool is_media(const QString& path);

}  // namespace player
