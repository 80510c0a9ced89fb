#pragma once

// Content digests of whole files for the duplicate finder, several files at once. Private to
// the duplicate finder's files and their tests.

#include <QString>

#include <cstdint>
#include <vector>

namespace dupes {

// The BLAKE2b-160 digests (40 lower-case hex characters, as `file_hash` gives them) of the files
// `paths`, each read whole from its first byte; `sizes` are the bytes each must hold. Empty for
// a file that cannot be opened or read or holds fewer bytes. Where the processor can (AVX2),
// four files go through the digest's compression side by side, block for block, so four cost
// little more than one; elsewhere one after the other. Runs on any thread; touches no database.
std::vector<QString> digests_of(const std::vector<QString>& paths,
                                const std::vector<std::int64_t>& sizes);

}  // namespace dupes
