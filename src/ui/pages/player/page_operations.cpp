/*
 * Joins the page's controls to the finder, playlists, playback and song menu, passing each call on
 * to the part that owns the behaviour. The context and Up next exist from the start; the other
 * parts read the page's widgets, so ensure() builds them together on the first call that needs
 * them. It hands them the widgets and a set of callbacks through which playback changes the page.
 * The parts share one context and one Up next, which is how a song picked in one of them reaches
 * the player.
 */
#include "ui/pages/player/page_operations.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "ui/pages/player/cdg_view.h"
#include "ui/pages/player/context.h"
#include "ui/pages/player/finder.h"
#include "ui/pages/player/media.h"
#include "ui/pages/player/playback.h"
#include "ui/pages/player/player_page.h"
#include "ui/pages/player/playlists_tab.h"
#include "ui/pages/player/queue_list.h"
#include "ui/pages/player/song_list.h"
#include "ui/pages/player/song_menu.h"
#include "ui/pages/player/spectrum.h"
#include "ui/pages/player/up_next.h"
#include "ui/pages/player/waveform.h"
#include "ui/shell/worker.h"

namespace player {

namespace {

// Calls that act go through pb(), finder(), tab() or song_menu(), or call ensure() before they use
// up_. A new operation must do the same, since the pointers are null until then.
class PageOperations : public player_page::Operations {
public:
    // Runs while the page is still being built, so it takes only the page's services, shell and
    // address and leaves the widgets alone. The context's callbacks hold this object and the
    // shell, and read them only when called.
    explicit PageOperations(player_page::PlayerPage& page)
        : page_(page), ctx_(page.services()), up_(ctx_) {
        ctx_.shell = &page.shell();
        ctx_.parent = &page;
        ctx_.flash = [this](const QString& text, int ms) { page_.flash(text, ms); };
        // The Playlists page, when the window has one, is the playlist being built.
        ctx_.building = [&shell = page.shell()]() -> Building* { return shell.building(); };
    }

    // ---- Engine reports and preview hooks ----
    void song_ended() override { pb().song_ended(); }
    void switched() override { pb().switched(); }
    void faded() override { pb().faded(); }
    bool play_from_app(const QString& path) override { return pb().play_from_app(path); }
    void pause_for_test() override { pb().pause_for_test(); }

    // ---- Finder, Up next and song menu ----
    QListWidget* make_song_list() override { return new SongList; }
    // Called while the page lays itself out, so it must not run ensure(), which would read widgets
    // not made yet. It can use up_ because that is a direct member.
    QListWidget* make_queue_list() override { return new QueueList(up_); }
    void warm_catalog() override { finder().warm(); }
    void search(const QString& text) override { finder().search(text); }
    void play_results(std::optional<int> row) override { finder().play_results(row); }
    void queue_results() override { finder().queue_results(); }
    void play_now(const QString& path) override {
        // up_ exists already, but its widgets are set in ensure() and its jump callback by
        // Playback's constructor; without this call a song could be queued with nothing to start
        // it.
        ensure();
        up_.play_now(path);
    }
    void menu(QListWidget* list, const QPoint& pos) override { song_menu().open(list, pos); }
    void set_kind(const QString& key) override {
        finder().set_kind(key);
        page_.set_kind(key);
    }
    void play_playlist_item(QListWidgetItem* item) override { tab().play_item(item); }
    void open_playlist() override { tab().open_playlist(); }
    void save_queue() override {
        ensure();
        up_.save();
    }
    void remove_up() override {
        ensure();
        up_.remove_selected();
    }
    void clear_up() override {
        ensure();
        up_.clear();
    }
    void fill_up() override {
        ensure();
        up_.fill();
    }
    void fill_playlists() override { tab().fill(); }
    void drop_play(const QMimeData& mime) override {
        ensure();
        up_.drop_play(mime);
    }
    void convert_one(const QString& path) override { song_menu().convert_one(path); }

    // ---- Playback ----
    void jump(int row) override { pb().jump(row); }
    void prev() override { pb().prev(); }
    void toggle() override { pb().toggle(); }
    void next(bool from_button) override { pb().next(from_button); }
    void fade_stop() override { pb().fade_stop(); }
    void stop() override { pb().stop(); }
    void open_external() override { pb().open_external(); }
    // The const queries never build anything: before the first acting call they answer with an
    // empty path, false or 0.
    QString qt_path() const override { return pb_ ? pb_->qt_path() : QString(); }
    bool qt_playing() const override {
        // media() is tested as well, since playback can exist without a media player.
        return pb_ && pb_->media() && pb_->media()->state() == Media::State::Playing;
    }
    double position() const override { return pb_ ? pb_->position() : 0.0; }
    double duration() const override { return pb_ ? pb_->duration() : 0.0; }
    void seek_to() override { pb().seek_to(); }
    void seek_seconds(double seconds) override { pb().seek_seconds(seconds); }
    void toggle_lyrics() override { pb().toggle_lyrics(); }
    void mix_opts() override { pb().mix_opts(); }
    void key(std::optional<int> step) override { pb().key(step); }
    void volume(int value) override { pb().volume(value); }
    void eq_changed(bool custom, bool save) override { pb().eq_changed(custom, save); }
    void preset(const QString& name) override { pb().preset(name); }
    void set_preset_label() override { pb().set_preset_label(); }
    void apply_level() override { pb().apply_level(); }
    void tick() override { pb().tick(); }

private:
    // The parts that read the page's widgets are made on the first call, once they exist.
    void ensure() {
        // pb_ stands for the whole set. It is assigned near the end, so nothing built above that
        // line may call back into an operation that runs ensure(): the building would start over
        // inside itself.
        if (pb_) return;
        player_page::PlayerPage& p = page_;
        // The page holds its lists as plain QListWidget pointers. The casts here and below get
        // back the types that make_queue_list() and make_song_list() created, and give null for a
        // list of another type.
        up_.set_widgets(qobject_cast<QueueList*>(p.up()), p.up_title());

        Finder::Widgets w;
        w.q = p.q();
        w.count = p.count_note();
        w.results = qobject_cast<SongList*>(p.results());
        for (auto it = p.kind_btns().cbegin(); it != p.kind_btns().cend(); ++it) {
            w.kinds[it.key()] = it.value();
        }
        finder_ = std::make_unique<Finder>(ctx_, up_, w);
        tab_ = std::make_unique<PlaylistsTab>(ctx_, up_, qobject_cast<SongList*>(p.pl_list()));

        Controls c;
        c.now = p.now();
        c.eq_note = p.eq_note();
        c.vid_note = p.vid_note();
        c.ext_btn = p.ext_btn();
        c.conv_btn = p.conv_btn();
        c.screen = p.screen();
        c.spec = p.spec();
        c.cdgview = p.cdgview();
        c.t_now = p.t_now();
        c.t_len = p.t_len();
        c.seek = p.seek();
        c.b_stop = p.b_stop();
        c.shuffle = p.shuffle();
        c.repeat = p.repeat();
        c.autoplay = p.autoplay();
        c.xfade = p.xfade();
        c.xfade_s = p.xfade_s();
        c.sliders = p.sliders();
        c.eq_on = p.eq_on();
        c.preset = p.preset();
        c.key_lbl = p.key_lbl();
        c.vol = p.vol();
        c.level_on = p.level_on();
        c.level_lbl = p.level_lbl();
        c.results = p.results();
        // These callbacks keep a reference to the page and look up its widgets when they run, so
        // the page must outlive playback.
        c.set_play_icon = [&p](bool on) { p.set_play_icon(on); };
        c.playing_badge = [&p](bool on) { p.playing_badge(on); };
        c.set_cdg = [&p](std::shared_ptr<cdg::CDG> g) { p.cdgview()->set_cdg(std::move(g)); };
        c.cdg = [&p] { return p.cdgview()->cdg(); };
        c.set_peaks = [&p](const std::optional<std::vector<double>>& peaks) {
            p.wave()->set_peaks(peaks);
        };
        c.show_wave = [&p](bool on) { p.wave()->setVisible(on); };
        c.wave_pos = [&p](double f) { p.wave()->set_pos(f); };
        // Playback reports its mode as a bool; the page knows the two modes by these keys.
        c.mode_changed = [&p](bool engine) {
            p.set_mode(engine ? QStringLiteral("engine") : QStringLiteral("qt"));
        };
        // The order matters here: Playback's constructor fills in up_'s callbacks, and the song
        // menu takes the finder and playback by reference, so it comes last.
        pb_ = std::make_unique<Playback>(ctx_, up_, p.engine(), c);
        menu_ = std::make_unique<SongMenu>(ctx_, up_, *finder_, *pb_, p.results(), p.up(),
                                           p.count_note());
    }
    Playback& pb() {
        ensure();
        return *pb_;
    }
    Finder& finder() {
        ensure();
        return *finder_;
    }
    PlaylistsTab& tab() {
        ensure();
        return *tab_;
    }
    SongMenu& song_menu() {
        ensure();
        return *menu_;
    }

    // Members are built in this order and destroyed in reverse. up_ is constructed from ctx_, so
    // ctx_ must stand before it; the song menu goes first at the end, while the finder and
    // playback it refers to are still alive.
    player_page::PlayerPage& page_;
    Context ctx_;
    UpNext up_;
    std::unique_ptr<Finder> finder_;
    std::unique_ptr<PlaylistsTab> tab_;
    std::unique_ptr<Playback> pb_;
    std::unique_ptr<SongMenu> menu_;
};

}  // namespace

// The result refers to `page` for as long as it lives, so the page must outlast it.
std::unique_ptr<player_page::Operations> page_operations(player_page::PlayerPage& page) {
    return std::make_unique<PageOperations>(page);
}

}  // namespace player
