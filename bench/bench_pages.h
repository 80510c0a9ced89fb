#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTimer>

#include <functional>
#include <stdexcept>

#include "core/base/paths.h"

// What the benchmarks of pages share: waiting on the event loop, and writing their fixtures.

// Turns the event loop until `done` says so; false once `ms` milliseconds have gone by. Between
// events the thread sleeps, as the program's own loop does (a timer wakes it every 5 ms to ask
// `done` again): a loop that turns without waiting keeps the UI thread computing all the time,
// and a busy system then makes it wait for a core as it does any thread that computes.
inline bool wait_for(const std::function<bool()>& done, int ms = 3600000) {
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(5);
    while (!done()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (t.elapsed() > ms) return false;
    }
    return true;
}

// Writes a whole file, making its folder first; throws when it cannot.
inline void write(const QString& path, const QByteArray& data) {
    QDir().mkpath(paths::parent(path));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}
