#pragma once

// The program's one version string: the window title, the backup manifest, the problem report
// and the user agent all read it from here.
namespace version {
inline constexpr char VERSION[] = "1.0.21";
}  // namespace version
