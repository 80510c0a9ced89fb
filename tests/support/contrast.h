#pragma once

#include <QImage>
#include <QLabel>
#include <QRect>
#include <QRegularExpression>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

// Contrast measured from rendered pixels, as a reader sees it (WCAG relative luminance).
namespace testsupport {

// A channel's linear light, from a table made once: the tests weigh millions of pixels.
inline double channel(int v) {
    static const std::array<double, 256> linear = [] {
        std::array<double, 256> out{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            out[std::size_t(i)] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return out;
    }();
    return linear[std::size_t(std::clamp(v, 0, 255))];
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

// How well the edge of a control stands out from what it stands on: `with` is the control's
// place drawn with it, `without` the same place with the control hidden. From each point of the
// place's rim, inwards to where the control's drawing begins (further in at a rounded corner),
// the strongest change over its first 4 px (a line, or a face that is the boundary itself); the
// result is what 80 % of the rim reaches.
inline double frame_contrast(const QImage& with, const QImage& without) {
    const int w = std::min(with.width(), without.width());
    const int h = std::min(with.height(), without.height());
    if (w < 8 || h < 8) return 0.0;
    const int reach = std::min(w, h) / 2;
    std::vector<double> edge;
    const auto along = [&](int x, int y, int dx, int dy) {
        int d = 0;
        for (; d < reach; ++d) {
            const QRgb a = with.pixel(x + dx * d, y + dy * d);
            const QRgb b = without.pixel(x + dx * d, y + dy * d);
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                    std::abs(qBlue(a) - qBlue(b)) >
                24)
                break;
        }
        double best = 1.0;
        for (int i = d; i < std::min(reach, d + 4); ++i) {
            const int px = x + dx * i, py = y + dy * i;
            best = std::max(best,
                            ratio(luminance(with.pixel(px, py)), luminance(without.pixel(px, py))));
        }
        edge.push_back(best);
    };
    for (int x = 0; x < w; ++x) {
        along(x, 0, 0, 1);
        along(x, h - 1, 0, -1);
    }
    for (int y = 0; y < h; ++y) {
        along(0, y, 1, 0);
        along(w - 1, y, -1, 0);
    }
    std::sort(edge.begin(), edge.end());
    return edge[edge.size() / 5];
}

// How many pixels changed by at least `least` : 1 between two pictures of one place: what a
// focus mark or a state adds.
inline int changed_by(const QImage& before, const QImage& after, double least) {
    int n = 0;
    const int w = std::min(before.width(), after.width());
    const int h = std::min(before.height(), after.height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (const QRgb a = before.pixel(x, y), b = after.pixel(x, y);
                (a != b || least <= 1.0) && ratio(luminance(a), luminance(b)) >= least)
                ++n;
    return n;
}

// How many pixels differ visibly (by more than 30 over the three channels) between two pictures
// of one place.
inline int differing(const QImage& a, const QImage& b) {
    int n = 0;
    const int w = std::min(a.width(), b.width());
    const int h = std::min(a.height(), b.height());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                    std::abs(qBlue(p) - qBlue(q)) >
                30)
                ++n;
        }
    }
    return n;
}

// The contrast of the links of a rich-text label, as drawn in `top`: the label drawn with its
// text and with the links' words taken out (links stand at the end of their texts).
inline double link_contrast(QWidget* top, QLabel* label) {
    static const QRegularExpression anchor(QStringLiteral("<a [^>]*>.*</a>"),
                                           QRegularExpression::UseUnicodePropertiesOption |
                                               QRegularExpression::InvertedGreedinessOption);
    const QString text = label->text();
    const QRect area(label->mapTo(top, QPoint(0, 0)), label->size());
    const QImage with = top->grab(area).toImage();
    label->setText(QString(text).replace(anchor, QString()));
    const QImage without = top->grab(area).toImage();
    label->setText(text);
    return text_contrast(with, without, QRect(QPoint(0, 0), area.size()));
}

}  // namespace testsupport
