#pragma once

#include <QColor>
#include <QString>

#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

class QPainter;
class QRectF;

// The music-visualizer styles the player's spectrum and the Themes page's previews draw. Each
// style paints one still frame from its inputs alone; nothing is kept between frames, and every
// colour goes through the colour theme at drawing time. UI thread only.
namespace visuals {

struct Style {
    QString key;    // what the settings store under player -> visual
    QString label;  // the preview card's caption
    QString note;   // the preview card's tool tip
};

// The seven styles in the order the Themes page shows them.
const std::vector<Style>& STYLES();
inline const QString DEFAULT = QStringLiteral("bars");

// One moment of sound: mono samples (nominally -1..1) in a buffer nothing changes. The scope
// holds the buffer for as long as it lives, so a frame always shows one moment even while the
// audio thread publishes the next buffer. Only buffers of const samples are taken.
class Scope {
public:
    Scope() = default;
    Scope(std::nullptr_t) {}  // no samples
    template <class Buffer>
    requires std::is_const_v<Buffer> Scope(std::shared_ptr<Buffer> buffer) : owner_(buffer) {
        if (buffer) samples_ = std::span<const float>(*buffer);
    }
    bool null() const { return owner_ == nullptr; }
    std::span<const float> samples() const { return samples_; }

private:
    std::shared_ptr<const void> owner_;
    std::span<const float> samples_;
};

// Paints one frame of `style` into `r` with `p` (already begun by the caller, who also filled
// the background). An unknown key draws "bars". Turns antialiasing on and leaves it on; pen and
// brush may be left changed. `levels` are band levels from 0 to 1, lowest band first; `peaks`
// the falling peak of each band. Lists of any lengths are safe: a band without a peak has none,
// peaks past the last band are ignored, and an empty list draws the style's empty picture.
// `t` is a running clock in seconds.
void draw(QPainter& p, const QRectF& r, const QString& style, std::span<const double> levels,
          std::span<const double> peaks, const Scope& scope = {}, double t = 0.0);

// The theme's colour for the design colour `h` ("#rrggbb") with alpha fraction `a`.
QColor c(const QString& h, double a = 1.0);

}  // namespace visuals
