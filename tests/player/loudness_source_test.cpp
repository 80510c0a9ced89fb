#include "player/loudness_source.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstring>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "core/base/zipfile.h"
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
    // At the analysis rate and in mono nothing is resampled or mixed: the stream meter must give
    // exactly what the whole signal gives.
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
    const auto whole = loudness::lufs_of(samples);
    const auto streamed = loudness::measure(wav);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->lufs, whole.lufs);
    EXPECT_EQ(streamed->peak, whole.peak);
    // Out of phase: the mono mix is silent, the peak is not.
    const QString anti = make(outside::noise("pink", 4) + ",pan=stereo|c0=c0|c1=-1*c0", "anti.wav");
    const auto m = loudness::measure(anti);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->lufs, -70.0);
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
// does (M4A, Matroska): both fold many channels to stereo alike and average the two sides.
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

// Our meter beside the outside meters on band-limited noise, as the same files.
TEST_F(Source, AgreesWithOutsideMeters) {
    const bool have_all =
        !outside::tool("loudgain").isEmpty() && !outside::tool("bs1770gain").isEmpty();
    if (!have_all) GTEST_SKIP() << "loudgain or bs1770gain is not installed";
    struct Case {
        const char* name;
        QString graph;
        double tolerance;
    };
    const QString bursts =
        outside::noise("pink", 7) + ",volume='if(lt(mod(t\\,2)\\,1)\\,1\\,0.001)':eval=frame";
    const Case cases[] = {
        {"pink", outside::noise("pink", 1), 0.2},
        {"bursts", bursts, 0.2},
        {"white", outside::noise("white", 2), 0.5},
        {"brown", outside::noise("brown", 3, 0.9), 0.5},
    };
    for (const Case& c : cases) {
        for (const char* ext : {"wav", "flac", "ogg", "mp3"}) {
            const QString file = make(
                c.graph, (QStringLiteral("%1.%2").arg(QLatin1String(c.name), QLatin1String(ext)))
                             .toUtf8()
                             .constData());
            const auto ours = loudness::measure(file);
            ASSERT_TRUE(ours) << c.name << ext;
            const auto lg = outside::loudgain(file);
            const auto bs = outside::bs1770gain(file);
            const auto eb = outside::ebur128(file);
            ASSERT_TRUE(lg && bs && eb) << c.name << ext;
            std::printf("%-6s %-4s ours %.2f loudgain %.2f bs1770gain %.2f ebur128 %.2f\n", c.name,
                        ext, ours->lufs, *lg, *bs, *eb);
            EXPECT_NEAR(ours->lufs, *lg, c.tolerance) << c.name << " " << ext;
            EXPECT_NEAR(ours->lufs, *bs, c.tolerance) << c.name << " " << ext;
            EXPECT_NEAR(ours->lufs, *eb, c.tolerance + 0.1) << c.name << " " << ext;
            const auto peak = outside::astats_peak_db(file);
            ASSERT_TRUE(peak);
            EXPECT_NEAR(20 * std::log10(ours->peak), *peak, 0.05) << c.name << " " << ext;
        }
    }
    // Full-band and bass-heavy sound differ by design (our weighting is not the standard's):
    // their deltas are shown, not held to a bound.
    for (const auto& [name, graph] :
         {std::pair("fullband", QStringLiteral("anoisesrc=color=white:a=0.3:seed=11:r=44100")),
          std::pair("bass", QStringLiteral("anoisesrc=color=brown:a=0.9:seed=12:r=44100,"
                                           "lowpass=f=150,lowpass=f=150"))}) {
        const QString file = make(graph, (QString::fromLatin1(name) + ".wav").toUtf8().constData());
        std::printf("%-8s ours minus loudgain %+.2f LU\n", name,
                    loudness::measure(file)->lufs - *outside::loudgain(file));
    }
    // Stereo: the channels are averaged, the standard adds their energies.
    const QString same = make(outside::noise("pink", 8) + ",pan=stereo|c0=c0|c1=c0", "same.wav");
    const QString apart = make(outside::noise("pink", 9) + "[a];" + outside::noise("pink", 10) +
                                   "[b];[a][b]join=inputs=2:channel_layout=stereo",
                               "apart.wav");
    EXPECT_NEAR(*outside::loudgain(same) - loudness::measure(same)->lufs, 3.01, 0.2);
    EXPECT_NEAR(*outside::bs1770gain(same) - loudness::measure(same)->lufs, 3.01, 0.2);
    EXPECT_NEAR(*outside::loudgain(apart) - loudness::measure(apart)->lufs, 6.02, 0.2);
    EXPECT_NEAR(*outside::bs1770gain(apart) - loudness::measure(apart)->lufs, 6.02, 0.2);
}

}  // namespace
