#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/library/db.h"
#include "core/library/dupes.h"

// The library's health summary for the Home page: counts of broken, doubtful and duplicated
// files and one score from 0 to 100. Only reads.
namespace health {

struct Summary {
    std::int64_t total = 0;         // every row of `files`, whatever its status or extension
    std::int64_t broken = 0;        // rows with status "broken"
    std::int64_t broken_bytes = 0;  // their sizes added up
    std::int64_t warn = 0;          // rows with status "warn"
    std::int64_t dupes = 0;         // the extra copies that counted against the score
    std::int64_t dupe_bytes = 0;    // bytes of the extra copies of all groups
    int score = 100;                // 0 to 100
};

// The score for `total` files with `problems` weighed problems (a broken file or an extra copy
// weighs 1, a file worth a test a quarter): every problem costs 400 / total points, halves go
// to the even neighbour, a quarter of the files in trouble gives 0; an empty library scores 100.
int score(std::int64_t total, double problems);

// Reads the counts from the `files` table with three queries on the calling thread's
// connection and scores them. An extra copy is every copy of a group but one; `removable`,
// when given, is the caller's count of extra copies that may really be removed and replaces
// the groups' count in the score (0 included). A database error is not caught.
Summary summary(db::Connection& con, const std::vector<dupes::Group>& dupe_groups = {},
                std::optional<std::int64_t> removable = std::nullopt);

}  // namespace health
