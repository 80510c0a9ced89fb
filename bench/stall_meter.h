#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// The longest time the UI thread could not answer an event: the longest gap between two runs of
// a one-millisecond timer, less that millisecond. Between runs the thread sleeps as it does in
// the program, waiting for its next event; a timer of zero interval would keep it always ready
// to run, and a busy system then treats it as a thread that computes and makes it wait its turn
// for a core, which the program's own thread never has to.
class StallMeter : public QObject {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
            if (last_ >= 0) {
                const double held = std::max(0.0, now - last_ - kTickMs);
                worst_ = std::max(worst_, held);
                phase_ = std::max(phase_, held);
            }
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    double worst() const { return worst_; }
    // The longest hold since the last call, for the phase lines; the overall figure keeps all.
    double phase() {
        const double w = phase_;
        phase_ = 0;
        return w;
    }

private:
    static constexpr int kTickMs = 1;
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = -1;
    double worst_ = 0;
    double phase_ = 0;
};
