// Playback's part for the media player: the files the engine does not take, their picture
// check, the stop fade and the hand-over to the user's own player.

#include "ui/pages/player/playback.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "core/base/config.h"
#include "core/base/paths.h"
#include "player/engine.h"
#include "ui/pages/player/context.h"
#include "ui/pages/player/media.h"
#include "ui/pages/player/play_log.h"
#include "ui/pages/player/queue.h"
#include "ui/pages/player/up_next.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/media_player.h"
#include "ui/widgets/preview.h"

namespace player {

namespace {

// At 20 steps the fade lasts 20 × 100 ms = 2 s, and each step takes off one twentieth of the
// starting volume.
constexpr int kQtFadeSteps = 20;  // the media player's stop fade: 20 steps of 100 ms
constexpr int kPictureCheckMs = 4000;

}  // namespace

// Builds the media player on first use and returns at once on later calls, so the signals below
// are connected only once. Without a screen stack video_ stays null, and the player has no picture
// widget here.
void Playback::ensure_media() {
    if (qt_) return;
    qt_ = make_media(this);
    if (c_.screen) {
        video_ = qt_->video_widget(c_.screen);
        c_.screen->addWidget(video_);
    }
    // The lambda calls next() with its default from_button = false, so a song that runs out is
    // told apart from a press of the Next button.
    connect(qt_, &Media::ended, this, [this] { next(); });
    connect(qt_, &Media::error, this, [this](const QString& message) {
        if (c_.vid_note) {
            c_.vid_note->setText(QStringLiteral("Couldn't play this file here: ") +
                                 (message.isEmpty() ? QStringLiteral("unknown format") : message) +
                                 QStringLiteral(". Try \u201cOpen in my video player\u201d."));
            c_.vid_note->show();
        }
        if (c_.ext_btn) c_.ext_btn->show();
        if (c_.conv_btn) c_.conv_btn->show();
    });
    // Counts only valid frames. check_picture() reads the count to tell a shown picture from sound
    // alone.
    connect(qt_, &Media::frame, this, [this](bool valid) {
        if (valid) ++frames_;
    });
}

// Makes the media player the current one, clears what the last song left on the page, then either
// starts the file or, in two cases, explains why not and hands over to skip_on().
void Playback::play_qt(const QString& path, const QString& name) {
    ensure_media();
    set_mode(Mode::Qt);
    // The measurement belongs to a song the engine decoded. This path has no loudness, CD+G
    // pictures or outline, so all three are cleared along with the level text.
    loud_.reset();
    if (c_.level_lbl) c_.level_lbl->setText(QString());
    if (c_.set_cdg) c_.set_cdg(nullptr);
    if (c_.set_peaks) c_.set_peaks(std::nullopt);
    if (c_.show_wave) c_.show_wave(false);
    const bool video = is_video(path);
    show_screen(video ? video_ : c_.spec);
    // Must go back to zero for each file: one frame left over from the last video would make
    // check_picture() take this one's picture as shown.
    frames_ = 0;
    if (c_.vid_note) c_.vid_note->hide();
    // Without the program's media part nothing plays here and no conversion would help; the
    // user's own player can still show a video.
    if (const QString missing = qt_->missing(); !missing.isEmpty()) {
        qt_->stop();
        qt_->set_source(QString());
        // A video's path is kept although nothing plays, because open_external() works from
        // qt_path_. For a sound file it is empty and that call does nothing.
        qt_path_ = video ? path : QString();
        if (c_.ext_btn) c_.ext_btn->setVisible(video);
        if (c_.conv_btn) c_.conv_btn->hide();
        if (c_.now) {
            c_.now->setText(QStringLiteral("Can't play ") + name + QStringLiteral(" here: ") +
                            missing + QLatin1Char('.'));
        }
        if (video && c_.vid_note) {
            c_.vid_note->setText(
                QStringLiteral("Videos can't be shown here. Try \u201cOpen in my video "
                               "player\u201d."));
            c_.vid_note->show();
        }
        set_play_icon(false);
        badge(false);
        // Passing the current load number lets a load started in the meantime cancel the skip.
        skip_on(load_gen_, /*with_autoplay_only=*/true);
        return;
    }
    // Without a sound device the media player plays no sound at all: a video shows its picture
    // alone, and a file that is only sound is not started.
    const QString no_sound = media_player::sound_missing();
    if (!video && !no_sound.isEmpty()) {
        qt_->stop();
        qt_->set_source(QString());
        qt_path_.clear();
        if (c_.ext_btn) c_.ext_btn->hide();
        if (c_.now) {
            c_.now->setText(QStringLiteral("Can't play ") + name + QStringLiteral(": ") + no_sound +
                            QLatin1Char('.'));
        }
        set_play_icon(false);
        badge(false);
        // The show goes on: the next song may be one the engine plays on its own card.
        skip_on(load_gen_, /*with_autoplay_only=*/true);
        return;
    }
    // From here on the file is started, so the run of songs skipped in a row ends.
    skip_run_ = 0;
    qt_path_ = path;
    if (c_.ext_btn) c_.ext_btn->setVisible(video);
    // The flag is set only when the label exists, so the note is shown once per Playback object.
    if (video && !no_sound.isEmpty() && !told_no_sound_ && c_.vid_note) {
        told_no_sound_ = true;
        c_.vid_note->setText(
            QStringLiteral("No sound device was found: videos play without sound."));
        c_.vid_note->show();
    }
    if (video) {
        // The path is captured so that the check can tell whether this video is still the one held
        // when the timer fires.
        QTimer::singleShot(kPictureCheckMs, this, [this, path] { check_picture(path); });
    }
    // The slider's percentage becomes a factor, 80 giving 0.8, which is also the value without a
    // slider. It is set before play() so the song starts at the chosen level.
    qt_->set_volume(c_.vol ? static_cast<float>(c_.vol->value() / 100.0) : 0.8f);
    qt_->set_source(path);
    preview::stop_tests();
    qt_->play();
    if (c_.now) c_.now->setText(QStringLiteral("\u266A  ") + name);
    set_play_icon(true);
    if (c_.eq_note) {
        c_.eq_note->setText(
            engine_.has_device()
                ? QStringLiteral("(the equalizer works on MP3, FLAC, WAV, OGG and karaoke zips)")
                : QStringLiteral(
                      "(equalizer and analyzer are off: couldn't open the sound card directly)"));
    }
}

void Playback::check_picture(const QString& path) {
    // Drops a late check: the engine has taken over, another file is held, or a frame has already
    // arrived.
    if (mode_ != Mode::Qt || qt_path_ != path || frames_ > 0) return;
    // A missing picture means something only while the file plays; a paused or stopped player may
    // simply have no frames to deliver.
    if (!qt_ || qt_->state() != Media::State::Playing) return;
    if (c_.vid_note) {
        c_.vid_note->setText(QStringLiteral(
            "The sound is playing, but this video's picture uses a format the built-in player "
            "can't show (common with older AVI / DivX / WMV videos). \u201cConvert to MP4\u201d "
            "fixes it for good, or use \u201cOpen in my video player\u201d."));
        c_.vid_note->show();
    }
    if (c_.conv_btn) c_.conv_btn->show();
}

// One step of the stop fade. The volume falls in a straight line from the start value: from 0.8,
// step 1 gives 0.76, step 10 gives 0.4 and step 19 gives 0.04. Step 20 stops playback instead.
void Playback::qt_fade_step() {
    if (!qt_fade_timer_) return;
    qt_fade_[1] += 1;
    const double i = qt_fade_[1];
    // A fade cancelled elsewhere, with fading_ already false, also ends here at the next step.
    if (i >= kQtFadeSteps || !fading_) {
        qt_fade_timer_->stop();
        stop();
        // The slider's volume comes back only after stop(), so the jump up from the faded level is
        // not heard and the next file doesn't start almost silent.
        if (qt_ && c_.vol) qt_->set_volume(static_cast<float>(c_.vol->value() / 100.0));
        return;
    }
    if (qt_) qt_->set_volume(static_cast<float>(qt_fade_[0] * (1.0 - i / kQtFadeSteps)));
}

void Playback::open_external() {
    if (qt_path_.isEmpty()) return;
    if (qt_ && qt_->state() == Media::State::Playing) {
        qt_->pause();
        set_play_icon(false);
    }
    // Copied before the handler is emptied, since the copy is what gets put back. While it is
    // empty, preview::play() has no handler to pass the file to.
    const preview::PlayHandler saved = preview::play_handler();
    preview::set_play_handler({});
    // The destructor puts the handler back on every way out of the function, an exception
    // included.
    struct Restore {
        preview::PlayHandler handler;
        ~Restore() { preview::set_play_handler(handler); }
    } restore{saved};
    preview::play(qt_path_);
}

void Playback::release_media() {
    if (qt_) {
        qt_->stop();
        qt_->set_source(QString());
    }
    // Cleared even when no media player was made. A picture check still pending then finds another
    // path and does nothing.
    qt_path_.clear();
}

}  // namespace player
