#include "platform/local_call.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "support/child_main.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::local_call;
using platform::LocalListener;

const QByteArray kAsk = "come forward\n";
const QByteArray kAnswer = "ok\n";

// A name no other test process uses.
QString fresh_name() {
    static std::atomic<int> next{0};
    return QStringLiteral("VelmoraTest-%1-%2").arg(QCoreApplication::applicationPid()).arg(next++);
}

// A listener that counts the asks it heard and notes the thread they came on.
struct Counted {
    std::atomic<int> asks{0};
    std::atomic<bool> on_caller_thread{false};
    std::thread::id caller = std::this_thread::get_id();
    LocalListener listener;

    explicit Counted(const QString& name)
        : listener(name, kAsk, kAnswer, [this] {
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
        const LocalListener second(name, kAsk, kAnswer, [] {});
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
    const LocalListener listener(qEnvironmentVariable("VELMORA_TEST_LINE"), kAsk, kAnswer, [] {});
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
                             {{QStringLiteral("VELMORA_TEST_LINE"), name}});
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

#ifdef __linux__
// The name is the socket's whole address in the abstract namespace: a NUL, then the name, with
// neither a folder before it nor padding after it, as older builds of the program listen and
// call, so that each reaches the other.
TEST(LocalCall, TheAbstractAddressIsTheBareName) {
    const QString name = fresh_name();
    const LocalListener listener(name, kAsk, kAnswer, [] {});
    ASSERT_TRUE(listener.listening());
    QFile sockets(QStringLiteral("/proc/net/unix"));
    ASSERT_TRUE(sockets.open(QIODevice::ReadOnly));
    int found = 0;
    for (const QByteArray& line : sockets.readAll().split('\n')) {
        if (!line.contains(name.toUtf8())) continue;
        ++found;
        EXPECT_TRUE(line.endsWith(" @" + name.toUtf8())) << line.toStdString();
    }
    EXPECT_EQ(found, 1);
}
#endif

}  // namespace
