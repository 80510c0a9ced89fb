/*
 * Checks the player engine by driving it by hand: a test loads a made-up song whose samples are
 * known, starts playing, calls render or pulls through a fake device, and compares samples,
 * position and state with values worked out on paper. Reports of an ended, faded or switched song
 * arrive on the engine's notifier thread, so tests wait for an expected one and pause before
 * asserting that none came. Seconds are turned into frames at 44,100 a second, and blocks are
 * interleaved stereo. The allocation test near the end replaces the global operator new and
 * delete, which affects the whole test program, though counting is switched on per thread.
 */
#include "player/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <new>
#include <numbers>

#include "player/fixtures.h"

using engine::Engine;
using playertest::Calls;
using playertest::RecordingDevice;

namespace {

// The pointer is shared, so the test keeps its own handle on the device and can pull through it or
// read its log after the engine has taken the options.
Engine::Options with_device(std::shared_ptr<RecordingDevice> device) {
    Engine::Options o;
    o.device = std::move(device);
    return o;
}

// An engine on a recording device, at unit volume and with the equaliser flat.
struct Rig {
    // Must be declared before the engine: members are initialised in declaration order, and the
    // engine's options are built from this pointer.
    std::shared_ptr<RecordingDevice> device = std::make_shared<RecordingDevice>();
    Engine e{with_device(device)};
    Calls calls;
    Rig() {
        calls.attach(e);
        // At unit volume the rendered samples equal the song's own, so tests can compare them
        // directly.
        e.set_volume(1.0f);
    }
};

// Left samples sit at even indices; the right sample of the same frame is at 2 * frame + 1.
float left(const std::vector<float>& block, std::int64_t frame) { return block[2 * frame]; }

}  // namespace

// ---- render pull, end of song, seek -------------------------------------------------------------

TEST(EnginePull, NoSongGivesSilenceAndNoEnd) {
    Rig r;
    r.e.set_playing(true);
    const auto out = r.e.render(1000);
    EXPECT_EQ(out, std::vector<float>(2000, 0.0f));
    EXPECT_TRUE(r.e.playing());
    // A callback that should not come can be ruled out only after the notifier thread has had time
    // to deliver it.
    playertest::settle();
    EXPECT_EQ(r.calls.ended.load(), 0);
}

TEST(EnginePull, SongRunningOutPadsStopsAndReportsOnce) {
    Rig r;
    r.e.set_level(0.5f);
    r.e.set_volume(0.5f);
    // 10,000 of the 10,300 frames go in the first render, so the second block gets 300 frames of
    // song and 700 of padding.
    r.e.load(playertest::ramp(10'300));
    r.e.set_playing(true);
    r.e.render(10'000);
    const auto out = r.e.render(1000);
    // Level and volume multiply: 0.5 * 0.5 = 0.25, so frame 10,000 (0.01 in the ramp) comes out as
    // 0.0025.
    for (int i = 0; i < 300; ++i) {
        ASSERT_FLOAT_EQ(left(out, i), (10'000 + i) * 1e-6f * 0.25f) << i;
    }
    for (int i = 300; i < 1000; ++i) ASSERT_EQ(left(out, i), 0.0f) << i;
    EXPECT_EQ(r.e.pos(), 10'300);
    EXPECT_DOUBLE_EQ(r.e.position(), r.e.duration());
    EXPECT_FALSE(r.e.playing());
    ASSERT_TRUE(playertest::wait_until([&] { return r.calls.ended.load() == 1; }));

    // Playing again without a seek: one silent pull, stopped again, no second report.
    r.e.set_playing(true);
    EXPECT_EQ(r.e.render(500), std::vector<float>(1000, 0.0f));
    EXPECT_FALSE(r.e.playing());
    playertest::settle();
    EXPECT_EQ(r.calls.ended.load(), 1);

    // A seek re-arms the report.
    r.e.seek(0.0);
    r.e.set_playing(true);
    // Longer than the whole song, so the end falls inside this single block.
    r.e.render(20'000);
    ASSERT_TRUE(playertest::wait_until([&] { return r.calls.ended.load() == 2; }));
    EXPECT_FALSE(r.e.playing());
}

TEST(EnginePull, SeekClampsToTheSong) {
    struct Case {
        std::int64_t frames;
        double seconds;
        std::int64_t pos;
    };
    // The second row asks for frame 100,000, one past the last, and gets 99,999. 1.99999 s is
    // frame 88,199.56 and is cut down to 88,199, where rounding would give 88,200. NaN goes to 0.
    const Case cases[] = {
        {100'000, -5.0, 0},
        {100'000, 100'000.0 / 44'100, 99'999},
        {100'000, 1e9, 99'999},
        {100'000, 1.99999, 88'199},
        {100'000, std::numeric_limits<double>::quiet_NaN(), 0},
        {0, 3.0, 0},
    };
    for (const Case& c : cases) {
        Rig r;
        // The row with 0 frames loads nothing, so it tests a seek on an engine without a song.
        if (c.frames > 0) r.e.load(playertest::constant(c.frames, 0.1f));
        r.e.seek(c.seconds);
        EXPECT_EQ(r.e.pos(), c.pos) << c.frames << " " << c.seconds;
    }
}

TEST(EnginePull, SeekToTheEndPlaysTheLastFrameThenEnds) {
    Rig r;
    r.e.load(playertest::ramp(5000));
    r.e.set_playing(true);
    // Far past the end, so the position is clamped to frame 4,999: one real frame is left, then
    // padding and the end report.
    r.e.seek(1000.0);
    const auto out = r.e.render(4);
    EXPECT_FLOAT_EQ(left(out, 0), 4999e-6f);
    EXPECT_EQ(left(out, 1), 0.0f);
    ASSERT_TRUE(playertest::wait_until([&] { return r.calls.ended.load() == 1; }));
}

TEST(EnginePull, PausedPullsHoldThePosition) {
    Rig r;
    r.e.load(playertest::ramp(50'000));
    r.e.set_playing(true);
    r.e.render(1000);
    r.e.set_playing(false);
    // A paused pull still has to fill the block, with zeros, and must not use up song: the next
    // frame heard is 1,000, not 2,000.
    EXPECT_EQ(r.e.render(1000), std::vector<float>(2000, 0.0f));
    EXPECT_EQ(r.e.pos(), 1000);
    r.e.set_playing(true);
    EXPECT_FLOAT_EQ(left(r.e.render(1), 0), 1000e-6f);
}

TEST(EnginePull, LoadWhilePlayingStartsTheNewSongAndDropsFadeAndBlend) {
    Rig r;
    r.e.load(playertest::constant(100'000, 0.2f));
    r.e.set_playing(true);
    r.e.render(500);
    ASSERT_TRUE(r.e.fade_out(1.0));
    ASSERT_TRUE(r.e.crossfade_to(playertest::constant(100'000, 0.9f), 1.0));
    // Both a fade and a blend are running here; load has to drop them while leaving the engine
    // playing, so the ramp starts at frame 0 with full gain.
    r.e.load(playertest::ramp(1000));
    EXPECT_FALSE(r.e.fading());
    EXPECT_FALSE(r.e.crossfading());
    const auto out = r.e.render(3);
    EXPECT_EQ(left(out, 0), 0.0f);
    EXPECT_FLOAT_EQ(left(out, 2), 2e-6f);
    EXPECT_TRUE(r.e.playing());
}

TEST(EnginePull, ClipsTheOutputButTheScopeKeepsTheTrueValues) {
    Rig r;
    // The left channel exceeds full scale on purpose. The scope's mono mean is (1.5 - 0.5) / 2 =
    // 0.5; taken after clipping it would be (1.0 - 0.5) / 2 = 0.25.
    r.e.load(playertest::song(
        5000, [](std::int64_t) { return 1.5f; }, [](std::int64_t) { return -0.5f; }));
    r.e.set_playing(true);
    const auto out = r.e.render(100);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], -0.5f);
    const auto scope = r.e.scope();
    EXPECT_FLOAT_EQ((*scope)[engine::kScopeSize - 1], 0.5f);
    // The 100 rendered frames fill the last 100 places, so the one just before them is still zero.
    EXPECT_EQ((*scope)[engine::kScopeSize - 101], 0.0f);
}

TEST(EnginePull, ScopeKeepsTheNewestValuesAndNeverChangesAHeldBuffer) {
    Rig r;
    r.e.load(playertest::ramp(100'000));
    r.e.set_playing(true);
    const auto before = r.e.scope();
    // A copy by value, to compare with the held buffer after the next pull: new values must go
    // into another buffer, not into one a reader holds.
    const engine::Scope copy = *before;
    r.e.render(5000);  // more than the scope: only the last 4,096 stay
    const auto after = r.e.scope();
    EXPECT_EQ(*before, copy);
    // The mono mean of frame i is 0 (left i, right -i), so use one channel's song instead.
    r.e.load(playertest::song(100'000, [](std::int64_t i) { return static_cast<float>(i); }));
    r.e.render(5000);
    const auto s = r.e.scope();
    // Of frames 0 to 4,999 the newest 4,096 remain, so the oldest is 5,000 - 4,096 = 904. The
    // values are far above 1.0 and can be read back because the scope is not clipped.
    EXPECT_EQ((*s)[0], 904.0f);
    EXPECT_EQ((*s)[engine::kScopeSize - 1], 4999.0f);
    // A short pull shifts the window by its length.
    r.e.render(10);
    const auto t = r.e.scope();
    EXPECT_EQ((*t)[0], 914.0f);
    EXPECT_EQ((*t)[engine::kScopeSize - 1], 5009.0f);

    // Readers that hold many buffers do not stop the pull.
    std::vector<std::shared_ptr<const engine::Scope>> held;
    // Each round keeps one more buffer alive, so the engine has to go on with up to 20 of them in
    // a reader's hands.
    for (int i = 0; i < 20; ++i) {
        held.push_back(r.e.scope());
        r.e.render(10);
    }
    EXPECT_EQ(r.e.pos(), 5010 + 200);
    held.clear();

    // Silence of 4,096 frames or more leaves the scope all zero.
    r.e.set_playing(false);
    r.e.render(4096);
    const auto z = r.e.scope();
    EXPECT_TRUE(std::all_of(z->begin(), z->end(), [](float v) { return v == 0.0f; }));
}

TEST(EnginePull, AFailingPullGivesSilenceAndIsLoggedOnce) {
    auto device = std::make_shared<RecordingDevice>();
    // Declared before the engine because the probe refers to it and must find it alive for as long
    // as the engine may pull.
    std::atomic<bool> fail{false};
    Engine::Options o = with_device(device);
    o.pull_probe = [&] {
        if (fail.load()) throw std::runtime_error("probe says no");
    };
    Engine e(std::move(o));
    e.set_volume(1.0f);
    e.load(playertest::constant(100'000, 0.25f));
    e.set_playing(true);
    e.start_device();
    ASSERT_TRUE(e.has_device());
    testing::internal::CaptureStderr();
    fail = true;
    // The device fills its buffer with 7.0 before asking, so zeros here show that the failing pull
    // wrote silence and did not just leave the buffer alone.
    EXPECT_EQ(device->pull(300), std::vector<float>(600, 0.0f));
    EXPECT_EQ(device->pull(300), std::vector<float>(600, 0.0f));
    // Leaves time for a message written from another thread to land in the capture before it is
    // read.
    playertest::settle();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("probe says no"), std::string::npos) << log;
    // The first and the last match are at the same place, so two failing pulls gave one message.
    EXPECT_EQ(log.find("probe says no"), log.rfind("probe says no")) << log;
    fail = false;
    // The failure does not stick: once the probe stops throwing, the next pull plays the song
    // again.
    EXPECT_FLOAT_EQ(device->pull(2)[0], 0.25f);
}

// ---- device -------------------------------------------------------------------------------------

TEST(EngineDevice, OpensPullsAndClosesOnce) {
    Rig r;
    r.e.load(playertest::ramp(10'000));
    r.e.set_playing(true);
    r.e.start_device();
    // Asserted, not just expected: the fake device can pull only through the callback it was given
    // when opened.
    ASSERT_TRUE(r.e.has_device());
    EXPECT_EQ(r.device->log->opened, 1);
    r.e.start_device();  // already open: nothing
    EXPECT_EQ(r.device->log->opened, 1);
    const auto out = r.device->pull(2646);
    EXPECT_EQ(out.size(), 2646u * 2);
    EXPECT_FLOAT_EQ(out[2 * 2645], 2645e-6f);
    EXPECT_EQ(r.e.pos(), 2646);
    r.e.close();
    // A second close must do nothing; the stream counts its closes, and the count has to stay at
    // 1.
    r.e.close();
    EXPECT_FALSE(r.e.has_device());
    EXPECT_EQ(r.device->log->closed, 1);
}

TEST(EngineDevice, AFailingDeviceLeavesAnErrorAndNoDevice) {
    Rig r;
    // Makes the fake device throw from open; the engine must catch that and keep the text for
    // error().
    r.device->fail_with = "Device unavailable";
    r.e.start_device();
    EXPECT_FALSE(r.e.has_device());
    EXPECT_EQ(r.e.error(), QStringLiteral("Device unavailable"));
    r.e.clear_error();
    // With the text emptied, open succeeds, which shows that an earlier failure does not block a
    // later start.
    r.device->fail_with.clear();
    r.e.start_device();
    EXPECT_TRUE(r.e.has_device());
    EXPECT_TRUE(r.e.error().isEmpty());
}

TEST(EngineDevice, TheNullStreamPullsAtTheCardsPace) {
    // Outlives the stream, whose callback adds to it from another thread, hence the atomic.
    std::atomic<std::int64_t> pulled{0};
    auto stream = output::open_null([&](float*, std::int64_t n) { pulled += n; }, 100, 5);
    ASSERT_TRUE(playertest::wait_until([&] { return pulled.load() >= 500; }));
    stream->close();
    // Read after close has returned: from then on no further pull may arrive, so the count must
    // stand still.
    const auto after = pulled.load();
    playertest::settle();
    EXPECT_EQ(pulled.load(), after);
}

// ---- equaliser ----------------------------------------------------------------------------------

TEST(EngineEq, BandsAreFilteredOnlyPastTheThreshold) {
    const auto preset = [](const char* name) {
        for (const auto& p : engine::PRESETS) {
            if (std::string(p.name) == name)
                return std::vector<double>(p.gains.begin(), p.gains.end());
        }
        // A misspelt preset name fails the test instead of passing quietly as an empty gain list.
        ADD_FAILURE() << name;
        return std::vector<double>();
    };
    struct Case {
        std::vector<double> gains;
        bool on;
        std::vector<double> bands;  // centre frequencies of the sections built
    };
    // The threshold lies between 0.05 and 0.06 dB and applies to the size of the gain, so -0.06
    // builds a section and 0.04 does not. A list shorter than the bands leaves the rest flat, and
    // entries past the tenth are ignored.
    const Case cases[] = {
        {preset("Flat"), true, {}},
        {preset("Bass boost"), true, {31, 62, 125, 250}},
        {preset("Jazz"), true, {31, 62, 125, 250, 500, 1000, 4000, 8000, 16000}},
        {preset("Acoustic"), true, {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}},
        {preset("Rock"), false, {}},
        {{0.05, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, {}},
        {{0.06, -0.06, 0.04, 0, 0, 0, 0, 0, 0, 0}, true, {31, 62}},
        {{1, 1, 1}, true, {31, 62, 125}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5}, true, {}},
    };
    for (const Case& c : cases) {
        Rig r;
        r.e.set_eq(c.gains, c.on);
        const auto sections = r.e.eq_sections();
        ASSERT_EQ(sections.size(), c.bands.size());
        for (std::size_t i = 0; i < sections.size(); ++i) {
            // Finds the band's index to pick its gain: 125 Hz is the third band, so its gain is
            // c.gains[2]. Flat bands build no section, so index i itself would point at the wrong
            // gain.
            const auto band = std::find(engine::BANDS.begin(), engine::BANDS.end(), c.bands[i]);
            const auto expect = engine::peaking(c.bands[i], c.gains[band - engine::BANDS.begin()]);
            EXPECT_EQ(sections[i], expect) << i;
        }
    }
}

TEST(EngineEq, PeakingSectionHasItsGainAtTheCentreAndNoneFarAway) {
    for (const double gain : {-12.0, -3.0, 6.0, 12.0}) {
        const auto c = engine::peaking(1000.0, gain);
        // The sections are scaled so that this coefficient is 1; the response below and the
        // reference filter rely on it and leave it out.
        EXPECT_EQ(c[3], 1.0);
        // Evaluates the section's transfer function on the unit circle at the given frequency and
        // returns the gain in decibels. z1 is a delay of one sample, z1 * z1 of two.
        const auto response = [&](double hz) {
            const std::complex<double> z1 =
                std::polar(1.0, -2.0 * std::numbers::pi * hz / engine::RATE);
            const auto num = c[0] + c[1] * z1 + c[2] * z1 * z1;
            const auto den = 1.0 + c[4] * z1 + c[5] * z1 * z1;
            return 20.0 * std::log10(std::abs(num / den));
        };
        EXPECT_NEAR(response(1000.0), gain, 1e-9);
        // 20 Hz is far below the 1,000 Hz centre, so even a 12 dB boost or cut must have faded to
        // almost nothing there.
        EXPECT_NEAR(response(20.0), 0.0, 0.05);
    }
}

TEST(EngineEq, FilteringMatchesTheCascadeAcrossBlocksAndFlatIsBitExact) {
    const auto noise = playertest::song(
        6000, [](std::int64_t i) { return static_cast<float>(std::sin(i * 0.37) * 0.3); },
        [](std::int64_t i) { return static_cast<float>(std::cos(i * 0.11) * 0.2); });

    Rig flat;
    flat.e.load(noise);
    flat.e.set_playing(true);
    // Exact equality: with a flat equaliser and unit volume the samples must pass through
    // unchanged. They stay within 0.3, so clipping plays no part.
    EXPECT_EQ(flat.e.render(6000), noise->samples);

    const std::vector<double> gains{6, 0, -4, 0, 3, 0, 0, 9, 0, -12};
    Rig r;
    r.e.set_eq(gains, true);
    r.e.load(noise);
    r.e.set_playing(true);
    // Splitting at 1,234 puts a block edge inside the song; a filter that lost its state there
    // would differ from the unbroken reference below.
    std::vector<float> got = r.e.render(1234);
    const auto more = r.e.render(6000 - 1234);  // the state runs on across blocks
    got.insert(got.end(), more.begin(), more.end());

    const auto sections = r.e.eq_sections();
    std::vector<double> x(noise->samples.begin(), noise->samples.end());
    // Reference filter in double precision. Each section runs over the output of the one before,
    // and each channel starts with its own zeroed state.
    for (const auto& s : sections) {
        for (int ch = 0; ch < 2; ++ch) {
            double s1 = 0, s2 = 0;
            for (std::size_t i = ch; i < x.size(); i += 2) {
                const double in = x[i];
                const double y = s[0] * in + s1;
                // The order matters: y uses the old s1, and s1 uses the old s2, so s2 has to be
                // updated last.
                s1 = s[1] * in - s[4] * y + s2;
                s2 = s[2] * in - s[5] * y;
                x[i] = y;
            }
        }
    }
    ASSERT_EQ(got.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The engine clips its output, so the reference is clamped in the same way before
        // comparing.
        ASSERT_NEAR(got[i], std::clamp(x[i], -1.0, 1.0), 1e-6) << i;
    }
}

TEST(EngineEq, SetEqAndSeekRestartTheFilterFromRest) {
    const auto song = playertest::constant(20'000, 0.3f);
    // Plays 3,000 frames to let the filter settle, applies the change, then returns the next 200.
    // The song is constant, so its position makes no difference and only the filter's state can
    // change the result.
    const auto first_block = [&](const std::function<void(Engine&)>& before) {
        Rig r;
        r.e.set_eq(std::vector<double>{0, 0, 0, 0, 0, 6, 0, 0, 0, 0}, true);
        r.e.load(song);
        r.e.set_playing(true);
        r.e.render(3000);
        before(r.e);
        return r.e.render(200);
    };
    Rig fresh;
    fresh.e.set_eq(std::vector<double>{0, 0, 0, 0, 0, 6, 0, 0, 0, 0}, true);
    fresh.e.load(song);
    fresh.e.set_playing(true);
    const auto from_rest = fresh.e.render(200);
    // Called without arguments, set_eq still has to restart the filter.
    EXPECT_EQ(first_block([](Engine& e) { e.set_eq(); }), from_rest);
    EXPECT_EQ(first_block([](Engine& e) { e.seek(0.0); }), from_rest);
    // The control case: without a restart the block differs, so the two equalities above really
    // show a reset.
    EXPECT_NE(first_block([](Engine&) {}), from_rest);
}

// ---- fades --------------------------------------------------------------------------------------

TEST(EngineFade, FadeOutRampsStopsRewindsAndReportsOnce) {
    Rig r;
    EXPECT_FALSE(r.e.fade_out(2.0));  // no song
    r.e.load(playertest::constant(500'000, 0.5f));
    EXPECT_FALSE(r.e.fade_out(2.0));  // paused
    r.e.set_playing(true);
    r.e.render(1000);
    // The extra half frame keeps the cut to whole frames at 1,000 whichever way the division
    // rounds.
    ASSERT_TRUE(r.e.fade_out(1000.5 / 44'100));  // 1,000 frames
    const auto a = r.e.render(600);
    EXPECT_FLOAT_EQ(left(a, 0), 0.5f);
    // 600 of 1,000 frames are used up, leaving a gain of 0.4. The block's last frame already has
    // that gain and the next block starts from it, so there is no jump.
    EXPECT_NEAR(left(a, 599), 0.5f * 0.4f, 1e-6);
    const auto b = r.e.render(600);  // runs out: ramps to 0 over the whole block
    EXPECT_NEAR(left(b, 0), 0.5f * 0.4f, 1e-6);
    EXPECT_EQ(left(b, 599), 0.0f);
    EXPECT_FALSE(r.e.playing());
    EXPECT_EQ(r.e.pos(), 0);
    EXPECT_FALSE(r.e.fading());
    ASSERT_TRUE(playertest::wait_until([&] { return r.calls.faded.load() == 1; }));
    playertest::settle();
    EXPECT_EQ(r.calls.seen(), "f");
}

TEST(EngineFade, TinyFadeCancelAndRestart) {
    Rig r;
    r.e.load(playertest::constant(500'000, 0.5f));
    r.e.set_playing(true);
    // 0.00001 s is 0.44 of a frame, which would cut down to zero; the fade is still accepted and
    // takes the shortest length.
    ASSERT_TRUE(r.e.fade_out(0.00001));  // one frame: the next block ramps to silence
    const auto a = r.e.render(5);
    EXPECT_FLOAT_EQ(left(a, 0), 0.5f);
    EXPECT_EQ(left(a, 4), 0.0f);
    EXPECT_FALSE(r.e.playing());
    ASSERT_TRUE(playertest::wait_until([&] { return r.calls.faded.load() == 1; }));

    r.e.set_playing(true);
    ASSERT_TRUE(r.e.fade_out(1.0));
    r.e.render(20'000);
    r.e.cancel_fade();
    EXPECT_FLOAT_EQ(left(r.e.render(10), 0), 0.5f);  // full level at once
    // Longer than the 44,100 frames of the cancelled fade, so a fade still running unseen would
    // finish here and be counted.
    r.e.render(100'000);
    playertest::settle();
    EXPECT_EQ(r.calls.faded.load(), 1);

    ASSERT_TRUE(r.e.fade_out(1.0));
    r.e.render(30'000);
    ASSERT_TRUE(r.e.fade_out(1.0));  // again: back to full level, new length
    EXPECT_FLOAT_EQ(left(r.e.render(1), 0), 0.5f);
}

// A stop pressed in the last seconds: the fade meets the song's end. Only "faded" is reported,
// so the host stops instead of going on to the next song; and the song, rewound, reports its end
// again when played through later.
TEST(EngineFade, AFadeThatMeetsTheEndReportsOnlyFadedAndReArmsTheEnd) {
    Rig r;
    r.e.load(playertest::constant(10'000, 0.5f));
    r.e.set_playing(true);
    r.e.render(8000);
    ASSERT_TRUE(r.e.fade_out(1.0));  // longer than what is left
    // 2,000 song frames are left and the fade needs 44,100, so the song runs out first, at frame
    // 2,000 of this block.
    const auto out = r.e.render(4000);
    EXPECT_EQ(left(out, 2500), 0.0f);
    EXPECT_FALSE(r.e.playing());
    EXPECT_EQ(r.e.pos(), 0);
    ASSERT_TRUE(playertest::wait_until([&] { return r.calls.faded.load() == 1; }));
    playertest::settle();
    EXPECT_EQ(r.calls.seen(), "f");

    // The fade running out exactly in the last, short block: the same.
    r.e.set_playing(true);
    r.e.render(9000);
    // At position 9,000 exactly 1,000 frames are left, the same as the fade's length, so both end
    // on the same frame.
    ASSERT_TRUE(r.e.fade_out(1000.5 / 44'100));
    r.e.render(2000);
    ASSERT_TRUE(playertest::wait_until([&] { return r.calls.faded.load() == 2; }));
    EXPECT_EQ(r.e.pos(), 0);

    // Replayed from 0, the song reports its end.
    r.e.set_playing(true);
    r.e.render(12'000);
    ASSERT_TRUE(playertest::wait_until([&] { return r.calls.ended.load() == 1; }));
    EXPECT_EQ(r.calls.seen(), "ffe");
}

// ---- crossfade ----------------------------------------------------------------------------------

TEST(EngineCrossfade, RefusesWithoutSomethingToBlend) {
    // The calls remove one obstacle after another: no song, then paused, then playing but with an
    // empty or null incoming song.
    Rig r;
    EXPECT_FALSE(r.e.crossfade_to(playertest::constant(10, 0.1f), 1.0));
    r.e.load(playertest::constant(1000, 0.1f));
    EXPECT_FALSE(r.e.crossfade_to(playertest::constant(10, 0.1f), 1.0));  // paused
    r.e.set_playing(true);
    EXPECT_FALSE(r.e.crossfade_to(std::make_shared<engine::Pcm>(), 1.0));
    EXPECT_FALSE(r.e.crossfade_to(nullptr, 1.0));
    EXPECT_FALSE(r.e.crossfading());
}

TEST(EngineCrossfade, EqualPowerBlendSwitchesAndContinuesTheIncomingSong) {
    Rig r;
    r.e.load(playertest::constant(100'000, 0.5f));
    r.e.set_playing(true);
    r.e.render(100);
    // 3.5 frames are cut to 3, so the blend is 0, 1/3 and 2/3 done on the first frames and
    // complete from frame 3 on. The last argument is the incoming song's level.
    ASSERT_TRUE(r.e.crossfade_to(playertest::ramp(100'000), 3.5 / 44'100, 2.0));
    EXPECT_TRUE(r.e.crossfading());
    const auto out = r.e.render(5);
    const double done[] = {0.0, 1.0 / 3, 2.0 / 3, 1.0, 1.0};
    for (int i = 0; i < 5; ++i) {
        const float g_out =
            i == 0 ? 1.0f : static_cast<float>(std::cos(done[i] * std::numbers::pi / 2));
        const float g_in =
            i == 0 ? 0.0f : static_cast<float>(std::sin(done[i] * std::numbers::pi / 2));
        // The outgoing gain follows a cosine and the incoming a sine, so their squares add up to
        // 1. Frame 1: 0.5 * 0.866 from the old song plus 1e-6 * 2 * 0.5 from the new one.
        EXPECT_NEAR(left(out, i), 0.5f * g_out + i * 1e-6f * 2.0f * g_in, 1e-7) << i;
    }
    EXPECT_FALSE(r.e.crossfading());
    EXPECT_FLOAT_EQ(r.e.level(), 2.0f);
    // The position now belongs to the incoming song, which began at 0 with the blend; the old song
    // would stand at 105.
    EXPECT_EQ(r.e.pos(), 5);
    EXPECT_EQ(r.e.key(), 0);
    EXPECT_FLOAT_EQ(left(r.e.render(1), 0), 5e-6f * 2.0f);  // the incoming song, frame 5
    ASSERT_TRUE(playertest::wait_until([&] { return r.calls.switched.load() == 1; }));
}

TEST(EngineCrossfade, MidpointGainsAndAnOutgoingSongThatRunsOut) {
    Rig r;
    r.e.load(playertest::constant(1000, 0.5f));
    r.e.set_playing(true);
    // The blend takes 2,000 frames but the outgoing song has only 1,000, so it ends halfway
    // through.
    ASSERT_TRUE(r.e.crossfade_to(playertest::constant(100'000, 0.5f), 2000.5 / 44'100));
    EXPECT_EQ(r.e.pos(), 0);
    const auto out = r.e.render(1500);
    // Halfway the incoming gain is sin(45°) = 0.707, giving 0.354. At frame 500, a quarter of the
    // way, both songs sound: 0.5 * (0.924 + 0.383) = 0.653.
    EXPECT_NEAR(left(out, 1000), 0.5 * std::sin(0.5 * std::numbers::pi / 2),
                1e-6);  // outgoing is silent
    EXPECT_NEAR(
        left(out, 500),
        0.5 * (std::cos(0.25 * std::numbers::pi / 2) + std::sin(0.25 * std::numbers::pi / 2)),
        1e-6);
    EXPECT_TRUE(r.e.playing());
    r.e.render(1000);  // the blend ends; the incoming song plays on
    ASSERT_TRUE(playertest::wait_until([&] { return r.calls.switched.load() == 1; }));
    // The outgoing song ran out inside the blend, which must not count as an end, or the host
    // would move on twice.
    EXPECT_EQ(r.calls.ended.load(), 0);
    EXPECT_EQ(r.e.pos(), 2500);
    EXPECT_TRUE(r.e.playing());
}

TEST(EngineCrossfade, ASecondBlendReplacesTheFirst) {
    Rig r;
    r.e.load(playertest::constant(100'000, 0.5f));
    r.e.set_playing(true);
    ASSERT_TRUE(r.e.crossfade_to(playertest::constant(100'000, 0.1f), 1.0));
    r.e.render(10'000);
    ASSERT_TRUE(r.e.crossfade_to(playertest::constant(100'000, 0.9f), 1.0));
    // The first blend was 10,000 of 44,100 frames along; replacing it drops its incoming song and
    // starts again from the old one.
    EXPECT_FLOAT_EQ(left(r.e.render(1), 0), 0.5f);  // outgoing at full gain again
}

TEST(EngineCrossfade, FadeAndBlendTogether) {
    Rig r;
    r.e.load(playertest::constant(100'000, 0.5f));
    r.e.set_playing(true);
    ASSERT_TRUE(r.e.crossfade_to(playertest::constant(100'000, 0.5f), 1000.5 / 44'100));
    ASSERT_TRUE(r.e.fade_out(3000.5 / 44'100));
    // The blend needs 1,000 frames and the fade 3,000, so after this block 1,000 frames of fade
    // remain, and the next block finishes them.
    r.e.render(2000);  // the blend ends first: the fade goes on over the new song
    ASSERT_TRUE(playertest::wait_until([&] { return r.calls.switched.load() == 1; }));
    EXPECT_TRUE(r.e.fading());
    r.e.render(2000);
    ASSERT_TRUE(playertest::wait_until([&] { return r.calls.faded.load() == 1; }));
    EXPECT_EQ(r.e.pos(), 0);
    EXPECT_FALSE(r.e.playing());
    EXPECT_EQ(r.calls.seen(), "sf");
}

// ---- spectrum -----------------------------------------------------------------------------------

TEST(EngineSpectrum, BarsFollowTheScope) {
    Rig r;
    EXPECT_EQ(r.e.spectrum(40), std::vector<double>(40, 0.0));  // before any pull
    EXPECT_TRUE(r.e.spectrum(0).empty());

    const double bin_hz = 44'100.0 / 4096;
    const double hz = 93 * bin_hz;  // 1001.3 Hz, exactly on a bin
    // Bar i spans 40 * 400^(i/bars) up to 40 * 400^((i+1)/bars) Hz, so the bars run from 40 to
    // 16,000 Hz in equal ratios. With 40 bars, 1001.3 Hz falls in bar 21.
    const auto bar_of = [](double f, int bars) {
        for (int i = 0; i < bars; ++i) {
            if (f >= 40.0 * std::pow(400.0, double(i) / bars) &&
                f < 40.0 * std::pow(400.0, double(i + 1) / bars)) {
                return i;
            }
        }
        return -1;
    };
    for (const double amplitude : {1.0, 0.001, 3.0}) {
        r.e.load(playertest::sine(10'000, hz, amplitude));
        r.e.set_playing(true);
        // Fills the whole 4,096-value scope, so nothing of the previous, louder or quieter sine is
        // left in it.
        r.e.render(4096);
        const auto bars = r.e.spectrum(40);
        ASSERT_EQ(bars.size(), 40u);
        const int b = bar_of(hz, 40);
        // An amplitude of 0.001 is 60 dB below full scale and shows as 0, while 3.0 is capped at
        // 1.
        const double expect = amplitude == 0.001 ? 0.0 : 1.0;
        EXPECT_NEAR(bars[b], expect, 0.01) << amplitude;
        // The bins around this bar are at 53.83 and 64.60 Hz, one on either side of it.
        EXPECT_EQ(bars[2], 0.0);            // 53.97 to 62.69 Hz holds no bin
        EXPECT_EQ(r.e.spectrum(40), bars);  // no memory between calls
        const auto one = r.e.spectrum(1);
        ASSERT_EQ(one.size(), 1u);
        // A single bar covers the whole range, the peak included, so it cannot be lower than the
        // peak's own bar.
        EXPECT_GE(one[0], bars[b]);
    }
}

// ---- the pull never allocates
// ---------------------------------------------------------------------

namespace {
// One copy per thread: the notifier thread and other threads may allocate during a counted pull
// without disturbing the count, and no lock is needed.
thread_local bool t_counting = false;
thread_local int t_allocations = 0;
}  // namespace

// Counts the allocations of the thread that asks for them; every other allocation is as usual.
void* operator new(std::size_t n) {
    if (t_counting) ++t_allocations;
    // malloc may return null for size 0, but operator new must return a usable pointer or throw,
    // so at least one byte is requested.
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
// The nothrow form too (GoogleTest 1.16 on Debian 13 uses it), or the sanitizer's own allocation
// would reach the free above.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (t_counting) ++t_allocations;
    return std::malloc(n == 0 ? 1 : n);
}
// Has to match the malloc above: memory from the replaced operator new must go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(EnginePull, NeverAllocatesEvenWhenBlendsFadesKeysAndSongsEnd) {
    auto device = std::make_shared<RecordingDevice>();
    Engine::Options o = with_device(device);
    o.shifter = [](int) -> std::unique_ptr<shifter::PitchShifter> {
        struct Flip : shifter::PitchShifter {
            void shift(const float* in, float* out, std::int64_t frames) override {
                // Flips the sign of both channels' samples in place of a real pitch shift and
                // allocates nothing, so any count comes from the engine.
                for (std::int64_t i = 0; i < frames * 2; ++i) out[i] = -in[i];
            }
        };
        return std::make_unique<Flip>();
    };
    Engine e(std::move(o));
    Calls calls;
    calls.attach(e);
    e.set_eq(std::vector<double>{6, 5, -4, 3, -2, 2, -3, 4, 5, -6}, true);
    e.load(playertest::sine(Engine::BLOCK + 20'000, 440.0));
    e.set_key(2);
    // The counted pulls begin only when the work for the key is finished.
    ASSERT_TRUE(playertest::wait_until([&] { return e.key_progress().done; }));
    e.set_playing(true);
    e.start_device();
    const auto pull = [&](std::int64_t frames) {
        // Allocated before counting starts; pull_into then writes to this memory, whereas the
        // device's pull would allocate a vector of its own.
        std::vector<float> out(static_cast<std::size_t>(frames) * 2);
        t_counting = true;
        t_allocations = 0;
        device->pull_into(out.data(), frames);
        t_counting = false;
        return t_allocations;
    };
    t_counting = true;
    auto probe = std::make_unique<int>(1);  // the counter itself works
    t_counting = false;
    // If the replaced operator new were not in use, the zeros expected below would prove nothing.
    ASSERT_EQ(t_allocations, 1);
    EXPECT_EQ(pull(2646), 0);  // keyed, equalised
    ASSERT_TRUE(e.crossfade_to(playertest::sine(40'000, 330.0), 0.1));
    ASSERT_TRUE(e.fade_out(2.0));
    // Five pulls are 13,230 frames: the 4,410-frame blend ends within the second, and the
    // 88,200-frame fade is still running after the last.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pull(2646), 0) << i;  // blend, switch, fade
    ASSERT_TRUE(playertest::wait_until([&] { return calls.switched.load() == 1; }));
    // Needed before the song's end: a fade that meets the end reports "faded" in its place, and
    // the wait for "ended" would fail.
    e.cancel_fade();
    // The new song has 40,000 - 13,230 = 26,770 frames left, so it ends within this pull.
    EXPECT_EQ(pull(30'000), 0);  // the new song ends
    ASSERT_TRUE(playertest::wait_until([&] { return calls.ended.load() == 1; }));
    e.seek(0.5);
    e.set_playing(true);
    // 441 frames, well inside both the pull and the 17,950 frames left after the seek to 22,050,
    // so the fade ends and not the song.
    ASSERT_TRUE(e.fade_out(0.01));
    EXPECT_EQ(pull(2646), 0);  // a fade runs out
    ASSERT_TRUE(playertest::wait_until([&] { return calls.faded.load() == 1; }));
}

// The real output: a sound card, the null stream of a machine without one, or a clear error.
TEST(EngineDevice, TheSystemOutputPlaysOrSaysWhy) {
    Engine e;
    // Five seconds of zeros: nothing is heard on a real card, and the song outlasts the two
    // seconds the wait may take.
    e.load(playertest::constant(engine::RATE * 5, 0.0f));
    e.set_playing(true);
    e.start_device();
    // Either branch passes, so the test also runs on machines without sound; what it rules out is
    // having neither a device nor an error text.
    if (e.has_device()) {
        EXPECT_TRUE(playertest::wait_until([&] { return e.pos() > 0; }));
        e.close();
        EXPECT_FALSE(e.has_device());
    } else {
        EXPECT_FALSE(e.error().isEmpty());
    }
}
