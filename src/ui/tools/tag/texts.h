#pragma once

#include <QString>

#include <cstdint>

#include "core/base/numbers.h"

namespace tag_page {

// Button and status texts.
QString go_text(std::int64_t n);
QString save_text(int edits);
QString check_text(bool partial, double checked_at);
// The status line after the saved state came back.
QString restored_text(std::int64_t rows, double checked_at, std::int64_t edits, bool partial);
// "Mar 05, 02:17 PM" in local time.
QString check_time(double at);

// "1 file", "2,000 files".
inline QString plural(std::int64_t n, const QString& word) {
    return numbers::thousands(n) + QLatin1Char(' ') + word +
           (n == 1 ? QString() : QStringLiteral("s"));
}

inline const QString kStart =
    QStringLiteral("Press \u201cFind empty or wrong tags\u201d, or search for songs.");
inline const QString kNoSongs =
    QStringLiteral("No songs with editable tags found (zips and CDGs don't have tags).");

}  // namespace tag_page
