// The Trends and Wishlist pages on a library made by make_library (100,000 files unless a count
// is given), with the chart and the music search served by a local HTTPS server on 127.0.0.1
// with a throwaway CA:
//   trends_show_100k_ms      first show of Trends to its filled rows
//   wishlist_show_550_ms     first show of the Wishlist with 500 host requests and 50 own songs
//   wishlist_reshow_550_ms   the same page shown again
//   ui_stall_max_ms          the longest turn of the UI thread's event loop during those (and
//                            while leaving the Wishlist page between its two shows) and during
//                            a check of trends against a server that never answers; the main
//                            window's own work for the new index ends before, its longest turn
//                            printed apart
//   trends_wishlist_load40_ui_stall_max_ms  the same longest turn while both pages are shown
//                            again and the chart is checked again, with the machine made busy to
//                            a load of 40 (programs that compute, beside what else runs)
//   trends_wishlist_load40_ui_stall_load  the threads running or ready to run over that round,
//                            on average (the load of those moments)
// Prints "name: value unit" lines.
//
// Usage: bench_trends_wishlist [COUNT]   (default 100000)

#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_timing.h"
#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "core/library/search.h"
#include "core/net/http.h"
#include "features/trends.h"
#include "first_look.h"
#include "make_library.h"
#include "stall_meter.h"
#include "support/https_server.h"
#include "ui/pages/trends.h"
#include "ui/pages/wishlist.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"

namespace {

template <typename Ready>
void settle(Ready ready, int ms = 600000) {
    QElapsedTimer t;
    t.start();
    while (!ready() && t.elapsed() < ms) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
}

std::string chart_json(const search::Index& index) {
    // 50 chart songs: every third one is in the library.
    std::string out = R"({"feed": {"results": [)";
    for (int i = 0; i < 50; ++i) {
        QString artist = QStringLiteral("Chart Artist %1").arg(i);
        QString title = QStringLiteral("Chart Song %1").arg(i);
        if (i % 3 == 0 && index.songs.size() > 0) {
            const search::SongRef s = index.songs.at((i * 1931) % index.songs.size());
            artist = s->artist();
            title = s->title();
        }
        if (i) out += ",";
        out += R"({"artistName": ")" + artist.toStdString() + R"(", "name": ")" +
               title.toStdString() + R"(", "url": "https://music.example/)" + std::to_string(i) +
               R"("})";
    }
    return out + "]}}";
}

void host_db(const QString& appdata, const search::Index& index) {
    QDir(appdata).mkpath(QStringLiteral("VelmoraHost"));
    const QString path = appdata + QStringLiteral("/VelmoraHost/velmorahost.db");
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE wanted(artist TEXT, title TEXT, asked INTEGER, last_at TEXT, "
                 "done INTEGER); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO wanted VALUES(?1, ?2, ?3, '2026-01-01', 0)", -1, &st,
                       nullptr);
    for (int i = 0; i < 500; ++i) {
        QString artist = QStringLiteral("Requested Artist %1").arg(i);
        QString title = QStringLiteral("Requested Song %1").arg(i);
        if (i % 2 == 0 && index.songs.size() > 0) {  // half of them are in the library
            const search::SongRef s = index.songs.at((i * 197) % index.songs.size());
            artist = s->artist();
            title = s->title();
        }
        const QByteArray a = artist.toUtf8(), t = title.toUtf8();
        sqlite3_bind_text(st, 1, a.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, t.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 3, 1 + i % 7);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication qapp(argc, argv);
    wear_first_look();
    const long long count = argc > 1 ? std::atoll(argv[1]) : 100000;

    QTemporaryDir tmp;
    config::override_app_dir(tmp.path());
    config::override_data_dir(tmp.filePath(QStringLiteral("data")));
    qputenv("APPDATA", tmp.path().toUtf8());
    const QString root = tmp.filePath(QStringLiteral("Karaoke"));
    benchlib::make_library(root.toStdString(), count);
    services::Services services;
    db::Connection& con = db::connect(services.db_path());
    scanner::scan(con, {root});
    auto index = std::make_shared<search::Index>();
    index->build(con);
    std::printf("# library: %lld files, %lld songs\n", count,
                static_cast<long long>(index->songs.size()));

    testsupport::TestCa ca(tmp.path());
    QFile::copy(ca.ca_pem, tmp.filePath(QStringLiteral("cacert.pem")));
    http::set_loopback_only(true);
    const std::string chart = chart_json(*index);
    std::atomic<bool> hang{false};
    testsupport::HttpsServer server(
        ca.server_cert, ca.server_key,
        [&](const testsupport::HttpRequest& r, testsupport::Conn& c) {
            if (hang) {  // a server that takes the request and never answers
                while (!c.stopping()) QThread::msleep(5);
                return;
            }
            if (r.path.find("/most-played/") != std::string::npos)
                c.send(200, chart);
            else
                c.send(200, R"({"resultCount": 0, "results": []})");
        },
        false);
    trends::set_hosts({server.url(""), server.url("")});
    host_db(tmp.path(), *index);
    wishlist::Items own;
    for (int i = 0; i < 50; ++i)
        wishlist::add(QStringLiteral("Own Artist %1").arg(i), QStringLiteral("Own Song %1").arg(i),
                      QString::fromLatin1(i % 2 ? "me" : "trends"), QString(), &own);
    wishlist::save(own);

    app::MainWindow window(services);
    settle([&] { return window.ready(); });
    services.set_index(index);
    {
        // The window's own work for the new index (its pages warm their lists on job threads and
        // let the old ones go) is not these pages': it ends before they are measured, and its
        // longest turn is printed apart.
        StallMeter own_work;
        QElapsedTimer waited;
        waited.start();
        settle([] { return worker::live_threads() == 0 && worker::running_jobs() == 0; }, 60000);
        settle([] { return false; }, 300);
        std::printf(
            "# the window's own work for the index: %.0f ms, longest turn %.1f ms (not "
            "counted)\n",
            static_cast<double>(waited.elapsed()), own_work.worst());
    }
    StallMeter stall;

    pages::TrendsPage trends_page(window.services(), window);
    trends_page.resize(1180, 760);
    QElapsedTimer t;
    t.start();
    trends_page.show();
    settle([&] { return trends_page.has_report() && !trends_page.building(); });
    figure("trends_show_100k_ms", static_cast<double>(t.nsecsElapsed()) / 1e6, "ms");
    std::printf("# trends rows: %zu; longest turn %.1f ms\n", trends_page.rows().size(),
                stall.phase());

    pages::WishlistPage wish_page(window.services(), window);
    wish_page.resize(1180, 760);
    t.restart();
    wish_page.show();
    settle([&] { return !wish_page.busy(); });
    figure("wishlist_show_550_ms", static_cast<double>(t.nsecsElapsed()) / 1e6, "ms");
    std::printf("# wishlist rows: %zu; longest turn %.1f ms\n", wish_page.rows().size(),
                stall.phase());
    wish_page.filter(QStringLiteral("all"));
    settle([&] { return !wish_page.busy(); });
    std::printf("# wishlist rows (all): %zu; longest turn %.1f ms\n", wish_page.rows().size(),
                stall.phase());
    // The user goes to another page and comes back later: leaving is a turn of its own.
    wish_page.hide();
    settle([] { return false; }, 300);
    std::printf("# leaving the page: longest turn %.1f ms\n", stall.phase());
    t.restart();
    wish_page.show();
    settle([&] { return !wish_page.busy(); });
    figure("wishlist_reshow_550_ms", static_cast<double>(t.nsecsElapsed()) / 1e6, "ms");
    std::printf("# reshow: longest turn %.1f ms\n", stall.phase());

    // A check against a server that never answers: the page waits, the event loop does not.
    hang = true;
    trends_page.load(true);
    settle([] { return false; }, 1500);
    std::printf("# hanging chart server: longest turn %.1f ms\n", stall.phase());
    figure("ui_stall_max_ms", stall.worst(), "ms");
    hang = false;
    settle([] { return worker::live_threads() == 0; }, 20000);

    // The host comes back to both pages and checks the chart again while the machine is busy
    // to a load of 40: programs that compute, as many as the other programs' threads fall short
    // of 40 (bench_load.h).
    {
        constexpr int kBusyLoad = 40;
        LoadMaker load(std::max(0, kBusyLoad - other_runnable_threads()));
        QThread::msleep(500);  // the busy programs spread over the cores
        StallMeter busy;
        wish_page.hide();
        settle([] { return false; }, 300);
        wish_page.show();
        settle([&] { return !wish_page.busy(); });
        trends_page.hide();
        settle([] { return false; }, 300);
        trends_page.show();
        trends_page.load(true);
        settle([&] { return worker::live_threads() == 0 && !trends_page.building(); }, 60000);
        settle([] { return false; }, 300);
        figure("trends_wishlist_load40_ui_stall_max_ms", busy.worst(), "ms");
        figure("trends_wishlist_load40_ui_stall_load", busy.runnable(), "load");
    }
    return 0;
}
