#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>

namespace testsupport {

// Runs the event loop until `ready` says so, deleting what was let go of. It gives up after a
// minute: a job that takes 2 s alone can take 15 s on a machine loaded many times over.
template <typename Ready>
void settle(Ready ready) {
    QDeadlineTimer deadline(60000);
    while (!ready() && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
}

}  // namespace testsupport
