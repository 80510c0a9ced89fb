#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A small fixed-seed generator, so every run of a benchmark works on the same made-up data.
class Draw {
public:
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return std::uint32_t(state_ >> 33);
    }
    int below(int n) { return int(next() % std::uint32_t(n)); }
    template <typename T>
    const T& pick(const std::vector<T>& v) {
        return v[std::size_t(below(int(v.size())))];
    }

private:
    std::uint64_t state_ = 0x5eed2024ULL;
};
