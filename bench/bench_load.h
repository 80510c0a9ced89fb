#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#ifdef __linux__
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// How busy the machine is and what the process itself spent, for figures taken on a shared
// machine: a wall time beside its processor time tells waiting from work.

// The load average over the last minute (/proc/loadavg), or -1 where there is none.
inline double load_average() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return -1;
    double load = -1;
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
    return load;
}

// The threads running or ready to run at this moment, the reader included (/proc/loadavg), or
// -1 where there is no such count: the load of the instant, where the load average trails by
// a minute.
inline int runnable_threads() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return -1;
    double avg[3];
    int running = -1;
    int total = 0;
    if (std::fscanf(f, "%lf %lf %lf %d/%d", &avg[0], &avg[1], &avg[2], &running, &total) != 5) {
        running = -1;
    }
    std::fclose(f);
    return running;
}

// The threads of other programs running or ready to run, on average over half a second of
// samples taken while this process waits: the load a figure's own LoadMaker adds to.
inline int other_runnable_threads() {
    double sum = 0;
    int samples = 0;
    for (int i = 0; i < 10; ++i) {
        const int n = runnable_threads();
        if (n > 0) {
            sum += n - 1;  // the reader itself
            ++samples;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return samples > 0 ? static_cast<int>(sum / samples + 0.5) : 0;
}

// Keeps `processes` processes computing, each as busy as a core can make it, until it is
// destroyed (they are then killed and waited for): other programs' work on the machine, for
// figures that have to hold on a busy one. Where there is no fork, it makes no load.
//
// Each is a shell spinning in a loop, started without copying this program: a forked copy
// would share every page of this program's memory with it, and this program would then pay a
// fault and a copy for the first write to each page, in the very turns being measured, which no
// other program's work ever makes it pay. Without a shell to start, a forked copy spins instead.
//
// Windows shares the processors between threads: each of this program's threads competes with
// each busy thread of the others alike. Linux with session groups ("autogroup") shares them
// between sessions first, so busy processes each in a session of their own would leave this
// whole program, every thread of it, one busy process's share. The load therefore stays in this
// program's session, where Linux too shares by thread. VELMORA_LOAD_OWN_SESSIONS=1 gives each
// busy process a session of its own instead, for comparing with figures taken that way.
class LoadMaker {
public:
#ifdef __linux__
    explicit LoadMaker(int processes) {
        const pid_t parent = getpid();
        const char* own = std::getenv("VELMORA_LOAD_OWN_SESSIONS");
        const bool own_sessions = own != nullptr && own[0] == '1';
        static const char kShell[] = "/bin/sh";
        char arg0[] = "sh", arg1[] = "-c", arg2[] = "while :; do :; done";
        char* const argv[] = {arg0, arg1, arg2, nullptr};
        const bool shell = access(kShell, X_OK) == 0;
        for (int i = 0; i < processes; ++i) {
            if (shell) {
                // The child borrows this program's memory until it runs the shell: system calls
                // only, then the shell or the end.
                const pid_t pid = vfork();
                if (pid == 0) {
                    if (own_sessions) setsid();
                    prctl(PR_SET_PDEATHSIG, SIGKILL);  // kept across the exec
                    if (getppid() == parent) execv(kShell, argv);
                    _exit(127);
                }
                if (pid > 0) children_.push_back(pid);
                continue;
            }
            const pid_t pid = fork();
            if (pid == 0) {
                // Nothing but arithmetic here: the child of a threaded process may take no lock.
                // It ends with this program, however that ends (a kill included), and does not
                // start if that has ended already.
                if (own_sessions) setsid();
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) _exit(0);
                volatile unsigned x = 2463534242u;
                for (;;) x = x * 1664525u + 1013904223u;
            }
            if (pid > 0) children_.push_back(pid);
        }
    }
    ~LoadMaker() {
        for (const pid_t pid : children_) kill(pid, SIGKILL);
        for (const pid_t pid : children_) waitpid(pid, nullptr, 0);
    }
#else
    explicit LoadMaker(int) {}
#endif
    LoadMaker(const LoadMaker&) = delete;
    LoadMaker& operator=(const LoadMaker&) = delete;

private:
#ifdef __linux__
    std::vector<pid_t> children_;
#endif
};

// Processor time in milliseconds: of the calling thread, or of the whole process (where the
// system has no clock per thread, both are the process's).
#ifdef __linux__
inline double cpu_ms(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
inline double thread_cpu_ms() { return cpu_ms(CLOCK_THREAD_CPUTIME_ID); }
inline double process_cpu_ms() { return cpu_ms(CLOCK_PROCESS_CPUTIME_ID); }
// Processor time (user and system) of the child processes that ended and were waited for, their
// own children included: the difference over one run of an outside tool is what the tool spent.
inline double children_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(u.ru_utime) + ms(u.ru_stime);
}
#else
inline double children_cpu_ms() { return 0; }
inline double process_cpu_ms() {
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}
inline double thread_cpu_ms() { return process_cpu_ms(); }
#endif
