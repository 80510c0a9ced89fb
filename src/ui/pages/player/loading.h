#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "core/songs/loudness.h"
#include "player/cdg.h"
#include "player/engine.h"

namespace db {
class Connection;
}

// What the player works out for a song before it plays it, without any widget: the whole song
// decoded with its CD+G pictures, waveform outline and loudness (on a job thread), its display
// name, its time text and its levelling gain.
namespace player {

// A song ready to play: what the load job returns.
struct Loaded {
    QString path;  // as asked for (a ".cdg" itself, not the music beside it)
    engine::Song pcm;
    std::optional<std::vector<double>> peaks;
    std::shared_ptr<cdg::CDG> cdg;              // none when the song has no pictures
    std::optional<loudness::Measurement> loud;  // none when unknown
};
using LoadedPtr = std::shared_ptr<const Loaded>;

// Decodes the song at `path` whole for the engine: a ".cdg" plays the music file of its name
// beside it; a zip its music member. Measures the loudness when the `loudness` table of the
// database at `db_path` holds no valid row (and stores it). Throws when the song cannot be
// decoded ("no MP3 beside this CDG" for a ".cdg" alone). Job thread.
LoadedPtr load_song(const QString& path, const QString& db_path);

// The loudness of a decoded song: the stored row while the file is unchanged, else measured on
// every second frame, each side weighted on its own, and stored. None when neither works; never
// throws. Any thread, on that thread's own connection to `db_path`.
std::optional<loudness::Measurement> loudness_for(const QString& path, const engine::Pcm* pcm,
                                                  const QString& db_path);

// A song's display name: "Artist - Title" (or the title) from its `files` row on `con`; the
// file name without its extension when there is no row, no title or no connection.
QString title(db::Connection* con, const QString& path);

// "m:ss" of whole seconds, never below 0:00; minutes are not cut at an hour.
QString fmt(double seconds);

// The levelling gain in dB of a song measured `loud` for `target`; 0 when off or unknown.
double level_gain(const std::optional<loudness::Measurement>& loud, bool on, double target);
// The text beside "Even out volume": empty when off or unknown, "(as recorded)" under 0.5 dB,
// else "(+4 dB)" with halves to even.
QString level_label(const std::optional<loudness::Measurement>& loud, bool on, double gain_db);

}  // namespace player
