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

Sections design() {
    Sections s{};
    const double k = std::tan(std::numbers::pi * 60.0 / SR);
    const double b0 = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    s[0] = {
        b0, -2.0 * b0, b0, 1.0, 2.0 * (k * k - 1.0) * b0, (1.0 - std::sqrt(2.0) * k + k * k) * b0};
    const double a = std::pow(10.0, 4.0 / 40.0);
    const double w0 = 2.0 * std::numbers::pi * 1500.0 / SR;
    const double cw = std::cos(w0);
    const double slope = 0.707;
    const double alpha = std::sin(w0) / 2.0 * std::sqrt((a + 1.0 / a) * (1.0 / slope - 1.0) + 2.0);
    const double sa = 2.0 * std::sqrt(a) * alpha;
    const double sb0 = a * ((a + 1) + (a - 1) * cw + sa);
    const double sb1 = -2.0 * a * ((a - 1) + (a + 1) * cw);
    const double sb2 = a * ((a + 1) + (a - 1) * cw - sa);
    const double sa0 = (a + 1) - (a - 1) * cw + sa;
    const double sa1 = 2.0 * ((a - 1) - (a + 1) * cw);
    const double sa2 = (a + 1) - (a - 1) * cw - sa;
    s[1] = {sb0 / sa0, sb1 / sa0, sb2 / sa0, 1.0, sa1 / sa0, sa2 / sa0};
    return s;
}

std::atomic<const Decoder*> g_decoder{nullptr};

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

const Sections& weights() {
    static const Sections kSections = design();  // thread-safe first build
    return kSections;
}

// ---- Meter -----------------------------------------------------------------------------------

Meter::Meter(int sr)
    : sr_(sr),
      blk_(static_cast<std::int64_t>(0.4 * sr)),
      hop_(static_cast<std::int64_t>(0.1 * sr)) {}

void Meter::feed(const float* samples, std::size_t frames, int channels) {
    if (channels < 1 || channels > MAX_CHANNELS || (channels_ != 0 && channels != channels_))
        throw std::invalid_argument("loudness meter: wrong number of channels");
    channels_ = channels;
    std::size_t k = 0;
    while (k < frames) {
        // Before frame n_ is added, sum_ is the sum of squares of the frames before it.
        if (n_ == next_start_ && hop_ > 0) {
            open_.emplace_back(n_, sum_);
            next_start_ += hop_;
        }
        if (!open_.empty() && open_.front().first + blk_ == n_) {
            blocks_.push_back((sum_ - open_.front().second) / static_cast<double>(blk_));
            open_.pop_front();
        }
        // The frames up to the next block start or end need no look at the blocks.
        std::int64_t until = hop_ > 0 ? next_start_ : std::numeric_limits<std::int64_t>::max();
        if (!open_.empty()) until = std::min(until, open_.front().first + blk_);
        const std::size_t run =
            static_cast<std::size_t>(std::min<std::int64_t>(until - n_, frames - k));
        const float* at = samples + k * static_cast<std::size_t>(channels);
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
// squares to the running sum. C is the channel count, or 0 for `channels`.
template <int C>
void Meter::weigh(const float* samples, std::size_t frames, int channels) {
    const Sections& w = weights();
    const auto& h = w[0];
    const auto& s = w[1];
    const int count = C > 0 ? C : channels;
    std::array<std::array<double, 4>, MAX_CHANNELS> z = z_;
    double sum = sum_;
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = samples + f * static_cast<std::size_t>(count);
        double power = 0.0;
        for (int c = 0; c < count; ++c) {
            auto& zc = z[static_cast<std::size_t>(c)];
            const double x = frame[c];
            const double y0 = h[0] * x + zc[0];
            zc[0] = h[1] * x - h[4] * y0 + zc[1];
            zc[1] = h[2] * x - h[5] * y0;
            const double y1 = s[0] * y0 + zc[2];
            zc[2] = s[1] * y0 - s[4] * y1 + zc[3];
            zc[3] = s[2] * y0 - s[5] * y1;
            power += y1 * y1;
        }
        sum += power;
    }
    z_ = z;
    sum_ = sum;
}

Measurement Meter::result() const {
    if (n_ < sr_ || blk_ <= 0 || hop_ <= 0) return {-70.0, peak_};
    std::vector<double> kept;
    kept.reserve(blocks_.size());
    for (const double ms : blocks_) {
        if (-0.691 + 10.0 * std::log10(ms + 1e-12) > -70.0) kept.push_back(ms);
    }
    if (kept.empty()) return {-70.0, peak_};
    double total = 0.0;
    for (const double ms : kept) total += ms;
    const double rel = -0.691 + 10.0 * std::log10(total / static_cast<double>(kept.size())) - 10.0;
    double gated = 0.0;
    std::size_t count = 0;
    for (const double ms : kept) {
        if (-0.691 + 10.0 * std::log10(ms + 1e-12) > rel) {
            gated += ms;
            ++count;
        }
    }
    return {-0.691 + 10.0 * std::log10(gated / static_cast<double>(count) + 1e-12), peak_};
}

// ---- HalfBand --------------------------------------------------------------------------------

namespace {

// A Kaiser-windowed sinc of half the band (beta 8), its odd taps scaled to add up to one half so
// that a steady level passes unchanged.
std::array<float, HalfBand::HALF> half_band_taps() {
    const auto bessel_i0 = [](double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; term > 1e-17 * sum; ++k) {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    constexpr double beta = 8.0;
    constexpr int reach = 2 * HalfBand::HALF;  // the window ends just past the last tap
    std::array<double, HalfBand::HALF> c{};
    double total = 0.0;
    for (int j = 0; j < HalfBand::HALF; ++j) {
        const int n = 2 * j + 1;
        const double r = static_cast<double>(n) / reach;
        const double window = bessel_i0(beta * std::sqrt(1.0 - r * r)) / bessel_i0(beta);
        c[static_cast<std::size_t>(j)] =
            (j % 2 == 0 ? 1.0 : -1.0) / (std::numbers::pi * n) * window;
        total += c[static_cast<std::size_t>(j)];
    }
    std::array<float, HalfBand::HALF> out{};
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = static_cast<float>(c[j] * 0.25 / total);
    return out;
}

}  // namespace

const std::array<float, HalfBand::HALF>& HalfBand::taps() {
    static const std::array<float, HALF> kTaps = half_band_taps();  // thread-safe first build
    return kTaps;
}

HalfBand::HalfBand(int channels)
    : channels_(channels),
      even_(static_cast<std::size_t>(std::max(channels, 0))),
      odd_(static_cast<std::size_t>(std::max(channels, 0)), std::vector<float>(HALF, 0.0f)) {
    if (channels < 1 || channels > Meter::MAX_CHANNELS)
        throw std::invalid_argument("half-band filter: wrong number of channels");
}

void HalfBand::push(const float* samples, std::size_t frames, std::vector<float>& out) {
    const auto ch = static_cast<std::size_t>(channels_);
    for (std::size_t c = 0; c < ch; ++c) {
        std::vector<float>& e = even_[c];
        std::vector<float>& o = odd_[c];
        std::size_t f = 0;
        e.reserve(e.size() + frames / 2 + 1);
        o.reserve(o.size() + frames / 2 + 1);
        if (odd_next_ && frames > 0) {
            o.push_back(samples[c]);
            f = 1;
        }
        for (; f + 1 < frames; f += 2) {
            e.push_back(samples[f * ch + c]);
            o.push_back(samples[(f + 1) * ch + c]);
        }
        if (f < frames) e.push_back(samples[f * ch + c]);
    }
    if (frames % 2 == 1) odd_next_ = !odd_next_;
    emit(out);
}

void HalfBand::finish(std::vector<float>& out) {
    // Silence after the end completes the frames still waiting for their later neighbours.
    for (std::size_t c = 0; c < even_.size(); ++c) {
        odd_[c].resize(std::max(odd_[c].size(), even_[c].size() + 2 * HALF - 1), 0.0f);
    }
    emit(out);
}

void HalfBand::emit(std::vector<float>& out) {
    const auto ch = static_cast<std::size_t>(channels_);
    // Output m needs even frame m and odd frames m .. m + 2 HALF - 1 (counting the lead-in).
    const std::size_t have = even_[0].size();
    const std::size_t reach = odd_[0].size() + 1 < 2 * HALF ? 0 : odd_[0].size() + 1 - 2 * HALF;
    const std::size_t m = std::min(have, reach);
    if (m == 0) return;
    const std::array<float, HALF>& t = taps();
    const std::size_t at = out.size();
    out.resize(at + m * ch);
    y_.resize(m);
    for (std::size_t c = 0; c < ch; ++c) {
        const float* e = even_[c].data();
        const float* o = odd_[c].data();
        float* y = y_.data();
        for (std::size_t i = 0; i < m; ++i) y[i] = 0.5f * e[i];
        for (std::size_t j = 0; j < static_cast<std::size_t>(HALF); ++j) {
            const float k = t[j];
            const float* before = o + (HALF - 1 - j);  // input frame 2i - (2j + 1)
            const float* after = o + (HALF + j);       // input frame 2i + (2j + 1)
            for (std::size_t i = 0; i < m; ++i) y[i] += k * (before[i] + after[i]);
        }
        for (std::size_t i = 0; i < m; ++i) out[at + i * ch + c] = y[i];
        even_[c].erase(even_[c].begin(), even_[c].begin() + static_cast<std::ptrdiff_t>(m));
        odd_[c].erase(odd_[c].begin(), odd_[c].begin() + static_cast<std::ptrdiff_t>(m));
    }
}

Measurement lufs_of(const float* mono, std::size_t n, int sr) {
    Meter meter(sr);
    float p = 0.0f;
    for (std::size_t i = 0; i < n; ++i) p = std::max(p, std::abs(mono[i]));
    meter.peak(p);
    if (n >= static_cast<std::size_t>(std::max(sr, 0)))
        meter.feed(mono, n);
    else
        return {-70.0, static_cast<double>(p)};
    return meter.result();
}

void set_decoder(const Decoder* d) { g_decoder.store(d); }
const Decoder* decoder() { return g_decoder.load(); }

std::optional<Measurement> measure(const QString& path, const QString& ffmpeg,
                                   const core::ShouldStop& should_stop) {
    const QString ext = lower_extension(path);
    Meter meter(SR);
    if (std::find_if(AUDIO.begin(), AUDIO.end(),
                     [&](const char* e) { return ext == QLatin1String(e); }) != AUDIO.end()) {
        const Decoder* d = decoder();
        if (d == nullptr || !d->stream(path, meter, should_stop)) return std::nullopt;
        return meter.result();
    }
    if (ffmpeg.isEmpty()) return std::nullopt;
    // FFmpeg hands over stereo: a mono file doubled to both sides and a file of more channels
    // folded by its standard matrix, as the engine's decoder does, so a song measures the same
    // in any file. The peak is that of the two sides.
    child::Run run;
    run.program = ffmpeg;
    run.args = {QStringLiteral("-hide_banner"),
                QStringLiteral("-nostdin"),
                QStringLiteral("-i"),
                path,
                QStringLiteral("-vn"),
                QStringLiteral("-af"),
                QStringLiteral("aformat=channel_layouts=mono|stereo,pan=stereo|FL=FL+FC|FR=FR+FC"),
                QStringLiteral("-ar"),
                QString::number(SR),
                QStringLiteral("-f"),
                QStringLiteral("f32le"),
                QStringLiteral("-")};
    run.timeout_ms = 300 * 1000;
    run.should_stop = should_stop;
    QByteArray carry;  // a frame split between two pieces of output
    std::vector<float> piece;
    std::int64_t bytes = 0;
    const auto sample = [](const unsigned char* b) {
        const std::uint32_t u = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                                std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    };
    run.on_stdout = [&](QByteArrayView chunk) {
        bytes += chunk.size();
        carry.append(chunk.data(), chunk.size());
        const std::size_t count = static_cast<std::size_t>(carry.size()) / 8;
        piece.resize(2 * count);
        float peak = 0.0f;
        for (std::size_t i = 0; i < 2 * count; ++i) {
            piece[i] = sample(reinterpret_cast<const unsigned char*>(carry.constData()) + 4 * i);
            peak = std::max(peak, std::abs(piece[i]));
        }
        meter.peak(peak);
        meter.feed(piece.data(), count, 2);
        carry.remove(0, static_cast<qsizetype>(count * 8));
        return true;
    };
    const child::Outcome out = child::run(run);
    if (!out.started || out.stopped || out.timed_out || out.crashed || out.exit_code != 0 ||
        bytes == 0) {
        return std::nullopt;
    }
    return meter.result();
}

double gain_db(std::optional<double> lufs, std::optional<double> peak, double target) {
    if (!lufs || *lufs <= -60.0) return 0.0;
    double g = std::clamp(target - *lufs, MAX_CUT, MAX_BOOST);
    if (peak && *peak > 0.0 && g > 0.0) g = std::min(g, -20.0 * std::log10(*peak) + 0.5);
    return g;
}

// ---- the table -------------------------------------------------------------------------------

std::optional<Stamp> stamp(const QString& path) {
    QFileInfo info(path);
    if (!info.exists() || info.isDir()) return std::nullopt;
    const QDateTime t = info.lastModified();
    if (!t.isValid()) return std::nullopt;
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
    st.reset();
    const auto now = stamp(path);
    if (!now || now->size != size || std::abs(now->mtime - mtime) > 1.0) return std::nullopt;
    return m;
}

void save(db::Connection& con, const QString& path, double lufs, double peak,
          const std::optional<Stamp>& before) {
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
    std::vector<std::pair<std::size_t, Stamp>> rows;
    {
        db::Statement st = con.prepare(QStringLiteral("SELECT path, size, mtime FROM loudness"));
        while (st.step()) {
            const std::string_view path = st.utf8(0);
            rows.emplace_back(path.size(), Stamp{st.int64(1), st.real(2)});
            bytes.append(path);
        }
    }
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
        for (const char* e : {".m4a", ".wma", ".aac"}) wanted.emplace_back(e);
    }
    std::vector<QString> out;
    std::string ext;
    // ".cdg" is never wanted, so the broken and wanted tests are all that is needed here.
    db::Statement st = con.prepare(
        QStringLiteral("SELECT path, ext, size, mtime FROM files WHERE status != 'broken'"));
    while (st.step()) {
        if (!text::ascii_lower(st.utf8(1), ext)) ext = st.text(1).toLower().toUtf8().toStdString();
        if (std::find(wanted.begin(), wanted.end(), ext) == wanted.end()) continue;
        const std::string_view path = st.utf8(0);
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
        while (more && measured.step()) {
            const std::string_view path = measured.utf8(1);
            int order = 0;
            while (more && (order = files.utf8(0).compare(path)) < 0) more = files.step();
            if (more && order == 0) indexed.push_back(measured.int64(0));
        }
        measured.reset();
        files.reset();
    }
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
    if (values.empty()) return s;
    std::stable_sort(values.begin(), values.end(),
                     [](const Value& a, const Value& b) { return a.lufs < b.lufs; });
    const std::size_t n = values.size();
    s.median = n % 2 ? values[n / 2].lufs : (values[n / 2 - 1].lufs + values[n / 2].lufs) / 2.0;
    const auto percentile = [&](double p) {
        const double h = static_cast<double>(n - 1) * p / 100.0;
        const auto k = static_cast<std::size_t>(h);
        if (k + 1 >= n) return values[k].lufs;
        return values[k].lufs +
               (h - static_cast<double>(k)) * (values[k + 1].lufs - values[k].lufs);
    };
    s.spread = percentile(95) - percentile(5);
    // Only the rows shown need their path.
    db::Statement path = con.prepare(QStringLiteral("SELECT path FROM loudness WHERE rowid = ?"));
    const auto row = [&](const Value& v) {
        path.bind(1, v.rowid);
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
    for (const Value& v : values) s.far += std::abs(v.lufs - target) > 4.0 ? 1 : 0;
    return s;
}

// ---- the scan --------------------------------------------------------------------------------

int default_workers(unsigned processors) {
    const int p = processors == 0 ? 4 : static_cast<int>(std::min(processors, 1024u));
    return std::max(2, std::min(6, p - 1));
}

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
              if (i >= list->size()) return std::nullopt;
              return (*list)[i++];
          },
          std::move(ffmpeg), std::move(should_stop), workers) {}

Scan::~Scan() {
    stop_ = true;  // an abandoned scan ends its FFmpeg runs rather than waiting them out
    shut_down();
}

void Scan::hand_out() {
    if (input_done_) return;
    std::optional<QString> path = paths_();
    if (!path) {
        input_done_ = true;
        return;
    }
    auto task = std::make_shared<Task>();
    task->path = std::move(*path);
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
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
            if (task->state == Task::Cancelled) continue;
            task->state = Task::Running;
        }
        std::optional<Stamp> before;
        std::optional<Measurement> m;
        try {
            before = stamp(task->path);
            m = measure(task->path, ffmpeg_, stop);
        } catch (...) {
            m.reset();  // any failure of one file is that file's result without loudness
        }
        {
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
        for (auto& t : queue_) t->state = Task::Cancelled;
        queue_.clear();
        closing_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
    started_ = false;
}

std::optional<ScanResult> Scan::next() {
    if (ended_) return std::nullopt;
    try {
        if (!started_) {
            started_ = true;
            for (int i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
            for (int i = 0; i < 2 * workers_ && !input_done_; ++i) hand_out();
        } else if (owed_) {
            hand_out();
        }
        owed_ = false;
        while (!in_flight_.empty()) {
            if (core::stop_asked(should_stop_)) {
                stop_ = true;
                stopped_ = true;
                break;
            }
            std::unique_lock lock(mu_);
            const auto done = std::find_if(in_flight_.begin(), in_flight_.end(),
                                           [](const auto& t) { return t->state == Task::Done; });
            if (done == in_flight_.end()) {
                done_cv_.wait_for(lock, std::chrono::milliseconds(20));
                continue;
            }
            std::shared_ptr<Task> task = *done;
            in_flight_.erase(done);
            lock.unlock();
            owed_ = true;
            return ScanResult{task->path, task->measurement, task->before};
        }
    } catch (...) {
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
