#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace core {

// Reports how far a long operation has come: items done, items in all, and the current item.
// An empty callable means nobody listens.
using Progress = std::function<void(std::int64_t done, std::int64_t total, const QString& current)>;

// Answers true when the user asked the operation to stop; polled between items.
// An empty callable never asks to stop.
using ShouldStop = std::function<bool()>;

inline void report(const Progress& progress, std::int64_t done, std::int64_t total,
                   const QString& current = {}) {
    if (progress) progress(done, total, current);
}

inline bool stop_asked(const ShouldStop& should_stop) { return should_stop && should_stop(); }

}  // namespace core
