#pragma once

#include <QEvent>
#include <QObject>

namespace testsupport {

// Counts the layout requests that reach the widget it filters: for a window, each is a layout
// of the whole window.
class LayoutCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest) ++count;
        return QObject::eventFilter(watched, e);
    }
};

}  // namespace testsupport
