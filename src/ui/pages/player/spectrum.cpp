/*
 * Keeps one level and one cap per band and turns them into a picture. The timer drives tick(),
 * which pulls fresh levels from the source, folds them into the stored ones and asks for a
 * repaint; paintEvent() then draws from the stored numbers and never changes them. The drag
 * handlers share one flag, hint_, which decides both whether a drag stays accepted and whether the
 * frame and text are painted.
 */
#include "ui/pages/player/spectrum.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QTimer>

#include <algorithm>

#include "ui/look/style.h"

namespace player_page {

Spectrum::Spectrum(Source source, OnDrop on_drop, QWidget* parent)
    : QWidget(parent),
      source_(std::move(source)),
      on_drop_(std::move(on_drop)),
      levels_(kBands, 0.0),
      peaks_(kBands, 0.0),
      timer_(new QTimer(this)) {
    setAcceptDrops(static_cast<bool>(on_drop_));
    setMinimumHeight(150);
    // Every paint covers the whole widget: nothing under it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    t0_.start();
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_->start(kTickMs);
}

void Spectrum::tick() {
    std::optional<std::vector<double>> fresh = source_ ? source_() : std::nullopt;
    // No data counts as zeros, so the bars sink gradually instead of vanishing. A band at 0.5 with
    // its cap at 0.5 goes to 0.41, its cap to 0.488.
    if (!fresh) fresh = std::vector<double>(levels_.size(), 0.0);
    const std::size_t n = std::min(fresh->size(), levels_.size());
    for (std::size_t i = 0; i < n; ++i) {
        levels_[i] = std::max((*fresh)[i], levels_[i] * 0.82);
        peaks_[i] = std::max(levels_[i], peaks_[i] - 0.012);
    }
    // Nothing to show on a hidden analyser: its numbers still move, the paint waits.
    if (isVisible()) update();
}

void Spectrum::dragEnterEvent(QDragEnterEvent* e) {
    const QMimeData* m = e->mimeData();
    if (!on_drop_ || m == nullptr) return;
    if (m->hasUrls() || m->hasFormat(PATHS_MIME) || m->hasFormat(CURRENT_PLAYLIST_MIME)) {
        hint_ = true;
        update();
        e->acceptProposedAction();
    }
}

void Spectrum::dragMoveEvent(QDragMoveEvent* e) {
    // The flag is set only by an accepted enter, so the formats need no second look here.
    if (hint_) e->acceptProposedAction();
}

void Spectrum::dragLeaveEvent(QDragLeaveEvent*) {
    hint_ = false;
    update();
}

void Spectrum::dropEvent(QDropEvent* e) {
    // Qt sends no leave event after a drop, so the hint has to be cleared here too.
    hint_ = false;
    update();
    e->acceptProposedAction();
    if (on_drop_ && e->mimeData() != nullptr) on_drop_(*e->mimeData());
}

void Spectrum::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRect r = rect();
    // The widget promises Qt opaque painting, so this fill must come first; without it pixels of
    // earlier frames could remain.
    p.fillRect(r, QColor(style::col(QStringLiteral("#0f1014"))));
    if (hint_) {
        p.setPen(QColor(style::col(QStringLiteral("#f2a33a"))));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(r).adjusted(2, 2, -3, -3), 8, 8);
        QFont f = p.font();
        f.setPixelSize(22);
        p.setFont(f);
        p.drawText(r, Qt::AlignCenter, QStringLiteral("Drop to play now"));
    }
    const visuals::Scope scope = scope_fn_ ? scope_fn_() : visuals::Scope();
    visuals::draw(p, QRectF(r), style_key_, levels_, peaks_, scope,
                  static_cast<double>(t0_.nsecsElapsed()) / 1e9);
}

}  // namespace player_page
