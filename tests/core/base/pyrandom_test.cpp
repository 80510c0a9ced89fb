/*
 * Checks that pyrandom::Random repeats the numbers Python's random module gives for the same
 * seeds. Each vector replays one fixed series of draws on a single generator, so every value
 * depends on the draws before it. Reordering, adding or removing a draw would break the ones after
 * it.
 */
#include "core/base/pyrandom.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// Made once with Python 3: random.Random(seed), then getrandbits(32) x2, random() x3,
// randint(0, 9) x3, randint(-5, 1000000), choice(range(7)), uniform(10, 20).
struct Vector {
    // The last vector's seed is 2^40 + 7, so seeds wider than 32 bits are covered too.
    std::uint64_t seed;
    std::uint32_t u32[2];
    double floats[3];
    std::int64_t digits[3];
    std::int64_t wide;
    std::size_t pick;
    double uniform;
};

const Vector kVectors[] = {
    {0ULL,
     {3626764237U, 1654615998U},
     {0.7579544029403025, 0.420571580830845, 0.25891675029296335},
     {8, 7, 6},
     962833,
     6,
     18.298529036589915},
    {1ULL,
     {577090037U, 2444712010U},
     {0.8474337369372327, 0.763774618976614, 0.2550690257394217},
     {7, 7, 7},
     683239,
     3,
     17.88723351135513},
    {42ULL,
     {2746317213U, 478163327U},
     {0.025010755222666936, 0.27502931836911926, 0.22321073814882275},
     {1, 8, 1},
     619171,
     3,
     10.317826794817837},
    {12345ULL,
     {1789368711U, 3146859322U},
     {0.010169169457068361, 0.8252065092537432, 0.2986398551995928},
     {5, 3, 4},
     593497,
     3,
     11.616878239293682},
    {4294967295ULL,
     {2728839433U, 2661025012U},
     {0.20319993954407756, 0.6073666030347188, 0.29133552762158776},
     {5, 6, 4},
     372328,
     3,
     14.104423006197326},
    {1099511627783ULL,
     {2635837658U, 3209733218U},
     {0.8149162973309487, 0.9450115087592873, 0.5703906991004561},
     {7, 4, 9},
     132902,
     4,
     13.752699309687006},
};

TEST(PyRandom, DrawsEqualPythonsForTheSameSeed) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.seed);
        pyrandom::Random r(v.seed);
        for (std::uint32_t expected : v.u32) EXPECT_EQ(r.next_u32(), expected);
        // Compared exactly, with no tolerance: the doubles must match to the last bit.
        for (double expected : v.floats) EXPECT_EQ(r.random(), expected);
        // Ten values need four bits, and Python draws again when it gets 10 to 15. A different
        // rule for that would also shift every later draw.
        for (std::int64_t expected : v.digits) EXPECT_EQ(r.randint(0, 9), expected);
        EXPECT_EQ(r.randint(-5, 1000000), v.wide);
        const std::vector<int> items{0, 1, 2, 3, 4, 5, 6};
        // Each item equals its own index, so the chosen value can be compared with the recorded
        // index.
        EXPECT_EQ(r.choice(items), static_cast<int>(v.pick));
        EXPECT_EQ(r.uniform(10, 20), v.uniform);
    }
}

// The range 0 to 2^40 holds 2^40 + 1 values and needs 41 bits, more than one 32-bit word supplies.
TEST(PyRandom, WideIntegersUseTwoWordsLikePython) {
    // random.Random(7).randint(0, 2**40) three times.
    pyrandom::Random r(7);
    EXPECT_EQ(r.randint(0, 1LL << 40), 868231286071LL);
    EXPECT_EQ(r.randint(0, 1LL << 40), 105874957392LL);
    EXPECT_EQ(r.randint(0, 1LL << 40), 208460025899LL);
}

}  // namespace
