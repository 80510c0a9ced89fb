/*
 * Line ends stay as they are; names and times go through Qt and the C library.
 */
#include "platform/native.h"

#include <QFile>

#include <time.h>

namespace platform {

NativeName native_name(const QString& path) { return QFile::encodeName(path).toStdString(); }

const char* line_end() { return "\n"; }

QByteArray native_line_ends(const QByteArray& text) { return text; }

// Fills the caller's `out`, not a shared static buffer.
bool local_time(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

}  // namespace platform
