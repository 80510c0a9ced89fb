#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "player/output.h"
#include "player/shifter.h"

namespace zipfile {
struct Member;
}

// The program's own sound engine: a whole song decoded into memory and played through the sound
// card with levelling, crossfade, a ten-band equaliser, volume, fade-out and key change, plus
// the spectrum and scope feed of the visualisers.
namespace engine {

inline constexpr int RATE = 44100;  // frames a second of every decoded song and of the device
inline constexpr int CHANNELS = 2;  // left, right

// Equaliser band centres in Hz, lowest first.
inline constexpr std::array<double, 10> BANDS{31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

struct Preset {
    const char* name;
    std::array<int, 10> gains;  // dB, one per BANDS entry
};
// The named equaliser settings, in the order the player lists them.
extern const std::array<Preset, 19> PRESETS;

// File extensions the engine plays itself (".zip": a karaoke zip holding its music; ".cdg":
// graphics whose music lies beside it).
extern const std::array<const char*, 6> NATIVE;
// Extensions that count as music inside a zip and beside a ".cdg".
extern const std::array<const char*, 4> MUSIC;

// A decoded song: interleaved left, right 32-bit floats at RATE, full scale +-1.0. Shared and
// never changed once made: a new song replaces the whole block.
struct Pcm {
    std::vector<float> samples;
    // Made of more than two channels folded to stereo: a loudness meter reads the file's own
    // channels (`stream_measured`), not these.
    bool folded = false;
    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size() / 2); }
};
using Song = std::shared_ptr<const Pcm>;

// Decoded songs longer than this many frames (about 30 minutes) are not taken: decode throws
// TooLong, and the caller plays the file through the media player instead.
inline constexpr std::int64_t kMaxFrames = std::int64_t{RATE} * 60 * 30;
// Largest zip member read for a song's music.
inline constexpr std::uint64_t kMaxMemberBytes = 512ull << 20;

// The decoder could not make a song of the bytes (no audio it knows, or damaged beyond use).
class DecodeError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The song is longer than kMaxFrames.
class TooLong : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A file could not be opened or read; the text is the operating system's.
class ReadError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The music of a karaoke zip: the first member, in directory order, whose whole name ends in a
// music extension (any letter case); none when it has no music.
const zipfile::Member* music_member(const std::vector<zipfile::Member>& members);

// The extension of a path's last component ('/' and '\' both separate), from its last dot,
// in its own case; empty when the name has no dot or only leading dots.
QString extension_of(const QString& path);

// Whether the engine plays `path` itself, judged by its extension alone (any letter case).
bool can_play(const QString& path);

// The bytes of a song's music: a plain file (a ".cdg" too) read whole, or the first member of
// a zip whose name ends in a music extension, in directory order. Throws ReadError for a file
// that cannot be read, zipfile::Error for a damaged archive or member (an encrypted one, a
// member larger than kMaxMemberBytes), and std::invalid_argument("No music file inside this
// zip"). Any thread.
QByteArray audio_bytes(const QString& path);

// The whole song at `path` as 44,100 Hz stereo float; the format is taken from the bytes, never
// from the name. Mono is doubled to both channels; more channels are folded down to stereo by
// the standard matrix (centre, rear and side channels at 0.7071 to their side or both, the
// low-frequency channel left out: FFmpeg's own stereo); other rates are resampled. Damaged
// stretches of an MP3 are skipped and decoding goes on after them. Throws like audio_bytes,
// DecodeError, or TooLong. Any thread.
Song decode(const QString& path);
// The same for bytes already in memory.
Song decode_bytes(const QByteArray& bytes);

// Decodes bytes piece by piece without keeping the song: `piece` gets interleaved float frames
// at the audio's own rate, mono as one channel and anything else folded to two as `decode` does
// (so every measurement hears what the player plays), and answers false to end the decode
// early. Throws DecodeError when the bytes are no audio it knows. Any thread.
void stream_bytes(
    const QByteArray& bytes,
    const std::function<bool(const float* frames, long count, int channels, int rate)>& piece);

// How `stream_measured` hands a song over: its channel count, its rate, and each channel's
// weight in the loudness standard's sum of the channels' powers (the front channels 1, the side
// and rear ones 1.41, the low-frequency channel 0; a mono file's one channel 2, as it plays on
// both speakers).
struct Layout {
    int channels = 0;
    int rate = 0;
    std::vector<double> weights;
};

// Decodes bytes piece by piece for a loudness measurement: `piece` gets interleaved float frames
// of every channel as the file holds them, at the audio's own rate (a file of more than
// `max_channels` channels: folded to stereo as `decode` does, both sides weighted 1), with the
// largest absolute sample of the piece as the player plays it (folded to stereo), and answers
// false to end the decode early. Throws DecodeError when the bytes are no audio it knows. Any
// thread.
void stream_measured(const QByteArray& bytes, int max_channels,
                     const std::function<bool(const Layout& layout, const float* frames, long count,
                                              float played_peak)>& piece);

// The song's loudness outline for the waveform strip: `bins` heights from 0 to 1 (the largest
// swing of either channel in each of `bins` equal slices, over the 99th percentile of those,
// clipped and raised to the power 0.8); none for a song shorter than `bins` frames.
std::optional<std::vector<double>> peaks(const Pcm& pcm, int bins = 1200);

// One RBJ peaking section normalised to a0 = 1: b0, b1, b2, 1.0, a1, a2.
std::array<double, 6> peaking(double f0, double gain_db, double q = 1.1);

inline constexpr int kScopeSize = 4096;
using Scope = std::array<float, kScopeSize>;

// Plays one song at a time through the sound card. "Play / pause / seek / volume / EQ. All
// methods are safe to call from the UI thread."
//
// Threads: the UI thread calls every method; the device's thread runs the render pull, which
// holds the engine lock for one block, never allocates, never does I/O and never lets an
// exception out; one key-change worker per key change, owned and joined by the engine (a stale
// one stops at its next block); and one notifier thread that runs the
// callbacks `on_end`, `on_faded` and `on_switched` outside the lock (they may call back in).
class Engine {
public:
    struct Options {
        std::shared_ptr<output::Device> device;  // default: output::system_device()
        shifter::Factory shifter;                // default: shifter::soundtouch()
        // Called at the start of every pull, inside the lock: lets tests make a pull fail.
        std::function<void()> pull_probe;
    };

    static constexpr std::int64_t BLOCK = std::int64_t{RATE} * 6;  // key-change block, 6 s
    static constexpr std::int64_t PAD = RATE / 2;                  // context on each side
    static constexpr std::int64_t FADE = (RATE * 3) / 100;         // seam blend, 30 ms

    Engine();
    explicit Engine(Options options);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Callbacks: set once, before the device starts. Each runs on the notifier thread.
    void set_on_end(std::function<void()> f);
    void set_on_faded(std::function<void()> f);
    void set_on_switched(std::function<void()> f);

    // Takes a new song at frame 0 with the key back at 0; drops a running fade or crossfade and
    // zeroes the equaliser's state. Does not start playback.
    void load(Song pcm);
    double duration() const;
    double position() const;
    std::int64_t pos() const { return pos_.load(); }
    Song pcm() const;
    // Moves to the frame at `seconds`, clamped to the song (the last frame at or past its end);
    // re-arms the end report and zeroes the equaliser's state.
    void seek(double seconds);

    bool playing() const { return playing_.load(); }
    void set_playing(bool on) { playing_.store(on); }
    float volume() const { return volume_.load(); }
    void set_volume(float v) { volume_.store(v); }
    float level() const { return level_.load(); }
    void set_level(float v) { level_.store(v); }

    // Equaliser: `gains` in dB per band (missing bands flat, extra ignored), `on` the switch.
    // Rebuilds the sections and zeroes their state even when nothing changed.
    void set_eq(std::optional<std::vector<double>> gains = std::nullopt,
                std::optional<bool> on = std::nullopt);
    std::vector<double> gains() const;
    bool eq_on() const;
    // The active sections, lowest band first (empty when the equaliser filters nothing).
    std::vector<std::array<double, 6>> eq_sections() const;

    // Fades the output to silence over `seconds`, then stops and rewinds to 0; false (nothing
    // changed) when not playing or no song is loaded.
    bool fade_out(double seconds = 2.0);
    void cancel_fade();
    bool fading() const { return fade_left_.load() >= 0; }
    // Blends `pcm` in over `seconds` with equal-power gains while the current song fades out;
    // false (nothing changed) when not playing or either song is empty.
    bool crossfade_to(Song pcm, double seconds, double level = 1.0);
    bool crossfading() const { return nx_set_.load(); }

    // Key change by whole semitones.
    bool key_available() const;
    // Sets the key and starts shifting the song in the background, from the block under the
    // play position; 0 drops the keyed copy. The key that is already set (for the song that is
    // loaded) changes nothing.
    void set_key(int semitones);
    int key() const { return key_.load(); }
    struct KeyProgress {
        int ready = 0;      // blocks of the keyed copy that are done
        int blocks = 0;     // blocks of the keyed copy (0: no copy)
        bool done = false;  // the worker has finished (or given up)
    };
    KeyProgress key_progress() const;

    // The render pull: exactly `frames` frames of output (interleaved), as the device gets them.
    std::vector<float> render(std::int64_t frames);
    // The same into `out`, without allocating; an exception inside gives silence, logged once.
    void render_into(float* out, std::int64_t frames) noexcept;

    // Opens the output and starts pulling; a failure goes into error() and has_device() stays
    // false. UI thread.
    void start_device();
    // Closes the output (failures ignored); does nothing when none is open.
    void close();
    bool has_device() const { return stream_ != nullptr; }
    const QString& error() const { return error_; }
    void clear_error() { error_.clear(); }

    // The last 4,096 mono output samples (mean of left and right, before the clip), oldest
    // first. Each pull publishes a new buffer; a holder keeps a consistent one.
    std::shared_ptr<const Scope> scope() const;
    // `bars` heights from 0 to 1 of the scope's spectrum on a log scale from 40 Hz to 16 kHz.
    std::vector<double> spectrum(int bars = 40) const;

private:
    // The incoming song of a running crossfade.
    struct Next {
        Song pcm;
        std::int64_t pos = 0;  // next frame of it to mix
        double level = 1.0;
        std::int64_t total = 1;  // frames of the blend
        std::int64_t left = 1;   // frames of the blend not yet mixed
    };
    struct KeyState;
    struct Notifier;
    struct Spectrum;
    struct Section {
        double b0, b1, b2, a1, a2;
    };

    static void shift_blocks(std::shared_ptr<KeyState> ks, Song pcm, int key,
                             std::vector<int> order,
                             std::shared_ptr<std::atomic<std::int64_t>> current,
                             shifter::Factory make);
    void render_locked(float* out, std::int64_t frames);
    std::int64_t keyed(std::int64_t pos, std::int64_t frames, float* into);
    void mix_next(std::int64_t rows, std::int64_t frames);
    void finish_crossfade();
    void filter(std::int64_t rows);
    void reset_filter();
    void publish_scope(std::int64_t frames);
    void retire(Song song, std::shared_ptr<KeyState> key);
    // Joins the key-change workers that are done, or with `all` every one (after making them
    // stale). UI thread.
    void join_key_workers(bool all);

    Options options_;

    // Guarded by lock_ (the render pull holds it for a whole block).
    mutable std::mutex lock_;
    Song pcm_;
    bool ended_ = false;
    std::vector<double> gains_ = std::vector<double>(10, 0.0);
    bool eq_on_ = true;
    std::array<Section, 10> sos_{};
    int n_sections_ = 0;
    double zi_[10][2][2] = {};
    std::int64_t fade_total_ = 1;
    std::optional<Next> nx_;
    std::shared_ptr<KeyState> key_state_;
    // Working buffers of the pull, sized once (kChunk frames).
    std::vector<float> buf_;
    std::vector<float> inc_;
    std::vector<double> wide_;
    // Songs and keyed copies the pull let go of, released by the notifier thread.
    std::array<Song, 2> retired_songs_;
    std::array<std::shared_ptr<KeyState>, 2> retired_keys_;

    // Shared without the lock.
    std::atomic<std::int64_t> pos_{0};
    std::atomic<std::int64_t> frames_{0};
    std::atomic<bool> playing_{false};
    std::atomic<float> volume_{0.8f};
    std::atomic<float> level_{1.0f};
    std::atomic<std::int64_t> fade_left_{-1};  // -1: no fade
    std::atomic<bool> nx_set_{false};
    std::atomic<int> key_{0};
    std::shared_ptr<std::atomic<std::int64_t>> key_gen_;
    std::atomic<std::shared_ptr<const Scope>> scope_;
    std::array<std::shared_ptr<Scope>, 8> scope_pool_;

    // UI thread only.
    struct KeyWorker {
        std::thread thread;
        std::shared_ptr<KeyState> state;
    };
    std::vector<KeyWorker> key_workers_;
    QString error_;
    std::shared_ptr<output::Device> device_;
    std::unique_ptr<output::Stream> stream_;

    std::unique_ptr<Spectrum> spectrum_;
    std::unique_ptr<Notifier> notifier_;
};

}  // namespace engine
