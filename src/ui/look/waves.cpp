#include "ui/look/waves.h"

#include <QFont>
#include <QHideEvent>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/base/pyrandom.h"
#include "ui/look/style.h"

namespace waves {
namespace {

// Module state, UI thread only.
QString current = DEFAULT;
int jobs = 0;
std::vector<WaveHeader*> headers;  // every header alive; none is owned

constexpr double kTau = 2 * std::numbers::pi;

// A snapshot of the headers, so a header made or destroyed during a broadcast is no trouble.
std::vector<QPointer<WaveHeader>> snapshot() {
    return std::vector<QPointer<WaveHeader>>(headers.begin(), headers.end());
}

double fraction(double v) { return v - std::floor(v); }

struct Particles {
    std::vector<Particle> sparks, notes;
};

const Particles& particles() {
    static const Particles tables = [] {
        Particles made;
        pyrandom::Random rng(3);
        const QString colours[] = {QStringLiteral("#f2a33a"), QStringLiteral("#ff7a2f"),
                                   QStringLiteral("#ffd36b")};
        for (int i = 0; i < 48; ++i) {
            Particle spark{};
            spark.fx = rng.random();
            spark.start = rng.random();
            spark.sp = rng.uniform(0.6, 1.4);
            spark.look = colours[rng.choice_index(3)];
            made.sparks.push_back(spark);
        }
        const QString glyphs = QStringLiteral("\u266a\u266b\u2669");
        for (int i = 0; i < 16; ++i) {
            Particle note{};
            note.fx = rng.random();
            note.start = rng.random();
            note.sp = rng.uniform(0.7, 1.2);
            note.look = glyphs.at(static_cast<qsizetype>(rng.choice_index(3)));
            made.notes.push_back(note);
        }
        return made;
    }();
    return tables;
}

// Fills of straight-edged shapes for the raster engine, drawn as Qt's own antialiased fill draws
// them (exact area coverage, the non-zero rule, coordinates on a 1/64 px grid) but handed to the
// painter as one image per shape. Qt splits a fill of many spans across its thread pool and waits
// for it, which costs more than the fill itself for these long thin shapes; an image blend never
// leaves the calling thread. `usable` says when the painter takes this path: anything else (a
// scaled, rotated or non-raster target, another blend mode, no antialiasing) is painted by Qt.
class Sweep {
public:
    static bool usable(const QPainter& p) {
        return p.paintEngine() != nullptr && p.paintEngine()->type() == QPaintEngine::Raster &&
               p.compositionMode() == QPainter::CompositionMode_SourceOver &&
               p.testRenderHint(QPainter::Antialiasing) &&
               p.deviceTransform().type() <= QTransform::TxTranslate;
    }

    // Starts a shape over the device pixels of `area` (already cut to what can show).
    void begin(const QRect& area) {
        area_ = area;
        blocks_ = (area.width() + 2 + kBlock - 1) / kBlock;
        stride_ = blocks_ * kBlock;
        const size_t rows = static_cast<size_t>(std::max(0, area.height()));
        // Both stay all zero between shapes: finish clears what a shape touched.
        if (cells_.size() < rows * stride_) cells_.resize(rows * stride_, 0.0f);
        if (touched_.size() < rows * blocks_) touched_.resize(rows * blocks_, 0);
    }

    // One edge of the shape, in device pixels; edges may cross and overlap.
    void edge(QPointF a, QPointF b) {
        const auto grid = [](double v) {  // to the nearest 1/64, halves up, as Qt rounds
            const double t = v * 64 + 0.5;
            double whole = static_cast<double>(static_cast<long long>(t));
            if (whole > t) whole -= 1;
            return whole / 64;
        };
        cut(grid(a.x()) - area_.left(), grid(a.y()) - area_.top(), grid(b.x()) - area_.left(),
            grid(b.y()) - area_.top());
    }

    // Blends the shape onto `p` in `colour` (premultiplied, the painter's opacity already in it),
    // each pixel as Qt's solid fill blends it at that pixel's coverage.
    void finish(QPainter& p, QRgb colour) {
        const int w = area_.width();
        const int h = area_.height();
        if (w <= 0 || h <= 0) return;
        QRgb shade[256];
        for (uint k = 0; k < 256; ++k) shade[k] = byte_mul(colour, k);
        pixels_.resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            float* cell = cells_.data() + static_cast<size_t>(y) * stride_;
            std::uint8_t* touched = touched_.data() + static_cast<size_t>(y) * blocks_;
            QRgb* out = pixels_.data() + static_cast<size_t>(y) * w;
            float sum = 0;
            QRgb flat = shade[0];  // a block no edge touches keeps the running sum's shade
            for (int b = 0; b < blocks_; ++b) {
                const int from = b * kBlock;
                const int to = std::min(w, from + kBlock);
                if (!touched[b]) {
                    if (from < to) std::fill(out + from, out + to, flat);
                    continue;
                }
                touched[b] = 0;
                for (int x = from; x < from + kBlock; ++x) {
                    sum += cell[x];
                    cell[x] = 0;
                    if (x < to) out[x] = shade[cover(sum)];
                }
                flat = shade[cover(sum)];
            }
        }
        const QImage image(reinterpret_cast<const uchar*>(pixels_.data()), w, h, w * 4,
                           QImage::Format_ARGB32_Premultiplied);
        const qreal opacity = p.opacity();
        const QTransform world = p.worldTransform();
        p.setOpacity(1.0);
        p.setWorldTransform(p.deviceTransform().inverted() * world);
        p.drawImage(area_.topLeft(), image);
        p.setWorldTransform(world);
        p.setOpacity(opacity);
    }

    // The premultiplied colour Qt blends for a solid fill of `colour` at opacity `opacity`,
    // taken from Qt itself so that its rounding is kept exactly.
    static QRgb solid(const QColor& colour, qreal opacity) {
        thread_local QImage dot(1, 1, QImage::Format_ARGB32_Premultiplied);
        dot.fill(Qt::transparent);
        QPainter q(&dot);
        q.setOpacity(opacity);
        q.fillRect(QRect(0, 0, 1, 1), colour);
        q.end();
        return dot.pixel(0, 0);
    }

private:
    static constexpr int kBlock = 16;  // pixels of a row skipped together when no edge is in them

    // Qt's coverage of a pixel from its signed covered area: 0..255, truncated.
    static int cover(float area) {
        return std::min(255, static_cast<int>(std::fabs(area) * 256.0f));
    }

    static QRgb byte_mul(QRgb x, uint a) {
        quint64 t =
            ((static_cast<quint64>(x) | (static_cast<quint64>(x) << 24)) & 0x00ff00ff00ff00ffULL) *
            a;
        t = (t + ((t >> 8) & 0xff00ff00ff00ffULL) + 0x80008000800080ULL) >> 8;
        t &= 0x00ff00ff00ff00ffULL;
        return static_cast<QRgb>(t) | static_cast<QRgb>(t >> 24);
    }

    // Splits an edge where it crosses the left or right side of the area; a part outside lies
    // on that side, where it still counts for the pixels to its right.
    void cut(double x0, double y0, double x1, double y1) {
        for (const double side : {0.0, static_cast<double>(area_.width())}) {
            if ((x0 < side && x1 > side) || (x0 > side && x1 < side)) {
                const double y = y0 + (side - x0) / (x1 - x0) * (y1 - y0);
                cut(x0, y0, side, y);
                cut(side, y, x1, y1);
                return;
            }
        }
        rows(x0, y0, x1, y1);
    }

    void rows(double x0, double y0, double x1, double y1) {
        if (y0 == y1) return;
        float dir = 1.0f;
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
            dir = -1.0f;
        }
        const double right = area_.width();
        const double dxdy = (x1 - x0) / (y1 - y0);
        const int first = std::max(0, static_cast<int>(std::floor(y0)));
        const int last = std::min(area_.height(), static_cast<int>(std::ceil(y1)));
        for (int row = first; row < last; ++row) {
            const double top = std::max<double>(row, y0);
            const double bottom = std::min<double>(row + 1, y1);
            const double xa = std::clamp(x0 + (top - y0) * dxdy, 0.0, right);
            const double xb = std::clamp(x0 + (bottom - y0) * dxdy, 0.0, right);
            add(row, xa, xb, static_cast<float>(bottom - top) * dir);
        }
    }

    // The share of one row crossed by an edge from xa to xb (height d, signed): the area right of
    // the edge in each pixel it passes, and the rest carried to the next pixel.
    void add(int row, double xa, double xb, float d) {
        float* cell = cells_.data() + static_cast<size_t>(row) * stride_;
        if (xa > xb) std::swap(xa, xb);
        const int ia = static_cast<int>(xa);  // xa, xb >= 0
        const int ib = std::max(ia, static_cast<int>(std::ceil(xb)));
        std::uint8_t* touched = touched_.data() + static_cast<size_t>(row) * blocks_;
        for (int b = ia / kBlock; b <= (ib + 1) / kBlock; ++b) touched[b] = 1;
        if (ib <= ia + 1) {
            const double mid = 0.5 * (xa + xb) - ia;
            cell[ia] += static_cast<float>(d * (1 - mid));
            cell[ia + 1] += static_cast<float>(d * mid);
            return;
        }
        const double s = 1.0 / (xb - xa);
        const double fa = xa - ia;
        const double a0 = 0.5 * s * (1 - fa) * (1 - fa);
        const double fb = xb - ib + 1;
        const double am = 0.5 * s * fb * fb;
        cell[ia] += static_cast<float>(d * a0);
        if (ib == ia + 2) {
            cell[ia + 1] += static_cast<float>(d * (1 - a0 - am));
        } else {
            const double a1 = s * (1.5 - fa);
            cell[ia + 1] += static_cast<float>(d * (a1 - a0));
            for (int x = ia + 2; x < ib - 1; ++x) cell[x] += static_cast<float>(d * s);
            const double a2 = a1 + (ib - ia - 3) * s;
            cell[ib - 1] += static_cast<float>(d * (1 - a2 - am));
        }
        cell[ib] += static_cast<float>(d * am);
    }

    QRect area_;
    int blocks_ = 0;
    int stride_ = 0;
    std::vector<float> cells_;           // signed area per pixel, summed along each row
    std::vector<std::uint8_t> touched_;  // per row and block: an edge put area in it
    std::vector<QRgb> pixels_;
};

// The scratch of the fills, kept so that no frame allocates; one per painting thread.
Sweep& sweep() {
    thread_local Sweep scratch;
    return scratch;
}

// Fills `path` (straight edges only) with `colour` by its fill rule's non-zero reading, as
// p.fillPath does.
void fill(QPainter& p, const QPainterPath& path, const QColor& colour) {
    if (!Sweep::usable(p)) {
        p.fillPath(path, colour);
        return;
    }
    const QTransform to_device = p.deviceTransform();
    // The pixels the engine paints into: for a widget, the window's whole backing store, where
    // the widget sits at its offset (its own size would cut off a widget away from the corner).
    const QPaintDevice* target = p.paintEngine()->paintDevice();
    if (!target) target = p.device();
    const qreal ratio = std::max(1.0, target->devicePixelRatio());
    const QRect device(0, 0, static_cast<int>(std::ceil(target->width() * ratio)),
                       static_cast<int>(std::ceil(target->height() * ratio)));
    QRect area = to_device.mapRect(path.boundingRect()).toAlignedRect() & device;
    if (p.hasClipping()) area &= to_device.mapRect(p.clipBoundingRect()).toAlignedRect();
    if (area.isEmpty()) return;
    Sweep& s = sweep();
    s.begin(area);
    QPointF start, last;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF point = to_device.map(QPointF(e.x, e.y));
        if (e.isMoveTo()) {
            if (i > 0) s.edge(last, start);
            start = point;
        } else {
            s.edge(last, point);
        }
        last = point;
    }
    s.edge(last, start);
    s.finish(p, Sweep::solid(colour, p.opacity()));
}

// Strokes `path` (straight segments only) with `pen`, as p.strokePath does.
void stroke(QPainter& p, const QPainterPath& path, const QPen& pen) {
    if (!Sweep::usable(p)) {
        p.strokePath(path, pen);
        return;
    }
    fill(p, QPainterPathStroker(pen).createStroke(path), pen.color());
}

// What every look shares: the rectangle's edges and the height scale.
struct Frame {
    double w, h, x0, y0, bottom, scale;
};

void draw_waves(QPainter& p, const Frame& f, double phase, double energy) {
    for (const Wave& wave : WAVES()) {
        const double base = f.y0 + f.h * wave.share;
        const double a = wave.amp * (0.4 + energy * 1.4) * f.scale;
        QPainterPath path;
        path.moveTo(f.x0, f.bottom);
        for (int i = 0; 8.0 * i <= f.w + 8; ++i) {
            const double x = 8.0 * i;
            path.lineTo(f.x0 + x,
                        base + std::sin(x / wave.length * kTau + phase * wave.speed * 3) * a);
        }
        path.lineTo(f.x0 + f.w, f.bottom);
        path.closeSubpath();
        fill(p, path, c(wave.color, wave.alpha));
    }
}

void draw_eq(QPainter& p, const Frame& f, double phase, double energy) {
    const int n = std::max(12, static_cast<int>(f.w / 15));
    const double bw = f.w / n;
    const double seg = std::max(2.5, 3.0 * f.scale);
    const double tall = 44 * f.scale * (0.45 + energy * 0.95);
    const QString gold = QStringLiteral("#f2a33a");
    const QString pale = QStringLiteral("#ffd36b");
    const QString orange = QStringLiteral("#ff7a2f");
    p.setPen(Qt::NoPen);
    for (int k = 0; k < n; ++k) {
        const double v = (std::sin(k * 0.45 + phase * 2.2) * 0.5 + 0.5) * 0.6 +
                         (std::sin(k * 1.7 - phase * 3.1) * 0.5 + 0.5) * 0.4;
        const int levels = std::max(1, static_cast<int>((4 + v * tall) / (seg + 2)));
        for (int s = 0; s < levels; ++s) {
            const double y = f.bottom - 3 - s * (seg + 2);
            p.setBrush(c(s < 4 ? gold : s < 7 ? pale : orange, 70 + s * 14));
            p.drawRect(QRectF(f.x0 + k * bw + 1.5, y - seg, bw - 3, seg));
        }
    }
}

void draw_line(QPainter& p, const Frame& f, double phase, double energy) {
    QPainterPath path;
    const double centre = f.x0 + f.w * (0.5 + 0.35 * std::sin(phase * 0.8));
    const double a = 16 * f.scale * (0.5 + energy * 1.1);
    const double width = std::max(60.0, f.w * 0.19);
    for (int i = 0; 4.0 * i <= f.w; ++i) {
        const double x = 4.0 * i;
        const double d = ((f.x0 + x) - centre) / width;
        const double env = std::exp(-(d * d));
        const double y =
            f.bottom - 28 * f.scale +
            (std::sin(x / 18 + phase * 4) * a + std::sin(x / 7 - phase * 6) * a * 0.3) * env;
        if (i == 0) {
            path.moveTo(f.x0, y);
        } else {
            path.lineTo(f.x0 + x, y);
        }
    }
    p.setBrush(Qt::NoBrush);
    const QString pale = QStringLiteral("#ffd36b");
    stroke(p, path, QPen(c(pale, 60), 7));
    stroke(p, path, QPen(c(pale, 255), 2));
}

void draw_sparks(QPainter& p, const Frame& f, double phase, double energy) {
    const double gh = f.h * 0.18;
    const QString orange = QStringLiteral("#ff7a2f");
    QLinearGradient glow(0, f.bottom - gh, 0, f.bottom);
    glow.setColorAt(0, c(orange, 0));
    glow.setColorAt(1, c(orange, 70 + 40 * energy));
    p.fillRect(QRectF(f.x0, f.bottom - gh, f.w, gh), glow);
    p.setPen(Qt::NoPen);
    const double rise = f.h * 0.55;
    const double speed = 0.12 * (0.4 + energy * 1.6);
    for (const Particle& spark : SPARKS()) {
        const double t = fraction(spark.start + phase * speed * spark.sp);
        const double y = f.bottom - t * rise;
        const double x = f.x0 + spark.fx * f.w + std::sin(t * 6 + spark.fx * 40) * 6;
        const double rad = (2.4 * (1 - t) + 0.8) * std::max(0.6, f.scale);
        p.setBrush(c(spark.look, 255 * (1 - t)));
        p.drawEllipse(QPointF(x, y), rad, rad);
    }
}

void draw_spotlights(QPainter& p, const Frame& f, double phase) {
    p.setPen(Qt::NoPen);
    const struct {
        double cx;
        QString color;
    } beams[] = {{0.25, QStringLiteral("#f2a33a")}, {0.75, QStringLiteral("#ffd36b")}};
    for (int k = 0; k < 2; ++k) {
        const double ang = std::sin(phase * 0.9 + k * 2.1) * 0.5;
        const double sx = f.x0 + beams[k].cx * f.w;
        const double tx = sx + std::sin(ang) * f.w * 0.35;
        QLinearGradient g(sx, f.bottom, tx, f.y0);
        g.setColorAt(0, c(beams[k].color, 70));
        g.setColorAt(1, c(beams[k].color, 0));
        QPainterPath beam;
        beam.moveTo(sx - 6, f.bottom);
        beam.lineTo(sx + 6, f.bottom);
        beam.lineTo(tx + f.w * 0.07, f.y0);
        beam.lineTo(tx - f.w * 0.07, f.y0);
        beam.closeSubpath();
        p.fillPath(beam, g);
    }
}

void draw_notes(QPainter& p, const Frame& f, double phase, double energy) {
    QFont font;
    font.setPixelSize(std::max(11, static_cast<int>(22 * f.scale)));
    p.setFont(font);
    const double rise = f.h * 0.6;
    const double speed = 0.1 * (0.4 + energy * 1.6);
    const QString gold = QStringLiteral("#f2a33a");
    for (const Particle& note : NOTES()) {
        const double t = fraction(note.start + phase * speed * note.sp);
        p.setPen(c(gold, 200 * std::sin(t * std::numbers::pi)));
        const double x = f.x0 + 20 + note.fx * (f.w - 40) + std::sin(t * 5 + note.fx * 30) * 10;
        p.drawText(QPointF(x, f.bottom - 8 - t * rise), note.look);
    }
}

}  // namespace

const std::vector<Style>& STYLES() {
    static const std::vector<Style> rows = {
        {QStringLiteral("eq"), QStringLiteral("Equalizer bars"),
         QStringLiteral("Gold level meters along the bottom")},
        {QStringLiteral("waves"), QStringLiteral("Waves"),
         QStringLiteral("Soft gold waves rolling along")},
        {QStringLiteral("sparks"), QStringLiteral("Velmora sparks"),
         QStringLiteral("Embers rising off a warm glow")},
        {QStringLiteral("spotlights"), QStringLiteral("Stage spotlights"),
         QStringLiteral("Two soft beams sweeping the stage")},
        {QStringLiteral("notes"), QStringLiteral("Music notes"),
         QStringLiteral("Notes drifting up and fading out")},
        {QStringLiteral("line"), QStringLiteral("Sound line"),
         QStringLiteral("One glowing waveform line")},
    };
    return rows;
}

const QSet<QString>& KEYS() {
    static const QSet<QString> keys = [] {
        QSet<QString> made;
        for (const Style& row : STYLES()) made.insert(row.key);
        return made;
    }();
    return keys;
}

QString style() { return current; }

void set_style(const QString& key) {
    current = KEYS().contains(key) ? key : DEFAULT;
    for (const QPointer<WaveHeader>& header : snapshot())
        if (header) header->update();
}

void job(int delta) {
    jobs = std::max(0, jobs + delta);
    for (const QPointer<WaveHeader>& header : snapshot())
        if (header) header->retarget();
}

QColor c(const QString& h, double a) {
    QColor colour = QColor::fromString(style::col(h));
    colour.setAlpha(static_cast<int>(std::max(0.0, std::min(255.0, a))));
    return colour;
}

const std::vector<Wave>& WAVES() {
    static const std::vector<Wave> rows = {
        {0.8, 420, 0.9, 10, QStringLiteral("#f2a33a"), 55},
        {0.86, 300, -1.3, 8, QStringLiteral("#ff7a2f"), 45},
        {0.91, 520, 0.6, 12, QStringLiteral("#ffd36b"), 32},
    };
    return rows;
}

const std::vector<Particle>& SPARKS() { return particles().sparks; }
const std::vector<Particle>& NOTES() { return particles().notes; }

void draw(QPainter& p, const QRectF& r, const QString& key, double phase, double energy) {
    const Frame f{r.width(), r.height(),           r.left(),
                  r.top(),   r.top() + r.height(), std::min(1.0, r.height() / 150)};
    p.setOpacity(std::min(1.0, 0.72 + 0.32 * energy));
    if (key == QLatin1String("waves")) {
        draw_waves(p, f, phase, energy);
    } else if (key == QLatin1String("eq")) {
        draw_eq(p, f, phase, energy);
    } else if (key == QLatin1String("line")) {
        draw_line(p, f, phase, energy);
    } else if (key == QLatin1String("sparks")) {
        draw_sparks(p, f, phase, energy);
    } else if (key == QLatin1String("spotlights")) {
        draw_spotlights(p, f, phase);
    } else if (key == QLatin1String("notes")) {
        draw_notes(p, f, phase, energy);
    }
}

// ---- The header strip ----

WaveHeader::WaveHeader(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("waveheader"));
    setAttribute(Qt::WA_StyledBackground, false);
    timer_->setInterval(40);
    connect(timer_, &QTimer::timeout, this, &WaveHeader::tick);
    headers.push_back(this);
}

WaveHeader::~WaveHeader() { std::erase(headers, this); }

void WaveHeader::busy(bool on) {
    busy_ = on;
    retarget();
}

void WaveHeader::retarget() {
    const bool lively = busy_ || jobs > 0;
    target_ = lively ? 1.0 : 0.25;
    timer_->setInterval(lively ? 33 : 40);
    run();
}

void WaveHeader::run() {
    if (!isVisible()) {
        timer_->stop();
    } else if (!timer_->isActive()) {
        timer_->start();
    }
}

void WaveHeader::tick() {
    if (!isVisible()) {
        timer_->stop();
        return;
    }
    const QWidget* win = window();
    if (win != nullptr && win->isMinimized()) {
        timer_->setInterval(500);  // nothing moves or repaints until the window is back
        return;
    }
    if (timer_->interval() == 500) timer_->setInterval(target_ > 0.5 ? 33 : 40);
    energy_ += (target_ - energy_) * 0.08;
    phase_ += 0.045 * (0.25 + energy_ * 1.6);
    update();
}

void WaveHeader::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    run();
}

void WaveHeader::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    timer_->stop();
}

namespace {

// The header's ground, a see-through gradient, drawn once per size and look and copied after:
// copying a picture is a plain blend, where a gradient is worked out again for every pixel, and
// Qt hands a fill of that height to the thread pool in pieces and waits for them, which a busy
// machine can make the header's every frame wait for.
QPixmap ground(QSize size, qreal ratio) {
    const QColor top = style::glass(QStringLiteral("#1b1c22"), 0.78);
    const QColor bottom = style::glass(QStringLiteral("#15161b"), 0.55);
    const QString key = QStringLiteral("wave-ground:%1x%2@%3:%4:%5")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(ratio)
                            .arg(top.rgba(), 8, 16)
                            .arg(bottom.rgba(), 8, 16);
    QPixmap picture;
    if (QPixmapCache::find(key, &picture)) return picture;
    picture = QPixmap(size * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    QLinearGradient background(0, 0, 0, size.height());
    background.setColorAt(0, top);
    background.setColorAt(1, bottom);
    p.fillRect(QRect(QPoint(0, 0), size), background);
    p.end();
    QPixmapCache::insert(key, picture);
    return picture;
}

}  // namespace

void WaveHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    p.drawPixmap(0, 0, ground(size(), devicePixelRatioF()));
    p.setClipRect(rect());
    draw(p, QRectF(0, 0, w, h), current, phase_, energy_);
    p.end();
}

}  // namespace waves
