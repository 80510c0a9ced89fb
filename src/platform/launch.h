#pragma once

#include <QString>

// Starting the system's own programs on a file: its default program, or the file manager showing
// it in its folder. The POSIX twin stands in with xdg-open; the Windows twin uses ShellExecuteW
// and starts Explorer.
namespace platform {

// Why the shell refused an action: the system's error code (0 where it gives none) and a
// sentence for the user. A refusal with no sentence means the action was done.
struct Refusal {
    int code = 0;
    QString message;
    explicit operator bool() const { return !message.isEmpty(); }
};

// Opens `path` with the default action for its type, as a double-click in the file manager
// does, and returns without waiting for the program. Returns the refusal when the shell refuses
// (no program for the type, access denied).
Refusal open_with_default(const QString& path);

// The Explorer command line for `path` (already in its native form): "explorer /select,"
// directly followed by the quoted path when `select`, else "explorer" and the quoted folder.
QString explorer_command(const QString& path, bool select);

// Shows `path` in the file manager: with `select`, the folder holding it with the item
// selected; without, the folder `path` itself. Starts a separate process (never through a
// command interpreter) and does not wait for it. Returns the refusal when it cannot be started.
Refusal show_in_folder(const QString& path, bool select);

}  // namespace platform
