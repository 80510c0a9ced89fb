#pragma once

#include <QString>
#include <QStringList>

#include <type_traits>
#include <vector>

#include "core/library/search.h"

class QComboBox;
class QIcon;
class QLineEdit;
class QWidget;

namespace tools_page {
class Registry;
}

// What a page or a tool window may ask of the window around it, and the roles pages take on for
// one another. Pages get what they share (settings, database, index, jobs, the library's state)
// from the services object and everything else from a `Shell`: the main window in the program, a
// small double in page tests. A page reaches another page only through a role offered here,
// never by looking it up. UI thread only.
namespace app {

// A page the shell refreshes: the page on screen after the start-up load lands, at once on
// a change of the library and again when its rebuild lands, and Home whenever it is shown. An
// error out of `refresh()` is printed with its stack trace to the log, never shown.
class Refreshable {
public:
    virtual ~Refreshable() = default;
    virtual void refresh() = 0;
};

// What the shell, the Themes page and the Volume levelling and Convert media tools ask of the
// Player page: its search box for quick find (null when it has none), whether it plays music or
// video right now (paused counts as not playing), to follow a change of look, to level the song
// now playing again, the file open in its media player, and to stop at once. A page that offers
// only part of this keeps the defaults: no change, no file.
class Player {
public:
    virtual ~Player() = default;
    virtual QLineEdit* search_box() = 0;
    virtual bool music_playing() const = 0;
    // Redraws what the page paints in theme colours (its transport icons, Up next) in the look
    // now in force.
    virtual void retheme() {}
    // Paints the spectrum in the visualizer style `key` from its next frame on.
    virtual void set_visual(const QString& key) { static_cast<void>(key); }
    // Reads the levelling target from the settings and applies it to the song now playing.
    virtual void apply_level() {}
    // The file open in the media player (videos, and sound the engine does not play), "" for none.
    virtual QString media_path() const { return {}; }
    // Stops playback at once, without a fade.
    virtual void stop_now() {}
};

// One entry of the playlist being built on the Playlists page.
struct BuildingItem {
    QString path;
    bool found = true;  // false: a song of an opened playlist that is not in the library
};

// A song handed to the playlist being built: exactly the file that was picked.
struct PickedSong {
    QString artist;
    QString title;
    search::File file;
};

// The playlist being built on the Playlists page, as the Player and the Find page see it.
class Building {
public:
    virtual ~Building() = default;
    virtual std::vector<BuildingItem> items() const = 0;
    // Appends the songs, redraws its table and reports on its own info line.
    virtual void add_songs(const std::vector<PickedSong>& songs) = 0;
    // The same for whole songs of the library: each goes in with its preferred version.
    virtual void add_songs(const std::vector<search::Song>& songs) = 0;
};

// What the Fix problems page offers the pages that send the user to it.
class Fixes {
public:
    virtual ~Fixes() = default;
    // Shows the list `kind` (0 Broken files, 1 Extra copies, 2 Worth a look); with
    // `unless_busy`, nothing while the page moves files (its picker is off then).
    virtual void pick_list(int kind, bool unless_busy) = 0;
    // Empties Quarantine after asking, as the page's own button does; the refusal sentence, ""
    // when the emptying went ahead or there was nothing to delete.
    virtual QString empty_quarantine() = 0;
};

// What the Convert tool offers the Disk space page's trim cards: its format box (item data
// "mp4", "mp3", "flac") and a way to add files to its list.
class FileConvert {
public:
    virtual ~FileConvert() = default;
    virtual QComboBox* format_box() = 0;
    virtual int add_paths(const QStringList& paths) = 0;
};

// What the Convert tool offers the Player's song menu.
class VideoConvert {
public:
    virtual ~VideoConvert() = default;
    // Empties its list, then lists the videos it accepts.
    virtual void list_videos(const QStringList& videos) = 0;
    // Converts that one file to MP4 at once, in its shown window.
    virtual void convert_now(const QString& path) = 0;
};

// What the Make karaoke tool offers the Player's song menu.
class MakerTarget {
public:
    virtual ~MakerTarget() = default;
    virtual void set_song(const QString& path) = 0;
};

// The roles one page takes on; null where it takes none.
struct Roles {
    Refreshable* refresh = nullptr;
    Player* player = nullptr;
    Building* building = nullptr;
    Fixes* fixes = nullptr;
    FileConvert* file_convert = nullptr;
    VideoConvert* video_convert = nullptr;
    MakerTarget* maker = nullptr;
};

// The roles a page of type `Page` takes on, by the interfaces it implements.
template <typename Page>
Roles roles_of(Page* page) {
    Roles r;
    if constexpr (std::is_base_of_v<Refreshable, Page>) r.refresh = page;
    if constexpr (std::is_base_of_v<Player, Page>) r.player = page;
    if constexpr (std::is_base_of_v<Building, Page>) r.building = page;
    if constexpr (std::is_base_of_v<Fixes, Page>) r.fixes = page;
    if constexpr (std::is_base_of_v<FileConvert, Page>) r.file_convert = page;
    if constexpr (std::is_base_of_v<VideoConvert, Page>) r.video_convert = page;
    if constexpr (std::is_base_of_v<MakerTarget, Page>) r.maker = page;
    return r;
}

class Shell {
public:
    virtual ~Shell() = default;

    // Shows the page of that key (the first page for an unknown key); Home is refreshed when
    // shown.
    virtual void show_page(const QString& key) = 0;
    // Whether the window has a page of that key.
    virtual bool has_page(const QString& key) const = 0;
    // Brings the main window to the front and makes it active (over a tool's window).
    virtual void raise_window() = 0;
    // The sidebar button of a page, null when there is none.
    virtual QWidget* page_button(const QString& key) const = 0;

    // The tool windows of the run; `open_tool` shows a tool's window and returns its page (null
    // when the tool has none yet or its page failed, which the user is shown).
    virtual tools_page::Registry& tools() = 0;
    virtual QWidget* open_tool(const QString& key) = 0;
    // Whether the tool of that key has a page (its card is not "Coming soon").
    virtual bool has_tool(const QString& key) const = 0;

    // A balloon message from the notification-area icon; nothing when the system has none.
    virtual void notify(const QString& title, const QString& text) = 0;
    // A line in the window's status bar for `ms` milliseconds.
    virtual void show_status(const QString& text, int ms) = 0;
    // Asks for program updates; returns at once. `quiet` says nothing unless one is ready.
    virtual void check_updates(bool quiet) = 0;

    // Records the roles `page` takes on for the others (see `offered`); the record goes with
    // the page.
    virtual void offer(QWidget* page, const Roles& roles) = 0;
    // The pages in their roles, null while no page takes that role. The Convert and Make
    // karaoke tools' pages are made (hidden) when asked for and not made yet; a page that fails
    // to build throws to the caller.
    virtual Player* player() const = 0;
    virtual Building* building() const = 0;
    virtual Fixes* fixes() const = 0;
    virtual FileConvert* file_convert() = 0;
    virtual VideoConvert* video_convert() = 0;
    virtual MakerTarget* maker() = 0;
};

// Offers the roles of `page` to `shell` and gives the page back, for page factories.
template <typename Page>
Page* offered(Shell& shell, Page* page) {
    shell.offer(page, roles_of(page));
    return page;
}

// The program's window icon: velmark.ico or velmark.png from the assets folder, else a plain
// orange square. Never fails.
QIcon app_icon();

}  // namespace app
