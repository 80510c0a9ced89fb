// Figures of the look: how long a theme switch takes on the main window with all its pages,
// how long the sheet takes to build, and what one colour lookup costs in a paint.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

#include "core/base/config.h"
#include "ui/look/skins.h"
#include "ui/look/style.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"

namespace {

double ms_since(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    config::override_data_dir(data.path());
    QApplication application(argc, argv);

    // The real main window with every page built, its library (empty) loaded.
    services::Services services;
    app::MainWindow window(services);
    window.resize(1280, 800);
    window.show();
    {
        QEventLoop loop;
        QObject::connect(&window, &app::MainWindow::library_ready, &loop, &QEventLoop::quit);
        if (!window.ready()) loop.exec();
    }
    application.processEvents();

    style::set_theme(style::DEFAULT_THEME);
    style::apply_sheet(style::qss());
    window.repaint();

    QElapsedTimer timer;
    timer.start();
    constexpr int kBuilds = 50;
    for (int i = 0; i < kBuilds; ++i) static_cast<void>(style::qss());
    std::printf("qss_build_ms: %.2f ms\n", ms_since(timer) / kBuilds);

    // Plain theme to framed skin, and back: set_theme, qss, setStyleSheet, one repaint.
    double total = 0;
    constexpr int kSwitches = 4;
    for (int i = 0; i < kSwitches; ++i) {
        const QString name = i % 2 == 0 ? QStringLiteral("Sci-Fi") : QStringLiteral("Neon Night");
        timer.restart();
        style::set_theme(name);
        style::apply_sheet(style::qss());
        window.repaint();
        total += ms_since(timer);
    }
    std::printf("theme_switch_ms: %.2f ms\n", total / kSwitches);

    style::set_theme(QStringLiteral("Neon Night"));
    const QString colours[] = {QStringLiteral("#f2a33a"), QStringLiteral("#17181D"),
                               QStringLiteral("#123456"), QStringLiteral("#e9e9ee")};
    constexpr int kLookups = 2'000'000;
    qsizetype sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLookups; ++i) sink += style::col(colours[i & 3]).size();
    const auto ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("col_ns: %.1f ns\n", ns / kLookups);

    // Backdrops: the first painting at 1920 x 1080, then a rescale to another window size.
    for (const char* key : {"scifi", "cyber", "steam", "synthetic", "wave"}) {
        timer.restart();
        static_cast<void>(skins::scene(QString::fromLatin1(key), 1920, 1080));
        std::printf("scene_first_ms_%s: %.1f ms\n", key, ms_since(timer));
    }
    timer.restart();
    static_cast<void>(skins::scene(QStringLiteral("scifi"), 1280, 800));
    std::printf("scene_rescale_ms: %.1f ms\n", ms_since(timer));
    return sink > 0 ? 0 : 1;
}
