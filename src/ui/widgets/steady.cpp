#include "ui/widgets/steady.h"

#include <QEvent>
#include <QResizeEvent>

namespace steady {

Box::Box(QWidget* held, QWidget* parent) : QWidget(parent), held_(held) {
    held_->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, held_->sizePolicy().verticalPolicy());
    policy.setHeightForWidth(held_->hasHeightForWidth());
    setSizePolicy(policy);
}

int Box::height_at(int width) const {
    return held_->hasHeightForWidth() ? held_->heightForWidth(width) : held_->sizeHint().height();
}

QSize Box::sizeHint() const {
    asked_width_ = width();
    given_ = height_at(asked_width_);
    return {0, given_};
}

QSize Box::minimumSizeHint() const {
    given_least_ = held_->hasHeightForWidth() ? 0 : held_->minimumSizeHint().height();
    return {0, given_least_};
}

bool Box::hasHeightForWidth() const { return held_->hasHeightForWidth(); }

int Box::heightForWidth(int width) const {
    asked_width_ = width;
    given_ = held_->heightForWidth(width);
    return given_;
}

bool Box::event(QEvent* e) {
    // The held widget has no layout to tell when its size changes: it asks its parent, this box.
    if (e->type() == QEvent::LayoutRequest) {
        const int least = held_->hasHeightForWidth() ? 0 : held_->minimumSizeHint().height();
        if (height_at(asked_width_) != given_ || least != given_least_) updateGeometry();
        return true;
    }
    return QWidget::event(e);
}

void Box::resizeEvent(QResizeEvent* e) {
    held_->setGeometry(rect());
    // The layouts keep the heights they were given at a few widths; one given before the last
    // change of the contents may be out of date at the new width.
    if (held_->hasHeightForWidth() && e->size().width() != e->oldSize().width() &&
        held_->heightForWidth(width()) > height()) {
        updateGeometry();
    }
    QWidget::resizeEvent(e);
}

}  // namespace steady
