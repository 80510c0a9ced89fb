#pragma once

#include <cstdint>
#include <string>

// Makes a test library on disk for the benchmarks: a tree of genre, brand and artist folders
// holding small files in the mix a karaoke library really has (MP3+CDG pairs, zips holding a
// pair, videos, music, a few MIDI and KFN files, some broken copies), with valid file headers
// and real zip structure, names as messy as downloads are, plus the odd picture, text file and
// sidecar that a scan must pass over. Audio and video bodies are left as holes, so a big
// library takes little room. The same `count` and `seed` give the same tree.
namespace benchlib {

struct LibraryStats {
    std::int64_t library_files = 0;  // files with a library extension (what a scan indexes)
    std::int64_t other_files = 0;    // pictures, text files, sidecars
    std::int64_t folders = 0;
};

// Makes exactly `count` library files under `dir` (created when missing; should be empty).
// Throws std::runtime_error when a file cannot be written.
LibraryStats make_library(const std::string& dir, std::int64_t count, std::uint64_t seed = 1);

}  // namespace benchlib
