/*
 * Paints and animates the sidebar: a column of page buttons with icons drawn in code, and a
 * highlight that slides behind the picked one. A click on a button is passed on as `picked`; the
 * highlight moves when `select` is then called, which sets the checked states and sends the pill
 * to the button's geometry. Each button holds three animated numbers (hover, pop, enter) that its
 * animations write and its paintEvent turns into offsets, sizes and opacity. Colours and outlines
 * are asked from the style during each paint, so a repaint is enough to show a new theme.
 */
#include "ui/look/nav.h"

#include <QEnterEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

#include "ui/look/skins.h"
#include "ui/look/style.h"

namespace nav {

// The colour is looked up on every call and nothing is kept. The given alpha replaces whatever
// alpha the looked-up colour had.
QColor c(const QString& h, int a) {
    QColor colour = QColor::fromString(style::col(h));
    colour.setAlpha(a);
    return colour;
}

// The hover band, the icon tile and the pill all take their outline from here, so they change
// shape together with the skin.
QPainterPath shape(const QRectF& r, double radius) {
    return skins::shape_path(r, radius, style::shape());
}

namespace {

// Like the other icon painters, this relies on the pen, empty brush and 24-unit scale that
// draw_icon has set. The walls start at y 9.5, a little under the roof line (about 8.9 at x 6),
// close enough for the 2-unit pen to join them.
void icon_home(QPainter& p) {
    QPainterPath path;
    path.moveTo(3.5, 11);
    path.lineTo(12, 4);
    path.lineTo(20.5, 11);
    path.moveTo(6, 9.5);
    path.lineTo(6, 19.5);
    path.lineTo(18, 19.5);
    path.lineTo(18, 9.5);
    p.drawPath(path);
    p.drawRoundedRect(QRectF(10, 13.5, 4, 6), 1, 1);
}

void icon_player(QPainter& p, const QColor& color) {
    p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
    // Set after the circle is drawn, so the circle stays hollow and the triangle is filled.
    p.setBrush(color);
    QPainterPath path;
    path.moveTo(10, 8.3);
    path.lineTo(16, 12);
    path.lineTo(10, 15.7);
    path.closeSubpath();
    p.drawPath(path);
}

void icon_playlists(QPainter& p, const QColor& color) {
    for (const double y : {6.5, 11.5}) p.drawLine(QPointF(3.5, y), QPointF(14, y));
    // The third line stops at x 10 to leave room for the note's head, which begins at 13.2.
    p.drawLine(QPointF(3.5, 16.5), QPointF(10, 16.5));
    p.drawLine(QPointF(18, 6), QPointF(18, 16.5));
    p.drawLine(QPointF(18, 6), QPointF(21, 7.5));
    p.setBrush(color);
    p.drawEllipse(QRectF(13.2, 14.6, 4.6, 4.2));
}

void icon_trends(QPainter& p) {
    QPainterPath line;
    line.moveTo(3.5, 18);
    line.lineTo(9, 12);
    line.lineTo(13, 15.5);
    line.lineTo(20.5, 7);
    p.drawPath(line);
    QPainterPath head;
    head.moveTo(15.5, 7);
    head.lineTo(20.5, 7);
    head.lineTo(20.5, 12);
    p.drawPath(head);
}

// One outline from the bottom tip round and back to it. The right half mirrors the left about x
// 12, so a point at x has its partner at 24 - x (3.5 and 20.5); move both when changing the shape.
void icon_wishlist(QPainter& p) {
    QPainterPath path;
    path.moveTo(12, 19.5);
    path.cubicTo(5, 14.5, 3, 11.5, 3.5, 8.5);
    path.cubicTo(4, 5.5, 7, 4, 9.2, 4.6);
    path.cubicTo(10.6, 5, 11.5, 6, 12, 7);
    path.cubicTo(12.5, 6, 13.4, 5, 14.8, 4.6);
    path.cubicTo(17, 4, 20, 5.5, 20.5, 8.5);
    path.cubicTo(21, 11.5, 19, 14.5, 12, 19.5);
    p.drawPath(path);
}

void icon_health(QPainter& p) {
    QPainterPath shield;
    shield.moveTo(12, 3.5);
    shield.lineTo(19.5, 6.5);
    shield.lineTo(19.5, 11.5);
    shield.cubicTo(19.5, 16, 16, 19, 12, 20.5);
    shield.cubicTo(8, 19, 4.5, 16, 4.5, 11.5);
    shield.lineTo(4.5, 6.5);
    shield.closeSubpath();
    p.drawPath(shield);
    QPainterPath tick;
    tick.moveTo(8.5, 12);
    tick.lineTo(11, 14.5);
    tick.lineTo(15.5, 9.5);
    p.drawPath(tick);
}

void icon_tools(QPainter& p) {
    QPainterPath path;
    path.moveTo(14.5, 6);
    path.cubicTo(15.5, 3.8, 18.5, 3, 20.5, 4.5);
    path.lineTo(17.5, 7.5);
    path.lineTo(18, 9.5);
    path.lineTo(20, 10);
    path.lineTo(21.5, 7);
    path.cubicTo(22.5, 9.5, 21, 12.5, 18, 12.8);
    path.lineTo(8.5, 20.2);
    path.cubicTo(7.5, 21.2, 5.5, 21, 4.2, 19.8);
    path.cubicTo(3, 18.5, 2.8, 16.5, 3.8, 15.5);
    path.lineTo(11.2, 6.2);
    path.cubicTo(11.6, 5.8, 13.6, 6.3, 14.5, 6);
    p.drawPath(path);
}

void icon_organizer(QPainter& p) {
    QPainterPath path;
    path.moveTo(3.5, 7);
    path.lineTo(3.5, 18.5);
    path.lineTo(20.5, 18.5);
    path.lineTo(20.5, 8.5);
    path.lineTo(11.5, 8.5);
    path.lineTo(9.5, 5.5);
    path.lineTo(4.5, 5.5);
    path.closeSubpath();
    p.drawPath(path);
    p.drawLine(QPointF(8, 13.5), QPointF(16, 13.5));
}

void icon_history(QPainter& p) {
    // Angles are in sixteenths of a degree: from 200 degrees, clockwise by 310 (-4960 / 16), which
    // leaves a 50-degree gap at the lower left.
    p.drawArc(QRectF(4, 4, 16, 16), 3200, -4960);
    QPainterPath head;
    head.moveTo(4.6, 6.8);
    head.lineTo(4.3, 10.8);
    head.lineTo(8.3, 10.2);
    p.drawPath(head);
    QPainterPath hands;
    hands.moveTo(12, 8);
    hands.lineTo(12, 12.2);
    hands.lineTo(15, 14);
    p.drawPath(hands);
}

void icon_themes(QPainter& p, const QColor& color) {
    QPainterPath path;
    path.moveTo(12, 3.5);
    path.cubicTo(6.5, 3.5, 3.5, 7.5, 3.5, 12);
    path.cubicTo(3.5, 16.8, 7.2, 20.5, 11.2, 20.5);
    path.cubicTo(12.8, 20.5, 13.3, 19.3, 12.6, 18.2);
    path.cubicTo(11.8, 17, 12.6, 15.5, 14.2, 15.5);
    path.lineTo(16.2, 15.5);
    path.cubicTo(18.8, 15.5, 20.5, 13.8, 20.5, 11.2);
    path.cubicTo(20.5, 7, 16.8, 3.5, 12, 3.5);
    p.drawPath(path);
    // The dots are filled without an outline: the 2-unit pen would swell a 2.6-unit dot to 4.6.
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    for (const QPointF& dot : {QPointF(8, 11), QPointF(10.5, 7.5), QPointF(14.5, 7.5)})
        p.drawEllipse(QRectF(dot.x() - 1.3, dot.y() - 1.3, 2.6, 2.6));
}

void icon_support(QPainter& p, const QColor& color) {
    QPainterPath bubble;
    bubble.moveTo(5.5, 4.5);
    bubble.lineTo(18.5, 4.5);
    bubble.cubicTo(19.6, 4.5, 20.5, 5.4, 20.5, 6.5);
    bubble.lineTo(20.5, 14.5);
    bubble.cubicTo(20.5, 15.6, 19.6, 16.5, 18.5, 16.5);
    bubble.lineTo(11, 16.5);
    bubble.lineTo(7, 20);
    bubble.lineTo(7, 16.5);
    bubble.lineTo(5.5, 16.5);
    bubble.cubicTo(4.4, 16.5, 3.5, 15.6, 3.5, 14.5);
    bubble.lineTo(3.5, 6.5);
    bubble.cubicTo(3.5, 5.4, 4.4, 4.5, 5.5, 4.5);
    p.drawPath(bubble);
    QPainterPath hook;
    hook.moveTo(10, 8.6);
    hook.cubicTo(10, 7.2, 14, 7.2, 14, 8.8);
    hook.cubicTo(14, 10.2, 12, 10.2, 12, 11.8);
    p.drawPath(hook);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(11.2, 13, 1.6, 1.6));
}

}  // namespace

// The scale comes from the width alone and serves both axes: an 18 px wide box gives 0.75, so the
// 2-unit pen comes out 1.5 px thick. The icon painters may change pen and brush freely, because
// the restore at the end undoes it.
void draw_icon(QPainter& p, const QString& key, const QRectF& r, const QColor& color) {
    p.save();
    p.translate(r.x(), r.y());
    const double s = r.width() / 24.0;
    p.scale(s, s);
    p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (key == QLatin1String("home")) {
        icon_home(p);
    } else if (key == QLatin1String("player")) {
        icon_player(p, color);
    } else if (key == QLatin1String("playlists")) {
        icon_playlists(p, color);
    } else if (key == QLatin1String("trends")) {
        icon_trends(p);
    } else if (key == QLatin1String("wishlist")) {
        icon_wishlist(p);
    } else if (key == QLatin1String("health")) {
        icon_health(p);
    } else if (key == QLatin1String("tools")) {
        icon_tools(p);
    } else if (key == QLatin1String("organizer")) {
        icon_organizer(p);
    } else if (key == QLatin1String("history")) {
        icon_history(p);
    } else if (key == QLatin1String("themes")) {
        icon_themes(p, color);
    } else if (key == QLatin1String("support")) {
        icon_support(p, color);
    } else {
        // A key without an icon of its own gets a plain rounded square, so a new page still has a
        // mark.
        p.drawRoundedRect(QRectF(4, 4, 16, 16), 4, 4);
    }
    p.restore();
}

// ---- NavButton ----

NavButton::NavButton(const QString& key, const QString& title, QWidget* parent)
    : QPushButton(title, parent), key_(key) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(ROW_H);
    // Its box (no background, no border) comes from the application's sheet (style::qss).
    ha_ = new QVariantAnimation(this);
    // No start or end value is set here, because glide_hover sets both for each run; the pop and
    // enter animations keep their fixed 0 to 1.
    ha_->setDuration(230);
    ha_->setEasingCurve(QEasingCurve::OutCubic);
    connect(ha_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        hover_ = v.toDouble();
        update();
    });
    pa_ = new QVariantAnimation(this);
    pa_->setDuration(360);
    pa_->setStartValue(0.0);
    pa_->setEndValue(1.0);
    pa_->setEasingCurve(QEasingCurve::OutBack);
    connect(pa_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        pop_ = v.toDouble();
        update();
    });
    ea_ = new QVariantAnimation(this);
    ea_->setStartValue(0.0);
    ea_->setEndValue(1.0);
    ea_->setEasingCurve(QEasingCurve::OutCubic);
    connect(ea_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        enter_ = v.toDouble();
        update();
    });
    // Unchecking needs no animation: paintEvent draws an unchecked tile at scale 1 whatever pop_
    // holds.
    connect(this, &QPushButton::toggled, this, [this](bool on) {
        if (on) pop();
    });
}

void NavButton::pop() {
    // start() does nothing on an animation that is already running, so it is stopped first to play
    // again from 0.
    pa_->stop();
    pa_->start();
}

void NavButton::slide_in(int delay_ms) {
    // At 0 the paint is fully transparent. The widget itself stays visible, so it keeps its place
    // in the layout and still takes clicks while it waits.
    enter_ = 0.0;
    update();
    ea_->setDuration(420);
    // The button is the timer's context: a button gone before the timer fires starts nothing.
    QTimer::singleShot(delay_ms, this, [this] { ea_->start(); });
}

// Starts from the value reached so far: a pointer that leaves at 0.4 glides back from 0.4 instead
// of jumping to 1 first.
void NavButton::glide_hover(double to) {
    ha_->stop();
    ha_->setStartValue(hover_);
    ha_->setEndValue(to);
    ha_->start();
}

void NavButton::enterEvent(QEnterEvent* e) {
    glide_hover(1.0);
    QPushButton::enterEvent(e);
}

void NavButton::leaveEvent(QEvent* e) {
    glide_hover(0.0);
    QPushButton::leaveEvent(e);
}

// Replaces the base class's painting altogether. The order matters: hover band, tile, icon and
// then text, each over the one before.
void NavButton::paintEvent(QPaintEvent*) {
    const double h = hover_;
    const bool on = isChecked();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(std::clamp(enter_, 0.0, 1.0));
    // Entering comes from 26 px to the left, and a full hover pushes the content 3 px to the
    // right.
    p.translate((1.0 - enter_) * -26 + h * 3, 0);
    // The same 10 and 4 px insets as in Pill::move_to, so the content sits exactly on the pill;
    // change both together.
    const QRectF r = QRectF(rect()).adjusted(10, 4, -10, -4);
    // A checked button has the pill behind it and gets no hover band.
    if (h > 0.01 && !on) {
        p.save();
        p.setClipPath(shape(r, 11));
        // The band grows leftwards from the right edge: on a 200 px plate with h at 0.25 it covers
        // the rightmost 50 px.
        const double left = r.right() - r.width() * h;
        const QRectF band(left, r.y(), r.right() - left, r.height());
        QLinearGradient g(band.topLeft(), band.topRight());
        g.setColorAt(0.0, c(QStringLiteral("#f2a33a"), 185));
        g.setColorAt(0.25, c(QStringLiteral("#f2a33a"), 130));
        g.setColorAt(1.0, c(QStringLiteral("#ff7a2f"), 95));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRect(band);
        // The bright leading edge belongs to the moving band and disappears once the band is
        // practically full. A wide faint strip goes down first, a narrow stronger one over it.
        if (h < 0.98) {
            for (const auto& [width, alpha] : {std::pair{8, 50}, std::pair{3, 140}}) {
                p.setBrush(c(QStringLiteral("#ffd08a"), alpha));
                p.drawRect(QRectF(left - width / 2.0, r.y(), width, r.height()));
            }
        }
        p.restore();
    }
    // A checked tile rests at 1.18 times its size (pop_ 1). pop() takes it back to 1.0 and lets it
    // grow; when the curve overshoots to 1.1, the scale is 1 + 0.18 x 0.9 = 1.162, so the
    // overshoot shows as a small dip.
    const double s = on ? 1.0 + 0.18 * (1 - std::abs(1 - pop_)) : 1.0;
    // The centre is fixed, 6 px of margin plus half of the 30 px tile, so the tile grows evenly to
    // all sides.
    const double cx = r.x() + 6 + 15;
    const double cy = r.center().y();
    const QRectF tile(cx - 15 * s, cy - 15 * s, 30 * s, 30 * s);
    QColor icon;
    p.setPen(Qt::NoPen);
    if (on) {
        QLinearGradient g(tile.topLeft(), tile.bottomRight());
        g.setColorAt(0, c(QStringLiteral("#f2a33a")));
        g.setColorAt(1, c(QStringLiteral("#ff7a2f")));
        p.setBrush(g);
        icon = c(QStringLiteral("#1a1208"));
    } else {
        p.setBrush(c(QStringLiteral("#e9e9ee"), 12 + static_cast<int>(16 * h)));
        // Up to half hover the icon is lightened by at most 15 percent (100 + 30 x 0.5); beyond
        // that it switches to the bright text colour.
        icon = h > 0.5 ? c(QStringLiteral("#e9e9ee"))
                       : QColor::fromString(style::col(QStringLiteral("#b9bac4")))
                             .lighter(100 + static_cast<int>(30 * h));
    }
    p.drawPath(shape(tile, 9));
    draw_icon(p, key_, tile.adjusted(6 * s, 6 * s, -6 * s, -6 * s), icon);
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(on ? QFont::DemiBold : QFont::Medium);
    p.setFont(f);
    p.setPen(on || h > 0.5 ? c(QStringLiteral("#e9e9ee"))
                           : QColor::fromString(style::col(QStringLiteral("#b9bac4")))
                                 .lighter(100 + static_cast<int>(25 * h)));
    // A grown tile pushes its right edge out by (30 * s - 30) / 2. Taking that off again keeps the
    // text still while the tile pops.
    const QRectF tr(tile.right() + 12 - (30 * s - 30) / 2, r.y(), r.right() - tile.right() - 14,
                    r.height());
    const QString shown =
        p.fontMetrics().elidedText(text(), Qt::ElideRight, static_cast<int>(tr.width()));
    p.drawText(tr, Qt::AlignVCenter | Qt::AlignLeft, shown);
}

// ---- Pill ----

Pill::Pill(QWidget* parent) : QWidget(parent) {
    // The pill lies inside the same panel as the buttons, so clicks must pass through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    anim_ = new QPropertyAnimation(this, "geometry", this);
    anim_->setDuration(320);
    anim_->setEasingCurve(QEasingCurve::OutBack);
    hide();
}

// Places the pill on the button's plate, 200 x 38 for a 220 x 46 button. Pill and button are
// children of the same panel, so the button's geometry can be used as it is. The pill jumps
// instead of gliding when it is hidden, has no size yet or the caller asks for it; a null button
// changes nothing.
void Pill::move_to(QWidget* button, bool animate) {
    if (!button) return;
    target_ = button;
    const QRect g = button->geometry();
    const QRect end(g.x() + 10, g.y() + 4, g.width() - 20, g.height() - 8);
    if (!isVisible() || !animate || geometry().isEmpty()) {
        // A glide still running would overwrite the geometry set next.
        anim_->stop();
        setGeometry(end);
        show();
    } else {
        anim_->stop();
        // Starting from the present geometry lets a new pick in mid-glide turn the pill without a
        // jump.
        anim_->setStartValue(geometry());
        anim_->setEndValue(end);
        anim_->start();
    }
    // The pill must stay beneath the buttons in the stacking order, or it would cover their icons
    // and text.
    lower();
}

// Puts the pill on its button again without a glide; nothing happens before the first move_to.
void Pill::snap() {
    if (target_) move_to(target_, false);
}

void Pill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so the 1 px border lies wholly inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient g(r.topLeft(), r.topRight());
    g.setColorAt(0, c(QStringLiteral("#f2a33a"), 46));
    g.setColorAt(1, c(QStringLiteral("#f2a33a"), 8));
    p.setPen(QPen(c(QStringLiteral("#f2a33a"), 70), 1));
    p.setBrush(g);
    p.drawPath(shape(r, 11));
    // The bar covers the middle 56 percent of the height and starts just outside the left edge.
    // Its two glow layers go down first, the wider and fainter one at the bottom.
    const QRectF bar(-1, 0.22 * r.height(), 4, 0.56 * r.height());
    for (const auto& [w, a] : {std::pair{10.0, 30}, std::pair{6.0, 60}}) {
        p.setPen(Qt::NoPen);
        p.setBrush(c(QStringLiteral("#f2a33a"), a));
        p.drawRoundedRect(bar.adjusted(-w / 2, -w / 3, w / 2, w / 3), 4, 4);
    }
    p.setBrush(c(QStringLiteral("#f2a33a")));
    p.drawRoundedRect(bar, 2, 2);
}

// ---- Side ----

Side::Side(QWidget* parent) : QWidget(parent) {
    // The name that sheet rules such as "#side QPushButton" match.
    setObjectName(QStringLiteral("side"));
    // A plain QWidget paints its sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    pill_ = new Pill(this);
    setFixedWidth(220);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 12, 0, 8);
    layout_->setSpacing(2);
    layout_->addStretch(1);
}

NavButton* Side::add_page(const QString& key, const QString& title, bool ready) {
    const QString text = ready ? title : title + QStringLiteral("  \u00b7  soon");
    auto* button = new NavButton(key, text, this);
    // Inserted before the stretch the constructor added, which must stay last so that the buttons
    // gather at the top in the order of the calls.
    layout_->insertWidget(layout_->count() - 1, button);
    buttons_.push_back(button);
    // The checkable button has already toggled itself when this runs. A click on the current
    // page's button therefore unchecks it until `select` checks it again, which also replays the
    // pop.
    connect(button, &QPushButton::clicked, this, [this, key] { Q_EMIT picked(key); });
    return button;
}

NavButton* Side::button(const QString& key) const {
    for (NavButton* b : buttons_)
        if (b->key() == key) return b;
    return nullptr;
}

// An unknown key unchecks every button and leaves the pill where it is.
void Side::select(const QString& key) {
    for (NavButton* b : buttons_) b->setChecked(b->key() == key);
    if (NavButton* b = button(key)) pill_->move_to(b);
}

void Side::slide_in() {
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->slide_in(60 + 35 * static_cast<int>(i));
}

void Side::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Put off to the next turn of the event loop, when the layout has placed the buttons; snapping
    // at once could read their old geometry.
    QTimer::singleShot(0, this, [this] { pill_->snap(); });
}

void Side::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A `select` made before the panel was on screen used button geometry from before the layout
    // ran; this puts the pill right.
    QTimer::singleShot(0, this, [this] { pill_->snap(); });
}

}  // namespace nav
