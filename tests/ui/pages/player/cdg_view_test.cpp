#include "ui/pages/player/cdg_view.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QTimer>

#include <cmath>

#include "player/cdg.h"

using player_page::CdgView;

namespace {

QByteArray packet(int instruction, std::vector<int> data = {}) {
    QByteArray p(24, '\0');
    p[0] = 9;
    p[1] = static_cast<char>(instruction);
    for (std::size_t j = 0; j < data.size() && j < 16; ++j)
        p[4 + static_cast<int>(j)] = static_cast<char>(data[j]);
    return p;
}
// Colour entry i of the low table as 4-bit red, green, blue.
QByteArray low_colours(std::vector<std::array<int, 3>> rgb) {
    std::vector<int> d;
    for (auto [r, g, b] : rgb) {
        d.push_back((r << 2) | (g >> 2));
        d.push_back(((g & 3) << 4) | b);
    }
    return packet(30, d);
}
QByteArray memory_preset(int colour) { return packet(1, {colour}); }
QByteArray padding(int packets) { return QByteArray(packets * 24, '\0'); }

// Green everywhere from packet 1, red from packet 3000 (10 s).
std::shared_ptr<cdg::CDG> two_colour_song() {
    const QByteArray data = low_colours({{0, 0, 0}, {0, 15, 0}, {15, 0, 0}}) + memory_preset(1) +
                            padding(2998) + memory_preset(2) + padding(600);
    return std::make_shared<cdg::CDG>(data);
}

// The packets a decoder has applied at `seconds`.
std::int64_t packets_at(double seconds) { return static_cast<std::int64_t>(seconds * 300); }

QImage render(CdgView& v, QSize size) {
    v.resize(size);
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::magenta);
    v.render(&img);
    return img;
}

}  // namespace

TEST(CdgView, StartsEmptyBlackAndStill) {
    CdgView v([] { return 0.0; }, [] {});
    EXPECT_EQ(v.minimumHeight(), 150);
    EXPECT_EQ(v.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(v.toolTip(), QStringLiteral("Click to switch between the lyrics and the analyzer"));
    EXPECT_FALSE(v.timer()->isActive());
    const QImage img = render(v, QSize(60, 40));
    EXPECT_EQ(img.pixelColor(30, 20), QColor(Qt::black));
}

// The picture keeps its 25 : 18 shape, as large as fits, centred on black.
TEST(CdgView, ThePictureIsScaledToFitAndCentred) {
    struct Case {
        QSizeF view;
        QRectF want;
    };
    const Case cases[] = {
        {{600, 216}, {150, 0, 300, 216}},
        {{300, 432}, {0, 108, 300, 216}},
        {{750, 540}, {0, 0, 750, 540}},
        {{0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(CdgView::target(c.view), c.want);

    double at = 1.0;
    CdgView v([&] { return at; }, [] {});
    v.set_cdg(two_colour_song());
    v.show();
    v.tick();
    const QColor green(0, 255, 0);
    QImage img = render(v, QSize(600, 216));
    EXPECT_EQ(img.pixelColor(100, 100), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(160, 100), green);
    EXPECT_EQ(img.pixelColor(440, 100), green);
    EXPECT_EQ(img.pixelColor(460, 100), QColor(Qt::black));
    img = render(v, QSize(300, 432));
    EXPECT_EQ(img.pixelColor(150, 100), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(150, 120), green);
    EXPECT_EQ(img.pixelColor(150, 330), Qt::black);
    // Widgets of a few pixels or none paint without trouble.
    for (QSize tiny : {QSize(0, 0), QSize(1, 1), QSize(2, 5)}) render(v, tiny);
}

// The decoder is moved to 60 ms before the reported position, never below 0; the picture is
// rebuilt only when the decoder's version moved.
TEST(CdgView, TicksFollowThePositionAndRebuildOnlyOnANewPicture) {
    double at = 0.03;
    CdgView v([&] { return at; }, [] {});
    auto c = two_colour_song();
    v.set_cdg(c);
    EXPECT_TRUE(v.timer()->isActive());
    EXPECT_EQ(v.timer()->interval(), 33);
    v.show();
    EXPECT_TRUE(v.image().isNull());  // black until the first tick
    v.tick();
    EXPECT_EQ(c->pos(), 0);
    // The first visible tick builds the picture even when the decoder saw no change.
    EXPECT_FALSE(v.image().isNull());
    EXPECT_EQ(v.image().size(), QSize(300, 216));
    EXPECT_EQ(v.built_version(), c->version());
    at = 5.0;
    v.tick();
    EXPECT_EQ(c->pos(), packets_at(5.0 - 0.06));
    EXPECT_EQ(v.image().pixelColor(10, 10), QColor(0, 255, 0));
    const qint64 key = v.image().cacheKey();
    at = 5.5;
    v.tick();  // nothing new on screen
    EXPECT_EQ(v.image().cacheKey(), key);
    at = 10.0;
    v.tick();
    EXPECT_EQ(c->pos(), packets_at(10.0 - 0.06));
    at = 10.5;
    v.tick();
    EXPECT_EQ(v.image().pixelColor(10, 10), QColor(255, 0, 0));
    EXPECT_EQ(v.built_version(), c->version());
}

TEST(CdgView, AHiddenViewDecodesNothingAndCatchesUpWhenShown) {
    double at = 12.0;
    CdgView v([&] { return at; }, [] {});
    auto c = two_colour_song();
    v.set_cdg(c);
    v.show();
    v.tick();
    EXPECT_EQ(v.image().pixelColor(10, 10), QColor(255, 0, 0));
    v.hide();
    at = 2.0;
    v.tick();
    EXPECT_EQ(c->pos(), packets_at(12.0 - 0.06));
    // Shown again after a jump back: the right picture within one tick.
    v.show();
    v.tick();
    EXPECT_EQ(v.image().pixelColor(10, 10), QColor(0, 255, 0));
}

TEST(CdgView, NoDecoderStopsTheTimerAndBlanksTheView) {
    CdgView v([] { return 1.0; }, [] {});
    v.set_cdg(two_colour_song());
    v.show();
    v.tick();
    ASSERT_FALSE(v.image().isNull());
    v.set_cdg(nullptr);
    EXPECT_FALSE(v.timer()->isActive());
    EXPECT_TRUE(v.image().isNull());
    EXPECT_EQ(v.built_version(), -1);
    EXPECT_EQ(render(v, QSize(300, 216)).pixelColor(150, 100), QColor(Qt::black));
    v.tick();  // nothing to do
    EXPECT_TRUE(v.image().isNull());
}

TEST(CdgView, AnyButtonsReleaseIsAClick) {
    int clicks = 0;
    CdgView v([] { return 0.0; }, [&] { ++clicks; });
    v.resize(100, 100);
    QTest::mouseClick(&v, Qt::LeftButton);
    QTest::mouseClick(&v, Qt::RightButton);
    EXPECT_EQ(clicks, 2);
}
