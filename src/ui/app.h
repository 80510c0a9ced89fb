#pragma once

#include <QMainWindow>
#include <QString>

#include "config.h"

namespace db {
class Connection;
}

namespace app {

// The main window. For now it applies a staged restore, loads the settings, opens the UI
// thread's library database connection and shows an empty window titled with the program
// name and version; a restore's result is shown once the window is up.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();

    config::Json& settings() { return settings_; }
    db::Connection& con() { return *con_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    config::Json settings_;
    db::Connection* con_ = nullptr;
    QString restore_message_;
};

// Starts the user interface and runs the event loop; returns its exit code. Errors after the
// taskbar identity pass out to the caller (the entry's crash box).
int run(int argc, char** argv);

}  // namespace app
