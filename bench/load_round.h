#pragma once

#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_load.h"
#include "bench_timing.h"
#include "stall_meter.h"

// The longest turn of the UI thread over `work` on the machine as it is, printed as
// PREFIX_ui_stall_max_ms with the one-minute load average after it as PREFIX_ui_stall_load.
inline void quiet_round(const std::string& prefix, const std::function<void()>& work) {
    StallMeter stall;
    work();
    figure((prefix + "_ui_stall_max_ms").c_str(), stall.worst(), "ms");
    figure((prefix + "_ui_stall_load").c_str(), load_average(), "load");
}

// The same over `work` with the machine made busy to a load of 40: programs that compute, as
// many as the other programs' threads fall short of 40 (bench_load.h). Printed as
// PREFIX_load40_ui_stall_max_ms, with the threads running or ready to run over the round, on
// average, as PREFIX_load40_ui_stall_load.
inline void load40_round(const std::string& prefix, const std::function<void()>& work) {
    constexpr int kBusyLoad = 40;
    LoadMaker load(std::max(0, kBusyLoad - other_runnable_threads()));
    QThread::msleep(500);  // the busy programs spread over the cores
    StallMeter stall;
    work();
    figure((prefix + "_load40_ui_stall_max_ms").c_str(), stall.worst(), "ms");
    figure((prefix + "_load40_ui_stall_load").c_str(), stall.runnable(), "load");
}
