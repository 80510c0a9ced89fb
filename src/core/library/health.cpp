/*
 * Turns three row counts from the `files` table and the caller's duplicate groups into one weighed
 * sum of problems, which `score` maps to 0 to 100.
 */
#include "core/library/health.h"

#include <algorithm>

#include "core/base/numbers.h"

namespace health {

int score(std::int64_t total, double problems) {
    if (total == 0) return 100;
    // For 1000 files and 10.5 problems the share is 0.042, so raw is 95.8 and the score 96.
    const double share = problems / static_cast<double>(std::max<std::int64_t>(1, total)) * 4;
    const double capped = std::min(1.0, share);
    const double raw = 100 - 100 * capped;
    return std::max(0, static_cast<int>(numbers::round_half_even(raw)));
}

Summary summary(db::Connection& con, const std::vector<dupes::Group>& dupe_groups,
                std::optional<std::int64_t> removable) {
    Summary s;
    {
        auto& st = con.cached(QStringLiteral("SELECT COUNT(*) FROM files"));
        if (st.step()) s.total = st.is_null(0) ? 0 : st.int64(0);
        // One step leaves the SELECT active; the reset ends its read and readies the cached
        // statement for reuse.
        st.reset();
    }
    // The index by status holds the rows with a problem alone: each query names its condition
    // so that it is read, and not every row.
    {
        // SUM over no rows is NULL, hence the COALESCE to 0.
        auto& st =
            con.cached(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(size),0) FROM files "
                                      "WHERE status='broken' AND status != 'ok'"));
        if (st.step()) {
            s.broken = st.int64(0);
            s.broken_bytes = st.int64(1);
        }
        st.reset();
    }
    {
        auto& st = con.cached(
            QStringLiteral("SELECT COUNT(*) FROM files WHERE status='warn' AND status != 'ok'"));
        if (st.step()) s.warn = st.int64(0);
        st.reset();
    }
    std::int64_t extra = 0;
    for (const dupes::Group& g : dupe_groups) {
        const auto copies = static_cast<std::int64_t>(g.copies.size());
        extra += copies - 1;
        s.dupe_bytes += g.bytes * (copies - 1);
    }
    // `removable` replaces only the count; `dupe_bytes` still covers every group, so the two can
    // differ.
    s.dupes = removable.value_or(extra);
    // 2 broken, 3 dupes and 4 warn weigh 6.
    const double problems = static_cast<double>(s.broken) + static_cast<double>(s.dupes) +
                            static_cast<double>(s.warn) * 0.25;
    s.score = score(s.total, problems);
    return s;
}

}  // namespace health
