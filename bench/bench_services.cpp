// Figures of the web-service clients and the DJ database reader, each next to the standard
// tool doing the same work on the same bytes in the same run:
//   dj_read_ms / xmllint_stream_ms             100,000 songs (~100 MB) of database.xml, each
//                                              with its processor time (`..._cpu_ms`)
//   dj_read_peak_mb_20 / dj_read_peak_mb_200   peak memory growth reading 20 MB and 200 MB
//   installer_fetch_mb_per_s / curl_sha256sum_mb_per_s   200 MB, digest, re-hash of the file
//   studio_download_mb_per_s / curl_download_mb_per_s
//   studio_upload_mb_per_s / curl_upload_mb_per_s   with the processor time of each
//                                              (`studio_upload_cpu_ms`: the uploading thread;
//                                              `curl_upload_cpu_ms`: curl's own)
//   wishlist_check_500_ms / wishlist_check_500_repeat_ms  on a 100,000-song index
// Everything runs against a local HTTPS server on 127.0.0.1 with a throwaway CA.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench_load.h"
#include "core/base/config.h"
#include "core/net/http.h"
#include "core/net/studio.h"
#include "core/net/updater.h"
#include "features/vdj.h"
#include "features/wishlist.h"
#include "support/https_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall time in fractional milliseconds. The clock is monotonic, so a change of the system
// time during a run cannot distort a figure.
double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A figure of /proc/self/status in KiB ("VmHWM:" the peak, "VmRSS:" the present).
long status_kb(const std::string& field) {
    // Scans for the line that starts with the field name and parses what follows: std::stol skips
    // the padding and stops before the unit, so "VmHWM:   2048 kB" gives 2048. The colon belongs
    // to the argument. If the file cannot be opened or has no such line, the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return 0;
}
long peak_kb() { return status_kb("VmHWM:"); }
long rss_kb() { return status_kb("VmRSS:"); }

// Writing 5 to clear_refs makes Linux lower the recorded peak (VmHWM) to the present resident
// size. The stream is flushed when it closes at the end of the function, so the reset has happened
// by the time the caller takes its baseline.
void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// A database of `songs` songs, about 1 KB each.
void make_database(const QString& path, int songs) {
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VirtualDJ_Database Version=\"8\">\n";
    // The filler makes up most of each record, which is what lets callers treat a thousand songs
    // as about one megabyte.
    const std::string filler(700, 'x');
    for (int i = 0; i < songs; ++i) {
        out << " <Song FilePath=\"D:\\Karaoke\\Artist " << i << " - Title " << i
            << ".mp3\" FileSize=\"" << 4000000 + i << "\">\n  <Tags Author=\"Artist " << i
            << "\" Title=\"Title " << i << "\" Genre=\"Pop\" />\n  <Infos SongLength=\"200\" "
            << "Comment=\"" << filler << "\" />\n  <Scan Bpm=\"0.5\" Key=\"Am\" />\n </Song>\n";
    }
    out << "</VirtualDJ_Database>\n";
}

// The time covers starting the program as well as its work. Its standard output is discarded, and
// the wait has no time limit, so a long transfer is measured to its end.
double run_ms(const QString& program, const QStringList& args) {
    const auto t = Clock::now();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    p.waitForFinished(-1);
    return ms_since(t);
}

double shell_ms(const QString& command) { return run_ms("/bin/sh", {"-c", command}); }

void print(const char* name, double value, const char* unit) {
    std::printf("%s: %.1f %s\n", name, value, unit);
    // Flushed after each figure so that results show up as they are measured even when the output
    // goes to a pipe.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Both directories point into the temporary directory, which is deleted with its contents when
    // main returns.
    config::override_app_dir(dir.path());
    config::override_data_dir(dir.path());

    // ---- DJ database ----
    const QString db = dir.filePath("database.xml");
    make_database(db, 100000);
    {
        const double cpu = process_cpu_ms();
        const auto t = Clock::now();
        std::size_t n = 0;
        vdj::each_song(db, [&](const vdj::Song&) {
            ++n;
            return true;
        });
        print("dj_read_ms", ms_since(t), "ms");
        print("dj_read_cpu_ms", process_cpu_ms() - cpu, "ms");
        // The children's counter is read before and after, so only the processor time added by the
        // xmllint run is reported.
        const double child_cpu = children_cpu_ms();
        print("xmllint_stream_ms", run_ms("xmllint", {"--stream", "--noout", db}), "ms");
        print("xmllint_stream_cpu_ms", children_cpu_ms() - child_cpu, "ms");
        std::printf("load_average: %.1f\n", load_average());
    }
    // At about 1 KB a song, 20 becomes 20,000 songs and 200 becomes 200,000. Similar peaks for
    // both sizes mean that memory use does not grow with the file.
    for (const int mb : {20, 200}) {
        const QString sized = dir.filePath(QStringLiteral("db%1.xml").arg(mb));
        make_database(sized, mb * 1000);
        // Must come after the file is generated and before the read, or the peak of earlier work
        // would be counted as the reader's own.
        reset_peak();
        const long before = rss_kb();
        vdj::each_song(sized, [](const vdj::Song&) { return true; });
        std::printf("dj_read_peak_mb_%d: %.1f MB\n", mb, double(peak_kb() - before) / 1024.0);
        QFile::remove(sized);
    }

    // ---- HTTPS transfers ----
    testsupport::TestCa ca(dir.path());
    // Places the throwaway CA in the directory set above for the application and its data; curl is
    // given the same CA through its command line.
    QFile::copy(ca.ca_pem, dir.filePath("cacert.pem"));
    http::set_loopback_only(true);
    const std::string big(200 << 20, 'b');
    const QString big_file = dir.filePath("big.bin");
    {
        // The block closes the file, and so flushes it, before it is hashed below.
        QFile f(big_file);
        f.open(QIODevice::WriteOnly);
        f.write(big.data(), qint64(big.size()));
    }
    // The server sends these same bytes for a GET, so this is the digest the installer download
    // has to match.
    const std::string digest = updater::sha256_file(big_file);
    testsupport::HttpsServer server(
        ca.server_cert, ca.server_key,
        [&](const testsupport::HttpRequest& r, testsupport::Conn& c) {
            // Any GET receives the full 200 MB whatever its path, so the installer, the video and
            // curl's downloads all carry the same body.
            if (r.method == "GET") {
                c.send(200, big, "application/octet-stream");
            } else if (r.path.find("/projects/start") != std::string::npos) {
                // 25 parts of 8,388,608 bytes are 209,715,200 bytes, exactly the size of the
                // uploaded file.
                c.send(200, R"({"id": "p1", "uploads": [{"upload_id": "u", "part_size": 8388608,
                               "parts": 25}]})");
            } else if (r.method == "PUT") {
                c.send(200, R"({"partNumber": 1, "etag": "e"})");
            } else {
                c.send(200, "{}");
            }
        },
        false);
    // The body is 200 << 20 bytes, so the MB in these rates is 1,048,576 bytes. A transfer of 500
    // ms gives 200 / 0.5 = 400 MB/s.
    const double mb = 200.0;
    const QString curl_ca = QStringLiteral("--cacert '%1'").arg(ca.ca_pem);
    {
        const auto t = Clock::now();
        const updater::Json info{{"url", server.url("/installer.exe")}, {"sha256", digest}};
        const QString path = updater::download_installer(info, {}, {}, 30, dir.filePath("upd"));
        updater::sha256_file(path);  // the re-hash before the start
        print("installer_fetch_mb_per_s", mb / (ms_since(t) / 1000.0), "MB/s");
        QFile::remove(path);
        const double curl_ms =
            shell_ms(QStringLiteral("curl -s %1 '%2' | sha256sum")
                         .arg(curl_ca)
                         .arg(QString::fromStdString(server.url("/installer.exe"))));
        print("curl_sha256sum_mb_per_s", mb / (curl_ms / 1000.0), "MB/s");
    }
    {
        studio::Cloud cloud("key", server.url(""));
        const QString dest = dir.filePath("video.mp4");
        auto t = Clock::now();
        cloud.download("p1", dest);
        print("studio_download_mb_per_s", mb / (ms_since(t) / 1000.0), "MB/s");
        // Removed so that curl, writing to the same path, also starts without an existing file.
        QFile::remove(dest);
        const double curl_ms = shell_ms(
            QStringLiteral("curl -s %1 -o '%2' '%3'")
                .arg(curl_ca, dest,
                     QString::fromStdString(server.url("/worker/host/api/projects/p1/video"))));
        print("curl_download_mb_per_s", mb / (curl_ms / 1000.0), "MB/s");
        QFile::remove(dest);

        // Counts this thread only: the HTTPS server runs in the same process, and its share of the
        // work would otherwise be added to the client's.
        const double cpu = thread_cpu_ms();
        t = Clock::now();
        cloud.create(big_file, "T", "", false);
        print("studio_upload_mb_per_s", mb / (ms_since(t) / 1000.0), "MB/s");
        print("studio_upload_cpu_ms", thread_cpu_ms() - cpu, "ms");
        const double child_cpu = children_cpu_ms();
        const double up_ms =
            shell_ms(QStringLiteral("curl -s %1 -T '%2' '%3'")
                         .arg(curl_ca, big_file, QString::fromStdString(server.url("/upload"))));
        print("curl_upload_mb_per_s", mb / (up_ms / 1000.0), "MB/s");
        print("curl_upload_cpu_ms", children_cpu_ms() - child_cpu, "ms");
    }

    // ---- Wishlist check on a 100,000-song index ----
    {
        std::vector<search::Row> rows;
        rows.reserve(100000);
        // Titles are unique while artists repeat every 9,000 rows, so each artist has 11 or 12
        // songs.
        for (int i = 0; i < 100000; ++i) {
            const QString a = QStringLiteral("Artist %1 Band").arg(i % 9000);
            const QString s = QStringLiteral("Song Number %1 Tonight").arg(i);
            rows.push_back({QStringLiteral("/k/%1 - %2.mp3").arg(a, s), ".mp3", a, s, "", ""});
        }
        auto index = std::make_shared<search::Index>();
        index->build(rows);
        wishlist::Items items;
        for (int i = 0; i < 500; ++i) {
            // Even items name a song in the index: i = 4 asks for "Artist 28 Band" with "Song
            // Number 28 Tonight", which is row 28. Odd items pair an indexed artist with a title
            // no row has, so the check meets 250 of each kind.
            const bool have = i % 2 == 0;
            items.push_back(
                {{"key", std::to_string(i)},
                 {"artist", QStringLiteral("Artist %1 Band").arg(i * 7 % 9000).toStdString()},
                 {"title", have ? QStringLiteral("Song Number %1 Tonight").arg(i * 7).toStdString()
                                : QStringLiteral("Missing Tune %1").arg(i).toStdString()},
                 {"added", "2024-01-01"}});
        }
        // Building the rows, the index and the items stays outside the timing. Both checks get
        // this same pointer.
        std::shared_ptr<const search::Index> shown = index;
        auto t = Clock::now();
        wishlist::check(shown, items);
        print("wishlist_check_500_ms", ms_since(t), "ms");
        // Same index and items again, so a difference from the first figure shows what an earlier
        // check saves a later one.
        t = Clock::now();
        wishlist::check(shown, items);
        print("wishlist_check_500_repeat_ms", ms_since(t), "ms");
    }
    return 0;
}
