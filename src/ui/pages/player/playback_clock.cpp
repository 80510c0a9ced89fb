// Playback's 100 ms clock: the time and seek display, the automatic advance and the crossfade
// into the next song.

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

namespace player {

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
            auto* job = worker::make(
                ctx_.services, [path = pre->path, db = ctx_.services.db_path()](worker::Job&) {
                    return LoadedPtr(load_song(path, db));
                });
            std::weak_ptr<Pre> record = pre;
            job->on_done<LoadedPtr>(this, [record](const LoadedPtr& song) {
                if (auto r = record.lock()) r->res = song;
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

}  // namespace player
