// Speed of the Playlists page on a real main window (offscreen). Prints, one per line as
// "name: value unit":
//   playlist_open_2000_of_100k_ms  a 2,000-song playlist (300 songs moved through the journal,
//                                  100 missing) opened to the filled table, in a library of
//                                  100,000 files with 50,000 journal rows
//   playlist_move_2000_ms          "Move down" of 200 selected songs among 500 with three
//                                  versions each, to the redrawn table
//   playlist_page_ui_stall_max_ms  the UI thread's longest turn (stall_meter.h) over another
//                                  open and move as above, on the machine as it is
//   playlist_page_ui_stall_load    the machine's one-minute load average after them
//   playlist_page_load40_ui_stall_max_ms  the same with the machine made busy to a load of 40
//                                  (programs that compute, beside what else runs; bench_load.h)
//   playlist_page_load40_ui_stall_load  the threads running or ready to run over that round,
//                                  on average (the load of those moments)
//
// bench_playlist_page [COUNT]: COUNT library files (default 100,000).

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <vector>

#include "bench_pages.h"
#include "bench_timing.h"
#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "first_look.h"
#include "load_round.h"
#include "make_library.h"
#include "ui/pages/playlists.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"

namespace {

using Clock = std::chrono::steady_clock;

// Indexes every file of the tree with the artist and title its name gives ("Artist - Title");
// returns the indexed paths.
QStringList index_tree(db::Connection& con, const QString& root) {
    QStringList out;
    db::Transaction tx(con);
    db::Statement& st = con.cached(QStringLiteral(
        "INSERT OR IGNORE INTO files(path, root, folder, name, ext, size, mtime, artist, title) "
        "VALUES (?,?,?,?,?,?,?,?,?)"));
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo fi = it.fileInfo();
        const QString stem = paths::stem(fi.fileName());
        const qsizetype dash = stem.indexOf(QStringLiteral(" - "));
        st.bind(1, p).bind(2, root).bind(3, paths::parent(p)).bind(4, fi.fileName());
        st.bind(5, paths::extension(fi.fileName()).toLower())
            .bind(6, static_cast<std::int64_t>(fi.size()))
            .bind(7, 0.0);
        st.bind(8, dash < 0 ? QString() : stem.left(dash))
            .bind(9, dash < 0 ? stem : stem.mid(dash + 3))
            .run();
        out << p;
    }
    tx.commit();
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
    write(data + QStringLiteral("/settings.json"),
          QStringLiteral(R"({"library_folders": ["%1"]})").arg(lib).toUtf8());
    benchlib::make_library(lib.toStdString(), count);

    services::Services services;
    db::Connection& con = db::connect(services.db_path());
    const QStringList files = index_tree(con, lib);
    const auto n = static_cast<int>(files.size());
    {
        // 50,000 moves into the library, as renames by the filing rules leave them.
        db::Transaction tx(con);
        con.cached(QStringLiteral(
                       "INSERT INTO batches(batch, kind, label, at) VALUES ('b','rename','x',0)"))
            .run();
        db::Statement& st = con.cached(QStringLiteral(
            "INSERT INTO journal(batch, src, dst, state, at) VALUES ('b', ?, ?, 'done', 0)"));
        for (int i = 0; i < 50000; ++i) {
            st.bind(1, lib + QStringLiteral("/Old/%1.mp3").arg(i))
                .bind(2, files[(i * 7) % n])
                .run();
        }
        tx.commit();
    }
    con.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));

    QByteArray text = "#EXTM3U\n";
    for (int i = 0; i < 2000; ++i) {
        QString p;
        if (i % 20 < 3) {
            p = lib + QStringLiteral("/Old/%1.mp3").arg(i * 13);  // 300 moved
        } else if (i % 20 == 3) {
            p = lib + QStringLiteral("/Gone/Nobody %1 - Nothing %1.mp3").arg(i);  // 100 missing
        } else {
            p = files[(i * 37) % n];
        }
        text += p.toUtf8() + '\n';
    }
    const QString list = tmp.path() + QStringLiteral("/Friday.m3u8");
    write(list, text);

    app::MainWindow window(services);
    bool ready = false;
    QObject::connect(&window, &app::MainWindow::library_ready, &window, [&] { ready = true; });
    wait_for([&] { return ready; });
    window.show();
    window.show_page(QStringLiteral("playlists"));
    auto* page = dynamic_cast<pages::PlaylistPage*>(window.page(QStringLiteral("playlists")));
    if (!page) return 1;

    bool filled = true;
    figure("playlist_open_2000_of_100k_ms",
           best_ms(3,
                   [&] {
                       page->clear();
                       QApplication::processEvents();
                       page->load(list);
                       filled = wait_for([&] { return !page->opening(); }) && filled;
                       QApplication::processEvents();  // the table drawn
                   }),
           "ms");
    filled = filled && page->model()->rowCount() == 2000;

    // 500 songs with three versions each; every other one of the first 400 selected.
    const auto fill_500 = [&] {
        std::vector<pages::PlaylistItem>& items = page->model()->items();
        items.clear();
        for (int i = 0; i < 500; ++i) {
            pages::PlaylistItem item;
            for (int k = 0; k < 3; ++k) {
                const QString p = files[(i * 3 + k) % n];
                item.files.push_back({p, QStringLiteral("SC"), QString(),
                                      paths::extension(paths::name(p)).toLower()});
            }
            item.path = item.files[1].path;
            item.artist = QStringLiteral("Artist %1").arg(i);
            item.title = QStringLiteral("Title %1").arg(i);
            items.push_back(std::move(item));
        }
        page->show_items();
        std::vector<int> rows;
        for (int r = 0; r < 400; r += 2) rows.push_back(r);
        page->table()->select_rows(rows);
        QApplication::processEvents();
    };
    fill_500();
    figure("playlist_move_2000_ms",
           best_ms(5,
                   [&] {
                       page->move(1);
                       QApplication::processEvents();  // the table drawn
                   }),
           "ms");

    // The open and the moves again, watched for the UI thread's longest turn.
    const auto stall_work = [&] {
        page->clear();
        page->load(list);
        wait_for([&] { return !page->opening(); }, 60000);
        wait_for([] { return false; }, 200);  // the table drawn
        fill_500();
        for (int i = 0; i < 5; ++i) {
            page->move(1);
            wait_for([] { return false; }, 50);
        }
    };
    quiet_round("playlist_page", stall_work);
    load40_round("playlist_page", stall_work);
    return filled ? 0 : 1;
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_playlist_page: %s\n", e.what());
        return 1;
    }
}
