#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QListWidget;
class QListWidgetItem;
class QMimeData;
class QPoint;

namespace player_page {

class PlayerPage;

// What the Player page's controls reach of its other two halves: the finder and Up next
// (search, kinds, the queue, playlists, the song menu) and playback (loading, transport,
// position, key, volume, equaliser, levelling, the clock). The page builds the widgets, wires
// each control to one of these and owns the look; the halves own the behaviour. Every call
// comes on the UI thread. This base class does nothing and answers with empty values (a test
// double replaces what it records); `make_operations` gives the real halves.
class Operations {
public:
    virtual ~Operations() = default;

    // ---- Engine reports (each reaches the page as a queued signal first) ----
    virtual void song_ended() {}
    virtual void switched() {}
    virtual void faded() {}

    // ---- Preview hooks: play a file here when the engine can (true: it did), pause for a
    // preview's test play ----
    virtual bool play_from_app(const QString& /*path*/) { return false; }
    virtual void pause_for_test() {}

    // ---- Finder, Up next and song menu ----
    // The Library and Playlists lists (songs are dragged out of them) and the Up next list,
    // made for the page to lay out. The stand-ins are plain lists set up the same way.
    virtual QListWidget* make_song_list();
    virtual QListWidget* make_queue_list();
    virtual void warm_catalog() {}
    virtual void search(const QString& /*text*/) {}
    // With a row: that row's song when the list has it; without: the picked rows (the first
    // row when none is picked).
    virtual void play_results(std::optional<int> /*row*/) {}
    virtual void queue_results() {}
    virtual void play_now(const QString& /*path*/) {}
    virtual void menu(QListWidget* /*list*/, const QPoint& /*pos*/) {}
    virtual void set_kind(const QString& /*key*/) {}
    virtual void play_playlist_item(QListWidgetItem* /*item*/) {}
    virtual void open_playlist() {}
    virtual void save_queue() {}
    virtual void remove_up() {}
    virtual void clear_up() {}
    // Redraws Up next (its colours follow the theme in force).
    virtual void fill_up() {}
    virtual void fill_playlists() {}
    // Songs dropped on the analyser play now.
    virtual void drop_play(const QMimeData& /*mime*/) {}
    virtual void convert_one(const QString& /*path*/) {}

    // ---- Playback ----
    virtual void jump(int /*row*/) {}
    virtual void prev() {}
    virtual void toggle() {}
    virtual void next(bool /*from_button*/) {}
    virtual void fade_stop() {}
    virtual void stop() {}
    virtual void open_external() {}
    // The file last opened in the media player, "" when none.
    virtual QString qt_path() const { return {}; }
    // Whether the media player plays right now (the engine's own state is the page's).
    virtual bool qt_playing() const { return false; }
    // Play position and length of the current song in seconds, 0 when there is none.
    virtual double position() const { return 0.0; }
    virtual double duration() const { return 0.0; }
    // Seeks to the seek slider's place, or to `seconds`.
    virtual void seek_to() {}
    virtual void seek_seconds(double /*seconds*/) {}
    virtual void toggle_lyrics() {}
    virtual void mix_opts() {}
    // A key step of -1 or +1, or none for the song's own key.
    virtual void key(std::optional<int> /*step*/) {}
    virtual void volume(int /*value*/) {}
    virtual void eq_changed(bool /*custom*/, bool /*save*/) {}
    virtual void preset(const QString& /*name*/) {}
    virtual void set_preset_label() {}
    virtual void apply_level() {}
    // The page clock's 100 ms step.
    virtual void tick() {}
};

// Makes the page's halves for `page`, which is still being built: they may keep the page but
// touch none of its widgets before their first call.
using MakeOperations = std::function<std::unique_ptr<Operations>(PlayerPage& page)>;

// The halves the program runs with.
std::unique_ptr<Operations> make_operations(PlayerPage& page);

}  // namespace player_page
