#include "ui/pages/player/crossfade.h"

#include <algorithm>

#include "ui/pages/player/queue.h"

namespace player {

namespace {

// Time before the end at which the next song starts decoding, on top of the blend length.
constexpr double kLead = 15.0;
// A song is blended out of only when it is at least this many blend lengths long.
constexpr double kMinLengths = 3.0;
// The shortest blend, in seconds.
constexpr double kShortest = 0.5;

}  // namespace

Step check(const Tick& t, const Pre* pre, bool can_play) {
    if (!t.autoplay || !t.crossfade || !t.engine_mode) return {};
    if (!t.playing || t.blending || t.fading || !t.loaded) return {};
    const double secs = t.seconds;
    const double left = t.duration - t.position;
    if (!t.next || t.duration < kMinLengths * secs) return {};
    if (!pre) {
        if (left >= secs + kLead) return {};
        if (!can_play || is_video(t.next_path)) return {Step::Skip};
        return {Step::Prepare};
    }
    if (pre->skip || !pre->res || pre->path != t.next_path || left > secs) return {};
    // A song already blending, or blended, is never started twice.
    if (pre->row) return {};
    return {Step::Blend, std::max(kShortest, left)};
}

int incoming_row(const Queue& queue, const Pre& pre) {
    if (!pre.row) return -1;
    const int row = queue.row_of(pre.path, pre.occurrence);
    if (row >= 0) return row;
    // An earlier copy of the same song was taken out meanwhile: the last copy left is this one.
    for (int i = queue.size() - 1; i >= 0; --i) {
        if (queue.paths()[i] == pre.path) return i;
    }
    return -1;
}

}  // namespace player
