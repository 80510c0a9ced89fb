/*
 * Checks the dashboard tile from its colour arithmetic up to its mouse handling. The colours come
 * from `tile_colours`, a function of glow and press under the theme in force, and the painting
 * test compares rendered pixels with that same function. Glow is either set directly, to get an
 * exact state, or driven by enter and leave events through the card's animation. Whether a card
 * was given an action decides if it offers a review, reacts to a press or lights up, so several
 * tests set a card with an action beside one without.
 */
#include "ui/pages/card.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVariantAnimation>

#include <tuple>

#include "ui/look/style.h"

namespace {

using pages::Card;

// Leaves alpha out, so opacity needs its own check; tuples bring the `==` that the comparisons
// below rely on.
std::tuple<int, int, int> rgb(const QColor& c) { return {c.red(), c.green(), c.blue()}; }

// The theme is shared by the whole process. It is reset on both sides of each test because one
// test puts a skin on, and `TearDown` runs even when an `ASSERT` ends the test early.
class CardTest : public ::testing::Test {
protected:
    void SetUp() override { style::set_theme(style::DEFAULT_THEME); }
    void TearDown() override { style::set_theme(style::DEFAULT_THEME); }

    // The card painted on a see-through picture of its own size.
    static QImage paint(Card& card) {
        QImage image(card.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // `DrawChildren` alone leaves out the window background that `render` draws by default;
        // with it the corners would be filled and could no longer be told from painted ones by
        // their alpha.
        card.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
};

TEST_F(CardTest, ANewCardShowsADashAndOffersReviewOnlyForACountToActOn) {
    int clicks = 0;
    Card clickable(QStringLiteral("Broken files"), [&clicks] { ++clicks; });
    Card plain(QStringLiteral("Names to tidy"));
    EXPECT_EQ(clickable.objectName(), QStringLiteral("card"));
    EXPECT_EQ(clickable.num()->text(), QStringLiteral("–"));
    EXPECT_EQ(clickable.title()->text(), QStringLiteral("Broken files"));
    EXPECT_TRUE(clickable.sub()->text().isEmpty());
    // `isHidden` is asked because the card itself is never shown here: `isVisible` would be false
    // for every child, whatever the card decided.
    EXPECT_TRUE(clickable.review()->isHidden());
    EXPECT_EQ(clickable.cursor().shape(), Qt::PointingHandCursor);
    // Asks whether a cursor was set at all, since `cursor()` returns a shape even for a widget
    // that has none of its own.
    EXPECT_FALSE(plain.testAttribute(Qt::WA_SetCursor));
    // Plain text keeps a count that happens to contain markup from being rendered as rich text.
    EXPECT_EQ(clickable.num()->textFormat(), Qt::PlainText);

    // The decision is made on the exact text, not on a number: only "0", the dash, the ellipsis
    // and an empty text hide the review line, while "00" and "0 " with its trailing space still
    // show it.
    const std::vector<std::pair<QString, bool>> cases = {
        {QStringLiteral("0"), false}, {QStringLiteral("–"), false},    {QString(), false},
        {QStringLiteral("…"), false}, {QStringLiteral("12"), true},    {QStringLiteral("00"), true},
        {QStringLiteral("0 "), true}, {QStringLiteral("1,234"), true},
    };
    for (const auto& [text, review] : cases) {
        clickable.set_count(text);
        plain.set_count(text);
        EXPECT_EQ(clickable.num()->text(), text);
        EXPECT_EQ(!clickable.review()->isHidden(), review) << text.toStdString();
        EXPECT_TRUE(plain.review()->isHidden()) << text.toStdString();
    }
}

TEST_F(CardTest, TileColoursWarmWithTheGlowAndAPressBrightensThem) {
    using C = std::tuple<int, int, int>;
    struct Case {
        double glow;
        bool pressed;
        C top, bottom, outline;
    };
    // Each channel runs linearly from the resting to the full colour: at 0.5 the top's red is (30
    // + 136) / 2 = 83 and its green (32 + 93) / 2 = 62.5, which becomes 62. A press multiplies the
    // glow by 1.15, so 1 / 1.15 lands exactly on full, and a pressed 1.0 is capped there.
    const std::vector<Case> cases = {
        {0.0, false, {30, 32, 39}, {30, 32, 39}, {30, 32, 39}},
        {0.5, false, {83, 62, 40}, {56, 40, 26}, {136, 98, 48}},  // 97.5 and 48.5 go to even
        {1.0, false, {136, 93, 41}, {81, 47, 13}, {242, 163, 58}},
        {1.0 / 1.15, true, {136, 93, 41}, {81, 47, 13}, {242, 163, 58}},
        {1.0, true, {136, 93, 41}, {81, 47, 13}, {242, 163, 58}},
    };
    for (const Case& c : cases) {
        const pages::TileColours t = pages::tile_colours(c.glow, c.pressed);
        EXPECT_EQ(rgb(t.top), c.top) << c.glow;
        EXPECT_EQ(rgb(t.bottom), c.bottom) << c.glow;
        EXPECT_EQ(rgb(t.outline), c.outline) << c.glow;
        EXPECT_EQ(t.top.alpha(), 255);
    }
    // Pressed at 0.5 paints as lit 0.575.
    const pages::TileColours pressed = pages::tile_colours(0.5, true);
    const pages::TileColours lit = pages::tile_colours(0.575, false);
    EXPECT_EQ(pressed.top, lit.top);
    EXPECT_EQ(pressed.outline, lit.outline);
}

TEST_F(CardTest, UnderASkinTheGradientShowsTheBackdropButTheOutlineStaysOpaque) {
    ASSERT_FALSE(style::SKINS().empty());
    style::set_theme(style::SKINS().front().name);
    ASSERT_NE(style::SKIN(), nullptr);
    const pages::TileColours rest = pages::tile_colours(0.0, false);
    const pages::TileColours full = pages::tile_colours(1.0, false);
    // One step of 8-bit alpha is about 0.004, so this tolerance lets the share be rounded to a
    // whole step but not drift further.
    EXPECT_NEAR(rest.top.alphaF(), 0.72, 0.005);
    EXPECT_NEAR(rest.bottom.alphaF(), 0.72, 0.005);
    EXPECT_NEAR(full.top.alphaF(), 0.94, 0.005);
    EXPECT_EQ(full.outline.alpha(), 255);
}

// The painted tile: the outline along the top edge, the gradient inside, rounded corners left
// unpainted.
TEST_F(CardTest, PaintsARoundedTileWithItsOutlineAndGradient) {
    Card card(QStringLiteral("Extra copies"), [] {});
    card.resize(220, 160);
    const int mid_y = 80;
    for (double glow : {0.0, 0.5, 1.0}) {
        // Setting the glow directly bypasses the animation, so the picture is taken at an exact
        // value.
        card.set_glow(glow);
        const QImage image = paint(card);
        const pages::TileColours want = pages::tile_colours(glow, false);
        // The middle of the top row, well away from the rounded corners, where only the outline is
        // painted.
        const QColor edge = image.pixelColor(110, 0);
        EXPECT_NEAR(edge.red(), want.outline.red(), 2) << glow;
        EXPECT_NEAR(edge.green(), want.outline.green(), 2) << glow;
        EXPECT_NEAR(edge.blue(), want.outline.blue(), 2) << glow;
        // Halfway down the tile, left of the labels: halfway between the two stops.
        const QColor inside = image.pixelColor(4, mid_y);
        EXPECT_NEAR(inside.red(), (want.top.red() + want.bottom.red()) / 2.0, 2) << glow;
        EXPECT_NEAR(inside.green(), (want.top.green() + want.bottom.green()) / 2.0, 2) << glow;
        EXPECT_NEAR(inside.blue(), (want.top.blue() + want.bottom.blue()) / 2.0, 2) << glow;
        EXPECT_EQ(inside.alpha(), 255);
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "corners are rounded";
        EXPECT_EQ(image.pixelColor(219, 159).alpha(), 0);
    }
}

TEST_F(CardTest, ALeftReleaseInsideAfterAPressClicksOnce) {
    int clicks = 0;
    Card card(QStringLiteral("Broken files"), [&clicks] { ++clicks; });
    card.resize(200, 120);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));

    QTest::mousePress(&card, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(card.pressed());
    QTest::mouseRelease(&card, Qt::LeftButton, {}, QPoint(60, 40));
    EXPECT_FALSE(card.pressed());
    EXPECT_EQ(clicks, 1);

    // Released outside: no click, and the pressed look is gone.
    QTest::mousePress(&card, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseRelease(&card, Qt::LeftButton, {}, QPoint(250, 50));
    EXPECT_FALSE(card.pressed());
    EXPECT_EQ(clicks, 1);
    // The last pixel row and column still count as inside.
    QTest::mouseRelease(&card, Qt::LeftButton, {}, QPoint(199, 119));
    EXPECT_EQ(clicks, 2);

    // The right button neither presses nor clicks.
    QTest::mousePress(&card, Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_FALSE(card.pressed());
    QTest::mouseRelease(&card, Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_EQ(clicks, 2);

    // A card without an action never looks pressed.
    Card plain(QStringLiteral("Names"));
    plain.resize(200, 120);
    QTest::mousePress(&plain, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_FALSE(plain.pressed());
}

TEST_F(CardTest, TheGlowRisesAndFallsFromWhereItStandsAndRecoloursTheLinesPastTheMiddle) {
    Card card(QStringLiteral("Worth a look"), [] {});
    // The animation is found as a child object, so it must stay parented to the card.
    auto* anim = card.findChild<QVariantAnimation*>();
    ASSERT_NE(anim, nullptr);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // `sendEvent` delivers at once, so the animation is already set up when the call returns and
    // no real pointer is needed.
    QCoreApplication::sendEvent(&card, &enter);
    EXPECT_EQ(anim->duration(), 180);
    EXPECT_EQ(anim->endValue().toDouble(), 1.0);
    EXPECT_EQ(anim->easingCurve().type(), QEasingCurve::OutCubic);

    // Stopped before the glow is set by hand, so the running rise can't overwrite the 0.3. The
    // fall must then start from 0.3 and not from the 1.0 the rise was heading for.
    anim->stop();
    card.set_glow(0.3);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&card, &leave);
    EXPECT_EQ(anim->duration(), 260);
    EXPECT_DOUBLE_EQ(anim->startValue().toDouble(), 0.3);
    EXPECT_EQ(anim->endValue().toDouble(), 0.0);
    anim->stop();

    // The switch is strict: 0.45 itself still counts as unlit and 0.46 is the first value tried
    // past it. An empty style sheet means the label falls back to the colours it inherits, so
    // going back below the limit must clear the override rather than set another colour.
    card.set_glow(0.45);
    EXPECT_TRUE(card.sub()->styleSheet().isEmpty());
    EXPECT_TRUE(card.review()->styleSheet().isEmpty());
    card.set_glow(0.46);
    EXPECT_EQ(card.sub()->styleSheet(), QStringLiteral("color: #f6e7d3;"));
    EXPECT_EQ(card.review()->styleSheet(), QStringLiteral("color: #ffffff;"));
    card.set_glow(0.2);
    EXPECT_TRUE(card.sub()->styleSheet().isEmpty());

    // Without an action the pointer coming in lights nothing.
    Card plain(QStringLiteral("Names"));
    // A card without an action owns an animation too; what must not happen is that the enter event
    // starts it.
    auto* still = plain.findChild<QVariantAnimation*>();
    QCoreApplication::sendEvent(&plain, &enter);
    EXPECT_NE(still->state(), QAbstractAnimation::Running);
    EXPECT_EQ(plain.glow(), 0.0);
}

}  // namespace
