#pragma once

#include <QByteArray>
#include <QString>

#include <ctime>
#include <string>

// The few choices that portable libraries leave to the caller and that differ by system: how a
// file name is handed to a library that takes a plain string, how text files end their lines,
// and the local time.
namespace platform {

// A file name as C and C++ libraries (the tag library among them) take it on this system: wide
// text on Windows, the file system's bytes elsewhere. Hand it on as `.c_str()`.
#ifdef _WIN32
using NativeName = std::wstring;
#else
using NativeName = std::string;
#endif
NativeName native_name(const QString& path);

// The line ending of the text files that people open with this system's own programs: "\r\n"
// on Windows, "\n" elsewhere.
const char* line_end();
// `text`, whose lines end in "\n", with this system's line ending instead.
QByteArray native_line_ends(const QByteArray& text);

// The local calendar time of `t` into `out`; false when the system cannot tell it.
bool local_time(std::time_t t, std::tm& out);

}  // namespace platform
