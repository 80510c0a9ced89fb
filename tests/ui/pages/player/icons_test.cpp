#include "ui/pages/player/icons.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include <vector>

#include "ui/look/style.h"

namespace {

QImage picture(const QIcon& icon, int side) { return icon.pixmap(side, side).toImage(); }

// Whether the pixel is the fill colour (interior) or clear (outside every shape).
bool is(const QImage& img, int x, int y, QColor c) { return img.pixelColor(x, y) == c; }
bool clear(const QImage& img, int x, int y) { return img.pixelColor(x, y).alpha() == 0; }

}  // namespace

// Each glyph at its corners: inside the shape the fill colour, just outside it nothing.
TEST(TransportIcons, EachGlyphFillsItsShapeAndNothingElse) {
    const QColor themed(style::col(QStringLiteral("#e8e8ee")));
    // play at 22: base x = 13.2 from y 9.68 to 34.32, tip (34.32, 22).
    const QImage play = picture(player_page::icon(QStringLiteral("play")), 44);
    EXPECT_EQ(play.size(), QSize(44, 44));
    EXPECT_TRUE(is(play, 14, 21, themed));
    EXPECT_TRUE(is(play, 31, 21, themed));
    EXPECT_TRUE(clear(play, 12, 21));
    EXPECT_TRUE(clear(play, 35, 21));
    EXPECT_TRUE(clear(play, 14, 8));
    EXPECT_TRUE(clear(play, 30, 12));  // above the sloping edge
    // pause at 26 in the dark colour: bars 7.8 wide from x 14.56 and 29.64, y 11.44 to 40.56.
    const QColor dark(style::col(QStringLiteral("#1a1208")));
    const QImage pause = picture(
        player_page::icon(QStringLiteral("pause"), style::col(QStringLiteral("#1a1208")), 26), 52);
    EXPECT_EQ(pause.size(), QSize(52, 52));
    for (int x : {16, 21, 31, 36}) EXPECT_TRUE(is(pause, x, 26, dark)) << x;
    for (int x : {13, 24, 27, 38}) EXPECT_TRUE(clear(pause, x, 26)) << x;
    EXPECT_TRUE(is(pause, 18, 13, dark));
    EXPECT_TRUE(clear(pause, 18, 10));
    EXPECT_TRUE(clear(pause, 18, 41));
    // stop: a square from 12.32 to 31.68.
    const QImage stop = picture(player_page::icon(QStringLiteral("stop")), 44);
    EXPECT_TRUE(is(stop, 22, 22, themed));
    EXPECT_TRUE(is(stop, 14, 22, themed));
    EXPECT_TRUE(clear(stop, 11, 22));
    EXPECT_TRUE(clear(stop, 32, 22));
    // next: triangle 9.68 to its tip 27.28, bar from 28.16 to 32.56 (0.02 s after the tip).
    const QImage next = picture(player_page::icon(QStringLiteral("next")), 44);
    EXPECT_TRUE(is(next, 11, 22, themed));
    EXPECT_TRUE(is(next, 29, 12, themed));
    EXPECT_TRUE(is(next, 31, 32, themed));
    EXPECT_TRUE(clear(next, 33, 22));
    EXPECT_TRUE(clear(next, 8, 22));
    // prev: bar from 11.44 to 15.84, triangle from its tip 16.72 to 34.32.
    const QImage prev = picture(player_page::icon(QStringLiteral("prev")), 44);
    EXPECT_TRUE(is(prev, 12, 12, themed));
    EXPECT_TRUE(is(prev, 32, 21, themed));
    EXPECT_TRUE(clear(prev, 10, 22));
    EXPECT_TRUE(clear(prev, 35, 22));
}

TEST(TransportIcons, AnUnknownKindIsBlankAndTheDefaultColourFollowsTheTheme) {
    const QImage blank = picture(player_page::icon(QStringLiteral("eject"), {}, 20), 40);
    EXPECT_EQ(blank.size(), QSize(40, 40));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_TRUE(clear(blank, x, y));
    const QString before = style::CURRENT();
    const QIcon drawn_before = player_page::icon(QStringLiteral("stop"));
    const QColor first(player_page::glyph_colour());
    std::vector<const style::Theme*> looks;
    for (const style::Theme& t : style::THEMES()) looks.push_back(&t);
    for (const style::Theme& t : style::SKINS()) looks.push_back(&t);
    for (const style::Theme* t : looks) {
        style::set_theme(t->name);
        SCOPED_TRACE(t->name.toStdString());
        // The theme's light text colour, or the button text of a skin with pictured buttons.
        EXPECT_EQ(player_page::glyph_colour(),
                  t->btn_text.isEmpty() ? style::col(QStringLiteral("#e8e8ee")) : t->btn_text);
        const QImage stop = picture(player_page::icon(QStringLiteral("stop")), 44);
        EXPECT_EQ(stop.pixelColor(22, 22), QColor(player_page::glyph_colour()));
        // An icon drawn earlier keeps its colour.
        EXPECT_EQ(picture(drawn_before, 44).pixelColor(22, 22), first);
    }
    style::set_theme(before);
}
