#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/paths.h"
#include "core/base/progress.h"
#include "platform/listing.h"

namespace db {
class Connection;
}

// Groups of byte-identical songs in the library. Reads the index and the files' content, never
// changes a file; the only write is the content digest in `files.hash`.
namespace dupes {

// One group of identical song units. Each copy is the list of the file paths of one unit (an
// MP3+CDG pair of the same folder and name is one copy of two files); every group holds at
// least two copies, all byte-for-byte identical.
//
// Two paths that lead to one file on disk (a symbolic link and its target, two hard links) are
// never copies of each other: they are one copy, listed under the path that is the file itself
// (not a link) and, at the same position in `links`, the other paths of its files.
struct Group {
    std::vector<std::vector<QString>> copies;
    std::int64_t bytes = 0;  // the size of one copy: the sum of its files' sizes
    // For each copy, the other paths (links, hard links) that lead to its files; may be shorter
    // than `copies` (none known for the rest).
    std::vector<std::vector<QString>> links;
};

// Makes the copies of `group` that share a file on disk (any of their files has the identity of
// a file of the other, links followed) one copy: the one with the most paths that are files
// themselves rather than links (the first of those), the other paths going to its `links`.
// `identity` gives a path's identity ({0, 0} when it cannot be told: that path is a file of its
// own); default: the disk's. Returns whether the group still holds two copies or more.
bool one_copy_per_file(Group& group,
                       const std::function<platform::FileId(const QString&)>& identity = {});

// Bytes read at a time while a file is digested, so memory does not grow with the file.
constexpr std::size_t CHUNK = 1048576;

// The BLAKE2b-160 digest of the whole file at `path`, as 40 lower-case hex characters.
// Throws fsops::Error when the file cannot be opened or read.
QString file_hash(const QString& path);

// The full check after a scan. Only units (one file, or an MP3+CDG pair) whose sizes repeat in
// the index are read, and among those only files whose first bytes match another unit's are read
// whole, each once, on up to `threads` threads (0: a default for the machine); files that prove
// byte-identical share one digest computation. The digests of each round of candidate sets are
// stored together in one transaction, each only when the file's size and modified time are the
// indexed ones before and after reading it. A file that cannot be read, or changed meanwhile, gets
// no digest and its unit takes no part. `should_stop` is asked before each unit; a stop returns the
// groups of the candidate sets finished before it. Runs on a job thread with its own connection;
// database errors are thrown.
std::vector<Group> find(db::Connection& con, const core::Progress& progress = {},
                        const core::ShouldStop& should_stop = {}, int threads = 0);

// Whether a search for exact duplicates (`find`) has run to its end on this database.
bool checked(db::Connection& con);
// Records that a search for exact duplicates ran to its end.
void mark_checked(db::Connection& con);

// The groups from the digests already stored; opens no file and writes nothing.
std::vector<Group> from_index(db::Connection& con);

// The index of the copy to keep when only the location matters: inside `main_folder` first,
// then the shortest first path, then the first in lower-case order, then the lower index.
// `copies` is never empty.
int choose_keep(const std::vector<std::vector<QString>>& copies, const QString& main_folder = {},
                paths::Style style = paths::host_style());

}  // namespace dupes
