#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/config.h"
#include "core/base/progress.h"
#include "core/library/dupes.h"

namespace db {
class Connection;
}

// The problem lists of the Fix-problems page and the move of chosen files to Quarantine: what
// is broken, what is an extra copy, what is worth a look, and setting files aside through the
// journal one by one with a second look first. No widgets; everything runs on a job thread with
// that thread's own connection.
namespace problems {

// The list numbers, in the order the page's picker shows them; any other number is Look.
enum List { Broken = 0, Copies = 1, Look = 2 };

// One row of a list: the file, the sentence shown beside it, and the library folder whose
// Quarantine it would go to. An extra copy also names the files of the copy that stays.
struct Entry {
    QString path;
    QString why;
    QString root;
    std::vector<QString> kept;
    bool operator==(const Entry&) const = default;
};

// A whole list: its rows, notes shown under it (Extra copies only: the protected copies) and
// the singer-history line (Extra copies only).
struct ListResult {
    std::vector<Entry> items;
    QStringList notes;
    QString hist;
    bool stopped = false;  // asked to stop before it was finished: the rows are not complete
    bool operator==(const ListResult& o) const {
        return items == o.items && notes == o.notes && hist == o.hist;
    }
};

// Works out list `k`: broken and worth-a-look files from the index ordered by path; extra
// copies from the keeper plan over `groups` with the singer history of `settings`. Every row of
// the library may be listed. `should_stop` is polled between rows; a stopped list is incomplete
// and marked so. Reads only; database and history errors reach the caller.
ListResult health_list(db::Connection& con, int k, const config::Json& settings,
                       const std::vector<dupes::Group>& groups,
                       const core::ShouldStop& should_stop = {});

// The line about the singer history the keeper choice reads (`sources` databases holding
// `songs` sung songs).
QString history_line(int sources, std::int64_t songs);

// What a second look at a listed broken file found.
enum class Recheck {
    Broken,  // still broken: it may go to Quarantine
    Fine,    // reads fine (or only worth a look) now: its index row was corrected, it stays
    Gone,    // gone, or it could not be read: nothing is known, nothing was written
};

// Reads a file of the Broken list again just before it is moved. A file that now passes (or
// is only worth a look) has its `files` row set to the new verdict in one committed
// transaction; a Mac leftover ("._name") stays broken, as the scan judged it. Never moves or
// deletes anything. A database error reaches the caller.
Recheck still_broken(db::Connection& con, const QString& path);

// Why the copy that stays in place of the extra copy `moving` is not there as the index knows it
// (a file gone, not indexed, or of another size than indexed), or is no copy at all: one of its
// files is `moving` itself under another path (a link to it, a hard link of it), compared by
// their identities on disk, links followed. Empty when every file of it is there and is a file
// of its own. `indexed`, when given, holds the index's sizes of kept files read a moment before
// (-1: not in the index); files it lacks are looked up in the index now.
QString kept_missing(db::Connection& con, const std::vector<QString>& kept,
                     const QString& moving = {},
                     const QHash<QString, std::int64_t>* indexed = nullptr);

// What became of one chosen row.
struct Outcome {
    enum Kind { Moved, Fine, Skipped };
    Kind kind = Skipped;
    QString reason;  // Skipped: why, in a few words ("already gone or in use")
};

// The end of a move run.
struct MoveResult {
    std::int64_t n = 0;          // files moved
    std::int64_t total = 0;      // rows chosen
    std::int64_t handled = 0;    // rows dealt with before the end or the stop
    std::int64_t fine = 0;       // broken files that read fine on the second look
    std::int64_t kept_gone = 0;  // extra copies left because the copy that stays was not there
    QString batch;
    QStringList qdirs;  // the Quarantine sub-folders that received files, sorted
    bool stopped = false;
    // Rows dealt with but not moved and not fine: gone, in use, or their kept copy missing.
    std::int64_t skipped() const { return handled - n - fine; }
};

// Called after each row: rows handled so far, rows chosen, the file's name, the row's position
// in the list, and what became of it.
using Tick = std::function<void(std::int64_t handled, std::int64_t total, const QString& name,
                                std::int64_t row, const Outcome& outcome)>;

// Moves the rows `rows` of `items` (every row when `rows` is empty) to the Quarantine folder of
// their library folder, below the sub-folder `label`, in one journal batch of kind "quarantine"
// labelled `label`. With `recheck` (the Broken list) each file is read again first and moved
// only when still broken. An extra copy (a row naming a kept copy) is moved only while its kept
// copy is there with its indexed size and is a file of its own (not the extra copy itself through
// a link), checked right before the move. Files are moved in groups (see journal::Group); each
// row's `tick` comes right after its file is moved (a row without a move, with the next move).
// `should_stop` before each row; the rows already in a group are always finished. A refusal of
// the Quarantine folder (a whole drive) and database errors end the run with that error; what
// was to move before it is moved and stays in the batch.
MoveResult move_to_quarantine(db::Connection& con, const std::vector<Entry>& items,
                              const std::vector<std::int64_t>& rows, const config::Json& settings,
                              const QString& label, bool recheck, const Tick& tick = {},
                              const core::ShouldStop& should_stop = {});

}  // namespace problems
