// Speed of the Volume levelling and Convert media tool pages on a real main window (offscreen).
// Prints, one per line as "name: value unit":
//   level_open_100k_ms        the levelling page built to its filled lists, 100,000 indexed
//                             files of which 80,000 are measured
//   loudness_scan_60_songs_s  the core's scan of 60 five-minute songs on the default pool
//   level_check_60_songs_s    the page's check of the same 60 songs, in the same run
//   loudgain_scan_60_songs_s  loudgain on them as wide (skipped when not installed)
//   convert_bare_20_clips_ms  bare FFmpeg runs of the page's command lines on 20 clips
//   convert_page_overhead_ms  per clip: the page's batch (converted, indexed and retired to
//                             Quarantine) beyond those bare runs
//   convert_find_old_100k_ms  "Find old-format videos" to the filled list, 100,000 indexed files
//                             of which 5,000 are old videos on disk
//
// bench_level_convert [COUNT]: COUNT indexed files (default 100,000) for the two "100k" figures.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "bench_timing.h"
#include "core/base/config.h"
#include "core/library/db.h"
#include "core/songs/convert.h"
#include "core/songs/loudness.h"
#include "player/loudness_source.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/tools/convert/convert_page.h"
#include "ui/tools/level_page.h"

namespace {

bool wait_for(const std::function<bool()>& done, int ms = 1800000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        // Sleeps between looks, so the waiting takes no core from the work it waits for.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

// A fresh data folder whose library folder is `root`, with `rows` written to its index.
struct Window {
    Window(const QString& data, const QString& root) {
        config::override_data_dir(data);
        QFile f(data + QStringLiteral("/settings.json"));
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral(R"({"library_folders": ["%1"]})").arg(root).toUtf8());
        f.close();
        services = std::make_unique<services::Services>();
    }
    void open() {
        window = std::make_unique<app::MainWindow>(*services);
        wait_for([this] { return window->ready(); });
    }
    ~Window() {
        worker::stop_all(services->jobs(), 60000);
        wait_for([this] { return services->jobs().count() == 0; }, 60000);
        window.reset();
        services.reset();
    }
    std::unique_ptr<services::Services> services;
    std::unique_ptr<app::MainWindow> window;
};

// Index rows for `count` files under `root`: every `video_every`th an ".avi" (written to disk
// when `on_disk`), the rest MP3s; the first `measured` MP3s get a loudness row.
void fill(db::Connection& con, const QString& root, int count, int video_every, int measured,
          bool on_disk) {
    loudness::ensure_table(con);
    db::Transaction tx(con);
    db::Statement& file = con.cached(QStringLiteral(
        "INSERT INTO files(path, root, folder, name, ext, size, mtime) VALUES (?,?,?,?,?,?,?)"));
    db::Statement& loud = con.cached(
        QStringLiteral("INSERT INTO loudness(path, size, mtime, lufs, peak) VALUES (?,?,?,?,?)"));
    int done = 0;
    for (int i = 0; i < count; ++i) {
        const QString folder = root + QStringLiteral("/Artist %1").arg(i / 100);
        const bool video = video_every > 0 && i % video_every == 0;
        const QString name = QStringLiteral("Singer %1 - Song %2").arg(i / 100).arg(i) +
                             (video ? QStringLiteral(".avi") : QStringLiteral(".mp3"));
        const QString path = folder + QLatin1Char('/') + name;
        if (video && on_disk) {
            QDir().mkpath(folder);
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write("RIFF");
        }
        file.bind(1, path).bind(2, root).bind(3, folder).bind(4, name);
        file.bind(5, video ? QStringLiteral(".avi") : QStringLiteral(".mp3"));
        file.bind(6, static_cast<std::int64_t>(1000 + i)).bind(7, 1.0e9 + i).run();
        file.reset();
        if (!video && done < measured) {
            loud.bind(1, path).bind(2, static_cast<std::int64_t>(1000 + i)).bind(3, 1.0e9 + i);
            loud.bind(4, -30.0 + (i % 400) / 20.0).bind(5, 0.5).run();
            loud.reset();
            ++done;
        }
    }
    tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loudness_source::install();
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;

    // ---- Levelling page open ----
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/Karaoke");
        Window w(dir.path(), root);
        fill(db::connect(w.services->db_path()), root, count, 0, count * 4 / 5, false);
        w.open();
        const double ms = best_ms(3, [&] {
            level_page::LevelPage page(*w.services, *w.window);
            wait_for([&] { return !page.refreshing(); });
        });
        figure("level_open_100k_ms", ms, "ms");
    }

    const QString ff = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ff.isEmpty()) {
        std::printf("skip: ffmpeg is not installed; it makes the songs and clips\n");
        return 0;
    }

    // ---- Sixty songs: the core scan, the page's check, loudgain ----
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/Karaoke");
        QDir().mkpath(root);
        const QString song = dir.path() + QStringLiteral("/song.mp3");
        run(ff, {"-v", "error", "-filter_complex",
                 "anoisesrc=color=pink:a=0.3:seed=1:r=44100,highpass=f=80,lowpass=f=12000,"
                 "pan=stereo|c0=c0|c1=0.8*c0",
                 "-t", "300", "-ar", "44100", "-b:a", "192k", "-y", song});
        std::vector<QString> paths;
        for (int i = 0; i < 60; ++i) {
            paths.push_back(root + QStringLiteral("/Singer - Song %1.mp3").arg(i));
            QFile::copy(song, paths.back());
        }
        Window w(dir.path(), root);
        {
            db::Connection& con = db::connect(w.services->db_path());
            db::Transaction tx(con);
            for (const QString& p : paths) {
                const auto st = loudness::stamp(p);
                db::Statement& file = con.cached(
                    QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime) "
                                   "VALUES (?,?,?,?,?,?,?)"));
                file.bind(1, p).bind(2, root).bind(3, root).bind(4, QFileInfo(p).fileName());
                file.bind(5, QStringLiteral(".mp3")).bind(6, st->size).bind(7, st->mtime).run();
                file.reset();
            }
            tx.commit();
        }
        w.open();
        // Core and page by turns, three times, the best of each: the machine's other load and the
        // disk cache favour neither.
        double core_s = 1e300, page_s = 1e300;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer t;
            t.start();
            loudness::Scan scan(paths);
            while (scan.next()) {
            }
            core_s = std::min(core_s, t.elapsed() / 1000.0);
            db::connect(w.services->db_path()).exec(QStringLiteral("DELETE FROM loudness"));
            level_page::LevelPage page(*w.services, *w.window);
            wait_for([&] { return !page.refreshing(); });
            t.restart();
            page.go()->click();
            wait_for([&] { return !page.checking() && !page.activity_panel()->running(); });
            page_s = std::min(page_s, t.elapsed() / 1000.0);
            wait_for([&] { return !page.refreshing(); });
            db::connect(w.services->db_path()).exec(QStringLiteral("DELETE FROM loudness"));
        }
        figure("loudness_scan_60_songs_s", core_s, "s");
        figure("level_check_60_songs_s", page_s, "s");
        if (const QString lg = QStandardPaths::findExecutable(QStringLiteral("loudgain"));
            !lg.isEmpty()) {
            QElapsedTimer l;
            l.start();
            run(QStringLiteral("/bin/sh"),
                {"-c", QStringLiteral("ls \"%1\"/*.mp3 | xargs -d '\\n' -P %2 -n 1 %3 -q -O > "
                                      "/dev/null")
                           .arg(root)
                           .arg(loudness::default_workers(std::thread::hardware_concurrency()))
                           .arg(lg)});
            figure("loudgain_scan_60_songs_s", l.elapsed() / 1000.0, "s");
        } else {
            std::printf("skip: loudgain is not installed\n");
        }
    }

    // ---- Twenty clips: bare FFmpeg, then the page's batch ----
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/Karaoke");
        QDir().mkpath(root);
        QStringList clips;
        const QString first = root + QStringLiteral("/Clip 0.avi");
        run(ff, {"-v", "error", "-f", "lavfi", "-i", "testsrc=d=3:s=320x240:r=25", "-f", "lavfi",
                 "-i", "sine=f=440:d=3", "-shortest", "-c:v", "mpeg4", "-c:a", "pcm_s16le", first});
        for (int i = 0; i < 20; ++i) {
            clips << root + QStringLiteral("/Clip %1.avi").arg(i);
            if (i > 0) QFile::copy(first, clips.back());
        }
        QElapsedTimer bare;
        bare.start();
        for (const QString& c : clips) {
            QStringList args = convert::command(ff, c, dir.path() + QStringLiteral("/bare.mp4"),
                                                QStringLiteral("mp4"), QStringLiteral("good"));
            args.removeFirst();
            run(ff, args);
        }
        const double bare_ms = bare.nsecsElapsed() / 1e6;
        figure("convert_bare_20_clips_ms", bare_ms, "ms");

        Window w(dir.path(), root);
        {
            db::Connection& con = db::connect(w.services->db_path());
            db::Transaction tx(con);
            for (const QString& p : clips) {
                const auto st = loudness::stamp(p);
                db::Statement& file = con.cached(
                    QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime) "
                                   "VALUES (?,?,?,?,?,?,?)"));
                file.bind(1, p).bind(2, root).bind(3, root).bind(4, QFileInfo(p).fileName());
                file.bind(5, QStringLiteral(".avi")).bind(6, st->size).bind(7, st->mtime).run();
                file.reset();
            }
            tx.commit();
        }
        w.open();
        convert_page::ConvertPage page(*w.services, *w.window);
        page.add_paths(clips);
        QElapsedTimer t;
        t.start();
        page.go()->click();
        wait_for([&] { return !page.running(); });
        const double page_ms = t.nsecsElapsed() / 1e6;
        figure("convert_page_overhead_ms", (page_ms - bare_ms) / 20.0, "ms");
    }

    // ---- Finding old videos ----
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/Karaoke");
        Window w(dir.path(), root);
        fill(db::connect(w.services->db_path()), root, count, 20, 0, true);
        w.open();
        convert_page::ConvertPage page(*w.services, *w.window);
        const double ms = best_ms(3, [&] {
            page.files()->clear();
            page.find_old();
            wait_for([&] { return !page.finding(); });
            if (page.files()->count() != count / 20) std::printf("find_old: wrong count\n");
        });
        figure("convert_find_old_100k_ms", ms, "ms");
    }
    return 0;
}
