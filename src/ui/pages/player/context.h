#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "core/base/config.h"
#include "core/library/search.h"

class QWidget;

namespace app {
class MainWindow;
}
namespace db {
class Connection;
}
namespace services {
class Services;
}

// What the player's finder, Up next, song menu and playback share with the page around them.
// UI thread only.
namespace player {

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

// The playlist being built on the Playlists page, as the player sees it.
class Building {
public:
    virtual ~Building() = default;
    virtual std::vector<BuildingItem> items() const = 0;
    // Appends the songs, redraws its table and reports on its own info line.
    virtual void add_songs(const std::vector<PickedSong>& songs) = 0;
};

struct Context {
    explicit Context(services::Services& s) : services(s) {}

    services::Services& services;
    // The main window (ready, data_changed, tools, status bar); null in tests without one.
    app::MainWindow* window = nullptr;
    // The playlist being built; null (or a null answer) while there is no Playlists page.
    std::function<Building*()> building;
    // Shows a note under Up next for `ms` milliseconds.
    std::function<void(const QString& text, int ms)> flash;
    // The widget dialogs and menus are parented to.
    QWidget* parent = nullptr;

    // The UI thread's connection to the library database.
    db::Connection& con() const;
    // Whether the start-up load has landed (true without a main window).
    bool ready() const;
    Building* playlist() const { return building ? building() : nullptr; }
    void note(const QString& text, int ms = 2500) const {
        if (flash) flash(text, ms);
    }
    // The found songs of the playlist being built, in order; empty without one.
    QStringList building_paths() const;
    // The library folders of the settings.
    QStringList library_folders() const;
    // Saves the settings map; a failure is written to the log and the caller carries on.
    void save_settings() const;
    // The `player` sub-map of the settings, made empty when it is missing or no map.
    config::Json& player_settings() const;
};

// Puts a playlist file at the top of the remembered playlists (at most 30, newest first, each
// text once) and saves the settings.
void remember_playlist(const Context& ctx, const QString& path);
// The remembered playlists, as stored.
QStringList remembered_playlists(const Context& ctx);

}  // namespace player
