#pragma once

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QMetaEnum>
#include <QObject>
#include <QPaintEvent>
#include <QRect>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#ifdef __linux__
#include <dirent.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "bench_load.h"

// With VELMORA_TURN_STACKS_MS=n, the call stack of the UI thread once a stall meter's tick is
// n ms late, and again every n ms it stays late, written to standard error: where the thread
// computes or waits, in an event or between events. Symbols are the libraries' exported ones (the
// nearest before each address), addresses in the benchmark itself resolve with addr2line. With
// VELMORA_TURN_STACKS_ALL=1 the first sample of a stall comes with every other thread's stack, for
// a lock the UI thread waits on. Linux only; elsewhere it does nothing.
class TurnStacks {
public:
#ifdef __linux__
    explicit TurnStacks(int every_ms) : every_ns_(1000000LL * every_ms), ui_(pthread_self()) {
        if (every_ms <= 0) return;
        self_ = this;
        struct sigaction action {};
        action.sa_handler = &TurnStacks::take;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR2, &action, nullptr);
        void* warm[4];
        backtrace(warm, 4);  // loads the unwinder now, not first inside the signal
        watcher_ = std::thread([this] { watch(); });
    }
    ~TurnStacks() {
        stop_ = true;
        if (watcher_.joinable()) watcher_.join();
    }
    // A tick of a stall meter, on the UI thread; `rest` when no meter runs.
    void beat() { started_ns_ = now_ns(); }
    void rest() { started_ns_ = 0; }

private:
    static constexpr int kFrames = 48;
    static constexpr int kOthers = 64;
    struct Other {
        long tid = 0;
        void* frames[kFrames] = {};
        int depth = 0;
        std::atomic<bool> done{false};
    };
    static long long now_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static void take(int) {
        TurnStacks* t = self_;
        if (pthread_equal(pthread_self(), t->ui_)) {
            t->depth_ = backtrace(t->frames_, kFrames);
            t->taken_.store(true, std::memory_order_release);
            return;
        }
        const int at = t->others_taken_.fetch_add(1);
        if (at >= kOthers) return;
        Other& o = t->others_[at];
        o.tid = static_cast<long>(syscall(SYS_gettid));
        o.depth = backtrace(o.frames, kFrames);
        o.done.store(true, std::memory_order_release);
    }
    // The other threads' stacks, once a stall has lasted one period: what the UI thread may be
    // waiting on (a lock one of them holds).
    void others() {
        for (Other& o : others_) o.done = false;
        others_taken_ = 0;
        const long self = static_cast<long>(syscall(SYS_gettid));
        const long ui = static_cast<long>(getpid());
        int sent = 0;
        if (DIR* dir = opendir("/proc/self/task")) {
            while (const dirent* e = readdir(dir)) {
                const long tid = std::atol(e->d_name);
                if (tid <= 0 || tid == self || tid == ui || sent >= kOthers) continue;
                if (syscall(SYS_tgkill, ui, tid, SIGUSR2) == 0) ++sent;
            }
            closedir(dir);
        }
        for (int i = 0; i < 500; ++i) {
            int done = 0;
            for (int k = 0; k < std::min(sent, kOthers); ++k) done += others_[k].done ? 1 : 0;
            if (done >= sent) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        for (int k = 0; k < std::min(sent, kOthers); ++k) {
            if (!others_[k].done) continue;
            std::fprintf(stderr, "# thread %ld:\n", others_[k].tid);
            std::fflush(stderr);
            backtrace_symbols_fd(others_[k].frames, others_[k].depth, 2);
        }
    }
    void watch() {
        long long turn = 0;
        int sampled = 0;
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const long long start = started_ns_;
            if (start == 0) continue;
            if (start != turn) {
                turn = start;
                sampled = 0;
            }
            const long long held = now_ns() - start;
            if (held < every_ns_ * (sampled + 1)) continue;
            ++sampled;
            taken_ = false;
            pthread_kill(ui_, SIGUSR2);
            for (int i = 0; i < 20000 && !taken_.load(std::memory_order_acquire) && !stop_; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (!taken_.load(std::memory_order_acquire)) continue;
            std::fprintf(stderr, "# stack %lld ms after a tick:\n", held / 1000000);
            std::fflush(stderr);
            backtrace_symbols_fd(frames_, depth_, 2);
            if (sampled == 1 && with_others_) others();
        }
    }

    long long every_ns_;
    pthread_t ui_;
    std::atomic<long long> started_ns_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> taken_{false};
    void* frames_[kFrames] = {};
    int depth_ = 0;
    Other others_[kOthers];
    std::atomic<int> others_taken_{0};
    bool with_others_ = qEnvironmentVariableIntValue("VELMORA_TURN_STACKS_ALL") == 1;
    std::thread watcher_;
    static inline TurnStacks* self_ = nullptr;
#else
    explicit TurnStacks(int) {}
    void beat() {}
    void rest() {}
#endif
};

// The one sampler of the process, made on first use (on the UI thread).
inline TurnStacks& turn_stacks() {
    static TurnStacks stacks(qEnvironmentVariableIntValue("VELMORA_TURN_STACKS_MS"));
    return stacks;
}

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
            turn_stacks().beat();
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
    ~StallMeter() override { turn_stacks().rest(); }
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
// receiver's class and name, so that a stall figure can be traced to what ran. Below each such
// line come the events delivered inside it that took 2 ms or more, outermost first, a paint with
// the rectangle it covered, so that a long repaint shows which widget waited and how much it
// painted.
class TimedApplication : public QApplication {
public:
    TimedApplication(int& argc, char** argv)
        : QApplication(argc, argv),
          limit_ms_(qEnvironmentVariableIntValue("VELMORA_TURN_LOG_MS")) {}

    bool notify(QObject* receiver, QEvent* event) override {
        if (limit_ms_ <= 0) return QApplication::notify(receiver, event);
        if (depth_ > 0) return nested(receiver, event);
        inner_.clear();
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
            for (const QByteArray& line : inner_)
                std::fprintf(stderr, "#   %s\n", line.constData());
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

    // An event inside a timed one: noted when it took 2 ms or more.
    bool nested(QObject* receiver, QEvent* event) {
        const QEvent::Type type = event->type();
        const char* what = receiver->metaObject()->className();
        const QByteArray name = receiver->objectName().toUtf8();
        QRect painted;
        if (type == QEvent::Paint) painted = static_cast<QPaintEvent*>(event)->rect();
        const qsizetype at = inner_.size();
        if (at > 200) return QApplication::notify(receiver, event);
        inner_.append(QByteArray());
        QElapsedTimer clock;
        clock.start();
        const double cpu = thread_cpu_ms();
        const long waited = switches().waited;
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (ms < 2) {
            inner_.resize(at);  // what ran inside took less still
            return handled;
        }
        const char* type_name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
        QByteArray line = QByteArray(2 * (depth_ - 1), ' ') + QByteArray::number(ms, 'f', 1) +
                          " ms (processor " + QByteArray::number(thread_cpu_ms() - cpu, 'f', 1) +
                          " ms, " + QByteArray::number(switches().waited - waited) +
                          " waits): " + (type_name ? type_name : "?") + " to " + what + " '" +
                          name + "'";
        if (type == QEvent::Paint) {
            line += " " + QByteArray::number(painted.width()) + "x" +
                    QByteArray::number(painted.height()) + "+" + QByteArray::number(painted.x()) +
                    "+" + QByteArray::number(painted.y());
        }
        inner_[at] = line;
        return handled;
    }

    int limit_ms_ = 0;
    int depth_ = 0;
    QList<QByteArray> inner_;
};
