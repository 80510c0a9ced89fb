#pragma once

#include <QString>

#include <memory>

namespace app {
class Shell;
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

// The Player page the shell offers, seen through `Player`, for use at once (the link does not
// outlive the call that asked for it); null when no page takes the Player's role. A page that
// offers only part of the role does nothing for the rest.
std::unique_ptr<Player> of(app::Shell& shell);

}  // namespace player_link
