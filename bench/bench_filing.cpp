// Figures of the Filing-rules page on a scanned library of 100,000 files (bench/make_library):
//   filing_preview_page_100k_ms   a change of the capitals until the page shows the preview it
//                                 brings (table, plan and summary filled), without the 250 ms
//                                 wait after the last change (best of 3)
//   filing_preview_page_100k_ui_stall_max_ms  the longest time the UI thread could not answer
//                                 an event (stall_meter.h) over those three previews, the page
//                                 shown at 1180 x 760
//   filing_preview_page_100k_ui_stall_load  the machine's one-minute load average after them
//   filing_preview_page_100k_load40_ui_stall_max_ms  the same over three more previews with the
//                                 machine made busy to a load of 40 (programs that compute,
//                                 beside what else runs; bench_load.h)
//   filing_preview_page_100k_load40_ui_stall_load  the threads running or ready to run over
//                                 those previews, on average (the load of those moments)
//   filing_preview_renames        how many renames that preview lists (for reading the figure)
// With VELMORA_TURN_LOG_MS=n every event the UI thread took over n ms is written to standard
// error (stall_meter.h).
// Widgets are drawn without a screen (offscreen platform).
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include "bench_load.h"
#include "bench_timing.h"
#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "first_look.h"
#include "make_library.h"
#include "stall_meter.h"
#include "ui/pages/organizer/organizer.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"

namespace {

constexpr std::int64_t kFiles = 100000;

// From the edit to the landed preview, the debounce skipped.
double preview_ms(pages::OrganizerPage& page, int case_index) {
    QEventLoop loop;
    const auto landed =
        QObject::connect(page.model(), &QAbstractItemModel::modelReset, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    page.case_choice()->setCurrentIndex(case_index);
    page.debounce()->stop();
    page.preview_now();
    loop.exec();
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    QObject::disconnect(landed);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work;
    if (!work.isValid()) return 1;
    TimedApplication application(argc, argv);
    wear_first_look();
    config::override_data_dir(QDir(work.path()).filePath(QStringLiteral("VelmoraLibrary")));
    const QString root = work.filePath(QStringLiteral("Karaoke"));
    benchlib::make_library(root.toStdString(), kFiles);
    {
        db::Connection& con = db::connect(config::DB_PATH());
        scanner::scan(con, {root});
    }
    services::Services services;
    app::MainWindow window(services);
    {
        QEventLoop loop;
        QObject::connect(&window, &app::MainWindow::library_ready, &loop, &QEventLoop::quit);
        loop.exec();
    }
    pages::OrganizerPage page(services, window);
    page.resize(1180, 760);
    page.show();
    QApplication::processEvents();
    double best = 1e300;
    {
        StallMeter stall;
        for (int i = 0; i < 3; ++i) best = std::min(best, preview_ms(page, 1 + i % 2));
        figure("filing_preview_page_100k_ms", best, "ms");
        figure("filing_preview_page_100k_ui_stall_max_ms", stall.worst(), "ms");
        figure("filing_preview_page_100k_ui_stall_load", load_average(), "load");
    }
    {
        // As many programs that compute as the other programs' threads fall short of 40.
        constexpr int kBusyLoad = 40;
        LoadMaker load(std::max(0, kBusyLoad - other_runnable_threads()));
        QThread::msleep(500);  // the busy programs spread over the cores
        StallMeter stall;
        for (int i = 0; i < 3; ++i) preview_ms(page, 2 - i % 2);
        figure("filing_preview_page_100k_load40_ui_stall_max_ms", stall.worst(), "ms");
        figure("filing_preview_page_100k_load40_ui_stall_load", stall.runnable(), "load");
    }
    figure("filing_preview_renames", static_cast<double>(page.plan().size()), "files");
    return 0;
}
