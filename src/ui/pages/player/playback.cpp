/*
 * Plays the queue's current song, through the engine when it can play the file and has a device,
 * else through the media player. load() begins every song: it silences both players, then starts a
 * decode whose result arrives in loaded(), or hands the file to play_qt(). mode_ says which player
 * the transport calls act on. Late results are common, because decodes, skips and engine reports
 * all arrive after the event, so each is checked against loading_, want_decode_, load_gen_ or the
 * engine's state before it changes anything.
 */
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

constexpr int kSkipMs = 800;           // a missing file's note stays this long before the skip
constexpr double kStopFade = 2.0;      // seconds of the engine's stop fade
constexpr double kRestartAfter = 3.0;  // Previous restarts a song played longer than this

const QString kStopTip = QStringLiteral("Stop (fades out over 2 seconds)");
const QString kFadingTip = QStringLiteral("Fading out\u2026 press again to stop now");

}  // namespace

// The minus sign comes with the number, the plus is added by hand: 2 gives "Key +2", -3 gives "Key
// -3".
QString key_text(int k) {
    if (k == 0) return QStringLiteral("Key 0");
    return QStringLiteral("Key ") + (k > 0 ? QStringLiteral("+") : QString()) + QString::number(k);
}

// Gives Up next the callbacks it needs from playback. They hold this object, so Up next must not
// use them once it is destroyed. Engine reports are not connected to the engine until
// wire_engine() is called.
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

// The fallback stands in for a box the page did not supply.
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
    // A stored target that is infinite or not a number gives way to the default.
    return std::isfinite(t) ? t : loudness::DEFAULT_TARGET;
}

// ---- Loading ------------------------------------------------------------------------------------

void Playback::jump(int i) {
    // A row the queue refuses changes nothing: the song that plays goes on.
    if (!up_.queue().set_index(i)) return;
    up_.fill();
    load(up_.queue().paths()[i]);
}

void Playback::restore_qt_fade() {
    // A running timer means the fade has lowered the media player's volume. The slider was never
    // moved, so it still holds the level to return to: 80 gives 0.8.
    if (qt_fade_timer_ && qt_fade_timer_->isActive()) {
        qt_fade_timer_->stop();
        if (qt_ && c_.vol) qt_->set_volume(static_cast<float>(c_.vol->value() / 100.0));
    }
}

void Playback::load(const QString& path) {
    // Everything tied to the previous song is undone before the new one is looked at: the prepared
    // next song, a fade, the faded volume and the sound itself. The volume must come back here, or
    // the new song could start at the level the fade had reached.
    pre_.reset();
    fading_ = false;
    engine_.cancel_fade();
    restore_qt_fade();
    stop_all();
    loading_ = path;
    // A decode still running for an earlier song now matches nothing, and its result is dropped
    // when it arrives.
    want_decode_.clear();
    // Raising the number cancels any skip still waiting from an earlier load.
    const std::uint64_t gen = ++load_gen_;
    const QString name = up_.title_of(path);
    if (!QFileInfo(path).isFile()) {
        if (c_.now) {
            c_.now->setText(QStringLiteral("Can't find ") + paths::name(path) +
                            QStringLiteral(" (moved or deleted). Skipping."));
        }
        // A missing file is passed over even when autoplay is off.
        skip_on(gen, /*with_autoplay_only=*/false);
        return;
    }
    log_->log(path);
    const bool native = engine::can_play(path);
    // Without a device each load tries once more to open one. If that fails, the second test of
    // has_device() sends the file to the media player.
    if (native && !engine_.has_device()) {
        engine_.clear_error();
        engine_.start_device();
    }
    if (native && engine_.has_device()) {
        // Set before the decode starts, because loaded() drops a song that arrives in any other
        // mode.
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

void Playback::skip_on(std::uint64_t gen, bool with_autoplay_only) {
    // Only the latest load skips on, and a run of songs that can't play as long as the queue
    // stops after one pass instead of going round for ever with Repeat on.
    QTimer::singleShot(kSkipMs, this, [this, gen, with_autoplay_only] {
        if (gen != load_gen_) return;
        if (with_autoplay_only) {
            if (!ticked(c_.autoplay, true)) return;
            // At the end of the show the note (and what it offers) stays: nothing follows.
            const Queue& q = up_.queue();
            // The last of five songs has index 4, and 4 + 1 >= 5, so the note stays unless Repeat
            // is on.
            if (q.index() + 1 >= q.size() && !ticked(c_.repeat, false)) return;
        }
        // With three songs that can't play, the first two skip on and the third brings the count
        // to 3 and stops. loaded() sets the count back to 0 when a song does play.
        if (++skip_run_ >= up_.queue().size()) {
            skip_run_ = 0;
            stop();
        } else {
            next();
        }
    });
}

void Playback::start_decode() {
    // One decode at a time: a skip while one runs waits for it, then decodes only the newest.
    if (job_) {
        // A job already decoding the wanted file is left to finish. Otherwise the newest file is
        // picked up by the job's done or failed handler, not here.
        if (decoding_ != want_decode_) job_->stop();
        return;
    }
    if (want_decode_.isEmpty()) return;
    const QString path = want_decode_;
    const QString name = up_.title_of(path);
    decoding_ = path;
    // The path and the database path are copied into the job, so the work off the UI thread reads
    // nothing of this object.
    auto* job = worker::make(ctx_.services, [path, db = ctx_.services.db_path()](worker::Job&) {
        return LoadedPtr(load_song(path, db));
    });
    job->on_done<LoadedPtr>(this, [this, path](const LoadedPtr& song) {
        decoding_.clear();
        // Cleared before start_decode() is called, which would otherwise see a job under way and
        // return.
        job_ = nullptr;
        // Compared by path, not by load: skipping from A to B and back to A while A decodes still
        // uses that first decode.
        if (path == want_decode_) {
            want_decode_.clear();
            loaded(song);
        } else {
            start_decode();
        }
    });
    connect(job, &worker::Job::failed, this, [this, path, name](const QString&) {
        decoding_.clear();
        job_ = nullptr;
        if (path == want_decode_) {
            want_decode_.clear();
            // A failed decode is not the end of the song: the media player gets its chance with
            // the file.
            engine_failed(path, name);
        } else {
            start_decode();
        }
    });
    job_ = job;
    job->start();
}

void Playback::loaded(const LoadedPtr& res) {
    // Guards against a result for a song no longer wanted, or one that lands after the media
    // player took over.
    if (!res || res->path != loading_ || mode_ != Mode::Engine) return;
    loud_ = res->loud;
    if (c_.set_peaks) c_.set_peaks(res->peaks);
    if (c_.show_wave) c_.show_wave(true);
    if (c_.set_cdg) c_.set_cdg(res->cdg);
    apply_level();
    show_screen(res->cdg ? c_.cdgview : c_.spec);
    // Test sounds end before the song starts, so the two are not heard together.
    preview::stop_tests();
    engine_.load(res->pcm);
    engine_.set_playing(true);
    skip_run_ = 0;
    show_key();
    if (c_.now) c_.now->setText(QStringLiteral("\u266A  ") + up_.title_of(res->path));
    set_play_icon(true);
    if (c_.eq_note) c_.eq_note->setText(QString());
    badge(true);
}

void Playback::engine_failed(const QString& path, const QString& name) {
    // A failure reported for an earlier song must not replace the one now loading.
    if (path != loading_) return;
    play_qt(path, name);
    if (c_.eq_note) {
        c_.eq_note->setText(
            QStringLiteral("(this file plays without the equalizer: its format is unusual)"));
    }
}

// ---- Transport ----------------------------------------------------------------------------------

void Playback::stop_all() {
    // Both players are silenced whatever the mode, since load() calls this before it knows which
    // one comes next. The engine keeps its song and its place.
    engine_.set_playing(false);
    if (c_.vid_note) c_.vid_note->hide();
    if (c_.ext_btn) c_.ext_btn->hide();
    if (c_.conv_btn) c_.conv_btn->hide();
    if (qt_) qt_->stop();
}

void Playback::toggle() {
    // During a fade the press means "keep playing": the fade is called off and the song is not
    // paused.
    if (fading_) {
        fading_ = false;
        engine_.cancel_fade();
        restore_qt_fade();
        return;
    }
    // Songs wait but none is current yet, so the press starts the first.
    if (up_.queue().index() < 0 && !up_.queue().empty()) {
        jump(0);
        return;
    }
    bool on = false;
    if (mode_ == Mode::Engine) {
        const engine::Song pcm = engine_.pcm();
        // Nothing is decoded yet, so there is nothing to start, and the icon and badge stay as
        // they are.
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
    // The song stays loaded and rewound, so toggle() plays it from the beginning. A position of 0
    // also makes playing_now() answer no, which tells stopped from paused.
    engine_.seek(0);
    set_play_icon(false);
    badge(false);
}

void Playback::fade_stop() {
    // A second press while fading stops at once.
    if (fading_) {
        stop();
        return;
    }
    // The engine fades by itself and reports through faded(). When it has nothing to fade, control
    // falls through to a plain stop.
    if (mode_ == Mode::Engine && engine_.fade_out(kStopFade)) {
        fading_ = true;
        set_stop_tip(true);
        return;
    }
    if (mode_ == Mode::Qt && qt_ && qt_->state() == Media::State::Playing) {
        fading_ = true;
        // Remembers the volume the fade starts from; the timer then takes it down in steps 100 ms
        // apart.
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
    // The report is queued, so it can land after toggle() called the fade off; fading_ is false by
    // then and the song goes on.
    if (fading_) stop();
}

std::optional<int> Playback::next_index() const {
    return up_.queue().next_index(ticked(c_.repeat, false));
}

void Playback::next(bool from_button) {
    const Queue& q = up_.queue();
    // Tried in turn: the next song in the queue, the first one with Repeat on, the library list
    // for a button press, and last a stop. With three songs and index 2, a song that ends by
    // itself stops unless Repeat is on.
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
    // When the current song isn't in the list, the first row is taken. The row after the last
    // wraps round: of 12 rows, 11 is followed by 0.
    int row = 0;
    for (int i = 0; i < n; ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() == cur) {
            row = (i + 1) % n;
            break;
        }
    }
    const QString path = list->item(row)->data(Qt::UserRole).toString();
    // A row that carries no path plays nothing, and next() then stops.
    if (path.isEmpty()) return false;
    list->setCurrentRow(row);
    list->scrollToItem(list->item(row));
    up_.play_now(path);
    return true;
}

void Playback::prev() {
    // At 10 s this goes back to the start; at 2 s it goes to the song before. On the first song of
    // the queue, an early press does nothing.
    if (position() > kRestartAfter) {
        seek_seconds(0);
    } else if (up_.queue().index() > 0) {
        jump(up_.queue().index() - 1);
    }
}

void Playback::seek_to() {
    const double d = duration();
    // The slider counts thousandths of the song: 250 in a song of 200 s seeks to 50 s. A duration
    // of 0 means the length is unknown, and the seek is left out.
    if (d != 0 && c_.seek) seek_seconds(c_.seek->value() / 1000.0 * d);
}

void Playback::seek_seconds(double s) {
    if (mode_ == Mode::Engine) {
        engine_.seek(s);
    } else if (qt_) {
        // The media player counts in milliseconds, the rest of this class in seconds.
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
        // A song paused part-way counts as playing now; one that is loaded but still at its start
        // does not.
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
    // A song that runs out during a stop fade ends in a stop, not in the next song.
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
    // All of it must hold: a paused song has frames left, a stopped one is back at 0, and an
    // engine with no song has nothing to end.
    return !engine_.playing() && pcm && pcm->frames() > 0 && engine_.pos() >= pcm->frames();
}

bool Playback::play_from_app(const QString& path) {
    // On false nothing has been touched, and the caller still has the file to deal with.
    if (!engine::can_play(path)) return false;
    up_.play_now(path);
    return true;
}

void Playback::pause_for_test() {
    // At most one player is paused, the engine first. When neither plays, the icon and badge are
    // left alone.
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

}  // namespace player
