#include "core/songs/loudness.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>

#include "core/library/db.h"
#include "core/library/schema.h"
#include "core/songs/fake_ffmpeg.h"
#include "support/qt_print.h"
#include "support/tempdir.h"

namespace {

using loudness::SR;

std::vector<float> sine(double amp, double seconds, double hz = 1000.0) {
    std::vector<float> v(static_cast<std::size_t>(seconds * SR));
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * i / SR));
    }
    return v;
}

std::vector<float> cat(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

double round2(double x) { return std::round(x * 100) / 100; }

// The standard's published weighting coefficients at 48,000 Hz: its shelf, then its high-pass.
constexpr double kShelf48[6] = {1.53512485958697,  -2.69169618940638, 1.19839281085285, 1.0,
                                -1.69065929318241, 0.73248077421585};
constexpr double kHighPass48[6] = {1.0, -2.0, 1.0, 1.0, -1.99004745483398, 0.99007225036621};

// |H|^2 of one section at `hz` for the rate `sr`.
double power_gain(const double* c, double hz, double sr) {
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / sr);
    const std::complex<double> h =
        (c[0] + c[1] * z1 + c[2] * z1 * z1) / (c[3] + c[4] * z1 + c[5] * z1 * z1);
    return std::norm(h);
}

TEST(Loudness, WeightingIsTheStandardsAtItsRate) {
    const auto w = loudness::weights(48000);
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(w[0][k], kHighPass48[k], 1e-10) << k;
        EXPECT_NEAR(w[1][k], kShelf48[k], 1e-10) << k;
    }
}

// Tones through the meter at the rates songs come in read what the standard's own arithmetic
// gives: -0.691 + 10 log10 of the weighted power, the weighting taken from its published 48 kHz
// coefficients. The 15 kHz tone is where the weighting adds its 4 dB, above the half-rate band.
TEST(Loudness, TonesReadTheStandardsArithmetic) {
    struct Case {
        double hz, amp;
    };
    const Case cases[] = {{1000.0, 1.0}, {1000.0, 0.5}, {15000.0, 0.3}, {40.0, 0.5},
                          {100.0, 0.5},  {8000.0, 0.2}, {19000.0, 0.1}};
    for (const int sr : {44100, 48000, 96000}) {
        for (const Case& c : cases) {
            std::vector<float> v(static_cast<std::size_t>(4 * sr));
            for (std::size_t i = 0; i < v.size(); ++i)
                v[i] = static_cast<float>(c.amp * std::sin(2 * std::numbers::pi * c.hz * i / sr));
            const double weighted = power_gain(kShelf48, c.hz, 48000) *
                                    power_gain(kHighPass48, c.hz, 48000) * c.amp * c.amp / 2;
            const double want = -0.691 + 10 * std::log10(weighted);
            EXPECT_NEAR(loudness::lufs_of(v, sr).lufs, want, 0.03) << sr << " Hz, " << c.hz;
        }
    }
    // The standard's own check: a full-scale 1 kHz tone in one channel reads -3.01.
    std::vector<float> v(10 * 48000);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 997.0 * i / 48000));
    EXPECT_NEAR(loudness::lufs_of(v, 48000).lufs, -3.01, 0.01);
}

TEST(Loudness, SignalsOfTheReferenceTable) {
    const auto empty = loudness::lufs_of(std::vector<float>{});
    EXPECT_EQ(empty.lufs, -70.0);
    EXPECT_EQ(empty.peak, 0.0);
    std::vector<float> short_one(SR - 1, 0.25f);
    short_one[7] = -0.75f;
    const auto s = loudness::lufs_of(short_one);
    EXPECT_EQ(s.lufs, -70.0);
    EXPECT_FLOAT_EQ(s.peak, 0.75);
    EXPECT_EQ(loudness::lufs_of(std::vector<float>(10 * SR, 0.0f)).lufs, -70.0);
    const auto half = loudness::lufs_of(sine(0.5, 10));
    EXPECT_EQ(round2(half.lufs), -9.02);  // 1 kHz is 0.01 dB above the standard's 997 Hz
    EXPECT_NEAR(half.peak, 0.5, 1e-6);
    // The quiet half is gated away; the blocks across the change count partly.
    const double gated = loudness::lufs_of(cat(sine(0.5, 5), sine(0.005, 5))).lufs;
    EXPECT_EQ(round2(loudness::lufs_of(cat(sine(0.5, 5), std::vector<float>(5 * SR))).lufs),
              round2(gated));
    EXPECT_LT(gated, half.lufs);
    EXPECT_GT(gated, half.lufs - 0.3);
    // An overshooting decode keeps its peak unclipped.
    std::vector<float> over = sine(0.5, 2);
    over[100] = -1.25f;
    EXPECT_FLOAT_EQ(loudness::lufs_of(over).peak, 1.25);
}

TEST(Loudness, StreamingMeterEqualsTheWholeSignal) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> v(static_cast<std::size_t>(7.3 * SR));
    for (float& x : v) x = noise(rng);
    for (std::size_t i = SR; i < 2 * SR; ++i) v[i] *= 0.001f;  // a quiet stretch for the gate
    for (const int sr : {SR, 44100, 11025}) {
        const auto whole = loudness::lufs_of(v, sr);
        loudness::Meter meter(sr);
        std::uniform_int_distribution<std::size_t> size(1, 9000);
        for (std::size_t at = 0; at < v.size();) {
            const std::size_t n = std::min(size(rng), v.size() - at);
            meter.feed(v.data() + at, n);
            at += n;
        }
        meter.peak(whole.peak);
        EXPECT_EQ(meter.result().lufs, whole.lufs) << sr;
    }
}

// Each side is weighted on its own and the sides' powers are added, as a meter does: a side
// that is the other's opposite counts as much as a copy of it (an average would be silence),
// and a side at half adds a quarter of the power.
TEST(Loudness, ChannelsAreWeightedApartAndTheirPowersAdded) {
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> x(static_cast<std::size_t>(6.4 * SR));
    for (float& v : x) v = noise(rng);
    for (std::size_t i = 2 * SR; i < 3 * SR; ++i) x[i] *= 0.001f;  // a quiet stretch for the gate
    const double alone = loudness::lufs_of(x).lufs;
    const auto stereo = [&](float left, float right) {
        std::vector<float> v;
        for (const float s : x) {
            v.push_back(left * s);
            v.push_back(right * s);
        }
        return v;
    };
    const auto measure = [](const std::vector<float>& v, int channels) {
        loudness::Meter meter;
        meter.feed(v.data(), v.size() / static_cast<std::size_t>(channels), channels);
        return meter.result().lufs;
    };
    EXPECT_NEAR(measure(stereo(1, 1), 2), alone + 10 * std::log10(2.0), 1e-9);
    EXPECT_NEAR(measure(stereo(1, -1), 2), alone + 10 * std::log10(2.0), 1e-9);
    EXPECT_NEAR(measure(stereo(1, 0.5f), 2), alone + 10 * std::log10(1.25), 1e-9);
    EXPECT_NEAR(measure(stereo(0, 1), 2), alone, 1e-9);
    std::vector<float> six;
    for (const float s : x) six.insert(six.end(), {s, s, s, s, s, s});
    EXPECT_NEAR(measure(six, 6), alone + 10 * std::log10(6.0), 1e-9);
    // With the standard's weights of 5.1 the low-frequency channel is left out and the
    // surrounds count 1.41 each; channels without a weight count 1.
    loudness::Meter weighted;
    weighted.set_layout(SR, {1, 1, 1, 0, 1.41});
    weighted.feed(six.data(), x.size(), 6);
    EXPECT_NEAR(weighted.result().lufs, alone + 10 * std::log10(5.41), 1e-9);
    EXPECT_THROW(weighted.set_layout(SR, {}), std::invalid_argument);
    EXPECT_THROW(loudness::Meter().set_layout(SR, std::vector<double>(33, 1.0)),
                 std::invalid_argument);
    // Stereo in pieces of any size is stereo whole.
    const std::vector<float> v = stereo(1, -0.3f);
    loudness::Meter pieces;
    std::uniform_int_distribution<std::size_t> size(1, 9000);
    for (std::size_t at = 0; at < v.size() / 2;) {
        const std::size_t n = std::min(size(rng), v.size() / 2 - at);
        pieces.feed(v.data() + 2 * at, n, 2);
        at += n;
    }
    EXPECT_EQ(pieces.result().lufs, measure(v, 2));
    EXPECT_EQ(pieces.samples(), static_cast<std::int64_t>(x.size()));
    // One meter hears one layout.
    EXPECT_THROW(pieces.feed(v.data(), 4, 1), std::invalid_argument);
    loudness::Meter fresh;
    EXPECT_THROW(fresh.feed(v.data(), 4, 0), std::invalid_argument);
    EXPECT_THROW(fresh.feed(v.data(), 1, loudness::Meter::MAX_CHANNELS + 1), std::invalid_argument);
}

TEST(Loudness, GainRule) {
    const std::optional<double> none;
    struct Case {
        std::optional<double> lufs, peak;
        double target, want;
    };
    const Case cases[] = {
        {-20, 0.5, -16, 4.0},  {-20, 0.9, -16, -20 * std::log10(0.9) + 0.5},
        {-30, 0.1, -14, 9.0},  {-1, 1.0, -16, -12.0},
        {-60, 0.5, -16, 0.0},  {none, none, -16, 0.0},
        {-20, none, -16, 4.0}, {-20, 0.0, -16, 4.0},
        {-20, 1.0, -16, 0.5},  {-20, 1.2, -16, -20 * std::log10(1.2) + 0.5},
        {-10, 1.5, -16, -6.0}, {-16, 0.5, -16, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(loudness::gain_db(c.lufs, c.peak, c.target), c.want, 1e-12)
            << c.lufs.value_or(99) << " " << c.peak.value_or(99);
    }
    EXPECT_NEAR(loudness::gain_db(-20, 0.9), 1.4151, 1e-4);
}

class Table : public ::testing::Test {
protected:
    void SetUp() override {
        con_ = &db::connect(dir_.file("library.db"));
        loudness::ensure_table(*con_);
    }
    void touch(const QString& path, double seconds) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            f.setFileTime(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000)),
                          QFileDevice::FileModificationTime));
    }
    void index(const QString& path, const char* ext, std::int64_t size, double mtime,
               const char* status = "ok") {
        con_->prepare(QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, "
                                     "mtime, status) VALUES (?,'/','/','n',?,?,?,?)"))
            .bind(1, path)
            .bind(2, ext)
            .bind(3, size)
            .bind(4, mtime)
            .bind(5, status)
            .run();
        con_->commit();
    }
    void row(const QString& path, std::int64_t size, double mtime, double lufs) {
        con_->prepare(QStringLiteral("INSERT OR REPLACE INTO loudness VALUES (?,?,?,?,0.5)"))
            .bind(1, path)
            .bind(2, size)
            .bind(3, mtime)
            .bind(4, lufs)
            .run();
        con_->commit();
    }
    testsupport::TempDir dir_;
    db::Connection* con_ = nullptr;
};

TEST_F(Table, LookupAndSaveFollowTheFile) {
    const QString f = dir_.write("a.mp3", "12345");
    touch(f, 1000.0);
    EXPECT_FALSE(loudness::lookup(*con_, f));
    loudness::save(*con_, f, -14.0, 0.7);
    loudness::save(*con_, f, -12.0, 0.8);
    const auto got = loudness::lookup(*con_, f);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->lufs, -12.0);
    EXPECT_EQ(got->peak, 0.8);
    touch(f, 1001.0);  // exactly 1 s away: still valid
    EXPECT_TRUE(loudness::lookup(*con_, f));
    touch(f, 1001.5);
    EXPECT_FALSE(loudness::lookup(*con_, f));
    touch(f, 1000.0);
    dir_.write("a.mp3", "123456");
    touch(f, 1000.0);
    EXPECT_FALSE(loudness::lookup(*con_, f));  // one byte longer
    QFile::remove(f);
    EXPECT_FALSE(loudness::lookup(*con_, f));
    loudness::save(*con_, dir_.file("gone.mp3"), -1, 1);  // nothing stored, nothing thrown
    EXPECT_FALSE(con_->in_transaction());
    // A file rewritten while it was measured keeps no measurement of its old content.
    const QString g = dir_.write("b.mp3", "abc");
    touch(g, 500.0);
    const auto before = loudness::stamp(g);
    dir_.write("b.mp3", "abcd");
    loudness::save(*con_, g, -9, 0.9, before);
    db::Statement st = con_->prepare(QStringLiteral("SELECT count(*) FROM loudness"));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 1);
}

TEST_F(Table, TodoListsWhatNeedsMeasuring) {
    EXPECT_TRUE(loudness::todo(*con_, true).empty());
    index("/l/a.mp3", ".mp3", 10, 100);
    index("/l/b.MP3", ".MP3", 10, 100);
    index("/l/c.zip", ".zip", 10, 100);
    index("/l/d.m4a", ".m4a", 10, 100);
    index("/l/e.mp4", ".mp4", 10, 100);
    index("/l/f.cdg", ".cdg", 10, 100);
    index("/l/g.mp3", ".mp3", 10, 100, "broken");
    index("/l/h.mp3", ".mp3", 10, 100, "warn");
    index("/l/i.mp3", ".mp3", 10, 100);
    index("/l/j.mp3", ".mp3", 10, 100);
    index("/l/k.txt", ".txt", 10, 100);
    row("/l/i.mp3", 10, 101.0, -10);  // measured, 1 s off: done
    row("/l/j.mp3", 10, 102.0, -10);  // 2 s off: again
    row("/l/zz.mp3", 10, 100, -10);   // not indexed: changes nothing
    EXPECT_EQ(loudness::todo(*con_, false),
              (std::vector<QString>{"/l/a.mp3", "/l/b.MP3", "/l/c.zip", "/l/h.mp3", "/l/j.mp3"}));
    EXPECT_EQ(loudness::todo(*con_, true),
              (std::vector<QString>{"/l/a.mp3", "/l/b.MP3", "/l/c.zip", "/l/d.m4a", "/l/e.mp4",
                                    "/l/h.mp3", "/l/j.mp3"}));
}

TEST_F(Table, SummaryOfTheLibrary) {
    EXPECT_EQ(loudness::summary(*con_).n, 0);
    row("/l/silent.mp3", 1, 1, -70);
    index("/l/silent.mp3", ".mp3", 1, 1);
    row("/l/gone.mp3", 1, 1, -10);
    EXPECT_EQ(loudness::summary(*con_).n, 0);
    index("/l/one.mp3", ".mp3", 1, 1);
    row("/l/one.mp3", 1, 1, -20);
    auto s = loudness::summary(*con_);
    EXPECT_EQ(s.n, 1);
    EXPECT_EQ(s.median, -20);
    EXPECT_EQ(s.spread, 0);
    // Turned up by 4 dB: a quiet song, never one of the loudest, though it is the only one.
    ASSERT_EQ(s.quietest.size(), 1u);
    EXPECT_EQ(s.quietest[0].path, "/l/one.mp3");
    EXPECT_TRUE(s.loudest.empty());
    for (const double v : {-18.0, -16.0, -14.0}) {
        const QString p = QStringLiteral("/l/%1.mp3").arg(v);
        index(p, ".mp3", 1, 1);
        row(p, 1, 1, v);
    }
    s = loudness::summary(*con_, -16.0);
    EXPECT_EQ(s.median, -17);
    EXPECT_NEAR(s.spread, 5.4, 1e-9);
    EXPECT_EQ(s.far, 0);  // -20 is exactly 4 LU away
    // The song at the target is turned neither way, so it is in neither list.
    ASSERT_EQ(s.loudest.size(), 1u);
    EXPECT_EQ(s.loudest[0].lufs, -14);
    ASSERT_EQ(s.quietest.size(), 2u);
    EXPECT_EQ(s.quietest[0].lufs, -20);
    EXPECT_EQ(s.quietest[1].lufs, -18);
    for (int i = 0; i < 20; ++i) {
        const QString p = QStringLiteral("/l/x%1.mp3").arg(i);
        index(p, ".mp3", 1, 1);
        row(p, 1, 1, -30 + i * 0.1);
    }
    s = loudness::summary(*con_, -16.0);
    EXPECT_EQ(s.quietest.size(), 15u);
    EXPECT_EQ(s.loudest.size(), 1u);  // the other twenty are all turned up
    EXPECT_EQ(s.far, 20);
}

// A stand-in for the engine's decoder: "fail" in a name fails, "slow" takes 3 s unless stopped.
class FakeDecoder : public loudness::Decoder {
public:
    bool stream(const QString& path, loudness::Meter& meter,
                const core::ShouldStop& should_stop) const override {
        ++calls;
        if (path.contains(QLatin1String("slow"))) {
            for (int i = 0; i < 300 && !core::stop_asked(should_stop); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (path.contains(QLatin1String("fail"))) return false;
        const auto v = sine(0.5, 2);
        meter.feed(v.data(), v.size());
        meter.peak(0.5);
        return true;
    }
    mutable std::atomic<int> calls{0};
};

// Measurements stored before the sides were weighted apart read some 3 LU low, and those made
// at half the rate or of folded channels up to 2 LU: the database's set-up drops them once at
// each of those steps, so the levelling check and the player measure those songs again;
// measurements made afterwards stay.
TEST(LoudnessCache, OldMeasurementsAreMadeAgainOnce) {
    std::vector<int> steps;
    for (const schema::Migration& m : schema::history()) {
        if (QString::fromUtf8(m.description).startsWith("loudness: drop"))
            steps.push_back(m.version);
    }
    ASSERT_EQ(steps.size(), 2u);
    for (const int step : steps) {
        SCOPED_TRACE(step);
        testsupport::TempDir dir;
        const QString file = dir.file("library.db");
        const QString song = dir.write("a.mp3", "12345");
        const auto now = loudness::stamp(song);
        ASSERT_TRUE(now);
        {
            db::Connection old(file);
            schema::migrate(old, step - 1);
            old.prepare(QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, "
                                       "mtime) VALUES (?,'/','/','a.mp3','.mp3',?,?)"))
                .bind(1, song)
                .bind(2, now->size)
                .bind(3, now->mtime)
                .run();
            old.commit();
            loudness::save(old, song, -32.2, 0.5);
            EXPECT_TRUE(loudness::lookup(old, song));
            EXPECT_TRUE(loudness::todo(old, false).empty());
            schema::migrate(old, step);
            EXPECT_FALSE(loudness::lookup(old, song));
            EXPECT_EQ(loudness::todo(old, false), std::vector<QString>{song});
            loudness::save(old, song, -29.4, 0.5);
        }
        db::Connection again(file);
        schema::migrate(again);
        const auto kept = loudness::lookup(again, song);
        // Made before the last of the steps, it is made again once more.
        ASSERT_EQ(kept.has_value(), step == steps.back());
        if (kept) {
            EXPECT_EQ(kept->lufs, -29.4);
        }
    }
}

class Scan : public ::testing::Test {
protected:
    void SetUp() override { loudness::set_decoder(&decoder_); }
    void TearDown() override { loudness::set_decoder(nullptr); }
    FakeDecoder decoder_;
};

TEST_F(Scan, EveryPathGivesOneResult) {
    EXPECT_EQ(loudness::default_workers(1), 2);
    EXPECT_EQ(loudness::default_workers(8), 6);
    EXPECT_EQ(loudness::default_workers(0), 3);
    EXPECT_FALSE(loudness::Scan(std::vector<QString>{}, {}, {}, 2).next());
    loudness::Scan scan({"/a.mp3", "/fail.mp3", "/c.mp3", "/d.mp4"}, {}, {}, 2);
    std::map<QString, bool> got;
    while (auto r = scan.next()) got[r->path] = r->measurement.has_value();
    EXPECT_EQ(got,
              (std::map<QString, bool>{
                  {"/a.mp3", true}, {"/fail.mp3", false}, {"/c.mp3", true}, {"/d.mp4", false}}));
    EXPECT_EQ(loudness::Scan(std::vector<QString>{}, {}, {}, 10).workers(), 10);
}

TEST_F(Scan, ReadsItsInputLazily) {
    int read = 0;
    loudness::Scan scan(
        [&]() -> std::optional<QString> {
            if (read == 10) return std::nullopt;
            return QStringLiteral("/s%1.mp3").arg(read++);
        },
        {}, {}, 2);
    EXPECT_EQ(read, 0);
    ASSERT_TRUE(scan.next());
    EXPECT_EQ(read, 4);
    ASSERT_TRUE(scan.next());
    EXPECT_EQ(read, 5);
}

TEST_F(Scan, AStopCancelsWhatHasNotStarted) {
    std::atomic<bool> stop{false};
    std::vector<QString> paths;
    for (int i = 0; i < 8; ++i) paths.push_back(QStringLiteral("/slow%1.mp3").arg(i));
    loudness::Scan scan(
        paths, {}, [&] { return stop.load(); }, 2);
    QElapsedTimer t;
    t.start();
    std::thread asker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    int results = 0;
    while (scan.next()) ++results;
    asker.join();
    EXPECT_TRUE(scan.stopped());
    EXPECT_EQ(results, 0);
    EXPECT_EQ(decoder_.calls.load(), 2);  // only the two running ones ever started
    // The running ones stopped too: left to run they would take 3 s (the bound leaves a loaded
    // machine its slack).
    EXPECT_LT(t.elapsed(), 2000);
}

// A float WAV as FFmpeg writes one to a pipe: a speaker mask (extensible) when given one, a
// LIST chunk before the samples and no size for them.
QByteArray float_wav(int channels, int rate, std::uint32_t mask,
                     const std::vector<float>& samples) {
    QByteArray out;
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.append(static_cast<char>(v >> (8 * i) & 0xff));
    };
    out.append("RIFF");
    put(0xFFFFFFFFu, 4);
    out.append("WAVEfmt ");
    put(mask ? 40 : 16, 4);
    put(mask ? 0xFFFE : 3, 2);
    put(static_cast<std::uint32_t>(channels), 2);
    put(static_cast<std::uint32_t>(rate), 4);
    put(static_cast<std::uint32_t>(rate * channels * 4), 4);
    put(static_cast<std::uint32_t>(channels * 4), 2);
    put(32, 2);
    if (mask) {
        put(22, 2);
        put(32, 2);
        put(mask, 4);
        put(3, 2);  // the float sub-format's first two bytes, then the rest of its GUID
        out.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    }
    out.append("LIST");
    put(5, 4);
    out.append("INFOx", 5);
    out.append('\0');  // the odd chunk's pad byte
    out.append("data");
    put(0xFFFFFFFFu, 4);
    out.append(reinterpret_cast<const char*>(samples.data()),
               static_cast<qsizetype>(samples.size() * sizeof(float)));
    return out;
}

// FFmpeg hands over each channel at the file's own rate; the WAV header tells the speakers,
// which count with the standard's weights: surrounds 1.41, the low-frequency channel not at all,
// a mono file on both speakers.
TEST(Measure, FfmpegChannelsCountWithTheStandardsWeights) {
    testsupport::FakeFfmpeg ff;
    const std::vector<float> x = sine(0.5, 3);
    const double alone = loudness::lufs_of(x).lufs;
    // Frames of `channels` channels with x in the channels listed (and -x/2 in `half`).
    const auto frames = [&](int channels, std::initializer_list<int> with, int half = -1) {
        std::vector<float> v;
        for (const float s : x) {
            for (int c = 0; c < channels; ++c) {
                const bool in = std::find(with.begin(), with.end(), c) != with.end();
                v.push_back(in ? s : c == half ? -0.5f * s : 0.0f);
            }
        }
        return v;
    };
    constexpr std::uint32_t kSide51 = 0x60F;  // FL FR FC LFE SL SR
    constexpr std::uint32_t kBack51 = 0x3F;   // FL FR FC LFE BL BR
    struct Case {
        const char* name;
        int channels, rate;
        std::uint32_t mask;
        std::vector<float> samples;
        double want;
    };
    const Case cases[] = {
        {"stereo, right at half", 2, SR, 0, frames(2, {0}, 1), alone + 10 * std::log10(1.25)},
        {"stereo at 44,100 Hz", 2, 44100, 0x3, frames(2, {0, 1}),
         loudness::lufs_of(x, 44100).lufs + 10 * std::log10(2.0)},
        {"mono", 1, SR, 0, x, alone + 10 * std::log10(2.0)},
        {"5.1, surrounds only", 6, SR, kSide51, frames(6, {4, 5}), alone + 10 * std::log10(2.82)},
        {"5.1, back surrounds only", 6, SR, kBack51, frames(6, {4, 5}),
         alone + 10 * std::log10(2.82)},
        {"5.1, centre only", 6, SR, kSide51, frames(6, {2}), alone},
        {"5.1, low frequencies only", 6, SR, kBack51, frames(6, {3}), -70.0},
    };
    for (const Case& c : cases) {
        ff.set("pcm", float_wav(c.channels, c.rate, c.mask, c.samples));
        const auto m = loudness::measure("/x/clip.mp4", ff.path());
        ASSERT_TRUE(m) << c.name;
        EXPECT_NEAR(m->lufs, c.want, 1e-6) << c.name;
        EXPECT_FLOAT_EQ(m->peak, loudness::lufs_of(x).peak) << c.name;
    }
    EXPECT_TRUE(ff.calls().contains(
        "-hide_banner -nostdin -i /x/clip.mp4 -vn -map_metadata -1 -c:a pcm_f32le -f wav -"))
        << ff.calls().toStdString();
    // What is no float WAV is no measurement.
    ff.set("pcm", QByteArray(reinterpret_cast<const char*>(x.data()), 4000));
    EXPECT_FALSE(loudness::measure("/x/clip.mp4", ff.path()));
    ff.set("pcm", float_wav(40, SR, 0, std::vector<float>(40 * SR, 0.1f)));
    EXPECT_FALSE(loudness::measure("/x/clip.mp4", ff.path()));
}

TEST(Measure, ChoosesItsDecoderByExtension) {
    testsupport::FakeFfmpeg ff;
    const auto v = sine(0.5, 3);
    ff.set("pcm", float_wav(1, SR, 0, v));
    ASSERT_TRUE(loudness::measure("/x/clip.mp4", ff.path()));
    EXPECT_FALSE(loudness::measure("/x/clip.mp4"));
    ff.set("rc", "1");
    EXPECT_FALSE(loudness::measure("/x/clip.mp4", ff.path()));
    // Without the engine's decoder an AUDIO file is never handed to FFmpeg.
    const QByteArray before = ff.calls();
    EXPECT_FALSE(loudness::measure("/x/song.ZIP", ff.path()));
    EXPECT_EQ(ff.calls(), before);
    // The pool's threads run FFmpeg too. ThreadSanitizer cannot follow a process that forks
    // while other threads run, so its build leaves this part out.
    ff.set("rc", "0");
#ifndef __SANITIZE_THREAD__
    loudness::Scan scan({"/x/a.mp4", "/x/b.mkv", "/x/c.avi"}, ff.path(), {}, 2);
    int measured = 0;
    while (auto r = scan.next()) measured += r->measurement ? 1 : 0;
    EXPECT_EQ(measured, 3);
#endif
    // A stop ends a stalled FFmpeg at once.
    ff.set("mode", "stall");
    ff.set("rc", "0");
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(loudness::measure("/x/clip.mkv", ff.path(), [&] { return t.elapsed() >= 200; }));
    EXPECT_LT(t.elapsed(), 700);
}

}  // namespace
