#pragma once

#include <QString>

#include <memory>
#include <stdexcept>
#include <utility>

#include "core/library/data_lock.h"

namespace db {
class Connection;
}

// What the program does with its data folder at start-up, before the main window reads
// anything: clearing its own temporaries left by a killed run, and opening the library
// database so that a database that cannot be opened never keeps the program from starting.
// Runs on the user-interface thread before any worker thread exists.
namespace startup {

// A start-up failure the user cannot get past by starting again: the sentence says why
// (the database in use by another program, the drive failing or full).
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message);
    QString text() const;
};

// The data folder's lock (core/library/data_lock), as the start takes it.
using data_lock::holds_lock;
using data_lock::LOCK_NAME;

// This process's hold on a data folder (see data_lock::DataLock): while it lives, no other
// start of the program reads or changes anything in the folder.
class DataLock {
public:
    explicit DataLock(std::unique_ptr<data_lock::DataLock> held) : held_(std::move(held)) {}

    const QString& folder() const { return held_->folder(); }

private:
    std::unique_ptr<data_lock::DataLock> held_;
};

// Takes the lock of the data folder `data` (the file LOCK_NAME in it) without waiting: call it
// before anything in the folder is read. Null when another start of the program holds it (or
// this process does already: see `holds_lock`). Throws Error with a sentence for the user when
// the lock file cannot be made (a full or read-only drive). Any thread.
std::unique_ptr<DataLock> lock_data_folder(const QString& data);

// Removes what a killed run of this program left behind: "settings.json.*.tmp" and the restore's
// record temporaries in the data folder; when no restore is staged, the part and check files of
// an interrupted restore ("library.db.part", "library.db.check", the check's own copy
// "library.db.check.part", ...); unfinished automatic
// backups in the Backups folder; and database snapshots in `temp_folder` (names beginning with
// the snapshot prefix) older than a day whose process is gone. Never fails: a file that cannot
// be removed is left for the next start. Does nothing unless this process holds the lock of
// `data`, so that no start ever takes another's files under way for left-overs.
void remove_stale_temporaries(const QString& data, const QString& temp_folder);

struct Library {
    db::Connection* con = nullptr;  // the calling thread's connection to `db_path`
    QString notice;  // for the user when the old database had to be set aside, else ""
};

// The calling thread's connection to the library database at `db_path` (through db::connect,
// with its schema, migrations and repairs), after checking that the database opens, migrates
// and has the base tables, on a short-lived thread of its own. A database that exists but
// cannot be used for another reason than a lock or the drive is renamed, with its "-wal" and
// "-shm" files, to "library.db.unreadable-<yyyy-MM-dd HHmmss>" beside it, a new one is made,
// and `notice` says where the old one went. A locked database, a failing or full drive throw
// Error with a sentence saying which.
Library open_library(const QString& db_path);

}  // namespace startup
