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
#include "support/test_library.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"

namespace testsupport {

// Page tests on a real main window over a library database made for the test, with the library
// folder "Karaoke" in the data folder, `APPDATA` beside it and the test's dialog answers in
// place. Rows are laid down through `lib_` before `open_window`.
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
    // Writes a file under the library folder; its full path.
    QString put(const QString& rel, const QByteArray& data = "data") {
        return lib_.dir().write(QStringLiteral("Karaoke/") + rel, data);
    }

    TestLibrary lib_;
    QString root_;
    std::unique_ptr<services::Services> services_;
    app::MainWindow* window_ = nullptr;
};

}  // namespace testsupport
