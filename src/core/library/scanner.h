#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/base/progress.h"
#include "core/library/library_files.h"
#include "core/library/names.h"
#include "platform/listing.h"

namespace db {
class Connection;
}

// The library index (the `files` table): the two-pass library scan, indexing one new file, and
// re-reading the stored names after the file-name reader changed. The scan only reads the
// library folders; its writes go to `files` and `meta` alone.
namespace scanner {

// Rows gathered before one transaction writes them, in both passes of the scan.
constexpr int BATCH = 2000;
// The version of the file-name reader that the stored names must match.
constexpr int PARSER_VERSION = 5;

// Thrown inside the scan when the stop test answers true; the scan catches it itself.
class Stop : public std::runtime_error {
public:
    Stop() : std::runtime_error("scan stopped") {}
};

// ---- The folder walk -----------------------------------------------------------------------

// One file of a folder listing, with the details the listing itself delivered.
using Entry = platform::Entry;

// One step of the walk: a folder and its file entries in listing order, and what the walk's
// `prepare` made of them (empty without one).
struct Step {
    QString folder;
    std::vector<Entry> files;
    std::any made;
};

// Work a walk may do ahead of its caller on threads of its own: list the next folders it will
// hand out (a bounded number of them), and run `prepare` on each listed step there, before the
// step is handed out. `prepare` then runs on several threads at once and must share nothing it
// changes. Without threads, everything runs on the caller's thread.
struct WalkAhead {
    unsigned threads = 0;
    std::function<void(Step&)> prepare;
};

// What the walk leaves out besides hidden (dot) folders and subfolders whose names end in
// " - Quarantine": these folders (each library folder's own Quarantine folder), compared as
// places on disk in the given style.
struct WalkRules {
    QStringList skip;
    paths::Style style = paths::host_style();
};

// Folders already listed, by their identity on disk. One set shared by the walks of all the
// roots of a scan lists a folder once in the scan, however often it is reached.
using Listed = std::set<platform::FolderId>;

// Lists the folder tree under `root` depth first, one folder per `next` call: every folder
// before its subfolders, subfolders in ascending character-code order of their paths. Does
// not follow links to folders; a link to a file is listed with the details of its target. A
// folder that cannot be listed (no permission, gone, device error, a listing fault injected
// with fsops::Op::List) yields no step and nothing below it is listed; it is remembered in
// `unlisted`, and so is a folder met a second time under another path (a bind mount, a link
// given as a root, a root inside another root), which is listed only once: once in this walk,
// or once in all the walks sharing `listed`. A file whose details cannot be read (also an
// fsops::Op::List fault on its path) is handed out with `error` set. Reads only; never opens a
// file. Listing ahead on threads (`WalkAhead`) changes none of this: steps come in the same
// order, and the loop guard is asked in that order. Dropping the walk joins its threads.
class Walk {
public:
    explicit Walk(const QString& root, WalkRules rules = {}, Listed* listed = nullptr,
                  WalkAhead ahead = {});
    ~Walk();
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // The next folder and its files; false when the tree is exhausted.
    bool next(Step& step);
    // Folders whose listing failed, or that were met a second time, in the order met.
    const QStringList& unlisted() const { return unlisted_; }
    // Whether the root itself was listed (known after the first `next`).
    bool root_listed() const { return root_listed_; }

private:
    struct Task;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    QStringList unlisted_;
    bool root_listed_ = false;
};

// The lower-case names of every entry of `folder`, files and subfolders alike. Throws
// std::system_error when the folder cannot be listed (also an fsops::Op::List fault).
QSet<QString> sibling_names(const QString& folder);

// ---- The scan ------------------------------------------------------------------------------

struct ScanResult {
    std::int64_t seen = 0;        // library files listed in this run
    std::int64_t checked = 0;     // verdicts made final in this run (+ opening rows unreadable)
    bool stopped = false;         // the stop test ended the run
    std::int64_t unreadable = 0;  // library files whose details the listing could not give
};

// Where a scan is. Listing: `seen` and `checked` count this run's listed files and final
// verdicts, `folder` is the folder just listed. Opening: `done` of `total` rows opened,
// `folder` the folder being opened ("" at the start).
struct ScanProgress {
    enum class Phase { Listing, Opening };
    Phase phase = Phase::Listing;
    std::int64_t seen = 0;
    std::int64_t checked = 0;
    std::int64_t done = 0;
    std::int64_t total = 0;
    QString folder;
};

struct ScanOptions {
    // Unpack every member of zips not deep-checked since they last changed.
    bool deep = false;
    // Listing: after every 1,000th listed file and after each folder. Opening: once at the start
    // as (0, total, ""), then at each new folder and every 100th row.
    std::function<void(const ScanProgress&)> progress;
    // Asked once per library file while listing and once per row while opening (and while a
    // slow file is being opened).
    core::ShouldStop should_stop;
    // When given, "broken" and "warn" are reset to 0 and count every final verdict of the kind.
    std::map<QString, std::int64_t>* found = nullptr;
    // `library_folders` and `quarantine_name`: the Quarantine folder of every library folder
    // (and of every root) is left out of the walk.
    config::Json settings = config::Json::object();
};

// Keeps the library index current with the folders `roots`. Pass 1 lists every folder (an
// unchanged "ok" file is only remembered as seen, its row is not written), listing folders,
// opening the new and changed files whose verdict needs their contents and making their rows
// on a few threads ahead of the one thread that writes them, so that such a row is written
// once, with its verdict; it then deletes the rows of files gone from folders it listed. Pass 2
// opens, folder by folder, every row still waiting to be opened in the roots that exist (left
// by a stopped run, by a listing whose files came from the disk, or for a second look at a
// doubtful verdict), reading files on a small pool of threads and writing their verdicts in
// the order of the rows. The database's
// write-ahead log is copied back on a thread of its own meanwhile. Commits as it
// goes, so a stop or crash loses little; a stopped run returns `stopped` true and the next run
// picks up where it left off. A folder reached twice in one run (the same folder given twice,
// through a link, or one root inside another) is listed once, so no file gets two rows.
//
// A folder that cannot be listed keeps the rows beneath it; a root that exists but cannot be
// listed counts as missing: its rows are neither deleted nor opened. A file whose details the
// listing cannot give keeps its stored row. Where paths compare case-insensitively (Windows),
// a root or folder spelled in other letter case maps onto the rows already stored.
// Runs on the caller's thread with its own connection; database errors end the run and reach
// the caller, with every batch committed before them kept.
ScanResult scan(db::Connection& con, const QStringList& roots, const ScanOptions& options = {});

// Indexes one file that exists now (its path in stored form, `root` the library folder it lies
// under): checks it fully and writes its whole row in one transaction, replacing a row stored
// under the same path. Catches nothing: a file that is gone, a folder that cannot be listed or
// a database error fail the call with nothing written.
void add_file(db::Connection& con, const QString& path, const QString& root);
// The same with the lower-case names of the file's folder already at hand (`sibling_names`),
// for callers adding many files to one folder: that folder is then listed once, not per file.
void add_file(db::Connection& con, const QString& path, const QString& root,
              const QSet<QString>& siblings);
// The row `add_file` writes, made without writing it, for callers that write many rows in one
// transaction (`library_files::replace`). Fails as `add_file` does when the file is gone.
library_files::Row file_row(db::Connection& con, const QString& path, const QString& root,
                            const QSet<QString>& siblings);

// Reads the names of every row again with the current file-name reader when the stored
// `parser_version` is older than PARSER_VERSION; a disc id or brand is never emptied (kept
// from the row, else recovered from the name before the program's first rename). Touches no
// file on disk. Returns the number of rows rewritten (0 when already current).
int reparse(db::Connection& con);

// Maps a current path, folded (lower case, "/" turned into "\"), to the file name it had
// before the first of the filing rules' renames that led to it. Reads the journal.
std::unordered_map<QString, QString> older_names(db::Connection& con);

// ---- Pure parts (no disk, no database) -----------------------------------------------------

// The names the index keeps for a file named `file_name` (artist, title, disc id and brand):
// what the file-name reader finds in the name without its extension, or that whole stem as the
// title when the reader fails. The scan, `add_file` and every move through the journal read a
// file's names with this one function.
names::Parsed names_of(const QString& file_name);

// Whether `name` is a side file that macOS leaves beside copied files ("._Song.mp3"): a
// leftover, never a song, whatever its extension.
bool mac_leftover(const QString& name);
// The verdict reason of such a leftover, in the disk-space junk finder's words.
QString mac_leftover_reason();

// The extension of a file name from its last dot, lower case; leading dots don't count.
QString extension_of(const QString& name);
// Whether a lower-case extension is one of the library's (config::ALL_EXTS).
bool is_library_ext(const QString& ext);
// The length of the library extension that ends `name` (dot included, any letter case), or -1
// when the name has none. Allocates nothing.
qsizetype library_ext_length(const QString& name);

// Whether the file name `name`, whose library extension is its last `ext_len` characters (see
// `library_ext_length`), is a temporary of the program's own that ends in a library extension:
// a conversion's "<name><ext>.part<ext>" (the same extension on both sides, any letter case).
// The scan never indexes one. Allocates nothing.
bool is_own_temporary(const QString& name, qsizetype ext_len);

// The Quarantine folder of library folder `root`: its parent joined with `quarantine_name`
// ({root} replaced by the folder's own name). None for a drive or file-system root.
std::optional<QString> quarantine_folder(const QString& root, const QString& quarantine_name,
                                         paths::Style style = paths::host_style());
// The Quarantine folders of all `library_folders`, leaving out any that would be or hold a
// library folder itself (a hand-edited name such as "" or ".." must not hide the library).
QStringList quarantine_folders(const QStringList& library_folders, const QString& quarantine_name,
                               paths::Style style = paths::host_style());

// Whether the walk enters the subfolder `path` named `name` (not a dot folder, not ending in
// " - Quarantine", not one of `rules.skip`).
bool enters(const QString& name, const QString& path, const WalkRules& rules,
            const QSet<QString>& skip_folded);

// Whether a row in `folder` lies in or below one of `unlisted` (a folder the walk could not
// list), so that its row must stay.
bool under_unlisted(const QString& folder, const QStringList& unlisted,
                    paths::Style style = paths::host_style());

// Character-code order of two texts (by Unicode code point, as the walk sorts subfolders).
bool code_point_less(const QString& a, const QString& b);

// The scan's fallback verdict reason for a check that failed with an error of kind `kind`.
QString could_not_check(const QString& kind);

}  // namespace scanner
