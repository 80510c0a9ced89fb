#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/base/error.h"

#include "platform/files.h"
#include "platform/listing.h"

// The one place that changes files on disk at the lowest level, and the one way our code reads
// them. Library files are moved only through the journal, which calls these; whole-file writes
// of our own data go through `write_atomic`. Every operation throws `fsops::Error` on failure and
// never leaves a half-written file under the target's name. The system calls themselves live in
// platform/files; what to do when one fails, and the fault seam for tests, live here.
namespace fsops {

class Error : public core::Error {
public:
    // `code` is the errno-style cause (EEXIST, ENOSPC, EACCES ...); the message is a sentence
    // naming the operation, the path and the system's text for the cause, or for a full drive
    // the one sentence that says so (see `no_space_text`).
    Error(int code, const QString& message) : core::Error(code, message) {}
};

// Renames `src` to `dst` in one step; fails with EEXIST when `dst` exists (never replaces).
// Fails with EXDEV when the two are on different volumes.
void rename_noreplace(const QString& src, const QString& dst);

// Renames `src` over `dst` in one step, replacing a file there.
void rename_replace(const QString& src, const QString& dst);

// Moves a file without ever replacing one: a plain no-replace rename, or across volumes a copy
// into `dst` + ".part" (keeping the file times), a no-replace rename of the part file, and only
// then the removal of `src`. On failure `src` is untouched and no part file is left; when `src`
// cannot be removed after the copy, the copy is removed again so the file stays in one place.
// A part file that already exists is never emptied: the move then fails with EEXIST.
// `naming_part`, when given, is called with the part file's name before the part file is made
// (only for a copy across volumes), so that a caller can record it where a restart after a kill
// finds it; when it throws, nothing is made and the error passes on. `copied`, when given, is
// asked once a copy across volumes is complete, before it takes the name `dst`: a sentence saying
// why the copy must not stand (its source changed while it was copied), or nothing. With a
// sentence the copy is removed, `src` stays, and the move fails with EAGAIN and that sentence.
void move_noreplace(const QString& src, const QString& dst,
                    const std::function<void(const QString& part)>& naming_part = {},
                    const std::function<QString()>& copied = {});

// Renames a file to a name that differs only in letter case, through a temporary name
// `src` + ".orvtmp-" + 6 hex digits in the same folder. When the second step fails the file is
// renamed back to `src` and that step's error is thrown; when renaming back fails too, its error
// is thrown instead and the file stays under the temporary name.
void case_rename(const QString& src, const QString& dst);

// Copies `src` to `dst` through `dst` + ".part", keeping its modification and access times,
// and flushes it to disk before the part file takes the target's name. With `replace` false it
// fails with EEXIST when `dst` or the part name exists; with `replace` true a part file left
// over is emptied and the copy is renamed over `dst`. On failure no part file is left.
void copy_file(const QString& src, const QString& dst, bool replace);

// The one way a whole file of ours takes its place: its content goes to a uniquely named
// temporary file in the target's folder (`path` + "." + 6 hex digits + `temp_suffix`, created
// exclusively), `commit` flushes it to the disk and renames it over `path` in one step, then
// makes the rename durable. A kill, a power cut or a full disk leaves the old file or the new
// one, whole. Dropped without a successful `commit`, the temporary file is removed. For content
// made piece by piece (downloads); `write_atomic` writes bytes held whole.
class SaveFile {
public:
    // Throws Error when the temporary file cannot be created or the seam refuses the write
    // (Op::Write on `path`). `naming_temp`, when given, is told each temporary name before a file
    // is created under it (a name already taken is passed over untold), so that a caller can
    // record it where a restart after a kill finds it; when it throws, nothing is made and the
    // error passes on.
    explicit SaveFile(const QString& path, const QString& temp_suffix = QStringLiteral(".tmp"),
                      const std::function<void(const QString& temp)>& naming_temp = {});
    ~SaveFile();
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;
    void write(const char* data, std::size_t n);
    // Flushes, closes and renames over `path` (with `replace` false only while `path` is free:
    // EEXIST otherwise, and the temporary file is removed). The file keeps the permission bits
    // of the file it replaces.
    void commit(bool replace = true);
    const QString& path() const { return path_; }

private:
    [[noreturn]] void give_up(int code, const QString& action);
    QString path_;
    QString temp_;
    platform::File file_;
    bool done_ = false;
};

// Writes `data` to `path` through a SaveFile: a uniquely named temporary file in the same
// folder, flushed to disk, then renamed over `path`. On failure the old file stays whole and the
// temporary file is removed.
void write_atomic(const QString& path, const QByteArray& data,
                  const QString& temp_suffix = QStringLiteral(".tmp"));

// Puts a complete file that another writer made under the temporary name `temp` beside `path`
// (a PDF or picture writer, FFmpeg, the ZIP writer) in its place: flushes it to the disk, renames
// it over `path` (with `replace` false only to a free `path`, else EEXIST), then makes the rename
// durable. Throws Error on failure; `temp` is then still there for the caller to remove or retry.
void put_in_place(const QString& temp, const QString& path, bool replace = true);

// Removes a file; a missing file is not an error. Used only for our own temporaries and the
// Quarantine purge.
void remove_file(const QString& path);

// Creates a folder and its missing parents; an existing folder is fine.
void make_dirs(const QString& path);

// The free bytes on the volume holding `folder` that this user may fill.
std::int64_t free_space(const QString& folder);

// A new file written from the start, for data unpacked from outside: created exclusively (the
// seam's Write fault strikes once it exists), written, then made durable by `finish` (Op::Flush)
// before the caller gives it its final name. Dropped without `finish`, the file is removed.
class OutFile {
public:
    explicit OutFile(const QString& path);
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    void write(const char* data, std::size_t n);
    // Gives the file the permission bits of `like`, for a file that will be renamed over it.
    void keep_mode_of(const QString& like);
    // Flushes the content to the disk and closes the file; a full disk shows here at the latest.
    void finish();
    // Starts putting what was written so far on the disk, without waiting (a hint).
    void write_back() { file_.write_back(); }

private:
    QString path_;
    platform::File file_;
    bool finished_ = false;
};

// Makes the renames and creations in the folder holding `path` durable. Best effort, as the
// changes themselves have already happened; asks the seam (Op::Flush).
void flush_folder_of(const QString& path);

// The system's message text for an errno value, without its number ("No such file or
// directory").
QString system_text(int code);

// Whether `code` says the drive is full: ENOSPC, or EDQUOT (the user's quota is used up, which
// is the same to the user). Every Error thrown here for such a cause carries `no_space_text` of
// the folder being written to as its message instead of the operation's, whatever the
// operation was; the ZIP writer does the same.
bool no_space_code(int code);
// "There isn't enough free space on the drive that holds "<folder>"."
QString no_space_text(const QString& folder);

// ---- Reading ----------------------------------------------------------------------------------
// Every read of a file by our code goes through these, so that a test can refuse the opening
// (Op::Open) or any read (Op::Read) of any file, whichever module reads it.

// A file opened for reading, unbuffered; closed when dropped. Failures throw `Error` with the
// system's cause, "Couldn't open \"<path>\": <cause>" or "Couldn't read ...".
class InFile {
public:
    explicit InFile(const QString& path);
    const QString& path() const { return path_; }
    // Reads up to `n` bytes at the current position; fewer only at the end of the file.
    std::size_t read(char* buffer, std::size_t n);
    // Reads up to `n` bytes at `offset` (the current position may move); fewer only at the end.
    std::size_t read_at(std::int64_t offset, char* buffer, std::size_t n);
    // Up to `max` bytes from the current position.
    QByteArray read(std::size_t max);
    void seek(std::int64_t offset);
    // The file's current size on disk.
    std::int64_t size() const;

private:
    QString path_;
    platform::File file_;
};

// At most the first `n` bytes of the file.
QByteArray read_head(const QString& path, std::size_t n);
// The whole file, read to its end (a file that grows meanwhile gives what was there).
QByteArray read_all(const QString& path);

// Lists `folder` through platform::list_folder (same arguments and result). Op::List on the
// folder refuses the whole listing with its code; with `details`, Op::List on a file's path
// sets that entry's `error`.
int list_folder(const QString& folder, platform::Listing& out, platform::FolderId* id,
                bool details);

// ---- Fault injection for tests --------------------------------------------------------------
// Production code never calls `inject`. Every operation above asks `injected` before it acts
// (Rename for each rename step, Copy once the part file of a copy exists, Write once the
// temporary file of a SaveFile exists, Flush before a SaveFile or `put_in_place` flushes, Remove,
// MakeDir, List, Open and Read for the reading functions); modules that reach a file another way
// (the zip writer, the database snapshot) ask it themselves. An injected fault fails as the real
// failure would, with the injected code.
enum class Op { Rename, Copy, Write, Remove, MakeDir, List, Open, Read, Flush };

// Makes every `op` on a path that contains `path_part` fail with `code` (for example EACCES,
// ENOSPC, EBUSY); `times` < 0 means always, else that many times. Thread-safe.
void inject(Op op, const QString& path_part, int code, int times = -1);
void clear_faults();

// Thrown at the `n`th seam check from now of an operation that changes the disk (any but Open,
// Read and List, which leave the disk as the next change finds it; any path) after
// `kill_at(n)`: it is no std::exception, so no cleanup of ours catches it, and the files stay as
// a process killed at that moment would leave them. Tests of crash recovery only.
struct Killed {};
void kill_at(int n);

// The injected errno for this operation on this path, or 0; a fault with a count uses up one.
// Cheap (one atomic load) when nothing is injected.
int injected(Op op, const QString& path);

}  // namespace fsops
