// Speed of the audio engine and the CD+G decoder: one render pull with everything running,
// whole-song decoding next to sox on the same files, its peak memory, the key change, the
// spectrum, and CD+G decoding and seeking back.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench_memory.h"
#include "player/cdg.h"
#include "player/engine.h"
#include "player/output.h"
#include "player/shifter.h"

namespace {

// The generated songs take the engine's own rate, so their length in seconds holds for the engine
// as well.
constexpr int kRate = engine::RATE;
// Five minutes; the "5min" in the names of the decoding figures depends on it.
constexpr int kSongSeconds = 300;

using Clock = std::chrono::steady_clock;

// A steady clock does not jump when the system time is set, and the double keeps fractions of a
// millisecond.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The shortest of `runs` timings of `work`, in milliseconds.
double best_ms(int runs, const std::function<void()>& work) {
    // Higher than any real timing, so the first run replaces it; with no runs it would be returned
    // as it is.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, ms_since(start));
    }
    return best;
}

// A device that never pulls: the benchmark pulls by hand.
class IdleDevice : public output::Device {
public:
    // The pull function is dropped and no stream is given back, so no device thread asks for sound
    // beside the benchmark's own calls.
    std::unique_ptr<output::Stream> open(output::Pull) override { return nullptr; }
};

// Music-like stereo: a few partials that move, plus a little noise (so FLAC has work to do).
std::vector<float> music(std::int64_t frames) {
    std::vector<float> s(static_cast<std::size_t>(frames) * 2);
    // A fixed seed gives the same samples on each run of the same build, so figures can be
    // compared.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    for (std::int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The partials add up to at most 0.35 and the noise to 0.02, well inside -1 to 1, so
        // nothing clips when the song is stored as 16-bit.
        const double v =
            0.2 * std::sin(2 * std::numbers::pi * 220 * t) +
            0.1 * std::sin(2 * std::numbers::pi * 331 * t + std::sin(t)) +
            0.05 * std::sin(2 * std::numbers::pi * 1760 * t * (1 + 0.01 * std::sin(0.5 * t)));
        // Left and right samples alternate. Each draws its own noise, so the right channel is not
        // just a quieter copy of the left.
        s[2 * i] = static_cast<float>(v) + noise(rng);
        s[2 * i + 1] = static_cast<float>(v * 0.9) + noise(rng);
    }
    return s;
}

// Takes interleaved stereo; false when the file cannot be opened or not all frames are written.
bool write_flac(const QString& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    const auto frames = static_cast<sf_count_t>(samples.size() / 2);
    const bool ok = sf_writef_float(f, samples.data(), frames) == frames;
    sf_close(f);
    return ok;
}

// Runs a program to its end, for ten minutes at most. `ms` includes starting the process and is
// set even after a failure, so callers must look at the result first.
bool run(const QString& program, const QStringList& args, double* ms = nullptr) {
    QProcess p;
    const auto start = Clock::now();
    p.start(program, args);
    const bool ok =
        p.waitForFinished(600'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ms) *ms = ms_since(start);
    if (!ok)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     p.readAllStandardError().constData());
    return ok;
}

void bench_render() {
    engine::Engine::Options o;
    o.device = std::make_shared<IdleDevice>();
    engine::Engine e(std::move(o));
    auto song = std::make_shared<engine::Pcm>();
    song->samples = music(60 * kRate);
    // A second song with its own copy of the samples, so the blend reads from two buffers.
    auto next = std::make_shared<engine::Pcm>(*song);
    e.set_eq(std::vector<double>{6, 5, -4, 3, -2, 2, -3, 4, 5, -6}, true);
    e.load(song);
    e.set_playing(true);
    std::vector<float> out(2646 * 2);
    constexpr int kPulls = 2000;
    double total_ms = 0;
    for (int i = 0; i < kPulls; ++i) {
        if (i % 200 == 0) {  // keep a long blend and a long fade running
            // Renewed every 200 pulls, outside the timed part. At 44,100 frames a second 200 pulls
            // of 2646 frames are 12 seconds, so neither the 30-second blend nor the fade runs out,
            // and playback stays within the 60-second song.
            e.seek(1.0);
            e.crossfade_to(next, 30.0);
            e.fade_out(30.0);
        }
        const auto start = Clock::now();
        e.render_into(out.data(), 2646);
        total_ms += ms_since(start);
    }
    // The mean over all pulls, not the shortest: 400 ms in total would print 200 us.
    std::printf("render_pull_us: %.1f us\n", total_ms * 1000.0 / kPulls);
}

void bench_spectrum() {
    engine::Engine::Options o;
    o.device = std::make_shared<IdleDevice>();
    engine::Engine e(std::move(o));
    auto song = std::make_shared<engine::Pcm>();
    song->samples = music(kRate);
    e.load(song);
    e.set_playing(true);
    // Sends some sound through the engine before the spectrum is asked for; no more is rendered
    // between the timed calls.
    e.render(4096);
    constexpr int kCalls = 5000;
    double sink = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) sink += e.spectrum(40)[i % 40];
    // `sink * 0` leaves the figure alone but uses the sum, so the calls are not dropped as unused.
    std::printf("spectrum_us: %.1f us\n", ms_since(start) * 1000.0 / kCalls + sink * 0);
}

void bench_key() {
    const auto make = shifter::soundtouch();
    // One block with a pad on either side.
    const std::int64_t frames = engine::Engine::BLOCK + 2 * engine::Engine::PAD;
    const std::vector<float> in = music(frames);
    std::vector<float> out(in.size());
    // A new shifter is made for each run, so its making is timed too and no state passes from one
    // run to the next.
    const double ms = best_ms(3, [&] { make(3)->shift(in.data(), out.data(), frames); });
    std::printf("key_block_x_realtime: %.1f x\n", 6000.0 / ms);
}

void bench_decode(const QTemporaryDir& dir) {
    const QString flac = dir.filePath(QStringLiteral("song.flac"));
    const QString mp3 = dir.filePath(QStringLiteral("song.mp3"));
    // The MP3 is made from this file, so without it there is nothing to decode.
    if (!write_flac(flac, music(static_cast<std::int64_t>(kSongSeconds) * kRate))) {
        std::fprintf(stderr, "could not write the FLAC test song\n");
        return;
    }
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // ffmpeg is started only if it was found; a failed conversion also leaves out the MP3 figures.
    const bool have_mp3 =
        !ffmpeg.isEmpty() && run(ffmpeg, {QStringLiteral("-loglevel"), QStringLiteral("error"),
                                          QStringLiteral("-y"), QStringLiteral("-i"), flac,
                                          QStringLiteral("-b:a"), QStringLiteral("192k"), mp3});
    if (!have_mp3) std::fprintf(stderr, "ffmpeg not found: no MP3 figures\n");
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (sox.isEmpty()) std::fprintf(stderr, "sox not found: no sox figures to compare with\n");

    struct Kind {
        const char* name;
        QString path;
        bool present;
    };
    for (const Kind& k : {Kind{"mp3", mp3, have_mp3}, Kind{"flac", flac, true}}) {
        if (!k.present) continue;
        engine::decode(k.path);  // warm the file cache
        const double ms = best_ms(3, [&] { engine::decode(k.path); });
        std::printf("decode_5min_ms_%s: %.0f ms\n", k.name, ms);
        if (!sox.isEmpty()) {
            // Stays at 1e300 if the first run fails, and then no figure is printed; a later
            // failure keeps the best time so far.
            double sox_ms = 1e300;
            for (int i = 0; i < 3; ++i) {
                double one = 0;
                // Decodes to raw 32-bit float stereo and throws it away, so no disk writing is
                // timed. The start of the process is.
                if (!run(sox,
                         {k.path, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-r"),
                          QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2"),
                          QStringLiteral("/dev/null")},
                         &one)) {
                    break;
                }
                sox_ms = std::min(sox_ms, one);
            }
            if (sox_ms < 1e300) std::printf("sox_decode_5min_ms_%s: %.0f ms\n", k.name, sox_ms);
        }
    }

    // Peak memory of one decode, next to the size of the decoded song.
    const long long before = read_status_bytes("VmRSS:");
    // The earlier decodes and the generated song have already raised the peak, so it must be reset
    // right before this decode; where that fails, both memory figures are left out.
    if (reset_peak()) {
        engine::Song song = engine::decode(flac);
        const long long peak = read_status_bytes("VmHWM:");
        // Four bytes a sample: 300 s of stereo at 44,100 Hz is about 106 MB. The peak above
        // includes this buffer, as `song` is still held when it is read.
        const double song_mb = static_cast<double>(song->samples.size() * 4) / 1e6;
        std::printf("decode_peak_mb: %.0f MB\n", static_cast<double>(peak - before) / 1e6);
        std::printf("decoded_song_mb: %.0f MB\n", song_mb);
    }
}

// 90,000 packets of typical karaoke graphics: a clear screen, colour tables, and rows of lyric
// tiles drawn and recoloured by XOR, with a scroll now and then.
QByteArray cdg_song() {
    QByteArray data;
    data.reserve(90'000 * 24);
    // Builds one 24-byte packet: the values go in from byte 4, cut to six bits, and the rest stays
    // zero. Sixteen values, the most used here, fill bytes 4 to 19.
    const auto packet = [&](int instruction, std::initializer_list<int> d) {
        char p[24] = {};
        p[0] = 9;
        p[1] = static_cast<char>(instruction);
        int j = 4;
        for (int v : d) p[j++] = static_cast<char>(v & 0x3F);
        data.append(p, 24);
    };
    std::mt19937 rng(11);
    for (int i = 0; i < 90'000; ++i) {
        // The order of the tests matters: multiples of 9000 are multiples of 5 too and would
        // otherwise become empty packets.
        if (i % 9000 == 0) {
            packet(1, {0});
        } else if (i % 9000 == 1) {
            packet(30, {0x3C, 0x00, 0x03, 0x30, 0x00, 0x0F, 0x3F, 0x3F});
        } else if (i % 4500 == 2) {
            packet(20, {0, 0, 2 << 4});
        } else if (i % 5 == 0) {
            packet(0, {});  // an empty packet, as between lyric lines
        } else {
            const int row = 1 + static_cast<int>(rng() % 16),
                      col = 1 + static_cast<int>(rng() % 48);
            // Sixteen values: two colours, the place, and twelve rows of six pixels. A braced list
            // is evaluated from left to right, so the fixed seed gives the same bytes each time.
            packet(i % 3 == 0 ? 38 : 6,
                   {1, 2, row, col, static_cast<int>(rng()), static_cast<int>(rng()),
                    static_cast<int>(rng()), static_cast<int>(rng()), static_cast<int>(rng()),
                    static_cast<int>(rng()), static_cast<int>(rng()), static_cast<int>(rng()),
                    static_cast<int>(rng()), static_cast<int>(rng()), static_cast<int>(rng()),
                    static_cast<int>(rng())});
        }
    }
    return data;
}

void bench_cdg() {
    const QByteArray data = cdg_song();
    // Each run starts with a new decoder, so nothing decoded earlier shortens it. At 300 packets a
    // second, 300.0 is the end of the 90,000.
    const double decode_ms = best_ms(5, [&] {
        cdg::CDG c(data);
        c.seek(300.0);
    });
    std::printf("cdg_decode_5min_ms: %.1f ms\n", decode_ms);
    cdg::CDG c(data);
    c.seek(300.0);
    // Back to just before a snapshot: the worst case, 2,999 packets replayed.
    double worst = 0;
    for (int k = 29; k >= 1; k -= 4) {
        // Returns to the end first, so the timed seek goes backwards each time.
        c.seek(300.0);
        // For k = 29 the target is packet 86,999, at about 289.997 s; the added 1e-6 keeps
        // rounding from landing one packet early. It is timed once, as a repeat would start at the
        // target already.
        const double ms = best_ms(1, [&] { c.seek((k * 3000 - 1) / 300.0 + 1e-6); });
        worst = std::max(worst, ms);
    }
    std::printf("cdg_seek_back_ms: %.2f ms\n", worst);
}

}  // namespace

// The folder is made first because the decoding songs are written there; it is removed with them
// when main returns.
int main() {
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    bench_render();
    bench_spectrum();
    bench_key();
    bench_decode(dir);
    bench_cdg();
    return 0;
}
