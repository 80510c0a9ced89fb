#pragma once

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaEnum>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "bench_load.h"

// The longest time the UI thread could not answer an event: the longest gap between two runs of
// a one-millisecond timer, less that millisecond. Between runs the thread sleeps as it does in
// the program, waiting for its next event; a timer of zero interval would keep it always ready
// to run, and a busy system then treats it as a thread that computes and makes it wait its turn
// for a core, which the program's own thread never has to. It also counts the threads running or
// ready to run on the machine every 0.1 s (`runnable`), for the load a figure was taken at.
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
            if (now >= next_sample_) {
                next_sample_ = now + kSampleMs;
                if (const int n = runnable_threads(); n >= 0) {
                    runnable_sum_ += n;
                    ++samples_;
                }
            }
        });
        clock_.start();
        timer_.start();
    }
    double worst() const { return worst_; }
    // The threads running or ready to run, this one included, on average over the samples; -1
    // where the system gives no count.
    double runnable() const { return samples_ > 0 ? runnable_sum_ / samples_ : -1; }
    // The longest hold since the last call, for the phase lines; the overall figure keeps all.
    double phase() {
        const double w = phase_;
        phase_ = 0;
        return w;
    }

private:
    static constexpr int kTickMs = 1;
    static constexpr double kSampleMs = 100;
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = -1;
    double worst_ = 0;
    double phase_ = 0;
    double next_sample_ = 0;
    double runnable_sum_ = 0;
    int samples_ = 0;
};

// The application of a page benchmark that, with VELMORA_TURN_LOG_MS set to a number of
// milliseconds, writes to standard error every event the UI thread took longer than that over
// (nested events inside one count with it): its wall and processor time, its type and its
// receiver's class and name, so that a stall figure can be traced to what ran.
class TimedApplication : public QApplication {
public:
    TimedApplication(int& argc, char** argv)
        : QApplication(argc, argv),
          limit_ms_(qEnvironmentVariableIntValue("VELMORA_TURN_LOG_MS")) {}

    bool notify(QObject* receiver, QEvent* event) override {
        if (limit_ms_ <= 0 || depth_ > 0) return QApplication::notify(receiver, event);
        // What the event is, read before delivery: the receiver may be gone after it.
        const QEvent::Type type = event->type();
        const char* what = receiver->metaObject()->className();
        const QByteArray name = receiver->objectName().toUtf8();
        const QObject* parent = receiver->parent();
        const char* owner = parent ? parent->metaObject()->className() : "-";
        QElapsedTimer clock;
        clock.start();
        const double cpu = thread_cpu_ms();
        const Switches before = switches();
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (ms > limit_ms_) {
            const Switches after = switches();
            const char* type_name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
            std::fprintf(stderr,
                         "# long turn %.1f ms (processor %.1f ms, %ld waits, %ld times "
                         "preempted): %s (%d) to %s '%s' of %s\n",
                         ms, thread_cpu_ms() - cpu, after.waited - before.waited,
                         after.preempted - before.preempted, type_name ? type_name : "?", int(type),
                         what, name.constData(), owner);
        }
        return handled;
    }

private:
    // The calling thread's switches away from its core: waits (a lock, a join, the disk) and
    // preemptions (a core wanted by another thread); zero where the system gives no count.
    struct Switches {
        long waited = 0;
        long preempted = 0;
    };
    static Switches switches() {
#ifdef __linux__
        rusage u{};
        if (getrusage(RUSAGE_THREAD, &u) == 0) return {u.ru_nvcsw, u.ru_nivcsw};
#endif
        return {};
    }

    int limit_ms_ = 0;
    int depth_ = 0;
};
