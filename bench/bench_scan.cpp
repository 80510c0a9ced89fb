// bench_scan [COUNT] [warm]: the library scan over generated libraries of COUNT (default 100,000)
// and three times COUNT files ("warm": only the figures of the first library with a warm cache,
// up to scan_load40_load). Prints, one per line as "name: value unit":
//   list_100k_ms                 the folder walk with every file's size and time (warm cache)
//   find_100k_ms                 `find ROOT -type f -printf '%s %T@\n'` on the same tree
//   walk_floor_100k_ms           the floor under any listing: 16 threads reading folders
//                                (getdents) and stat-ing every entry, same tree (not on Windows)
//   full_scan_100k_files_per_s   a first scan: listing pass and opening pass
//   rescan_100k_ms               a scan with nothing changed
//   first_scan_vs_find           the first scan's time over find's, same tree, same round
//   rescan_vs_find               the rescan's time over find's
//   first_scan_cpu_vs_find_cpu   the processor time (user and system, all threads) a first scan
//                                spends over what find spends, same tree, same round; printed
//                                with first_scan_cpu_100k_s, find_cpu_100k_s and the machine's
//                                load_1min beside it
//   rescan_cpu_vs_find_cpu       the same for the rescan
//   first_scan_vs_find_load40, rescan_vs_find_load40, first_scan_cpu_vs_find_cpu_load40,
//   rescan_cpu_vs_find_cpu_load40   the four ratios above with the machine made busy to a load
//                                of 40 (programs that compute, beside what else runs), find and
//                                the scan timed in the same rounds; printed with
//                                scan_load40_load, the threads running or ready to run (this
//                                program's sampling thread aside) just before each timed run,
//                                averaged
//   scan_peak_rss_mb             the process's peak memory during the first scan
//   rescan_peak_rss_mb           the process's peak memory during the rescan
//   scan_peak_rss_mb_300k, rescan_peak_rss_mb_300k   the same two at three times COUNT
//   first_scan_growth_300k       the first scan of three times as many files, over the first
//                                scan's time in the same round (3.0 is linear); each tree is
//                                written back to disk (sync) before it is timed
//   first_scan_cold_100k_s       a first scan after the page cache was dropped, file metadata
//                                included where the bench may (root); elsewhere only the files'
//                                pages, with a message (skipped where even that can't be done)
//   find_cold_100k_s             its peer: find on the same tree, the cache dropped the same way
//   walk_floor_cold_100k_s       the 16-thread walk on the same tree, the cache dropped the same
//                                way
// Times are the best of several runs (a first scan: each into a fresh database). Ratios and the
// cold figures are the medians of five rounds, each of which times both sides one after the
// other. Figures are for 100,000 files whatever COUNT is (scaled), so runs with other
// counts compare.
//
// bench_scan COUNT first ROUNDS [DIR]: a library of COUNT files and ROUNDS first scans of it, each
// into a fresh database, one after the other with nothing else timed, for a profiler; prints each
// scan's time and processor time. With DIR the library and the databases are made there and
// kept: DIR/first.db holds the last first scan, DIR/rescan.db a first scan and a rescan after it,
// so that the index a build writes can be compared with another build's.

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "bench_load.h"
#include "bench_timing.h"
#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "make_library.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rounds behind each ratio and each cold figure: the machine's speed drifts from minute to
// minute, and a median of five rounds stays put where the best of three did not.
constexpr int kRounds = 5;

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

// The floor under any listing of `root`: 16 threads taking folders off one shared list, each
// reading its folder with readdir (getdents) and stat-ing every entry on the folder's descriptor.
// Returns the number of regular files met; -1 where the system has no such calls.
std::int64_t walk_floor(const std::string& root) {
#ifdef _WIN32
    (void)root;
    return -1;
#else
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> todo{root};
    int busy = 0;
    std::atomic<std::int64_t> files{0};
    const auto work = [&] {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [&] { return !todo.empty() || busy == 0; });
            if (todo.empty()) return;  // nothing left, and nobody who could add more
            const std::string folder = std::move(todo.back());
            todo.pop_back();
            ++busy;
            held.unlock();
            std::vector<std::string> found;
            std::int64_t here = 0;
            if (DIR* d = ::opendir(folder.c_str())) {
                const int fd = ::dirfd(d);
                while (const dirent* e = ::readdir(d)) {
                    const char* n = e->d_name;
                    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
                    struct stat st {};
                    if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                    if (S_ISDIR(st.st_mode))
                        found.push_back(folder + '/' + n);
                    else if (S_ISREG(st.st_mode))
                        ++here;
                }
                ::closedir(d);
            }
            files += here;
            held.lock();
            --busy;
            for (std::string& f : found) todo.push_back(std::move(f));
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    return files;
#endif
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
    double floor_ms = -1;  // -1: not measured
    double walk_ms = 0;
    double first_ms = 0;
    double first_vs_find = 0;
    double rescan_ms = 0;
    double first_rss = 0;
    double rescan_rss = 0;
    // Processor time, medians of the rounds, in milliseconds, and the ratios of the rounds.
    double find_cpu_ms = 0;
    double first_cpu_ms = 0;
    double rescan_cpu_ms = 0;
    double first_cpu_vs_find = 0;
    double rescan_cpu_vs_find = 0;
    double load = -1;  // the load average when the rounds ended
    // The same ratios with the machine made busy (`measure_loaded`), and the load they met.
    double first_vs_find_load40 = 0;
    double rescan_vs_find_load40 = 0;
    double first_cpu_vs_find_load40 = 0;
    double rescan_cpu_vs_find_load40 = 0;
    double load40 = -1;
};

// The load the busy rounds make: threads running or ready to run, the machine's own included.
constexpr int kBusyLoad = 40;
// Rounds of each kind with the machine made busy: each side then takes several times as long.
constexpr int kBusyRounds = 3;

std::string find_command(const QString& root) {
    return "find " + quoted(root) + " -type f -printf '%s %T@\\n' > /dev/null";
}

double find_ms(const std::string& find_cmd, double* cpu_ms = nullptr) {
    const double cpu = children_cpu_ms();
    const auto t = Clock::now();
    if (std::system(find_cmd.c_str()) != 0) std::exit(1);
    const double ms = ms_since(t);
    if (cpu_ms) *cpu_ms = children_cpu_ms() - cpu;
    return ms;
}

// A first scan of `root` into a new database at `db_path`, in milliseconds; the database is
// left in place (the thread keeps its connection). Pending write-back is flushed first, so that
// an earlier run's database is not written out inside this one's time.
double first_scan_ms(const QString& root, const QString& db_path,
                     scanner::ScanResult* result = nullptr, double* listed_ms = nullptr,
                     double* cpu_ms = nullptr) {
#ifndef _WIN32
    ::sync();
#endif
    db::Connection& con = db::connect(db_path);
    scanner::ScanOptions options;
    const double cpu = process_cpu_ms();
    const auto t = Clock::now();
    if (listed_ms) {
        options.progress = [&](const scanner::ScanProgress& p) {
            if (p.phase == scanner::ScanProgress::Phase::Opening && p.done == 0 &&
                p.folder.isEmpty())
                *listed_ms = ms_since(t);
        };
    }
    const scanner::ScanResult r = scanner::scan(con, {root}, options);
    const double ms = ms_since(t);
    if (cpu_ms) *cpu_ms = process_cpu_ms() - cpu;
    if (result) *result = r;
    return ms;
}

// Threads running or ready to run now, the calling one aside.
double others_running() { return std::max(0, runnable_threads() - 1); }

// The ratios of `measure` with the machine made busy to a load of kBusyLoad: programs that
// compute are added to what else runs, then kBusyRounds rounds each time find and a first scan
// into a fresh database, and as many time find and a rescan through `con`.
void measure_loaded(Figures& f, const QString& root, const QString& work, db::Connection& con) {
    const std::string find_cmd = find_command(root);
    const int extra = std::max(0, kBusyLoad - int(std::lround(others_running())));
    std::vector<double> loads;
    std::vector<double> first, first_cpu, rescan, rescan_cpu;
    {
        const LoadMaker load(extra);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // spread over the cores
        for (int i = 0; i < kBusyRounds; ++i) {
            double find_cpu = 0;
            loads.push_back(others_running());
            const double find = find_ms(find_cmd, &find_cpu);
            double scan_cpu = 0;
            loads.push_back(others_running());
            const double ms = first_scan_ms(root, work + QStringLiteral("/busy-%1.db").arg(i),
                                            nullptr, nullptr, &scan_cpu);
            first.push_back(ms / find);
            first_cpu.push_back(scan_cpu / std::max(find_cpu, 1.0));
            std::fprintf(stderr,
                         "busy round %d: find %.0f ms (cpu %.0f), first scan %.0f ms (cpu %.0f)\n",
                         i + 1, find, find_cpu, ms, scan_cpu);
        }
        for (int i = 0; i < kBusyRounds; ++i) {
            double find_cpu = 0;
            loads.push_back(others_running());
            const double find = find_ms(find_cmd, &find_cpu);
            loads.push_back(others_running());
            const double cpu = process_cpu_ms();
            const auto t = Clock::now();
            scanner::scan(con, {root});
            const double ms = ms_since(t);
            const double scan_cpu = process_cpu_ms() - cpu;
            rescan.push_back(ms / find);
            rescan_cpu.push_back(scan_cpu / std::max(find_cpu, 1.0));
            std::fprintf(stderr,
                         "busy round %d: find %.0f ms (cpu %.0f), rescan %.0f ms (cpu %.0f)\n",
                         i + 1, find, find_cpu, ms, scan_cpu);
        }
    }
    f.first_vs_find_load40 = median(first);
    f.first_cpu_vs_find_load40 = median(first_cpu);
    f.rescan_vs_find_load40 = median(rescan);
    f.rescan_cpu_vs_find_load40 = median(rescan_cpu);
    double sum = 0;
    for (const double l : loads) sum += l;
    f.load40 = loads.empty() ? -1 : sum / double(loads.size());
}

// Makes a library of `count` files under `work` and times find, the walk, first scans and
// rescans on it. Each of `kRounds` rounds runs find and then a first scan into a fresh
// database, so that the ratio of the two comes from the same minute of a machine whose speed
// drifts. With `loaded`, the same again with the machine made busy (`measure_loaded`).
Figures measure(const QString& work, std::int64_t count, bool loaded) {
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
    const std::string find_cmd = find_command(root);
    walk(root);  // warm the cache
    if (std::system(find_cmd.c_str()) != 0) std::fprintf(stderr, "bench_scan: find failed\n");
    f.walk_ms = 1e18;
    for (int i = 0; i < 3; ++i) {
        const auto t = Clock::now();
        walk(root);
        f.walk_ms = std::min(f.walk_ms, ms_since(t));
    }
    if (walk_floor(root.toStdString()) >= 0) {
        f.floor_ms = 1e18;
        for (int i = 0; i < 3; ++i) {
            const auto t = Clock::now();
            walk_floor(root.toStdString());
            f.floor_ms = std::min(f.floor_ms, ms_since(t));
        }
    }

    f.find_ms = 1e18;
    f.first_ms = 1e18;
    reset_peak_rss();
    double listed_ms = 0;
    scanner::ScanResult first;
    QString db_path;
    std::vector<double> ratios;
    std::vector<double> find_cpus, scan_cpus, cpu_ratios;
    for (int i = 0; i < kRounds; ++i) {
        double find_cpu = 0;
        const double find = find_ms(find_cmd, &find_cpu);
        f.find_ms = std::min(f.find_ms, find);
        db_path = work + QStringLiteral("/library-%1.db").arg(i);
        double listed = 0;
        double scan_cpu = 0;
        const double ms = first_scan_ms(root, db_path, &first, &listed, &scan_cpu);
        ratios.push_back(ms / find);
        find_cpus.push_back(find_cpu);
        scan_cpus.push_back(scan_cpu);
        cpu_ratios.push_back(scan_cpu / std::max(find_cpu, 1.0));
        if (ms < f.first_ms) {
            f.first_ms = ms;
            listed_ms = listed;
        }
    }
    f.first_vs_find = median(ratios);
    f.find_cpu_ms = median(find_cpus);
    f.first_cpu_ms = median(scan_cpus);
    f.first_cpu_vs_find = median(cpu_ratios);
    f.first_rss = peak_rss_mb();
    std::fprintf(stderr, "first scan: %lld seen, %lld checked, %.0f ms (listing %.0f ms)\n",
                 static_cast<long long>(first.seen), static_cast<long long>(first.checked),
                 f.first_ms, listed_ms);
    db::Connection& con = db::connect(db_path);

    f.rescan_ms = 1e18;
    reset_peak_rss();
    std::vector<double> rescan_cpus, rescan_ratios;
    for (int i = 0; i < 3; ++i) {
        double find_cpu = 0;
        find_ms(find_cmd, &find_cpu);
        const double cpu = process_cpu_ms();
        const auto t = Clock::now();
        const scanner::ScanResult again = scanner::scan(con, {root});
        f.rescan_ms = std::min(f.rescan_ms, ms_since(t));
        rescan_cpus.push_back(process_cpu_ms() - cpu);
        rescan_ratios.push_back(rescan_cpus.back() / std::max(find_cpu, 1.0));
        if (i == 0) {
            std::fprintf(stderr, "rescan: %lld seen, %lld checked\n",
                         static_cast<long long>(again.seen), static_cast<long long>(again.checked));
        }
    }
    f.rescan_rss = peak_rss_mb();
    f.rescan_cpu_ms = median(rescan_cpus);
    f.rescan_cpu_vs_find = median(rescan_ratios);
    f.load = load_average();
    if (loaded) measure_loaded(f, root, work, con);
    return f;
}

struct Cold {
    double scan_ms = -1;   // -1: not measured
    double find_ms = -1;   // -1: not measured
    double floor_ms = -1;  // -1: not measured
};

// `kRounds` rounds, each find and then a first scan into a fresh database, the cache dropped
// before each; the medians.
Cold measure_cold(const QString& work) {
    const QString root = work + QStringLiteral("/Karaoke");
    const std::string find_cmd = find_command(root);
    std::vector<double> finds;
    std::vector<double> scans;
    std::vector<double> floors;
    for (int i = 0; i < kRounds; ++i) {
        if (!drop_from_cache(root.toStdString())) return {};
        const auto t = Clock::now();
        if (walk_floor(root.toStdString()) >= 0) floors.push_back(ms_since(t));
        if (!drop_from_cache(root.toStdString())) return {};
        finds.push_back(find_ms(find_cmd));
        if (!drop_from_cache(root.toStdString())) return {};
        scans.push_back(first_scan_ms(root, work + QStringLiteral("/cold-%1.db").arg(i)));
        std::fprintf(stderr, "cold round %d: find %.0f ms, first scan %.0f ms\n", i + 1,
                     finds.back(), scans.back());
    }
    return {median(scans), median(finds), floors.empty() ? -1 : median(floors)};
}

// `kRounds` rounds, each a first scan of the small tree and then of the big one, each into a
// fresh database; the median of the rounds' ratios. The two sides of a ratio run within seconds
// of each other, so a machine that slows down over the run does not tilt it.
double measure_growth(const QString& small, const QString& big) {
    std::vector<double> ratios;
    for (int i = 0; i < kRounds; ++i) {
        const double s = first_scan_ms(small + QStringLiteral("/Karaoke"),
                                       small + QStringLiteral("/growth-%1.db").arg(i));
        const double b = first_scan_ms(big + QStringLiteral("/Karaoke"),
                                       big + QStringLiteral("/growth-%1.db").arg(i));
        ratios.push_back(b / s);
        std::fprintf(stderr, "growth round %d: %.0f ms, three times the files %.0f ms\n", i + 1, s,
                     b);
    }
    return median(ratios);
}

// The `first` mode (see the header).
int profile_first(std::int64_t count, int rounds, const QString& dir) {
    const QString root = dir + QStringLiteral("/Karaoke");
    if (!std::filesystem::exists(root.toStdString())) {
        benchlib::make_library(root.toStdString(), count);
#ifndef _WIN32
        ::sync();
#endif
    }
    // Databases of an earlier run in DIR go: each scan here is a first scan.
    const auto remove_db = [](const QString& p) {
        for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(p.toStdString() + end);
    };
    walk(root);  // warm the cache
    for (int i = 0; i < rounds; ++i) {
        const QString db_path = dir + QStringLiteral("/first-%1.db").arg(i);
        remove_db(db_path);
        double cpu = 0;
        const double ms = first_scan_ms(root, db_path, nullptr, nullptr, &cpu);
        std::fprintf(stderr, "first scan %d: %.0f ms, cpu %.0f ms\n", i + 1, ms, cpu);
    }
    const QString kept = dir + QStringLiteral("/first.db");
    const QString again = dir + QStringLiteral("/rescan.db");
    remove_db(kept);
    remove_db(again);
    first_scan_ms(root, kept);
    first_scan_ms(root, again);
    db::Connection& con = db::connect(again);
    const double cpu = process_cpu_ms();
    const auto t = Clock::now();
    scanner::scan(con, {root});
    std::fprintf(stderr, "rescan: %.0f ms, cpu %.0f ms\n", ms_since(t), process_cpu_ms() - cpu);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::settle_time_zone();  // as the program does at its start
    QCoreApplication app(argc, argv);
    const std::int64_t count = argc > 1 ? std::stoll(argv[1]) : 100000;
    const bool warm_only = argc > 2 && std::strcmp(argv[2], "warm") == 0;
    const double scale = 100000.0 / double(count);

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "bench_scan: no temporary folder\n");
        return 1;
    }
    config::override_data_dir(work.filePath(QStringLiteral("data")));
    if (argc > 3 && std::strcmp(argv[2], "first") == 0) {
        const QString dir =
            argc > 4 ? QString::fromLocal8Bit(argv[4]) : work.filePath(QStringLiteral("first"));
        std::filesystem::create_directories(dir.toStdString());
        return profile_first(count, std::atoi(argv[3]), dir);
    }
    const QString small = work.filePath(QStringLiteral("small"));
    const QString big = work.filePath(QStringLiteral("big"));
    std::filesystem::create_directories(small.toStdString());
    std::filesystem::create_directories(big.toStdString());

    const Figures f = measure(small, count, true);
    std::printf("list_100k_ms: %.0f ms\n", f.walk_ms * scale);
    std::printf("find_100k_ms: %.0f ms\n", f.find_ms * scale);
    if (f.floor_ms >= 0) std::printf("walk_floor_100k_ms: %.0f ms\n", f.floor_ms * scale);
    std::printf("full_scan_100k_files_per_s: %.0f files/s\n",
                double(count) / (f.first_ms / 1000.0));
    std::printf("rescan_100k_ms: %.0f ms\n", f.rescan_ms * scale);
    std::printf("first_scan_vs_find: %.2f x\n", f.first_vs_find);
    std::printf("rescan_vs_find: %.2f x\n", f.rescan_ms / f.find_ms);
    std::printf("scan_peak_rss_mb: %.0f MB\n", f.first_rss);
    std::printf("rescan_peak_rss_mb: %.0f MB\n", f.rescan_rss);
    std::printf("first_scan_cpu_vs_find_cpu: %.2f x\n", f.first_cpu_vs_find);
    std::printf("first_scan_cpu_100k_s: %.2f s\n", f.first_cpu_ms * scale / 1000.0);
    std::printf("find_cpu_100k_s: %.2f s\n", f.find_cpu_ms * scale / 1000.0);
    std::printf("rescan_cpu_vs_find_cpu: %.2f x\n", f.rescan_cpu_vs_find);
    std::printf("rescan_cpu_100k_s: %.2f s\n", f.rescan_cpu_ms * scale / 1000.0);
    std::printf("load_1min: %.1f\n", f.load);
    std::printf("first_scan_vs_find_load40: %.2f x\n", f.first_vs_find_load40);
    std::printf("rescan_vs_find_load40: %.2f x\n", f.rescan_vs_find_load40);
    std::printf("first_scan_cpu_vs_find_cpu_load40: %.2f x\n", f.first_cpu_vs_find_load40);
    std::printf("rescan_cpu_vs_find_cpu_load40: %.2f x\n", f.rescan_cpu_vs_find_load40);
    std::printf("scan_load40_load: %.1f load\n", f.load40);
    std::fflush(stdout);
    if (warm_only) return 0;
    const Cold cold = measure_cold(small);
    if (cold.scan_ms >= 0) {
        std::printf("first_scan_cold_100k_s: %.2f s\n", cold.scan_ms * scale / 1000.0);
        std::printf("find_cold_100k_s: %.2f s\n", cold.find_ms * scale / 1000.0);
        if (cold.floor_ms >= 0)
            std::printf("walk_floor_cold_100k_s: %.2f s\n", cold.floor_ms * scale / 1000.0);
    } else {
        std::fprintf(stderr,
                     "first_scan_cold_100k_s: skipped (the page cache can't be "
                     "dropped here)\n");
    }
    std::fflush(stdout);

    const Figures g = measure(big, count * 3, false);
    std::printf("first_scan_growth_300k: %.2f x\n", measure_growth(small, big));
    std::printf("scan_peak_rss_mb_300k: %.0f MB\n", g.first_rss);
    std::printf("rescan_peak_rss_mb_300k: %.0f MB\n", g.rescan_rss);
    std::fflush(stdout);
    std::fprintf(stderr, "300k: find %.0f ms, first scan %.0f ms (%.2f x find), rescan %.0f ms\n",
                 g.find_ms, g.first_ms, g.first_vs_find, g.rescan_ms);
    return 0;
}
