#include "platform/launch.h"

#include <QFileInfo>
#include <QProcess>

namespace platform {

namespace {

Refusal start_opener(const QString& target) {
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {target}))
        return {0, QStringLiteral("Couldn't open \"%1\": no program to open it with.").arg(target)};
    return {};
}

}  // namespace

Refusal open_with_default(const QString& path) { return start_opener(path); }

// The file managers here cannot be told which item to select: the folder is opened instead.
Refusal show_in_folder(const QString& path, bool select) {
    return start_opener(select ? QFileInfo(path).absolutePath() : path);
}

}  // namespace platform
