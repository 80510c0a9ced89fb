/*
 * Drives the MP3+G pair check page through its own widgets over a small temporary library, then
 * compares the labels with what really lies on disk and in the database. Two plain tests cover the
 * helpers that pick a file's root and word a result; the others share a fixture that builds the
 * services, a recording shell and the page. Searches and fixes run as background jobs, so a test
 * first picks a kind, then clicks, then waits for the job and for the search that follows it
 * before it checks anything. Files taken out of the library are looked for in a Quarantine folder
 * beside it.
 */
#include "ui/tools/pairs_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <memory>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "support/fake_shell.h"
#include "support/song_files.h"
#include "support/tempdir.h"
#include "ui/pages/history.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/shell_fakes.h"
#include "ui/shell/worker.h"
#include "ui/tools/tools_page.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/preview.h"

namespace {

using pairs_page::PairsPage;
using paths::Style;

TEST(PairsRoot, TheLibraryFolderHoldingAFileElseItsOwnFolder) {
    // The third folder ends in a backslash on purpose: a match must give the folder back exactly
    // as the library list spells it, with neither the slash nor the letter case changed.
    const QStringList libs = {QStringLiteral("D:\\Karaoke"), QStringLiteral("E:\\"),
                              QStringLiteral("F:\\Songs\\")};
    struct Case {
        QString path;
        QString root;
    };
    // Windows matching ignores case and takes either slash, so d:/karaoke/B.cdg belongs to
    // D:\Karaoke. It also stops at a folder boundary: D:\Karaoke2 begins with the same letters as
    // D:\Karaoke but is a different folder, so its file falls back to its own parent.
    const std::vector<Case> cases = {
        {QStringLiteral("D:\\Karaoke\\Pop\\A.mp3"), QStringLiteral("D:\\Karaoke")},
        {QStringLiteral("d:/karaoke/B.cdg"), QStringLiteral("D:\\Karaoke")},
        {QStringLiteral("D:\\Karaoke2\\B.cdg"), QStringLiteral("D:\\Karaoke2")},
        {QStringLiteral("F:\\Songs\\x\\C.mp3"), QStringLiteral("F:\\Songs\\")},
        // A whole-drive library folder never matches: the file's own folder is its root.
        {QStringLiteral("E:\\Pop\\C.mp3"), QStringLiteral("E:\\Pop")},
        {QStringLiteral("G:\\Else\\D.mp3"), QStringLiteral("G:\\Else")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pairs_page::root_of(c.path, libs, Style::Windows), c.root)
            << c.path.toStdString();
}

TEST(PairsResultText, HeadingDetailAndState) {
    // The kind's key picks the wording: "loose" gives "zipped N pairs" and "no_mp3" gives "moved N
    // to Quarantine". Counts get a thousands separator, so 1234 reads 1,234.
    pairs_page::FixResult r;
    r.ok = 1234;
    auto t = pairs_page::result_text(r, QStringLiteral("loose"));
    EXPECT_EQ(t.head, QStringLiteral("Done: zipped 1,234 pairs"));
    EXPECT_EQ(t.detail, QStringLiteral("Undo it any time from History."));
    EXPECT_TRUE(t.ok);
    r.ok = 0;
    r.stopped = true;
    // Only the first skipped item is quoted, by its file name without the folder, while the number
    // covers them both. The stop flag and the skipped items are set together here, so the false
    // state below doesn't tell which of them caused it.
    r.bad = {{QStringLiteral("/lib/a/Song.cdg"), QStringLiteral("in use or already gone")},
             {QStringLiteral("/lib/b.cdg"), QStringLiteral("x")}};
    t = pairs_page::result_text(r, QStringLiteral("no_mp3"));
    EXPECT_EQ(t.head, QStringLiteral("Stopped. moved 0 to Quarantine"));
    EXPECT_EQ(t.detail, QStringLiteral("2 skipped (e.g. Song.cdg: in use or already gone). Undo "
                                       "it any time from History."));
    EXPECT_FALSE(t.ok);
}

// The page as the Tools hub builds it, over a small indexed library once it has loaded.
class PairsPageTest : public ::testing::Test {
protected:
    // The data folder, settings, desktop and dialogs are all in place before Services is built, so
    // anything it reads or calls from then on belongs to the test. The songs are indexed before
    // the load, so the first search already finds them.
    void SetUp() override {
        config::override_data_dir(data_.path());
        lib_ = songs_.file(QStringLiteral("Karaoke"));
        QDir().mkpath(lib_);
        // The %1 is replaced by lib_, which makes the folder that put() writes into the one
        // library folder.
        data_.write(QStringLiteral("settings.json"),
                    QStringLiteral(R"({"library_folders": ["%1"]})").arg(lib_).toUtf8());
        app::set_desktop(&desktop_);
        dialogs::install(&dialogs_);
        services_ = std::make_unique<services::Services>();
        // Gives the kinds one entry apiece: a loose pair, a CDG alone, an MP3 alone and a zipped
        // pair. The counts in the tests build on this, so a song added here changes the expected
        // numbers in many of them.
        put(QStringLiteral("Pop/Tessa Vant - Paper Lanterns.mp3"),
            testsupport::music_bytes(200000));
        put(QStringLiteral("Pop/Tessa Vant - Paper Lanterns.cdg"), testsupport::cdg_bytes(300));
        put(QStringLiteral("Pop/Orin Blake - Lost Words.cdg"), testsupport::cdg_bytes(300));
        put(QStringLiteral("Pop/Mara Holt - No Lyrics.mp3"), testsupport::music_bytes(150000));
        put(QStringLiteral("Zips/Dana Lune - Rooms.zip"),
            testsupport::zip_bytes({{"Dana Lune - Rooms.mp3", testsupport::music_bytes(150000)},
                                    {"Dana Lune - Rooms.cdg", testsupport::cdg_bytes(200)}}));
        shell_ = std::make_unique<testsupport::RecordingShell>(*services_);
        shell_->tools().use_tools(tools_page::TOOLS());
        testsupport::load(*services_);
        page_ = qobject_cast<PairsPage*>(shell_->tools().tool_widget(QStringLiteral("pairs")));
        // A fatal failure in SetUp skips the test body but still runs TearDown, which is why
        // TearDown works through services_ and never touches page_.
        ASSERT_NE(page_, nullptr);
        page_->show();
        settle();
    }
    // The order matters. Jobs are stopped and waited for first, since one still running could use
    // objects about to go. The shell was built on the services, so it goes before them. The
    // desktop and dialogs are members of this fixture, so the global pointers to them are cleared
    // before they die, and faults are cleared here too in case a test ended early.
    void TearDown() override {
        worker::stop_all(services_->jobs(), 20000);
        EXPECT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 20000));
        shell_.reset();
        services_.reset();
        app::set_desktop(nullptr);
        dialogs::install(nullptr);
        fsops::clear_faults();
    }
    // Writes a file below the library folder and indexes just that one, without a full scan. The
    // page isn't told: a test that adds files later must start a new search itself.
    void put(const QString& rel, const QByteArray& bytes) {
        const QString path = songs_.write(QStringLiteral("Karaoke/") + rel, bytes);
        scanner::add_file(db::connect(services_->db_path()), path, lib_);
    }
    // Waiting this way keeps the event loop turning, so the search's result can reach the page. On
    // a timeout the ASSERT leaves only this helper; the test that called it runs on, marked as
    // failed.
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->searching(); }, 20000));
    }
    // Looks the kind up by its key, because the visible text carries a count that changes. An
    // unknown key gives -1, which leaves the box with no choice at all.
    void choose(const char* key) {
        page_->kind()->setCurrentIndex(page_->kind()->findData(QLatin1String(key)));
    }
    // Presses the go button and waits for the fix and the search after it.
    void go() {
        page_->go_button()->click();
        // The condition is tested before any waiting, so the fix must already count as running
        // when click() returns. If the dialog answers no, nothing starts and both waits end at
        // once.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->activity_panel()->running(); }, 20000));
        settle();
    }
    // Matches the exact button text and gives null when there is none, which the tests also use to
    // show that no undo is offered.
    QPushButton* action(const QString& text) const {
        for (auto* b : page_->activity_panel()->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    QString file(const QString& rel) const { return lib_ + QLatin1Char('/') + rel; }
    // Quarantine is a sibling of the library folder and keeps the path below it: Karaoke/Pop/X.mp3
    // becomes "Karaoke - Quarantine/Pop/X.mp3".
    QString quarantined(const QString& rel) const {
        return lib_ + QStringLiteral(" - Quarantine/") + rel;
    }
    std::int64_t count(const QString& sql) {
        db::Statement st = db::connect(services_->db_path()).prepare(sql);
        // A query without a row gives -1, so it can't be mistaken for a real count of zero.
        return st.step() ? st.int64(0) : -1;
    }

    // Answers at once instead of opening a window that would block the test. One flag answers both
    // kinds of question, but only ask() keeps a record, as title and text joined by a bar.
    struct Dialogs : dialogs::Dialogs {
        bool yes = true;
        QStringList asked;
        QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
        QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
            return {};
        }
        bool ask(QWidget*, const QString& title, const QString& text) override {
            asked << title + QLatin1Char('|') + text;
            return yes;
        }
        bool confirm_destructive(QWidget*, const QString&, const QString&,
                                 const QString&) override {
            return yes;
        }
        void inform(QWidget*, const QString&, const QString&, bool) override {}
    };

    testsupport::TempDir data_;
    testsupport::TempDir songs_;
    QString lib_;
    // Declared before the services and the shell, the desktop and dialogs are also destroyed after
    // them, since members go in reverse order.
    shelltest::FakeDesktop desktop_;
    Dialogs dialogs_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<testsupport::RecordingShell> shell_;
    PairsPage* page_ = nullptr;
};

TEST_F(PairsPageTest, TheKindsListTheirEntriesAndTheButtonCountsTheChoice) {
    QComboBox* kind = page_->kind();
    ASSERT_EQ(kind->count(), 4);
    EXPECT_EQ(kind->itemText(0), QStringLiteral("Lyrics (CDG) with no music beside them  (1)"));
    EXPECT_EQ(kind->itemText(2), QStringLiteral("Loose pairs that could be zipped  (1)"));
    EXPECT_EQ(kind->currentData().toString(), QStringLiteral("no_mp3"));
    EXPECT_EQ(page_->info()->text(), QStringLiteral("1 found. Select some, or do them all."));
    EXPECT_EQ(page_->go_button()->text(), QStringLiteral("Move 1 to Quarantine"));
    EXPECT_TRUE(page_->go_button()->isEnabled());
    EXPECT_EQ(page_->go_button()->toolTip(), QString());

    choose("no_cdg");
    EXPECT_EQ(page_->path_at(0), file(QStringLiteral("Pop/Mara Holt - No Lyrics.mp3")));
    EXPECT_FALSE(page_->go_button()->toolTip().isEmpty());

    choose("loose");
    const QAbstractItemModel* m = page_->table()->model();
    const QString shown = paths::tidy(file(QStringLiteral("Pop/Tessa Vant - Paper Lanterns.mp3")));
    // A pair takes a single row, listed under its MP3, with the CDG shown only as a suffix.
    EXPECT_EQ(m->index(0, 0).data().toString(), shown + QStringLiteral("  + .cdg"));
    EXPECT_EQ(m->index(0, 0).data(Qt::ToolTipRole).toString(),
              shown + QStringLiteral("\nDouble-click to test-play"));
    EXPECT_EQ(m->index(0, 1).data().toString(),
              QStringLiteral("MP3 and CDG side by side. One zip each keeps them together."));
    EXPECT_EQ(page_->go_button()->toolTip(), QString());
    // The preview follows the current row, through the pair's music file.
    page_->table()->setCurrentIndex(m->index(0, 0));
    EXPECT_EQ(page_->preview_panel()->path(), page_->path_at(0));
    // The list holds one row, so 1 is just past its end. A row outside the list gives an empty
    // path, and so does a negative one.
    EXPECT_EQ(page_->path_at(1), QString());
    EXPECT_EQ(page_->path_at(-1), QString());

    // Check again keeps the kind on show.
    page_->again_button()->click();
    // Checked before the event loop turns again, while the search is still under way. The button
    // has to be off then, because the rows it would act on are about to be replaced.
    EXPECT_FALSE(page_->go_button()->isEnabled());
    settle();
    EXPECT_EQ(kind->currentData().toString(), QStringLiteral("loose"));
    EXPECT_EQ(page_->go_button()->text(), QStringLiteral("Zip 1 pairs"));

    // No to the question: nothing happens.
    dialogs_.yes = false;
    page_->go_button()->click();
    // Exactly one question so far also shows that choosing a kind and checking again never asked
    // anything.
    EXPECT_EQ(dialogs_.asked.size(), 1);
    EXPECT_TRUE(dialogs_.asked[0].startsWith(QStringLiteral(
        "MP3+G pair check|Zip 1 pairs? Each MP3 + CDG becomes one zip beside them;")));
    EXPECT_TRUE(dialogs_.asked[0].endsWith(QStringLiteral("\n\nYou can undo it from History.")));
    EXPECT_FALSE(page_->activity_panel()->running());
    // A refused fix must not leave an empty batch behind in the database.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM batches")), 0);
}

// A lyrics file whose MP3 lies beside it, marked broken, is not said to have no MP3.
TEST_F(PairsPageTest, ALyricsFileWithABrokenMp3SaysSo) {
    // Four thousand equal bytes are no playable music, so indexing marks the file broken. The
    // ASSERT on the database proves that before the page's wording is tested.
    put(QStringLiteral("Pop/Ivo Rane - Cracked.mp3"), QByteArray(4000, '\x5a'));
    put(QStringLiteral("Pop/Ivo Rane - Cracked.cdg"), testsupport::cdg_bytes(300));
    ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM files WHERE status = 'broken' AND path "
                                   "LIKE '%Cracked.mp3'")),
              1);
    page_->again_button()->click();
    settle();
    choose("no_mp3");
    const QAbstractItemModel* m = page_->table()->model();
    // Should a row be missing, the two labels printed here show whether the CDG was counted as a
    // loose pair instead.
    ASSERT_EQ(m->rowCount(), 2) << page_->kind()->itemText(0).toStdString() << " / "
                                << page_->kind()->itemText(2).toStdString();
    QStringList whys;
    for (int r = 0; r < 2; ++r)
        whys << QDir(lib_).relativeFilePath(page_->path_at(r)) + QStringLiteral(": ") +
                    m->index(r, 1).data().toString();
    // Sorted so that the test doesn't depend on the order in which the page lists its rows.
    whys.sort();
    EXPECT_EQ(whys, (QStringList{
                        QStringLiteral("Pop/Ivo Rane - Cracked.cdg: Its music file is beside it, "
                                       "but broken. Won't play."),
                        QStringLiteral("Pop/Orin Blake - Lost Words.cdg: No MP3 with the same "
                                       "name. Won't play.")}));
}

TEST_F(PairsPageTest, ALoosePairZippedIsCheckedByUnzipAndUndoneFromHistory) {
    choose("loose");
    go();
    activity::Activity* panel = page_->activity_panel();
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Done: zipped 1 pairs"));
    EXPECT_EQ(panel->property("state").toString(), QStringLiteral("ok"));
    const QString zip = file(QStringLiteral("Pop/Tessa Vant - Paper Lanterns.zip"));
    ASSERT_TRUE(QFileInfo::exists(zip));
    // Both halves are moved rather than deleted, which is what lets the undo below bring them
    // back.
    EXPECT_TRUE(
        QFileInfo::exists(quarantined(QStringLiteral("Pop/Tessa Vant - Paper Lanterns.mp3"))));
    EXPECT_TRUE(
        QFileInfo::exists(quarantined(QStringLiteral("Pop/Tessa Vant - Paper Lanterns.cdg"))));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM files WHERE path LIKE '%Lanterns.zip'")),
              1);
    // The new search no longer lists the pair, and now lists the zip.
    EXPECT_EQ(page_->kind()->itemText(2), QStringLiteral("Loose pairs that could be zipped  (0)"));
    // Two zips now: the one from the setup and the one just made.
    EXPECT_EQ(page_->kind()->itemText(3),
              QStringLiteral("Zipped pairs that could be unzipped  (2)"));
    ASSERT_NE(action(QStringLiteral("Undo this")), nullptr);

    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    // An independent program tests the zip's contents, so a mistake shared by the project's own
    // writer and reader would still show. Where unzip isn't installed this step is passed over.
    if (!unzip.isEmpty()) {
        QProcess p;
        p.start(unzip, {QStringLiteral("-t"), zip});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString();
    }

    // Undone from History: both halves come back and the zip goes to Quarantine, so the library
    // never holds the song twice.
    auto history = std::make_unique<pages::HistoryPage>(*services_, *shell_);
    history->show();
    history->refresh();
    ASSERT_GE(history->list()->count(), 1);
    // The newest fix is expected in the first row; the text check below shows whether it is the
    // zip job before undo() is called.
    history->list()->setCurrentRow(0);
    EXPECT_TRUE(
        history->list()->currentItem()->text().contains(QStringLiteral("Zipped MP3+G pairs")))
        << history->list()->currentItem()->text().toStdString();
    history->undo();
    ASSERT_TRUE(QTest::qWaitFor([&history] { return !history->undoing(); }, 20000));
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("Pop/Tessa Vant - Paper Lanterns.mp3"))));
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("Pop/Tessa Vant - Paper Lanterns.cdg"))));
    EXPECT_FALSE(QFileInfo::exists(zip));
    EXPECT_TRUE(
        QFileInfo::exists(quarantined(QStringLiteral("Pop/Tessa Vant - Paper Lanterns.zip"))));
}

TEST_F(PairsPageTest, AnItemIsFixedOnlyWhenEveryMoveWorked) {
    activity::Activity* panel = page_->activity_panel();
    // A lyrics file gone since the search: skipped, no journal row.
    choose("no_mp3");
    QFile::remove(file(QStringLiteral("Pop/Orin Blake - Lost Words.cdg")));
    go();
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Done: moved 0 to Quarantine"));
    EXPECT_TRUE(panel->detail()->text().startsWith(
        QStringLiteral("1 skipped (e.g. Orin Blake - Lost Words.cdg: in use or already gone)")));
    // Nothing was moved, so there is nothing to undo: no journal row and, below, no undo button.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM journal")), 0);
    EXPECT_EQ(action(QStringLiteral("Undo this")), nullptr);
    panel->close_result();

    // The CDG of the pair can't be moved: the pair is not called fixed, and the item is taken
    // back whole: the pair stays in the library and no zip is left beside it or in Quarantine.
    fsops::inject(fsops::Op::Rename, QStringLiteral("Tessa Vant - Paper Lanterns.cdg"), EACCES);
    choose("loose");
    go();
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Done: zipped 0 pairs"));
    // The fault hits the CDG, yet the message names the MP3, because a pair is reported under its
    // music file.
    EXPECT_TRUE(panel->detail()->text().startsWith(
        QStringLiteral("1 skipped (e.g. Tessa Vant - Paper Lanterns.mp3: Couldn't rename")))
        << panel->detail()->text().toStdString();
    EXPECT_EQ(panel->property("state").toString(), QStringLiteral("bad"));
    EXPECT_EQ(action(QStringLiteral("Undo this")), nullptr);
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("Pop/Tessa Vant - Paper Lanterns.cdg"))));
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("Pop/Tessa Vant - Paper Lanterns.mp3"))));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("Pop/Tessa Vant - Paper Lanterns.zip"))));
    // A folder that doesn't exist lists as empty too, so this holds whether or not the Quarantine
    // folder was made before the item was taken back.
    EXPECT_EQ(QDir(quarantined(QStringLiteral("Pop"))).entryList(QDir::Files), QStringList());
    // Drops the rename fault so that the write fault is the only one the third run can meet.
    fsops::clear_faults();
    panel->close_result();

    // A full library drive is said in those words.
    fsops::inject(fsops::Op::Write, QStringLiteral("Tessa Vant - Paper Lanterns.zip"), ENOSPC);
    // No kind is chosen again: the page stays on the loose pairs after each search, and the pair
    // is still listed because the failed run put it back.
    go();
    // The folder named is the one the zip was to be written in. The drive message is a sentence of
    // its own, hence the full stop before the closing bracket.
    EXPECT_EQ(panel->detail()->text().toStdString(),
              QStringLiteral("1 skipped (e.g. Tessa Vant - Paper Lanterns.mp3: There isn't enough "
                             "free space on the drive that holds \"%1\".). Undo it any time from "
                             "History.")
                  .arg(file(QStringLiteral("Pop")))
                  .toStdString());
}

TEST_F(PairsPageTest, StopFinishesTheItemItIsOnAndSaysStopped) {
    put(QStringLiteral("Rock/Kit Arbor - Rain.mp3"), testsupport::music_bytes(150000));
    put(QStringLiteral("Rock/Kit Arbor - Rain.cdg"), testsupport::cdg_bytes(300));
    page_->load();
    settle();
    choose("loose");
    ASSERT_EQ(page_->go_button()->text(), QStringLiteral("Zip 2 pairs"));
    // The first pair's first move waits at the gate while Stop is pressed.
    shelltest::Gate gate;
    // Atomic because the hook sets it on the job's thread while the test's thread polls it.
    std::atomic<bool> reached{false};
    // The hook holds references to two local variables, so it is taken out again below once the
    // job has ended and before they go out of scope.
    journal::set_step_hook([&gate, &reached](journal::Step) {
        reached = true;
        gate.wait();
    });
    page_->go_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&reached] { return reached.load(); }, 20000));
    activity::Activity* panel = page_->activity_panel();
    // The running title grows a dot a tick while the job works; the wait above let it tick.
    QString running = panel->title()->text();
    while (running.endsWith(QLatin1Char('.'))) running.chop(1);
    EXPECT_EQ(running, QStringLiteral("Zipped MP3+G pairs: 2"));
    // While the fix runs, a selection relabels the button but leaves it off.
    page_->table()->selectRow(0);
    EXPECT_EQ(page_->go_button()->text(), QStringLiteral("Zip 1 pairs"));
    EXPECT_FALSE(page_->go_button()->isEnabled());
    // Stop is pressed before the gate opens, so the request is already there when the first pair
    // goes on. The other way round, both pairs might be zipped before Stop arrived.
    panel->stop_button()->click();
    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([panel] { return !panel->running(); }, 20000));
    journal::set_step_hook({});
    settle();
    // The pair under way is finished rather than cut off halfway, and the next one isn't begun: of
    // two pairs, one is zipped and one stays listed.
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Stopped. zipped 1 pairs"));
    EXPECT_EQ(page_->kind()->itemText(2), QStringLiteral("Loose pairs that could be zipped  (1)"));
}

TEST_F(PairsPageTest, AZipIsUnpackedIndexedAndItselfRetired) {
    choose("zips");
    go();
    EXPECT_EQ(page_->activity_panel()->title()->text(), QStringLiteral("Done: unzipped 1 zips"));
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("Zips/Dana Lune - Rooms.mp3"))));
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("Zips/Dana Lune - Rooms.cdg"))));
    EXPECT_TRUE(QFileInfo::exists(quarantined(QStringLiteral("Zips/Dana Lune - Rooms.zip"))));
    // The pattern would match the zip both in the library and in Quarantine, since each path
    // contains Zips/Dana. A count of two therefore means the MP3 and the CDG, with no row left for
    // the zip.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM files WHERE path LIKE '%Zips/Dana%'")), 2);
    // The unpacked halves form a loose pair themselves, which joins the one from the setup.
    EXPECT_EQ(page_->kind()->itemText(2), QStringLiteral("Loose pairs that could be zipped  (2)"));
}

TEST_F(PairsPageTest, AFailedSearchIsSaid) {
    // With the table renamed, the search meets a real database error. Only the start of the
    // message is checked, as the rest is the error's own text.
    db::connect(services_->db_path())
        .exec(QStringLiteral("ALTER TABLE files RENAME TO files_gone_for_test"));
    page_->load();
    settle();
    EXPECT_TRUE(page_->info()->text().startsWith(
        QStringLiteral("\u26a0  Couldn't look through your library: ")))
        << page_->info()->text().toStdString();
    // The listing before it stays.
    EXPECT_EQ(page_->kind()->count(), 4);
    // The name has to be put back before the next searches, which would otherwise fail the same
    // way.
    db::connect(services_->db_path())
        .exec(QStringLiteral("ALTER TABLE files_gone_for_test RENAME TO files"));
    // Of two searches, the newer one is shown.
    page_->load();
    // Started without waiting for the first, so two searches overlap; the single settle() below
    // waits until the page is done with both.
    page_->load();
    settle();
    EXPECT_EQ(page_->info()->text(), QStringLiteral("1 found. Select some, or do them all."));
}

// At the tool window's size a long path gives up its folders, never the song's own name: the
// name of up to 60 characters stays whole at the end of the cell, with the whole path and the
// whole reason in the tooltips.
TEST_F(PairsPageTest, ALongPathKeepsTheSongsNameWholeAtTheWindowsSize) {
    const QString name = QStringLiteral("Kit Arbor - Walking Home Through the Long Night Rain.cdg");
    ASSERT_LE(name.size(), 60);
    put(QStringLiteral("Pop/Some Very Long Folder Name For Old Discs/Volume 12 of the Set/") + name,
        testsupport::cdg_bytes(300));
    page_->window()->resize(1000, 700);  // the tool window's size
    page_->window()->show();
    page_->load();
    settle();
    choose("no_mp3");
    QTableView* t = page_->table();
    QAbstractItemModel* m = t->model();
    // The row is found by its ending because this kind also lists the CDG from the setup. With no
    // match it stays -1, and the ASSERT stops the test before that is used as a row.
    int at = -1;
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->data(m->index(r, 0)).toString().endsWith(name)) at = r;
    ASSERT_GE(at, 0);
    const QModelIndex cell = m->index(at, 0);
    // The test needs the page's own delegate for the path column, since the text and the way it is
    // shortened are settled there and not in the model.
    auto* paths = dynamic_cast<pairs_page::PathDelegate*>(t->itemDelegateForColumn(0));
    ASSERT_NE(paths, nullptr);
    // The text the cell shows at its width, elided as its delegate draws it.
    const auto shown = [&] {
        // Repeats the delegate's own preparation, then shortens the text to the width left between
        // the margins. The margin is the style's focus frame plus one pixel on both sides: with a
        // frame of 2 and a column of 300 pixels, 294 remain for the text.
        QStyleOptionViewItem option;
        option.initFrom(t);
        option.textElideMode = t->textElideMode();
        paths->initStyleOption(&option, cell);
        const int margin = t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1;
        return t->fontMetrics().elidedText(option.text, option.textElideMode,
                                           t->columnWidth(0) - 2 * margin);
    };
    // The column may get its final width only after the window is shown, so the text is worked out
    // afresh at each try instead of once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown().endsWith(name); }, 5000))
        << shown().toStdString();
    EXPECT_TRUE(m->data(cell, Qt::ToolTipRole).toString().contains(m->data(cell).toString()));
    const QModelIndex why = m->index(at, 1);
    EXPECT_EQ(m->data(why, Qt::ToolTipRole), m->data(why));
}

}  // namespace
