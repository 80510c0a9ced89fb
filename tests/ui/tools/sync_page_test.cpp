/*
 * Checks the sync tool in two layers. Plain tests call the free functions that judge a
 * destination, scale the progress bar and word the plan and the result, using made-up values and
 * no window. The fixture tests then drive a real page by its buttons and fields: a check reads the
 * form and yields a plan, a sync uses that plan up, and the activity panel reports the outcome.
 * Both steps finish through the event loop, so these tests wait on a button or the panel before
 * reading results. Disk errors are injected through fsops and have to be cleared again within the
 * same test.
 */
#include "ui/tools/sync_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <memory>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "support/fake_shell.h"
#include "support/tempdir.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"

namespace {

using library_sync::Item;
using library_sync::Plan;
using library_sync::Result;
using paths::Style;
using sync_page::SyncPage;

// The complete sentence, shared by the test of problem() and by the page test that expects it in
// the summary after a warning sign. A change of wording in the page has to be made here as well.
const QString kOverlap = QStringLiteral(
    "The copy can't go inside the library itself (or the other way round). Pick another drive or "
    "folder.");

TEST(SyncProblem, RefusesCopiesInsideTheLibraryAndFoldersMeetingOnTheCopy) {
    struct Case {
        QStringList roots;
        QString dest;
        QString want;  // "" fine, "overlap", or the start of the sentence
    };
    // A marker that stands for kOverlap in the table. The loop compares that sentence in full,
    // while other non-empty entries need only match the start of the message.
    const QString o = QStringLiteral("overlap");
    const std::vector<Case> cases = {
        {{}, QStringLiteral("E:\\Copy"), QStringLiteral("Tick at least one library folder")},
        {{QStringLiteral("D:\\Karaoke")}, QStringLiteral("   "), QStringLiteral("Pick where")},
        {{QStringLiteral("e:\\karaoke\\")}, QStringLiteral("E:\\Karaoke"), o},
        {{QStringLiteral("E:\\Karaoke")}, QStringLiteral("E:\\Karaoke2"), {}},
        {{QStringLiteral("E:\\Karaoke")}, QStringLiteral("E:/Karaoke/Copy"), o},
        {{QStringLiteral("E:\\Karaoke")}, QStringLiteral("E:\\"), o},
        {{QStringLiteral("E:\\Karaoke\\Karaoke")}, QStringLiteral("E:\\"), o},
        {{QStringLiteral("E:\\Music\\Karaoke")}, QStringLiteral("E:\\"), {}},
        // A whole drive or share as a library folder holds every folder on it.
        {{QStringLiteral("E:\\")}, QStringLiteral("E:\\Copy"), o},
        {{QStringLiteral("\\\\gig\\songs\\")}, QStringLiteral("\\\\gig\\songs\\Copy"), o},
        {{QStringLiteral("E:\\")}, QStringLiteral("F:\\Copy"), {}},
        // Two library folders of one name would share one folder on the copy.
        {{QStringLiteral("D:\\Karaoke"), QStringLiteral("E:\\karaoke")},
         QStringLiteral("F:\\"),
         QStringLiteral("The library folders D:\\Karaoke and E:\\karaoke would both be copied to "
                        "F:\\karaoke")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roots.join(QLatin1Char('|')).toStdString() + " -> " + c.dest.toStdString());
        // The destination is trimmed before the call, so the entry of three spaces reaches
        // problem() as an empty string and gets the "Pick where" message.
        const QString got = sync_page::problem(c.roots, c.dest.trimmed(), Style::Windows);
        if (c.want.isEmpty())
            EXPECT_EQ(got, QString());
        else if (c.want == o)
            EXPECT_EQ(got, kOverlap);
        else
            EXPECT_TRUE(got.startsWith(c.want)) << got.toStdString();
    }
    // On Windows a bare "E:" means the current folder of that drive, not its root, so the
    // backslash has to be added. The next case loses its outer spaces and trailing slashes and
    // gets backslashes.
    EXPECT_EQ(sync_page::tidy_dest(QStringLiteral("E:"), Style::Windows), QStringLiteral("E:\\"));
    EXPECT_EQ(sync_page::tidy_dest(QStringLiteral(" E:/Copy// "), Style::Windows),
              QStringLiteral("E:\\Copy"));
}

// One missing level is allowed, because the last folder can still be created: copy/new// passes
// since copy exists, and the trailing slashes don't count as a level. copy/no/new fails because
// its parent is missing too. A bare relative name is refused as well.
TEST(SyncReach, ADestinationOrItsParentMustBeThere) {
    testsupport::TempDir dir;
    const QString there = dir.file(QStringLiteral("copy"));
    QDir().mkpath(there);
    EXPECT_EQ(sync_page::unreachable(there), QString());
    EXPECT_EQ(sync_page::unreachable(there + QStringLiteral("/new//")), QString());
    EXPECT_FALSE(sync_page::unreachable(there + QStringLiteral("/no/new")).isEmpty());
    EXPECT_FALSE(sync_page::unreachable(QStringLiteral("bare-name-nowhere")).isEmpty());
}

// The bar's units stay within its 32-bit range at any total (5 TiB too), and its text comes
// from the real bytes, rounded down.
TEST(SyncBar, AnyByteTotalFitsTheBarAndTheLabelCountsRealBytes) {
    // The largest total that fits a signed 32-bit value needs no scaling, so one bar unit is one
    // byte. The loop starts one byte above it.
    EXPECT_EQ(sync_page::bar_scale(2147483647), 1);
    for (const std::int64_t total :
         {std::int64_t{2147483648}, std::int64_t{3000000000}, std::int64_t{2} << 40,
          std::int64_t{5} << 40, std::int64_t{1} << 50}) {
        // The scale is the number of bytes per bar unit. For 3000000000 bytes a scale of 1 would
        // overflow the bar, 2 gives 1500000000 units and passes, and 6 would give 500000000, below
        // the lower bound of 536870911.
        const std::int64_t scale = sync_page::bar_scale(total);
        EXPECT_LE(total / scale, 2147483647) << total;
        EXPECT_GT(total / scale, 2147483647 / 4) << total;  // the bar still moves smoothly
    }
    // Sizes are counted in decimal units: 3000000000 bytes read as 3.0 GB, where units of 1024
    // would give about 2.8.
    EXPECT_EQ(sync_page::bar_label(1500000000, 3000000000),
              QStringLiteral("1.5 GB of 3.0 GB   \u00b7   50%"));
    const std::int64_t five = std::int64_t{5} << 40;
    EXPECT_EQ(sync_page::bar_label(five / 2, five).right(3), QStringLiteral("50%"));
    // One byte short of the total must still read 99%. Rounding to the nearest percent would show
    // 100% before the copy is finished.
    EXPECT_EQ(sync_page::bar_label(five - 1, five).right(3), QStringLiteral("99%"));
    EXPECT_EQ(sync_page::bar_label(0, 1), QStringLiteral("0 MB of 0 MB   \u00b7   0%"));
    // The percentage comes from the bytes, not from the rounded sizes beside it: 100 of 100 bytes
    // shows 0 MB of 0 MB and still 100%.
    EXPECT_EQ(sync_page::bar_label(100, 100), QStringLiteral("0 MB of 0 MB   \u00b7   100%"));
}

// A filler entry for plans. Its size has no bearing on the plan texts here: two of these with
// Plan::bytes set to 3000000000 read as 3.0 GB.
Item item(std::int64_t size = 1) { return {QStringLiteral("/a"), QStringLiteral("/b"), size, {}}; }

// A plan is ready when it has something to do and the drive has room. Removals alone count as
// work, even with no bytes to copy. Room takes more than the bare byte count: 101 free bytes for
// 100 to copy is refused in the table, while 102 for 100 is accepted.
TEST(SyncPlanText, SummarisesThePlanAndTheRoomOnTheDrive) {
    struct Case {
        int copy, update, remove;
        std::int64_t bytes;
        // With no value the free space is unknown. The text then leaves out the drive, and the
        // plan is still ready.
        std::optional<std::int64_t> free;
        QString text;
        bool ready;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 0, 5, QStringLiteral("\u2713  The copy is already up to date. Nothing to do."),
         false},
        {0, 0, 3, 0, 5,
         QStringLiteral("Sync will take 3 off the copy  (0 MB to copy).  The drive has 0 MB free "
                        "\u2713"),
         true},
        {1, 2, 0, 100, 102,
         QStringLiteral("Sync will copy 1 new song file, update 2 changed  (0 MB to copy).  The "
                        "drive has 0 MB free \u2713"),
         true},
        {1000, 0, 0, 100, 101,
         QStringLiteral("Sync will copy 1,000 new song files  (0 MB to copy).\n\u26a0  Not enough "
                        "room: the drive has 0 MB free. Free up space or use a bigger drive."),
         false},
        {2, 0, 0, 3000000000, std::nullopt,
         QStringLiteral("Sync will copy 2 new song files  (3.0 GB to copy)."), true},
    };
    for (const Case& c : cases) {
        Plan p;
        p.copy.assign(static_cast<std::size_t>(c.copy), item());
        p.update.assign(static_cast<std::size_t>(c.update), item());
        p.remove.assign(static_cast<std::size_t>(c.remove), item());
        p.bytes = c.bytes;
        p.free = c.free;
        const sync_page::PlanText t = sync_page::plan_text(p);
        EXPECT_EQ(t.text, c.text);
        EXPECT_EQ(t.ready, c.ready) << c.text.toStdString();
    }
    // Removals the core held back are said.
    Plan held;
    // The notes go at the very end of the text, after the counts, so a plan that copies files also
    // tells why nothing is removed.
    held.copy = {item()};
    held.notes = {
        QStringLiteral("Nothing was taken off the copy: the library folder looked empty.")};
    EXPECT_TRUE(sync_page::plan_text(held).text.endsWith(held.notes[0]));
}

// Failures decide the verdict: a result with failed files isn't ok even when others were copied,
// whereas a stopped one is ok because what it copied is whole. The verify flag changes only the
// wording about how the copies were checked.
TEST(SyncResultText, NamesProblemsStopsAndChecks) {
    struct Case {
        int copied, updated, removed;
        int failed;
        bool stopped, verify;
        QString head, detail;
        bool ok;
    };
    // Has no closing full stop, which the cases add. The example names the first failed file
    // without its folder, so /x/a.mp3 shows as a.mp3, followed by its reason.
    const QString fail_line = QStringLiteral(
        "2 couldn't be copied (e.g. a.mp3: No space left on device). Run Sync again "
        "to retry them");
    const std::vector<Case> cases = {
        {1, 0, 0, 0, false, false, QStringLiteral("Done: copied 1 file"),
         QStringLiteral("Every copy was checked \u2713"), true},
        {3, 2, 1, 0, false, true, QStringLiteral("Done: copied 3 files, updated 2, took 1 off"),
         QStringLiteral("Every copy was checked byte by byte \u2713"), true},
        {0, 0, 0, 0, false, false, QStringLiteral("Done: nothing needed changing"),
         QStringLiteral("Every copy was checked \u2713"), true},
        {2, 0, 0, 0, true, false, QStringLiteral("Stopped. copied 2 files"),
         QStringLiteral("Everything copied so far is complete and safe; run Sync again to finish."),
         true},
        {0, 0, 0, 2, false, false,
         QStringLiteral("Sync finished with problems: nothing could be copied"),
         fail_line + QLatin1Char('.'), false},
        {4, 0, 0, 2, false, false, QStringLiteral("Sync finished with problems: copied 4 files"),
         fail_line + QLatin1Char('.'), false},
    };
    for (const Case& c : cases) {
        Result r;
        r.copied = c.copied;
        r.updated = c.updated;
        r.removed = c.removed;
        for (int i = 0; i < c.failed; ++i)
            r.failed.emplace_back(QStringLiteral("/x/a.mp3"),
                                  QStringLiteral("No space left on device"));
        r.stopped = c.stopped;
        const sync_page::ResultText t = sync_page::result_text(r, c.verify);
        EXPECT_EQ(t.head, c.head);
        EXPECT_EQ(t.detail, c.detail);
        EXPECT_EQ(t.ok, c.ok) << c.head.toStdString();
    }
}

// The page on a recording shell with two library folders in a temporary data folder.
class SyncPageTest : public ::testing::Test {
protected:
    // The order matters: the data folder and settings.json have to be in place before the page is
    // built, because the form starts from the saved choices. The second library folder is listed
    // in skip_roots, so it begins unticked.
    void SetUp() override {
        config::override_data_dir(dir_.path());
        lib_ = dir_.file(QStringLiteral("lib/Karaoke"));
        other_ = dir_.file(QStringLiteral("lib/Other"));
        dest_ = dir_.file(QStringLiteral("usb"));
        QDir().mkpath(lib_);
        QDir().mkpath(other_);
        QDir().mkpath(dest_);
        // The three paths go into one arg() call, which fills both uses of %2 and doesn't look for
        // markers inside text already inserted. The keep entry is there to show that saving the
        // page's choices leaves foreign keys alone.
        dir_.write(QStringLiteral("settings.json"),
                   QStringLiteral(R"({"library_folders": ["%1", "%2"], "sync": {"dest": "%3",
                                  "skip_roots": ["%2"], "keep": 1}})")
                       .arg(lib_, other_, dest_)
                       .toUtf8());
        dialogs::install(&dialogs_);
        services_ = std::make_unique<services::Services>();
        app_shell_ = std::make_unique<testsupport::RecordingShell>(*services_);
        page_ = new SyncPage(*services_, *app_shell_);
        page_->show();
    }
    void TearDown() override {
        worker::stop_all(services_->jobs(), 20000);
        EXPECT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 20000));
        delete page_;
        app_shell_.reset();
        services_.reset();
        dialogs::install(nullptr);
    }
    void song(const QString& rel, int size = 3000) {
        dir_.write(QStringLiteral("lib/Karaoke/") + rel, QByteArray(size, 'k'));
    }
    // Relies on the button being disabled while the job runs. A form refused on the spot leaves it
    // enabled, so the wait ends at once. A failed ASSERT here leaves only this helper, and the
    // calling test carries on.
    void check() {
        page_->check_button()->click();
        ASSERT_TRUE(QTest::qWaitFor([this] { return page_->check_button()->isEnabled(); }, 20000));
    }
    // Needs a plan from an earlier check, since without one the button is disabled and the click
    // does nothing. It returns when the panel stops running, whether the sync succeeded or not.
    void sync() {
        page_->go_button()->click();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->activity_panel()->running(); }, 30000));
    }
    // Lists leftover partial files anywhere under the destination, hidden ones included. An empty
    // list after a stop or a failure means the sync cleaned up after itself.
    QStringList parts() const {
        QStringList out;
        QDirIterator it(dest_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            if (p.endsWith(library_sync::PART)) out << p;
        }
        return out;
    }

    // Answers in place of real dialogs, which would block the test waiting for a user. Questions
    // are declined, and the folder picker returns whatever the test put in folder.
    struct NoDialogs : dialogs::Dialogs {
        QString folder;
        QString choose_folder(QWidget*, const QString&, const QString&) override { return folder; }
        QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
            return {};
        }
        bool ask(QWidget*, const QString&, const QString&) override { return false; }
        bool confirm_destructive(QWidget*, const QString&, const QString&,
                                 const QString&) override {
            return false;
        }
        void inform(QWidget*, const QString&, const QString&, bool) override {}
    };

    testsupport::TempDir dir_;
    QString lib_, other_, dest_;
    NoDialogs dialogs_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<testsupport::RecordingShell> app_shell_;
    // Owned by the fixture and deleted by hand in TearDown, because it has to go before services_
    // and app_shell_.
    SyncPage* page_ = nullptr;
};

TEST_F(SyncPageTest, TheFormStartsFromTheSavedChoicesAndSavesOnlyACheckThatPasses) {
    ASSERT_EQ(page_->roots()->count(), 2);
    EXPECT_EQ(page_->chosen(), QStringList{lib_});
    EXPECT_EQ(page_->dest()->text(), dest_);
    EXPECT_TRUE(page_->remove()->isChecked());
    EXPECT_FALSE(page_->verify()->isChecked());
    EXPECT_FALSE(page_->go_button()->isEnabled());

    // The copy inside the library: refused, nothing saved.
    page_->dest()->setText(lib_ + QStringLiteral("/copy"));
    // This refusal comes during the click itself, with no job involved, so the summary can be read
    // without waiting.
    page_->check_button()->click();
    EXPECT_EQ(page_->summary()->text(), QStringLiteral("\u26a0  ") + kOverlap);
    EXPECT_EQ(config::get_text(services_->settings().values(), "sync.dest"), dest_);

    // A place that can't be reached is found out by the check's job.
    page_->dest()->setText(QStringLiteral("/no/such/drive/copy"));
    check();
    EXPECT_TRUE(
        page_->summary()->text().startsWith(QStringLiteral("\u26a0  Can't reach that place")));
    EXPECT_EQ(page_->plan(), nullptr);

    page_->dest()->setText(dest_ + QStringLiteral("/"));
    page_->roots()->item(1)->setCheckState(Qt::Checked);
    page_->roots()->item(0)->setCheckState(Qt::Unchecked);
    page_->verify()->setChecked(true);
    check();
    const config::Json saved = config::load_settings();
    // The destination is saved as it was typed, trailing slash included. The folders are saved the
    // other way round: skip_roots lists the unticked ones, now lib_.
    EXPECT_EQ(config::get_text(saved, "sync.dest"), dest_ + QStringLiteral("/"));
    EXPECT_TRUE(config::get_bool(saved, "sync.verify", false));
    EXPECT_EQ(config::get_text_list(saved, "sync.skip_roots"), QStringList{lib_});
    EXPECT_EQ(config::get_number(saved, "sync.keep", 0), 1);  // other keys stay

    // A settings file that can't be written is said on the page, and nothing starts.
    fsops::inject(fsops::Op::Write, QStringLiteral("settings.json"), EACCES);
    page_->dest()->setText(dest_);
    page_->check_button()->click();
    fsops::clear_faults();
    EXPECT_TRUE(
        page_->summary()->text().startsWith(QStringLiteral("\u26a0  Couldn't save your choices: ")))
        << page_->summary()->text().toStdString();
    EXPECT_TRUE(page_->check_button()->isEnabled());
    EXPECT_EQ(page_->plan(), nullptr);
}

TEST_F(SyncPageTest, CheckSyncStopAndSyncAgainLeaveAnExactCopy) {
    // The sizes add up to 300 x 20000 + 44850, plus 3000 for the song below, which is 6047850
    // bytes and reads as 6 MB. The number of files gives the stop further down something to
    // interrupt.
    for (int i = 0; i < 300; ++i)
        song(QStringLiteral("Pop/Artist %1 - Song.mp3").arg(i), 20000 + i);
    song(QStringLiteral("Rock & Roll/<Odd> - Name.cdg"));
    check();
    EXPECT_TRUE(page_->summary()->text().startsWith(
        QStringLiteral("Sync will copy 301 new song files  (6 MB to copy).  The drive has ")))
        << page_->summary()->text().toStdString();
    ASSERT_TRUE(page_->go_button()->isEnabled());
    EXPECT_EQ(page_->go_button()->text(), QStringLiteral("Sync now (6 MB)"));

    // Stopped right after it began: what was copied is whole, nothing half-written is left.
    page_->go_button()->click();
    EXPECT_EQ(page_->activity_panel()->title()->text(),
              QStringLiteral("Syncing 301 files to ") + QDir::toNativeSeparators(dest_));
    // Clicked before the event loop runs again, so the stop arrives at the start of the sync. How
    // many files got through depends on timing, which is why the titles here and after the second
    // sync are matched only by their beginnings.
    page_->activity_panel()->stop_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->activity_panel()->running(); }, 30000));
    EXPECT_TRUE(page_->activity_panel()->title()->text().startsWith(QStringLiteral("Stopped. ")));
    EXPECT_TRUE(parts().isEmpty()) << parts().join(QLatin1Char('\n')).toStdString();
    // A stop uses the plan up as well, because some of its files may already be on the copy. A new
    // check has to work out what is left.
    EXPECT_EQ(page_->plan(), nullptr);
    EXPECT_FALSE(page_->go_button()->isEnabled());
    EXPECT_EQ(page_->summary()->text(),
              QStringLiteral("Press \u201cCheck what would change\u201d to look again."));

    check();
    sync();
    EXPECT_TRUE(
        page_->activity_panel()->title()->text().startsWith(QStringLiteral("Done: copied ")))
        << page_->activity_panel()->title()->text().toStdString();
    EXPECT_EQ(page_->activity_panel()->detail()->text(),
              QStringLiteral("Every copy was checked \u2713"));
    EXPECT_FALSE(page_->go_button()->isEnabled());
    EXPECT_EQ(page_->go_button()->text(), QStringLiteral("Sync now"));  // the plan is gone
    check();
    EXPECT_EQ(page_->summary()->text(),
              QStringLiteral("\u2713  The copy is already up to date. Nothing to do."));

    // An independent comparison where rsync is installed; otherwise the test ends here. It
    // compares contents by checksum (-c), changes nothing (--dry-run) and prints a line for each
    // difference (-i), so empty output means no library file is missing or different on the copy.
    const QString rsync = QStandardPaths::findExecutable(QStringLiteral("rsync"));
    if (rsync.isEmpty()) return;
    QProcess p;
    p.start(rsync, {QStringLiteral("-rc"), QStringLiteral("--dry-run"), QStringLiteral("-i"),
                    lib_ + QStringLiteral("/"), dest_ + QStringLiteral("/Karaoke/")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), QString());
}

TEST_F(SyncPageTest, FilesThatFailAreNeverCalledDone) {
    song(QStringLiteral("A - Good.mp3"));
    song(QStringLiteral("B - Full.mp3"));
    check();
    // Set after the check and kept until sync() returns, because the copying happens in the job
    // and not in the click. Only the file of this name fails, so the other one shows that a
    // failure doesn't end the run.
    fsops::inject(fsops::Op::Copy, QStringLiteral("B - Full.mp3"), ENOSPC);
    sync();
    fsops::clear_faults();
    activity::Activity* panel = page_->activity_panel();
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Sync finished with problems: copied 1 file"));
    EXPECT_TRUE(panel->detail()->text().startsWith(
        QStringLiteral("1 couldn't be copied (e.g. B - Full.mp3: There isn't enough free space on "
                       "the drive that holds \"%1/Karaoke\".)")
            .arg(dest_)))
        << panel->detail()->text().toStdString();
    EXPECT_EQ(panel->property("state").toString(), QStringLiteral("bad"));
    EXPECT_TRUE(parts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dest_ + QStringLiteral("/Karaoke/B - Full.mp3")));
    EXPECT_TRUE(QFileInfo::exists(dest_ + QStringLiteral("/Karaoke/A - Good.mp3")));
}

TEST_F(SyncPageTest, APlanBelongsToTheFormItWasMadeFor) {
    song(QStringLiteral("A - One.mp3"));
    check();
    ASSERT_NE(page_->plan(), nullptr);
    ASSERT_TRUE(page_->go_button()->isEnabled());
    // The double-check option is no part of the plan.
    page_->verify()->setChecked(true);
    EXPECT_NE(page_->plan(), nullptr);
    EXPECT_TRUE(page_->go_button()->isEnabled());
    // Any other change drops it; the summary stays as it was.
    const QString summary = page_->summary()->text();
    page_->remove()->setChecked(false);
    EXPECT_EQ(page_->plan(), nullptr);
    EXPECT_FALSE(page_->go_button()->isEnabled());
    EXPECT_EQ(page_->go_button()->text(), QStringLiteral("Sync now"));
    EXPECT_EQ(page_->summary()->text(), summary);
    page_->start();  // no plan: nothing happens
    EXPECT_FALSE(page_->activity_panel()->running());

    // A check whose form changes while it runs is shown but not held.
    page_->check_button()->click();
    page_->dest()->setText(dir_.file(QStringLiteral("elsewhere")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return page_->check_button()->isEnabled(); }, 20000));
    EXPECT_EQ(page_->plan(), nullptr);
    EXPECT_FALSE(page_->go_button()->isEnabled());

    // Browse puts the folder in the field as the system writes it, and drops the plan too.
    dialogs_.folder = dest_ + QStringLiteral("//sub/..");
    // The button is found by its object name, so renaming it in the page would make findChild
    // return null here.
    page_->findChild<QPushButton*>(QStringLiteral("browse"))->click();
    EXPECT_EQ(page_->dest()->text(), QDir::toNativeSeparators(dest_));
}

}  // namespace
