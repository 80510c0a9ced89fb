#include "core/net/updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/base/fsops.h"
#include "core/library/db.h"
#include "core/moves/journal.h"
#include "platform/installer.h"
#include "support/child_main.h"
#include "support/https_fixture.h"
#include "support/small_drive.h"
#include "support/tempdir.h"
#include "version.h"

using testsupport::Conn;
using testsupport::HttpRequest;
using updater::Json;

namespace {

class Updater : public testsupport::HttpsTest {
protected:
    void SetUp() override {
        HttpsTest::SetUp();
        server_ = start([this](const HttpRequest& r, Conn& c) {
            int status;
            std::string body;
            int delay;
            {
                std::lock_guard lock(mutex_);
                status = status_;
                body = r.path == "/v1/update" ? feed_ : installer_;
                delay = delay_ms_;
            }
            for (int waited = 0; waited < delay && !c.stopping(); waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            c.send(r.path == "/v1/update" ? status : 200, body);
        });
        updater::set_update_server(server_->url(""));
    }
    // No check outlives the test, and the server goes before the answers its handler reads.
    void TearDown() override {
        EXPECT_TRUE(updater::wait_for_checks(std::chrono::seconds(60)));
        server_.reset();
        HttpsTest::TearDown();
    }
    void answer(int status, std::string feed) {
        std::lock_guard lock(mutex_);
        status_ = status;
        feed_ = std::move(feed);
    }
    Json info(const std::string& name = "VelmoraLibrary-Setup-1.0.22.exe?x=1") {
        return Json{
            {"url", server_->url("/dl/" + name)},
            {"sha256",
             "  " + QString::fromStdString(digest_of(installer_)).toUpper().toStdString() + " "}};
    }
    static std::string digest_of(const std::string& bytes) {
        QTemporaryDir d;
        QFile f(d.filePath("x"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), qint64(bytes.size()));
        f.close();
        return updater::sha256_file(f.fileName());
    }
    // Waits for the first signal of any of the spies.
    static void wait_for(std::initializer_list<QSignalSpy*> spies) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000) {
            for (QSignalSpy* s : spies)
                if (!s->isEmpty()) return;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }

    std::unique_ptr<testsupport::HttpsServer> server_;
    std::mutex mutex_;
    int status_ = 200;
    std::string feed_ = "{}";
    std::string installer_ = std::string(300000, 'i');
    int delay_ms_ = 0;
};

TEST(UpdaterVersions, NumbersCompareAsNumbersOfAnyLength) {
    using V = std::vector<std::string>;
    EXPECT_EQ(updater::parse_version("1.10.2"), (V{"1", "10", "2", "1"}));
    EXPECT_EQ(updater::parse_version("1.10.2-beta"), (V{"1", "10", "2", "0"}));
    EXPECT_EQ(updater::parse_version(" v2"), (V{"2", "0", "0", "1"}));
    EXPECT_EQ(updater::parse_version("1.2.3.4"), (V{"1", "2", "3", "4", "1"}));
    EXPECT_EQ(updater::parse_version("1.2."), (V{"1", "2", "0", "0"}));
    EXPECT_EQ(updater::parse_version(" 1.0.21 \n"), (V{"1", "0", "21", "1"}));
    for (const char* none : {"beta", "V1.2", "", "1.2\nx"})
        EXPECT_EQ(updater::parse_version(none), (V{"0"})) << none;
    struct Case {
        const char *remote, *local;
        bool newer;
    } cases[] = {
        {"1.10.0", "1.9.9", true},
        {"1.0.22", "1.0.21", true},
        {"1.0.21", "1.0.21-beta", true},
        {"1.1", "1.0.21", true},
        {"1.0.21-rc1", "1.0.21", false},
        {"v1.0.21", "1.0.21", false},
        {"1.2", "1.2.0", false},
        // Far past any machine integer: still compared as numbers, never wrapped.
        {"1.99999999999999999999999", "1.9", true},
        {"1.00000000000000000000002", "1.3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updater::is_newer(c.remote, c.local), c.newer) << c.remote << " vs " << c.local;
}

// A checker owns the thread of its check: once the checker is gone, so is the thread, even
// while the server still holds the answer back.
TEST_F(Updater, ACheckerJoinsItsThreadWhenItGoes) {
    {
        std::lock_guard lock(mutex_);
        delay_ms_ = 15000;
    }
    auto checker = std::make_unique<updater::UpdateChecker>();
    checker->check();
    checker.reset();
    EXPECT_TRUE(updater::wait_for_checks(std::chrono::milliseconds(0)));
}

TEST_F(Updater, FeedFailuresBecomeOneSentence) {
    struct Case {
        int status;
        std::string body;
        QString message;  // "" for a feed
    } cases[] = {
        {200, R"({"version": "9.0.0", "extra": 1})", ""},
        {503, R"({"message": "Maintenance until noon"})", "Maintenance until noon"},
        {503, R"({"other": 1})", "server reply 503"},
        {404, "<html>not here</html>", "Server error 404"},
        {200, R"({"nope": 1})", "server reply 200"},
        {200, "", "server reply 200"},
        {204, "", "server reply 204"},
        {200, "not json", "The update server can't be reached. Check the internet connection."},
        {200, std::string(70000, ' ') + "{}",
         "The update server can't be reached. Check the "
         "internet connection."},
        // Nested past the limit: refused before anything copies it.
        {200,
         R"({"version": "9.0.0", "extra": 1, "x": )" + std::string(30000, '[') +
             std::string(30000, ']') + "}",
         "The update server can't be reached. Check the internet connection."},
    };
    for (const auto& c : cases) {
        answer(c.status, c.body);
        try {
            const Json feed = updater::fetch_feed(5);
            EXPECT_EQ(c.message, "") << c.status << c.body.substr(0, 40);
            EXPECT_EQ(feed["extra"], 1);
        } catch (const core::Error& e) {
            EXPECT_EQ(e.text(), c.message) << c.status << c.body.substr(0, 40);
        }
    }
    const auto r = server_->seen().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, std::string("{\"ver\":\"") + version::VERSION + "\"}");
    EXPECT_EQ(r.headers.at("user-agent"), updater::USER_AGENT());

    updater::set_update_server("http://127.0.0.1:1");
    EXPECT_THROW(updater::fetch_feed(), core::Error);
}

TEST_F(Updater, CheckerAnswersOnceAndMayBeDestroyedMidCheck) {
    answer(200, R"({"version": "99.0", "windows": {"url": "https://x/y.exe"}, "notes": "n"})");
    {
        updater::UpdateChecker checker;
        QSignalSpy available(&checker, &updater::UpdateChecker::update_available);
        QSignalSpy current(&checker, &updater::UpdateChecker::up_to_date);
        QSignalSpy failed(&checker, &updater::UpdateChecker::failed);
        checker.check();
        checker.check();
        wait_for({&available, &current, &failed});
        QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
        ASSERT_EQ(available.size(), 1);
        EXPECT_EQ(current.size() + failed.size(), 0);
        EXPECT_EQ(available[0][0].value<updater::Feed>().json["notes"], "n");
        EXPECT_EQ(server_->hits(), 1);
        EXPECT_FALSE(checker.busy());

        answer(200, R"({"version": "99.0", "windows": "not an object"})");
        checker.check();
        wait_for({&current});
        ASSERT_EQ(current.size(), 1);
        EXPECT_EQ(current[0][0].toString(), QString::fromLatin1(version::VERSION));

        answer(503, Json{{"message", std::string(300, 'm')}}.dump());
        checker.check();
        wait_for({&failed});
        ASSERT_EQ(failed.size(), 1);
        EXPECT_TRUE(failed[0][0].toString().endsWith("Details: " + QString(200, 'm')));
    }
    // Gone while its thread still waits for the server: the request stops (the server would
    // keep it waiting past the ten-second timeout) and nothing is delivered.
    {
        std::lock_guard lock(mutex_);
        delay_ms_ = 15000;
    }
    auto* checker = new updater::UpdateChecker;
    checker->check();
    QElapsedTimer gone;
    gone.start();
    delete checker;
    EXPECT_TRUE(updater::wait_for_checks(std::chrono::seconds(60)));
    EXPECT_LT(gone.elapsed(), 8000);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
}

// The quiet check after start hands the feed to the window: a feed nested past the limit fails
// the check instead of taking the program down.
TEST_F(Updater, ACheckOfAFeedNestedTooDeeplyFails) {
    answer(200, R"({"version": "99.0", "windows": {"url": "https://x/y.exe", "x": )" +
                    std::string(30000, '[') + std::string(30000, ']') + "}}");
    updater::UpdateChecker checker;
    QSignalSpy available(&checker, &updater::UpdateChecker::update_available);
    QSignalSpy failed(&checker, &updater::UpdateChecker::failed);
    checker.check();
    wait_for({&available, &failed});
    EXPECT_EQ(available.size(), 0);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0][0].toString().startsWith("Couldn't check for updates"));
}

TEST(UpdaterInstaller, NamesStayPlainAndInsideTheFolder) {
    struct Case {
        std::string url;
        QString name;
    } cases[] = {
        {"https://h/VelmoraLibrary-Setup-1.0.22.exe?x=1", "VelmoraLibrary-Setup-1.0.22.exe"},
        {"https://h/dir/", "VelmoraLibrary-Setup.exe"},
        {"https://h/setup.msi", "setup.msi.exe"},
        {"https://h/Setup.EXE", "Setup.EXE"},
        {"https://h/D:x.exe", "D_x.exe"},
        {"https://h/a.exe:s", "a.exe_s.exe"},
        {"https://h/CON.exe", "_CON.exe"},
        {"https://h/..\\..\\evil.exe", "evil.exe"},
        {"https://h/%2e%2e%2fx.exe", "_2e_2e_2fx.exe"},
        {"https://h/" + std::string(300, 'a') + ".exe", QString(96, 'a') + ".exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(updater::installer_name(c.url), c.name) << c.url;
}

// A signature check that accepts what the test says and records what it was asked.
class FakeSignatures : public platform::SignatureCheck {
public:
    explicit FakeSignatures(bool accept) : accept_(accept) {}
    bool verify(const QString& path, const QString& publisher, QString& why) const override {
        asked.push_back(path + "|" + publisher);
        if (!accept_) why = "not signed by " + publisher;
        return accept_;
    }
    mutable QStringList asked;

private:
    bool accept_;
};

TEST_F(Updater, InstallersAreVerifiedOnDiskBeforeAnythingStarts) {
    const QString folder = dir_.filePath("upd");
    for (const Json& bad :
         {Json::object(), Json{{"url", "http://x/a.exe"}}, Json{{"url", "HTTPS://x/a.exe"}},
          Json{{"url", "https://x/a.exe"}, {"sha256", std::string(63, 'a')}},
          Json{{"url", "https://x/a.exe"}, {"sha256", std::string(64, 'g')}}}) {
        EXPECT_THROW(updater::download_installer(bad, {}, {}, 5, folder), core::Error);
        EXPECT_FALSE(QDir(folder).exists());
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const QString path = updater::download_installer(
        info(), [&](std::int64_t d, std::int64_t t) { progress.emplace_back(d, t); }, {}, 5,
        folder);
    EXPECT_EQ(path, QDir(folder).filePath("VelmoraLibrary-Setup-1.0.22.exe"));
    EXPECT_EQ(QFileInfo(path).size(), 300000);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(std::int64_t(300000), std::int64_t(300000)));

    // Damaged, or cancelled: no part file, the earlier installer untouched.
    Json damaged = info();
    damaged["sha256"] = std::string(64, 'a');
    EXPECT_THROW(updater::download_installer(damaged, {}, {}, 5, folder), core::Error);
    EXPECT_THROW(updater::download_installer(
                     info(), {}, [] { return true; }, 5, folder),
                 updater::Cancelled);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"VelmoraLibrary-Setup-1.0.22.exe"});
    EXPECT_EQ(QFileInfo(path).size(), 300000);

    // Only a checked file starts, and only once every check has passed.
    std::vector<QStringList> started;
    const auto recorder = [&](const QString& p, const QStringList& args) {
        started.push_back(QStringList{p} + args);
        return 0;
    };
    FakeSignatures yes(true), no(false);
    EXPECT_THROW(updater::start_installer(path, info(), "Pub", no, recorder), core::Error);
    Json plain = info();
    plain["url"] = "http://127.0.0.1/x.exe";
    EXPECT_THROW(updater::start_installer(path, plain, "Pub", yes, recorder), core::Error);
    EXPECT_TRUE(started.empty());
    updater::start_installer(path, info(), "Pub", yes, recorder);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (QStringList{path, "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                       "/CLOSEAPPLICATIONS"}));
    EXPECT_EQ(yes.asked.back(), path + "|Pub");
    // A file changed after its download is caught by the second hash.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.write("MZ");
    f.close();
    EXPECT_THROW(updater::start_installer(path, info(), "Pub", yes, recorder), core::Error);
    EXPECT_EQ(started.size(), 1u);
    // Without a signature check of its own, this system starts nothing.
    QString why;
    EXPECT_FALSE(platform::system_signature_check()->verify(path, "Pub", why));
    EXPECT_EQ(updater::expected_publisher(Json{{"update_publisher", "Someone"}}), "Someone");
}

// A server that goes on past the update's announced size sends no installer: the download
// stops there, says the update failed and leaves no working file.
TEST_F(Updater, ADownloadStopsOnceItPassesTheAnnouncedSize) {
    std::atomic<std::int64_t> sent{0};
    auto endless = start([&sent](const HttpRequest&, Conn& c) {
        // No length of its own; bounded only so that a download that never stops ends the test.
        if (!c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        const std::string chunk(65536, 'i');
        while (!c.stopping() && sent < (std::int64_t(64) << 20) && c.write(chunk))
            sent += std::int64_t(chunk.size());
    });
    const QString folder = dir_.filePath("upd");
    for (const Json& size : {Json(300000), Json("300000")}) {
        SCOPED_TRACE(size.dump());
        const Json announced{
            {"url", endless->url("/dl/big.exe")}, {"sha256", std::string(64, 'a')}, {"size", size}};
        std::int64_t most = 0;
        try {
            updater::download_installer(
                announced, [&](std::int64_t done, std::int64_t) { most = std::max(most, done); },
                {}, 5, folder);
            ADD_FAILURE() << "no error";
        } catch (const core::Error& e) {
            EXPECT_TRUE(e.text().startsWith("The update failed")) << e.text().toStdString();
        }
        // The feed's size is a hint: the body may pass it by a margin (1 MiB here), not more.
        EXPECT_GT(most, 300000);
        EXPECT_LE(most, 300000 + (1 << 20));
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    }
}

// A feed may round the installer's size: the digest decides, and a good installer passes with
// any size the feed gives near its own, with or without a length in the answer. Neither size
// lets a body run on: past the larger one's margin it stops, unwritten, whatever its digest.
TEST_F(Updater, TheFeedsSizeIsAHintAndTheDigestDecides) {
    auto plain = start([this](const HttpRequest& r, Conn& c) {
        const std::string body = installer_;
        if (r.path.rfind("/length/", 0) == 0) {
            c.send(200, body, "application/octet-stream");
        } else if (r.path.rfind("/close/", 0) == 0) {
            if (c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) c.write(body);
        } else {
            // Announces the true size, then goes on as if it were a rounded one.
            if (!c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
            const std::string chunk(65536, 'i');
            for (int i = 0; i < 1000 && !c.stopping() && c.write(chunk); ++i) {
            }
        }
    });
    const QString folder = dir_.filePath("upd");
    struct Case {
        const char* path;
        Json size;
        bool good;
    } cases[] = {
        {"/length/setup.exe", Json(299000), true}, {"/length/setup.exe", Json("290000"), true},
        {"/close/setup.exe", Json(299000), true},  {"/close/setup.exe", Json("290000"), true},
        {"/close/setup.exe", Json(), true},        {"/endless/setup.exe", Json("290000"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.size.dump());
        Json feed = info();
        feed["url"] = plain->url(c.path);
        if (!c.size.is_null()) feed["size"] = c.size;
        std::int64_t most = 0;
        try {
            const QString path = updater::download_installer(
                feed, [&](std::int64_t done, std::int64_t) { most = std::max(most, done); }, {}, 5,
                folder);
            EXPECT_TRUE(c.good);
            EXPECT_EQ(QFileInfo(path).size(), 300000);
        } catch (const core::Error& e) {
            EXPECT_FALSE(c.good) << e.text().toStdString();
            EXPECT_TRUE(
                e.text().startsWith("The update failed: the server sent more than the "
                                    "update's size."))
                << e.text().toStdString();
            EXPECT_LE(most, 300000 + (1 << 20));
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"setup.exe"});
    }
}

// A length past any installer is refused before the first byte, with no size in the feed to
// bound it: nothing is written, and the server does not get to send the body.
TEST_F(Updater, ALengthPastAnyInstallerIsRefusedBeforeTheFirstByte) {
    std::atomic<std::int64_t> sent{0};
    auto huge = start([&sent](const HttpRequest&, Conn& c) {
        if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n")) return;
        const std::string chunk(65536, 'i');
        while (!c.stopping() && sent < (std::int64_t(64) << 20) && c.write(chunk))
            sent += std::int64_t(chunk.size());
    });
    const QString folder = dir_.filePath("upd");
    Json feed = info();
    feed["url"] = huge->url("/dl/setup.exe");
    int reports = 0;
    try {
        updater::download_installer(
            feed, [&](std::int64_t, std::int64_t) { ++reports; }, {}, 5, folder);
        ADD_FAILURE() << "no error";
    } catch (const core::Error& e) {
        EXPECT_TRUE(e.text().startsWith("The update failed")) << e.text().toStdString();
    }
    EXPECT_EQ(reports, 0);
    EXPECT_LT(sent.load(), std::int64_t(32) << 20);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

// An installer that cannot be written for want of room says so in the program's sentence for a
// full drive, on a real small drive and through the write seam, and leaves no working file.
TEST_F(Updater, AFullDriveIsSaidAsSuch) {
    const QString small = dir_.filePath("small");
    testsupport::SmallDrive drive(small, 256);
    const QString seam = dir_.filePath("seam");
    for (const QString& folder : {small, seam}) {
        SCOPED_TRACE(folder.toStdString());
        if (folder == small && !drive.mounted()) {
            std::printf("skipped on a real drive: %s\n", testsupport::SmallDrive::why_not());
            continue;
        }
        if (folder == seam) fsops::inject(fsops::Op::Write, QStringLiteral("seam/"), ENOSPC);
        try {
            updater::download_installer(info("setup.exe"), {}, {}, 5, folder);
            ADD_FAILURE() << "no error";
        } catch (const core::Error& e) {
            EXPECT_EQ(e.text(), fsops::no_space_text(QDir::toNativeSeparators(folder)));
        }
        fsops::clear_faults();
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    }
}

// A download killed hard while it writes: its working file was on record before its first
// byte, and the next start removes it, leaving the installer an earlier download verified.
int installer_killed() {
    const QString dir = QString::fromLocal8Bit(qgetenv("VELMORA_CRASH_DIR"));
    config::override_app_dir(QString::fromLocal8Bit(qgetenv("VELMORA_APP_DIR")));
    http::set_loopback_only(true);
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    const Json feed{{"url", qgetenv("VELMORA_SERVER").toStdString() + "/dl/setup.exe"},
                    {"sha256", std::string(64, 'a')}};
    try {
        updater::download_installer(feed, {}, {}, 30, dir + QStringLiteral("/upd"), nullptr, &con);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;  // never: the parent kills it first
}
const testsupport::ChildMainRegistrar installer_child("installer-killed", &installer_killed);

TEST_F(Updater, AKilledDownloadLeavesNothingAfterTheNextStart) {
    auto endless = start([](const HttpRequest&, Conn& c) {
        if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: 900000000\r\n\r\n")) return;
        const std::string chunk(65536, 'i');
        while (!c.stopping() && c.write(chunk))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    testsupport::TempDir dir;
    dir.write("upd/setup.exe", "verified before");
    db::Connection& next_start = db::connect(dir.file("library.db"));

    QProcess child;
    testsupport::start_child(child, "installer-killed",
                             {{"VELMORA_CRASH_DIR", dir.path()},
                              {"VELMORA_APP_DIR", dir_.path()},
                              {"VELMORA_SERVER", QString::fromStdString(endless->url(""))}});
    ASSERT_TRUE(child.waitForStarted(30000));
    const auto working = [&] {
        for (const QString& name : QDir(dir.file("upd")).entryList(QDir::Files))
            if (name.startsWith("setup.exe.") && name.endsWith(".part"))
                return dir.file("upd/" + name);
        return QString();
    };
    QElapsedTimer waited;
    waited.start();
    while (QFileInfo(working()).size() < (1 << 20) && child.state() != QProcess::NotRunning &&
           waited.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(QFileInfo(working()).size(), 1 << 20) << child.readAllStandardError().toStdString();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));

    journal::recover(next_start);
    EXPECT_EQ(QDir(dir.file("upd")).entryList(QDir::Files), QStringList{"setup.exe"});
    EXPECT_EQ(dir.read("upd/setup.exe"), "verified before");
    db::Statement st = next_start.prepare(
        QStringLiteral("SELECT COUNT(*) FROM journal_records WHERE substr(k, 1, 7) = 'making:'"));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 0);
    st.reset();
}

// The working files that earlier downloads of an installer left without a record (a kill before
// there was one to keep) go once a download of it has finished; other files stay.
TEST_F(Updater, AFinishedDownloadRemovesThePartsItReplaces) {
    testsupport::TempDir dir;
    for (const char* name :
         {"setup.exe.3f09ab.part", "setup.exe.000000.part", "other.exe.3f09ab.part",
          "setup.exe.notes", "setup.exe.3f09ab.part.txt"})
        dir.write(QStringLiteral("upd/") + name, "left");
    db::Connection& con = db::connect(dir.file("library.db"));
    EXPECT_EQ(
        updater::download_installer(info("setup.exe"), {}, {}, 5, dir.file("upd"), nullptr, &con),
        dir.file("upd/setup.exe"));
    EXPECT_EQ(QDir(dir.file("upd")).entryList(QDir::Files),
              (QStringList{"other.exe.3f09ab.part", "setup.exe", "setup.exe.3f09ab.part.txt",
                           "setup.exe.notes"}));
    db::Statement st = con.prepare(
        QStringLiteral("SELECT COUNT(*) FROM journal_records WHERE substr(k, 1, 7) = 'making:'"));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 0);
    st.reset();
}

TEST_F(Updater, OneInstallerDownloadAtATime) {
    {
        std::lock_guard lock(mutex_);
        installer_ = std::string(2 << 20, 'i');
    }
    const QString folder = dir_.filePath("upd");
    std::atomic<bool> go{false};
    std::thread first([&] {
        try {
            updater::download_installer(
                info("one.exe"),
                [&](std::int64_t, std::int64_t) {
                    go = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                },
                {}, 5, folder);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    });
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    try {
        updater::download_installer(info("two.exe"), {}, {}, 5, folder);
        ADD_FAILURE() << "a second download ran alongside";
    } catch (const core::Error& e) {
        EXPECT_EQ(e.text(), "An update is already being downloaded.");
    }
    first.join();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"one.exe"});
}

}  // namespace
