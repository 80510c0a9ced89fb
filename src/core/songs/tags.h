#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/base/error.h"
#include "core/base/progress.h"
#include "platform/listing.h"

namespace db {
class Connection;
}

// The artist and title stored inside music files: reading and writing them (nothing else in the
// file is touched), the check of tags against the names in the library index with its cache
// (`tag_cache`), and tag fixes written as one undoable batch (`tag_undo`). Both tables belong to
// this module; they are made by the library schema.
namespace tags {

// The extensions whose tags the check looks at, lower case with the dot, in this order.
extern const QStringList SUPPORTED;

// A failure to write a file's tags. `code` is the errno-style cause, or 0 for a file that is no
// file with tags ("not a file with tags").
class Error : public core::Error {
public:
    using core::Error::Error;
};

struct Pair {
    QString artist;
    QString title;
    bool operator==(const Pair& o) const { return artist == o.artist && title == o.title; }
};

// The file's artist and title: each the first value of its tag with white space stripped, empty
// when missing. Nothing when the file cannot be opened or is not a file with tags. Never throws;
// keeps no state, so it may run on any thread.
std::optional<Pair> read(const QString& path);

// Sets the file's artist and title: a non-empty value is stored exactly as given, an empty one
// removes that tag. Only those two are touched: every other tag (album, credits, comments and
// lyrics in each language, pictures ...) stays as it was, byte for byte and in its place (the
// tag library writes the rare layouts the rewrite here does not follow, which keeps the values);
// MP3s keep the ID3v2 version they had (2.3 for a new tag) and get no ID3v1 tag they did not have.
// The new file is written as a copy beside the song under a temporary name, flushed, and checked:
// the same sound (see layout::sound_digest), the new values readable, and no more than the new
// texts and a small margin larger. Only then does one rename put it in the song's place, so a
// failure or a kill at any moment leaves the old song or the new one, whole.
// Throws Error: "There isn't enough free space on the drive that holds ..." for a full drive,
// the system's cause when the file cannot be reached or replaced, "not a file with tags" when it
// is reachable but no kind of file whose tags are written here, and a sentence saying why when
// the file looks damaged or the copy did not hold up. The song is then left as it was.
// With `record`, the copy's temporary name ("~velmora-tags-XXXXXX.tmp" beside the song) is
// recorded with journal::making on that connection before its first byte and forgotten once it
// is gone or in the song's place, so that after a kill the start-up recovery removes it.
void write(const QString& path, const QString& artist, const QString& title,
           db::Connection* record = nullptr);

// Whether two tag values mean the same, compared in the normal form of names (letter case,
// accents, apostrophes, "&"/"and", punctuation and spacing ignored).
bool same(const QString& a, const QString& b);

// ---- Tag check --------------------------------------------------------------------------------

// The size, time and attributes of one file (platform::read_details); tests inject their own.
using Details = std::function<int(const QString& path, platform::Entry& entry)>;

// Stores the file's cache row (its current time and size from `details`, the two tag texts and
// `ok`), replacing an older one; nothing when the file cannot be looked up. Does not commit.
void remember(db::Connection& con, const QString& path, const QString& artist, const QString& title,
              bool ok = true, const Details& details = {});

// A file whose tags are empty or say something else than its name.
struct Row {
    QString path;
    QString tag_artist;
    QString tag_title;
    QString name_artist;
    QString name_title;
};

struct CheckResult {
    std::vector<Row> rows;
    bool finished = true;       // false when stopped before the last candidate
    std::int64_t read_now = 0;  // files opened by this call (unreadable ones included)
    std::int64_t cloud = 0;     // cloud placeholders left alone (neither opened nor cached)
};

// Lists the indexed music files (not "broken", extension in SUPPORTED, a title in the name)
// whose tag artist or title is empty or differs from the name's. A file with a cache row whose
// time is within 1 s and size equal is judged from the row without being opened; the others are
// read and cached. Files are opened with no transaction open; new cache rows are written in
// short transactions of 200 rows, and the last ones at the end, stop or not, so a new check
// picks up where a stopped one ended. A cloud placeholder is never opened (which would download
// it) nor cached. Progress every 50 candidates and once at the end. Runs on a job thread with its
// own connection; database errors are thrown.
CheckResult mismatches(db::Connection& con, const core::Progress& progress = {},
                       const core::ShouldStop& should_stop = {}, const Details& details = {});

// ---- Tag fixes and undo -----------------------------------------------------------------------

struct Change {
    QString path;
    QString artist;
    QString title;
    bool operator==(const Change&) const = default;
};

// What "use the file names" proposes for a listed file: the artist and title its current name
// gives, read as the library scan reads names once a leading track number ("01 ", "01. ",
// "01 - ") is read off, so the number is never part of the artist. A name that gives no artist
// (a title alone, or a track number where the artist would be) or no title, or a generic title
// ("track01", "Track 1", "Audio Track 05", "01", "untitled"), proposes no change to that tag. A
// tag that already says what the name does (see `same`, also once the characters a file name
// cannot hold are left out of the tag: "Star*Power" for "StarPower") is kept as written, so a
// proposal never empties a tag; tags that hold the name's two halves the other way round are
// both kept. None when nothing would change. Pure: reads no file.
std::optional<Change> from_name(const Row& row);
// The proposals for `rows`, in their order; files with nothing to change are left out.
std::vector<Change> from_names(const std::vector<Row>& rows);

struct Failure {
    QString path;
    QString message;
};

struct ApplyResult {
    int done = 0;
    std::vector<Failure> failed;  // in change order
    QString batch;
    bool stopped = false;
};

// A new tag batch id: "tags-" and the time in seconds since the Unix epoch with three decimals.
QString new_batch_id();

// Writes the changes in order as the tag batch `batch` (a new id when empty). For each file the
// tags it had are committed to `tag_undo` before the file is written, so a crash at any moment
// leaves a batch whose undo restores the originals; a write that fails drops that row again and
// becomes a failure. The files go in groups of up to about a hundred (fewer when they are large;
// no file twice in one group), each written as `write` does: the group's undo rows are committed
// together before the first of its files is touched, then the temporary names of all its copies
// are recorded together (journal::making_all) before the first byte of any; the copies are
// written, flushed, checked and renamed into place on a few threads, each folder is flushed once
// per group, and only then are the records forgotten together, so a kill at any moment leaves no
// copy behind after the start-up recovery. The cache row is refreshed with the new values.
// `should_stop` is asked before each change; on a stop the changes not attempted are appended to
// `left_out` when given, for a resumed run under the same id. Runs on the caller's thread with its
// connection, and on a few threads of its own that it joins.
ApplyResult apply(db::Connection& con, const std::vector<Change>& changes,
                  const core::Progress& progress = {}, const core::ShouldStop& should_stop = {},
                  const QString& batch = {}, std::vector<Change>* left_out = nullptr);

struct UndoResult {
    int restored = 0;  // files whose earlier tags were written back
    int kept = 0;      // files whose rows are kept: there, but they could not be written
};

// Puts a batch back, newest change first, so a file changed twice ends with its first tags.
// A row is deleted once its tags are written back, or when its file is gone; a file that is
// there but cannot be written keeps its row, so a later undo can try again.
UndoResult undo(db::Connection& con, const QString& batch);

// The files whose old tags the batch holds: those it wrote, or was about to write when it ended.
QSet<QString> recorded(db::Connection& con, const QString& batch);

struct Batch {
    QString batch;
    int files = 0;  // files with rows still held
    double at = 0;  // when the newest row was recorded
};

// Every tag batch that can still be undone, newest first.
std::vector<Batch> batches(db::Connection& con);

}  // namespace tags
