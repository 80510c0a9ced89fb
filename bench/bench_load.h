#pragma once

#include <cstdio>
#include <ctime>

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
#else
inline double process_cpu_ms() {
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}
inline double thread_cpu_ms() { return process_cpu_ms(); }
#endif
