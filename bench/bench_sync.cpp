// Speed of library sync next to rsync on the same trees: planning over an up-to-date copy of a
// 100,000-file library, copying a library to an empty target, and the BLAKE2b digest next to
// b2sum. Outside tools that are missing are named in a skip line.
//
// bench_sync [COUNT [COPY_COUNT]]: COUNT library files for the plan (default 100,000),
// COPY_COUNT for the copy run (default 3,000; every copy is flushed to the disk).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_timing.h"
#include "core/share/library_sync.h"
#include "make_library.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a program to its end and returns the seconds it took, or -1 when it is missing or failed.
double timed(const QString& program, const QStringList& args) {
    const double ms = program_ms(program, args);
    return ms < 0 ? -1 : ms / 1000;
}

std::int64_t bytes_of(const library_sync::Plan& p) { return p.bytes; }

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t count = argc > 1 ? std::atoll(argv[1]) : 100000;
    const std::int64_t copy_count = argc > 2 ? std::atoll(argv[2]) : 3000;
    QTemporaryDir tmp;
    const QString lib = tmp.path() + QStringLiteral("/lib/Karaoke");
    const QString dest = tmp.path() + QStringLiteral("/copy");
    benchlib::make_library(lib.toStdString(), count);

    // An up-to-date copy, made by an outside tool so that only the planning is timed.
    QDir().mkpath(dest);
    if (timed(QStringLiteral("cp"), {QStringLiteral("-a"), lib, dest + QStringLiteral("/")}) < 0)
        return 1;
    auto start = std::chrono::steady_clock::now();
    const library_sync::Plan up_to_date = library_sync::plan({lib}, dest);
    std::printf("sync_plan_100k_ms: %.0f ms\n", seconds_since(start) * 1000);
    if (!up_to_date.copy.empty() || !up_to_date.update.empty() || !up_to_date.remove.empty())
        std::printf("note: the copy was not found up to date\n");
    const double dry = timed(QStringLiteral("rsync"),
                             {QStringLiteral("-a"), QStringLiteral("--dry-run"),
                              QStringLiteral("-i"), lib + "/", dest + QStringLiteral("/Karaoke/")});
    if (dry >= 0) std::printf("rsync_dryrun_ms: %.0f ms\n", dry * 1000);

    // A copy to an empty target.
    const QString small = tmp.path() + QStringLiteral("/small/Karaoke");
    benchlib::make_library(small.toStdString(), copy_count, 2);
    const QString empty = tmp.path() + QStringLiteral("/empty");
    const library_sync::Plan fresh = library_sync::plan({small}, empty);
    const double mb = double(bytes_of(fresh)) / 1e6;
    start = std::chrono::steady_clock::now();
    const library_sync::Result r = library_sync::run(fresh, true);
    const double took = seconds_since(start);
    if (!r.failed.empty()) std::printf("note: %zu copies failed\n", r.failed.size());
    std::printf("sync_copy_mb_per_s: %.1f MB/s\n", mb / took);
    const double checksum =
        timed(QStringLiteral("rsync"), {QStringLiteral("-a"), QStringLiteral("--checksum"),
                                        small + "/", tmp.path() + QStringLiteral("/rsync-c/")});
    if (checksum > 0) std::printf("rsync_checksum_mb_per_s: %.1f MB/s\n", mb / checksum);
    const double plain = timed(QStringLiteral("rsync"), {QStringLiteral("-a"), small + "/",
                                                         tmp.path() + QStringLiteral("/rsync/")});
    if (plain > 0) std::printf("rsync_mb_per_s: %.1f MB/s\n", mb / plain);

    // The digest over one large file, next to b2sum at the same length.
    const QString big = tmp.path() + QStringLiteral("/big.bin");
    {
        QFile f(big);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < block.size(); ++i) block[i] = char(i * 131 + (i >> 9));
        for (int i = 0; i < 512; ++i) f.write(block);
    }
    library_sync::hash(big);  // once to bring it into the cache, as b2sum then finds it
    start = std::chrono::steady_clock::now();
    library_sync::hash(big);
    std::printf("blake2b_mb_per_s: %.0f MB/s\n", 512 * 1.048576 / seconds_since(start));
    const double b2 =
        timed(QStringLiteral("b2sum"), {QStringLiteral("-l"), QStringLiteral("128"), big});
    if (b2 > 0) std::printf("b2sum_mb_per_s: %.0f MB/s\n", 512 * 1.048576 / b2);
    return 0;
}
