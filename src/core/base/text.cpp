/*
 * Compares, lowers, hashes and converts text, taking whole eight-byte words where that is faster.
 * The functions keep no state between calls and do not call one another; compare relies on the
 * per-unit helpers of the header. Input is read by its length, so it needs no terminator, and
 * output goes into storage the caller provides.
 */
#include "core/base/text.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace text {

int compare(QStringView a, QStringView b, bool lower_ascii) noexcept {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (lower_ascii) {
            x = ascii_lower(x);
            y = ascii_lower(y);
        }
        if (x == y) continue;
        // U+1F600 begins with the unit 0xD83D, which is below 0xFF5E; moved, they become 0xF83D
        // and 0xF75E, so the higher code point sorts last.
        return code_point_unit(x) < code_point_unit(y) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool ascii_lower(std::string_view text, std::string& buffer) {
    buffer.assign(text);
    for (char& c : buffer) {
        // Where char is signed, byte 0xC3 is negative, so without the cast it would pass as ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return true;
}

std::uint64_t hash(QStringView text) noexcept {
    // Four UTF-16 units at a time, each step mixed by a multiply.
    const char16_t* p = text.utf16();
    size_t n = static_cast<size_t>(text.size());
    // Mixing in the length separates texts that differ only by trailing zero units, which the
    // zero-padded last word could make equal.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n >= 4; n -= 4, p += 4) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        h = (h ^ v) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    std::uint64_t v = 0;
    if (n) std::memcpy(&v, p, n * 2);
    h = (h ^ v) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 32);
}

char* put_utf8(char* out, QStringView text) noexcept {
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p < end) {
        // Eight ASCII units at a time, the common case of paths and names: each unit's low
        // byte, gathered into one word.
        if (std::endian::native == std::endian::little && end - p >= 8) {
            std::uint64_t a;
            std::uint64_t b;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + 4, 8);
            if (((a | b) & 0xFF80FF80FF80FF80ull) == 0) {
                const auto narrow = [](std::uint64_t v) {
                    // Squeezes out the zero high bytes: the units 0061 0062 0063 0064 end as the
                    // word 0x64636261, stored low byte first as abcd.
                    v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
                    return (v | (v >> 16)) & 0x00000000FFFFFFFFull;
                };
                const std::uint64_t bytes = narrow(a) | (narrow(b) << 32);
                std::memcpy(out, &bytes, 8);
                out += 8;
                p += 8;
                continue;
            }
        }
        char32_t c = *p++;
        if (c < 0x80) {
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xc0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3f));
        } else if (c < 0xd800 || c > 0xdfff) {
            *out++ = char(0xe0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3f));
            *out++ = char(0x80 | (c & 0x3f));
        } else if (c < 0xdc00 && p < end && *p >= 0xdc00 && *p <= 0xdfff) {
            // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600; the pair's four bytes fit
            // in the six that its two units allow.
            c = 0x10000 + ((c - 0xd800) << 10) + (char32_t(*p++) - 0xdc00);
            *out++ = char(0xf0 | (c >> 18));
            *out++ = char(0x80 | ((c >> 12) & 0x3f));
            *out++ = char(0x80 | ((c >> 6) & 0x3f));
            *out++ = char(0x80 | (c & 0x3f));
        } else {
            *out++ = '?';
        }
    }
    return out;
}

}  // namespace text
