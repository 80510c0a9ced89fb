/*
 * Paints a glowing note over a button, driven by one value, v_, that swings between 0 and 1. The
 * animation writes v_ and asks for a repaint, paintEvent() turns it into size and brightness, and
 * turn() reverses the animation at each end. set_on() starts and stops the cycle.
 */
#include "ui/pages/player/note_badge.h"

#include <QEasingCurve>
#include <QPainter>
#include <QRadialGradient>
#include <QVariantAnimation>

#include <algorithm>

#include "ui/look/style.h"

namespace player_page {

NoteBadge::NoteBadge(QWidget* button)
    : QWidget(button), btn_(button), anim_(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // The look's sheet gives every widget a background; the badge lies over the button.
    setStyleSheet(QStringLiteral("background: transparent;"));
    anim_->setStartValue(0.0);
    anim_->setEndValue(1.0);
    anim_->setDuration(kBreathMs);
    anim_->setEasingCurve(QEasingCurve::InOutSine);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        v_ = value.toDouble();
        update();
    });
    connect(anim_, &QVariantAnimation::finished, this, [this] { turn(); });
    hide();
}

void NoteBadge::set_on(bool on) {
    if (!on) {
        // Stopping part-way emits no finished(), so turn() does not set it going again.
        anim_->stop();
        hide();
        return;
    }
    // Worked out from the button's size at this call: a button 200 wide and 40 high gives a badge
    // 52 wide at x = 144.
    const int h = btn_->height();
    const int w = static_cast<int>(h * 1.3);
    setGeometry(btn_->width() - w - 4, 0, w, h);
    show();
    raise();
    if (anim_->state() != QAbstractAnimation::Running) {
        // The last breath may have been stopped on its way back; a new one begins dim.
        anim_->setDirection(QAbstractAnimation::Forward);
        anim_->start();
    }
}

// The end of one half of a breath: the next half goes the other way, while the badge shows.
void NoteBadge::turn() {
    // A badge hidden along with its window ends its breath here, and the next set_on(true) starts
    // it again.
    if (!isVisible()) return;
    anim_->setDirection(anim_->direction() == QAbstractAnimation::Forward
                            ? QAbstractAnimation::Backward
                            : QAbstractAnimation::Forward);
    // A backward run starts from the end value, so v_ goes from 1 down to 0 without a jump.
    anim_->start();
}

void NoteBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor c(style::col(QStringLiteral("#f2a33a")));
    const double w = width();
    const double h = height();
    const QPointF centre(w / 2.0, h / 2.0);
    // From 0.3 to 0.5 of the height: 12 px to 20 px on a 40 px badge, so the halo at its largest
    // just fits.
    const double r = h * (0.3 + 0.2 * v_);
    if (r > 0.0) {
        QRadialGradient halo(centre, r);
        QColor inner = c;
        inner.setAlphaF(static_cast<float>(0.3 + 0.45 * v_));
        QColor outer = c;
        outer.setAlphaF(0.0f);
        halo.setColorAt(0.0, inner);
        halo.setColorAt(1.0, outer);
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(centre, r, r);
    }
    QFont f = font();
    // Qt refuses a pixel size of 0 or less, hence the floor of 1.
    f.setPixelSize(std::max(1, static_cast<int>(h * 0.58)));
    f.setBold(true);
    p.setFont(f);
    p.setPen(c.lighter(100 + static_cast<int>(35 * v_)));
    p.drawText(QRectF(0.0, -0.03 * h, w, h), Qt::AlignCenter, QStringLiteral("\u266a"));
}

}  // namespace player_page
