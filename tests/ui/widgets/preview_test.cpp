#include "ui/widgets/preview.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>

#include "core/base/config.h"
#include "core/base/zipfile.h"
#include "platform/launch.h"
#include "support/raw_zip.h"
#include "support/tempdir.h"
#include "ui/widgets/preview_fakes.h"

namespace {

using paths::Style;
using testsupport::FakeGrabMedia;
using testsupport::FakeLauncher;
using testsupport::FakeTestMedia;
using testsupport::TempDir;

const QString kPlay = QStringLiteral("\u25b6  Test play");
const QString kPause = QStringLiteral("\u23f8  Pause");
const QString kResume = QStringLiteral("\u25b6  Resume");

TEST(FolderPart, KeepsTheSeparatorOnlyAtARoot) {
    struct Case {
        const char* in;
        const char* out;
        Style style;
    };
    for (const Case& c : {
             Case{"D:\\song.mp3", "D:\\", Style::Windows},
             Case{"D:\\Karaoke\\song.mp3", "D:\\Karaoke", Style::Windows},
             Case{"D:/Karaoke/song.mp3", "D:/Karaoke", Style::Windows},
             Case{"song.mp3", "", Style::Windows},
             Case{"\\\\srv\\share\\a.mp3", "\\\\srv\\share\\", Style::Windows},
             Case{"/a.mp3", "/", Style::Posix},
             Case{"/home/dj/a.mp3", "/home/dj", Style::Posix},
         }) {
        EXPECT_EQ(preview::folder_part(QString::fromUtf8(c.in), c.style), QString::fromUtf8(c.out))
            << c.in;
    }
}

// File actions run against a fake launcher and a folder of real files.
class FileActionsTest : public ::testing::Test {
protected:
    FileActionsTest() { preview::set_launcher(&launcher_); }
    ~FileActionsTest() override {
        preview::set_launcher(nullptr);
        preview::set_play_handler({});
    }
    FakeLauncher launcher_;
    TempDir dir_;
};

TEST_F(FileActionsTest, PlayAsksThePlayerFirstThenOnlyMediaGoesToTheDefaultProgram) {
    const QString mp3 = dir_.write(QStringLiteral("Artist - Song.mp3"), "x");
    const QString video = dir_.write(QStringLiteral("Clip.MP4"), "x");
    const QString script = dir_.write(QStringLiteral("setup.exe"), "x");
    const QString text = dir_.write(QStringLiteral("notes.txt"), "x");

    // Nothing there: nothing happens, the player is not asked.
    QStringList asked;
    preview::set_play_handler([&asked](const QString& p) {
        asked << p;
        return p.endsWith(QLatin1String(".mp3"));
    });
    preview::play(QString());
    preview::play(dir_.file(QStringLiteral("gone.mp3")));
    EXPECT_TRUE(asked.isEmpty());

    // The player takes music; it is given the path exactly as the caller wrote it.
    const QString written = dir_.path() + QStringLiteral("//Artist - Song.mp3");
    preview::play(written);
    EXPECT_EQ(asked, QStringList{written});
    EXPECT_TRUE(launcher_.opened.isEmpty());

    // The player declines a video: the default program gets the tidied path.
    preview::play(dir_.path() + QStringLiteral("//Clip.MP4"));
    EXPECT_EQ(launcher_.opened, QStringList{paths::tidy(video)});

    // A player that fails counts as one that declined.
    preview::set_play_handler(
        [](const QString&) -> bool { throw std::runtime_error("no engine"); });
    preview::play(mp3);
    EXPECT_EQ(launcher_.opened.size(), 2);
    EXPECT_EQ(launcher_.opened.back(), paths::tidy(mp3));

    // Anything that is not media is shown in its folder, never run.
    preview::set_play_handler({});
    for (const QString& p : {script, text, dir_.path()}) {
        launcher_.shown.clear();
        preview::play(p);
        ASSERT_EQ(launcher_.shown.size(), 1u) << p.toStdString();
        EXPECT_EQ(launcher_.shown.front(), std::make_pair(paths::tidy(p), true));
    }
    EXPECT_EQ(launcher_.opened.size(), 2);

    // Every media kind goes to the default program when no player is set.
    for (const char* name : {"a.ogg", "b.wma", "c.mkv", "d.webm", "e.zip", "f.CDG"}) {
        const QString p = dir_.write(QLatin1String(name), "x");
        preview::play(p);
        EXPECT_EQ(launcher_.opened.back(), paths::tidy(p)) << name;
    }
}

TEST_F(FileActionsTest, RevealSelectsTheFileOrOpensTheFolderOfAMissingOne) {
    const QString file = dir_.write(QStringLiteral("Songs/Track.mp3"), "x");
    preview::reveal(file);
    preview::reveal(dir_.file(QStringLiteral("Songs/Gone.mp3")));
    preview::reveal(dir_.file(QStringLiteral("Gone folder/Gone.mp3")));
    preview::reveal(QStringLiteral("bare-missing-name.mp3"));
    preview::reveal(QString());
    ASSERT_EQ(launcher_.shown.size(), 2u);
    EXPECT_EQ(launcher_.shown[0], std::make_pair(paths::tidy(file), true));
    EXPECT_EQ(launcher_.shown[1],
              std::make_pair(paths::tidy(dir_.file(QStringLiteral("Songs"))), false));
}

TEST(ExplorerCommand, SelectsWithoutASpaceAfterTheComma) {
    EXPECT_EQ(platform::explorer_command(QStringLiteral("D:\\K\\a b.mp3"), true),
              QStringLiteral("explorer /select,\"D:\\K\\a b.mp3\""));
    EXPECT_EQ(platform::explorer_command(QStringLiteral("D:\\K"), false),
              QStringLiteral("explorer \"D:\\K\""));
}

// Panels built with fake players; the fakes are the ones the last panel made.
class PanelTest : public ::testing::Test {
protected:
    PanelTest() {
        config::override_data_dir(data_.path());
        preview::set_launcher(&launcher_);
        preview::set_test_media_factory([this](QObject* parent) {
            auto* m = new FakeTestMedia(parent);
            m->no_output = no_output_;
            made_.push_back(m);
            return m;
        });
        preview::set_grab_media_factory([this](QObject* parent) {
            auto* m = new FakeGrabMedia(parent);
            grabs_.push_back(m);
            return m;
        });
    }
    ~PanelTest() override {
        preview::set_launcher(nullptr);
        preview::set_test_media_factory({});
        preview::set_grab_media_factory({});
        preview::set_pause_main({});
        // End any grab still running so the next test starts with an idle queue.
        for (FakeGrabMedia* g : grabs_) g->send(preview::GrabMedia::Status::Invalid);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    FakeTestMedia* media(preview::Preview& panel) {
        return static_cast<FakeTestMedia*>(panel.media());
    }
    TempDir data_;
    TempDir dir_;
    FakeLauncher launcher_;
    std::vector<FakeTestMedia*> made_;
    QString no_output_;  // what the players made from now on say they cannot play for
    std::vector<QPointer<FakeGrabMedia>> grabs_;
};

TEST_F(PanelTest, ANewPanelWaitsForAFile) {
    preview::Preview panel;
    EXPECT_EQ(panel.objectName(), QStringLiteral("preview"));
    EXPECT_EQ(panel.width(), 300);
    EXPECT_EQ(panel.picture()->text(), QStringLiteral("Pick a file to see it here"));
    EXPECT_TRUE(panel.name_label()->text().isEmpty());
    EXPECT_TRUE(panel.folder_label()->text().isEmpty());
    EXPECT_TRUE(panel.time_label()->text().isEmpty());
    EXPECT_FALSE(panel.play_button()->isEnabled());
    EXPECT_FALSE(panel.show_button()->isEnabled());
    EXPECT_FALSE(panel.seek_slider()->isEnabled());
    EXPECT_EQ(panel.play_button()->text(), kPlay);
    panel.stop_test();  // before any test play: nothing made
    EXPECT_EQ(panel.media(), nullptr);
}

TEST_F(PanelTest, ThePictureLineSaysWhatKindOfFileItIs) {
    dir_.write(QStringLiteral("Paired.mp3"), "x");
    dir_.write(QStringLiteral("Paired.cdg"), "x");
    dir_.write(QStringLiteral("Lone.mp3"), "x");
    dir_.write(QStringLiteral("Lone only.cdg"), "x");
    dir_.write(QStringLiteral("Pack.ZIP"), "not even a zip");
    dir_.write(QStringLiteral("Song.flac"), "x");
    dir_.write(QStringLiteral("Song.kfn"), "x");
    dir_.write(QStringLiteral("README"), "x");
    QDir().mkpath(dir_.file(QStringLiteral("Folder.mp3")));
    const QString karaoke = QStringLiteral("MP3+G karaoke\nDouble-click or \u25b6 Test play");
    const QString audio = QStringLiteral("Audio\nDouble-click or \u25b6 Test play");
    struct Case {
        const char* name;
        QString picture;
    };
    preview::Preview panel;
    for (const Case& c :
         {Case{"Paired.mp3", karaoke}, Case{"Lone.mp3", audio}, Case{"Lone only.cdg", karaoke},
          Case{"Pack.ZIP", QStringLiteral("MP3+G karaoke (zip)\nDouble-click or \u25b6 Test play")},
          Case{"Song.flac", audio}, Case{"Song.kfn", audio}, Case{"README", audio},
          Case{"Folder.mp3", audio}}) {
        const QString p = dir_.file(QLatin1String(c.name));
        panel.show_file(p);
        EXPECT_EQ(panel.picture()->text(), c.picture) << c.name;
        EXPECT_EQ(panel.name_label()->text(), QLatin1String(c.name));
        EXPECT_EQ(panel.folder_label()->text(), paths::tidy(dir_.path()));
        EXPECT_TRUE(panel.play_button()->isEnabled()) << c.name;
        EXPECT_TRUE(panel.show_button()->isEnabled());
        EXPECT_TRUE(panel.seek_slider()->isEnabled());
    }

    // A missing file: the note on its own line, "Missing", every control off.
    panel.show_file(dir_.file(QStringLiteral("Gone.mp3")));
    EXPECT_EQ(panel.name_label()->text(), QStringLiteral("Gone.mp3"));
    EXPECT_EQ(panel.folder_label()->text(),
              paths::tidy(dir_.path()) + QStringLiteral("\n(this file isn't there any more)"));
    EXPECT_EQ(panel.picture()->text(), QStringLiteral("Missing"));
    EXPECT_FALSE(panel.play_button()->isEnabled());
    EXPECT_FALSE(panel.show_button()->isEnabled());

    // An upper-case video extension is a video: a look at it is on its way.
    dir_.write(QStringLiteral("CLIP.Mp4"), "x");
    panel.show_file(dir_.file(QStringLiteral("CLIP.Mp4")));
    EXPECT_EQ(panel.picture()->text(), QStringLiteral("Loading a look at the video\u2026"));
    EXPECT_TRUE(preview::grabs::busy());

    panel.show_file(QString());
    EXPECT_EQ(panel.picture()->text(), QStringLiteral("Pick a file to see it here"));
    EXPECT_FALSE(panel.play_button()->isEnabled());
}

TEST_F(PanelTest, ShowInFolderRevealsThePathShownAtTheClick) {
    const QString first = dir_.write(QStringLiteral("One.mp3"), "x");
    const QString second = dir_.write(QStringLiteral("Two.mp3"), "x");
    preview::Preview panel;
    panel.show_file(first);
    panel.show_file(second);
    panel.show_button()->click();
    ASSERT_EQ(launcher_.shown.size(), 1u);
    EXPECT_EQ(launcher_.shown.front(), std::make_pair(paths::tidy(second), true));
}

TEST_F(PanelTest, TheMusicOfACdgIsLookedForBesideIt) {
    preview::Preview panel;
    const QString cdg = dir_.write(QStringLiteral("SONG.CDG"), "x");
    EXPECT_TRUE(panel.source_for(cdg).isEmpty());
    const QString ogg = dir_.write(QStringLiteral("SONG.ogg"), "x");
    EXPECT_EQ(panel.source_for(cdg), ogg);
    const QString wav = dir_.write(QStringLiteral("SONG.wav"), "x");
    EXPECT_EQ(panel.source_for(cdg), wav);
    const QString mp3 = dir_.write(QStringLiteral("SONG.MP3"), "x");
    EXPECT_EQ(panel.source_for(cdg), mp3);
    const QString plain = dir_.write(QStringLiteral("Other.flac"), "x");
    EXPECT_EQ(panel.source_for(plain), plain);
}

TEST_F(PanelTest, AZipPlaysFromAPrivateCopyRemovedWhenTheTestStops) {
    const QByteArray music(100000, 'm');
    dir_.write(QStringLiteral("Pair.zip"),
               testsupport::raw_zip({{"Pair.cdg", "graphics"}, {"Pair.MP3", music, false, true}}));
    const QString zip = dir_.file(QStringLiteral("Pair.zip"));
    preview::Preview a;
    preview::Preview b;
    a.test_play(zip);
    b.test_play(zip);
    const QString copy_a = a.temporary_copy();
    const QString copy_b = b.temporary_copy();
    EXPECT_TRUE(copy_a.isEmpty());  // b's test stopped a's and removed its copy
    ASSERT_FALSE(copy_b.isEmpty());
    EXPECT_TRUE(QFileInfo(copy_b).fileName().startsWith(QStringLiteral("velmora_test-")));
    EXPECT_TRUE(copy_b.endsWith(QStringLiteral(".mp3")));
    EXPECT_EQ(media(b)->source(), copy_b);
    QFile f(copy_b);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), music);
    f.close();
    EXPECT_EQ(b.picture()->text(),
              QStringLiteral("MP3+G karaoke (zip)\nDouble-click or \u25b6 Test play"));
    EXPECT_EQ(b.screen()->currentWidget(), b.picture());

    // Playing it again makes a fresh copy and drops the old one.
    b.test_play();
    const QString again = b.temporary_copy();
    EXPECT_NE(again, copy_b);
    EXPECT_FALSE(QFileInfo::exists(copy_b));
    EXPECT_TRUE(QFileInfo::exists(again));

    // Pause and resume work on the copy just as on a plain file.
    b.toggle_test();
    EXPECT_EQ(b.play_button()->text(), kResume);
    b.toggle_test();
    EXPECT_EQ(b.play_button()->text(), kPause);

    b.stop_test();
    EXPECT_FALSE(QFileInfo::exists(again));
    EXPECT_TRUE(media(b)->source().isEmpty());
}

TEST_F(PanelTest, ZipsWithoutMusicOrThatCannotBeReadShowWhy) {
    preview::Preview panel;
    const QString other = dir_.write(QStringLiteral("Music.mp3"), "x");
    panel.test_play(other);
    ASSERT_EQ(panel.play_button()->text(), kPause);

    // A failed test play leaves the other panels alone.
    preview::Preview shown;
    struct Case {
        const char* name;
        QByteArray bytes;
        QString why;
    };
    testsupport::RawMember huge{"Big.mp3", "tiny"};
    huge.claimed_size = 300u << 20;
    for (const Case& c : {
             Case{"NoMusic.zip",
                  testsupport::raw_zip(
                      {{"a.cdg", "x"}, {"b.txt", "x"}, {"c.aac", "x"}, {"d.wma", "x"}}),
                  QStringLiteral("no music inside this file")},
             Case{"Broken.zip", "this is no zip archive", QString()},
             Case{"Huge.zip", testsupport::raw_zip({huge}),
                  QStringLiteral("the music inside is too large to test-play")},
         }) {
        shown.test_play(dir_.write(QLatin1String(c.name), c.bytes));
        const QString text = shown.picture()->text();
        EXPECT_TRUE(text.startsWith(QStringLiteral("Couldn't play this file\n("))) << c.name;
        EXPECT_TRUE(text.endsWith(QLatin1Char(')')));
        if (!c.why.isEmpty()) {
            EXPECT_TRUE(text.contains(c.why)) << text.toStdString();
        }
        EXPECT_LE(text.size(), QStringLiteral("Couldn't play this file\n()").size() + 80);
        EXPECT_EQ(shown.play_button()->text(), kPlay);
        EXPECT_TRUE(shown.temporary_copy().isEmpty());
    }
    EXPECT_EQ(panel.play_button()->text(), kPause);  // still playing
}

TEST_F(PanelTest, OnlyOneThingSoundsAtATime) {
    int paused_main = 0;
    preview::set_pause_main([&paused_main] { ++paused_main; });
    const QString one = dir_.write(QStringLiteral("One.mp3"), "x");
    const QString two = dir_.write(QStringLiteral("Two.ogg"), "x");
    preview::Preview a;
    preview::Preview b;
    a.test_play(one);
    EXPECT_EQ(paused_main, 1);
    b.test_play(two);
    EXPECT_EQ(paused_main, 2);
    EXPECT_EQ(a.play_button()->text(), kPlay);
    EXPECT_EQ(media(a)->state(), preview::TestMedia::State::Stopped);
    EXPECT_EQ(b.play_button()->text(), kPause);

    // Resuming a paused test stops the others and pauses the main player again.
    b.toggle_test();
    EXPECT_EQ(b.play_button()->text(), kResume);
    a.test_play();
    b.toggle_test();
    EXPECT_EQ(b.play_button()->text(), kPause);
    EXPECT_EQ(a.play_button()->text(), kPlay);
    EXPECT_EQ(paused_main, 4);

    // The player page stops every test; a panel can be left out.
    preview::stop_tests(&b);
    EXPECT_EQ(b.play_button()->text(), kPause);
    preview::stop_tests();
    EXPECT_EQ(b.play_button()->text(), kPlay);

    // A pause hook that fails does not stop the test.
    preview::set_pause_main([] { throw std::runtime_error("engine gone"); });
    a.test_play();
    EXPECT_EQ(a.play_button()->text(), kPause);

    // A destroyed panel leaves the list.
    {
        preview::Preview c;
        EXPECT_EQ(preview::testers().size(), 3u);
    }
    EXPECT_EQ(preview::testers().size(), 2u);
    preview::stop_tests();
}

TEST_F(PanelTest, TheTestFollowsTheShownFile) {
    const QString one = dir_.write(QStringLiteral("One.mp3"), "x");
    const QString clip = dir_.write(QStringLiteral("CLIP.MP4"), "x");
    preview::Preview panel;
    panel.test_play(one);
    // Showing the same file again leaves the test alone; another file stops it.
    panel.show_file(one);
    EXPECT_EQ(panel.play_button()->text(), kPause);
    panel.test_play(clip);
    EXPECT_EQ(media(panel)->source(), clip);
    ASSERT_NE(panel.video(), nullptr);
    EXPECT_EQ(panel.screen()->currentWidget(), static_cast<QWidget*>(panel.video()));
    EXPECT_EQ(media(panel)->video, panel.video());
    panel.show_file(one);
    EXPECT_EQ(panel.play_button()->text(), kPlay);
    EXPECT_EQ(panel.screen()->currentWidget(), panel.picture());

    // The end of the media puts the controls back to rest.
    panel.test_play();
    EXPECT_EQ(media(panel)->video, nullptr);
    media(panel)->end();
    EXPECT_EQ(panel.play_button()->text(), kPlay);
    EXPECT_EQ(panel.seek_slider()->value(), 0);
    EXPECT_FALSE(panel.clock()->isActive());

    // A player error is shown, cut to 80 characters.
    panel.test_play();
    media(panel)->fail(QString(200, QLatin1Char('e')));
    EXPECT_EQ(panel.picture()->text(), QStringLiteral("Couldn't play this file\n(") +
                                           QString(80, QLatin1Char('e')) + QLatin1Char(')'));
    panel.test_play();
    media(panel)->fail(QString());
    EXPECT_EQ(panel.picture()->text(), QStringLiteral("Couldn't play this file\n(unknown format)"));

    // Hiding the panel ends the test; a file gone from disk does nothing.
    panel.show();
    panel.test_play();
    panel.hide();
    EXPECT_EQ(panel.play_button()->text(), kPlay);
    QFile::remove(one);
    panel.test_play();
    EXPECT_EQ(panel.play_button()->text(), kPlay);
}

TEST_F(PanelTest, TheClockAndTheSlider) {
    EXPECT_EQ(preview::Preview::time_text(65.9), QStringLiteral("1:05"));
    EXPECT_EQ(preview::Preview::time_text(3723.4), QStringLiteral("62:03"));
    EXPECT_EQ(preview::Preview::time_text(0), QStringLiteral("0:00"));

    const QString one = dir_.write(QStringLiteral("One.mp3"), "x");
    preview::Preview panel;
    panel.test_play(one);
    EXPECT_EQ(panel.clock()->interval(), 250);
    EXPECT_TRUE(panel.clock()->isActive());
    FakeTestMedia* m = media(panel);
    // One beat of the clock, handled.
    QSignalSpy beats(panel.clock(), &QTimer::timeout);
    const auto beat = [&beats] {
        beats.clear();
        ASSERT_TRUE(beats.wait(5000));
    };

    m->position_ms = 65900;  // no duration yet: the position alone, the slider stays
    panel.seek_slider()->setValue(7);
    beat();
    EXPECT_EQ(panel.time_label()->text(), QStringLiteral("1:05"));
    EXPECT_EQ(panel.seek_slider()->value(), 7);
    Q_EMIT panel.seek_slider()->sliderReleased();  // duration 0: no seek
    EXPECT_TRUE(m->sought.empty());

    m->duration_ms = 240000;
    m->position_ms = 30000;
    beat();
    EXPECT_EQ(panel.time_label()->text(), QStringLiteral("0:30 / 4:00"));
    EXPECT_EQ(panel.seek_slider()->value(), 125);

    panel.seek_slider()->setSliderDown(true);  // the user holds the handle
    m->position_ms = 60000;
    beat();
    EXPECT_EQ(panel.seek_slider()->value(), 125);
    EXPECT_EQ(panel.time_label()->text(), QStringLiteral("1:00 / 4:00"));
    panel.seek_slider()->setValue(500);
    panel.seek_slider()->setSliderDown(false);  // the release: seeks
    EXPECT_EQ(m->sought, std::vector<qint64>{120000});
}

}  // namespace

namespace {

// Without a sound output a test play starts nothing: the panel says why, no copy of a zip's
// music is made, and whatever plays elsewhere plays on; with one back, the same file plays.
TEST_F(PanelTest, WithoutASoundDeviceTheTestSaysWhyAndPlaysNothing) {
    int paused_main = 0;
    preview::set_pause_main([&paused_main] { ++paused_main; });
    const QString song = dir_.write(QStringLiteral("Song.mp3"), "x");
    const QString zip =
        dir_.write(QStringLiteral("Pair.zip"),
                   testsupport::raw_zip({{"Pair.mp3", "music"}, {"Pair.cdg", "g"}}));
    no_output_ = QStringLiteral("no sound device was found");
    preview::Preview panel;
    for (const QString& file : {song, zip}) {
        SCOPED_TRACE(file.toStdString());
        panel.test_play(file);
        EXPECT_EQ(panel.picture()->text(),
                  QStringLiteral("Couldn't play this file\n(no sound device was found)"));
        EXPECT_EQ(media(panel)->state(), preview::TestMedia::State::Stopped);
        EXPECT_TRUE(media(panel)->source().isEmpty());
        EXPECT_EQ(panel.play_button()->text(), kPlay);
        EXPECT_EQ(paused_main, 0);
    }
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 2);  // no private copy left

    media(panel)->no_output.clear();
    panel.test_play(song);
    EXPECT_EQ(media(panel)->state(), preview::TestMedia::State::Playing);
    EXPECT_EQ(paused_main, 1);
    panel.stop_test();
}

// The real media player on a machine without a sound device: the test play used to crash in
// the media back end; now the panel says why.
TEST(PreviewSound, TheRealPlayerWithoutASoundDeviceSaysWhy) {
    if (preview::sound_output_missing().isEmpty())
        GTEST_SKIP() << "this machine has a sound device, so the case without one can't be made";
    TempDir data;
    config::override_data_dir(data.path());
    TempDir dir;
    const QString wav = dir.file(QStringLiteral("song.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                                {"-v", "error", "-f", "lavfi", "-i", "sine=d=2", wav}),
              0);
    preview::Preview panel;
    panel.test_play(wav);
    QTest::qWait(800);  // time for the back end to have started, were it started
    EXPECT_EQ(panel.picture()->text(),
              QStringLiteral("Couldn't play this file\n(no sound device was found)"));
    EXPECT_EQ(panel.play_button()->text(), kPlay);
}

}  // namespace
