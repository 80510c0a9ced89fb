// Children that end with the program on POSIX systems: Linux's parent-death signal, asked for in
// the child before it runs its program. Other POSIX systems have no such request.
#include "platform/process.h"

#include <csignal>

#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace platform {

std::int64_t own_process_id() { return static_cast<std::int64_t>(::getpid()); }

void end_with_parent(std::int64_t parent) {
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone between the fork and the request: the child was handed on.
    if (static_cast<std::int64_t>(::getppid()) != parent) ::_exit(127);
#else
    (void)parent;
#endif
}

void hold_child(std::int64_t) {}

}  // namespace platform
