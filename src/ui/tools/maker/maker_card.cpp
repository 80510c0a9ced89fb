/*
 * Animates and paints the turning record and lays out the card around it. A timer calls tick,
 * which asks the free function step for the next angle, stores it in a_ and repaints; paintEvent
 * derives the whole picture from that angle and the done flag. The timer stops once step reports
 * rest, and set_spin starts it again. JobCard places the record beside a title, bar, status line
 * and button row, which its owner fills through the accessors.
 */
#include "ui/tools/maker/maker_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QProgressBar>
#include <QRadialGradient>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/look/style.h"

namespace maker_card {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kTurn = 0.045;  // a tick while spinning: a turn in about 2.2 s
constexpr double kEase = 0.08;   // a tick while turning back to the front
// Must be above zero: the sine of a rounded multiple of π is tiny but not exactly 0.
constexpr double kRest = 0.02;   // |sin a| at or below this counts as square on
}  // namespace

Step step(double a, bool spin) {
    if (spin) {
        double next = std::fmod(a + kTurn, kTwoPi);
        // fmod keeps the sign, so a negative angle from set_angle needs a turn added: -1.0 steps
        // to -0.955 and becomes about 5.328. For a tiny negative value that sum can round up to 2π
        // itself, which the next line folds to 0.
        if (next < 0) next += kTwoPi;
        if (next >= kTwoPi) next = 0.0;
        return {next, false};
    }
    const double s = std::sin(a);
    if (std::abs(s) <= kRest) return {a, true};
    // Toward the multiple of π the disc turns to: down from (0, π), up from (π, 2π).
    const double next =
        s > 0 ? std::max(a - kEase, std::floor(a / std::numbers::pi) * std::numbers::pi)
              : std::min(a + kEase, std::ceil(a / std::numbers::pi) * std::numbers::pi);
    return {next, std::abs(std::sin(next)) <= kRest};
}

// ---- Disc3D ----------------------------------------------------------------------------------

Disc3D::Disc3D(int size, QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(size, size);
    connect(timer_, &QTimer::timeout, this, &Disc3D::tick);
    // Runs from the start because spin_ begins as true.
    timer_->start(16);
}

// Does not start the timer: a resting disc stays at the angle given, a moving one goes on from it.
void Disc3D::set_angle(double a) {
    a_ = a;
    update();
}

void Disc3D::set_spin(bool on) {
    spin_ = on;
    // Needed for off as well as on, since easing back takes ticks too. If the disc already rests,
    // the first tick stops the timer again.
    if (!timer_->isActive()) timer_->start(16);
}

void Disc3D::set_done(bool on) {
    done_ = on;
    update();
}

bool Disc3D::ticking() const { return timer_->isActive(); }

void Disc3D::tick() {
    const Step s = step(a_, spin_);
    a_ = s.a;
    if (s.resting) timer_->stop();
    update();
}

// Paints from back to front, each layer over the one before, so the order of the blocks matters.
// Turning is shown by narrowing the ellipses by sx, the view from above by the fixed tilt on their
// height.
void Disc3D::paintEvent(QPaintEvent* event) {
    static_cast<void>(event);
    const double w = width();
    const double h = height();
    const QPointF c(w / 2.0, h / 2.0);
    const double r = 0.44 * std::min(w, h);
    // The floor keeps the disc visible edge on: at 96 pixels r is 42.24, so half the width never
    // drops below about 2.5 pixels.
    const double sx = std::max(0.06, std::abs(std::cos(a_)));
    const double tilt = 0.88;
    const bool front = std::cos(a_) >= 0;
    const QColor acc(style::col(QStringLiteral("#f2a33a")));

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    // Shadow, then the rim in five layers beside the face.
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawEllipse(QPointF(c.x(), c.y() + 0.98 * r), 0.9 * r * sx, 0.08 * r);
    const double d = front ? 1.0 : -1.0;
    // Farthest and darkest layer first, so nearer ones cover it. The shift grows as the disc turns
    // away: none when square on, up to about 3.3 pixels when edge on, to the right for the front
    // and to the left for the back.
    for (int i = 5; i >= 1; --i) {
        p.setBrush(acc.darker(220 + 10 * i));
        p.drawEllipse(QPointF(c.x() + d * 0.7 * i * (1.0 - sx), c.y()), r * sx, r * tilt);
    }

    // Face.
    const QColor base(front ? QStringLiteral("#1b1b1f") : QStringLiteral("#121215"));
    QRadialGradient face(c, r);
    face.setColorAt(0, base.lighter(130));
    face.setColorAt(1, base);
    p.setBrush(face);
    p.drawEllipse(c, r * sx, r * tilt);

    // Grooves.
    p.setBrush(Qt::NoBrush);
    // Six rings from 0.93 r down to 0.48 r, alternating between two strengths, all outside the
    // label at 0.36 r.
    for (int k = 0; k <= 5; ++k) {
        p.setPen(QPen(QColor(255, 255, 255, 18 + 10 * (k % 2)), 1));
        const double rr = r * (0.93 - 0.09 * k);
        p.drawEllipse(c, rr * sx, rr * tilt);
    }

    // The light band sweeping across the grooves.
    p.setPen(Qt::NoPen);
    QLinearGradient band(QPointF(c.x() - r * sx, c.y() - r), QPointF(c.x() + r * sx, c.y() + r));
    // The sine of twice the angle moves the light back and forth twice a turn. At angle 0 it sits
    // at 0.5 and fades out at 0.35 and 0.65; the clamps below keep the stops within the 0 to 1 a
    // gradient accepts.
    const double pos = (std::sin(2 * a_) + 1) / 2;
    band.setColorAt(std::max(0.0, pos - 0.15), QColor(255, 255, 255, 0));
    band.setColorAt(pos, QColor(255, 255, 255, 60));
    band.setColorAt(std::min(1.0, pos + 0.15), QColor(255, 255, 255, 0));
    p.setBrush(band);
    p.drawEllipse(c, r * sx, r * tilt);

    // Label.
    QRadialGradient label(c, 0.36 * r);
    label.setColorAt(0, acc.lighter(130));
    label.setColorAt(1, acc.darker(130));
    p.setBrush(label);
    p.drawEllipse(c, 0.36 * r * sx, 0.36 * r * tilt);

    // Emblem: a wide bar narrowing into a short block, on the front only.
    if (sx > 0.35 && front) {
        const double s = 0.16 * r * sx;
        QPainterPath path;
        path.moveTo(c + QPointF(-1.2 * s, -0.35 * s));
        path.lineTo(c + QPointF(1.2 * s, -0.35 * s));
        path.lineTo(c + QPointF(0.5 * s, 0.1 * s));
        path.lineTo(c + QPointF(0.5 * s, 0.6 * s));
        path.lineTo(c + QPointF(-0.5 * s, 0.6 * s));
        path.lineTo(c + QPointF(-0.5 * s, 0.1 * s));
        path.closeSubpath();
        p.fillPath(path, QColor(30, 20, 8, 200));
    }

    // Spindle hole.
    p.setBrush(QColor(QStringLiteral("#0b0b0d")));
    p.drawEllipse(c, 0.05 * r * sx, 0.05 * r * tilt);

    // Done badge.
    if (done_) {
        // Placed in fixed pixels from the top right corner and not scaled by sx, so it stays still
        // while the disc turns.
        p.setBrush(QColor(style::col(QStringLiteral("#3fbf6c"))));
        p.drawEllipse(QPointF(w - 16, 16), 12, 12);
        QPen tick(QColor(QStringLiteral("#ffffff")), 2.6, Qt::SolidLine, Qt::RoundCap);
        p.setPen(tick);
        p.setBrush(Qt::NoBrush);
        const QPointF pts[] = {{w - 21, 16}, {w - 17, 20}, {w - 10, 12}};
        p.drawPolyline(pts, 3);
    }
}

// ---- JobCard ---------------------------------------------------------------------------------

JobCard::JobCard(const QString& title, QWidget* parent)
    : QFrame(parent),
      disc_(new Disc3D(96, this)),
      title_(new QLabel(title, this)),
      bar_(new QProgressBar(this)),
      text_(new QLabel(QStringLiteral("Starting\u2026"), this)),
      actions_(new QHBoxLayout) {
    setObjectName(QStringLiteral("eqbox"));
    auto* row = new QHBoxLayout(this);
    row->addWidget(disc_);
    auto* col = new QVBoxLayout;
    // Titles and statuses come from file names and the service: never markup.
    title_->setObjectName(QStringLiteral("acttitle"));
    title_->setTextFormat(Qt::PlainText);
    // Values are thousandths while the label shows percent: 430 reads as 43%.
    bar_->setRange(0, 1000);
    bar_->setFixedHeight(22);
    bar_->setFormat(QStringLiteral("%p%"));
    text_->setObjectName(QStringLiteral("muted"));
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    col->addWidget(title_);
    col->addWidget(bar_);
    col->addWidget(text_);
    // Starts empty; buttons are added later through actions().
    col->addLayout(actions_);
    row->addLayout(col, 1);
}

}  // namespace maker_card
