#pragma once

#include <QString>

#include <optional>

#include "ui/pages/player/loading.h"

// When Autoplay blends one song into the next: the decision taken on every clock tick and the
// record of the next song prepared for it, with no widget and no engine. UI thread only.
namespace player {

class Queue;

// The next song prepared ahead for a blend. Made by the check, filled by its decode job (which
// writes only into the record it was started for), dropped by every song load and by the switch.
struct Pre {
    QString path;            // the queued path it was made for
    LoadedPtr res;           // the decoded song once its job has landed
    bool skip = false;       // no blend into this song (a video, a foreign format, a failed decode)
    std::optional<int> row;  // set when the blend starts: the row blended in
    int occurrence = 0;      // ... and which copy of its path that row was
};

// What the engine and the page look like on this tick.
struct Tick {
    bool autoplay = false;
    bool crossfade = false;
    bool engine_mode = true;  // the engine has the current song (not the media player)
    bool playing = false;
    bool blending = false;  // the engine is already blending
    bool fading = false;    // a stop fade runs
    bool loaded = false;    // the engine holds samples
    double duration = 0;    // seconds
    double position = 0;
    int seconds = 5;          // blend length
    std::optional<int> next;  // the row after the current one
    QString next_path;        // its path
};

struct Step {
    enum Kind {
        Nothing,  // wait for the next tick
        Skip,     // record that no blend will happen into next_path
        Prepare,  // start decoding next_path into a new record
        Blend,    // hand the prepared song to the engine
    } kind = Nothing;
    double seconds = 0;  // Blend: how long the blend lasts
};

// The decision of one tick for the record `pre` (null when none). `can_play` says whether the
// engine plays the next path itself.
Step check(const Tick& tick, const Pre* pre, bool can_play);

// The row that the blended-in song stands on now: the same copy of the same path it was when the
// blend began, wherever edits of Up next during the blend moved it; -1 when it left Up next.
int incoming_row(const Queue& queue, const Pre& pre);

}  // namespace player
