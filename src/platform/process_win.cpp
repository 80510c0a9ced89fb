// Children that end with the program on Windows: one job object for the whole run, made with
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE and never closed by us, so the system closes it, and ends
// every process in it, when the program ends however it ends.
#include "platform/process.h"

#include "platform/win32.h"

namespace platform {

namespace {

// The program's job object, made on first use; null when the system refused it.
HANDLE program_job() {
    static const HANDLE job = [] {
        HANDLE h = CreateJobObjectW(nullptr, nullptr);
        if (!h) return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits,
                                     sizeof(limits))) {
            CloseHandle(h);
            return HANDLE(nullptr);
        }
        return h;
    }();
    return job;
}

}  // namespace

std::int64_t own_process_id() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

void end_with_parent(std::int64_t) {}

void hold_child(std::int64_t pid) {
    const HANDLE job = program_job();
    if (!job) return;
    HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!child) return;
    AssignProcessToJobObject(job, child);
    CloseHandle(child);
}

}  // namespace platform
