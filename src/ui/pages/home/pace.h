#pragma once

#include <QElapsedTimer>

#include <cstdint>
#include <functional>
#include <optional>

#include "core/moves/checkup.h"

namespace pages {

// Hands a scan's reports on at a pace the UI thread can follow. A scan reports thousands of
// times a second; every report handed over is a turn of the UI thread, and memory taken on one
// thread and given back on the other, where a busy machine can leave the UI thread waiting on
// the scan's own thread. A pass's first report (`done` 0, or the first of another pass) goes on
// at once, after the last one held back of the pass before; of the others, the newest goes on
// once `gap_ms` have gone by since the last one sent, and `finish` sends the one held back.
// Used on one thread (the scan job's).
class ReportPace {
public:
    using Send = std::function<void(const checkup::ScanReport&)>;
    // Milliseconds from any fixed start; the default is the pace's own steady clock.
    using Clock = std::function<std::int64_t()>;

    ReportPace(Send send, int gap_ms, Clock clock = {});

    void take(const checkup::ScanReport& r);
    void finish();

private:
    void pass_on(const checkup::ScanReport& r);

    Send send_;
    int gap_ms_;
    Clock clock_;
    QElapsedTimer timer_;
    std::optional<checkup::ScanReport> held_;
    std::optional<checkup::ScanReport::Pass> pass_;  // of the last report taken
    std::int64_t sent_at_ = 0;
};

}  // namespace pages
