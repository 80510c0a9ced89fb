#include "ui/app.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStackedWidget>

#include <iostream>
#include <memory>
#include <thread>

#include "config.h"
#include "core/db.h"
#include "core/scanner.h"
#include "core/search.h"
#include "core/stacktrace.h"
#include "platform/platform.h"
#include "ui/services.h"
#include "version.h"

namespace app {

MainWindow::MainWindow(services::Services& services)
    : services_(services), pages_(new QStackedWidget(this)) {
    setWindowTitle(config::APP_NAME + QLatin1Char(' ') + QLatin1String(version::VERSION));
    resize(1200, 800);
    setCentralWidget(pages_);
}

void MainWindow::load_library() {
    // Runs on its own detached thread with its own connection: names are read again after a
    // change of the file-name reader, then a new search index is built. The result reaches the
    // window through a queued call; a window closed meanwhile gets nothing. A failure (a
    // transaction the work left open included) is printed to the log and leaves the empty
    // index in place.
    QPointer<MainWindow> self(this);
    std::thread([self, db_path = services_.db_path()] {
        try {
            db::Connection& con = db::connect(db_path);
            scanner::reparse(con);
            auto next = std::make_shared<search::Index>();
            next->build(con);
            db::end_work();
            if (QCoreApplication* application = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    application,
                    [self, next] {
                        if (self) self->library_loaded(next);
                    },
                    Qt::QueuedConnection);
            }
        } catch (const std::exception& e) {
            db::roll_back_open();
            std::cerr << "Couldn't load the library:\n"
                      << stacktrace::report(e).toStdString() << std::endl;
        }
    }).detach();
}

void MainWindow::library_loaded(const std::shared_ptr<search::Index>& index) {
    services_.set_index(index);
    ready_ = true;
    Q_EMIT library_ready();
    const QString text = services_.take_restore_message();
    if (!text.isEmpty()) QMessageBox::information(this, QStringLiteral("Restore"), text);
}

int run(int argc, char** argv) {
    // The taskbar groups our windows under this identity; a failure there changes nothing else.
    try {
        platform::set_taskbar_identity(QStringLiteral("Velmora.Library"));
    } catch (...) {
    }
    QApplication application(argc, argv);
    const config::Json settings = config::load_settings();  // theme and header look come later
    static_cast<void>(settings);
    services::Services services;
    MainWindow window(services);
    window.show();
    window.load_library();
    return application.exec();
}

}  // namespace app
