/*
 * Checks how a tool gets from its table entry to a visible window. A left click on a ready card
 * passes the tool's key to the shell, whose registry runs that tool's maker on the first request,
 * wraps the page in a window and hands the same one back afterwards. Small made-up tools stand in
 * for real ones where the tests need to count builds or force a failure; the real table is used to
 * check its contents, the main window's cards and the layout of three pages. The tests share a
 * fixture that points the program's data at a temporary folder before any service exists.
 */
#include "ui/tools/tools_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>

#include "core/base/config.h"
#include "support/fake_shell.h"
#include "support/layout_faults.h"
#include "support/message_boxes.h"
#include "support/tempdir.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"

namespace {

using testsupport::close_next_box;
using testsupport::TempDir;
using tools_page::Tool;

// The folder is a member, so it exists by the time the constructor body passes its path on.
struct DataFolder {
    DataFolder() { config::override_data_dir(dir.path()); }
    TempDir dir;
};

// Member order matters here. The data folder is redirected before the services are constructed,
// and the shell comes last because it takes the services by reference. Destruction runs the other
// way, so the folder outlives both.
class ToolsTest : public ::testing::Test {
protected:
    DataFolder data_;
    services::Services services_;
    testsupport::RecordingShell shell_{services_};
};

// A tool whose page is a plain labelled widget, counting how often it was built.
Tool counted_tool(const QString& key, int* built) {
    // The values are key, icon, title, line and maker, in that order. The title is built from the
    // key, so "sync" gives "Counted sync", which the window title check relies on.
    return {key, QStringLiteral("*"), QStringLiteral("Counted ") + key, QStringLiteral("line"),
            [built, key](services::Services&, app::Shell&) {
                // The count goes through the caller's pointer, so that integer must still exist
                // whenever the maker runs.
                ++*built;
                auto* page = new QLabel(key);
                page->setObjectName(key + QStringLiteral("_page"));
                return static_cast<QWidget*>(page);
            }};
}

TEST_F(ToolsTest, TheTableHoldsTheTwelveToolsInCardOrderEachWithItsPage) {
    const auto& tools = tools_page::TOOLS();
    QStringList keys;
    for (const Tool& t : tools) {
        keys << t.key;
        EXPECT_TRUE(static_cast<bool>(t.maker)) << t.key.toStdString();
        // Counted in code points, since QString::size() would give 2 for one character above
        // 0xFFFF, which UTF-16 stores as a surrogate pair.
        EXPECT_EQ(t.icon.toUcs4().size(), 1) << t.key.toStdString();
        EXPECT_GT(t.icon.toUcs4().front(), 0xFFFFu);
    }
    EXPECT_EQ(keys, QStringList({"sync", "convert", "songbook", "level", "tags", "pairs", "inbox",
                                 "events", "backup", "space", "maker", "stats"}));
    // Indexes start at 0, so 8 is "backup" and 9 is "space" in the key list above.
    EXPECT_EQ(tools[8].title, QStringLiteral("Backup & restore"));
    EXPECT_EQ(tools[9].line,
              QStringLiteral("What's taking up room: by folder, by format, and by extra copies."));
}

TEST_F(ToolsTest, TheToolsPageIsInTheMainWindowAndACardWithoutAPageIsComingSoon) {
    app::MainWindow window(services_);
    auto* page = window.pages()->findChild<tools_page::ToolsPage*>();
    ASSERT_NE(page, nullptr);
    window.show_page(QStringLiteral("tools"));
    EXPECT_EQ(window.pages()->currentWidget(), page);
    const auto cards = page->cards();
    ASSERT_EQ(cards.size(), 12u);
    for (tools_page::ToolCard* card : cards) {
        EXPECT_TRUE(card->ready()) << card->key().toStdString();
        EXPECT_EQ(card->cursor().shape(), Qt::PointingHandCursor);
    }
    // A card whose tool has no page yet reads "Coming soon", and a click on it opens nothing.
    const Tool later{QStringLiteral("later"),
                     QStringLiteral("*"),
                     QStringLiteral("Later"),
                     QStringLiteral("line"),
                     {}};
    // Declared after the window, so it is destroyed first, while the page it was given still
    // exists.
    tools_page::ToolCard soon(page, later, false);
    EXPECT_FALSE(soon.ready());
    EXPECT_EQ(soon.toolTip(), QStringLiteral("Coming in a later version"));
    EXPECT_NE(soon.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&soon, Qt::LeftButton);
    // The main window has its own registry, separate from the fixture's shell, so this is the
    // count a click here would raise.
    EXPECT_EQ(window.tools().count(), 0);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("h1"))->text(), QStringLiteral("Tools"));
}

TEST_F(ToolsTest, EachToolIsBuiltOnceAndItsWindowKept) {
    int built = 0;
    tools_page::Registry registry(services_, shell_, nullptr,
                                  {counted_tool(QStringLiteral("sync"), &built)});
    // tool_widget builds the page and its window without showing them; open_tool below must find
    // that same page rather than build a second one.
    QWidget* prepared = registry.tool_widget(QStringLiteral("sync"));
    ASSERT_NE(prepared, nullptr);
    tools_page::ToolWindow* w = registry.made(QStringLiteral("sync"));
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->isVisible());  // prepared, not shown
    EXPECT_EQ(registry.open_tool(QStringLiteral("sync")), prepared);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(registry.open_tool(QStringLiteral("sync")), prepared);
    // Three requests so far, one to prepare and two to open, have run the maker once.
    EXPECT_EQ(built, 1);
    EXPECT_EQ(registry.count(), 1);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Counted sync \u00b7 Velmora Library"));
    EXPECT_EQ(w->size(), QSize(1000, 700));
    EXPECT_FALSE(w->windowIcon().isNull());
    EXPECT_EQ(w->centralWidget(), prepared);

    // Closing only hides; opening again brings back the same window with its size.
    w->resize(800, 500);
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(registry.open_tool(QStringLiteral("sync")), prepared);
    EXPECT_TRUE(w->isVisible());
    // Had reopening built a new window or reset the old one, this would read 1000 x 700 again.
    EXPECT_EQ(w->size(), QSize(800, 500));

    // A minimised window comes back when the tool is opened.
    w->showMinimized();
    registry.open_tool(QStringLiteral("sync"));
    // The window state is a set of flags, so only the minimised bit is tested.
    EXPECT_FALSE(w->windowState() & Qt::WindowMinimized);
    w->hide();
}

TEST_F(ToolsTest, UnknownKeysAndToolsWithoutPagesGiveNothing) {
    int built = 0;
    tools_page::Registry registry(services_, shell_, nullptr,
                                  {counted_tool(QStringLiteral("sync"), &built),
                                   Tool{QStringLiteral("later"), {}, {}, {}, {}}});
    // Three ways to miss: an empty key, a key differing only in case, and a listed tool whose
    // maker is empty.
    for (const QString& key : {QString(), QStringLiteral("Sync"), QStringLiteral("later")}) {
        EXPECT_EQ(registry.open_tool(key), nullptr) << key.toStdString();
        EXPECT_EQ(registry.tool_widget(key), nullptr) << key.toStdString();
    }
    EXPECT_EQ(registry.count(), 0);
    EXPECT_EQ(built, 0);
}

TEST_F(ToolsTest, APageThatFailsToBuildIsShownAndLeavesNothingBehind) {
    int attempts = 0;
    Tool broken{QStringLiteral("stats"),
                QStringLiteral("*"),
                QStringLiteral("Show Stats"),
                {},
                [&attempts](services::Services&, app::Shell&) -> QWidget* {
                    ++attempts;
                    throw std::runtime_error("the history database is locked");
                }};
    tools_page::Registry registry(services_, shell_, nullptr, {broken});
    // Set up before the tool is opened, because the failure box appears during that call; what it
    // said is read through this pointer afterwards.
    const auto seen = close_next_box();
    testing::internal::CaptureStderr();
    EXPECT_EQ(registry.open_tool(QStringLiteral("stats")), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen->title, QStringLiteral("Show Stats"));
    EXPECT_TRUE(
        seen->text.contains(QStringLiteral("std::runtime_error: the history database is locked")))
        << seen->text.toStdString();
    // A failed build must not count as made, or later requests would find an entry with no page.
    EXPECT_EQ(registry.count(), 0);
    // Without a window to show, the prepared-page request passes the failure on; the next
    // request tries again from the start.
    EXPECT_THROW(registry.tool_widget(QStringLiteral("stats")), std::runtime_error);
    // One attempt came from open_tool and one from tool_widget, so the first failure was not
    // remembered.
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(registry.count(), 0);
}

// A card's look at a point well inside its fill, left of the icon.
QColor fill_of(QWidget* card) { return card->grab().toImage().pixelColor(10, 64); }

TEST_F(ToolsTest, AReadyCardLightsUpUnderThePointerAndOpensItsToolOnALeftRelease) {
    tools_page::ToolsPage page(services_, shell_);
    int built = 0;
    Tool tool = counted_tool(QStringLiteral("convert"), &built);
    tools_page::ToolCard card(&page, tool, true);
    // A fixed size keeps the probe point of fill_of, 10 across and 64 down, at half the card's
    // height.
    card.resize(300, 128);
    EXPECT_EQ(card.toolTip(), QStringLiteral("line"));
    EXPECT_EQ(card.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(card.height(), 128);
    EXPECT_EQ(fill_of(&card), QColor(QStringLiteral("#1e2027")));
    // Enter and leave events are sent by hand, so the result doesn't depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&card, &enter);
    EXPECT_TRUE(card.hover());
    EXPECT_EQ(fill_of(&card), QColor(QStringLiteral("#2a2010")));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&card, &leave);
    EXPECT_EQ(fill_of(&card), QColor(QStringLiteral("#1e2027")));

    // A card that is not ready never lights up.
    tools_page::ToolCard later(&page, tool, false);
    later.resize(300, 128);
    QApplication::sendEvent(&later, &enter);
    EXPECT_EQ(fill_of(&later), QColor(QStringLiteral("#1e2027")));

    // Only a left release opens the tool, through the window around the page.
    shell_.tools().use_tools({tool});
    QTest::mouseClick(&card, Qt::RightButton);
    QTest::mouseClick(&card, Qt::MiddleButton);
    EXPECT_EQ(shell_.tools().count(), 0);
    EXPECT_TRUE(shell_.opened.isEmpty());
    QTest::mouseClick(&card, Qt::LeftButton);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(shell_.opened, QStringList{QStringLiteral("convert")});
    ASSERT_NE(shell_.tools().made(QStringLiteral("convert")), nullptr);
    EXPECT_TRUE(shell_.tools().made(QStringLiteral("convert"))->isVisible());
    // A second click finds the window already made, so the build count stays at 1.
    QTest::mouseClick(&card, Qt::LeftButton);
    EXPECT_EQ(built, 1);
    shell_.tools().made(QStringLiteral("convert"))->hide();
}

// Runs the real makers of three tools and measures each page at two window sizes, six layouts in
// all.
TEST_F(ToolsTest, TheInboxPairCheckAndBackupPagesFitTheirWindows) {
    shell_.tools().use_tools(tools_page::TOOLS());
    testsupport::load(services_);
    for (const char* key : {"inbox", "pairs", "backup"}) {
        ASSERT_NE(shell_.tools().tool_widget(QLatin1String(key)), nullptr) << key;
        tools_page::ToolWindow* tool = shell_.tools().made(QLatin1String(key));
        ASSERT_NE(tool, nullptr);
        tool->show();
        // What the page's first jobs bring (the pair check's search) is on show first.
        ASSERT_TRUE(QTest::qWaitFor([this] { return services_.jobs().count() == 0; }, 20000));
        // The first size is the one a new tool window opens with; the second is larger in both
        // directions.
        for (const QSize size : {QSize(1000, 700), QSize(1180, 760)}) {
            tool->resize(size);
            // Lets the event loop deliver the resize and settle the layout before it is measured.
            QTest::qWait(50);
            const QStringList faults = testsupport::layout_faults(tool);
            EXPECT_TRUE(faults.isEmpty())
                << key << " at " << size.width() << "x" << size.height() << ": "
                << faults.join(QStringLiteral("; ")).toStdString();
        }
        tool->hide();
    }
    // Jobs are stopped and waited for here, before the fixture takes down the services they belong
    // to.
    worker::stop_all(services_.jobs(), 20000);
    EXPECT_TRUE(QTest::qWaitFor([this] { return services_.jobs().count() == 0; }, 20000));
}

}  // namespace
