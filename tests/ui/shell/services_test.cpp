#include "ui/shell/services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/library/db.h"
#include "core/library/schema.h"
#include "core/library/search.h"
#include "support/tempdir.h"

namespace {

using testsupport::TempDir;

// What every page test starts from: services on a fresh data folder of its own.
class ServicesTest : public ::testing::Test {
protected:
    ServicesTest() { config::override_data_dir(data_.path()); }
    TempDir data_;
};

TEST_F(ServicesTest, BuiltOnAFreshDataFolder) {
    services::Services services;
    EXPECT_EQ(services.db_path(), config::DB_PATH());
    EXPECT_TRUE(data_.exists(QStringLiteral("library.db")));
    EXPECT_EQ(schema::version(db::connect(services.db_path())), schema::latest());
    EXPECT_EQ(services.settings().values(), config::DEFAULTS());
    EXPECT_FALSE(data_.exists(QStringLiteral("settings.json")));  // nothing saved yet
    EXPECT_TRUE(services.index()->songs.empty());
    EXPECT_EQ(services.jobs().count(), 0);
    EXPECT_EQ(services.take_restore_message(), QString());
}

// A move cut off by a crash is settled while the services are set up, before any page or job
// sees the journal.
TEST_F(ServicesTest, SettlesMovesLeftPlannedAtStart) {
    const QString moved = data_.write(QStringLiteral("Karaoke/new.mp3"), "song");
    {
        db::Connection& con = db::connect(config::DB_PATH());
        db::Transaction tx(con);
        con.prepare(QStringLiteral("INSERT INTO journal(batch, src, dst, state, at) "
                                   "VALUES ('b', ?, ?, 'planned', 0)"))
            .bind(1, data_.file(QStringLiteral("Karaoke/old.mp3")))
            .bind(2, moved)
            .run();
        tx.commit();
    }
    services::Services services;
    db::Statement st =
        db::connect(services.db_path()).prepare(QStringLiteral("SELECT state FROM journal"));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), QStringLiteral("done"));
    st.reset();
}

TEST_F(ServicesTest, SaveWritesTheSettingsAndTellsWhoListens) {
    services::Services services;
    QSignalSpy changed(&services.settings(), &services::Settings::changed);
    services.settings().values()["theme"] = "night";
    services.settings().save();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(config::get_text(config::load_settings(), "theme"), QStringLiteral("night"));

    // A save that fails keeps the file whole and tells nobody.
    services.settings().values()["theme"] = "day";
    fsops::inject(fsops::Op::Write, QStringLiteral("settings.json"), ENOSPC);
    EXPECT_THROW(services.settings().save(), fsops::Error);
    fsops::clear_faults();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(config::get_text(config::load_settings(), "theme"), QStringLiteral("night"));
}

TEST_F(ServicesTest, RunningJobsAreHeldUntilReleased) {
    services::Services services;
    services::Jobs& jobs = services.jobs();
    QSignalSpy counted(&jobs, &services::Jobs::count_changed);
    QPointer<QObject> first = new QObject;
    QPointer<QObject> second = new QObject;
    jobs.add(first);
    jobs.add(second);
    jobs.add(first);  // once only
    EXPECT_EQ(jobs.count(), 2);
    EXPECT_EQ(jobs.list(), (std::vector<QObject*>{first, second}));

    jobs.release(first);
    jobs.release(first);  // no longer held: no error
    EXPECT_EQ(jobs.list(), std::vector<QObject*>{second});
    EXPECT_TRUE(first);  // deleted only on a later pass of the event loop
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    ASSERT_EQ(counted.count(), 3);
    EXPECT_EQ(counted.at(2).at(0).toInt(), 1);
    jobs.release(second);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(second);
}

// A job released after the last pass of the event loop is deleted with the services, so its
// thread is joined rather than left behind.
TEST_F(ServicesTest, AReleasedJobGoesWithTheServices) {
    QPointer<QObject> job = new QObject;
    {
        services::Services services;
        services.jobs().add(job);
        services.jobs().release(job);
        EXPECT_TRUE(job);
    }
    EXPECT_FALSE(job);
}

// A job takes the index while the UI thread installs new ones and records picks: it always gets
// a whole index, one of those installed, which stays whole for as long as the job holds it.
TEST_F(ServicesTest, AJobTakesTheIndexWholeWhileNewOnesAreInstalled) {
    services::Services services;
    const auto make = [](int n) {
        auto next = std::make_shared<search::Index>();
        search::Row row;
        row.path = QStringLiteral("/lib/Crimson Harbor - Lantern %1.mp3").arg(n);
        row.ext = QStringLiteral(".mp3");
        row.artist = QStringLiteral("Crimson Harbor");
        row.title = QStringLiteral("Lantern %1").arg(n);
        next->build(std::vector<search::Row>{row});
        return next;
    };
    services.set_index(make(0), false);
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::atomic<int> broken{0};
    std::thread job([&] {
        std::shared_ptr<const search::Index> held;
        while (!done.load() || taken.load() == 0) {
            held = services.index();
            const std::vector<search::SongRef> found = held->search(QStringLiteral("lantern"));
            if (held->songs.size() != 1 || found.size() != 1 ||
                !found.front()->title().startsWith(QStringLiteral("Lantern ")))
                ++broken;
            ++taken;
        }
        // The last index taken is still whole after the UI thread replaced it.
        if (held->songs.at(0)->artist() != QStringLiteral("Crimson Harbor")) ++broken;
    });
    for (int n = 1; n <= 200; ++n) {
        services.set_index(make(n), false);
        services.picked(QStringLiteral("lantern"), services.index()->songs.at(0)->key());
    }
    done = true;
    job.join();
    services.set_index(make(201), false);
    EXPECT_EQ(broken.load(), 0);
    EXPECT_GT(taken.load(), 0);
    EXPECT_EQ(services.index()->songs.at(0)->title(), QStringLiteral("Lantern 201"));
    EXPECT_EQ(services.index()->picks->size(), 200u);  // every index shared the one picks map
}

}  // namespace
