#pragma once

#include <QLayout>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>

#include "ui/shell/activity.h"

// The action buttons of an activity panel, as the user reads them.
namespace testsupport {

// The captions of the panel's action buttons, in their order.
inline QStringList action_texts(activity::Activity* panel) {
    QStringList out;
    for (int i = 0; i < panel->actions()->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(panel->actions()->itemAt(i)->widget()))
            out << b->text();
    return out;
}

// The panel's action button captioned `text`, or null.
inline QPushButton* action(activity::Activity* panel, const QString& text) {
    for (int i = 0; i < panel->actions()->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(panel->actions()->itemAt(i)->widget()))
            if (b->text() == text) return b;
    return nullptr;
}

// Clicks the panel's shown button captioned `text`, waiting up to 5 s for it (buttons added to a
// shown panel appear on a later turn of the event loop); false when none showed.
inline bool press_shown(activity::Activity* panel, const QString& text) {
    QPushButton* found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            for (QPushButton* b : panel->findChildren<QPushButton*>())
                if (b->text() == text && b->isVisible()) found = b;
            return found != nullptr;
        },
        5000);
    if (!shown) return false;
    found->click();
    return true;
}

}  // namespace testsupport
