/*
 * Runs the library scan and the search for exact copies as one job, and separately turns the
 * groups of such a job into the figures of a health display. Both work on the caller's connection
 * and keep nothing between calls but a constant empty list. The stop callback is asked between
 * steps: a stopped count gives no result at all, while a stopped scan still hands back the
 * scanner's own result with the groups left null.
 */
#include "core/moves/checkup.h"

#include <QSet>

#include <map>

#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/dupes.h"
#include "core/library/keep.h"
#include "core/library/library_files.h"
#include "core/moves/filing.h"

namespace checkup {

std::optional<Counts> counts(db::Connection& con, const Groups& groups,
                             const config::Json& settings, const core::ShouldStop& should_stop) {
    Counts out;
    std::optional<std::int64_t> removable;
    if (core::stop_asked(should_stop)) return std::nullopt;
    if (groups) {
        out.have_dupes = true;
        const keep::Plan plan = keep::plan(*groups, settings);
        // A path named by more than one removal counts once here, both in the number of files and
        // in the bytes.
        QSet<QString> files;
        for (const keep::Removal& r : plan.remove) files.insert(r.path);
        out.n_dupes = files.size();
        removable = out.n_dupes;
        if (core::stop_asked(should_stop)) return std::nullopt;
        // Only the paths set aside are looked up, through the path key.
        for (const QString& path : files)
            out.dupe_size += library_files::size_of(con, path).value_or(0);
    }
    if (core::stop_asked(should_stop)) return std::nullopt;
    // Stands in for unknown groups so that the call below can bind a reference and copy no vector.
    // `removable` stays empty in that case, which keeps "no groups known" apart from "nothing to
    // remove".
    static const std::vector<dupes::Group> none;
    out.s = health::summary(con, groups ? *groups : none, removable);
    if (core::stop_asked(should_stop)) return std::nullopt;
    out.unchecked = library_files::count_unopened(con);
    // The last argument limits the index rows read, not the renames found. No stop callback goes
    // with it, so this step runs to its end.
    if (out.s.total != 0) {
        out.n_names = filing::count_renames(con, config::get_map(settings, "filing"), 100000);
    }
    return out;
}

ScanOutcome scan(db::Connection& con, const QStringList& roots, bool deep,
                 const config::Json& settings, const std::function<void(const ScanReport&)>& report,
                 const core::ShouldStop& should_stop) {
    std::map<QString, std::int64_t> found;
    const auto count = [&found](const char* key) {
        const auto it = found.find(QString::fromLatin1(key));
        return it == found.end() ? std::int64_t{0} : it->second;
    };
    const auto tell = [&report](const ScanReport& r) {
        if (report) report(r);
    };
    scanner::ScanOptions options;
    options.deep = deep;
    options.found = &found;
    options.should_stop = should_stop;
    options.settings = settings;
    options.progress = [&](const scanner::ScanProgress& p) {
        ScanReport r;
        r.deep = deep;
        r.folder = paths::name(p.folder);
        r.broken = count("broken");
        r.warn = count("warn");
        if (p.phase == scanner::ScanProgress::Phase::Listing) {
            r.pass = ScanReport::Pass::Listing;
            r.done = p.seen;
            r.checked = p.checked;
        } else {
            r.pass = ScanReport::Pass::Opening;
            r.done = p.done;
            r.total = p.total;
        }
        tell(r);
    };
    ScanOutcome out;
    out.result = scanner::scan(con, roots, options);
    // Leaving here keeps `dupes_stopped` false, so the caller can tell a stopped scan from a
    // stopped search for copies.
    if (out.result.stopped) return out;

    const auto copies = [&](std::int64_t done, std::int64_t total) {
        ScanReport r;
        r.pass = ScanReport::Pass::Copies;
        r.deep = deep;
        r.done = done;
        r.total = total;
        tell(r);
    };
    copies(0, 0);
    auto groups = std::make_shared<std::vector<dupes::Group>>(dupes::find(
        con,
        [&copies](std::int64_t done, std::int64_t total, const QString&) { copies(done, total); },
        should_stop));
    // A stop asked for just after the search has finished also ends here, and the library is then
    // not marked as checked.
    if (core::stop_asked(should_stop)) {
        // Cut short: the groups are partial, so they are not handed on.
        out.dupes_stopped = true;
        return out;
    }
    dupes::mark_checked(con);
    out.groups = std::move(groups);
    return out;
}

}  // namespace checkup
