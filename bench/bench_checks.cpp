// Speed of the file checks over 100,000 real files next to a plain loop that reads the same
// 16-byte heads, and of the song catalog and the health summary over a 100,000-row library.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "core/checks.h"
#include "core/db.h"
#include "core/dupes.h"
#include "core/health.h"
#include "core/kinds.h"
#include "core/zipfile.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;  // 350 MP3+CDG pairs, 100 zips, 200 videos

struct File {
    QString path;
    QString ext;
    std::int64_t size;
    int folder;
};

double best_ms(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void write(const QString& path, const QByteArray& head, std::int64_t size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(head);
    if (size > head.size()) f.resize(size);  // the rest stays a hole: cheap to make
}

void bench_checks(const QString& root) {
    const QByteArray mp3_head("ID3\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 16);
    const QByteArray mp4_head = QByteArray("\0\0\0\x20", 4) + "ftypisom\0\0\0\x01";
    const QByteArray mkv_head = QByteArray("\x1A\x45\xDF\xA3\x01\x00\x00\x00\x00\x00\x00\x1F", 12);
    const QByteArray avi_head("RIFF\x10\x00\x00\x00" "AVI LIST", 16);
    const QString zip_template = root + QStringLiteral("/template.zip");
    {
        zipfile::Writer w(zip_template);
        w.add_bytes(QStringLiteral("Song.cdg"), QByteArray(4800, '\0'));
        w.add_bytes(QStringLiteral("Song.mp3"), mp3_head + QByteArray(40000, '\0'));
        w.close();
    }
    QFile tf(zip_template);
    if (!tf.open(QIODevice::ReadOnly)) std::abort();
    const QByteArray zip_bytes = tf.readAll();
    const QByteArray cdg_bytes(4800, '\x09');

    std::vector<File> files;
    files.reserve(kFolders * kFilesPerFolder);
    std::vector<QSet<QString>> siblings(kFolders);
    for (int d = 0; d < kFolders; ++d) {
        const QString folder = root + QStringLiteral("/Disc %1").arg(d);
        QDir().mkpath(folder);
        auto add = [&](const QString& name, const QString& ext, const QByteArray& head,
                       std::int64_t size) {
            const QString path = folder + QLatin1Char('/') + name + ext;
            write(path, head, size);
            files.push_back({path, ext, size, d});
            siblings[d].insert((name + ext).toLower());
        };
        for (int i = 0; i < 350; ++i) {
            const QString name = QStringLiteral("Artist %1 - Song %2").arg(i % 37).arg(i);
            add(name, QStringLiteral(".mp3"), mp3_head, 3'500'000);
            add(name, QStringLiteral(".cdg"), cdg_bytes, cdg_bytes.size());
        }
        for (int i = 0; i < 100; ++i)
            add(QStringLiteral("Zipped %1").arg(i), QStringLiteral(".zip"), zip_bytes, zip_bytes.size());
        for (int i = 0; i < 200; ++i) {
            const int k = i % 3;
            add(QStringLiteral("Video %1").arg(i),
                k == 0 ? QStringLiteral(".mp4") : k == 1 ? QStringLiteral(".mkv") : QStringLiteral(".avi"),
                k == 0 ? mp4_head : k == 1 ? mkv_head : avi_head, 40'000'000);
        }
    }

    std::size_t sink = 0;
    const auto head_loop = [&] {
        char head[16];
        for (const File& f : files) {
            std::FILE* fp = std::fopen(QFile::encodeName(f.path).constData(), "rb");
            if (!fp) std::abort();
            sink += std::fread(head, 1, sizeof head, fp);
            std::fclose(fp);
        }
    };
    int not_ok = 0;
    const auto check_loop = [&] {
        not_ok = 0;
        for (const File& f : files) {
            const checks::Result r = checks::check_file(f.path, f.size, f.ext, siblings[f.folder]);
            if (r.status != QLatin1String("ok")) ++not_ok;
        }
    };
    head_loop();  // warm the file cache
    check_loop();
    const double head_ms = best_ms(3, head_loop);
    const double check_ms = best_ms(3, check_loop);
    if (not_ok || sink == 0) std::fprintf(stderr, "unexpected: %d files not ok\n", not_ok);
    const double n = static_cast<double>(files.size());
    std::printf("check_100k_files_per_s: %.0f files/s\n", n / check_ms * 1000);
    std::printf("head_read_100k_files_per_s: %.0f files/s\n", n / head_ms * 1000);
}

void bench_library(const QString& root) {
    db::Connection& con = db::connect(root + QStringLiteral("/library.db"));
    std::mt19937 rng(7);
    const QStringList exts = {QStringLiteral(".mp3"), QStringLiteral(".cdg"), QStringLiteral(".mp4"),
                              QStringLiteral(".zip"), QStringLiteral(".mp3"), QStringLiteral(".flac"),
                              QStringLiteral(".mkv"), QStringLiteral(".kfn"), QStringLiteral(".m4a")};
    const QStringList statuses = {QStringLiteral("ok"), QStringLiteral("ok"), QStringLiteral("ok"),
                                  QStringLiteral("ok"), QStringLiteral("ok"), QStringLiteral("ok"),
                                  QStringLiteral("warn"), QStringLiteral("broken")};
    const QStringList folders = {QStringLiteral("/library/Karaoke/Sunfly Discs"),
                                 QStringLiteral("/library/Music/Albums/Various"),
                                 QStringLiteral("/library/Videos/Music videos"),
                                 QStringLiteral("/library/Downloads/New songs 2024")};
    {
        db::Transaction tx(con);
        auto st = con.prepare(QStringLiteral(
            "INSERT INTO files (path, root, folder, name, ext, size, mtime, artist, title, brand, "
            "discid, status) VALUES (?1, '/library', ?2, ?3, ?4, ?5, 0, ?6, ?7, ?8, ?9, ?10)"));
        for (int i = 0; i < 100000; ++i) {
            const QString folder = folders[static_cast<int>(rng() % folders.size())];
            const QString artist = QStringLiteral("Artist %1").arg(rng() % 5000);
            const QString title = QStringLiteral("Song Title %1").arg(i);
            const QString ext = exts[static_cast<int>(rng() % exts.size())];
            const QString name = artist + QStringLiteral(" - ") + title + ext;
            const bool branded = rng() % 4 == 0;
            st.bind(1, folder + QLatin1Char('/') + name).bind(2, folder).bind(3, name).bind(4, ext);
            st.bind(5, static_cast<std::int64_t>(3'000'000 + rng() % 5'000'000));
            st.bind(6, artist).bind(7, title);
            st.bind(8, branded ? QStringLiteral("Sunfly") : QString());
            st.bind(9, branded ? QStringLiteral("SF%1").arg(i) : QString());
            st.bind(10, statuses[static_cast<int>(rng() % statuses.size())]);
            st.run();
        }
    }
    QHash<QString, QString> overrides;
    for (int i = 0; i < 500; ++i)
        overrides.insert(QStringLiteral("/library/music/albums/various/artist %1 - song title %2.mp3")
                             .arg(i)
                             .arg(i * 7),
                         QStringLiteral("karaoke"));
    std::vector<dupes::Group> groups(2000);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        groups[i].copies = {{QStringLiteral("/a/%1.mp3").arg(i), QStringLiteral("/a/%1.cdg").arg(i)},
                            {QStringLiteral("/b/%1.mp3").arg(i), QStringLiteral("/b/%1.cdg").arg(i)}};
        groups[i].bytes = 4'000'000;
    }
    qsizetype listed = 0;
    const double catalog_ms = best_ms(3, [&] { listed = kinds::build_catalog(con, overrides).all.size(); });
    int score = 0;
    const double health_ms = best_ms(3, [&] { score = health::summary(con, groups).score; });
    if (listed == 0 || score < 0) std::fprintf(stderr, "unexpected: empty catalog\n");
    std::printf("catalog_100k_ms: %.1f ms\n", catalog_ms);
    std::printf("health_100k_ms: %.1f ms\n", health_ms);
}

}  // namespace

int main() {
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    bench_checks(dir.path());
    bench_library(dir.path());
    return 0;
}
