#pragma once

#include <QString>

#include <memory>
#include <stdexcept>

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

// The lock file in the data folder. It stays there between runs: only the system's lock on it
// counts, never whether it exists.
inline const QString LOCK_NAME = QStringLiteral("velmora-library.lock");

// This process's hold on a data folder: while it lives, no other start of the program reads or
// changes anything in the folder. The system lets go of it when the process ends, however it
// ends, so a crash never leaves the folder locked.
class DataLock {
public:
    ~DataLock();
    DataLock(const DataLock&) = delete;
    DataLock& operator=(const DataLock&) = delete;

    const QString& folder() const { return folder_; }

private:
    struct Held;
    DataLock(QString folder, std::unique_ptr<Held> held);
    friend std::unique_ptr<DataLock> lock_data_folder(const QString& data);
    QString folder_;
    std::unique_ptr<Held> held_;
};

// Takes the lock of the data folder `data` (the file LOCK_NAME in it) without waiting: call it
// before anything in the folder is read. Null when another start of the program holds it (or
// this process does already: see `holds_lock`). Throws Error with a sentence for the user when
// the lock file cannot be made (a full or read-only drive). Any thread.
std::unique_ptr<DataLock> lock_data_folder(const QString& data);

// Whether this process holds the lock of `data` now. Restoring, the start-up sweep and the
// crash recovery run only while it does.
bool holds_lock(const QString& data);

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
