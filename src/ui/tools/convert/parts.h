#pragma once

#include <QString>

#include <algorithm>
#include <cstdint>

#include "core/base/numbers.h"

// Small text helpers the Convert tool's files share.
namespace convert_page {

inline QString with_s(std::int64_t n, const QString& word) {
    return numbers::thousands(n) + QLatin1Char(' ') + word +
           (n == 1 ? QString() : QStringLiteral("s"));
}

// After the last backslash or slash.
inline QString file_name(const QString& path) {
    return path.mid(
        std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/'))) + 1);
}

}  // namespace convert_page
