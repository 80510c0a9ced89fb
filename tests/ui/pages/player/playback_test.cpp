#include "ui/pages/player/playback.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>

#include "core/library/db.h"
#include "player/engine.h"
#include "player/output.h"
#include "support/child_main.h"
#include "support/settle.h"
#include "support/song_files.h"
#include "ui/pages/player/media.h"
#include "ui/pages/player/play_log.h"
#include "ui/pages/player/player_fixtures.h"
#include "ui/pages/player/up_next.h"
#include "ui/shell/worker.h"
#include "ui/widgets/media_player.h"

namespace {

// A sound card the test pulls by hand; it keeps every frame it was given.
class HandDevice : public output::Device {
public:
    class Stream : public output::Stream {
    public:
        void close() override {}
    };
    std::unique_ptr<output::Stream> open(output::Pull pull) override {
        std::lock_guard<std::mutex> hold(lock);
        pull_ = std::move(pull);
        return std::make_unique<Stream>();
    }
    // Pulls `seconds` of sound in 60 ms requests, as the card would.
    void run(double seconds) {
        const auto total = static_cast<std::int64_t>(seconds * 44100);
        std::vector<float> block(2646 * 2);
        for (std::int64_t done = 0; done < total; done += 2646) {
            pull_(block.data(), 2646);
            if (keep) out.insert(out.end(), block.begin(), block.end());
        }
    }
    std::mutex lock;
    bool keep = false;
    std::vector<float> out;

private:
    output::Pull pull_;
};

// A media player that records what it is asked.
class FakeMedia : public player::Media {
public:
    explicit FakeMedia(QObject* parent) : Media(parent) { ++made; }
    void set_source(const QString& file) override { source = file; }
    void play() override { st = State::Playing; }
    void pause() override { st = State::Paused; }
    void stop() override {
        st = State::Stopped;
        pos = 0;
    }
    State state() const override { return st; }
    qint64 duration() const override { return 240000; }
    qint64 position() const override { return pos; }
    void set_position(qint64 ms) override { pos = ms; }
    float volume() const override { return vol; }
    void set_volume(float v) override { vol = v; }
    QWidget* video_widget(QWidget* parent) override {
        if (!video) video = new QWidget(parent);
        return video;
    }
    QString missing() const override { return why_missing; }
    void emit_end() { Q_EMIT ended(); }
    void emit_error(const QString& m) { Q_EMIT error(m); }
    void emit_frame(bool valid) { Q_EMIT frame(valid); }

    static inline int made = 0;
    static inline QString why_missing;  // as the real one says when its module is missing
    QString source;
    State st = State::Stopped;
    qint64 pos = 0;
    float vol = 1.0f;
    QWidget* video = nullptr;
};

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The same on every machine: a sound device is there unless a test says otherwise.
        media_player::force_sound_missing(QString());
        FakeMedia::made = 0;
        FakeMedia::why_missing.clear();
        player::set_media_factory([this](QObject* parent) {
            media = new FakeMedia(parent);
            return media;
        });
        device = std::make_shared<HandDevice>();
        engine::Engine::Options o;
        o.device = device;
        engine = std::make_unique<engine::Engine>(o);
        engine->start_device();
        up = std::make_unique<player::UpNext>(*env.ctx);

        screen.addWidget(&spec);
        screen.addWidget(&cdgview);
        for (int i = 0; i < 10; ++i) {
            sliders.push_back(std::make_unique<QSlider>());
            sliders.back()->setRange(-12, 12);
        }
        for (const engine::Preset& p : engine::PRESETS) preset.addItem(p.name);
        preset.addItem("Custom");
        vol.setRange(0, 100);
        vol.setValue(80);
        seek.setRange(0, 1000);
        xfade_s.setRange(1, 12);
        xfade_s.setValue(5);
        autoplay.setChecked(true);
        eq_on.setChecked(true);
        level_on.setChecked(true);

        player::Controls c;
        c.now = &now;
        c.eq_note = &eq_note;
        c.vid_note = &vid_note;
        c.ext_btn = &ext_btn;
        c.conv_btn = &conv_btn;
        c.screen = &screen;
        c.spec = &spec;
        c.cdgview = &cdgview;
        c.t_now = &t_now;
        c.t_len = &t_len;
        c.seek = &seek;
        c.b_stop = &b_stop;
        c.shuffle = &shuffle;
        c.repeat = &repeat;
        c.autoplay = &autoplay;
        c.xfade = &xfade;
        c.xfade_s = &xfade_s;
        for (auto& s : sliders) c.sliders.push_back(s.get());
        c.eq_on = &eq_on;
        c.preset = &preset;
        c.key_lbl = &key_lbl;
        c.vol = &vol;
        c.level_on = &level_on;
        c.level_lbl = &level_lbl;
        c.results = &results;
        c.set_play_icon = [this](bool on) { icon = on; };
        c.playing_badge = [this](bool on) { badge = on; };
        c.set_cdg = [this](std::shared_ptr<cdg::CDG> g) { cdg = std::move(g); };
        c.cdg = [this] { return cdg; };
        c.set_peaks = [this](const std::optional<std::vector<double>>& p) { peaks = p; };
        c.show_wave = [this](bool on) { wave_shown = on; };
        c.wave_pos = [this](double f) { wave_at = f; };
        pb = std::make_unique<player::Playback>(*env.ctx, *up, *engine, c);
        pb->wire_engine();
    }
    void TearDown() override {
        engine.reset();  // joins the thread that reports to the playback
        pb.reset();
        player::set_media_factory({});
        media_player::force_sound_missing(std::nullopt);
    }
    QString song(const char* name, double seconds, double hz = 440) {
        return env.files.write(name, playerfixtures::wav(seconds, hz));
    }
    // Lets the load job land.
    void land() {
        testsupport::settle([&] { return worker::running_jobs() == 0; });
        QCoreApplication::processEvents();
    }
    int plays(const QString& path) {
        pb->play_log().flush();
        db::Statement st =
            db::connect(env.services->db_path()).prepare("SELECT count FROM plays WHERE path=?");
        st.bind(1, path);
        return st.step() ? static_cast<int>(st.int64(0)) : 0;
    }

    playerfixtures::Env env;
    std::shared_ptr<HandDevice> device;
    std::unique_ptr<engine::Engine> engine;
    std::unique_ptr<player::UpNext> up;
    FakeMedia* media = nullptr;
    QLabel now, eq_note, vid_note, t_now, t_len, key_lbl, level_lbl;
    QPushButton ext_btn, conv_btn, b_stop;
    QStackedWidget screen;
    QWidget spec, cdgview;
    QSlider seek, vol;
    QCheckBox shuffle, repeat, autoplay, xfade, eq_on, level_on;
    QSpinBox xfade_s;
    std::vector<std::unique_ptr<QSlider>> sliders;
    QComboBox preset;
    QListWidget results;
    bool icon = false;
    bool badge = false;
    std::shared_ptr<cdg::CDG> cdg;
    std::optional<std::vector<double>> peaks;
    bool wave_shown = false;
    double wave_at = -1;
    std::unique_ptr<player::Playback> pb;
};

TEST_F(PlaybackTest, AnEngineSongLoadsInTheBackgroundAndPlaysWithItsPictures) {
    const QString a = song("Artist - Song.wav", 2.0);
    env.files.write("Artist - Song.cdg", testsupport::cdg_bytes(600));
    up->set_queue({a});
    EXPECT_EQ(now.text(), QStringLiteral("Loading Artist - Song\u2026"));
    land();
    EXPECT_EQ(now.text(), QStringLiteral("\u266A  Artist - Song"));
    EXPECT_TRUE(engine->playing());
    EXPECT_TRUE(icon);
    EXPECT_TRUE(badge);
    EXPECT_TRUE(cdg);
    EXPECT_EQ(screen.currentWidget(), &cdgview);
    ASSERT_TRUE(peaks);
    EXPECT_TRUE(wave_shown);
    EXPECT_EQ(key_lbl.text(), "Key 0");
    EXPECT_FALSE(level_lbl.text().isEmpty());
    EXPECT_EQ(plays(a), 1);
    pb->toggle_lyrics();
    EXPECT_EQ(screen.currentWidget(), &spec);
    pb->tick();
    EXPECT_EQ(t_len.text(), "0:02");
}

TEST_F(PlaybackTest, OnlyTheLatestLoadPlaysAndDecodesRunOneAtATime) {
    const QString a = song("a.wav", 1.0);
    const QString b = song("b.wav", 1.0);
    const QString c = song("c.wav", 1.0);
    up->set_queue({a, b, c});
    pb->jump(1);
    pb->jump(2);
    EXPECT_LE(worker::live_threads(), 1);
    land();
    EXPECT_EQ(now.text(), QStringLiteral("\u266A  c"));
    EXPECT_EQ(engine->pcm()->frames(), 44100);
    EXPECT_EQ(up->queue().index(), 2);
    // A media-player file loaded while a decode runs: the decode's end changes nothing.
    pb->jump(0);
    up->play_now(env.files.write("clip.mp4", "x"));
    land();
    EXPECT_EQ(pb->mode(), player::Playback::Mode::Qt);
    EXPECT_FALSE(engine->playing());
}

TEST_F(PlaybackTest, AMissingFileIsSkippedUnlessTheUserMovedOn) {
    const QString gone = env.files.file("gone.mp3");
    const QString b = song("b.wav", 1.0);
    up->set_queue({gone, b});
    EXPECT_EQ(now.text(), "Can't find gone.mp3 (moved or deleted). Skipping.");
    testsupport::settle([&] { return up->queue().index() == 1; });
    land();
    EXPECT_EQ(now.text(), QStringLiteral("\u266A  b"));
    EXPECT_EQ(plays(gone), 0);

    // Another song started within the 800 ms: the skip no longer fires. A timer of the same
    // length started after the missing file's load runs after the skip's own.
    pb->jump(0);
    bool skip_due = false;
    QTimer::singleShot(800, Qt::PreciseTimer, pb.get(), [&] { skip_due = true; });
    pb->jump(1);
    land();
    testsupport::settle([&] { return skip_due; });
    ASSERT_TRUE(skip_due);
    EXPECT_EQ(up->queue().index(), 1);
}

TEST_F(PlaybackTest, AQueueOfMissingFilesWithRepeatStopsAfterOnePass) {
    repeat.setChecked(true);
    up->set_queue({env.files.file("x.mp3"), env.files.file("y.mp3")});
    testsupport::settle([&] { return pb->loads() == 2u; });
    ASSERT_EQ(pb->loads(), 2u);
    // The second file's skip is due 800 ms after its load; a timer started now, with room for a
    // coarse timer's lateness, ends after it. Going round again would have loaded a third by then.
    bool skip_due = false;
    QTimer::singleShot(1000, Qt::PreciseTimer, pb.get(), [&] { skip_due = true; });
    testsupport::settle([&] { return skip_due; });
    ASSERT_TRUE(skip_due);
    EXPECT_EQ(pb->loads(), 2u);
    EXPECT_FALSE(icon);
    EXPECT_EQ(up->queue().index(), 1);
}

TEST_F(PlaybackTest, VideosGoToTheMediaPlayerWithItsNotesAndButtons) {
    const QString clip = env.files.write("clip.MKV", "x");
    up->set_queue({clip, song("b.wav", 1.0)});
    ASSERT_TRUE(media);
    EXPECT_EQ(FakeMedia::made, 1);
    EXPECT_EQ(media->source, clip);
    EXPECT_EQ(media->st, player::Media::State::Playing);
    EXPECT_FLOAT_EQ(media->vol, 0.8f);
    EXPECT_EQ(screen.currentWidget(), media->video);
    EXPECT_FALSE(ext_btn.isHidden());
    EXPECT_EQ(eq_note.text(), "(the equalizer works on MP3, FLAC, WAV, OGG and karaoke zips)");
    EXPECT_EQ(now.text(), QStringLiteral("\u266A  clip"));

    pb->check_picture(clip);
    EXPECT_FALSE(vid_note.isHidden());
    EXPECT_FALSE(conv_btn.isHidden());
    media->emit_error(QString());
    EXPECT_EQ(vid_note.text(),
              QStringLiteral("Couldn't play this file here: unknown format. Try \u201cOpen in my "
                             "video player\u201d."));

    // The end of a video moves on even with Autoplay off; the media player is made once.
    autoplay.setChecked(false);
    media->emit_end();
    EXPECT_EQ(up->queue().index(), 1);
    EXPECT_TRUE(vid_note.isHidden());
    up->play_now(env.files.write("tune.m4a", "x"));
    EXPECT_EQ(FakeMedia::made, 1);
    EXPECT_EQ(screen.currentWidget(), &spec);
    EXPECT_TRUE(ext_btn.isHidden());
}

// Without a sound device: a video plays its picture and the user is told once; a file that is
// only sound says so and is not started; the engine's songs play on as before.
TEST_F(PlaybackTest, WithoutASoundDeviceVideosPlaySilentAndSoundFilesSaySo) {
    media_player::force_sound_missing(QStringLiteral("no sound device was found"));
    const QString clip = env.files.write("clip.mp4", "x");
    const QString tune = env.files.write("tune.m4a", "x");
    const QString other = env.files.write("other.mkv", "x");
    const QString a = song("a.wav", 1.0);
    up->set_queue({clip, tune, other, a});
    EXPECT_EQ(media->source, clip);
    EXPECT_EQ(media->st, player::Media::State::Playing);
    EXPECT_EQ(screen.currentWidget(), media->video);
    EXPECT_FALSE(vid_note.isHidden());
    EXPECT_EQ(vid_note.text(), "No sound device was found: videos play without sound.");
    EXPECT_TRUE(icon);

    media->emit_end();  // Autoplay reaches the sound-only file
    EXPECT_EQ(up->queue().index(), 1);
    EXPECT_EQ(now.text(), "Can't play tune: no sound device was found.");
    EXPECT_NE(media->st, player::Media::State::Playing);
    EXPECT_TRUE(media->source.isEmpty());
    EXPECT_TRUE(pb->qt_path().isEmpty());
    EXPECT_EQ(screen.currentWidget(), &spec);
    EXPECT_TRUE(ext_btn.isHidden());
    EXPECT_FALSE(icon);
    EXPECT_FALSE(badge);

    pb->jump(2);  // the next video plays without the note again
    EXPECT_EQ(media->source, other);
    EXPECT_EQ(media->st, player::Media::State::Playing);
    EXPECT_TRUE(vid_note.isHidden());

    pb->jump(3);
    land();
    EXPECT_EQ(pb->mode(), player::Playback::Mode::Engine);
    EXPECT_TRUE(engine->playing());
    EXPECT_EQ(now.text(), QStringLiteral("\u266A  a"));
}

// Without a sound device a show goes on past the file it can't play: after the note, Autoplay
// takes the next song (which the engine plays on its own card), as after any song that can't
// play; with Autoplay off the note stays, and a queue of such files stops after one pass.
TEST_F(PlaybackTest, WithoutASoundDeviceAutoplayGoesOnPastASoundFile) {
    media_player::force_sound_missing(QStringLiteral("no sound device was found"));
    const QString clip = env.files.write("clip.mp4", "x");
    const QString tune = env.files.write("tune.m4a", "x");
    const QString pair = env.files.write("Singer - Song.mp3", playerfixtures::wav(1.0));
    env.files.write("Singer - Song.cdg", testsupport::cdg_bytes(300));
    const QString zip =
        env.files.write("Band - Hit.zip",
                        testsupport::zip_bytes({{"Band - Hit.mp3", playerfixtures::wav(1.0)},
                                                {"Band - Hit.cdg", testsupport::cdg_bytes(300)}}));
    up->set_queue({clip, tune, pair, zip});
    EXPECT_EQ(media->source, clip);
    media->emit_end();
    EXPECT_EQ(up->queue().index(), 1);
    EXPECT_EQ(now.text(), "Can't play tune: no sound device was found.");

    testsupport::settle([&] { return up->queue().index() == 2; });
    land();
    EXPECT_EQ(up->queue().index(), 2);
    EXPECT_EQ(pb->mode(), player::Playback::Mode::Engine);
    EXPECT_TRUE(engine->playing());
    EXPECT_TRUE(cdg);
    EXPECT_EQ(now.text(), QStringLiteral("\u266A  Singer - Song"));
    pb->next();
    land();
    EXPECT_EQ(now.text(), QStringLiteral("\u266A  Band - Hit"));
    EXPECT_TRUE(engine->playing());
    EXPECT_TRUE(cdg);

    // Autoplay off: the note stays, well past the time the skip would have come.
    autoplay.setChecked(false);
    pb->jump(1);
    bool skip_due = false;
    QTimer::singleShot(1000, Qt::PreciseTimer, pb.get(), [&] { skip_due = true; });
    testsupport::settle([&] { return skip_due; });
    ASSERT_TRUE(skip_due);
    EXPECT_EQ(up->queue().index(), 1);
    EXPECT_EQ(now.text(), "Can't play tune: no sound device was found.");

    // Sound files alone with Repeat on: one pass, then the show stops instead of going round.
    autoplay.setChecked(true);
    repeat.setChecked(true);
    const std::uint64_t first = pb->loads();
    up->set_queue({env.files.write("one.m4a", "x"), env.files.write("two.m4a", "x")});
    EXPECT_EQ(pb->loads(), first + 1);
    testsupport::settle([&] { return pb->loads() == first + 2; });
    ASSERT_EQ(pb->loads(), first + 2);
    EXPECT_EQ(now.text(), "Can't play two: no sound device was found.");
    skip_due = false;
    QTimer::singleShot(1000, Qt::PreciseTimer, pb.get(), [&] { skip_due = true; });
    testsupport::settle([&] { return skip_due; });
    ASSERT_TRUE(skip_due);
    EXPECT_EQ(pb->loads(), first + 2);
    EXPECT_EQ(up->queue().index(), 1);
    EXPECT_FALSE(icon);
}

// Without the program's media part a good MP4 is not offered a conversion, shows the play
// glyph, and the Player says the media part is missing; the user's own player is still offered
// for a video, and Autoplay goes on to the engine's song.
TEST_F(PlaybackTest, WithoutTheMediaPartNothingIsOfferedThatCannotHelp) {
    FakeMedia::why_missing =
        QStringLiteral("the program's media part (velmora-media.so) is missing or can't be loaded");
    const QString clip = env.files.write("Good song.mp4", "x");
    const QString tune = env.files.write("tune.m4a", "x");
    const QString a = song("a.wav", 1.0);
    autoplay.setChecked(false);
    up->set_queue({clip, tune, a});
    EXPECT_EQ(now.text(),
              "Can't play Good song here: the program's media part (velmora-media.so) is missing "
              "or can't be loaded.");
    EXPECT_NE(media->st, player::Media::State::Playing);
    EXPECT_TRUE(conv_btn.isHidden());
    EXPECT_FALSE(ext_btn.isHidden());
    EXPECT_FALSE(vid_note.isHidden());
    EXPECT_EQ(
        vid_note.text(),
        QStringLiteral("Videos can't be shown here. Try \u201cOpen in my video player\u201d."));
    EXPECT_FALSE(icon);
    EXPECT_FALSE(badge);
    pb->check_picture(clip);  // the picture check finds nothing to say either
    EXPECT_TRUE(conv_btn.isHidden());

    pb->jump(1);
    EXPECT_EQ(now.text(),
              "Can't play tune here: the program's media part (velmora-media.so) is missing or "
              "can't be loaded.");
    EXPECT_TRUE(ext_btn.isHidden());
    EXPECT_TRUE(vid_note.isHidden());
    autoplay.setChecked(true);
    pb->jump(0);
    testsupport::settle([&] { return up->queue().index() == 2; });
    land();
    EXPECT_TRUE(engine->playing());
    EXPECT_EQ(now.text(), QStringLiteral("\u266A  a"));

    // The last song of the show: its note and the user's own player stay offered.
    up->set_queue({env.files.write("Last song.mp4", "x")});
    bool skip_due = false;
    QTimer::singleShot(1000, Qt::PreciseTimer, pb.get(), [&] { skip_due = true; });
    testsupport::settle([&] { return skip_due; });
    ASSERT_TRUE(skip_due);
    EXPECT_TRUE(now.text().startsWith("Can't play Last song here:"));
    EXPECT_FALSE(ext_btn.isHidden());
    EXPECT_FALSE(vid_note.isHidden());
}

TEST_F(PlaybackTest, APictureThatShowsOrAPausedVideoGetsNoNote) {
    const QString clip = env.files.write("clip.mp4", "x");
    up->set_queue({clip});
    media->emit_frame(false);
    media->emit_frame(true);
    pb->check_picture(clip);
    EXPECT_TRUE(vid_note.isHidden());
    up->play_now(env.files.write("other.mp4", "x"));
    media->pause();
    pb->check_picture(env.files.file("other.mp4"));
    EXPECT_TRUE(vid_note.isHidden());
    pb->check_picture(clip);  // an older start's check
    EXPECT_TRUE(vid_note.isHidden());
}

TEST_F(PlaybackTest, TheMediaPlayersStopFadeStepsDownThenRestores) {
    up->set_queue({env.files.write("clip.mp4", "x")});
    pb->fade_stop();
    EXPECT_TRUE(pb->fading());
    std::vector<float> steps;
    for (int i = 0; i < 19; ++i) {
        pb->qt_fade_step();
        steps.push_back(media->vol);
    }
    EXPECT_NEAR(steps.front(), 0.76f, 1e-5);
    EXPECT_NEAR(steps.back(), 0.04f, 1e-5);
    pb->qt_fade_step();
    EXPECT_EQ(media->st, player::Media::State::Stopped);
    EXPECT_FLOAT_EQ(media->vol, 0.8f);
    EXPECT_FALSE(pb->fading());
}

TEST_F(PlaybackTest, TransportMovesThroughUpNextAndIntoTheLibraryList) {
    const QString a = song("a.wav", 5.0);
    const QString b = song("b.wav", 5.0);
    const QString c = song("c.wav", 5.0);
    up->queue().replace({a, b, c}, 0, false);
    pb->toggle();  // nothing current: row 0 starts
    EXPECT_EQ(up->queue().index(), 0);
    land();
    pb->next(true);
    land();
    pb->next(true);
    land();
    // Next on the last row: the library row after the current song, put in after it.
    for (const QString& p : {a, c, b}) {
        auto* item = new QListWidgetItem(p, &results);
        item->setData(Qt::UserRole, p);
    }
    pb->next(true);
    EXPECT_EQ(up->queue().paths(), QStringList({a, b, c, b}));
    EXPECT_EQ(results.currentRow(), 2);
    land();
    // A song that ends on the last row stops; with Repeat it goes to row 0.
    device->run(5.1);
    testsupport::settle([&] { return !icon; });
    EXPECT_FALSE(engine->playing());
    EXPECT_FALSE(icon);
    repeat.setChecked(true);
    pb->next();
    EXPECT_EQ(up->queue().index(), 0);
    land();

    // Previous: restarts after 3 s, else the row before.
    pb->jump(2);
    land();
    engine->seek(3.1);
    pb->prev();
    EXPECT_NEAR(engine->position(), 0.0, 0.01);
    EXPECT_EQ(up->queue().index(), 2);
    engine->seek(3.0);
    pb->prev();
    EXPECT_EQ(up->queue().index(), 1);
    land();
    pb->jump(0);
    land();
    engine->seek(1.0);
    pb->prev();
    EXPECT_EQ(up->queue().index(), 0);
}

TEST_F(PlaybackTest, PlayPauseDuringAStopFadeOnlyCancelsIt) {
    up->set_queue({song("a.wav", 5.0)});
    land();
    pb->fade_stop();
    EXPECT_EQ(b_stop.toolTip(), "Fading out\u2026 press again to stop now");
    EXPECT_TRUE(engine->fading());
    pb->toggle();
    EXPECT_FALSE(engine->fading());
    EXPECT_TRUE(engine->playing());
    EXPECT_TRUE(icon);
    // The end of the song during a stop fade stops; a second Stop stops at once.
    pb->fade_stop();
    pb->song_ended();
    EXPECT_FALSE(engine->playing());
    EXPECT_EQ(b_stop.toolTip(), "Stop (fades out over 2 seconds)");
    pb->toggle();
    EXPECT_TRUE(engine->playing());
    pb->fade_stop();
    pb->fade_stop();
    EXPECT_FALSE(engine->playing());
    EXPECT_FALSE(pb->fading());
    // Stopped: Play starts the same song from its beginning.
    pb->toggle();
    EXPECT_TRUE(engine->playing());
    EXPECT_NEAR(engine->position(), 0.0, 0.01);
    // Paused: Stop stops at once.
    pb->toggle();
    pb->fade_stop();
    EXPECT_FALSE(pb->fading());
}

TEST_F(PlaybackTest, PreviewHooksPlayEngineFilesHereAndPauseForTests) {
    const QString a = song("a.wav", 2.0);
    EXPECT_FALSE(pb->play_from_app(env.files.write("clip.mp4", "x")));
    EXPECT_TRUE(up->queue().empty());
    EXPECT_TRUE(pb->play_from_app(a));
    land();
    EXPECT_TRUE(engine->playing());
    pb->pause_for_test();
    EXPECT_FALSE(engine->playing());
    EXPECT_FALSE(icon);
    icon = true;
    pb->pause_for_test();  // nothing plays: nothing is touched
    EXPECT_TRUE(icon);
}

TEST_F(PlaybackTest, AutoplayBlendsIntoTheNextSongAndTheSwitchFindsItAfterEdits) {
    const QString a = song("a.wav", 16.0, 440);
    const QString b = song("b.wav", 16.0, 660);
    const QString x = song("x.wav", 1.0);
    xfade.setChecked(true);
    up->set_queue({a, b, x});
    land();
    device->run(0.5);  // the first song starts; pre-decode comes 20 s before the end
    pb->tick();
    land();
    ASSERT_TRUE(pb->prepared());
    ASSERT_TRUE(pb->prepared()->res);
    device->run(10.5);
    pb->tick();
    ASSERT_TRUE(engine->crossfading());
    ASSERT_TRUE(pb->prepared()->row);
    // Rows moved and removed during the blend: the switch still lands on b.
    up->move_rows({2}, 0);
    device->keep = true;
    device->run(6.0);
    testsupport::settle([&] { return up->queue().current() == b; });
    EXPECT_EQ(up->queue().current(), b);
    EXPECT_EQ(up->queue().index(), 2);
    EXPECT_EQ(now.text(), QStringLiteral("\u266A  b"));
    EXPECT_EQ(plays(b), 1);
    EXPECT_FALSE(pb->prepared());
    // No gap in the output across the blend: no run of silence longer than a few frames, no
    // click (a jump no 660 Hz tone makes), and an equal-power blend: the loudness of every
    // 50 ms stays within 1.5 dB of the first.
    const std::vector<float>& out = device->out;
    int zeros = 0, longest = 0;
    float jump = 0;
    for (size_t i = 2; i < out.size(); i += 2) {
        zeros = std::fabs(out[i]) < 1e-6 ? zeros + 1 : 0;
        longest = std::max(longest, zeros);
        jump = std::max(jump, std::fabs(out[i] - out[i - 2]));
    }
    EXPECT_LT(longest, 3);
    EXPECT_LT(jump, 0.1f);
    const size_t window = 2205 * 2;
    std::vector<double> rms;
    for (size_t at = 0; at + window <= out.size(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; i += 2) sum += double(out[i]) * out[i];
        rms.push_back(std::sqrt(sum / (window / 2)));
    }
    ASSERT_GT(rms.size(), 10u);
    for (double r : rms) EXPECT_NEAR(20 * std::log10(r / rms.front()), 0.0, 1.5);
}

// Reports of the engine that land late, after the blend has made the next song current: the
// blended-out song's end, or the switch told again, neither stops nor skips the song that plays,
// and its own end still moves on.
TEST_F(PlaybackTest, ALateEndOrSwitchReportLeavesTheBlendedInSongPlaying) {
    const QString a = song("a.wav", 16.0, 440);
    const QString b = song("b.wav", 16.0, 660);
    const QString c = song("c.wav", 16.0, 550);
    xfade.setChecked(true);
    up->set_queue({a, b, c});
    land();
    device->run(0.5);
    pb->tick();
    land();
    device->run(10.5);
    pb->tick();
    ASSERT_TRUE(engine->crossfading());
    device->run(6.0);
    testsupport::settle([&] { return up->queue().current() == b; });
    ASSERT_EQ(up->queue().index(), 1);
    ASSERT_TRUE(engine->playing());

    pb->song_ended();  // the blended-out song's end
    EXPECT_EQ(up->queue().index(), 1);
    EXPECT_TRUE(engine->playing());
    EXPECT_EQ(pb->loads(), 1u);
    EXPECT_EQ(now.text(), QStringLiteral("\u266A  b"));

    pb->tick();  // c is prepared for the next blend
    land();
    ASSERT_TRUE(pb->prepared());
    ASSERT_TRUE(pb->prepared()->res);
    pb->switched();  // the switch told again
    EXPECT_EQ(up->queue().index(), 1);
    EXPECT_TRUE(pb->prepared());
    EXPECT_EQ(now.text(), QStringLiteral("\u266A  b"));

    // Without a blend into c, b's own end moves on to c.
    xfade.setChecked(false);
    device->run(11.0);
    testsupport::settle([&] { return up->queue().current() == c && !pb->loading().isEmpty(); });
    EXPECT_EQ(up->queue().index(), 2);
    EXPECT_EQ(pb->loads(), 2u);
}

TEST_F(PlaybackTest, EqualiserPresetsSaveOnceAndTheBoxFollowsTheSliders) {
    pb->preset("Bass boost");
    EXPECT_EQ(sliders[0]->value(), 6);
    EXPECT_EQ(sliders[3]->value(), 2);
    EXPECT_EQ(engine->gains()[0], 6.0);
    const auto& saved = env.services->settings().values()["player"];
    EXPECT_EQ(saved["eq"][0], 6);
    EXPECT_TRUE(QFile(config::SETTINGS_PATH()).exists());
    pb->preset("Custom");
    EXPECT_EQ(sliders[0]->value(), 6);

    pb->preset("Flat");
    sliders[4]->setValue(1);
    pb->eq_changed(true);
    EXPECT_EQ(preset.currentText(), "Custom");
    sliders[4]->setValue(0);
    pb->eq_changed(true);
    EXPECT_EQ(preset.currentText(), "Flat");

    eq_on.setChecked(false);
    pb->eq_changed();
    EXPECT_FALSE(sliders[0]->isEnabled());
    EXPECT_FALSE(engine->eq_on());
    EXPECT_EQ(env.services->settings().values()["player"]["eq_on"], false);
}

TEST_F(PlaybackTest, KeyStepsStayWithinSixAndVolumeFollowsItsCurve) {
    pb->key(1);
    EXPECT_EQ(key_lbl.text(), "Key 0");
    EXPECT_EQ(engine->key(), 0);
    up->set_queue({song("a.wav", 1.0)});
    land();
    QStringList shown;
    for (int i = 0; i < 7; ++i) {
        pb->key(1);
        shown << key_lbl.text();
    }
    EXPECT_EQ(shown.mid(5), QStringList({"Key +6", "Key +6"}));
    EXPECT_TRUE(key_lbl.property("on").toBool());
    pb->key(std::nullopt);
    EXPECT_EQ(key_lbl.text(), "Key 0");
    EXPECT_FALSE(key_lbl.property("on").toBool());
    pb->key(-3);
    EXPECT_EQ(key_lbl.text(), "Key -3");

    const QByteArray before = [] {
        QFile f(config::SETTINGS_PATH());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    pb->volume(80);
    EXPECT_NEAR(engine->volume(), 0.7155, 1e-4);
    pb->volume(50);
    EXPECT_NEAR(engine->volume(), 0.3536, 1e-4);
    EXPECT_EQ(env.services->settings().values()["player"]["volume"], 50);
    QFile f(config::SETTINGS_PATH());
    EXPECT_EQ(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(), before);
}

TEST_F(PlaybackTest, MixOptionsEnableTheirControlsAndSave) {
    autoplay.setChecked(false);
    xfade.setChecked(true);
    pb->mix_opts();
    EXPECT_FALSE(xfade.isEnabled());
    EXPECT_FALSE(xfade_s.isEnabled());
    autoplay.setChecked(true);
    xfade.setChecked(false);
    pb->mix_opts();
    EXPECT_TRUE(xfade.isEnabled());
    EXPECT_FALSE(xfade_s.isEnabled());
    const auto& saved = env.services->settings().values()["player"];
    EXPECT_EQ(saved["autoplay"], true);
    EXPECT_EQ(saved["crossfade_s"], 5);
}

// ---- Playback on a sound card that pulls by itself ---------------------------------------------

// A sound card that pulls 2,646 frames every `period_ms` on its own thread and drops them: 60 ms
// is the pace of a real card, less plays faster than time.
class PacedDevice : public output::Device {
public:
    explicit PacedDevice(int period_ms) : period_ms_(period_ms) {}
    std::unique_ptr<output::Stream> open(output::Pull pull) override {
        return output::open_null(std::move(pull), 2646, period_ms_);
    }

private:
    int period_ms_;
};

// The Player's playback with the real media player, an engine on a paced card, and the few
// controls these tests read.
struct PacedRig {
    explicit PacedRig(int period_ms) {
        device = std::make_shared<PacedDevice>(period_ms);
        engine::Engine::Options o;
        o.device = device;
        o.pull_probe = [this] {
            if (before_pull) before_pull();
        };
        engine = std::make_unique<engine::Engine>(o);
        up = std::make_unique<player::UpNext>(*env.ctx);
        spec = new QWidget;
        screen.addWidget(spec);
        autoplay.setChecked(true);
        xfade_s.setRange(1, 12);
        player::Controls c;
        c.now = &now;
        c.vid_note = &vid_note;
        c.screen = &screen;
        c.spec = spec;
        c.autoplay = &autoplay;
        c.xfade = &xfade;
        c.xfade_s = &xfade_s;
        pb = std::make_unique<player::Playback>(*env.ctx, *up, *engine, c);
        pb->wire_engine();
    }
    void start() { engine->start_device(); }
    ~PacedRig() {
        engine.reset();  // joins the thread that reports to the playback
        pb.reset();
    }

    // Runs on the card's thread at the start of every pull, inside the engine's lock, where no
    // load or seek is half done; set before start().
    std::function<void()> before_pull;
    playerfixtures::Env env;
    std::shared_ptr<PacedDevice> device;
    std::unique_ptr<engine::Engine> engine;
    std::unique_ptr<player::UpNext> up;
    QLabel now, vid_note;
    QStackedWidget screen;
    QWidget* spec;
    QCheckBox autoplay, xfade;
    QSpinBox xfade_s;
    std::unique_ptr<player::Playback> pb;
};

// In a child process: the Player's playback with the real media player and no sound device
// plays the video VELMORA_NOSOUND_MP4 to its end, then Autoplay reaches the sound-only file
// VELMORA_NOSOUND_M4A, which is not started. Exits 0 when all went so.
int play_without_sound() {
    media_player::force_sound_missing(QStringLiteral("no sound device was found"));
    const QString mp4 = qEnvironmentVariable("VELMORA_NOSOUND_MP4");
    const QString m4a = qEnvironmentVariable("VELMORA_NOSOUND_M4A");
    PacedRig r(60);
    r.start();
    r.screen.show();
    r.up->set_queue({mp4, m4a});
    player::Playback& pb = *r.pb;
    const auto playing_video = [&] {
        return pb.media() && pb.qt_path() == mp4 &&
               pb.media()->state() == player::Media::State::Playing && pb.media()->position() > 300;
    };
    if (!QTest::qWaitFor(playing_video, 20000)) return 2;
    if (r.vid_note.isHidden() ||
        r.vid_note.text() != "No sound device was found: videos play without sound.")
        return 3;
    if (!QTest::qWaitFor([&] { return r.up->queue().index() == 1; }, 20000)) return 4;
    QTest::qWait(1000);  // time for a player that was started anyway to start
    if (r.now.text() != "Can't play tune: no sound device was found." ||
        pb.media()->state() == player::Media::State::Playing || !pb.qt_path().isEmpty())
        return 5;
    return 0;
}
const testsupport::ChildMainRegistrar no_sound_child("playback-without-sound", &play_without_sound);

// Qt's media back end crashes on its audio thread when it is asked to play sound without a sound
// device; the Player's media path never asks it, for a video or for a file of sound alone.
TEST(PlaybackWithoutSound, AVideoPlaysItsPictureAndASoundFileIsNotStarted) {
    const QString ff = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ff.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
    testsupport::TempDir dir;
    const QString mp4 = dir.path() + QStringLiteral("/clip.mp4");
    const QString m4a = dir.path() + QStringLiteral("/tune.m4a");
    ASSERT_EQ(
        QProcess::execute(
            ff, {"-v", "error", "-f", "lavfi", "-i", "testsrc=d=1.5:s=160x120:r=10", "-f", "lavfi",
                 "-i", "sine=f=440:d=1.5", "-shortest", "-c:v", "mpeg4", "-c:a", "aac", mp4}),
        0);
    ASSERT_EQ(QProcess::execute(
                  ff, {"-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "aac", m4a}),
              0);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_NOSOUND_MP4"), mp4);
    env.insert(QStringLiteral("VELMORA_NOSOUND_M4A"), m4a);
    env.insert(QString::fromLatin1(testsupport::kChildVariable),
               QStringLiteral("playback-without-sound"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForFinished(90000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit)
        << child.readAllStandardError().right(3000).toStdString();
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().right(3000).toStdString();
}

// Watches, on the sound card's thread, that every song the engine holds is heard to its last
// frame before another takes its place or it stops, and that none is dropped before a frame of
// it is heard. It looks at the start of every pull, inside the engine's lock: a song's length and
// position read there belong together (read after a pull, a load on the page's thread could fall
// between them and pair the old song's length with the new position). A song still at frame 0
// that does not play is not yet started, or rewound after its end: it may wait.
class EndWatch {
public:
    static constexpr std::int64_t kPull = 2646;  // frames of one pull of the card
    explicit EndWatch(const engine::Engine& e) : e_(e) {}
    void look() {
        const std::int64_t frames = static_cast<std::int64_t>(std::llround(e_.duration() * 44100));
        const std::int64_t pos = e_.pos();
        const bool playing = e_.playing();
        // A blend that ends with the outgoing song hands over in the pull that reaches its end,
        // so a song may give way within one pull of its end; before that it has been replaced,
        // rewound or stopped.
        const bool before_end = pos_ + kPull < frames_;
        const bool replaced = frames != frames_ || pos < pos_;
        const bool heard = pos_ > 0;
        if (frames_ > 0 && before_end && (heard ? replaced || !playing : frames != frames_)) {
            std::lock_guard<std::mutex> hold(lock_);
            faults_ << QStringLiteral("a song of %1 frames left at frame %2 (then %3 of %4, %5)")
                           .arg(frames_)
                           .arg(pos_)
                           .arg(pos)
                           .arg(frames)
                           .arg(playing ? "playing" : "stopped");
        }
        frames_ = frames;
        pos_ = pos;
    }
    QStringList faults() const {
        std::lock_guard<std::mutex> hold(lock_);
        return faults_;
    }

private:
    const engine::Engine& e_;
    std::int64_t frames_ = 0;  // the song at the last look, on the card's thread
    std::int64_t pos_ = 0;
    mutable std::mutex lock_;
    QStringList faults_;
};

// A long show of short songs blended one into the next, on a card that pulls by itself faster
// than time while the page's thread now and then falls behind, as on a busy machine: every song
// is heard to its end (blended into the next one there, or ending when its blend came too late),
// and none is stopped, rewound or skipped on the way. The show is played in two halves, each
// with its own hold-ups, side by side.
class EverySongOfALongBlendedShowPlaysToItsEnd : public ::testing::TestWithParam<unsigned> {};
TEST_P(EverySongOfALongBlendedShowPlaysToItsEnd, Half) {
    PacedRig r(5);  // 12 times faster than a sound card
    EndWatch watch(*r.engine);
    r.before_pull = [&watch] { watch.look(); };
    r.start();
    r.xfade.setChecked(true);
    r.xfade_s.setValue(1);
    QStringList songs;
    for (int i = 0; i < 4; ++i) {
        songs << r.env.files.write(QStringLiteral("song %1.wav").arg(i),
                                   playerfixtures::wav(3.0, 330 + 110 * i));
    }
    QStringList show;
    for (int i = 0; i < 51; ++i) show << songs[i % 4];
    r.up->set_queue(show);
    std::mt19937 random(GetParam());
    QDeadlineTimer deadline(100000);
    const auto over = [&] {
        return r.up->queue().index() == show.size() - 1 && !r.engine->playing() &&
               worker::running_jobs() == 0;
    };
    while (!over() && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        r.pb->tick();
        // One turn in ten the page's thread is held up for as much as 1.8 s of song.
        QThread::msleep(random() % 10 == 0 ? random() % 150 : 8);
    }
    EXPECT_TRUE(over()) << "row " << r.up->queue().index();
    r.engine->close();  // the card's thread stops reporting to the watch
    const QStringList faults = watch.faults();
    EXPECT_TRUE(faults.isEmpty()) << faults.size() << " faults:\n"
                                  << faults.join(QLatin1Char('\n')).toStdString();
}
INSTANTIATE_TEST_SUITE_P(PlaybackCrossfade, EverySongOfALongBlendedShowPlaysToItsEnd,
                         ::testing::Values(7u, 8u));

}  // namespace
