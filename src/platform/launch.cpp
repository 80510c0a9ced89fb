/*
 * Builds the text show_in_folder runs on Windows; the quotes keep a path with spaces whole.
 */
#include "platform/launch.h"

namespace platform {

QString explorer_command(const QString& path, bool select) {
    const QString quoted = QLatin1Char('"') + path + QLatin1Char('"');
    return select ? QStringLiteral("explorer /select,") + quoted
                  : QStringLiteral("explorer ") + quoted;
}

}  // namespace platform
