// A library the start-up benchmark preloads into a program it starts (the real program or a bare
// Qt window): it writes, to the file named by PAINT_PROBE_OUT, the steady clock in
// nanoseconds at the first paint of a top-level window ("paint NS", after "paintcpu NS": the
// UI thread's CPU time up to then) and at the first paint of the main window's banner saying
// the library is ready ("ready NS"), then ends the program's event loop after the one that was
// asked for (PAINT_PROBE_UNTIL: "paint" or "ready").
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <ctime>

namespace {

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The CPU time the calling thread has used, in nanoseconds: for the UI thread, the whole start
// on it, the dynamic loader's work included, without the time other processes took the CPU.
long long thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

class Probe : public QObject {
public:
    Probe() : until_(qEnvironmentVariable("PAINT_PROBE_UNTIL", QStringLiteral("paint"))) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!painted_ && widget->window()->isVisible()) {
            painted_ = true;
            note("paintcpu", thread_cpu_ns());
            say("paint");
        }
        if (!ready_ && widget->objectName() == QLatin1String("loadtext")) {
            const auto* label = qobject_cast<QLabel*>(widget);
            if (label && label->text().startsWith(QChar(0x2713))) {
                ready_ = true;
                say("ready");
            }
        }
        return false;
    }

private:
    static void note(const char* what, long long ns) {
        QFile out(qEnvironmentVariable("PAINT_PROBE_OUT"));
        if (out.open(QIODevice::Append)) {
            out.write(QByteArray(what) + ' ' + QByteArray::number(ns) + '\n');
        }
    }

    void say(const char* what) {
        note(what, now_ns());
        if (until_ == QLatin1String(what)) {
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
    }

    QString until_;
    bool painted_ = false;
    bool ready_ = false;
};

void install() {
    // Made once the application object exists; lives as long as the process.
    static Probe* probe = new Probe;
    qApp->installEventFilter(probe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
