#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// The CD+G graphics of MP3+G karaoke songs: the decoder that turns ".cdg" packets into the
// lyrics screen for any moment of the song, and the lookups that pair graphics with music.
namespace cdg {

inline constexpr int W = 300;            // screen width in pixels
inline constexpr int H = 216;            // screen height in pixels
inline constexpr int PER_SEC = 300;      // packets a second of music
inline constexpr int SNAP_EVERY = 3000;  // packets between two snapshots (10 s)

// Largest ".cdg" member read from a zip (about 2.5 hours of graphics).
inline constexpr std::uint64_t kMaxCdgBytes = 64ull << 20;

// A rectangle of the screen, in pixels; empty when w or h is 0.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};

// The decoder. Pure: bytes in, picture out; no I/O and no locks. Built on a background thread,
// then used by one thread at a time. Any bytes give a working decoder: an incomplete last packet
// is dropped, and packets it does not know are skipped.
class CDG {
public:
    using Screen = std::array<std::uint8_t, W * H>;    // palette index per pixel, row-major
    using Palette = std::array<std::uint8_t, 16 * 3>;  // red, green, blue per entry

    explicit CDG(const QByteArray& data);

    // Brings the picture to the moment `seconds` of the song (packets 0 .. seconds x 300 - 1
    // applied). Moving forward applies the packets in between; moving back restores the nearest
    // earlier snapshot and replays from it. Returns whether the picture may have changed; then
    // `version` goes up by 1 and `dirty` holds the area that may differ from before.
    bool seek(double seconds);
    // The picture as 216 rows x 300 columns x 3 bytes (red, green, blue).
    std::vector<std::uint8_t> rgb() const;

    std::int64_t n() const { return n_; }
    double duration() const { return static_cast<double>(n_) / PER_SEC; }
    std::int64_t pos() const { return pos_; }
    std::int64_t version() const { return version_; }
    Rect dirty() const { return dirty_; }
    const Screen& screen() const { return screen_; }
    const Palette& pal() const { return pal_; }
    std::size_t snapshots() const { return snaps_.size(); }
    bool has_snapshot(std::int64_t key) const { return snaps_.count(key) != 0; }

private:
    struct Snap {
        Screen screen;
        Palette pal;
    };
    bool apply(std::int64_t i);
    void touch(int x, int y, int w, int h);
    bool tile(const std::uint8_t* d, bool xor_mode);
    void scroll(const std::uint8_t* d, bool copy);

    std::int64_t n_ = 0;
    std::vector<std::uint8_t> cmd_;   // instruction per packet, 0 for no graphics
    std::vector<std::uint8_t> data_;  // 16 masked data symbols per packet
    Screen screen_{};
    Palette pal_{};
    std::int64_t pos_ = 0;
    std::map<std::int64_t, Snap> snaps_;
    std::int64_t version_ = 0;
    Rect dirty_;
};

// The CD+G data that goes with a song: for a zip, its ".cdg" member whose name matches the
// music member's (any letter case), else its first; for a ".cdg", its own bytes; for a music
// file, its other half (halves::other_half). None when there is none or it cannot be read: the
// music then plays without graphics. Reads only; any thread.
std::optional<QByteArray> find_cdg(const QString& path);

// The music file beside a ".cdg": its other half (halves::other_half). None when there is none.
// Reads only; any thread.
std::optional<QString> audio_for_cdg(const QString& path);

}  // namespace cdg
