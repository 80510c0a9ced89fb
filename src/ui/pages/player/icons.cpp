#include "ui/pages/player/icons.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

#include "ui/look/style.h"

namespace player_page {

QString glyph_colour() {
    // A skin that gives its buttons a text colour of their own (pictured plates the theme's
    // light text would vanish on) gets its glyphs in that colour too.
    const style::Theme* skin = style::SKIN();
    if (skin != nullptr && !skin->btn_text.isEmpty()) return skin->btn_text;
    return style::col(QStringLiteral("#e8e8ee"));
}

QIcon icon(const QString& kind, const QString& color, int size) {
    const double s = 2.0 * std::max(size, 1);
    QPixmap pm(static_cast<int>(s), static_cast<int>(s));
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(color.isEmpty() ? glyph_colour() : color));
    // A triangle with its back edge at x0 and its tip at x1 on the middle line.
    const auto tri = [&](double x0, double x1) {
        QPainterPath path;
        path.moveTo(x0, 0.22 * s);
        path.lineTo(x1, 0.5 * s);
        path.lineTo(x0, 0.78 * s);
        path.closeSubpath();
        p.fillPath(path, p.brush());
    };
    if (kind == QLatin1String("play")) {
        tri(0.3 * s, 0.78 * s);
    } else if (kind == QLatin1String("pause")) {
        p.drawRoundedRect(QRectF(0.28 * s, 0.22 * s, 0.15 * s, 0.56 * s), 3, 3);
        p.drawRoundedRect(QRectF(0.57 * s, 0.22 * s, 0.15 * s, 0.56 * s), 3, 3);
    } else if (kind == QLatin1String("stop")) {
        p.drawRoundedRect(QRectF(0.28 * s, 0.28 * s, 0.44 * s, 0.44 * s), 4, 4);
    } else if (kind == QLatin1String("next")) {
        tri(0.22 * s, 0.62 * s);
        p.drawRect(QRectF(0.64 * s, 0.22 * s, 0.1 * s, 0.56 * s));
    } else if (kind == QLatin1String("prev")) {
        p.drawRect(QRectF(0.26 * s, 0.22 * s, 0.1 * s, 0.56 * s));
        QPainterPath path;
        path.moveTo(0.78 * s, 0.22 * s);
        path.lineTo(0.38 * s, 0.5 * s);
        path.lineTo(0.78 * s, 0.78 * s);
        path.closeSubpath();
        p.fillPath(path, p.brush());
    }
    p.end();
    return QIcon(pm);
}

}  // namespace player_page
