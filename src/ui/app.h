#pragma once

#include <QIcon>
#include <QMainWindow>

#include <map>
#include <memory>
#include <vector>

class QStackedWidget;

namespace nav {
class Side;
}
namespace tools_page {
class Registry;
}

namespace services {
class Services;
}
namespace search {
class Index;
}
namespace dupes {
struct Group;
}

namespace app {

// A page the shell refreshes: the page on screen after the start-up load lands, at once on
// `data_changed()` and again when its rebuild lands, and Home whenever it is shown. An error
// out of `refresh()` is printed with its stack trace to the log, never shown.
class Refreshable {
public:
    virtual ~Refreshable() = default;
    virtual void refresh() = 0;
};

// The duplicate groups of the library, shared whole and never changed; null means no value (no
// duplicate check has run and no file has a content digest). Readers other than Home take null
// as no groups.
using DupeGroups = std::shared_ptr<const std::vector<dupes::Group>>;

// The main window: navigation and the page stack. Everything the pages share lives in the
// services object it is given (made by `run`), which outlives it. For now the stack is empty;
// the window is titled with the program name and version, reads the library into the search
// index in the background, and shows a restore's result once the library has loaded.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(services::Services& services);
    ~MainWindow() override;

    // Reads the library in the background (names re-read after a reader change, then the
    // search index); `library_ready` follows on the UI thread, then a restore's result is shown.
    void load_library();

    services::Services& services() { return services_; }
    QStackedWidget* pages() const { return pages_; }
    nav::Side* side() const { return side_; }

    // Puts a page on the stack with its sidebar button (in the order of the calls); the
    // button's click shows it. A page not yet ready shows "  ·  soon" after its title.
    void add_page(const QString& key, const QString& title, QWidget* page, bool ready = true);
    // Shows the page of that key, checks its button and glides the pill to it.
    void show_page(const QString& key);
    bool ready() const { return ready_; }

    // The current duplicate groups (null until a load or rebuild installs some); UI thread.
    DupeGroups dupe_groups() const { return dupe_groups_; }
    // Installs groups found by a page's own work (the Home scan), before its `data_changed()`.
    void set_dupe_groups(DupeGroups groups) { dupe_groups_ = std::move(groups); }
    // Call after any change to the library on disk; returns at once and does nothing before the
    // start-up load has landed. Refreshes the page on screen, then rebuilds the search index and
    // the duplicate groups in the background; only the newest rebuild is installed.
    void data_changed();

    // The tool windows of the run; `open_tool` shows a tool's window and returns its page (null
    // when the tool has none yet or its page failed, which the user is shown), `tool_widget`
    // gives the page without showing it.
    tools_page::Registry& tools() { return *tools_; }
    QWidget* open_tool(const QString& key);
    QWidget* tool_widget(const QString& key);

Q_SIGNALS:
    void library_ready();

private:
    void library_loaded(const std::shared_ptr<search::Index>& index);

    services::Services& services_;
    nav::Side* side_;
    QStackedWidget* pages_;
    std::map<QString, QWidget*> page_of_;
    std::unique_ptr<tools_page::Registry> tools_;
    bool ready_ = false;
    DupeGroups dupe_groups_;
};

// Selects the saved theme (the default one for an unknown name) and applies its style sheet to
// the whole application; when the sheet cannot be made, the default theme's is used. Returns
// the name in force.
QString apply_saved_theme(const QString& saved);

// The program's window icon: velmark.ico or velmark.png from the assets folder, else a plain
// orange square. Never fails.
QIcon app_icon();

// Starts the user interface and runs the event loop; returns its exit code. Errors after the
// taskbar identity pass out to the caller (the entry's crash box).
int run(int argc, char** argv);

}  // namespace app
