#include "ui/pages/player/play_log.h"

#include <QDir>

#include <gtest/gtest.h>

#include "core/library/db.h"
#include "support/test_library.h"

namespace {

TEST(PlayLogTest, EachStartCountsOnceAndTheThreadEndsWithItsOwner) {
    testsupport::TestLibrary lib;
    lib.con().exec(QStringLiteral("DROP TABLE IF EXISTS plays"));
    {
        player::PlayLog log(lib.db_path());
        log.log(QStringLiteral("/m/a.mp3"));
        log.log(QStringLiteral("/m/b.mp3"));
        log.log(QStringLiteral("/m/a.mp3"));
        log.log(QString());
        log.flush();
        EXPECT_EQ(
            lib.column(QStringLiteral("SELECT path || ':' || count FROM plays ORDER BY path")),
            QStringLiteral("/m/a.mp3:2|/m/b.mp3:1"));
        // Logged just before the end of the run: written before the object goes.
        log.log(QStringLiteral("/m/c.mp3"));
    }
    EXPECT_EQ(lib.column(QStringLiteral("SELECT count FROM plays WHERE path='/m/c.mp3'")),
              QStringLiteral("1"));
}

TEST(PlayLogTest, AnUnusableDatabaseLosesOnlyThePlaysLoggedMeanwhile) {
    testsupport::TempDir dir;
    const QString db_path = dir.file(QStringLiteral("library.db"));
    // A folder where the database file should be: every connection fails.
    QDir().mkpath(db_path);
    player::PlayLog log(db_path);
    log.log(QStringLiteral("/m/a.mp3"));
    log.flush();
    // The drive comes back: the next play is counted, the lost one stays lost.
    ASSERT_TRUE(QDir().rmdir(db_path));
    log.log(QStringLiteral("/m/b.mp3"));
    log.flush();
    EXPECT_EQ(testsupport::TestLibrary::column(
                  db::connect(db_path), QStringLiteral("SELECT path || ':' || count FROM plays")),
              QStringLiteral("/m/b.mp3:1"));
}

}  // namespace
