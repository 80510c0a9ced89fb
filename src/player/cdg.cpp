/*
 * Decodes CD+G packets into a palette-indexed screen and finds the graphics that belong to a song.
 * The constructor splits the bytes into instructions and data once; seek then replays packets
 * through apply, which changes the screen or palette and widens the dirty rectangle. Snapshots
 * taken on the way forward let a backward seek restart nearby instead of from the first packet.
 * The pairing functions work on paths alone and report failures as an empty result.
 */
#include "player/cdg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

#include "core/base/halves.h"
#include "core/base/zipfile.h"
#include "player/engine.h"

namespace cdg {
namespace {

constexpr int kTileW = 6;
constexpr int kTileH = 12;

// Values are compared with the masked six-bit instruction. None is 0, which leaves 0 free for
// packets without graphics.
enum Code : std::uint8_t {
    MemoryPreset = 1,
    BorderPreset = 2,
    TileBlock = 6,
    ScrollPreset = 20,
    ScrollCopy = 24,
    ColoursLow = 30,
    ColoursHigh = 31,
    TileBlockXor = 38,
};

}  // namespace

CDG::CDG(const QByteArray& data) {
    // Whole packets only: 50 bytes give 2 packets and the last 2 bytes are ignored.
    n_ = data.size() / 24;
    cmd_.resize(static_cast<std::size_t>(n_));
    data_.resize(static_cast<std::size_t>(n_) * 16);
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
    for (std::int64_t i = 0; i < n_; ++i) {
        const std::uint8_t* packet = p + i * 24;
        // The upper two bits of each byte are not part of the symbol, so they are masked off
        // before the comparison and the storing.
        cmd_[i] = (packet[0] & 0x3F) == 9 ? (packet[1] & 0x3F) : 0;
        for (int j = 0; j < 16; ++j) data_[i * 16 + j] = packet[4 + j] & 0x3F;
    }
    // The blank starting state under key 0 guarantees that a backward seek finds a snapshot at or
    // before any target.
    snaps_.emplace(0, Snap{screen_, pal_});
}

// Grows the dirty area to the smallest rectangle holding both areas, so it may include untouched
// pixels: tiles at (0, 0) and (294, 204) mark the whole screen.
void CDG::touch(int x, int y, int w, int h) {
    if (dirty_.empty()) {
        dirty_ = Rect{x, y, w, h};
        return;
    }
    const int x0 = std::min(dirty_.x, x), y0 = std::min(dirty_.y, y);
    const int x1 = std::max(dirty_.x + dirty_.w, x + w), y1 = std::max(dirty_.y + dirty_.h, y + h);
    dirty_ = Rect{x0, y0, x1 - x0, y1 - y0};
}

bool CDG::tile(const std::uint8_t* d, bool xor_mode) {
    const std::uint8_t c0 = d[0] & 0x0F, c1 = d[1] & 0x0F;
    const int y = (d[2] & 0x1F) * kTileH;
    const int x = (d[3] & 0x3F) * kTileW;
    // The fields can address more than the screen holds. Column 49 ends at 300 and fits, column 50
    // would end at 306; row 17 ends at 216 and fits, row 18 does not. Such a tile is dropped
    // whole, before any pixel is written.
    if (y + kTileH > H || x + kTileW > W) return false;
    for (int r = 0; r < kTileH; ++r) {
        const std::uint8_t bits = d[4 + r];
        std::uint8_t* row = screen_.data() + (y + r) * W + x;
        for (int j = 0; j < kTileW; ++j) {
            // Bit 5 is the leftmost pixel and bit 0 the rightmost.
            const std::uint8_t v = (bits >> (5 - j)) & 1 ? c1 : c0;
            // Both operands are below 16, so the result is still a valid palette index.
            row[j] = xor_mode ? static_cast<std::uint8_t>(row[j] ^ v) : v;
        }
    }
    touch(x, y, kTileW, kTileH);
    return true;
}

// Moves the whole screen (border included) by one tile; what leaves one edge comes back at the
// other, and for a preset the strip that came back is filled.
void CDG::scroll(const std::uint8_t* d, bool copy) {
    const std::uint8_t fill = d[0] & 0x0F;
    const int h = (d[1] & 0x30) >> 4, v = (d[2] & 0x30) >> 4;
    // 1 moves right or down, 2 moves left or up, and other values leave that axis still.
    const int dx = h == 1 ? kTileW : h == 2 ? -kTileW : 0;
    const int dy = v == 1 ? kTileH : v == 2 ? -kTileH : 0;
    if (dx != 0) {
        for (int y = 0; y < H; ++y) {
            std::uint8_t* row = screen_.data() + y * W;
            if (dx > 0) {
                // The last dx pixels come to the front: with dx = 6, pixel 294 lands at 0 and
                // pixel 0 at 6.
                std::rotate(row, row + W - dx, row + W);
                if (!copy) std::fill(row, row + dx, fill);
            } else {
                std::rotate(row, row - dx, row + W);
                if (!copy) std::fill(row + W + dx, row + W, fill);
            }
        }
    }
    if (dy != 0) {
        std::uint8_t* s = screen_.data();
        if (dy > 0) {
            std::rotate(s, s + (H - dy) * W, s + H * W);
            if (!copy) std::fill(s, s + dy * W, fill);
        } else {
            std::rotate(s, s - dy * W, s + H * W);
            if (!copy) std::fill(s + (H + dy) * W, s + H * W, fill);
        }
    }
    touch(0, 0, W, H);
}

// Carries out packet i on the current state and returns whether it may have changed the picture.
// Scrolls and XOR tiles build on what is already there, so packets must be applied in order and
// once each.
bool CDG::apply(std::int64_t i) {
    const std::uint8_t* d = data_.data() + i * 16;
    switch (cmd_[i]) {
        case MemoryPreset:
            screen_.fill(d[0] & 0x0F);
            touch(0, 0, W, H);
            return true;
        case BorderPreset: {
            const std::uint8_t c = d[0] & 0x0F;
            for (int y = 0; y < H; ++y) {
                std::uint8_t* row = screen_.data() + y * W;
                if (y < kTileH || y >= H - kTileH) {
                    std::fill(row, row + W, c);
                } else {
                    std::fill(row, row + kTileW, c);
                    std::fill(row + W - kTileW, row + W, c);
                }
            }
            touch(0, 0, W, H);
            return true;
        }
        case TileBlock:
            return tile(d, false);
        case TileBlockXor:
            return tile(d, true);
        case ScrollPreset:
            scroll(d, false);
            return true;
        case ScrollCopy:
            scroll(d, true);
            return true;
        case ColoursLow:
        case ColoursHigh: {
            const int base = cmd_[i] == ColoursLow ? 0 : 8;
            for (int k = 0; k < 8; ++k) {
                // Each entry packs three 4-bit levels into two 6-bit symbols, with green split
                // across them. For hi 0x2B and lo 0x15, red is 10, green 12 + 1 = 13 and blue 5;
                // times 17, which maps 15 to 255, that gives 170, 221, 85.
                const std::uint8_t hi = d[2 * k], lo = d[2 * k + 1];
                const int red = (hi & 0x3C) >> 2;
                const int green = ((hi & 0x03) << 2) | ((lo & 0x30) >> 4);
                const int blue = lo & 0x0F;
                pal_[(base + k) * 3] = static_cast<std::uint8_t>(red * 17);
                pal_[(base + k) * 3 + 1] = static_cast<std::uint8_t>(green * 17);
                pal_[(base + k) * 3 + 2] = static_cast<std::uint8_t>(blue * 17);
            }
            touch(0, 0, W, H);  // every pixel of a changed entry shows its new colour
            return true;
        }
        default:
            return false;
    }
}

bool CDG::seek(double seconds) {
    const double t = seconds * PER_SEC;
    std::int64_t target = 0;
    // Compared as doubles before the cast, so a huge time ends at n_ rather than overflowing;
    // negative times and NaN stay at 0.
    if (t > 0) target = t >= static_cast<double>(n_) ? n_ : static_cast<std::int64_t>(t);
    dirty_ = Rect{};
    bool changed = false;
    if (target < pos_) {
        // Key k holds the state after packets 0 to k - 1. Going from 7000 back to 5000,
        // upper_bound finds 6000, the step back gives 3000, and packets 3000 to 4999 are replayed.
        const auto it = std::prev(snaps_.upper_bound(target));
        screen_ = it->second.screen;
        pal_ = it->second.pal;
        pos_ = it->first;
        changed = true;
        touch(0, 0, W, H);
    }
    for (std::int64_t i = pos_; i < target; ++i) {
        if (apply(i)) changed = true;
        // Replayed stretches meet snapshots that already exist; the count check avoids copying the
        // screen again.
        if ((i + 1) % SNAP_EVERY == 0 && snaps_.count(i + 1) == 0) {
            snaps_.emplace(i + 1, Snap{screen_, pal_});
        }
    }
    pos_ = target;
    if (changed) ++version_;
    if (!changed) dirty_ = Rect{};
    return changed;
}

std::vector<std::uint8_t> CDG::rgb() const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(W) * H * 3);
    for (int i = 0; i < W * H; ++i) {
        const std::uint8_t* c = pal_.data() + screen_[i] * 3;
        out[i * 3] = c[0];
        out[i * 3 + 1] = c[1];
        out[i * 3 + 2] = c[2];
    }
    return out;
}

// ---- pairing --------------------------------------------------------------------------------

namespace {

struct Split {
    QString folder;  // "." for a bare name
    QString name;    // last component
    QChar sep;       // the separator to join with
};

Split split(const QString& path) {
    const qsizetype slash =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    if (slash < 0) return {QStringLiteral("."), path, QDir::separator()};
    // A slash at index 0 is kept as the folder, so "/a.cdg" gives "/" and not an empty folder.
    const QString folder = slash == 0 ? path.left(1) : path.left(slash);
    return {folder, path.mid(slash + 1), path[slash]};
}

std::optional<QByteArray> read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray data = file.readAll();
    // readAll returns what it got even when a read fails, so the error is checked to avoid passing
    // on a truncated file.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return data;
}

std::optional<QByteArray> cdg_in_zip(const QString& path) {
    try {
        zipfile::Reader reader(path);
        const zipfile::Member* music = engine::music_member(reader.members());
        const zipfile::Member* first = nullptr;
        const zipfile::Member* matching = nullptr;
        const QString music_stem = music ? halves::stem_key(split(music->name).name) : QString();
        for (const zipfile::Member& m : reader.members()) {
            if (!m.name.toLower().endsWith(QLatin1String(".cdg"))) continue;
            if (first == nullptr) first = &m;
            // Only the last path component is compared, so the two members may sit in different
            // folders of the zip.
            if (music && halves::stem_key(split(m.name).name) == music_stem) {
                matching = &m;
                break;
            }
        }
        const zipfile::Member* chosen = matching ? matching : first;
        if (chosen == nullptr) return std::nullopt;
        return reader.read(*chosen, kMaxCdgBytes);
    } catch (const std::exception&) {
        return std::nullopt;  // damaged, encrypted, too large: the song plays without graphics
    }
}

}  // namespace

std::optional<QByteArray> find_cdg(const QString& path) {
    const QString ext = engine::extension_of(path).toLower();
    if (ext == QLatin1String(".zip")) return cdg_in_zip(path);
    if (ext == QLatin1String(".cdg")) return read_file(path);
    // Any other extension is treated as music, and the file paired with it is read.
    if (const std::optional<QString> half = halves::other_half(path)) return read_file(*half);
    return std::nullopt;
}

std::optional<QString> audio_for_cdg(const QString& path) {
    if (engine::extension_of(path).toLower() != QLatin1String(".cdg")) return std::nullopt;
    return halves::other_half(path);
}

}  // namespace cdg
