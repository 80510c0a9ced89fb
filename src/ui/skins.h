#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <array>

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

// A colour with its alpha clamped to 0..1, not themed.
QColor C(const QString& h, double a = 1.0);
QString rgba(const QString& h, double a);

// Cuts in the order top-left, top-right, bottom-right, bottom-left.
QPainterPath chamfer_path(const QRectF& r, const std::array<double, 4>& cuts);
// The outline of r in a skin's shape language ("round", "chamfer", "notch", "pill", "plate").
QPainterPath shape_path(const QRectF& r, double radius, const QString& shape);

}  // namespace skins
