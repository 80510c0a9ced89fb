#include "ui/look/visuals.h"

#include <QImage>
#include <QLineF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/look/style.h"

namespace visuals {
namespace {

using Values = std::span<const double>;
using StyleFn = void (*)(QPainter&, const QRectF&, Values, Values, const Scope&, double);

// The peak of band i, or 0 (no peak) for a band the list does not reach.
double peak_at(Values pk, std::size_t i) { return i < pk.size() ? pk[i] : 0.0; }

// Strokes one translucent glow pass through a scratch layer: `draw` paints the pass opaque
// into the layer, which is then laid over the frame once at the colour's alpha. Pieces of one
// pass that overlap so show once, as in a single stroke, and the translucent blend runs once
// per pass: Qt's raster engine hands every larger batch of translucent spans to its thread pool,
// which for thin shapes costs far more than the blending itself. The layer shares the device's
// pixel grid, so edges are antialiased exactly as when drawn directly; under a rotating or
// shearing transform the pass is drawn directly.
template <class Draw>
void glow_pass(QPainter& p, const QRectF& reach, QColor colour, const Draw& draw) {
    const QTransform device = p.deviceTransform();
    const double alpha = colour.alphaF();
    if (alpha >= 1.0 || device.type() > QTransform::TxScale) {
        draw(p, colour);
        return;
    }
    // Only what can show: the caller may clip the frame (a preview card clips to its picture).
    const QRectF shown = p.hasClipping() ? reach & p.clipBoundingRect() : reach;
    const QRect pixels = device.mapRect(shown).toAlignedRect();
    if (pixels.isEmpty()) return;
    QImage layer(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing, true);
        lp.setTransform(device * QTransform::fromTranslate(-pixels.x(), -pixels.y()));
        colour.setAlphaF(1.0f);
        draw(lp, colour);
    }
    // Back in device pixels: the world transform that makes the layer's pixel (0, 0) land on
    // the device pixel it was cut from.
    const QTransform world = p.worldTransform();
    const double opacity = p.opacity();
    p.setWorldTransform(QTransform::fromTranslate(pixels.x(), pixels.y()) * device.inverted() *
                        world);
    p.setOpacity(opacity * alpha);
    p.drawImage(QPointF(0, 0), layer);
    p.setOpacity(opacity);
    p.setWorldTransform(world);
}

// Shared by "bars" and "mirror": n bars with a 3 px gap at both ends and between them.
struct BarLayout {
    double w = 0.0;
    double left = 0.0;
    double x(std::size_t i) const { return left + 3.0 + static_cast<double>(i) * (w + 3.0); }
};

BarLayout bar_layout(const QRectF& r, std::size_t n) {
    const auto count = static_cast<double>(n);
    return {(r.width() - 3.0 * (count + 1.0)) / count, r.left()};
}

// Vertical, over the whole area: dark at the bottom, light at the top.
QLinearGradient grad(const QRectF& r) {
    QLinearGradient g(0.0, r.bottom(), 0.0, r.top());
    g.setColorAt(0.0, c(QStringLiteral("#7a3f0a")));
    g.setColorAt(0.6, c(QStringLiteral("#f2a33a")));
    g.setColorAt(1.0, c(QStringLiteral("#ffe2a8")));
    return g;
}

void bars(QPainter& p, const QRectF& r, Values lv, Values pk, const Scope&, double) {
    if (lv.empty()) return;
    const BarLayout bl = bar_layout(r, lv.size());
    const QBrush g(grad(r));
    const QColor cap = c(QStringLiteral("#ffffff"));
    const double room = r.height() - 8.0;
    for (std::size_t i = 0; i < lv.size(); ++i) {
        const double x = bl.x(i);
        const double h = lv[i] * room;
        p.fillRect(QRectF(x, r.bottom() - h, bl.w, h), g);
        const double peak = peak_at(pk, i);
        if (peak > 0.02) p.fillRect(QRectF(x, r.bottom() - peak * room - 3.0, bl.w, 2.0), cap);
    }
}

void mirror(QPainter& p, const QRectF& r, Values lv, Values, const Scope&, double) {
    const double mid = r.center().y();
    QLinearGradient g(0.0, r.top(), 0.0, r.bottom());
    g.setColorAt(0.0, c(QStringLiteral("#ffe2a8")));
    g.setColorAt(0.5, c(QStringLiteral("#f2a33a")));
    g.setColorAt(1.0, c(QStringLiteral("#ffe2a8")));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    if (!lv.empty()) {
        const BarLayout bl = bar_layout(r, lv.size());
        const double reach = r.height() / 2.0 - 6.0;
        for (std::size_t i = 0; i < lv.size(); ++i) {
            const double h = std::max(2.0, lv[i] * reach);
            p.drawRoundedRect(QRectF(bl.x(i), mid - h, bl.w, 2.0 * h), bl.w / 3.0, bl.w / 3.0);
        }
    }
    p.fillRect(QRectF(r.left(), mid - 0.5, r.width(), 1.0), c(QStringLiteral("#ffe2a8"), 0.35));
}

// Columns of stacked lights; every slot is painted, dark ones faintly, so the grid shows.
void led(QPainter& p, const QRectF& r, Values lv, Values pk, const Scope&, double) {
    if (lv.empty()) return;
    const double n = static_cast<double>(lv.size());
    constexpr double gap = 4.0;
    const double w = (r.width() - gap * (n + 1.0)) / n;
    const int rows = std::max(8, static_cast<int>(r.height() / 9.0));
    const double seg_h = (r.height() - 8.0) / rows;
    const QColor low = c(QStringLiteral("#f2a33a"));
    const QColor middle = c(QStringLiteral("#ffd08a"));
    const QColor top = c(QStringLiteral("#ffffff"));
    const QColor peak_light = c(QStringLiteral("#ffffff"), 0.85);
    const QColor dark = c(QStringLiteral("#f2a33a"), 0.07);
    for (std::size_t i = 0; i < lv.size(); ++i) {
        const double x = r.left() + gap + static_cast<double>(i) * (w + gap);
        // Halves go to the even neighbour.
        const double on = std::nearbyint(lv[i] * rows);
        const double top_peak = std::nearbyint(peak_at(pk, i) * rows);
        for (int k = 0; k < rows; ++k) {
            const double y = r.bottom() - 4.0 - (k + 1) * seg_h;
            const double frac = static_cast<double>(k) / rows;
            const QColor* colour = &dark;
            if (k < on)
                colour = frac < 0.65 ? &low : frac < 0.88 ? &middle : &top;
            else if (k == top_peak && top_peak > 0)
                colour = &peak_light;
            p.fillRect(QRectF(x, y + 1.0, w, seg_h - 2.0), *colour);
        }
    }
}

// A smooth line through the levels over a fill that fades downward.
void wave(QPainter& p, const QRectF& r, Values lv, Values, const Scope&, double) {
    if (lv.empty()) return;
    // One level has no neighbour to run to: it is drawn as a level line across the area.
    const std::size_t n = std::max<std::size_t>(lv.size(), 2);
    const auto level = [&](std::size_t i) { return lv[std::min(i, lv.size() - 1)]; };
    std::vector<QPointF> pts;
    pts.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        pts.emplace_back(r.left() + r.width() * static_cast<double>(i) / static_cast<double>(n - 1),
                         r.bottom() - 6.0 - level(i) * (r.height() - 16.0));
    QPainterPath path(pts[0]);
    for (std::size_t i = 1; i < n; ++i) {
        const QPointF& a = pts[i - 1];
        const QPointF& b = pts[i];
        const double mx = (a.x() + b.x()) / 2.0;
        path.cubicTo(QPointF(mx, a.y()), QPointF(mx, b.y()), b);
    }
    QPainterPath fill = path;
    fill.lineTo(r.right(), r.bottom());
    fill.lineTo(r.left(), r.bottom());
    fill.closeSubpath();
    QLinearGradient g(0.0, r.top(), 0.0, r.bottom());
    g.setColorAt(0.0, c(QStringLiteral("#f2a33a"), 0.55));
    g.setColorAt(1.0, c(QStringLiteral("#f2a33a"), 0.0));
    p.fillPath(fill, g);
    p.setBrush(Qt::NoBrush);
    struct Pass {
        double width, alpha;
    };
    const QRectF reach = path.controlPointRect().adjusted(-6, -6, 6, 6);
    for (const Pass pass : {Pass{10.0, 0.1}, Pass{6.0, 0.18}, Pass{2.5, 1.0}}) {
        const QString h = pass.width < 3.0 ? QStringLiteral("#ffd08a") : QStringLiteral("#f2a33a");
        glow_pass(p, reach, c(h, pass.alpha), [&](QPainter& q, const QColor& colour) {
            q.setPen(QPen(colour, pass.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            q.setBrush(Qt::NoBrush);
            q.drawPath(path);
        });
    }
}

// One floating dot per band, joined by thin lines; `t` sways the dots up and down.
void dots(QPainter& p, const QRectF& r, Values lv, Values, const Scope&, double t) {
    if (lv.empty()) return;
    const auto n = static_cast<double>(lv.size());
    std::vector<QPointF> pts;
    pts.reserve(lv.size());
    for (std::size_t i = 0; i < lv.size(); ++i) {
        const double fi = static_cast<double>(i);
        const double wob = 6.0 * std::sin(1.3 * t + 0.7 * fi);
        pts.emplace_back(r.left() + r.width() * (fi + 0.5) / n,
                         r.bottom() - 10.0 - lv[i] * (r.height() - 30.0) + wob);
    }
    p.setPen(QPen(c(QStringLiteral("#f2a33a"), 0.25), 1.2));
    for (std::size_t i = 1; i < pts.size(); ++i) p.drawLine(pts[i - 1], pts[i]);
    p.setPen(Qt::NoPen);
    const QColor halo_in = c(QStringLiteral("#f2a33a"), 0.55);
    const QColor halo_out = c(QStringLiteral("#f2a33a"), 0.0);
    const QColor pale = c(QStringLiteral("#ffe2a8"));
    const QColor orange = c(QStringLiteral("#f2a33a"));
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const double rad = 2.5 + 7.0 * lv[i];
        QRadialGradient glow(pts[i], 2.6 * rad);
        glow.setColorAt(0.0, halo_in);
        glow.setColorAt(1.0, halo_out);
        p.setBrush(glow);
        // The halo fades to nothing at its rim, so its edge needs no smoothing; unsmoothed it is
        // one run of pixels a row, which Qt blends on this thread instead of its pool.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.drawEllipse(pts[i], 2.6 * rad, 2.6 * rad);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(lv[i] > 0.6 ? pale : orange);
        p.drawEllipse(pts[i], rad, rad);
    }
}

// The sound itself when samples are at hand, else a gently moving wave sized by the levels.
void scope_style(QPainter& p, const QRectF& r, Values lv, Values, const Scope& scope, double t) {
    const double mid = r.center().y();
    p.fillRect(QRectF(r.left(), mid - 0.5, r.width(), 1.0), c(QStringLiteral("#f2a33a"), 0.18));
    std::vector<double> ys;
    const std::span<const float> samples = scope.samples();
    if (!scope.null() && samples.size() >= 4) {
        // At most 799 points whatever the buffer's length.
        const std::size_t step = std::max<std::size_t>(1, samples.size() / 400);
        ys.reserve(samples.size() / step + 1);
        for (std::size_t i = 0; i < samples.size(); i += step)
            ys.push_back(static_cast<double>(samples[i]) * 1.6);
    } else {
        double loud = 0.3;
        if (!lv.empty()) {
            double sum = 0.0;
            for (const double v : lv) sum += v;
            loud = sum / static_cast<double>(lv.size());
        }
        ys.reserve(160);
        for (int i = 0; i < 160; ++i)
            ys.push_back(
                (0.6 * std::sin(0.11 * i + 6.0 * t) + 0.25 * std::sin(0.37 * i + 9.0 * t)) *
                (0.25 + loud));
    }
    const double last = static_cast<double>(ys.size() - 1);
    const double amp = r.height() / 2.0 - 6.0;
    const auto point = [&](std::size_t i) {
        return QPointF(r.left() + r.width() * static_cast<double>(i) / last,
                       mid - std::clamp(ys[i], -1.0, 1.0) * amp);
    };
    // The trace is stroked as its straight pieces: Qt draws plain line pieces on a fast path,
    // while stroking them as one path of hundreds of corners takes tens of milliseconds. Each
    // piece's square ends cover the corner a joined stroke would bevel.
    std::vector<QLineF> pieces;
    pieces.reserve(ys.size() - 1);
    QPointF from = point(0);
    for (std::size_t i = 1; i < ys.size(); ++i) {
        const QPointF to = point(i);
        pieces.emplace_back(from, to);
        from = to;
    }
    struct Pass {
        double width, alpha;
    };
    const QRectF reach = r.adjusted(-5, -5, 5, 5);
    p.setBrush(Qt::NoBrush);
    for (const Pass pass : {Pass{7.0, 0.12}, Pass{4.0, 0.22}, Pass{1.8, 1.0}}) {
        const QString h = pass.width < 2.0 ? QStringLiteral("#ffd08a") : QStringLiteral("#f2a33a");
        glow_pass(p, reach, c(h, pass.alpha), [&](QPainter& q, const QColor& colour) {
            q.setPen(QPen(colour, pass.width));
            q.drawLines(pieces.data(), static_cast<int>(pieces.size()));
        });
    }
}

// Rays around a dark disc, two per band, over a glow that pulses with the lowest six bands.
void radial(QPainter& p, const QRectF& r, Values lv, Values, const Scope&, double t) {
    const QPointF centre = r.center();
    const double m = std::min(r.width(), r.height());
    const double base = 0.2 * m;
    const double reach = 0.28 * m;
    double bass = 0.0;
    for (std::size_t i = 0; i < std::min<std::size_t>(6, lv.size()); ++i) bass += lv[i];
    bass /= 6.0;

    const double big = base * (1.6 + bass);
    QRadialGradient halo(centre, big);
    halo.setColorAt(0.0, c(QStringLiteral("#f2a33a"), 0.45 + 0.4 * bass));
    halo.setColorAt(1.0, c(QStringLiteral("#f2a33a"), 0.0));
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(centre, big, big);

    const std::size_t n = lv.size();
    const double spin = 0.15 * t;
    const QColor pale = c(QStringLiteral("#ffe2a8"));
    const QColor orange = c(QStringLiteral("#f2a33a"));
    const double pen_width = std::max(2.0, 0.09 * base);
    for (std::size_t k = 0; k < 2 * n; ++k) {
        // The second half of the circle takes the bands in reverse order.
        const double v = k < n ? lv[k] : lv[2 * n - 1 - k];
        const double ang =
            spin + 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(2 * n);
        const double r1 = base + 4.0 + v * reach;
        p.setPen(QPen(v > 0.7 ? pale : orange, pen_width, Qt::SolidLine, Qt::RoundCap));
        const double cs = std::cos(ang);
        const double sn = std::sin(ang);
        p.drawLine(QPointF(centre.x() + base * cs, centre.y() + base * sn),
                   QPointF(centre.x() + r1 * cs, centre.y() + r1 * sn));
    }

    p.setPen(QPen(c(QStringLiteral("#ffe2a8"), 0.8), 2.0));
    p.setBrush(c(QStringLiteral("#0f1014")));
    p.drawEllipse(centre, 0.82 * base, 0.82 * base);
}

struct Entry {
    const char* key;
    StyleFn fn;
};

constexpr Entry kDispatch[] = {
    {"bars", &bars},     {"mirror", &mirror},     {"led", &led},   {"wave", &wave},
    {"radial", &radial}, {"scope", &scope_style}, {"dots", &dots},
};

}  // namespace

const std::vector<Style>& STYLES() {
    static const std::vector<Style> rows = {
        {QStringLiteral("bars"), QStringLiteral("Classic bars"),
         QStringLiteral("Bars with falling peak caps")},
        {QStringLiteral("mirror"), QStringLiteral("Mirror"),
         QStringLiteral("Bars that grow up and down from the middle")},
        {QStringLiteral("led"), QStringLiteral("LED meter"),
         QStringLiteral("Stacked lights, like a mixer's meters")},
        {QStringLiteral("wave"), QStringLiteral("Glow wave"),
         QStringLiteral("A smooth glowing line with a soft fill")},
        {QStringLiteral("radial"), QStringLiteral("Radial burst"),
         QStringLiteral("Rays around a pulsing circle")},
        {QStringLiteral("scope"), QStringLiteral("Oscilloscope"),
         QStringLiteral("The sound wave itself, live")},
        {QStringLiteral("dots"), QStringLiteral("Constellation"),
         QStringLiteral("Floating dots joined by thin lines")},
    };
    return rows;
}

QColor c(const QString& h, double a) {
    QColor colour = QColor::fromString(style::col(h));
    colour.setAlphaF(static_cast<float>(a));
    return colour;
}

void draw(QPainter& p, const QRectF& r, const QString& style, std::span<const double> levels,
          std::span<const double> peaks, const Scope& scope, double t) {
    p.setRenderHint(QPainter::Antialiasing, true);
    StyleFn fn = &bars;
    for (const Entry& e : kDispatch)
        if (style == QLatin1String(e.key)) fn = e.fn;
    fn(p, r, levels, peaks, scope, t);
}

}  // namespace visuals
