#include "core/songs/loudness.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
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

TEST(Loudness, WeightingSections) {
    const auto& w = loudness::weights();
    const double want[2][6] = {{0.98798330, -1.97596661, 0.98798330, 1, -1.97582220, 0.97611101},
                               {1.47016231, -2.07499930, 0.76613908, 1, -1.27947237, 0.44077447}};
    for (int s = 0; s < 2; ++s) {
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(w[s][k], want[s][k], 5e-9) << s << k;
    }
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
    EXPECT_EQ(round2(half.lufs), -8.75);
    EXPECT_LT(half.peak, 0.5);
    EXPECT_GT(half.peak, 0.499);
    EXPECT_EQ(round2(loudness::lufs_of(sine(1.0, 10)).lufs), -2.73);
    EXPECT_EQ(round2(loudness::lufs_of(cat(sine(0.5, 5), sine(0.005, 5))).lufs), -8.88);
    EXPECT_EQ(round2(loudness::lufs_of(cat(sine(0.5, 5), std::vector<float>(5 * SR))).lufs), -8.88);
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

// The half-band filter halves 44,100 Hz exactly: what the meter hears passes unchanged, what
// would fold back into it is gone, and pieces of any size give what the whole signal gives.
TEST(Loudness, HalfBandKeepsTheBandAndRemovesWhatWouldFoldBack) {
    constexpr double in_rate = 2.0 * SR;
    const auto tone = [&](double hz, std::size_t frames, int channels) {
        std::vector<float> v;
        for (std::size_t i = 0; i < frames; ++i) {
            const auto x =
                static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / in_rate));
            for (int c = 0; c < channels; ++c) v.push_back(c == 1 ? -x : x);
        }
        return v;
    };
    const auto halve = [](const std::vector<float>& v, int channels) {
        loudness::HalfBand half(channels);
        std::vector<float> out;
        half.push(v.data(), v.size() / static_cast<std::size_t>(channels), out);
        half.finish(out);
        return out;
    };
    // The gain at a frequency, from the middle of the output (clear of the ends' silence).
    const auto gain_db = [&](double hz) {
        const std::vector<float> out = halve(tone(hz, 44100, 1), 1);
        double in = 0.0, kept = 0.0;
        for (std::size_t i = 2000; i < out.size() - 2000; ++i) kept += double(out[i]) * out[i];
        const std::vector<float> ref = tone(2.0 * hz, out.size(), 1);  // the same tone at SR
        for (std::size_t i = 2000; i < out.size() - 2000; ++i) in += double(ref[i]) * ref[i];
        return 10 * std::log10(kept / in + 1e-30);
    };
    for (const double hz : {100.0, 1000.0, 5000.0, 9000.0})
        EXPECT_NEAR(gain_db(hz), 0.0, 0.002) << hz;
    for (const double hz : {13500.0, 16000.0, 21000.0}) EXPECT_LT(gain_db(hz), -80.0) << hz;
    // A steady level passes as it is; n frames give (n + 1) / 2.
    const std::vector<float> level = halve(std::vector<float>(1001, 0.25f), 1);
    ASSERT_EQ(level.size(), 501u);
    EXPECT_NEAR(level[250], 0.25f, 1e-6);
    EXPECT_NEAR(level[0], 0.25f * 0.5f + 0.25f * 0.25f, 0.01);  // half the filter hears silence
    // Output frame f is centred on input frame 2f: an impulse at 2f comes out at f whole.
    std::vector<float> impulse(201, 0.0f);
    impulse[100] = 1.0f;
    const std::vector<float> response = halve(impulse, 1);
    EXPECT_FLOAT_EQ(response[50], 0.5f);
    // Stereo in pieces of any size, each side on its own.
    const std::vector<float> v = tone(3000.0, 20001, 2);
    const std::vector<float> whole = halve(v, 2);
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::size_t> size(0, 3000);
    loudness::HalfBand pieces(2);
    std::vector<float> out;
    for (std::size_t at = 0; at < v.size() / 2;) {
        const std::size_t n = std::min(size(rng), v.size() / 2 - at);
        pieces.push(v.data() + 2 * at, n, out);
        at += n;
    }
    pieces.finish(out);
    EXPECT_EQ(out, whole);
    ASSERT_EQ(whole.size(), 2u * 10001u);
    for (std::size_t i = 0; i < whole.size(); i += 2) ASSERT_EQ(whole[i + 1], -whole[i]) << i;
    EXPECT_THROW(loudness::HalfBand(0), std::invalid_argument);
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

// A stand-in for the engine's decoder: "fail" in a name fails, "slow" takes 300 ms.
class FakeDecoder : public loudness::Decoder {
public:
    bool stream(const QString& path, loudness::Meter& meter,
                const core::ShouldStop& should_stop) const override {
        ++calls;
        if (path.contains(QLatin1String("slow"))) {
            for (int i = 0; i < 30 && !core::stop_asked(should_stop); ++i) {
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

// Measurements stored before the sides were weighted apart read some 3 LU low: the database's
// set-up drops them once, so the levelling check and the player measure those songs again;
// measurements made afterwards stay.
TEST(LoudnessCache, MeasurementsOfTheAveragedSidesAreMadeAgain) {
    testsupport::TempDir dir;
    const QString file = dir.file("library.db");
    const QString song = dir.write("a.mp3", "12345");
    int step = 0;
    for (const schema::Migration& m : schema::history()) {
        if (QString::fromUtf8(m.description).startsWith("loudness: drop")) step = m.version;
    }
    ASSERT_GT(step, 0);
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
    }
    db::Connection& con = db::connect(file);
    EXPECT_FALSE(loudness::lookup(con, song));
    EXPECT_EQ(loudness::todo(con, false), std::vector<QString>{song});
    loudness::save(con, song, -29.4, 0.5);
    db::Connection again(file);
    schema::migrate(again);
    const auto kept = loudness::lookup(again, song);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->lufs, -29.4);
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
    EXPECT_LT(t.elapsed(), 500);
}

TEST(Measure, ChoosesItsDecoderByExtension) {
    testsupport::FakeFfmpeg ff;
    // FFmpeg hands over stereo; each side counts: a tone on the left and its opposite at half
    // on the right measure as the tone with a quarter of its power added.
    const auto v = sine(0.5, 3);
    std::vector<float> stereo;
    for (const float x : v) {
        stereo.push_back(x);
        stereo.push_back(-0.5f * x);
    }
    ff.set("pcm", QByteArray(reinterpret_cast<const char*>(stereo.data()),
                             static_cast<qsizetype>(stereo.size() * sizeof(float))));
    const auto m = loudness::measure("/x/clip.mp4", ff.path());
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->lufs, loudness::lufs_of(v).lufs + 10 * std::log10(1.25), 1e-9);
    EXPECT_FLOAT_EQ(m->peak, loudness::lufs_of(v).peak);  // the louder side's
    EXPECT_TRUE(ff.calls().contains(
        "-hide_banner -nostdin -i /x/clip.mp4 -vn -af "
        "aformat=channel_layouts=mono|stereo,pan=stereo|FL=FL+FC|FR=FR+FC -ar 22050 -f f32le -"))
        << ff.calls().toStdString();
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
