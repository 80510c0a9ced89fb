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

Q_DECLARE_METATYPE(player::LoadedPtr)

namespace player {

namespace {

constexpr int kSkipMs = 800;       // a missing file's note stays this long before the skip
constexpr double kStopFade = 2.0;  // seconds of the engine's stop fade
constexpr int kQtFadeSteps = 20;   // the media player's stop fade: 20 steps of 100 ms
constexpr int kPictureCheckMs = 4000;
constexpr double kRestartAfter = 3.0;  // Previous restarts a song played longer than this

const QString kStopTip = QStringLiteral("Stop (fades out over 2 seconds)");
const QString kFadingTip = QStringLiteral("Fading out\u2026 press again to stop now");

}  // namespace

QString key_text(int k) {
    if (k == 0) return QStringLiteral("Key 0");
    return QStringLiteral("Key ") + (k > 0 ? QStringLiteral("+") : QString()) + QString::number(k);
}

Playback::Playback(Context& ctx, UpNext& up, engine::Engine& engine, Controls controls,
                   QObject* parent)
    : QObject(parent),
      ctx_(ctx),
      up_(up),
      engine_(engine),
      c_(std::move(controls)),
      log_(std::make_unique<PlayLog>(ctx.services.db_path())) {
    up_.jump = [this](int i) { jump(i); };
    up_.playing_now = [this] { return playing_now(); };
    up_.drop_prepared = [this] { drop_prepared(); };
    up_.shuffle_on = [this] { return ticked(c_.shuffle, false); };
    connect(this, &Playback::ended_from_engine, this, &Playback::song_ended, Qt::QueuedConnection);
    connect(this, &Playback::switched_from_engine, this, &Playback::switched, Qt::QueuedConnection);
    connect(this, &Playback::faded_from_engine, this, &Playback::faded, Qt::QueuedConnection);
}

Playback::~Playback() = default;

void Playback::wire_engine() {
    // The callbacks run on the engine's notifier thread; emitting from there queues the slot
    // onto the UI thread. The engine's owner ends it (joining that thread) before this object.
    engine_.set_on_end([this] { Q_EMIT ended_from_engine(); });
    engine_.set_on_switched([this] { Q_EMIT switched_from_engine(); });
    engine_.set_on_faded([this] { Q_EMIT faded_from_engine(); });
}

bool Playback::ticked(const QCheckBox* box, bool fallback) const {
    return box ? box->isChecked() : fallback;
}

void Playback::set_mode(Mode mode) {
    mode_ = mode;
    if (c_.mode_changed) c_.mode_changed(mode == Mode::Engine);
}

void Playback::set_play_icon(bool on) {
    if (c_.set_play_icon) c_.set_play_icon(on);
}

void Playback::badge(bool on) {
    if (c_.playing_badge) c_.playing_badge(on);
}

void Playback::show_screen(QWidget* w) {
    if (c_.screen && w) c_.screen->setCurrentWidget(w);
}

void Playback::set_stop_tip(bool fading) {
    if (c_.b_stop) c_.b_stop->setToolTip(fading ? kFadingTip : kStopTip);
}

double Playback::target() const {
    const config::Json& level = config::get_map(ctx_.services.settings().values(), "level");
    const double t = config::get_number(level, "target", loudness::DEFAULT_TARGET);
    return std::isfinite(t) ? t : loudness::DEFAULT_TARGET;
}

// ---- Loading ------------------------------------------------------------------------------------

void Playback::jump(int i) {
    if (!up_.queue().set_index(i)) return;
    up_.fill();
    load(up_.queue().paths()[i]);
}

void Playback::restore_qt_fade() {
    if (qt_fade_timer_ && qt_fade_timer_->isActive()) {
        qt_fade_timer_->stop();
        if (qt_ && c_.vol) qt_->set_volume(static_cast<float>(c_.vol->value() / 100.0));
    }
}

void Playback::load(const QString& path) {
    pre_.reset();
    fading_ = false;
    engine_.cancel_fade();
    restore_qt_fade();
    stop_all();
    loading_ = path;
    want_decode_.clear();
    const std::uint64_t gen = ++load_gen_;
    const QString name = up_.title_of(path);
    if (!QFileInfo(path).isFile()) {
        if (c_.now) {
            c_.now->setText(QStringLiteral("Can't find ") + paths::name(path) +
                            QStringLiteral(" (moved or deleted). Skipping."));
        }
        ++missing_run_;
        // Only the latest load skips on, and a queue of missing files stops after one pass
        // instead of going round for ever with Repeat on.
        const bool whole_pass = missing_run_ >= up_.queue().size();
        QTimer::singleShot(kSkipMs, this, [this, gen, whole_pass] {
            if (gen != load_gen_) return;
            if (whole_pass) {
                missing_run_ = 0;
                stop();
            } else {
                next();
            }
        });
        return;
    }
    missing_run_ = 0;
    log_->log(path);
    const bool native = engine::can_play(path);
    if (native && !engine_.has_device()) {
        engine_.clear_error();
        engine_.start_device();
    }
    if (native && engine_.has_device()) {
        set_mode(Mode::Engine);
        // The song that was playing is let go of now, not when the next lands: quick skips
        // through long songs hold one decoded song, not two.
        engine_.load(nullptr);
        show_screen(c_.spec);
        if (c_.now) c_.now->setText(QStringLiteral("Loading ") + name + QStringLiteral("\u2026"));
        want_decode_ = path;
        start_decode();
        return;
    }
    play_qt(path, name);
}

void Playback::start_decode() {
    // One decode at a time: a skip while one runs waits for it, then decodes only the newest.
    if (job_) {
        if (decoding_ != want_decode_) job_->stop();
        return;
    }
    if (want_decode_.isEmpty()) return;
    const QString path = want_decode_;
    const QString name = up_.title_of(path);
    decoding_ = path;
    auto* job = new worker::Job(ctx_.services, [path, db = ctx_.services.db_path()](worker::Job&) {
        return QVariant::fromValue(load_song(path, db));
    });
    connect(job, &worker::Job::done, this, [this, path](const QVariant& v) {
        decoding_.clear();
        job_ = nullptr;
        if (path == want_decode_) {
            want_decode_.clear();
            loaded(v.value<LoadedPtr>());
        } else {
            start_decode();
        }
    });
    connect(job, &worker::Job::failed, this, [this, path, name](const QString&) {
        decoding_.clear();
        job_ = nullptr;
        if (path == want_decode_) {
            want_decode_.clear();
            engine_failed(path, name);
        } else {
            start_decode();
        }
    });
    job_ = job;
    job->start();
}

void Playback::loaded(const LoadedPtr& res) {
    if (!res || res->path != loading_ || mode_ != Mode::Engine) return;
    loud_ = res->loud;
    if (c_.set_peaks) c_.set_peaks(res->peaks);
    if (c_.show_wave) c_.show_wave(true);
    if (c_.set_cdg) c_.set_cdg(res->cdg);
    apply_level();
    show_screen(res->cdg ? c_.cdgview : c_.spec);
    preview::stop_tests();
    engine_.load(res->pcm);
    engine_.set_playing(true);
    show_key();
    if (c_.now) c_.now->setText(QStringLiteral("\u266A  ") + up_.title_of(res->path));
    set_play_icon(true);
    if (c_.eq_note) c_.eq_note->setText(QString());
    badge(true);
}

void Playback::engine_failed(const QString& path, const QString& name) {
    if (path != loading_) return;
    play_qt(path, name);
    if (c_.eq_note) {
        c_.eq_note->setText(
            QStringLiteral("(this file plays without the equalizer: its format is unusual)"));
    }
}

// ---- The media player ---------------------------------------------------------------------------

void Playback::ensure_media() {
    if (qt_) return;
    qt_ = make_media(this);
    if (c_.screen) {
        video_ = qt_->video_widget(c_.screen);
        c_.screen->addWidget(video_);
    }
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
    connect(qt_, &Media::frame, this, [this](bool valid) {
        if (valid) ++frames_;
    });
}

void Playback::play_qt(const QString& path, const QString& name) {
    ensure_media();
    set_mode(Mode::Qt);
    loud_.reset();
    if (c_.level_lbl) c_.level_lbl->setText(QString());
    if (c_.set_cdg) c_.set_cdg(nullptr);
    if (c_.set_peaks) c_.set_peaks(std::nullopt);
    if (c_.show_wave) c_.show_wave(false);
    const bool video = is_video(path);
    show_screen(video ? video_ : c_.spec);
    frames_ = 0;
    if (c_.vid_note) c_.vid_note->hide();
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
        return;
    }
    qt_path_ = path;
    if (c_.ext_btn) c_.ext_btn->setVisible(video);
    if (video && !no_sound.isEmpty() && !told_no_sound_ && c_.vid_note) {
        told_no_sound_ = true;
        c_.vid_note->setText(
            QStringLiteral("No sound device was found: videos play without sound."));
        c_.vid_note->show();
    }
    if (video) {
        QTimer::singleShot(kPictureCheckMs, this, [this, path] { check_picture(path); });
    }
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
    if (mode_ != Mode::Qt || qt_path_ != path || frames_ > 0) return;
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

void Playback::qt_fade_step() {
    if (!qt_fade_timer_) return;
    qt_fade_[1] += 1;
    const double i = qt_fade_[1];
    if (i >= kQtFadeSteps || !fading_) {
        qt_fade_timer_->stop();
        stop();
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
    const preview::PlayHandler saved = preview::play_handler();
    preview::set_play_handler({});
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
    qt_path_.clear();
}

// ---- Transport ----------------------------------------------------------------------------------

void Playback::stop_all() {
    engine_.set_playing(false);
    if (c_.vid_note) c_.vid_note->hide();
    if (c_.ext_btn) c_.ext_btn->hide();
    if (c_.conv_btn) c_.conv_btn->hide();
    if (qt_) qt_->stop();
}

void Playback::toggle() {
    if (fading_) {
        fading_ = false;
        engine_.cancel_fade();
        restore_qt_fade();
        return;
    }
    if (up_.queue().index() < 0 && !up_.queue().empty()) {
        jump(0);
        return;
    }
    bool on = false;
    if (mode_ == Mode::Engine) {
        const engine::Song pcm = engine_.pcm();
        if (!pcm || pcm->frames() == 0) return;
        on = !engine_.playing();
        engine_.set_playing(on);
    } else {
        if (!qt_) return;
        on = qt_->state() != Media::State::Playing;
        if (on) {
            qt_->play();
        } else {
            qt_->pause();
        }
    }
    if (on) preview::stop_tests();
    set_play_icon(on);
    badge(on);
}

void Playback::stop() {
    fading_ = false;
    engine_.cancel_fade();
    restore_qt_fade();
    set_stop_tip(false);
    stop_all();
    engine_.seek(0);
    set_play_icon(false);
    badge(false);
}

void Playback::fade_stop() {
    if (fading_) {
        stop();
        return;
    }
    if (mode_ == Mode::Engine && engine_.fade_out(kStopFade)) {
        fading_ = true;
        set_stop_tip(true);
        return;
    }
    if (mode_ == Mode::Qt && qt_ && qt_->state() == Media::State::Playing) {
        fading_ = true;
        qt_fade_ = {qt_->volume(), 0.0};
        if (!qt_fade_timer_) {
            qt_fade_timer_ = new QTimer(this);
            qt_fade_timer_->setInterval(100);
            connect(qt_fade_timer_, &QTimer::timeout, this, [this] { qt_fade_step(); });
        }
        qt_fade_timer_->start();
        return;
    }
    stop();
}

void Playback::faded() {
    if (fading_) stop();
}

std::optional<int> Playback::next_index() const {
    return up_.queue().next_index(ticked(c_.repeat, false));
}

void Playback::next(bool from_button) {
    const Queue& q = up_.queue();
    if (q.index() + 1 < q.size()) {
        jump(q.index() + 1);
    } else if (!q.empty() && ticked(c_.repeat, false)) {
        jump(0);
    } else if (!(from_button && next_in_library())) {
        stop();
    }
}

bool Playback::next_in_library() {
    QListWidget* list = c_.results;
    if (!list || list->count() == 0) return false;
    const int n = list->count();
    const QString cur = up_.queue().current();
    int row = 0;
    for (int i = 0; i < n; ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() == cur) {
            row = (i + 1) % n;
            break;
        }
    }
    const QString path = list->item(row)->data(Qt::UserRole).toString();
    if (path.isEmpty()) return false;
    list->setCurrentRow(row);
    list->scrollToItem(list->item(row));
    up_.play_now(path);
    return true;
}

void Playback::prev() {
    if (position() > kRestartAfter) {
        seek_seconds(0);
    } else if (up_.queue().index() > 0) {
        jump(up_.queue().index() - 1);
    }
}

void Playback::seek_to() {
    const double d = duration();
    if (d != 0 && c_.seek) seek_seconds(c_.seek->value() / 1000.0 * d);
}

void Playback::seek_seconds(double s) {
    if (mode_ == Mode::Engine) {
        engine_.seek(s);
    } else if (qt_) {
        qt_->set_position(static_cast<qint64>(s * 1000));
    }
}

double Playback::position() const {
    if (mode_ == Mode::Engine) return engine_.position();
    return qt_ ? static_cast<double>(qt_->position()) / 1000.0 : 0.0;
}

double Playback::duration() const {
    if (mode_ == Mode::Engine) return engine_.duration();
    return qt_ ? static_cast<double>(qt_->duration()) / 1000.0 : 0.0;
}

bool Playback::playing_now() const {
    if (mode_ == Mode::Engine) {
        const engine::Song pcm = engine_.pcm();
        return engine_.playing() || (pcm && pcm->frames() > 0 && engine_.position() > 0);
    }
    return qt_ && qt_->position() > 0;
}

void Playback::drop_prepared() {
    // A blend under way keeps its record: the switch needs it to make the new song current.
    if (pre_ && pre_->row) return;
    pre_.reset();
}

void Playback::song_ended() {
    // The engine blending into the next song, or a blend just finished, owns the advance.
    if (engine_.crossfading() || (pre_ && pre_->row)) return;
    if (fading_) {
        stop();
        return;
    }
    // A report is acted on only while the engine's song has truly run out: one that lands late
    // (the blended-out song's, or one from before a load or a seek) never stops or skips the
    // song that plays now.
    if (mode_ == Mode::Engine && !engine_ended()) return;
    if (ticked(c_.autoplay, true)) {
        next();
    } else {
        stop();
    }
}

bool Playback::engine_ended() const {
    const engine::Song pcm = engine_.pcm();
    return !engine_.playing() && pcm && pcm->frames() > 0 && engine_.pos() >= pcm->frames();
}

bool Playback::play_from_app(const QString& path) {
    if (!engine::can_play(path)) return false;
    up_.play_now(path);
    return true;
}

void Playback::pause_for_test() {
    if (engine_.playing()) {
        engine_.set_playing(false);
    } else if (qt_ && qt_->state() == Media::State::Playing) {
        qt_->pause();
    } else {
        return;
    }
    set_play_icon(false);
    badge(false);
}

// ---- Clock and crossfade ------------------------------------------------------------------------

void Playback::tick() {
    crossfade_check();
    const double d = duration();
    const double p = position();
    if (c_.t_now) c_.t_now->setText(fmt(p));
    if (c_.t_len) c_.t_len->setText(fmt(d));
    if (d != 0 && c_.seek && !c_.seek->isSliderDown()) {
        c_.seek->setValue(static_cast<int>(p / d * 1000));
    }
    if (d != 0 && c_.wave_pos) c_.wave_pos(p / d);
}

void Playback::crossfade_check() {
    Tick t;
    t.autoplay = ticked(c_.autoplay, true);
    t.crossfade = ticked(c_.xfade, false);
    t.engine_mode = mode_ == Mode::Engine;
    t.playing = engine_.playing();
    t.blending = engine_.crossfading();
    t.fading = fading_;
    const engine::Song pcm = engine_.pcm();
    t.loaded = pcm && pcm->frames() > 0;
    t.duration = engine_.duration();
    t.position = engine_.position();
    t.seconds = c_.xfade_s ? c_.xfade_s->value() : 5;
    t.next = next_index();
    if (t.next) t.next_path = up_.queue().paths()[*t.next];
    const Step step = check(t, pre_.get(), t.next && engine::can_play(t.next_path));
    switch (step.kind) {
        case Step::Nothing:
            return;
        case Step::Skip:
            pre_ = std::make_shared<Pre>();
            pre_->path = t.next_path;
            pre_->skip = true;
            return;
        case Step::Prepare: {
            // One pre-decode at a time: a record whose job still runs waits for the next tick.
            if (pre_job_) return;
            auto pre = std::make_shared<Pre>();
            pre->path = t.next_path;
            pre_ = pre;
            auto* job = new worker::Job(
                ctx_.services, [path = pre->path, db = ctx_.services.db_path()](worker::Job&) {
                    return QVariant::fromValue(load_song(path, db));
                });
            std::weak_ptr<Pre> record = pre;
            connect(job, &worker::Job::done, this, [record](const QVariant& v) {
                if (auto r = record.lock()) r->res = v.value<LoadedPtr>();
            });
            connect(job, &worker::Job::failed, this, [record](const QString&) {
                if (auto r = record.lock()) r->skip = true;
            });
            pre_job_ = job;
            job->start();
            return;
        }
        case Step::Blend: {
            const double g = level_gain(pre_->res->loud, ticked(c_.level_on, true), target());
            if (engine_.crossfade_to(pre_->res->pcm, step.seconds, std::pow(10.0, g / 20.0))) {
                pre_->row = *t.next;
                pre_->occurrence = up_.queue().occurrence(*t.next);
            }
            return;
        }
    }
}

void Playback::switched() {
    // The report is acted on only when the engine holds the song of the blend this object
    // began: a report that lands late (after a load dropped that blend, or twice) never takes a
    // record whose blend has not begun, nor moves Up next away from the song that plays.
    if (!pre_ || !pre_->row || !pre_->res || engine_.pcm() != pre_->res->pcm) return;
    const std::shared_ptr<Pre> pre = std::move(pre_);
    pre_.reset();
    const LoadedPtr& res = pre->res;
    // The song blended in, found again by path and copy whatever Up next went through meanwhile.
    const int row = incoming_row(up_.queue(), *pre);
    if (row >= 0) {
        up_.queue().set_index(row);
    } else {
        // It left Up next during the blend: nothing is current, the next song is the top.
        up_.queue().forget_current();
    }
    loading_ = res->path;
    loud_ = res->loud;
    up_.fill();
    if (c_.set_peaks) c_.set_peaks(res->peaks);
    if (c_.set_cdg) c_.set_cdg(res->cdg);
    show_screen(res->cdg ? c_.cdgview : c_.spec);
    show_key();
    apply_level();
    if (c_.now) c_.now->setText(QStringLiteral("\u266A  ") + up_.title_of(res->path));
    log_->log(res->path);
}

void Playback::mix_opts() {
    const bool autoplay = ticked(c_.autoplay, true);
    const bool xfade = ticked(c_.xfade, false);
    if (c_.xfade) c_.xfade->setEnabled(autoplay);
    if (c_.xfade_s) c_.xfade_s->setEnabled(autoplay && xfade);
    config::Json& player = ctx_.player_settings();
    player["autoplay"] = autoplay;
    player["crossfade"] = xfade;
    player["crossfade_s"] = c_.xfade_s ? c_.xfade_s->value() : 5;
    ctx_.save_settings();
}

// ---- Sound controls -----------------------------------------------------------------------------

void Playback::eq_changed(bool custom, bool save) {
    std::vector<double> gains;
    for (const QSlider* s : c_.sliders) gains.push_back(s ? s->value() : 0);
    const bool on = ticked(c_.eq_on, true);
    engine_.set_eq(gains, on);
    for (QSlider* s : c_.sliders) {
        if (s) s->setEnabled(on);
    }
    if (custom) set_preset_label();
    if (!save) return;
    config::Json& player = ctx_.player_settings();
    config::Json eq = config::Json::array();
    for (double g : gains) eq.push_back(static_cast<int>(g));
    player["eq"] = eq;
    player["eq_on"] = on;
    player["shuffle"] = ticked(c_.shuffle, false);
    player["repeat"] = ticked(c_.repeat, false);
    ctx_.save_settings();
}

void Playback::preset(const QString& name) {
    const engine::Preset* found = nullptr;
    for (const engine::Preset& p : engine::PRESETS) {
        if (name == QString::fromUtf8(p.name)) found = &p;
    }
    if (!found) return;
    for (size_t i = 0; i < c_.sliders.size() && i < found->gains.size(); ++i) {
        if (!c_.sliders[i]) continue;
        const QSignalBlocker quiet(c_.sliders[i]);
        c_.sliders[i]->setValue(found->gains[i]);
    }
    eq_changed();
}

void Playback::set_preset_label() {
    if (!c_.preset) return;
    QString name = QStringLiteral("Custom");
    for (const engine::Preset& p : engine::PRESETS) {
        bool same = c_.sliders.size() == p.gains.size();
        for (size_t i = 0; same && i < c_.sliders.size(); ++i) {
            same = c_.sliders[i] && c_.sliders[i]->value() == p.gains[i];
        }
        if (same) {
            name = QString::fromUtf8(p.name);
            break;
        }
    }
    const QSignalBlocker quiet(c_.preset);
    c_.preset->setCurrentText(name);
}

void Playback::key(std::optional<int> d) {
    const engine::Song pcm = engine_.pcm();
    if (mode_ != Mode::Engine || !pcm || pcm->frames() == 0) {
        if (c_.key_lbl) c_.key_lbl->setText(key_text(0));
        return;
    }
    const int k = d ? std::clamp(engine_.key() + *d, -6, 6) : 0;
    engine_.set_key(k);
    show_key();
}

void Playback::show_key() {
    const int k = engine_.key();
    if (!c_.key_lbl) return;
    c_.key_lbl->setText(key_text(k));
    c_.key_lbl->setProperty("on", k != 0);
    c_.key_lbl->style()->unpolish(c_.key_lbl);
    c_.key_lbl->style()->polish(c_.key_lbl);
}

void Playback::volume(int v) {
    engine_.set_volume(static_cast<float>(std::pow(v / 100.0, 1.5)));
    if (qt_) qt_->set_volume(static_cast<float>(v / 100.0));
    ctx_.player_settings()["volume"] = v;
}

void Playback::apply_level() {
    const bool on = ticked(c_.level_on, true);
    const double g = level_gain(loud_, on, target());
    engine_.set_level(static_cast<float>(std::pow(10.0, g / 20.0)));
    if (c_.level_lbl) c_.level_lbl->setText(level_label(loud_, on, g));
}

std::optional<std::vector<double>> Playback::levels(int bars) const {
    if (mode_ != Mode::Engine || !engine_.playing()) return std::nullopt;
    return engine_.spectrum(bars);
}

void Playback::toggle_lyrics() {
    if (!c_.cdg || !c_.cdg() || mode_ != Mode::Engine || !c_.screen) return;
    show_screen(c_.screen->currentWidget() == c_.cdgview ? c_.spec : c_.cdgview);
}

}  // namespace player
