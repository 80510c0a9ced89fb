/*
 * Drives the main window through its start-up, its page switching and its background work, from
 * the first library load to rebuilds, failures, backups and restores. Most tests use a fixture
 * that points the process-wide data folder, page registry and desktop at test versions. Timers
 * then wait in a fake desktop until a test fires them by their length, and a replaceable reader
 * stands in for reading the library. Work still runs on background jobs, so tests turn the event
 * loop until a signal or condition arrives, and use gates to hold a job at a chosen step. Services
 * must exist before the window that is built on them.
 */
#include "ui/shell/app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/base/config.h"
#include "core/library/backup.h"
#include "core/library/db.h"
#include "core/library/dupes.h"
#include "core/library/search.h"
#include "features/registry.h"
#include "support/layout_faults.h"
#include "support/tempdir.h"
#include "support/test_library.h"
#include "ui/look/nav.h"
#include "ui/look/style.h"
#include "ui/pages/health/health.h"
#include "ui/pages/history.h"
#include "ui/pages/home/home.h"
#include "ui/pages/organizer/organizer.h"
#include "ui/pages/player/player_page.h"
#include "ui/pages/playlists.h"
#include "ui/pages/support.h"
#include "ui/pages/themes.h"
#include "ui/pages/trends.h"
#include "ui/pages/wishlist.h"
#include "ui/shell/services.h"
#include "ui/shell/shell_fakes.h"
#include "ui/shell/worker.h"
#include "ui/tools/tools_page.h"
#include "ui/widgets/dialogs.h"
#include "version.h"

namespace {

using shelltest::CountingPage;
using shelltest::FakeDesktop;
using shelltest::FakePlayer;
using shelltest::Gate;
using testsupport::TempDir;

// The banner text before the first step is reported. A reported step is appended to this same
// text, as the load test below spells out in full.
const QString kLoading = QStringLiteral("Loading your library\u2026");

// qWaitFor keeps handling events while it polls, which lets the end of a background job reach the
// UI thread. A plain sleep would block that delivery. After 20 seconds it gives up and returns
// false, so callers have to check the result.
bool wait_for(const std::function<bool()>& ready) { return QTest::qWaitFor(ready, 20000); }

// An index of songs by artist "A" with the given titles, and groups when asked for.
app::Loaded loaded_with(const QStringList& titles, bool groups) {
    // Stands for the result of reading a library, without any database. The title "One" becomes
    // the file "/k/A - One.mp3" by artist "A". Paths differ only by title, so a repeated title
    // would give two rows with the same path.
    app::Loaded out;
    out.index = std::make_shared<search::Index>();
    std::vector<search::Row> rows;
    for (const QString& t : titles) {
        rows.push_back({QStringLiteral("/k/A - ") + t + QStringLiteral(".mp3"),
                        QStringLiteral(".mp3"),
                        QStringLiteral("A"),
                        t,
                        {},
                        {}});
    }
    out.index->build(rows);
    // The groups are an empty list, not a null pointer. The window treats the two differently:
    // null means there is no duplicate data to install, while an empty list replaces the groups it
    // holds.
    if (groups) out.groups = std::make_shared<const std::vector<dupes::Group>>();
    return out;
}

// A main window over a test library with a recording desktop. Tests register their own pages
// (which keeps the built-in ones out) unless they ask for the built-in list.
class Shell : public ::testing::Test {
protected:
    // All three settings are global to the process and have to be in place before a test creates
    // its Services and window. The emptied registry is what lets a test choose between its own
    // pages and the built-in ones.
    void SetUp() override {
        config::override_data_dir(lib_.dir().path());
        registry::reset_for_test();
        app::set_desktop(&desktop_);
    }
    // The fake desktop is a member of this fixture and a test's dialogs live on that test's stack,
    // so the global pointers to both are cleared here and nothing later reaches them. Emptying the
    // registry also drops page builders that captured this fixture.
    void TearDown() override {
        app::set_desktop(nullptr);
        dialogs::install(nullptr);
        registry::reset_for_test();
    }

    // Home (counting its refreshes), optionally the Player, and one plain page.
    void register_pages(bool with_player = true) {
        // The builder runs when a window is made, not at registration, so home_ is null until then
        // and points at the page of the latest window built. The closing number sets the page's
        // place: 10, 20 and 30 give Home, Player, Other.
        registry::register_feature({QStringLiteral("home"), QStringLiteral("Home"),
                                    [this](services::Services&, app::Shell& shell) -> QWidget* {
                                        return app::offered(shell, home_ = new CountingPage);
                                    },
                                    true, 10});
        if (with_player) {
            registry::register_feature({QStringLiteral("player"), QStringLiteral("Player"),
                                        [this](services::Services&, app::Shell& shell) -> QWidget* {
                                            // Passing the page through app::offered is what makes
                                            // it known to the window in its role as the Player. A
                                            // page registered under the same key without it is
                                            // shown like any other but is never asked to play or
                                            // search.
                                            return app::offered(shell, player_ = new FakePlayer);
                                        },
                                        true, 20});
        }
        // The false flag marks a page that is not available yet: its navigation button reads
        // "Other  ·  soon", although the page can still be shown.
        registry::register_feature(
            {QStringLiteral("other"), QStringLiteral("Other"),
             [](services::Services&, app::Shell&) -> QWidget* { return new QWidget; }, false, 30});
    }

    // The start-up load lands: the 0 ms timer fires and the job's end is delivered.
    static void land(app::MainWindow& window, FakeDesktop& desktop) {
        // The spy has to exist before the timer fires, or a quick load could be missed. A failed
        // assertion here leaves only this helper, so the calling test carries on and its own
        // checks then fail too.
        QSignalSpy ready(&window, &app::MainWindow::library_ready);
        desktop.fire(0);
        ASSERT_TRUE(ready.wait(20000));
    }

    // Members are destroyed in reverse order, so the library and its folder outlast the fake
    // desktop. The two page pointers own nothing: the window's page stack owns the pages, and the
    // pointers are good only while that window lives.
    testsupport::TestLibrary lib_;
    FakeDesktop desktop_;
    CountingPage* home_ = nullptr;
    FakePlayer* player_ = nullptr;
};

// The first window takes its default size where the screen's free area holds it, else that area:
// at 150 % on a 1920 x 1080 screen (1280 x 693 free, logical) it keeps its width and shrinks to
// the free height, less its frame.
TEST(FirstSize, TheDefaultSizeWhereItFitsElseTheFreeArea) {
    struct Case {
        QSize available;
        QSize frame;
        QSize expected;
    };
    // Each side is worked out alone as the smaller of the default and the free area less the
    // frame. With a 16 x 39 frame on 1280 x 693, the width left is 1264, so 1180 stays, and the
    // height becomes 693 - 39 = 654. A default QSize is invalid, which stands for an unknown
    // screen and leaves the default size as it is.
    const Case cases[] = {
        {{1920, 1040}, {}, {1180, 760}},       // 100 %: room to spare
        {{1180, 760}, {}, {1180, 760}},        // exactly
        {{1280, 693}, {}, {1180, 693}},        // 150 %: too tall
        {{1280, 693}, {16, 39}, {1180, 654}},  // with its frame
        {{1024, 560}, {0, 30}, {1024, 530}},   // too small both ways
        {{}, {}, {1180, 760}},                 // no screen known
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::first_size(app::FIRST_SIZE, c.available, c.frame), c.expected)
            << c.available.width() << "x" << c.available.height();
}

// On a screen smaller than the default size (the test screen is 800 x 600) the main window is
// given the screen's free area and stands inside it, its least size no larger.
TEST_F(Shell, TheFirstWindowFitsTheScreen) {
    services::Services services;
    app::MainWindow window(services);
    const QRect free = window.screen()->availableGeometry();
    // The test proves something only where the default size does not fit, so it stops on a larger
    // screen instead of passing without having tested anything.
    ASSERT_TRUE(free.width() < 1180 || free.height() < 760) << "the test screen holds 1180 x 760";
    // Fitted twice on purpose. Before the window is shown its frame is not known yet, so the first
    // call can only go by the size inside it. The second call can count the real frame, which the
    // check on frameGeometry below includes.
    app::fit_on_screen(window, app::FIRST_SIZE);
    window.show();
    app::fit_on_screen(window, app::FIRST_SIZE);
    EXPECT_TRUE(free.contains(window.frameGeometry()))
        << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " on "
        << free.width() << "x" << free.height();
    EXPECT_LE(window.minimumWidth(), free.width());
    EXPECT_LE(window.minimumHeight(), free.height());
}

// No pages are registered here, so the window finds the registry empty and fills it with the
// built-in list. The song added first would show up in the index if building the window read the
// library.
TEST_F(Shell, TheWindowHasElevenPagesAndReadsNoLibraryWhileItIsBuilt) {
    lib_.add_file(QStringLiteral("/k/Marlo Quennel - Glass Harbour.mp3"));
    services::Services services;
    app::MainWindow window(services);

    EXPECT_EQ(window.windowTitle(),
              QStringLiteral("Velmora Library ") + QLatin1String(version::VERSION));
    EXPECT_EQ(window.size(), QSize(1180, 760));
    const QStringList keys = {"home",   "player", "playlists", "trends", "wishlist", "organizer",
                              "health", "tools",  "history",   "themes", "support"};
    const QStringList titles = {"Home",     "Player",       "Playlists",    "Trends",
                                "Wishlist", "Filing Rules", "Fix problems", "Tools",
                                "History",  "Themes",       "Support"};
    EXPECT_EQ(window.keys(), keys);
    ASSERT_EQ(window.side()->buttons().size(), 11u);
    ASSERT_EQ(window.pages()->count(), 11);
    // Button, title and page must agree at the same index, and only the first button is checked.
    // Each key is then tied to its concrete page class. A key that matches none of the branches
    // falls through to the failure at the end, so a new built-in page has to be added here as well
    // as to the two lists.
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(window.side()->buttons()[std::size_t(i)]->text(), titles[i]);
        EXPECT_EQ(window.side()->buttons()[std::size_t(i)]->isChecked(), i == 0);
        QWidget* page = window.pages()->widget(i);
        if (keys[i] == QLatin1String("tools")) {
            EXPECT_NE(dynamic_cast<tools_page::ToolsPage*>(page), nullptr);
            continue;
        }
        if (keys[i] == QLatin1String("home")) {
            EXPECT_NE(dynamic_cast<pages::HomePage*>(page), nullptr);
            continue;
        }
        if (keys[i] == QLatin1String("health")) {
            EXPECT_NE(dynamic_cast<pages::HealthPage*>(page), nullptr);
            continue;
        }
        if (keys[i] == QLatin1String("organizer")) {
            EXPECT_NE(dynamic_cast<pages::OrganizerPage*>(page), nullptr);
            continue;
        }
        if (keys[i] == QLatin1String("history")) {
            EXPECT_NE(dynamic_cast<pages::HistoryPage*>(page), nullptr);
            continue;
        }
        if (keys[i] == QLatin1String("playlists")) {
            EXPECT_NE(dynamic_cast<pages::PlaylistPage*>(page), nullptr);
            continue;
        }
        if (keys[i] == QLatin1String("themes")) {
            EXPECT_NE(dynamic_cast<pages::ThemesPage*>(page), nullptr);
            continue;
        }
        if (keys[i] == QLatin1String("support")) {
            EXPECT_NE(dynamic_cast<pages::SupportPage*>(page), nullptr);
            continue;
        }
        if (keys[i] == QLatin1String("player")) {
            EXPECT_NE(dynamic_cast<player_page::PlayerPage*>(page), nullptr);
            continue;
        }
        if (keys[i] == QLatin1String("trends")) {
            EXPECT_NE(dynamic_cast<pages::TrendsPage*>(page), nullptr);
            continue;
        }
        if (keys[i] == QLatin1String("wishlist")) {
            EXPECT_NE(dynamic_cast<pages::WishlistPage*>(page), nullptr);
            continue;
        }
        ADD_FAILURE() << "an unexpected page: " << keys[i].toStdString();
    }
    EXPECT_EQ(window.pages()->currentWidget(), window.page(QStringLiteral("home")));

    // Nothing of the library was read: the load waits for its 0 ms timer.
    EXPECT_FALSE(window.ready());
    // Null, not empty: nothing is known about duplicates until a load has landed.
    EXPECT_EQ(window.dupe_groups(), nullptr);
    EXPECT_TRUE(services.index()->songs.empty());
    EXPECT_EQ(window.banner_text()->text(), kLoading);
    // A maximum of 0, with the minimum also 0, makes a QProgressBar show a busy indicator without
    // a percentage. The landing later sets it to 1 of 1, a full bar.
    EXPECT_EQ(window.banner_bar()->maximum(), 0);
    EXPECT_EQ(window.tray(), nullptr);
    // Two timers exist after construction: the 0 ms one that starts the load and the 20 s one for
    // the update check. The automatic backup has no timer yet, because it is set only when a load
    // has landed.
    EXPECT_EQ(desktop_.pending(0), 1);
    EXPECT_EQ(desktop_.pending(20000), 1);
    EXPECT_EQ(desktop_.timers.size(), 2u);

    // The registry is filled once per process.
    app::MainWindow second(services);
    // Still 11 and not 22: the second window uses the entries the first one registered.
    EXPECT_EQ(registry::REGISTRY().size(), 11u);
    EXPECT_EQ(second.keys(), keys);

    // An early start of the load leaves the timer nothing to do: one load only.
    QSignalSpy ready(&second, &app::MainWindow::library_ready);
    second.load_library();
    ASSERT_TRUE(ready.wait(20000));
    // The job count is shared by both windows through the services. It has to fall to 0 first, so
    // that the count of 1 after the timers fire can only be the first window's load.
    ASSERT_TRUE(wait_for([&] { return services.jobs().count() == 0; }));
    desktop_.fire(0);  // both windows' timers: only the first window's load starts
    EXPECT_EQ(services.jobs().count(), 1);
    EXPECT_TRUE(wait_for([&] { return window.ready(); }));
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(second.banner_text()->text(), QStringLiteral("\u2713  Library ready: 1 song"));

    // The quiet update check 20 s later.
    desktop_.fire(20000);
    // One entry for each window, and true stands for a quiet check. Choosing the check from the
    // tray menu records false instead.
    EXPECT_EQ(desktop_.checks, std::vector<bool>({true, true}));
}

TEST_F(Shell, TheLoadShowsItsStepsThenLandsInOrder) {
    register_pages();
    services::Services services;
    app::MainWindow window(services);
    ASSERT_EQ(home_->refreshes, 1);  // Home is shown during construction
    // Held by shared pointer and copied into the reader, because the job's thread and this test
    // both use it and either may let go of it last.
    auto gate = std::make_shared<Gate>();
    // The settings pointer tells the reader why it was called: the start-up load passes the
    // settings, a rebuild after a change passes null. Several tests below branch on this to give
    // the two kinds of reading different results.
    window.set_reader_for_tests([gate](worker::Job& job, const config::Json* settings) {
        EXPECT_NE(settings, nullptr);
        job.report(0);
        job.report(1);
        // The job stops here so that the banner can be seen at its second step. Without the gate,
        // the later report or the landing could replace the text before the test looks. Steps
        // count from 0, so report(1) appears as "(2 of 4)".
        gate->wait();
        job.report(3);
        return loaded_with({QStringLiteral("One"), QStringLiteral("Two")}, true);
    });
    QStringList order;
    QObject::connect(&window, &app::MainWindow::library_ready, &window,
                     [&] { order << QStringLiteral("ready"); });
    QObject::connect(&services, &services::Services::index_changed, &window,
                     [&] { order << QStringLiteral("index"); });

    QSignalSpy ready(&window, &app::MainWindow::library_ready);
    desktop_.fire(0);
    ASSERT_TRUE(wait_for([&] {
        return window.banner_text()->text() ==
               QStringLiteral("Loading your library\u2026  Building smart search  (2 of 4)");
    }));
    EXPECT_FALSE(window.ready());
    gate->open();
    ASSERT_TRUE(ready.wait(20000));

    // library_ready comes first and index_changed after it. Both handlers append to one list, so a
    // change of order in the landing shows up here.
    EXPECT_EQ(order, QStringList({"ready", "index"}));
    EXPECT_TRUE(window.ready());
    EXPECT_EQ(services.index()->songs.size(), 2u);
    EXPECT_NE(window.dupe_groups(), nullptr);
    // One refresh from showing Home during construction and one from the landing.
    EXPECT_EQ(home_->refreshes, 2);
    EXPECT_EQ(window.banner_text()->text(), QStringLiteral("\u2713  Library ready: 2 songs"));
    EXPECT_EQ(window.banner_bar()->maximum(), 1);
    EXPECT_EQ(window.banner_bar()->value(), 1);
    EXPECT_EQ(window.banner()->property("state").toString(), QStringLiteral("done"));
    EXPECT_EQ(desktop_.pending(20000), 2);  // the update check and the auto backup
    EXPECT_FALSE(window.banner()->isHidden());
    // The finished banner hides itself by a 3 s timer. A failed load sets no such timer, so its
    // message stays up.
    desktop_.fire(3000);
    EXPECT_TRUE(window.banner()->isHidden());
}

TEST(ShellText, TheReadyLineCountsSongs) {
    // Zero has its own text, which tells a new user what to do next instead of reporting "0
    // songs". One song takes the singular, and larger counts have their thousands separated.
    EXPECT_EQ(app::ready_text(0),
              QStringLiteral("\u2713  Ready. Add your karaoke folders on Home to get started."));
    EXPECT_EQ(app::ready_text(1), QStringLiteral("\u2713  Library ready: 1 song"));
    EXPECT_EQ(app::ready_text(2500), QStringLiteral("\u2713  Library ready: 2,500 songs"));
}

TEST_F(Shell, AFailedLoadSaysWhyAndStillMakesTheWindowReady) {
    register_pages();
    services::Services services;
    app::MainWindow window(services);
    // Long enough to be cut. The banner keeps 150 characters of the error, counting its type:
    // "std::runtime_error: " takes 20 of them, which leaves 130 of the 200 letters. The words
    // "Couldn't load the library: " stand in front and are not counted.
    const std::string reason(200, 'r');
    // Atomic because the reader runs on a job's thread while the test reads the count on the UI
    // thread.
    std::atomic<int> rebuilds{0};
    window.set_reader_for_tests([&](worker::Job&, const config::Json* settings) {
        if (settings) throw std::runtime_error(reason);
        ++rebuilds;
        return loaded_with({QStringLiteral("Later")}, false);
    });
    QSignalSpy swapped(&services, &services::Services::index_changed);
    land(window, desktop_);

    EXPECT_TRUE(window.ready());
    EXPECT_EQ(
        window.banner_text()->text(),
        (QStringLiteral("Couldn't load the library: ") +
         (QStringLiteral("std::runtime_error: ") + QString::fromStdString(reason)).left(150)));
    EXPECT_TRUE(window.banner_bar()->isHidden());
    // A failed load installs no index and refreshes no page: the one refresh counted below is the
    // one from construction. The services keep the empty index they began with.
    EXPECT_EQ(swapped.count(), 0);
    EXPECT_EQ(home_->refreshes, 1);
    EXPECT_EQ(desktop_.pending(20000), 1);  // no auto backup
    EXPECT_EQ(desktop_.pending(3000), 0);   // the banner stays

    // The next change builds a real index.
    window.data_changed();
    ASSERT_TRUE(swapped.wait(20000));
    EXPECT_EQ(rebuilds.load(), 1);
    EXPECT_EQ(services.index()->songs.size(), 1u);
}

// The real reader on a real library: songs counted once however many files they have, groups
// only when there is duplicate data, steps reported only by the start-up load.
TEST_F(Shell, ReadingTheLibraryRegroupsDuplicatesOnlyWithStoredDigests) {
    // Same artist and title, different extension: two rows in the database but one song in the
    // index.
    lib_.add_file(QStringLiteral("/k/Marlo Quennel - Glass Harbour.mp3"));
    lib_.add_file(QStringLiteral("/k/Marlo Quennel - Glass Harbour.mp4"));
    const config::Json settings = config::Json::object();
    std::vector<int> steps;
    // With settings given, the reading is a start-up load and reports its four steps as 0 to 3. No
    // file has a stored digest here and no duplicate check is recorded, so the groups stay null.
    app::Loaded plain =
        app::read_library(lib_.con(), &settings, [&](int i) { steps.push_back(i); });
    EXPECT_EQ(steps, std::vector<int>({0, 1, 2, 3}));
    EXPECT_EQ(plain.index->songs.size(), 1u);
    EXPECT_EQ(plain.groups, nullptr);

    testsupport::FileRow a;
    a.path = QStringLiteral("/k/a/Dup - Song.mp4");
    a.size = 5;
    a.hash = QStringLiteral("ab");
    // The copy keeps the size 5 and the digest "ab" and changes only the path, which is what makes
    // the two files one group of duplicates.
    testsupport::FileRow b = a;
    b.path = QStringLiteral("/k/b/Dup - Song.mp4");
    lib_.add_files({a, b});
    steps.clear();
    // A step callback is passed although the settings are null, so the empty list afterwards shows
    // that a rebuild reports nothing even when somebody listens.
    app::Loaded with_digest =
        app::read_library(lib_.con(), nullptr, [&](int i) { steps.push_back(i); });
    EXPECT_TRUE(steps.empty());
    ASSERT_NE(with_digest.groups, nullptr);
    EXPECT_EQ(with_digest.groups->size(), 1u);

    testsupport::TestLibrary checked;
    checked.add_file(QStringLiteral("/k/Solo - Song.mp3"));
    // Marks the library as checked for duplicates though it holds none. The result is then an
    // empty list and not null, so the window can tell "checked, none found" from "never checked".
    db::set_meta(checked.con(), QStringLiteral("dupes_checked"), std::int64_t{1});
    app::Loaded after_check = app::read_library(checked.con(), nullptr);
    ASSERT_NE(after_check.groups, nullptr);
    EXPECT_TRUE(after_check.groups->empty());
}

// Changes made while a rebuild runs fold into one more; a result of an older generation is
// dropped whenever it lands, and only the newest is installed.
TEST_F(Shell, OnlyTheNewestRebuildIsInstalled) {
    register_pages();
    services::Services services;
    app::MainWindow window(services);
    // One gate for each rebuild the test expects. A third call of the reader would make gates.at
    // throw instead of passing unnoticed.
    std::vector<std::shared_ptr<Gate>> gates = {std::make_shared<Gate>(), std::make_shared<Gate>()};
    std::atomic<int> calls{0};
    window.set_reader_for_tests([&](worker::Job&, const config::Json* settings) {
        if (settings) return loaded_with({QStringLiteral("Start")}, true);
        const int call = calls++;
        gates.at(std::size_t(call))->wait();
        return call == 0 ? loaded_with({QStringLiteral("Stale")}, true)
                         : loaded_with({QStringLiteral("Newest")}, false);
    });

    // Until the start-up load has landed, a change neither raises the generation nor refreshes
    // Home. The load itself has yet to read the library.
    window.data_changed();  // before the load: nothing at all
    EXPECT_EQ(window.generation(), 0u);
    EXPECT_EQ(home_->refreshes, 1);
    land(window, desktop_);
    const app::DupeGroups start_groups = window.dupe_groups();
    ASSERT_NE(start_groups, nullptr);
    const std::shared_ptr<const search::Index> start_index = services.index();
    const int refreshed = home_->refreshes;

    QSignalSpy swapped(&services, &services::Services::index_changed);
    // The first call starts a rebuild as generation 1. The other two raise the generation to 2 and
    // 3 while that rebuild is held, and together they leave one more rebuild to run afterwards,
    // not two.
    for (int i = 0; i < 3; ++i) window.data_changed();
    EXPECT_EQ(home_->refreshes, refreshed + 3);  // at once, each time
    EXPECT_EQ(window.generation(), 3u);
    // Wait until the first rebuild is inside the reader, so that the pick below is made while a
    // rebuild is under way. It is recorded against the start index and has to survive that index
    // being replaced.
    ASSERT_TRUE(wait_for([&] { return calls.load() == 1; }));
    services.picked(QStringLiteral("start"),
                    start_index->search(QStringLiteral("start")).front()->key());

    gates[0]->open();  // generation 1 lands and is dropped; the folded change starts
    // The second rebuild begins only after the first has landed, so by now the stale result has
    // been judged: its generation 1 is behind the window's 3. The same index object still being in
    // place proves that it was dropped.
    ASSERT_TRUE(wait_for([&] { return calls.load() == 2; }));
    EXPECT_EQ(swapped.count(), 0);
    EXPECT_EQ(services.index(), start_index);
    gates[1]->open();
    ASSERT_TRUE(swapped.wait(20000));
    EXPECT_EQ(calls.load(), 2);
    // Three refreshes from the three changes and one from installing the newest index. The dropped
    // result adds none.
    EXPECT_EQ(home_->refreshes, refreshed + 4);
    EXPECT_EQ(services.index()->search(QStringLiteral("newest")).size(), 1u);
    EXPECT_EQ(services.index()->picks->size(), 1u);  // the pick made meanwhile carried over
    EXPECT_EQ(window.dupe_groups(), start_groups);   // no duplicate data: the groups stay
    // The replaced index is still whole for whoever holds it.
    EXPECT_EQ(start_index->search(QStringLiteral("start")).size(), 1u);

    // A result of an older generation landing late changes nothing.
    EXPECT_FALSE(window.rebuild_landed(2, loaded_with({QStringLiteral("Late")}, true)));
    EXPECT_TRUE(services.index()->search(QStringLiteral("late")).empty());
    EXPECT_TRUE(window.rebuild_landed(3, loaded_with({QStringLiteral("Again")}, true)));
    EXPECT_NE(window.dupe_groups(), start_groups);
}

TEST_F(Shell, FailuresOfTheWindowsOwnWorkAreToldToTheUser) {
    register_pages();
    // Set before the window is built, because the window makes its tray during construction. With
    // a tray, failures arrive as tray messages; without one they go to the banner.
    desktop_.has_tray = true;
    services::Services services;
    app::MainWindow window(services);
    // Watching is switched on in the settings, so the landing builds the Inbox tool without the
    // user opening it. The builder put in below throws, which stands for a watch that cannot
    // start. The load itself still completes.
    services.settings().values()["inbox"] = {{"watch", true}};
    int inbox_built = 0;
    window.tools().use_tools(
        {{QStringLiteral("inbox"), QStringLiteral("x"), QStringLiteral("Inbox"),
          QStringLiteral("line"), [&](services::Services&, app::Shell&) -> QWidget* {
              ++inbox_built;
              throw std::runtime_error("the Inbox folder is gone");
          }}});
    window.set_reader_for_tests([](worker::Job&, const config::Json* settings) {
        if (!settings) throw std::runtime_error("disk gone");
        return loaded_with({QStringLiteral("One")}, false);
    });
    land(window, desktop_);
    EXPECT_EQ(inbox_built, 1);
    ASSERT_EQ(desktop_.messages.size(), 1u);
    EXPECT_EQ(desktop_.messages[0].first, QStringLiteral("Velmora Library"));
    EXPECT_EQ(
        desktop_.messages[0].second,
        QStringLiteral("Couldn't start watching your Inbox folder: the Inbox folder is gone"));

    // Kept to show that a failed rebuild leaves the very same index object in place, so search
    // goes on with what was last read.
    const auto before = services.index();
    window.data_changed();
    ASSERT_TRUE(wait_for([&] { return desktop_.messages.size() == 2; }));
    EXPECT_EQ(desktop_.messages[1].second,
              QStringLiteral("Couldn't update the library after the last change: "
                             "std::runtime_error: disk gone"));
    EXPECT_EQ(services.index(), before);

    // The weekly backup fails on a data folder where its folder cannot be made.
    lib_.dir().write(QStringLiteral("Backups"), "not a folder");
    desktop_.fire(20000);
    ASSERT_TRUE(wait_for([&] { return desktop_.messages.size() == 3; }));
    EXPECT_TRUE(desktop_.messages[2].second.startsWith(
        QStringLiteral("Couldn't make this week's automatic backup: ")));
    // The next attempt is set a day ahead, 24 x 60 x 60 x 1000 = 86,400,000 ms, after a failure
    // just as after a success. One bad day does not end the backups.
    EXPECT_EQ(desktop_.pending(24 * 60 * 60 * 1000), 1);  // asked again tomorrow
}

TEST_F(Shell, WithoutATrayAFailureStaysOnTheBanner) {
    register_pages();
    services::Services services;
    app::MainWindow window(services);
    // An empty library is enough: the load lands with the ready text for 0 songs, which starts the
    // 3 s timer that matters at the end of this test.
    window.set_reader_for_tests(
        [](worker::Job&, const config::Json*) { return loaded_with({}, false); });
    land(window, desktop_);
    EXPECT_EQ(window.banner_text()->text(),
              QStringLiteral("\u2713  Ready. Add your karaoke folders on Home to get started."));
    lib_.dir().write(QStringLiteral("Backups"), "not a folder");
    desktop_.fire(20000);
    ASSERT_TRUE(wait_for([&] {
        return window.banner_text()->text().startsWith(
            QStringLiteral("Couldn't make this week's automatic backup: "));
    }));
    EXPECT_TRUE(window.banner_bar()->isHidden());
    // That timer was set for the ready line and is still pending when the failure takes over the
    // banner. It must hide only the text it was set for, or the user could miss the failure.
    desktop_.fire(3000);  // the ready line's hiding leaves the failure up
    EXPECT_FALSE(window.banner()->isHidden());
}

TEST_F(Shell, TheWeeklyBackupIsWrittenAndCheckedAgainDaily) {
    register_pages();
    services::Services services;
    app::MainWindow window(services);
    land(window, desktop_);
    // Fires both 20 s timers, the update check and the backup. The zip is written by a background
    // job, so the test waits for the file, whose name ends in today's date as year-month-day.
    desktop_.fire(20000);
    const QString zip =
        lib_.dir().file(QStringLiteral("Backups/Auto backup ") +
                        QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".zip"));
    ASSERT_TRUE(wait_for([&] { return QFileInfo::exists(zip); }));
    EXPECT_TRUE(desktop_.messages.empty());
    EXPECT_EQ(desktop_.pending(24 * 60 * 60 * 1000), 1);
}

// Records what the window tells the user in message boxes, and what had happened by then.
class RecordingDialogs : public dialogs::Dialogs {
public:
    // Called from inside inform, after the message is stored, so a test can record the state of
    // the window at the very moment the user would see the box.
    std::function<void()> on_inform;
    std::vector<std::pair<QString, QString>> informed;
    // The questions are answered as if the user cancelled: no path, no consent. A test using these
    // dialogs therefore cannot set off a file operation by way of a prompt.
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    bool ask(QWidget*, const QString&, const QString&) override { return false; }
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    void inform(QWidget*, const QString& title, const QString& text, bool) override {
        informed.emplace_back(title, text);
        if (on_inform) on_inform();
    }
};

TEST_F(Shell, ARestoreIsShownAfterTheRefreshAndBeforeTheBackupAndInbox) {
    // A backup staged as the Backup page leaves it.
    TempDir saved;
    const QString zip = saved.file(QStringLiteral("backup.zip"));
    // Makes the backup from the current data folder and stages it in the same folder. Staging has
    // to come before the Services below, because constructing them is what applies a staged
    // restore.
    backup::make(zip);
    backup::stage_restore(zip);

    register_pages();
    services::Services services;
    app::MainWindow window(services);
    services.settings().values()["inbox"] = {{"watch", true}};
    window.tools().use_tools(
        {{QStringLiteral("inbox"), QStringLiteral("x"), QStringLiteral("Inbox"),
          QStringLiteral("line"),
          [](services::Services&, app::Shell&) -> QWidget* { return new QLabel; }}});
    RecordingDialogs dialogs;
    dialogs::install(&dialogs);
    // The starting values are ones the checks reject, so the test fails if the message box never
    // appears: -1 matches neither count, and true contradicts the check that the Inbox was not
    // built yet.
    int refreshed_then = -1;
    int backups_then = -1;
    bool inbox_then = true;
    dialogs.on_inform = [&] {
        refreshed_then = home_->refreshes;
        backups_then = desktop_.pending(20000);
        inbox_then = window.tools().made(QStringLiteral("inbox")) != nullptr;
    };
    land(window, desktop_);

    ASSERT_EQ(dialogs.informed.size(), 1u);
    EXPECT_EQ(dialogs.informed[0].first, QStringLiteral("Restore"));
    EXPECT_TRUE(dialogs.informed[0].second.startsWith(QStringLiteral("Restored your backup")));
    // Home was refreshed in construction and again by the landing, so the user reads the message
    // over pages that already show the restored library.
    EXPECT_EQ(refreshed_then, 2);
    EXPECT_EQ(backups_then, 1);  // only the update check so far
    EXPECT_FALSE(inbox_then);
    EXPECT_EQ(desktop_.pending(20000), 2);
    // Built so that watching can begin, but not brought on screen.
    ASSERT_NE(window.tools().made(QStringLiteral("inbox")), nullptr);
    EXPECT_FALSE(window.tools().made(QStringLiteral("inbox"))->isVisible());
    // The message is handed out once. The window took it for the box, so a second taking finds
    // nothing and the user is not told twice.
    EXPECT_TRUE(services.take_restore_message().isEmpty());
}

TEST_F(Shell, ARefreshThatFailsIsLoggedWithItsTraceAndStartUpGoesOn) {
    register_pages();
    services::Services services;
    app::MainWindow window(services);
    window.set_reader_for_tests([](worker::Job&, const config::Json*) {
        return loaded_with({QStringLiteral("A")}, false);
    });
    // Set only after construction, since building the window refreshes Home too. The error is thus
    // raised within the landing, which is also all that the captured output covers.
    home_->fail = true;
    testing::internal::CaptureStderr();
    land(window, desktop_);
    const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(window.ready());
    // The failing call is counted as well, which shows that the landing did reach the page.
    EXPECT_EQ(home_->refreshes, 2);
    // The leading line break requires the error to start a line of its own in the log, as the last
    // part of a trace. The next check wants the throwing function named in that trace.
    EXPECT_TRUE(
        err.contains(QStringLiteral("\nstd::runtime_error: the page could not be refreshed")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("CountingPage::refresh"))) << err.toStdString();
    EXPECT_EQ(desktop_.pending(20000), 2);  // the landing went on to the backup timer
}

TEST_F(Shell, PagesSwitchQuickFindFindsThePlayerAndTheTrayOffersItsThreeEntries) {
    register_pages();
    desktop_.has_tray = true;
    services::Services services;
    app::MainWindow window(services);
    window.show();
    // A box has keyboard focus only in the active window, so the focus check further down needs
    // the window to be active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Collects every checked button and not just the first, so two pages marked at once would be
    // noticed, as would none.
    const auto checked = [&] {
        QStringList out;
        for (nav::NavButton* b : window.side()->buttons())
            if (b->isChecked()) out << b->key();
        return out;
    };
    EXPECT_EQ(window.side()->buttons()[2]->text(), QStringLiteral("Other  \u00b7  soon"));

    window.show_page(QStringLiteral("other"));
    EXPECT_EQ(checked(), QStringList({"other"}));
    EXPECT_EQ(home_->refreshes, 1);
    window.show_page(QStringLiteral("nowhere"));  // the first page, nothing checked or refreshed
    EXPECT_EQ(window.pages()->currentWidget(), home_);
    EXPECT_TRUE(checked().isEmpty());
    EXPECT_EQ(home_->refreshes, 1);
    window.show_page(QStringLiteral("home"));
    EXPECT_EQ(home_->refreshes, 2);

    // Ctrl+Space: the Player with its search text selected and the keyboard in its box.
    player_->box->setText(QStringLiteral("glass"));
    auto* shortcut = window.findChild<QShortcut*>();
    ASSERT_NE(shortcut, nullptr);
    EXPECT_EQ(shortcut->key(), QKeySequence(QStringLiteral("Ctrl+Space")));
    // The signal is sent directly, which tests what the shortcut does without depending on how the
    // platform delivers key presses. The key itself is checked just above.
    Q_EMIT shortcut->activated();
    EXPECT_EQ(window.pages()->currentWidget(), player_);
    EXPECT_EQ(checked(), QStringList({"player"}));
    EXPECT_EQ(player_->box->selectedText(), QStringLiteral("glass"));
    EXPECT_TRUE(player_->box->hasFocus());

    // The update check asks whether music plays when it needs to know.
    window.check_updates(true);
    ASSERT_EQ(desktop_.checks, std::vector<bool>({true}));
    EXPECT_FALSE(desktop_.is_busy());
    player_->playing = true;
    EXPECT_TRUE(desktop_.is_busy());
    EXPECT_TRUE(window.music_playing());

    ASSERT_NE(window.tray(), nullptr);
    ASSERT_NE(desktop_.menu, nullptr);
    const auto actions = desktop_.menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Open"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Check for updates\u2026"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Quit"));
    actions[1]->trigger();
    EXPECT_EQ(desktop_.checks, std::vector<bool>({true, false}));  // the tray's check speaks up
    // Minimized first, so that "Open" has something to undo: it must restore the window and not
    // merely leave it visible.
    window.showMinimized();
    actions[0]->trigger();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
}

// The program's own start builds the first page with the window and the others after its first
// paint; a page is there whenever it is asked for before then: looked up, shown, wanted for its
// role, or when the start-up load lands (every page then sees the library arrive).
TEST_F(Shell, PagesBuiltAfterTheFirstPaintAreThereWhenAskedFor) {
    int others = 0;
    registry::register_feature({QStringLiteral("home"), QStringLiteral("Home"),
                                [this](services::Services&, app::Shell& shell) -> QWidget* {
                                    return app::offered(shell, home_ = new CountingPage);
                                },
                                true, 10});
    registry::register_feature({QStringLiteral("player"), QStringLiteral("Player"),
                                [this](services::Services&, app::Shell& shell) -> QWidget* {
                                    return app::offered(shell, player_ = new FakePlayer);
                                },
                                true, 20});
    registry::register_feature({QStringLiteral("other"), QStringLiteral("Other"),
                                [&others](services::Services&, app::Shell&) -> QWidget* {
                                    // Counts how often the page is built, and the name set below
                                    // identifies the real page in its slot later. Both are needed
                                    // because this page has no pointer in the fixture.
                                    ++others;
                                    auto* page = new QWidget;
                                    page->setObjectName(QStringLiteral("other"));
                                    return page;
                                },
                                true, 30});
    using Ask = std::function<void(app::MainWindow&)>;
    // Four ways of needing the Player before the window has painted. Each runs against a fresh
    // window in the loop below, so none can profit from a page that another has already built.
    const std::vector<std::pair<const char*, Ask>> asks = {
        {"looked up",
         [](app::MainWindow& w) { EXPECT_NE(w.page(QStringLiteral("player")), nullptr); }},
        {"shown",
         [](app::MainWindow& w) {
             w.show_page(QStringLiteral("player"));
             EXPECT_EQ(w.side()->buttons()[1]->isChecked(), true);
         }},
        {"its role", [](app::MainWindow& w) { EXPECT_NE(w.player(), nullptr); }},
        {"the load lands",
         [this](app::MainWindow& w) {
             bool all_there = false;
             // Looked at inside the signal handler, because pages built just after library_ready
             // would be too late: listeners may expect every page to be there when it comes.
             QObject::connect(&w, &app::MainWindow::library_ready, &w,
                              [&] { all_there = w.pages_built(); });
             land(w, desktop_);
             EXPECT_TRUE(all_there);
         }},
    };
    for (const auto& [how, ask] : asks) {
        SCOPED_TRACE(how);
        home_ = nullptr;
        player_ = nullptr;
        others = 0;
        // The fake desktop outlives each round's window. Its timers from the last round are
        // removed so that firing the 0 ms timer starts only the load of the window under test.
        desktop_.timers.clear();
        services::Services services;
        app::MainWindow window(services, app::MainWindow::Pages::after_first_paint);
        ASSERT_NE(home_, nullptr);
        EXPECT_EQ(player_, nullptr);
        EXPECT_FALSE(window.pages_built());
        EXPECT_EQ(window.keys(), QStringList({"home", "player", "other"}));
        // All three places exist from the start although one page is built. A page built later
        // takes its own slot, so indexes and buttons keep matching and the count stays at 3.
        EXPECT_EQ(window.pages()->count(), 3);
        EXPECT_EQ(window.pages()->currentWidget(), home_);

        ask(window);
        ASSERT_NE(player_, nullptr);
        EXPECT_EQ(window.pages()->widget(1), player_);
        EXPECT_EQ(window.page(QStringLiteral("player")), player_);
        EXPECT_EQ(window.player(), player_);
        EXPECT_EQ(window.pages()->count(), 3);
        // Compared as text through string_view, since comparing two char pointers would compare
        // addresses.
        const bool shown = std::string_view(how) == "shown";
        // The cast is needed because the two page pointers have different types, and the
        // conditional needs a common one. Only "shown" may change the current page; building a
        // page for another reason leaves Home in front.
        EXPECT_EQ(window.pages()->currentWidget(), shown ? static_cast<QWidget*>(player_) : home_);

        // Once the window has painted, the rest follow on their own, each built once.
        window.show();
        ASSERT_TRUE(wait_for([&] { return window.pages_built(); }));
        // Also holds in the round where the landing had already built every page: the work after
        // the first paint must pass over those that exist.
        EXPECT_EQ(others, 1);
        EXPECT_EQ(window.pages()->widget(2)->objectName(), QStringLiteral("other"));
        EXPECT_EQ(window.pages()->widget(0), home_);
        EXPECT_EQ(window.pages()->currentWidget(), shown ? static_cast<QWidget*>(player_) : home_);
    }
}

TEST_F(Shell, WithoutAPlayerQuickFindDoesNothingAndNothingPlays) {
    register_pages(false);
    services::Services services;
    app::MainWindow window(services);
    window.show_page(QStringLiteral("other"));
    window.quick_find();
    EXPECT_EQ(window.pages()->currentWidget(), window.page(QStringLiteral("other")));
    EXPECT_FALSE(window.music_playing());
    // A page registered as the Player without the Player's side plays nothing either.
    registry::reset_for_test();
    registry::register_feature(
        {QStringLiteral("player"), QStringLiteral("Player"),
         [](services::Services&, app::Shell&) -> QWidget* { return new QWidget; }});
    app::MainWindow plain(services);
    plain.quick_find();
    EXPECT_EQ(plain.pages()->currentWidget(), plain.page(QStringLiteral("player")));
    EXPECT_FALSE(plain.music_playing());
}

TEST(MainWindow, ServicesApplyAStagedRestoreBeforeTheyReadTheDataFolder) {
    // A backup whose settings name a library folder, staged as the Backup page leaves it.
    TempDir old_data;
    // backup::make reads whatever data folder is set at that moment, so the override has to come
    // first. The zip is kept in a third folder, apart from both the old and the new data.
    config::override_data_dir(old_data.path());
    old_data.write(QStringLiteral("settings.json"), R"({"library_folders": ["/songs/restored"]})");
    TempDir saved;
    const QString zip = saved.file(QStringLiteral("backup.zip"));
    backup::make(zip);

    TempDir data;
    // From here on the new folder is current. Its settings name a different library folder, so the
    // value read at the end shows which file won: "/songs/restored" can only have come from the
    // backup.
    config::override_data_dir(data.path());
    data.write(QStringLiteral("settings.json"), R"({"library_folders": ["/songs/current"]})");
    backup::stage_restore(zip);

    services::Services services;
    app::MainWindow window(services);
    EXPECT_EQ(config::get_text_list(services.settings().values(), "library_folders"),
              QStringList{QStringLiteral("/songs/restored")});
    // The staged file is gone once applied, so the next start does not restore it over newer
    // changes.
    EXPECT_FALSE(data.exists(QStringLiteral("restore-pending.zip")));
    EXPECT_EQ(services.db_path(), config::DB_PATH());
    EXPECT_TRUE(QFileInfo::exists(config::DB_PATH()));
    EXPECT_EQ(db::get_meta(db::connect(services.db_path()), QStringLiteral("no_mac_sidecars"), {}),
              QStringLiteral("1"));
    EXPECT_TRUE(data.exists(QStringLiteral("My shorthand.txt")));
    EXPECT_TRUE(services.take_restore_message().startsWith(QStringLiteral("Restored your backup")));
}

// The library is read in the background with the real reader: names stored before a change of
// the file-name reader are read again, and the songs become searchable once `library_ready`
// has come.
TEST(MainWindow, LoadsTheLibraryIntoTheSearchIndex) {
    testsupport::TestLibrary lib;
    config::override_data_dir(lib.dir().path());
    lib.add_file(QStringLiteral("/k/Marlo Quennel - Glass Harbour.mp3"), 10, 1);

    services::Services services;
    // No fake desktop is installed in this test, so the 0 ms timer is a real one. It cannot fire
    // before the event loop turns, which first happens in the wait below and leaves time to
    // connect the spies and look at the empty index.
    app::MainWindow window(services);
    QSignalSpy ready(&window, &app::MainWindow::library_ready);
    QSignalSpy swapped(&services, &services::Services::index_changed);
    const std::shared_ptr<const search::Index> empty = services.index();
    EXPECT_TRUE(empty->search(QStringLiteral("glass harbour")).empty());

    ASSERT_TRUE(ready.wait(20000));
    EXPECT_TRUE(window.ready());
    EXPECT_EQ(swapped.count(), 1);
    // The words come from the artist and the title, and the second is cut short: "glas" finds
    // "Glass".
    const auto found = services.index()->search(QStringLiteral("quennel glas"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front()->artist(), QStringLiteral("Marlo Quennel"));
    EXPECT_EQ(found.front()->title(), QStringLiteral("Glass Harbour"));
    // The index held from before the load is still empty. Loading swaps in a new index and does
    // not fill the old one, so a reader holding the old one never sees it change.
    EXPECT_TRUE(empty->search(QStringLiteral("glass harbour")).empty());
    EXPECT_EQ(window.banner_text()->text(), QStringLiteral("\u2713  Library ready: 1 song"));
}

}  // namespace

using testsupport::layout_faults;

// The window's least size comes from its pages' layouts and stays within 900 x 600; at it, at a
// size a window system might force (640 x 480, which the window refuses) and at 1920 x 1080,
// every built page shows its texts whole and nothing drawn over anything else.
TEST_F(Shell, EveryPageFitsFromTheLeastWindowSizeUp) {
    style::set_theme(style::DEFAULT_THEME);
    qApp->setStyleSheet(style::qss());
    // A guard that clears the style sheet on every way out of the test. A shared_ptr runs its
    // deleter even for a null pointer, which a unique_ptr would not. Declared before the services
    // and the window, it acts after both are destroyed, and the style does not carry over into
    // other tests.
    const std::shared_ptr<void> unstyle(nullptr, [](void*) { qApp->setStyleSheet(QString()); });
    services::Services services;
    app::MainWindow window(services);
    window.show();
    land(window, desktop_);
    const QSize least = window.minimumSize();
    EXPECT_GE(least.width(), 600);
    EXPECT_GE(least.height(), 400);
    EXPECT_LE(least.width(), 900);
    EXPECT_LE(least.height(), 600);
    for (const QSize size : {QSize(640, 480), least, QSize(900, 600), QSize(1920, 1080)}) {
        window.resize(size);
        // Each side is raised to the least size by itself. With a least size of, say, 800 x 560,
        // asking for 640 x 480 gives 800 x 560, while 900 x 600 is taken as asked.
        EXPECT_EQ(window.size(), size.expandedTo(least));
        for (const QString& key : window.keys()) {
            window.show_page(key);
            // Lets the layout and paint events caused by the resize and the page switch take
            // effect, so that the positions measured next are the final ones.
            QCoreApplication::processEvents();
            const QStringList faults = layout_faults(&window);
            EXPECT_TRUE(faults.isEmpty())
                << key.toStdString() << " at " << size.width() << "x" << size.height() << ": "
                << faults.join(QStringLiteral("; ")).toStdString();
        }
    }
    // Each show of a page may start its work (a filing preview, and a job letting go of the
    // one before): it ends, and its jobs are gone, before the window.
    EXPECT_TRUE(QTest::qWaitFor([] { return worker::live_threads() == 0; }, 30000));
    QCoreApplication::processEvents();
    // processEvents alone does not carry out deleteLater requests made outside a running event
    // loop. Sending the deferred deletions by hand, for all objects, removes finished jobs while
    // the window and services still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
