#include "ui/pages/player/note_badge.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>

#include "ui/look/style.h"

using player_page::NoteBadge;

TEST(NoteBadge, BreathesOverTheButtonsRightEndWhileOn) {
    QPushButton button;
    button.resize(220, 46);
    button.show();
    NoteBadge badge(&button);
    EXPECT_TRUE(badge.isHidden());
    EXPECT_EQ(badge.animation()->duration(), 1200);
    badge.set_on(true);
    EXPECT_EQ(badge.geometry(), QRect(157, 0, 59, 46));
    EXPECT_TRUE(badge.isVisible());
    EXPECT_EQ(badge.animation()->state(), QAbstractAnimation::Running);
    // A second on does not restart the breath.
    badge.animation()->setCurrentTime(600);
    badge.set_on(true);
    EXPECT_EQ(badge.animation()->currentTime(), 600);
    EXPECT_GT(badge.v(), 0.4);
    // Off halfway, then on: the breath starts again from the dim end, forwards.
    badge.set_on(false);
    EXPECT_TRUE(badge.isHidden());
    EXPECT_EQ(badge.animation()->state(), QAbstractAnimation::Stopped);
    badge.set_on(true);
    EXPECT_EQ(badge.animation()->direction(), QAbstractAnimation::Forward);
    EXPECT_LT(badge.animation()->currentTime(), 100);
    // At the top of the breath it turns back.
    badge.animation()->setCurrentTime(1200);
    QCoreApplication::processEvents();
    EXPECT_EQ(badge.animation()->direction(), QAbstractAnimation::Backward);
    EXPECT_EQ(badge.animation()->state(), QAbstractAnimation::Running);
}

TEST(NoteBadge, ClicksGoThroughToTheButton) {
    QPushButton button;
    button.resize(220, 46);
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, &button, [&] { ++clicks; });
    NoteBadge badge(&button);
    badge.set_on(true);
    EXPECT_TRUE(badge.testAttribute(Qt::WA_TransparentForMouseEvents));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(190, 23));
    EXPECT_EQ(clicks, 1);
}

TEST(NoteBadge, PaintsAHaloAndTheNoteInTheAccentOnly) {
    style::apply_sheet(style::qss());  // the program's own sheet, as the page is shown
    QWidget button;
    button.resize(220, 46);
    NoteBadge badge(&button);
    badge.set_on(true);
    badge.animation()->stop();
    QImage img(badge.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    badge.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // The corners stay see-through: no background of its own.
    EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(img.pixelColor(58, 45).alpha(), 0);
    // Near the middle, the halo's accent colour.
    const QColor accent(style::col(QStringLiteral("#f2a33a")));
    int warm = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() > 0 && std::abs(c.hue() - accent.hue()) <= 8) ++warm;
        }
    EXPECT_GT(warm, 100);
}
