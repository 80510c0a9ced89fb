// Figures of the update download dialog and the Support page on the real main window:
//   update_dialog_mb_per_s     a 200 MB installer from a local HTTPS server through the dialog's
//                              job, digest checked, to the installer's start
//   curl_sha256sum_file_mb_per_s   the same bytes with curl -o, then sha256sum of the file
//   update_dialog_ui_busy_pct  the UI thread's processor time during that download, as a share of
//                              its wall time, with the main window hidden (its animated page
//                              header, which runs livelier while any job runs, is not the
//                              dialog's cost)
//   support_render_200_ms      the chat view rebuilt from 200 messages (median of 10)
// Widgets are drawn without a screen (offscreen platform).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "core/base/config.h"
#include "core/net/http.h"
#include "core/net/updater.h"
#include "support/https_server.h"
#include "ui/pages/support.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/update_dialog.h"

namespace {

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir work;
    if (!work.isValid()) return 1;
    qputenv("ORVALE_DATA", work.path().toUtf8());
    QApplication application(argc, argv);
    config::override_data_dir(work.filePath(QStringLiteral("VelmoraLibrary")));
    config::override_app_dir(work.path());
    config::set_installed_build_for_tests(true);

    testsupport::TestCa ca(work.path());
    QFile::copy(ca.ca_pem, work.filePath(QStringLiteral("cacert.pem")));
    http::set_loopback_only(true);
    const std::string big(200 << 20, 'b');
    const QString big_file = work.filePath(QStringLiteral("big.bin"));
    {
        QFile f(big_file);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(big.data(), static_cast<qint64>(big.size()));
    }
    const std::string digest = updater::sha256_file(big_file);
    testsupport::HttpsServer server(
        ca.server_cert, ca.server_key,
        [&](const testsupport::HttpRequest&, testsupport::Conn& c) {
            c.send(200, big, "application/octet-stream");
        },
        false);

    services::Services services;
    app::MainWindow window(services);
    window.resize(1280, 720);
    window.show();
    {
        QEventLoop loop;
        QObject::connect(&window, &app::MainWindow::library_ready, &loop, &QEventLoop::quit);
        if (!window.ready()) loop.exec();
    }

    window.hide();
    application.processEvents();
    QEventLoop loop;
    QString installer;
    update_dialog::seams().start_installer = [&](const QString& path, const config::Json&) {
        installer = path;
    };
    update_dialog::seams().quit = [&] { loop.quit(); };
    const config::Json feed{
        {"version", "9.0.0"},
        {"windows", {{"url", server.url("/Setup-bench.exe")}, {"sha256", digest}}}};
    QElapsedTimer wall;
    wall.start();
    const double cpu = thread_cpu_ms();
    update_dialog::download(window, feed);
    loop.exec();
    const double ms = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    const double busy = thread_cpu_ms() - cpu;
    figure("update_dialog_mb_per_s", 200.0 / (ms / 1000.0), "MB/s");
    figure("update_dialog_ui_busy_pct", 100.0 * busy / ms, "%");
    if (!installer.isEmpty()) QFile::remove(installer);

    const QString copy = work.filePath(QStringLiteral("curl.bin"));
    const double curl_ms = program_ms(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("curl -s --cacert '%1' -o '%2' '%3' && sha256sum '%2'")
             .arg(ca.ca_pem, copy, QString::fromStdString(server.url("/Setup-bench.exe")))});
    if (curl_ms > 0) figure("curl_sha256sum_file_mb_per_s", 200.0 / (curl_ms / 1000.0), "MB/s");

    pages::SupportPage page(window.services(), window);
    for (int i = 0; i < 200; ++i)
        page.answered({QStringLiteral("Answer %1: see https://velmora.app/guide/%1 and\nmore "
                                      "lines <with> markup & such.")
                           .arg(i),
                       false});
    std::vector<double> renders;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        page.render();
        renders.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(renders.begin(), renders.end());
    figure("support_render_200_ms", renders[renders.size() / 2], "ms");
    update_dialog::seams() = {};
    return 0;
}
