#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// Groups of byte-identical songs in the library.
namespace dupes {

// One group of identical song units. Each copy is the list of the file paths of one unit (an
// MP3+CDG pair of the same folder and name is one copy of two files); every group holds at
// least two copies, all byte-for-byte identical.
struct Group {
    std::vector<std::vector<QString>> copies;
    std::int64_t bytes = 0;  // the size of one copy: the sum of its files' sizes
};

}  // namespace dupes
