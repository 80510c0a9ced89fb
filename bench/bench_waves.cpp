// Figures of the page headers: one frame of each look at 1000 x 230, busy (the most to draw),
// background included, as a header paints it on every tick.
// bench_waves [FOLDER]: with a folder, also writes one frame of each look there as a PNG.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

#include "bench_timing.h"
#include "ui/look/style.h"
#include "ui/look/waves.h"

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 230;

void frame(QImage& image, const QString& key, double phase) {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, kHeight);
    background.setColorAt(0, style::glass(QStringLiteral("#1b1c22"), 0.78));
    background.setColorAt(1, style::glass(QStringLiteral("#15161b"), 0.55));
    p.fillRect(image.rect(), background);
    p.setClipRect(image.rect());
    waves::draw(p, QRectF(0, 0, kWidth, kHeight), key, phase, 1.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    style::set_theme(style::DEFAULT_THEME);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (const waves::Style& look : waves::STYLES()) {
        frame(image, look.key, 0.0);  // warm up: fonts, gradient tables
        constexpr int kFrames = 200;
        double phase = 0.0;
        const double ms = best_ms(5, [&] {
            for (int i = 0; i < kFrames; ++i) {
                frame(image, look.key, phase);
                phase += 0.08325;  // a busy header's step
            }
        });
        const QByteArray name = "header_frame_us_" + look.key.toLatin1();
        figure(name.constData(), ms * 1000.0 / kFrames, "us");
        if (argc > 1) {
            frame(image, look.key, 3.0);
            image.save(QDir(QString::fromLocal8Bit(argv[1])).filePath(look.key + ".png"));
        }
    }
    return 0;
}
