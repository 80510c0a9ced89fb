#pragma once

#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Small text rules shared by the name reader, the search index, the catalog and the scan: ASCII
// lower-casing, code-point order of UTF-16 text, and a fast hash for in-memory tables.
namespace text {

// The characters Windows-1252 puts at bytes 0x80 to 0x9F; 0 marks the five bytes it leaves
// unassigned. Every other byte stands for the character of its own number.
inline constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The character of one Windows-1252 byte; 0 for the five unassigned bytes.
constexpr char16_t cp1252_char(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? CP1252_HIGH[byte - 0x80] : char16_t(byte);
}

// `c` with A to Z made a to z; every other unit unchanged (what SQLite's lower() does).
constexpr char16_t ascii_lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

// UTF-8 `text` with ASCII letters lowered into `buffer`; false when `text` holds a byte past
// ASCII, where only Unicode lowering is right (`buffer` then holds no useful text).
bool ascii_lower(std::string_view text, std::string& buffer);

// A UTF-16 unit moved so that comparing moved units compares code points: the surrogates (the
// code points above the BMP) go above the rest of the BMP. Always below 0x10000.
constexpr char16_t code_point_unit(char16_t c) {
    if (c >= 0xE000) return static_cast<char16_t>(c - 0x800);
    if (c >= 0xD800) return static_cast<char16_t>(c + 0x2000);
    return c;
}

// Compares two texts by code point (-1, 0 or 1), a text that begins the other first. With
// `lower_ascii`, A to Z count as a to z: the order of the lower-case forms of texts whose only
// upper-case letters are ASCII.
int compare(QStringView a, QStringView b, bool lower_ascii = false) noexcept;

// A fast 64-bit hash of a text's UTF-16 units, for in-memory tables only: it is not stable
// across versions, so nothing stored may depend on it.
std::uint64_t hash(QStringView text) noexcept;

// Writes `text` as UTF-8 exactly as QString::toUtf8 does (an unpaired surrogate becomes '?')
// to `out`, which must have room for three bytes per UTF-16 unit; returns the end of what was
// written.
char* put_utf8(char* out, QStringView text) noexcept;

// `hash` as the hasher of an unordered map or set keyed by text.
struct Hash {
    std::size_t operator()(QStringView text) const noexcept {
        return static_cast<std::size_t>(hash(text));
    }
};

}  // namespace text
