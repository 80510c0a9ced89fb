/*
 * Polls the application's top-level windows from a timer, so a test arms it before the code that
 * blocks in a message box, whose own event loop then runs the timer.
 */
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <memory>

namespace testsupport {

// Closes the next message box that opens, remembering what it showed.
struct SeenBox {
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format = Qt::AutoText;
};

inline std::shared_ptr<SeenBox> close_next_box() {
    auto seen = std::make_shared<SeenBox>();
    auto* timer = new QTimer(qApp);
    // The captured shared pointer keeps the record valid for the timer even if the caller drops
    // its own.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, seen] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr || !box->isVisible()) continue;
            seen->shown = true;
            seen->title = box->windowTitle();
            seen->text = box->text();
            seen->icon = box->icon();
            seen->buttons = box->standardButtons();
            seen->format = box->textFormat();
            box->done(QMessageBox::Ok);
            // One box per call: later ones stay open. Deletion is deferred because this runs
            // inside the timer's own signal.
            timer->stop();
            timer->deleteLater();
            return;
        }
    });
    timer->start(10);
    return seen;
}

}  // namespace testsupport
