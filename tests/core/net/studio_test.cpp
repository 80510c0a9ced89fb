/*
 * Exercises the Studio client end to end against a local HTTPS server: device linking, account
 * calls, song uploads, video downloads, the full make cycle, and how the key and credits are read.
 * The fixture's server handler picks a scripted reply for a request and records that request, so a
 * test scripts replies, calls the client, then checks the recorded requests and the text error_of
 * returns. A fake clock takes the place of real waits: sleeping only advances now_ and notes the
 * length. The cloud address, clock, video cap and injected faults are process-wide settings, so
 * tests that change them put them back. One test re-runs this same program as a child process so
 * that a download can be killed halfway.
 */
#include "core/net/studio.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "core/base/fsops.h"
#include "core/library/db.h"
#include "core/moves/journal.h"
#include "support/child_main.h"
#include "support/https_fixture.h"
#include "support/tempdir.h"

using studio::Json;
using testsupport::Conn;
using testsupport::HttpRequest;

namespace {

// A local stand-in for the Studio service: each path answers from a queue of scripted replies
// (the last one repeats), and every request is recorded.
class Studio : public testsupport::HttpsTest {
protected:
    // One scripted reply. Headers are whole lines such as "Location: ..." and most tests leave
    // them out, so {200, "{}"} is a complete answer.
    struct Answer {
        int status = 200;
        std::string body;
        std::vector<std::string> headers = {};
    };
    void SetUp() override {
        HttpsTest::SetUp();
        server_ = start([this](const HttpRequest& r, Conn& c) {
            // Stands when no queue matches or the matching queue is empty, so a request the test
            // did not expect shows up as a 404 instead of hanging.
            Answer a{404, "{}"};
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(r);
                // The query is cut off before the lookup: "PUT
                // /worker/host/api/upload/p1/1?upload_id=u" is found under the key without
                // "?upload_id=u". With no '?' find gives npos and substr keeps the whole path. The
                // recorded request still holds the query.
                std::string key = r.method + " " + r.path.substr(0, r.path.find('?'));
                auto it = script_.find(key);
                // The wildcard is tried only when the exact key is missing, so "GET *" never hides
                // a path that has its own script.
                if (it == script_.end()) it = script_.find(r.method + " *");
                if (it != script_.end() && !it->second.empty()) {
                    a = it->second.front();
                    // The last answer stays in the queue. With {500, 401, 200}, the fourth and
                    // later requests get 200 again, which lets a status poll go on for as long as
                    // the client asks.
                    if (it->second.size() > 1) it->second.pop_front();
                }
            }
            // Sent after the lock is released, so a slow client cannot block script() or
            // requests() in the test thread.
            c.send(a.status, a.body, "application/json", a.headers);
        });
        studio::set_cloud(server_->url(""));
        // Sleeping returns at once but moves now_ by the same amount, so retry pauses and time
        // limits run their full course in the client's view without taking real time.
        studio::set_clock({[this] { return now_; },
                           [this](double s) {
                               sleeps_.push_back(s);
                               now_ += s;
                           }});
    }
    void TearDown() override {
        // The clock's functions capture this fixture, so they have to be taken out before it is
        // destroyed.
        studio::set_clock({});
        HttpsTest::TearDown();
    }
    // Replaces the whole queue for the key, including answers not yet used, so a test can script
    // the same path anew halfway through.
    void script(const std::string& key, std::deque<Answer> answers) {
        std::lock_guard lock(mutex_);
        script_[key] = std::move(answers);
    }
    // Returns a copy made under the lock, since the server's handler may append to the list while
    // the test reads it.
    std::vector<HttpRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The bytes run a to z and start over, so the content at an offset is known: song(10) is
    // "abcdefghij". The name is fixed, so a second call truncates and refills the same file, and
    // song(0) leaves it empty.
    QString song(qint64 size) {
        const QString path = dir_.filePath("song.mp3");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (qint64 i = 0; i < size; ++i) f.putChar(char('a' + i % 26));
        return path;
    }
    // The extra slashes at the end check that the client trims the address it is given; the tests
    // compare recorded paths exactly, so "///worker" would fail them.
    studio::Cloud cloud() const { return studio::Cloud("sekrit-key", server_->url("") + "//"); }
    // Tells three outcomes apart by text: a StudioError gives its sentence bare, another
    // std::exception gets the prefix "other: ", and a normal return gives "no error". The
    // StudioError handler comes first so that the general one cannot take its place.
    static QString error_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const studio::StudioError& e) {
            return e.text();
        } catch (const std::exception& e) {
            return QStringLiteral("other: ") + QString::fromUtf8(e.what());
        }
        return QStringLiteral("no error");
    }

    std::unique_ptr<testsupport::HttpsServer> server_;
    std::mutex mutex_;
    std::map<std::string, std::deque<Answer>> script_;
    std::vector<HttpRequest> requests_;
    double now_ = 1000;
    std::vector<double> sleeps_;
};

// Pins the order of choice: 428 gives the sign-in sentence whatever the body says; otherwise a
// string under "error" wins; then comes the sentence for the status, and last a plain one with the
// number. A null error or a body that is not JSON counts as no text, and a byte that is not valid
// UTF-8 becomes U+FFFD instead of spoiling the reply.
TEST(StudioErrors, SentencesFollowTheStatusAndTheServicesOwnText) {
    studio::set_cloud("https://studio.example");
    struct Case {
        long status;
        std::string body;
        QString sentence;
    } cases[] = {
        {428, R"({"error": "ignored"})",
         "Sign in at studio.example once and accept the Terms, then try again."},
        {401, R"({"error": "Key revoked"})", "Key revoked"},
        {403, R"({"error": null})", "This computer isn't connected any more. Connect again."},
        {401, "<html>", "This computer isn't connected any more. Connect again."},
        {402, "", "Out of song credits. Buy more at studio.example."},
        {503, "", "Velmora Studio said 503"},
        {503, R"({"error": "Busy"})", "Busy"},
        {500, "{\"error\": \"bad \xff byte\"}", QStringLiteral("bad \ufffd byte")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(studio::error_sentence(c.status, c.body), c.sentence) << c.status << c.body;
    // The address is shared by the whole process and this test has no fixture to set it, so it is
    // put back by hand.
    studio::set_cloud("https://studio.velmora.app");
}

TEST_F(Studio, DeviceLinkSendsItsFieldsAndTurnsFailuresIntoSentences) {
    script("POST /worker/host/link/start", {{200, R"({"code": "AB12", "secret": "s"})"}});
    const Json reply = studio::link_start("desk (Velmora Library)", server_->url("") + "///");
    EXPECT_EQ(reply["code"], "AB12");
    const auto r = requests().back();
    EXPECT_EQ(r.path, "/worker/host/link/start");
    // Compared as text, so the order of the fields and the spaces after ',' and ':' are part of
    // what is checked, as in the other body checks here.
    EXPECT_EQ(r.body, R"J({"device": "desk (Velmora Library)", "app": "Velmora Library"})J");
    EXPECT_EQ(r.headers.at("user-agent"), "VelmoraLibrary/" + studio::version().toStdString());
    EXPECT_EQ(r.headers.count("authorization"), 0u);

    // Two polls use up this queue: the first gets 428, whose own "error" text is ignored, the
    // second gets a success with nothing in it.
    script("POST /worker/host/link/poll", {{428, R"({"error": "x"})"}, {200, ""}});
    EXPECT_TRUE(
        error_of([&] { studio::link_poll("AB12", "s"); }).startsWith("Sign in at 127.0.0.1"));
    EXPECT_EQ(requests().back().body, R"({"code": "AB12", "secret": "s"})");
    // An empty success body is the parser's failure, not a sentence.
    EXPECT_TRUE(error_of([&] { studio::link_poll("AB12", "s"); }).startsWith("other: "));
    // Nothing is expected to listen on port 1, so the connection itself fails. The sentence names
    // the host without the port.
    EXPECT_EQ(error_of([&] { studio::link_start("d", "https://127.0.0.1:1"); }),
              "Can't reach 127.0.0.1. Check the internet connection.");

    // The code and secret never follow a redirect to another site.
    auto other = start([](const HttpRequest&, Conn& c) { c.send(200, "{}"); });
    // A 307 asks the client to repeat the same method and body at the new address, so following it
    // would hand over the code and secret. The hit count of zero below proves that no request was
    // made there.
    script("POST /worker/host/link/poll", {{307, "", {"Location: " + other->url("/stolen")}}});
    EXPECT_EQ(error_of([&] { studio::link_poll("AB12", "s"); }),
              "Can't reach 127.0.0.1. Check the internet connection.");
    EXPECT_EQ(other->hits(), 0);
}

TEST_F(Studio, AccountCallsCarryTheKeyOnlyToTheServicesOwnOrigin) {
    // The second answer is an empty success. Here it reads as a null value, unlike link_poll,
    // where the same reply is an error.
    script("GET /worker/host/api/me", {{200, R"({"credits": 4})"}, {200, ""}});
    EXPECT_EQ(cloud().me()["credits"], 4);
    auto r = requests().back();
    EXPECT_EQ(r.path, "/worker/host/api/me");
    EXPECT_EQ(r.headers.at("authorization"), "Bearer sekrit-key");
    EXPECT_TRUE(cloud().me().is_null());

    // A project id is one path segment, whatever it holds.
    script("GET *", {{200, "{}"}});
    cloud().project("../../me?x=1");
    EXPECT_EQ(requests().back().path, "/worker/host/api/projects/..%2F..%2Fme%3Fx%3D1");

    // A redirect elsewhere never takes the key along.
    auto other = start([](const HttpRequest&, Conn& c) { c.send(200, "{}"); });
    // This redirect is followed, unlike the one for the device link: seen().back() needs a
    // recorded request on the other server. What must be missing there is the authorization
    // header.
    script("GET /worker/host/api/projects/p1", {{302, "", {"Location: " + other->url("/stolen")}}});
    cloud().project("p1");
    EXPECT_EQ(other->seen().back().headers.count("authorization"), 0u);

    // Disconnecting ignores the outcome, both an error status and, below, a server that cannot be
    // reached. An exception from either call would fail the test.
    script("POST /worker/host/disconnect", {{500, ""}});
    cloud().disconnect();
    EXPECT_EQ(requests().back().body, "{}");
    studio::Cloud("k", "https://127.0.0.1:1").disconnect();  // never fails
}

TEST_F(Studio, DownloadsAreWholeOwnTheirWorkingFileAndReportEachMiB) {
    const QString dest = dir_.filePath("out/video.mp4");
    QDir().mkpath(dir_.filePath("out"));
    script("GET /worker/host/api/projects/p1/video", {{200, std::string(2000000, 'v')}});
    std::vector<double> seen;
    cloud().download("p1", dest, [&](double f) { seen.push_back(f); });
    // Progress comes once per full MiB and once at the end: 1048576 / 2000000 = 0.524288, then
    // 1.0.
    EXPECT_EQ(seen, (std::vector<double>{0.524288, 1.0}));
    EXPECT_EQ(QFileInfo(dest).size(), 2000000);

    // Lists the folder afresh at each call, so a working file left behind by a failed download
    // makes it false. The size checks beside it show that the video from the first download is
    // untouched.
    const auto only_dest = [&] {
        return QDir(dir_.filePath("out")).entryList(QDir::Files) == QStringList{"video.mp4"};
    };
    // A success status is not enough: 49999 bytes are refused as no real video, while the 60000
    // bytes used elsewhere pass.
    script("GET /worker/host/api/projects/p2/video", {{200, std::string(49999, 'v')}});
    EXPECT_EQ(error_of([&] { cloud().download("p2", dest); }),
              "The finished video came back empty.");
    EXPECT_TRUE(only_dest());
    EXPECT_EQ(QFileInfo(dest).size(), 2000000);

    // A body short of its Content-Length fails and leaves nothing behind.
    auto cut = start([](const HttpRequest&, Conn& c) {
        // Promises 90000 bytes, sends 60000 and ends. 60000 is enough to pass as a video by size,
        // so the failure has to come from the missing 30000.
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 90000\r\n\r\n" + std::string(60000, 'c'));
    });
    EXPECT_NE(error_of([&] { studio::Cloud("k", cut->url("")).download("p3", dest); }), "no error");
    EXPECT_TRUE(only_dest());
    EXPECT_EQ(QFileInfo(dest).size(), 2000000);

    script("GET /worker/host/api/projects/p4/video", {{402, ""}});
    EXPECT_TRUE(error_of([&] { cloud().download("p4", dest); }).startsWith("Out of song credits"));
    EXPECT_TRUE(only_dest());

    // A full drive is said as such.
    script("GET /worker/host/api/projects/p5/video", {{200, std::string(60000, 'v')}});
    // Makes writes to the matching file fail with ENOSPC until clear_faults(). The error is not a
    // StudioError, hence the "other: " prefix, and it names the folder, not the file.
    fsops::inject(fsops::Op::Write, QStringLiteral("video.mp4"), ENOSPC);
    EXPECT_EQ(error_of([&] { cloud().download("p5", dest); }),
              QStringLiteral("other: There isn't enough free space on the drive that holds \"%1\".")
                  .arg(QDir::toNativeSeparators(dir_.filePath("out"))));
    fsops::clear_faults();
    EXPECT_TRUE(only_dest());
}

// A reply that never ends is no video: it is cut off past the announced size or the cap of any
// video, with a sentence, and leaves nothing in the output folder.
TEST_F(Studio, AVideoThatNeverEndsIsCutOffAndLeavesNothing) {
    // Counted in the server's handler and read by the test, hence atomic.
    std::atomic<std::int64_t> sent{0};
    auto endless = start([&sent](const HttpRequest&, Conn& c) {
        // No length; bounded only so that a download that never stops ends the test.
        if (!c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        const std::string chunk(65536, 'v');
        // The server gives up after 256 MiB. The check below asks for less than 200 MiB, so a
        // client that never stops fails on the count instead of running forever.
        while (!c.stopping() && sent < (std::int64_t(256) << 20) && c.write(chunk))
            sent += std::int64_t(chunk.size());
    });
    QDir().mkpath(dir_.filePath("out"));
    const QString dest = dir_.filePath("out/v.mp4");
    // A cap of 3 MiB lets the cut-off happen after a short transfer. More than that may leave the
    // server, since data already in the socket buffers counts as sent, so the limit on sent is
    // loose.
    studio::set_video_cap(std::int64_t(3) << 20);
    const QString error =
        error_of([&] { studio::Cloud("k", endless->url("")).download("p", dest); });
    studio::set_video_cap(0);
    EXPECT_TRUE(error.startsWith("The finished video came back far larger")) << error.toStdString();
    EXPECT_LT(sent.load(), std::int64_t(200) << 20);
    EXPECT_TRUE(QDir(dir_.filePath("out")).entryList(QDir::Files).isEmpty());
    // Keeps the built-in cap at 4 GiB or more. The cast comes before the shift because 4 << 30
    // does not fit in a 32-bit int.
    static_assert(studio::kMaxVideoBytes >= (std::int64_t(4) << 30));
}

// A length past the cap of any video is refused before the first byte, whatever the video
// would have been: nothing is written, and the server does not get to send the body.
TEST_F(Studio, AVideoAnnouncedPastTheCapIsRefusedUpFront) {
    std::atomic<std::int64_t> sent{0};
    auto huge = start([&sent](const HttpRequest&, Conn& c) {
        // Announces 10 GiB, which is past the built-in cap; no smaller cap is set in this test.
        if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n")) return;
        const std::string chunk(65536, 'v');
        while (!c.stopping() && sent < (std::int64_t(256) << 20) && c.write(chunk))
            sent += std::int64_t(chunk.size());
    });
    QDir().mkpath(dir_.filePath("out"));
    std::vector<double> seen;
    const QString error = error_of([&] {
        studio::Cloud("k", huge->url("")).download("p", dir_.filePath("out/v.mp4"), [&](double f) {
            seen.push_back(f);
        });
    });
    EXPECT_TRUE(error.startsWith("The finished video came back far larger")) << error.toStdString();
    EXPECT_TRUE(seen.empty());
    // Some of the body may reach the socket buffers before the client closes the connection, so
    // the check allows up to 64 MiB instead of demanding zero.
    EXPECT_LT(sent.load(), std::int64_t(64) << 20);
    EXPECT_TRUE(QDir(dir_.filePath("out")).entryList(QDir::Files).isEmpty());
}

// A download killed hard while it writes: the working file that the journal recorded before
// its first byte goes at the next start, and nothing else in the folder does.
int studio_killed() {
    // Runs in the child process, where the fixture's SetUp does not, so the folders and the server
    // address arrive through the environment and the network limit is set again here.
    const QString dir = QString::fromLocal8Bit(qgetenv("VELMORA_CRASH_DIR"));
    config::override_app_dir(QString::fromLocal8Bit(qgetenv("VELMORA_APP_DIR")));
    http::set_loopback_only(true);
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    try {
        studio::Cloud("k", qgetenv("VELMORA_SERVER").toStdString())
            .download("p", dir + QStringLiteral("/out/Song (2).mp4"), {}, &con);
    } catch (const std::exception& e) {
        // The parent collects this stream and shows it when the working file never grows.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;  // never: the parent kills it first
}
// Registers the function under its name during static initialization. The parent picks it by
// putting the same name in the environment variable kChildVariable, so the two strings must match.
const testsupport::ChildMainRegistrar studio_child("studio-killed", &studio_killed);

TEST_F(Studio, AKilledDownloadLeavesNothingAfterTheNextStart) {
    // Announces 900 MB and pauses 2 ms after each 64 KiB, so the transfer is still going when the
    // parent kills the child.
    auto endless = start([](const HttpRequest&, Conn& c) {
        if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: 900000000\r\n\r\n")) return;
        const std::string chunk(65536, 'v');
        while (!c.stopping() && c.write(chunk))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    testsupport::TempDir dir;
    QDir().mkpath(dir.file("out"));
    // The user's own file in the same folder, which recovery must leave alone.
    dir.write("out/Song.mp4", "mine");
    db::Connection& next_start = db::connect(dir.file("library.db"));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_CRASH_DIR", dir.path());
    env.insert("VELMORA_APP_DIR", dir_.path());
    env.insert("VELMORA_SERVER", QString::fromStdString(endless->url("")));
    env.insert(QString::fromLatin1(testsupport::kChildVariable), "studio-killed");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForStarted(30000));
    // The working file has the target's full name plus ".1.download". The parent watches for
    // exactly this path, so a change to the naming scheme has to be made here too.
    const QString working = dir.file("out/Song (2).mp4.1.download");
    QElapsedTimer waited;
    waited.start();
    // Waits until 1 MiB is on disk, which proves the child is in the middle of writing. A missing
    // file has size 0, and the loop also ends if the child exits or after 60 seconds, so the
    // assertion below decides.
    while (QFileInfo(working).size() < (1 << 20) && child.state() != QProcess::NotRunning &&
           waited.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(QFileInfo(working).size(), 1 << 20) << child.readAllStandardError().toStdString();
    // Ends the process without running its destructors or handlers, so nothing in the child can
    // tidy up; what removes the file has to be the recovery below.
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));

    journal::recover(next_start);
    EXPECT_EQ(QDir(dir.file("out")).entryList(QDir::Files), QStringList{"Song.mp4"});
    // The record must go along with the file. The key's first 7 characters are compared because
    // "making:" is 7 characters long.
    db::Statement st = next_start.prepare(
        QStringLiteral("SELECT COUNT(*) FROM journal_records WHERE substr(k, 1, 7) = 'making:'"));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 0);
    st.reset();
}

// The video never replaces a file: a name taken while it was made gives the next free " (n)".
TEST_F(Studio, AFinishedVideoTakesTheNextFreeNameNeverReplacingAFile) {
    QDir().mkpath(dir_.filePath("out"));
    const QString dest = dir_.filePath("out/Song.mp4");
    for (const char* taken : {"out/Song.mp4", "out/Song (2).mp4"}) {
        QFile f(dir_.filePath(taken));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("mine");
    }
    // With two files and this folder in the way, (2) and (3) are both passed over and the video
    // lands on "Song (4).mp4". download returns the path it really used, which may differ from the
    // one asked for.
    QDir().mkpath(dir_.filePath("out/Song (3).mp4"));  // a folder counts as taken
    script("GET /worker/host/api/projects/p1/video", {{200, std::string(60000, 'v')}});
    EXPECT_EQ(cloud().download("p1", dest), dir_.filePath("out/Song (4).mp4"));
    // Still the 4 bytes of "mine".
    EXPECT_EQ(QFileInfo(dest).size(), 4);
    EXPECT_EQ(QFileInfo(dir_.filePath("out/Song (4).mp4")).size(), 60000);
    EXPECT_EQ(QDir(dir_.filePath("out")).entryList(QDir::Files),
              (QStringList{"Song (2).mp4", "Song (4).mp4", "Song.mp4"}));

    // The number goes before the last extension only: "Mr. X.mp4" keeps its first dot, and a name
    // without an extension gets the number at its end.
    const std::vector<std::pair<QString, QString>> names = {
        {"/a/X.mp4", "/a/X (2).mp4"},
        {"/a/Mr. X.mp4", "/a/Mr. X (2).mp4"},
        {"/a/X", "/a/X (2)"},
    };
    for (const auto& [in, want] : names) EXPECT_EQ(studio::numbered(in, 2), want);
}

// The hard stop (the page gone, the program quitting) ends a transfer under way and the waits
// between project reads, leaving no working file.
TEST_F(Studio, TheHardStopEndsATransferAndAWaitAtOnce) {
    // The client is given a pointer to this flag, so it has to outlive the Cloud that uses it.
    // Another thread sets it while download is blocking.
    std::atomic<bool> abort{false};
    auto hang = start([](const HttpRequest&, Conn& c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 900000000\r\n\r\n");
        const std::string chunk(65536, 'v');
        while (!c.stopping() && c.write(chunk))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    QDir().mkpath(dir_.filePath("out"));
    const QString dest = dir_.filePath("out/v.mp4");
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        abort = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    bool stopped = false;
    try {
        studio::Cloud("k", hang->url(""), &abort).download("p", dest);
    } catch (const http::Error& e) {
        // A hard stop arrives as http::Error of kind stopped, not as a StudioError with a
        // sentence, so callers can tell it from a failure.
        stopped = e.kind() == http::Fail::stopped;
    }
    stopper.join();
    EXPECT_TRUE(stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_TRUE(QDir(dir_.filePath("out")).entryList(QDir::Files).isEmpty());

    // Between project reads: the wait wakes as http::Error, a soft stop would not.
    const QString path = song(4);
    script("POST /worker/host/api/projects/start",
           {{200, R"({"id": "p1", "uploads": [{"upload_id": "u", "part_size": 4, "parts": 1}]})"}});
    script("PUT *", {{200, R"({"partNumber": 1, "etag": "e"})"}});
    script("POST /worker/host/api/projects/p1/finish", {{200, ""}});
    script("GET /worker/host/api/projects/p1", {{200, R"({"status": "working"})"}});
    std::atomic<bool> hard{false};
    const studio::Cloud c("sekrit-key", server_->url(""), &hard);
    int reads = 0;
    stopped = false;
    try {
        studio::make(c, path, "T", "", true, dest, [&](double, const QString& t) {
            // The flag goes up inside the report of the second read, just before the wait that
            // would lead to a third. The count staying at 2 shows that no further read was
            // reported.
            if (t == "working" && ++reads == 2) hard = true;
        });
    } catch (const http::Error& e) {
        stopped = e.kind() == http::Fail::stopped;
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(reads, 2);

    // A device link request to a service that never answers ends as soon as the flag is set.
    std::atomic<bool> quit{false};
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        quit = true;
    });
    auto silent = start([](const HttpRequest&, Conn& conn) {
        while (!conn.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_TRUE(error_of([&] {
                    // Here the stop comes out as the ordinary "Can't reach" sentence, unlike the
                    // transfer and the project wait above.
                    studio::link_start("pc", silent->url(""), &quit);
                }).startsWith("Can't reach"));
    later.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(3));
}

TEST_F(Studio, UploadsFollowACheckedPlanAndRetryParts) {
    const QString path = song(10);
    // Ten bytes in parts of 4 make three parts: 4 + 4 + 2. The part size is sent as the string "4"
    // to check that numbers in text form are accepted.
    script("POST /worker/host/api/projects/start",
           {{200, R"({"id": "p1", "uploads": [{"upload_id": "a/b+c=", "part_size": "4",
                     "parts": 3}]})"}});
    script("PUT /worker/host/api/upload/p1/1", {{200, R"({"partNumber": 1, "etag": "e1"})"}});
    // Part 2 needs three tries. Even a 401 is tried again while a part is being sent.
    script("PUT /worker/host/api/upload/p1/2",
           {{500, ""}, {401, ""}, {200, R"({"partNumber": 2, "etag": "e2"})"}});
    script("PUT /worker/host/api/upload/p1/3", {{200, R"({"partNumber": 3, "etag": "e3"})"}});
    script("POST /worker/host/api/projects/p1/finish", {{200, R"({"other": 1})"}});
    std::vector<double> progress;
    EXPECT_EQ(cloud().create(path, "T", "words", true, [&](double f) { progress.push_back(f); }),
              "p1");
    // Progress counts finished parts only; the two failed tries of part 2 report nothing.
    EXPECT_EQ(progress, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));
    EXPECT_EQ(sleeps_, (std::vector<double>{2, 4}));
    const auto rs = requests();
    // "words" was passed as lyrics, but transcribing was asked for as well, so the lyrics go out
    // empty.
    EXPECT_EQ(
        rs[0].body,
        R"({"title": "T", "lyrics": "", "transcribe": true, "language": "en", "split_backing": "0", "song": {"name": "song.mp3", "size": 10}})");
    // The upload id goes into the query percent-encoded, so its '/', '+' and '=' survive: "a/b+c="
    // becomes "a%2Fb%2Bc%3D". The finish body carries it unencoded.
    EXPECT_EQ(rs[1].path, "/worker/host/api/upload/p1/1?upload_id=a%2Fb%2Bc%3D");
    EXPECT_EQ(rs[1].body, "abcd");
    // The recorded order is start, part 1, three tries of part 2 at indexes 2 to 4, part 3 at 5,
    // then finish. Index 3 is therefore the second try.
    EXPECT_EQ(rs[3].body, "efgh");  // the same bytes on every try
    EXPECT_EQ(rs[5].body, "ij");
    EXPECT_EQ(
        rs.back().body,
        R"({"song": {"upload_id": "a/b+c=", "parts": [{"partNumber": 1, "etag": "e1"}, {"partNumber": 2, "etag": "e2"}, {"partNumber": 3, "etag": "e3"}]}})");

    // Four failures: waits of 2, 4 and 6 s, the last sentence, no finish.
    sleeps_.clear();
    script("PUT /worker/host/api/upload/p1/1", {{402, ""}});
    const std::size_t before = requests().size();
    EXPECT_TRUE(error_of([&] { cloud().create(path, "T", "", false); }).startsWith("Out of song"));
    EXPECT_EQ(sleeps_, (std::vector<double>{2, 4, 6}));
    // One start and four tries of part 1. Parts 2 and 3 and the finish are never sent.
    EXPECT_EQ(requests().size(), before + 5);

    // Plans that do not fit the file are refused before any part is sent.
    for (const char* plan :
         {R"({"part_size": 0, "parts": 3})", R"({"part_size": 4, "parts": 2})",
          R"({"part_size": 4, "parts": -1})", R"({"part_size": 1, "parts": 10001})",
          R"({"part_size": 268435457, "parts": 1})", R"({"part_size": "x", "parts": 3})"}) {
        // The bad plan is merged into a reply that is otherwise valid, so only the plan can cause
        // the refusal. For the ten-byte song, two parts of 4 cover just 8 bytes; 268435457 is one
        // byte more than the part size the buffer test below uses with success.
        Json start = Json::parse(R"({"id": "p9", "uploads": [{"upload_id": "u"}]})");
        start["uploads"][0].update(Json::parse(plan));
        script("POST /worker/host/api/projects/start", {{200, start.dump()}});
        const std::size_t n = requests().size();
        EXPECT_NE(error_of([&] { cloud().create(path, "T", "", false); }), "no error") << plan;
        // Only the start request was added, so the plan was turned down before a part went out.
        EXPECT_EQ(requests().size(), n + 1) << plan;
    }
    // An empty file may have no parts at all.
    script("POST /worker/host/api/projects/start",
           {{200, R"({"id": 7, "uploads": [{"upload_id": "u", "part_size": 4, "parts": 0}]})"}});
    script("POST /worker/host/api/projects/7/finish", {{200, ""}});
    // The id is the number 7 in the reply and comes back as the text "7", which also forms the
    // finish path. With no parts the list is sent empty, not left out.
    EXPECT_EQ(cloud().create(song(0), "T", "", false), "7");
    EXPECT_EQ(requests().back().body, R"({"song": {"upload_id": "u", "parts": []}})");
}

#if defined(__SANITIZE_ADDRESS__)
}  // namespace
// The address sanitizer's runtime calls these on every allocation and release once installed.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {

// The largest single allocation while `watching` is set, as the address sanitizer's allocator
// reports each one to its hook.
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};
// Called from inside the allocator, possibly on several threads at once, so it uses only atomics
// and must not allocate anything itself.
void on_malloc(const volatile void*, std::size_t size) {
    if (!watching.load(std::memory_order_relaxed)) return;
    std::size_t seen = largest.load(std::memory_order_relaxed);
    // A failed exchange loads the current value into seen, and the loop tests again. With size 300
    // and seen 100, if another thread stores 500 first, seen becomes 500 and the loop ends, so
    // largest never goes down.
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
}
void on_free(const volatile void*) {}
#endif

// A small song with the largest plan the service may send takes a buffer the size of the song,
// not of the plan's part.
TEST_F(Studio, TheUploadBufferFollowsTheFileNotThePlan) {
#if defined(__SANITIZE_ADDRESS__)
    // Static, so running the test again in the same process does not install the hooks a second
    // time. They stay installed, and watching decides whether they record.
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free);
    ASSERT_TRUE(hooked);
    const QString path = song(1024);
    script("POST /worker/host/api/projects/start",
           {{200, R"({"id": "p1", "uploads": [{"upload_id": "u", "part_size": 268435456,
                     "parts": 1}]})"}});
    script("PUT /worker/host/api/upload/p1/1", {{200, R"({"partNumber": 1, "etag": "e1"})"}});
    script("POST /worker/host/api/projects/p1/finish", {{200, "{}"}});
    // Reset before watching is switched on, so that allocations from the setup above do not count.
    largest = 0;
    watching = true;
    const QString pid = cloud().create(path, "T", "", false);
    watching = false;
    EXPECT_EQ(pid, "p1");
    // The server runs in this process and its allocations count too, so the limit leaves room for
    // them. 16 MiB is still far below the 256 MiB that a buffer of the plan's part size would
    // take.
    EXPECT_LT(largest.load(), std::size_t(16) << 20);
    EXPECT_EQ(requests()[1].body.size(), 1024u);
#else
    GTEST_SKIP() << "the allocation hook needs the address sanitizer's allocator";
#endif
}

TEST_F(Studio, MakingFollowsTheProjectAndNeverGoesBackwards) {
    const QString path = song(8);
    script("POST /worker/host/api/projects/start",
           {{200, R"({"id": "p1", "uploads": [{"upload_id": "u", "part_size": 2, "parts": 4}]})"}});
    script("PUT *", {{200, R"({"partNumber": 1, "etag": "e"})"}});
    script("POST /worker/host/api/projects/p1/finish", {{200, ""}});
    // Each read takes the next state: waiting in line, syncing, ready, which calls for the render
    // request, done but with no video yet, and finally done with a video to download.
    script("GET /worker/host/api/projects/p1",
           {{200, R"({"status": "queued", "eta": 600, "position": 3})"},
            {200, R"({"status": "syncing"})"},
            {200, R"({"status": "ready"})"},
            {200, R"({"status": "done", "has_video": false, "eta": "90"})"},
            {200, R"({"status": "done", "has_video": true})"}});
    script("POST /worker/host/api/projects/p1/render", {{200, ""}});
    script("GET /worker/host/api/projects/p1/video", {{200, std::string(60000, 'v')}});
    std::vector<std::pair<double, QString>> said;
    const QString dest = dir_.filePath("made.mp4");
    EXPECT_EQ(studio::make(cloud(), path, "T", "", false, dest,
                           [&](double f, const QString& t) { said.emplace_back(f, t); }),
              dest);
    // One opening line, four parts and four reads with a status line fill indexes 0 to 8; the
    // download and the closing "Ready" make up the rest.
    ASSERT_GE(said.size(), 11u);
    EXPECT_EQ(said[0], std::make_pair(0.0, QStringLiteral("Uploading the song\u2026")));
    EXPECT_EQ(said[1].second, QStringLiteral("Uploading the song\u2026 25%"));
    // The upload takes the first 0.15 of the bar, so the fourth of four parts ends exactly there.
    EXPECT_DOUBLE_EQ(said[4].first, 0.15);
    // An eta of 600 seconds reads as 10 minutes. Further down, "90" arrives as text and its 1.5
    // minutes are shown as 2.
    EXPECT_EQ(said[5].second,
              QStringLiteral("queued  \u00b7  about 10 min left  \u00b7  #3 in line"));
    EXPECT_DOUBLE_EQ(said[5].first, 0.15);
    // Syncing adds 2% of the 0.75 that follows the upload: 0.15 + 0.015 = 0.165.
    EXPECT_NEAR(said[6].first, 0.15 + 0.75 * 0.02, 1e-12);
    EXPECT_EQ(said[7].second, QStringLiteral("Lyrics synced. Making the video\u2026"));
    EXPECT_EQ(said[8].second, QStringLiteral("done  \u00b7  about 2 min left"));
    EXPECT_EQ(said.back(), std::make_pair(1.0, QStringLiteral("Ready")));
    for (std::size_t i = 1; i < said.size(); ++i) EXPECT_GE(said[i].first, said[i - 1].first);
    EXPECT_EQ(QFileInfo(dest).size(), 60000);

    // A stop is seen before the first read; the time limit on a steady clock.
    script("GET /worker/host/api/projects/p1", {{200, R"({"status": "working"})"}});
    const std::size_t reads = requests().size();
    EXPECT_EQ(error_of([&] {
                  studio::make(
                      cloud(), path, "T", "", false, dest, [](double, const QString&) {},
                      [] { return true; });
              }),
              "Stopped here. The song carries on in Velmora Studio; you can get it from the "
              "website.");
    EXPECT_EQ(requests().size(), reads + 6);  // start, four parts, finish: no read
    EXPECT_EQ(error_of([&] {
                  studio::make(
                      cloud(), path, "T", "", false, dest, [](double, const QString&) {}, {}, 30);
              }),
              "Took too long. Check it in Velmora Studio on the website.");
    // The first "ready" leads to the render request. The second one carries a message, which ends
    // the work with that text as the error.
    script(
        "GET /worker/host/api/projects/p1",
        {{200, R"({"status": "ready"})"}, {200, R"({"status": "ready", "message": "No beat"})"}});
    EXPECT_EQ(error_of([&] {
                  studio::make(cloud(), path, "T", "", false, dest, [](double, const QString&) {});
              }),
              "No beat");
}

// Replies nested past the limit are refused before the account code walks them: credits are
// looked for under nested "account" maps, so a deep enough chain of them would never end well.
TEST_F(Studio, RepliesNestedTooDeeplyAreRefusedBeforeTheyAreWalked) {
    // Builds 100000 maps, one inside the other, around an empty one. The parser has to refuse this
    // by itself: credits_of follows "account" maps and would otherwise go down the whole chain.
    std::string chain;
    for (int i = 0; i < 100000; ++i) chain += R"({"account": )";
    chain += "{}" + std::string(100000, '}');
    const QString too_deep = QStringLiteral("other: the JSON text is nested too deeply");
    script("GET /worker/host/api/me", {{200, chain}});
    EXPECT_EQ(error_of([&] { studio::credits_of(cloud().me()); }), too_deep);
    script("POST /worker/host/link/poll", {{200, chain}});
    EXPECT_EQ(error_of([&] { studio::link_poll("AB12", "s"); }), too_deep);
    // An error reply nested too deeply has no text of its own to show.
    const std::string brackets = std::string(30000, '[') + std::string(30000, ']');
    script("GET /worker/host/api/me", {{500, R"({"error": "Busy", "x": )" + brackets + "}"}});
    EXPECT_EQ(error_of([&] { cloud().me(); }), "Velmora Studio said 500");
    // Ordinary nesting still passes, so the limit does not get in the way of normal replies.
    script("GET /worker/host/api/me", {{200, R"({"credits": 3, "x": [[[1]]]})"}});
    EXPECT_EQ(studio::credits_of(cloud().me()), Json(3));
}

// A string is not taken as an amount, so "12" is skipped and the balance of 5 is used. Zero does
// count as found and stops the search before the nested account's 9, so an empty account does not
// show another number. A boolean true is read as 1.
TEST(StudioAccount, CreditsAndPlansAreFoundUnderAnyOfTheirNames) {
    const auto credits = [](const char* text) {
        const auto c = studio::credits_of(Json::parse(text));
        return c ? c->dump() : std::string("none");
    };
    EXPECT_EQ(credits(R"({"credits": "12", "balance": 5})"), "5");
    EXPECT_EQ(credits(R"({"credits": 0, "account": {"credits": 9}})"), "0");
    EXPECT_EQ(credits(R"({"user": {"wallet": {"tokens": 3}}})"), "3");
    EXPECT_EQ(credits(R"({"remaining": 2.5})"), "2.5");
    EXPECT_EQ(credits(R"({"credits": true})"), "1");
    EXPECT_EQ(credits("[1]"), "none");
    EXPECT_EQ(credits("null"), "none");
    // The flags count only as a real boolean: 1 and the text "true" do not. Plan and tier names
    // are matched inside longer text and in either case, as "Lifetime Pro" and "INFINITE" show.
    for (const auto& [text, expect] : std::vector<std::pair<const char*, bool>>{
             {R"({"is_unlimited": 1})", false},
             {R"({"unlimited": "true"})", false},
             {R"({"lifetime": true})", true},
             {R"({"plan": "Lifetime Pro"})", true},
             {R"({"tier": "INFINITE"})", true},
             {R"({"subscription": {"plan": "unlimited"}})", false},
             {R"({"billing": {"plan": "lifetime"}})", true},
             {"null", false}})
        EXPECT_EQ(studio::unlimited(Json::parse(text)), expect) << text;
}

TEST(StudioKey, TheKeyIsKeptProtectedNeverPlainInTheSettings) {
    QTemporaryDir dir;
    config::override_data_dir(dir.path());
    Json settings = Json::parse(R"({"studio": {"key": "plain-old-key", "email": "a@b"}})");
    // Loading also changes the settings passed in: a plain key is moved out and something else
    // takes its place, from which the second load below gets the same key back.
    EXPECT_EQ(studio::load_key(settings), "plain-old-key");
    const std::string kept = settings["studio"]["key"];
    EXPECT_EQ(kept.find("plain-old-key"), std::string::npos);
    EXPECT_EQ(studio::load_key(settings), "plain-old-key");
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("secrets/studio-key.secret")).constData(), &st),
              0);
    // Only the owner may read or write the file. The mask drops the file type bits that st_mode
    // also holds. Windows has no such mode bits to compare, so the check is left out there.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    // Storing an empty key means forgetting it: the file is deleted, not left empty.
    studio::store_key(settings, "");
    EXPECT_EQ(studio::load_key(settings), "");
    EXPECT_FALSE(QFile::exists(dir.filePath("secrets/studio-key.secret")));
}

}  // namespace
