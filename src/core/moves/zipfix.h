#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/base/progress.h"

namespace db {
class Connection;
}

// Names inside karaoke zips: finds the zips of the index whose music and lyrics members are not
// named like the zip itself, and rebuilds each one with matching inner names. The old zip is
// never edited: a new zip is written beside its Quarantine spot, tested against the old one, and
// swapped in through the journal, so one undo of the batch puts every old zip back.
namespace zipfix {

// The extensions (lower case, with the dot) of a karaoke zip's music or video member: every
// audio and video extension of config. ".cdg" is not among them.
const QSet<QString>& MUSIC();

// One member to rename: its full name as the zip stores it (folder part included), and its new
// name (the zip's stem and the member's extension in lower case, no folder part).
using Rename = std::pair<QString, QString>;

// One zip to fix: its path exactly as `files.path` holds it, and its renames in directory order
// (never empty).
struct Entry {
    QString path;
    std::vector<Rename> renames;
};
using Plan = std::vector<Entry>;

// The renames one zip needs, or none when it is left alone: it is not a simple karaoke zip (one
// music or video member with one ".cdg" member, or a lone music or video member), its own stem
// is a disc code rather than a song name, or every member is already named right. Reads only the
// zip's directory, with member names decoded the strict way (UTF-8 when a member's flag says so,
// else code page 437). Throws zipfile::Error when the zip cannot be opened or listed.
std::optional<std::vector<Rename>> plan_one(const QString& path);

// The plan for every indexed zip with status "ok", in path order. Changes nothing. Reads the
// paths first, then opens each zip once (its directory only); a zip that cannot be opened or
// listed is passed over. `progress(n, total)` before the zip at position n whenever n is a
// multiple of 200; `should_stop` before every zip (a stop returns what was found so far); with
// `limit`, stops once that many entries are found. `examined`, when given, receives how many
// zips were looked at, so a stopped look can say how far it got. Runs on a job thread with its
// own connection; database errors reach the caller.
Plan find(db::Connection& con, const core::Progress& progress = {},
          const core::ShouldStop& should_stop = {}, std::optional<std::size_t> limit = std::nullopt,
          std::int64_t* examined = nullptr);

// A zip of the plan that was not fixed, and why, in a sentence a user can act on.
struct Skipped {
    QString path;
    QString reason;
};

struct ApplyResult {
    QString batch;    // the journal batch of kind "zipnames", made also for no work
    int fixed = 0;    // zips whose rebuilt zip now stands at the old zip's path
    int handled = 0;  // plan entries reached before a stop (fixed + skipped)
    std::vector<Skipped> skipped;
    bool stopped = false;  // `should_stop` ended the run before the plan's end
};

// The label of the batch when the caller gives none.
inline const QString DEFAULT_LABEL = QStringLiteral("Names inside zips");

// Carries out `plan` in one journal batch of kind "zipnames" labelled `label`. For each entry:
// the zip's library folder is the first of `roots` that holds it, else the zip's own folder; a
// new zip is written into the matching folder of that library folder's Quarantine under a free
// name ending " (new, names inside fixed).zip", its members streamed from the old zip with the
// new names (recorded with `journal::making` first, so a kill while it is written leaves
// neither it nor libzip's temporary beside it), and tested against the old one; then one
// `journal::swap` journals both moves before the old zip leaves: the old zip goes to Quarantine
// ("original, before fixing names inside"), the new zip takes its exact path ("zip with names
// inside fixed"), and the zip's `files` row is written back with the new size, time and identity
// (no digest, no deep check). A zip that cannot be rebuilt or moved is skipped with its reason
// and the run goes on; the song never leaves the library, a kill at any step included: when the
// new zip cannot take the old zip's exact path, the old zip is moved back in the same batch
// ("put back: ..."), its row restored and the new zip removed. `progress(i, total, name)` before
// each zip (i from 1); `should_stop` before each zip. Runs on a job thread with its own connection;
// database errors reach the caller.
ApplyResult apply(db::Connection& con, const config::Json& settings, const Plan& plan,
                  const QStringList& roots, const QString& label = DEFAULT_LABEL,
                  const core::Progress& progress = {}, const core::ShouldStop& should_stop = {});

// Writes the new zip `dst` (which must not exist) from `src`: members in directory order without
// folder entries, names mapped through `renames`, times and attributes kept, stored members
// stored and all others deflated, each streamed through and never held whole. Then tests `dst`
// and compares its names, sizes and CRC-32 values with `src`'s. Throws zipfile::Error on any
// failure to read or write, and for a member declaring more than 4 GiB or two members that would
// share a name; core::Error "new zip failed its check" or "new zip doesn't match the original"
// when the test fails. `dst` may be left behind after a failure; removing it is the caller's.
void rebuild(const QString& src, const QString& dst, const std::map<QString, QString>& renames);

}  // namespace zipfix
