/*
 * Measures how loud songs sound and keeps the results in a database table beside each file's size
 * and time. A measurement runs from a decoder or an FFmpeg pipe into a Meter, which filters the
 * samples and sums their power in overlapping blocks; the result then leaves out the quiet blocks.
 * Table rows count only while size and time still match, which is how the work list and the
 * lookups spot a changed file. The scan runs measurements on worker threads, while the thread
 * calling next() feeds the queue and collects the results. Files with the built-in sound endings
 * need set_decoder() to have been called first, or they get no measurement.
 */
#include "core/songs/loudness.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/child.h"
#include "core/base/config.h"
#include "core/base/text.h"
#include "core/library/db.h"

namespace loudness {

const std::array<Target, 3> TARGETS{{
    {"Quiet room (-18)", -18.0},
    {"Standard (-16)", -16.0},
    {"Loud bar (-14)", -14.0},
}};

const std::array<const char*, 5> AUDIO{".mp3", ".wav", ".ogg", ".flac", ".zip"};

namespace {

// The standard's two filters as analogue prototypes (corner, quality, gain), from which its
// 48,000 Hz coefficients follow exactly; any other rate gets the same curve.
Sections design(int sr) {
    // A rate too low for the shelf's corner keeps the corner below its half.
    const auto tangent = [&](double hz) {
        // Above half the rate the tangent turns negative and the filter would be useless, hence
        // the cap: at a rate of 3,000 Hz the 1,682 Hz corner becomes 1,350 Hz.
        return std::tan(std::numbers::pi * std::min(hz, 0.45 * sr) / sr);
    };
    // Each section holds three feed-forward and then three feedback coefficients, already divided
    // so that the first feedback one is 1; weigh() therefore skips index 3.
    Sections s{};
    {
        // High-pass section, run first. Its feed-forward part stays at 1, -2, 1 without the
        // division by d, as the standard has it, so dividing it too would shift every reading.
        const double q = 0.5003270373238773;
        const double k = tangent(38.13547087602444);
        const double d = 1.0 + k / q + k * k;
        s[0] = {1.0, -2.0, 1.0, 1.0, 2.0 * (k * k - 1.0) / d, (1.0 - k / q + k * k) / d};
    }
    {
        // High shelf, run second: gain 1 at the lowest frequencies, rising to vh, about 1.585 or 4
        // dB, at the top.
        const double q = 0.7071752369554196;
        const double k = tangent(1681.974450955533);
        const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double d = 1.0 + k / q + k * k;
        s[1] = {(vh + vb * k / q + k * k) / d, 2.0 * (k * k - vh) / d,
                (vh - vb * k / q + k * k) / d, 1.0,
                2.0 * (k * k - 1.0) / d,       (1.0 - k / q + k * k) / d};
    }
    return s;
}

// The pointer is borrowed and nothing here deletes it, so a decoder must outlive the measurements
// that use it. It is atomic because scan workers load it from their own threads.
std::atomic<const Decoder*> g_decoder{nullptr};

// What FFmpeg's WAV header says of the samples after it.
struct WavLayout {
    int channels = 0;
    int rate = 0;
    std::vector<double> weights;  // each channel's weight in the loudness sum
};

// Reads up to four little-endian bytes, last byte first: 44 AC 00 00 gives 0xAC44, or 44,100. The
// cast to unsigned keeps a byte of 0x80 or more from spreading its sign into the higher bits.
std::uint32_t le(const char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
}

// The layout of a 32-bit float WAV header at the start of `bytes`, and in `data` where its
// samples begin; none while the header is not whole yet. `bad` is set for a header that is not
// one of 1 to Meter::MAX_CHANNELS float channels. Each channel counts with the standard's
// weight for its speaker; a mono file counts on both speakers, as it plays.
std::optional<WavLayout> wav_layout(const QByteArray& bytes, qsizetype& data, bool& bad) {
    const char* b = bytes.constData();
    const qsizetype n = bytes.size();
    // The file starts with "RIFF", a size and "WAVE", 12 bytes in all. The size is not read, since
    // a writer to a pipe cannot go back and fill it in.
    if (n < 12) return std::nullopt;
    if (std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) {
        bad = true;
        return std::nullopt;
    }
    std::optional<WavLayout> layout;
    // Stays 0 for a plain header, and then every channel keeps weight 1 unless the file is mono.
    std::uint32_t mask = 0;
    // Walks the chunks from the start on each call, so the caller must keep all the bytes until a
    // layout comes back.
    for (qsizetype at = 12;;) {
        if (at + 8 > n) return std::nullopt;  // the chunk's head is not whole yet
        const std::uint32_t size = le(b + at + 4, 4);
        if (std::memcmp(b + at, "data", 4) == 0) {
            // Samples before a format chunk cannot be read, so this counts as a bad header. The
            // size of the data chunk is not used either: samples run until the output ends.
            if (!layout) break;
            data = at + 8;
            // Speakers in the order of the mask's bits; any past them count 1.
            for (int bit = 0, c = 0; bit < 32 && c < layout->channels; ++bit) {
                // Channels are stored in the order of the set bits, so c moves on only at a set
                // bit. For mask 0x3F the six weights become 1, 1, 1, 0, 1.41, 1.41.
                if (!(mask & (1u << bit))) continue;
                constexpr std::uint32_t kLowFrequency = 0x8;
                // Back left, back right, back centre, side left, side right, the top backs.
                constexpr std::uint32_t kSurround =
                    0x10 | 0x20 | 0x100 | 0x200 | 0x400 | 0x8000 | 0x10000 | 0x20000;
                const std::uint32_t speaker = 1u << bit;
                layout->weights[static_cast<std::size_t>(c++)] = speaker == kLowFrequency ? 0.0
                                                                 : (speaker & kSurround)  ? 1.41
                                                                                          : 1.0;
            }
            // The same signal from two speakers has twice the summed power, so mono reads about 3
            // dB higher than a single channel would.
            if (layout->channels == 1) layout->weights[0] = 2.0;
            return layout;
        }
        // Chunks are padded to an even length: one of 5 bytes takes 6 after its 8-byte head.
        // Without the padding byte the next head would be read one byte off.
        const qsizetype next = at + 8 + static_cast<qsizetype>(size) + (size & 1);
        if (next > n) return std::nullopt;  // the chunk is not whole yet
        if (std::memcmp(b + at, "fmt ", 4) == 0 && size >= 16) {
            const char* f = b + at + 8;
            const std::uint32_t tag = le(f, 2);
            const int channels = static_cast<int>(le(f + 2, 2));
            const int bits = static_cast<int>(le(f + 14, 2));
            // The extensible form keeps the speaker mask at byte 20 and the real sample format at
            // byte 24, so both are read only when the chunk has its full 40 bytes.
            const bool extensible = tag == 0xFFFE && size >= 40;
            if (extensible) mask = le(f + 20, 4);
            const bool is_float = tag == 3 || (extensible && le(f + 24, 2) == 3);
            // Runs before the weights are allocated, so a channel count of 0 or above the meter's
            // room never reaches them.
            if (!is_float || bits != 32 || channels < 1 || channels > Meter::MAX_CHANNELS) break;
            layout = WavLayout{channels, static_cast<int>(le(f + 4, 4)),
                               std::vector<double>(static_cast<std::size_t>(channels), 1.0)};
        }
        at = next;
    }
    bad = true;
    return std::nullopt;
}

// The ending in lower case with its dot, or empty when only dots stand before it: "Song.Live.MP3"
// gives ".mp3", while ".mp3" and "..mp3" give nothing.
QString lower_extension(const QString& path) {
    const qsizetype slash =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return {};
    for (qsizetype i = 0; i < dot; ++i) {
        if (name[i] != QLatin1Char('.')) return name.mid(dot).toLower();
    }
    return {};
}

}  // namespace

Sections weights(int sr) { return design(sr); }

// ---- Meter -----------------------------------------------------------------------------------

Meter::Meter(int sr)
    : sr_(sr),
      blk_(static_cast<std::int64_t>(0.4 * sr)),
      hop_(static_cast<std::int64_t>(0.1 * sr)),
      sections_(design(sr)) {
    // Every channel counts in full until set_layout() gives other weights.
    w_.fill(1.0);
}

void Meter::set_layout(int sr, const std::vector<double>& channel_weights) {
    // Once samples are in, the filter state, the running sum and the open blocks all belong to the
    // old rate, so a new layout is refused after the first feed().
    if (channels_ != 0 || channel_weights.size() > static_cast<std::size_t>(MAX_CHANNELS))
        throw std::invalid_argument("loudness meter: layout set too late or too wide");
    sr_ = sr;
    // Blocks last 400 ms and a new one starts every 100 ms. At 48,000 Hz that is 19,200 and 4,800
    // frames, so up to four blocks overlap.
    blk_ = static_cast<std::int64_t>(0.4 * sr);
    hop_ = static_cast<std::int64_t>(0.1 * sr);
    sections_ = design(sr);
    w_.fill(1.0);
    std::copy(channel_weights.begin(), channel_weights.end(), w_.begin());
}

void Meter::feed(const float* samples, std::size_t frames, int channels) {
    // The filter state is kept per channel across calls, so the channel count is fixed by the
    // first call.
    if (channels < 1 || channels > MAX_CHANNELS || (channels_ != 0 && channels != channels_))
        throw std::invalid_argument("loudness meter: wrong number of channels");
    channels_ = channels;
    std::size_t k = 0;
    // Each pass opens and closes the blocks due at frame n_, then weighs the frames up to the next
    // such point in one run. At 48,000 Hz the runs end at 4,800, 9,600, 14,400 and 19,200, where
    // the first block closes and the fifth opens.
    while (k < frames) {
        // Before frame n_ is added, sum_ is the sum of squares of the frames before it.
        if (n_ == next_start_ && hop_ > 0) {
            // An open block is just its first frame and the sum at that moment.
            open_.emplace_back(n_, sum_);
            next_start_ += hop_;
        }
        if (!open_.empty() && open_.front().first + blk_ == n_) {
            // The block's mean power is the growth of the sum since it opened, divided by its
            // length, so overlapping blocks need no second pass over the samples. Starts are one
            // hop apart, so at most one block ends at a given frame.
            blocks_.push_back((sum_ - open_.front().second) / static_cast<double>(blk_));
            open_.pop_front();
        }
        // The frames up to the next block start or end need no look at the blocks.
        std::int64_t until = hop_ > 0 ? next_start_ : std::numeric_limits<std::int64_t>::max();
        // Both limits lie beyond n_ here, because a block that starts or ends at n_ was handled
        // above. The run is thus at least one frame and the loop moves on.
        if (!open_.empty()) until = std::min(until, open_.front().first + blk_);
        const std::size_t run =
            static_cast<std::size_t>(std::min<std::int64_t>(until - n_, frames - k));
        const float* at = samples + k * static_cast<std::size_t>(channels);
        // Mono and stereo get a channel count fixed at compile time; other counts share the
        // general version.
        switch (channels) {
            case 1:
                weigh<1>(at, run, channels);
                break;
            case 2:
                weigh<2>(at, run, channels);
                break;
            default:
                weigh<0>(at, run, channels);
                break;
        }
        n_ += static_cast<std::int64_t>(run);
        k += run;
    }
}

// Weights `frames` frames, each channel through its own cascade, and adds every channel's
// squares, times its weight, to the running sum. C is the channel count, or 0 for `channels`.
template <int C>
void Meter::weigh(const float* samples, std::size_t frames, int channels) {
    const auto& h = sections_[0];
    const auto& s = sections_[1];
    const int count = C > 0 ? C : channels;
    const auto used = static_cast<std::size_t>(count);
    constexpr std::size_t kRoom = C > 0 ? C : MAX_CHANNELS;
    // Works on local copies of the filter state and weights. Only the first `used` entries are
    // filled, and the loops below touch no others.
    std::array<std::array<double, 4>, kRoom> z;
    std::array<double, kRoom> w;
    std::copy(z_.begin(), z_.begin() + static_cast<std::ptrdiff_t>(used), z.begin());
    std::copy(w_.begin(), w_.begin() + static_cast<std::ptrdiff_t>(used), w.begin());
    double sum = sum_;
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = samples + f * used;
        double power = 0.0;
        for (std::size_t c = 0; c < used; ++c) {
            auto& zc = z[c];
            const double x = frame[c];
            // Each section keeps two delay values: zc[0] and zc[1] for the high-pass, zc[2] and
            // zc[3] for the shelf, which takes the high-pass output y0. The order of the lines
            // matters, as each update reads the next delay value before it is overwritten.
            const double y0 = h[0] * x + zc[0];
            zc[0] = h[1] * x - h[4] * y0 + zc[1];
            zc[1] = h[2] * x - h[5] * y0;
            const double y1 = s[0] * y0 + zc[2];
            zc[2] = s[1] * y0 - s[4] * y1 + zc[3];
            zc[3] = s[2] * y0 - s[5] * y1;
            power += w[c] * (y1 * y1);
        }
        sum += power;
    }
    // Stored back so that the filters carry on in the next run. Starting from zero would put a
    // false click at every block edge.
    std::copy(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(used), z_.begin());
    sum_ = sum;
}

Measurement Meter::result() const {
    // Less than one second of sound, or a rate too low to give whole blocks, counts as silence at
    // -70.
    if (n_ < sr_ || blk_ <= 0 || hop_ <= 0) return {-70.0, peak_};
    std::vector<double> kept;
    kept.reserve(blocks_.size());
    for (const double ms : blocks_) {
        // First gate: blocks at -70 or below are dropped. The 1e-12 keeps the logarithm away from
        // zero, so digital silence reads about -120.7 and falls out here.
        if (-0.691 + 10.0 * std::log10(ms + 1e-12) > -70.0) kept.push_back(ms);
    }
    if (kept.empty()) return {-70.0, peak_};
    double total = 0.0;
    for (const double ms : kept) total += ms;
    // Second gate: 10 below the loudness of the average power of the kept blocks. Powers 0.1 and
    // 0.001 average 0.0505, or about -13.0, so the gate is about -23.7; the second block, at
    // -30.7, drops out and the result is -10.7.
    const double rel = -0.691 + 10.0 * std::log10(total / static_cast<double>(kept.size())) - 10.0;
    double gated = 0.0;
    std::size_t count = 0;
    for (const double ms : kept) {
        if (-0.691 + 10.0 * std::log10(ms + 1e-12) > rel) {
            gated += ms;
            ++count;
        }
    }
    // For finite powers the count is at least 1, since the loudest kept block is no lower than the
    // average and so passes a gate 10 below it.
    return {-0.691 + 10.0 * std::log10(gated / static_cast<double>(count) + 1e-12), peak_};
}

Measurement lufs_of(const float* mono, std::size_t n, int sr) {
    Meter meter(sr);
    float p = 0.0f;
    // feed() does not look for peaks, so whoever feeds a meter finds them and passes them to
    // peak().
    for (std::size_t i = 0; i < n; ++i) p = std::max(p, std::abs(mono[i]));
    meter.peak(p);
    // Comparing sizes needs max(): a negative rate turned into an unsigned number would be huge.
    if (n >= static_cast<std::size_t>(std::max(sr, 0)))
        meter.feed(mono, n);
    else
        return {-70.0, static_cast<double>(p)};
    return meter.result();
}

// Storing null takes the decoder away, and measure() then answers none for the built-in sound
// endings.
void set_decoder(const Decoder* d) { g_decoder.store(d); }
const Decoder* decoder() { return g_decoder.load(); }

std::optional<Measurement> measure(const QString& path, const QString& ffmpeg,
                                   const core::ShouldStop& should_stop) {
    const QString ext = lower_extension(path);
    // SR is only the starting rate; the FFmpeg route below replaces it with the file's own before
    // the first sample is fed.
    Meter meter(SR);
    if (std::find_if(AUDIO.begin(), AUDIO.end(),
                     [&](const char* e) { return ext == QLatin1String(e); }) != AUDIO.end()) {
        const Decoder* d = decoder();
        // A failed or stopped decode gives no measurement at all, even if the meter already holds
        // part of the song.
        if (d == nullptr || !d->stream(path, meter, should_stop)) return std::nullopt;
        return meter.result();
    }
    if (ffmpeg.isEmpty()) return std::nullopt;
    // FFmpeg hands over every channel at the file's own rate as 32-bit float WAV, whose header
    // tells the channels, their speakers and the rate.
    child::Run run;
    run.program = ffmpeg;
    run.args = {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                QStringLiteral("-i"),           path,
                QStringLiteral("-vn"),          QStringLiteral("-map_metadata"),
                QStringLiteral("-1"),           QStringLiteral("-c:a"),
                QStringLiteral("pcm_f32le"),    QStringLiteral("-f"),
                QStringLiteral("wav"),          QStringLiteral("-")};
    // A file that takes FFmpeg over five minutes ends without a measurement.
    run.timeout_ms = 300 * 1000;
    run.should_stop = should_stop;
    QByteArray carry;  // the header until it is whole, then a frame split between two pieces
    std::optional<WavLayout> layout;
    bool bad = false;
    std::vector<float> piece;
    std::int64_t frames = 0;
    run.on_stdout = [&](QByteArrayView chunk) {
        carry.append(chunk.data(), chunk.size());
        if (!layout) {
            qsizetype data = 0;
            layout = wav_layout(carry, data, bad);
            if (bad) return false;
            if (!layout) return true;
            // With the header gone, carry starts exactly at the first sample, and from here on it
            // holds only samples.
            carry.remove(0, data);
            meter.set_layout(layout->rate, layout->weights);
        }
        const auto channels = static_cast<std::size_t>(layout->channels);
        // Only whole frames are fed. In stereo a frame is 8 bytes, so 20 bytes give 2 frames and
        // the last 4 wait for the next piece.
        const std::size_t count = static_cast<std::size_t>(carry.size()) / (4 * channels);
        if (count == 0) return true;
        piece.resize(count * channels);
        std::memcpy(piece.data(), carry.constData(), piece.size() * 4);  // little-endian floats
        float peak = 0.0f;
        for (const float x : piece) peak = std::max(peak, std::abs(x));
        meter.peak(peak);
        meter.feed(piece.data(), count, layout->channels);
        frames += static_cast<std::int64_t>(count);
        carry.remove(0, static_cast<qsizetype>(piece.size() * 4));
        return true;
    };
    const child::Outcome out = child::run(run);
    // A run that did not end cleanly may have covered only part of the song, so its figures are
    // dropped. Zero frames means a header with no sound after it.
    if (bad || !out.started || out.stopped || out.timed_out || out.crashed || out.exit_code != 0 ||
        frames == 0) {
        return std::nullopt;
    }
    return meter.result();
}

double gain_db(std::optional<double> lufs, std::optional<double> peak, double target) {
    // An unmeasured or nearly silent song plays unchanged, as its loudness gives nothing to aim
    // from.
    if (!lufs || *lufs <= -60.0) return 0.0;
    double g = std::clamp(target - *lufs, MAX_CUT, MAX_BOOST);
    // A boost may bring the peak to at most 0.5 dB over full scale. With a peak of 0.8 the room is
    // 1.94 + 0.5, so a 6 dB boost becomes 2.44 dB. Cuts skip this, since they only lower the peak.
    if (peak && *peak > 0.0 && g > 0.0) g = std::min(g, -20.0 * std::log10(*peak) + 0.5);
    return g;
}

// ---- the table -------------------------------------------------------------------------------

std::optional<Stamp> stamp(const QString& path) {
    QFileInfo info(path);
    if (!info.exists() || info.isDir()) return std::nullopt;
    const QDateTime t = info.lastModified();
    if (!t.isValid()) return std::nullopt;
    // Time is in seconds with the milliseconds as a fraction, so 1,500 ms is stored as 1.5.
    return Stamp{info.size(), static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0};
}

void ensure_table(db::Connection& con) {
    db::Transaction tx(con);
    con.begin();
    con.exec(
        QStringLiteral("CREATE TABLE IF NOT EXISTS loudness(path TEXT PRIMARY KEY, "
                       "size INTEGER, mtime REAL, lufs REAL, peak REAL)"));
    tx.commit();
}

std::optional<Measurement> lookup(db::Connection& con, const QString& path) {
    db::Statement& st =
        con.cached(QStringLiteral("SELECT lufs, peak, size, mtime FROM loudness WHERE path=?"));
    st.bind(1, path);
    if (!st.step()) return std::nullopt;
    const Measurement m{st.real(0), st.real(1)};
    const std::int64_t size = st.int64(2);
    const double mtime = st.real(3);
    // The columns are read out before this, because the reset ends the row. It also frees the
    // cached statement for its next use.
    st.reset();
    const auto now = stamp(path);
    // The times may differ by up to a second, but the sizes must be equal. A stale row is only
    // ignored here; it stays until save() replaces it.
    if (!now || now->size != size || std::abs(now->mtime - mtime) > 1.0) return std::nullopt;
    return m;
}

void save(db::Connection& con, const QString& path, double lufs, double peak,
          const std::optional<Stamp>& before) {
    // Stores the stamp as it is now, and nothing when the file has gone. The path is the key, so a
    // new measurement replaces the old row.
    const auto now = stamp(path);
    if (!now) return;
    // A file rewritten while it was measured keeps no measurement of its old content.
    if (before && (before->size != now->size || before->mtime != now->mtime)) return;
    db::Transaction tx(con);
    con.cached(QStringLiteral("INSERT OR REPLACE INTO loudness(path, size, mtime, lufs, peak) "
                              "VALUES (?,?,?,?,?)"))
        .bind(1, path)
        .bind(2, now->size)
        .bind(3, now->mtime)
        .bind(4, lufs)
        .bind(5, peak)
        .run();
    tx.commit();
}

std::vector<QString> todo(db::Connection& con, bool include_video) {
    ensure_table(con);
    // The stored stamps keyed by each path's bytes as stored: a whole library's worth of rows is
    // compared without making a text of each; only the paths returned become texts.
    std::string bytes;
    // Lengths are kept instead of views, because `bytes` may move in memory each time it grows.
    std::vector<std::pair<std::size_t, Stamp>> rows;
    {
        db::Statement st = con.prepare(QStringLiteral("SELECT path, size, mtime FROM loudness"));
        while (st.step()) {
            const std::string_view path = st.utf8(0);
            rows.emplace_back(path.size(), Stamp{st.int64(1), st.real(2)});
            bytes.append(path);
        }
    }
    // The keys point into `bytes`, which must not change from here on while the map is in use.
    std::unordered_map<std::string_view, Stamp> stored;
    stored.reserve(rows.size());
    std::size_t at = 0;
    for (const auto& [length, stamp] : rows) {
        stored.emplace(std::string_view(bytes).substr(at, length), stamp);
        at += length;
    }
    std::vector<std::string> wanted;
    for (const char* e : AUDIO) wanted.emplace_back(e);
    if (include_video) {
        for (const QString& e : config::VIDEO_EXTS) wanted.push_back(e.toUtf8().toStdString());
        // These sound endings are not in AUDIO, so measure() sends them to FFmpeg, and they are
        // asked for together with the video ones.
        for (const char* e : {".m4a", ".wma", ".aac"}) wanted.emplace_back(e);
    }
    std::vector<QString> out;
    std::string ext;
    // ".cdg" is never wanted, so the broken and wanted tests are all that is needed here.
    db::Statement st = con.prepare(
        QStringLiteral("SELECT path, ext, size, mtime FROM files WHERE status != 'broken'"));
    while (st.step()) {
        // When ascii_lower() declines an ending, Qt's slower lower-casing does the work.
        if (!text::ascii_lower(st.utf8(1), ext)) ext = st.text(1).toLower().toUtf8().toStdString();
        if (std::find(wanted.begin(), wanted.end(), ext) == wanted.end()) continue;
        const std::string_view path = st.utf8(0);
        // Compares with the size and time in the files table, not with the disk, so building the
        // list opens no file. The tolerance is the one lookup() uses.
        if (const auto it = stored.find(path); it != stored.end() &&
                                               it->second.size == st.int64(2) &&
                                               std::abs(it->second.mtime - st.real(3)) <= 1.0) {
            continue;
        }
        out.push_back(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
    }
    return out;
}

Summary summary(db::Connection& con, double target) {
    ensure_table(con);
    // Which measurements still name an indexed file: both tables' path indexes walked side by
    // side in path order (SQLite's BINARY order is the bytes' order), instead of a search of the
    // files index for each measurement.
    std::vector<std::int64_t> indexed;
    {
        db::Statement measured = con.prepare(QStringLiteral(
            "SELECT rowid, path FROM loudness WHERE path IS NOT NULL ORDER BY path"));
        db::Statement files = con.prepare(
            QStringLiteral("SELECT path FROM files WHERE path IS NOT NULL ORDER BY path"));
        bool more = files.step();
        // For files a, c, d and measurements b, c: b moves the files on to c and finds no match,
        // then c matches and its rowid is kept. Once the files run out, no later measurement can
        // match.
        while (more && measured.step()) {
            const std::string_view path = measured.utf8(1);
            int order = 0;
            while (more && (order = files.utf8(0).compare(path)) < 0) more = files.step();
            if (more && order == 0) indexed.push_back(measured.int64(0));
        }
        measured.reset();
        files.reset();
    }
    // The rowids were gathered in path order; the binary search below needs them in number order.
    std::sort(indexed.begin(), indexed.end());
    // Row order of the table, as a join led by it gives; equal values keep it below.
    struct Value {
        std::int64_t rowid;
        double lufs;
        double peak;
    };
    std::vector<Value> values;
    values.reserve(indexed.size());
    {
        // Leaves out the songs that gain_db() does not touch for being nearly silent, so they
        // count in none of the figures.
        db::Statement st = con.prepare(QStringLiteral(
            "SELECT rowid, lufs, peak FROM loudness WHERE lufs > -60 ORDER BY rowid"));
        while (st.step()) {
            const std::int64_t rowid = st.int64(0);
            if (std::binary_search(indexed.begin(), indexed.end(), rowid)) {
                values.push_back(Value{rowid, st.real(1), st.real(2)});
            }
        }
    }
    Summary s;
    s.n = static_cast<int>(values.size());
    // Must come before the figures below, since n - 1 would wrap around for an empty list.
    if (values.empty()) return s;
    std::stable_sort(values.begin(), values.end(),
                     [](const Value& a, const Value& b) { return a.lufs < b.lufs; });
    const std::size_t n = values.size();
    s.median = n % 2 ? values[n / 2].lufs : (values[n / 2 - 1].lufs + values[n / 2].lufs) / 2.0;
    // Goes in a straight line between the two nearest values. With 5 songs the 95th percentile is
    // at position 3.8: the fourth value plus 0.8 of the step to the fifth.
    const auto percentile = [&](double p) {
        const double h = static_cast<double>(n - 1) * p / 100.0;
        const auto k = static_cast<std::size_t>(h);
        // The last value has no neighbour above it, as with a single song.
        if (k + 1 >= n) return values[k].lufs;
        return values[k].lufs +
               (h - static_cast<double>(k)) * (values[k + 1].lufs - values[k].lufs);
    };
    s.spread = percentile(95) - percentile(5);
    // Only the rows shown need their path.
    db::Statement path = con.prepare(QStringLiteral("SELECT path FROM loudness WHERE rowid = ?"));
    const auto row = [&](const Value& v) {
        path.bind(1, v.rowid);
        // The path is empty when the row is no longer there.
        Row r{path.step() ? path.text(0) : QString(), v.lufs, v.peak};
        path.reset();
        return r;
    };
    // A song the Player turns up is never listed as one it turns down, nor the other way round:
    // in a quiet library the loudest songs may still be turned up.
    constexpr std::size_t kListed = 15;
    for (std::size_t i = 0; i < n && s.quietest.size() < kListed; ++i) {
        if (gain_db(values[i].lufs, values[i].peak, target) > 0.0)
            s.quietest.push_back(row(values[i]));
    }
    for (std::size_t i = n; i > 0 && s.loudest.size() < kListed; --i) {
        if (gain_db(values[i - 1].lufs, values[i - 1].peak, target) < 0.0)
            s.loudest.push_back(row(values[i - 1]));
    }
    // Exactly 4 away from the target, in either direction, does not count as far.
    for (const Value& v : values) s.far += std::abs(v.lufs - target) > 4.0 ? 1 : 0;
    return s;
}

// ---- the scan --------------------------------------------------------------------------------

int default_workers(unsigned processors) {
    // Zero means the processor count is unknown and is taken as 4. One processor is left free
    // within limits of 2 and 6: 1 gives 2 workers, 4 gives 3 and 16 gives 6.
    const int p = processors == 0 ? 4 : static_cast<int>(std::min(processors, 1024u));
    return std::max(2, std::min(6, p - 1));
}

// One file's job, shared by the queue and the in-flight list. A worker fills in the results before
// setting Done, after which only next() uses the task.
struct Scan::Task {
    QString path;
    enum State { Waiting, Running, Done, Cancelled };
    State state = Waiting;  // under Scan::mu_
    std::optional<Measurement> measurement;
    std::optional<Stamp> before;
};

Scan::Scan(Source paths, QString ffmpeg, core::ShouldStop should_stop, int workers)
    : paths_(std::move(paths)),
      ffmpeg_(std::move(ffmpeg)),
      should_stop_(std::move(should_stop)),
      workers_(workers > 0 ? workers : default_workers(std::thread::hardware_concurrency())) {}

Scan::Scan(std::vector<QString> paths, QString ffmpeg, core::ShouldStop should_stop, int workers)
    : Scan(
          [list = std::make_shared<std::vector<QString>>(std::move(paths)),
           i = std::size_t{0}]() mutable -> std::optional<QString> {
              // The index i lives in the closure and moves on with each call, while the list is
              // held through a shared pointer.
              if (i >= list->size()) return std::nullopt;
              return (*list)[i++];
          },
          std::move(ffmpeg), std::move(should_stop), workers) {}

Scan::~Scan() {
    // Must be set before shut_down(), which waits for the workers: the stop flag is what makes a
    // running measurement give up.
    stop_ = true;  // an abandoned scan ends its FFmpeg runs rather than waiting them out
    shut_down();
}

void Scan::hand_out() {
    if (input_done_) return;
    // Called without the lock, so a slow source does not hold up the workers. Once it answers none
    // it is not asked again. Only the thread calling next() gets here, so the source needs no lock
    // of its own.
    std::optional<QString> path = paths_();
    if (!path) {
        input_done_ = true;
        return;
    }
    auto task = std::make_shared<Task>();
    task->path = std::move(*path);
    // Goes into the in-flight list before the pointer is moved into the queue, which leaves `task`
    // empty.
    in_flight_.push_back(task);
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(task));
    }
    work_cv_.notify_one();
}

void Scan::work() {
    const core::ShouldStop stop = [this] { return stop_.load(); };
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::unique_lock lock(mu_);
            work_cv_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            // The wait ends with an empty queue only when the scan is closing, so this is the
            // worker's way out.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
            if (task->state == Task::Cancelled) continue;
            task->state = Task::Running;
        }
        std::optional<Stamp> before;
        std::optional<Measurement> m;
        try {
            // Taken before the measurement, so that save() can tell when the file was rewritten
            // meanwhile.
            before = stamp(task->path);
            m = measure(task->path, ffmpeg_, stop);
        } catch (...) {
            m.reset();  // any failure of one file is that file's result without loudness
        }
        {
            // The lock covers both the results and the state, so a caller that sees Done also sees
            // the results. The measuring itself runs outside it.
            std::lock_guard lock(mu_);
            task->before = before;
            task->measurement = m;
            task->state = Task::Done;
        }
        done_cv_.notify_all();
    }
}

void Scan::shut_down() {
    if (!started_) return;
    {
        std::lock_guard lock(mu_);
        // Drops the files no worker has begun; those in progress run to their end, or to the stop
        // flag.
        for (auto& t : queue_) t->state = Task::Cancelled;
        queue_.clear();
        // Set under the lock so that a worker about to wait cannot miss it and sleep on while the
        // join below waits for it.
        closing_ = true;
    }
    work_cv_.notify_all();
    // The lock must be released by now, because a worker needs it to hand in its last result.
    for (std::thread& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
    started_ = false;
}

std::optional<ScanResult> Scan::next() {
    // Once the scan has ended, later calls keep answering none and start no new threads.
    if (ended_) return std::nullopt;
    try {
        if (!started_) {
            started_ = true;
            for (int i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
            // Keeps two files per worker in flight, one to measure and one waiting, so 3 workers
            // start with 6. Each later call adds one for the result handed out before it, so the
            // source is read only a little ahead of the caller.
            for (int i = 0; i < 2 * workers_ && !input_done_; ++i) hand_out();
        } else if (owed_) {
            hand_out();
        }
        owed_ = false;
        while (!in_flight_.empty()) {
            // Asked on every pass, and a pass waits at most 20 ms, so a stop is noticed even while
            // all the workers are busy. Results not yet handed out are then dropped.
            if (core::stop_asked(should_stop_)) {
                stop_ = true;
                stopped_ = true;
                break;
            }
            std::unique_lock lock(mu_);
            // Takes the earliest handed-out file among those done, so a short song can come back
            // before a long one that started first.
            const auto done = std::find_if(in_flight_.begin(), in_flight_.end(),
                                           [](const auto& t) { return t->state == Task::Done; });
            if (done == in_flight_.end()) {
                done_cv_.wait_for(lock, std::chrono::milliseconds(20));
                continue;
            }
            // Copied before the erase, which ends the iterator; the task stays alive through this
            // pointer.
            std::shared_ptr<Task> task = *done;
            in_flight_.erase(done);
            lock.unlock();
            owed_ = true;
            return ScanResult{task->path, task->measurement, task->before};
        }
    } catch (...) {
        // A failure in the source or the stop check ends the scan: the workers are stopped and
        // joined before the caller sees the exception.
        ended_ = true;
        stop_ = true;
        shut_down();
        throw;
    }
    ended_ = true;
    shut_down();
    return std::nullopt;
}

}  // namespace loudness
