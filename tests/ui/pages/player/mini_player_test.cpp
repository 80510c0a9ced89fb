#include "ui/pages/player/mini_player.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "ui/pages/player/player_fakes.h"
#include "ui/pages/player/spectrum.h"
#include "ui/shell/services.h"

using player_page::MiniPlayer;
using playerpagetest::Rig;

namespace {

// The page in the main window's place: its top-level window is the one the mini player hides.
struct MiniRig : Rig {
    MiniRig() {
        page->resize(900, 700);
        page->show();
        QCoreApplication::processEvents();
    }
    MiniPlayer* open() {
        page->show_mini();
        QCoreApplication::processEvents();
        return page->mini();
    }
    // Lets the closed window go.
    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

TEST(MiniPlayer, KeepOnScreenMovesOnlyAWindowWhoseCentreIsOnNoScreen) {
    const std::vector<QRect> two = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const QRect primary(0, 0, 1920, 1040);
    struct Case {
        QRect g;
        QPoint want;
    };
    const Case cases[] = {
        {QRect(100, 100, 440, 200), QPoint(100, 100)},
        // Partly off the screens, its centre still on one: stays exactly there.
        {QRect(-200, 900, 440, 200), QPoint(-200, 900)},
        {QRect(2900, 50, 440, 200), QPoint(2900, 50)},
        // On a monitor since unplugged: centred on the primary's area, its size kept.
        {QRect(3400, 200, 500, 210), QRect(0, 0, 500, 210).translated(0, 0).topLeft() +
                                         primary.center() - QRect(0, 0, 500, 210).center()},
        {QRect(-3000, -3000, 440, 200), primary.center() - QRect(0, 0, 440, 200).center()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(player_page::keep_on_screen(c.g, two, primary), c.want)
            << c.g.x() << "," << c.g.y();
    }
    EXPECT_EQ(player_page::keep_on_screen(QRect(5000, 5000, 440, 200), {}, primary),
              primary.center() - QRect(0, 0, 440, 200).center());
}

TEST(MiniPlayer, OpeningHidesTheMainWindowAndASecondAskRaisesTheSameWindow) {
    MiniRig r;
    MiniPlayer* mini = r.open();
    ASSERT_NE(mini, nullptr);
    EXPECT_TRUE(mini->isVisible());
    EXPECT_FALSE(r.page->isVisible());
    EXPECT_TRUE(mini->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(mini->objectName(), QStringLiteral("miniplayer"));
    EXPECT_EQ(mini->windowTitle(), QStringLiteral("Velmora Library - Mini player"));
    EXPECT_EQ(mini->minimumSize(), QSize(340, 170));
    EXPECT_EQ(mini->size(), QSize(440, 200));
    EXPECT_EQ(mini->spec()->minimumHeight(), 70);
    EXPECT_FALSE(mini->spec()->acceptDrops());
    r.page->show();  // as if shown again by other means
    EXPECT_EQ(r.open(), mini);
    EXPECT_TRUE(r.page->isVisible());  // left as it was
}

// "Full view", the title bar's close and the system's close all store the place, save it,
// bring the main window back and let the window go; the next one opens at the same place.
TEST(MiniPlayer, ClosingStoresThePlaceBringsTheMainWindowBackAndDeletesTheWindow) {
    for (int how = 0; how < 2; ++how) {
        SCOPED_TRACE(how);
        MiniRig r;
        QPointer<MiniPlayer> mini = r.open();
        mini->setGeometry(40, 60, 480, 230);
        if (how == 0) {
            mini->full()->click();
        } else {
            mini->close();
        }
        r.settle();
        EXPECT_TRUE(mini.isNull());
        EXPECT_EQ(r.page->mini(), nullptr);
        EXPECT_TRUE(r.page->isVisible());
        EXPECT_EQ(r.player()["mini_geometry"], config::Json::parse("[40, 60, 480, 230]"));
        QFile file(config::SETTINGS_PATH());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains("\"mini_geometry\""));
        // The next one opens at the same place (the test platform's window frame may shift it
        // by its width) and size.
        MiniPlayer* again = r.open();
        EXPECT_EQ(again->size(), QSize(480, 230));
        EXPECT_LE((again->pos() - QPoint(40, 60)).manhattanLength(), 4);
    }
}

TEST(MiniPlayer, AMinimisedMainWindowComesBackRestored) {
    MiniRig r;
    MiniPlayer* mini = r.open();
    r.page->showMinimized();
    QCoreApplication::processEvents();
    mini->close();
    r.settle();
    EXPECT_TRUE(r.page->isVisible());
    EXPECT_FALSE(r.page->isMinimized());
}

TEST(MiniPlayer, AFailedSaveStillClosesAndBringsTheMainWindowBack) {
    MiniRig r;
    // A folder where the settings file goes: the save's replace is refused.
    QDir().mkpath(config::SETTINGS_PATH());
    QPointer<MiniPlayer> mini = r.open();
    mini->setGeometry(10, 20, 400, 190);
    mini->close();
    r.settle();
    EXPECT_TRUE(mini.isNull());
    EXPECT_TRUE(r.page->isVisible());
    EXPECT_EQ(r.player()["mini_geometry"], config::Json::parse("[10, 20, 400, 190]"));
    QDir().rmdir(config::SETTINGS_PATH());
}

TEST(MiniPlayer, AStoredGeometryThatIsNotFourWholeNumbersGivesTheDefaultSize) {
    for (const char* stored : {"[10, 20, 500]", "[10, 20, 500, 220, 1]", "\"10,20,500,220\"",
                               "[10, 20, 500.5, 220]", "[1e12, 20, 500, 220]"}) {
        SCOPED_TRACE(stored);
        MiniRig r;
        r.player()["mini_geometry"] = config::Json::parse(stored);
        EXPECT_EQ(r.open()->size(), QSize(440, 200));
    }
    MiniRig r;
    r.player()["mini_geometry"] = config::Json::parse("[10, 20, 200, 100]");
    EXPECT_EQ(r.open()->size(), QSize(340, 170));  // never below the minimum
}

TEST(MiniPlayer, ItCopiesTheSongTheTimeThePlayButtonAndTheStyle) {
    MiniRig r;
    MiniPlayer* mini = r.open();
    // Nothing playing.
    r.page->now()->setText(QString());
    mini->sync();
    EXPECT_EQ(mini->title()->text(), QStringLiteral("Nothing playing"));
    EXPECT_EQ(mini->title()->toolTip(), QStringLiteral("Nothing playing"));
    // A long title is cut with an ellipsis and shown whole in the tooltip; never cut below 80
    // pixels.
    const QString longer = QStringLiteral(
        "♪  Marlo Quennel - Glass Harbour (Extended Karaoke "
        "Version With Backing Vocals And A Long Name)");
    r.page->now()->setText(longer);
    r.page->t_now()->setText(QStringLiteral("1:05"));
    r.page->t_len()->setText(QStringLiteral("3:42"));
    r.page->set_play_icon(true);
    r.page->spec()->set_style_key(QStringLiteral("radial"));
    mini->sync();
    EXPECT_TRUE(mini->title()->text().endsWith(QChar(0x2026)));
    EXPECT_LT(mini->title()->text().size(), longer.size());
    EXPECT_EQ(mini->title()->toolTip(), longer);
    EXPECT_EQ(mini->time()->text(), QStringLiteral("1:05 / 3:42"));
    EXPECT_EQ(mini->b_play()->property("on"), QVariant(true));
    EXPECT_EQ(mini->b_play()->icon().cacheKey(), r.page->b_play()->icon().cacheKey());
    EXPECT_EQ(mini->spec()->style_key(), QStringLiteral("radial"));
    const qsizetype narrow = mini->title()->text().size();
    mini->resize(900, 200);
    QCoreApplication::processEvents();
    EXPECT_GT(mini->title()->text().size(), narrow);
    mini->title()->resize(10, 20);
    mini->sync();
    EXPECT_GE(mini->title()->fontMetrics().horizontalAdvance(mini->title()->text()) + 20, 60);
    // The copying runs by itself four times a second.
    EXPECT_EQ(mini->timer()->interval(), 250);
    EXPECT_TRUE(mini->timer()->isActive());
}

TEST(MiniPlayer, ItsButtonsAndSpaceReachThePagesTransport) {
    MiniRig r;
    MiniPlayer* mini = r.open();
    mini->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mini));
    r.log.clear();
    QTest::mouseClick(mini->b_prev(), Qt::LeftButton);
    QTest::mouseClick(mini->b_play(), Qt::LeftButton);
    QTest::mouseClick(mini->b_next(), Qt::LeftButton);
    QTest::keyClick(mini->full(), Qt::Key_Space);
    EXPECT_EQ(r.log, QStringList({"prev", "toggle", "next true", "toggle"}));
}

// The mini player never outlives the page: at quit it is closed before the main window (which
// then stays as it is), and a page that goes away takes it along.
TEST(MiniPlayer, ItGoesBeforeThePageAtQuitAndWithThePage) {
    {
        MiniRig r;
        QPointer<MiniPlayer> mini = r.open();
        QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit",
                                  Qt::DirectConnection);
        r.settle();
        EXPECT_TRUE(mini.isNull());
        EXPECT_FALSE(r.page->isVisible());
        EXPECT_EQ(r.device->log->closed, 1);  // the sound device closed too
        EXPECT_TRUE(r.player().contains("mini_geometry"));
    }
    MiniRig r;
    QPointer<MiniPlayer> mini = r.open();
    r.page.reset();
    EXPECT_TRUE(mini.isNull());
}
