/*
 * Shows a panel when a job begins and keeps it visible past the finish, until close_result hides
 * it and emits closed. The running flag ignores visibility, while busy also needs the panel on
 * screen, so hiding its page makes busy false mid-job.
 */
#include "ui/activity.h"

#include <QFileInfo>

#include "platform/shell.h"

namespace activity {

Activity::Activity(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("activity"));
    hide();
}

Activity::~Activity() = default;

void Activity::begin(const QString&, qint64, std::function<void()>, const QString&, Label) {
    running_ = true;
    show();
}

void Activity::step(qint64, qint64, const QString&) {}

void Activity::finish(const QString&, const QString&, std::vector<Action>, bool) {
    running_ = false;
}

bool Activity::busy() const { return running_ && isVisible(); }

void Activity::close_result() {
    hide();
    Q_EMIT closed();
}

void open_folder(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isDir()) return;
}

}  // namespace activity
