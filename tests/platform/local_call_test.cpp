#include "platform/local_call.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#ifndef _WIN32
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "support/child_main.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::LocalListener;

const QByteArray kAsk = "come forward\n";
const QByteArray kAnswer = "ok\n";

// A name no other test process uses.
QString fresh_name() {
    static std::atomic<int> next{0};
    return QStringLiteral("VelmoraTest-%1-%2").arg(QCoreApplication::applicationPid()).arg(next++);
}

// The folder the tests' sockets live in, made by the first listener: one for this test process.
const QString& calls() {
    static const testsupport::TempDir base;
    static const QString folder = base.file(QStringLiteral("calls"));
    return folder;
}

QByteArray local_call(const QString& name, const QByteArray& line, std::chrono::milliseconds wait) {
    return platform::local_call(calls(), name, line, wait);
}

// A listener that counts the asks it heard and notes the thread they came on.
struct Counted {
    std::atomic<int> asks{0};
    std::atomic<bool> on_caller_thread{false};
    std::thread::id caller = std::this_thread::get_id();
    LocalListener listener;

    explicit Counted(const QString& name)
        : listener(calls(), name, kAsk, kAnswer, [this] {
              ++asks;
              if (std::this_thread::get_id() == caller) on_caller_thread = true;
          }) {}
};

TEST(LocalCall, AnswersTheAskAndHangsUpOnAnyOtherLine) {
    const QString name = fresh_name();
    Counted counted(name);
    ASSERT_TRUE(counted.listener.listening()) << counted.listener.error().toStdString();

    EXPECT_EQ(local_call(name, kAsk, 5s), kAnswer);
    EXPECT_EQ(counted.asks, 1);
    EXPECT_FALSE(counted.on_caller_thread);

    struct Case {
        const char* what;
        QByteArray line;
    };
    const Case cases[] = {
        {"another line", "come back\n"},
        {"another case", "COME FORWARD\n"},
        {"the ask without its end of line", "come forward"},
        {"the ask with more on its line", "come forward please\n"},
        {"a line past the limit", QByteArray(platform::kMaxLine, ' ') + "\n"},
        {"the ask after a line past the limit", QByteArray(platform::kMaxLine + 8, 'x') + kAsk},
        {"nothing at all", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The caller gives up (and hangs up) well before the listener's own time limit, so a
        // listener that waited for more would still be waiting at the next case.
        EXPECT_EQ(local_call(name, c.line, 300ms), QByteArray());
    }
    EXPECT_EQ(counted.asks, 1);

    // The listener still answers after all of them, and at once.
    const auto before = Clock::now();
    EXPECT_EQ(local_call(name, kAsk, 5s), kAnswer);
    EXPECT_LT(Clock::now() - before, platform::kLineWait);
    EXPECT_EQ(counted.asks, 2);
}

TEST(LocalCall, ASilentCallerIsDroppedAndTheNextOneAnswered) {
    const QString name = fresh_name();
    Counted counted(name);
    ASSERT_TRUE(counted.listener.listening());
    auto silent = std::async(std::launch::async, [&] { return local_call(name, "", 30s); });
    QThread::msleep(200);  // connected and waiting for its line
    const auto before = Clock::now();
    EXPECT_EQ(local_call(name, kAsk, 10s), kAnswer);
    EXPECT_LT(Clock::now() - before, platform::kLineWait + 3s);
    EXPECT_EQ(silent.get(), QByteArray());  // hung up on, long before its own 30 s
    EXPECT_EQ(counted.asks, 1);
}

TEST(LocalCall, ItsEndDoesNotWaitForASilentCaller) {
    const QString name = fresh_name();
    auto counted = std::make_unique<Counted>(name);
    ASSERT_TRUE(counted->listener.listening());
    auto silent = std::async(std::launch::async, [&] { return local_call(name, "", 30s); });
    QThread::msleep(200);
    const auto before = Clock::now();
    counted.reset();
    EXPECT_LT(Clock::now() - before, platform::kLineWait / 2);
    EXPECT_EQ(silent.get(), QByteArray());
    EXPECT_LT(Clock::now() - before, 5s);
}

TEST(LocalCall, ANameIsHeldOnceAndFreeAgainOnceItsListenerIsGone) {
    const QString name = fresh_name();
    {
        Counted first(name);
        ASSERT_TRUE(first.listener.listening());
        const LocalListener second(calls(), name, kAsk, kAnswer, [] {});
        EXPECT_FALSE(second.listening());
        EXPECT_FALSE(second.error().isEmpty());
        EXPECT_EQ(local_call(name, kAsk, 5s), kAnswer);  // the first still holds the name
        EXPECT_EQ(first.asks, 1);
    }
    EXPECT_EQ(local_call(name, kAsk, 200ms), QByteArray());  // nobody listens
    Counted again(name);
    ASSERT_TRUE(again.listener.listening()) << again.listener.error().toStdString();
    EXPECT_EQ(local_call(name, kAsk, 5s), kAnswer);
    EXPECT_EQ(again.asks, 1);
}

TEST(LocalCall, ACallerWaitsForAListenerThatComesLate) {
    const QString name = fresh_name();
    auto call = std::async(std::launch::async, [&] { return local_call(name, kAsk, 10s); });
    QThread::msleep(300);
    Counted late(name);
    ASSERT_TRUE(late.listener.listening());
    EXPECT_EQ(call.get(), kAnswer);
    EXPECT_EQ(late.asks, 1);
}

// Listens under the name in VELMORA_TEST_LINE until it is killed.
int listen_until_killed() {
    const LocalListener listener(qEnvironmentVariable("VELMORA_TEST_FOLDER"),
                                 qEnvironmentVariable("VELMORA_TEST_LINE"), kAsk, kAnswer, [] {});
    std::fputs(listener.listening() ? "listening\n" : "not listening\n", stdout);
    std::fflush(stdout);
    for (;;) QThread::sleep(1);
}
const testsupport::ChildMainRegistrar listen_child("local-call-listen-until-killed",
                                                   &listen_until_killed);

TEST(LocalCall, ANameIsFreeAgainOnceItsListenerWasKilled) {
    const QString name = fresh_name();
    QProcess child;
    testsupport::start_child(child, QStringLiteral("local-call-listen-until-killed"),
                             {{QStringLiteral("VELMORA_TEST_FOLDER"), calls()},
                              {QStringLiteral("VELMORA_TEST_LINE"), name}});
    ASSERT_TRUE(child.waitForReadyRead(20000));
    ASSERT_EQ(child.readLine(), "listening\n");
    EXPECT_EQ(local_call(name, kAsk, 5s), kAnswer);
    child.kill();
    ASSERT_TRUE(child.waitForFinished(20000));

    Counted after(name);
    ASSERT_TRUE(after.listener.listening()) << after.listener.error().toStdString();
    EXPECT_EQ(local_call(name, kAsk, 5s), kAnswer);
    EXPECT_EQ(after.asks, 1);
}

#ifndef _WIN32
// Another user's own program: as the user "nobody" it listens at the socket file
// VELMORA_TEST_LINE in VELMORA_TEST_FOLDER (making the folder when it can), hears every caller
// out, prints what each said and answers "ok", until it is killed.
int stranger_listens() {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
    const QByteArray folder = qgetenv("VELMORA_TEST_FOLDER");
    const QByteArray path = folder + '/' + qgetenv("VELMORA_TEST_LINE");
    ::mkdir(folder.constData(), 0777);
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(
        address.sun_path, path.constData(),
        std::min<std::size_t>(static_cast<std::size_t>(path.size()), sizeof address.sun_path - 1));
    const bool listening =
        ::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(server, 4) == 0;
    std::fputs(listening ? "listening\n" : "not listening\n", stdout);
    std::fflush(stdout);
    for (;;) {
        const int call = listening ? ::accept(server, nullptr, nullptr) : -1;
        if (call == -1) {
            QThread::sleep(1);
            continue;
        }
        ::send(call, "ok\n", 3, MSG_NOSIGNAL);
        char said[256];
        const ssize_t n = ::recv(call, said, sizeof said, 0);
        if (n > 0) std::fwrite(said, 1, static_cast<std::size_t>(n), stdout);
        std::fflush(stdout);
        ::close(call);
    }
}
const testsupport::ChildMainRegistrar stranger_child("local-call-stranger", &stranger_listens);

// Another user on this machine, listening under `name` in `folder` until it is dropped.
struct Stranger {
    Stranger(const QString& folder, const QString& name) {
        testsupport::start_child(child, QStringLiteral("local-call-stranger"),
                                 {{QStringLiteral("VELMORA_TEST_FOLDER"), folder},
                                  {QStringLiteral("VELMORA_TEST_LINE"), name}});
        if (child.waitForReadyRead(20000)) first = child.readLine();
    }
    // Everything it printed after its first line, once it is gone.
    QByteArray heard() {
        child.kill();
        child.waitForFinished(20000);
        return child.readAll();
    }
    ~Stranger() {
        if (child.state() != QProcess::NotRunning) heard();
    }
    QProcess child;
    QByteArray first;
};

// A folder the user "nobody" may pass through but neither list nor write to.
struct SharedBase {
    SharedBase() { ::chmod(QFile::encodeName(dir.path()).constData(), 0711); }
    testsupport::TempDir dir;
};

// A stranger who comes first can neither take the name nor hear the ask: it can't make or enter
// the folder, and the first start of this user listens and is called as ever.
TEST(LocalCall, AStrangerWhoComesFirstNeitherTakesTheNameNorHearsTheAsk) {
    if (::geteuid() != 0) GTEST_SKIP() << "a second user can only be made by root";
    const SharedBase base;
    const QString folder = base.dir.file(QStringLiteral("calls"));
    const QString name = fresh_name();
    Stranger stranger(folder, name);
    EXPECT_EQ(stranger.first, "not listening\n");
    std::atomic<int> asks{0};
    const LocalListener ours(folder, name, kAsk, kAnswer, [&] { ++asks; });
    ASSERT_TRUE(ours.listening()) << ours.error().toStdString();
    EXPECT_EQ(platform::local_call(folder, name, kAsk, 5s), kAnswer);
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(stranger.heard(), QByteArray());
}

// A stranger listening in a folder of its own is never called, and neither is its socket put
// into this user's folder: the caller checks the folder's owner, then the listener's, and says
// nothing to either.
TEST(LocalCall, AStrangersListenerIsToldNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "a second user can only be made by root";
    const SharedBase base;
    const QString theirs = base.dir.file(QStringLiteral("theirs"));
    const QString ours = base.dir.file(QStringLiteral("ours"));
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    ASSERT_EQ(::mkdir(QFile::encodeName(ours).constData(), 0700), 0);
    const QString name = fresh_name();
    Stranger stranger(theirs, name);
    // Where the temporary folder's parents are closed to other users (a build root of root's
    // own), no stranger can listen anywhere under it: there is no one to refuse.
    if (stranger.first == "not listening\n")
        GTEST_SKIP() << "the user \"nobody\" cannot reach the temporary folder here";
    ASSERT_EQ(stranger.first, "listening\n");

    const auto before = Clock::now();
    EXPECT_EQ(platform::local_call(theirs, name, kAsk, 5s), QByteArray());
    ASSERT_TRUE(QFile::rename(theirs + QLatin1Char('/') + name, ours + QLatin1Char('/') + name));
    EXPECT_EQ(platform::local_call(ours, name, kAsk, 5s), QByteArray());
    EXPECT_LT(Clock::now() - before, 2s);  // refused at once, not waited out
    EXPECT_EQ(stranger.heard(), QByteArray());
}

// The socket is a file of this user's alone in a folder of this user's alone, even where the
// folder was made more open, and none is in the system's shared abstract namespace; a folder
// whose path is longer than a socket address can hold works the same.
TEST(LocalCall, TheAddressIsAFileInAFolderOfThisUserAlone) {
    const testsupport::TempDir base;
    const QString open_folder = base.file(QStringLiteral("open"));
    ASSERT_EQ(::mkdir(QFile::encodeName(open_folder).constData(), 0755), 0);
    const QString deep =
        base.file(QString(60, QLatin1Char('d')) + QLatin1Char('/') + QString(60, QLatin1Char('e')));
    ASSERT_GT(QFile::encodeName(deep).size(), 110);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(deep).path()));
    for (const QString& folder : {open_folder, deep}) {
        SCOPED_TRACE(folder.toStdString());
        const QString name = fresh_name();
        std::atomic<int> asks{0};
        {
            const LocalListener listener(folder, name, kAsk, kAnswer, [&] { ++asks; });
            ASSERT_TRUE(listener.listening()) << listener.error().toStdString();
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(st.st_uid, ::geteuid());
            const QByteArray file = QFile::encodeName(folder + QLatin1Char('/') + name);
            ASSERT_EQ(::lstat(file.constData(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(platform::local_call(folder, name, kAsk, 5s), kAnswer);
#ifdef __linux__
            QFile sockets(QStringLiteral("/proc/net/unix"));
            ASSERT_TRUE(sockets.open(QIODevice::ReadOnly));
            EXPECT_FALSE(sockets.readAll().contains("@" + name.toUtf8()));
#endif
        }
        EXPECT_EQ(asks, 1);
        EXPECT_FALSE(QFileInfo::exists(folder + QLatin1Char('/') + name));  // removed at its end
    }
}

#endif

}  // namespace
