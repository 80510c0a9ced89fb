/*
 * Expands a seed into 624 words of state and hands out scrambled copies of them one at a time.
 * Seeding leaves the block marked as used up, so the first draw regenerates all of it. Floats and
 * integers alike are built on next_u32, so they share one sequence, and an added, dropped or
 * reordered draw shifts the ones after it.
 */
#include "core/base/pyrandom.h"

#include <bit>

namespace pyrandom {

namespace {
constexpr int kN = 624;
constexpr int kM = 397;
constexpr std::uint32_t kMatrixA = 0x9908b0dfU;
constexpr std::uint32_t kUpper = 0x80000000U;
constexpr std::uint32_t kLower = 0x7fffffffU;
}  // namespace

Random::Random(std::uint64_t seed) {
    // Python splits the seed into 32-bit words, least significant first; zero is one word.
    std::vector<std::uint32_t> key;
    do {
        key.push_back(static_cast<std::uint32_t>(seed & 0xffffffffU));
        seed >>= 32;
    } while (seed != 0);
    init_by_array(key);
}

void Random::init_genrand(std::uint32_t s) {
    mt_[0] = s;
    for (mti_ = 1; mti_ < kN; ++mti_) {
        mt_[mti_] = 1812433253U * (mt_[mti_ - 1] ^ (mt_[mti_ - 1] >> 30)) +
                    static_cast<std::uint32_t>(mti_);
    }
}

void Random::init_by_array(const std::vector<std::uint32_t>& key) {
    init_genrand(19650218U);
    int i = 1;
    std::size_t j = 0;
    const std::size_t length = key.size();
    for (std::size_t k = (kN > length ? kN : length); k > 0; --k) {
        mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525U)) + key[j] +
                 static_cast<std::uint32_t>(j);
        ++i;
        ++j;
        if (i >= kN) {
            mt_[0] = mt_[kN - 1];
            i = 1;
        }
        if (j >= length) j = 0;
    }
    // Continues at the i the first loop left: after 624 rounds starting from 1 that is 2, not 1.
    for (int k = kN - 1; k > 0; --k) {
        mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941U)) -
                 static_cast<std::uint32_t>(i);
        ++i;
        if (i >= kN) {
            mt_[0] = mt_[kN - 1];
            i = 1;
        }
    }
    // The set top bit keeps the state from being all zero, which the recurrence could never leave.
    mt_[0] = 0x80000000U;
    mti_ = kN;
}

std::uint32_t Random::next_u32() {
    if (mti_ >= kN) {
        int kk = 0;
        for (; kk < kN - kM; ++kk) {
            const std::uint32_t y = (mt_[kk] & kUpper) | (mt_[kk + 1] & kLower);
            mt_[kk] = mt_[kk + kM] ^ (y >> 1) ^ ((y & 1U) ? kMatrixA : 0U);
        }
        // The first 227 words (624 - 397) mix in a word still from the old block. From here on the
        // partner lies 227 slots back and is already new, so the update must run in ascending
        // order.
        for (; kk < kN - 1; ++kk) {
            const std::uint32_t y = (mt_[kk] & kUpper) | (mt_[kk + 1] & kLower);
            mt_[kk] = mt_[kk + (kM - kN)] ^ (y >> 1) ^ ((y & 1U) ? kMatrixA : 0U);
        }
        const std::uint32_t y = (mt_[kN - 1] & kUpper) | (mt_[0] & kLower);
        mt_[kN - 1] = mt_[kM - 1] ^ (y >> 1) ^ ((y & 1U) ? kMatrixA : 0U);
        mti_ = 0;
    }
    std::uint32_t y = mt_[mti_++];
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= (y >> 18);
    return y;
}

double Random::random() {
    const std::uint32_t a = next_u32() >> 5;
    const std::uint32_t b = next_u32() >> 6;
    // With a of 27 bits and b of 26, a * 2^26 + b is at most 2^53 - 1, so the result stays below
    // 1.
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

double Random::uniform(double a, double b) {
    const double u = random();
    return a + (b - a) * u;
}

std::uint32_t Random::bits(int k) { return next_u32() >> (32 - k); }

std::uint64_t Random::below(std::uint64_t n) {
    if (n == 0) return 0;
    // The width is that of n, not of n - 1: n = 8 draws 4 bits and rejects 8 to 15, and even n = 1
    // draws until a zero bit comes.
    const int k = static_cast<int>(std::bit_width(n));
    if (k <= 32) {
        std::uint64_t r = bits(k);
        while (r >= n) r = bits(k);
        return r;
    }
    // Wider draws: Python fills 32-bit words from the least significant end, the last one
    // cut to the bits that remain.
    for (;;) {
        std::uint64_t r = next_u32();
        const std::uint64_t high = bits(k - 32);
        r |= high << 32;
        if (r < n) return r;
    }
}

std::int64_t Random::randint(std::int64_t a, std::int64_t b) {
    if (b < a) return a;
    // Unsigned subtraction avoids signed overflow when the ends lie far apart; -3 and 5 give a
    // span of 9.
    const auto span = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a) + 1U;
    return a + static_cast<std::int64_t>(below(span));
}

}  // namespace pyrandom
