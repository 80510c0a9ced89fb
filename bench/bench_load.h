#pragma once

#include <cstdio>
#include <ctime>

#ifdef __linux__
#include <sys/resource.h>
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
