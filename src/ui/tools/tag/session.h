#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/songs/tags.h"
#include "ui/tools/tag/tag_table.h"

// The Tag editor's state file: its text and what it holds. The list, the typed values, an
// unfinished write and the last check's end live in "tag_editor_session.json" in the data
// folder, so the page comes back as it was left.
namespace tag_page {

// The state file, in the data folder.
QString SESSION();

// A tag write not finished yet: the changes still to write, what the write is and its batch.
struct Pending {
    std::vector<tags::Change> changes;
    QString label;
    QString batch;
};

// What the state file holds.
struct Session {
    std::vector<tags::Row> rows;
    tag_table::Edits edits;
    std::optional<Pending> pending;
    double checked_at = 0;
    bool partial = false;
    QString at;  // the path of the row the user was on
};

// The state file's text: one line of ASCII JSON with the members "rows" (the first 20,000),
// "edits", "pending", "checked_at", "partial" and "at", in that order, with ", " and ": " between
// the parts and every other character as a "\u" escape, as Python's json.dumps writes it.
QByteArray session_text(const Session& s);
// Reads a state file's text; nothing when it is not UTF-8 JSON holding an object. Members of
// the wrong shape are passed over one by one.
std::optional<Session> parse_session(const QByteArray& text);

// The state file's writes, whether in a job or on the UI thread: one at a time, and one asked
// for before the last one made is dropped, so the file never goes back to an older state.
struct StateWrites {
    std::mutex lock;
    std::uint64_t done = 0;  // the generation of the last write made
};
// Writes `s` as state file `file`, the write asked for as generation `gen` of `writes`; nothing
// when a later one was made. Failures are written to the log; the last good file stays.
void put_state(StateWrites& writes, std::uint64_t gen, const QString& file, const Session& s);

// A read state file split by what is there now: the rows and typed values of files that exist,
// and those of files that are gone for now (a drive not plugged in), which are kept unshown and
// saved again. For a job: one existence test per path.
struct Staged {
    Session here;
    std::vector<tags::Row> away_rows;
    tag_table::Edits away_edits;
    bool read = false;  // false: no usable state file
};
Staged stage(std::optional<Session> s, const std::function<bool(const QString&)>& exists = {});

// Sets an unfinished write against what became of it before the program ended: a change is done
// when the batch holds its file's old tags (`recorded`) and `read` finds the new ones in it. The
// write keeps only the changes not done (none left: no write is pending); the rows of the files
// done show the tags `read` found, and their typed values go, as after a finished write. For a
// job: `read` opens each recorded file.
void settle_pending(Session& s, const QSet<QString>& recorded,
                    const std::function<std::optional<tags::Pair>(const QString&)>& read);

}  // namespace tag_page
