#pragma once

#include <fstream>
#include <string>

// Resident memory of this process for the benchmarks, read from /proc (Linux only).

// The figure after `key` ("VmRSS:", "VmHWM:") in bytes; 0 where /proc has none.
inline long long read_status_bytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size())) * 1024;
    }
    return 0;
}

// Starts the peak ("VmHWM:") afresh from the current figure; false where that is not possible.
inline bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}
