// Figures of the Themes page on the real main window with every page built:
//   themes_first_open_ms          the page shown and painted whole while no skin backdrop has
//                                 been painted yet in the run
//   themes_open_ms                the same for a later opening (median of 5)
//   themes_tick_ms                one demo tick with its 13 moving cards painted (median of 100)
//   themes_cpu_per_s              the whole process's CPU seconds per second with the Themes page
//                                 shown in the window at its default size, 1180 x 760
//   idle_cpu_per_s                the same with the Home page shown
//   theme_card_paint_us           the slowest skin or colour-theme miniature (median of 20
//                                 paints each), under a plain colour theme
//   theme_card_paint_on_skin_us   the same with a painted skin in force, the window's backdrop
//                                 painted at the window's size between the cards' paints
//   theme_pick_ms                 `pick` from a plain theme to a framed skin and back, to the
//                                 window's next paint (median of 6)
// Widgets are drawn without a screen (offscreen platform). `bench_themes FOLDER` also saves the
// window with the Themes page at 1180 x 760 and 900 x 600 there.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "bench_timing.h"
#include "core/base/config.h"
#include "ui/look/style.h"
#include "ui/pages/themes.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"

namespace {

double ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// The CPU time of the whole process so far (every thread), in seconds.
double process_cpu_s() {
#ifdef _WIN32
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#else
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
#endif
}

// Runs the event loop, waiting for events as the program does, for `ms` milliseconds.
void run_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The page painted whole, cards out of view included: what is on screen, then the scrolled
// column at its full length.
void paint_whole(QWidget& page) {
    static_cast<void>(page.grab());
    if (auto* area = page.findChild<QScrollArea*>()) static_cast<void>(area->widget()->grab());
}

// The slowest card's median paint, in microseconds.
double slowest_card_us(const std::vector<pages::ThemeCard*>& cards, QWidget& window) {
    double slowest = 0;
    for (pages::ThemeCard* card : cards) {
        QImage image(card->size(), QImage::Format_ARGB32_Premultiplied);
        std::vector<double> times;
        for (int i = 0; i < 20; ++i) {
            if (i % 5 == 0) static_cast<void>(window.grab());  // the window's own backdrop
            QElapsedTimer t;
            t.start();
            card->render(&image);
            times.push_back(ms(t) * 1000.0);
        }
        slowest = std::max(slowest, median(times));
    }
    return slowest;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work;
    if (!work.isValid()) return 1;
    qputenv("ORVALE_DATA", work.path().toUtf8());
    QApplication application(argc, argv);
    config::override_data_dir(work.filePath(QStringLiteral("VelmoraLibrary")));
    app::apply_saved_theme(QStringLiteral("Neon Night"));

    services::Services services;
    app::MainWindow window(services);
    window.resize(1280, 720);
    window.show();
    {
        QEventLoop loop;
        QObject::connect(&window, &app::MainWindow::library_ready, &loop, &QEventLoop::quit);
        if (!window.ready()) loop.exec();
    }
    application.processEvents();
    auto* page = dynamic_cast<pages::ThemesPage*>(window.page(QStringLiteral("themes")));
    if (!page) return 1;

    QElapsedTimer t;
    t.start();
    window.show_page(QStringLiteral("themes"));
    paint_whole(*page);
    figure("themes_first_open_ms", ms(t), "ms");

    std::vector<double> opens;
    for (int i = 0; i < 5; ++i) {
        window.show_page(QStringLiteral("home"));
        application.processEvents();
        t.restart();
        window.show_page(QStringLiteral("themes"));
        paint_whole(*page);
        opens.push_back(ms(t));
    }
    figure("themes_open_ms", median(opens), "ms");

    std::vector<double> ticks;
    std::vector<QImage> frames;
    for (QWidget* card : page->vcards())
        frames.emplace_back(card->size(), QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < 100; ++i) {
        t.restart();
        page->demo_tick();
        for (size_t k = 0; k < page->vcards().size(); ++k) page->vcards()[k]->render(&frames[k]);
        ticks.push_back(ms(t));
    }
    figure("themes_tick_ms", median(ticks), "ms");

    // The whole process's CPU time per second of the event loop running on its own with the
    // window at its default size: the Themes page, then the Home page.
    window.resize(1180, 760);
    const auto cpu_per_s = [&](const char* key) {
        window.show_page(QString::fromLatin1(key));
        run_for(1000);  // the page's first paints are not counted
        const double cpu0 = process_cpu_s();
        QElapsedTimer wall;
        wall.start();
        run_for(5000);
        return (process_cpu_s() - cpu0) / (static_cast<double>(wall.nsecsElapsed()) / 1e9);
    };
    if (argc > 1) {
        // bench_themes FOLDER: the window with the Themes page at its default and least sizes.
        window.show_page(QStringLiteral("themes"));
        for (const QSize size : {QSize(1180, 760), QSize(900, 600)}) {
            window.resize(size);
            run_for(300);
            window.grab().save(
                QDir(QString::fromLocal8Bit(argv[1]))
                    .filePath(
                        QStringLiteral("themes-%1x%2.png").arg(size.width()).arg(size.height())));
        }
        window.resize(1180, 760);
    }
    std::printf("themes_cpu_per_s: %.3f s/s\n", cpu_per_s("themes"));
    std::printf("idle_cpu_per_s: %.3f s/s\n", cpu_per_s("home"));
    std::fflush(stdout);
    window.resize(1280, 720);
    window.show_page(QStringLiteral("themes"));
    application.processEvents();

    const QList<pages::ThemeCard*> found = page->findChildren<pages::ThemeCard*>();
    const std::vector<pages::ThemeCard*> cards(found.begin(), found.end());
    figure("theme_card_paint_us", slowest_card_us(cards, window), "us");

    std::vector<double> picks;
    for (int i = 0; i < 6; ++i) {
        const QString name = i % 2 == 0 ? QStringLiteral("Sci-Fi") : QStringLiteral("Neon Night");
        t.restart();
        page->pick(name);
        window.repaint();
        picks.push_back(ms(t));
    }
    page->pick(QStringLiteral("Sci-Fi"));
    window.repaint();
    figure("theme_card_paint_on_skin_us", slowest_card_us(cards, window), "us");
    figure("theme_pick_ms", median(picks), "ms");
    return 0;
}
