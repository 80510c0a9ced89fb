// bench_scan [COUNT]: the library scan over a generated library of COUNT (default 100,000)
// files. Prints, one per line as "name: value unit":
//   list_100k_ms                 the folder walk with every file's size and time (warm cache)
//   find_100k_ms                 `find ROOT -type f -printf '%s %T@\n'` on the same tree
//   full_scan_100k_files_per_s   a first scan: listing pass and opening pass
//   rescan_100k_ms               a scan with nothing changed
// The times are the best of three runs, the first scan runs once. Figures are for 100,000
// files whatever COUNT is (scaled), so runs with other counts compare.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "config.h"
#include "core/db.h"
#include "core/scanner.h"
#include "make_library.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Walks the tree as the listing pass does and returns the number of files it met.
std::int64_t walk(const QString& root) {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    scanner::Walk w(root);
    scanner::Step step;
    while (w.next(step)) {
        for (const scanner::Entry& e : step.files) {
            bytes += e.size + std::int64_t(e.mtime);
            ++files;
        }
    }
    return bytes == 0 ? 0 : files;
}

std::string quoted(const QString& s) {
    std::string out = "'";
    for (char c : s.toStdString()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::int64_t count = argc > 1 ? std::stoll(argv[1]) : 100000;
    const double scale = 100000.0 / double(count);

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "bench_scan: no temporary folder\n");
        return 1;
    }
    config::override_data_dir(work.filePath(QStringLiteral("data")));
    const QString root = work.filePath(QStringLiteral("Karaoke"));
    const benchlib::LibraryStats stats = benchlib::make_library(root.toStdString(), count);
    std::fprintf(stderr, "library: %lld library files, %lld other files, %lld folders\n",
                 static_cast<long long>(stats.library_files),
                 static_cast<long long>(stats.other_files), static_cast<long long>(stats.folders));

    const std::string find_cmd =
        "find " + quoted(root) + " -type f -printf '%s %T@\\n' > /dev/null";
    walk(root);  // warm the cache
    if (std::system(find_cmd.c_str()) != 0) std::fprintf(stderr, "bench_scan: find failed\n");
    double best_walk = 1e18;
    double best_find = 1e18;
    for (int i = 0; i < 3; ++i) {
        auto t = Clock::now();
        walk(root);
        best_walk = std::min(best_walk, ms_since(t));
        t = Clock::now();
        if (std::system(find_cmd.c_str()) != 0) return 1;
        best_find = std::min(best_find, ms_since(t));
    }
    std::printf("list_100k_ms: %.0f ms\n", best_walk * scale);
    std::printf("find_100k_ms: %.0f ms\n", best_find * scale);
    std::fflush(stdout);

    db::Connection& con = db::connect(work.filePath(QStringLiteral("library.db")));
    auto t = Clock::now();
    const scanner::ScanResult first = scanner::scan(con, {root});
    const double first_ms = ms_since(t);
    std::fprintf(stderr, "first scan: %lld seen, %lld checked, %.0f ms\n",
                 static_cast<long long>(first.seen), static_cast<long long>(first.checked),
                 first_ms);
    std::printf("full_scan_100k_files_per_s: %.0f files/s\n",
                double(first.seen) / (first_ms / 1000.0));
    std::fflush(stdout);

    double best_rescan = 1e18;
    for (int i = 0; i < 3; ++i) {
        t = Clock::now();
        const scanner::ScanResult again = scanner::scan(con, {root});
        best_rescan = std::min(best_rescan, ms_since(t));
        if (i == 0) {
            std::fprintf(stderr, "rescan: %lld seen, %lld checked\n",
                         static_cast<long long>(again.seen), static_cast<long long>(again.checked));
        }
    }
    std::printf("rescan_100k_ms: %.0f ms\n", best_rescan * scale);
    return 0;
}
