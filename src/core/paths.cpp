/*
 * Fixes the host's path style at compile time, by target platform.
 */
#include "core/paths.h"

namespace paths {
Style host_style() {
#ifdef _WIN32
    return Style::Windows;
#else
    return Style::Posix;
#endif
}
}  // namespace paths
