#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "core/base/config.h"
#include "core/library/search.h"
#include "ui/shell/shell.h"

class QWidget;

namespace db {
class Connection;
}
namespace services {
class Services;
}

// What the player's finder, Up next, song menu and playback share with the page around them.
// UI thread only.
namespace player {

// The playlist being built on the Playlists page, as the player sees it (offered through the
// shell).
using BuildingItem = app::BuildingItem;
using PickedSong = app::PickedSong;
using Building = app::Building;

struct Context {
    explicit Context(services::Services& s) : services(s) {}

    services::Services& services;
    // The window around the page (tools, status bar, the other pages' roles); null in tests
    // without one.
    app::Shell* shell = nullptr;
    // The playlist being built; null (or a null answer) while there is no Playlists page.
    std::function<Building*()> building;
    // Shows a note under Up next for `ms` milliseconds.
    std::function<void(const QString& text, int ms)> flash;
    // The widget dialogs and menus are parented to.
    QWidget* parent = nullptr;

    // The UI thread's connection to the library database.
    db::Connection& con() const;
    // Whether the start-up load has landed (true without a shell).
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
