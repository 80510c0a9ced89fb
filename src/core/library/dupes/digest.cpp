// BLAKE2b-160 over several files at once. The compression of four independent digests runs in
// the four 64-bit lanes of AVX2 registers (one register per word of the state and of the
// message), so that one pass of the rounds serves four files; the start and the end of each digest
// (parameters, the last block) stay with the BLAKE2b library, which takes the lanes' state over.

#include "core/library/dupes/digest.h"

#include <blake2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VELMORA_DIGEST_LANES 1
#endif

#include "core/base/fsops.h"
#include "core/library/dupes.h"

namespace dupes {

namespace {

constexpr int kDigestBytes = 20;
constexpr std::size_t kBlock = 128;  // BLAKE2b's block

QString hex(const std::uint8_t* bytes) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), kDigestBytes).toHex());
}

// One file through the library alone: empty when it cannot be read or is short of `size`.
QString digest_one(const QString& path, std::int64_t size) {
    try {
        fsops::InFile in(path);
        blake2b_state state;
        blake2b_init(&state, kDigestBytes);
        const std::unique_ptr<char[]> buffer(new char[CHUNK]);
        std::int64_t total = 0;
        while (total < size) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(CHUNK, size - total));
            const std::size_t got = in.read(buffer.get(), want);
            blake2b_update(&state, reinterpret_cast<const std::uint8_t*>(buffer.get()), got);
            total += static_cast<std::int64_t>(got);
            if (got < want) return {};
        }
        std::uint8_t digest[kDigestBytes];
        blake2b_final(&state, digest, kDigestBytes);
        return hex(digest);
    } catch (const fsops::Error&) {
        return {};
    }
}

#ifdef VELMORA_DIGEST_LANES

constexpr int kLanes = 4;

constexpr std::uint64_t kIv[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

bool have_lanes() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#pragma GCC push_options
#pragma GCC target("avx2")

template <int R>
inline __attribute__((always_inline)) void lane_round(__m256i* v, const __m256i* m, __m256i r16,
                                                      __m256i r24) {
    constexpr const std::uint8_t* s = kSigma[R];
    const auto g = [&](int a, int b, int c, int d, __m256i x, __m256i y)
        __attribute__((always_inline)) {
        v[a] = _mm256_add_epi64(_mm256_add_epi64(v[a], v[b]), x);
        v[d] =
            _mm256_shuffle_epi32(_mm256_xor_si256(v[d], v[a]), _MM_SHUFFLE(2, 3, 0, 1));  // >>> 32
        v[c] = _mm256_add_epi64(v[c], v[d]);
        v[b] = _mm256_shuffle_epi8(_mm256_xor_si256(v[b], v[c]), r24);
        v[a] = _mm256_add_epi64(_mm256_add_epi64(v[a], v[b]), y);
        v[d] = _mm256_shuffle_epi8(_mm256_xor_si256(v[d], v[a]), r16);
        v[c] = _mm256_add_epi64(v[c], v[d]);
        const __m256i t = _mm256_xor_si256(v[b], v[c]);  // >>> 63
        v[b] = _mm256_or_si256(_mm256_srli_epi64(t, 63), _mm256_add_epi64(t, t));
    };
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
}

template <std::size_t... R>
inline __attribute__((always_inline)) void lane_rounds(__m256i* v, const __m256i* m, __m256i r16,
                                                       __m256i r24, std::index_sequence<R...>) {
    (lane_round<int(R)>(v, m, r16, r24), ...);
}

// Compresses `blocks` whole blocks of each of four digests, none of them a digest's last block:
// `state[i][k]` is word i of digest k, `data[k]` its next bytes, `counted` the bytes each digest
// took in before.
void compress_lanes(std::uint64_t state[8][kLanes], const char* const data[kLanes],
                    std::size_t blocks, std::uint64_t counted) {
    const __m256i r16 = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3,
                                         4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
    const __m256i r24 = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4,
                                         5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
    __m256i h[8];
    for (int i = 0; i < 8; ++i)
        h[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state[i]));
    for (std::size_t b = 0; b < blocks; ++b) {
        // Message word j of the four digests in one register: four loads of words 4q..4q+3,
        // turned over.
        __m256i m[16];
        for (int q = 0; q < 4; ++q) {
            const std::size_t at = kBlock * b + 32 * std::size_t(q);
            const auto load = [&](int k) {
                return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data[k] + at));
            };
            const __m256i w0 = load(0), w1 = load(1), w2 = load(2), w3 = load(3);
            const __m256i lo01 = _mm256_unpacklo_epi64(w0, w1);
            const __m256i hi01 = _mm256_unpackhi_epi64(w0, w1);
            const __m256i lo23 = _mm256_unpacklo_epi64(w2, w3);
            const __m256i hi23 = _mm256_unpackhi_epi64(w2, w3);
            m[4 * q + 0] = _mm256_permute2x128_si256(lo01, lo23, 0x20);
            m[4 * q + 1] = _mm256_permute2x128_si256(hi01, hi23, 0x20);
            m[4 * q + 2] = _mm256_permute2x128_si256(lo01, lo23, 0x31);
            m[4 * q + 3] = _mm256_permute2x128_si256(hi01, hi23, 0x31);
        }
        counted += kBlock;
        __m256i v[16];
        for (int i = 0; i < 8; ++i) {
            v[i] = h[i];
            v[i + 8] = _mm256_set1_epi64x(static_cast<long long>(kIv[i]));
        }
        v[12] = _mm256_xor_si256(v[12], _mm256_set1_epi64x(static_cast<long long>(counted)));
        lane_rounds(v, m, r16, r24, std::make_index_sequence<12>{});
        for (int i = 0; i < 8; ++i) h[i] = _mm256_xor_si256(h[i], _mm256_xor_si256(v[i], v[i + 8]));
    }
    for (int i = 0; i < 8; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(state[i]), h[i]);
}

#pragma GCC pop_options

// Up to four files side by side: all read in CHUNK pieces and compressed block for block together
// while two or more still have blocks to go; the last block of each, and the rest of the last file
// left, go through the library from the lanes' state.
void digest_lanes(const QString* paths, const std::int64_t* sizes, int count, QString* out) {
    struct Lane {
        std::optional<fsops::InFile> file;
        std::unique_ptr<char[]> buffer;
        std::int64_t left = 0;  // bytes not read yet
        std::size_t at = 0;     // the first byte of `buffer` not compressed yet
        std::size_t have = 0;   // bytes in `buffer`
        bool live = false;
    };
    Lane lanes[kLanes];
    blake2b_state start;
    blake2b_init(&start, kDigestBytes);
    std::uint64_t state[8][kLanes];
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < kLanes; ++k) state[i][k] = start.h[i];
    for (int k = 0; k < count; ++k) {
        try {
            lanes[k].file.emplace(paths[k]);
            lanes[k].buffer.reset(new char[CHUNK]);
            lanes[k].left = sizes[k];
            lanes[k].live = true;
        } catch (const fsops::Error&) {
        }
    }
    // The library's state of lane k after `counted` bytes, to take in what is left.
    const auto handed_over = [&](int k, std::uint64_t counted) {
        blake2b_state s = start;
        for (int i = 0; i < 8; ++i) s.h[i] = state[i][k];
        s.t[0] = counted;
        s.t[1] = 0;
        return s;
    };
    const auto finish = [&](int k, blake2b_state& s) {
        std::uint8_t digest[kDigestBytes];
        blake2b_final(&s, digest, kDigestBytes);
        out[k] = hex(digest);
        lanes[k].live = false;
    };
    std::uint64_t counted = 0;  // bytes compressed in each live lane, all alike
    for (;;) {
        int live = 0;
        std::size_t blocks = SIZE_MAX;
        for (int k = 0; k < count; ++k) {
            Lane& l = lanes[k];
            if (!l.live) continue;
            if (l.at == l.have && l.left > 0) {
                const auto want = static_cast<std::size_t>(std::min<std::int64_t>(CHUNK, l.left));
                try {
                    l.have = l.file->read(l.buffer.get(), want);
                } catch (const fsops::Error&) {
                    l.have = 0;
                }
                l.at = 0;
                l.left -= static_cast<std::int64_t>(want);
                if (l.have < want) {  // short of its size: no digest
                    l.live = false;
                    continue;
                }
            }
            const std::size_t pending = l.have - l.at;
            // The last block of a digest is compressed as its last: never in the lanes.
            const std::size_t can =
                l.left > 0 ? pending / kBlock : (pending == 0 ? 0 : (pending - 1) / kBlock);
            if (can == 0) {
                blake2b_state s = handed_over(k, counted);
                blake2b_update(&s, reinterpret_cast<const std::uint8_t*>(l.buffer.get() + l.at),
                               pending);
                finish(k, s);
                continue;
            }
            ++live;
            blocks = std::min(blocks, can);
        }
        if (live == 0) return;
        if (live == 1) {  // the rest of one file: the library alone
            for (int k = 0; k < count; ++k) {
                Lane& l = lanes[k];
                if (!l.live) continue;
                blake2b_state s = handed_over(k, counted);
                blake2b_update(&s, reinterpret_cast<const std::uint8_t*>(l.buffer.get() + l.at),
                               l.have - l.at);
                while (l.left > 0) {
                    const auto want =
                        static_cast<std::size_t>(std::min<std::int64_t>(CHUNK, l.left));
                    std::size_t got = 0;
                    try {
                        got = l.file->read(l.buffer.get(), want);
                    } catch (const fsops::Error&) {
                    }
                    l.left -= static_cast<std::int64_t>(want);
                    if (got < want) {
                        l.live = false;
                        break;
                    }
                    blake2b_update(&s, reinterpret_cast<const std::uint8_t*>(l.buffer.get()), got);
                }
                if (l.live) finish(k, s);
            }
            return;
        }
        // Lanes without a file of their own compress a live lane's bytes; their result is unused.
        const char* data[kLanes];
        const char* spare = nullptr;
        for (int k = 0; k < count && !spare; ++k)
            if (lanes[k].live) spare = lanes[k].buffer.get() + lanes[k].at;
        for (int k = 0; k < kLanes; ++k)
            data[k] = k < count && lanes[k].live ? lanes[k].buffer.get() + lanes[k].at : spare;
        compress_lanes(state, data, blocks, counted);
        counted += blocks * kBlock;
        for (int k = 0; k < count; ++k)
            if (lanes[k].live) lanes[k].at += blocks * kBlock;
    }
}

#endif

}  // namespace

std::vector<QString> digests_of(const std::vector<QString>& paths,
                                const std::vector<std::int64_t>& sizes) {
    std::vector<QString> out(paths.size());
#ifdef VELMORA_DIGEST_LANES
    if (have_lanes()) {
        for (std::size_t i = 0; i < paths.size(); i += kLanes) {
            const int count = static_cast<int>(std::min<std::size_t>(kLanes, paths.size() - i));
            if (count == 1)
                out[i] = digest_one(paths[i], sizes[i]);
            else
                digest_lanes(&paths[i], &sizes[i], count, &out[i]);
        }
        return out;
    }
#endif
    for (std::size_t i = 0; i < paths.size(); ++i) out[i] = digest_one(paths[i], sizes[i]);
    return out;
}

}  // namespace dupes
