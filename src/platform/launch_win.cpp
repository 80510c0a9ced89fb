/*
 * Hands files to the Windows shell and folders to an Explorer process, turning each failure into a
 * Refusal with code and sentence. An empty Refusal reports success.
 */
#include "platform/launch.h"

#include <windows.h>

#include <shellapi.h>  // after windows.h, which it needs

#include <string>

namespace platform {

Refusal open_with_default(const QString& path) {
    const std::wstring file = path.toStdWString();
    // ShellExecuteW gives a value above 32 on success, an error code otherwise.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, nullptr, file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        return {static_cast<int>(result), QStringLiteral("Windows couldn't open \"%1\" (error %2).")
                                              .arg(path)
                                              .arg(static_cast<int>(result))};
    }
    return {};
}

Refusal show_in_folder(const QString& path, bool select) {
    // A modifiable string, because CreateProcessW may write into the command line it is given.
    std::wstring command = explorer_command(path, select).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // With no application name given, Windows takes the first word of the line, explorer, and
    // searches for it.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        // Read first, before another call can replace the error code.
        const DWORD code = GetLastError();
        return {static_cast<int>(code),
                QStringLiteral("Couldn't start Explorer (error %1).").arg(code)};
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

}  // namespace platform
