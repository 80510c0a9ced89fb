#pragma once

#include <QString>

#include <cstdint>

// Number formatting that never depends on the user's locale.
namespace numbers {

// 1234567 -> "1,234,567"; negative numbers keep their sign ("-1,234").
QString thousands(std::int64_t n);

// Rounds to `digits` decimals with halves going to the even neighbour (2.5 -> 2, 3.5 -> 4).
double round_half_even(double x, int digits = 0);

// a + b, held at the largest or smallest 64-bit value instead of wrapping: counts from outside
// (play counts of other programs) may sit at the limit already.
std::int64_t add_saturating(std::int64_t a, std::int64_t b);

}  // namespace numbers
