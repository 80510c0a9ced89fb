/*
 * Shows a CD+G decoder's picture in step with the playing position. The timer drives tick(), which
 * seeks the decoder, has build() copy its screen into img_ when the version changed, and asks for
 * a repaint. Painting only scales img_ into target() and never reads the decoder.
 */
#include "ui/pages/player/cdg_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "player/cdg.h"

namespace player_page {

CdgView::CdgView(std::function<double()> position, std::function<void()> on_click, QWidget* parent)
    : QWidget(parent),
      position_(std::move(position)),
      on_click_(std::move(on_click)),
      timer_(new QTimer(this)) {
    setMinimumHeight(150);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Click to switch between the lyrics and the analyzer"));
    // Every paint covers the whole view (black bands and picture).
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
}

CdgView::~CdgView() = default;

QRectF CdgView::target(const QSizeF& size) {
    // The tighter side decides the scale: a 600 x 500 view gives min(2, 2.31) = 2, so the picture
    // is 600 x 432 with 34 pixels of black above and below.
    const double scale = std::min(size.width() / cdg::W, size.height() / cdg::H);
    const double w = cdg::W * scale;
    const double h = cdg::H * scale;
    return {(size.width() - w) / 2.0, (size.height() - h) / 2.0, w, h};
}

void CdgView::set_cdg(std::shared_ptr<cdg::CDG> decoder) {
    cdg_ = std::move(decoder);
    // Forgetting the version matters as much as dropping the image: a new decoder could otherwise
    // report the number last built and be skipped.
    ver_ = -1;
    img_ = QImage();
    if (cdg_) {
        timer_->start(kTickMs);
    } else {
        timer_->stop();
    }
    update();
}

void CdgView::tick() {
    if (!cdg_ || !isVisible()) return;
    const double t = std::max(0.0, (position_ ? position_() : 0.0) - kLead);
    cdg_->seek(t);
    if (cdg_->version() == ver_) return;
    // Read before ver_ and img_ are updated below, since afterwards a first picture would look
    // like a partial change.
    const bool whole = ver_ < 0 || img_.isNull();
    ver_ = cdg_->version();
    const cdg::Rect dirty = cdg_->dirty();
    build();
    if (whole || dirty.empty()) {
        update();
        return;
    }
    // Only the area that changed, widened by the smooth scaling's reach into its neighbours.
    const QRectF to = target(QSizeF(size()));
    const double k = to.width() / cdg::W;
    // At k = 2.5 the rounded-out area grows by 2 + 2 = 4 pixels on each side.
    update(QRectF(to.x() + dirty.x * k, to.y() + dirty.y * k, dirty.w * k, dirty.h * k)
               .toAlignedRect()
               .adjusted(-2 - static_cast<int>(k), -2 - static_cast<int>(k),
                         2 + static_cast<int>(k), 2 + static_cast<int>(k)));
}

// The decoder's picture as an image of its own (it does not depend on the decoder after).
void CdgView::build() {
    if (img_.isNull()) img_ = QImage(cdg::W, cdg::H, QImage::Format_RGB32);
    const cdg::CDG::Screen& screen = cdg_->screen();
    const cdg::CDG::Palette& pal = cdg_->pal();
    QRgb colours[16];
    // The palette is flat red, green, blue triples: colour 5 is at 15, 16 and 17.
    for (int i = 0; i < 16; ++i) colours[i] = qRgb(pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]);
    for (int y = 0; y < cdg::H; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img_.scanLine(y));
        const std::uint8_t* row = screen.data() + static_cast<std::size_t>(y) * cdg::W;
        // The mask keeps the index inside the 16 colours.
        for (int x = 0; x < cdg::W; ++x) line[x] = colours[row[x] & 0x0F];
    }
}

void CdgView::mouseReleaseEvent(QMouseEvent*) {
    if (on_click_) on_click_();
}

void CdgView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Needed on each paint: with WA_OpaquePaintEvent set, Qt does not clear the background.
    p.fillRect(rect(), Qt::black);
    if (img_.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(target(QSizeF(size())), img_);
}

}  // namespace player_page
