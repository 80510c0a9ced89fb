#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/config.h"
#include "core/base/progress.h"
#include "core/library/health.h"
#include "core/library/scanner.h"

namespace db {
class Connection;
}
namespace dupes {
struct Group;
}

// The library's check-up as the Home page shows it: the scan of the library folders followed by
// the search for exact copies, and the counts its cards and score are made of. Runs on a job
// thread with that thread's own connection; nothing here touches a file but to read it. It sits
// with the moves because its counts include what the filing rules would rename.
namespace checkup {

// Duplicate groups shared whole and never changed; null: none known.
using Groups = std::shared_ptr<const std::vector<dupes::Group>>;

// What one Home refresh works out: the health summary, the extra copies the keeper choice would
// set aside (distinct files and their indexed bytes; `have_dupes` false when there were no
// groups at all) and the number of files the filing rules would rename.
struct Counts {
    health::Summary s;
    bool have_dupes = false;
    std::int64_t n_dupes = 0;
    std::int64_t dupe_size = 0;
    std::int64_t n_names = 0;
    // Listed files not opened yet (a scan was cut short): not counted as checked.
    std::int64_t unchecked = 0;
};

// Works out the counts for `groups` and `settings`. Reads only. Returns nothing when
// `should_stop` answered true between its steps (a newer refresh is waiting). Database errors, a
// keeper-choice error and an invalid filing pattern are thrown.
std::optional<Counts> counts(db::Connection& con, const Groups& groups,
                             const config::Json& settings,
                             const core::ShouldStop& should_stop = {});

// Where a check-up scan has got to.
struct ScanReport {
    enum class Pass {
        Listing,  // walking the folders: `done` files looked at, `checked` of them checked
        Opening,  // opening each listed song once: `done` of `total`
        Copies,   // comparing possible copies: `done` of `total` (both 0 before the first)
    };
    Pass pass = Pass::Listing;
    bool deep = false;  // a Deep scan
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::int64_t checked = 0;
    // Broken files and files worth a look found so far (Listing and Opening).
    std::int64_t broken = 0;
    std::int64_t warn = 0;
    QString folder;  // the name of the folder at hand (Listing and Opening; may be "")
};

// How a check-up scan ended: the scan's own result, the duplicate groups found (null when the
// scan was stopped or the duplicate search was cut short, so that no partial groups are
// installed) and whether the duplicate search was stopped.
struct ScanOutcome {
    scanner::ScanResult result;
    Groups groups;
    bool dupes_stopped = false;
};

// The library scan of `roots`, then, unless it was stopped, the search for exact duplicates,
// after which it is marked checked (`dupes::mark_checked`) when it ran to its end. Each step is
// told to `report`, on the calling thread. `settings` gives the Quarantine folders the walk leaves
// out.
ScanOutcome scan(db::Connection& con, const QStringList& roots, bool deep,
                 const config::Json& settings, const std::function<void(const ScanReport&)>& report,
                 const core::ShouldStop& should_stop = {});

}  // namespace checkup
