#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/paths.h"
#include "core/library/search.h"
#include "core/songs/playlists.h"
#include "ui/pages/playlist_table.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QVBoxLayout;

namespace services {
class Services;
}
namespace activity {
class Activity;
}
namespace db {
class Connection;
}

// The Playlists page: a playlist built from the library as the user types, reordered, its
// versions picked; playlists of any program opened to show which songs moved and where, written
// back beside a copy of the old file, and saved in five formats. Opening runs in a background
// job; everything else runs on the UI thread. Playlist files are the only files it writes.
namespace pages {

// What opening a playlist found: one item per entry of the file, in order.
struct OpenedPlaylist {
    std::vector<PlaylistItem> items;
    qint64 fixed = 0;    // found again somewhere else
    qint64 missing = 0;  // not found
    QString error;       // the file could not be read: nothing else is set
    playlists::Encoding encoding = playlists::Encoding::Utf8;  // as the file was read
};

// Reads the playlist `path`, finds its songs that moved (`playlists::repair`, with the library
// folders `roots`) and looks each song up in the library: its name from the `files` table and
// its versions from `index`, paths compared by the rules of `style`. A file that cannot be read
// gives `error` ("<name>: <why>"); database errors are thrown. Reads only. Runs on a job thread
// with its own connection. `exists` (a test seam) stands in for the disk when given.
OpenedPlaylist open_playlist(db::Connection& con, const search::Index& index, const QString& path,
                             const QStringList& roots, paths::Style style = paths::host_style(),
                             const std::function<bool(const QString&)>& exists = {});

// What a finished open or save tells the user.
struct Report {
    QString message;
    QString detail;
    bool ok = true;
};
// After opening `name` with `n` songs, `fixed` of them found again and `missing` not found.
Report open_report(const QString& name, qint64 n, qint64 fixed, qint64 missing);
// After saving `name` with `written` songs; `lost` left out by plain M3U, `skipped` missing
// songs left out.
Report save_report(const QString& name, qint64 written, const QStringList& lost, qint64 skipped);

// The name a copy of `source` takes before the page writes a fixed playlist over it, or "" when
// a copy of exactly this content is kept already: ".before-fix" appended the first time; a file
// that differs from every copy kept so far gets ".before-fix.2", ".before-fix.3" and so on, so
// an earlier copy is never replaced. Reads the files; writes nothing.
QString backup_name(const QString& source);

class PlaylistPage : public QWidget, public app::Building {
    Q_OBJECT
public:
    explicit PlaylistPage(services::Services& services, app::Shell& shell,
                          QWidget* parent = nullptr);
    ~PlaylistPage() override;

    // The playlist on the page, in order, and the file it was last opened from or saved to.
    const std::vector<PlaylistItem>& playlist() const { return model_->items(); }
    const QString& source() const { return source_; }

    // ---- Building a playlist ----
    // Fills the result list for `text`: at most 30 songs of the library, best first.
    void search_songs(const QString& text);
    // Adds the selected results, or the top one when none is selected.
    void add_top();
    // Empties the playlist and forgets its file.
    void clear();
    // Plays the song of row `row`.
    void play_row(int row);

    // ---- The table ----
    void show_items();
    void pick(int row, int idx);
    void remove();
    void move(int d);
    void dragged(const std::vector<int>& rows, int target);

    // ---- Files ----
    void open_file();
    // Opens the playlist `path` in the background: while an open runs, the newest one asked for
    // waits and runs next, and the running one's result is dropped.
    void load(const QString& path);
    void save_back();
    void save();
    // Writes the playlist to `path` in format `fmt` (empty: by its name), in `encoding` when one
    // is given (a fixed playlist keeps the encoding it was read in), else the format's own.
    void write_to(const QString& path, const QString& fmt = {},
                  std::optional<playlists::Encoding> encoding = std::nullopt);

    // app::Building: what the Player page sees of the playlist being built, the songs it
    // hands over (exactly the file it picked), and the songs Find hands over (one item per
    // song, its preferred version chosen).
    std::vector<app::BuildingItem> items() const override;
    void add_songs(const std::vector<app::PickedSong>& songs) override;
    void add_songs(const std::vector<search::Song>& songs) override;

    // The parts tests look at.
    QLineEdit* query() const { return q_; }
    QListWidget* results() const { return found_; }
    OrderTable* table() const { return table_; }
    PlaylistModel* model() const { return model_; }
    QLabel* info() const { return info_; }
    activity::Activity* panel() const { return activity_; }
    QCheckBox* portable() const { return portable_; }
    QPushButton* save_button() const { return save_b_; }
    worker::Job* opening() const { return open_job_; }

private:
    // The parts of the page, top to bottom, each with the connections of its own widgets.
    void add_search(QVBoxLayout* lay);
    void add_table(QVBoxLayout* lay);
    void add_footer(QVBoxLayout* lay);
    void append(std::vector<PlaylistItem> added);
    void start_open(const QString& path);
    void opened(const QString& path, const std::shared_ptr<const OpenedPlaylist>& result);
    void open_ended();

    services::Services& services_;
    PlaylistModel* model_;
    QString source_;
    std::optional<playlists::Encoding> source_encoding_;  // how `source_` was read or written
    QLineEdit* q_;
    QListWidget* found_;
    OrderTable* table_;
    QLabel* info_;
    activity::Activity* activity_;
    QCheckBox* portable_;
    QPushButton* save_b_;

    QPointer<worker::Job> open_job_;
    std::optional<QString> waiting_;  // the newest open asked for while one ran
};

}  // namespace pages
