#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <QStringList>

#include <array>
#include <cstdint>

namespace style {
struct Theme;
}

// What a skin draws beyond its colours: its fonts, its style rules and the outline shapes of
// its highlights. Runs on the UI thread.
namespace skins {

// Registers the font files shipped in the assets' "fonts" folder; only the first call of a
// run does anything, and a missing folder or a font that does not load is passed over.
void load_fonts();
// The skin's font rules, its frame rules (for a frame-set key) and its own extra rules, joined
// by line breaks.
QString qss(const QString& key, const style::Theme& th);

inline constexpr int SCALE = 2;
inline constexpr int FRAME_PX = 64;

// Pictures the program draws into the data folder: true when a readable picture of that size
// is at path; `save_picture` writes through fsops::write_atomic, so a half-written file is
// never taken for a good one. Throws std::runtime_error (fsops::Error among them) when it cannot.
bool picture_is_good(const QString& path, const QSize& size);
void save_picture(const QImage& image, const QString& path);

// The skins folder in the data folder, created when missing (throws when it cannot be).
QString data_dir();
// True when frame pictures can be painted for the key.
bool has_frames(const QString& key);
// The border width in pixels the frame rules of a frame set give; throws std::out_of_range for a
// key without a painter.
int frame_border(const QString& key);
// The frame picture of a piece of a frame set, painted into the skins folder when missing or
// damaged; the path with forward slashes. Throws for a key without a painter or a picture
// that cannot be written.
QString frame(const QString& key, const QString& name);
// Border-image declarations for that picture (`small`: half the border, at least 3 px).
QString bimg(const QString& key, const QString& name, const QString& extra = QString(),
             bool small = false);
// The sci-fi frame pieces: panel, button, button_hover, button_down, primary, primary_hover,
// input; any other name gives a transparent picture.
QImage frame_scifi(const QString& name);
// The cyber frame pieces, same names: dark fills with yellow, magenta and cyan edges and bars.
QImage frame_cyber(const QString& name);
// The wave frame pieces: rounded dark-violet shapes outlined in pink or cyan with a soft glow.
QImage frame_wave(const QString& name);
// The steam frame pieces: riveted brass (copper for primary) plates, a parchment input.
QImage frame_steam(const QString& name);
// Fills path with polished brass or copper along the 64 px frame height; pen and brush stay.
void brass(QPainter& p, const QPainterPath& path, bool light = false, bool copper = false);
// One domed rivet; leaves no pen and its gradient brush set.
void rivet(QPainter& p, double x, double y, double rad = 4.5);

// A colour with its alpha clamped to 0..1, not themed.
QColor C(const QString& h, double a = 1.0);
QString rgba(const QString& h, double a);

// Cuts in the order top-left, top-right, bottom-right, bottom-left.
QPainterPath chamfer_path(const QRectF& r, const std::array<double, 4>& cuts);
// The outline of r in a skin's shape language ("round", "chamfer", "notch", "pill", "plate").
QPainterPath shape_path(const QRectF& r, double radius, const QString& shape);

}  // namespace skins

class QPainter;
class QPixmap;

namespace skins {

inline constexpr int W0 = 1920;
inline constexpr int H0 = 1080;

// The backdrop of a scene key at exactly w x h, covering it without distortion (cropped, never
// letterboxed). Painted once per key per run at 1920 x 1080 and rescaled from that; the same
// size again costs one lookup. A size of 0 or less gives an empty picture and leaves the cache
// alone. Throws std::out_of_range for a key without a painter (nothing is cached then).
QPixmap scene(const QString& key, int w, int h);

// The sci-fi backdrop: glow, hexagon lattice, perspective floor, horizon glow, HUD rings with a
// tick dial, and stars from a generator seeded with 5.
void scene_scifi(QPainter& p, int w, int h);

// Smooth value noise of w x h (four octaves, coarsest cells of `scale` px) coloured through
// the palette from its first colour (lowest) to its last; opaque, the same for the same
// arguments. A palette of fewer than two colours gives opaque black; a size of 0 or less an
// empty picture.
QImage noise_image(int w, int h, std::uint64_t seed, const QStringList& colors, double scale = 60);

// The synthetic backdrop: pale ground, three glossy ellipses with rim light and blue arcs, a
// soft blue glow and nine slanted lines. No randomness.
void scene_synthetic(QPainter& p, int w, int h);

// The wave backdrop: a retro sunset with a striped sun, ridges, and a neon floor grid.
void scene_wave(QPainter& p, int w, int h);

// The cyber backdrop: a night city with lit windows, beacons, neon signs, rain, scanlines and a
// hazard band; seeded with 11.
void scene_cyber(QPainter& p, int w, int h);

// The steam backdrop: a scratched workshop wall with brass, copper and iron gears, a riveted
// pipe along the top and darkened edges.
void scene_steam(QPainter& p, int w, int h);

// A gear outline: toothed rim, hub hole and five windows.
QPainterPath gear_path(double cx, double cy, double r, int teeth, double depth = 0.14,
                       double hole = 0.28);

}  // namespace skins
