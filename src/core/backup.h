#pragma once

#include <QString>
#include <optional>

#include "config.h"
#include "core/error.h"

// Backups of the data folder (the library database, the settings, the shorthand file and the
// singer-history copies) as one ZIP archive, the weekly automatic backup, the two halves of a
// restore, and the problem report for support. The songs themselves are never part of a backup.
//
// Archives handed to these functions come from outside: member names are checked before one is
// used as a path, sizes are bounded, and nothing is ever written outside the data folder.
namespace backup {

// A failure of our own with a sentence for the user. Failures of the ZIP reader and writer,
// the file system and the database keep their own classes (zipfile::Error, fsops::Error,
// db::Error) and pass through unchanged; a manifest that is not valid JSON fails with the JSON
// reader's error.
class Error : public core::Error {
public:
    explicit Error(const QString& message);
};

// The staged archive's file name, directly inside the data folder.
inline const QString PENDING = QStringLiteral("restore-pending.zip");

// Writes a complete backup archive to `path` (replacing a file there) through `path` + ".part",
// which is integrity-tested before it is renamed over `path`. Returns the manifest exactly as
// written into the member "backup.json". Opens its own database connections for the snapshot
// (never the thread's cached one); runs on a job thread. On failure the file at `path` is
// untouched; a working file that failed its test is deleted ("the backup didn't check out").
config::Json make(const QString& path);

// The parsed "backup.json" of the archive at `path`; no key or value is tested. Fails with
// "This isn't a Velmora Library backup." when there is no top-level member of that name, and
// with "This backup is damaged." when it is too large or nested too deeply to be one of ours.
config::Json read_manifest(const QString& path);

// The folder "Backups" in the data folder. Not created here.
QString auto_dir();

// Makes an automatic backup "Auto backup <yyyy-MM-dd>.zip" in `auto_dir()` when the newest one
// (by name) is at least `every_days` days old by its modification time, is dated in the future,
// or there is none; then removes all but the `keep` newest (at least the new one stays).
// Returns the new archive's path, or none when no backup was due. Runs on a job thread.
std::optional<QString> auto_backup(int keep = 4, double every_days = 7);

// Tests every member of the archive at `path` and copies it (with its file times) to the data
// folder as PENDING for the next start. Returns the archive's manifest. Fails with
// "This backup is damaged." when a member does not pass; the data files are never touched.
config::Json stage_restore(const QString& path);

// Applies a staged restore; call once at start-up before anything reads the settings or opens
// the database. Returns "" when nothing is staged, else the message for the user. The current
// data files the archive replaces go into a new folder "Before restore <yyyy-MM-dd HHmm>" (with
// " (2)", " (3)" ... when that name is taken). Never throws: any failure undoes every change to
// the data files, moves the staged file to PENDING + ".failed" and returns
// "Couldn't restore the backup (<why>). Nothing was changed."
QString apply_pending();

// Writes the problem report at `path` (replacing a file there): "about.json", the last
// 2,000,000 bytes of "log.txt", and the settings without the user's business and studio
// details. Returns `path`. Fails when the archive cannot be written or the log cannot be read.
QString problem_report(const QString& path);

}  // namespace backup
