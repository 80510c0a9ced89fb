/*
 * Checks the health score and the summary built from stored file statuses and a list of duplicate
 * groups. The score cases are pure arithmetic, while the summary tests put rows into the fixture's
 * database with add, build groups by hand and compare counts, bytes and score. Rows and groups are
 * independent here, so a group needs no matching files in the database.
 */
#include "core/library/health.h"

#include <gtest/gtest.h>

#include <QString>

#include <optional>
#include <vector>

#include "core/library/db.h"
#include "support/qt_print.h"
#include "support/test_library.h"

namespace {

class HealthTest : public ::testing::Test {
protected:
    db::Connection& con() { return lib_.con(); }

    // Adds `count` files with one status and size; ".cdg" files count like any other.
    void add(int count, const char* status, std::int64_t size = 1000) {
        std::vector<testsupport::FileRow> rows;
        for (int i = 0; i < count; ++i) {
            testsupport::FileRow row;
            // next_ runs on across calls, so two calls with the same status still give different
            // paths.
            row.path = QStringLiteral("/lib/f%1 %2").arg(next_++).arg(QLatin1String(status));
            row.ext = i % 2 ? QStringLiteral(".cdg") : QStringLiteral(".mp3");
            row.size = size;
            row.status = QString::fromUtf8(status);
            rows.push_back(row);
        }
        lib_.add_files(rows);
    }

    // bytes is the size of one copy, not of the group: 3 copies of 5000000 have two extras and so
    // waste 10000000.
    static dupes::Group group(int copies, std::int64_t bytes) {
        dupes::Group g;
        for (int i = 0; i < copies; ++i)
            g.copies.push_back(
                {QStringLiteral("copy %1.mp3").arg(i), QStringLiteral("copy %1.cdg").arg(i)});
        g.bytes = bytes;
        return g;
    }

    testsupport::TestLibrary lib_;
    int next_ = 0;
};

TEST(HealthScore, EveryProblemCostsFourHundredOverTotalHalvesToEven) {
    struct Case {
        std::int64_t total;
        double problems;
        int score;
    };
    // The score is 100 - 400 * problems / total, held at 0 or above: 3 in 32 gives 62.5 and goes
    // down to 62, while 1 in 160 gives 97.5 and goes up to 98. With a total of 0 the score is 100.
    const std::vector<Case> cases = {
        {0, 0, 100},  {0, 50, 100},   {32, 3, 62},  {8, 0.25, 88}, {1000, 1, 100},
        {16, 1, 75},  {16, 0.25, 94}, {4, 1, 0},    {4, 4, 0},     {32, 12 * 0.25, 62},
        {100, 1, 96}, {100, 25, 0},   {100, 24, 4}, {800, 1, 100}, {160, 1, 98},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " files, " << c.problems << " problems");
        EXPECT_EQ(health::score(c.total, c.problems), c.score);
    }
}

TEST_F(HealthTest, EmptyLibraryIsPerfectWhateverTheGroups) {
    const health::Summary s = health::summary(con(), {group(3, 5000000)});
    EXPECT_EQ(s.total, 0);
    EXPECT_EQ(s.broken, 0);
    EXPECT_EQ(s.broken_bytes, 0);
    EXPECT_EQ(s.warn, 0);
    // Three copies leave two extras. They are reported, but with no files in total they cannot
    // lower the score.
    EXPECT_EQ(s.dupes, 2);
    EXPECT_EQ(s.score, 100);
}

TEST_F(HealthTest, CountsComeFromTheStoredStatuses) {
    add(26, "ok");
    add(3, "broken", 7000);
    add(3, "warn");
    const health::Summary s = health::summary(con());
    EXPECT_EQ(s.total, 32);
    EXPECT_EQ(s.broken, 3);
    EXPECT_EQ(s.broken_bytes, 21000);
    EXPECT_EQ(s.warn, 3);
    EXPECT_EQ(s.dupes, 0);
    EXPECT_EQ(s.dupe_bytes, 0);
    // 3 + 0.75 problems in 32 files: 100 - 46.875 = 53.125.
    EXPECT_EQ(s.score, 53);
}

TEST_F(HealthTest, ExtraCopiesWeighLikeBrokenFilesUnlessTheCallerCountsThem) {
    add(32, "ok");
    const std::vector<dupes::Group> groups = {group(3, 5000000), group(2, 1000)};

    const health::Summary all = health::summary(con(), groups);
    EXPECT_EQ(all.dupes, 3);
    EXPECT_EQ(all.dupe_bytes, 10001000);
    EXPECT_EQ(all.score, 62);  // the same as 3 broken files in 32

    // The third argument replaces the number of extras in dupes and in the score, while dupe_bytes
    // still comes from the groups: 2 * 5000000 + 1 * 1000.
    const health::Summary none = health::summary(con(), groups, 0);
    EXPECT_EQ(none.dupes, 0);
    EXPECT_EQ(none.dupe_bytes, 10001000);
    EXPECT_EQ(none.score, 100);

    const health::Summary some = health::summary(con(), groups, 1);
    EXPECT_EQ(some.dupes, 1);
    EXPECT_EQ(some.score, 88);  // 87.5 goes to the even neighbour
}

TEST_F(HealthTest, BrokenFilesCountInTheTotalToo) {
    // Without the lower bound, four problems in four files would give 100 - 400 = -300.
    add(4, "broken", 10);
    const health::Summary s = health::summary(con());
    EXPECT_EQ(s.total, 4);
    EXPECT_EQ(s.broken, 4);
    EXPECT_EQ(s.broken_bytes, 40);
    EXPECT_EQ(s.score, 0);
}

}  // namespace
