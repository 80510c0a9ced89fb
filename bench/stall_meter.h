#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// The longest gap between two runs of a zero-interval timer: the longest turn of the event loop.
class StallMeter : public QObject {
public:
    StallMeter() {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            const double now = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
            if (last_ >= 0) {
                worst_ = std::max(worst_, now - last_);
                phase_ = std::max(phase_, now - last_);
            }
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    double worst() const { return worst_; }
    // The longest turn since the last call, for the phase lines; the overall figure keeps all.
    double phase() {
        const double w = phase_;
        phase_ = 0;
        return w;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = -1;
    double worst_ = 0;
    double phase_ = 0;
};
