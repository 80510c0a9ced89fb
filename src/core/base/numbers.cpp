#include "core/base/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace numbers {

QString thousands(std::int64_t n) {
    // The magnitude as unsigned, so the most negative value has one too.
    std::uint64_t magnitude =
        n < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    char buffer[32];
    int at = sizeof buffer;
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0) buffer[--at] = ',';
        buffer[--at] = char('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (n < 0) buffer[--at] = '-';
    return QString::fromLatin1(buffer + at, qsizetype(sizeof buffer) - at);
}

double round_half_even(double x, int digits) {
    if (!std::isfinite(x)) return x;
    if (digits < 0) {
        const double scale = std::pow(10.0, -digits);
        if (!std::isfinite(scale)) return 0.0 * x;
        return std::nearbyint(x / scale) * scale;
    }
    // A double has no more than 1074 decimals; beyond 340 the value is already exact enough to
    // be returned unchanged for every practical use.
    if (digits > 340) return x;
    // The exact decimal value of the double, rounded once at the wanted place with ties to even,
    // so 2.675 (really 2.67499999...) gives 2.67 as a careful reader expects.
    char buffer[700];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, digits);
    if (written.ec != std::errc()) return x;
    double result = x;
    const auto parsed = std::from_chars(buffer, written.ptr, result);
    if (parsed.ec != std::errc()) return x;
    return result;
}

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    if (b > 0 && a > most - b) return most;
    if (b < 0 && a < least - b) return least;
    return a + b;
}

}  // namespace numbers
