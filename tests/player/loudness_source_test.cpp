#include "player/loudness_source.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "core/base/zipfile.h"
#include "player/engine.h"
#include "support/outside_meters.h"
#include "support/raw_zip.h"
#include "support/tempdir.h"

namespace {

using testsupport::TempDir;

class Source : public ::testing::Test {
protected:
    void SetUp() override {
        loudness_source::install();
        if (outside::tool("ffmpeg").isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
    }
    QString make(const QString& graph, const char* name, double seconds = 10.0) {
        const QString out = dir_.file(QString::fromLatin1(name));
        EXPECT_TRUE(outside::make(graph, out, seconds)) << name;
        return out;
    }
    TempDir dir_;
};

TEST_F(Source, StreamsEqualTheWholeSignalAndKeepThePeakOfEveryChannel) {
    // A mono file is measured at its own rate: the stream meter must give what the whole signal
    // gives, counted on both speakers.
    const QString wav = dir_.file("m.wav");
    ASSERT_TRUE(QProcess::execute(outside::tool("ffmpeg"),
                                  {"-v", "error", "-filter_complex", outside::noise("pink", 3),
                                   "-t", "6", "-ar", "22050", "-c:a", "pcm_f32le", "-y", wav}) ==
                0);
    QFile f(wav);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const qsizetype data = bytes.indexOf("data") + 8;
    std::vector<float> samples(static_cast<std::size_t>((bytes.size() - data) / 4));
    std::memcpy(samples.data(), bytes.constData() + data, samples.size() * 4);
    const auto whole = loudness::lufs_of(samples, 22050);
    const auto streamed = loudness::measure(wav);
    ASSERT_TRUE(streamed);
    EXPECT_NEAR(streamed->lufs, whole.lufs + 10 * std::log10(2.0), 1e-6);
    EXPECT_EQ(streamed->peak, whole.peak);
    // Out of phase: a mix of the sides would be silent; each side counts, so the song is as loud
    // as with its sides alike.
    const QString anti = make(outside::noise("pink", 4) + ",pan=stereo|c0=c0|c1=-1*c0", "anti.wav");
    const QString alike = make(outside::noise("pink", 4) + ",pan=stereo|c0=c0|c1=c0", "alike.wav");
    const auto m = loudness::measure(anti);
    ASSERT_TRUE(m);
    EXPECT_GT(m->lufs, -30.0);
    EXPECT_NEAR(m->lufs, loudness::measure(alike)->lufs, 0.01);
    const auto want_db = outside::astats_peak_db(anti);
    ASSERT_TRUE(want_db);
    EXPECT_NEAR(20 * std::log10(m->peak), *want_db, 0.05);
}

TEST_F(Source, BadAudioGivesNothing) {
    dir_.write("text.mp3", "this is no song");
    EXPECT_FALSE(loudness::measure(dir_.file("text.mp3")));
    EXPECT_FALSE(loudness::measure(dir_.file("missing.flac")));
    {
        zipfile::Writer w(dir_.file("nomusic.zip"));
        w.add_bytes("a.cdg", QByteArray(96, '\0'));
        w.close();
    }
    EXPECT_FALSE(loudness::measure(dir_.file("nomusic.zip")));
    // A zip whose music claims to be larger than the engine takes is never inflated.
    testsupport::RawMember bomb{"song.mp3", QByteArray(4096, 'x')};
    bomb.deflated = true;
    bomb.claimed_size = 0xF0000000u;
    dir_.write("bomb.zip", testsupport::raw_zip({bomb}));
    EXPECT_FALSE(loudness::measure(dir_.file("bomb.zip")));
    // A truncated file is measured as far as it goes.
    const QString wav = make(outside::noise("white", 5), "cut.wav", 4);
    QFile f(wav);
    ASSERT_TRUE(f.resize(f.size() / 2));
    const auto m = loudness::measure(wav);
    ASSERT_TRUE(m);
    EXPECT_GT(m->lufs, -40.0);
    // The music of a zip is found and measured like the bare file.
    const QString mp3 = make(outside::noise("pink", 6), "song.mp3", 3);
    QFile song(mp3);
    ASSERT_TRUE(song.open(QIODevice::ReadOnly));
    {
        zipfile::Writer w(dir_.file("song.zip"));
        w.add_bytes("song.cdg", QByteArray(96, '\0'));
        w.add_bytes("song.mp3", song.readAll());
        w.close();
    }
    EXPECT_EQ(loudness::measure(dir_.file("song.zip"))->lufs, loudness::measure(mp3)->lufs);
}

// Copies the sound of `from` into `to` with FFmpeg, in the codec given.
bool convert(const QString& from, const QString& to, const char* codec) {
    QProcess p;
    p.start(outside::tool("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-i"), from, QStringLiteral("-c:a"), QString::fromLatin1(codec), to});
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

// The same sound measures the same whether the engine's decoder reads it (FLAC, MP3) or FFmpeg
// does (M4A, Matroska): both weight the channels of the file alike.
TEST_F(Source, TheSameSongMeasuresTheSameInAnyFile) {
    struct Case {
        const char* name;
        QString graph;
    };
    const Case cases[] = {
        {"apart", outside::noise("pink", 21) + "[a];" + outside::noise("pink", 22, 0.1) +
                      "[b];[a][b]join=inputs=2:channel_layout=stereo"},
        {"mono", outside::noise("pink", 23)},
        {"surround",
         outside::noise("pink", 24) + "[a];" + outside::noise("pink", 25, 0.2) + "[b];" +
             outside::noise("pink", 26, 0.25) + "[c];" + outside::noise("brown", 27, 0.2) + "[d];" +
             outside::noise("pink", 28, 0.15) + "[e];" + outside::noise("white", 29, 0.1) +
             "[f];[a][b][c][d][e][f]join=inputs=6:channel_layout=5.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString wav =
            make(c.graph, (QString::fromLatin1(c.name) + ".wav").toUtf8().constData());
        struct Copy {
            const char* ext;
            const char* codec;
        };
        // The engine decodes the first of each pair, FFmpeg the second; the last pair is one
        // MP3 under a name only FFmpeg takes (MP3 holds no more than two channels).
        const std::pair<Copy, Copy> pairs[] = {
            {{"flac", "flac"}, {"m4a", "alac"}},
            {{"flac", "flac"}, {"mka", "flac"}},
            {{"mp3", "libmp3lame"}, {"mpga", "copy"}},
        };
        for (const auto& [ours, theirs] : pairs) {
            if (QString::fromLatin1(c.name) == "surround" && QString::fromLatin1(ours.ext) == "mp3")
                continue;
            const QString a = dir_.file(QStringLiteral("%1-a.%2").arg(c.name, ours.ext));
            const QString b = dir_.file(QStringLiteral("%1-b.%2").arg(c.name, theirs.ext));
            ASSERT_TRUE(convert(wav, a, ours.codec));
            ASSERT_TRUE(QString::fromLatin1(theirs.codec) == "copy"
                            ? QFile::copy(a, b)
                            : convert(wav, b, theirs.codec));
            const auto by_engine = loudness::measure(a);
            const auto by_ffmpeg = loudness::measure(b, outside::tool("ffmpeg"));
            ASSERT_TRUE(by_engine && by_ffmpeg);
            EXPECT_NEAR(by_engine->lufs, by_ffmpeg->lufs, 0.1) << ours.ext << " / " << theirs.ext;
        }
    }
}

// Songs of every kind of stereo image, each as a graph for outside::make.
struct Signal {
    const char* name;
    QString graph;
    bool mono = false;  // played on both sides, and read by the meter so
};
std::vector<Signal> signal_table() {
    using outside::noise;
    // Noise of the whole band.
    const auto full = [](const char* color, int seed, double amplitude = 0.3) {
        return QStringLiteral("anoisesrc=color=%1:a=%2:seed=%3:r=44100")
            .arg(QLatin1String(color))
            .arg(amplitude)
            .arg(seed);
    };
    const QString join = QStringLiteral("[a];%1[b];[a][b]join=inputs=2:channel_layout=stereo");
    const QString speech = QStringLiteral(
        ",volume='(0.2+0.8*abs(sin(2*PI*3*t)))*if(lt(mod(t\\,3)\\,2)\\,1\\,0.0005)'"
        ":eval=frame");
    return {
        {"identical sides", noise("pink", 41) + ",pan=stereo|c0=c0|c1=c0"},
        {"opposite sides", noise("pink", 42) + ",pan=stereo|c0=c0|c1=-1*c0"},
        {"wide stereo", noise("pink", 43) + join.arg(noise("pink", 44))},
        {"one side louder", noise("pink", 45) + join.arg(noise("brown", 46, 0.08))},
        {"left only", noise("pink", 47) + ",pan=stereo|c0=c0|c1=0*c0"},
        {"white noise", noise("white", 48) + join.arg(noise("white", 49))},
        {"speech-like bursts", noise("pink", 50) + speech + ",pan=stereo|c0=c0|c1=0.7*c0"},
        {"mono", noise("pink", 51), true},
        {"surround 5.1", noise("pink", 52) + "[a];" + noise("pink", 53, 0.2) + "[b];" +
                             noise("pink", 54, 0.25) + "[c];" + noise("brown", 55, 0.2) + "[d];" +
                             noise("pink", 56, 0.15) + "[e];" + noise("white", 57, 0.1) +
                             "[f];[a][b][c][d][e][f]join=inputs=6:channel_layout=5.1"},
        // The whole band, where the weighting adds its 4 dB above 11 kHz.
        {"full-band pink", full("pink", 58) + join.arg(full("pink", 59))},
        {"full-band white", full("white", 60) + ",pan=stereo|c0=c0|c1=0.5*c0"},
        {"full-band mono", full("pink", 61), true},
        {"full-band 5.1(side)", full("pink", 62) + "[a];" + full("pink", 63) + "[b];" +
                                    full("pink", 64, 0.2) + "[c];" + full("brown", 65, 0.3) +
                                    "[d];" + full("pink", 66, 0.25) + "[e];" +
                                    full("white", 67, 0.1) +
                                    "[f];[a][b][c][d][e][f]join=inputs=6:channel_layout=5.1(side)"},
    };
}

// A table's case name as a test name: letters and digits only.
std::string test_name(const char* name) {
    std::string out;
    bool upper = true;
    for (const char* c = name; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return out;
}

// One case of a table per test, so the slow cases run side by side.
class SourceCase : public Source, public ::testing::WithParamInterface<std::size_t> {};

// What we store is what a loudness meter reads of the song: FFmpeg's meter on the same file
// (a mono file counted on both speakers, as it plays), over the whole band and every channel of
// a 5.1 file. Both our decoders are held to it.
using ReadsWhatAMeterReads = SourceCase;
TEST_P(ReadsWhatAMeterReads, BothDecoders) {
    const Signal c = signal_table().at(GetParam());
    const QString wav = make(c.graph, (QString::fromLatin1(c.name) + ".wav").toUtf8().constData());
    const auto meter = outside::ebur128(wav, c.mono);
    ASSERT_TRUE(meter);
    const QString mka = dir_.file(QString::fromLatin1(c.name) + ".mka");
    ASSERT_TRUE(convert(wav, mka, "copy"));
    const auto by_engine = loudness::measure(wav);
    const auto by_ffmpeg = loudness::measure(mka, outside::tool("ffmpeg"));
    ASSERT_TRUE(by_engine && by_ffmpeg);
    std::printf("%-20s meter %6.2f  engine %+.2f  ffmpeg %+.2f LU\n", c.name, *meter,
                by_engine->lufs - *meter, by_ffmpeg->lufs - *meter);
    EXPECT_NEAR(by_engine->lufs, *meter, 0.2);
    EXPECT_NEAR(by_ffmpeg->lufs, *meter, 0.2);
}
INSTANTIATE_TEST_SUITE_P(Source, ReadsWhatAMeterReads,
                         ::testing::Range(std::size_t{0}, signal_table().size()),
                         [](const auto& one) { return test_name(signal_table()[one.param].name); });

// Files whose loudness follows from the standard's own arithmetic: a 1 kHz tone at half scale
// on both sides; a 5.1 file with sound only in its surrounds, which count 1.41 times the same
// sound in front; one with sound only in its low-frequency channel, which is left out; a mono
// file, which plays on both speakers.
TEST_F(Source, FilesReadTheStandardsArithmetic) {
    const QString pair = outside::noise("pink", 71) + "[a];" + outside::noise("pink", 72) +
                         "[b];[a][b]join=inputs=2:channel_layout=stereo";
    const QString stereo = make(pair, "pair.wav");
    const auto front = loudness::measure(stereo);
    ASSERT_TRUE(front);
    const QString one = make(outside::noise("pink", 73), "one.wav");
    const QString doubled = make(outside::noise("pink", 73) + ",pan=stereo|c0=c0|c1=c0", "two.wav");
    const auto two = loudness::measure(doubled);
    ASSERT_TRUE(two);
    struct Case {
        const char* name;
        QString file;
        double want;
    };
    const QString surrounds = pair + ",pan=5.1|FL=0*c0|FR=0*c0|FC=0*c0|LFE=0*c0|BL=c0|BR=c1";
    const QString side = pair + ",pan=5.1(side)|FL=0*c0|FR=0*c0|FC=0*c0|LFE=0*c0|SL=c0|SR=c1";
    const QString low = pair + ",pan=5.1|FL=0*c0|FR=0*c0|FC=0*c0|LFE=c0|BL=0*c0|BR=0*c0";
    const Case cases[] = {
        {"1 kHz tone",
         make("aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=44100", "tone.wav"), -6.01},
        {"surrounds only", make(surrounds, "surrounds.wav"), front->lufs + 10 * std::log10(1.41)},
        {"surrounds only, FLAC", make(surrounds, "surrounds.flac"),
         front->lufs + 10 * std::log10(1.41)},
        {"side surrounds only", make(side, "side.wav"), front->lufs + 10 * std::log10(1.41)},
        {"low frequencies only", make(low, "low.wav"), -70.0},
        {"mono", one, two->lufs},
    };
    for (const Case& c : cases) {
        const auto m = loudness::measure(c.file);
        ASSERT_TRUE(m) << c.name;
        EXPECT_NEAR(m->lufs, c.want, 0.05) << c.name;
    }
}

// Songs are measured at their own rate: the same sound stored at any rate reads the same.
TEST_F(Source, AnyRateReadsTheSame) {
    const QString graph = outside::noise("pink", 81) + "[a];" + outside::noise("pink", 82) +
                          "[b];[a][b]join=inputs=2:channel_layout=stereo";
    const QString source = make(graph, "source.wav", 6.0);
    const auto at = [&](int rate) {
        const QString out = dir_.file(QStringLiteral("r%1.flac").arg(rate));
        EXPECT_EQ(QProcess::execute(outside::tool("ffmpeg"), {"-v", "error", "-y", "-i", source,
                                                              "-ar", QString::number(rate), out}),
                  0);
        return loudness::measure(out);
    };
    const auto reference = at(48000);
    ASSERT_TRUE(reference);
    for (const int rate : {22050, 32000, 44100, 96000}) {
        const auto m = at(rate);
        ASSERT_TRUE(m) << rate;
        EXPECT_NEAR(m->lufs, reference->lufs, 0.1) << rate;
    }
}

// Both outside meters that read whole files, or none.
bool have_outside_meters() {
    return !outside::tool("loudgain").isEmpty() && !outside::tool("bs1770gain").isEmpty();
}

struct NoiseCase {
    const char* name;
    QString graph;
    double tolerance;
};
std::vector<NoiseCase> noise_table() {
    const QString bursts =
        outside::noise("pink", 7) + ",volume='if(lt(mod(t\\,2)\\,1)\\,1\\,0.001)':eval=frame";
    // In stereo, as the player plays them (the meters read a mono file as one speaker).
    const QString stereo = QStringLiteral(",pan=stereo|c0=c0|c1=0.8*c0");
    return {
        {"pink", outside::noise("pink", 1) + stereo, 0.2},
        {"bursts", bursts + stereo, 0.2},
        {"white", outside::noise("white", 2) + stereo, 0.5},
        {"brown", outside::noise("brown", 3, 0.9) + stereo, 0.5},
    };
}

// Our meter beside the outside meters on band-limited noise, as the same files.
using AgreesWithOutsideMeters = SourceCase;
TEST_P(AgreesWithOutsideMeters, InEveryFileKind) {
    if (!have_outside_meters()) GTEST_SKIP() << "loudgain or bs1770gain is not installed";
    const NoiseCase c = noise_table().at(GetParam());
    for (const char* ext : {"wav", "flac", "ogg", "mp3"}) {
        const QString file =
            make(c.graph, (QStringLiteral("%1.%2").arg(QLatin1String(c.name), QLatin1String(ext)))
                              .toUtf8()
                              .constData());
        const auto ours = loudness::measure(file);
        ASSERT_TRUE(ours) << c.name << ext;
        const auto lg = outside::loudgain(file);
        const auto bs = outside::bs1770gain(file);
        const auto eb = outside::ebur128(file);
        ASSERT_TRUE(lg && bs && eb) << c.name << ext;
        std::printf("%-6s %-4s ours %.2f loudgain %.2f bs1770gain %.2f ebur128 %.2f\n", c.name, ext,
                    ours->lufs, *lg, *bs, *eb);
        EXPECT_NEAR(ours->lufs, *lg, c.tolerance) << c.name << " " << ext;
        EXPECT_NEAR(ours->lufs, *bs, c.tolerance) << c.name << " " << ext;
        EXPECT_NEAR(ours->lufs, *eb, c.tolerance + 0.1) << c.name << " " << ext;
        const auto peak = outside::astats_peak_db(file);
        ASSERT_TRUE(peak);
        EXPECT_NEAR(20 * std::log10(ours->peak), *peak, 0.05) << c.name << " " << ext;
    }
}
INSTANTIATE_TEST_SUITE_P(Source, AgreesWithOutsideMeters,
                         ::testing::Range(std::size_t{0}, noise_table().size()),
                         [](const auto& one) { return test_name(noise_table()[one.param].name); });

// Full-band and bass-heavy sound, where the weighting's shelf and high-pass decide, and both
// sides alike and both apart, read as the outside meters read them.
TEST_F(Source, AgreesWithOutsideMetersOnTheWholeBandAndBothSides) {
    if (!have_outside_meters()) GTEST_SKIP() << "loudgain or bs1770gain is not installed";
    const QString stereo = QStringLiteral(",pan=stereo|c0=c0|c1=0.8*c0");
    for (const auto& [name, graph] :
         {std::pair("fullband", QStringLiteral("anoisesrc=color=white:a=0.3:seed=11:r=44100")),
          std::pair("bass", QStringLiteral("anoisesrc=color=brown:a=0.9:seed=12:r=44100,"
                                           "lowpass=f=150,lowpass=f=150"))}) {
        const QString file =
            make(graph + stereo, (QString::fromLatin1(name) + ".wav").toUtf8().constData());
        EXPECT_NEAR(loudness::measure(file)->lufs, *outside::loudgain(file), 0.2) << name;
    }
    const QString same = make(outside::noise("pink", 8) + ",pan=stereo|c0=c0|c1=c0", "same.wav");
    const QString apart = make(outside::noise("pink", 9) + "[a];" + outside::noise("pink", 10) +
                                   "[b];[a][b]join=inputs=2:channel_layout=stereo",
                               "apart.wav");
    for (const QString& file : {same, apart}) {
        EXPECT_NEAR(loudness::measure(file)->lufs, *outside::loudgain(file), 0.2)
            << file.toStdString();
        EXPECT_NEAR(loudness::measure(file)->lufs, *outside::bs1770gain(file), 0.2)
            << file.toStdString();
    }
}

}  // namespace
