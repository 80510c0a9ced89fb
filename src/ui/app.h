#pragma once

#include <QMainWindow>

namespace app {

// The main window: for now an empty window titled with the program name and version.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
};

// Starts the user interface and runs the event loop; returns its exit code. Errors after the
// taskbar identity pass out to the caller (the entry's crash box).
int run(int argc, char** argv);

}  // namespace app
