#include "ui/shell/app.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <utility>

#include "core/base/numbers.h"
#include "core/base/stacktrace.h"
#include "core/library/backup.h"
#include "core/library/db.h"
#include "core/library/dupes.h"
#include "core/library/keep.h"
#include "core/library/library_files.h"
#include "core/library/scanner.h"
#include "core/library/search.h"
#include "core/library/startup.h"
#include "core/net/updater.h"
#include "features/registry.h"
#include "platform/platform.h"
#include "player/loudness_source.h"
#include "ui/look/nav.h"
#include "ui/look/style.h"
#include "ui/look/waves.h"
#include "ui/shell/instance.h"
#include "ui/shell/services.h"
#include "ui/shell/update_dialog.h"
#include "ui/shell/worker.h"
#include "ui/tools/tools_page.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/preview.h"
#include "version.h"

namespace app {

namespace {

constexpr int kDayMs = 24 * 60 * 60 * 1000;
constexpr int kBackupDelayMs = 20000;
constexpr int kUpdateDelayMs = 20000;
constexpr int kBannerHideMs = 3000;
constexpr int kHoldLandingMs = 1000;
constexpr qsizetype kReasonChars = 150;

Desktop* installed_desktop = nullptr;

// The application object of the run: an error out of any event handler or slot stops that
// action only; the program goes on.
class Application : public QApplication {
public:
    Application(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override {
        return stacktrace::guarded([&] { return QApplication::notify(receiver, event); });
    }
};

class SystemTray : public Tray {
public:
    SystemTray(QWidget* window, QMenu* menu) : icon_(new QSystemTrayIcon(app_icon(), window)) {
        icon_->setContextMenu(menu);
        icon_->setToolTip(config::APP_NAME);
        icon_->show();
    }
    ~SystemTray() override { delete icon_.data(); }
    void message(const QString& title, const QString& text) override {
        if (icon_) icon_->showMessage(title, text);
    }

private:
    QPointer<QSystemTrayIcon> icon_;
};

bool has_dupe_data(db::Connection& con) {
    if (dupes::checked(con)) return true;
    return library_files::any_digest(con);
}

bool watch_inbox(const config::Json& settings) {
    const auto inbox = settings.find("inbox");
    if (inbox == settings.end() || !inbox->is_object()) return false;
    const auto watch = inbox->find("watch");
    return watch != inbox->end() && watch->is_boolean() && watch->get<bool>();
}

QString setting_text(const config::Json& settings, const char* key, const QString& fallback) {
    const auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                   : fallback;
}

}  // namespace

// ---- Desktop ---------------------------------------------------------------------------------

std::unique_ptr<Tray> Desktop::make_tray(QWidget* window, QMenu* menu) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
    return std::make_unique<SystemTray>(window, menu);
}

void Desktop::check_updates(MainWindow& window, bool quiet, std::function<bool()> is_busy) {
    update_dialog::check(window, quiet, std::move(is_busy));
}

void Desktop::single_shot(int ms, QObject* context, std::function<void()> fn) {
    QTimer::singleShot(ms, context, std::move(fn));
}

Desktop& desktop() {
    static Desktop real;
    return installed_desktop ? *installed_desktop : real;
}

void set_desktop(Desktop* double_for_tests) { installed_desktop = double_for_tests; }

// ---- Reading the library ---------------------------------------------------------------------

const QStringList& LOAD_STEPS() {
    static const QStringList steps = {
        QStringLiteral("Reading your song names"),
        QStringLiteral("Building smart search"),
        QStringLiteral("Finding extra copies"),
        QStringLiteral("Reading singer history"),
    };
    return steps;
}

Loaded read_library(db::Connection& con, const config::Json* settings,
                    const std::function<void(int step)>& step) {
    const auto say = [&](int i) {
        if (settings && step) step(i);
    };
    Loaded out;
    say(0);
    if (settings) scanner::reparse(con);
    say(1);
    out.index = std::make_shared<search::Index>();
    out.index->build(con);
    say(2);
    if (has_dupe_data(con)) {
        out.groups = std::make_shared<const std::vector<dupes::Group>>(dupes::from_index(con));
    }
    if (settings) {
        say(3);
        // Only warms the cache the pages read later; a history that cannot be read is no
        // reason to fail the load.
        try {
            keep::load_sung(*settings);
        } catch (...) {
        }
    }
    return out;
}

QString ready_text(std::int64_t songs) {
    if (songs == 0) {
        return QStringLiteral("\u2713  Ready. Add your karaoke folders on Home to get started.");
    }
    return QStringLiteral("\u2713  Library ready: ") + numbers::thousands(songs) +
           (songs == 1 ? QStringLiteral(" song") : QStringLiteral(" songs"));
}

// ---- Main window -----------------------------------------------------------------------------

MainWindow::MainWindow(services::Services& services, Pages when)
    : services_(services),
      side_(new nav::Side),
      pages_(new QStackedWidget),
      tools_(std::make_unique<tools_page::Registry>(services, *this, this)) {
    setWindowTitle(config::APP_NAME + QLatin1Char(' ') + QLatin1String(version::VERSION));
    setWindowIcon(app_icon());
    resize(FIRST_SIZE);
    services_.library().set_reader(
        [db_path = services_.db_path()](worker::Job& job, const config::Json* settings) {
            return read_library(db::connect(db_path), settings, [&job](int i) { job.report(i); });
        });
    services::Library& library = services_.library();
    connect(&services_, &services::Services::library_changed, this, [this] { refresh_current(); });
    connect(&library, &services::Library::rebuilt, this, [this] { refresh_current(); });
    connect(&library, &services::Library::rebuild_failed, this,
            [this](const QString& text) { tell(text); });

    register_builtin();
    auto* root = new style::Backdrop(side_);
    root->setObjectName(QStringLiteral("root"));
    auto* row = new QHBoxLayout(root);
    row->setContentsMargins(0, 0, 0, 0);
    pages_->setObjectName(QStringLiteral("content"));
    connect(side_, &nav::Side::picked, this, [this](const QString& key) { show_page(key); });
    // Each page is built after its own button, seeing the keys of the pages before it; a page
    // built later holds its place with an empty stand-in until then.
    for (const registry::Feature& f : registry::REGISTRY()) {
        side_->add_page(f.key, f.title, f.ready);
        if (when == Pages::now || keys_.isEmpty()) {
            QWidget* page = f.page(services_, *this);
            // The first page put in the stack is shown at once, which would lay it out now, in
            // fonts the sheet still has to set. It is laid out once, as the window shows.
            QLayout* layout = page->layout();
            const bool was_enabled = layout && layout->isEnabled();
            if (was_enabled) layout->setEnabled(false);
            pages_->addWidget(page);
            if (was_enabled) layout->setEnabled(true);
            unbuilt_.emplace_back();
        } else {
            pages_->addWidget(new QWidget);
            unbuilt_.push_back(f.page);
        }
        keys_.append(f.key);
    }
    row->addWidget(side_);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(make_banner());
    column->addWidget(pages_, 1);
    row->addLayout(column, 1);
    setCentralWidget(root);
    root_ = root;
    // The least size every page's layout needs, set outright: a window system that ignores the
    // layouts' own minimum (a bare X server) would otherwise squeeze the pages over each other.
    // Pages built later raise it as they come.
    if (when == Pages::now) {
        setMinimumSize(minimumSizeHint());
    } else {
        painted_ = false;
        root->installEventFilter(this);
    }

    auto* find = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Space")), this);
    connect(find, &QShortcut::activated, this, [this] { quick_find(); });
    show_page(QStringLiteral("home"));
    side_->slide_in();
    make_tray();
    desktop().single_shot(0, this, [this] { load_library(); });
    desktop().single_shot(kUpdateDelayMs, this, [this] { check_updates(true); });
}

// The tool windows go first: their pages may still refer to the main window.
MainWindow::~MainWindow() { tools_.reset(); }

QWidget* MainWindow::page(const QString& key) const {
    const qsizetype at = keys_.indexOf(key);
    // A lookup builds a page still to be built: the window itself is never const.
    return at < 0 ? nullptr : const_cast<MainWindow*>(this)->build_page(static_cast<int>(at));
}

bool MainWindow::pages_built() const {
    return std::none_of(unbuilt_.begin(), unbuilt_.end(), [](const auto& make) { return !!make; });
}

QWidget* MainWindow::build_page(int index) {
    if (index < 0 || index >= static_cast<int>(unbuilt_.size())) return nullptr;
    auto& make = unbuilt_[static_cast<std::size_t>(index)];
    if (!make) return pages_->widget(index);
    const auto factory = std::move(make);
    make = nullptr;
    QWidget* stand_in = pages_->widget(index);
    const bool current = pages_->currentIndex() == index;
    QWidget* built = factory(services_, *this);
    pages_->insertWidget(index, built);
    if (current) pages_->setCurrentWidget(built);
    pages_->removeWidget(stand_in);
    delete stand_in;
    // It takes the application's sheet now, so that the least size counts its real fonts.
    built->ensurePolished();
    setMinimumSize(minimumSizeHint());
    return built;
}

bool MainWindow::hold_landing(std::function<void()> land) {
    if (painted_) return false;
    held_landing_ = std::move(land);
    QTimer::singleShot(kHoldLandingMs, this, [this] {
        painted_ = true;
        if (const std::function<void()> late = std::exchange(held_landing_, {})) late();
    });
    return true;
}

void MainWindow::build_pages() {
    for (int i = 0; i < static_cast<int>(unbuilt_.size()); ++i) build_page(i);
}

void MainWindow::build_next_page() {
    const auto next =
        std::find_if(unbuilt_.begin(), unbuilt_.end(), [](const auto& make) { return !!make; });
    if (next == unbuilt_.end()) return;
    build_page(static_cast<int>(next - unbuilt_.begin()));
    if (!pages_built()) QTimer::singleShot(0, this, [this] { build_next_page(); });
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root_ && event->type() == QEvent::Paint) {
        // The window is on screen: the other pages follow, one a turn, the first once this
        // paint has been shown.
        root_->removeEventFilter(this);
        painted_ = true;
        QTimer::singleShot(0, this, [this] {
            if (const std::function<void()> land = std::exchange(held_landing_, {})) land();
            build_next_page();
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

QFrame* MainWindow::make_banner() {
    banner_ = new QFrame;
    banner_->setObjectName(QStringLiteral("loadbar"));
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(16, 8, 16, 8);
    load_text_ = new QLabel(QStringLiteral("Loading your library\u2026"));
    load_text_->setObjectName(QStringLiteral("loadtext"));
    load_text_->setTextFormat(Qt::PlainText);  // may carry a failure's text
    load_text_->setWordWrap(true);             // the window's least width never cuts it
    load_bar_ = new QProgressBar;
    load_bar_->setObjectName(QStringLiteral("loadprog"));
    load_bar_->setRange(0, 0);
    load_bar_->setTextVisible(false);
    load_bar_->setFixedSize(220, 8);
    row->addWidget(load_text_, 1);
    row->addWidget(load_bar_);
    return banner_;
}

void MainWindow::load_library() {
    if (std::exchange(load_started_, true)) return;
    // The job reads the settings as they are now; the map itself stays on the UI thread.
    auto* job = worker::make(services_, [reader = services_.library().reader(),
                                         settings = services_.settings().values()](worker::Job& j) {
        return reader(j, &settings);
    });
    job->on_report<int>(this, [this](int i) { step(i); });
    job->on_done<Loaded>(this, [this](const Loaded& loaded) { landed(loaded); });
    connect(job, &worker::Job::failed, this, [this](const QString& text) { load_failed(text); });
    job->start();
}

void MainWindow::step(int i) {
    const QStringList& steps = LOAD_STEPS();
    if (i < 0 || i >= steps.size()) return;
    load_text_->setText(QStringLiteral("Loading your library\u2026  ") + steps[i] +
                        QStringLiteral("  (%1 of %2)").arg(i + 1).arg(steps.size()));
}

void MainWindow::landed(const Loaded& loaded) {
    if (hold_landing([this, loaded] { landed(loaded); })) return;
    build_pages();  // every page sees the library arrive
    services_.set_index(loaded.index, false);
    services_.library().set_dupe_groups(loaded.groups);
    load_bar_->setRange(0, 1);
    load_bar_->setValue(1);
    banner_->setProperty("state", QStringLiteral("done"));
    banner_->style()->unpolish(banner_);
    banner_->style()->polish(banner_);
    load_text_->setText(ready_text(static_cast<std::int64_t>(loaded.index->songs.size())));
    desktop().single_shot(kBannerHideMs, banner_, [this] {
        if (!told_) banner_->hide();
    });
    services_.library().set_ready();
    Q_EMIT library_ready();
    Q_EMIT services_.index_changed();
    refresh_current();
    // Both texts may carry outside text (a backup's time, file names): shown as plain text.
    for (const auto& [title, text] :
         {std::pair{QStringLiteral("Restore"), services_.take_restore_message()},
          std::pair{QStringLiteral("Library"), services_.take_library_notice()}}) {
        if (!text.isEmpty()) dialogs::current().inform(this, title, text);
    }
    desktop().single_shot(kBackupDelayMs, this, [this] { auto_backup(); });
    start_inbox();
}

void MainWindow::load_failed(const QString& text) {
    if (hold_landing([this, text] { load_failed(text); })) return;
    build_pages();
    load_bar_->hide();
    told_ = true;
    load_text_->setText(QStringLiteral("Couldn't load the library: ") + text.left(kReasonChars));
    services_.library().set_ready();
    Q_EMIT library_ready();
}

void MainWindow::refresh_current() {
    const Roles* roles = roles_of_page(pages_->currentWidget());
    Refreshable* page = roles ? roles->refresh : nullptr;
    if (page == nullptr) return;
    stacktrace::guarded([page] {
        page->refresh();
        return true;
    });
}

void MainWindow::show_page(const QString& key) {
    if (pages_->count() == 0) return;
    const int index = static_cast<int>(std::max<qsizetype>(0, keys_.indexOf(key)));
    build_page(index);
    pages_->setCurrentIndex(index);
    side_->select(key);
    if (key == QLatin1String("home")) refresh_current();
}

void MainWindow::quick_find() {
    if (!keys_.contains(QStringLiteral("player"))) return;
    show_page(QStringLiteral("player"));
    Player* found = player();
    QLineEdit* box = found ? found->search_box() : nullptr;
    if (box == nullptr) return;
    box->setFocus();
    box->selectAll();
}

bool MainWindow::music_playing() const {
    const Player* found = player();
    if (found == nullptr) return false;
    try {
        return found->music_playing();
    } catch (...) {
        return false;
    }
}

void MainWindow::come_forward() {
    if (isMinimized() || isHidden()) showNormal();
    raise();
    activateWindow();
}

void MainWindow::check_updates(bool quiet) {
    // The check asks later, when an update turns out to be ready.
    desktop().check_updates(*this, quiet, [self = QPointer<MainWindow>(this)] {
        return self && self->music_playing();
    });
}

void MainWindow::auto_backup() {
    // Writes at most one backup a week (the backup decides); checked again every day while the
    // program runs.
    auto* job = new worker::Job(services_, [](worker::Job&) {
        const auto written = backup::auto_backup();
        return written ? QVariant(*written) : QVariant();
    });
    connect(job, &worker::Job::failed, this, [this](const QString& text) {
        tell(QStringLiteral("Couldn't make this week's automatic backup: ") +
             text.left(kReasonChars));
    });
    job->start();
    desktop().single_shot(kDayMs, this, [this] { auto_backup(); });
}

void MainWindow::start_inbox() {
    if (!watch_inbox(services_.settings().values())) return;
    // The Inbox page watches its folder from its construction on.
    try {
        tool_widget(QStringLiteral("inbox"));
    } catch (const std::exception& e) {
        stacktrace::log_error(e);
        tell(QStringLiteral("Couldn't start watching your Inbox folder: ") +
             QString::fromUtf8(e.what()).left(kReasonChars));
    }
}

void MainWindow::tell(const QString& text) {
    std::cerr << text.toStdString() << std::endl;
    if (tray_) {
        tray_->message(config::APP_NAME, text);
        return;
    }
    told_ = true;
    load_bar_->hide();
    load_text_->setText(text);
    banner_->setProperty("state", QString());
    banner_->style()->unpolish(banner_);
    banner_->style()->polish(banner_);
    banner_->show();
}

void MainWindow::make_tray() {
    tray_menu_ = std::make_unique<QMenu>();
    auto* open = new QAction(QStringLiteral("Open"), this);
    connect(open, &QAction::triggered, this, [this] { showNormal(); });
    auto* check = new QAction(QStringLiteral("Check for updates\u2026"), this);
    connect(check, &QAction::triggered, this, [this] { check_updates(false); });
    auto* quit = new QAction(QStringLiteral("Quit"), this);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    tray_menu_->addAction(open);
    tray_menu_->addAction(check);
    tray_menu_->addAction(quit);
    tray_ = desktop().make_tray(this, tray_menu_.get());
    if (!tray_) tray_menu_.reset();
}

QWidget* MainWindow::open_tool(const QString& key) { return tools_->open_tool(key); }

QWidget* MainWindow::tool_widget(const QString& key) { return tools_->tool_widget(key); }

// ---- Shell -----------------------------------------------------------------------------------

void MainWindow::raise_window() {
    raise();
    activateWindow();
}

QWidget* MainWindow::page_button(const QString& key) const {
    return side_ ? side_->button(key) : nullptr;
}

bool MainWindow::has_tool(const QString& key) const {
    for (const tools_page::Tool& t : tools_->tools()) {
        if (t.key == key) return static_cast<bool>(t.maker);
    }
    return false;
}

void MainWindow::notify(const QString& title, const QString& text) {
    if (tray_) tray_->message(title, text);
}

void MainWindow::show_status(const QString& text, int ms) { statusBar()->showMessage(text, ms); }

void MainWindow::offer(QWidget* page, const Roles& roles) {
    if (page == nullptr) return;
    std::erase_if(offered_, [](const auto& entry) { return entry.first.isNull(); });
    offered_.emplace_back(page, roles);
}

const Roles* MainWindow::roles_of_page(const QWidget* page) const {
    if (page == nullptr) return nullptr;
    for (const auto& [held, roles] : offered_) {
        if (held.data() == page) return &roles;
    }
    return nullptr;
}

template <typename Role>
Role* MainWindow::first(Role* Roles::*role) const {
    const auto find = [&]() -> Role* {
        for (const auto& [held, roles] : offered_) {
            if (!held.isNull() && roles.*role != nullptr) return roles.*role;
        }
        return nullptr;
    };
    if (Role* found = find()) return found;
    if (pages_built()) return nullptr;
    // The page that takes it may be one still to be built.
    const_cast<MainWindow*>(this)->build_pages();
    return find();
}

Player* MainWindow::player() const { return first(&Roles::player); }

Building* MainWindow::building() const { return first(&Roles::building); }

Fixes* MainWindow::fixes() const { return first(&Roles::fixes); }

FileConvert* MainWindow::file_convert() {
    tool_widget(QStringLiteral("convert"));
    return first(&Roles::file_convert);
}

VideoConvert* MainWindow::video_convert() {
    tool_widget(QStringLiteral("convert"));
    return first(&Roles::video_convert);
}

MakerTarget* MainWindow::maker() {
    tool_widget(QStringLiteral("maker"));
    return first(&Roles::maker);
}

// ---- Start -----------------------------------------------------------------------------------

QIcon app_icon() {
    // Among the assets compiled into the program, else a plain square of the program's colour.
    for (const QString& name : {QStringLiteral("velmark.ico"), QStringLiteral("velmark.png")}) {
        const QString file = style::assets_dir() + QLatin1Char('/') + name;
        if (QFileInfo::exists(file)) return QIcon(file);
    }
    QPixmap square(64, 64);
    square.fill(QColor(QStringLiteral("#f2a33a")));
    return QIcon(square);
}

void quiet(QtMsgType kind, const QMessageLogContext& ctx, const QString& msg) {
    if (msg.contains(QLatin1String("FFmpeg"))) return;
    if (ctx.category != nullptr && QByteArray(ctx.category).startsWith("qt.multimedia")) return;
    if (kind == QtDebugMsg) return;
    const QByteArray line = msg.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

bool deliver(QObject* receiver, QEvent* event) {
    return stacktrace::guarded(
        [&] { return QCoreApplication::instance()->notify(receiver, event); });
}

void prepare_environment() {
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES")) {
        qputenv("QT_LOGGING_RULES", "qt.multimedia*=false");
    }
    qunsetenv("QT_FFMPEG_DEBUG");
    if (!qEnvironmentVariableIsSet("QT_DISABLE_HW_TEXTURES_CONVERSION")) {
        qputenv("QT_DISABLE_HW_TEXTURES_CONVERSION", "1");
    }
}

void end_jobs(services::Services& services, int code, int wait_ms) {
    const bool jobs_ended = worker::stop_all(services.jobs(), wait_ms);
    // An update check still using the network libraries must not meet their clean-up at exit.
    const bool checks_ended = updater::wait_for_checks(std::chrono::milliseconds(wait_ms));
    if (jobs_ended && checks_ended) return;
    std::cerr << "Work was still running at the end; the program ends without waiting for it."
              << std::endl;
    std::cout.flush();
    std::fflush(nullptr);
    platform::flush_output();
    std::_Exit(code);
}

QSize first_size(QSize wanted, QSize available, QSize frame) {
    if (!available.isValid() || available.isEmpty()) return wanted;
    const QSize room = (available - frame.expandedTo(QSize(0, 0))).expandedTo(QSize(1, 1));
    return wanted.boundedTo(room);
}

void fit_on_screen(QWidget& window, QSize wanted) {
    QScreen* screen = window.screen();
    if (screen == nullptr) return;
    const QRect free = screen->availableGeometry();
    const QSize frame =
        (window.frameGeometry().size() - window.geometry().size()).expandedTo(QSize(0, 0));
    const QSize size = first_size(wanted, free.size(), frame);
    window.setMinimumSize(window.minimumSize().boundedTo(size));
    window.resize(size);
    QRect outer(window.frameGeometry().topLeft(), size + frame);
    if (!free.contains(outer)) {
        outer.moveLeft(std::clamp(outer.left(), free.left(),
                                  std::max(free.left(), free.right() + 1 - outer.width())));
        outer.moveTop(std::clamp(outer.top(), free.top(),
                                 std::max(free.top(), free.bottom() + 1 - outer.height())));
        window.move(outer.topLeft());
    }
}

int run(int argc, char** argv, const std::function<void(MainWindow&)>& shown) {
    // The taskbar groups our windows under this identity; a failure there changes nothing else.
    try {
        platform::set_taskbar_identity(QStringLiteral("Velmora.Library"));
    } catch (...) {
    }
    prepare_environment();
    qInstallMessageHandler(quiet);
    preview::choose_media_backend();
    // The levelling check and the Player measure songs with the engine's own decoder.
    loudness_source::install();
    Application application(argc, argv);
    application.setWindowIcon(app_icon());
    // One program to a data folder, before anything in it is read: a later start brings the
    // first one's window forward and ends, having read and changed nothing.
    const QString data = config::DATA_DIR();
    const std::unique_ptr<startup::DataLock> lock = startup::lock_data_folder(data);
    if (!lock) {
        if (!instance::ask_first(data)) {
            std::cerr << "Another start of the app holds the data folder and didn't answer."
                      << std::endl;
        }
        return 0;
    }
    instance::Listener listener(data);
    QString sheet;
    {
        // The look of this run comes from the settings as they are before a staged restore.
        const config::Json settings = config::load_settings();
        sheet =
            style::select_saved_theme(setting_text(settings, "theme", style::DEFAULT_THEME)).second;
        waves::set_style(setting_text(settings, "header_look", waves::DEFAULT));
    }
    // Every page header goes lively while any background job runs.
    worker::set_header_hook(&waves::job);
    services::Services services;
    // The window goes up with its first page; the others are built right after its first paint.
    MainWindow window(services, MainWindow::Pages::after_first_paint);
    // The library is read on its own thread from now on, while the window goes up.
    window.load_library();
    // The sheet goes on once the window and its first page are built and before it shows: they
    // then take it once, instead of again at every step of being put into the window.
    style::apply_sheet(sheet);
    window.ensurePolished();
    window.setMinimumSize(window.minimumSizeHint());
    fit_on_screen(window, FIRST_SIZE);
    QObject::connect(&listener, &instance::Listener::come_forward, &window,
                     [&window] { window.come_forward(); });
    // Jobs are asked to stop as soon as the loop is ending; the wait comes after it.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &services, [&services] {
        for (QObject* held : services.jobs().list()) {
            if (auto* job = qobject_cast<worker::Job*>(held)) job->stop();
        }
    });
    window.show();
    // Now the window's frame is known: the frame stays on the screen too.
    fit_on_screen(window, FIRST_SIZE);
    if (shown) shown(window);
    const int code = application.exec();
    end_jobs(services, code);
    return code;
}

}  // namespace app
