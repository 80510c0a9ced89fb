#pragma once

#include <QByteArray>
#include <QDir>
#include <QSignalSpy>
#include <QString>
#include <QTest>

#include <memory>

#include <gtest/gtest.h>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "support/fake_shell.h"
#include "support/test_library.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"

namespace testsupport {

// Page tests over a library database made for the test, with the library folder "Karaoke" in
// the data folder, `APPDATA` beside it and the test's dialog answers in place: on a real main
// window (`open_window`) or on a recording shell with the program's tools (`open_shell`). Rows
// are laid down through `lib_` before either.
class LibraryWindowTest : public ::testing::Test {
protected:
    // The recording double that answers the page's questions.
    virtual dialogs::Dialogs& answers() = 0;
    // Lets go of the page's own widgets once its jobs have ended, before the window goes.
    virtual void close_pages() {}

    void SetUp() override {
        config::override_data_dir(lib_.dir().path());
        root_ = lib_.dir().file(QStringLiteral("Karaoke"));
        QDir().mkpath(root_);
        lib_.dir().write(QStringLiteral("settings.json"),
                         QStringLiteral(R"({"library_folders": ["%1"]})").arg(root_).toUtf8());
        qputenv("APPDATA", lib_.dir().file(QStringLiteral("appdata")).toUtf8());
        dialogs::install(&answers());
    }
    void TearDown() override {
        // Every job ends and is let go before the pages, the window and the services go.
        if (services_) {
            worker::stop_all(services_->jobs(), 20000);
            EXPECT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 20000));
        }
        close_pages();
        delete window_;
        window_ = nullptr;
        fake_shell_.reset();
        dialogs::install(nullptr);
        fsops::clear_faults();
        qunsetenv("APPDATA");
    }
    // The services and the main window, once the start-up load has landed.
    void open_window() {
        services_ = std::make_unique<services::Services>();
        window_ = new app::MainWindow(*services_);
        QSignalSpy ready(window_, &app::MainWindow::library_ready);
        ASSERT_TRUE(ready.wait(20000));
    }
    // The services and a recording shell with the program's tools, once the start-up load has
    // landed as the main window's does.
    void open_shell() {
        services_ = std::make_unique<services::Services>();
        fake_shell_ = std::make_unique<RecordingShell>(*services_);
        fake_shell_->tools().use_tools(tools_page::TOOLS());
        load(*services_);
    }
    // Writes a file under the library folder; its full path.
    QString put(const QString& rel, const QByteArray& data = "data") {
        return lib_.dir().write(QStringLiteral("Karaoke/") + rel, data);
    }

    TestLibrary lib_;
    QString root_;
    std::unique_ptr<services::Services> services_;
    app::MainWindow* window_ = nullptr;
    std::unique_ptr<RecordingShell> fake_shell_;
};

}  // namespace testsupport
