// Speed of journalled moves next to bare renames of the same files, of undoing them, of the Disk
// space page's moves (MP3+G songs, and lone files, to Quarantine and to an Archive folder) beside
// bare renames of as many files in the same rounds, of start-up recovery after a killed batch, and
// of the filing preview over a 100,000-row index.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench_load.h"
#include "bench_timing.h"

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/moves/filing.h"
#include "core/moves/journal.h"
#include "core/moves/trim.h"

namespace {

constexpr int kMoves = 10000;
constexpr int kPreviewRows = 100000;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `count` small files "<folder>/f<i>.mp3".
std::vector<QString> make_files(const QString& folder, int count) {
    QDir().mkpath(folder);
    std::vector<QString> out;
    out.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/f%1.mp3").arg(i);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write("x");
        out.push_back(path);
    }
    return out;
}

QString renamed(const QString& path) {
    return paths::parent(path) + QStringLiteral("/Renamed ") + paths::name(path);
}

void index_rows(db::Connection& con, const std::vector<QString>& files) {
    db::Transaction tx(con);
    auto& st =
        con.cached(QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime) "
                                  "VALUES (?,?,?,?,'.mp3',1,0)"));
    for (const QString& p : files)
        st.bind(1, p)
            .bind(2, paths::parent(p))
            .bind(3, paths::parent(p))
            .bind(4, paths::name(p))
            .run();
    tx.commit();
}

// The wall and processor seconds `work` took.
struct Took {
    double wall = 0;
    double cpu = 0;
};
template <typename Work>
Took timed(const Work& work) {
    const double cpu_ms = process_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    work();
    return {seconds_since(start), (process_cpu_ms() - cpu_ms) / 1000.0};
}

// Bare renames, journalled renames and their undo of 10,000 files on one volume, in turns over
// seven rounds (bare renames first in even rounds, last in odd ones): the medians of the rates,
// and of each round's ratios of times to the bare renames' (wall, and processor time, which the
// load of other work on the machine disturbs less).
void journal_moves(const QString& dir, db::Connection& con) {
    constexpr int kRounds = 7;
    std::vector<double> bare_rate, journal_rate, undo_rate;
    std::vector<double> journal_x, undo_x, journal_cpu_x, undo_cpu_x;
    for (int round = 0; round < kRounds; ++round) {
        const QString here = dir + QStringLiteral("/moves%1").arg(round);
        const auto bare_files = make_files(here + QStringLiteral("/bare"), kMoves);
        const auto journal_files = make_files(here + QStringLiteral("/journal"), kMoves);
        index_rows(con, journal_files);
        const auto bare = [&] {
            return timed([&] {
                for (const QString& p : bare_files) fsops::rename_noreplace(p, renamed(p));
            });
        };
        Took b;
        if (round % 2 == 0) b = bare();
        const QString batch =
            journal::start_batch(con, QStringLiteral("rename"), QStringLiteral("Bench"));
        // As filing makes them: in groups, each planned in one commit and settled in another.
        const Took j = timed([&] {
            journal::Group group(con, batch);
            for (const QString& p : journal_files)
                group.add(p, renamed(p), QStringLiteral("rename"));
            group.flush();
        });
        journal::finish_batch(batch);
        int restored = 0;
        const Took u = timed([&] { restored = journal::undo(con, batch).restored; });
        if (restored != kMoves) std::fprintf(stderr, "undo put back %d files\n", restored);
        if (round % 2 == 1) b = bare();
        bare_rate.push_back(kMoves / b.wall);
        journal_rate.push_back(kMoves / j.wall);
        undo_rate.push_back(restored / u.wall);
        journal_x.push_back(j.wall / b.wall);
        undo_x.push_back(u.wall / b.wall);
        journal_cpu_x.push_back(j.cpu / b.cpu);
        undo_cpu_x.push_back(u.cpu / b.cpu);
    }
    std::printf("bare_renames_per_s: %.0f files/s\n", median(bare_rate));
    std::printf("journal_moves_per_s: %.0f files/s\n", median(journal_rate));
    std::printf("undo_moves_per_s: %.0f files/s\n", median(undo_rate));
    std::printf("journal_vs_bare_x: %.2f x\n", median(journal_x));
    std::printf("undo_vs_bare_x: %.2f x\n", median(undo_x));
    std::printf("journal_vs_bare_cpu_x: %.2f x\n", median(journal_cpu_x));
    std::printf("undo_vs_bare_cpu_x: %.2f x\n", median(undo_cpu_x));
    std::printf("journal_load_average: %.1f\n", load_average());
}

// `songs` MP3+G songs of one byte per file in folders of 100 under the library folder `root`,
// indexed, as the Disk space page's items.
std::vector<trim::Item> make_songs(db::Connection& con, const QString& root, int songs) {
    std::vector<trim::Item> items;
    db::Transaction tx(con);
    auto& st =
        con.cached(QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime) "
                                  "VALUES (?,?,?,?,?,1,0)"));
    for (int i = 0; i < songs; ++i) {
        const QString folder = root + QStringLiteral("/Artist %1").arg(i / 100);
        if (i % 100 == 0) QDir().mkpath(folder);
        const QString stem = folder + QStringLiteral("/Artist %1 - Song %2").arg(i / 100).arg(i);
        for (const QString& ext : {QStringLiteral(".mp3"), QStringLiteral(".cdg")}) {
            QFile f(stem + ext);
            if (f.open(QIODevice::WriteOnly)) f.write("x");
            st.bind(1, stem + ext).bind(2, root).bind(3, folder).bind(4, paths::name(stem + ext));
            st.bind(5, ext).run();
        }
        items.push_back({stem + QStringLiteral(".mp3"), root, 2, {}, {}, {}, 0});
    }
    tx.commit();
    return items;
}

// Processor time of this process (all threads, user and system) in seconds.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The Disk space page's two moves of 5,000 MP3+G songs (10,000 files) beside bare renames of
// 10,000 files, in turns over five rounds: the medians of each round's ratio of rates, by the
// clock and by processor time (steadier on a loaded machine).
void trim_moves(const QString& dir, db::Connection& con) {
    std::vector<double> quarantine_x, archive_x, quarantine_cpu_x, archive_cpu_x;
    for (int round = 0; round < 5; ++round) {
        const QString here = dir + QStringLiteral("/trim%1").arg(round);
        const auto files = make_files(here + QStringLiteral("/bare"), kMoves);
        auto start = std::chrono::steady_clock::now();
        double cpu_start = cpu_seconds();
        for (const QString& p : files) fsops::rename_noreplace(p, renamed(p));
        const double bare = kMoves / seconds_since(start);
        const double bare_cpu = cpu_seconds() - cpu_start;
        for (const bool to_archive : {false, true}) {
            const QString root =
                here + (to_archive ? QStringLiteral("/Old") : QStringLiteral("/Karaoke"));
            const auto items = make_songs(con, root, kMoves / 2);
            config::Json settings = config::DEFAULTS();
            settings["library_folders"] = config::Json::array({root.toStdString()});
            start = std::chrono::steady_clock::now();
            cpu_start = cpu_seconds();
            const trim::MoveResult r =
                to_archive ? trim::archive(con, settings, items, here + QStringLiteral("/Archive"),
                                           QStringLiteral("Bench"))
                           : trim::quarantine(con, settings, items, QStringLiteral("Bench"));
            const double rate = 2.0 * double(r.moved) / seconds_since(start);
            const double cpu = cpu_seconds() - cpu_start;
            if (r.moved != kMoves / 2)
                std::fprintf(stderr, "trim moved %lld songs\n", static_cast<long long>(r.moved));
            (to_archive ? archive_x : quarantine_x).push_back(bare / rate);
            // Processor time per file moved beside that of a bare rename.
            (to_archive ? archive_cpu_x : quarantine_cpu_x)
                .push_back(cpu / (2.0 * double(r.moved)) / (bare_cpu / kMoves));
        }
    }
    std::printf("trim_quarantine_vs_bare_x: %.2f x\n", median(quarantine_x));
    std::printf("trim_archive_vs_bare_x: %.2f x\n", median(archive_x));
    std::printf("trim_quarantine_vs_bare_cpu_x: %.2f x\n", median(quarantine_cpu_x));
    std::printf("trim_archive_vs_bare_cpu_x: %.2f x\n", median(archive_cpu_x));
}

// `count` lone files (videos and MP3s without graphics, one byte each) in folders of 100 under
// the library folder `root`, indexed, as the Disk space page's items from a finder that listed
// their folders (none has another half there).
std::vector<trim::Item> make_lone(db::Connection& con, const QString& root, int count) {
    std::vector<trim::Item> items;
    db::Transaction tx(con);
    auto& st =
        con.cached(QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime) "
                                  "VALUES (?,?,?,?,?,1,0)"));
    for (int i = 0; i < count; ++i) {
        const QString folder = root + QStringLiteral("/Artist %1").arg(i / 100);
        if (i % 100 == 0) QDir().mkpath(folder);
        const QString ext = i % 2 ? QStringLiteral(".mp3") : QStringLiteral(".mp4");
        const QString path =
            folder + QStringLiteral("/Artist %1 - Song %2").arg(i / 100).arg(i) + ext;
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write("x");
        st.bind(1, path).bind(2, root).bind(3, folder).bind(4, paths::name(path));
        st.bind(5, ext).run();
        items.push_back({path, root, 1, {}, {}, {}, 0, /*alone=*/true});
    }
    tx.commit();
    return items;
}

// The Disk space page's two moves of 10,000 lone files beside bare renames of 10,000 files, over
// five rounds: the medians of each round's ratio of times, by the clock and by processor time
// (steadier on a loaded machine). The bare renames are timed on both sides of each move, on files
// of their own, and their mean is the move's peer: on a shared machine two such timings of one
// round differ by as much as a third, as much as the move's own overhead, so a peer timed on one
// side alone swung the ratio with it.
void trim_lone_moves(const QString& dir, db::Connection& con) {
    std::vector<double> quarantine_x, archive_x, quarantine_cpu_x, archive_cpu_x;
    for (int round = 0; round < 5; ++round) {
        const QString here = dir + QStringLiteral("/lone%1").arg(round);
        for (const bool to_archive : {false, true}) {
            const QString kind = to_archive ? QStringLiteral("/a") : QStringLiteral("/q");
            const auto before = make_files(here + kind + QStringLiteral("/bare"), kMoves);
            const auto after = make_files(here + kind + QStringLiteral("/bare2"), kMoves);
            const QString root = here + kind + QStringLiteral("/Karaoke");
            const auto items = make_lone(con, root, kMoves);
            config::Json settings = config::DEFAULTS();
            settings["library_folders"] = config::Json::array({root.toStdString()});
            const auto bare = [](const std::vector<QString>& files) {
                return timed([&] {
                    for (const QString& p : files) fsops::rename_noreplace(p, renamed(p));
                });
            };
            const Took b1 = bare(before);
            trim::MoveResult r;
            const Took t = timed([&] {
                r = to_archive ? trim::archive(con, settings, items,
                                               here + kind + QStringLiteral("/Archive"),
                                               QStringLiteral("Bench"))
                               : trim::quarantine(con, settings, items, QStringLiteral("Bench"));
            });
            const Took b2 = bare(after);
            const Took b{(b1.wall + b2.wall) / 2, (b1.cpu + b2.cpu) / 2};
            if (r.moved != kMoves)
                std::fprintf(stderr, "trim moved %lld lone files\n",
                             static_cast<long long>(r.moved));
            (to_archive ? archive_x : quarantine_x)
                .push_back(t.wall / double(r.moved) / (b.wall / kMoves));
            (to_archive ? archive_cpu_x : quarantine_cpu_x)
                .push_back(t.cpu / double(r.moved) / (b.cpu / kMoves));
        }
    }
    std::printf("trim_quarantine_lone_vs_bare_x: %.2f x\n", median(quarantine_x));
    std::printf("trim_archive_lone_vs_bare_x: %.2f x\n", median(archive_x));
    std::printf("trim_quarantine_lone_vs_bare_cpu_x: %.2f x\n", median(quarantine_cpu_x));
    std::printf("trim_archive_lone_vs_bare_cpu_x: %.2f x\n", median(archive_cpu_x));
    std::printf("trim_lone_load_average: %.1f\n", load_average());
}

}  // namespace

// With an argument ("moves", "trim" or "lone") only that part runs, for a quicker look while
// profiling.
int main(int argc, char** argv) {
    QTemporaryDir tmp;
    db::Connection& con = db::connect(tmp.path() + QStringLiteral("/library.db"));
    const std::string only = argc > 1 ? argv[1] : "";

    if (only.empty() || only == "moves") journal_moves(tmp.path(), con);
    if (only.empty() || only == "trim") trim_moves(tmp.path(), con);
    if (only.empty() || only == "lone") trim_lone_moves(tmp.path(), con);
    if (!only.empty()) return 0;

    // 100 finished batches of 100 moves, then a killed batch that left 10,000 rows planned.
    {
        db::Transaction tx(con);
        auto& st = con.cached(
            QStringLiteral("INSERT INTO journal(batch, src, dst, state, at) VALUES (?,?,?,?,0)"));
        for (int b = 0; b < 100; ++b)
            for (int i = 0; i < 100; ++i)
                st.bind(1, QStringLiteral("old%1").arg(b))
                    .bind(2, QStringLiteral("/gone/a%1").arg(i))
                    .bind(3, QStringLiteral("/gone/b%1").arg(i))
                    .bind(4, QStringLiteral("done"))
                    .run();
        const auto files = make_files(tmp.path() + QStringLiteral("/killed"), kMoves);
        for (int i = 0; i < kMoves; ++i) {
            // Half were moved before the kill, half were not.
            const QString& p = files[std::size_t(i)];
            if (i % 2) fsops::rename_noreplace(p, renamed(p));
            st.bind(1, QStringLiteral("killed"))
                .bind(2, p)
                .bind(3, renamed(p))
                .bind(4, QStringLiteral("planned"))
                .run();
        }
        tx.commit();
    }
    {
        const auto start = std::chrono::steady_clock::now();
        const int settled = journal::recover(con);
        std::printf("recover_10k_planned_ms: %.1f ms\n", seconds_since(start) * 1000.0);
        if (settled != kMoves) std::fprintf(stderr, "recovery settled %d rows\n", settled);
    }

    // The filing preview over 100,000 index rows, one in ten of which would be renamed.
    {
        db::Connection& lib = db::connect(tmp.path() + QStringLiteral("/preview.db"));
        db::Transaction tx(lib);
        auto& st = lib.cached(QStringLiteral(
            "INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, title) "
            "VALUES (?,?,?,?,'.mp3',1,0,?,?)"));
        for (int i = 0; i < kPreviewRows; ++i) {
            const QString folder = tmp.path() + QStringLiteral("/lib/F%1").arg(i / 1000);
            const QString artist = QStringLiteral("Artist %1").arg(i % 5000);
            const QString title = QStringLiteral("Song Title %1").arg(i);
            const QString name = (i % 10 ? artist : artist.toLower()) + QStringLiteral(" - ") +
                                 title + QStringLiteral(".mp3");
            st.bind(1, folder + QLatin1Char('/') + name)
                .bind(2, tmp.path())
                .bind(3, folder)
                .bind(4, name)
                .bind(5, artist)
                .bind(6, title)
                .run();
        }
        tx.commit();
    }
    {
        db::Connection& lib = db::connect(tmp.path() + QStringLiteral("/preview.db"));
        config::Json rules = config::DEFAULTS()["filing"];
        const auto start = std::chrono::steady_clock::now();
        const auto rows = filing::preview_why(lib, rules);
        std::printf("filing_preview_100k_ms: %.1f ms\n", seconds_since(start) * 1000.0);
        if (rows.size() != std::size_t(kPreviewRows / 10))
            std::fprintf(stderr, "preview proposed %zu renames\n", rows.size());
    }
    return 0;
}
