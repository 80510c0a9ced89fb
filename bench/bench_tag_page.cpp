// Speed of the Tag editor page on a real main window (offscreen): opening with 20,000 saved
// rows, saving them, a search that reads the tags of 200 songs' files (next to mutagen reading
// the same files from one python3 process), and the undo of a 25,000-file write (next to the
// write itself). The song files live in memory (/dev/shm) where the machine has it, so the
// figures measure the page and the tag code, not the disk's flushes. Then the UI thread's
// longest turn (stall_meter.h) over the page's open, search and undo:
//   tag_page_ui_stall_max_ms     on the machine as it is, with tag_page_ui_stall_load, its
//                                one-minute load average after them
//   tag_page_load40_ui_stall_max_ms  over another open and search and the undo of another
//                                write, with the machine made busy to a load of 40 (programs
//                                that compute, beside what else runs; bench_load.h), with
//                                tag_page_load40_ui_stall_load, the threads running or ready to
//                                run over that round, on average
// Usage: bench_tag_page [UNDO_COUNT]   (25,000 by default)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "bench_pages.h"
#include "bench_timing.h"
#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/search.h"
#include "core/songs/tags.h"
#include "first_look.h"
#include "load_round.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/tools/tag/tag_page.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QString python() {
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

bool has_mutagen() {
    return QProcess::execute(python(), {QStringLiteral("-c"), QStringLiteral("import mutagen")}) ==
           0;
}

void add_rows(db::Connection& con, const QStringList& paths) {
    db::Transaction tx(con);
    db::Statement& st = con.cached(
        QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, "
                       "title) VALUES(?, '/', '/', ?, '.mp3', 1, 0, ?, ?)"));
    for (int i = 0; i < paths.size(); ++i) {
        st.bind(1, paths[i]).bind(2, QStringLiteral("Singer %1 - Song %1.mp3").arg(i));
        st.bind(3, QStringLiteral("Singer %1").arg(i)).bind(4, QStringLiteral("Song %1").arg(i));
        st.run();
    }
    tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication application(argc, argv);
    wear_first_look();
    const int undo_count = argc > 1 ? std::atoi(argv[1]) : 25000;
    QTemporaryDir tmp;
    QTemporaryDir shm(QDir(QStringLiteral("/dev/shm")).exists()
                          ? QStringLiteral("/dev/shm/bench-tags-XXXXXX")
                          : QDir::tempPath() + QStringLiteral("/bench-tags-XXXXXX"));
    const QString data = tmp.path() + QStringLiteral("/data");
    const QString songs = shm.path() + QStringLiteral("/songs");
    QDir().mkpath(data);
    QDir().mkpath(songs);
    config::override_data_dir(data);

    const QString master = songs + QStringLiteral("/master.mp3");
    QProcess::execute(QStringLiteral("ffmpeg"),
                      {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.3",
                       "-id3v2_version", "3", "-metadata", "artist=Old Artist", "-metadata",
                       "title=Old Title", "-metadata", "album=An Album", master});
    const int files = std::max(undo_count, 20000);
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        const QString p = songs + QStringLiteral("/Singer %1 - Song %1.mp3").arg(i);
        QFile::copy(master, p);
        paths << p;
    }

    // A saved list of 20,000 rows.
    QByteArray saved_list;
    {
        tag_page::Session s;
        for (int i = 0; i < 20000; ++i) {
            s.rows.push_back({paths[i], QStringLiteral("Old Artist"), QStringLiteral("Old Title"),
                              QStringLiteral("Singer %1").arg(i),
                              QStringLiteral("Song %1").arg(i)});
        }
        QFile f(tag_page::SESSION());
        f.open(QIODevice::WriteOnly);
        saved_list = tag_page::session_text(s);
        f.write(saved_list);
    }

    services::Services services;
    add_rows(db::connect(services.db_path()), paths);
    app::MainWindow window(services);
    wait_for([&] { return window.ready(); });

    auto start = Clock::now();
    auto page = std::make_unique<tag_page::TagPage>(services, window);
    page->resize(1000, 700);
    page->show();
    wait_for([&] { return page->restored() && page->model()->rowCount() == 20000; });
    figure("tags_open_20k_ms", ms_since(start), "ms");
    figure("tags_state_save_20k_ms", best_ms(5, [&] { page->save_session(); }), "ms");

    // A search whose 200 songs each have one file.
    auto index = std::make_shared<search::Index>();
    std::vector<search::Row> rows;
    QStringList listed;
    for (int i = 0; i < 200; ++i) {
        rows.push_back({paths[i],
                        QStringLiteral(".mp3"),
                        QStringLiteral("Singer %1").arg(i),
                        QStringLiteral("Song %1 Ballad").arg(i),
                        {},
                        {}});
        listed << paths[i];
    }
    index->build(rows);
    services.set_index(index);
    page->query()->setText(QStringLiteral("ballad"));
    const double search_ms = best_ms(3, [&] {
        page->search();
        wait_for([&] { return !page->reading(); });
    });
    if (page->model()->rowCount() != 200)
        std::printf("note: the search listed %d files\n", page->model()->rowCount());
    figure("tag_search_200_ms", search_ms, "ms");
    if (has_mutagen()) {
        QFile list(tmp.path() + QStringLiteral("/list.txt"));
        list.open(QIODevice::WriteOnly);
        list.write(listed.join(QLatin1Char('\n')).toUtf8());
        list.close();
        QElapsedTimer t;
        t.start();
        QProcess::execute(python(),
                          {QStringLiteral("-c"),
                           QStringLiteral("import sys, mutagen\n"
                                          "for p in open(sys.argv[1]).read().split('\\n'):\n"
                                          "    f = mutagen.File(p, easy=True)\n"
                                          "    a = f.get('artist'); t = f.get('title')\n"),
                           list.fileName()});
        figure("mutagen_read_200_ms", static_cast<double>(t.nsecsElapsed()) / 1e6, "ms");
    } else {
        std::printf("skip: python3-mutagen is not installed\n");
    }

    // A write of `undo_count` files, then its undo from the page.
    std::vector<tags::Change> changes;
    for (int i = 0; i < undo_count; ++i)
        changes.push_back(
            {paths[i], QStringLiteral("Singer %1").arg(i), QStringLiteral("Song %1").arg(i)});
    QElapsedTimer t;
    t.start();
    const tags::ApplyResult written =
        tags::apply(db::connect(services.db_path()), changes, {}, {}, QStringLiteral("tags-bench"));
    const double apply_s = static_cast<double>(t.nsecsElapsed()) / 1e9;
    figure("tag_apply_25k_files_per_s", written.done / apply_s, "files/s");
    start = Clock::now();
    page->undo(QStringLiteral("tags-bench"));
    wait_for([&] { return !page->activity_panel()->running(); });
    const double undo_s = ms_since(start) / 1000.0;
    figure("tag_undo_25k_s", undo_s, "s");
    figure("tag_undo_25k_files_per_s", undo_count / undo_s, "files/s");

    // The page's open, search and undo again, watched for the UI thread's longest turn.
    const int stall_files = std::min(undo_count, 5000);
    std::vector<tags::Change> stall_changes(changes.begin(), changes.begin() + stall_files);
    const auto stall_work = [&](const QString& batch) {
        page.reset();
        write(tag_page::SESSION(), saved_list);
        page = std::make_unique<tag_page::TagPage>(services, window);
        page->resize(1000, 700);
        page->show();
        wait_for([&] { return page->restored() && page->model()->rowCount() == 20000; }, 60000);
        page->query()->setText(QStringLiteral("ballad"));
        page->search();
        wait_for([&] { return !page->reading(); });
        // The write is not the page's: it runs beside the event loop, which goes on turning.
        std::atomic<bool> written_all{false};
        std::thread writer([&] {
            tags::apply(db::connect(services.db_path()), stall_changes, {}, {}, batch);
            written_all = true;
        });
        wait_for([&] { return written_all.load(); });
        writer.join();
        page->undo(batch);
        wait_for([&] { return !page->activity_panel()->running(); });
    };
    quiet_round("tag_page", [&] { stall_work(QStringLiteral("tags-stall")); });
    load40_round("tag_page", [&] { stall_work(QStringLiteral("tags-stall-40")); });

    worker::stop_all(services.jobs(), 20000);
    page.reset();
    return 0;
}
