#include "ui/skins.h"

#include <QDir>
#include <QFontDatabase>

#include <algorithm>

#include "ui/style.h"

namespace skins {

void load_fonts() {
    static bool loaded = false;  // set before the attempt, so a failure is not repeated
    if (loaded) return;
    loaded = true;
    const QDir folder(style::assets_dir() + QStringLiteral("/fonts"));
    if (!folder.exists()) return;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        const QString lower = name.toLower();
        if (lower.endsWith(QStringLiteral(".ttf")) || lower.endsWith(QStringLiteral(".otf")))
            QFontDatabase::addApplicationFont(folder.filePath(name));
    }
}

QString qss(const QString& key, const style::Theme& th) {
    load_fonts();
    QStringList parts;
    if (!th.head_font.isEmpty()) {
        parts << QStringLiteral("#h1 { font-family: '") + th.head_font +
                     QStringLiteral("'; }  #uptitle { font-family: '") + th.head_font +
                     QStringLiteral("'; }");
    }
    if (!th.nav_font.isEmpty()) {
        parts << QStringLiteral("#side QPushButton { font-family: '") + th.nav_font +
                     QStringLiteral("'; }");
    }
    static_cast<void>(key);  // frame pictures: not drawn yet
    parts << th.qss;
    return parts.join(QLatin1Char('\n'));
}

QColor C(const QString& h, double a) {
    QColor c = QColor::fromString(h);
    c.setAlphaF(static_cast<float>(std::max(0.0, std::min(1.0, a))));
    return c;
}

QString rgba(const QString& h, double a) { return style::rgba(h, a); }

QPainterPath chamfer_path(const QRectF& r, const std::array<double, 4>& cuts) {
    const auto [tl, tr, br, bl] = cuts;
    QPainterPath p;
    p.moveTo(r.left() + tl, r.top());
    p.lineTo(r.right() - tr, r.top());
    p.lineTo(r.right(), r.top() + tr);
    p.lineTo(r.right(), r.bottom() - br);
    p.lineTo(r.right() - br, r.bottom());
    p.lineTo(r.left() + bl, r.bottom());
    p.lineTo(r.left(), r.bottom() - bl);
    p.lineTo(r.left(), r.top() + tl);
    p.closeSubpath();
    return p;
}

QPainterPath shape_path(const QRectF& r, double radius, const QString& shape) {
    QPainterPath p;
    if (shape == QLatin1String("chamfer")) {
        const double c = std::min(radius, r.height() / 2.5);
        return chamfer_path(r, {c, 0, c, 0});
    }
    if (shape == QLatin1String("notch")) {
        const double c = std::min(radius * 1.2, r.height() / 2);
        return chamfer_path(r, {0, c, 0, 0});
    }
    if (shape == QLatin1String("pill")) {
        p.addRoundedRect(r, r.height() / 2, r.height() / 2);
    } else if (shape == QLatin1String("plate")) {
        p.addRoundedRect(r, 3, 3);
    } else {
        p.addRoundedRect(r, radius, radius);
    }
    return p;
}

}  // namespace skins
