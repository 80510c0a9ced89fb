/*
 * Supplies what a skin adds to the plain design: fonts and style rules, outline paths, and a
 * painted backdrop. A backdrop is painted once per key on a canvas of W0 by H0 pixels and cached;
 * `scene` then cuts a copy for the size asked for and reuses it until the size changes. The font
 * flag and the scene cache are function statics without a lock, and pixmaps belong to the UI
 * thread, so calls must come from there.
 */
#include "ui/skins.h"

#include <QDir>
#include <QFontDatabase>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <stdexcept>

#include "core/pyrandom.h"
#include "ui/style.h"

namespace skins {

void load_fonts() {
    static bool loaded = false;  // set before the attempt, so a failure is not repeated
    if (loaded) return;
    loaded = true;
    const QDir folder(style::assets_dir() + QStringLiteral("/fonts"));
    if (!folder.exists()) return;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        // Only the test uses the lower-case copy: "Title.TTF" counts as a font, while its path
        // keeps the spelling on disk.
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
    // The theme's own rules come last because, of two equally specific style rules, the later one
    // wins; they can thus override the font rules above.
    parts << th.qss;
    return parts.join(QLatin1Char('\n'));
}

QColor C(const QString& h, double a) {
    QColor c = QColor::fromString(h);
    // Replaces any alpha written in `h`: "#80ffffff" with the default `a` comes out opaque.
    c.setAlphaF(static_cast<float>(std::max(0.0, std::min(1.0, a))));
    return c;
}

QString rgba(const QString& h, double a) { return style::rgba(h, a); }

// Walks clockwise with two points per corner, each one cut length away from it, so corners are cut
// at 45 degrees and a cut of 0 leaves a square one. With a 100 by 40 rectangle at the origin and a
// top-left cut of 10, the path starts at (10, 0) and comes back to (0, 10). Cuts are not limited
// here: two that together exceed their shared edge make the outline cross itself.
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
        // Held to the height: at height 20, a radius of 12 gives min(12, 8) = 8.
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

namespace {

using ScenePainter = void (*)(QPainter&, int, int);

const std::map<QString, ScenePainter>& scene_painters() {
    static const std::map<QString, ScenePainter> painters{
        {QStringLiteral("scifi"), &scene_scifi},
    };
    return painters;
}

// `src` is the full painting, `pix` the last copy cut from it. One size is kept per key, so
// alternating between two sizes rescales on each call.
struct SceneEntry {
    QPixmap src;
    QPixmap pix;
    QSize size;  // invalid until the first copy is made
};

std::map<QString, SceneEntry>& scene_cache() {
    static std::map<QString, SceneEntry> cache;
    return cache;
}

}  // namespace

bool has_scene(const QString& key) { return scene_painters().count(key) > 0; }

QPixmap scene(const QString& key, int w, int h) {
    if (w <= 0 || h <= 0) return QPixmap();
    auto& cache = scene_cache();
    auto it = cache.find(key);
    if (it == cache.end()) {
        // Throws std::out_of_range for a key without a painter; ask `has_scene` first.
        const ScenePainter painter = scene_painters().at(key);
        QImage canvas(W0, H0, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(QColor(0, 0, 0));
        {
            QPainter p(&canvas);
            p.setRenderHint(QPainter::Antialiasing);
            painter(p, W0, H0);
        }
        it = cache.emplace(key, SceneEntry{QPixmap::fromImage(canvas), {}, {}}).first;
    }
    SceneEntry& entry = it->second;
    if (entry.size != QSize(w, h)) {
        // The larger ratio makes the picture cover the whole area, and the excess is cut off
        // evenly on both sides. If w is twice W0 and h equals H0, k is 2 and half the scaled
        // height is lost. The added 1 keeps truncation from leaving the picture a pixel short.
        const double k = std::max(static_cast<double>(w) / W0, static_cast<double>(h) / H0);
        const int sw = static_cast<int>(W0 * k + 1);
        const int sh = static_cast<int>(H0 * k + 1);
        const QPixmap scaled =
            entry.src.scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        entry.pix = scaled.copy((sw - w) / 2, (sh - h) / 2, w, h);
        entry.size = QSize(w, h);
    }
    return entry.pix;
}

void scene_scifi(QPainter& p, int w, int h) {
    const QString cyan = QStringLiteral("#38e8ff");
    QRadialGradient bg(0.62 * w, 0.38 * h, 0.75 * w);
    bg.setColorAt(0, C(QStringLiteral("#0b2a3e")));
    bg.setColorAt(0.55, C(QStringLiteral("#051522")));
    bg.setColorAt(1, C(QStringLiteral("#01060b")));
    p.fillRect(0, 0, w, h, bg);

    const double s = 34;
    const double hx = s * std::sqrt(3.0);
    p.setPen(QPen(C(cyan, 0.07), 1.2));
    const int rows = static_cast<int>(h / (1.5 * s)) + 1;
    const int cols = static_cast<int>(w / hx) + 1;
    for (int row = -1; row <= rows; ++row) {
        for (int col = -1; col <= cols; ++col) {
            // Each hexagon stands on a point, about 58.9 wide, with rows 51 apart, so odd rows
            // move by half a width to interlock. The test is != 0 because -1 % 2 is -1 in C++, and
            // row -1 must shift too.
            const double x = col * hx + ((row % 2 != 0) ? hx / 2 : 0);
            const double y = row * 1.5 * s;
            QPolygonF hexagon;
            // The seventh point repeats the first, which closes the open polyline.
            for (int k = 0; k < 7; ++k) {
                const double theta = (60.0 * k + 30) * std::numbers::pi / 180;
                hexagon << QPointF(x + s * std::cos(theta), y + s * std::sin(theta));
            }
            p.drawPolyline(hexagon);
        }
    }

    const double hor = 0.7 * h;
    const double vx = 0.6 * w;
    for (int i = -30; i <= 30; ++i) {
        const double a = 0.05 + 0.1 * (1 - std::abs(i) / 30.0);
        p.setPen(QPen(C(cyan, a), 1.2));
        p.drawLine(QPointF(vx, hor), QPointF(vx + i * w * 0.09, h));
    }
    double y = hor;
    // Gaps grow by 1.28 from 6 pixels (6, 7.68, 9.83 ...), so the lines crowd towards the horizon
    // like a floor seen in perspective.
    double k = 6.0;
    while (y < h) {
        const double a = std::min(0.28, 0.04 + (y - hor) / (h - hor) * 0.3);
        p.setPen(QPen(C(cyan, a), 1.2));
        p.drawLine(QPointF(0, y), QPointF(w, y));
        y += k;
        k *= 1.28;
    }

    // The band runs from 60 above the horizon to 40 below, so the stop at 0.6 puts the peak right
    // on it.
    QLinearGradient glow(0, hor - 60, 0, hor + 40);
    glow.setColorAt(0, C(cyan, 0));
    glow.setColorAt(0.6, C(cyan, 0.16));
    glow.setColorAt(1, C(cyan, 0));
    p.fillRect(QRectF(0, hor - 60, w, 100), glow);

    const double cx = 0.82 * w;
    const double cy = 0.26 * h;
    struct Ring {
        double radius, alpha;
        int span, start;
    };
    const Ring rings[] = {
        {210, 0.28, 280, 20}, {180, 0.16, 360, 0}, {150, 0.4, 110, 200},
        {120, 0.18, 360, 0},  {95, 0.5, 60, 40},
    };
    for (const Ring& ring : rings) {
        p.setPen(QPen(C(cyan, ring.alpha), ring.alpha > 0.3 ? 2 : 1.2));
        const double r = ring.radius;
        // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock: a span
        // of 280 becomes 4480.
        p.drawArc(QRectF(cx - r, cy - r, 2 * r, 2 * r), ring.start * 16, ring.span * 16);
    }
    for (int i = 0; i < 48; ++i) {
        const double theta = 7.5 * i * std::numbers::pi / 180;
        const double r1 = 225;
        const double r2 = i % 4 == 0 ? 242 : 232;
        p.setPen(QPen(C(cyan, 0.3), 1.5));
        p.drawLine(QPointF(cx + r1 * std::cos(theta), cy + r1 * std::sin(theta)),
                   QPointF(cx + r2 * std::cos(theta), cy + r2 * std::sin(theta)));
    }

    // The fixed seed gives the same stars each time. Numbers are drawn in the order x, y, alpha,
    // so another draw in between would move the stars that follow.
    pyrandom::Random rnd(5);
    for (int star = 0; star < 140; ++star) {
        const double sx = rnd.uniform(0, w);
        const double sy = rnd.uniform(0, hor);
        const QRectF dot(sx, sy, 2, 2);
        const double alpha = rnd.uniform(0.1, 0.5);
        p.fillRect(dot, C(QStringLiteral("#9ff6ff"), alpha));
    }
}

QPainterPath gear_path(double cx, double cy, double r, int teeth, double depth, double hole) {
    const int n = 4 * teeth;
    QPainterPath rim;
    for (int i = 0; i <= n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        // Points go in pairs: i = 0, 1 on the outer radius, 2, 3 on the inner, four to a tooth.
        // The last, i = n, falls on the first again. `teeth` must be at least 1, as n divides the
        // angle.
        const double rho = (i / 2) % 2 == 0 ? r : r * (1 - depth);
        const QPointF point(cx + rho * std::cos(a), cy + rho * std::sin(a));
        if (i == 0)
            rim.moveTo(point);
        else
            rim.lineTo(point);
    }
    rim.closeSubpath();
    QPainterPath hub;
    hub.addEllipse(QPointF(cx, cy), r * hole, r * hole);
    QPainterPath result = rim.subtracted(hub);
    // Five windows 72 degrees apart, each reaching from 0.38 r to 0.72 r; a `hole` above 0.38 or a
    // `depth` above 0.28 can make them run into the hub or the tooth gaps.
    for (int k = 0; k < 5; ++k) {
        const double a = 2 * std::numbers::pi * k / 5 + 0.3;
        QPainterPath window;
        window.addEllipse(QPointF(cx + 0.55 * r * std::cos(a), cy + 0.55 * r * std::sin(a)),
                          0.17 * r, 0.17 * r);
        result = result.subtracted(window);
    }
    return result;
}

}  // namespace skins
