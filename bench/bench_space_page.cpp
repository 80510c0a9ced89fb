// Speed of the Disk space and Library sync tool pages on a real main window (offscreen), next
// to du and rsync on the same trees in the same run. Prints, one per line as "name: value unit":
//   du_100k_ms                  du -sb over the library
//   space_open_100k_ms          load() to the drawn overview (report, play records, stale and
//                               convertible lists in the page's job, then the charts and cards)
//   space_open_100k_cpu_ms      the processor time of the process over that open
//   space_open_vs_du            space_open_100k_ms over du_100k_ms
//   stale_core_100k_ms          the core's stale-song finder alone on the same library
//   stale_items                 the songs it lists
//   load_average                the machine's load while the figures above were taken
//   space_folder_open_ms        a folder of 20,000 indexed files opened inside the page
//   space_review_3000_ms        the review dialog built and shown with 3,000 files
//   trim_quarantine_files_per_s the core's Quarantine move of MP3+G songs, no page
//   space_move_files_per_s      the same number moved through the page's job
//   rsync_dryrun_ms             rsync -a --dry-run -i against an up-to-date copy
//   sync_check_100k_ms          the sync page's check against that copy
//   sync_core_check_100k_ms     the core's plan alone against it, for the page's share
//   rsync_mb_per_s              rsync -a copying 256 MB of songs to an empty folder
//   sync_page_mb_per_s          the sync page's run copying the same songs
//   sync_core_mb_per_s          the core's run alone copying them once more
//   ui_stall_max_ms             how late a 10 ms timer on the UI thread ran at worst while the
//                               page jobs above ran
//   space_page_load40_ui_stall_max_ms  the longest turn of the UI thread's event loop
//                               (stall_meter.h) over another open of the overview and of the big
//                               folder, a move through the page's job and a sync check, with the
//                               machine made busy to a load of 40 (programs that compute, beside
//                               what else runs; bench_load.h)
//   space_page_load40_ui_stall_load  the threads running or ready to run over that round, on
//                               average (the load of those moments)
//
// bench_space_page [COUNT]: COUNT library files (default 100,000); figures named "100k" are for
// COUNT files. The library is indexed by the program's own scan and has a play history, as a
// host's library has. du and the page's open take turns, five rounds each; their figures are
// the medians of the rounds, the ratio the median of each round's ratio.

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "bench_load.h"
#include "bench_pages.h"
#include "bench_timing.h"
#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "core/library/schema.h"
#include "core/moves/trim.h"
#include "core/share/library_sync.h"
#include "first_look.h"
#include "load_round.h"
#include "make_library.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/tools/space/space_page.h"
#include "ui/tools/sync_page.h"
#include "ui/widgets/dialogs.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Yes : dialogs::Dialogs {
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    bool ask(QWidget*, const QString&, const QString&) override { return true; }
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    void inform(QWidget*, const QString&, const QString&, bool) override {}
};

// Index rows for every file under `root` (real sizes and times).
void index_tree(db::Connection& con, const QString& root) {
    db::Transaction tx(con);
    db::Statement& st = con.cached(
        QStringLiteral("INSERT OR IGNORE INTO files(path, root, folder, name, ext, size, mtime) "
                       "VALUES (?,?,?,?,?,?,?)"));
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo fi = it.fileInfo();
        st.bind(1, p).bind(2, root).bind(3, paths::parent(p)).bind(4, fi.fileName());
        st.bind(5, paths::extension(fi.fileName()).toLower())
            .bind(6, static_cast<std::int64_t>(fi.size()));
        st.bind(7, static_cast<double>(fi.lastModified().toSecsSinceEpoch())).run();
    }
    tx.commit();
}

// A host's play history in the library player's log: every 20th indexed song played 1 to 20
// times, last some time in the past six years (so some were sung lately, most long ago), under
// the path the index holds, as the player records it.
void add_plays(db::Connection& con) {
    con.exec(QString::fromUtf8(schema::PLAYS_TABLE));
    std::vector<QString> songs;
    {
        db::Statement st = con.prepare(QStringLiteral(
            "SELECT path FROM files WHERE lower(ext) IN ('.mp3', '.zip', '.mp4', '.cdg') "
            "ORDER BY rowid"));
        for (int i = 0; st.step(); ++i)
            if (i % 20 == 0) songs.push_back(st.text(0));
    }
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    db::Transaction tx(con);
    db::Statement& st = con.cached(
        QStringLiteral("INSERT OR REPLACE INTO plays(path, count, last) VALUES (?,?,?)"));
    QRandomGenerator rng(7);
    for (const QString& p : songs)
        st.bind(1, p)
            .bind(2, static_cast<std::int64_t>(1 + rng.bounded(20)))
            .bind(3, now - rng.bounded(6.0) * 365.25 * 86400.0)
            .run();
    tx.commit();
}

// Index rows alone (no files) for `n` songs in subfolders of `folder`.
void index_rows(db::Connection& con, const QString& root, const QString& folder, int n) {
    db::Transaction tx(con);
    db::Statement& st = con.cached(QStringLiteral(
        "INSERT INTO files(path, root, folder, name, ext, size, mtime) VALUES (?,?,?,?,?,?,0)"));
    for (int i = 0; i < n; ++i) {
        const QString sub = folder + QStringLiteral("/Artist %1").arg(i % 400);
        const QString name = QStringLiteral("Artist %1 - Song %2.mp3").arg(i % 400).arg(i);
        st.bind(1, sub + QLatin1Char('/') + name).bind(2, root).bind(3, sub).bind(4, name);
        st.bind(5, QStringLiteral(".mp3")).bind(6, std::int64_t(3000000 + i)).run();
    }
    tx.commit();
}

// MP3+G songs of a few bytes in `folder`, as items for the moves.
std::vector<trim::Item> songs(const QString& root, const QString& folder, int n) {
    std::vector<trim::Item> out;
    for (int i = 0; i < n; ++i) {
        const QString base = folder + QStringLiteral("/Singer %1 - Song.").arg(i);
        write(base + QStringLiteral("mp3"), QByteArray("ID3\x04mp3 body", 12));
        write(base + QStringLiteral("cdg"), QByteArray(96, 'c'));
        out.push_back({base + QStringLiteral("mp3"), root, 12, {}, {}, {}, 0});
    }
    return out;
}

}  // namespace

int run(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication application(argc, argv);
    wear_first_look();
    const std::int64_t count = argc > 1 ? std::atoll(argv[1]) : 100000;
    QTemporaryDir tmp;
    const QString data = tmp.path() + QStringLiteral("/data");
    const QString lib = tmp.path() + QStringLiteral("/Karaoke");
    QDir().mkpath(data);
    config::override_data_dir(data);
    qputenv("APPDATA", (tmp.path() + QStringLiteral("/appdata")).toUtf8());
    write(data + QStringLiteral("/settings.json"),
          QStringLiteral(R"({"library_folders": ["%1"]})").arg(lib).toUtf8());
    benchlib::make_library(lib.toStdString(), count);

    dialogs::install(new Yes);
    services::Services services;
    {
        db::Connection& con = db::connect(services.db_path());
        scanner::scan(con, {lib});
        add_plays(con);
    }
    app::MainWindow window(services);
    bool ready = false;
    QObject::connect(&window, &app::MainWindow::library_ready, &window, [&] { ready = true; });
    wait_for([&] { return ready; });

    // The UI thread's lateness, measured while the page jobs run.
    double stall = 0;
    bool watching = false;
    auto last = Clock::now();
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, &window, [&] {
        const double late = ms_since(last) - 10;
        last = Clock::now();
        if (watching) stall = std::max(stall, late);
    });
    beat.start();
    const auto watch = [&](bool on) {
        last = Clock::now();
        watching = on;
    };

    auto* space = new space_page::SpacePage(services, window);
    space->resize(1180, 760);
    space->show();
    const auto drawn = [&] {
        return !space->load_pending() && !space->head()->text().contains(QStringLiteral("\u23f3"));
    };
    wait_for(drawn);
    // The window's own start-up jobs (the Home page's health count) end before the rounds.
    wait_for([&] { return services.jobs().count() == 0; });
    {
        std::vector<double> du, open, cpu, ratio;
        double load = 0;
        for (int round = 0; round < 5; ++round) {
            load += load_average() / 5;
            const double du_ms = program_ms(QStringLiteral("du"), {QStringLiteral("-sb"), lib});
            watch(true);
            const double cpu_start = process_cpu_ms();
            const auto start = Clock::now();
            space->load();
            wait_for(drawn);
            space->repaint();
            open.push_back(ms_since(start));
            cpu.push_back(process_cpu_ms() - cpu_start);
            watch(false);
            if (du_ms > 0) {
                du.push_back(du_ms);
                ratio.push_back(open.back() / du_ms);
            }
        }
        if (!du.empty()) figure("du_100k_ms", median(du), "ms");
        figure("space_open_100k_ms", median(open), "ms");
        figure("space_open_100k_cpu_ms", median(cpu), "ms");
        if (!ratio.empty()) std::printf("space_open_vs_du: %.2f x\n", median(ratio));
        std::fflush(stdout);
        std::vector<double> stale_ms;
        std::size_t stale_items = 0;
        {
            db::Connection& con = db::connect(services.db_path());
            const trim::PlayRecords records = trim::read_plays(con, {lib});
            for (int round = 0; round < 5; ++round) {
                const auto start = Clock::now();
                stale_items = trim::stale(con, {lib}, 2.0, records).items.size();
                stale_ms.push_back(ms_since(start));
            }
        }
        figure("stale_core_100k_ms", median(stale_ms), "ms");
        figure("stale_items", static_cast<double>(stale_items), "songs");
        std::printf("load_average: %.1f (%d cores)\n", load, QThread::idealThreadCount());
        std::fflush(stdout);
    }

    const QString big = lib + QStringLiteral("/Big Folder");
    index_rows(db::connect(services.db_path()), lib, big, 20000);
    space->load();
    wait_for(drawn);
    watch(true);

    figure("space_folder_open_ms",
           best_ms(3,
                   [&] {
                       space->open_folder(big);
                       wait_for(drawn);
                       space->repaint();
                   }),
           "ms");
    space->go_back();
    // Building a dialog is the UI thread's own work, not a job's: not watched.
    watch(false);

    space_page::Records records;
    {
        const std::vector<trim::Row> rows = trim::rows(db::connect(services.db_path()));
        for (std::size_t i = 0; i < rows.size() && records.size() < space_page::REVIEW_CAP; ++i) {
            space_page::Record r;
            r.path = rows[i].path;
            r.root = rows[i].root;
            r.size = rows[i].size;
            r.added = rows[i].mtime;
            records.push_back(std::move(r));
        }
        space_page::find_partners(records);
    }
    figure("space_review_3000_ms",
           best_ms(3,
                   [&] {
                       space_page::ReviewDialog dlg(space, QStringLiteral("Review"),
                                                    QStringLiteral("<b>3,000 files</b>"), records,
                                                    true, QStringLiteral("Why"));
                       dlg.show();
                       QApplication::processEvents();
                       dlg.repaint();
                   }),
           "ms");

    // Moves: the core alone, then the page's job, each on its own songs.
    const int moves = 3000;
    const auto core_items = songs(lib, lib + QStringLiteral("/Move A"), moves);
    const auto page_items = songs(lib, lib + QStringLiteral("/Move B"), moves);
    index_tree(db::connect(services.db_path()), lib);
    double core_rate = 0;
    {
        const auto start = Clock::now();
        const trim::MoveResult r =
            trim::quarantine(db::connect(services.db_path()), services.settings().values(),
                             core_items, QStringLiteral("Bench"));
        core_rate = static_cast<double>(r.moved) / (ms_since(start) / 1000.0);
        figure("trim_quarantine_files_per_s", core_rate, "files/s");
    }
    {
        const space_page::Records items = space_page::records_of(page_items);
        wait_for([&] { return services.jobs().count() == 0; });
        watch(true);
        const auto start = Clock::now();
        space->run_move(items, {}, QStringLiteral("Bench"));
        wait_for([&] { return !space->activity_panel()->running(); });
        figure("space_move_files_per_s", moves / (ms_since(start) / 1000.0), "files/s");
        watch(false);
    }
    wait_for([&] { return services.jobs().count() == 0; });

    // Sync: an up-to-date copy made of hard links (the library's audio is sparse: a real copy
    // would fill the drive), checked by rsync and by the page.
    const QString copy = tmp.path() + QStringLiteral("/usb");
    QDir().mkpath(copy);
    if (program_ms(QStringLiteral("cp"), {QStringLiteral("-al"), lib, copy + QLatin1Char('/')}) >=
        0) {
        figure("rsync_dryrun_ms",
               program_ms(QStringLiteral("rsync"),
                          {QStringLiteral("-a"), QStringLiteral("--dry-run"), QStringLiteral("-i"),
                           lib, copy + QLatin1Char('/')}),
               "ms");
    }
    auto* sync = new sync_page::SyncPage(services, window);
    sync->show();
    sync->dest()->setText(copy);
    sync->remove()->setChecked(false);
    const auto checked = [&] { return sync->check_button()->isEnabled(); };
    watch(true);
    figure("sync_check_100k_ms",
           best_ms(3,
                   [&] {
                       sync->make_plan();
                       wait_for(checked);
                   }),
           "ms");
    watch(false);
    figure("sync_core_check_100k_ms", best_ms(3, [&] { library_sync::plan({lib}, copy, false); }),
           "ms");
    if (!sync->summary()->text().contains(QStringLiteral("Nothing to do")))
        std::fprintf(stderr, "bench_space_page: the copy was not up to date: %s\n",
                     qPrintable(sync->summary()->text()));

    // The same work once more with the machine busy: the overview, the big folder, a move and
    // a check.
    const auto busy_items =
        space_page::records_of(songs(lib, lib + QStringLiteral("/Move C"), 1000));
    index_tree(db::connect(services.db_path()), lib);
    wait_for([&] { return services.jobs().count() == 0; });
    load40_round("space_page", [&] {
        space->load();
        wait_for(drawn);
        space->open_folder(big);
        wait_for(drawn);
        space->go_back();
        wait_for(drawn);
        space->run_move(busy_items, {}, QStringLiteral("Bench"));
        wait_for([&] { return !space->activity_panel()->running(); });
        sync->make_plan();
        wait_for(checked);
    });

    // Copy speed: 256 songs of 1 MB each into empty folders.
    const QString music = tmp.path() + QStringLiteral("/Songs");
    QByteArray body(1 << 20, '\0');
    for (int i = 0; i < 256; ++i) {
        for (qsizetype k = 0; k < body.size(); k += 4)
            *reinterpret_cast<quint32*>(body.data() + k) = QRandomGenerator::global()->generate();
        write(music + QStringLiteral("/Song %1.mp3").arg(i), body);
    }
    const double mb = 256.0 * (1 << 20) / 1e6;
    const QString to_rsync = tmp.path() + QStringLiteral("/usb-rsync");
    QDir().mkpath(to_rsync);
    const double rsync_ms = program_ms(QStringLiteral("rsync"),
                                       {QStringLiteral("-a"), music, to_rsync + QLatin1Char('/')});
    if (rsync_ms > 0) figure("rsync_mb_per_s", mb / (rsync_ms / 1000.0), "MB/s");
    {
        services.settings().values()["library_folders"] =
            config::Json::array({music.toStdString()});
        auto* sync2 = new sync_page::SyncPage(services, window);
        sync2->show();
        const QString to_page = tmp.path() + QStringLiteral("/usb-page");
        QDir().mkpath(to_page);
        sync2->dest()->setText(to_page);
        sync2->make_plan();
        wait_for([&] { return sync2->check_button()->isEnabled(); });
        watch(true);
        const auto start = Clock::now();
        sync2->start();
        wait_for([&] { return !sync2->activity_panel()->running(); });
        figure("sync_page_mb_per_s", mb / (ms_since(start) / 1000.0), "MB/s");
        watch(false);
        delete sync2;
    }
    {
        const QString to_core = tmp.path() + QStringLiteral("/usb-core");
        QDir().mkpath(to_core);
        const auto start = Clock::now();
        library_sync::run(library_sync::plan({music}, to_core));
        figure("sync_core_mb_per_s", mb / (ms_since(start) / 1000.0), "MB/s");
    }
    figure("ui_stall_max_ms", stall, "ms");

    worker::stop_all(services.jobs(), 20000);
    delete sync;
    delete space;
    return 0;
}

int main(int argc, char** argv) {
    // Errors unwind, so the temporary folders go whatever happens.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_space_page: %s\n", e.what());
        return 1;
    }
}
