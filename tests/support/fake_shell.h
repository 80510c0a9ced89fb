#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/library/db.h"
#include "support/tempdir.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/tools/tools_page.h"

namespace testsupport {

// The window around a page, for page tests that need no main window: it records what the page
// asks (pages shown, tools opened, balloon and status lines, update checks) and keeps the roles
// pages offer, as the main window does. Its tool registry holds no tools unless a test gives
// some.
class RecordingShell : public app::Shell {
public:
    explicit RecordingShell(services::Services& services)
        : tools_(std::make_unique<tools_page::Registry>(services, *this, nullptr,
                                                        std::vector<tools_page::Tool>{})) {}

    QStringList shown;                               // page keys, in order
    QStringList opened;                              // tool keys, in order
    QStringList pages;                               // the keys `has_page` answers yes to
    std::vector<std::pair<QString, QString>> notes;  // balloon messages: title, text
    std::vector<std::pair<QString, int>> statuses;   // status lines and their times
    std::vector<bool> checks;                        // the quiet flag of each update check
    QMap<QString, QWidget*> buttons;                 // the sidebar buttons `page_button` gives
    int raised = 0;

    void show_page(const QString& key) override { shown << key; }
    bool has_page(const QString& key) const override { return pages.contains(key); }
    void raise_window() override { ++raised; }
    QWidget* page_button(const QString& key) const override { return buttons.value(key); }
    tools_page::Registry& tools() override { return *tools_; }
    QWidget* open_tool(const QString& key) override {
        opened << key;
        return tools_->open_tool(key);
    }
    bool has_tool(const QString& key) const override {
        for (const tools_page::Tool& t : tools_->tools()) {
            if (t.key == key) return static_cast<bool>(t.maker);
        }
        return false;
    }
    void notify(const QString& title, const QString& text) override {
        notes.emplace_back(title, text);
    }
    void show_status(const QString& text, int ms) override { statuses.emplace_back(text, ms); }
    void check_updates(bool quiet) override { checks.push_back(quiet); }
    void offer(QWidget* page, const app::Roles& roles) override {
        offered_.emplace_back(page, roles);
    }
    app::Player* player() const override { return first(&app::Roles::player); }
    app::Building* building() const override { return first(&app::Roles::building); }
    app::Fixes* fixes() const override { return first(&app::Roles::fixes); }
    app::FileConvert* file_convert() override {
        tools_->tool_widget(QStringLiteral("convert"));
        return first(&app::Roles::file_convert);
    }
    app::VideoConvert* video_convert() override {
        tools_->tool_widget(QStringLiteral("convert"));
        return first(&app::Roles::video_convert);
    }
    app::MakerTarget* maker() override {
        tools_->tool_widget(QStringLiteral("maker"));
        return first(&app::Roles::maker);
    }

private:
    template <typename Role>
    Role* first(Role* app::Roles::*role) const {
        for (const auto& [held, roles] : offered_) {
            if (!held.isNull() && roles.*role != nullptr) return roles.*role;
        }
        return nullptr;
    }

    std::unique_ptr<tools_page::Registry> tools_;
    std::vector<std::pair<QPointer<QWidget>, app::Roles>> offered_;
};

// What the main window's start-up load does once it lands, on this thread: installs the index
// and groups of `loaded` (the empty index stays when it has none), marks the library ready and
// announces the index.
inline void land(services::Services& services, const services::Loaded& loaded = {}) {
    if (loaded.index) services.set_index(loaded.index, false);
    services.library().set_dupe_groups(loaded.groups);
    services.library().set_ready();
    Q_EMIT services.index_changed();
}

// The main window's start-up load: its reader of the library database (which also serves every
// rebuild after a change), read at once on this thread, then `land`.
inline void load(services::Services& services) {
    services.library().set_reader(
        [db = services.db_path()](worker::Job&, const config::Json* settings) {
            return app::read_library(db::connect(db), settings);
        });
    land(services,
         app::read_library(db::connect(services.db_path()), &services.settings().values()));
}

// A page's surroundings without a main window: services on a fresh data folder and a fake shell.
// The library state is left as it is at start (not loaded yet) unless the test marks it ready.
struct PageShell {
    PageShell() {
        config::override_data_dir(data.path());
        services = std::make_unique<services::Services>();
        shell = std::make_unique<RecordingShell>(*services);
    }
    ~PageShell() {
        shell.reset();
        services.reset();
    }
    const QString& db_path() const { return services->db_path(); }
    // The start-up load as the main window does it; see above.
    void land(const services::Loaded& loaded = {}) { testsupport::land(*services, loaded); }
    void load() { testsupport::load(*services); }

    TempDir data;
    std::unique_ptr<services::Services> services;
    std::unique_ptr<RecordingShell> shell;
};

}  // namespace testsupport
