// Speed of the disk space report, the folder view and the junk walk, next to du and find on the
// same tree. The index rows are laid down from a walk of the made library (real paths and
// sizes), so the report reads what a scan would have written.
//
// bench_space [COUNT]: COUNT library files (default 100,000); the report is also timed over
// three times as many rows. Then the unpacked-zip finder over 10,000 zips whose songs lie
// unpacked beside them (a first run that opens every zip, then a run from its cache), and the
// Quarantine move of 10,000 MP3+G songs beside plain journal moves of as many files.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_timing.h"
#include "core/base/paths.h"
#include "core/base/zipfile.h"
#include "core/library/db.h"
#include "core/moves/journal.h"
#include "core/moves/space.h"
#include "core/moves/trim.h"
#include "make_library.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Runs a program to its end; the milliseconds it took, or -1 when it is missing or failed.
double timed(const QString& program, const QStringList& args) { return program_ms(program, args); }

// Index rows for every file under `root`, `copies` times over (later copies under made-up
// folders beside it, so the rows stay distinct).
void index_tree(db::Connection& con, const QString& root, int copies) {
    db::Transaction tx(con);
    db::Statement& st = con.cached(QStringLiteral(
        "INSERT INTO files(path, root, folder, name, ext, size, mtime) VALUES (?,?,?,?,?,?,?)"));
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.nextFileInfo());
        for (int c = 0; c < copies; ++c) {
            const QString r = c == 0 ? root : root + QStringLiteral(" %1").arg(c);
            const QString path = r + fi.filePath().mid(root.size());
            st.bind(1, path).bind(2, r).bind(3, paths::parent(path)).bind(4, fi.fileName());
            st.bind(5, paths::extension(fi.fileName()).toLower())
                .bind(6, static_cast<std::int64_t>(fi.size()));
            st.bind(7, static_cast<double>(fi.lastModified().toSecsSinceEpoch())).run();
        }
    }
    tx.commit();
}

// Writes `data` to `path`.
void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    f.write(data);
}

// Index rows of status "ok" for `paths` under the library folder `root`.
void index_files(db::Connection& con, const QString& root, const QStringList& files) {
    db::Transaction tx(con);
    db::Statement& st = con.cached(QStringLiteral(
        "INSERT INTO files(path, root, folder, name, ext, size, mtime) VALUES (?,?,?,?,?,?,?)"));
    for (const QString& path : files) {
        const QFileInfo fi(path);
        st.bind(1, path).bind(2, root).bind(3, paths::parent(path)).bind(4, fi.fileName());
        st.bind(5, paths::extension(fi.fileName()).toLower())
            .bind(6, static_cast<std::int64_t>(fi.size()));
        st.bind(7, static_cast<double>(fi.lastModified().toSecsSinceEpoch())).run();
    }
    tx.commit();
}

constexpr int kSongs = 10000;

// 10,000 zips of one MP3+G song each, 100 to a folder, with the song unpacked beside every zip.
void unpacked_zips(const QString& dir) {
    db::Connection& con = db::connect(dir + QStringLiteral("/zips.db"));
    const QString root = dir + QStringLiteral("/zips/Karaoke");
    const QByteArray music(4000, 'm');
    const QByteArray lyrics(2400, 'c');
    QStringList files;
    for (int i = 0; i < kSongs; ++i) {
        const QString folder = root + QStringLiteral("/Artist %1").arg(i / 100);
        if (i % 100 == 0) QDir().mkpath(folder);
        const QString stem = folder + QStringLiteral("/Artist %1 - Song %2").arg(i / 100).arg(i);
        zipfile::Writer zip(stem + QStringLiteral(".zip"));
        zip.add_bytes(paths::name(stem) + QStringLiteral(".mp3"), music);
        zip.add_bytes(paths::name(stem) + QStringLiteral(".cdg"), lyrics);
        zip.close();
        write_file(stem + QStringLiteral(".mp3"), music);
        write_file(stem + QStringLiteral(".cdg"), lyrics);
        files << stem + QStringLiteral(".zip") << stem + QStringLiteral(".mp3")
              << stem + QStringLiteral(".cdg");
    }
    index_files(con, root, files);
    auto start = std::chrono::steady_clock::now();
    const std::size_t found = trim::unpacked_zips(con).items.size();
    std::printf("unpacked_zips_10k_first_ms: %.0f ms (%zu zips found)\n", ms_since(start), found);
    std::printf("unpacked_zips_10k_cached_ms: %.0f ms\n",
                best_ms(3, [&] { trim::unpacked_zips(con); }));
}

// 10,000 MP3+G songs to Quarantine as one trim move, and as many plain journal moves of single
// files on the same drive; both counted in files moved per second (a song moves two files).
void trim_quarantine(const QString& dir) {
    db::Connection& con = db::connect(dir + QStringLiteral("/trim.db"));
    const QString root = dir + QStringLiteral("/trim/Karaoke");
    QStringList files;
    std::vector<trim::Item> items;
    for (int i = 0; i < kSongs; ++i) {
        const QString folder = root + QStringLiteral("/Artist %1").arg(i / 100);
        if (i % 100 == 0) QDir().mkpath(folder);
        const QString stem = folder + QStringLiteral("/Artist %1 - Song %2").arg(i / 100).arg(i);
        write_file(stem + QStringLiteral(".mp3"), "m");
        write_file(stem + QStringLiteral(".cdg"), "c");
        files << stem + QStringLiteral(".mp3") << stem + QStringLiteral(".cdg");
        items.push_back({stem + QStringLiteral(".mp3"), root, 1, {}, {}, {}, 0});
    }
    index_files(con, root, files);
    config::Json settings = config::DEFAULTS();
    settings["library_folders"] = config::Json::array({root.toStdString()});
    auto start = std::chrono::steady_clock::now();
    const trim::MoveResult moved = trim::quarantine(con, settings, items, QStringLiteral("Bench"));
    const double seconds = ms_since(start) / 1000.0;
    std::printf("trim_quarantine_files_per_s: %.0f files/s (%lld songs)\n",
                static_cast<double>(files.size()) / seconds, static_cast<long long>(moved.moved));

    // The same number of files moved one by one through the journal, in one batch.
    const QString plain = dir + QStringLiteral("/plain");
    QStringList loose;
    for (int i = 0; i < 2 * kSongs; ++i) {
        const QString folder = plain + QStringLiteral("/F%1").arg(i / 200);
        if (i % 200 == 0) QDir().mkpath(folder);
        loose << folder + QStringLiteral("/f%1.mp3").arg(i);
        write_file(loose.back(), "m");
    }
    index_files(con, plain, loose);
    const QString batch =
        journal::start_batch(con, QStringLiteral("quarantine"), QStringLiteral("Bench"));
    start = std::chrono::steady_clock::now();
    for (const QString& p : loose)
        journal::move(con, batch, p, dir + QStringLiteral("/plain - moved") + p.mid(plain.size()),
                      QStringLiteral("Bench"), false);
    std::printf("trim_journal_moves_files_per_s: %.0f files/s\n",
                static_cast<double>(loose.size()) / (ms_since(start) / 1000.0));
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t count = argc > 1 ? std::atoll(argv[1]) : 100000;
    QTemporaryDir tmp;
    const QString lib = tmp.path() + QStringLiteral("/lib/Karaoke");
    benchlib::make_library(lib.toStdString(), count);
    config::Json settings = config::DEFAULTS();
    settings["library_folders"] = config::Json::array({lib.toStdString()});

    db::Connection& con = db::connect(tmp.path() + QStringLiteral("/library.db"));
    index_tree(con, lib, 1);
    space::report(con, settings);  // warm
    auto start = std::chrono::steady_clock::now();
    space::report(con, settings);
    std::printf("space_report_100k_ms: %.0f ms\n", ms_since(start));
    QStringList du_args = {QStringLiteral("-sb"), lib};
    for (const QString& top : QDir(lib).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        du_args << lib + QLatin1Char('/') + top;
    timed(QStringLiteral("du"), du_args);  // warm
    const double du = timed(QStringLiteral("du"), du_args);
    if (du >= 0) std::printf("du_100k_ms: %.0f ms\n", du);

    // The biggest folder under the library, for the look inside one folder.
    QString biggest = lib;
    std::int64_t most = 0;
    for (const space::FolderUse& f : space::report(con, settings).folders)
        if (f.bytes > most) {
            most = f.bytes;
            biggest = f.folder;
        }
    start = std::chrono::steady_clock::now();
    const trim::FolderView view = trim::folder_view(con, biggest, 200);
    std::printf("folder_view_100k_ms: %.0f ms (%lld files in the folder)\n", ms_since(start),
                static_cast<long long>(view.count));

    trim::junk({lib});  // warm
    start = std::chrono::steady_clock::now();
    trim::junk({lib});
    std::printf("junk_walk_100k_ms: %.0f ms\n", ms_since(start));
    const double find =
        timed(QStringLiteral("find"), {lib, QStringLiteral("-type"), QStringLiteral("f"),
                                       QStringLiteral("-printf"), QStringLiteral("%s %T@ %p\\n")});
    if (find >= 0) std::printf("find_100k_ms: %.0f ms\n", find);

    db::Connection& big = db::connect(tmp.path() + QStringLiteral("/library300.db"));
    index_tree(big, lib, 3);
    space::report(big, settings);
    start = std::chrono::steady_clock::now();
    space::report(big, settings);
    std::printf("space_report_300k_ms: %.0f ms\n", ms_since(start));

    unpacked_zips(tmp.path());
    trim_quarantine(tmp.path());
    return 0;
}
