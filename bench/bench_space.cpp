// Speed of the disk space report, the folder view and the junk walk, next to du and find on the
// same tree. The index rows are laid down from a walk of the made library (real paths and
// sizes), so the report reads what a scan would have written.
//
// bench_space [COUNT]: COUNT library files (default 100,000); the report is also timed over
// three times as many rows.

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_timing.h"
#include "core/db.h"
#include "core/paths.h"
#include "core/space.h"
#include "core/trim.h"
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
    return 0;
}
