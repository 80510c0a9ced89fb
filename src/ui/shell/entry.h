#pragma once

#include <QString>

#include <functional>

// The program's entry: the log file when there is no console, the hand-over to the user
// interface, and the crash box for an error that escapes it.
namespace entry {

// The crash box's text: where the log is, then the last 800 characters of the error report.
QString crash_text(const QString& log_path, const QString& report);

// Runs the program and returns the process exit code. Without a console, standard output and
// standard error are appended to "log.txt" in the data folder first. `run` (the user interface;
// a test seam) gets the arguments unchanged and its result is returned; an error escaping it is
// printed as a report to standard error and shown in a crash box, and gives 1. An error before
// the hand-over (data folder, log file) is printed and gives 1 without a window.
int main(int argc, char** argv, const std::function<int(int, char**)>& run);

}  // namespace entry
