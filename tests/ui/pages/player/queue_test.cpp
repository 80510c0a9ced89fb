/*
 * Pins down the rules of the Up next queue, a list of paths with a current index where -1 means no
 * current song. Single letters stand in for paths, so a whole order can be compared as one string.
 * Most tests build a queue with five(), make one change and then check both the order and where
 * the index went. The last test covers the texts shown for rows, title and added songs.
 */
#include "ui/pages/player/queue.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using player::Queue;
using player::Rows;

const QStringList kFive{"A", "B", "C", "D", "E"};

// replace() alone leaves the index at -1, so a negative argument gives a queue with no current
// song.
Queue five(int current) {
    Queue q;
    q.replace(kFive, 0, false);
    if (current >= 0) q.set_index(current);
    return q;
}

QString order(const Queue& q) { return q.paths().join(QString()); }

// The target is a gap counted before the move. Moving rows 0 and 1 to gap 4 takes two rows from
// above it, so the block starts at 4 - 2 = 2, and Rows{2, 2} gives its first row and its length.
// Picked rows are put in list order, while duplicates and rows out of range are dropped; if none
// remain, the result is nullopt and nothing moves.
TEST(QueueTest, MovingRowsKeepsBlockOrderAndFollowsTheCurrentSong) {
    struct Case {
        std::vector<int> rows;
        int at;
        int current;
        QString order;
        std::optional<Rows> selected;
        int index;
    };
    const Case cases[] = {
        {{1, 3}, 0, -1, "BDACE", Rows{0, 2}, -1},  {{0, 1}, 4, 1, "CDABE", Rows{2, 2}, 3},
        {{0}, 5, 3, "BCDEA", Rows{4, 1}, 2},       {{1, 2, 3}, 1, 2, "ABCDE", Rows{1, 3}, 2},
        {{1, 2, 3}, 4, 2, "ABCDE", Rows{1, 3}, 2}, {{3, 1}, 0, 0, "BDACE", Rows{0, 2}, 2},
        {{7, 2, 2}, 0, 4, "CABDE", Rows{0, 1}, 4}, {{7, -1}, 0, 2, "ABCDE", std::nullopt, 2},
    };
    for (const Case& c : cases) {
        Queue q = five(c.current);
        EXPECT_EQ(q.move_rows(c.rows, c.at), c.selected) << c.order.toStdString();
        EXPECT_EQ(order(q), c.order);
        EXPECT_EQ(q.index(), c.index) << c.order.toStdString();
    }
}

// When the current song goes, the index falls to the nearest kept row above it, or to -1 if there
// is none. Removing rows 1 and 2 with C current leaves ADE at index 0.
TEST(QueueTest, RemovingRowsLeavesTheRowAboveCurrentWhenTheCurrentGoes) {
    struct Case {
        std::vector<int> rows;
        int current;
        QString order;
        int index;
    };
    const Case cases[] = {
        {{0, 1}, 3, "CDE", 1}, {{3, 4}, 1, "ABC", 1},    {{1, 2}, 2, "ADE", 0},
        {{0}, 0, "BCDE", -1},  {{4}, 4, "ABCD", 3},      {{0, 1, 2, 3, 4}, 2, "", -1},
        {{}, 2, "ABCDE", 2},   {{2, 9}, -1, "ABDE", -1},
    };
    for (const Case& c : cases) {
        Queue q = five(c.current);
        q.remove_rows(c.rows);
        EXPECT_EQ(order(q), c.order);
        EXPECT_EQ(q.index(), c.index) << c.order.toStdString();
        // The song after the removed current one is next.
        if (c.order == "ADE") {
            // From A at index 0 the next row is 1, which is D, so no song is skipped.
            EXPECT_EQ(q.paths()[*q.next_index(false)], "D");
        }
    }
}

TEST(QueueTest, InsertingKeepsTheSameSongCurrent) {
    Queue q = five(2);
    // Three songs go in above C, so its index moves from 2 to 5.
    EXPECT_EQ(q.insert({"x", "y", "z"}, 0), 0);
    EXPECT_EQ(q.index(), 5);
    EXPECT_EQ(q.current(), "C");

    // Positions past either end are clamped: 99 becomes 5, the end, and -4 becomes 0. With no
    // position the song is appended.
    Queue past = five(-1);
    EXPECT_EQ(past.insert({"x"}, 99), 5);
    EXPECT_EQ(past.insert({"y"}, -4), 0);
    EXPECT_EQ(order(past), "yABCDEx");
    EXPECT_EQ(past.insert({"w"}, std::nullopt), 7);

    Queue now = five(2);
    EXPECT_EQ(now.insert_after_current(QStringLiteral("N")), 3);
    EXPECT_EQ(order(now), "ABCNDE");
    Queue none;
    EXPECT_EQ(none.insert_after_current(QStringLiteral("N")), 0);
    Queue drop = five(0);
    EXPECT_EQ(drop.insert_after_current(QStringList{"x", "y"}), 1);
    EXPECT_EQ(order(drop), "AxyBCDE");
    EXPECT_EQ(drop.index(), 0);
}

// With the index back at -1, "after the current song" works out as row 0.
TEST(QueueTest, ReplacingWithNothingLeavesNoCurrentSoPlayNowInsertsAtTheTop) {
    Queue q = five(4);
    EXPECT_EQ(q.replace({}, 0, false), std::nullopt);
    EXPECT_EQ(q.index(), -1);
    EXPECT_EQ(q.insert_after_current(QStringLiteral("N")), 0);
    EXPECT_TRUE(q.set_index(0));
}

TEST(QueueTest, ShuffleKeepsTheChosenSongFirst) {
    Queue q;
    // C, at row 2, is taken out first. The shuffler sees only A, B, D, E and reverses them, which
    // gives CEDBA with the start at 0.
    const auto start = q.replace(kFive, 2, true,
                                 [](QStringList& rest) { std::reverse(rest.begin(), rest.end()); });
    EXPECT_EQ(start, 0);
    EXPECT_EQ(order(q), "CEDBA");
    Queue one;
    // With one song there is no rest to shuffle, so the shuffler must not be called.
    EXPECT_EQ(one.replace({"A"}, 0, true, [](QStringList&) { FAIL(); }), 0);
}

TEST(QueueTest, ClearKeepsOnlyASongThatIsPlaying) {
    Queue playing = five(3);
    playing.clear(true);
    EXPECT_EQ(order(playing), "D");
    EXPECT_EQ(playing.index(), 0);
    Queue stopped = five(3);
    stopped.clear(false);
    EXPECT_TRUE(stopped.empty());
    EXPECT_EQ(stopped.index(), -1);
}

TEST(QueueTest, RemovingPathsTakesEveryCopyAndKeepsTheCurrentSong) {
    Queue q;
    q.replace({"A", "B", "A", "C", "D"}, 0, false);
    // C is at row 3 with two copies of A above it; once both are gone it is at row 1.
    q.set_index(3);
    q.remove_paths({"A"});
    EXPECT_EQ(order(q), "BCD");
    EXPECT_EQ(q.current(), "C");
    // Unlike remove_rows(), taking out the current path leaves no current song, even though B is
    // still above.
    q.remove_paths({"C"});
    EXPECT_EQ(q.index(), -1);
}

// Next is the index plus one, so -1 leads to row 0. An empty queue has no next row even with
// repeat.
TEST(QueueTest, NextRowWrapsOnlyWithRepeat) {
    EXPECT_EQ(five(2).next_index(false), 3);
    EXPECT_EQ(five(4).next_index(false), std::nullopt);
    EXPECT_EQ(five(4).next_index(true), 0);
    EXPECT_EQ(Queue().next_index(true), std::nullopt);
    EXPECT_EQ(five(-1).next_index(false), 0);
}

TEST(QueueTest, RowTextsMarkTheCurrentRowAndVideos) {
    // Rows count from 0 but are shown from 1, so row 9 reads "10."; the current row has the play
    // mark in place of its number. The video suffix matches in either case.
    EXPECT_EQ(player::row_text(2, 2, "/m/a.mp3", "A - B"), QStringLiteral("\u25B6  A - B"));
    EXPECT_EQ(player::row_text(9, 2, "/m/a.MKV", "A - B"), QStringLiteral("10.  \U0001F3AC A - B"));
    EXPECT_EQ(player::title_text(0), "Up next");
    EXPECT_EQ(player::title_text(1), QStringLiteral("Up next  \u00B7  1 song"));
    EXPECT_EQ(player::title_text(1500), QStringLiteral("Up next  \u00B7  1,500 songs"));
    EXPECT_EQ(player::added_text(1), QStringLiteral("Added 1 song \u2713"));
    EXPECT_EQ(player::added_text(49), QStringLiteral("Added 49 songs \u2713"));
    EXPECT_EQ(player::added_text(1500), QStringLiteral("Added 1,500 songs \u2713\u2713"));
}

}  // namespace
