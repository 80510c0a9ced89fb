#include "core/songs/convert.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "core/base/config.h"
#include "core/songs/fake_ffmpeg.h"
#include "support/qt_print.h"
#include "support/tempdir.h"

namespace {

using testsupport::FakeFfmpeg;
using testsupport::TempDir;

TEST(Convert, FindsFfmpegBesideTheProgramFirst) {
    TempDir app;
    config::override_app_dir(app.path());
    QDir().mkpath(app.file("bin/ffmpeg.exe"));  // a folder does not count
    app.write("bin/ffmpeg", "x");
    EXPECT_EQ(convert::ffmpeg_path(), app.file("bin/ffmpeg"));
    QDir(app.file("bin/ffmpeg.exe")).removeRecursively();
    app.write("bin/ffmpeg.exe", "x");
    EXPECT_EQ(convert::ffmpeg_path(), app.file("bin/ffmpeg.exe"));
    EXPECT_EQ(convert::install(), convert::ffmpeg_path());
    config::override_app_dir(QString());
}

TEST(Convert, OutPathNeverNamesAnExistingFileOrTheSource) {
    TempDir d;
    const QString v = d.path() + QStringLiteral("/V/");
    QDir().mkpath(v);
    EXPECT_EQ(convert::out_path(v + "Clip.mkv", "flac"), v + "Clip.flac");
    d.write("V/Clip.mp4", "x");
    EXPECT_EQ(convert::out_path(v + "Clip.avi", "mp4"), v + "Clip (converted).mp4");
    QDir().mkpath(v + "Clip (converted).mp4");  // a folder is taken too
    EXPECT_EQ(convert::out_path(v + "Clip.avi", "mp4"), v + "Clip (converted 2).mp4");
    EXPECT_EQ(convert::out_path(v + "Other.MP4", "mp4"), v + "Other (converted).mp4");
    EXPECT_EQ(convert::out_path(v + ".hidden", "mp3"), v + ".hidden.mp3");
    EXPECT_THROW(convert::out_path(v + "a.avi", "avi"), convert::Error);
}

TEST(Convert, CommandLines) {
    const auto words = [](const QStringList& l) { return l.join(QLatin1Char(' ')); };
    EXPECT_EQ(words(convert::command("ff", "s", "d", "mp4", "good")),
              "ff -hide_banner -nostdin -y -i s -map 0:v:0? -map 0:a:0? -c:v libx264 -preset "
              "veryfast -crf 21 -pix_fmt yuv420p -vf scale=trunc(iw/2)*2:trunc(ih/2)*2 -c:a aac "
              "-b:a 192k -movflags +faststart -progress pipe:1 -nostats d");
    EXPECT_EQ(words(convert::command("ff", "s", "d", "mp3", "best")),
              "ff -hide_banner -nostdin -y -i s -vn -c:a libmp3lame -b:a 320k -progress pipe:1 "
              "-nostats d");
    EXPECT_EQ(convert::command("ff", "s", "d", "flac", "good"),
              convert::command("ff", "s", "d", "flac", "best"));
    EXPECT_EQ(convert::command("ff", "s", "d", "webm", "best"),
              convert::command("ff", "s", "d", "mp4", "best"));
    EXPECT_THROW(convert::command("ff", "s", "d", "flac", "fast"), convert::Error);
}

TEST(Convert, DurationAndReason) {
    EXPECT_DOUBLE_EQ(convert::parse_duration("  Duration: 01:02:03.50, start: 0.000000"), 3723.5);
    EXPECT_DOUBLE_EQ(convert::parse_duration("  Duration: N/A, start"), 0.0);
    const std::pair<QStringList, QString> cases[] = {
        {{"real problem\n", "[x] tag\n", "[y] tag\n"}, "real problem"},
        {{"[a] one\n", "[b] two \n"}, "[b] two"},
        {{"[a] one\n", "  \n"}, ""},
        {{}, "unknown problem"},
        {{QString(300, QLatin1Char('x'))}, QString(200, QLatin1Char('x'))},
    };
    for (const auto& [tail, want] : cases) EXPECT_EQ(convert::reason(tail), want);
}

// What a conversion must keep before its source may go: every stream kind, as often as the
// source has it.
TEST(Convert, StreamsAndWhatACopyLacks) {
    const QString described =
        "Input #0, avi, from 'a.avi':\n"
        "  Duration: 00:00:02.00, start: 0.000000, bitrate: 1 kb/s\n"
        "  Stream #0:0: Video: mpeg4 (FMP4 / 0x34504D46), yuv420p, 160x120\n"
        "  Stream #0:1(eng): Audio: pcm_s16le, 44100 Hz, mono\n"
        "  Stream #0:2[0x1c0]: Audio: mp2, 48000 Hz, stereo\n"
        "  Stream #0:3(eng): Subtitle: subrip\n"
        "  Stream #0:4: Data: bin_data\n"
        "  Stream #0:5: Video: mjpeg (Baseline), yuvj420p, 500x500 (attached pic)\n"
        "Input #1, wav, from 'b.wav':\n"
        "  Stream #1:0: Audio: pcm_s16le\n";
    const convert::Streams all = convert::parse_streams(described);
    EXPECT_EQ(all, (convert::Streams{1, 2, 1, 1}));
    EXPECT_EQ(convert::parse_streams(described, 1), (convert::Streams{0, 1, 0, 0}));
    EXPECT_EQ(convert::parse_streams("nothing here"), convert::Streams{});

    const std::pair<convert::Streams, QString> copies[] = {
        {{1, 2, 1, 1}, ""},
        {{2, 3, 1, 1}, ""},
        {{0, 2, 1, 1}, "the new file has no video"},
        {{1, 1, 1, 1}, "the new file keeps 1 of the 2 sound streams"},
        {{1, 2, 0, 1}, "the new file has no subtitles"},
        {{1, 2, 1, 0}, "the new file has no cover picture"},
    };
    for (const auto& [copy, why] : copies) EXPECT_EQ(convert::lacks(all, copy), why);
}

class FakeRun : public ::testing::Test {
protected:
    QString run(const char* mode, std::vector<double>* seen = nullptr,
                const core::ShouldStop& stop = {}) {
        ff_.set("mode", mode);
        return convert::convert(
            ff_.path(), src_, dst_, "mp4", "good",
            [seen](double f) {
                if (seen) seen->push_back(f);
            },
            stop);
    }
    QString failure(const char* mode) {
        try {
            run(mode);
        } catch (const convert::Failed& e) {
            return e.text();
        }
        return QStringLiteral("<no failure>");
    }
    QStringList left() const { return QDir(dir_.path()).entryList(QDir::Files, QDir::Name); }

    FakeFfmpeg ff_;
    TempDir dir_;
    QString src_ = dir_.write("Clip.avi", "source");
    QString dst_ = dir_.file("Clip.mp4");
};

TEST_F(FakeRun, CleanRunReportsProgressAndLeavesNoPartFile) {
    ff_.set("duration", "00:00:02.00");
    std::vector<double> seen;
    EXPECT_EQ(run("ok", &seen), dst_);
    EXPECT_EQ(seen, (std::vector<double>{0.5, 0.5, 0.0, 1.0}));
    EXPECT_EQ(left(), QStringList({"Clip.avi", "Clip.mp4"}));
    EXPECT_EQ(dir_.read("Clip.avi"), "source");
    // Without a duration the fraction is the seconds written, capped at 1.
    QFile::remove(dst_);
    ff_.set("duration", "N/A");
    seen.clear();
    run("ok", &seen);
    EXPECT_EQ(seen, (std::vector<double>{1.0, 1.0, 0.0, 1.0}));
}

TEST_F(FakeRun, NeverReplacesAFileThatAppearedAtTheTarget) {
    dir_.write("Clip.mp4", "someone else's");
    EXPECT_EQ(run("ok"), dir_.file("Clip (converted).mp4"));
    EXPECT_EQ(dir_.read("Clip.mp4"), "someone else's");
    EXPECT_EQ(left(), QStringList({"Clip (converted).mp4", "Clip.avi", "Clip.mp4"}));
}

TEST_F(FakeRun, FailuresCarryTheReasonAndCleanUp) {
    const std::pair<const char*, QString> cases[] = {
        {"empty", "Conversion failed!"},
        {"silent", "unknown problem"},
        {"tagged", "[b] two"},
        {"blank", ""},
        {"many", "[t] 30"},  // only the last 30 lines are searched
        {"long", QString(200, QLatin1Char('x'))},
    };
    for (const auto& [mode, want] : cases) {
        EXPECT_EQ(failure(mode), want) << mode;
        EXPECT_EQ(left(), QStringList({"Clip.avi"})) << mode;
    }
    EXPECT_THROW(convert::convert(dir_.file("no-ffmpeg"), src_, dst_), convert::Error);
}

TEST_F(FakeRun, AFloodOfErrorOutputIsNotKept) { EXPECT_EQ(run("flood"), dst_); }

TEST_F(FakeRun, StopReachesABusyOrStalledFfmpegWithinHalfASecond) {
    for (const char* mode : {"busy", "stall"}) {
        // The stop is asked 300 ms after the start (a clock, not a second thread: the run
        // starts child processes).
        QElapsedTimer t;
        t.start();
        EXPECT_THROW(run(mode, nullptr, [&] { return t.elapsed() >= 300; }), convert::Stopped)
            << mode;
        EXPECT_LT(t.elapsed() - 300, 500) << mode;
        EXPECT_EQ(left(), QStringList({"Clip.avi"})) << mode;
    }
    // A stop seen when FFmpeg has already finished still wins.
    EXPECT_THROW(run("ok", nullptr, [] { return true; }), convert::Stopped);
    EXPECT_EQ(left(), QStringList({"Clip.avi"}));
}

TEST_F(FakeRun, StreamsComeFromTheProbeOfThatFile) {
    ff_.set("streams.avi", "  Stream #0:0: Video: mpeg4\n  Stream #0:1: Audio: mp3\n");
    ff_.set("streams", "  Stream #0:0: Audio: aac\n");
    EXPECT_EQ(convert::streams(ff_.path(), src_), (convert::Streams{1, 1, 0, 0}));
    EXPECT_EQ(convert::streams(ff_.path(), dst_), (convert::Streams{0, 1, 0, 0}));
    EXPECT_EQ(convert::streams(ff_.path(), QStringList{src_, dst_}),
              (std::vector<convert::Streams>{{1, 1, 0, 0}, {0, 1, 0, 0}}));
    ff_.set("mode", "stallprobe");
    EXPECT_EQ(convert::streams(ff_.path(), src_, 300), std::nullopt);
    EXPECT_THROW(convert::streams(dir_.file("no-ffmpeg"), src_), convert::Error);
}

TEST_F(FakeRun, TheDurationProbeHasATimeLimit) {
    ff_.set("mode", "stallprobe");
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(convert::duration(ff_.path(), src_, 300), 0.0);
    EXPECT_LT(t.elapsed(), 2000);
}

// The real FFmpeg on clips made here: the converted files hold the format's streams, play as
// long as the source and decode without a message.
TEST(ConvertReal, ConvertedFilesAreWhatTheyClaim) {
    const QString ff = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString probe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (ff.isEmpty() || probe.isEmpty()) GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    TempDir d;
    const QString src = d.file("Old clip.avi");
    ASSERT_EQ(
        QProcess::execute(
            ff, {"-v", "error", "-f", "lavfi", "-i", "testsrc=d=2:s=161x121:r=10", "-f", "lavfi",
                 "-i", "sine=f=440:d=2", "-shortest", "-c:v", "mpeg4", "-c:a", "pcm_s16le", src}),
        0);
    const std::pair<const char*, const char*> formats[] = {
        {"mp4", "video,audio"}, {"mp3", "audio"}, {"flac", "audio"}};
    for (const auto& [fmt, streams] : formats) {
        std::vector<double> seen;
        const QString out = convert::convert(ff, src, convert::out_path(src, fmt), fmt, "good",
                                             [&](double f) { seen.push_back(f); });
        ASSERT_FALSE(seen.empty()) << fmt;
        const std::optional<convert::Streams> had = convert::streams(ff, src);
        const std::optional<convert::Streams> has = convert::streams(ff, out);
        ASSERT_TRUE(had && has) << fmt;
        EXPECT_EQ(*had, (convert::Streams{1, 1, 0, 0}));
        EXPECT_EQ(convert::lacks(*had, *has), QLatin1String(fmt) == QLatin1String("mp4")
                                                  ? QString()
                                                  : QStringLiteral("the new file has no video"))
            << fmt;
        // The last report is the end, or (newer FFmpeg) the start of the last 0.1 s frame.
        EXPECT_NEAR(seen.back(), 1.0, 0.1 + 1e-9) << fmt;
        QProcess p;
        p.start(probe, {"-v", "error", "-show_entries", "stream=codec_type:format=duration", "-of",
                        "csv=p=0", out});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 2) << fmt;
        EXPECT_EQ(lines.mid(0, lines.size() - 1).join(QLatin1Char(',')), QLatin1String(streams));
        EXPECT_NEAR(lines.back().toDouble(), 2.0, 0.1) << fmt;
        QProcess dec;
        dec.start(ff, {"-v", "error", "-i", out, "-f", "null", "-"});
        ASSERT_TRUE(dec.waitForFinished(60000));
        EXPECT_EQ(dec.exitCode(), 0);
        EXPECT_TRUE(dec.readAllStandardError().isEmpty()) << fmt;
    }
    EXPECT_FALSE(
        QDir(d.path()).entryList().join(QLatin1Char('|')).contains(QLatin1String(".part")));
}

}  // namespace
