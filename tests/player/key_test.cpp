#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "player/engine.h"
#include "player/fixtures.h"
#include "player/shifter.h"

using engine::Engine;

namespace {

constexpr std::int64_t B = Engine::BLOCK;
constexpr std::int64_t F = Engine::FADE;

// A shifter made of a function of (call number, semitones, input) -> output sample.
struct FakeShifters {
    std::atomic<int> made{0};
    std::atomic<int> calls{0};
    std::function<float(int call, int semitones, float in)> sample;
    std::function<void(int call, int semitones)> before;  // may block or throw

    shifter::Factory factory() {
        return [this](int semitones) -> std::unique_ptr<shifter::PitchShifter> {
            ++made;
            struct S : shifter::PitchShifter {
                FakeShifters* owner;
                int semitones;
                void shift(const float* in, float* out, std::int64_t frames) override {
                    const int call = ++owner->calls;
                    if (owner->before) owner->before(call, semitones);
                    for (std::int64_t i = 0; i < frames * 2; ++i) {
                        out[i] = owner->sample(call, semitones, in[i]);
                    }
                }
            };
            auto s = std::make_unique<S>();
            s->owner = this;
            s->semitones = semitones;
            return s;
        };
    }
};

// A gate that a shifter call waits at until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> waiting{false};
    void wait() {
        std::unique_lock<std::mutex> lock(m);
        waiting = true;
        cv.wait(lock, [this] { return open; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(m);
            open = true;
        }
        cv.notify_all();
    }
};

struct KeyRig {
    FakeShifters fakes;
    std::shared_ptr<playertest::RecordingDevice> device =
        std::make_shared<playertest::RecordingDevice>();
    std::unique_ptr<Engine> e;
    explicit KeyRig(std::function<float(int, int, float)> sample) {
        fakes.sample = std::move(sample);
        Engine::Options o;
        o.device = device;
        o.shifter = fakes.factory();
        e = std::make_unique<Engine>(std::move(o));
        e->set_volume(1.0f);
    }
    bool wait_done() {
        return playertest::wait_until([&] { return e->key_progress().done; });
    }
    // The left channel of the whole song as the pull plays it from `from`.
    std::vector<float> play_left(std::int64_t from, std::int64_t frames) {
        e->seek(static_cast<double>(from) / engine::RATE + 1e-9);
        e->set_playing(true);
        const auto out = e->render(frames);
        std::vector<float> l(static_cast<std::size_t>(frames));
        for (std::int64_t i = 0; i < frames; ++i) l[i] = out[2 * i];
        return l;
    }
};

float flip(int, int, float in) { return -in; }

}  // namespace

TEST(KeyChange, EveryFrameIsKeyedWithNoOffsetOnceTheWorkerIsDone) {
    KeyRig r(flip);
    const std::int64_t n = 2 * B + 100'000;
    r.e->load(playertest::ramp(n));
    r.e->seek(7.0);
    r.e->set_key(2);
    EXPECT_EQ(r.e->key(), 2);
    ASSERT_TRUE(r.wait_done());
    const auto p = r.e->key_progress();
    EXPECT_EQ(p.ready, 3);
    EXPECT_EQ(p.blocks, 3);
    const auto l = r.play_left(0, n);
    for (std::int64_t i = 0; i < n; ++i) ASSERT_FLOAT_EQ(l[i], -(i * 1e-6f)) << i;

    r.e->set_key(0);  // back to the song's own key
    EXPECT_EQ(r.e->key_progress().blocks, 0);
    EXPECT_FLOAT_EQ(r.play_left(1000, 1)[0], 1000e-6f);
}

TEST(KeyChange, SeamsBlendIntoTheBlockFinishedFirst) {
    // Each call of the shifter gives a constant: its call number.
    struct Case {
        std::int64_t pos;  // play position at set_key: decides the working order
        // expected value of the left channel at a frame, from the blocks' call numbers
        std::function<double(std::int64_t, double)> expect;
    };
    const auto r_at = [](std::int64_t i) { return static_cast<double>(i) / (F - 1); };
    const Case cases[] = {
        // Order 0, 1, 2: blocks 1 and 2 blend their left seams into the block before them.
        {0,
         [&](std::int64_t i, double) {
             if (i >= B - F && i < B)
                 return 1.0 * (1 - r_at(i - (B - F))) + 2.0 * r_at(i - (B - F));
             if (i >= 2 * B - F && i < 2 * B) {
                 return 2.0 * (1 - r_at(i - (2 * B - F))) + 3.0 * r_at(i - (2 * B - F));
             }
             return i < B ? 1.0 : i < 2 * B ? 2.0 : 3.0;
         }},
        // Order 1, 2, 0: block 0, done last, blends its right seam into the start of block 1.
        {B + 5,
         [&](std::int64_t i, double) {
             if (i >= 2 * B - F && i < 2 * B) {
                 return 1.0 * (1 - r_at(i - (2 * B - F))) + 2.0 * r_at(i - (2 * B - F));
             }
             if (i >= B && i < B + F) return 3.0 * (1 - r_at(i - B)) + 1.0 * r_at(i - B);
             return i < B ? 3.0 : i < 2 * B ? 1.0 : 2.0;
         }},
    };
    for (const Case& c : cases) {
        KeyRig r([](int call, int, float) { return static_cast<float>(call); });
        const std::int64_t n = 2 * B + 100'000;
        r.e->set_level(1e-3f);  // keeps the constants inside the clip
        r.e->load(playertest::constant(n, 0.0f));
        r.e->seek(static_cast<double>(c.pos) / engine::RATE + 1e-9);
        r.e->set_key(1);
        ASSERT_TRUE(r.wait_done());
        const auto l = r.play_left(0, n);
        for (std::int64_t i = 0; i < n; ++i) {
            ASSERT_NEAR(l[i], c.expect(i, 0) * 1e-3, 1e-8) << "pos " << c.pos << " frame " << i;
        }
    }
}

TEST(KeyChange, APullPlaysKeyedOnlyWhenEveryBlockItTouchesIsReady) {
    Gate gate;
    KeyRig r(flip);
    r.fakes.before = [&](int call, int) {
        if (call == 2) gate.wait();
    };
    r.e->load(playertest::ramp(2 * B));
    r.e->set_key(3);
    ASSERT_TRUE(playertest::wait_until([&] { return gate.waiting.load(); }));
    EXPECT_EQ(r.e->key_progress().ready, 1);
    EXPECT_FLOAT_EQ(r.play_left(100, 1)[0], -100e-6f);              // block 0: keyed
    EXPECT_FLOAT_EQ(r.play_left(B - 10, 20)[0], (B - 10) * 1e-6f);  // straddles: unshifted
    EXPECT_FLOAT_EQ(r.play_left(B + 10, 1)[0], (B + 10) * 1e-6f);   // block 1: not ready
    gate.release();
    ASSERT_TRUE(r.wait_done());
    EXPECT_FLOAT_EQ(r.play_left(B - 10, 20)[0], -(B - 10) * 1e-6f);
}

TEST(KeyChange, ANewKeyMakesTheOldWorkerStale) {
    Gate gate;
    KeyRig r([](int, int semitones, float) { return semitones * 0.1f; });
    r.fakes.before = [&](int, int semitones) {
        if (semitones == 1) gate.wait();
    };
    r.e->load(playertest::constant(B + 1000, 0.0f));
    r.e->set_key(1);
    ASSERT_TRUE(playertest::wait_until([&] { return gate.waiting.load(); }));
    r.e->set_key(3);
    ASSERT_TRUE(r.wait_done());
    gate.release();  // the first worker finishes its shift, sees it is stale and writes nothing
    playertest::settle();
    const auto l = r.play_left(0, B + 1000);
    for (std::int64_t i = 0; i < B + 1000; ++i) ASSERT_FLOAT_EQ(l[i], 0.3f) << i;
    EXPECT_EQ(r.e->key(), 3);
}

// The engine owns its key-change workers: once it is gone, no worker is inside a shift and none
// starts another, so nothing reaches what the engine was given after it.
TEST(KeyChange, NoWorkerOutlivesTheEngine) {
    std::atomic<int> inside{0};
    KeyRig r(flip);
    r.fakes.before = [&](int, int) {
        ++inside;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        --inside;
    };
    r.e->load(playertest::constant(8 * B, 0.5f));
    r.e->set_key(2);
    r.e->set_key(-2);  // the first worker is stale; both are still the engine's
    ASSERT_TRUE(playertest::wait_until([&] { return r.fakes.calls.load() >= 2; }));
    r.e.reset();
    EXPECT_EQ(inside.load(), 0);
    const int calls = r.fakes.calls.load();
    EXPECT_LT(calls, 8);  // the workers stopped at their next block, not at the song's end
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(r.fakes.calls.load(), calls);
}

// Stepping past +6 asks for the key already set: no new generation, so the song does not fall
// back to its own key while a worker starts over.
TEST(KeyChange, TheKeyAlreadySetChangesNothing) {
    KeyRig r(flip);
    r.e->load(playertest::ramp(B + 5000));
    r.e->set_key(6);
    ASSERT_TRUE(r.wait_done());
    const int made = r.fakes.made.load();
    r.e->set_key(6);
    EXPECT_EQ(r.fakes.made.load(), made);
    const auto p = r.e->key_progress();
    EXPECT_EQ(p.ready, 2);
    EXPECT_TRUE(p.done);
    EXPECT_FLOAT_EQ(r.play_left(B + 100, 1)[0], -(B + 100) * 1e-6f);
}

TEST(KeyChange, AFailingShifterLeavesTheSongUnshifted) {
    {
        KeyRig r(flip);
        r.fakes.before = [](int call, int) {
            if (call == 2) throw std::runtime_error("shifter broke");
        };
        r.e->load(playertest::ramp(2 * B));
        testing::internal::CaptureStderr();
        r.e->set_key(-2);
        ASSERT_TRUE(r.wait_done());
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.e->key(), -2);
        EXPECT_EQ(r.e->key_progress().ready, 1);
        EXPECT_FLOAT_EQ(r.play_left(10, 1)[0], -10e-6f);
        EXPECT_FLOAT_EQ(r.play_left(B + 10, 1)[0], (B + 10) * 1e-6f);
    }
    {
        Engine::Options o;
        o.device = std::make_shared<playertest::RecordingDevice>();
        o.shifter = [](int) -> std::unique_ptr<shifter::PitchShifter> {
            throw std::runtime_error("no shifter here");
        };
        Engine e(std::move(o));
        e.set_volume(1.0f);
        EXPECT_FALSE(e.key_available());
        e.load(playertest::ramp(1000));
        testing::internal::CaptureStderr();
        e.set_key(1);
        ASSERT_TRUE(playertest::wait_until([&] { return e.key_progress().done; }));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(e.key(), 1);
        e.set_playing(true);
        EXPECT_FLOAT_EQ(e.render(11)[20], 10e-6f);
    }
}

TEST(KeyChange, NewSongsAndCrossfadesReturnToTheOwnKey) {
    KeyRig r(flip);
    r.e->set_key(4);  // no song: the key is kept, no copy is made
    EXPECT_EQ(r.e->key(), 4);
    EXPECT_EQ(r.e->key_progress().blocks, 0);

    r.e->load(playertest::ramp(B));
    EXPECT_EQ(r.e->key(), 0);
    r.e->set_key(4);
    ASSERT_TRUE(r.wait_done());
    r.e->set_playing(true);
    EXPECT_FLOAT_EQ(r.e->render(1)[0], 0.0f);
    // During a blend the outgoing song stays keyed; after it the new song plays unshifted.
    ASSERT_TRUE(r.e->crossfade_to(playertest::constant(B, 0.25f), 100.5 / engine::RATE));
    const auto blend = r.e->render(50);
    EXPECT_FLOAT_EQ(blend[0], -1e-6f);  // frame 1 of the outgoing song, keyed, at full gain
    r.e->render(100);
    EXPECT_EQ(r.e->key(), 0);
    EXPECT_EQ(r.e->key_progress().blocks, 0);
    EXPECT_FLOAT_EQ(r.e->render(1)[0], 0.25f);

    r.e->set_key(2);
    ASSERT_TRUE(r.wait_done());
    r.e->load(playertest::ramp(B));
    EXPECT_EQ(r.e->key(), 0);
    EXPECT_FLOAT_EQ(r.play_left(500, 1)[0], 500e-6f);
}

TEST(KeyChange, TheSoundTouchShifterKeepsLengthAndSpeedAndMovesThePitch) {
    const auto make = shifter::soundtouch();
    const std::int64_t n = engine::RATE;  // one second of 441 Hz
    const auto in = playertest::sine(n, 441.0, 0.5);
    const auto crossings = [](const std::vector<float>& s, std::int64_t from, std::int64_t to) {
        int c = 0;
        for (std::int64_t i = from + 1; i < to; ++i) {
            if ((s[2 * (i - 1)] < 0) != (s[2 * i] < 0)) ++c;
        }
        return c;
    };
    for (const int semitones : {12, -12, 5}) {
        std::vector<float> out(static_cast<std::size_t>(n) * 2, 9.0f);
        make(semitones)->shift(in->samples.data(), out.data(), n);
        const int c = crossings(out, 11'025, 33'075);                   // the middle half second
        const double expect = 441.0 * std::pow(2.0, semitones / 12.0);  // crossings per 0.5 s
        EXPECT_NEAR(c, expect, expect * 0.05) << semitones;
        EXPECT_NE(out[2 * (n - 1)], 9.0f);  // every frame written
    }
}
