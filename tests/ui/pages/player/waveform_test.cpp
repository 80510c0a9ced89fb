#include "ui/pages/player/waveform.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "ui/look/style.h"

using player_page::Waveform;

namespace {

QImage render(Waveform& w, int width) {
    w.resize(width, 46);
    QImage img(width, 46, QImage::Format_RGB32);
    img.fill(Qt::black);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);  // the strip's own paint only
    return img;
}

QColor col(const char* h) { return QColor(style::col(QString::fromLatin1(h))); }

void move_with(Waveform& w, QPoint at, Qt::MouseButtons held) {
    QMouseEvent e(QEvent::MouseMove, QPointF(at), w.mapToGlobal(QPointF(at)), Qt::NoButton, held,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

}  // namespace

TEST(Waveform, ClicksAndLeftDragsSeekToTheFractionUnderThePointer) {
    std::vector<double> seeks;
    Waveform w([&](double f) { seeks.push_back(f); });
    EXPECT_EQ(w.height(), 46);
    EXPECT_EQ(w.toolTip(), QStringLiteral("Click anywhere to jump there"));
    w.resize(400, 46);
    // Before any outline a click does nothing.
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_TRUE(seeks.empty());
    w.set_peaks(std::vector<double>(1200, 0.5));
    struct Case {
        int x;
        double f;
    };
    for (const Case& c : {Case{0, 0.0}, Case{100, 0.25}, Case{400, 1.0}}) {
        seeks.clear();
        QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(c.x, 20));
        EXPECT_EQ(seeks, std::vector<double>({c.f})) << c.x;
        EXPECT_EQ(w.pos(), c.f);
        QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(c.x, 20));
    }
    // A left drag keeps seeking, held at the ends outside the strip.
    seeks.clear();
    move_with(w, QPoint(-50, 20), Qt::LeftButton);
    move_with(w, QPoint(200, 20), Qt::LeftButton);
    move_with(w, QPoint(900, 20), Qt::LeftButton);
    EXPECT_EQ(seeks, std::vector<double>({0.0, 0.5, 1.0}));
    // The right button seeks at the press only.
    seeks.clear();
    QTest::mousePress(&w, Qt::RightButton, {}, QPoint(300, 20));
    move_with(w, QPoint(320, 20), Qt::RightButton);
    EXPECT_EQ(seeks, std::vector<double>({0.75}));
}

TEST(Waveform, ThePositionMovesOnlyByMoreThanOneTwoThousandth) {
    Waveform w([](double) {});
    w.set_pos(0.0004);
    EXPECT_EQ(w.pos(), 0.0);
    w.set_pos(0.0006);
    EXPECT_EQ(w.pos(), 0.0006);
    w.set_pos(0.0010);
    EXPECT_EQ(w.pos(), 0.0006);
}

// Bars 2 px wide every 3 px, as high as their peak (a full one from y 2 to 44, a silent one a
// 1.5 px sliver at the middle), lit up to and with the bar under the position, then the line.
TEST(Waveform, PaintsTheOutlineThePlayedPartAndThePositionLine) {
    Waveform w([](double) {});
    EXPECT_EQ(render(w, 300).pixelColor(150, 23), QColor(Qt::black));  // no outline, no line
    std::vector<double> peaks(1200, 1.0);
    for (std::size_t i = 600; i < 1200; ++i) peaks[i] = 0.0;
    w.set_peaks(peaks);
    w.set_pos(0.5);
    const QImage img = render(w, 300);
    const QColor played = col("#f2a33a"), dim = col("#3a3d48"), line = col("#ffe2a8");
    // Bar 10 (x 30, 31): full height, played.
    EXPECT_EQ(img.pixelColor(30, 2), played);
    EXPECT_EQ(img.pixelColor(31, 43), played);
    EXPECT_EQ(img.pixelColor(30, 1), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(30, 44), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(32, 20), QColor(Qt::black));  // the gap
    // Bar 50 (x 150) holds the position: lit, under the line (x 149 and 150).
    EXPECT_EQ(img.pixelColor(149, 10), line);
    EXPECT_EQ(img.pixelColor(150, 40), line);
    EXPECT_EQ(img.pixelColor(151, 2), QColor(Qt::black));  // peak 600 is silent
    // Bar 70 (x 210): silent and still to play, a sliver at the middle.
    EXPECT_EQ(img.pixelColor(210, 22), dim);
    EXPECT_EQ(img.pixelColor(210, 20), QColor(Qt::black));
    // At the ends: only the line's inner pixel shows.
    w.set_pos(0.0);
    EXPECT_EQ(render(w, 300).pixelColor(0, 23), line);
    w.set_pos(1.0);
    const QImage end = render(w, 300);
    EXPECT_EQ(end.pixelColor(299, 5), line);
    EXPECT_EQ(end.pixelColor(297, 22), played);  // the last bar is lit
}

// Outlines of one value or fewer values than bars repeat; strips of a few pixels still paint.
TEST(Waveform, ShortOutlinesRepeatAndTinyStripsStillPaint) {
    Waveform w([](double) {});
    w.set_peaks(std::vector<double>{0.5});
    w.set_pos(0.9);
    const QImage one = render(w, 300);
    for (int x : {0, 90, 240}) {
        EXPECT_EQ(one.pixelColor(x, 13), col("#f2a33a")) << x;  // 21 px high from y 12.5
        EXPECT_EQ(one.pixelColor(x, 11), QColor(Qt::black)) << x;
    }
    w.set_peaks(std::vector<double>{1.0, 0.0, 1.0});
    const QImage three = render(w, 300);
    EXPECT_EQ(three.pixelColor(3 * 10, 5), col("#f2a33a"));     // bar 10 takes peak 0
    EXPECT_EQ(three.pixelColor(3 * 40, 5), QColor(Qt::black));  // bar 40 takes peak 1
    EXPECT_EQ(three.pixelColor(3 * 70, 5), col("#f2a33a"));     // bar 70 takes peak 2
    w.set_pos(0.0);
    const QImage narrow = render(w, 2);
    EXPECT_EQ(narrow.pixelColor(0, 5), col("#ffe2a8"));
    render(w, 0);
}
