#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "player/engine.h"
#include "ui/look/visuals.h"
#include "ui/pages/player/operations.h"
#include "ui/pages/player/settings.h"
#include "ui/shell/shell.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QVBoxLayout;

namespace services {
class Services;
class Settings;
}  // namespace services

// The built-in player: one sidebar page that plays songs through the program's own engine (or,
// for what the engine cannot play, the media player), with the analyser, the CD+G lyrics, the
// seek strip, the transport, mix, key, volume and equaliser controls, and on the right the
// finder and Up next. This module builds the page and its look; what the controls do in the
// finder, Up next and playback is reached through `Operations`.
namespace player_page {

class CdgView;
class MiniPlayer;
class NoteBadge;
class Spectrum;
class Waveform;

class PlayerPage : public QWidget, public app::Refreshable, public app::Player {
    Q_OBJECT
public:
    struct Options {
        MakeOperations operations;       // default: make_operations
        engine::Engine::Options engine;  // default: the system's sound output
    };

    // Builds and wires the whole page, opening the sound device (a machine without one still
    // gets the whole page). Reads the "player" settings (creating the section in the map when
    // missing; nothing is saved) and installs the preview panel's play and pause hooks, which
    // the destructor takes away again. No library work.
    PlayerPage(services::Services& services, app::Shell& shell, Options options = {},
               QWidget* parent = nullptr);
    ~PlayerPage() override;

    // The page's refresh hook: the Playlists tab, the search again on the box's text, then the
    // catalog rebuilt in the background.
    void refresh() override;
    // app::Player: the search box, and whether the engine or the media player plays now.
    QLineEdit* search_box() override;
    bool music_playing() const override;

    // After a colour-theme change: the transport glyphs drawn again in the new colours (the
    // play button keeps its play or pause glyph) and Up next redrawn.
    void retheme() override;
    // The spectrum paints in the visualizer style `key` from its next frame on.
    void set_visual(const QString& key) override;
    // app::Player for the Volume levelling and Convert media tools: the level again, the media
    // player's file, and a stop without a fade (through `ops()`).
    void apply_level() override;
    QString media_path() const override;
    void stop_now() override;
    // The play button shows the pause glyph (true) or the play glyph, and its "on" property
    // says which.
    void set_play_icon(bool playing);
    // Turns the breathing note on the sidebar's Player button on or off; made the first time,
    // nothing without that button.
    void playing_badge(bool on);
    // Hides the main window behind the mini player; raises the open one instead when there is.
    void show_mini();
    // The mini player went away: the main window comes back (restored when minimised), raised
    // and active.
    void mini_closed();
    // `text` in amber on the line under Up next, cleared after `ms` by a timer of its own (a
    // later note is cleared by the earlier timer too).
    void flash(const QString& text, int ms = 2500);

    // The level source of both analysers: 40 bands of the engine's output while the engine
    // plays, else none. Reads no lock.
    std::optional<std::vector<double>> levels() const;
    // The latest output samples while the engine plays, else an empty scope.
    visuals::Scope scope() const;
    double position() const { return ops_->position(); }
    double duration() const { return ops_->duration(); }

    // Which player has the song: "engine" (at start) or "qt"; set by playback.
    const QString& mode() const { return mode_; }
    void set_mode(const QString& mode) { mode_ = mode; }
    // The finder's kind: the stored one at start ("all" when none), even when no button has it.
    const QString& kind() const { return kind_; }
    void set_kind(const QString& kind) { kind_ = kind; }

    services::Services& services() const { return services_; }
    app::Shell& shell() const { return shell_; }
    services::Settings& settings() const;
    engine::Engine& engine() const { return *engine_; }
    Operations& ops() const { return *ops_; }
    MiniPlayer* mini() const;
    NoteBadge* note() const { return note_; }

    // The widgets, for the page's other halves and for tests.
    QLabel* now() const { return now_; }
    QPushButton* mini_btn() const { return mini_btn_; }
    QPushButton* ext_btn() const { return ext_btn_; }
    QPushButton* conv_btn() const { return conv_btn_; }
    QLabel* vid_note() const { return vid_note_; }
    QStackedWidget* screen() const { return screen_; }
    Spectrum* spec() const { return spec_; }
    CdgView* cdgview() const { return cdgview_; }
    QLabel* t_now() const { return t_now_; }
    QSlider* seek() const { return seek_; }
    QLabel* t_len() const { return t_len_; }
    Waveform* wave() const { return wave_; }
    QPushButton* b_prev() const { return b_prev_; }
    QPushButton* b_play() const { return b_play_; }
    QPushButton* b_next() const { return b_next_; }
    QPushButton* b_stop() const { return b_stop_; }
    QCheckBox* shuffle() const { return shuffle_; }
    QCheckBox* repeat() const { return repeat_; }
    QCheckBox* autoplay() const { return autoplay_; }
    QCheckBox* xfade() const { return xfade_; }
    QSpinBox* xfade_s() const { return xfade_s_; }
    QWidget* key_box() const { return key_box_; }
    QPushButton* key_down() const { return key_down_; }
    QLabel* key_lbl() const { return key_lbl_; }
    QPushButton* key_up() const { return key_up_; }
    QSlider* vol() const { return vol_; }
    QCheckBox* eq_on() const { return eq_on_; }
    QComboBox* preset() const { return preset_; }
    QLabel* eq_note() const { return eq_note_; }
    QCheckBox* level_on() const { return level_on_; }
    QLabel* level_lbl() const { return level_lbl_; }
    const std::vector<QSlider*>& sliders() const { return sliders_; }
    QSplitter* right() const { return right_; }
    QTabWidget* tabs() const { return tabs_; }
    const QMap<QString, QPushButton*>& kind_btns() const { return kind_btns_; }
    QLineEdit* q() const { return q_; }
    QLabel* count_note() const { return count_note_; }
    QListWidget* results() const { return results_; }
    QPushButton* play_btn() const { return play_btn_; }
    QPushButton* queue_btn() const { return queue_btn_; }
    QListWidget* pl_list() const { return pl_list_; }
    QPushButton* play_pl_btn() const { return play_pl_btn_; }
    QPushButton* open_pl_btn() const { return open_pl_btn_; }
    QLabel* up_title() const { return up_title_; }
    QListWidget* up() const { return up_; }
    QPushButton* save_btn() const { return save_btn_; }
    QPushButton* remove_btn() const { return remove_btn_; }
    QPushButton* clear_btn() const { return clear_btn_; }
    QLabel* up_note() const { return up_note_; }
    QTimer* clock() const { return clock_; }

Q_SIGNALS:
    // The engine's reports, carried from its threads onto the UI thread.
    void ended();
    void switched();
    void faded();

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The left column, top to bottom: the title, what plays, the screen, the seek bar and
    // waveform, the transport, the play options and the equaliser.
    QLayout* build_left(const Settings& s);
    void build_now_playing(QVBoxLayout& left);  // the song line, its buttons, the video note
    QWidget* build_screen(const Settings& s);   // the analyzer and the lyrics, one at a time
    void build_seek(QVBoxLayout& left);         // times, seek bar and waveform
    void build_transport(const Settings& s, QVBoxLayout& left);     // buttons, key, volume
    QWidget* build_key_box();                                       // key down, key, key up
    void build_play_options(const Settings& s, QVBoxLayout& left);  // shuffle ... crossfade
    QWidget* build_right(const Settings& s);
    QWidget* build_eq(const Settings& s);
    void wire();
    void quitting();

    services::Services& services_;
    app::Shell& shell_;
    std::unique_ptr<Operations> ops_;
    std::unique_ptr<engine::Engine> engine_;
    QString mode_ = QStringLiteral("engine");
    QString kind_ = QStringLiteral("all");
    QPointer<MiniPlayer> mini_;
    NoteBadge* note_ = nullptr;
    bool quitting_ = false;

    QLabel* now_ = nullptr;
    QPushButton* mini_btn_ = nullptr;
    QPushButton* ext_btn_ = nullptr;
    QPushButton* conv_btn_ = nullptr;
    QLabel* vid_note_ = nullptr;
    QStackedWidget* screen_ = nullptr;
    Spectrum* spec_ = nullptr;
    CdgView* cdgview_ = nullptr;
    QLabel* t_now_ = nullptr;
    QSlider* seek_ = nullptr;
    QLabel* t_len_ = nullptr;
    Waveform* wave_ = nullptr;
    QPushButton* b_prev_ = nullptr;
    QPushButton* b_play_ = nullptr;
    QPushButton* b_next_ = nullptr;
    QPushButton* b_stop_ = nullptr;
    QCheckBox* shuffle_ = nullptr;
    QCheckBox* repeat_ = nullptr;
    QCheckBox* autoplay_ = nullptr;
    QCheckBox* xfade_ = nullptr;
    QSpinBox* xfade_s_ = nullptr;
    QWidget* key_box_ = nullptr;
    QPushButton* key_down_ = nullptr;
    QLabel* key_lbl_ = nullptr;
    QPushButton* key_up_ = nullptr;
    QSlider* vol_ = nullptr;
    QCheckBox* eq_on_ = nullptr;
    QComboBox* preset_ = nullptr;
    QLabel* eq_note_ = nullptr;
    QCheckBox* level_on_ = nullptr;
    QLabel* level_lbl_ = nullptr;
    std::vector<QSlider*> sliders_;
    QSplitter* right_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QMap<QString, QPushButton*> kind_btns_;
    QLineEdit* q_ = nullptr;
    QLabel* count_note_ = nullptr;
    QListWidget* results_ = nullptr;
    QPushButton* play_btn_ = nullptr;
    QPushButton* queue_btn_ = nullptr;
    QListWidget* pl_list_ = nullptr;
    QPushButton* play_pl_btn_ = nullptr;
    QPushButton* open_pl_btn_ = nullptr;
    QLabel* up_title_ = nullptr;
    QListWidget* up_ = nullptr;
    QPushButton* save_btn_ = nullptr;
    QPushButton* remove_btn_ = nullptr;
    QPushButton* clear_btn_ = nullptr;
    QLabel* up_note_ = nullptr;
    QTimer* clock_ = nullptr;
};

}  // namespace player_page
