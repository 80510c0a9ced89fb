#include "core/net/updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/installer.h"
#include "support/https_fixture.h"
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
        EXPECT_LE(most, 300000);
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    }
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
