#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "ui/look/style.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"

class QApplication;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QStackedWidget;

namespace nav {
class Side;
}
namespace tools_page {
class Registry;
}
namespace db {
class Connection;
}
namespace worker {
class Job;
}

namespace app {

class MainWindow;

using DupeGroups = services::DupeGroups;
using Loaded = services::Loaded;

// The notification-area icon, for balloon messages (the window's own and the pages').
class Tray {
public:
    virtual ~Tray() = default;
    virtual void message(const QString& title, const QString& text) = 0;
};

// What the main window asks of the desktop around it; tests install a recording double.
class Desktop {
public:
    virtual ~Desktop() = default;
    // The tray icon with the program icon, `menu` as its context menu (kept by the caller for
    // as long as the icon) and the program name as tooltip, shown; null when the system has no
    // notification area.
    virtual std::unique_ptr<Tray> make_tray(QWidget* window, QMenu* menu);
    // Starts an update check for `window` and returns at once; `is_busy` tells it whether music
    // plays. The answer comes later, as the update prompts show it.
    virtual void check_updates(MainWindow& window, bool quiet, std::function<bool()> is_busy);
    // Runs `fn` once on the UI thread after `ms`, unless `context` is gone by then.
    virtual void single_shot(int ms, QObject* context, std::function<void()> fn);
};

// The desktop in force: the real one unless a test installed a double (null puts it back; the
// caller keeps ownership).
Desktop& desktop();
void set_desktop(Desktop* double_for_tests);

// The step labels of the start-up load, in order.
const QStringList& LOAD_STEPS();

// Reads the library for the window, on a job thread with that thread's own connection. With
// `settings` (the start-up load): re-reads song names after a change of the file-name reader,
// builds the index, regroups duplicates, then warms the singer-history cache (its errors are
// ignored), calling `step(i)` before step i of `LOAD_STEPS()`. Without (a rebuild): builds the
// index and regroups duplicates only. The groups come from stored digests when a full duplicate
// check has run or any file has a digest, else they stay null; no media file is opened.
// Database errors are thrown.
Loaded read_library(db::Connection& con, const config::Json* settings,
                    const std::function<void(int step)>& step = {});

// The banner's text once the library has loaded with `songs` songs.
QString ready_text(std::int64_t songs);

// The main window: sidebar, loading banner and page stack, and the shell of every page and tool
// window. Everything the pages share lives in the services object it is given (made by `run`),
// which outlives it. Construction reads no library: the start-up load runs in a job that a 0 ms
// timer starts once the window is up.
class MainWindow : public QMainWindow, public Shell {
    Q_OBJECT
public:
    // When the pages are built: all of them in the constructor (`now`), or the first one there
    // and each other one a turn of the event loop after the window's first paint
    // (`after_first_paint`, the program's own start, which so puts the window up sooner). A page
    // not built yet is built at once when it is shown or looked up, when a role is asked for
    // that no built page takes, and before the start-up load lands or fails, so every page sees
    // the library arrive as when all are built at once. Until then `pages()` holds an empty
    // stand-in at its place.
    enum class Pages { now, after_first_paint };
    explicit MainWindow(services::Services& services, Pages when = Pages::now);
    ~MainWindow() override;

    services::Services& services() { return services_; }
    QStackedWidget* pages() const { return pages_; }
    nav::Side* side() const { return side_; }
    // Page keys in sidebar order; a key's position is its page's index in `pages()`.
    const QStringList& keys() const { return keys_; }
    // The page of `key` (built now when it was still to be built), null when there is none.
    QWidget* page(const QString& key) const;
    // Whether every page has been built.
    bool pages_built() const;

    // Shows the page of that key (the first page for an unknown key), checks only its button,
    // glides the pill to it, and refreshes Home when the key is "home".
    void show_page(const QString& key) override;
    // Shows the Player page and puts the keyboard in its search box with the text selected;
    // nothing without a Player page.
    void quick_find();
    // Brings the window to the front, restored when it was minimised or hidden in the tray:
    // a later start of the program on the same data folder asked for it.
    void come_forward();
    // Asks for program updates; returns at once. `quiet` says nothing unless one is ready.
    void check_updates(bool quiet = false) override;
    // Whether the Player page plays music or video now.
    bool music_playing() const;

    // Starts the start-up load in its job, once per window: the 0 ms timer set at construction
    // calls it once the event loop runs; a call before that starts it early, and later calls do
    // nothing.
    void load_library();
    // The library's state, kept in the services (see `services::Library`).
    bool ready() const { return services_.library().ready(); }
    bool rebuilding() const { return services_.library().rebuilding(); }
    DupeGroups dupe_groups() const { return services_.library().dupe_groups(); }
    void set_dupe_groups(DupeGroups groups) {
        services_.library().set_dupe_groups(std::move(groups));
    }
    // Refreshes the page on screen, then rebuilds in the background (`Library::data_changed`).
    void data_changed() { services_.library().data_changed(); }
    std::uint64_t generation() const { return services_.library().generation(); }
    bool rebuild_landed(std::uint64_t gen, const Loaded& loaded) {
        return services_.library().rebuild_landed(gen, loaded);
    }

    // Refreshes the page on screen when it has `refresh()`; an error there goes to the log.
    void refresh_current();

    // The tool windows of the run; `open_tool` shows a tool's window and returns its page (null
    // when the tool has none yet or its page failed, which the user is shown), `tool_widget`
    // gives the page without showing it.
    tools_page::Registry& tools() override { return *tools_; }
    QWidget* open_tool(const QString& key) override;
    QWidget* tool_widget(const QString& key);

    // The tray icon, null when the system has none.
    Tray* tray() const { return tray_.get(); }
    // Tells the user about a failure of background work the window runs: a tray message, or
    // the banner's line when there is no tray. Also written to the log.
    void tell(const QString& text);

    // Shell: the rest of what pages and tool windows ask of the window.
    bool has_page(const QString& key) const override { return keys_.contains(key); }
    void raise_window() override;
    QWidget* page_button(const QString& key) const override;
    bool has_tool(const QString& key) const override;
    void notify(const QString& title, const QString& text) override;
    void show_status(const QString& text, int ms) override;
    void offer(QWidget* page, const Roles& roles) override;
    Player* player() const override;
    Building* building() const override;
    Fixes* fixes() const override;
    FileConvert* file_convert() override;
    VideoConvert* video_convert() override;
    MakerTarget* maker() override;

    // The loading banner and its parts, for tests.
    QFrame* banner() const { return banner_; }
    QLabel* banner_text() const { return load_text_; }
    QProgressBar* banner_bar() const { return load_bar_; }

    // Replaces how the library is read for the start-up load and rebuilds (a test seam; runs on
    // the job thread). Set before the load starts.
    using Reader = services::Library::Reader;
    void set_reader_for_tests(Reader reader) { services_.library().set_reader(std::move(reader)); }

Q_SIGNALS:
    // The start-up load is over (landed or failed); `ready()` is now true.
    void library_ready();

private:
    QFrame* make_banner();
    void step(int i);
    void landed(const Loaded& loaded);
    void load_failed(const QString& text);
    void auto_backup();
    void make_tray();
    void start_inbox();
    // Builds the page at `index` in place of its stand-in, when it is still to be built, and
    // gives it back; `build_pages` builds every page still to be built.
    QWidget* build_page(int index);
    void build_pages();
    // Holds the landing of the start-up load (`land`) while the window has not painted yet;
    // false when it may land now.
    bool hold_landing(std::function<void()> land);
    // The next page still to be built, then again on the next turn until none is left.
    void build_next_page();
    // The first paint of the window starts the building of the other pages.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The roles of a page that is still there, or of the first page that takes `role`.
    const Roles* roles_of_page(const QWidget* page) const;
    template <typename Role>
    Role* first(Role* Roles::*role) const;

    services::Services& services_;
    nav::Side* side_;
    QStackedWidget* pages_;
    QStringList keys_;
    // The factories of the pages still to be built, by page index (null once built).
    std::vector<std::function<QWidget*(services::Services&, Shell&)>> unbuilt_;
    QWidget* root_ = nullptr;  // the central widget, whose first paint is awaited
    // Building after the first paint: a load that ends before it lands once it is done (or
    // after a second at the latest), so that its pages do not hold the window up.
    bool painted_ = true;
    std::function<void()> held_landing_;
    std::vector<std::pair<QPointer<QWidget>, Roles>> offered_;  // in the order offered
    std::unique_ptr<tools_page::Registry> tools_;
    std::unique_ptr<QMenu> tray_menu_;  // outlives the icon
    std::unique_ptr<Tray> tray_;
    QFrame* banner_ = nullptr;
    QLabel* load_text_ = nullptr;
    QProgressBar* load_bar_ = nullptr;
    bool told_ = false;  // the banner carries a failure the user must read: never hidden

    // UI thread only.
    bool load_started_ = false;
};

// The run applies the saved theme through the look (see `style::apply_saved_theme`).
using style::apply_saved_theme;

// The Qt message handler of the run: drops messages holding "FFmpeg", those of categories
// starting "qt.multimedia" and debug messages; writes the rest to standard error with a line
// end, in one write. Any thread; keeps no state.
void quiet(QtMsgType kind, const QMessageLogContext& ctx, const QString& msg);

// Sets the Qt variables the run wants: the media framework's logging off and hardware texture
// conversion off unless the environment already says otherwise, and FFmpeg's debug output off.
void prepare_environment();

// Delivers an event as the run's application object does: an error out of the receiver's
// handler (a button's action, a page's slot) is printed with its stack trace to standard error
// and stops only that action. Returns the handler's result, false after an error.
bool deliver(QObject* receiver, QEvent* event);

// The main window's size on first showing.
inline constexpr QSize FIRST_SIZE{1180, 760};

// The first size of a window that wants `wanted` on a screen whose free area (without the
// taskbar) is `available`, its frame taking `frame` of it: `wanted` where it fits, else as much
// of the free area as the frame leaves, in each direction on its own.
QSize first_size(QSize wanted, QSize available, QSize frame = {});

// Gives `window` its first size on its screen (`first_size` of `wanted`), never asks for more
// than that as its least size, and moves it into the screen's free area where it stands outside.
// Called before the window shows and again once its frame is known.
void fit_on_screen(QWidget& window, QSize wanted);

// Registers the built-in sidebar pages (once per process).
void register_builtin();

// Starts the user interface and runs the event loop; returns its exit code. Errors after the
// taskbar identity pass out to the caller (the entry's crash box). `shown` (a seam for the
// benchmark) runs once the window is shown, before the loop starts.
int run(int argc, char** argv, const std::function<void(MainWindow&)>& shown = {});

// Ends the run's jobs: asks each to stop and waits at most `wait_ms` for their threads. When a
// thread is still at work after that, the output is flushed and the process ends here with
// `code` (`std::_Exit`), so no destructor runs under a live job.
void end_jobs(services::Services& services, int code, int wait_ms = 2000);

}  // namespace app
