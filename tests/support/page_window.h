#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <memory>

#include "core/base/config.h"
#include "support/tempdir.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"

namespace testsupport {

// Runs the event loop until `ready` says so (at most 10 s), deleting what was let go of.
template <typename Ready>
void settle(Ready ready) {
    QDeadlineTimer deadline(10000);
    while (!ready() && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
}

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
