#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

// Zip archives written byte by byte, so that tests can hold hostile names, wrong checksums,
// false sizes and other damage that no zip writer would make.
namespace testsupport {

inline std::uint32_t crc32(const QByteArray& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Raw deflate data (qCompress gives a 4-byte length, a 2-byte zlib header and a 4-byte check).
inline QByteArray deflate(const QByteArray& data) {
    const QByteArray z = qCompress(data, 9);
    return z.mid(6, z.size() - 10);
}

struct RawMember {
    QByteArray name;
    QByteArray data;       // uncompressed
    bool bad_crc = false;  // records a CRC-32 that does not match the data
    bool deflated = false;
    std::optional<std::uint32_t> crc =
        std::nullopt;  // the recorded CRC-32, when it should be wrong
    std::optional<std::uint32_t> claimed_size = std::nullopt;  // the recorded uncompressed size
    std::optional<QByteArray> stored_bytes =
        std::nullopt;  // the member data as written, when it should be wrong
    std::optional<std::uint16_t> method = std::nullopt;  // the recorded compression method
    bool encrypted = false;
    std::optional<std::uint32_t> offset = std::nullopt;  // where its directory entry says it starts
    bool utf8_flag = true;  // the language encoding flag (general purpose bit 11)
};

namespace detail {
inline void put16(QByteArray& out, std::uint32_t v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(QByteArray& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
}  // namespace detail

namespace detail {
// The fields a member's local header and its directory entry share.
inline void header_fields(QByteArray& h, const RawMember& m, const QByteArray& body) {
    const std::uint16_t method = m.method ? *m.method : m.deflated ? 8 : 0;
    const std::uint16_t flags = (m.encrypted ? 1 : 0) | (m.utf8_flag ? 0x800 : 0);
    const std::uint32_t crc = (m.crc ? *m.crc : crc32(m.data)) ^ (m.bad_crc ? 0x5a5a5a5au : 0u);
    const std::uint32_t size =
        m.claimed_size ? *m.claimed_size : static_cast<std::uint32_t>(m.data.size());
    put16(h, 20);
    put16(h, flags);
    put16(h, method);
    put16(h, 0);     // time
    put16(h, 0x21);  // date: 1 January 1980
    put32(h, crc);
    put32(h, static_cast<std::uint32_t>(body.size()));
    put32(h, size);
    put16(h, static_cast<std::uint32_t>(m.name.size()));
    put16(h, 0);
}

inline QByteArray body_of(const RawMember& m) {
    return m.stored_bytes ? *m.stored_bytes : m.deflated ? deflate(m.data) : m.data;
}
}  // namespace detail

// A member's local header followed by its data, as `raw_zip` writes it.
inline QByteArray raw_local_entry(const RawMember& m) {
    QByteArray out;
    const QByteArray body = detail::body_of(m);
    detail::put32(out, 0x04034b50);
    detail::header_fields(out, m, body);
    out.append(m.name);
    out.append(body);
    return out;
}

// The members in the given order, names as given, UTF-8 flag set unless a member says not.
inline QByteArray raw_zip(const std::vector<RawMember>& members) {
    using detail::put16;
    using detail::put32;
    QByteArray out, dir;
    for (const RawMember& m : members) {
        const std::uint32_t offset = m.offset ? *m.offset : static_cast<std::uint32_t>(out.size());
        if (!m.offset) out.append(raw_local_entry(m));
        put32(dir, 0x02014b50);
        put16(dir, 20);
        detail::header_fields(dir, m, detail::body_of(m));
        put16(dir, 0);  // comment
        put16(dir, 0);  // disk
        put16(dir, 0);  // internal attributes
        put32(dir, 0);  // external attributes
        put32(dir, offset);
        dir.append(m.name);
    }
    const auto dir_offset = static_cast<std::uint32_t>(out.size());
    out.append(dir);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(members.size()));
    put16(out, static_cast<std::uint32_t>(members.size()));
    put32(out, static_cast<std::uint32_t>(dir.size()));
    put32(out, dir_offset);
    put16(out, 0);
    return out;
}

}  // namespace testsupport
