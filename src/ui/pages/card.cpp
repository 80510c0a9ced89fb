/*
 * Paints a tile whose colours all follow one number, the glow. Pointer events start the animation
 * through to(), each animated value arrives in set_glow(), and the repaint it asks for turns the
 * stored glow into colours with tile_colours(). The press state is kept apart from the glow and
 * switches at once, without being animated. The click action runs on release, not on press.
 */
#include "ui/pages/card.h"

#include <QEnterEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "ui/look/style.h"
#include "ui/widgets/steady.h"

namespace pages {

namespace {

// The two colours blended channel by channel, halves to the even neighbour; always opaque.
QColor mix(const QString& a, const QString& b, double t) {
    return QColor::fromString(style::mix(a, b, t));
}

}  // namespace

TileColours tile_colours(double glow, bool pressed) {
    // A press lifts the light by 15 percent, so glow 0.8 gives 0.92. The cap matters from about
    // 0.87 up: 0.9 would give 1.035, beyond the end of the blend.
    const double lit = pressed ? std::min(1.0, glow * 1.15) : glow;
    const QString base = style::col(QStringLiteral("#1e2027"));
    TileColours c;
    c.top = mix(base, style::col(QStringLiteral("#c9822a")), 0.62 * lit);
    c.bottom = mix(base, style::col(QStringLiteral("#5a3208")), 0.85 * lit);
    // Without a skin both colours stay opaque, as mix() made them. With one, alpha runs from 0.72
    // at rest to 0.94 fully lit; lit 0.5 gives 0.83.
    if (style::SKIN() != nullptr) {
        // The skin's backdrop shows through the tile, less so as it lights up.
        c.top.setAlphaF(static_cast<float>(0.72 + 0.22 * lit));
        c.bottom.setAlphaF(static_cast<float>(0.72 + 0.22 * lit));
    }
    c.outline = mix(base, style::col(QStringLiteral("#f2a33a")), lit);
    return c;
}

Card::Card(const QString& title, std::function<void()> on_click, QWidget* parent)
    : QFrame(parent),
      num_(new QLabel(QStringLiteral("–"))),
      title_(new QLabel(title)),
      sub_(new QLabel),
      review_(new QLabel(QStringLiteral("Review ›"))),
      on_click_(std::move(on_click)),
      anim_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("card"));
    num_->setObjectName(QStringLiteral("cardnum"));
    sub_->setObjectName(QStringLiteral("muted"));
    sub_->setWordWrap(true);
    review_->setObjectName(QStringLiteral("cardlink"));
    // The count starts as a dash, so there is nothing to act on until set_count() brings a figure.
    review_->hide();
    // Counts and lines come from the library: never read as markup.
    for (QLabel* label : {num_, title_, sub_, review_}) label->setTextFormat(Qt::PlainText);

    auto* box = new QVBoxLayout(this);
    // The count changes many times a second while a scan counts up: held in a box, so each new
    // figure repaints the count alone rather than laying out the window.
    box->addWidget(new steady::Box(num_));
    box->addWidget(title_);
    box->addWidget(sub_);
    box->addWidget(review_);
    box->addStretch(1);

    // Tests the member: the parameter was moved from in the initialiser list.
    if (on_click_) setCursor(Qt::PointingHandCursor);
    anim_->setObjectName(QStringLiteral("glow"));
    anim_->setDuration(180);
    anim_->setEasingCurve(QEasingCurve::OutCubic);
    connect(anim_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { set_glow(v.toDouble()); });
}

Card::~Card() = default;

void Card::set_count(const QString& text) {
    num_->setText(text);
    // The text itself is compared, not a number, so " 0" with a space would count as something to
    // act on.
    const bool nothing = text == QStringLiteral("0") || text == QStringLiteral("–") ||
                         text.isEmpty() || text == QStringLiteral("…");
    review_->setVisible(on_click_ && !nothing);
}

void Card::to(double target, int ms) {
    anim_->stop();
    anim_->setDuration(ms);
    // Starting from the present glow avoids a jump: a pointer that leaves at 0.6 fades from 0.6 to
    // 0, still over the full time.
    anim_->setStartValue(glow_);
    anim_->setEndValue(target);
    anim_->start();
}

void Card::set_glow(double v) {
    glow_ = v;
    const bool lit = glow_ > 0.45;
    // The text colour switches in one step, unlike the tile. An empty sheet hands the label back
    // to its inherited style.
    sub_->setStyleSheet(lit ? QStringLiteral("color: ") + style::col(QStringLiteral("#f6e7d3")) +
                                  QLatin1Char(';')
                            : QString());
    review_->setStyleSheet(lit ? QStringLiteral("color: ") + style::col(QStringLiteral("#ffffff")) +
                                     QLatin1Char(';')
                               : QString());
    update();
}

void Card::enterEvent(QEnterEvent* event) {
    if (on_click_) to(1.0);
    QFrame::enterEvent(event);
}

void Card::leaveEvent(QEvent* event) {
    press_ = 0.0;
    to(0.0, 260);
    QFrame::leaveEvent(event);
}

void Card::mousePressEvent(QMouseEvent* event) {
    if (on_click_ && event->button() == Qt::LeftButton) {
        press_ = 1.0;
        update();
    }
    QFrame::mousePressEvent(event);
}

void Card::mouseReleaseEvent(QMouseEvent* event) {
    press_ = 0.0;
    update();
    const QPoint at = event->position().toPoint();
    // Qt sends the release to the widget that was pressed, even when the pointer has left it. On a
    // card 200 wide, x from 0 to 199 counts as inside.
    const bool inside =
        at.x() >= 0 && at.y() >= 0 && at.x() <= width() - 1 && at.y() <= height() - 1;
    // Copied first: the action may rebuild the page that holds this card.
    if (on_click_ && event->button() == Qt::LeftButton && inside) {
        const auto action = on_click_;
        action();
    }
    QFrame::mouseReleaseEvent(event);
}

void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A default QSize is invalid and matches no real size, so the first paint builds the path.
    if (outline_size_ != size()) {
        outline_ = QPainterPath();
        outline_.addRoundedRect(r, 12, 12);
        outline_size_ = size();
    }
    const TileColours c = tile_colours(glow_, press_ != 0.0);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0.0, c.top);
    fill.setColorAt(1.0, c.bottom);
    p.fillPath(outline_, fill);
    p.setPen(QPen(c.outline, 1.2));
    p.drawPath(outline_);
}

}  // namespace pages
