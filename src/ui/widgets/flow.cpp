/*
 * Arranges child items in rows that wrap at the available width. One walk, arrange, serves both
 * measuring (heightForWidth) and placing (setGeometry), so the height a parent reserves and the
 * rows drawn follow the same rules. The layout owns its items and frees them when it goes. Two
 * helpers build on this: one appends a flow to a box layout, the other packs widgets into a single
 * item that a flow cannot break.
 */
#include "ui/widgets/flow.h"

#include <QBoxLayout>
#include <QWidget>

#include <algorithm>

namespace flow {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// takeAt gives null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const { return items_.value(index); }

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// As narrow as its widest item, so it never widens the window.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    int width = 0, height = 0;
    for (const QLayoutItem* item : items_) {
        // The gap counts only between items: widths 50 and 30 with a gap of 6 give 86.
        width += item->sizeHint().width() + (width > 0 ? gap_ : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x(), y = area.y(), row = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // QRect::right() is x + width - 1, so the + 1 gives the true edge: in a width of 100, an
        // item of 34 at x 66 still fits. The first item of a row is placed however wide it is, so
        // no empty row appears above it.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += row + gap_;
            row = 0;
        }
        if (place) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + gap_;
        row = std::max(row, hint.height());
    }
    const QMargins m = contentsMargins();
    // y already includes the top margin, so only the bottom one is added.
    return y + row - rect.y() + m.bottom();
}

FlowLayout* add_row(QBoxLayout* into, int spacing) {
    auto* holder = new QWidget;
    auto* row = new FlowLayout(holder, spacing);
    into->addWidget(holder);
    return row;
}

QWidget* group(std::initializer_list<QWidget*> widgets, int spacing) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (QWidget* w : widgets) row->addWidget(w);
    return box;
}

}  // namespace flow
