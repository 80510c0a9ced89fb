#include "ui/look/focus.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <algorithm>

#include "ui/look/style.h"

namespace focus {

namespace {

// Drawn over the whole of the control it marks; lets every click through.
class Ring : public QWidget {
public:
    Ring() {
        setObjectName(QStringLiteral("focusring"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inside the control's own line: 2 px of the focus colour on its face, then 2 px of the
        // page's colour, which stands out where the face is the accent itself.
        const QRectF outer = QRectF(rect()).adjusted(2, 2, -2, -2);
        const QRectF inner = QRectF(rect()).adjusted(4, 4, -4, -4);
        const double radius = std::min(7.0, std::min(outer.width(), outer.height()) / 2);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromString(style::focus_colour()), 2));
        p.drawRoundedRect(outer, radius, radius);
        p.setPen(QPen(QColor::fromString(style::col(QStringLiteral("#15161b"))), 2));
        p.drawRoundedRect(inner, std::max(0.0, radius - 2), std::max(0.0, radius - 2));
    }
};

// The control a focus lands on as the user sees it: a spin box or drop-down for its text line.
QWidget* marked(QWidget* w) {
    QWidget* parent = w->parentWidget();
    if (parent && (qobject_cast<QAbstractSpinBox*>(parent) || qobject_cast<QComboBox*>(parent)))
        return parent;
    return w;
}

class Watcher : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::FocusIn) {
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && w->isWidgetType()) focus_in(w, static_cast<QFocusEvent*>(event)->reason());
        } else if (type == QEvent::FocusOut) {
            if (watched == target_ || (target_ && watched->parent() == target_)) hide_ring();
        } else if (type == QEvent::Resize && watched == target_ && ring_) {
            ring_->setGeometry(target_->rect());
        } else if (type == QEvent::ChildAdded && watched == target_ && ring_) {
            ring_->raise();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void focus_in(QWidget* w, Qt::FocusReason reason) {
        if (reason == Qt::MouseFocusReason)
            keyboard_ = false;
        else if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                 reason == Qt::ShortcutFocusReason || reason == Qt::OtherFocusReason)
            keyboard_ = true;
        QWidget* target = marked(w);
        // Open lists and menus mark their own rows.
        if (!keyboard_ || target->isWindow() ||
            (target->window()->windowType() & Qt::Popup) == Qt::Popup) {
            hide_ring();
            return;
        }
        if (!ring_) ring_ = new Ring;
        target_ = target;
        ring_->setParent(target);
        ring_->setGeometry(target->rect());
        ring_->raise();
        ring_->show();
    }

    void hide_ring() {
        if (ring_) ring_->hide();
    }

    QPointer<Ring> ring_;
    QPointer<QWidget> target_;
    bool keyboard_ = true;
};

}  // namespace

void install(QApplication& application) {
    static QPointer<Watcher> watcher;
    if (watcher) return;
    watcher = new Watcher(&application);
    application.installEventFilter(watcher);
}

}  // namespace focus
