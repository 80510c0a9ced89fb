#pragma once

#include <QByteArray>

#include <utility>
#include <vector>

#include "support/raw_zip.h"

// The bytes of small song files that the library checks accept, for libraries made on the fly.
namespace testsupport {

// MPEG audio frames filling `size` bytes: a file the checks can open and find music in.
inline QByteArray music_bytes(int size) {
    QByteArray frame(417, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    frame[3] = char(0x44);
    QByteArray out;
    out.reserve(size);
    while (out.size() < size) out += frame;
    out.truncate(size);
    return out;
}

// CD+G packets: `packets` of 24 bytes, the first one a memory-preset instruction.
inline QByteArray cdg_bytes(int packets) {
    QByteArray b(packets * 24, '\0');
    b[0] = char(0x09);
    b[1] = char(1);
    return b;
}

// A zip with stored members.
inline QByteArray zip_bytes(const std::vector<std::pair<QByteArray, QByteArray>>& members) {
    std::vector<RawMember> raw;
    for (const auto& [name, data] : members) raw.push_back({name, data});
    return raw_zip(raw);
}

}  // namespace testsupport
