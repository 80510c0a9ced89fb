#pragma once

#include <QLayout>
#include <QPushButton>
#include <QString>
#include <QStringList>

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

}  // namespace testsupport
