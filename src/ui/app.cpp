#include "ui/app.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "config.h"
#include "core/backup.h"
#include "core/db.h"
#include "core/search.h"
#include "core/search_words.h"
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
    // The user's shorthand file gets its commented starter once; the search index starts empty
    // until the library has been read.
    search_words::write_starter(config::DATA_DIR());
    index_ = std::make_shared<search::Index>();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (restore_message_.isEmpty()) return;
    QTimer::singleShot(0, this, [this] {
        const QString text = std::exchange(restore_message_, QString());
        if (!text.isEmpty()) QMessageBox::information(this, QStringLiteral("Restore"), text);
    });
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
    return application.exec();
}

}  // namespace app
