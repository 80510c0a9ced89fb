// Turning files into decoded songs: which files the engine plays, the music bytes of a file or
// karaoke zip, decoding from memory, and the waveform outline.
#include <QFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/zipfile.h"
#include "player/engine.h"
#include "player/sound_libraries.h"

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

// ---- Damaged songs ----------------------------------------------------------------------------
// The MP3 and FLAC decoders give up at a stretch of damage (zeros, a cut, junk) and the song ends
// there. The frames are found here instead and the damage is left out, so decoding goes on after
// it, as other players do.

struct FrameHeader {
    int length = 0;     // bytes of the whole frame
    std::uint32_t key;  // version, layer and sample rate: the same all through one stream
};

// The MPEG audio frame header at `p` (4 bytes), or nothing.
std::optional<FrameHeader> frame_at(const unsigned char* p) {
    if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0) return std::nullopt;
    const int version = (p[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = (p[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int rate_index = (p[2] >> 2) & 3;
    const int bitrate_index = p[2] >> 4;
    if (version == 1 || layer == 0 || rate_index == 3 || bitrate_index == 0 ||
        bitrate_index == 15) {
        return std::nullopt;
    }
    static constexpr int kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // 1, I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // 1, II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // 1, III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // 2, I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // 2, II/III
    };
    static constexpr int kRates[3] = {44100, 48000, 32000};
    const bool v1 = version == 3;
    const int row = v1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const int bitrate = kBitrates[row][bitrate_index] * 1000;
    const int rate = kRates[rate_index] >> (v1 ? 0 : (version == 2 ? 1 : 2));
    const int pad = (p[2] >> 1) & 1;
    int length = 0;
    if (layer == 3) {
        length = (12 * bitrate / rate + pad) * 4;
    } else {
        length = (layer == 1 && !v1 ? 72 : 144) * bitrate / rate + pad;
    }
    if (length < 4) return std::nullopt;
    return FrameHeader{length, static_cast<std::uint32_t>((p[1] & 0x1e) << 8 | (p[2] & 0x0c))};
}

// The length of a leading ID3v2 tag, or 0.
qsizetype id3v2_length(const unsigned char* b, qsizetype n) {
    if (n < 10 || std::memcmp(b, "ID3", 3) != 0) return 0;
    return 10 + ((b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f)) +
           ((b[5] & 0x10) ? 10 : 0);
}

// Bytes of an MP3 with the damaged stretches between its frames left out; the bytes themselves
// (no copy) when they hold none, or are no MP3.
QByteArray mp3_without_damage(const QByteArray& bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    const qsizetype start = id3v2_length(b, n);
    // A frame whose successor is a frame too, of the same stream: found when searching, so that
    // two bytes of noise that look like a header are not taken for one.
    const auto confirmed = [&](qsizetype at, std::optional<std::uint32_t> key) {
        if (at < 0 || at + 4 > n) return false;
        const auto h = frame_at(b + at);
        if (!h || (key && h->key != *key)) return false;
        const qsizetype next = at + h->length;
        if (next + 4 > n) return next <= n;
        const auto h2 = frame_at(b + next);
        return h2 && h2->key == h->key;
    };
    const auto search = [&](qsizetype from, std::optional<std::uint32_t> key) -> qsizetype {
        for (qsizetype at = from; at + 4 <= n; ++at) {
            if (b[at] == 0xff && confirmed(at, key)) return at;
        }
        return -1;
    };
    const qsizetype first = search(start, std::nullopt);
    if (first < 0 || first - start > 65536) return bytes;  // no MPEG stream at the start
    const std::uint32_t key = frame_at(b + first)->key;

    std::vector<std::pair<qsizetype, qsizetype>> kept{{0, first}};  // the tag and what leads in
    qsizetype pos = first;
    bool skipped = false;
    while (pos + 4 <= n) {
        const auto h = frame_at(b + pos);
        if (h && h->key == key && pos + h->length <= n) {
            if (kept.back().second == pos) {
                kept.back().second = pos + h->length;
            } else {
                kept.emplace_back(pos, pos + h->length);
            }
            pos += h->length;
            continue;
        }
        const qsizetype next = search(pos + 1, key);
        if (next < 0) break;  // no frame follows: a closing tag, or the end of the song
        skipped = true;
        pos = next;
    }
    if (!skipped) return bytes;
    if (pos < n) kept.emplace_back(pos, n);  // what follows the last frame (an ID3v1 tag ...)
    QByteArray out;
    out.reserve(n);
    for (const auto& [from, to] : kept) out.append(bytes.constData() + from, to - from);
    return out;
}

std::uint8_t crc8(const unsigned char* p, qsizetype n) {
    std::uint8_t crc = 0;
    for (qsizetype i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80) ? std::uint8_t((crc << 1) ^ 0x07) : std::uint8_t(crc << 1);
    }
    return crc;
}

std::uint16_t crc16(const unsigned char* p, qsizetype n) {
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            std::uint16_t c = static_cast<std::uint16_t>(i << 8);
            for (int k = 0; k < 8; ++k)
                c = (c & 0x8000) ? std::uint16_t((c << 1) ^ 0x8005) : std::uint16_t(c << 1);
            t[static_cast<std::size_t>(i)] = c;
        }
        return t;
    }();
    std::uint16_t crc = 0;
    for (qsizetype i = 0; i < n; ++i)
        crc = std::uint16_t((crc << 8) ^ table[((crc >> 8) ^ p[i]) & 0xff]);
    return crc;
}

// Whether a FLAC frame header starts at `p` (at most `n` bytes there): its sync code, no
// reserved values, and its own checksum right.
bool flac_header_at(const unsigned char* p, qsizetype n) {
    if (n < 6 || p[0] != 0xff || (p[1] & 0xfe) != 0xf8) return false;
    const int block = p[2] >> 4;
    const int rate = p[2] & 0x0f;
    const int channels = p[3] >> 4;
    const int bits = (p[3] >> 1) & 7;
    if (block == 0 || rate == 15 || channels > 10 || bits == 3 || (p[3] & 1) != 0) return false;
    qsizetype at = 4;
    int extra = 0;  // continuation bytes of the coded frame or sample number
    const unsigned char first = p[at++];
    if (first < 0x80) {
        extra = 0;
    } else if ((first & 0xe0) == 0xc0) {
        extra = 1;
    } else if ((first & 0xf0) == 0xe0) {
        extra = 2;
    } else if ((first & 0xf8) == 0xf0) {
        extra = 3;
    } else if ((first & 0xfc) == 0xf8) {
        extra = 4;
    } else if ((first & 0xfe) == 0xfc) {
        extra = 5;
    } else if (first == 0xfe) {
        extra = 6;
    } else {
        return false;
    }
    if (at + extra + 5 > n) return false;
    for (int i = 0; i < extra; ++i) {
        if ((p[at++] & 0xc0) != 0x80) return false;
    }
    if (block == 6) at += 1;
    if (block == 7) at += 2;
    if (rate == 12) at += 1;
    if (rate == 13 || rate == 14) at += 2;
    if (at >= n) return false;
    return crc8(p, at) == p[at];
}

// Bytes of a FLAC file with its damaged frames (a checksum that does not hold) and whatever lies
// between frames left out; the bytes themselves (no copy) when nothing is damaged, or they are
// no FLAC.
QByteArray flac_without_damage(const QByteArray& bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype pos = id3v2_length(b, n);
    if (pos + 4 > n || std::memcmp(b + pos, "fLaC", 4) != 0) return bytes;
    pos += 4;
    for (int blocks = 0;; ++blocks) {
        if (pos + 4 > n || blocks > 100000) return bytes;
        const qsizetype length = (b[pos + 1] << 16) | (b[pos + 2] << 8) | b[pos + 3];
        const bool last = (b[pos] & 0x80) != 0;
        pos += 4 + length;
        if (last) break;
    }
    if (pos >= n) return bytes;
    const qsizetype audio = pos;
    // An ID3v1 tag at the very end is no part of the last frame.
    const qsizetype end = n - audio >= 128 && std::memcmp(b + n - 128, "TAG", 3) == 0 ? n - 128 : n;
    std::vector<qsizetype> heads;
    for (qsizetype at = audio; at + 6 <= end; ++at) {
        if (b[at] == 0xff && flac_header_at(b + at, end - at)) heads.push_back(at);
    }
    heads.push_back(end);  // the end closes the last frame
    std::vector<std::pair<qsizetype, qsizetype>> kept{{0, audio}};
    bool dropped = heads.front() != audio;
    for (std::size_t i = 0; i + 1 < heads.size();) {
        // The frame ends where a later header begins and its checksum holds; a header found
        // inside a frame's data by chance is stepped over.
        std::size_t j = i + 1;
        for (; j < heads.size() && j <= i + 8; ++j) {
            const qsizetype from = heads[i];
            const qsizetype to = heads[j];
            if (to - from >= 8 && crc16(b + from, to - from - 2) ==
                                      static_cast<std::uint16_t>(b[to - 2] << 8 | b[to - 1])) {
                break;
            }
        }
        if (j < heads.size() && j <= i + 8) {
            if (kept.back().second == heads[i]) {
                kept.back().second = heads[j];
            } else {
                kept.emplace_back(heads[i], heads[j]);
            }
            i = j;
        } else {
            dropped = true;
            ++i;
        }
    }
    if (!dropped) return bytes;
    if (end < n) kept.emplace_back(end, n);
    QByteArray out;
    out.reserve(n);
    for (const auto& [from, to] : kept) out.append(bytes.constData() + from, to - from);
    return out;
}

// The song's bytes with damaged stretches left out where the format allows finding them.
QByteArray without_damage(const QByteArray& bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype tag = id3v2_length(b, bytes.size());
    if (tag + 4 <= bytes.size() && std::memcmp(b + tag, "fLaC", 4) == 0) {
        return flac_without_damage(bytes);
    }
    return mp3_without_damage(bytes);
}

// ---- Channels ---------------------------------------------------------------------------------

// The gains that fold one channel of a many-channel file into stereo: the standard matrix, the
// one FFmpeg uses for its own stereo.
std::pair<float, float> fold_gain(int speaker) {
    constexpr float k = 0.70710678f;
    switch (speaker) {
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
            return {1.0f, 0.0f};
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
            return {0.0f, 1.0f};
        case SF_CHANNEL_MAP_MONO:
        case SF_CHANNEL_MAP_CENTER:
        case SF_CHANNEL_MAP_FRONT_CENTER:
            return {k, k};
        case SF_CHANNEL_MAP_REAR_LEFT:
        case SF_CHANNEL_MAP_SIDE_LEFT:
            return {k, 0.0f};
        case SF_CHANNEL_MAP_REAR_RIGHT:
        case SF_CHANNEL_MAP_SIDE_RIGHT:
            return {0.0f, k};
        case SF_CHANNEL_MAP_REAR_CENTER:
            return {0.5f, 0.5f};
        default:
            return {0.0f, 0.0f};  // the low-frequency channel, heights and the like
    }
}

// Where each channel of a file sounds, when the file does not say: the usual order of the
// format for its channel count (Vorbis puts the centre second and the low-frequency channel
// last; WAV and FLAC follow the Microsoft order).
std::vector<int> usual_speakers(int format, int channels) {
    using S = std::vector<int>;
    const int FL = SF_CHANNEL_MAP_FRONT_LEFT, FR = SF_CHANNEL_MAP_FRONT_RIGHT,
              FC = SF_CHANNEL_MAP_FRONT_CENTER, LFE = SF_CHANNEL_MAP_LFE,
              BL = SF_CHANNEL_MAP_REAR_LEFT, BR = SF_CHANNEL_MAP_REAR_RIGHT,
              BC = SF_CHANNEL_MAP_REAR_CENTER, SL = SF_CHANNEL_MAP_SIDE_LEFT,
              SR = SF_CHANNEL_MAP_SIDE_RIGHT;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
        switch (channels) {
            case 3:
                return S{FL, FC, FR};
            case 4:
                return S{FL, FR, BL, BR};
            case 5:
                return S{FL, FC, FR, BL, BR};
            case 6:
                return S{FL, FC, FR, BL, BR, LFE};
            case 7:
                return S{FL, FC, FR, SL, SR, BC, LFE};
            case 8:
                return S{FL, FC, FR, SL, SR, BL, BR, LFE};
            default:
                break;
        }
    } else {
        switch (channels) {
            case 3:
                return S{FL, FR, FC};
            case 4:
                return S{FL, FR, BL, BR};
            case 5:
                return S{FL, FR, FC, BL, BR};
            case 6:
                return S{FL, FR, FC, LFE, BL, BR};
            case 7:
                return S{FL, FR, FC, LFE, BC, SL, SR};
            case 8:
                return S{FL, FR, FC, LFE, BL, BR, SL, SR};
            default:
                break;
        }
    }
    S out(static_cast<std::size_t>(channels), SF_CHANNEL_MAP_INVALID);
    out[0] = FL;
    out[1] = FR;
    return out;
}

// The speaker of each channel of the open file, for a file of more than two channels.
std::vector<int> speakers_of(SNDFILE* file, const SF_INFO& info) {
    std::vector<int> speakers(static_cast<std::size_t>(info.channels));
    const bool told = sound_libraries::sndfile().command(
                          file, SFC_GET_CHANNEL_MAP_INFO, speakers.data(),
                          static_cast<int>(speakers.size() * sizeof(int))) == SF_TRUE &&
                      std::none_of(speakers.begin(), speakers.end(),
                                   [](int s) { return s == SF_CHANNEL_MAP_INVALID; });
    if (!told) speakers = usual_speakers(info.format, info.channels);
    return speakers;
}

// Left and right gain of each channel of the open file, for a file of more than two channels.
std::vector<std::pair<float, float>> fold_for(SNDFILE* file, const SF_INFO& info) {
    std::vector<std::pair<float, float>> gains;
    for (const int s : speakers_of(file, info)) gains.push_back(fold_gain(s));
    return gains;
}

// A channel's weight in the loudness standard's sum of the channels' powers: the side and rear
// channels count 1.41 (+1.5 dB), the low-frequency channel not at all, any other channel 1.
double loudness_weight(int speaker) {
    switch (speaker) {
        case SF_CHANNEL_MAP_LFE:
            return 0.0;
        case SF_CHANNEL_MAP_REAR_LEFT:
        case SF_CHANNEL_MAP_REAR_RIGHT:
        case SF_CHANNEL_MAP_REAR_CENTER:
        case SF_CHANNEL_MAP_SIDE_LEFT:
        case SF_CHANNEL_MAP_SIDE_RIGHT:
        case SF_CHANNEL_MAP_TOP_REAR_LEFT:
        case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
        case SF_CHANNEL_MAP_TOP_REAR_CENTER:
            return 1.41;
        default:
            return 1.0;
    }
}

// Writes `n` frames of `in` (`channels` a frame) as stereo into `out`: mono doubled, stereo as
// it is, more channels folded by `gains`.
void to_stereo(const float* in, sf_count_t n, int channels,
               const std::vector<std::pair<float, float>>& gains, float* out) {
    for (sf_count_t i = 0; i < n; ++i) {
        const float* f = in + i * channels;
        if (channels == 1) {
            out[2 * i] = out[2 * i + 1] = f[0];
            continue;
        }
        if (channels == 2) {
            out[2 * i] = f[0];
            out[2 * i + 1] = f[1];
            continue;
        }
        float l = 0.0f;
        float r = 0.0f;
        for (int c = 0; c < channels; ++c) {
            l += f[c] * gains[static_cast<std::size_t>(c)].first;
            r += f[c] * gains[static_cast<std::size_t>(c)].second;
        }
        out[2 * i] = l;
        out[2 * i + 1] = r;
    }
}

// An open decoder over bytes in memory, closed when it goes.
struct Opened {
    SNDFILE* f;
    explicit Opened(SNDFILE* file) : f(file) {}
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened() { sound_libraries::sndfile().close(f); }
};

// Opens the bytes for decoding and checks what they hold. Throws DecodeError.
Opened open_memory(Memory& mem, SF_INFO& info) {
    const sound_libraries::Sndfile& sf = sound_libraries::sndfile();
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    SNDFILE* file = sf.open_virtual(&io, SFM_READ, &info, &mem);
    if (file == nullptr) throw DecodeError(sf.strerror(nullptr));
    if (info.channels < 1 || info.channels > 256 || info.samplerate < 1 ||
        info.samplerate > 1'000'000) {
        sf.close(file);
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

Song decode_bytes(const QByteArray& original) {
    const QByteArray bytes = without_damage(original);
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
    const auto gains = channels > 2 ? fold_for(file, info) : std::vector<std::pair<float, float>>{};
    std::vector<float> in(static_cast<std::size_t>(kPiece) * channels);
    std::vector<float> stereo(static_cast<std::size_t>(kPiece) * 2);

    // The resampler is loaded only for a song at another rate.
    const sound_libraries::Samplerate* sr = nullptr;
    SRC_STATE* src = nullptr;
    std::vector<float> resampled;
    if (info.samplerate != RATE) {
        sr = &sound_libraries::samplerate();
        int err = 0;
        src = sr->make(SRC_SINC_FASTEST, 2, &err);
        if (src == nullptr) throw DecodeError(sr->strerror(err));
        resampled.resize(static_cast<std::size_t>(kPiece * ratio + 64) * 2);
    }
    struct SrcCloser {
        const sound_libraries::Samplerate* sr;
        SRC_STATE* s;
        ~SrcCloser() {
            if (s) sr->remove(s);
        }
    } src_closer{sr, src};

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
            const int err = sr->process(src, &d);
            if (err != 0) throw DecodeError(sr->strerror(err));
            append(out, resampled.data(), d.output_frames_gen);
            d.data_in += d.input_frames_used * 2;
            d.input_frames -= d.input_frames_used;
            if (d.input_frames <= 0 && (!last || d.output_frames_gen == 0)) break;
        }
    };

    pcm->folded = channels > 2;
    for (;;) {
        const sf_count_t n = sound_libraries::sndfile().readf_float(file, in.data(), kPiece);
        if (n <= 0) break;
        const float* from = in.data();
        if (channels != 2) {
            to_stereo(in.data(), n, channels, gains, stereo.data());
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

void stream_bytes(const QByteArray& original,
                  const std::function<bool(const float*, long, int, int)>& piece) {
    const QByteArray bytes = without_damage(original);
    Memory mem{bytes.constData(), static_cast<sf_count_t>(bytes.size())};
    SF_INFO info{};
    const Opened opened = open_memory(mem, info);
    SNDFILE* file = opened.f;
    const int channels = info.channels;
    const auto gains = channels > 2 ? fold_for(file, info) : std::vector<std::pair<float, float>>{};
    std::vector<float> in(static_cast<std::size_t>(kPiece) * channels);
    std::vector<float> stereo(channels > 2 ? static_cast<std::size_t>(kPiece) * 2 : 0);
    for (;;) {
        const sf_count_t n = sound_libraries::sndfile().readf_float(file, in.data(), kPiece);
        if (n <= 0) break;
        if (channels > 2) {
            to_stereo(in.data(), n, channels, gains, stereo.data());
            if (!piece(stereo.data(), static_cast<long>(n), 2, info.samplerate)) break;
        } else if (!piece(in.data(), static_cast<long>(n), channels, info.samplerate)) {
            break;
        }
    }
}

void stream_measured(const QByteArray& original, int max_channels,
                     const std::function<bool(const Layout& layout, const float* frames, long count,
                                              float played_peak)>& piece) {
    const QByteArray bytes = without_damage(original);
    Memory mem{bytes.constData(), static_cast<sf_count_t>(bytes.size())};
    SF_INFO info{};
    const Opened opened = open_memory(mem, info);
    SNDFILE* file = opened.f;
    const int channels = info.channels;
    const bool fold = channels > max_channels;
    Layout layout{fold ? 2 : channels, info.samplerate, {}};
    std::vector<std::pair<float, float>> gains;
    if (channels == 1) {
        layout.weights = {2.0};  // played on both speakers
    } else if (channels == 2 || fold) {
        layout.weights = {1.0, 1.0};
    } else {
        for (const int speaker : speakers_of(file, info)) {
            gains.push_back(fold_gain(speaker));
            layout.weights.push_back(loudness_weight(speaker));
        }
    }
    if (fold) gains = fold_for(file, info);
    std::vector<float> in(static_cast<std::size_t>(kPiece) * channels);
    std::vector<float> stereo(channels > 2 ? static_cast<std::size_t>(kPiece) * 2 : 0);
    for (;;) {
        const sf_count_t n = sound_libraries::sndfile().readf_float(file, in.data(), kPiece);
        if (n <= 0) break;
        // The peak is the song's as it plays: a file of many channels folded to stereo.
        const float* played = in.data();
        std::size_t values = static_cast<std::size_t>(n) * static_cast<std::size_t>(channels);
        if (channels > 2) {
            to_stereo(in.data(), n, channels, gains, stereo.data());
            played = stereo.data();
            values = static_cast<std::size_t>(n) * 2;
        }
        float peak = 0.0f;
        for (std::size_t i = 0; i < values; ++i) peak = std::max(peak, std::abs(played[i]));
        if (!piece(layout, fold ? stereo.data() : in.data(), static_cast<long>(n), peak)) break;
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
