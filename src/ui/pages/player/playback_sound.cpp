// Playback's sound controls: the equaliser and its presets, the key, the volume and levelling.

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

// Reads the sliders into one gain list and hands it to the engine with the on/off tick. `custom`
// has the preset name matched against the sliders again, and `save` writes the settings. With both
// false it just brings the engine and the sliders' enabled state in line.
void Playback::eq_changed(bool custom, bool save) {
    std::vector<double> gains;
    // A missing slider counts as 0, so the bands after it keep their place in the list.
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
    // Shuffle and repeat are stored along with the equaliser.
    player["shuffle"] = ticked(c_.shuffle, false);
    player["repeat"] = ticked(c_.repeat, false);
    ctx_.save_settings();
}

void Playback::preset(const QString& name) {
    const engine::Preset* found = nullptr;
    for (const engine::Preset& p : engine::PRESETS) {
        if (name == QString::fromUtf8(p.name)) found = &p;
    }
    // A name outside the presets leaves the sliders as they stand.
    if (!found) return;
    for (size_t i = 0; i < c_.sliders.size() && i < found->gains.size(); ++i) {
        if (!c_.sliders[i]) continue;
        // Unblocked, a moved slider would run eq_changed() with the set half applied; one call
        // follows the loop instead.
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
        // One missing slider or one differing gain rules a preset out.
        for (size_t i = 0; same && i < c_.sliders.size(); ++i) {
            same = c_.sliders[i] && c_.sliders[i]->value() == p.gains[i];
        }
        if (same) {
            name = QString::fromUtf8(p.name);
            break;
        }
    }
    // Naming the preset must not fire the combo box's change signal, which would apply it.
    const QSignalBlocker quiet(c_.preset);
    c_.preset->setCurrentText(name);
}

// A step is added to the current key and held within -6..6, so +1 at 6 stays 6; no value means
// back to 0. Without an engine song that has frames, the label shows 0 and the engine's key is
// left alone.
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
    // Qt does not restyle by itself when a property changes, so the label is polished again.
    c_.key_lbl->style()->unpolish(c_.key_lbl);
    c_.key_lbl->style()->polish(c_.key_lbl);
}

void Playback::volume(int v) {
    // The engine gets a curve and the media player a straight line: 25 gives 0.125 and 0.25.
    engine_.set_volume(static_cast<float>(std::pow(v / 100.0, 1.5)));
    if (qt_) qt_->set_volume(static_cast<float>(v / 100.0));
    // Changes the settings map without saving it.
    ctx_.player_settings()["volume"] = v;
}

void Playback::apply_level() {
    const bool on = ticked(c_.level_on, true);
    const double g = level_gain(loud_, on, target());
    // Decibels to a factor: -6 dB gives about 0.5, 0 dB gives 1.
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
