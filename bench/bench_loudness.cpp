// Speed of loudness measurement beside the outside meters on the same files (with the split into
// decoding, resampling and metering), the library scan on the default pool beside loudgain run
// as wide, memory growth while FFmpeg decodes an hour, and the conversion runner's overhead and
// stop time against bare FFmpeg runs.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <samplerate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "core/library/db.h"
#include "core/songs/convert.h"
#include "core/songs/loudness.h"
#include "player/engine.h"
#include "player/loudness_source.h"

namespace {

QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

void skipped(const char* name, const char* why) {
    std::printf("%s: skipped (%s)\n", name, why);
    std::fflush(stdout);
}

// Pink music-like noise in stereo, band-limited, `seconds` long.
bool make_song(const QString& ff, const QString& out, int seconds) {
    return run(ff, {"-v", "error", "-filter_complex",
                    "anoisesrc=color=pink:a=0.3:seed=1:r=44100,highpass=f=80,lowpass=f=12000,"
                    "pan=stereo|c0=c0|c1=0.8*c0",
                    "-t", QString::number(seconds), "-ar", "44100", "-b:a", "192k", "-y", out});
}

long rss_kb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

void split(const QString& path, const char* tag) {
    const QByteArray bytes = engine::audio_bytes(path);
    std::vector<float> mono;
    double decode = best_ms(
        2, [&] { engine::stream_bytes(bytes, [](const float*, long, int, int) { return true; }); });
    std::vector<float> all;
    int rate = 0;
    engine::stream_bytes(bytes, [&](const float* f, long n, int ch, int r) {
        rate = r;
        for (long i = 0; i < n; ++i) {
            float s = 0;
            for (int c = 0; c < ch; ++c) s += f[i * ch + c];
            all.push_back(s / static_cast<float>(ch));
        }
        return true;
    });
    std::vector<float> out(static_cast<std::size_t>(all.size() * loudness::SR / rate + 4096));
    const double resample = best_ms(2, [&] {
        SRC_DATA d{};
        d.data_in = all.data();
        d.input_frames = static_cast<long>(all.size());
        d.data_out = out.data();
        d.output_frames = static_cast<long>(out.size());
        d.src_ratio = static_cast<double>(loudness::SR) / rate;
        d.end_of_input = 1;
        src_simple(&d, SRC_SINC_FASTEST, 1);
        out.resize(static_cast<std::size_t>(d.output_frames_gen));
    });
    const double meter = best_ms(3, [&] { loudness::lufs_of(out); });
    char name[96];
    std::snprintf(name, sizeof name, "loudness_5min_%s_decode_ms", tag);
    figure(name, decode, "ms");
    std::snprintf(name, sizeof name, "loudness_5min_%s_resample_ms", tag);
    figure(name, resample, "ms");
    std::snprintf(name, sizeof name, "loudness_5min_%s_meter_ms", tag);
    figure(name, meter, "ms");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    loudness_source::install();
    const QString ff = tool("ffmpeg");
    if (ff.isEmpty()) {
        skipped("loudness", "ffmpeg is not installed; it makes the test songs");
        return 0;
    }
    QTemporaryDir dir;
    const QString d = dir.path() + QLatin1Char('/');

    // One file, one core, beside the outside meters.
    for (const char* ext : {"mp3", "flac"}) {
        const QString song = d + QStringLiteral("song.") + QLatin1String(ext);
        if (!make_song(ff, song, 300)) return 1;
        char name[96];
        std::snprintf(name, sizeof name, "loudness_5min_%s_ms", ext);
        figure(name, best_ms(3, [&] { loudness::measure(song); }), "ms");
        split(song, ext);
        const struct {
            const char* name;
            QString program;
            QStringList args;
        } others[] = {
            {"loudgain", tool("loudgain"), {"-q", "-O", song}},
            {"bs1770gain", tool("bs1770gain"), {"--xml", song}},
            {"ffmpeg_ebur128",
             ff,
             {"-nostats", "-threads", "1", "-i", song, "-af", "ebur128", "-f", "null", "-"}},
        };
        for (const auto& o : others) {
            std::snprintf(name, sizeof name, "%s_5min_%s_ms", o.name, ext);
            if (o.program.isEmpty()) {
                skipped(name, "not installed");
            } else {
                figure(name, best_ms(3, [&] { run(o.program, o.args); }), "ms");
            }
        }
    }

    // Sixty songs on the default pool, beside loudgain as wide.
    const QString songs = d + QStringLiteral("songs/");
    QDir().mkpath(songs);
    std::vector<QString> paths;
    for (int i = 0; i < 60; ++i) {
        paths.push_back(songs + QStringLiteral("s%1.mp3").arg(i));
        QFile::copy(d + QStringLiteral("song.mp3"), paths.back());
    }
    const int workers = loudness::default_workers(std::thread::hardware_concurrency());
    {
        QElapsedTimer t;
        t.start();
        loudness::Scan scan(paths);
        int n = 0;
        while (scan.next()) ++n;
        figure("loudness_scan_60_songs_s", t.elapsed() / 1000.0, "s");
        figure("loudness_scan_workers", workers, "threads");
        figure("loudness_scan_song_length_s", 300, "s");
    }
    if (const QString lg = tool("loudgain"); !lg.isEmpty()) {
        QElapsedTimer t;
        t.start();
        run(QStringLiteral("/bin/sh"),
            {"-c", QStringLiteral("ls %1*.mp3 | xargs -P %2 -n 1 %3 -q -O > /dev/null")
                       .arg(songs)
                       .arg(workers)
                       .arg(lg)});
        figure("loudgain_scan_60_songs_s", t.elapsed() / 1000.0, "s");
    } else {
        skipped("loudgain_scan_60_songs_s", "loudgain is not installed");
    }

    // An hour through FFmpeg: memory must not grow with the length.
    {
        const QString hour = d + QStringLiteral("hour.mkv");
        run(ff, {"-v", "error", "-f", "lavfi", "-i", "anoisesrc=color=pink:a=0.3:r=22050", "-t",
                 "3600", "-ac", "1", "-c:a", "pcm_s16le", "-y", hour});
        const long before = rss_kb();
        const auto m = loudness::measure(hour, ff);
        const long after = rss_kb();
        if (!m) std::printf("measure_1h: failed\n");
        figure("measure_1h_rss_growth_mb", std::max(0L, after - before) / 1024.0, "MB");
        QFile::remove(hour);
    }

    // The conversion runner against bare FFmpeg on the same clip; the runner records its
    // temporary in a library database of its own.
    db::Connection& con = db::connect(d + QStringLiteral("library.db"));
    {
        const QString clip = d + QStringLiteral("clip.wav");
        make_song(ff, clip, 5);
        const QString bare_out = d + QStringLiteral("bare.mp3");
        QStringList args = convert::command(ff, clip, bare_out, "mp3", "good");
        args.removeFirst();
        const double bare = best_ms(3, [&] { run(ff, args); });
        const double ours = best_ms(3, [&] {
            const QString out =
                convert::convert(con, ff, clip, d + QStringLiteral("ours.mp3"), "mp3").path;
            QFile::remove(out);
        });
        figure("convert_bare_ffmpeg_ms", bare, "ms");
        figure("convert_overhead_ms", ours - bare, "ms");
    }
    // Stop: FFmpeg busy on a long input, and FFmpeg stalled opening a pipe nobody writes.
    {
        const QString longsrc = d + QStringLiteral("long.wav");
        make_song(ff, longsrc, 600);
        const QString fifo = d + QStringLiteral("stalled.wav");
        run(QStringLiteral("mkfifo"), {fifo});
        for (const auto& [name, src] : {std::pair("convert_stop_busy_ms", longsrc),
                                        std::pair("convert_stop_stalled_ms", fifo)}) {
            std::atomic<bool> stop{false};
            QElapsedTimer since_stop;
            std::thread asker([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                since_stop.start();
                stop = true;
            });
            try {
                convert::convert(con, ff, src, d + QStringLiteral("stopped.mp3"), "mp3", "good", {},
                                 [&] { return stop.load(); });
            } catch (const std::exception&) {
            }
            asker.join();
            figure(name, since_stop.nsecsElapsed() / 1e6, "ms");
        }
    }
    return 0;
}
