// bench_home [COUNT] [stalls]: the Home page's background work on a library of COUNT (default
// 100,000) files: a generated library (bench/make_library, broken copies included) in which about
// one library file in twenty has a second, identical copy in a "Copies" folder (a hard link, so the
// copies take no room). Prints, one per line as "name: value unit":
//   home_scan_100k_files_per_s   the Home scan's job work on a first scan: listing and opening
//                                with every progress message and live tally, up to the start of
//                                the duplicate search
//   home_scan_vs_plain_scan      that time over a plain library scan (no messages) of the same
//                                tree into another database, same run; 1.10 is the goal's edge
//   home_scan_dupes_100k_ms      the duplicate search that follows in the same job
//   home_scan_dupes_100k_ui_stall_max_ms  the longest time the UI thread could not answer an
//                                event (stall_meter.h) while the Home page in the main window
//                                runs that first scan with its duplicate search and shows what
//                                they found (not scaled)
//   home_scan_dupes_100k_ui_stall_load  the machine's one-minute load average as that scan ended
//   home_scan_dupes_100k_load40_ui_stall_max_ms  the same, on another fresh data folder, with
//                                the machine made busy to a load of 40 (programs that compute,
//                                beside what else runs; bench_load.h)
//   home_scan_dupes_100k_load40_ui_stall_load  the threads running or ready to run over that
//                                round, on average (the load of those moments)
//   home_refresh_100k_ms         one health refresh's job work (keeper choice over the groups
//                                the scan found, sizes of the copies to set aside, the health
//                                summary and the filing preview), best of three
// Figures are for 100,000 files whatever COUNT is (scaled), so runs with other counts compare.
// With `stalls` only the two ui_stall rounds run, with their figures.
// With VELMORA_TURN_LOG_MS=n every event the UI thread took over n ms is written to standard
// error (stall_meter.h).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include "bench_load.h"
#include "bench_pages.h"
#include "bench_timing.h"
#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "core/moves/checkup.h"
#include "first_look.h"
#include "make_library.h"
#include "stall_meter.h"
#include "ui/pages/home/home.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"

namespace {

namespace fs = std::filesystem;

// Makes `count` library files under `root`: make_library's tree, then identical copies (links)
// of every twentieth file, a CD+G file's partner along with it, until `count` is reached.
// Returns the number of copies.
std::int64_t make_tree(const fs::path& root, std::int64_t count) {
    const std::int64_t base = count - count / 20;
    benchlib::make_library(root.string(), base);
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const QString name = QString::fromStdString(e.path().filename().string());
        if (scanner::is_library_ext(scanner::extension_of(name))) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::int64_t made = 0;
    const auto link = [&](const fs::path& from) {
        const fs::path to = root / "Copies" / fs::relative(from, root);
        fs::create_directories(to.parent_path());
        fs::create_hard_link(from, to);
        ++made;
    };
    for (std::size_t i = 0; i < files.size() && base + made < count; i += 20) {
        if (files[i].extension() == ".cdg") continue;
        fs::path cdg = files[i];
        cdg.replace_extension(".cdg");
        const bool pair = fs::exists(cdg);
        if (pair && base + made + 2 > count) continue;
        link(files[i]);
        if (pair) link(cdg);
    }
    return made;
}

struct Stall {
    double worst_ms = 0;
    double runnable = 0;
};

// The first scan started from the Home page in the main window at its default size, into the
// program's own database in the data folder `data`: how long the UI thread is held at worst
// while the scan and its duplicate search run and their results land.
std::optional<Stall> home_scan_stall(const QString& data, const QString& root) {
    config::override_data_dir(data);
    services::Services services;
    services.settings().values()["library_folders"] = config::Json::array({root.toStdString()});
    app::MainWindow window(services);
    window.resize(1180, 760);
    window.show();
    QElapsedTimer wait;
    wait.start();
    while (!window.ready() && wait.elapsed() < 60000) QCoreApplication::processEvents();
    auto* home = dynamic_cast<pages::HomePage*>(window.page(QStringLiteral("home")));
    if (!home) return std::nullopt;
    StallMeter stall;
    home->scan(false);
    wait_for([home] { return !home->scanning(); }, 600000);
    return Stall{stall.worst(), stall.runnable()};
}

// The first scan from the Home page, on the machine as it is, then made busy to a load of 40:
// programs that compute, as many as the other programs' threads fall short of 40. Prints the
// ui_stall figures.
void busy_stalls(const QTemporaryDir& work, const QString& root) {
    std::fprintf(stderr, "# quiet round\n");
    if (const auto quiet = home_scan_stall(work.filePath(QStringLiteral("data")), root)) {
        figure("home_scan_dupes_100k_ui_stall_max_ms", quiet->worst_ms, "ms");
        figure("home_scan_dupes_100k_ui_stall_load", load_average(), "load");
        constexpr int kBusyLoad = 40;
        const int others = other_runnable_threads();
        const int extra = std::max(0, kBusyLoad - others);
        std::optional<Stall> busy;
        {
            LoadMaker load(extra);
            QThread::msleep(500);  // the busy programs spread over the cores
            std::fprintf(stderr, "# busy round\n");
            busy = home_scan_stall(work.filePath(QStringLiteral("data40")), root);
        }
        if (busy) {
            std::fprintf(stderr, "busy round: %d programs added to %d threads of others\n", extra,
                         others);
            figure("home_scan_dupes_100k_load40_ui_stall_max_ms", busy->worst_ms, "ms");
            figure("home_scan_dupes_100k_load40_ui_stall_load", busy->runnable, "load");
        }
        config::override_data_dir(work.filePath(QStringLiteral("data")));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    wear_first_look();
    const std::int64_t count = argc > 1 ? std::stoll(argv[1]) : 100000;
    const double scale = 100000.0 / double(count);

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "bench_home: no temporary folder\n");
        return 1;
    }
    config::override_data_dir(work.filePath(QStringLiteral("data")));
    const QString root = work.filePath(QStringLiteral("Karaoke"));
    const std::int64_t copies = make_tree(fs::path(root.toStdString()), count);
    std::fprintf(stderr, "library: %lld files, %lld of them copies\n",
                 static_cast<long long>(count), static_cast<long long>(copies));

    const bool stalls_only = argc > 2 && std::string(argv[2]) == "stalls";
    if (stalls_only) {
        busy_stalls(work, root);
        return 0;
    }

    config::Json settings = config::DEFAULTS();
    settings["library_folders"] = config::Json::array({root.toStdString()});

    // First scans into fresh databases, best of three each, taken in turns so that both see the
    // same cache: a plain library scan, and the Home scan's two passes with their messages, cut
    // at the start of the duplicate search.
    double plain_ms = 1e300;
    double scan_ms = 1e300;
    std::int64_t messages = 0;
    for (int i = 0; i < 3; ++i) {
        const QString n = QString::number(i);
        db::Connection& plain = db::connect(work.filePath(QStringLiteral("plain") + n));
        scanner::ScanOptions options;
        options.settings = settings;
        plain_ms = std::min(plain_ms, best_ms(1, [&] { scanner::scan(plain, {root}, options); }));
        db::Connection& home = db::connect(work.filePath(QStringLiteral("home") + n));
        bool comparing = false;
        messages = 0;
        scan_ms = std::min(scan_ms, best_ms(1, [&] {
                               checkup::scan(
                                   home, {root}, false, settings,
                                   [&](const checkup::ScanReport& r) {
                                       ++messages;
                                       comparing = r.pass == checkup::ScanReport::Pass::Copies;
                                   },
                                   [&comparing] { return comparing; });
                           }));
    }
    figure("home_scan_100k_files_per_s", double(count) / (scan_ms / 1000.0), "files/s");
    std::printf("home_scan_vs_plain_scan: %.2f x\n", scan_ms / plain_ms);
    std::fflush(stdout);

    // The whole Home scan, the duplicate search included; its groups feed the refresh.
    db::Connection& con = db::connect(work.filePath(QStringLiteral("home.db")));
    QElapsedTimer clock;
    double listed_ms = 0;
    clock.start();
    const checkup::ScanOutcome outcome =
        checkup::scan(con, {root}, false, settings, [&](const checkup::ScanReport& r) {
            if (r.pass == checkup::ScanReport::Pass::Copies && r.done == 0 && r.total == 0) {
                listed_ms = double(clock.nsecsElapsed()) / 1e6;
            }
        });
    const double dupes_ms = double(clock.nsecsElapsed()) / 1e6 - listed_ms;
    std::fprintf(stderr,
                 "plain scan %.0f ms, Home scan %.0f ms, then %.0f ms for the duplicate search "
                 "(%lld seen, %lld messages, %zu groups)\n",
                 plain_ms, scan_ms, dupes_ms, static_cast<long long>(outcome.result.seen),
                 static_cast<long long>(messages), outcome.groups ? outcome.groups->size() : 0);
    figure("home_scan_dupes_100k_ms", dupes_ms * scale, "ms");
    busy_stalls(work, root);

    std::optional<checkup::Counts> counts;
    const double refresh_ms =
        best_ms(3, [&] { counts = checkup::counts(con, outcome.groups, settings); });
    if (counts) {
        std::fprintf(
            stderr,
            "refresh: %lld files, %lld broken, %lld to look at, %lld extra copies, "
            "%lld names to tidy, score %d\n",
            static_cast<long long>(counts->s.total), static_cast<long long>(counts->s.broken),
            static_cast<long long>(counts->s.warn), static_cast<long long>(counts->n_dupes),
            static_cast<long long>(counts->n_names), counts->s.score);
    }
    figure("home_refresh_100k_ms", refresh_ms * scale, "ms");
    return 0;
}
