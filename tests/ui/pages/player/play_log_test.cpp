#include "ui/pages/player/play_log.h"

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

TEST(PlayLogTest, AnUnusableDatabaseLosesThePlayQuietly) {
    testsupport::TempDir dir;
    // A folder where the database file should be: every connection fails.
    QDir().mkpath(dir.file(QStringLiteral("library.db")));
    player::PlayLog log(dir.file(QStringLiteral("library.db")));
    log.log(QStringLiteral("/m/a.mp3"));
    log.flush();
    SUCCEED();
}

}  // namespace
