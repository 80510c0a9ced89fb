/*
 * Checks how the player decides to blend one song into the next. player::check compares a Tick,
 * the state of playback and of the queue, with the Pre that holds the prepared next song, and
 * answers with a Step: do nothing, prepare, blend or skip. The two helpers build a Tick and a Pre
 * that agree on the next path, so a test can change one field and see its effect.
 * player::incoming_row then finds the blended song in a Queue whose rows changed meanwhile.
 */
#include "ui/pages/player/crossfade.h"

#include <gtest/gtest.h>

#include "ui/pages/player/queue.h"

namespace {

using player::Pre;
using player::Step;
using player::Tick;

// A 200 s song playing with a 5 s blend and an MP3 queued next.
Tick playing(double position, double duration = 200) {
    Tick t;
    t.autoplay = true;
    t.crossfade = true;
    t.playing = true;
    t.loaded = true;
    t.duration = duration;
    t.position = position;
    t.seconds = 5;
    t.next = 1;
    t.next_path = QStringLiteral("/m/next.mp3");
    return t;
}

Pre ready() {
    Pre pre;
    pre.path = QStringLiteral("/m/next.mp3");
    pre.res = std::make_shared<player::Loaded>();
    return pre;
}

TEST(CrossfadeTest, PreparesFifteenSecondsAheadAndBlendsOverTheTimeLeft) {
    // Preparing starts once less than the blend plus 15 s is left. With a 5 s blend in a 200 s
    // song, 180.0 leaves exactly 20 s and is too early, while 180.1 leaves 19.9 s.
    EXPECT_EQ(player::check(playing(180.0), nullptr, true).kind, Step::Nothing);
    EXPECT_EQ(player::check(playing(180.1), nullptr, true).kind, Step::Prepare);
    const Pre pre = ready();
    EXPECT_EQ(player::check(playing(194.0), &pre, true).kind, Step::Nothing);
    const Step blend = player::check(playing(198.0), &pre, true);
    EXPECT_EQ(blend.kind, Step::Blend);
    EXPECT_DOUBLE_EQ(blend.seconds, 2.0);
    // Only 0.2 s is left here, but a blend lasts at least 0.5 s.
    EXPECT_DOUBLE_EQ(player::check(playing(199.8), &pre, true).seconds, 0.5);
}

TEST(CrossfadeTest, NoBlendWhenAnythingSaysNo) {
    const Pre pre = ready();
    struct Case {
        const char* what;
        Tick tick;
    };
    std::vector<Case> cases;
    auto with = [&](const char* what, auto change) {
        // At 198 s this Tick would blend with the ready Pre, so the one change is what stops it.
        Tick t = playing(198.0);
        change(t);
        cases.push_back({what, t});
    };
    with("autoplay off", [](Tick& t) { t.autoplay = false; });
    with("crossfade off", [](Tick& t) { t.crossfade = false; });
    with("media player", [](Tick& t) { t.engine_mode = false; });
    with("paused", [](Tick& t) { t.playing = false; });
    with("already blending", [](Tick& t) { t.blending = true; });
    with("stop fade", [](Tick& t) { t.fading = true; });
    with("nothing next", [](Tick& t) { t.next.reset(); });
    with("another song next", [](Tick& t) { t.next_path = QStringLiteral("/m/other.mp3"); });
    // The song must last three blends, here 3 x 5 = 15 s. At exactly 15 s, below, preparing is
    // still allowed.
    with("under three blends long", [](Tick& t) {
        t.duration = 14.9;
        t.position = 12;
    });
    for (const Case& c : cases) {
        EXPECT_EQ(player::check(c.tick, &pre, true).kind, Step::Nothing) << c.what;
    }
    Tick fifteen = playing(0.1, 15.0);
    EXPECT_EQ(player::check(fifteen, nullptr, true).kind, Step::Prepare);

    // A matching path is not enough: a Pre marked as skipped, one that already has a row, or one
    // whose res is still null starts no blend.
    Pre skip = ready();
    skip.skip = true;
    EXPECT_EQ(player::check(playing(198.0), &skip, true).kind, Step::Nothing);
    Pre blending = ready();
    blending.row = 1;
    EXPECT_EQ(player::check(playing(198.0), &blending, true).kind, Step::Nothing);
    Pre waiting = ready();
    waiting.res.reset();
    EXPECT_EQ(player::check(playing(198.0), &waiting, true).kind, Step::Nothing);
}

TEST(CrossfadeTest, VideosAndForeignFormatsAreSkippedOnce) {
    Tick video = playing(190.0);
    video.next_path = QStringLiteral("/m/clip.MP4");
    EXPECT_EQ(player::check(video, nullptr, true).kind, Step::Skip);
    EXPECT_EQ(player::check(playing(190.0), nullptr, false).kind, Step::Skip);
}

TEST(CrossfadeTest, SwitchFindsTheIncomingSongWhereverEditsMovedIt) {
    player::Queue q;
    q.replace({"A", "B", "C", "B"}, 0, false);
    q.set_index(2);
    Pre pre;
    pre.path = "B";
    pre.row = 3;
    // Occurrences count from 0 among equal paths, so the B in row 3 is number 1.
    pre.occurrence = q.occurrence(3);
    EXPECT_EQ(pre.occurrence, 1);
    EXPECT_EQ(player::incoming_row(q, pre), 3);
    // Rows moved and an unrelated row removed during the blend.
    q.move_rows({3}, 0);
    EXPECT_EQ(q.paths(), QStringList({"B", "A", "B", "C"}));
    // The row is found by path and occurrence, so the second B counts, at row 2, though the row
    // moved is now row 0.
    EXPECT_EQ(player::incoming_row(q, pre), 2);
    q.remove_rows({1});
    EXPECT_EQ(player::incoming_row(q, pre), 1);
    // The earlier copy went: the copy left is the one blended in.
    q.remove_rows({0});
    EXPECT_EQ(player::incoming_row(q, pre), 0);
    q.remove_rows({0});
    EXPECT_EQ(player::incoming_row(q, pre), -1);
    Pre none;
    EXPECT_EQ(player::incoming_row(q, none), -1);
}

}  // namespace
