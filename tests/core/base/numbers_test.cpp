/*
 * Checks number formatting and rounding against tables of inputs and expected results. The
 * formatting test changes the process-wide default locale around its loop, while the rounding test
 * touches no shared state and compares doubles exactly, with no tolerance.
 */
#include "core/base/numbers.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

TEST(Numbers, ThousandsUsesCommasWhateverTheLocale) {
    // A locale with other separators must change nothing.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const struct {
        std::int64_t n;
        const char* text;
    } rows[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {1234, "1,234"},
        {100000, "100,000"},
        {1234567, "1,234,567"},
        {-1, "-1"},
        {-999, "-999"},
        {-1234, "-1,234"},
        {-100000, "-100,000"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(numbers::thousands(r.n), QLatin1String(r.text)) << r.n;
    }
    // EXPECT_EQ lets the test go on after a mismatch, so a failed row still reaches this reset and
    // German separators don't leak into later tests.
    QLocale::setDefault(QLocale::c());
}

TEST(Numbers, RoundHalfToEven) {
    // Binary fractions such as 0.125 are stored exactly, so they are true ties: 12.5 hundredths
    // goes to the even 12, and 37.5 to 38. Negative digits round left of the point: 1250 is 12.5
    // hundreds, giving 1200.
    const struct {
        double x;
        int digits;
        double out;
    } rows[] = {
        {0.5, 0, 0.0},
        {1.5, 0, 2.0},
        {2.5, 0, 2.0},
        {3.5, 0, 4.0},
        {-2.5, 0, -2.0},
        {-3.5, 0, -4.0},
        {2.4999, 0, 2.0},
        {2.6, 0, 3.0},
        {0.125, 2, 0.12},
        {0.375, 2, 0.38},
        {1.25, 1, 1.2},
        {1.35, 1, 1.4},
        // 2.675 and 1.005 are really a little below the half, so they go down.
        {2.675, 2, 2.67},
        {1.005, 2, 1.0},
        {1250.0, -2, 1200.0},
        {1350.0, -2, 1400.0},
        {123.456, 1, 123.5},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(numbers::round_half_even(r.x, r.digits), r.out) << r.x << " at " << r.digits;
    }
    // NaN compares unequal even to itself, so EXPECT_EQ can't check it.
    EXPECT_TRUE(std::isnan(numbers::round_half_even(std::nan(""), 2)));
    // A double this large has no fractional part, so rounding to two places must return it
    // unchanged.
    EXPECT_EQ(numbers::round_half_even(1e300, 2), 1e300);
}

}  // namespace
