#include "ui/widgets/bars.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QToolTip>

#include <vector>

#include "ui/look/style.h"

namespace {

using bars::Row;

TEST(BarsGeometry, FollowsTheWidthOfTheChart) {
    struct Case {
        double width, value, full;
        double lab, track_w, bar_w, value_x;
        int elide;
    };
    const std::vector<Case> cases = {
        // 300 px of labels from 834 px up; a quarter of a 510 px track.
        {900, 25, 100, 300, 510, 127.5, 816, 288},
        {500, 25, 100, 180, 230, 57.5, 416, 168},
        // A zero value still shows a 4 px stub; a value past full scale runs past the track.
        {900, 0, 100, 300, 510, 4, 816, 288},
        {900, 150, 100, 300, 510, 765, 816, 288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const bars::RowGeometry g = bars::geometry(c.width, 1, c.value, c.full);
        EXPECT_DOUBLE_EQ(g.track.left(), c.lab);
        EXPECT_DOUBLE_EQ(g.track.width(), c.track_w);
        EXPECT_DOUBLE_EQ(g.track.top(), 26 + 3 + 5);
        EXPECT_DOUBLE_EQ(g.track.height(), 12);
        EXPECT_DOUBLE_EQ(g.bar.width(), c.bar_w);
        EXPECT_DOUBLE_EQ(g.value.left(), c.value_x);
        EXPECT_DOUBLE_EQ(g.value.width(), 84);
        EXPECT_EQ(g.elide, c.elide);
        EXPECT_EQ(g.label, QRectF(4, 29, c.lab - 12, 22));
        EXPECT_EQ(g.hover, QRectF(0, 28, c.width, 24));
    }
}

TEST(BarsGeometry, FullScaleNeverZeroAndRowsAnswerTheirBand) {
    EXPECT_DOUBLE_EQ(bars::full_scale({}, std::nullopt), 1);
    EXPECT_DOUBLE_EQ(bars::full_scale({{"a", 0, ""}, {"b", 0, ""}}, std::nullopt), 1);
    EXPECT_DOUBLE_EQ(bars::full_scale({{"a", 3, ""}, {"b", 7, ""}}, std::nullopt), 7);
    EXPECT_DOUBLE_EQ(bars::full_scale({{"a", 3, ""}}, 0.0), 3);  // zero counts as not given
    EXPECT_DOUBLE_EQ(bars::full_scale({{"a", 3, ""}}, 1.0), 1);

    const std::vector<std::pair<double, int>> at = {{2.9, -1}, {3, 0},   {28.9, 0}, {29, 1},
                                                    {80.9, 2}, {81, -1}, {-50, -1}};
    for (const auto& [y, row] : at) EXPECT_EQ(bars::row_at(y, 3), row) << y;
    EXPECT_EQ(bars::row_at(10, 0), -1);
    EXPECT_EQ(bars::min_height(0), 30);
    EXPECT_EQ(bars::min_height(3), 84);
}

QMouseEvent mouse(QEvent::Type type, double y, Qt::MouseButton button = Qt::NoButton) {
    return QMouseEvent(type, QPointF(100, y), QPointF(100, y), button, button, Qt::NoModifier);
}

TEST(BarsWidget, AClickableChartLightsAndReportsTheRowUnderThePointer) {
    std::vector<int> pressed;
    bars::Bars chart({{"Pop", 10, "10 MB"}, {"Rock", 5, "5 MB"}}, QStringLiteral("#3aa0ff"),
                     std::nullopt, [&pressed](int i) { pressed.push_back(i); });
    EXPECT_EQ(chart.minimumHeight(), 58);
    EXPECT_EQ(chart.toolTip(), QStringLiteral("Click a row to look inside"));
    EXPECT_TRUE(chart.hasMouseTracking());

    auto move = mouse(QEvent::MouseMove, 35);
    QCoreApplication::sendEvent(&chart, &move);
    EXPECT_EQ(chart.hover(), 1);
    EXPECT_EQ(chart.cursor().shape(), Qt::PointingHandCursor);
    auto off = mouse(QEvent::MouseMove, 70);
    QCoreApplication::sendEvent(&chart, &off);
    EXPECT_EQ(chart.hover(), -1);
    EXPECT_EQ(chart.cursor().shape(), Qt::ArrowCursor);

    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        auto press = mouse(QEvent::MouseButtonPress, 10, b);
        QCoreApplication::sendEvent(&chart, &press);
    }
    auto miss = mouse(QEvent::MouseButtonPress, 1, Qt::LeftButton);
    QCoreApplication::sendEvent(&chart, &miss);
    EXPECT_EQ(pressed, (std::vector<int>{0, 0, 0}));

    QCoreApplication::sendEvent(&chart, &move);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&chart, &leave);
    EXPECT_EQ(chart.hover(), -1);
}

TEST(BarsWidget, APlainChartNeitherLightsNorAnswers) {
    bars::Bars chart({{"MP3", 1, "1 MB"}});
    EXPECT_TRUE(chart.toolTip().isEmpty());
    auto move = mouse(QEvent::MouseMove, 10);
    QCoreApplication::sendEvent(&chart, &move);
    EXPECT_EQ(chart.hover(), -1);
    bars::Bars empty({});
    EXPECT_EQ(empty.minimumHeight(), 30);
}

// Paints the chart on a known ground and probes the bar, the track and the hover highlight
// away from any glyph.
TEST(BarsWidget, PaintsBarTrackAndHighlightInTheThemeColours) {
    style::set_theme(style::DEFAULT_THEME);
    bars::Bars chart({{"Pop", 100, "10 MB"}, {"Rock", 25, "5 MB"}}, QStringLiteral("#3aa0ff"),
                     std::nullopt, [](int) {});
    chart.resize(900, chart.minimumHeight());
    auto move = mouse(QEvent::MouseMove, 35);
    QCoreApplication::sendEvent(&chart, &move);
    QImage shot(chart.size(), QImage::Format_RGB32);
    shot.fill(Qt::black);
    chart.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);  // no background of its own
    const QColor bar(style::col(QStringLiteral("#3aa0ff")));
    const QColor track(style::col(QStringLiteral("#2a2c33")));
    const QColor hover(style::col(QStringLiteral("#22242b")));
    // Row 0: full bar across its track (y 3 + 5 .. +12).
    EXPECT_EQ(QColor(shot.pixel(600, 14)), bar);
    EXPECT_EQ(QColor(shot.pixel(800, 14)), bar);
    // Row 1 (hovered): a quarter bar, the rest track, the highlight around it.
    EXPECT_EQ(QColor(shot.pixel(320, 40)), bar);
    EXPECT_EQ(QColor(shot.pixel(700, 40)), track);
    EXPECT_EQ(QColor(shot.pixel(700, 30)), hover);
    EXPECT_EQ(QColor(shot.pixel(700, 4)), QColor(Qt::black));  // row 0 is not lit
}

}  // namespace

namespace {

// Every look: the labels and value texts stand out from the page at 4.5 : 1, the hovered label
// from its highlight too (a light theme's amber on light grey gives way to the look's text).
TEST(BarsWidget, TextsAreReadableInEveryLook) {
    std::vector<style::Theme> looks = style::THEMES();
    looks.insert(looks.end(), style::SKINS().begin(), style::SKINS().end());
    ASSERT_EQ(looks.size(), 26u);
    for (const style::Theme& th : looks) {
        SCOPED_TRACE(th.name.toStdString());
        style::set_theme(th.name);
        const QColor page(style::col(QStringLiteral("#15161b")));
        const bars::TextColours t = bars::text_colours();
        const QColor& hover = t.hover_fill;
        EXPECT_GE(bars::contrast(t.label, page), 4.5);
        EXPECT_GE(bars::contrast(t.value, page), 4.5);
        EXPECT_GE(bars::contrast(t.hover_label, hover), 4.5);
        EXPECT_GE(bars::contrast(bars::readable(QStringLiteral("#f2a33a")), page), 4.5);  // links
    }
    style::set_theme(style::DEFAULT_THEME);
    EXPECT_EQ(bars::text_colours().hover_label, QColor(style::col(QStringLiteral("#ffd08a"))));
    EXPECT_EQ(bars::text_colours().hover_fill, QColor(style::col(QStringLiteral("#22242b"))));
    EXPECT_NEAR(bars::contrast(Qt::black, Qt::white), 21.0, 1e-9);
}

}  // namespace

// Hovering a label the label column cuts shows all of it; a label that fits shows the chart's
// own tip, as does the space between rows.
TEST(BarsWidget, ACutLabelShowsItsWholeTextOnHover) {
    const QString long_name = QStringLiteral(
        "Glass Harbour (Live) [SC] - Marlo Quennel & The Harbour Lights and Friends");
    bars::Bars chart({{long_name, 4, QStringLiteral("4\u00d7")},
                      {QStringLiteral("Bright Rain"), 2, QStringLiteral("2\u00d7")}},
                     QStringLiteral("#f2a33a"), std::nullopt, [](int) {});
    chart.resize(500, bars::min_height(2));
    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    EXPECT_TRUE(chart.label_cut(0));
    EXPECT_FALSE(chart.label_cut(1));
    const auto tip_at = [&chart](int y) {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, QPoint(20, y), chart.mapToGlobal(QPoint(20, y)));
        QApplication::sendEvent(&chart, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tip_at(3 + bars::PITCH / 2), long_name);
    EXPECT_EQ(tip_at(3 + bars::PITCH + bars::PITCH / 2),
              QStringLiteral("Click a row to look inside"));
    QToolTip::hideText();
}
