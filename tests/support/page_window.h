#pragma once

#include <memory>

#include "core/base/config.h"
#include "support/settle.h"
#include "support/tempdir.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"

namespace testsupport {

// A main window with its services on a fresh data folder, for page tests; the library
// database is the services' own.
struct PageWindow {
    PageWindow() {
        config::override_data_dir(data.path());
        services = std::make_unique<services::Services>();
        window = std::make_unique<app::MainWindow>(*services);
    }
    ~PageWindow() {
        window.reset();
        services.reset();
    }
    const QString& db_path() const { return services->db_path(); }
    // Lets the start-up load, which the window starts once events flow, land.
    void wait_ready() {
        settle([this] { return window->ready(); });
    }

    TempDir data;
    std::unique_ptr<services::Services> services;
    std::unique_ptr<app::MainWindow> window;
};

}  // namespace testsupport
