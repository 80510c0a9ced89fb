#pragma once

#include <QColor>
#include <QString>

// Colours of the current theme. Every painted colour of the user interface goes through `col`,
// so a change of theme shows at the next repaint. Until the colour themes exist, the base design
// is the only theme and each colour comes back as given.
namespace style {

// The current theme's colour for the base-design colour `h` ("#rrggbb"); colours the theme does
// not map come back unchanged. Never fails.
QString col(const QString& h);

// `col(h)` as a colour to fill painted panels with: opaque in a plain colour theme; with alpha
// `a` (0 to 1) while a skin shows its backdrop through.
QColor glass(const QString& h, double a);

}  // namespace style
