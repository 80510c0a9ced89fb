#include "ui/look/nav.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVariantAnimation>

#include <cmath>

#include "ui/look/style.h"

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance &&
           std::abs(a.alpha() - b.alpha()) <= tolerance;
}

class NavTest : public ::testing::Test {
protected:
    NavTest() { style::set_theme(style::DEFAULT_THEME); }
    ~NavTest() override { style::set_theme(style::DEFAULT_THEME); }
};

TEST_F(NavTest, DesignColoursTakeTheCurrentThemeAndAnAlpha) {
    // Opaque by default; alpha 0 keeps the colour; a colour outside the map comes back as is.
    EXPECT_EQ(nav::c(S("#f2a33a")), QColor::fromString(style::col(S("#f2a33a"))));
    EXPECT_EQ(nav::c(S("#f2a33a")).alpha(), 255);
    const QColor clear = nav::c(S("#f2a33a"), 0);
    EXPECT_EQ(clear.alpha(), 0);
    EXPECT_EQ(clear.rgb() & 0xffffff, nav::c(S("#f2a33a")).rgb() & 0xffffff);
    EXPECT_EQ(nav::c(S("#123456"), 100), QColor(0x12, 0x34, 0x56, 100));
    // Nothing is kept between calls: the first call after a theme change has its colours.
    style::set_theme(S("Neon Night"));
    const QString themed = style::col(S("#F2A33A"));
    ASSERT_NE(themed, S("#F2A33A"));
    EXPECT_EQ(nav::c(S("#F2A33A"), 128), [&] {
        QColor c = QColor::fromString(themed);
        c.setAlpha(128);
        return c;
    }());
}

TEST_F(NavTest, IconsScaleFromTheirCornerAndLeaveThePainterAsFound) {
    QImage image(200, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const QPen pen(Qt::blue, 7);
    p.setPen(pen);
    p.setBrush(Qt::green);
    // The player icon at twice its size from (100, 200): the triangle is filled, the circle is not.
    nav::draw_icon(p, S("player"), QRectF(100, 200, 48, 20), QColor(255, 0, 0));
    EXPECT_EQ(p.pen(), pen);
    EXPECT_EQ(p.brush().color(), QColor(Qt::green));
    EXPECT_TRUE(p.transform().isIdentity());
    // Unknown and miscased keys draw the rounded square.
    nav::draw_icon(p, S("Home"), QRectF(0, 0, 48, 48), QColor(0, 255, 0));
    p.end();
    EXPECT_TRUE(near(image.pixelColor(100 + 2 * 12, 200 + 2 * 12), QColor(255, 0, 0)));  // triangle
    EXPECT_EQ(image.pixelColor(100 + 2 * 6, 200 + 2 * 12).alpha(), 0);      // inside the ring
    EXPECT_TRUE(near(image.pixelColor(2 * 4, 2 * 12), QColor(0, 255, 0)));  // square's left side
    EXPECT_EQ(image.pixelColor(2 * 12, 2 * 12).alpha(), 0);                 // square is hollow
}

TEST_F(NavTest, PillPlacementAndGlide) {
    nav::Side side;
    nav::NavButton* first = side.add_page(S("home"), S("Home"));
    nav::NavButton* second = side.add_page(S("player"), S("Player"), false);
    EXPECT_EQ(second->text(), S("Player  \u00b7  soon"));
    nav::Pill* pill = side.pill();
    pill->snap();
    EXPECT_FALSE(pill->isVisible());
    EXPECT_FALSE(pill->isVisibleTo(&side));
    pill->move_to(nullptr);
    EXPECT_EQ(pill->target(), nullptr);
    first->setGeometry(0, 60, 220, 46);
    second->setGeometry(0, 108, 220, 46);
    side.select(S("home"));  // not shown yet: placed at once
    EXPECT_TRUE(first->isChecked());
    EXPECT_FALSE(second->isChecked());
    EXPECT_EQ(pill->geometry(), QRect(10, 64, 200, 38));
    EXPECT_TRUE(pill->isVisibleTo(&side));
    side.show();
    first->setGeometry(0, 60, 220, 46);
    second->setGeometry(0, 108, 220, 46);
    pill->move_to(first, false);
    pill->move_to(second);  // shown: glides
    EXPECT_EQ(pill->animation()->state(), QAbstractAnimation::Running);
    pill->animation()->setCurrentTime(320);
    EXPECT_EQ(pill->geometry(), QRect(10, 112, 200, 38));
    pill->move_to(first, false);
    EXPECT_EQ(pill->animation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(pill->geometry(), QRect(10, 64, 200, 38));
}

TEST_F(NavTest, ButtonPaintsCheckedTileInTheThemeAccent) {
    for (const char* theme : {"Velmora Orange", "Neon Night"}) {
        style::set_theme(S(theme));
        nav::NavButton button(S("home"), S("Home"));
        button.resize(220, nav::ROW_H);
        button.setChecked(true);
        button.pop_animation()->setCurrentTime(360);  // the pop has ended: tile at 1.18
        EXPECT_NEAR(button.pop_value(), 1.0, 1e-9);
        const QImage shot = button.grab().toImage();
        // Near the tile's top-left corner the gradient is close to the accent.
        const QColor accent = QColor::fromString(style::col(S("#f2a33a")));
        const QColor probe = shot.pixelColor(19, 12);
        EXPECT_LE(std::abs(probe.red() - accent.red()), 24) << theme;
        EXPECT_LE(std::abs(probe.green() - accent.green()), 24) << theme;
    }
}

TEST_F(NavTest, SlideInHidesThenRunsWhenTheTimerFires) {
    nav::NavButton button(S("home"), S("Home"));
    EXPECT_EQ(button.enter_value(), 1.0);  // never slid in: fully there
    button.slide_in(0);
    EXPECT_EQ(button.enter_value(), 0.0);
    QCoreApplication::processEvents();
    ASSERT_EQ(button.enter_animation()->state(), QAbstractAnimation::Running);
    button.enter_animation()->setCurrentTime(420);
    EXPECT_NEAR(button.enter_value(), 1.0, 1e-9);
}

}  // namespace
