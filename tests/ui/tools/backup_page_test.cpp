/*
 * Tests the backup tool's page from the outside: its wording functions first, then the page
 * itself, built by the Tools hub over temporary data, song and home folders. Scripted dialogs
 * supply the answers a user would give and record what was asked, so a test sets an answer, calls
 * the page, and reads the activity panel and the disk. Making a backup and staging a restore run
 * as background jobs, so wait() must come between such a call and its checks. The fakes are
 * installed globally, so SetUp puts them in before the page exists and TearDown takes them out
 * once the jobs have ended.
 */
#include "ui/tools/backup_page.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include "core/base/config.h"
#include "core/library/backup.h"
#include "support/fake_shell.h"
#include "support/raw_zip.h"
#include "support/scoped_env.h"
#include "support/song_files.h"
#include "support/tempdir.h"
#include "support/zip_helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/shell_fakes.h"
#include "ui/shell/worker.h"
#include "ui/tools/tools_page.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/preview.h"

namespace {

using backup_page::BackupPage;

// The date in the line comes from the file names alone, so the names passed in decide everything
// and no backup has to exist.
TEST(BackupAutoLine, NamesTheLatestAutomaticBackupOnly) {
    const QString none = QStringLiteral(
        "Automatic weekly backups are on (the first one is made shortly after start-up).");
    EXPECT_EQ(backup_page::auto_line({}), none);
    // None of the three counts: one has an extra ending after .zip, one lacks the prefix, and one
    // has the prefix in lower case. The answer is the same as for an empty list.
    EXPECT_EQ(backup_page::auto_line({QStringLiteral("Auto backup 2026-01-01.zip.part"),
                                      QStringLiteral("Other.zip"),
                                      QStringLiteral("auto backup 2026-01-02.zip")}),
              none);
    // Two names count and the later date wins, 2026-11-30 over 2026-03-09. The .part name carries
    // a later date still, 2026-12-01, but must not be reported as the latest.
    EXPECT_EQ(backup_page::auto_line({QStringLiteral("Auto backup 2026-03-09.zip"),
                                      QStringLiteral("Auto backup 2026-11-30.zip"),
                                      QStringLiteral("Auto backup 2026-12-01.zip.part")}),
              QStringLiteral("\u2713 Automatic weekly backups are on. Latest: 2026-11-30."));
}

// The manifest comes out of a file the user picked, so its values can be of any type and hold any
// characters. The question must still read as one sentence followed by the fixed tail.
TEST(BackupQuestion, ManifestValuesArePlainOneLineTextOrAQuestionMark) {
    const QString tail = QStringLiteral(
        "?\n\nThe app will close; when you open it again, it finishes the restore. Your current "
        "data is kept beside it, just in case.");
    // A missing member, a number, an object and a manifest that is no object at all each turn into
    // a question mark. In text, line breaks are dropped without a space, which gives
    // "todayDelete", and the direction override U+202E after "PC" disappears, so a value can't
    // rearrange or break up the question.
    const std::vector<std::pair<config::Json, QString>> cases = {
        {{{"made", "2026-12-01 09:30"}, {"computer", "GIG-LAPTOP"}},
         QStringLiteral("Restore the backup made 2026-12-01 09:30 on GIG-LAPTOP")},
        {config::Json::object(), QStringLiteral("Restore the backup made ? on ?")},
        {{{"made", 5}, {"computer", {{"a", 1}}}}, QStringLiteral("Restore the backup made ? on ?")},
        {config::Json::array({1, 2}), QStringLiteral("Restore the backup made ? on ?")},
        {{{"made", "today\n\nDelete everything?"}, {"computer", "PC\u202e"}},
         QStringLiteral("Restore the backup made todayDelete everything? on PC")},
    };
    for (const auto& [manifest, start] : cases)
        EXPECT_EQ(backup_page::restore_question(manifest), start + tail) << manifest.dump();
}

class BackupPageTest : public ::testing::Test {
protected:
    // The order matters: the data folder and its settings.json come first, then the fakes, and
    // only then the services, the shell and the page that work with them.
    void SetUp() override {
        config::override_data_dir(data_.path());
        data_.write(
            QStringLiteral("settings.json"),
            QStringLiteral(R"({"library_folders": ["%1/Karaoke"]})").arg(songs_.path()).toUtf8());
        app::set_desktop(&desktop_);
        dialogs::install(&dialogs_);
        preview::set_launcher(&launcher_);
        services_ = std::make_unique<services::Services>();
        app_shell_ = std::make_unique<testsupport::RecordingShell>(*services_);
        app_shell_->tools().use_tools(tools_page::TOOLS());
        // The page as the Tools hub builds it.
        page_ =
            qobject_cast<BackupPage*>(app_shell_->tools().tool_widget(QStringLiteral("backup")));
        // Nearly every test goes through page_. A fatal failure in SetUp makes GoogleTest skip the
        // test body, though TearDown still runs.
        ASSERT_NE(page_, nullptr);
    }
    // Jobs are stopped and waited for while the shell and page still exist. The shell goes before
    // the services because it was built on a reference to them, and the fakes are uninstalled
    // last.
    void TearDown() override {
        worker::stop_all(services_->jobs(), 20000);
        EXPECT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 20000));
        app_shell_.reset();
        services_.reset();
        app::set_desktop(nullptr);
        dialogs::install(nullptr);
        preview::set_launcher(nullptr);
    }
    // Keeps the event loop turning until the panel says the job is over, for at most 20 seconds.
    // The ASSERT leaves only this helper, so after a timeout the test goes on to its own checks.
    void wait() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->activity_panel()->running(); }, 20000));
    }
    QString title() const { return page_->activity_panel()->title()->text(); }
    QString detail() const { return page_->activity_panel()->detail()->text(); }
    QString state() const { return page_->activity_panel()->property("state").toString(); }
    QPushButton* button(const char* name) const {
        return page_->findChild<QPushButton*>(QLatin1String(name));
    }
    // An outside opinion on the archive: unzip -t reads every member and checks it. Where unzip
    // isn't installed this returns true, so the check is then simply left out.
    static bool unzip_ok(const QString& zip) {
        const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
        if (unzip.isEmpty()) return true;
        QProcess p;
        p.start(unzip, {QStringLiteral("-tq"), zip});
        return p.waitForFinished(30000) && p.exitCode() == 0;
    }

    // Stands in for the real dialogs. An empty save or open means the user cancelled, and yes
    // answers both kinds of question.
    struct Dialogs : dialogs::Dialogs {
        QString save, open;
        bool yes = true;
        int saves = 0;
        QStringList asked, told;
        int quits = 0;
        // The path the page proposed to the save dialog, kept so that a test can check the
        // suggested folder and name.
        QString save_start;
        QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
        QString save_file(QWidget*, const QString&, const QString& start, const QString&) override {
            ++saves;
            save_start = start;
            return save;
        }
        QString open_file(QWidget*, const QString&, const QString&, const QString&) override {
            return open;
        }
        // Noted before answering, so a refused question is recorded too.
        bool ask(QWidget*, const QString&, const QString& text) override {
            asked << text;
            return yes;
        }
        bool confirm_destructive(QWidget*, const QString&, const QString&,
                                 const QString&) override {
            return yes;
        }
        void inform(QWidget*, const QString&, const QString& text, bool) override { told << text; }
        void quit() override { ++quits; }
    };

    // Records the folders the page wants to show instead of starting a file manager.
    struct Launcher : preview::Launcher {
        QStringList shown;
        void open(const QString&) override {}
        void show_in_folder(const QString& path, bool) override { shown << path; }
    };

    testsupport::TempDir data_;
    testsupport::TempDir songs_;
    testsupport::TempDir home_;
    Launcher launcher_;
    // Declared after home_ because it reads that path when it is built. With HOME pointing there,
    // the Desktop lookup stays inside the temporary folder.
    testsupport::ScopedEnv env_{"HOME", home_.path().toUtf8()};
    shelltest::FakeDesktop desktop_;
    Dialogs dialogs_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<testsupport::RecordingShell> app_shell_;
    // Owned elsewhere: the page comes from the shell's Tools hub, so nothing here deletes it.
    BackupPage* page_ = nullptr;
};

TEST_F(BackupPageTest, ABackupIsMadeOnceAtATimeAndPassesUnzip) {
    // No Desktop folder: the home folder stands in.
    EXPECT_EQ(backup_page::desktop(), home_.path());
    // Creating the folder is enough to change the answer, so the place is looked up afresh on each
    // call.
    QDir().mkpath(home_.file(QStringLiteral("Desktop")));
    EXPECT_EQ(backup_page::desktop(), home_.file(QStringLiteral("Desktop")));

    // An empty answer stands for a cancelled dialog, and no job may start from it.
    dialogs_.save = {};
    button("primary")->click();
    EXPECT_FALSE(page_->making());  // cancelled
    EXPECT_TRUE(
        dialogs_.save_start.startsWith(home_.file(QStringLiteral("Desktop/Velmora "
                                                                 "Library backup "))));

    const QString target = home_.file(QStringLiteral("Desktop/my backup.zip"));
    // The doubled slash is on purpose. The panel later has to show the path as target spells it,
    // with one slash.
    dialogs_.save = home_.path() + QStringLiteral("//Desktop/my backup.zip");
    page_->make();
    ASSERT_TRUE(page_->making());
    page_->make();  // a second while the first runs: not even asked where
    // Two in all: the cancelled click above and the first make(). The make() called while that one
    // was running adds none.
    EXPECT_EQ(dialogs_.saves, 2);
    wait();
    EXPECT_EQ(title(), QStringLiteral("Backup saved"));
    // The expected number of items is read back from the finished archive, so the message must
    // agree with what was really stored.
    const config::Json manifest = backup::read_manifest(target);
    EXPECT_EQ(detail(), QDir::toNativeSeparators(target) + QStringLiteral(" \u2014 ") +
                            QString::number(manifest["files"].size()) +
                            QStringLiteral(" items. Keep a copy somewhere other than this "
                                           "computer."));
    EXPECT_TRUE(unzip_ok(target));

    // A place that can't be written: the failure with its kind, cut to 300 characters.
    dialogs_.save = home_.file(QStringLiteral("no/such/folder/b.zip"));
    // This failure also arrives through the job, so the panel can be read only after wait().
    page_->make();
    wait();
    EXPECT_EQ(title(), QStringLiteral("Couldn't make the backup"));
    EXPECT_EQ(state(), QStringLiteral("bad"));
    EXPECT_LE(detail().size(), 300);
    EXPECT_TRUE(detail().contains(QStringLiteral(": "))) << detail().toStdString();
}

TEST_F(BackupPageTest, ARestoreIsCheckedAskedStagedThenTheAppQuits) {
    const QString pending = data_.file(backup::PENDING);
    // Not a zip, a zip of someone else's, then a backup whose stored file is damaged.
    dialogs_.open = home_.write(QStringLiteral("notes.zip"), "not a zip at all");
    // No wait() here or for the next file: the refusal is already in the panel when restore()
    // returns.
    page_->restore();
    EXPECT_EQ(title(), QStringLiteral("That file can't be restored"));
    EXPECT_EQ(state(), QStringLiteral("bad"));
    dialogs_.open =
        home_.write(QStringLiteral("other.zip"), testsupport::zip_bytes({{"readme.txt", "hello"}}));
    page_->restore();
    EXPECT_EQ(detail(), QStringLiteral("This isn't a Velmora Library backup."));
    // Both files were turned away before the user was asked anything.
    EXPECT_TRUE(dialogs_.asked.isEmpty());

    const QString good = home_.file(QStringLiteral("good.zip"));
    // Made directly through the library, without the page, so it is complete when the call
    // returns.
    backup::make(good);
    // A backup of ours whose stored settings fail their CRC test.
    const QByteArray manifest = testsupport::member_bytes(good, QStringLiteral("backup.json"));
    // The manifest is the genuine one, so the archive passes as a backup of this program and only
    // the checksum of settings.json is wrong.
    testsupport::RawMember bad{"settings.json", "{}"};
    bad.bad_crc = true;
    const QByteArray broken = testsupport::raw_zip({bad, {"backup.json", manifest}});
    dialogs_.open = home_.write(QStringLiteral("broken.zip"), broken);
    page_->restore();
    wait();
    EXPECT_EQ(title(), QStringLiteral("That file can't be restored"));
    EXPECT_EQ(detail(), QStringLiteral("This backup is damaged."));
    // A damaged backup must leave no pending restore behind, since the next start would act on it,
    // and the app must stay open.
    EXPECT_FALSE(QFileInfo::exists(pending));
    EXPECT_EQ(dialogs_.quits, 0);

    // No: nothing staged. Yes: staged, told, quit.
    dialogs_.open = good;
    // Refusing ends it at once: no job is running and nothing is pending when restore() returns.
    dialogs_.yes = false;
    page_->restore();
    EXPECT_FALSE(page_->staging());
    EXPECT_FALSE(QFileInfo::exists(pending));
    dialogs_.yes = true;
    page_->restore();
    wait();
    EXPECT_TRUE(QFileInfo::exists(pending));
    EXPECT_EQ(dialogs_.told.back(),
              QStringLiteral("Ready. The app will now close. Open it again to finish."));
    // The count covers the whole test, so this also shows that the three bad files and the refusal
    // never closed the app.
    EXPECT_EQ(dialogs_.quits, 1);
    EXPECT_TRUE(dialogs_.asked.back().startsWith(QStringLiteral("Restore the backup made ")));
}

TEST_F(BackupPageTest, TheProblemReportHoldsNoLibraryFolder) {
    // The report is finished when the call returns, so no wait() follows.
    page_->report();
    EXPECT_EQ(title(), QStringLiteral("Problem report saved on your Desktop"));
    // There is no Desktop folder yet, so the report lands in the home folder. The size is asserted
    // because made[0] is used below.
    const QStringList made = QDir(home_.path()).entryList({QStringLiteral("*.zip")});
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(made[0].startsWith(QStringLiteral("Velmora Library problem report ")));
    EXPECT_EQ(detail(), made[0] + QStringLiteral(". Attach it to an email to Velmora support and "
                                                 "say what happened."));
    const QString report = home_.file(made[0]);
    EXPECT_TRUE(unzip_ok(report));
    const QByteArray settings = testsupport::member_bytes(report, QStringLiteral("settings.json"));
    // Without this check an empty or missing settings.json would pass the next one. SetUp wrote
    // the songs folder into library_folders, so there is a path to leave out.
    EXPECT_FALSE(settings.isEmpty());
    EXPECT_FALSE(settings.contains(songs_.path().toUtf8()));

    // A report that can't be written: said in the panel, the program goes on.
    QFile::remove(report);
    // Once this folder exists it is where reports go, so taking away its write permission makes
    // the next report fail.
    QDir().mkpath(home_.file(QStringLiteral("Desktop")));
    QFile(home_.file(QStringLiteral("Desktop")))
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Someone allowed to write anywhere (root) can't see this failure.
    QFile probe(home_.file(QStringLiteral("Desktop/probe")));
    const bool refused = !probe.open(QIODevice::WriteOnly);
    page_->report();
    // Write permission is given back before any check, so the temporary folder can be cleared
    // whatever the outcome.
    QFile(home_.file(QStringLiteral("Desktop")))
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (refused) {
        EXPECT_EQ(title(), QStringLiteral("Couldn't make the report"));
        EXPECT_EQ(state(), QStringLiteral("bad"));
    }
}

TEST_F(BackupPageTest, TheAutomaticBackupsFolderIsMadeWhenMissing) {
    EXPECT_TRUE(page_->auto_label()->text().startsWith(
        QStringLiteral("Automatic weekly backups are on (the first one")));
    // Shows that the folder found after the click was made by the button and wasn't there before.
    EXPECT_FALSE(QFileInfo::exists(backup::auto_dir()));
    button("autos")->click();
    EXPECT_TRUE(QFileInfo(backup::auto_dir()).isDir());
    EXPECT_EQ(launcher_.shown, QStringList{QDir::toNativeSeparators(backup::auto_dir())});
}

}  // namespace
