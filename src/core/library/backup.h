#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include "core/base/config.h"
#include "core/base/error.h"

namespace db {
class Connection;
}

// Backups of the data folder (the library database, the settings, the shorthand file and the
// singer-history copies) as one ZIP archive, the weekly automatic backup, the two halves of a
// restore, and the problem report for support. The songs themselves are never part of a backup.
//
// Archives handed to these functions come from outside: member names are checked before one is
// used as a path, sizes are bounded, and nothing is ever written outside the data folder.
namespace backup {

// A failure of our own with a sentence for the user. Failures of the ZIP reader and writer,
// the file system and the database keep their own classes (zipfile::Error, fsops::Error,
// db::Error) and pass through unchanged; a manifest that is not valid JSON fails with "The
// backup's description can't be read."
class Error : public core::Error {
public:
    explicit Error(const QString& message);
};

// The staged archive's file name, directly inside the data folder.
inline const QString PENDING = QStringLiteral("restore-pending.zip");
// Beside the staged archive while it is being applied: the keep folder and every step taken, each
// written before it is taken, so that a start after a crash can undo them and apply again.
inline const QString PROGRESS = QStringLiteral("restore-pending.zip.progress");
// Database snapshots in the temporary folder: this prefix, the process id, "-", a random part.
inline const QString SNAPSHOT_PREFIX = QStringLiteral("orvale-backup-");

// The one sentence for a full disk, naming the folder that needed the room.
QString no_space_text(const QString& folder);
// Whether the drive holding `folder` is full: less free space than the program needs to write
// its database or a file (the test seam's figure when one is set). False when it can't be told.
bool drive_full(const QString& folder);
// Whether `e` is the drive holding `folder` being full: a full-disk cause (ENOSPC, SQLite's
// "full"), or a failure to read, write or open a file (EIO, SQLite's input/output and cannot-open
// errors) while that drive is full, which is how SQLite reports some writes on a full drive.
bool full_drive_error(const std::exception& e, const QString& folder);
// The text for the user of a failure: a full drive (see `full_drive_error`) as `no_space_text`
// of `folder`, anything else as the error's own message.
QString error_text(const std::exception& e, const QString& folder);
// Outside text made fit for one line of a message: control, line-break and direction-override
// characters dropped, at most `max_chars` characters (a cut is marked with "...").
QString plain_line(const QString& text, int max_chars = 80);
// Test seam: the free space the restore and the full-drive checks assume on every drive (< 0:
// ask the system).
void set_free_space_for_tests(std::int64_t bytes);

// Writes a complete backup archive to `path` (replacing a file there) through `path` + ".part",
// which is integrity-tested before it is renamed over `path`. Returns the manifest exactly as
// written into the member "backup.json". Opens its own database connections for the snapshot
// (never the thread's cached one); runs on a job thread. On failure the file at `path` is
// untouched; a working file that failed its test is deleted ("the backup didn't check out").
config::Json make(const QString& path);

// The parsed "backup.json" of the archive at `path`; no key or value is tested. Fails with
// "This isn't a Velmora Library backup." when there is no top-level member of that name, with
// "This backup is damaged." when it is too large or nested too deeply to be one of ours, and with
// "The backup's description can't be read." when it is not JSON.
config::Json read_manifest(const QString& path);

// The folder "Backups" in the data folder. Not created here.
QString auto_dir();

// Makes an automatic backup "Auto backup <yyyy-MM-dd>.zip" in `auto_dir()` when the newest one
// (by name) is at least `every_days` days old by its modification time, is dated in the future,
// or there is none; then removes all but the `keep` newest (at least the new one stays).
// Returns the new archive's path, or none when no backup was due. Runs on a job thread.
std::optional<QString> auto_backup(int keep = 4, double every_days = 7);

// Removes the unfinished archives ("Auto backup *.zip.part" and the ZIP writer's own temporary
// files beside it) that a stopped automatic backup left in `auto_dir()`. Failures are ignored.
void remove_unfinished_auto_backups();

// Tests every member of the archive at `path` and checks each as the program will read it (the
// settings through the settings loader, the database by rebuilding it as a restore does, every
// member against its size limit and the free space, and no more members than a backup of ours
// holds), then copies the archive (with its file times) to the data folder as PENDING for the
// next start. Returns the manifest. Fails with "This backup is damaged." when a member does not
// pass, with a sentence naming the member that cannot be used; the data files are never touched.
config::Json stage_restore(const QString& path);

// What a restore carries from the current library database (`current`, opened read-only) into the
// one it places (`restored`), before that one is placed: the program passes
// quarantine::carry_over, so that what the journal set aside in Quarantine since the backup was
// made stays listed and can be put back or deleted as before. What it throws fails the restore.
using CarryOver = std::function<void(db::Connection& current, db::Connection& restored)>;

// Applies a staged restore; call once at start-up, holding the data folder's lock
// (data_lock::lock), before anything reads the settings or opens the database.
// Returns "" when nothing is staged or the lock is not held, else the message for the user. The
// archive is checked as `stage_restore` checks it (it may have been put there by hand), every
// member is unpacked and checked before any data file is moved, and the library database placed
// is a new one built by the schema history holding the backup's rows (schema::rebuild), never
// the backup's file itself, given what `carry_over` carries into it from the current one (a
// current database that cannot be opened carries nothing); then the current data files the
// archive replaces go into a new folder "Before restore <yyyy-MM-dd HHmm>" (with " (2)", " (3)" ...
// when that name is taken), a database with its "-wal" and "-shm" files, and every restored file is
// on the disk before the staged archive goes. Each step is recorded in PROGRESS first, a phase
// at a time: after a crash the next call undoes the recorded steps and applies again into the
// same keep folder.
// Throws only what a crash would be (no std::exception); any failure undoes every change to the
// data files, moves the staged file to PENDING + ".failed" and returns
// "Couldn't restore the backup (<why>). Nothing was changed.", or, when something could not be
// put back, a sentence naming the keep folder that holds it.
QString apply_pending(const CarryOver& carry_over = {});

// Writes the problem report at `path` (replacing a file there): "about.json", the last
// 2,000,000 bytes of "log.txt", and the settings without the user's business and studio
// details. Returns `path`. Fails when the archive cannot be written or the log cannot be read.
QString problem_report(const QString& path);

}  // namespace backup
