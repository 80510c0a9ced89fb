#pragma once

#include <QSet>
#include <QString>

#include <cstdint>

#include "core/progress.h"

// File checks: every media file is "ok", "broken" or "warn" with a fixed plain-English reason.
// Never fail: a failure while reading a file becomes a "warn" whose reason names it.
namespace checks {

struct Result {
    QString status;  // "ok", "broken" or "warn"
    QString reason;  // empty exactly when status is "ok"
};

struct CheapResult {
    QString status;
    QString reason;
    bool needs_open = false;
};

// `siblings`: the lower-case names of all files in the same folder. `attrs`: the file's
// attribute bits (0 where the platform has none). `should_stop` is polled inside long members.
Result check_file(const QString& path, std::int64_t size, const QString& ext,
                  const QSet<QString>& siblings, bool deep = false, std::uint32_t attrs = 0,
                  const core::ShouldStop& should_stop = {});
// The same verdict without opening the file, or needs_open when it cannot tell.
CheapResult check_cheap(const QString& path, std::int64_t size, const QString& ext,
                        const QSet<QString>& siblings, bool deep = false,
                        std::uint32_t attrs = 0);

}  // namespace checks
