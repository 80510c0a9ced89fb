#include "ui/app.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QStackedWidget>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "config.h"
#include "core/db.h"
#include "core/scanner.h"
#include "core/search.h"
#include "core/stacktrace.h"
#include "platform/platform.h"
#include "ui/nav.h"
#include "ui/preview.h"
#include "ui/services.h"
#include "ui/style.h"
#include "ui/tools_page.h"
#include "ui/worker.h"
#include "version.h"

namespace app {

MainWindow::MainWindow(services::Services& services)
    : services_(services),
      side_(new nav::Side),
      pages_(new QStackedWidget),
      tools_(std::make_unique<tools_page::Registry>(*this)) {
    setWindowTitle(config::APP_NAME + QLatin1Char(' ') + QLatin1String(version::VERSION));
    setWindowIcon(app_icon());
    resize(1200, 800);
    auto* root = new style::Backdrop(side_);
    auto* row = new QHBoxLayout(root);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(side_);
    pages_->setObjectName(QStringLiteral("content"));
    row->addWidget(pages_, 1);
    setCentralWidget(root);
    connect(side_, &nav::Side::picked, this, [this](const QString& key) { show_page(key); });
    // Until the page registry exists the Tools page is the one page.
    add_page(QStringLiteral("tools"), QStringLiteral("Tools"), new tools_page::ToolsPage(*this));
    show_page(QStringLiteral("tools"));
}

void MainWindow::add_page(const QString& key, const QString& title, QWidget* page, bool ready) {
    pages_->addWidget(page);
    page_of_[key] = page;
    side_->add_page(key, title, ready);
}

void MainWindow::show_page(const QString& key) {
    const auto it = page_of_.find(key);
    if (it == page_of_.end()) return;
    pages_->setCurrentWidget(it->second);
    side_->select(key);
}

void MainWindow::data_changed() {
    if (!ready_) return;
    if (auto* page = dynamic_cast<Refreshable*>(pages_->currentWidget())) page->refresh();
    Q_EMIT services_.library_changed();
}

// The tool windows go first: their pages may still refer to the main window.
MainWindow::~MainWindow() { tools_.reset(); }

QWidget* MainWindow::open_tool(const QString& key) { return tools_->open_tool(key); }

QWidget* MainWindow::tool_widget(const QString& key) { return tools_->tool_widget(key); }

QIcon app_icon() {
    // Beside the interface's sources in a development build, beside the program when installed.
    const QDir base(config::app_dir());
    for (const QString& folder : {QStringLiteral("src/ui/assets"), QStringLiteral("assets")}) {
        for (const QString& name : {QStringLiteral("velmark.ico"), QStringLiteral("velmark.png")}) {
            const QString file = base.filePath(folder + QLatin1Char('/') + name);
            if (QFileInfo::exists(file)) return QIcon(file);
        }
    }
    QPixmap square(64, 64);
    square.fill(QColor(QStringLiteral("#f2a33a")));
    return QIcon(square);
}

void MainWindow::load_library() {
    // Runs on its own detached thread with its own connection: names are read again after a
    // change of the file-name reader, then a new search index is built. The result reaches the
    // window through a queued call; a window closed meanwhile gets nothing. A failure (a
    // transaction the work left open included) is printed to the log and leaves the empty
    // index in place.
    QPointer<MainWindow> self(this);
    std::thread([self, db_path = services_.db_path()] {
        try {
            db::Connection& con = db::connect(db_path);
            scanner::reparse(con);
            auto next = std::make_shared<search::Index>();
            next->build(con);
            db::end_work();
            if (QCoreApplication* application = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    application,
                    [self, next] {
                        if (self) self->library_loaded(next);
                    },
                    Qt::QueuedConnection);
            }
        } catch (const std::exception& e) {
            db::roll_back_open();
            std::cerr << "Couldn't load the library:\n"
                      << stacktrace::report(e).toStdString() << std::endl;
        }
    }).detach();
}

void MainWindow::library_loaded(const std::shared_ptr<search::Index>& index) {
    services_.set_index(index);
    ready_ = true;
    Q_EMIT library_ready();
    // Both texts may carry outside text (a backup's time, file names): shown as plain text.
    const auto inform = [this](const QString& title, const QString& text) {
        if (text.isEmpty()) return;
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    inform(QStringLiteral("Restore"), services_.take_restore_message());
    inform(QStringLiteral("Library"), services_.take_library_notice());
}

QString apply_saved_theme(const QString& saved) {
    QString name = style::set_theme(saved);
    QString sheet = style::qss();
    if (sheet.isEmpty()) {
        name = style::set_theme(style::DEFAULT_THEME);
        sheet = style::qss();
    }
    style::apply_sheet(sheet);
    return name;
}

int run(int argc, char** argv) {
    // The taskbar groups our windows under this identity; a failure there changes nothing else.
    try {
        platform::set_taskbar_identity(QStringLiteral("Velmora.Library"));
    } catch (...) {
    }
    preview::choose_media_backend();
    QApplication application(argc, argv);
    services::Services services;
    const config::Json& settings = services.settings().values();
    const auto saved = settings.find("theme");
    apply_saved_theme(saved != settings.end() && saved->is_string()
                          ? QString::fromStdString(saved->get<std::string>())
                          : style::DEFAULT_THEME);
    MainWindow window(services);
    window.show();
    window.load_library();
    const int code = application.exec();
    // Jobs still running are asked to stop and given a moment. A thread that is still at work
    // after that may use what the destructors would tear down (its database connection, the
    // objects it reports to), so the process then ends here without running them; a move cut
    // off this way is repaired by crash recovery at the next start.
    if (!worker::stop_all(services.jobs(), 2000)) {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        platform::flush_output();
        std::_Exit(code);
    }
    return code;
}

}  // namespace app
