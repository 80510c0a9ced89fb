#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <cstring>
#include <vector>

#include "core/base/zipfile.h"
#include "player/engine.h"
#include "player/fixtures.h"
#include "support/raw_zip.h"
#include "support/tempdir.h"

using testsupport::RawMember;
using testsupport::TempDir;

namespace {

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

QByteArray wav_bytes(const TempDir& dir, int rate, int channels, double seconds,
                     int format = kWav16) {
    const QString path = dir.file(QStringLiteral("made.wav"));
    EXPECT_TRUE(playertest::write_tone(path, format, rate, channels, seconds));
    return playertest::read_file(path);
}

// The peak of the left channel and whether both channels are the same everywhere.
std::pair<float, bool> peak_and_twin(const engine::Pcm& p) {
    float peak = 0.0f;
    bool twin = true;
    for (std::int64_t i = 0; i < p.frames(); ++i) {
        peak = std::max(peak, std::abs(p.samples[2 * i]));
        twin = twin && p.samples[2 * i] == p.samples[2 * i + 1];
    }
    return {peak, twin};
}

}  // namespace

TEST(Decode, CanPlayJudgesTheExtensionAlone) {
    const std::pair<const char*, bool> cases[] = {
        {"Song.MP3", true},
        {"song.Flac", true},
        {"Disc.ZIP", true},
        {"Track.CDG", true},
        {"a/b.wav", true},
        {"C:\\Music\\x.ogg", true},
        {"gone.mp3", true},
        {"clip.mp4", false},
        {"song.m4a", false},
        {"song.wma", false},
        {"noext", false},
        {".mp3", false},
        {"dir.mp3/song", false},
        {"dir.mp3\\song", false},
        {"song.mp3 ", false},
        {"..mp3", false},
        {"", false},
    };
    for (const auto& [path, expect] : cases) {
        EXPECT_EQ(engine::can_play(QString::fromUtf8(path)), expect) << path;
    }
}

TEST(Decode, FormatsComeOutAsStereoFloatAt44100) {
    TempDir dir;
    struct Case {
        const char* name;
        int format;
        int rate;
        int channels;
    };
    const Case cases[] = {
        {"s.wav", kWav16, 44'100, 2},
        {"s.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44'100, 2},
        {"s.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44'100, 2},
        {"mono.wav", kWav16, 44'100, 1},
        {"eight.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 44'100, 1},
        {"high.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48'000, 2},
        {"low.wav", kWav16, 22'050, 1},
        {"six.wav", kWav16, 44'100, 6},
    };
    for (const Case& c : cases) {
        const QString path = dir.file(QString::fromUtf8(c.name));
        ASSERT_TRUE(playertest::write_tone(path, c.format, c.rate, c.channels, 1.0)) << c.name;
        const engine::Song song = engine::decode(path);
        EXPECT_NEAR(song->frames(), 44'100, 60) << c.name;
        const auto [peak, twin] = peak_and_twin(*song);
        // Six channels fold down: front, centre and rear each add to a side.
        EXPECT_NEAR(peak, c.channels == 6 ? 0.5 * (1 + 2 * 0.7071) : 0.5, 0.02) << c.name;
        EXPECT_TRUE(twin || c.channels != 1) << c.name;
    }
}

TEST(Decode, Mp3FromFfmpegAndNamesThatLie) {
    TempDir dir;
    const QString mp3 = dir.file(QStringLiteral("real.mp3"));
    if (playertest::write_mp3(mp3, 2.0)) {
        const engine::Song song = engine::decode(mp3);
        EXPECT_NEAR(song->frames(), 2 * 44'100, 3000);
        EXPECT_NEAR(peak_and_twin(*song).first, 0.1, 0.05);  // ffmpeg's sine: 1/8, -3 dB a side
        // MP3 bytes under another name decode all the same.
        const QString renamed = dir.write(QStringLiteral("really.wav"), playertest::read_file(mp3));
        EXPECT_EQ(engine::decode(renamed)->frames(), song->frames());
    } else {
        std::fprintf(stderr, "ffmpeg not found: the MP3 case is left out\n");
    }
    // WAV bytes in a file named .mp3 play as WAV.
    const QString wav_as_mp3 =
        dir.write(QStringLiteral("liar.mp3"), wav_bytes(dir, 44'100, 2, 0.5));
    EXPECT_EQ(engine::decode(wav_as_mp3)->frames(), 22'050);
}

TEST(Decode, ShortDamagedAndForeignBytes) {
    TempDir dir;
    // Zero-length and one-frame songs decode to what they hold.
    const QString empty = dir.file(QStringLiteral("empty.wav"));
    ASSERT_TRUE(playertest::write_audio(empty, kWav16, 44'100, 2, 0,
                                        [](std::int64_t, int) { return 0.0f; }));
    EXPECT_EQ(engine::decode(empty)->frames(), 0);
    const QString one = dir.file(QStringLiteral("one.wav"));
    ASSERT_TRUE(playertest::write_audio(one, kWav16, 44'100, 2, 1,
                                        [](std::int64_t, int c) { return c ? -0.5f : 0.5f; }));
    const auto s = engine::decode(one);
    ASSERT_EQ(s->frames(), 1);
    EXPECT_FLOAT_EQ(s->samples[0], 0.5f);
    EXPECT_FLOAT_EQ(s->samples[1], -0.5f);

    // A truncated file gives what is left of it.
    const QByteArray whole = wav_bytes(dir, 44'100, 2, 1.0);
    const QString cut = dir.write(QStringLiteral("cut.wav"), whole.left(whole.size() / 2));
    EXPECT_NEAR(engine::decode(cut)->frames(), 22'050, 100);
    const QString flac = dir.file(QStringLiteral("f.flac"));
    ASSERT_TRUE(playertest::write_tone(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44'100, 2, 2.0));
    const QByteArray flac_bytes = playertest::read_file(flac);
    const QString flac_cut =
        dir.write(QStringLiteral("cut.flac"), flac_bytes.left(flac_bytes.size() / 2));
    EXPECT_LE(engine::decode(flac_cut)->frames(), 2 * 44'100);

    // Bytes that are no audio, or nothing at all: the decoder's error, no song.
    const QByteArray junk(5000, '\x5a');
    for (const QByteArray& bytes :
         {junk, QByteArray(), QByteArray("RIFF\x10\0\0\0WAVE", 12), whole.left(30)}) {
        const QString p = dir.write(QStringLiteral("junk.mp3"), bytes);
        EXPECT_THROW(engine::decode(p), engine::DecodeError) << bytes.size();
    }
    EXPECT_THROW(engine::decode(dir.file(QStringLiteral("gone.mp3"))), engine::ReadError);
}

// Interleaved float samples as FFmpeg decodes `path` with `args` (for example its own stereo).
std::vector<float> ffmpeg_floats(const QString& path, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{"-v", "error", "-i", path} + args + QStringList{"-f", "f32le", "-"});
    EXPECT_TRUE(p.waitForFinished(30000));
    const QByteArray raw = p.readAllStandardOutput();
    std::vector<float> out(static_cast<std::size_t>(raw.size()) / 4);
    std::memcpy(out.data(), raw.constData(), out.size() * 4);
    return out;
}

std::string paths_name(const QString& path) {
    return path.section(QLatin1Char('/'), -1).toStdString();
}

bool make_with_ffmpeg(const QString& out, const QStringList& args) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) return false;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args + QStringList{out});
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

// Damage in the middle of an MP3, FLAC or Ogg file (a stretch of zeros written over it or put into
// it, or noise) is skipped: the song plays on to its end, and the piece-by-piece decoding that
// measures loudness hears all of it too.
TEST(Decode, ASongDamagedInTheMiddlePlaysToItsEnd) {
    TempDir dir;
    const QString mp3 = dir.file(QStringLiteral("whole.mp3"));
    const QString flac = dir.file(QStringLiteral("whole.flac"));
    const QString ogg = dir.file(QStringLiteral("whole.ogg"));
    if (!playertest::write_mp3(mp3, 6.0) ||
        !make_with_ffmpeg(flac, {"-f", "lavfi", "-i", "sine=f=440:d=6"}) ||
        !make_with_ffmpeg(ogg, {"-f", "lavfi", "-i", "sine=f=440:d=6"}))
        GTEST_SKIP() << "ffmpeg is not there to make the songs";
    for (const QString& file : {mp3, flac, ogg}) {
        const QByteArray whole = playertest::read_file(file);
        // What is lost besides the damage itself: the frames it cuts into; in Ogg (whose own
        // reader skips a damaged page) the pages, of more than a second each in so small a file.
        const double lost = file.endsWith(QLatin1String(".ogg")) ? 2.5 : 0.2;
        const qsizetype damage = std::min<qsizetype>(16384, whole.size() / 8);
        QByteArray noise(damage, '\0');
        for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3);
        struct Case {
            const char* what;
            QByteArray bytes;
            double seconds;  // at least this much plays: all but what the damage covers
        };
        const qsizetype third = whole.size() / 3;
        // What the damage covers, and a frame on each side that it cuts into.
        const double covered =
            static_cast<double>(damage) / (static_cast<double>(whole.size()) / 6.0);
        const Case cases[] = {
            {"zeros over it", QByteArray(whole).replace(third, damage, QByteArray(damage, '\0')),
             6 - lost - covered},
            {"zeros put in", QByteArray(whole).insert(third, QByteArray(damage, '\0')), 6 - lost},
            {"noise over it", QByteArray(whole).replace(third, damage, noise), 6 - lost - covered},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(paths_name(file) + " " + c.what);
            const engine::Song song = engine::decode_bytes(c.bytes);
            EXPECT_GT(song->frames(), c.seconds * 44'100);
            std::int64_t streamed = 0;
            engine::stream_bytes(c.bytes, [&](const float*, long n, int, int rate) {
                EXPECT_EQ(rate, 44'100);
                streamed += n;
                return true;
            });
            EXPECT_GT(streamed, c.seconds * 44'100);
            EXPECT_NEAR(static_cast<double>(streamed), static_cast<double>(song->frames()), 2000.0);
        }
        // An undamaged song is left as it is.
        EXPECT_NEAR(engine::decode_bytes(whole)->frames(), 6 * 44'100, 3000);
    }
}

// A file of more than two channels folds down to stereo as FFmpeg makes its own stereo, in each
// format's channel order: a song whose voice is only in the centre is heard on both sides.
TEST(Decode, ManyChannelsFoldDownToStereoByTheStandardMatrix) {
    TempDir dir;
    // A tone of its own in every channel.
    const auto tones = [](int channels, const char* layout) {
        QString graph;
        QString pins;
        for (int c = 0; c < channels; ++c) {
            graph += QStringLiteral("sine=f=%1:d=1[c%2];").arg(220 + 110 * c).arg(c);
            pins += QStringLiteral("[c%1]").arg(c);
        }
        return graph + pins +
               QStringLiteral("join=inputs=%1:channel_layout=%2")
                   .arg(channels)
                   .arg(QString::fromLatin1(layout));
    };
    struct Case {
        const char* file;
        int channels;
        const char* layout;
        const char* codec;
        double tolerance;  // of the difference, against the signal (lossy codecs decode apart)
    };
    const Case cases[] = {
        {"six.flac", 6, "5.1", "flac", 1e-4},
        {"six.wav", 6, "5.1", "pcm_s16le", 1e-3},
        {"side.wav", 6, "5.1(side)", "pcm_f32le", 1e-4},
        {"six.ogg", 6, "5.1", "libvorbis", 0.05},
        {"four.flac", 4, "quad", "flac", 1e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.file(QString::fromLatin1(c.file));
        if (!make_with_ffmpeg(path,
                              {"-filter_complex", tones(c.channels, c.layout), "-c:a", c.codec}))
            GTEST_SKIP() << "ffmpeg is not there to make the files";
        const engine::Song song = engine::decode(path);
        const std::vector<float> theirs = ffmpeg_floats(path, {"-ac", "2", "-ar", "44100"});
        ASSERT_NEAR(static_cast<double>(theirs.size()), static_cast<double>(song->samples.size()),
                    4096.0);
        const std::size_t n = std::min(theirs.size(), song->samples.size());
        double diff = 0.0;
        double signal = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            diff += std::pow(song->samples[i] - theirs[i], 2);
            signal += std::pow(theirs[i], 2);
        }
        EXPECT_LT(std::sqrt(diff / signal), c.tolerance);
    }
    // Only a centre channel: both sides at 0.7071 of it, never silence.
    const QString centre = dir.file(QStringLiteral("centre.flac"));
    ASSERT_TRUE(
        make_with_ffmpeg(centre, {"-f", "lavfi", "-i", "sine=f=440:d=1", "-af", "pan=5.1|FC=c0"}));
    const auto [peak, twin] = peak_and_twin(*engine::decode(centre));
    EXPECT_NEAR(peak, 0.125 * 0.7071, 0.003);
    EXPECT_TRUE(twin);
}

TEST(Decode, SongsOverHalfAnHourGoElsewhere) {
    TempDir dir;
    // 31 minutes at 1,000 frames a second: small on disk, too long once at 44,100.
    const QString path = dir.file(QStringLiteral("long.wav"));
    ASSERT_TRUE(playertest::write_audio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1000, 1,
                                        31 * 60 * 1000, [](std::int64_t, int) { return 0.0f; }));
    EXPECT_THROW(engine::decode(path), engine::TooLong);
}

TEST(Decode, TheMusicOfAZipIsItsFirstMusicMember) {
    TempDir dir;
    const QByteArray wav = wav_bytes(dir, 44'100, 2, 0.1);
    struct Case {
        std::vector<RawMember> members;
        QByteArray expect;
    };
    const Case cases[] = {
        {{{"Notes.txt", "hi"},
          {"Song.cdg", "graphics"},
          {"Track.MP3", "track"},
          {"Other.mp3", "o"}},
         "track"},
        {{{"b.mp3", "b"}, {"a.flac", "a"}}, "b"},
        {{{"audio/", ""}, {"audio/Song.ogg", "ogg"}}, "ogg"},
        {{{"x.Wav", wav, false, true}}, wav},
    };
    for (const Case& c : cases) {
        const QString zip = dir.write(QStringLiteral("k.zip"), testsupport::raw_zip(c.members));
        EXPECT_EQ(engine::audio_bytes(zip), c.expect);
    }
    const QString music =
        dir.write(QStringLiteral("m.zip"), testsupport::raw_zip({{"in/x.Wav", wav}}));
    EXPECT_EQ(engine::decode(music)->frames(), 4410);
}

TEST(Decode, ZipsWithoutUsableMusicFailClearly) {
    TempDir dir;
    const QString only_cdg =
        dir.write(QStringLiteral("a.zip"), testsupport::raw_zip({{"Song.cdg", "g"}}));
    try {
        engine::audio_bytes(only_cdg);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "No music file inside this zip");
    }
    const QString not_zip = dir.write(QStringLiteral("b.zip"), "RIFF....WAVE this is not a zip");
    EXPECT_THROW(engine::audio_bytes(not_zip), zipfile::Error);

    RawMember encrypted{"s.mp3", "secret"};
    encrypted.encrypted = true;
    RawMember bad_crc{"s.mp3", "data"};
    bad_crc.bad_crc = true;
    RawMember hostile{"s.mp3", "tiny"};
    hostile.claimed_size = 0xFFFFFFF0u;
    RawMember short_data{"s.mp3", QByteArray(100, 'x')};
    short_data.deflated = true;
    short_data.stored_bytes = testsupport::deflate(QByteArray(100, 'x')).left(3);
    for (const RawMember& m : {encrypted, bad_crc, hostile, short_data}) {
        const QString zip = dir.write(QStringLiteral("c.zip"), testsupport::raw_zip({m}));
        EXPECT_THROW(engine::audio_bytes(zip), zipfile::Error);
    }

    // A ".cdg" path gives its own bytes.
    const QString cdg = dir.write(QStringLiteral("g.cdg"), "packets");
    EXPECT_EQ(engine::audio_bytes(cdg), QByteArray("packets"));
}

TEST(Decode, PeaksOutlineTheSong) {
    EXPECT_FALSE(engine::peaks(engine::Pcm{}).has_value());
    EXPECT_FALSE(engine::peaks(*playertest::constant(1199, 0.5f)).has_value());

    // Ten slices of 100 frames (trailing 7 frames dropped); slice k peaks at (k + 1) / 20 in
    // one channel or the other.
    const auto song = playertest::song(
        1007,
        [](std::int64_t i) {
            return i < 1000 && (i / 100) % 2 == 0 && i % 100 == 50 ? ((i / 100) + 1) / 20.0f : 0.0f;
        },
        [](std::int64_t i) {
            return i < 1000 && (i / 100) % 2 == 1 && i % 100 == 7 ? -((i / 100) + 1) / 20.0f
                                                                  : (i >= 1000 ? 0.9f : 0.0f);
        });
    const auto p = engine::peaks(*song, 10);
    ASSERT_TRUE(p.has_value());
    ASSERT_EQ(p->size(), 10u);
    // The 99th percentile of 0.05 .. 0.5 lies between the two largest: 0.45 + 0.91 x 0.05.
    const double p99 = 0.45 + 0.91 * 0.05;
    for (int k = 0; k < 10; ++k) {
        const double v = std::pow(std::min(1.0, (k + 1) / 20.0 / p99), 0.8);
        EXPECT_NEAR((*p)[k], v, 1e-6) << k;
    }
    const auto silent = engine::peaks(*playertest::constant(2400, 0.0f));
    ASSERT_TRUE(silent.has_value());
    EXPECT_EQ(*silent, std::vector<double>(1200, 0.0));
}
