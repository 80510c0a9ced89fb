#pragma once

#include <QString>

#include <cstdint>

// Operating-system services that only Windows has, or has differently. Everything outside this
// folder calls these instead of an OS header. On Linux they are plain stand-ins.
namespace platform {

// Sets the process's taskbar identity (AppUserModelID); a no-op where there is none.
void set_taskbar_identity(const QString& id);

// Whether the process has a usable standard output and standard error.
bool has_console();

// The computer's network name; empty when the system gives none.
QString computer_name();
// The operating system's one-line description (name, release, version).
QString os_description();
// The processor architecture as the system names it.
QString cpu_architecture();

// File attribute bits (Windows FILE_ATTRIBUTE_*); 0 where the platform has none.
constexpr std::uint32_t ATTR_OFFLINE = 0x1000;
constexpr std::uint32_t ATTR_RECALL_ON_OPEN = 0x40000;
constexpr std::uint32_t ATTR_RECALL_ON_DATA_ACCESS = 0x400000;

}  // namespace platform
