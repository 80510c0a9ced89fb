#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// A seeded generator whose draws equal those of Python's `random.Random(seed)`: the 32-bit
// Mersenne Twister seeded by its reference array seeding, 53-bit floats, and integers drawn
// from the top bits with rejection. Painted backdrops and other seeded drawings use it so the
// same seed gives the same picture on every run and platform. Each draw is one call: write one
// draw per statement, since C++ leaves the order of arguments open.
namespace pyrandom {

class Random {
public:
    // Seeds as Python's `random.seed(n)` for a non-negative integer below 2**64.
    explicit Random(std::uint64_t seed);

    // The next 32-bit output of the twister.
    std::uint32_t next_u32();
    // A float in [0, 1): 27 top bits of one output and 26 of the next.
    double random();
    // a + (b - a) * random().
    double uniform(double a, double b);
    // An integer in [0, n) (n > 0; n <= 0 gives 0 without drawing).
    std::uint64_t below(std::uint64_t n);
    // An integer in [a, b], both ends included (b < a gives a without drawing).
    std::int64_t randint(std::int64_t a, std::int64_t b);
    // An index for a pick from a list of n items (Python's `choice`).
    std::size_t choice_index(std::size_t n) { return static_cast<std::size_t>(below(n)); }
    template <class T>
    const T& choice(const std::vector<T>& items) {
        return items[choice_index(items.size())];
    }

private:
    void init_genrand(std::uint32_t s);
    void init_by_array(const std::vector<std::uint32_t>& key);
    std::uint32_t bits(int k);  // k in 1..32

    std::array<std::uint32_t, 624> mt_{};
    int mti_ = 625;
};

}  // namespace pyrandom
