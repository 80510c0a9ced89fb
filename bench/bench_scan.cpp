// bench_scan [COUNT]: the library scan over generated libraries of COUNT (default 100,000) and
// three times COUNT files. Prints, one per line as "name: value unit":
//   list_100k_ms                 the folder walk with every file's size and time (warm cache)
//   find_100k_ms                 `find ROOT -type f -printf '%s %T@\n'` on the same tree
//   full_scan_100k_files_per_s   a first scan: listing pass and opening pass
//   rescan_100k_ms               a scan with nothing changed
//   first_scan_vs_find           the first scan's time over find's, same tree, same run
//   rescan_vs_find               the rescan's time over find's
//   scan_peak_rss_mb             the process's peak memory during the first scan
//   rescan_peak_rss_mb           the process's peak memory during the rescan
//   scan_peak_rss_mb_300k, rescan_peak_rss_mb_300k   the same two at three times COUNT
//   first_scan_growth_300k       the first scan of three times as many files, over the first
//                                scan's time (3.0 is linear); each tree is written back to disk
//                                (sync) before it is timed
//   first_scan_cold_100k_s       a first scan after the page cache was dropped, file metadata
//                                included where the bench may (root); elsewhere only the files'
//                                pages, with a message (skipped where even that can't be done)
//   find_cold_100k_s             its peer: find on the same tree, the cache dropped the same way
// Times are the best of three runs (a first scan: each into a fresh database), except the cold
// scan (one). Figures are for 100,000 files whatever COUNT is (scaled), so runs with other
// counts compare.

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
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

// The process's peak resident memory since the last reset, in MiB (0 where unknown).
double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Starts a new peak-memory measurement; false where the system can't.
bool reset_peak_rss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear.flush());
}

// Drops the files under `root` from the page cache, and with them the file metadata (folders,
// inodes) where the bench may: as root, everything cached after a sync (`echo 3 >
// /proc/sys/vm/drop_caches`). Elsewhere only the files' pages go, each by itself, and a note
// says that the metadata stays cached. False when even that can't be done (always on Windows,
// which offers no such call).
bool drop_from_cache(const std::string& root) {
#ifdef _WIN32
    (void)root;
    return false;
#else
    ::sync();
    {
        std::ofstream drop("/proc/sys/vm/drop_caches");
        if (drop && (drop << "3\n").flush()) return true;
    }
    std::fprintf(stderr,
                 "first_scan_cold_100k_s: not root, so only the files' pages are dropped; "
                 "folders and file details stay cached\n");
    const auto drop = [](const std::filesystem::path& p) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        ::fdatasync(fd);
        const bool ok = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
        ::close(fd);
        return ok;
    };
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && !drop(it->path())) return false;
    }
    return !ec;
#endif
}

struct Figures {
    double find_ms = 0;
    double walk_ms = 0;
    double first_ms = 0;
    double rescan_ms = 0;
    double first_rss = 0;
    double rescan_rss = 0;
    double cold_ms = -1;       // -1: not measured
    double find_cold_ms = -1;  // -1: not measured
};

// Makes a library of `count` files under `work` and times find, the walk, a first scan and
// rescans on it; with `cold`, one more first scan into a fresh database after the files were
// dropped from the page cache.
Figures measure(const QString& work, std::int64_t count, bool cold) {
    Figures f;
    const QString root = work + QStringLiteral("/Karaoke");
    const benchlib::LibraryStats stats = benchlib::make_library(root.toStdString(), count);
    std::fprintf(stderr, "library: %lld library files, %lld other files, %lld folders\n",
                 static_cast<long long>(stats.library_files),
                 static_cast<long long>(stats.other_files), static_cast<long long>(stats.folders));

#ifndef _WIN32
    // The tree was just written: its write-back must not run inside the timed scans.
    ::sync();
#endif
    const std::string find_cmd =
        "find " + quoted(root) + " -type f -printf '%s %T@\\n' > /dev/null";
    walk(root);  // warm the cache
    if (std::system(find_cmd.c_str()) != 0) std::fprintf(stderr, "bench_scan: find failed\n");
    f.find_ms = 1e18;
    f.walk_ms = 1e18;
    for (int i = 0; i < 3; ++i) {
        auto t = Clock::now();
        walk(root);
        f.walk_ms = std::min(f.walk_ms, ms_since(t));
        t = Clock::now();
        if (std::system(find_cmd.c_str()) != 0) std::exit(1);
        f.find_ms = std::min(f.find_ms, ms_since(t));
    }

    // Each first scan writes a database of its own (left in place: the thread keeps its
    // connection); the rescans then run on the last one.
    f.first_ms = 1e18;
    reset_peak_rss();
    double listed_ms = 0;
    scanner::ScanResult first;
    QString db_path;
    for (int i = 0; i < 3; ++i) {
        db_path = work + QStringLiteral("/library-%1.db").arg(i);
        db::Connection& con = db::connect(db_path);
        scanner::ScanOptions options;
        auto t = Clock::now();
        double listed = 0;
        options.progress = [&](const scanner::ScanProgress& p) {
            if (p.phase == scanner::ScanProgress::Phase::Opening && p.done == 0 &&
                p.folder.isEmpty())
                listed = ms_since(t);
        };
        first = scanner::scan(con, {root}, options);
        const double ms = ms_since(t);
        if (ms < f.first_ms) {
            f.first_ms = ms;
            listed_ms = listed;
        }
    }
    f.first_rss = peak_rss_mb();
    std::fprintf(stderr, "first scan: %lld seen, %lld checked, %.0f ms (listing %.0f ms)\n",
                 static_cast<long long>(first.seen), static_cast<long long>(first.checked),
                 f.first_ms, listed_ms);
    db::Connection& con = db::connect(db_path);
    auto t = Clock::now();

    f.rescan_ms = 1e18;
    reset_peak_rss();
    for (int i = 0; i < 3; ++i) {
        t = Clock::now();
        const scanner::ScanResult again = scanner::scan(con, {root});
        f.rescan_ms = std::min(f.rescan_ms, ms_since(t));
        if (i == 0) {
            std::fprintf(stderr, "rescan: %lld seen, %lld checked\n",
                         static_cast<long long>(again.seen), static_cast<long long>(again.checked));
        }
    }
    f.rescan_rss = peak_rss_mb();

    if (cold) {
        if (drop_from_cache(root.toStdString())) {
            t = Clock::now();
            if (std::system(find_cmd.c_str()) != 0) std::exit(1);
            f.find_cold_ms = ms_since(t);
        }
        const QString fresh = work + QStringLiteral("/cold.db");
        db::Connection& cold_con = db::connect(fresh);
        if (drop_from_cache(root.toStdString())) {
            t = Clock::now();
            scanner::scan(cold_con, {root});
            f.cold_ms = ms_since(t);
        }
    }
    return f;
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
    const QString small = work.filePath(QStringLiteral("small"));
    const QString big = work.filePath(QStringLiteral("big"));
    std::filesystem::create_directories(small.toStdString());
    std::filesystem::create_directories(big.toStdString());

    const Figures f = measure(small, count, true);
    std::printf("list_100k_ms: %.0f ms\n", f.walk_ms * scale);
    std::printf("find_100k_ms: %.0f ms\n", f.find_ms * scale);
    std::printf("full_scan_100k_files_per_s: %.0f files/s\n",
                double(count) / (f.first_ms / 1000.0));
    std::printf("rescan_100k_ms: %.0f ms\n", f.rescan_ms * scale);
    std::printf("first_scan_vs_find: %.2f x\n", f.first_ms / f.find_ms);
    std::printf("rescan_vs_find: %.2f x\n", f.rescan_ms / f.find_ms);
    std::printf("scan_peak_rss_mb: %.0f MB\n", f.first_rss);
    std::printf("rescan_peak_rss_mb: %.0f MB\n", f.rescan_rss);
    if (f.cold_ms >= 0) {
        std::printf("first_scan_cold_100k_s: %.2f s\n", f.cold_ms * scale / 1000.0);
        if (f.find_cold_ms >= 0)
            std::printf("find_cold_100k_s: %.2f s\n", f.find_cold_ms * scale / 1000.0);
    } else {
        std::fprintf(stderr,
                     "first_scan_cold_100k_s: skipped (the page cache can't be "
                     "dropped here)\n");
    }
    std::fflush(stdout);

    const Figures g = measure(big, count * 3, false);
    std::printf("first_scan_growth_300k: %.2f x\n", g.first_ms / f.first_ms);
    std::printf("scan_peak_rss_mb_300k: %.0f MB\n", g.first_rss);
    std::printf("rescan_peak_rss_mb_300k: %.0f MB\n", g.rescan_rss);
    std::fflush(stdout);
    std::fprintf(stderr, "300k: find %.0f ms, first scan %.0f ms (%.2f x find), rescan %.0f ms\n",
                 g.find_ms, g.first_ms, g.first_ms / g.find_ms, g.rescan_ms);
    return 0;
}
