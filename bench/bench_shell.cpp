// Figures of the main window on a scanned library of 100,000 files (bench/make_library):
//   startup_load_100k_ms    the start-up load job, from its start to `library_ready` (best of 3)
//   window_shown_100k_ms    `app::run()` to the main window's first paint, in a fresh process
//   rebuild_burst_100k_ms   ten `data_changed()` calls 50 ms apart, from the first call until
//                           the newest rebuild is installed
//   rebuild_burst_peak_mb   peak memory growth over the idle program (the start-up load and
//                           the work it set off ended) during that burst and the work it sets
//                           off (the pages' lists for the new index), until no job runs
//   first_paint_100k_ms     the real program started as a fresh process to its first paint
//   bare_qt_first_paint_ms  a bare Qt window of the same size started the same way, the same
//   first_paint_vs_bare_qt_x  the first over the second (median of 9 alternating rounds)
//   first_paint_cpu_ms, bare_qt_first_paint_cpu_ms, first_paint_cpu_vs_bare_qt_x
//                           the same for the UI thread's CPU time up to the first paint (the
//                           dynamic loader's work included): what the start costs, without
//                           the time other processes of a loaded machine took
//   ready_100k_ms           the real program's start to "Library ready" painted in its banner
//   ready_100k_after_scan_ms  the same for the first start after the scan, the database file
//                           put back as the scan left it (once its connection closed) before
//                           each round (median of 9)
// Widgets are drawn without a screen (offscreen platform).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_memory.h"
#include "bench_timing.h"
#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "make_library.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"

namespace {

constexpr std::int64_t kFiles = 100000;

// Keeps the window's 0 ms start-up timer for the benchmark to fire; the rest run as usual.
class HeldStart : public app::Desktop {
public:
    std::function<void()> start;
    void single_shot(int ms, QObject* context, std::function<void()> fn) override {
        if (ms == 0) {
            start = std::move(fn);
            return;
        }
        Desktop::single_shot(ms, context, std::move(fn));
    }
};

double startup_load_ms() {
    HeldStart desktop;
    app::set_desktop(&desktop);
    services::Services services;
    app::MainWindow window(services);
    QEventLoop loop;
    QObject::connect(&window, &app::MainWindow::library_ready, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    desktop.start();
    loop.exec();
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    app::set_desktop(nullptr);
    return ms;
}

// Runs the event loop until no job runs: the work a new index sets off (the pages' lists for it)
// has ended too.
void wait_idle() {
    while (worker::running_jobs() > 0) {
        QEventLoop wait;
        QTimer::singleShot(10, &wait, &QEventLoop::quit);
        wait.exec();
    }
}

void rebuild_burst() {
    services::Services services;
    app::MainWindow window(services);
    {
        QEventLoop loop;
        QObject::connect(&window, &app::MainWindow::library_ready, &loop, &QEventLoop::quit);
        loop.exec();
    }
    wait_idle();
    const long long before = read_status_bytes("VmRSS:");
    reset_peak();
    int calls = 0;
    QEventLoop loop;
    // With every call made, an installed index can only be the newest one.
    QObject::connect(&services, &services::Services::index_changed, &loop, [&] {
        if (calls == 10) loop.quit();
    });
    QTimer every(&window);
    every.setInterval(50);
    QObject::connect(&every, &QTimer::timeout, &window, [&] {
        window.data_changed();
        if (++calls == 10) every.stop();
    });
    QElapsedTimer t;
    t.start();
    window.data_changed();
    calls = 1;
    every.start();
    loop.exec();
    figure("rebuild_burst_100k_ms", static_cast<double>(t.nsecsElapsed()) / 1e6, "ms");
    wait_idle();
    figure("rebuild_burst_peak_mb",
           static_cast<double>(read_status_bytes("VmHWM:") - before) / (1024.0 * 1024.0), "MB");
}

// In the child process: the whole start, timed to the first paint of the main window.
int window_shown(int argc, char** argv) {
    QElapsedTimer t;
    t.start();
    struct FirstPaint : QObject {
        QElapsedTimer* t;
        QWidget* window = nullptr;
        bool done = false;
        bool eventFilter(QObject* watched, QEvent* event) override {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!done && event->type() == QEvent::Paint && widget && window &&
                widget->window() == window) {
                done = true;
                figure("window_shown_100k_ms", static_cast<double>(t->nsecsElapsed()) / 1e6, "ms");
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            }
            return false;
        }
    };
    FirstPaint first;
    first.t = &t;
    return app::run(argc, argv, [&](app::MainWindow& window) {
        first.window = &window;
        qApp->installEventFilter(&first);
    });
}

// Milliseconds from a process's start to its first paint and to "Library ready" on screen
// (-1: not seen).
struct Moments {
    double paint_ms = -1;
    double ready_ms = -1;
    double paint_cpu_ms = -1;  // the UI thread's CPU time up to the first paint
};

long long monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Starts `program` as a fresh process on the data folder under `data` with the paint probe
// preloaded; it ends itself once `until` ("paint" or "ready") is seen.
Moments started(const QString& program, const QString& data, const char* until) {
    const QString notes = QDir(data).filePath(QStringLiteral("paint-probe.txt"));
    QFile::remove(notes);
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PAINT_PROBE));
    env.insert(QStringLiteral("PAINT_PROBE_OUT"), notes);
    env.insert(QStringLiteral("PAINT_PROBE_UNTIL"), QString::fromLatin1(until));
    env.insert(QStringLiteral("ORVALE_DATA"), data);
    proc.setProcessEnvironment(env);
    proc.setStandardOutputFile(QProcess::nullDevice());
    proc.setStandardErrorFile(QProcess::nullDevice());
    const long long t0 = monotonic_ns();
    proc.start(program, {});
    if (!proc.waitForFinished(60000)) {
        proc.kill();
        proc.waitForFinished(-1);
    }
    Moments out;
    QFile f(notes);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2) continue;
        const double ms = static_cast<double>(parts[1].toLongLong() - t0) / 1e6;
        if (parts[0] == "paint") out.paint_ms = ms;
        if (parts[0] == "ready") out.ready_ms = ms;
        if (parts[0] == "paintcpu")
            out.paint_cpu_ms = static_cast<double>(parts[1].toLongLong()) / 1e6;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::strcmp(argv[1], "--shown") == 0) return window_shown(1, argv);

    QTemporaryDir work;
    if (!work.isValid()) return 1;
    qputenv("ORVALE_DATA", work.path().toUtf8());
    const QString after_scan = work.filePath(QStringLiteral("after-scan.db"));
    {
        QApplication application(argc, argv);
        config::override_data_dir(QDir(work.path()).filePath(QStringLiteral("VelmoraLibrary")));
        const QString root = work.filePath(QStringLiteral("Karaoke"));
        benchlib::make_library(root.toStdString(), kFiles);
        {
            db::Connection& con = db::connect(config::DB_PATH());
            scanner::scan(con, {root});
        }
        // As the program leaves it when it ends after a scan: its last connection closed.
        db::close(config::DB_PATH());
        for (const char* end : {"", "-wal"}) QFile::copy(config::DB_PATH() + end, after_scan + end);
        double best = 1e300;
        for (int i = 0; i < 3; ++i) best = std::min(best, startup_load_ms());
        figure("startup_load_100k_ms", best, "ms");
        rebuild_burst();
    }

    // A fresh process, as the program starts.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--shown")});
    child.waitForFinished(-1);

    // The real program beside a bare Qt window, alternating, each started the same way.
    std::vector<double> ours, bare, ratios, ready, ready_after_scan, ours_cpu, bare_cpu, cpu_ratios;
    db::close(config::DB_PATH());
    for (int round = 0; round < 9; ++round) {
        for (const char* end : {"", "-wal", "-shm"}) QFile::remove(config::DB_PATH() + end);
        for (const char* end : {"", "-wal"}) QFile::copy(after_scan + end, config::DB_PATH() + end);
        const Moments first = started(QStringLiteral(VELMORA_PROGRAM), work.path(), "ready");
        if (first.ready_ms < 0) {
            std::printf("skip: the start after the scan did not get ready\n");
            return 1;
        }
        ready_after_scan.push_back(first.ready_ms);
        const Moments program = started(QStringLiteral(VELMORA_PROGRAM), work.path(), "ready");
        const Moments window = started(QStringLiteral(BARE_QT_WINDOW), work.path(), "paint");
        if (program.paint_ms < 0 || window.paint_ms < 0 || program.ready_ms < 0) {
            std::printf("skip: a start did not paint (%.1f, %.1f, %.1f)\n", program.paint_ms,
                        window.paint_ms, program.ready_ms);
            return 1;
        }
        ours.push_back(program.paint_ms);
        bare.push_back(window.paint_ms);
        ratios.push_back(program.paint_ms / window.paint_ms);
        ready.push_back(program.ready_ms);
        if (program.paint_cpu_ms > 0 && window.paint_cpu_ms > 0) {
            ours_cpu.push_back(program.paint_cpu_ms);
            bare_cpu.push_back(window.paint_cpu_ms);
            cpu_ratios.push_back(program.paint_cpu_ms / window.paint_cpu_ms);
        }
    }
    figure("first_paint_100k_ms", median(ours), "ms");
    figure("bare_qt_first_paint_ms", median(bare), "ms");
    std::printf("first_paint_vs_bare_qt_x: %.2f x\n", median(ratios));
    figure("ready_100k_ms", median(ready), "ms");
    figure("ready_100k_after_scan_ms", median(ready_after_scan), "ms");
    if (!cpu_ratios.empty()) {
        figure("first_paint_cpu_ms", median(ours_cpu), "ms");
        figure("bare_qt_first_paint_cpu_ms", median(bare_cpu), "ms");
        std::printf("first_paint_cpu_vs_bare_qt_x: %.2f x\n", median(cpu_ratios));
    }
    return child.exitCode();
}
