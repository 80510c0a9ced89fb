#include "ui/pages/home/home.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVariantAnimation>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/health.h"
#include "core/library/keep.h"
#include "core/library/scanner.h"
#include "core/library/search.h"
#include "support/fake_shell.h"
#include "support/layout_counter.h"
#include "support/song_files.h"
#include "support/tempdir.h"
#include "ui/pages/card.h"
#include "ui/pages/health/health.h"
#include "ui/pages/helpers.h"
#include "ui/pages/home/pace.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"

namespace {

using testsupport::TempDir;

// Answers the page's questions as a test sets them up, and remembers what was asked.
class RecordingDialogs : public dialogs::Dialogs {
public:
    QStringList folders;  // the chooser's answers, in turn ("" when they run out)
    bool yes = false;
    int choosers = 0;
    QString chooser_title;
    QStringList asked;
    struct Told {
        QString title, text;
        bool warning;
    };
    std::vector<Told> told;

    QString choose_folder(QWidget*, const QString& title, const QString&) override {
        ++choosers;
        chooser_title = title;
        return folders.isEmpty() ? QString() : folders.takeFirst();
    }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    bool ask(QWidget*, const QString& title, const QString& text) override {
        asked.append(title + QStringLiteral("\n") + text);
        return yes;
    }
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    void inform(QWidget*, const QString& title, const QString& text, bool warning) override {
        told.push_back({title, text, warning});
    }
};

// Writes a small library under `dir`/`root`: two MP3+CDG pairs, a zip holding a pair, an empty
// MP3 (broken) and an exact copy of the first pair in another folder. Returns the number of
// library files.
int write_library(const TempDir& dir, const QString& root) {
    using namespace testsupport;
    const QByteArray first = music_bytes(200000);
    const QByteArray lyrics = cdg_bytes(300);
    dir.write(root + QStringLiteral("/Pop/Marlo Quennel - Glass Harbour.mp3"), first);
    dir.write(root + QStringLiteral("/Pop/Marlo Quennel - Glass Harbour.cdg"), lyrics);
    dir.write(root + QStringLiteral("/Pop/Tessa Vant - Paper Lanterns.mp3"), music_bytes(230000));
    dir.write(root + QStringLiteral("/Pop/Tessa Vant - Paper Lanterns.cdg"), cdg_bytes(310));
    dir.write(root + QStringLiteral("/Zips/Orin Blake - Northern Line.zip"),
              zip_bytes({{"Orin Blake - Northern Line.mp3", music_bytes(150000)},
                         {"Orin Blake - Northern Line.cdg", cdg_bytes(200)}}));
    dir.write(root + QStringLiteral("/Broken/Dana Lune - Empty Rooms.mp3"), QByteArray());
    dir.write(root + QStringLiteral("/Copies/Marlo Quennel - Glass Harbour.mp3"), first);
    dir.write(root + QStringLiteral("/Copies/Marlo Quennel - Glass Harbour.cdg"), lyrics);
    return 8;
}

std::int64_t count_rows(const QString& db_path, const QString& where = QStringLiteral("1")) {
    db::Statement st =
        db::connect(db_path).prepare(QStringLiteral("SELECT COUNT(*) FROM files WHERE ") + where);
    const std::int64_t n = st.step() ? st.int64(0) : -1;
    st.reset();
    return n;
}

checkup::ScanReport listing(std::int64_t seen, std::int64_t checked, std::int64_t broken,
                            std::int64_t warn, const QString& folder = {}) {
    checkup::ScanReport r;
    r.pass = checkup::ScanReport::Pass::Listing;
    r.done = seen;
    r.checked = checked;
    r.broken = broken;
    r.warn = warn;
    r.folder = folder;
    return r;
}
checkup::ScanReport opening(std::int64_t done, std::int64_t total, std::int64_t broken,
                            std::int64_t warn, const QString& folder = {}) {
    checkup::ScanReport r;
    r.pass = checkup::ScanReport::Pass::Opening;
    r.done = done;
    r.total = total;
    r.broken = broken;
    r.warn = warn;
    r.folder = folder;
    return r;
}
checkup::ScanReport copies(std::int64_t done, std::int64_t total) {
    checkup::ScanReport r;
    r.pass = checkup::ScanReport::Pass::Copies;
    r.done = done;
    r.total = total;
    return r;
}

bool settle(int ms = 30000) {
    return QTest::qWaitFor([] { return worker::live_threads() == 0; }, ms);
}

class HomeTest : public ::testing::Test {
protected:
    HomeTest() {
        config::override_data_dir(data.path());
        dialogs::install(&dialogs);
    }
    ~HomeTest() override {
        // Every job ended and let go of, so none outlives the services that hold it.
        settle();
        if (services) {
            EXPECT_TRUE(QTest::qWaitFor([this] { return services->jobs().count() == 0; }, 10000));
        }
        home = nullptr;
        page.reset();
        window.reset();
        shell.reset();
        services.reset();
        dialogs::install(nullptr);
    }

    void write_settings(const QByteArray& json) {
        data.write(QStringLiteral("settings.json"), json);
    }

    // Home alone on services over a fresh data folder and the recording shell; `load` marks the
    // library loaded and refreshes the page, as the window does once its start-up load lands.
    void open(bool load = true) {
        services = std::make_unique<services::Services>();
        shell = std::make_unique<testsupport::RecordingShell>(*services);
        page = std::make_unique<pages::HomePage>(*services, *shell);
        home = page.get();
        if (load) loaded();
    }
    void loaded() {
        services->library().set_ready();
        home->refresh();
    }
    // The main window with its pages, Home on screen, once the start-up load of the library has
    // landed: for the roads that follow a scan into the search index and the refreshes the
    // window asks of the page on screen.
    void open_window() {
        services = std::make_unique<services::Services>();
        window = std::make_unique<app::MainWindow>(*services);
        home = qobject_cast<pages::HomePage*>(window->page(QStringLiteral("home")));
        ASSERT_NE(home, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([this] { return window->ready(); }, 20000));
    }
    services::Library& library() { return services->library(); }

    QStringList folders_setting() {
        return config::get_text_list(services->settings().values(), "library_folders");
    }
    QStringList skip_setting() {
        return config::get_text_list(services->settings().values(), "scan_skip");
    }
    // What settings.json on disk holds under `key`.
    QStringList saved(const char* key) {
        const auto json = config::parse_settings(data.read(QStringLiteral("settings.json")));
        return json ? config::get_text_list(*json, key) : QStringList{QStringLiteral("<none>")};
    }
    QStringList rows() {
        QStringList out;
        for (int i = 0; i < home->folders()->count(); ++i) {
            const QListWidgetItem* item = home->folders()->item(i);
            out.append(item->text() + (item->checkState() == Qt::Checked ? "  [x]" : "  [ ]"));
        }
        return out;
    }
    void click(const char* name) {
        auto* button = home->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    bool wait_status(const QString& start, int ms = 30000) {
        return QTest::qWaitFor([&] { return home->status()->text().startsWith(start); }, ms);
    }

    TempDir data;
    TempDir songs;
    RecordingDialogs dialogs;
    std::unique_ptr<services::Services> services;
    std::unique_ptr<testsupport::RecordingShell> shell;
    std::unique_ptr<pages::HomePage> page;
    std::unique_ptr<app::MainWindow> window;
    pages::HomePage* home = nullptr;
};

// ---- Library folders ---------------------------------------------------------------------------

TEST_F(HomeTest, AFolderIsAddedOnceInTidyFormAndAWholeDriveIsRefused) {
    open(false);
    const QString songs_dir = songs.path() + QStringLiteral("/Karaoke");
    dialogs.folders = {QString(), QStringLiteral("/"), songs_dir + QStringLiteral("//Pop/./"),
                       songs_dir + QStringLiteral("/Pop")};

    click("add_folder");  // cancelled
    EXPECT_EQ(dialogs.chooser_title, QStringLiteral("Pick a karaoke folder"));
    EXPECT_TRUE(folders_setting().isEmpty());

    click("add_folder");  // "/"
    ASSERT_EQ(dialogs.told.size(), 1u);
    EXPECT_EQ(dialogs.told[0].title, QStringLiteral("Pick a folder"));
    EXPECT_EQ(dialogs.told[0].text,
              QStringLiteral("Pick the folder your songs are in, not a whole drive or a Windows "
                             "folder."));
    EXPECT_TRUE(dialogs.told[0].warning);
    EXPECT_TRUE(folders_setting().isEmpty());

    click("add_folder");
    EXPECT_EQ(folders_setting(), QStringList{songs_dir + QStringLiteral("/Pop")});
    EXPECT_EQ(saved("library_folders"), folders_setting());
    EXPECT_EQ(rows(), QStringList{songs_dir + QStringLiteral("/Pop  [x]")});

    click("add_folder");  // the same folder again: nothing added, nothing said
    EXPECT_EQ(folders_setting().size(), 1);
    EXPECT_EQ(dialogs.told.size(), 1u);
    EXPECT_EQ(dialogs.choosers, 4);
}

TEST_F(HomeTest, TicksKeepScanSkipSortedAndSurviveRemovingAndAddingAFolder) {
    write_settings(R"({"library_folders": ["/k/Bravo", "/k/Alpha", "/k/Charlie"]})");
    open(false);
    EXPECT_EQ(rows(), (QStringList{"/k/Bravo  [x]", "/k/Alpha  [x]", "/k/Charlie  [x]"}));
    EXPECT_FALSE(services->settings().values().contains("scan_skip"));

    home->folders()->item(2)->setCheckState(Qt::Unchecked);
    home->folders()->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(skip_setting(), (QStringList{"/k/Alpha", "/k/Charlie"}));
    EXPECT_EQ(saved("scan_skip"), skip_setting());
    home->folders()->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(saved("scan_skip"), QStringList{"/k/Charlie"});

    // A refresh rebuilds the rows without writing anything.
    QSignalSpy saves(&services->settings(), &services::Settings::changed);
    home->refresh();
    EXPECT_EQ(saves.count(), 0);
    EXPECT_EQ(rows(), (QStringList{"/k/Bravo  [x]", "/k/Alpha  [x]", "/k/Charlie  [ ]"}));

    // "Remove" takes the current row's folder; its scan_skip entry stays, so it comes back
    // unticked.
    home->folders()->setCurrentRow(2);
    click("remove_folder");
    EXPECT_EQ(saved("library_folders"), (QStringList{"/k/Bravo", "/k/Alpha"}));
    EXPECT_EQ(saved("scan_skip"), QStringList{"/k/Charlie"});
    dialogs.folders = {QStringLiteral("/k/Charlie")};
    click("add_folder");
    EXPECT_EQ(rows(), (QStringList{"/k/Bravo  [x]", "/k/Alpha  [x]", "/k/Charlie  [ ]"}));

    // With every folder unticked, no scan starts (once the index has let go of the removed
    // folder's files).
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->scan_btn()->isEnabled(); }, 10000));
    for (int i = 0; i < 3; ++i) home->folders()->item(i)->setCheckState(Qt::Unchecked);
    click("primary");
    EXPECT_EQ(home->status()->text(), QStringLiteral("Tick at least one folder to scan."));
    EXPECT_FALSE(home->scanning());
    EXPECT_TRUE(home->scan_btn()->isEnabled());
}

TEST_F(HomeTest, QuickScanWithoutFoldersOpensTheFolderChooserAndStartsNothing) {
    open(false);
    dialogs.folders = {songs.path()};
    click("primary");
    EXPECT_EQ(dialogs.choosers, 1);
    EXPECT_EQ(folders_setting(), QStringList{songs.path()});
    EXPECT_FALSE(home->scanning());
    EXPECT_EQ(services->jobs().count(), 0);
}

// ---- Scans
// ---------------------------------------------------------------------------------------

// Reports as the scan job sends them, read one after the other.
TEST_F(HomeTest, ProgressMessagesMoveTheLineTheStatusAndTheBar) {
    write_settings(R"({"library_folders": ["/k/A"]})");
    open();
    QProgressBar* bar = home->bar();
    bar->setRange(0, 1500);
    bar->show();

    home->progress(listing(1000, 40, 2, 3, QStringLiteral("Pop|Rock")));
    EXPECT_EQ(home->line()->text(), QStringLiteral("Scanning… 1,000 files so far."));
    EXPECT_EQ(home->status()->text(),
              QStringLiteral("1,000 files looked at · 40 checked · Pop|Rock"));
    EXPECT_EQ(bar->value(), 1000);
    EXPECT_FALSE(bar->isHidden());
    home->progress(listing(2000, 40, 2, 3, QStringLiteral("Pop")));
    EXPECT_TRUE(bar->isHidden()) << "more files than the remembered totals";
    home->progress(listing(2001, 40, 2, 3));
    EXPECT_TRUE(bar->isHidden());

    // The first opening message has the index rebuilt, once per scan.
    const std::uint64_t rebuilds = library().generation();
    home->progress(opening(0, 0, 2, 3));
    EXPECT_EQ(library().generation(), rebuilds + 1);
    EXPECT_EQ(home->line()->text(), QStringLiteral("Listed every file. Checking inside 0 of 0…"));
    EXPECT_EQ(home->status()->text(),
              QStringLiteral("Opening each song once to make sure it plays"));
    EXPECT_TRUE(bar->isHidden());
    home->progress(opening(0, 0, 2, 3));
    EXPECT_EQ(library().generation(), rebuilds + 1);
    home->progress(opening(1200, 12345, 5, 6, QStringLiteral("Ballads")));
    EXPECT_EQ(home->line()->text(),
              QStringLiteral("Listed every file. Checking inside 1,200 of 12,345…"));
    EXPECT_EQ(home->status()->text(),
              QStringLiteral("Opening each song once to make sure it plays · Ballads"));
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->maximum(), 12345);
    EXPECT_EQ(bar->value(), 1200);

    home->progress(copies(25, 100));
    EXPECT_EQ(home->status()->text(), QStringLiteral("Comparing possible copies 25 of 100…"));
    EXPECT_EQ(home->line()->text(),
              QStringLiteral("Listed every file. Checking inside 1,200 of 12,345…"));
    EXPECT_EQ(bar->value(), 25);
    home->progress(copies(0, 0));
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(home->status()->text(), QStringLiteral("Looking for extra copies…"));
    checkup::ScanReport deep = listing(7, 3, 0, 0, QStringLiteral("Rock"));
    deep.deep = true;
    home->progress(deep);
    EXPECT_EQ(home->status()->text(), QStringLiteral("7 files looked at · 3 deep-checked · Rock"));
    EXPECT_EQ(home->status()->textFormat(), Qt::PlainText);
}

// The live counters count up from the previous target, 600 ms, only when a number changes.
TEST_F(HomeTest, LiveCountersCountUpToEachNewTally) {
    write_settings(R"({"library_folders": ["/k/A"]})");
    open(false);
    home->progress(listing(10, 0, 4, 0));
    auto* anim = home->c_broken()->findChild<QVariantAnimation*>(QStringLiteral("count"));
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->duration(), 600);
    EXPECT_EQ(anim->startValue().toDouble(), 0.0);
    EXPECT_EQ(anim->endValue().toDouble(), 4.0);
    EXPECT_EQ(home->c_warn()->findChild<QVariantAnimation*>(QStringLiteral("count")), nullptr)
        << "no change, no animation";
    home->progress(listing(20, 0, 1500, 0));
    EXPECT_EQ(anim->startValue().toDouble(), 4.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return anim->state() == QAbstractAnimation::Stopped; }));
    EXPECT_EQ(home->c_broken()->num()->text(), QStringLiteral("1,500"));
    EXPECT_FALSE(home->c_broken()->review()->isHidden());
}

using testsupport::LayoutCounter;

// A scan's reports change the line, the status and the live counts many times a second; with
// the window on screen they repaint those alone and do not lay out the whole window again. (A
// layout of the window's own, on a timer of the page, may still fall among them once: the test
// allows one, far from the one or more per report and per count-up frame a label outside a box
// makes.)
TEST_F(HomeTest, ScanReportsDoNotLayOutTheWholeWindowEachTime) {
    open_window();
    window->resize(1180, 760);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(settle()) << "the start-up health refresh has landed";
    // The cards' counts, and the score's, have counted up.
    const auto counted_up = [this] {
        for (pages::Card* card : {home->c_broken(), home->c_warn()}) {
            auto* anim = card->findChild<QVariantAnimation*>(QStringLiteral("count"));
            if (anim != nullptr && anim->state() != QAbstractAnimation::Stopped) return false;
        }
        auto* score = home->findChild<QVariantAnimation*>(QStringLiteral("score_count"));
        return score == nullptr || score->state() == QAbstractAnimation::Stopped;
    };
    // The first counts show "Review ›" on their cards, and a rise of the score shows its gain
    // beside it for a while: each changes the layout, once, not with every report.
    home->progress(listing(100, 10, 1, 1, QStringLiteral("Pop")));
    ASSERT_TRUE(QTest::qWaitFor(counted_up, 5000));
    auto* gain = home->findChild<QLabel*>(QStringLiteral("gain"));
    ASSERT_NE(gain, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([gain] { return gain->isHidden(); }, 10000));
    ASSERT_TRUE(settle()) << "no health refresh is under way";
    ASSERT_TRUE(QTest::qWaitFor(counted_up, 5000));
    QTest::qWait(50);
    LayoutCounter counter;
    window->installEventFilter(&counter);
    const QString folders[] = {QStringLiteral("Pop"), QStringLiteral("Rock/Classic Anthems"),
                               QStringLiteral("Ballads")};
    for (int i = 1; i <= 12; ++i) {
        home->progress(listing(100 + 997 * i, 10 * i, 1 + 37 * i, 1 + 5 * i, folders[i % 3]));
        QTest::qWait(40);  // the count-up runs meanwhile
    }
    ASSERT_TRUE(QTest::qWaitFor(counted_up, 5000));
    QTest::qWait(50);
    EXPECT_EQ(home->c_broken()->num()->text(), QStringLiteral("445"));
    EXPECT_EQ(home->line()->text(), QStringLiteral("Scanning… 12,064 files so far."));
    EXPECT_LE(counter.count, 1);
    window->removeEventFilter(&counter);
}

// The scan's reports reach the page at a pace: a pass's first report at once, after the last one
// held back of the pass before; the newest of the others once the gap has gone by; the one held
// back at the end.
TEST(ReportPaceTest, PassesOnEachPassFirstAndLastAndTheNewestOncePerGap) {
    std::int64_t now = 0;
    std::vector<std::pair<checkup::ScanReport::Pass, std::int64_t>> sent;
    pages::ReportPace pace(
        [&sent](const checkup::ScanReport& r) { sent.emplace_back(r.pass, r.done); }, 40,
        [&now] { return now; });
    struct Step {
        std::int64_t at;
        checkup::ScanReport report;
    };
    const Step steps[] = {
        {0, listing(10, 0, 0, 0)},   // the first: at once
        {5, listing(20, 0, 0, 0)},   // held
        {10, listing(30, 0, 0, 0)},  // held in its place
        {40, listing(40, 0, 0, 0)},  // the gap has gone by
        {50, listing(50, 0, 0, 0)},  // held
        {52, opening(0, 90, 0, 0)},  // another pass: the held one, then this one
        {60, opening(5, 90, 0, 0)},  // held
        {61, copies(0, 0)},          // another pass again
        {62, copies(0, 12)},         // a first report of its pass
        {63, copies(3, 12)},         // held until the end
    };
    for (const Step& step : steps) {
        now = step.at;
        pace.take(step.report);
    }
    pace.finish();
    pace.finish();
    using Pass = checkup::ScanReport::Pass;
    const std::vector<std::pair<Pass, std::int64_t>> expected = {
        {Pass::Listing, 10}, {Pass::Listing, 40}, {Pass::Listing, 50}, {Pass::Opening, 0},
        {Pass::Opening, 5},  {Pass::Copies, 0},   {Pass::Copies, 0},   {Pass::Copies, 3}};
    EXPECT_EQ(sent, expected);
}

// Reports that queued up while the UI thread was held: only the newest of a run is drawn, once
// the queue is empty; a pass's first report and its last before another pass are drawn in turn,
// and the end of the scan comes after all of them.
TEST_F(HomeTest, QueuedReportsDrawTheNewestOfEachRunInOrder) {
    write_settings(R"({"library_folders": ["/k/A"]})");
    open();
    const QString before = home->line()->text();
    const std::uint64_t rebuilds = library().generation();
    struct Case {
        checkup::ScanReport report;
        const char* line;  // on screen at once, before the queue is empty
    };
    const Case cases[] = {
        {listing(10, 0, 0, 0), nullptr},
        {listing(20, 0, 1, 0), nullptr},
        {opening(0, 0, 1, 0), "Scanning… 20 files so far."},
        {opening(5, 100, 1, 0), "Listed every file. Checking inside 0 of 0…"},
        {opening(9, 100, 2, 0), "Listed every file. Checking inside 0 of 0…"},
    };
    for (const Case& c : cases) {
        home->queue_progress(c.report);
        EXPECT_EQ(home->line()->text(), c.line ? QString::fromUtf8(c.line) : before)
            << c.report.done;
    }
    EXPECT_EQ(library().generation(), rebuilds + 1) << "the opening pass's first report is drawn";
    QCoreApplication::processEvents();
    EXPECT_EQ(home->line()->text(), QStringLiteral("Listed every file. Checking inside 9 of 100…"));
    EXPECT_EQ(home->bar()->value(), 9);

    // A report still queued at the end is drawn before the end's own words.
    home->queue_progress(copies(3, 7));
    EXPECT_EQ(home->status()->text(),
              QStringLiteral("Opening each song once to make sure it plays"));
    checkup::ScanOutcome done;
    done.result.seen = 10;
    home->scanned(done);
    EXPECT_EQ(home->status()->text(), QStringLiteral("Done: 10 files, 0 newly checked."));
    EXPECT_TRUE(home->bar()->isHidden());
    QCoreApplication::processEvents();
    EXPECT_EQ(home->status()->text(), QStringLiteral("Done: 10 files, 0 newly checked."));
}

// How a scan's end reads, and which groups reach the library's shared state.
TEST_F(HomeTest, TheEndOfAScanSaysWhatHappenedAndKeepsPartialGroupsOut) {
    write_settings(R"({"library_folders": ["/k/A"]})");
    open(false);
    checkup::ScanOutcome stopped;
    stopped.result.seen = 1;
    stopped.result.stopped = true;
    home->scanned(stopped);
    EXPECT_EQ(home->status()->text(),
              QStringLiteral("Stopped after 1 file. Everything checked so far is kept - scan again "
                             "to pick up where it left off."));
    EXPECT_EQ(library().dupe_groups(), nullptr);

    checkup::ScanOutcome cut;
    cut.result.seen = 2345;
    cut.result.checked = 1200;
    cut.dupes_stopped = true;
    home->scanned(cut);
    EXPECT_EQ(home->status()->text(),
              QStringLiteral("Done: 2,345 files, 1,200 newly checked. The search for extra copies "
                             "was stopped, so the extra-copy count may be incomplete."));
    EXPECT_EQ(library().dupe_groups(), nullptr);

    checkup::ScanOutcome done;
    done.result.seen = 10;
    done.result.checked = 0;
    done.result.unreadable = 1234;
    done.groups = std::make_shared<const std::vector<dupes::Group>>();
    home->scanned(done);
    EXPECT_EQ(home->status()->text(),
              QStringLiteral("Done: 10 files, 0 newly checked. 1,234 couldn't be opened (usually "
                             "a folder path that's too long for Windows) - shorten those folder "
                             "names and scan again."));
    EXPECT_EQ(library().dupe_groups(), done.groups);
    done.result.unreadable = 0;
    home->scanned(done);
    EXPECT_EQ(home->status()->text(), QStringLiteral("Done: 10 files, 0 newly checked."));
}

// The scan job's work: its reports, and a stop during the duplicate search that hands on no
// groups and leaves `dupes_checked` unset.
TEST_F(HomeTest, TheScanWorkReportsEachPassAndAStopDuringTheDuplicateSearchKeepsNoGroups) {
    using Pass = checkup::ScanReport::Pass;
    const QString root = songs.path() + QStringLiteral("/Karaoke");
    write_library(songs, QStringLiteral("Karaoke"));
    TempDir db_dir;
    db::Connection& con = db::connect(db_dir.file(QStringLiteral("library.db")));
    const config::Json settings = config::DEFAULTS();

    std::vector<checkup::ScanReport> said;
    const auto say = [&said](const checkup::ScanReport& r) { said.push_back(r); };
    const auto of = [&said](Pass pass) {
        std::vector<checkup::ScanReport> out;
        for (const checkup::ScanReport& r : said)
            if (r.pass == pass) out.push_back(r);
        return out;
    };
    const checkup::ScanOutcome full = checkup::scan(con, {root}, false, settings, say);
    EXPECT_EQ(full.result.seen, 8);
    ASSERT_NE(full.groups, nullptr);
    EXPECT_EQ(full.groups->size(), 1u);
    EXPECT_FALSE(full.dupes_stopped);
    EXPECT_EQ(db::get_meta(con, QStringLiteral("dupes_checked")), QStringLiteral("1"));
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front().pass, Pass::Listing);
    const auto opened = of(Pass::Opening);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.front().done, 0);
    EXPECT_TRUE(opened.front().folder.isEmpty());
    const auto compared = of(Pass::Copies);
    ASSERT_FALSE(compared.empty());
    EXPECT_EQ(compared.front().done, 0);
    EXPECT_EQ(compared.front().total, 0);
    const auto listed = of(Pass::Listing);
    EXPECT_EQ(listed.back().done, 8);
    EXPECT_FALSE(listed.back().deep);
    EXPECT_EQ(opened.back().broken, 1) << "the empty MP3";

    // A Deep scan says so, and a stop once the duplicate search has begun.
    TempDir other_db;
    db::Connection& fresh = db::connect(other_db.file(QStringLiteral("library.db")));
    bool comparing = false;
    said.clear();
    const checkup::ScanOutcome cut = checkup::scan(
        fresh, {root}, true, settings,
        [&](const checkup::ScanReport& r) {
            said.push_back(r);
            if (r.pass == Pass::Copies) comparing = true;
        },
        [&comparing] { return comparing; });
    EXPECT_FALSE(cut.result.stopped);
    EXPECT_TRUE(cut.dupes_stopped);
    EXPECT_EQ(cut.groups, nullptr);
    EXPECT_FALSE(db::get_meta(fresh, QStringLiteral("dupes_checked")));
    EXPECT_TRUE(said.front().deep);

    // A stop while listing: no duplicate search at all.
    TempDir third_db;
    said.clear();
    const checkup::ScanOutcome early =
        checkup::scan(db::connect(third_db.file(QStringLiteral("library.db"))), {root}, false,
                      settings, say, [] { return true; });
    EXPECT_TRUE(early.result.stopped);
    EXPECT_FALSE(early.dupes_stopped);
    EXPECT_TRUE(of(Pass::Copies).empty());
}

// ---- Health summary and score
// --------------------------------------------------------------------

TEST_F(HomeTest, HealthCountsFillTheCardsAndTheLine) {
    open(false);
    struct Case {
        const char* what;
        std::int64_t total, broken, broken_bytes, warn;
        bool have_dupes;
        std::int64_t n_dupes, dupe_size, n_names;
        QString line, broken_count, broken_sub, dupes_count, dupes_sub, names_count, warn_count;
    };
    const QString welcome = QStringLiteral(
        "Welcome! Click “Add folder…” below and pick where your karaoke songs live, then press "
        "Quick scan.");
    const std::vector<Case> cases = {
        {"fresh start", 0, 0, 0, 0, false, 0, 0, 0, welcome, "0", "Won't play or no music", "–",
         "Found during the scan", "0", "0"},
        {"big library", 2345, 12, 999'999, 1234, true, 2, 350'000'000, 5, "2,345 files checked.",
         "12", "Won't play or no music", "2", "0.3 GB to free up", "5", "1,234"},
        {"broken megabyte", 1, 1, 1'000'000, 0, true, 0, 0, 0, "1 file checked.", "1",
         "1 MB that won't play", "0", "None to remove", "0", "0"},
        {"broken gigabytes", 10, 3, 2'500'000'000, 0, true, 4, 0, 0, "10 files checked.", "3",
         "2.5 GB that won't play", "4", "0 MB to free up", "0", "0"},
    };
    // A scan cut short: only the opened files count as checked, and the line says what is left.
    {
        checkup::Counts cut;
        cut.s.total = 40'000;
        cut.unchecked = 39'528;
        cut.s.score = 80;
        home->show_counts(home->generation(), cut);
        EXPECT_EQ(home->line()->text(),
                  QStringLiteral("472 files checked. 39,528 files not checked yet: a Quick scan "
                                 "will finish the job."));
        cut.unchecked = 1;
        cut.s.total = 2;
        home->show_counts(home->generation(), cut);
        EXPECT_EQ(home->line()->text(), QStringLiteral("1 file checked. 1 file not checked yet: "
                                                       "a Quick scan will finish the job."));
    }
    for (const Case& c : cases) {
        checkup::Counts counts;
        counts.s.total = c.total;
        counts.s.broken = c.broken;
        counts.s.broken_bytes = c.broken_bytes;
        counts.s.warn = c.warn;
        counts.s.score = 80;
        counts.have_dupes = c.have_dupes;
        counts.n_dupes = c.n_dupes;
        counts.dupe_size = c.dupe_size;
        counts.n_names = c.n_names;
        home->show_counts(home->generation(), counts);
        EXPECT_EQ(home->line()->text(), c.line) << c.what;
        EXPECT_EQ(home->c_broken()->num()->text(), c.broken_count) << c.what;
        EXPECT_EQ(home->c_broken()->sub()->text(), c.broken_sub) << c.what;
        EXPECT_EQ(home->c_dupes()->num()->text(), c.dupes_count) << c.what;
        EXPECT_EQ(home->c_dupes()->sub()->text(), c.dupes_sub) << c.what;
        EXPECT_EQ(home->c_names()->num()->text(), c.names_count) << c.what;
        EXPECT_EQ(home->c_names()->sub()->text(), QStringLiteral("Not in your naming style"));
        EXPECT_EQ(home->c_warn()->num()->text(), c.warn_count) << c.what;
        EXPECT_EQ(home->c_warn()->sub()->text(), QStringLiteral("Play, but worth a test"));
    }
    EXPECT_EQ(home->score()->text(), QStringLiteral("80 / 100"));
    // Counts and lines are never read as markup.
    for (QLabel* label : {home->line(), home->score(), home->c_dupes()->sub()}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }

    // A result of an older refresh changes nothing.
    checkup::Counts stale;
    stale.s.total = 7;
    home->show_counts(home->generation() - 1, stale);
    EXPECT_EQ(home->line()->text(), QStringLiteral("10 files checked."));
}

TEST_F(HomeTest, BeforeTheLibraryHasLoadedTheCardsSayLoading) {
    write_settings(R"({"library_folders": ["/k/A"]})");
    open(false);
    ASSERT_FALSE(library().ready());
    for (pages::Card* card : {home->c_broken(), home->c_dupes(), home->c_names(), home->c_warn()}) {
        EXPECT_EQ(card->num()->text(), QStringLiteral("…"));
        EXPECT_EQ(card->sub()->text(), QStringLiteral("Loading…"));
    }
    EXPECT_EQ(home->line()->text(), QStringLiteral("Loading your library…"));
    EXPECT_EQ(home->score()->text(), QStringLiteral("–"));
    EXPECT_EQ(rows(), QStringList{"/k/A  [x]"});
}

TEST_F(HomeTest, ScoreColoursSlideFromRedThroughOrangeToGreen) {
    const std::vector<std::pair<double, const char*>> cases = {
        {-5, "#e5484d"}, {0, "#e5484d"},  {40, "#e5484d"},  {41, "#e64d4c"},  {50, "#ec7644"},
        {59, "#f19e3b"}, {60, "#f2a33a"}, {78, "#f2a33a"},  {80, "#d8a741"},  {85, "#98b153"},
        {90, "#59bb65"}, {92, "#3fbf6c"}, {100, "#3fbf6c"}, {101, "#3fbf6c"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(pages::score_color(v), QLatin1String(want)) << v;
}

// The score is painted at once the first time, then counts from the figure on screen; a rise
// shows beside it.
TEST_F(HomeTest, TheScoreCountsUpFromTheFigureOnScreen) {
    open(false);
    home->show_score(60);
    EXPECT_EQ(home->score()->text(), QStringLiteral("60 / 100"));
    EXPECT_EQ(home->score()->styleSheet(), QStringLiteral("color: #f2a33a;"));
    EXPECT_TRUE(home->gain()->isHidden());
    auto* anim = home->findChild<QVariantAnimation*>(QStringLiteral("score_count"));
    EXPECT_EQ(anim, nullptr) << "no count-up for the first score";

    struct Step {
        int target;
        int duration;
        QString gain;  // "" when none shows
    };
    for (const Step& s : {Step{90, 1400, "+30"}, Step{85, 450, ""}, Step{86, 290, "+1"}}) {
        home->gain()->hide();
        home->show_score(s.target);
        anim = home->findChild<QVariantAnimation*>(QStringLiteral("score_count"));
        ASSERT_NE(anim, nullptr);
        EXPECT_EQ(anim->duration(), s.duration) << s.target;
        EXPECT_EQ(anim->easingCurve().type(), QEasingCurve::OutCubic);
        EXPECT_EQ(home->gain()->isHidden(), s.gain.isEmpty()) << s.target;
        if (!s.gain.isEmpty()) {
            EXPECT_EQ(home->gain()->text(), s.gain);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return anim->state() == QAbstractAnimation::Stopped; }));
        EXPECT_EQ(home->score()->text(), QString::number(s.target) + QStringLiteral(" / 100"));
    }
    EXPECT_EQ(home->score()->styleSheet(),
              QStringLiteral("color: ") + pages::score_color(86) + QLatin1Char(';'));
}

// The figure itself painted: its glyphs carry the score's colour and no other score colour.
TEST_F(HomeTest, TheScoreIsPaintedInItsColour) {
    open(false);
    QLabel* score = home->score();
    QFont big = score->font();
    big.setPixelSize(64);
    big.setWeight(QFont::ExtraBold);
    score->setFont(big);
    for (int v : {25, 70, 97}) {
        home->show_score(v);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return home->score()->text() == QString::number(v) + QStringLiteral(" / 100");
        }));
        score->adjustSize();
        QImage image(score->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        score->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor want(pages::score_color(v));
        std::set<QRgb> solid;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() == 255) solid.insert(c.rgb());
            }
        }
        EXPECT_TRUE(solid.count(want.rgb())) << v;
        for (int other : {25, 70, 97}) {
            if (other != v) {
                EXPECT_FALSE(solid.count(QColor(pages::score_color(other)).rgb())) << v;
            }
        }
    }
}

// ---- Health refresh in the background -------------------------------------------------------

TEST_F(HomeTest, ARefreshCountsTheIndexAndAFailureSaysWhy) {
    // Names in capitals are the style: every file but the broken ones is a name to tidy.
    write_settings(R"({"library_folders": ["/k/A"],
                       "filing": {"pattern": "{artist} - {title}", "case": "upper"}})");
    open(false);
    {
        db::Connection& con = db::connect(services->db_path());
        db::Transaction tx(con);
        db::Statement& st = con.cached(
            QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime, status, "
                           "artist, title) VALUES (?, '/k/A', '/k/A', ?, '.mp3', ?, 1, ?, ?, ?)"));
        for (int i = 0; i < 1000; ++i) {
            const QString name = QStringLiteral("Artist %1 - Title %1.mp3").arg(i);
            const QString status = i < 10   ? QStringLiteral("broken")
                                   : i < 30 ? QStringLiteral("warn")
                                            : QStringLiteral("ok");
            st.bind(1, QStringLiteral("/k/A/") + name)
                .bind(2, name)
                .bind(3, 100000)
                .bind(4, status)
                .bind(5, QStringLiteral("Artist %1").arg(i))
                .bind(6, QStringLiteral("Title %1").arg(i));
            st.run();
        }
        tx.commit();
    }
    loaded();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return home->line()->text() == QStringLiteral("1,000 files checked."); }, 20000));
    EXPECT_EQ(home->score()->text(), QStringLiteral("94 / 100"));
    EXPECT_EQ(home->c_broken()->num()->text(), QStringLiteral("10"));
    EXPECT_EQ(home->c_warn()->num()->text(), QStringLiteral("20"));
    EXPECT_EQ(home->c_names()->num()->text(), QStringLiteral("990"));

    // Several refreshes at once: one job runs, the rest wait as one. The earlier refresh's job is
    // let go first, so the count is this burst's alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return services->jobs().count() == 0; }, 20000));
    home->refresh();
    home->refresh();
    home->refresh();
    EXPECT_LE(services->jobs().count(), 1);
    ASSERT_TRUE(settle());

    services->settings().values()["filing"]["pattern"] = "{artist";
    home->refresh();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return home->line()->text().startsWith(
                QStringLiteral("Couldn't read the library health: "));
        },
        20000));
    EXPECT_TRUE(home->line()->text().contains(QStringLiteral("PatternError")))
        << home->line()->text().toStdString();
}

// ---- The whole road
// ------------------------------------------------------------------------------

// Add a folder, Quick scan, and the page agrees with the core summary once everything landed;
// then removing the folder makes the index forget its files, which stay on disk.
TEST_F(HomeTest, AddScanAndRemoveAFolderEndToEnd) {
    open_window();
    const QString root = songs.path() + QStringLiteral("/Karaoke");
    const int files = write_library(songs, QStringLiteral("Karaoke"));
    dialogs.folders = {root};
    click("add_folder");
    click("primary");
    EXPECT_TRUE(home->scanning());
    EXPECT_FALSE(home->scan_btn()->isEnabled());
    EXPECT_FALSE(home->deep_btn()->isEnabled());
    EXPECT_FALSE(home->stop_btn()->isHidden());
    ASSERT_TRUE(wait_status(QStringLiteral("Done: "))) << home->status()->text().toStdString();
    EXPECT_TRUE(home->status()->text().startsWith(QStringLiteral("Done: %1 files, ").arg(files)));
    EXPECT_FALSE(home->scanning());
    EXPECT_TRUE(home->stop_btn()->isHidden());
    ASSERT_NE(library().dupe_groups(), nullptr);
    ASSERT_TRUE(settle());

    db::Connection& con = db::connect(services->db_path());
    const app::DupeGroups groups = library().dupe_groups();
    const keep::Plan plan = keep::plan(*groups, services->settings().values());
    const health::Summary s =
        health::summary(con, *groups, static_cast<std::int64_t>(plan.remove.size()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return home->line()->text() == pages::nfiles(s.total) + QStringLiteral(" checked.");
        },
        20000))
        << home->line()->text().toStdString();
    EXPECT_EQ(home->score()->text(), QString::number(s.score) + QStringLiteral(" / 100"));
    EXPECT_EQ(home->c_broken()->num()->text(), QString::number(s.broken));
    EXPECT_EQ(home->c_warn()->num()->text(), QString::number(s.warn));
    EXPECT_EQ(home->c_dupes()->num()->text(), QString::number(plan.remove.size()));
    EXPECT_EQ(s.broken, 1);
    EXPECT_EQ(plan.remove.size(), 2u) << "the copy's MP3 and CDG";
    EXPECT_EQ(db::get_meta(con, QStringLiteral("total:") + root), QString::number(files));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !services->index()->search(QStringLiteral("glass harbour")).empty(); },
        20000));
    EXPECT_FALSE(services->index()->search(QStringLiteral("northern line")).empty());

    home->folders()->setCurrentRow(0);
    click("remove_folder");
    ASSERT_TRUE(QTest::qWaitFor([&] { return count_rows(services->db_path()) == 0; }, 20000));
    EXPECT_FALSE(db::get_meta(con, QStringLiteral("total:") + root));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/Pop/Marlo Quennel - Glass Harbour.mp3")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/Broken/Dana Lune - Empty Rooms.mp3")));
}

// A scan quit after listing and before opening: Home counts none of the listed files as checked
// and says a Quick scan will finish the job; the Quick scan does, and the hint goes.
TEST_F(HomeTest, AScanCutShortSaysSoUntilAQuickScanFinishesIt) {
    const QString root = songs.path() + QStringLiteral("/Karaoke");
    const int files = write_library(songs, QStringLiteral("Karaoke"));
    write_settings(QStringLiteral(R"({"library_folders": ["%1"]})").arg(root).toUtf8());
    {
        services::Services first;  // makes the database, as a first start does
        db::Connection& con = db::connect(first.db_path());
        scanner::scan(con, {root});
        // What a scan cut short leaves: the files it had to open still wait to be opened.
        con.exec(QStringLiteral("UPDATE files SET opened=0 WHERE ext != '.cdg'"));
        con.commit();
    }
    open_window();
    const auto count = [this](const char* where) {
        db::Statement st = db::connect(services->db_path())
                               .prepare(QStringLiteral("SELECT COUNT(*) FROM files WHERE ") +
                                        QLatin1String(where));
        return st.step() ? st.int64(0) : -1;
    };
    // Files that need no opening (a CD+G beside its music) count as checked at once.
    const std::int64_t waiting = count("opened=0");
    ASSERT_GT(waiting, 0);
    ASSERT_EQ(count("1"), files);
    home->refresh();
    const QString cut = pages::nfiles(files - waiting) + QStringLiteral(" checked. ") +
                        pages::nfiles(waiting) +
                        QStringLiteral(" not checked yet: a Quick scan will finish the job.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->line()->text() == cut; }, 20000))
        << home->line()->text().toStdString();

    click("primary");
    ASSERT_TRUE(wait_status(QStringLiteral("Done: "))) << home->status()->text().toStdString();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return home->line()->text() == pages::nfiles(files) + QStringLiteral(" checked."); },
        20000))
        << home->line()->text().toStdString();
}

// A folder removed while a scan runs is forgotten only after that scan has ended, so the scan
// cannot write its rows back.
TEST_F(HomeTest, AFolderRemovedDuringAScanIsForgottenAfterIt) {
    const QString root = songs.path() + QStringLiteral("/Karaoke");
    const QString keep_root = songs.path() + QStringLiteral("/Kept");
    write_library(songs, QStringLiteral("Karaoke"));
    songs.write(QStringLiteral("Kept/Ada Rowe - Still Water.mp3"), testsupport::music_bytes(90000));
    write_settings(
        QStringLiteral(R"({"library_folders": ["%1", "%2"]})").arg(root, keep_root).toUtf8());
    open();
    click("primary");
    ASSERT_TRUE(home->scanning());
    home->folders()->setCurrentRow(0);
    click("remove_folder");
    EXPECT_EQ(folders_setting(), QStringList{keep_root});
    ASSERT_TRUE(wait_status(QStringLiteral("Done: ")));
    // The buttons come back once the forgetting job's end reaches the page, which is queued
    // after its thread has ended.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return count_rows(services->db_path()) == 1 && worker::live_threads() == 0 &&
                   home->scan_btn()->isEnabled();
        },
        20000));
    EXPECT_EQ(count_rows(services->db_path(), QStringLiteral("path LIKE '%Still Water%'")), 1);
}

}  // namespace
