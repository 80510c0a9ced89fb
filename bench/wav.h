/*
 * Streams a WAV header and then sine samples to disk, working out the header's sizes from the
 * frame count first so nothing is patched afterwards.
 */
#pragma once

#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// A 16-bit stereo WAV of `seconds` of a quiet tone at `hz`, written a second at a time without
// holding it whole.
inline void write_wav(const QString& path, double seconds, double hz = 220.0) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    const auto frames = static_cast<std::uint32_t>(seconds * 44100);
    auto u32 = [&f](std::uint32_t v) {
        // Low byte first, the order RIFF requires, whatever the host's own.
        char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        f.write(b, 4);
    };
    auto u16 = [&f](std::uint16_t v) {
        char b[2] = {char(v), char(v >> 8)};
        f.write(b, 2);
    };
    f.write("RIFF");
    // Bytes after this field: 4 for "WAVE", 24 for the fmt chunk, 8 for the data chunk's header,
    // then 4 a frame.
    u32(36 + frames * 4);
    f.write("WAVEfmt ");
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    f.write("data");
    u32(frames * 4);
    std::vector<std::int16_t> block(44100 * 2);
    for (std::uint32_t done = 0; done < frames; done += 44100) {
        // The last block may be short: 1.5 seconds is 66150 frames, written as 44100 and then
        // 22050.
        const std::uint32_t n = std::min<std::uint32_t>(44100, frames - done);
        for (std::uint32_t i = 0; i < n; ++i) {
            // Counting from the file's start keeps the wave's phase unbroken between blocks.
            const auto s =
                static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hz * (done + i) / 44100.0));
            block[2 * i] = s;
            block[2 * i + 1] = s;
        }
        f.write(reinterpret_cast<const char*>(block.data()), n * 4);
    }
}
