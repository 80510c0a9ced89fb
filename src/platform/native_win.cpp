/*
 * Turns names into wide text and line ends into CR LF.
 */
#include "platform/native.h"

#include <time.h>

namespace platform {

NativeName native_name(const QString& path) { return path.toStdWString(); }

const char* line_end() { return "\r\n"; }

QByteArray native_line_ends(const QByteArray& text) {
    QByteArray out = text;
    // Input must hold bare "\n" only: "a\r\n" would become "a\r\r\n".
    out.replace("\n", "\r\n");
    return out;
}

bool local_time(std::time_t t, std::tm& out) { return localtime_s(&out, &t) == 0; }

}  // namespace platform
