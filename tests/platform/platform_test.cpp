#include "platform/platform.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>

#include <atomic>
#include <chrono>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

#include "core/base/zipfile.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

#ifndef _WIN32  // on Windows the runtime reads the zone once by itself: nothing is set there

namespace {

// Instants in winter and summer of a few years, as the zip reader and the pages meet them.
const std::vector<std::time_t> kInstants{0, 946684800, 1262304000, 1593561600, 1719792000};

// The local offset from UTC and the summer-time flag of each instant, as the C library gives
// them now.
std::vector<std::pair<long, int>> local_offsets() {
    std::vector<std::pair<long, int>> out;
    for (const std::time_t t : kInstants) {
        std::tm local{};
        localtime_r(&t, &local);
        out.emplace_back(local.tm_gmtoff, local.tm_isdst);
    }
    return out;
}

// Puts the C library back on the zone of the environment a test's scope restored.
struct ZoneAgain {
    ~ZoneAgain() { ::tzset(); }
};

// Without TZ the zone is the system's: it stays that zone for the C library and for Qt, and a
// zip member's time written before reads back the same after.
TEST(SettleTimeZone, WithoutTzTheSystemZoneStays) {
    const ZoneAgain again;
    const testsupport::ScopedEnv unset("TZ", std::nullopt);
    ::tzset();
    const auto before = local_offsets();
    const QByteArray qt_zone = QTimeZone::systemTimeZoneId();

    const testsupport::TempDir dir;
    const QString archive = dir.file(QStringLiteral("song.zip"));
    const std::int64_t when = 1593561600 + 3600 * 7 + 60 * 13 + 42;  // an even second count
    {
        zipfile::Writer w(archive);
        w.add_file(QStringLiteral("song.mp3"), dir.write(QStringLiteral("in.mp3"), "ID3 bytes"),
                   zipfile::Method::Stored, when);
        w.close();
    }

    platform::settle_time_zone();
    EXPECT_TRUE(qEnvironmentVariableIsSet("TZ"));
    EXPECT_EQ(local_offsets(), before);
    EXPECT_EQ(QTimeZone::systemTimeZoneId(), qt_zone);
    const zipfile::Reader r(archive);
    ASSERT_EQ(r.members().size(), 1u);
    EXPECT_EQ(r.members()[0].mtime, when);
}

// A TZ the user set, even an empty one (UTC), is kept, and times follow it.
TEST(SettleTimeZone, ASetTzIsKept) {
    const struct {
        const char* tz;
        long offset;  // seconds east of UTC on 1 January 2000
    } cases[] = {{"", 0}, {"UTC", 0}, {"IST-5:30", 19800}, {"XYZ+3", -10800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        const ZoneAgain again;
        const testsupport::ScopedEnv set("TZ", QByteArray(c.tz));
        platform::settle_time_zone();
        EXPECT_EQ(qgetenv("TZ"), QByteArray(c.tz));
        std::tm local{};
        const std::time_t t = kInstants[1];
        localtime_r(&t, &local);
        EXPECT_EQ(local.tm_gmtoff, c.offset);
    }
}

}  // namespace

#endif

namespace {

// Holds its thread's end back until the test lets it: a thread-local object, which the runtime
// lets go of after the thread's body has returned.
struct HoldsTheEnd {
    std::atomic<bool>* may_end = nullptr;
    std::atomic<bool>* gone = nullptr;
    ~HoldsTheEnd() {
        while (!may_end->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gone->store(true);
    }
};

// A thread counts as ended only once nothing of it runs, its thread-local objects included; it
// is joined then, and a thread joined is nothing to join any more.
TEST(Thread, TryJoinJoinsOnlyOnceTheThreadHasWhollyEnded) {
    std::atomic<bool> go{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> may_end{false};
    std::atomic<bool> gone{false};
    platform::Thread thread([&] {
        thread_local HoldsTheEnd last;
        last.may_end = &may_end;
        last.gone = &gone;
        while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        returned = true;
    });
    EXPECT_TRUE(thread.joinable());
    EXPECT_FALSE(thread.try_join()) << "its body still runs";
    go = true;
    while (!returned.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(thread.try_join()) << "its thread-local object is still being let go of";
    EXPECT_TRUE(thread.joinable());
    may_end = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!thread.try_join() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(gone.load());
    EXPECT_FALSE(thread.joinable());
    EXPECT_TRUE(thread.try_join());
    thread.join();  // nothing to wait for
}

}  // namespace
