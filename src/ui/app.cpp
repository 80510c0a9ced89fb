#include "ui/app.h"

#include <QApplication>

#include "config.h"
#include "platform/platform.h"
#include "version.h"

namespace app {

MainWindow::MainWindow() {
    setWindowTitle(config::APP_NAME + QLatin1Char(' ') + QLatin1String(version::VERSION));
    resize(1200, 800);
}

int run(int argc, char** argv) {
    // The taskbar groups our windows under this identity; a failure there changes nothing else.
    try {
        platform::set_taskbar_identity(QStringLiteral("VelmoraLibrary.App"));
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
