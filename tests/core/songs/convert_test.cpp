#include "core/songs/convert.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "core/songs/fake_ffmpeg.h"
#include "support/child_main.h"
#include "support/index_disk.h"
#include "support/qt_print.h"
#include "support/small_drive.h"
#include "support/tempdir.h"
#include "support/test_library.h"

namespace {

using testsupport::FakeFfmpeg;
using testsupport::TempDir;
using testsupport::TestLibrary;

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
                   lib_.con(), ff_.path(), src_, dst_, "mp4", "good",
                   [seen](double f) {
                       if (seen) seen->push_back(f);
                   },
                   stop)
            .path;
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

    // Nothing the journal still takes for being made.
    std::int64_t makings() const {
        db::Statement st = lib_.con().prepare(QStringLiteral(
            "SELECT COUNT(*) FROM journal_records WHERE substr(k, 1, 7) = 'making:'"));
        return st.step() ? st.int64(0) : -1;
    }

    FakeFfmpeg ff_;
    TestLibrary lib_;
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
    EXPECT_EQ(makings(), 0);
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
        {"full", fsops::no_space_text(dir_.path())},
        {"tagged", "[b] two"},
        {"blank", ""},
        {"many", "[t] 30"},  // only the last 30 lines are searched
        {"long", QString(200, QLatin1Char('x'))},
    };
    for (const auto& [mode, want] : cases) {
        EXPECT_EQ(failure(mode), want) << mode;
        EXPECT_EQ(left(), QStringList({"Clip.avi"})) << mode;
        EXPECT_EQ(makings(), 0) << mode;
    }
    EXPECT_THROW(convert::convert(lib_.con(), dir_.file("no-ffmpeg"), src_, dst_), convert::Error);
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
        EXPECT_EQ(makings(), 0) << mode;
    }
    // A stop seen when FFmpeg has already finished still wins.
    EXPECT_THROW(run("ok", nullptr, [] { return true; }), convert::Stopped);
    EXPECT_EQ(left(), QStringList({"Clip.avi"}));
    EXPECT_EQ(makings(), 0);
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

// Karaoke names are full of bracket tags and other characters that patterns read as wildcards:
// the pair rule compares names as text, so "[SC]" finds only its own ".cdg", and "[x]" never
// finds "x". A source left with its lyrics gives that reason before anything else is looked at.
TEST(ConvertPairs, TheSoundHalfOfAPairIsFoundByItsNameAsWritten) {
    const struct {
        const char* music;
        const char* lyrics;
        bool pair;
    } cases[] = {
        {"Artist - Song [SC].mp3", "Artist - Song [SC].cdg", true},
        {"Artist - Song [SC].mp3", "Artist - Song S.cdg", false},
        {"Lone [x].mp3", "Lone x.cdg", false},
        {"Star *.mp3", "Star *.cdg", true},
        {"Star *.mp3", "Star 1.cdg", false},
        {"Why?.mp3", "Whyz.cdg", false},
        {"Why?.mp3", "Why?.CDG", true},
        {"100% Hits_01.mp3", "100% Hits_01.Cdg", true},
        {"100% Hits_01.mp3", "100x HitsX01.cdg", false},
        {"Back\\slash.mp3", "Back\\slash.cdg", true},
        {"Back\\slash.mp3", "Backslash.cdg", false},
        {"Brace {a,b}.mp3", "Brace a.cdg", false},
        {"Brace {a,b}.MP3", "Brace {a,b}.cdg", true},
        {"Range [!a-c].mp3", "Range b.cdg", false},
        {"Artist - Song.mp3", "artist - song.cdg", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        TempDir dir;
        const QString folder = QStringLiteral("case%1/").arg(++n);
        const QString music = dir.write(folder + QString::fromUtf8(c.music), "music");
        dir.write(folder + QString::fromUtf8(c.lyrics), "lyrics");
        const QString made = dir.write(folder + QStringLiteral("made.flac"), "copy");
        // No stamp from before: a source that is no pair is kept for that reason instead.
        EXPECT_EQ(convert::keep_reason(music, dir.file("no-ffmpeg"), made, std::nullopt),
                  c.pair ? QStringLiteral("it is the sound half of an MP3+G pair")
                         : QStringLiteral("it changed while it was being converted"))
            << c.music << " / " << c.lyrics;
    }
}

// "Artist - Song.mp3" beside "artist - song.cdg" is a pair: converting the MP3 with the old file
// retired keeps it beside its lyrics, so emptying Quarantine afterwards leaves the song whole.
TEST(ConvertPairs, TheSoundHalfStaysWhateverTheLetterCaseOfItsLyrics) {
    FakeFfmpeg ff;
    ff.set("mode", "ok");
    ff.set("duration", "00:00:02.00");
    ff.set("streams", "  Stream #0:0: Audio: mp3\n");
    TempDir dir;
    const QString root = dir.file(QStringLiteral("Karaoke"));
    const QString mp3 = dir.write(QStringLiteral("Karaoke/Pop/Artist - Song.mp3"), "music");
    dir.write(QStringLiteral("Karaoke/Pop/artist - song.cdg"), "lyrics");
    db::Connection& con = db::connect(dir.file(QStringLiteral("library.db")));
    config::Json settings = config::DEFAULTS();
    settings["library_folders"] = config::Json::array({root.toStdString()});
    scanner::ScanOptions options;
    options.settings = settings;
    scanner::scan(con, {root}, options);
    const QString batch =
        journal::start_batch(con, QStringLiteral("quarantine"),
                             QStringLiteral("Old files replaced by converted copies"));
    const convert::Made made =
        convert::convert(con, ff.path(), mp3, convert::out_path(mp3, "mp3"), "mp3", "good", {}, {},
                         convert::Retire{batch, settings, root});
    EXPECT_EQ(made.kept, QStringLiteral("it is the sound half of an MP3+G pair"));
    EXPECT_FALSE(made.aside.has_value());
    quarantine::purge(con, settings);
    EXPECT_EQ(dir.read(QStringLiteral("Karaoke/Pop/Artist - Song.mp3")), "music");
    EXPECT_EQ(dir.read(QStringLiteral("Karaoke/Pop/artist - song.cdg")), "lyrics");
    EXPECT_FALSE(dir.exists(QStringLiteral("Karaoke - Quarantine")));
}

// A conversion in the library as a child process of this binary: "VELMORA_CRASH_DIR" holds the
// database and the library folder "Karaoke" with "Old.avi", "VELMORA_FFMPEG" the stand-in to run.
// Converts to MP4 and retires the source (with "VELMORA_KEEP_OLD" set, keeps it and indexes the new
// file under the library folder), stopped hard at the `VELMORA_KILL_AT`th change of the disk
// (exit 77; 0: never), or, with "VELMORA_EXIT_AT_MOVED" set, right after the journal's first
// move of a file; or finished (exit 78).
int convert_killed() {
    const QString dir = QString::fromLocal8Bit(qgetenv("VELMORA_CRASH_DIR"));
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    const QString root = dir + QStringLiteral("/Karaoke");
    config::Json settings = config::DEFAULTS();
    settings["library_folders"] = config::Json::array({root.toStdString()});
    const QString src = root + QStringLiteral("/Pop/Old.avi");
    if (const int step = qEnvironmentVariableIntValue("VELMORA_KILL_AT"); step > 0)
        fsops::kill_at(step);
    if (qEnvironmentVariableIsSet("VELMORA_EXIT_AT_MOVED")) {
        journal::set_step_hook([](journal::Step step) {
            if (step == journal::Step::Moved) std::_Exit(77);
        });
    }
    std::optional<convert::Retire> retire;
    if (!qEnvironmentVariableIsSet("VELMORA_KEEP_OLD")) {
        const QString batch =
            journal::start_batch(con, QStringLiteral("quarantine"),
                                 QStringLiteral("Old files replaced by converted copies"));
        retire = convert::Retire{batch, settings, root};
    }
    try {
        convert::convert(con, QString::fromLocal8Bit(qgetenv("VELMORA_FFMPEG")), src,
                         convert::out_path(src, "mp4"), "mp4", "good", {}, {}, retire, root);
    } catch (const fsops::Killed&) {
        std::_Exit(77);
    }
    std::_Exit(78);
}
const testsupport::ChildMainRegistrar convert_child("convert-killed", &convert_killed);

class ConvertKilled : public ::testing::Test {
protected:
    ConvertKilled() {
        ff_.set("duration", "00:00:02.00");
        ff_.set("streams.avi", "  Stream #0:0: Video: mpeg4\n  Stream #0:1: Audio: mp3\n");
        ff_.set("streams.mp4", "  Stream #0:0: Video: h264\n  Stream #0:1: Audio: aac\n");
    }
    // Starts the child on a fresh library holding "Pop/Old.avi", indexed; with `keep_old`, the
    // conversion keeps the old file.
    void start(QProcess& child, const char* mode, int kill_at, bool keep_old = false,
               bool exit_at_moved = false) {
        keep_old_ = keep_old;
        dir_ = std::make_unique<TempDir>();
        root_ = dir_->file(QStringLiteral("Karaoke"));
        src_ = dir_->write(QStringLiteral("Karaoke/Pop/Old.avi"), "an old video");
        dir_->write(QStringLiteral("Karaoke/Pop/Old.cdg"), "not its partner");
        ff_.set("mode", mode);
        QFile::remove(ff_.dir().file(QStringLiteral("bin/pid")));
        scan();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_CRASH_DIR"), dir_->path());
        env.insert(QStringLiteral("VELMORA_FFMPEG"), ff_.path());
        env.insert(QStringLiteral("VELMORA_KILL_AT"), QString::number(kill_at));
        if (keep_old) env.insert(QStringLiteral("VELMORA_KEEP_OLD"), QStringLiteral("1"));
        if (exit_at_moved) env.insert(QStringLiteral("VELMORA_EXIT_AT_MOVED"), QStringLiteral("1"));
        env.insert(QString::fromLatin1(testsupport::kChildVariable),
                   QStringLiteral("convert-killed"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
    }
    db::Connection& con() const { return db::connect(dir_->file(QStringLiteral("library.db"))); }
    void scan() {
        scanner::ScanOptions options;
        options.settings = config::DEFAULTS();
        options.settings["library_folders"] = config::Json::array({root_.toStdString()});
        scanner::scan(con(), {root_}, options);
    }
    // Every file under `folder`, relative to the run's folder, sorted.
    QStringList files_under(const QString& folder) const {
        QStringList out;
        for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            out << QDir(dir_->path()).relativeFilePath(it.next());
        out.sort();
        return out;
    }
    QStringList column(const QString& sql) const {
        db::Statement st = con().prepare(sql);
        QStringList out;
        while (st.step()) out << st.text(0);
        return out;
    }
    // After the next start's recovery (and again after a scan): the old video in its place with
    // nothing new, or the new one in its place and the old one in Quarantine (beside it when the
    // old file is kept), listed there for emptying; the index holds exactly the library's files
    // and the journal nothing unsettled.
    // Returns whether the new one stands.
    bool expect_whole_after_restart() {
        journal::recover(con());
        // Nothing scans by itself at start: the index is already the disk.
        EXPECT_EQ(testsupport::index_vs_disk(con(), root_), QStringList());
        scan();
        const QStringList library = files_under(root_);
        const QStringList quarantined =
            files_under(dir_->file(QStringLiteral("Karaoke - Quarantine")));
        const QStringList old_state{"Karaoke/Pop/Old.avi", "Karaoke/Pop/Old.cdg"};
        const QStringList new_state =
            keep_old_
                ? QStringList{"Karaoke/Pop/Old.avi", "Karaoke/Pop/Old.cdg", "Karaoke/Pop/Old.mp4"}
                : QStringList{"Karaoke/Pop/Old.cdg", "Karaoke/Pop/Old.mp4"};
        const bool now_new = library != old_state;
        if (!now_new || keep_old_) {
            EXPECT_TRUE(quarantined.isEmpty()) << quarantined.join(", ").toStdString();
            if (now_new) {
                EXPECT_EQ(library, new_state);
            }
        } else {
            EXPECT_EQ(library, new_state);
            EXPECT_EQ(quarantined, QStringList({"Karaoke - Quarantine/Pop/Old.avi"}));
            EXPECT_EQ(dir_->read(QStringLiteral("Karaoke - Quarantine/Pop/Old.avi")),
                      "an old video");
        }
        QStringList listed;
        for (const quarantine::Listed& l : quarantine::listing(con()))
            listed << QDir(dir_->path()).relativeFilePath(l.path);
        listed.sort();
        EXPECT_EQ(listed, quarantined);
        QStringList indexed;
        for (const QString& p : column(QStringLiteral("SELECT path FROM files ORDER BY path")))
            indexed << QDir(dir_->path()).relativeFilePath(p);
        EXPECT_EQ(indexed, library);
        EXPECT_EQ(column(QStringLiteral("SELECT id FROM journal WHERE state='planned'")),
                  QStringList());
        EXPECT_EQ(column(QStringLiteral(
                      "SELECT k FROM journal_records WHERE substr(k, 1, 7) = 'making:' OR "
                      "substr(k, 1, 7) = 'placing'")),
                  QStringList());
        return now_new;
    }

    FakeFfmpeg ff_;
    std::unique_ptr<TempDir> dir_;
    QString root_;
    QString src_;
    bool keep_old_ = false;
};

// A conversion stopped hard at any change of the disk leaves, after the next start, the old
// video where it was or the new one in its place with the old one in Quarantine: never both in
// the library, never neither, never a temporary.
TEST_F(ConvertKilled, AtEachStepTheOldSongOrTheNewOneStands) {
    int finished_at = 0;
    int old_kept = 0;
    int new_kept = 0;
    for (int step = 1; step < 30 && finished_at == 0; ++step) {
        SCOPED_TRACE(step);
        QProcess child;
        start(child, "ok", step);
        ASSERT_TRUE(child.waitForFinished(60000));
        ASSERT_TRUE(child.exitCode() == 77 || child.exitCode() == 78)
            << child.readAllStandardError().toStdString();
        if (child.exitCode() == 78) finished_at = step;
        ++(expect_whole_after_restart() ? new_kept : old_kept);
    }
    EXPECT_GT(finished_at, 2);
    // Kills before the plan keep the old video; the plan once made is carried through.
    EXPECT_GT(old_kept, 0);
    EXPECT_GT(new_kept, 1);
    EXPECT_EQ(files_under(root_), QStringList({"Karaoke/Pop/Old.cdg", "Karaoke/Pop/Old.mp4"}));
}

// Kept beside its converted copy, the old video stays whatever the kill, and the new file, once it
// stands, is in the index without a scan: also when the program is killed right after placing it.
TEST_F(ConvertKilled, KeepingTheOldFileTheNewOneIsIndexedWithItsPlace) {
    int finished_at = 0;
    int new_kept = 0;
    for (int step = 1; step < 30 && finished_at == 0; ++step) {
        SCOPED_TRACE(step);
        QProcess child;
        start(child, "ok", step, /*keep_old=*/true);
        ASSERT_TRUE(child.waitForFinished(60000));
        ASSERT_TRUE(child.exitCode() == 77 || child.exitCode() == 78)
            << child.readAllStandardError().toStdString();
        if (child.exitCode() == 78) finished_at = step;
        if (expect_whole_after_restart()) ++new_kept;
    }
    EXPECT_GT(finished_at, 1);
    EXPECT_EQ(new_kept, 1);
    {
        SCOPED_TRACE("killed once the new file stands");
        QProcess child;
        start(child, "ok", 0, /*keep_old=*/true, /*exit_at_moved=*/true);
        ASSERT_TRUE(child.waitForFinished(60000));
        ASSERT_EQ(child.exitCode(), 77) << child.readAllStandardError().toStdString();
        EXPECT_TRUE(expect_whole_after_restart());
    }
}

#ifdef Q_OS_LINUX
// Whether process `pid` is gone (or only waits to be reaped).
bool gone(const QString& pid) {
    QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

// The program killed while FFmpeg writes: FFmpeg ends with it, and the next start removes what
// it wrote, so the scan never indexes half a video.
TEST_F(ConvertKilled, FfmpegEndsWithTheProgramAndItsTemporaryGoesAtStart) {
    QProcess child;
    start(child, "stall", 0);
    const QString part = root_ + QStringLiteral("/Pop/Old.mp4.part.mp4");
    const QString pid_file = ff_.dir().file(QStringLiteral("bin/pid"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo(part).size() > 0 && QFileInfo(pid_file).size() > 0; }, 20000));
    const QString pid = QString::fromLatin1(ff_.dir().read(QStringLiteral("bin/pid"))).trimmed();
    ASSERT_FALSE(gone(pid));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone(pid); }, 5000)) << "FFmpeg " << pid.toStdString();
    if (!gone(pid)) ::kill(pid.toInt(), SIGKILL);  // not to leave it running after the test
    EXPECT_TRUE(QFileInfo::exists(part));
    expect_whole_after_restart();
    EXPECT_EQ(files_under(root_), QStringList({"Karaoke/Pop/Old.avi", "Karaoke/Pop/Old.cdg"}));
}
#endif

// The real FFmpeg on clips made here: the converted files hold the format's streams, play as
// long as the source and decode without a message.
TEST(ConvertReal, ConvertedFilesAreWhatTheyClaim) {
    const QString ff = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString probe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (ff.isEmpty() || probe.isEmpty()) GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    TempDir d;
    testsupport::TestLibrary lib;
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
        const QString out = convert::convert(lib.con(), ff, src, convert::out_path(src, fmt), fmt,
                                             "good", [&](double f) { seen.push_back(f); })
                                .path;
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

// A library drive with 0 to 200 KB left: the real FFmpeg runs out of room, and the host is told
// the drive is full in the program's own sentence, never FFmpeg's "Conversion failed!"; nothing
// is left behind on the drive.
TEST(ConvertReal, AFullLibraryDriveIsSaidAsSuch) {
    const QString ff = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ff.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir d;
    const QString mount = d.file("drive");
    testsupport::SmallDrive drive(mount, 8192);
    if (!drive.mounted()) GTEST_SKIP() << testsupport::SmallDrive::why_not();
    testsupport::TestLibrary lib;
    const QString folder = mount + QStringLiteral("/Karaoke");
    QDir().mkpath(folder);
    // Noise: a source that fits the drive, and far more than 200 KB as a good MP4.
    const QString src = folder + QStringLiteral("/Old clip.avi");
    ASSERT_EQ(QProcess::execute(ff, {"-v",        "error",
                                     "-f",        "lavfi",
                                     "-i",        "color=s=320x240:d=3:r=25,noise=alls=100:allf=t",
                                     "-f",        "lavfi",
                                     "-i",        "sine=f=440:d=3",
                                     "-shortest", "-c:v",
                                     "mpeg4",     "-q:v",
                                     "31",        "-c:a",
                                     "pcm_u8",    "-ar",
                                     "8000",      src}),
              0);
    ASSERT_LT(QFileInfo(src).size(), 4 << 20);
    const QString filler = mount + QStringLiteral("/filler");
    for (const int free_kb : {0, 100, 200}) {
        SCOPED_TRACE(free_kb);
        QFile::remove(filler);
        drive.fill();
        ASSERT_TRUE(QFile::resize(filler, QFileInfo(filler).size() - free_kb * 1024));
        QString said;
        try {
            convert::convert(lib.con(), ff, src, convert::out_path(src, "mp4"), "mp4", "good");
            said = QStringLiteral("<converted>");
        } catch (const convert::Failed& e) {
            said = e.text();
        }
        EXPECT_EQ(said, fsops::no_space_text(folder));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({"Old clip.avi"}));
    }
}

}  // namespace
