#include "core/moves/inbox.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <map>
#include <system_error>

#include "core/base/paths.h"
#include "core/library/checks.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/library/scanner.h"
#include "core/library/search.h"
#include "core/moves/filing.h"
#include "core/moves/journal.h"
#include "platform/files.h"
#include "platform/listing.h"

namespace inbox {

const QStringList SKIP_EXT = {QStringLiteral(".part"), QStringLiteral(".crdownload"),
                              QStringLiteral(".tmp"), QStringLiteral(".download"),
                              QStringLiteral(".opdownload")};

namespace {

const QString kBroken = QStringLiteral("Looks broken");
const QString kHave = QStringLiteral("You already have this song (same kind of file)");
const QString kNamed = QStringLiteral("Named by your Filing Rules");
const QString kKeeps = QStringLiteral("Keeps its name");
const QString kUnread =
    QStringLiteral("Couldn't read artist and title from the name, so it keeps its name");

QString lower_ext(const QString& path) { return paths::extension(paths::name(path)).toLower(); }

// Every folder under `inbox`, top-down, without the set-aside folders and dot folders; the
// settled library files of each, grouped by (folder, lower-case stem), and the size and time
// each was found with.
std::map<std::pair<QString, QString>, QStringList> settled_groups(
    const QString& inbox, double now, double settle, double* unsettled_in,
    QHash<QString, Item::Seen>& seen) {
    const QSet<QString> exts(config::ALL_EXTS.begin(), config::ALL_EXTS.end());
    std::map<std::pair<QString, QString>, QStringList> groups;
    std::vector<QString> pending = {inbox};
    while (!pending.empty()) {
        const QString folder = pending.back();
        pending.pop_back();
        platform::Listing listing;
        if (platform::list_folder(folder, listing, nullptr, true) != 0) continue;
        for (const platform::Entry& e : listing.files) {
            const QString ext = paths::extension(e.name).toLower();
            if (ext.isEmpty() || SKIP_EXT.contains(ext) || !exts.contains(ext)) continue;
            if (e.error != 0) continue;  // its time could not be read
            // "now" has whole milliseconds: the file's time, which has finer ones, is looked at
            // in the same, or a file written a moment ago would seem to be written after "now".
            const double mtime = std::floor(e.mtime * 1000.0) / 1000.0;
            if (now - mtime < settle) {  // still being written, or just done
                if (unsettled_in) {
                    const double wait = std::max(0.001, mtime + settle - now);
                    *unsettled_in = *unsettled_in > 0 ? std::min(*unsettled_in, wait) : wait;
                }
                continue;
            }
            const QString path = platform::child_path(folder, e.name);
            // Quiet, but still held open by its writer (a download that paused): a look once
            // more time has passed.
            if (platform::open_for_writing(path) == platform::Writers::held) {
                if (unsettled_in)
                    *unsettled_in = *unsettled_in > 0 ? std::min(*unsettled_in, settle) : settle;
                continue;
            }
            groups[{folder, paths::stem(e.name).toLower()}].append(path);
            seen.insert(path, Item::Seen{e.size, e.mtime});
        }
        // Top-down in listing order: the first subfolder is walked next.
        for (auto it = listing.folders.rbegin(); it != listing.folders.rend(); ++it) {
            if (*it == NEEDS_LOOK || *it == ALREADY || it->startsWith(QLatin1Char('.'))) continue;
            pending.push_back(platform::child_path(folder, *it));
        }
    }
    return groups;
}

// A sentence when another program holds `path` open for writing (a download that paused and
// goes on), so the Inbox leaves it for a later look; nothing when no one does or the system
// can't tell.
QString written_now(const QString& path) {
    if (platform::open_for_writing(path) != platform::Writers::held) return {};
    return QStringLiteral(
               "%1 is still open in another program (still downloading?), so it stays in the "
               "Inbox until it is done.")
        .arg(QDir::toNativeSeparators(path));
}

// Right before file `k` of `item` is taken: nothing may still be writing it.
std::function<QString()> not_being_written(const Item& item, qsizetype k) {
    return [path = item.paths[k]] { return written_now(path); };
}

// For a copy to another drive: a sentence when file `k` of `item` is being written again or no
// longer has the size and time its plan found (a download that went on after a pause), so the
// copy is dropped and the file stays in the Inbox for a look once it has settled. Only the
// writer check for an item planned without them.
std::function<QString()> still_as_planned(const Item& item, qsizetype k) {
    if (k >= qsizetype(item.seen.size())) return not_being_written(item, k);
    return [path = item.paths[k], planned = item.seen[std::size_t(k)]]() -> QString {
        if (QString held = written_now(path); !held.isEmpty()) return held;
        platform::Entry now;
        if (platform::read_details(path, now) == 0 && now.size == planned.size &&
            now.mtime == planned.mtime)
            return {};
        return QStringLiteral(
                   "%1 changed while it was copied (still downloading?), so it stays "
                   "in the Inbox until it has settled.")
            .arg(QDir::toNativeSeparators(path));
    };
}

// The artist keys of the songs in the search index, so that a name written title first can be
// read the right way round; none without an index.
QSet<QString> known_artists_of(const search::Index* index) {
    QSet<QString> known_artists;
    if (index) {
        for (const search::SongRef& song : index->songs)
            known_artists.insert(song->key().section(QLatin1Char('|'), 0, 0));
    }
    return known_artists;
}

// The item of one group of files: the ".cdg" last, so the main file comes first, each with the
// size and time it was found with.
Item item_of(const QStringList& group, const QHash<QString, Item::Seen>& seen) {
    Item item;
    item.paths = group;
    std::stable_sort(item.paths.begin(), item.paths.end(), [](const QString& a, const QString& b) {
        return lower_ext(a) != QLatin1String(".cdg") && lower_ext(b) == QLatin1String(".cdg");
    });
    for (const QString& p : item.paths) item.seen.push_back(seen.value(p));
    return item;
}

// The artist and title read from a file's stem, swapped back when the library knows the "title"
// as an artist and not the "artist".
names::Parsed names_from(const QString& stem, const QSet<QString>& known_artists) {
    names::Parsed meta = names::parse(stem);
    if (!known_artists.isEmpty() && !meta.artist.isEmpty() && !meta.title.isEmpty() &&
        known_artists.contains(names::artist_key(meta.title)) &&
        !known_artists.contains(names::artist_key(meta.artist)))
        std::swap(meta.artist, meta.title);
    return meta;
}

// Whether the library already has the song in a file of the main file's kind.
bool have_same_kind(const search::Index* index, const names::Parsed& meta,
                    const QString& main_ext) {
    if (!index || meta.title.isEmpty()) return false;
    const search::SongRef song = index->songs.value(names::song_key(meta.artist, meta.title));
    const std::vector<search::File> files = song ? song->files() : std::vector<search::File>();
    return std::any_of(files.begin(), files.end(),
                       [&](const search::File& f) { return lower_ext(f.path) == main_ext; });
}

// Plans the filing of `item` into `dest`: under the name its Filing Rules give it (the file's
// kind kept, as a filing rename does), else under its own stem, each file with its own lower-case
// extension; `item.why` says which.
void plan_filing(Item& item, const QString& dest, const config::Json& rules) {
    const QString& main = item.paths.front();
    const QString main_name = paths::name(main);
    const QString stem = paths::stem(main_name);
    const QString main_ext = paths::extension(main_name).toLower();
    QString base = stem;
    item.why = kKeeps;
    if (rules.is_object() && !rules.empty()) {
        filing::Meta meta = {{QStringLiteral("artist"), item.meta.artist},
                             {QStringLiteral("title"), item.meta.title},
                             {QStringLiteral("discid"), item.meta.discid},
                             {QStringLiteral("brand"), item.meta.brand}};
        std::optional<QString> named = filing::render(meta, rules, main_ext);
        if (named) named = filing::keep_kind(dest, main_name, *named);
        if (named && named->size() > main_ext.size()) {
            const QString named_stem = named->left(named->size() - main_ext.size());
            base = named_stem;
            if (named_stem != stem) item.why = kNamed;
        }
    }
    if (item.meta.title.isEmpty()) item.why = kUnread;
    item.action = QStringLiteral("file");
    for (const QString& p : item.paths) item.dst.append(paths::join(dest, base + lower_ext(p)));
}

// Plans setting `item` aside in the Inbox's sub-folder `sub`, as `action` for `why`.
void plan_aside(Item& item, const QString& inbox, const QString& sub, const QString& action,
                const QString& why) {
    item.action = action;
    item.why = why;
    for (const QString& p : item.paths)
        item.dst.append(paths::join(paths::join(inbox, sub), paths::name(p)));
}

}  // namespace

std::vector<Item> plan(const QString& inbox, const QString& dest, const config::Json& rules,
                       const search::Index* index, double settle, double now,
                       double* unsettled_in) {
    if (now <= 0) now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    if (unsettled_in) *unsettled_in = 0;
    QHash<QString, Item::Seen> seen;
    const auto groups = settled_groups(inbox, now, settle, unsettled_in, seen);
    const QSet<QString> known_artists = known_artists_of(index);

    std::vector<Item> items;
    // The groups come folder by folder: each folder is listed once for the file checks, not
    // once per song (a download folder of thousands of songs would be listed thousands of times).
    QString listed_folder;
    QSet<QString> siblings;
    bool listed = false;
    for (const auto& [key, group] : groups) {
        Item item = item_of(group, seen);
        const QString& main = item.paths.front();
        const QString main_ext = paths::extension(paths::name(main)).toLower();
        if (!listed || key.first != listed_folder) {
            siblings = scanner::sibling_names(key.first);
            listed_folder = key.first;
            listed = true;
        }
        platform::Entry details;
        if (const int err = platform::read_details(main, details))
            throw std::system_error(err, std::generic_category(),
                                    "cannot look up " + main.toStdString());
        const checks::Result verdict = checks::check_file(main, details.size, main_ext, siblings);
        item.meta = names_from(paths::stem(paths::name(main)), known_artists);

        if (verdict.status == checks::Status::Broken ||
            (verdict.status == checks::Status::Warn &&
             verdict.reason.toLower().contains(QLatin1String("small")))) {
            plan_aside(item, inbox, NEEDS_LOOK, QStringLiteral("look"),
                       verdict.reason.isEmpty() ? kBroken : verdict.reason);
        } else if (have_same_kind(index, item.meta, main_ext)) {
            plan_aside(item, inbox, ALREADY, QStringLiteral("have"), kHave);
        } else {
            plan_filing(item, dest, rules);
        }
        items.push_back(std::move(item));
    }
    return items;
}

namespace {

// Where the first `count` files of a song go: their destinations, or, when those share one
// folder and name (`shared`), that name made free for all of them together.
QStringList song_targets(const Item& item, qsizetype count, bool& shared) {
    QStringList targets = item.dst.mid(0, count);
    shared = count > 1;
    if (count <= 1) return targets;
    const QString folder = paths::parent(targets.front());
    const QString stem = paths::stem(paths::name(targets.front()));
    QStringList exts;
    for (const QString& t : targets) {
        shared = shared && paths::parent(t) == folder && paths::stem(paths::name(t)) == stem;
        exts.append(paths::extension(paths::name(t)));
    }
    if (shared) {
        const QString free = journal::free_stem(folder, stem, exts, item.paths.mid(0, count));
        for (qsizetype k = 0; k < count; ++k) targets[k] = paths::join(folder, free + exts[k]);
    }
    return targets;
}

}  // namespace

RunResult run(db::Connection& con, const std::vector<Item>& items, const config::Json& settings,
              const QString& root, const core::Progress& progress,
              const core::ShouldStop& should_stop) {
    (void)settings;  // nothing in it steers the run
    RunResult result;
    result.batch = journal::start_batch(con, QStringLiteral("inbox"), QStringLiteral("Inbox"));
    const journal::BatchGuard complete(result.batch);
    const auto total = std::int64_t(items.size());
    // Moves are made in journal groups (two commits per group, not per file); a song's filed
    // files are indexed in the step that settles their moves, and what became of a song is read
    // once its group is made.
    journal::Group group(con, result.batch);
    struct Added {
        std::size_t item = 0;
        std::vector<int> moves;
    };
    std::vector<Added> added;
    const auto settle = [&] {
        group.flush();
        std::vector<QString> failures(added.size());
        for (std::size_t s = 0; s < added.size(); ++s) {
            for (const int n : added[s].moves) {
                const journal::Group::Outcome& outcome = group.outcome(n);
                if (!outcome.path) {
                    failures[s] = QStringLiteral("Couldn't be moved (still open somewhere?): ") +
                                  outcome.error;
                    break;
                }
            }
        }
        for (std::size_t s = 0; s < added.size(); ++s) {
            const Item& item = items[added[s].item];
            if (!failures[s].isEmpty()) {
                result.failed.emplace_back(item.paths.value(0), failures[s]);
            } else if (item.action == QLatin1String("file")) {
                ++result.filed;
            } else {
                ++result.set_aside;
            }
            core::report(progress, std::int64_t(added[s].item) + 1, total,
                         paths::name(item.paths.value(0)));
        }
        added.clear();
    };
    for (std::int64_t i = 0; i < total; ++i) {
        if (core::stop_asked(should_stop)) break;
        const Item& item = items[std::size_t(i)];
        const qsizetype count = std::min(item.paths.size(), item.dst.size());

        bool shared = false;
        const QStringList targets = song_targets(item, count, shared);
        Added a;
        a.item = std::size_t(i);
        // A filed song comes into the library folder and is indexed there.
        const QString index_root = item.action == QLatin1String("file") ? root : QString();
        // The song's other files follow its first, under the name the first one got.
        for (qsizetype k = 0; k < count; ++k)
            a.moves.push_back(group.add(item.paths[k], targets[k], item.why, false,
                                        k == 0 ? -1 : a.moves.front(), k > 0 && shared,
                                        not_being_written(item, k), still_as_planned(item, k),
                                        index_root));
        added.push_back(std::move(a));
        if (group.full()) settle();
    }
    settle();
    return result;
}

}  // namespace inbox
