// Turning files into decoded songs: which files the engine plays, the music bytes of a file or
// karaoke zip, decoding from memory, and the waveform outline.
#include <QFile>

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/zipfile.h"
#include "player/engine.h"

namespace engine {
namespace {

QByteArray read_whole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw ReadError(file.errorString().toStdString());
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) throw ReadError(file.errorString().toStdString());
    return data;
}

// libsndfile reads the song from memory: the decoder never sees a file name.
struct Memory {
    const char* data;
    sf_count_t size;
    sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) { return static_cast<Memory*>(user)->size; }

sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<Memory*>(user);
    sf_count_t to = offset;
    if (whence == SEEK_CUR) to = m->pos + offset;
    if (whence == SEEK_END) to = m->size + offset;
    if (to < 0 || to > m->size) return -1;
    m->pos = to;
    return to;
}

sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    const sf_count_t n =
        std::clamp<sf_count_t>(m->size - m->pos, 0, std::max<sf_count_t>(count, 0));
    if (n > 0) std::memcpy(ptr, m->data + m->pos, static_cast<std::size_t>(n));
    m->pos += n;
    return n;
}

sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* user) { return static_cast<Memory*>(user)->pos; }

constexpr sf_count_t kPiece = 4096;  // frames decoded at a time

// An open decoder over bytes in memory, closed when it goes.
struct Opened {
    SNDFILE* f;
    explicit Opened(SNDFILE* file) : f(file) {}
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened() { sf_close(f); }
};

// Opens the bytes for decoding and checks what they hold. Throws DecodeError.
Opened open_memory(Memory& mem, SF_INFO& info) {
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &mem);
    if (file == nullptr) throw DecodeError(sf_strerror(nullptr));
    if (info.channels < 1 || info.channels > 256 || info.samplerate < 1 ||
        info.samplerate > 1'000'000) {
        sf_close(file);
        throw DecodeError("the audio has an unusual channel count or sample rate");
    }
    return Opened{file};
}

// The decoded song grows in place: room for the declared length is taken once, and a song
// longer than declared (an estimated MP3 length) grows by a quarter at a time.
void append(std::vector<float>& out, const float* frames, std::int64_t n) {
    const std::size_t need = out.size() + static_cast<std::size_t>(n) * 2;
    if (need > out.capacity()) out.reserve(need + need / 4);
    out.insert(out.end(), frames, frames + n * 2);
    if (static_cast<std::int64_t>(out.size() / 2) > kMaxFrames) {
        throw TooLong("the song is longer than 30 minutes");
    }
}

}  // namespace

const zipfile::Member* music_member(const std::vector<zipfile::Member>& members) {
    for (const zipfile::Member& m : members) {
        const QString lower = m.name.toLower();
        if (std::any_of(MUSIC.begin(), MUSIC.end(),
                        [&](const char* e) { return lower.endsWith(QLatin1String(e)); })) {
            return &m;
        }
    }
    return nullptr;
}

QString extension_of(const QString& path) {
    const qsizetype slash =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const qsizetype start = slash + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < start) return {};
    for (qsizetype i = start; i < dot; ++i) {
        if (path[i] != QLatin1Char('.')) return path.mid(dot);
    }
    return {};
}

bool can_play(const QString& path) {
    const QString ext = extension_of(path).toLower();
    return std::any_of(NATIVE.begin(), NATIVE.end(),
                       [&](const char* e) { return ext == QLatin1String(e); });
}

QByteArray audio_bytes(const QString& path) {
    if (extension_of(path).toLower() != QLatin1String(".zip")) return read_whole(path);
    zipfile::Reader reader(path);
    if (const zipfile::Member* m = music_member(reader.members())) {
        return reader.read(*m, kMaxMemberBytes);
    }
    throw std::invalid_argument("No music file inside this zip");
}

Song decode(const QString& path) { return decode_bytes(audio_bytes(path)); }

Song decode_bytes(const QByteArray& bytes) {
    Memory mem{bytes.constData(), static_cast<sf_count_t>(bytes.size())};
    SF_INFO info{};
    const Opened opened = open_memory(mem, info);
    SNDFILE* file = opened.f;
    const double ratio = static_cast<double>(RATE) / info.samplerate;
    const bool known = info.frames > 0 && info.frames != SF_COUNT_MAX;
    const double declared = known ? static_cast<double>(info.frames) * ratio : 0.0;
    if (declared > static_cast<double>(kMaxFrames)) {
        throw TooLong("the song is longer than 30 minutes");
    }

    auto pcm = std::make_shared<Pcm>();
    std::vector<float>& out = pcm->samples;
    out.reserve(static_cast<std::size_t>(declared + 4096) * 2);
    const int channels = info.channels;
    std::vector<float> in(static_cast<std::size_t>(kPiece) * channels);
    std::vector<float> stereo(static_cast<std::size_t>(kPiece) * 2);

    SRC_STATE* src = nullptr;
    std::vector<float> resampled;
    if (info.samplerate != RATE) {
        int err = 0;
        src = src_new(SRC_SINC_FASTEST, 2, &err);
        if (src == nullptr) throw DecodeError(src_strerror(err));
        resampled.resize(static_cast<std::size_t>(kPiece * ratio + 64) * 2);
    }
    struct SrcCloser {
        SRC_STATE* s;
        ~SrcCloser() {
            if (s) src_delete(s);
        }
    } src_closer{src};

    // Runs one piece (or the final flush, n == 0 with `last`) through the resampler.
    const auto resample = [&](const float* frames, long n, bool last) {
        SRC_DATA d{};
        d.data_in = frames;
        d.input_frames = n;
        d.src_ratio = ratio;
        d.end_of_input = last ? 1 : 0;
        for (;;) {
            d.data_out = resampled.data();
            d.output_frames = static_cast<long>(resampled.size() / 2);
            const int err = src_process(src, &d);
            if (err != 0) throw DecodeError(src_strerror(err));
            append(out, resampled.data(), d.output_frames_gen);
            d.data_in += d.input_frames_used * 2;
            d.input_frames -= d.input_frames_used;
            if (d.input_frames <= 0 && (!last || d.output_frames_gen == 0)) break;
        }
    };

    for (;;) {
        const sf_count_t n = sf_readf_float(file, in.data(), kPiece);
        if (n <= 0) break;
        const float* from = in.data();
        if (channels != 2) {
            for (sf_count_t i = 0; i < n; ++i) {
                const float l = in[static_cast<std::size_t>(i * channels)];
                stereo[2 * i] = l;
                stereo[2 * i + 1] =
                    channels == 1 ? l : in[static_cast<std::size_t>(i * channels + 1)];
            }
            from = stereo.data();
        }
        if (src) {
            resample(from, static_cast<long>(n), false);
        } else {
            append(out, from, n);
        }
    }
    if (src) resample(nullptr, 0, true);
    if (out.capacity() > out.size() + out.size() / 8 + 65536) out.shrink_to_fit();
    return pcm;
}

void stream_bytes(const QByteArray& bytes,
                  const std::function<bool(const float*, long, int, int)>& piece) {
    Memory mem{bytes.constData(), static_cast<sf_count_t>(bytes.size())};
    SF_INFO info{};
    const Opened opened = open_memory(mem, info);
    SNDFILE* file = opened.f;
    std::vector<float> in(static_cast<std::size_t>(kPiece) * info.channels);
    for (;;) {
        const sf_count_t n = sf_readf_float(file, in.data(), kPiece);
        if (n <= 0) break;
        if (!piece(in.data(), static_cast<long>(n), info.channels, info.samplerate)) break;
    }
}

std::optional<std::vector<double>> peaks(const Pcm& pcm, int bins) {
    const std::int64_t frames = pcm.frames();
    if (bins <= 0 || frames == 0 || frames < bins) return std::nullopt;
    const std::int64_t slice = frames / bins;
    std::vector<double> v(static_cast<std::size_t>(bins));
    const float* s = pcm.samples.data();
    for (int i = 0; i < bins; ++i) {
        float m = 0.0f;
        for (std::int64_t k = i * slice * 2; k < (i + 1) * slice * 2; ++k) {
            m = std::max(m, std::abs(s[k]));
        }
        v[i] = m;
    }
    // The 99th percentile, interpolated between the two nearest ranks.
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    const double rank = 0.99 * (bins - 1);
    const auto lo = static_cast<std::size_t>(std::floor(rank));
    const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
    const double p99 = sorted[lo] + (sorted[hi] - sorted[lo]) * (rank - static_cast<double>(lo));
    const double div = p99 > 0.0 ? p99 : 1.0;
    for (double& x : v) x = std::pow(std::clamp(x / div, 0.0, 1.0), 0.8);
    return v;
}

}  // namespace engine
