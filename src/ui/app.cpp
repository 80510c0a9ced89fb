#include "ui/app.h"

#include <QApplication>

#include "config.h"
#include "version.h"

namespace app {

MainWindow::MainWindow() {
    setWindowTitle(config::APP_NAME + QLatin1Char(' ') + QLatin1String(version::VERSION));
    resize(1200, 800);
}

int run(int argc, char** argv) {
    QApplication application(argc, argv);
    MainWindow window;
    window.show();
    return application.exec();
}

}  // namespace app
