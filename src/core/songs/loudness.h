#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/base/progress.h"

namespace db {
class Connection;
}

// How loud a song really is: an integrated, weighted and gated loudness in LUFS with the sample
// peak, measured once per file and kept in the `loudness` table, and the playback gain that
// follows from it. Files are never changed. Measuring runs on worker threads; the table
// functions use the calling thread's connection.
namespace loudness {

// Songs are measured at their own sample rate, so the whole audible band counts; SR (the loudness
// standard's own rate) is the rate of a meter or a signal given without one.
inline constexpr int SR = 48000;
struct Target {
    const char* label;
    double lufs;
};
extern const std::array<Target, 3> TARGETS;
inline constexpr double DEFAULT_TARGET = -16.0;
inline constexpr double MAX_BOOST = 9.0;
inline constexpr double MAX_CUT = -12.0;
// Extensions decoded by the program's own decoder (lower case, with the dot); every other file
// goes through FFmpeg.
extern const std::array<const char*, 5> AUDIO;

struct Measurement {
    double lufs = -70.0;  // -70.0: shorter than a second or nothing audible
    double peak = 0.0;    // largest absolute sample, 0 to 1 for full-scale audio
};

// The weighting cascade of the loudness standard (its high-pass, then its high shelf), each
// section b0, b1, b2, a0, a1, a2 with a0 = 1, designed for `sr` Hz from the standard's two filters
// by the bilinear transform: at 48,000 Hz they are the standard's published coefficients.
using Sections = std::array<std::array<double, 6>, 2>;
Sections weights(int sr = SR);

// The loudness of a signal of one or more channels fed in pieces of any size: the same result
// as measuring the whole signal at once, while holding only one number per 100 ms block. Each
// channel is weighted on its own and the channels' powers are added, each times its channel's
// weight, as loudness meters do: a song measured in stereo reads what a meter reads of it. One
// thread at a time.
class Meter {
public:
    static constexpr int MAX_CHANNELS = 32;
    explicit Meter(int sr = SR);
    // Before the first feed: the rate of what is fed, and each channel's weight in the sum of the
    // powers (the standard's: 1 for the front channels, 1.41 for the side and rear ones, 0 leaves
    // a channel out); channels past the end of `channel_weights` count 1. Throws
    // std::invalid_argument after a feed or for more weights than MAX_CHANNELS.
    void set_layout(int sr, const std::vector<double>& channel_weights);
    // Weights and accumulates `frames` frames of `channels` interleaved samples (1 to
    // MAX_CHANNELS; every call of one meter gives the same count). Their peak is not taken (see
    // `peak`). Throws std::invalid_argument for a count out of range or unlike the earlier calls'.
    void feed(const float* samples, std::size_t frames, int channels = 1);
    // Raises the peak to `value` when that is larger.
    void peak(double value) { peak_ = value > peak_ ? value : peak_; }
    Measurement result() const;
    std::int64_t samples() const { return n_; }  // frames fed so far

private:
    template <int C>
    void weigh(const float* samples, std::size_t frames, int channels);

    int sr_;
    int channels_ = 0;  // 0 until the first feed
    std::int64_t blk_, hop_;
    Sections sections_;
    std::array<double, MAX_CHANNELS> w_;  // each channel's weight
    // Filter state per channel: z1 and z2 of each of the two sections.
    std::array<std::array<double, 4>, MAX_CHANNELS> z_{};
    double sum_ = 0.0;  // running sum of the weighted squares of every channel
    std::int64_t n_ = 0;
    std::int64_t next_start_ = 0;
    std::deque<std::pair<std::int64_t, double>> open_;  // block start and the sum there
    std::vector<double> blocks_;                        // power of each finished block
    double peak_ = 0.0;
};

// Loudness and peak of a whole mono signal sampled at `sr` Hz.
Measurement lufs_of(const float* mono, std::size_t n, int sr = SR);
inline Measurement lufs_of(const std::vector<float>& mono, int sr = SR) {
    return lufs_of(mono.data(), mono.size(), sr);
}

// The program's own audio decoder, seen from here: the player module provides it (this module
// links no audio library) and registers it with `set_decoder` at start-up.
class Decoder {
public:
    virtual ~Decoder() = default;
    // Streams the music of `path` (a karaoke zip: its first music member) into `meter` as the
    // loudness standard hears it: every channel as the file holds it at the file's own rate, with
    // the standard's channel weights (a mono song counts on both speakers, as it plays), set with
    // `Meter::set_layout` before the first piece; and gives it the largest absolute sample of the
    // song as the player plays it. False when the file cannot be read or decoded or
    // `should_stop` answered true. Any thread.
    virtual bool stream(const QString& path, Meter& meter,
                        const core::ShouldStop& should_stop) const = 0;
};
void set_decoder(const Decoder* decoder);
const Decoder* decoder();

// Measures one file as the standard's meter reads the song played: AUDIO files with the
// registered decoder (never FFmpeg), others with FFmpeg at `ffmpeg` (none: nothing), which hands
// over every channel at the file's own rate for at most 300 s, the channels weighted as the
// decoder weights them (the peak is then the largest sample of any channel). Nothing when
// decoding fails or stops; a stop ends an FFmpeg run within a poll of 20 ms. Any thread.
std::optional<Measurement> measure(const QString& path, const QString& ffmpeg = {},
                                   const core::ShouldStop& should_stop = {});

// The playback gain in dB that brings a song to `target`: 0 without a measurement or at -60 LUFS
// and below; else limited to MAX_CUT..MAX_BOOST, and a boost never lifts the peak more than
// 0.5 dB above full scale.
double gain_db(std::optional<double> lufs, std::optional<double> peak,
               double target = DEFAULT_TARGET);

// ---- the table -------------------------------------------------------------------------------

// Size and modification time of a file as read from disk.
struct Stamp {
    std::int64_t size = 0;
    double mtime = 0.0;
};
std::optional<Stamp> stamp(const QString& path);

// Creates the `loudness` table when missing and commits.
void ensure_table(db::Connection& con);
// The stored measurement while the file's size is unchanged and its time within 1 s; else none.
std::optional<Measurement> lookup(db::Connection& con, const QString& path);
// Stores a measurement with the file's size and time and commits. With `before` (the stamp read
// before measuring) nothing is stored when the file changed meanwhile; nothing either when the
// file cannot be examined.
void save(db::Connection& con, const QString& path, double lufs, double peak,
          const std::optional<Stamp>& before = std::nullopt);
// Indexed files not measured yet or changed since, in index order: the AUDIO files, and with
// `include_video` videos and ".m4a", ".wma", ".aac" too. Reads the two tables only.
std::vector<QString> todo(db::Connection& con, bool include_video);

struct Row {
    QString path;
    double lufs = 0.0;
    double peak = 0.0;
};
struct Summary {
    int n = 0;  // measured songs still indexed and louder than -60 LUFS; 0: nothing below is set
    double median = 0.0;
    double spread = 0.0;        // 95th minus 5th percentile
    std::vector<Row> quietest;  // up to 15 the Player turns up (gain_db above 0), quietest first
    std::vector<Row> loudest;   // up to 15 it turns down (gain_db below 0), loudest first
    int far = 0;                // more than 4 LU away from the target
};
Summary summary(db::Connection& con, double target = DEFAULT_TARGET);

// ---- the library scan ------------------------------------------------------------------------

// The pool size for `processors` logical processors (0: unknown): 2 to 6.
int default_workers(unsigned processors);

struct ScanResult {
    QString path;
    std::optional<Measurement> measurement;  // none: the file could not be measured
    std::optional<Stamp> before;             // the file as it was when its measurement began
};

// Measures many files on a pool of worker threads as a sequence the caller pulls with `next`.
// At most 2 x workers files are handed out and not yet reported; one more path is read for each
// result taken. `should_stop` is asked by the pulling thread at least every 20 ms; a stop cancels
// the files not started, ends the FFmpeg runs in progress and ends the sequence. The pool starts
// at the first `next` and is shut down when the sequence ends or the object is destroyed.
class Scan {
public:
    using Source = std::function<std::optional<QString>()>;
    Scan(Source paths, QString ffmpeg, core::ShouldStop should_stop = {}, int workers = 0);
    explicit Scan(std::vector<QString> paths, QString ffmpeg = {},
                  core::ShouldStop should_stop = {}, int workers = 0);
    ~Scan();
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    // The next result, or none when the input is done or the scan stopped.
    std::optional<ScanResult> next();
    int workers() const { return workers_; }
    bool stopped() const { return stopped_; }

private:
    struct Task;
    void hand_out();
    void work();
    void shut_down();

    Source paths_;
    QString ffmpeg_;
    core::ShouldStop should_stop_;
    int workers_;
    bool started_ = false, input_done_ = false, ended_ = false, stopped_ = false, owed_ = false;
    std::deque<std::shared_ptr<Task>> in_flight_;  // pulling thread only

    // Shared with the pool threads, under mu_.
    std::mutex mu_;
    std::condition_variable work_cv_, done_cv_;
    std::deque<std::shared_ptr<Task>> queue_;
    bool closing_ = false;
    std::atomic<bool> stop_{false};  // read by running measurements
    std::vector<std::thread> threads_;
};

}  // namespace loudness
