#pragma once

#include <QListWidget>
#include <QMimeData>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "player/fixtures.h"
#include "player/shifter.h"
#include "support/fake_shell.h"
#include "ui/pages/player/operations.h"
#include "ui/pages/player/player_page.h"
#include "ui/tools/tools_page.h"

// Doubles for the Player page's tests: its finder, Up next and playback halves as a recorder,
// and a page on a recording sound device.
namespace playerpagetest {

// Records every call as one line ("toggle", "next true", "key -1", "search abc" ...).
class RecordingOps : public player_page::Operations {
public:
    explicit RecordingOps(QStringList* log) : log_(log) {}
    void song_ended() override { say("song_ended"); }
    void switched() override { say("switched"); }
    void faded() override { say("faded"); }
    bool play_from_app(const QString& path) override {
        say("play_from_app " + path);
        return true;
    }
    void pause_for_test() override { say("pause_for_test"); }
    void warm_catalog() override { say("warm_catalog"); }
    void search(const QString& text) override { say("search " + text); }
    void play_results(std::optional<int> row) override {
        say(row ? "play_results " + QString::number(*row) : QStringLiteral("play_results none"));
    }
    void queue_results() override { say("queue_results"); }
    void play_now(const QString& path) override { say("play_now " + path); }
    void menu(QListWidget* list, const QPoint& pos) override {
        say("menu " + list->objectName() + QStringLiteral(" %1,%2").arg(pos.x()).arg(pos.y()));
    }
    void set_kind(const QString& key) override { say("set_kind " + key); }
    void play_playlist_item(QListWidgetItem* item) override {
        say("play_playlist_item " + (item ? item->text() : QStringLiteral("none")));
    }
    void open_playlist() override { say("open_playlist"); }
    void save_queue() override { say("save_queue"); }
    void remove_up() override { say("remove_up"); }
    void clear_up() override { say("clear_up"); }
    void fill_up() override { say("fill_up"); }
    void fill_playlists() override { say("fill_playlists"); }
    void drop_play(const QMimeData& mime) override { say("drop_play " + mime.text()); }
    void convert_one(const QString& path) override { say("convert_one " + path); }
    void jump(int row) override { say("jump " + QString::number(row)); }
    void prev() override { say("prev"); }
    void toggle() override { say("toggle"); }
    void next(bool from_button) override { say(from_button ? "next true" : "next false"); }
    void fade_stop() override { say("fade_stop"); }
    void open_external() override { say("open_external"); }
    QString qt_path() const override { return qt_path_; }
    double position() const override { return position_; }
    double duration() const override { return duration_; }
    void seek_to() override { say("seek_to"); }
    void seek_seconds(double s) override { say("seek_seconds " + QString::number(s)); }
    void toggle_lyrics() override { say("toggle_lyrics"); }
    void mix_opts() override { say("mix_opts"); }
    void key(std::optional<int> step) override {
        say(step ? "key " + QString::number(*step) : QStringLiteral("key none"));
    }
    void volume(int v) override { say("volume " + QString::number(v)); }
    void eq_changed(bool custom, bool save) override {
        say(QStringLiteral("eq_changed %1 %2").arg(custom).arg(save));
    }
    void preset(const QString& name) override { say("preset " + name); }
    void set_preset_label() override { say("set_preset_label"); }
    void apply_level() override { say("apply_level"); }
    void tick() override { ++ticks; }

    QString qt_path_;
    double position_ = 0.0;
    double duration_ = 0.0;
    int ticks = 0;

private:
    void say(const QString& line) const { log_->append(line); }
    void say(const char* line) const { log_->append(QString::fromUtf8(line)); }
    QStringList* log_;
};

// Services on a fresh data folder with the library loaded, a recording shell with the program's
// tools, and a Player page on a recording sound device whose controls call a recorder, offered
// to the shell as its Player. Set `player()` before `build()` to start from stored settings.
struct Rig {
    explicit Rig(bool build_now = true) {
        win.shell->tools().use_tools(tools_page::TOOLS());
        win.land();  // the start-up load lands first: its index news is not the page's
        if (build_now) build();
    }
    void build() {
        player_page::PlayerPage::Options o;
        o.operations = [this](player_page::PlayerPage&) {
            auto r = std::make_unique<RecordingOps>(&log);
            ops = r.get();
            return r;
        };
        o.engine.device = device;
        if (build_with) build_with(o);
        page = std::make_unique<player_page::PlayerPage>(*win.services, *win.shell, std::move(o));
        app::offered(*win.shell, page.get());
    }
    config::Json& settings() { return win.services->settings().values(); }
    config::Json& player() { return settings()["player"]; }

    testsupport::PageShell win;
    // Changes the page's options before `build()`.
    std::function<void(player_page::PlayerPage::Options&)> build_with;
    QStringList log;
    std::shared_ptr<playertest::RecordingDevice> device =
        std::make_shared<playertest::RecordingDevice>();
    RecordingOps* ops = nullptr;
    std::unique_ptr<player_page::PlayerPage> page;
};

}  // namespace playerpagetest
