#include "player/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "player/sound_libraries.h"

namespace engine {

const std::array<Preset, 19> PRESETS{{
    {"Flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Bass boost", {6, 5, 4, 2, 0, 0, 0, 0, 0, 0}},
    {"Vocals forward", {-2, -2, -1, 0, 2, 4, 4, 3, 1, 0}},
    {"Bright", {0, 0, 0, 0, 0, 1, 2, 4, 5, 5}},
    {"Warm", {3, 3, 2, 1, 0, 0, -1, -2, -2, -3}},
    {"Small speakers", {-4, -2, 0, 1, 2, 2, 2, 1, 0, -1}},
    {"Loudness", {5, 4, 2, 0, -1, -1, 0, 2, 4, 4}},
    {"Rock", {5, 4, 2, -1, -2, -1, 1, 3, 4, 4}},
    {"Metal", {5, 4, 3, 0, -3, -2, 1, 4, 5, 5}},
    {"Rap / Hip-hop", {7, 6, 4, 1, -1, -1, 1, 0, 1, 2}},
    {"Pop", {-1, 0, 2, 3, 4, 3, 1, 0, 0, -1}},
    {"Dance / EDM", {6, 5, 2, 0, -1, 0, 1, 3, 4, 3}},
    {"R&B / Soul", {4, 5, 3, 0, -1, 1, 2, 1, 2, 2}},
    {"Country", {1, 1, 0, 0, 1, 2, 3, 3, 2, 1}},
    {"Jazz", {3, 2, 1, 2, -1, -1, 0, 1, 2, 3}},
    {"Classical", {4, 3, 2, 1, -1, -1, 0, 2, 3, 4}},
    {"Acoustic", {3, 2, 1, 1, 2, 2, 3, 3, 2, 1}},
    {"Latin", {3, 2, 0, 0, -1, -1, -1, 0, 3, 4}},
    {"Late night (quiet)", {-3, -2, -1, 0, 1, 2, 2, 1, -1, -3}},
}};

const std::array<const char*, 6> NATIVE{".mp3", ".flac", ".wav", ".ogg", ".zip", ".cdg"};
const std::array<const char*, 4> MUSIC{".mp3", ".wav", ".ogg", ".flac"};

namespace {

constexpr std::int64_t kChunk = 16384;  // most frames one locked pass of the pull makes
constexpr double kPi = std::numbers::pi;

// Frames for a time in seconds, truncated toward zero, at least 1; NaN gives 1.
std::int64_t frames_for(double seconds) {
    const double f = seconds * RATE;
    if (!(f >= 1.0)) return 1;
    if (f > 1e15) return static_cast<std::int64_t>(1e15);
    return static_cast<std::int64_t>(f);
}

}  // namespace

std::array<double, 6> peaking(double f0, double gain_db, double q) {
    const double a = std::pow(10.0, gain_db / 40.0);
    const double w0 = 2.0 * kPi * f0 / RATE;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double b0 = 1.0 + alpha * a, b1 = -2.0 * std::cos(w0), b2 = 1.0 - alpha * a;
    const double a0 = 1.0 + alpha / a, a1 = -2.0 * std::cos(w0), a2 = 1.0 - alpha / a;
    return {b0 / a0, b1 / a0, b2 / a0, 1.0, a1 / a0, a2 / a0};
}

// ---- callbacks, off the device's thread ------------------------------------------------------

// One thread per engine that runs the callbacks, prints the pull's one failure message and
// lets go of songs the pull retired, so the pull itself never frees, prints or starts threads.
// The pull only bumps counters and wakes it.
struct Engine::Notifier {
    enum Kind { Switched = 0, Faded = 1, End = 2, Kinds = 3 };

    std::array<std::atomic<int>, Kinds> counts{};
    std::array<std::function<void()>, Kinds> callbacks;
    std::mutex callbacks_mutex;
    std::atomic<bool> retire{false};
    std::atomic<bool> logged{false};
    std::atomic<bool> log_pending{false};
    char log_text[256] = {};
    std::atomic<std::uint32_t> seq{0};
    std::atomic<bool> stop{false};
    std::thread thread;

    void wake() {
        seq.fetch_add(1, std::memory_order_release);
        seq.notify_one();
    }
    void post(Kind kind) {
        counts[kind].fetch_add(1, std::memory_order_relaxed);
        wake();
    }
    // Keeps the first failure's text for printing; later failures are not reported again.
    void log_once(const char* text) {
        if (logged.exchange(true)) return;
        std::snprintf(log_text, sizeof log_text, "%s", text);
        log_pending.store(true, std::memory_order_release);
        wake();
    }

    void run(Engine& engine) {
        std::uint32_t seen = 0;
        for (;;) {
            seq.wait(seen, std::memory_order_acquire);
            seen = seq.load(std::memory_order_acquire);
            if (stop.load()) return;
            if (retire.exchange(false)) {
                std::array<Song, 2> songs;
                std::array<std::shared_ptr<KeyState>, 2> keys;
                {
                    std::lock_guard<std::mutex> lock(engine.lock_);
                    songs.swap(engine.retired_songs_);
                    keys.swap(engine.retired_keys_);
                }
            }
            if (log_pending.exchange(false)) {
                std::fprintf(stderr, "audio engine: a pull failed and played silence: %s\n",
                             log_text);
            }
            for (int kind = 0; kind < Kinds; ++kind) {
                for (int n = counts[kind].exchange(0); n > 0; --n) {
                    std::function<void()> f;
                    {
                        std::lock_guard<std::mutex> lock(callbacks_mutex);
                        f = callbacks[kind];
                    }
                    if (!f) continue;
                    try {
                        f();
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "audio engine: a callback failed: %s\n", e.what());
                    } catch (...) {
                        std::fprintf(stderr, "audio engine: a callback failed\n");
                    }
                }
            }
        }
    }
};

// ---- key change state -------------------------------------------------------------------------

// One generation of the keyed copy. Published whole under the engine lock, so the pull never
// pairs the copy of one generation with the flags of another; the worker fills it without the
// engine lock. Frames of a block are written before its flag is set (release), and the pull reads
// a block only after seeing its flag (acquire). Seam blends rewrite frames that are already
// flagged: they hold `seam`, which the pull also holds while it copies keyed frames.
struct Engine::KeyState {
    std::int64_t generation = 0;
    Song pcm;  // the song this copy belongs to
    std::int64_t frames = 0;
    int n_blocks = 0;
    float* shifted = nullptr;  // frames x 2, zero-filled when made
    std::unique_ptr<std::atomic<bool>[]> ready;
    std::atomic<int> n_ready{0};
    std::atomic<bool> done{false};
    std::mutex seam;

    ~KeyState() { std::free(shifted); }
};

// ---- Engine ---------------------------------------------------------------------------------

struct Engine::Spectrum {
    std::mutex mutex;
    // Made at the first spectrum asked for, so an engine that never shows one never loads the
    // transform.
    const sound_libraries::Fft* fft = nullptr;
    kiss_fftr_cfg cfg = nullptr;
    std::array<float, kScopeSize> window{};
    std::array<float, kScopeSize> x{};
    std::array<kiss_fft_cpx, kScopeSize / 2 + 1> bins{};
    int bars = -1;  // the bar count bar_of_bin was made for
    std::array<int, kScopeSize / 2 + 1> bar_of_bin{};

    Spectrum() {
        for (int n = 0; n < kScopeSize; ++n) {
            window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * n / (kScopeSize - 1)));
        }
    }
    ~Spectrum() { kiss_fftr_free(cfg); }
};

Engine::Engine() : Engine(Options{}) {}

Engine::Engine(Options options)
    : options_(std::move(options)),
      buf_(kChunk * 2),
      inc_(kChunk * 2),
      wide_(kChunk * 2),
      key_gen_(std::make_shared<std::atomic<std::int64_t>>(0)),
      device_(options_.device),
      spectrum_(std::make_unique<Spectrum>()),
      notifier_(std::make_unique<Notifier>()) {
    if (!device_) device_ = output::system_device();
    if (!options_.shifter) options_.shifter = shifter::soundtouch();
    for (auto& s : scope_pool_) s = std::make_shared<Scope>(Scope{});
    scope_.store(scope_pool_[0]);
    notifier_->thread = std::thread([this] { notifier_->run(*this); });
}

Engine::~Engine() {
    close();
    join_key_workers(/*all=*/true);
    notifier_->stop.store(true);
    notifier_->wake();
    notifier_->thread.join();
}

void Engine::set_on_end(std::function<void()> f) {
    std::lock_guard<std::mutex> lock(notifier_->callbacks_mutex);
    notifier_->callbacks[Notifier::End] = std::move(f);
}
void Engine::set_on_faded(std::function<void()> f) {
    std::lock_guard<std::mutex> lock(notifier_->callbacks_mutex);
    notifier_->callbacks[Notifier::Faded] = std::move(f);
}
void Engine::set_on_switched(std::function<void()> f) {
    std::lock_guard<std::mutex> lock(notifier_->callbacks_mutex);
    notifier_->callbacks[Notifier::Switched] = std::move(f);
}

void Engine::load(Song pcm) {
    set_key(0);
    std::optional<Next> old_next;
    {
        std::lock_guard<std::mutex> lock(lock_);
        std::swap(pcm_, pcm);  // the old song is let go of after the lock
        frames_.store(pcm_ ? pcm_->frames() : 0);
        pos_.store(0);
        ended_ = false;
        fade_left_.store(-1);
        old_next.swap(nx_);
        nx_set_.store(false);
        reset_filter();
    }
}

double Engine::duration() const { return static_cast<double>(frames_.load()) / RATE; }
double Engine::position() const { return static_cast<double>(pos_.load()) / RATE; }

Song Engine::pcm() const {
    std::lock_guard<std::mutex> lock(lock_);
    return pcm_;
}

void Engine::seek(double seconds) {
    std::lock_guard<std::mutex> lock(lock_);
    const std::int64_t n = frames_.load();
    std::int64_t p = 0;
    if (n > 0 && !std::isnan(seconds)) {
        const double f = std::min(static_cast<double>(n - 1), seconds * RATE);
        p = f >= 0.0 ? static_cast<std::int64_t>(f) : 0;
    }
    pos_.store(p);
    ended_ = false;
    reset_filter();
}

// ---- equaliser --------------------------------------------------------------------------------

void Engine::set_eq(std::optional<std::vector<double>> gains, std::optional<bool> on) {
    std::lock_guard<std::mutex> lock(lock_);
    if (gains) gains_ = std::move(*gains);
    if (on) eq_on_ = *on;
    reset_filter();
}

std::vector<double> Engine::gains() const {
    std::lock_guard<std::mutex> lock(lock_);
    return gains_;
}

bool Engine::eq_on() const {
    std::lock_guard<std::mutex> lock(lock_);
    return eq_on_;
}

std::vector<std::array<double, 6>> Engine::eq_sections() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::array<double, 6>> out;
    for (int i = 0; i < n_sections_; ++i) {
        const Section& s = sos_[i];
        out.push_back({s.b0, s.b1, s.b2, 1.0, s.a1, s.a2});
    }
    return out;
}

// Caller holds lock_. Only bands more than 0.05 dB away from flat are filtered.
void Engine::reset_filter() {
    n_sections_ = 0;
    std::memset(zi_, 0, sizeof zi_);
    if (!eq_on_) return;
    const std::size_t n = std::min(BANDS.size(), gains_.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!(std::abs(gains_[i]) > 0.05)) continue;
        const auto c = peaking(BANDS[i], gains_[i]);
        sos_[n_sections_++] = Section{c[0], c[1], c[2], c[4], c[5]};
    }
}

// Runs the cascade over the first `rows` frames of buf_ in 64-bit floats (transposed direct
// form II per section and channel), carrying the state in zi_ from block to block.
void Engine::filter(std::int64_t rows) {
    double* w = wide_.data();
    const float* b = buf_.data();
    for (std::int64_t i = 0; i < rows * 2; ++i) w[i] = b[i];
    for (int k = 0; k < n_sections_; ++k) {
        const Section s = sos_[k];
        double l1 = zi_[k][0][0], l2 = zi_[k][1][0];
        double r1 = zi_[k][0][1], r2 = zi_[k][1][1];
        for (std::int64_t i = 0; i < rows; ++i) {
            const double xl = w[2 * i], xr = w[2 * i + 1];
            const double yl = s.b0 * xl + l1;
            const double yr = s.b0 * xr + r1;
            l1 = s.b1 * xl - s.a1 * yl + l2;
            r1 = s.b1 * xr - s.a1 * yr + r2;
            l2 = s.b2 * xl - s.a2 * yl;
            r2 = s.b2 * xr - s.a2 * yr;
            w[2 * i] = yl;
            w[2 * i + 1] = yr;
        }
        zi_[k][0][0] = l1;
        zi_[k][1][0] = l2;
        zi_[k][0][1] = r1;
        zi_[k][1][1] = r2;
    }
    float* out = buf_.data();
    for (std::int64_t i = 0; i < rows * 2; ++i) out[i] = static_cast<float>(w[i]);
}

// ---- fades and crossfade -------------------------------------------------------------------

bool Engine::fade_out(double seconds) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!playing_.load() || frames_.load() == 0) return false;
    fade_total_ = frames_for(seconds);
    fade_left_.store(fade_total_);
    return true;
}

void Engine::cancel_fade() { fade_left_.store(-1); }

bool Engine::crossfade_to(Song pcm, double seconds, double level) {
    std::optional<Next> old;
    std::lock_guard<std::mutex> lock(lock_);
    if (!playing_.load() || frames_.load() == 0 || !pcm || pcm->frames() == 0) return false;
    const std::int64_t total = frames_for(seconds);
    old.swap(nx_);
    nx_.emplace(Next{std::move(pcm), 0, level, total, total});
    nx_set_.store(true);
    return true;
}

// Blends the incoming song into buf_: `rows` outgoing frames (already levelled), padded with
// silence to `frames`. Caller holds lock_.
void Engine::mix_next(std::int64_t rows, std::int64_t frames) {
    Next& nx = *nx_;
    float* cur = buf_.data();
    std::fill(cur + rows * 2, cur + frames * 2, 0.0f);
    const std::int64_t inc_frames = nx.pcm->frames();
    const std::int64_t take = std::clamp<std::int64_t>(inc_frames - nx.pos, 0, frames);
    const float* inc = nx.pcm->samples.data() + nx.pos * 2;
    nx.pos += take;
    const double total = static_cast<double>(nx.total);
    const std::int64_t left = nx.left;
    for (std::int64_t i = 0; i < frames; ++i) {
        const double done = 1.0 - std::clamp((static_cast<double>(left - i)) / total, 0.0, 1.0);
        float g_out = 1.0f, g_in = 0.0f;
        if (done > 0.0) {
            g_out = static_cast<float>(std::cos(done * kPi / 2));
            g_in = static_cast<float>(std::sin(done * kPi / 2));
        }
        const float gain_in = static_cast<float>(nx.level * g_in);
        const float il = i < take ? inc[2 * i] : 0.0f;
        const float ir = i < take ? inc[2 * i + 1] : 0.0f;
        cur[2 * i] = cur[2 * i] * g_out + il * gain_in;
        cur[2 * i + 1] = cur[2 * i + 1] * g_out + ir * gain_in;
    }
    nx.left = left - frames;
}

// The incoming song becomes the current one, unkeyed, with its own level. Caller holds lock_;
// runs on the device's thread, so the outgoing song and keyed copy are handed to the notifier
// to be let go of.
void Engine::finish_crossfade() {
    Next nx = std::move(*nx_);
    nx_.reset();
    nx_set_.store(false);
    Song old = std::move(pcm_);
    pcm_ = std::move(nx.pcm);
    frames_.store(pcm_->frames());
    pos_.store(nx.pos);
    level_.store(static_cast<float>(nx.level));
    ended_ = false;
    key_.store(0);
    std::shared_ptr<KeyState> old_key = std::move(key_state_);
    key_gen_->fetch_add(1);
    retire(std::move(old), std::move(old_key));
    notifier_->post(Notifier::Switched);
}

void Engine::retire(Song song, std::shared_ptr<KeyState> key) {
    for (auto& slot : retired_songs_) {
        if (!slot && song) slot = std::move(song);
    }
    for (auto& slot : retired_keys_) {
        if (!slot && key) slot = std::move(key);
    }
    notifier_->retire.store(true);
    notifier_->wake();
    // Were both slots still taken, what is left goes here: rare, and only a release.
}

// ---- key change -------------------------------------------------------------------------------

bool Engine::key_available() const {
    try {
        return options_.shifter && options_.shifter(1) != nullptr;
    } catch (...) {
        return false;
    }
}

void Engine::set_key(int semitones) {
    Song song;
    std::int64_t pos = 0;
    std::shared_ptr<KeyState> old;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // The key already set, with its copy made for this song: stepping past the end of the
        // range lands here, and must not throw the song back to its own key while the worker
        // starts over.
        if (semitones == key_.load() &&
            (semitones == 0 || (key_state_ && key_state_->pcm == pcm_))) {
            return;
        }
        song = pcm_;
        pos = pos_.load();
    }
    const std::int64_t gen = key_gen_->fetch_add(1) + 1;
    const std::int64_t frames = song ? song->frames() : 0;
    if (semitones == 0 || frames == 0) {
        std::lock_guard<std::mutex> lock(lock_);
        key_.store(semitones);
        old = std::move(key_state_);
        return;
    }
    auto ks = std::make_shared<KeyState>();
    ks->generation = gen;
    ks->pcm = song;
    ks->frames = frames;
    ks->n_blocks = static_cast<int>((frames + BLOCK - 1) / BLOCK);
    ks->shifted = static_cast<float*>(std::calloc(static_cast<std::size_t>(frames) * 2, 4));
    if (ks->shifted == nullptr) throw std::bad_alloc();
    ks->ready = std::make_unique<std::atomic<bool>[]>(ks->n_blocks);
    for (int b = 0; b < ks->n_blocks; ++b) ks->ready[b].store(false);
    {
        // The key and its copy are published together, and only for the song they were made
        // for: a crossfade that switched songs meanwhile has already set the key back to 0.
        std::lock_guard<std::mutex> lock(lock_);
        if (pcm_ != song) return;
        key_.store(semitones);
        old = std::exchange(key_state_, ks);
    }
    const int start = static_cast<int>(pos / BLOCK);
    std::vector<int> order;
    for (int b = start; b < ks->n_blocks; ++b) order.push_back(b);
    for (int b = 0; b < std::min(start, ks->n_blocks); ++b) order.push_back(b);
    join_key_workers(/*all=*/false);
    key_workers_.push_back({std::thread(shift_blocks, ks, song, semitones, std::move(order),
                                        key_gen_, options_.shifter),
                            ks});
}

void Engine::join_key_workers(bool all) {
    if (all) key_gen_->fetch_add(1);  // every worker is stale from here and stops at its block
    std::erase_if(key_workers_, [all](KeyWorker& w) {
        if (!all && !w.state->done.load()) return false;
        w.thread.join();
        return true;
    });
}

Engine::KeyProgress Engine::key_progress() const {
    std::lock_guard<std::mutex> lock(lock_);
    if (!key_state_) return {};
    return {key_state_->n_ready.load(), key_state_->n_blocks, key_state_->done.load()};
}

// Shifts `pcm` block by block in `order` into the generation `ks`, blending each seam with a
// neighbour that is already done; stops as soon as `current` moves past the generation. Runs on
// its own thread, which the engine joins, and never touches the engine itself. Any failure leaves
// the blocks done so far keyed and the rest unshifted.
void Engine::shift_blocks(std::shared_ptr<KeyState> ks, Song pcm, int key, std::vector<int> order,
                          std::shared_ptr<std::atomic<std::int64_t>> current,
                          shifter::Factory make) {
    struct Done {
        KeyState& ks;
        ~Done() { ks.done.store(true); }
    } done{*ks};
    try {
        const auto shift = make(key);
        if (!shift) return;
        const std::int64_t n = pcm->frames();
        const float* src = pcm->samples.data();
        float* out = ks->shifted;
        std::vector<float> y;
        for (const int b : order) {
            if (current->load() != ks->generation) return;
            const std::int64_t s = b * Engine::BLOCK;
            const std::int64_t e = std::min((b + 1) * Engine::BLOCK, n);
            const std::int64_t a = std::max<std::int64_t>(0, s - Engine::PAD);
            const std::int64_t z = std::min(n, e + Engine::PAD);
            y.assign(static_cast<std::size_t>(z - a) * 2, 0.0f);
            shift->shift(src + a * 2, y.data(), z - a);
            if (current->load() != ks->generation) return;
            std::copy(y.begin() + (s - a) * 2, y.begin() + (e - a) * 2, out + s * 2);
            const std::int64_t f = std::min(Engine::FADE, e - s);
            const auto ramp = [f](std::int64_t i) {
                return f == 1 ? 0.0f : static_cast<float>(static_cast<double>(i) / (f - 1));
            };
            if (b > 0 && ks->ready[b - 1].load() && s - a >= f) {
                std::lock_guard<std::mutex> lock(ks->seam);
                for (std::int64_t i = 0; i < f; ++i) {
                    const float r = ramp(i);
                    float* o = out + (s - f + i) * 2;
                    const float* t = y.data() + (s - a - f + i) * 2;
                    o[0] = o[0] * (1.0f - r) + t[0] * r;
                    o[1] = o[1] * (1.0f - r) + t[1] * r;
                }
            }
            if (b + 1 < ks->n_blocks && ks->ready[b + 1].load() && z - e >= f) {
                std::lock_guard<std::mutex> lock(ks->seam);
                for (std::int64_t i = 0; i < f; ++i) {
                    const float r = ramp(i);
                    float* o = out + (e + i) * 2;
                    const float* t = y.data() + (e - a + i) * 2;
                    o[0] = t[0] * (1.0f - r) + o[0] * r;
                    o[1] = t[1] * (1.0f - r) + o[1] * r;
                }
            }
            ks->ready[b].store(true, std::memory_order_release);
            ks->n_ready.fetch_add(1);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "audio engine: key change stopped: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "audio engine: key change stopped\n");
    }
}

// Copies the song rows from `pos` (at most `frames`) into `into`: the keyed rows when a key is
// set and both blocks the rows touch are done in the copy made for this very song, else the
// plain rows. Returns the number of rows. Caller holds lock_.
std::int64_t Engine::keyed(std::int64_t pos, std::int64_t frames, float* into) {
    const std::int64_t n = pcm_->frames();
    const std::int64_t rows = std::clamp<std::int64_t>(n - pos, 0, frames);
    if (rows == 0) return 0;
    KeyState* ks = key_state_.get();
    if (key_.load() != 0 && ks != nullptr && ks->pcm == pcm_ && ks->frames == n) {
        const std::int64_t b0 = pos / BLOCK;
        const std::int64_t b1 = std::min<std::int64_t>((pos + rows - 1) / BLOCK, ks->n_blocks - 1);
        if (ks->ready[b0].load(std::memory_order_acquire) &&
            ks->ready[b1].load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> seam(ks->seam);
            std::memcpy(into, ks->shifted + pos * 2, static_cast<std::size_t>(rows) * 8);
            return rows;
        }
    }
    std::memcpy(into, pcm_->samples.data() + pos * 2, static_cast<std::size_t>(rows) * 8);
    return rows;
}

// ---- the render pull ------------------------------------------------------------------------

std::vector<float> Engine::render(std::int64_t frames) {
    std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)) * 2);
    render_into(out.data(), frames);
    return out;
}

void Engine::render_into(float* out, std::int64_t frames) noexcept {
    for (std::int64_t at = 0; at < frames; at += kChunk) {
        const std::int64_t n = std::min(kChunk, frames - at);
        try {
            std::lock_guard<std::mutex> lock(lock_);
            render_locked(out + at * 2, n);
        } catch (const std::exception& e) {
            std::fill(out + at * 2, out + (at + n) * 2, 0.0f);
            notifier_->log_once(e.what());
        } catch (...) {
            std::fill(out + at * 2, out + (at + n) * 2, 0.0f);
            notifier_->log_once("unknown failure");
        }
    }
}

// One block of the pull, in this order: song frames (keyed where ready), levelling, crossfade
// blend, equaliser, volume, crossfade switch, fade-out, end of song, scope, clip.
void Engine::render_locked(float* out, std::int64_t frames) {
    if (options_.pull_probe) options_.pull_probe();
    float* b = buf_.data();
    if (!playing_.load() || !pcm_ || frames_.load() == 0) {
        std::fill(b, b + frames * 2, 0.0f);
    } else {
        std::int64_t rows = keyed(pos_.load(), frames, b);
        pos_.fetch_add(rows);
        const float level = level_.load();
        for (std::int64_t i = 0; i < rows * 2; ++i) b[i] *= level;
        if (nx_) {
            mix_next(rows, frames);
            rows = frames;
        }
        if (n_sections_ > 0 && rows > 0) filter(rows);
        const float volume = volume_.load();
        for (std::int64_t i = 0; i < rows * 2; ++i) b[i] *= volume;
        if (nx_ && nx_->left <= 0) finish_crossfade();

        // A fade that runs out, or meets the end of the song, stops and rewinds: the stop the
        // host asked for, so the song's end is not reported on top of it (which would start
        // the next song) and the end report stays armed for the rewound song.
        const bool short_block = rows < frames;
        bool faded = false;
        std::int64_t fl = fade_left_.load();
        if (fl >= 0 && (rows >= 1 || short_block)) {
            if (rows >= 1) {
                const double total = static_cast<double>(fade_total_);
                const double a = static_cast<double>(fl) / total;
                const double z = static_cast<double>(std::max<std::int64_t>(0, fl - rows)) / total;
                const double step = rows > 1 ? (z - a) / static_cast<double>(rows - 1) : 0.0;
                for (std::int64_t i = 0; i < rows; ++i) {
                    const float g =
                        static_cast<float>(i == rows - 1 && rows > 1 ? z : a + step * i);
                    b[2 * i] *= g;
                    b[2 * i + 1] *= g;
                }
            }
            const std::int64_t left = fl - rows;
            const bool ends = left <= 0 || short_block;
            // A cancel meanwhile wins: the block is ramped, but the fade is over without a stop.
            if (fade_left_.compare_exchange_strong(fl, ends ? -1 : left)) faded = ends;
        }
        if (faded) {
            playing_.store(false);
            pos_.store(0);
            ended_ = false;
            notifier_->post(Notifier::Faded);
        }
        if (short_block) {
            std::fill(b + rows * 2, b + frames * 2, 0.0f);
            if (!faded) {
                playing_.store(false);
                if (!ended_) {
                    ended_ = true;
                    notifier_->post(Notifier::End);
                }
            }
        }
    }
    publish_scope(frames);
    for (std::int64_t i = 0; i < frames * 2; ++i) out[i] = std::clamp(b[i], -1.0f, 1.0f);
}

// Publishes the newest 4,096 mono output values as a new scope buffer, taken from a pool of
// buffers that no reader holds, so the pull never allocates and never changes a buffer that a
// reader may hold. Caller holds lock_.
void Engine::publish_scope(std::int64_t frames) {
    const std::shared_ptr<const Scope> cur = scope_.load();
    Scope* dst = nullptr;
    std::size_t slot = 0;
    for (; slot < scope_pool_.size(); ++slot) {
        if (scope_pool_[slot].get() != cur.get() && scope_pool_[slot].use_count() == 1) {
            dst = scope_pool_[slot].get();
            break;
        }
    }
    if (dst == nullptr) return;  // every buffer held by readers: keep the old one this time
    const float* b = buf_.data();
    const std::int64_t keep = std::max<std::int64_t>(0, kScopeSize - frames);
    std::copy(cur->begin() + (kScopeSize - keep), cur->end(), dst->begin());
    const std::int64_t first = frames - (kScopeSize - keep);
    for (std::int64_t i = keep; i < kScopeSize; ++i) {
        const std::int64_t row = first + (i - keep);
        (*dst)[i] = (b[2 * row] + b[2 * row + 1]) / 2.0f;
    }
    scope_.store(scope_pool_[slot]);
}

std::shared_ptr<const Scope> Engine::scope() const { return scope_.load(); }

// ---- device ---------------------------------------------------------------------------------

void Engine::start_device() {
    if (stream_) return;
    try {
        stream_ =
            device_->open([this](float* out, std::int64_t frames) { render_into(out, frames); });
    } catch (const std::exception& e) {
        stream_.reset();
        error_ = QString::fromUtf8(e.what());
    }
}

void Engine::close() {
    if (!stream_) return;
    try {
        stream_->close();
    } catch (...) {
        // A failing close still leaves no device.
    }
    stream_.reset();
}

// ---- spectrum -------------------------------------------------------------------------------

std::vector<double> Engine::spectrum(int bars) const {
    std::vector<double> out(static_cast<std::size_t>(std::max(bars, 0)), 0.0);
    if (bars <= 0) return out;
    const std::shared_ptr<const Scope> sc = scope();
    Spectrum& sp = *spectrum_;
    std::lock_guard<std::mutex> lock(sp.mutex);
    if (sp.cfg == nullptr) {
        try {
            sp.fft = &sound_libraries::fft();
            sp.cfg = sp.fft->alloc(kScopeSize, 0, nullptr, nullptr);
        } catch (const std::runtime_error&) {
            // Without the transform the bars stay flat; the next call tries again.
        }
        if (sp.cfg == nullptr) return out;
    }
    for (int n = 0; n < kScopeSize; ++n) sp.x[n] = (*sc)[n] * sp.window[n];
    sp.fft->fftr(sp.cfg, sp.x.data(), sp.bins.data());
    if (sp.bars != bars) {  // which bar each bin belongs to, for this number of bars
        sp.bars = bars;
        std::vector<double> edges(static_cast<std::size_t>(bars) + 1);
        for (int i = 0; i <= bars; ++i) {
            edges[i] = 40.0 * std::pow(400.0, static_cast<double>(i) / bars);
        }
        int bar = 0;
        for (int k = 0; k <= kScopeSize / 2; ++k) {
            const double f = static_cast<double>(k) * RATE / kScopeSize;
            while (bar < bars && f >= edges[bar + 1]) ++bar;
            sp.bar_of_bin[k] = f < edges[0] || bar >= bars ? -1 : bar;
        }
    }
    for (int k = 0; k <= kScopeSize / 2; ++k) {
        const int bar = sp.bar_of_bin[k];
        if (bar < 0) continue;
        const double re = sp.bins[k].r, im = sp.bins[k].i;
        out[bar] = std::max(out[bar], re * re + im * im);
    }
    for (double& v : out) v = std::sqrt(v) / (kScopeSize / 4.0);
    for (double& v : out) {
        const double db = 20.0 * std::log10(v + 1e-6);
        v = std::clamp((db + 60.0) / 60.0, 0.0, 1.0);
    }
    return out;
}

}  // namespace engine
