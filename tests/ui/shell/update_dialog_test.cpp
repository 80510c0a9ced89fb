/*
 * Runs the update dialog against a local HTTPS server and checks what the user is told, what is
 * offered, and whether the installer is started. The fixture swaps the dialog's outside effects
 * (offer box, installer start, quit, message boxes) for recorders, so a test sets the server's
 * answer, calls check() and then reads the records. The feed, status, delay and installer bytes
 * are shared with the server's handler, which copies them under a mutex. An accepted update
 * outlives check(), so a test must wait for settled() before it looks at the outcome.
 */
#include "ui/shell/update_dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/error.h"
#include "core/library/db.h"
#include "core/net/updater.h"
#include "features/registry.h"
#include "support/https_fixture.h"
#include "support/qt_print.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/shell_fakes.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "version.h"

namespace {

using testsupport::Conn;
using testsupport::HttpRequest;
using Json = config::Json;

// Reads the literal as UTF-8, which the ellipsis in the progress label needs.
QString S(const char* s) { return QString::fromUtf8(s); }

// Answers each question as a user who backs out would (empty path or false) and keeps only what
// inform() was told, so no test stops at a modal box.
class Boxes : public dialogs::Dialogs {
public:
    // Title and text of each message, in the order shown; tests count the entries to prove that a
    // step stayed silent.
    std::vector<std::pair<QString, QString>> informed;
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
    }
};

class UpdateDialog : public testsupport::HttpsTest {
protected:
    void SetUp() override {
        HttpsTest::SetUp();
        registry::reset_for_test();
        app::set_desktop(&desktop_);
        dialogs::install(&boxes_);
        // Without this the check ends before it sends a request, as the draft copy test shows.
        config::set_installed_build_for_tests(true);
        // The length must stay equal to the "size" that newer() writes into the feed. It is filled
        // before the server starts, since the handler copies it.
        installer_ = std::string(3'000'000, 'i');
        server_ = start([this](const HttpRequest& r, Conn& c) {
            std::string feed, installer;
            int status = 200, delay = 0;
            {
                // The lock covers only the copying: a handler that slept or sent while holding it
                // would block answer() for that long.
                std::lock_guard lock(mutex_);
                feed = feed_;
                installer = installer_;
                status = status_;
                delay = delay_ms_;
            }
            // The status applies to the feed alone. Any other path gets the installer with 200, so
            // answer(500, ...) makes the check fail, not a download.
            if (r.path == "/v1/update") {
                c.send(status, feed);
                return;
            }
            // Waits in steps of 10 ms so that a connection told to stop ends the delay early; a
            // delay of 60000 would otherwise run its full minute.
            for (int waited = 0; waited < delay && !c.stopping(); waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            c.send(200, installer, "application/octet-stream");
        });
        updater::set_update_server(server_->url(""));
        auto& s = update_dialog::seams();
        // Ten minutes, longer than any wait here, so a postponed check does not come back in the
        // middle of a test unless the test shortens this.
        s.retry_ms = 600000;
        // Reads accept_offer when the offer is made, so a test may set it at any point before its
        // check.
        s.offer_box = [this](app::MainWindow&, const QString& text, const QString& informative) {
            offers.emplace_back(text, informative);
            return accept_offer;
        };
        s.start_installer = [this](const QString& path, const Json&) {
            // Recorded before the throw below, so the path is known even when the start fails and
            // the test can delete the download.
            started << path;
            if (fail_start) throw core::Error(0, S("the file is not signed"));
        };
        s.quit = [this] { ++quits; };
        services_ = std::make_unique<services::Services>();
        window_ = std::make_unique<app::MainWindow>(*services_);
    }
    void TearDown() override {
        // Threads still running could use the services, the window or the server, so they must be
        // over before the resets below.
        EXPECT_TRUE(QTest::qWaitFor([] { return worker::live_threads() == 0; }, 20000));
        EXPECT_TRUE(updater::wait_for_checks(std::chrono::seconds(30)));
        // The window was built on the services and has to go first.
        window_.reset();
        services_.reset();
        server_.reset();
        // The replaced functions capture this fixture; left in place they would point to a
        // destroyed object in the next test.
        update_dialog::seams() = {};
        config::set_installed_build_for_tests(std::nullopt);
        // The installed boxes and desktop are members of this fixture, so both pointers are
        // withdrawn before it is destroyed.
        dialogs::install(nullptr);
        app::set_desktop(nullptr);
        registry::reset_for_test();
        HttpsTest::TearDown();
    }
    // Sets both values under one lock, so a request cannot get the new status with the old feed.
    void answer(int status, std::string feed) {
        std::lock_guard lock(mutex_);
        status_ = status;
        feed_ = std::move(feed);
    }
    // A feed offering 9.0.0 with the installer the server holds.
    std::string newer(const std::string& extra = "") {
        // Computed from the bytes the server sends, so the feed is valid as it stands; failure
        // tests spoil one field of it afterwards.
        const std::string digest = QCryptographicHash::hash(QByteArray::fromStdString(installer_),
                                                            QCryptographicHash::Sha256)
                                       .toHex()
                                       .toStdString();
        // The process id in the file name keeps test processes running side by side from
        // downloading to the same file. Text in extra goes in unchanged before the closing brace,
        // so it must begin with a comma.
        return R"({"version": "9.0.0", "windows": {"url": ")" +
               server_->url("/dl/Setup-test-" + std::to_string(QCoreApplication::applicationPid()) +
                            ".exe") +
               R"(", "sha256": ")" + digest + R"(", "size": 3000000})" + extra + "}";
    }
    // Runs a check and waits until its answer has been handled.
    void check(bool quiet, std::function<bool()> is_busy = {}) {
        // Counted before the check, so that hits from earlier checks in the same test do not end
        // the wait below.
        const int before = server_->hits();
        update_dialog::check(*window_, quiet, std::move(is_busy));
        // Needs a request to arrive, so a check that is refused before asking the server cannot go
        // through this helper. A failed ASSERT here leaves only the helper; the calling test goes
        // on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server_->hits() > before; }, 20000));
        ASSERT_TRUE(updater::wait_for_checks(std::chrono::seconds(20)));
        // Runs the event loop for a moment, so that an answer queued for the UI thread is handled
        // before the test looks.
        QTest::qWait(50);
    }
    // True at once when no update is under way, false if one is still going after 30 seconds.
    bool settled() {
        return QTest::qWaitFor([] { return !update_dialog::under_way(); }, 30000);
    }

    shelltest::FakeDesktop desktop_;
    Boxes boxes_;
    std::unique_ptr<testsupport::HttpsServer> server_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<app::MainWindow> window_;
    std::mutex mutex_;
    std::string feed_ = "{}", installer_;
    int status_ = 200, delay_ms_ = 0;
    // Headline and informative text of each offer made.
    std::vector<std::pair<QString, QString>> offers;
    bool accept_offer = false, fail_start = false;
    QStringList started;
    int quits = 0;
};

TEST_F(UpdateDialog, ADraftCopyAsksNothingAndSaysWhyWhenAsked) {
    config::set_installed_build_for_tests(false);
    // Calls the dialog directly, since check() would wait for a request that never comes.
    update_dialog::check(*window_, true);
    EXPECT_TRUE(boxes_.informed.empty());
    update_dialog::check(*window_, false);
    ASSERT_EQ(boxes_.informed.size(), 1u);
    EXPECT_EQ(boxes_.informed[0].second, S("This is the draft copy (") +
                                             QString::fromLatin1(version::VERSION) +
                                             S(") - updates are for the installed app."));
    EXPECT_EQ(server_->hits(), 0);
}

TEST_F(UpdateDialog, AQuietCheckSpeaksOnlyToOfferAndAManualOneAlwaysAnswers) {
    // Offers the very version that is running, so there is nothing newer.
    answer(200, std::string(R"({"version": ")") + version::VERSION + "\"}");
    check(true);
    EXPECT_TRUE(boxes_.informed.empty());
    check(false);
    ASSERT_EQ(boxes_.informed.size(), 1u);
    EXPECT_EQ(boxes_.informed[0].second, S("You're up to date - Velmora Library ") +
                                             QString::fromLatin1(version::VERSION) + S("."));
    answer(500, "{}");
    check(true);
    // Still the one message from the manual check above: the quiet check kept the server's failure
    // to itself.
    EXPECT_EQ(boxes_.informed.size(), 1u);
    check(false);
    ASSERT_EQ(boxes_.informed.size(), 2u);
    EXPECT_EQ(boxes_.informed[1].first, S("Check for updates"));
    EXPECT_TRUE(offers.empty());
}

TEST_F(UpdateDialog, WhileMusicPlaysAQuietCheckAsksAgainLaterThenOffersEscapedNotes) {
    update_dialog::seams().retry_ms = 100;
    // Edits the parsed feed and dumps it again, so that the JSON quoting of the odd characters is
    // right.
    Json feed = config::parse_json(QByteArray::fromStdString(newer()));
    feed["version"] = "9.0.0 <x>";
    feed["notes"] = Json::array();
    // Ten notes, of which the offer lists the first eight.
    for (int i = 1; i <= 10; ++i) feed["notes"].push_back("note " + std::to_string(i) + " <b>&");
    answer(200, feed.dump());
    bool playing = true;
    check(true, [&] { return playing; });
    // check() has already waited for the answer, so an empty list means the offer was held back,
    // not that it is late.
    EXPECT_TRUE(offers.empty());
    playing = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !offers.empty(); }, 20000));
    EXPECT_EQ(offers[0].first, S("<b>Velmora Library 9.0.0 &lt;x&gt; is ready</b> (you have ") +
                                   QString::fromLatin1(version::VERSION) + S(")."));
    EXPECT_TRUE(offers[0].second.startsWith(S("What's new:<ul><li>note 1 &lt;b&gt;&amp;</li>")));
    EXPECT_EQ(offers[0].second.count(S("<li>")), 8);
    EXPECT_TRUE(offers[0].second.endsWith(S("music folders aren't touched.")));
    EXPECT_TRUE(settled());  // "Later": nothing under way
}

TEST_F(UpdateDialog, AnAcceptedUpdateDownloadsStartsTheInstallerAndQuits) {
    accept_offer = true;
    answer(200, newer());
    check(false);
    ASSERT_EQ(offers.size(), 1u);
    ASSERT_TRUE(settled());
    ASSERT_EQ(started.size(), 1);
    // The whole download is on disk by the time the installer is started.
    EXPECT_EQ(QFileInfo(started[0]).size(), 3'000'000);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(boxes_.informed.empty());
    EXPECT_EQ(window_->findChild<QProgressDialog*>(), nullptr);
    // The replaced start runs nothing, so the downloaded file is left for the test to remove.
    QFile::remove(started[0]);
}

TEST_F(UpdateDialog, FailuresAreToldAndNothingStarts) {
    accept_offer = true;
    // A digest that does not match.
    Json feed = config::parse_json(QByteArray::fromStdString(newer()));
    feed["windows"]["sha256"] = std::string(64, '0');
    answer(200, feed.dump());
    check(false);
    ASSERT_TRUE(settled());
    ASSERT_EQ(boxes_.informed.size(), 1u);
    EXPECT_EQ(boxes_.informed[0].first, S("Update"));
    EXPECT_TRUE(boxes_.informed[0].second.startsWith(S("The update couldn't be downloaded.\n\n")));
    // The fixed opening is 36 characters long, so more than 40 proves that a reason follows
    // without tying the test to its wording.
    EXPECT_GT(boxes_.informed[0].second.size(), 40);
    EXPECT_TRUE(started.isEmpty());

    // A size that is no number: the download's own sentence, never an offer that does nothing.
    feed = config::parse_json(QByteArray::fromStdString(newer()));
    feed["windows"]["size"] = "big";
    answer(200, feed.dump());
    check(false);
    ASSERT_TRUE(settled());
    ASSERT_EQ(boxes_.informed.size(), 2u);
    EXPECT_EQ(boxes_.informed[1].second,
              S("The update couldn't be downloaded.\n\nThe update's size is not a number."));
    // Back to one message, so the next failure is again found at index 1.
    boxes_.informed.pop_back();

    // An installer that cannot start: the program keeps running.
    fail_start = true;
    answer(200, newer());
    check(false);
    ASSERT_TRUE(settled());
    ASSERT_EQ(boxes_.informed.size(), 2u);
    EXPECT_EQ(boxes_.informed[1].second,
              S("The installer couldn't be started.\n\nthe file is not signed"));
    EXPECT_EQ(quits, 0);
    if (!started.isEmpty()) QFile::remove(started[0]);
}

TEST_F(UpdateDialog, OneUpdateAtATimeAndCancelEndsItQuietly) {
    accept_offer = true;
    delay_ms_ = 60000;  // the installer hangs until the download is cancelled
    answer(200, newer());
    check(false);
    ASSERT_TRUE(update_dialog::under_way());
    auto* dialog = window_->findChild<QProgressDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), S("Updating Velmora Library"));

    // The server must be hit again for check() to return normally, so the feed is fetched even
    // while the first download hangs.
    check(false);  // a second answer offers nothing
    EXPECT_EQ(offers.size(), 1u);
    ASSERT_EQ(boxes_.informed.size(), 1u);
    EXPECT_EQ(boxes_.informed[0].second, S("An update is already under way."));

    QPushButton* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), S("Cancel"));
    QElapsedTimer clock;
    clock.start();
    cancel->click();
    ASSERT_TRUE(settled());
    EXPECT_LT(clock.elapsed(), 10000);      // the transfer ends at once, not at its time-out
    EXPECT_EQ(boxes_.informed.size(), 1u);  // a cancel says nothing
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(quits, 0);
}

// A stream that goes quiet right after a burst: the dialog shows what came before the pause,
// though the report that carried it was held back. Meanwhile the working file is on record in
// the journal, so a kill now would leave nothing after the next start; a cancel leaves neither.
TEST_F(UpdateDialog, TheDialogShowsWhatCameBeforeAPauseAndTheWorkingFileIsOnRecord) {
    auto paused = start([](const HttpRequest&, Conn& c) {
        if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: 85000000\r\n\r\n")) return;
        // Far less than the promised length, after which the connection stays open: the download
        // neither ends nor fails by itself.
        const std::string burst(12'345'678, 'i');
        if (!c.write(burst)) return;
        while (!c.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    accept_offer = true;
    const std::string name =
        "Setup-paused-" + std::to_string(QCoreApplication::applicationPid()) + ".exe";
    Json feed = config::parse_json(QByteArray::fromStdString(newer()));
    feed["windows"]["url"] = paused->url("/dl/" + name);
    // Agrees with the Content-Length that the paused server sends.
    feed["windows"]["size"] = 85000000;
    answer(200, feed.dump());
    check(false);
    auto* dialog = window_->findChild<QProgressDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The label rounds to whole megabytes, so it may read "12" a report before the burst's last
    // bytes came: the bar's 14 % is the burst as a whole.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // 12,345,678 of 85,000,000 bytes is 12.3 MB, shown as 12, and 14.5 %, which the bar
            // cuts to 14.
            return dialog->labelText() == S("Downloading the update\u2026 12 of 85 MB") &&
                   dialog->value() == 14;
        },
        20000))
        << dialog->labelText().toStdString() << " at " << dialog->value() << " %";

    const QString part_prefix = QDir(updater::dest_dir()).filePath(QString::fromStdString(name));
    // Reads the journal afresh on each call, so it can be compared before and after the cancel.
    // The prefix "making:" has seven characters; what follows it in the key is the working file's
    // path.
    const auto recorded = [&] {
        QStringList paths;
        db::Statement st =
            db::connect(services_->db_path())
                .prepare(S("SELECT k FROM journal_records WHERE substr(k, 1, 7) = 'making:'"));
        while (st.step()) paths << st.text(0).mid(7);
        return paths;
    };
    const QStringList working = recorded();
    ASSERT_EQ(working.size(), 1);
    EXPECT_TRUE(working[0].startsWith(part_prefix + S("."))) << working[0].toStdString();
    EXPECT_TRUE(working[0].endsWith(S(".part"))) << working[0].toStdString();
    // The label may show the burst's 12 MB before its last bytes are in the file.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(working[0]).size() == 12'345'678; }, 20000))
        << QFileInfo(working[0]).size();

    dialog->findChild<QPushButton*>()->click();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(recorded().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(working[0]));
    EXPECT_TRUE(started.isEmpty());
}

TEST_F(UpdateDialog, TheInstallerWaitsForRunningJobs) {
    accept_offer = true;
    std::atomic<bool> release{false};
    // Not deleted here: a job releases itself after its end. It must be running before the
    // download finishes, or the installer would have nothing to wait for.
    auto* other = new worker::Job(*services_, [&release](worker::Job&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return QVariant();
    });
    other->start();
    answer(200, newer());
    check(false);
    auto* dialog = window_->findChild<QProgressDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The label changes to this once the download is done and only the other job holds the
    // installer back.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return dialog->labelText().startsWith(S("Waiting")); }, 20000));
    EXPECT_TRUE(started.isEmpty());
    release = true;
    ASSERT_TRUE(settled());
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(quits, 1);
    QFile::remove(started[0]);
}

}  // namespace
