#include "core/base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

struct Seen {
    std::vector<std::atomic<int>> visits;
    std::mutex lock;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    explicit Seen(std::size_t n) : visits(n) {}
    void take(std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) ++visits[k];
        std::lock_guard<std::mutex> hold(lock);
        pieces.emplace_back(begin, end);
    }
};

// Every item is worked exactly once, and no piece is given out empty or turned around, whatever
// the split (a step rounded up once left the last pieces past the end).
TEST(Parallel, EveryItemOnceInPiecesThatAreNeverEmpty) {
    struct Case {
        std::size_t n, piece, most;
    };
    for (const Case c : {Case{1, 1, 8}, Case{7, 1, 8}, Case{10, 1, 8}, Case{10, 3, 8},
                         Case{100, 4, 32}, Case{33, 1, 32}, Case{1000, 256, 8}}) {
        for (const bool waiting : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.n << "/" << c.piece << " waiting " << waiting);
            Seen seen(c.n);
            const auto work = [&](std::size_t b, std::size_t e) { seen.take(b, e); };
            if (waiting)
                parallel::run_waiting(c.n, c.most, work);
            else
                parallel::run(c.n, c.piece, work);
            for (std::size_t k = 0; k < c.n; ++k) EXPECT_EQ(seen.visits[k].load(), 1) << k;
            for (const auto& [b, e] : seen.pieces) EXPECT_LT(b, e);
        }
    }
}

// An error in one piece comes out of the call once every other piece has ended.
TEST(Parallel, AnErrorIsThrownOnOnceEveryPieceHasEnded) {
    std::atomic<int> ended = 0;
    EXPECT_THROW(parallel::run_waiting(8, 8,
                                       [&](std::size_t b, std::size_t) {
                                           if (b == 3) throw std::runtime_error("disk");
                                           ++ended;
                                       }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 7);
}

}  // namespace
