#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

#include "config.h"

namespace db {
class Connection;
}
namespace search {
class Index;
}

namespace app {

// The main window. For now it applies a staged restore, loads the settings, opens the UI
// thread's library database connection, writes the shorthand starter file, loads the library
// into its search index in the background and shows an empty window titled with the program
// name and version; a restore's result is shown once the library has loaded.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();

    // Reads the library in the background (names re-read after a reader change, then the
    // search index); `library_ready` follows on the UI thread, then a restore's result is shown.
    void load_library();

    config::Json& settings() { return settings_; }
    db::Connection& con() { return *con_; }
    const std::shared_ptr<search::Index>& index() const { return index_; }
    bool ready() const { return ready_; }

Q_SIGNALS:
    void library_ready();

private:
    void library_loaded(const std::shared_ptr<search::Index>& index);

    config::Json settings_;
    db::Connection* con_ = nullptr;
    std::shared_ptr<search::Index> index_;
    QString restore_message_;
    QString library_notice_;  // the old database was set aside at start
    bool ready_ = false;
};

// Starts the user interface and runs the event loop; returns its exit code. Errors after the
// taskbar identity pass out to the caller (the entry's crash box).
int run(int argc, char** argv);

}  // namespace app
