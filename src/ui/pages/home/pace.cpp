/*
 * Thins a stream of scan reports by pass and time; `finish` has to follow the last `take`, or a
 * report still held back is lost.
 */
#include "ui/pages/home/pace.h"

#include <utility>

namespace pages {

ReportPace::ReportPace(Send send, int gap_ms, Clock clock)
    : send_(std::move(send)), gap_ms_(gap_ms), clock_(std::move(clock)) {
    // The default clock reads this object's timer through `this`, so a pace must stay where it was
    // built.
    if (!clock_) {
        timer_.start();
        clock_ = [this] { return timer_.elapsed(); };
    }
}

void ReportPace::take(const checkup::ScanReport& r) {
    // With a gap of 40 and a report sent at 100, one at 120 is held, one at 139 replaces it, and
    // one at 140 is sent while the held one is dropped.
    const bool first = !pass_ || *pass_ != r.pass || r.done == 0;
    pass_ = r.pass;
    if (first) {
        if (held_) pass_on(*std::exchange(held_, std::nullopt));
        pass_on(r);
    } else if (clock_() - sent_at_ >= gap_ms_) {
        held_.reset();
        pass_on(r);
    } else {
        held_ = r;
    }
}

void ReportPace::finish() {
    if (held_) pass_on(*std::exchange(held_, std::nullopt));
}

void ReportPace::pass_on(const checkup::ScanReport& r) {
    sent_at_ = clock_();
    send_(r);
}

}  // namespace pages
