#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/pages/player/crossfade.h"
#include "ui/pages/player/loading.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QWidget;

namespace engine {
class Engine;
}
namespace worker {
class Job;
}

namespace player {

struct Context;
class Media;
class PlayLog;
class UpNext;

// The Player page's controls that playback reads and writes. The page builds and places them;
// any may be null (its part is then skipped). The analyser, the CD+G view and the waveform strip
// are reached through the hooks.
struct Controls {
    QLabel* now = nullptr;
    QLabel* eq_note = nullptr;
    QLabel* vid_note = nullptr;
    QPushButton* ext_btn = nullptr;
    QPushButton* conv_btn = nullptr;
    QStackedWidget* screen = nullptr;
    QWidget* spec = nullptr;
    QWidget* cdgview = nullptr;
    QLabel* t_now = nullptr;
    QLabel* t_len = nullptr;
    QSlider* seek = nullptr;
    QPushButton* b_stop = nullptr;
    QCheckBox* shuffle = nullptr;
    QCheckBox* repeat = nullptr;
    QCheckBox* autoplay = nullptr;
    QCheckBox* xfade = nullptr;
    QSpinBox* xfade_s = nullptr;
    std::vector<QSlider*> sliders;  // one per equaliser band
    QCheckBox* eq_on = nullptr;
    QComboBox* preset = nullptr;
    QLabel* key_lbl = nullptr;
    QSlider* vol = nullptr;
    QCheckBox* level_on = nullptr;
    QLabel* level_lbl = nullptr;
    QListWidget* results = nullptr;  // the library list Next reaches into after Up next

    // The page's widgets of its own look.
    std::function<void(bool playing)> set_play_icon;
    std::function<void(bool on)> playing_badge;
    std::function<void(std::shared_ptr<cdg::CDG>)> set_cdg;
    std::function<std::shared_ptr<cdg::CDG>()> cdg;
    std::function<void(const std::optional<std::vector<double>>&)> set_peaks;
    std::function<void(bool)> show_wave;
    std::function<void(double)> wave_pos;
    // Told which player has the song now: true for the engine, false for the media player.
    std::function<void(bool engine)> mode_changed;
};

// Playback of the Player page: loads the current Up next song into the engine (decoded whole in
// a job, with its CD+G pictures, outline and loudness) or into the media player, and runs the
// transport, the automatic advance and crossfade, the equaliser, key, volume and levelling, and
// the play log. UI thread only; the engine's callbacks reach it as queued calls.
class Playback : public QObject {
    Q_OBJECT
public:
    Playback(Context& ctx, UpNext& up, engine::Engine& engine, Controls controls,
             QObject* parent = nullptr);
    ~Playback() override;

    // Points the engine's callbacks at this object: each posts its handler to the UI thread.
    // For an engine that ends before this object (a page wires the engine to itself instead).
    void wire_engine();

    enum class Mode { Engine, Qt };
    Mode mode() const { return mode_; }
    // The path whose decode the page still waits for or plays; empty when none.
    const QString& loading() const { return loading_; }
    // The file the media player holds ("" when none).
    const QString& qt_path() const { return qt_path_; }
    Media* media() const { return qt_; }
    const Pre* prepared() const { return pre_.get(); }
    bool fading() const { return fading_; }
    // How many loads were started.
    std::uint64_t loads() const { return load_gen_; }

    // Makes queue row i current and loads it; rows outside the queue are ignored.
    void jump(int i);
    void load(const QString& path);
    // Transport.
    void toggle();
    void stop();
    void fade_stop();
    void prev();
    void next(bool from_button = false);
    std::optional<int> next_index() const;
    bool next_in_library();
    void seek_to();
    void seek_seconds(double s);
    double position() const;
    double duration() const;
    // Whether the current song plays, or is paused somewhere after its start.
    bool playing_now() const;
    // Forgets the song prepared for a blend, unless the blend into it has begun.
    void drop_prepared();

    // Engine signals, on the UI thread.
    void song_ended();
    void switched();
    void faded();

    // The 100 ms clock.
    void tick();
    void crossfade_check();
    void mix_opts();

    // Sound controls.
    void eq_changed(bool custom = false, bool save = true);
    void preset(const QString& name);
    void set_preset_label();
    void key(std::optional<int> d);
    void show_key();
    void volume(int v);
    void apply_level();
    std::optional<std::vector<double>> levels(int bars = 40) const;
    void toggle_lyrics();

    // Hooks of the preview panels: plays a file the engine takes here (true), and falls silent
    // while a panel test-plays.
    bool play_from_app(const QString& path);
    void pause_for_test();
    // Opens the media player's file in the user's own player.
    void open_external();
    // Releases the media player's file (before it is moved).
    void release_media();

    // The media player's stop fade step and picture check (public for tests).
    void qt_fade_step();
    void check_picture(const QString& path);

    PlayLog& play_log() { return *log_; }

Q_SIGNALS:
    // Posted from the engine's threads.
    void ended_from_engine();
    void switched_from_engine();
    void faded_from_engine();

private:
    void stop_all();
    // Whether the engine's song has run out: stopped at its last frame.
    bool engine_ended() const;
    void start_decode();
    void loaded(const LoadedPtr& res);
    void engine_failed(const QString& path, const QString& name);
    void play_qt(const QString& path, const QString& name);
    // After the note that the song of load `gen` can't play: the next song a moment later, unless
    // another load came first (or, with `with_autoplay_only`, Autoplay is off by then or the show
    // is at its end, where the note stays).
    void skip_on(std::uint64_t gen, bool with_autoplay_only);
    void ensure_media();
    void show_screen(QWidget* w);
    void set_stop_tip(bool fading);
    void set_play_icon(bool on);
    void badge(bool on);
    double target() const;
    bool ticked(const QCheckBox* box, bool fallback) const;
    void set_mode(Mode mode);
    void restore_qt_fade();

    Context& ctx_;
    UpNext& up_;
    engine::Engine& engine_;
    Controls c_;
    std::unique_ptr<PlayLog> log_;

    Mode mode_ = Mode::Engine;
    QString loading_;
    QString want_decode_;        // the path the engine path waits to have decoded, "" when none
    QString decoding_;           // the path of the load job in flight, "" when none
    QPointer<worker::Job> job_;  // the load job in flight
    std::shared_ptr<Pre> pre_;
    QPointer<worker::Job> pre_job_;
    std::optional<loudness::Measurement> loud_;
    bool fading_ = false;
    std::uint64_t load_gen_ = 0;  // moves with every load
    int skip_run_ = 0;            // songs that couldn't play skipped one after another

    Media* qt_ = nullptr;
    QWidget* video_ = nullptr;
    QString qt_path_;
    int frames_ = 0;
    bool told_no_sound_ = false;               // the note that videos play without sound was shown
    std::array<double, 2> qt_fade_{0.0, 0.0};  // start volume, steps done
    QTimer* qt_fade_timer_ = nullptr;
};

// The text of the key label for `k` semitones: "Key 0", "Key +2", "Key -3".
QString key_text(int k);

}  // namespace player
