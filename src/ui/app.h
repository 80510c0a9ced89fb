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
// thread's library database connection, writes the shorthand starter file, holds an empty
// search index and shows an empty window titled with the program name and version; a
// restore's result is shown once the window is up.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();

    config::Json& settings() { return settings_; }
    db::Connection& con() { return *con_; }
    const std::shared_ptr<search::Index>& index() const { return index_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    config::Json settings_;
    db::Connection* con_ = nullptr;
    std::shared_ptr<search::Index> index_;
    QString restore_message_;
};

// Starts the user interface and runs the event loop; returns its exit code. Errors after the
// taskbar identity pass out to the caller (the entry's crash box).
int run(int argc, char** argv);

}  // namespace app
