#include "platform/shell.h"

#include <pthread.h>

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

void name_this_thread(const char* name) {
    char shortened[16] = {};  // the system keeps 15 characters and the end
    for (int i = 0; i < 15 && name[i] != '\0'; ++i) shortened[i] = name[i];
    pthread_setname_np(pthread_self(), shortened);
}

}  // namespace platform
