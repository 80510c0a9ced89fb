#include "ui/shell/worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/base/config.h"
#include "core/library/backup.h"
#include "core/library/db.h"
#include "support/settle.h"
#include "support/tempdir.h"
#include "ui/shell/services.h"

namespace {

using testsupport::TempDir;
using worker::Job;

// A fresh data folder, in use from the moment it is made.
struct DataFolder {
    DataFolder() { config::override_data_dir(dir.path()); }
    TempDir dir;
};

using testsupport::settle;

// Each test runs jobs against services on a fresh data folder of its own.
class JobTest : public ::testing::Test {
protected:
    // Starts `job` with receivers that record what reached the UI thread, and waits for its end
    // to be delivered and the job to be released.
    struct Seen {
        std::vector<std::pair<int, int>> steps;  // (n, total)
        QVariantList rows;                       // the work's reports of a QVariant
        std::vector<QVariant> done;
        QStringList failed;
        std::vector<bool> on_ui_thread;
    };
    Seen run(Job* job) {
        Seen seen;
        QObject context;
        QObject::connect(job, &Job::step, &context, [&seen](int n, int total, const QString&) {
            seen.steps.emplace_back(n, total);
            seen.on_ui_thread.push_back(QThread::currentThread() == qApp->thread());
        });
        job->on_report<QVariant>(&context, [&seen](const QVariant& row) {
            seen.rows.append(row);
            seen.on_ui_thread.push_back(QThread::currentThread() == qApp->thread());
        });
        QObject::connect(job, &Job::done, &context,
                         [&seen](const QVariant& result) { seen.done.push_back(result); });
        QObject::connect(job, &Job::failed, &context,
                         [&seen](const QString& message) { seen.failed.push_back(message); });
        QPointer<Job> watch(job);
        job->start();
        settle([&watch] { return watch.isNull(); });
        EXPECT_FALSE(watch) << "the job was never released";
        return seen;
    }

    DataFolder data_;
    services::Services services_;
};

TEST_F(JobTest, EveryRowArrivesOnceInOrderWithThrottledSteps) {
    // 2,000 quick items and one reported row each; the work stops short of a final n >= total
    // tick, so the steps are throttled to the end, while every row arrives before the result.
    const int count = 2000;
    auto* job = new Job(services_, [](Job& j) {
        for (int i = 0; i < count; ++i) {
            j.report(QVariant(i));
            j.tick(i + 1, count + 1, QString::number(i));
        }
        return QVariant(QStringLiteral("finished"));
    });
    const Seen seen = run(job);
    ASSERT_EQ(seen.rows.size(), count);
    for (int i = 0; i < count; ++i) ASSERT_EQ(seen.rows.at(i).toInt(), i);
    ASSERT_FALSE(seen.steps.empty());
    EXPECT_EQ(seen.steps.front(), std::make_pair(1, count + 1));  // the first tick always emits
    EXPECT_LT(seen.steps.size(), 50u);                            // not one step per item
    EXPECT_EQ(seen.steps.back().first, count);
    ASSERT_EQ(seen.done.size(), 1u);
    EXPECT_EQ(seen.done.front().toString(), QStringLiteral("finished"));
    EXPECT_TRUE(seen.failed.isEmpty());
    for (bool ui : seen.on_ui_thread) EXPECT_TRUE(ui);
}

// Typed work: every report of its type reaches the UI thread in order and the result arrives
// whole; a reader of another type fails loudly rather than reading a default.
TEST_F(JobTest, TypedReportsAndResultsArriveWholeAndInOrder) {
    struct Step {
        int n = 0;
        QString folder;
    };
    struct End {
        std::vector<QString> names;
        bool stopped = false;
    };
    auto* job = worker::make(services_, [](Job& j) {
        End end;
        for (int i = 0; i < 500; ++i) {
            j.report(Step{i, QStringLiteral("f%1").arg(i)});
            end.names.push_back(QString::number(i));
        }
        end.stopped = j.stopped();
        return end;
    });
    QObject context;
    std::vector<Step> steps;
    std::vector<End> ends;
    std::vector<bool> on_ui_thread;
    job->on_report<Step>(&context, [&](const Step& s) {
        steps.push_back(s);
        on_ui_thread.push_back(QThread::currentThread() == qApp->thread());
    });
    job->on_done<End>(&context, [&](const End& e) { ends.push_back(e); });
    QPointer<Job> watch(job);
    job->start();
    settle([&watch] { return watch.isNull(); });
    ASSERT_EQ(steps.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(steps[std::size_t(i)].n, i);
        ASSERT_EQ(steps[std::size_t(i)].folder, QStringLiteral("f%1").arg(i));
    }
    for (bool ui : on_ui_thread) EXPECT_TRUE(ui);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].names.size(), 500u);
    EXPECT_EQ(ends[0].names.back(), QStringLiteral("499"));
    EXPECT_FALSE(ends[0].stopped);

    const QVariant packed = worker::pack(Step{7, QStringLiteral("x")});
    EXPECT_EQ(worker::unpack<Step>(packed).n, 7);
    EXPECT_THROW(worker::unpack<End>(packed), std::logic_error);
    EXPECT_THROW(worker::unpack<Step>(QVariant(7)), std::logic_error);
    EXPECT_THROW(worker::unpack<Step>(QVariant()), std::logic_error);
}

TEST_F(JobTest, TicksAtOrPastTheTotalAlwaysEmit) {
    auto* job = new Job(services_, [](Job& j) {
        j.tick(1, 1);
        j.report(QVariant(QStringLiteral("a")));
        j.tick(2, 2);
        j.tick(0, 0);  // a total of 0 emits too
        return QVariant();
    });
    const Seen seen = run(job);
    EXPECT_EQ(seen.steps, (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {0, 0}}));
    EXPECT_EQ(seen.rows, QVariantList{QStringLiteral("a")});
    ASSERT_EQ(seen.done.size(), 1u);
    EXPECT_FALSE(seen.done.front().isValid());
}

TEST_F(JobTest, TicksFromSeveralWorkerThreadsLoseNothing) {
    auto* job = new Job(services_, [](Job& j) {
        std::vector<std::thread> pool;
        std::atomic<int> done{0};
        for (int t = 0; t < 4; ++t) {
            pool.emplace_back([&j, &done, t] {
                for (int i = 0; i < 1000; ++i) {
                    j.report(QVariant(t * 1000 + i));
                    j.tick(++done, 4001);
                }
            });
        }
        for (auto& th : pool) th.join();
        return QVariant();
    });
    const Seen seen = run(job);
    ASSERT_EQ(seen.rows.size(), 4000);
    std::vector<bool> got(4000, false);
    for (const QVariant& row : seen.rows) got.at(static_cast<std::size_t>(row.toInt())) = true;
    EXPECT_EQ(std::count(got.begin(), got.end(), true), 4000);
}

TEST_F(JobTest, AnErrorBecomesFailedWithTypeAndMessage) {
    struct Case {
        const char* message;
        const char* expected;
    };
    for (const Case& c : {Case{"the drive went away", "std::runtime_error: the drive went away"},
                          Case{"", "std::runtime_error: "}}) {
        testing::internal::CaptureStderr();
        auto* job = new Job(services_, [&c](Job& j) -> QVariant {
            j.report(QVariant(QStringLiteral("first")));  // a row handed over before the error
            j.tick(1, 3);
            throw std::runtime_error(c.message);
        });
        const Seen seen = run(job);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(seen.failed, QStringList{QLatin1String(c.expected)});
        EXPECT_TRUE(seen.done.empty());
        EXPECT_EQ(seen.rows, QVariantList{QStringLiteral("first")});
        // The stack trace and the error line go to standard error.
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    }
}

// A database failure while the data folder's drive is full reads as a full drive, never in
// SQLite's words; the same failure with room on the drive keeps its own text.
TEST_F(JobTest, ADatabaseFailureOnAFullDriveSaysTheDriveIsFull) {
    const QString full = QStringLiteral(
                             "db::Error: There isn't enough free space on the drive "
                             "that holds \"%1\".")
                             .arg(config::DATA_DIR());
    const std::int64_t room = std::int64_t(1) << 40;
    struct Case {
        int code;
        const char* text;
        std::int64_t free;
        QString expected;
    };
    const Case cases[] = {
        {SQLITE_IOERR, "disk I/O error (SQL: PRAGMA journal_mode=WAL)", 4096, full},
        {SQLITE_IOERR_WRITE, "disk I/O error (SQL: COMMIT)", 0, full},
        {SQLITE_FULL, "database or disk is full (SQL: COMMIT)", room, full},
        {SQLITE_IOERR, "disk I/O error (SQL: COMMIT)", room,
         QStringLiteral("db::Error: disk I/O error (SQL: COMMIT)")},
        {SQLITE_CONSTRAINT, "UNIQUE constraint failed (SQL: INSERT)", 0,
         QStringLiteral("db::Error: UNIQUE constraint failed (SQL: INSERT)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        backup::set_free_space_for_tests(c.free);
        testing::internal::CaptureStderr();
        auto* job = new Job(services_, [&c](Job&) -> QVariant {
            throw db::Error(c.code, QString::fromLatin1(c.text));
        });
        const Seen seen = run(job);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(seen.failed, QStringList{c.expected});
    }
    backup::set_free_space_for_tests(-1);
}

TEST_F(JobTest, ATransactionLeftOpenIsRolledBackAndReported) {
    const QString db_path = services_.db_path();
    auto* job = new Job(services_, [db_path](Job&) {
        db::Connection& con = db::connect(db_path);
        con.prepare(QStringLiteral("INSERT INTO meta(k, v) VALUES ('left_open', '1')")).run();
        return QVariant(QStringLiteral("looked fine"));
    });
    testing::internal::CaptureStderr();
    const Seen seen = run(job);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(seen.failed.size(), 1);
    EXPECT_TRUE(seen.failed.front().startsWith(QStringLiteral("db::Error: ")))
        << seen.failed.front().toStdString();
    EXPECT_TRUE(seen.done.empty());
    // The write was undone and the lock let go: the UI thread's connection writes at once.
    db::Connection& ui = db::connect(db_path);
    EXPECT_EQ(db::get_meta(ui, QStringLiteral("left_open")), std::nullopt);
    db::set_meta(ui, QStringLiteral("after"), QStringLiteral("1"));
    EXPECT_EQ(db::get_meta(ui, QStringLiteral("after"), {}), QStringLiteral("1"));
}

TEST_F(JobTest, StopBeforeStartIsSeenByTheWork) {
    auto* job = new Job(services_, [](Job& j) { return QVariant(j.stopped()); });
    job->stop();
    job->stop();  // a second call changes nothing
    const Seen seen = run(job);
    ASSERT_EQ(seen.done.size(), 1u);
    EXPECT_TRUE(seen.done.front().toBool());
}

TEST_F(JobTest, ADroppedJobRunsOnAndIsReleasedAfterItsEnd) {
    std::vector<int> header;
    worker::set_header_hook([&header](int delta) { header.push_back(delta); });
    QSignalSpy counted(&services_.jobs(), &services::Jobs::count_changed);
    QVariant result;
    QObject page;
    {
        auto* job = new Job(services_, [](Job&) { return QVariant(42); });
        QObject::connect(job, &Job::done, &page, [&result](const QVariant& r) { result = r; });
        job->start();  // the page keeps no reference
    }
    EXPECT_EQ(services_.jobs().count(), 1);
    EXPECT_EQ(worker::running_jobs(), 1);
    settle([this] { return services_.jobs().count() == 0; });
    EXPECT_EQ(result.toInt(), 42);
    EXPECT_EQ(services_.jobs().count(), 0);
    EXPECT_EQ(worker::running_jobs(), 0);
    EXPECT_EQ(header, (std::vector<int>{1, -1}));
    EXPECT_EQ(counted.count(), 2);
    worker::set_header_hook({});
}

// What a job's result holds is let go of on the job's thread when its run ends; a slow release
// there shows whether the job object outlives its thread.
struct SlowToRelease {
    std::atomic<bool>* released = nullptr;
    ~SlowToRelease() {
        QThread::msleep(300);
        if (released) released->store(true);
    }
};

// The job's thread is joined before the job object is gone: nothing of the run goes on after it.
TEST_F(JobTest, TheThreadEndsBeforeTheJobIsGone) {
    std::atomic<bool> released{false};
    auto* job = new Job(services_, [&released](Job&) {
        auto held = std::make_shared<SlowToRelease>();
        held->released = &released;
        return QVariant::fromValue(held);
    });
    QPointer<Job> watch(job);
    job->start();
    settle([&watch] { return watch.isNull(); });
    ASSERT_TRUE(watch.isNull());
    EXPECT_TRUE(released.load());
    EXPECT_EQ(worker::live_threads(), 0);
}

// What a job's thread lets go of at its very end, after the job's end has been delivered: a
// thread-local object of the work. It holds the thread's end back until the UI thread has
// answered an event of its own, or for three seconds at most.
struct HeldToTheEnd {
    std::atomic<bool>* answered = nullptr;
    std::atomic<bool>* gave_up = nullptr;
    std::atomic<bool>* gone = nullptr;
    ~HeldToTheEnd() {
        QDeadlineTimer patience(3000);
        while (!answered->load() && !patience.hasExpired()) QThread::msleep(2);
        if (!answered->load()) gave_up->store(true);
        gone->store(true);
    }
};

// The UI thread never waits for the last steps of a finished job's thread (on a busy machine
// they wait for a core at the thread's lowered priority), and still deletes the job only once
// they are over.
TEST_F(JobTest, TheUiThreadNeverWaitsForAFinishedJobsThreadToEnd) {
    std::atomic<bool> answered{false};
    std::atomic<bool> gave_up{false};
    std::atomic<bool> gone{false};
    auto* job = new Job(services_, [&](Job&) {
        thread_local HeldToTheEnd held;
        held.answered = &answered;
        held.gave_up = &gave_up;
        held.gone = &gone;
        return QVariant();
    });
    QPointer<Job> watch(job);
    QObject context;
    bool delivered = false;
    QObject::connect(job, &Job::done, &context, [&delivered] { delivered = true; });
    job->start();
    settle([&delivered] { return delivered; });
    ASSERT_TRUE(delivered);
    // A UI thread that joined the job's thread on deleting the job would run this only once the
    // thread gave up waiting for it.
    QTimer::singleShot(20, &context, [&answered] { answered = true; });
    settle([&watch] { return watch.isNull(); });
    EXPECT_TRUE(watch.isNull());
    EXPECT_FALSE(gave_up.load()) << "the UI thread was held until the job's thread ended";
    EXPECT_TRUE(gone.load()) << "the job was deleted before its thread ended";
    EXPECT_EQ(services_.jobs().count(), 0);
}

// What the work holds (the copies bound into it) is let go of on the job's thread, however the
// work ends, never on the UI thread.
TEST_F(JobTest, WhatTheWorkHoldsIsLetGoOfOnTheJobsThread) {
    struct Held {
        std::thread::id* freed_on = nullptr;
        ~Held() { *freed_on = std::this_thread::get_id(); }
    };
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "failed" : "done");
        std::thread::id freed_on;
        auto held = std::make_shared<Held>();
        held->freed_on = &freed_on;
        const Seen seen = run(new Job(services_, [held = std::move(held), throws](Job&) {
            if (throws) throw std::runtime_error("no luck");
            return QVariant(held.use_count() > 0);
        }));
        EXPECT_EQ(seen.done.size() + seen.failed.size(), 1u);
        EXPECT_NE(freed_on, std::thread::id());
        EXPECT_NE(freed_on, std::this_thread::get_id());
    }
}

// A lookup kept out of the headers still counts as running, but never stirs the headers.
TEST_F(JobTest, AJobKeptOutOfTheHeadersStillCountsAsRunning) {
    std::vector<int> header;
    worker::set_header_hook([&header](int delta) { header.push_back(delta); });
    auto* job = new Job(services_, [](Job&) { return QVariant(7); });
    job->keep_out_of_headers();
    job->start();
    EXPECT_EQ(worker::running_jobs(), 1);
    settle([this] { return services_.jobs().count() == 0; });
    EXPECT_EQ(worker::running_jobs(), 0);
    EXPECT_TRUE(header.empty());
    worker::set_header_hook({});
}

TEST_F(JobTest, AHeaderHookThatThrowsNeverFailsTheJob) {
    worker::set_header_hook([](int) { throw std::runtime_error("no headers"); });
    const Seen seen = run(new Job(services_, [](Job&) { return QVariant(1); }));
    worker::set_header_hook({});
    EXPECT_EQ(seen.done.size(), 1u);
    EXPECT_EQ(worker::running_jobs(), 0);
}

TEST_F(JobTest, AtQuitJobsAreToldToStopWithABoundedWait) {
    // One job stops when asked; the wait ends as soon as its thread has.
    auto* polite = new Job(services_, [](Job& j) {
        while (!j.stopped()) QThread::msleep(5);
        return QVariant();
    });
    polite->start();
    EXPECT_TRUE(worker::stop_all(services_.jobs(), 5000));
    EXPECT_EQ(worker::live_threads(), 0);

    // One never looks at the flag: the wait gives up after its bound and says so.
    std::atomic<bool> release{false};
    auto* stubborn = new Job(services_, [&release](Job&) {
        while (!release) QThread::msleep(5);
        return QVariant();
    });
    stubborn->start();
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(worker::stop_all(services_.jobs(), 100));
    EXPECT_LT(clock.elapsed(), 2000);
    release = true;
    EXPECT_TRUE(worker::stop_all(services_.jobs(), 5000));
    settle([this] { return services_.jobs().count() == 0; });
    EXPECT_EQ(services_.jobs().count(), 0);
}

}  // namespace
