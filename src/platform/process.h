#pragma once

#include <cstdint>

// Keeping a child process (FFmpeg) from outliving the program, however the program ends (a
// crash, a kill, a power button held down): on Linux the child asks, right after it is made, to
// be killed when its parent goes; on Windows the child is put into a job object that the system
// ends with the program's last handle to it.
namespace platform {

// This process's id, for `end_with_parent` in a child it starts.
std::int64_t own_process_id();

// Called in a child between its fork and the exec of its program: the child is killed (SIGKILL)
// when the thread that started it ends, so a caller that waits for the child on the thread that
// started it has the child end with the program; when `parent` (the starter's own_process_id)
// is gone already, the child ends at once. Makes only async-signal-safe calls. Does nothing
// where the system has no such request (`hold_child` does the work on Windows).
void end_with_parent(std::int64_t parent);

// Called in the program once the child `pid` runs: on Windows puts it into a job object of the
// program's that kills its processes when the program ends (a child that is gone already, or
// that the system will not put in, is left as it is); elsewhere does nothing.
void hold_child(std::int64_t pid);

}  // namespace platform
