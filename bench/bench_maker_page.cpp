// Figures of the Make-karaoke tool on the real main window, against a local HTTPS server:
//   maker_download_mb_per_s      a 200 MB video through a page job to its card's "Ready"
//   curl_download_mb_per_s       the same bytes with curl -o from the same server
//   maker_resting_cards_cpu_pct  the UI thread's processor time with 30 finished cards on
//                                show, as a share of a core
//   ui_stall_max_ms              the longest UI-thread turn during that download and while a
//                                device link waits on a server that never answers
//   maker_page_load40_ui_stall_max_ms  the longest turn of the UI thread's event loop
//                                (stall_meter.h) over another such download and another waiting
//                                link, with the machine made busy to a load of 40 (programs that
//                                compute, beside what else runs; bench_load.h)
//   maker_page_load40_ui_stall_load  the threads running or ready to run over that round, on
//                                average (the load of those moments)
// Widgets are drawn without a screen (offscreen platform).
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bench_pages.h"
#include "bench_timing.h"
#include "core/base/config.h"
#include "core/net/http.h"
#include "core/net/studio.h"
#include "first_look.h"
#include "load_round.h"
#include "support/https_server.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/tools/maker/maker_card.h"
#include "ui/tools/maker/maker_page.h"

namespace {

// The longest gap between the turns of a 1 ms timer while `until` is false (at most `limit_ms`):
// the event loop sleeps between events as the program's does.
double longest_turn_ms(const std::function<bool()>& until, int limit_ms) {
    QEventLoop loop;
    QElapsedTimer wall;
    wall.start();
    QElapsedTimer gap;
    gap.start();
    double worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        worst = std::max(worst, static_cast<double>(gap.nsecsElapsed()) / 1e6);
        gap.restart();
        if (until() || wall.elapsed() >= limit_ms) loop.quit();
    });
    tick.start(1);
    if (!until()) loop.exec();
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work;
    if (!work.isValid()) return 1;
    qputenv("ORVALE_DATA", work.path().toUtf8());
    TimedApplication application(argc, argv);
    wear_first_look();
    const QString data = work.filePath(QStringLiteral("VelmoraLibrary"));
    QDir().mkpath(data);
    QDir().mkpath(work.filePath(QStringLiteral("lib")));
    config::override_data_dir(data);
    config::override_app_dir(work.path());

    testsupport::TestCa ca(work.path());
    QFile::copy(ca.ca_pem, work.filePath(QStringLiteral("cacert.pem")));
    http::set_loopback_only(true);
    const std::string video(200 << 20, 'v');
    std::atomic<bool> quiet_link{false};
    testsupport::HttpsServer server(
        ca.server_cert, ca.server_key,
        [&](const testsupport::HttpRequest& r, testsupport::Conn& c) {
            const std::string path = r.path.substr(0, r.path.find('?'));
            if (path == "/worker/host/api/projects/p1/video") {
                c.send(200, video, "video/mp4");
            } else if (path == "/worker/host/link/start") {
                while (!c.stopping() && quiet_link)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } else if (path == "/worker/host/api/projects/start") {
                c.send(200, R"({"id": "p1", "uploads": [{"upload_id": "u", "part_size": 1024,
                                "parts": 1}]})");
            } else if (r.method == "PUT") {
                c.send(200, R"({"partNumber": 1, "etag": "e"})");
            } else if (path == "/worker/host/api/projects/p1") {
                c.send(200, R"({"status": "done", "has_video": true})");
            } else if (path == "/worker/host/api/me") {
                c.send(200, R"({"credits": 5})");
            } else {
                c.send(200, "{}");
            }
        },
        false);
    studio::set_cloud(server.url(""));
    {
        QFile f(data + QStringLiteral("/settings.json"));
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(QStringLiteral(R"({"library_folders": ["%1"], "studio": {"key": "k"}})")
                    .arg(work.filePath(QStringLiteral("lib")))
                    .toUtf8());
    }
    const QString song = work.filePath(QStringLiteral("song.mp3"));
    {
        QFile f(song);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(QByteArray(1000, 's'));
    }

    auto services = std::make_unique<services::Services>();
    auto window = std::make_unique<app::MainWindow>(*services);
    auto* page = new maker_page::MakerPage(*services, *window);
    page->resize(1000, 700);
    page->show();
    const auto idle = [&] { return page->running() == 0; };
    longest_turn_ms(idle, 10000);

    // One 200 MB video from the button to its card's "Ready".
    page->song()->setText(song);
    page->by_ear()->setChecked(true);
    QElapsedTimer wall;
    wall.start();
    page->go()->click();
    maker_card::JobCard* card = page->cards().value(0);
    const auto ready = [&] { return card && card->disc()->done(); };
    double stall = longest_turn_ms(ready, 120000);
    const double ms = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    if (!ready()) {
        std::printf("skip: the video did not land: %s\n", qPrintable(card->text()->text()));
        return 1;
    }
    figure("maker_download_mb_per_s", 200.0 / (ms / 1000.0), "MB/s");
    longest_turn_ms(idle, 10000);

    const QString copy = work.filePath(QStringLiteral("curl.mp4"));
    const double curl_ms = program_ms(
        QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("--cacert"), ca.ca_pem, QStringLiteral("-o"), copy,
         QString::fromStdString(server.url("/worker/host/api/projects/p1/video"))});
    if (curl_ms > 0) figure("curl_download_mb_per_s", 200.0 / (curl_ms / 1000.0), "MB/s");

    // Another download and another waiting link with the machine busy.
    load40_round("maker_page", [&] {
        const QList<maker_card::JobCard*> before = page->cards();
        page->song()->setText(song);  // a start empties the form
        page->go()->click();
        maker_card::JobCard* again = nullptr;
        for (maker_card::JobCard* c : page->cards())
            if (!before.contains(c)) again = c;
        wait_for([&] { return again && again->disc()->done(); }, 120000);
        wait_for(idle, 10000);
        config::Json& settings = services->settings().values();
        const QString key = studio::load_key(settings);
        studio::store_key(settings, QString());
        settings["studio"] = config::Json::object();
        auto* waiting = new maker_page::MakerPage(*services, *window);
        waiting->show();
        quiet_link = true;
        waiting->conn()->click();
        QElapsedTimer held;
        held.start();
        wait_for([&] { return held.elapsed() > 1500; });
        quiet_link = false;
        delete waiting;
        studio::store_key(settings, key);
    });

    // A device link to a server that never answers: the page goes on turning.
    {
        config::Json& settings = services->settings().values();
        studio::store_key(settings, QString());
        settings["studio"] = config::Json::object();
    }
    auto* linking = new maker_page::MakerPage(*services, *window);
    linking->show();
    quiet_link = true;
    linking->conn()->click();
    QElapsedTimer hang;
    hang.start();
    stall = std::max(stall, longest_turn_ms([&] { return hang.elapsed() > 2000; }, 3000));
    quiet_link = false;
    figure("ui_stall_max_ms", stall, "ms");
    delete linking;

    // 30 finished cards at rest.
    QWidget holder;
    auto* lay = new QVBoxLayout(&holder);
    for (int i = 0; i < 30; ++i) {
        auto* c = new maker_card::JobCard(QStringLiteral("Song %1").arg(i));
        c->disc()->set_angle(0.1 * i);
        c->disc()->set_spin(false);
        c->disc()->set_done(true);
        c->bar()->setValue(1000);
        lay->addWidget(c);
    }
    holder.resize(900, 3600);
    holder.show();
    page->hide();
    const auto run_for = [](int for_ms) {
        QEventLoop loop;
        QTimer::singleShot(for_ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    run_for(1500);  // every disc eases back to rest
    const double cpu0 = thread_cpu_ms();
    QElapsedTimer rest;
    rest.start();
    run_for(3000);
    const double busy = thread_cpu_ms() - cpu0;
    figure("maker_resting_cards_cpu_pct", 100.0 * busy / static_cast<double>(rest.elapsed()), "%");

    delete page;
    worker::stop_all(services->jobs(), 5000);
    window.reset();
    services.reset();
    return 0;
}
