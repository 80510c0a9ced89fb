#pragma once

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

// Contrast measured from rendered pixels, as a reader sees it (WCAG relative luminance).
namespace testsupport {

inline double channel(int v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

inline double luminance(QRgb p) {
    return 0.2126 * channel(qRed(p)) + 0.7152 * channel(qGreen(p)) + 0.0722 * channel(qBlue(p));
}

inline double ratio(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The contrast of text within `area`: `with` and `without` are the same picture with and without
// the text. The text's colour is its strongest pixel (the glyph cores; the rest is antialiasing)
// and its background the median of what lies under the text in the picture without it.
inline double text_contrast(const QImage& with, const QImage& without, const QRect& area) {
    std::vector<std::pair<QRgb, QRgb>> text;  // (with, without) where the text changed a pixel
    const QRect r = area.intersected(with.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb a = with.pixel(x, y);
            const QRgb b = without.pixel(x, y);
            const int d = std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                          std::abs(qBlue(a) - qBlue(b));
            if (d > 24) text.emplace_back(a, b);
        }
    }
    if (text.size() < 12) return 0.0;  // no text drawn at all is as bad as unreadable text
    std::vector<double> under;
    under.reserve(text.size());
    for (const auto& [a, b] : text) under.push_back(luminance(b));
    std::nth_element(under.begin(), under.begin() + under.size() / 2, under.end());
    const double background = under[under.size() / 2];
    double best = 0.0;
    for (const auto& [a, b] : text) best = std::max(best, ratio(luminance(a), background));
    return best;
}

}  // namespace testsupport
