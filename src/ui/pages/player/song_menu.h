#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>

#include "ui/shell/shell.h"

class QLabel;
class QListWidget;
class QMenu;
class QPoint;

namespace worker {
class Job;
}

namespace player {

struct Context;
class Finder;
class Playback;
class UpNext;

// What the Convert tool's and the Make-karaoke tool's pages offer the player, through the shell.
using ConvertTarget = app::VideoConvert;
using MakerTarget = app::MakerTarget;

// The library folder `path` belongs to: the first of `folders` (a whole drive never counts) that
// holds it, else the path's own folder.
QString quarantine_root(const QString& path, const QStringList& folders);
// The question before the move: "Move this file to Quarantine?" with the first 8 names.
QString quarantine_question(const QStringList& paths);
// The notes after it: the flash under Up next and the count line.
QString quarantine_note(int moved, int not_moved);
QString quarantine_count(int moved);

// The right-click menu of the library results and of Up next, and what its entries do. The
// results list, the Up next list and the count line are the page's. UI thread only.
class SongMenu : public QObject {
    Q_OBJECT
public:
    SongMenu(Context& ctx, UpNext& up, Finder& finder, Playback& playback, QListWidget* results,
             QListWidget* up_list, QLabel* count, QObject* parent = nullptr);

    // The paths of a list's selected rows (Up next rows through the queue).
    QStringList paths_of(QListWidget* list) const;
    // Builds the menu for a right-click at `pos` of `list`'s viewport: selects the row under
    // the point when it is not selected; null (no menu) beside the rows or without paths.
    QMenu* build(QListWidget* list, const QPoint& pos);
    // Builds and shows the menu at the click.
    void open(QListWidget* list, const QPoint& pos);

    // "📝  Add to playlist": the exact files picked, with the index's names.
    void to_playlist(const QStringList& paths);
    void convert(const QStringList& videos);
    void convert_one(const QString& path);
    void make_karaoke(const QString& path);
    // "🗑  Move to Quarantine…": asks, then moves the files through the journal in a job; the
    // moved files leave Up next and the results.
    void quarantine(const QStringList& paths);
    // Whether a Quarantine move runs.
    bool moving() const { return job_ != nullptr; }

private:
    ConvertTarget* convert_target() const;
    MakerTarget* maker_target() const;
    void moved(const QStringList& done, int not_moved);

    Context& ctx_;
    UpNext& up_;
    Finder& finder_;
    Playback& playback_;
    QPointer<QListWidget> results_;
    QPointer<QListWidget> up_list_;
    QPointer<QLabel> count_;
    QPointer<worker::Job> job_;
};

}  // namespace player
