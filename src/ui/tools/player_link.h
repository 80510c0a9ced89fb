#pragma once

#include <QString>

#include <memory>

namespace app {
class MainWindow;
}

// What the Volume levelling and Convert media tools ask of the Player page: to level the song
// now playing again after a change of target, the file open in its media player, and to stop
// at once. UI thread only.
namespace player_link {

class Player {
public:
    virtual ~Player() = default;
    // Reads the levelling target from the settings and applies it to the song now playing.
    virtual void apply_level() = 0;
    // The file open in the media player (videos, and sound the engine does not play), "" for none.
    virtual QString media_path() const = 0;
    // Stops playback at once, without a fade.
    virtual void stop() = 0;
};

// The main window's Player page seen through `Player`; null when it has none (or a test page
// stands in that is no Player page).
std::unique_ptr<Player> of(app::MainWindow& app);

}  // namespace player_link
