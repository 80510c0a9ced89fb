#include "ui/app.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <iostream>
#include <thread>

#include "config.h"
#include "core/backup.h"
#include "core/db.h"
#include "core/journal.h"
#include "core/scanner.h"
#include "core/search.h"
#include "core/search_words.h"
#include "core/stacktrace.h"
#include "platform/platform.h"
#include "version.h"

namespace app {

MainWindow::MainWindow() {
    setWindowTitle(config::APP_NAME + QLatin1Char(' ') + QLatin1String(version::VERSION));
    resize(1200, 800);
    // A restore staged by the Backup page is applied before anything reads the data files.
    restore_message_ = backup::apply_pending();
    settings_ = config::load_settings();
    // The UI thread's own connection: schema, migrations and one-time repairs run here, before
    // any worker thread exists.
    con_ = &db::connect(config::DB_PATH());
    // Moves cut off by a crash or by the last exit are settled from what the disk shows before
    // any page or job looks at the journal. Never fails start-up.
    journal::recover(*con_);
    // The user's shorthand file gets its commented starter once; the search index starts empty
    // until the library has been read.
    search_words::write_starter(config::DATA_DIR());
    index_ = std::make_shared<search::Index>();
}

void MainWindow::load_library() {
    // Runs on its own detached thread with its own connection: names are read again after a
    // change of the file-name reader, then a new search index is built. The result reaches the
    // window through a queued call; a window closed meanwhile gets nothing. A failure is
    // printed to the log and leaves the empty index in place.
    QPointer<MainWindow> self(this);
    std::thread([self, db_path = config::DB_PATH()] {
        try {
            db::Connection& con = db::connect(db_path);
            scanner::reparse(con);
            auto next = std::make_shared<search::Index>();
            next->build(con);
            if (QCoreApplication* application = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    application, [self, next] { if (self) self->library_loaded(next); },
                    Qt::QueuedConnection);
            }
        } catch (const std::exception& e) {
            std::cerr << "Couldn't load the library:\n"
                      << stacktrace::report(e).toStdString() << std::endl;
        }
    }).detach();
}

void MainWindow::library_loaded(const std::shared_ptr<search::Index>& index) {
    index->picks = index_->picks;  // picks made while the build ran still count
    index_ = index;
    ready_ = true;
    Q_EMIT library_ready();
    const QString text = std::exchange(restore_message_, QString());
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
    MainWindow window;
    window.show();
    window.load_library();
    return application.exec();
}

}  // namespace app
