/*
 * Draws a list of peaks as a strip of bars with a position line, and turns mouse presses and drags
 * into seek fractions. set_peaks and set_pos store what paintEvent reads later. A press or drag
 * goes through jump, which moves the line itself before it calls the callback, so the strip
 * answers without waiting for set_pos.
 */
#include "ui/pages/player/waveform.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/look/style.h"

namespace player_page {

Waveform::Waveform(std::function<void(double)> on_seek, QWidget* parent)
    : QWidget(parent), on_seek_(std::move(on_seek)) {
    setFixedHeight(46);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Click anywhere to jump there"));
}

void Waveform::set_peaks(std::optional<std::vector<double>> peaks) {
    peaks_ = std::move(peaks);
    update();
}

void Waveform::set_pos(double f) {
    // Written as a negated comparison so that a NaN is turned away too.
    if (!(std::abs(f - pos_) > 0.0005)) return;
    pos_ = f;
    update();
}

void Waveform::jump(const QMouseEvent* e) {
    if (!peaks_ || peaks_->empty() || width() <= 0) return;
    // During a drag x can lie outside the widget: 450 on a width of 300 is clamped to 1.0.
    const double f = std::clamp(e->position().x() / width(), 0.0, 1.0);
    pos_ = f;
    update();
    if (on_seek_) on_seek_(f);
}

void Waveform::mousePressEvent(QMouseEvent* e) { jump(e); }

void Waveform::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::LeftButton) jump(e);
}

void Waveform::paintEvent(QPaintEvent*) {
    if (!peaks_ || peaks_->empty()) return;
    QPainter p(this);
    const int w = width();
    const int h = height();
    const std::vector<double>& pk = *peaks_;
    // Bars start 3 px apart, so 300 px give 100 bars; with 1000 peaks, bar 5 reads peak 5 * 1000 /
    // 100 = 50.
    const int n = std::max(1, w / 3);
    const double mid = h / 2.0;
    const double scaled = pos_ * n;
    // The bar under the position is already lit; a position past the end lights every bar.
    const long long played = std::isfinite(scaled) ? static_cast<long long>(scaled) : 0;
    const QColor on(style::col(QStringLiteral("#f2a33a")));
    const QColor off(style::col(QStringLiteral("#3a3d48")));
    const std::size_t len = pk.size();
    for (int i = 0; i < n; ++i) {
        const double v = pk[static_cast<std::size_t>(i) * len / static_cast<std::size_t>(n)];
        const double bar = std::max(1.5, v * (h - 4));
        p.fillRect(QRectF(3.0 * i, mid - bar / 2.0, 2.0, bar), i <= played ? on : off);
    }
    p.fillRect(QRectF(pos_ * w - 1.0, 0.0, 2.0, h), QColor(style::col(QStringLiteral("#ffe2a8"))));
}

}  // namespace player_page
