// One visualizer frame per style as the player draws it: a 600 x 200 area filled with the
// background and painted with 40 bands (and the engine's 4,096 samples for the scope). The
// player repaints every 33 ms; the goal is under 2 ms a frame.
#include <QColor>
#include <QImage>
#include <QPainter>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "ui/look/visuals.h"

int main() {
    constexpr int kFrames = 200;
    constexpr int kBands = 40;
    // A few moments of music, cycled so successive frames differ as they do while playing.
    std::vector<std::vector<double>> levels(8), peaks(8);
    for (int m = 0; m < 8; ++m)
        for (int i = 0; i < kBands; ++i) {
            const double v = 0.5 + 0.45 * std::sin(0.37 * i + 0.9 * m);
            levels[m].push_back(v);
            peaks[m].push_back(std::min(1.0, v + 0.06));
        }
    auto samples = std::make_shared<std::array<float, 4096>>();
    for (std::size_t i = 0; i < samples->size(); ++i)
        (*samples)[i] = static_cast<float>(0.5 * std::sin(0.031 * static_cast<double>(i)));
    const visuals::Scope scope{std::shared_ptr<const std::array<float, 4096>>(samples)};

    QImage image(600, 200, QImage::Format_ARGB32_Premultiplied);
    const QColor background(0x0f, 0x10, 0x14);
    for (const visuals::Style& style : visuals::STYLES()) {
        int frame = 0;
        const double ms = best_ms(5, [&] {
            for (int i = 0; i < kFrames; ++i, ++frame) {
                QPainter p(&image);
                p.fillRect(image.rect(), background);
                visuals::draw(p, QRectF(image.rect()), style.key, levels[frame % 8],
                              peaks[frame % 8], scope, frame * 0.033);
            }
        });
        const std::string name = "visual_frame_us_" + style.key.toStdString();
        figure(name.c_str(), ms * 1000.0 / kFrames, "us");
    }
    return 0;
}
