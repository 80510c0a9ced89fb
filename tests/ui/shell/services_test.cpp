#include "ui/shell/services.h"

#include <gtest/gtest.h>

#include <cerrno>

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

}  // namespace
