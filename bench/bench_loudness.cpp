// Speed of loudness measurement beside the outside meters on the same files (with the split into
// decoding and metering), how far it reads from FFmpeg's meter on songs of each kind a library
// holds, the library scan on the default pool beside loudgain run
// as wide, memory growth while FFmpeg decodes an hour, and the conversion runner's overhead and
// stop time against bare FFmpeg runs. Against loudgain the runs alternate, round by round: each
// side's median wall and processor time, and the median of the rounds' ratios, with the
// machine's load average beside them.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <samplerate.h>

#ifndef _WIN32
#include <sys/resource.h>

#include <cstdlib>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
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

// ---- processor time --------------------------------------------------------------------------

#ifdef _WIN32
// Windows offers no children's time through the C library: the process's time stands in.
double self_cpu_ms() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
double children_cpu_ms() { return 0.0; }
double load_average() { return -1.0; }
#else
double ms_of(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}
// Every thread of this process.
double self_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return ms_of(u);
}
// Every finished child process and its own children.
double children_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return ms_of(u);
}
double load_average() {
    double one = -1.0;
    return getloadavg(&one, 1) == 1 ? one : -1.0;
}
#endif

struct Timing {
    double wall_ms, cpu_ms;
};
// One run of `work` in this process.
Timing ours(const std::function<void()>& work) {
    const double cpu = self_cpu_ms();
    QElapsedTimer t;
    t.start();
    work();
    return {static_cast<double>(t.nsecsElapsed()) / 1e6, self_cpu_ms() - cpu};
}
// One run of an outside program (and whatever it starts).
Timing theirs(const QString& program, const QStringList& args) {
    const double cpu = children_cpu_ms();
    QElapsedTimer t;
    t.start();
    run(program, args);
    return {static_cast<double>(t.nsecsElapsed()) / 1e6, children_cpu_ms() - cpu};
}

// Rounds that alternate our run and loudgain's, so that a change in the machine's load falls on
// both alike: the median wall and processor time of each, and the median of the rounds' ratios.
void alternate(int rounds, const std::function<void()>& work, const QString& program,
               const QStringList& args, const char* ours_name, const char* theirs_name,
               const char* ratio_name, const char* unit) {
    const double scale = QString::fromLatin1(unit) == QLatin1String("s") ? 1e-3 : 1.0;
    std::vector<double> a_wall, a_cpu, b_wall, b_cpu, ratio, cpu_ratio;
    for (int i = 0; i < rounds; ++i) {
        const Timing a = ours(work);
        const Timing b = theirs(program, args);
        a_wall.push_back(a.wall_ms);
        a_cpu.push_back(a.cpu_ms);
        b_wall.push_back(b.wall_ms);
        b_cpu.push_back(b.cpu_ms);
        ratio.push_back(a.wall_ms / b.wall_ms);
        cpu_ratio.push_back(a.cpu_ms / b.cpu_ms);
    }
    // "x_ms" beside "x_cpu_ms".
    const auto cpu_name = [](const char* wall) {
        const std::string w(wall);
        const std::size_t cut = w.rfind('_');
        return w.substr(0, cut) + "_cpu" + w.substr(cut);
    };
    figure(ours_name, median(a_wall) * scale, unit);
    figure(cpu_name(ours_name).c_str(), median(a_cpu) * scale, unit);
    figure(theirs_name, median(b_wall) * scale, unit);
    figure(cpu_name(theirs_name).c_str(), median(b_cpu) * scale, unit);
    char name[128];
    std::printf("%s: %.2f x\n", ratio_name, median(ratio));
    std::snprintf(name, sizeof name, "%s_cpu", ratio_name);
    std::printf("%s: %.2f x\n", name, median(cpu_ratio));
    std::fflush(stdout);
}

// The measure's parts on one file: decoding and metering (songs are metered at their own rate,
// so nothing is resampled; the general resampler's halving is shown beside them).
void split(const QString& path, const char* tag) {
    const QByteArray bytes = engine::audio_bytes(path);
    double decode = best_ms(
        2, [&] { engine::stream_bytes(bytes, [](const float*, long, int, int) { return true; }); });
    std::vector<float> all;
    int rate = 0;
    int channels = 0;
    engine::stream_bytes(bytes, [&](const float* f, long n, int ch, int r) {
        rate = r;
        channels = ch;
        all.insert(all.end(), f, f + n * ch);
        return true;
    });
    if (channels != 2 || rate != 44100) {
        skipped("split", "the test song is not stereo at 44,100 Hz");
        return;
    }
    const long frames = static_cast<long>(all.size() / 2);
    std::vector<float> general(static_cast<std::size_t>(frames + 8192));
    const double general_ms = best_ms(2, [&] {
        SRC_DATA d{};
        d.data_in = all.data();
        d.input_frames = frames;
        d.data_out = general.data();
        d.output_frames = static_cast<long>(general.size() / 2);
        d.src_ratio = 0.5;
        d.end_of_input = 1;
        src_simple(&d, SRC_SINC_FASTEST, 2);
    });
    const double meter = best_ms(3, [&] {
        loudness::Meter m(rate);
        m.feed(all.data(), all.size() / 2, 2);
        (void)m.result();
    });
    char name[96];
    std::snprintf(name, sizeof name, "loudness_5min_%s_decode_ms", tag);
    figure(name, decode, "ms");
    std::snprintf(name, sizeof name, "loudness_5min_%s_resample_ms", tag);
    skipped(name, "songs are measured at their own rate");
    std::snprintf(name, sizeof name, "loudness_5min_%s_general_resample_ms", tag);
    figure(name, general_ms, "ms");
    std::snprintf(name, sizeof name, "loudness_5min_%s_meter_ms", tag);
    figure(name, meter, "ms");
}

// Songs of the kinds a library holds, each as an FFmpeg graph, a file ending and whether it is
// mono (read by the outside meter as played on both speakers).
struct Kind {
    const char* name;
    QString graph;
    const char* ext;
    bool mono;
};
std::vector<Kind> kinds() {
    const auto noise = [](const char* color, int seed, double amplitude, bool full) {
        return QStringLiteral("anoisesrc=color=%1:a=%2:seed=%3:r=44100%4")
            .arg(QLatin1String(color))
            .arg(amplitude)
            .arg(seed)
            .arg(full ? QString() : QStringLiteral(",highpass=f=60,lowpass=f=14000"));
    };
    const auto join = [](const QString& a, const QString& b) {
        return a + "[a];" + b + "[b];[a][b]join=inputs=2:channel_layout=stereo";
    };
    const auto six = [&](bool full, const char* layout) {
        QString g;
        const char* colors[] = {"pink", "pink", "pink", "brown", "pink", "pink"};
        const double amps[] = {0.3, 0.3, 0.25, 0.3, 0.2, 0.2};
        for (int c = 0; c < 6; ++c)
            g += noise(colors[c], 100 + c, amps[c], full) + QStringLiteral("[c%1];").arg(c);
        return g + "[c0][c1][c2][c3][c4][c5]join=inputs=6:channel_layout=" + layout;
    };
    const QString speech = QStringLiteral(
        ",volume='(0.2+0.8*abs(sin(2*PI*3*t)))*if(lt(mod(t\\,3)\\,2)\\,1\\,0.0005)':eval=frame");
    return {
        {"centred stereo MP3", noise("pink", 1, 0.3, false) + ",pan=stereo|c0=c0|c1=0.9*c0", "mp3",
         false},
        {"wide stereo FLAC", join(noise("pink", 2, 0.3, false), noise("pink", 3, 0.3, false)),
         "flac", false},
        {"full-band stereo FLAC", join(noise("pink", 4, 0.3, true), noise("white", 5, 0.1, true)),
         "flac", false},
        {"mono MP3", noise("pink", 6, 0.3, false), "mp3", true},
        {"mono OGG", noise("pink", 7, 0.3, true), "ogg", true},
        {"speech-like mono MP3", noise("pink", 8, 0.3, false) + speech, "mp3", true},
        {"5.1 FLAC", six(false, "5.1(side)"), "flac", false},
        {"5.1 WAV", six(true, "5.1"), "wav", false},
        {"5.1 M4A", six(true, "5.1"), "m4a", false},
    };
}

// The largest difference over the kinds between our measure and FFmpeg's meter.
void beside_ebur128(const QString& ff, const QString& dir) {
    double worst = 0.0;
    int songs = 0;
    for (const Kind& k : kinds()) {
        const QString file = dir + QStringLiteral("kind%1.%2").arg(songs).arg(k.ext);
        if (!run(ff, {"-v", "error", "-filter_complex", k.graph, "-t", "60", "-ar", "44100", "-y",
                      file})) {
            skipped("loudness_vs_ebur128_max_lu", "ffmpeg could not make a test song");
            return;
        }
        QProcess p;
        p.start(ff, {"-nostats", "-hide_banner", "-i", file, "-af",
                     k.mono ? "ebur128=dualmono=true" : "ebur128", "-f", "null", "-"});
        p.waitForFinished(-1);
        const QString out = QString::fromUtf8(p.readAllStandardError());
        const qsizetype at = out.lastIndexOf(QStringLiteral("I:"));
        bool ok = false;
        const double theirs =
            at < 0 ? 0.0 : out.mid(at + 2).trimmed().section(QLatin1Char(' '), 0, 0).toDouble(&ok);
        const auto ours = loudness::measure(file, ff);
        if (!ok || !ours) {
            skipped("loudness_vs_ebur128_max_lu", "a test song could not be measured");
            return;
        }
        std::printf("loudness_vs_ebur128 %-22s %+.2f LU\n", k.name, ours->lufs - theirs);
        worst = std::max(worst, std::abs(ours->lufs - theirs));
        ++songs;
    }
    std::printf("loudness_vs_ebur128_max_lu: %.2f LU\n", worst);  // two decimals: the goal is 0.5
    figure("loudness_vs_ebur128_songs", songs, "");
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

    figure("load_average_1min_at_start", load_average(), "");
    const QString loudgain = tool("loudgain");
    // One file, one core, beside the outside meters; against loudgain in alternating rounds.
    for (const char* ext : {"mp3", "flac"}) {
        const QString song = d + QStringLiteral("song.") + QLatin1String(ext);
        if (!make_song(ff, song, 300)) return 1;
        char name[96], theirs_name[96], ratio_name[96];
        std::snprintf(name, sizeof name, "loudness_5min_%s_ms", ext);
        std::snprintf(theirs_name, sizeof theirs_name, "loudgain_5min_%s_ms", ext);
        std::snprintf(ratio_name, sizeof ratio_name, "loudness_vs_loudgain_5min_%s", ext);
        if (loudgain.isEmpty()) {
            figure(name, best_ms(3, [&] { loudness::measure(song); }), "ms");
            skipped(theirs_name, "not installed");
        } else {
            alternate(
                5, [&] { loudness::measure(song); }, loudgain, {"-q", "-O", song}, name,
                theirs_name, ratio_name, "ms");
        }
        split(song, ext);
        const struct {
            const char* name;
            QString program;
            QStringList args;
        } others[] = {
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
    const auto scan = [&] {
        loudness::Scan pool(paths);
        while (pool.next()) {
        }
    };
    if (!loudgain.isEmpty()) {
        alternate(3, scan, QStringLiteral("/bin/sh"),
                  {"-c", QStringLiteral("ls %1*.mp3 | xargs -P %2 -n 1 %3 -q -O > /dev/null")
                             .arg(songs)
                             .arg(workers)
                             .arg(loudgain)},
                  "loudness_scan_60_songs_s", "loudgain_scan_60_songs_s",
                  "loudness_vs_loudgain_scan_60_songs", "s");
    } else {
        figure("loudness_scan_60_songs_s", ours(scan).wall_ms / 1000.0, "s");
        skipped("loudgain_scan_60_songs_s", "loudgain is not installed");
    }
    beside_ebur128(ff, d);
    figure("loudness_scan_workers", workers, "threads");
    figure("loudness_scan_song_length_s", 300, "s");
    figure("load_average_1min_after_scan", load_average(), "");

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
