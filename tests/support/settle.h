#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>

namespace testsupport {

// Runs the event loop until `ready` says so (at most 10 s), deleting what was let go of.
template <typename Ready>
void settle(Ready ready) {
    QDeadlineTimer deadline(10000);
    while (!ready() && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
}

}  // namespace testsupport
