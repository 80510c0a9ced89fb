#pragma once

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstdint>

// Small songs for the player's tests, made on the fly.
namespace playerfixtures {

// A 16-bit stereo WAV at 44,100 Hz of `seconds`, a sine of `hz` at `amplitude` on both channels.
inline QByteArray wav(double seconds, double hz = 440.0, double amplitude = 0.5) {
    const auto frames = static_cast<std::uint32_t>(seconds * 44100);
    const std::uint32_t data = frames * 4;
    QByteArray out;
    auto u32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&out](std::uint16_t v) {
        out.append(static_cast<char>(v & 0xFF));
        out.append(static_cast<char>(v >> 8));
    };
    out += "RIFF";
    u32(36 + data);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    out += "data";
    u32(data);
    for (std::uint32_t f = 0; f < frames; ++f) {
        const double v = amplitude * std::sin(2 * M_PI * hz * f / 44100.0);
        const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
        u16(static_cast<std::uint16_t>(s));
        u16(static_cast<std::uint16_t>(s));
    }
    return out;
}

}  // namespace playerfixtures
