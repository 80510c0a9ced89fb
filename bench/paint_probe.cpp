// A library the start-up benchmark preloads into a program it starts (the real program or a bare
// Qt window): it writes, to the file named by PAINT_PROBE_OUT, the steady clock in
// nanoseconds at the first paint of a top-level window ("paint NS") and at the first paint of
// the main window's banner saying the library is ready ("ready NS"), then ends the program's
// event loop after the one that was asked for (PAINT_PROBE_UNTIL: "paint" or "ready").
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace {

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Probe : public QObject {
public:
    Probe() : until_(qEnvironmentVariable("PAINT_PROBE_UNTIL", QStringLiteral("paint"))) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!painted_ && widget->window()->isVisible()) {
            painted_ = true;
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
    void say(const char* what) {
        QFile out(qEnvironmentVariable("PAINT_PROBE_OUT"));
        if (out.open(QIODevice::Append)) {
            out.write(QByteArray(what) + ' ' + QByteArray::number(now_ns()) + '\n');
        }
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
