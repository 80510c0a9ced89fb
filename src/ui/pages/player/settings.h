#pragma once

#include <QRect>
#include <QString>

#include <array>
#include <optional>

#include "core/base/config.h"

// The Player page's own settings: the "player" section of the settings map and what the page
// makes of it. A settings file edited by hand or restored from elsewhere may hold anything: a
// value of the wrong type counts as missing (and is reported once per run on standard error),
// so the page is always built. UI thread only.
namespace player_page {

inline constexpr int kBands = 10;

// The values the page starts from, with their defaults.
struct Settings {
    QString visual = QStringLiteral("bars");
    bool shuffle = false;
    bool repeat = false;
    bool autoplay = true;
    bool crossfade = false;
    int crossfade_s = 5;
    int volume = 80;
    bool eq_on = true;
    std::array<int, kBands> eq{};
    bool level = true;
    QString kind = QStringLiteral("all");
};

// The "player" section of `settings`, created as an empty map when missing. A section that is
// no map (a list, a number, text) is replaced by an empty map: its content was unusable.
config::Json& section(config::Json& settings);

// The page's starting values from a "player" section (an empty map gives the defaults). Numbers
// become whole numbers towards zero, held within the int range; the controls clamp them to
// their own ranges. A band the `eq` list lacks, or that holds no number, starts at 0.
Settings read_settings(const config::Json& player);

// The mini player's saved geometry (x, y, width, height) from a "player" section: only a list
// of exactly four whole numbers in the int range, whose far edges are in that range too,
// counts; anything else is none.
std::optional<QRect> mini_geometry(const config::Json& player);

// Reports once per run and key that a stored value was of the wrong type and is not used.
void wrong_type(const char* key);

}  // namespace player_page
