#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/base/progress.h"
#include "core/library/library_files.h"
#include "core/library/plays.h"
#include "core/moves/space.h"

namespace db {
class Connection;
}

// Trimming the library: finders that list files worth removing to win back disk space, a look
// inside one folder, and the two moves that act on a list the user ticked. Finders only list;
// every change goes through the undo journal (Quarantine or an Archive folder), so it shows in
// History and can be undone. Nothing here deletes a file.
namespace trim {

// Unfinished downloads.
extern const QStringList JUNK_EXTS;
// Picture caches, by whole lower-cased file name.
extern const QStringList JUNK_NAMES;
// What downloads leave behind.
extern const QStringList LEFTOVER_EXTS;
// Old video formats worth converting to MP4.
extern const QStringList OLD_VIDEO;
// Song and video kinds: empty files of these kinds are junk; only these count inside a zip.
extern const QStringList MEDIA;

// One `files` row as the finders read it: the index's own row (`ext` lower case, `size` 0 when
// the index has none; the names, digest, reason, scan mark and deep check are not read) with
// the other paths of the index that lead to this row's file (links, hard links: one identity),
// which `rows` folds into this one.
struct Row : library_files::Row {
    QStringList others;
};

// The rows of `files` matching `where`, a fixed condition of the calling code (never outside
// text; every value goes in `args`), in the order the database gives them, one row per file on
// disk: rows of one identity (a link and its target, hard links) are one, under the path that is
// the file itself (else the first), the other paths in its `others`, so no finder lists a file
// twice or prices its room twice. The disk is asked which path is the file itself only for files
// the index holds under more than one path.
std::vector<Row> rows(db::Connection& con, const QString& where = QStringLiteral("1=1"),
                      const QStringList& args = {});

// The library folder of `roots` (as written there) that holds `path`: compared tidied and, where
// the style ignores case, folded; the folder itself is not inside itself; the longest written
// folder wins, the first of equal length. None when no folder holds it.
std::optional<QString> root_for(const QString& path, const QStringList& roots,
                                paths::Style style = paths::host_style());

// One entry of a finder's list. The moves read only `path`, `root`, `size` and `alone`.
struct Item {
    QString path;
    QString root;
    std::int64_t size = 0;
    QString why;                  // junk and unpacked zips
    std::optional<double> added;  // stale songs and junk: the file's time
    std::optional<double> last;   // stale songs: last play that counted
    std::int64_t count = 0;       // stale songs: plays in that record
    // The file's folder was listed on the disk and held no other half of it (halves' rule): the
    // moves look for no partner. Set only by whoever listed the folder (junk does); an index
    // row alone never tells it, since a file may lie there that no scan has seen yet.
    bool alone = false;
};

// A finder's list, biggest first, and the sum of its sizes.
struct List {
    std::vector<Item> items;
    std::int64_t size = 0;
};

// ---- Moves ----------------------------------------------------------------------------------

// An item that did not move, and why in a plain sentence.
struct Skipped {
    QString path;
    QString why;
};

struct MoveResult {
    std::int64_t moved = 0;  // items whose own file moved (partners not counted)
    std::int64_t freed = 0;  // the sum of those items' sizes
    QString batch;           // the run's journal batch, even when nothing moved
    std::vector<Skipped> skipped;
    QString error;  // set when an error ended the run early; the moves before it stay
};

// Moves each item's file, and its MP3+G partner, into the Quarantine folder of its library
// folder, through the journal in one "quarantine" batch labelled `label` (also each move's
// note); moved files leave the index. An item's `root` is used only when it holds the path,
// else `root_for` the library folders of `settings`, else the item is skipped. A library
// folder that is a whole drive skips only its own items. An item marked `alone` moves without
// its folder being searched for a partner. The moves are made in groups
// (journal::Group: each group's rows committed before its files are touched), a partner's right
// after its song's, in the same group and only once the song's own move is done.
// `progress(position, items, file name)` once per item after the stop test, as its move joins the
// group; a stop makes the moves already added. Never throws once the batch exists: an error ends
// the run and is returned with the batch id.
MoveResult quarantine(db::Connection& con, config::Json settings, const std::vector<Item>& items,
                      const QString& label, const core::Progress& progress = {},
                      const core::ShouldStop& should_stop = {});

// The same into `dest`, keeping the library folder's own name and the path below it
// (`dest`\Karaoke\Pop\A - B.mp3); a whole-drive library folder puts its files straight into
// `dest`. One "archive" batch.
MoveResult archive(db::Connection& con, config::Json settings, const std::vector<Item>& items,
                   const QString& dest, const QString& label, const core::Progress& progress = {},
                   const core::ShouldStop& should_stop = {});

// Where `archive` puts `path` of library folder `root`; none when `root` does not hold it.
std::optional<QString> archive_target(const QString& path, const QString& root, const QString& dest,
                                      paths::Style style = paths::host_style());

// ---- Finders that read only the index -----------------------------------------------------

// WAV files (to FLAC) and old videos (to MP4), each with the bytes a conversion would likely
// give back.
struct Group {
    std::vector<Item> items;
    std::int64_t size = 0;
    std::int64_t save = 0;
};
struct Shrinkable {
    Group wav;
    Group video;
};
Shrinkable shrinkable(db::Connection& con);

// Where the room inside one folder goes, from the index alone.
struct Subfolder {
    QString name;
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    bool operator==(const Subfolder&) const = default;
};
struct FileEntry {
    QString path;  // as the index holds it
    std::int64_t size = 0;
    std::optional<double> mtime;
    bool operator==(const FileEntry&) const = default;
};
struct FolderView {
    QString folder;  // tidied
    std::int64_t total = 0;
    std::int64_t count = 0;
    std::int64_t here = 0;              // bytes lying directly in the folder
    std::vector<Subfolder> subfolders;  // biggest first
    std::vector<FileEntry> files;       // the biggest `top_files`, biggest first
};
FolderView folder_view(db::Connection& con, const QString& folder, int top_files = 60,
                       paths::Style style = paths::host_style());

// ---- Stale songs ---------------------------------------------------------------------------

// The play records a finder goes by, the labels of the sources that gave records, and the
// labels of the sources that are there but could not be read: for those, "no record" does not
// mean "never played".
struct PlayRecords {
    plays::History hist;
    QStringList sources;
    QStringList unreadable;
};

// `plays::history(con, roots)` together with the sources found present but unreadable: the
// library player's log when its table cannot be read, the host program's history database when
// it exists and does not open as one, and each DJ database that exists and cannot be read.
PlayRecords read_plays(db::Connection& con, const QStringList& roots);

struct Stale {
    std::vector<Item> items;  // biggest first; `added`, `last`, `count` say why
    std::int64_t size = 0;
    QStringList sources;
    QStringList unreadable;  // see PlayRecords
    double years = 0;
};

// Songs not played for `years` (and not changed on disk for as long), from the play records
// alone; an MP3 carries its CDG's size and counts plays under the CDG or a zip of its name, the
// latest record winning. Reads the play records with `read_plays` unless `records` are given.
// One pass over the index; the disk is looked at only as `rows` does, for files indexed under
// more than one path (whether a file is still there is asked when it is moved).
Stale stale(db::Connection& con, const QStringList& roots, double years = 2.0,
            const std::optional<PlayRecords>& records = std::nullopt);

// What the Disk space page opens on, made in one pass over the index: `space::report`,
// `stale` with `records` (none without them) and `shrinkable`, each as it would be on its own.
struct Overview {
    space::Report report;
    std::optional<Stale> stale;
    Shrinkable shrink;
};
Overview overview(db::Connection& con, config::Json settings,
                  std::shared_ptr<const std::vector<dupes::Group>> groups, double years,
                  const std::optional<PlayRecords>& records,
                  paths::Style style = paths::host_style(), const space::VolumeQuery& volumes = {});

// ---- Junk ----------------------------------------------------------------------------------

// Walks each library folder on disk (its files first, then each subfolder in listing order) and
// lists half-finished downloads at least 48 hours old, "._" copies, picture caches, download
// leftovers and empty media files, each with its reason. Never enters links, junctions, another
// library folder of `roots` (it is walked as its own), "$RECYCLE.BIN", "System Volume
// Information", a folder named in `quarantine_names` (lower-cased, "/" read as "\") or one whose
// name ends in " - Quarantine". `should_stop` is asked at every folder; a stop returns what was
// found so far, in walk order. Sizes and times come with the listing, and so does `alone`: an
// item is marked so when the listing of its folder holds no other half of it. `now` (seconds
// since the epoch; 0 for the clock) is for tests.
List junk(const QStringList& roots, const QStringList& quarantine_names = {},
          const core::ShouldStop& should_stop = {}, double now = 0);

// ---- Zips already unpacked --------------------------------------------------------------------

// The `zip_members` table (schema::ZIP_MEMBERS_TABLE) caches the songs inside each zip, valid
// while the zip's time (within 1 s) and size stay.
// A song inside a zip: its name without inner folders, and its unpacked size.
using Member = std::pair<QString, std::int64_t>;
using Members = std::vector<Member>;

// The `members` text: one line, ", " after every element but the last, non-ASCII as \u escapes.
QString members_json(const Members& members);
// The list back from that text (any valid JSON of that shape); none when it is not.
std::optional<Members> parse_members(const QString& text);

// The media members of the zip at `path`, in directory order; none when it cannot be read.
// Reads only the archive's directory.
std::optional<Members> read_members(const QString& path);

// The zip's songs from the cache when its row is valid (a row whose text does not decode is
// read again), else read from the zip, which is opened outside any transaction and then
// remembered in a short transaction of its own. None when the zip is gone, unreadable (it is
// remembered so), or a cloud placeholder (not opened, not remembered).
std::optional<Members> zip_members(db::Connection& con, const QString& path);

// The indexed zips (not broken) whose every song lies unpacked beside them with the same name
// and size, and is indexed with status "ok"; a member name that is empty, "." or "..", or holds
// ":", disqualifies its zip. Zips are opened outside transactions; what was read is remembered
// 200 zips per short transaction and at the end, also after a stop. `should_stop` is asked
// before each zip.
List unpacked_zips(db::Connection& con, const core::ShouldStop& should_stop = {});

}  // namespace trim
