#pragma once

#include <memory>

#include "ui/pages/player/operations.h"

namespace player {

// The finder, Up next, song menu and playback halves of the Player page, behind the page's
// `Operations`: made with the page, they build their parts on the first call after the page's
// widgets exist.
std::unique_ptr<player_page::Operations> page_operations(player_page::PlayerPage& page);

}  // namespace player
