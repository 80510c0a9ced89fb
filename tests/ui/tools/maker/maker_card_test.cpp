#include "ui/tools/maker/maker_card.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using maker_card::Disc3D;
using maker_card::JobCard;

constexpr double kPi = std::numbers::pi;

TEST(DiscMotion, SpinsForwardEasesBackToTheFrontAndComesToRest) {
    struct Case {
        double a;
        bool spin;
        double want;
        bool resting;
    };
    const std::vector<Case> cases = {
        {0.0, true, 0.045, false},
        {2 * kPi - 0.01, true, 0.035, false},             // wraps into [0, 2π)
        {-0.06, true, 2 * kPi - 0.015, false},            // never negative, even after easing
        {1.0, false, 0.92, false},                        // from (0, π) back toward 0
        {4.0, false, 4.08, false},                        // from (π, 2π) on toward 2π
        {0.05, false, 0.0, true},                         // lands on the front, never steps past it
        {2 * kPi - 0.07, false, 2 * kPi, true},           // the same from below 2π
        {kPi + 0.015, false, kPi + 0.015, true},          // already square on (the back): stays
        {std::asin(0.02), false, std::asin(0.02), true},  // exactly 0.02 counts as resting
    };
    for (const Case& c : cases) {
        const maker_card::Step s = maker_card::step(c.a, c.spin);
        EXPECT_NEAR(s.a, c.want, 1e-9) << c.a << (c.spin ? " spinning" : " easing");
        EXPECT_EQ(s.resting, c.resting) << c.a;
    }
    // From anywhere, easing ends at rest in a bounded number of steps.
    for (double a = 0.0; a < 2 * kPi; a += 0.013) {
        maker_card::Step s{a, false};
        int n = 0;
        while (!(s = maker_card::step(s.a, false)).resting && n < 100) ++n;
        EXPECT_LT(n, 45) << a;
        EXPECT_LE(std::abs(std::sin(s.a)), 0.02) << a;
    }
}

TEST(DiscMotion, ARestingDiscStopsItsTimerUntilItSpinsAgain) {
    Disc3D disc;
    EXPECT_TRUE(disc.ticking());
    disc.tick();
    EXPECT_NEAR(disc.angle(), 0.045, 1e-12);
    disc.set_angle(1.3);
    disc.set_spin(false);
    for (int i = 0; i < 40 && disc.ticking(); ++i) disc.tick();
    EXPECT_FALSE(disc.ticking());
    const double rest = disc.angle();
    EXPECT_NEAR(rest, 0.02, 1e-9);  // 1.3 less sixteen steps: square on enough
    disc.tick();                    // a stray tick changes nothing at rest
    EXPECT_EQ(disc.angle(), rest);
    disc.set_spin(true);
    EXPECT_TRUE(disc.ticking());
    disc.tick();
    EXPECT_NEAR(disc.angle(), rest + 0.045, 1e-12);
}

QImage paint(Disc3D& disc) {
    QImage img(disc.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    disc.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// Probed a few pixels away from antialiased edges.
TEST(DiscPainting, FaceLabelHoleAndBadgeSitWhereTheyShould) {
    Disc3D disc;
    disc.set_spin(false);
    disc.set_angle(0.0);
    const double r = 0.44 * 96;
    QImage img = paint(disc);
    const QColor hole = img.pixelColor(48, 48);
    EXPECT_LT(hole.red() + hole.green() + hole.blue(), 3 * 30);
    const QColor label = img.pixelColor(48, 48 + int(0.28 * r));  // below the emblem
    EXPECT_GT(label.red(), label.blue() + 60) << "the gold label";
    const QColor face = img.pixelColor(48 - int(0.75 * r) + 2, 48);
    EXPECT_EQ(face.alpha(), 255);
    EXPECT_LT(std::max({face.red(), face.green(), face.blue()}), 90) << "the dark face";
    EXPECT_EQ(img.pixelColor(3, 3).alpha(), 0);
    const QColor no_badge = img.pixelColor(96 - 16 - 7, 16);
    EXPECT_EQ(no_badge.alpha(), 0);

    disc.set_done(true);
    img = paint(disc);
    const QColor badge = img.pixelColor(96 - 16 - 7, 16);
    EXPECT_GT(badge.green(), badge.red() + 60);
    EXPECT_GT(badge.green(), badge.blue() + 20);
    const QColor tick = img.pixelColor(96 - 17, 20 - 1);
    EXPECT_GT(std::min({tick.red(), tick.green(), tick.blue()}), 150) << "the white tick";

    // Edge-on, the disc is a sliver: beside the centre is empty.
    disc.set_angle(kPi / 2);
    img = paint(disc);
    EXPECT_EQ(img.pixelColor(48 + int(0.3 * r), 48).alpha(), 0);
    EXPECT_EQ(img.pixelColor(48 - int(0.3 * r), 48).alpha(), 0);
    EXPECT_GT(img.pixelColor(48, 48 - int(0.6 * r)).alpha(), 200);

    // The back face is darker than the front at the same spot.
    disc.set_done(false);
    disc.set_angle(0.0);
    const QColor front = paint(disc).pixelColor(48 - int(0.75 * r) + 2, 48);
    disc.set_angle(kPi);
    const QColor back = paint(disc).pixelColor(48 - int(0.75 * r) + 2, 48);
    EXPECT_LT(back.red() + back.green() + back.blue(), front.red() + front.green() + front.blue());
}

TEST(JobCardTest, ANewCardStartsEmptyAndShowsOutsideTextAsPlainText) {
    JobCard card(QStringLiteral("<b>Song</b> & <i>co</i>"));
    EXPECT_EQ(card.objectName(), QStringLiteral("eqbox"));
    EXPECT_EQ(card.title()->text(), QStringLiteral("<b>Song</b> & <i>co</i>"));
    EXPECT_EQ(card.title()->textFormat(), Qt::PlainText);
    EXPECT_EQ(card.text()->textFormat(), Qt::PlainText);
    EXPECT_EQ(card.text()->text(), QStringLiteral("Starting\u2026"));
    EXPECT_EQ(card.bar()->maximum(), 1000);
    EXPECT_LT(card.bar()->value(), 0);  // no value set yet
    EXPECT_EQ(card.actions()->count(), 0);
    EXPECT_EQ(card.disc()->size(), QSize(96, 96));
    EXPECT_TRUE(card.disc()->spin());
}

}  // namespace
