#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

// The file primitives that core/fsops builds its policy on: each does what one system call (or
// the nearest the system offers) does, returns 0 or an errno-style cause (EEXIST, EXDEV, ENOSPC,
// EACCES ...; Windows error codes are translated to these) and never throws. What to do when one
// fails, messages and the fault seam for tests live in core/fsops.
namespace platform {

struct CopyWatch;

// An open file, closed when dropped. Reads and writes are unbuffered.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool is_open() const { return handle_ != -1; }
    // Reads up to `n` bytes at the current position; `got` is smaller only at the end.
    int read(char* buffer, std::size_t n, std::size_t& got);
    // Reads up to `n` bytes at `offset`; the current position may move.
    int read_at(std::int64_t offset, char* buffer, std::size_t n, std::size_t& got);
    int write_all(const char* data, std::size_t n);
    int seek(std::int64_t offset);
    int size(std::int64_t& out) const;
    // Makes the content written so far durable on disk.
    int flush();
    // Starts putting what was written so far on the disk without waiting for it, so a long
    // write's final `flush` has little left to do. A hint: nothing is promised, nothing fails.
    void write_back();
    // Closes now and reports the close's own error (deferred write errors show up here).
    int close();

private:
    friend int open_read(const QString& path, File& out);
    friend int create_exclusive(const QString& path, File& out);
    friend void keep_mode_of(const QString& like, File& file);
    friend int copy_file(const QString& src, const QString& dst, bool exclusive,
                         const std::function<int()>& created, CopyWatch* watch);
    std::intptr_t handle_ = -1;  // a descriptor, or a Windows HANDLE
};

// Opens an existing file for reading. A folder fails with EISDIR here or at its first read.
// Within a `FolderOpens` of the calling thread, a file of that folder is looked up from the
// folder's open descriptor, by its name alone.
int open_read(const QString& path, File& out);

// While it lives, `open_read` on this thread finds the files directly in `folder` (paths that
// are `folder`, the separator and a name) from a descriptor of the folder opened once, instead
// of walking every folder of the path again for each one: what a reader of many files of one
// folder wants. Files elsewhere open as without it; a folder that cannot be opened changes
// nothing. Where the system has no such lookup (Windows) it does nothing. One per thread at a
// time; a nested one stands in for the outer one until dropped.
class FolderOpens {
public:
    explicit FolderOpens(const QString& folder);
    ~FolderOpens();
    FolderOpens(const FolderOpens&) = delete;
    FolderOpens& operator=(const FolderOpens&) = delete;

private:
    QString folder_;
    int fd_ = -1;
    const FolderOpens* outer_ = nullptr;
    friend int open_read(const QString& path, File& out);
};
// Creates a new file for writing; EEXIST when the name is taken (by anything, a link included).
int create_exclusive(const QString& path, File& out);
// Gives `file` the permission bits of the existing file `like`, so that a file written whole
// and renamed over `like` keeps them. Best effort; nothing to do on Windows, where the replacing
// rename keeps the old file's attributes.
void keep_mode_of(const QString& like, File& file);

// Renames in one step, never replacing: EEXIST when `dst` exists, EXDEV across volumes.
int rename_noreplace(const QString& src, const QString& dst);
// Renames in one step, replacing a file at `dst` (atomically where one is there).
int rename_replace(const QString& src, const QString& dst);
// What a copy shows of itself to a caller that checks it: `sink` (when set) gets every chunk
// just before it is written, and `changed` is set when the source's size or modification time
// moved while it was read, so that the bytes copied may mix two versions.
struct CopyWatch {
    std::function<void(const char*, std::size_t)> sink;
    bool changed = false;
};

// Copies `src` into `dst` with its content, modification and access times (and permission bits
// where the system has them), flushed to disk. With `exclusive` the copy fails with EEXIST when
// `dst` exists; else a file there is overwritten. `created` runs once `dst` exists and before any
// byte is copied: a non-zero return abandons the copy with that cause. On failure a `dst` this
// call created or overwrote is removed. With `watch` the call does not wait for the disk: on
// Linux writing out starts as the chunks go in, and `wait_written` (or a read-back) waits for the
// rest; Windows still flushes the copy before returning.
int copy_file(const QString& src, const QString& dst, bool exclusive,
              const std::function<int()>& created, CopyWatch* watch = nullptr);
// Waits until what was written to `path` is on the disk. Windows flushes a file only through a
// handle that may write to it, so there a read-only file counts as written (copy_file flushed it).
int wait_written(const QString& path);
// Makes a rename or creation in the folder holding `path` durable. Best effort: some file
// systems refuse it, and the change itself has already happened.
void flush_folder_of(const QString& path);

// How many blocks the calling thread has had read from the disk so far: a count that only grows,
// which tells reads served from the cache from reads that went to the disk, and so whether
// reading ahead is worth its calls. Always 0 where the system keeps no such count (and on
// Windows, where `read_ahead` does nothing).
std::int64_t thread_disk_reads();

// Removes a file (or a link, never its target); ENOENT when there is none.
int remove_file(const QString& path);
// Creates one folder; EEXIST when the name is taken.
int make_folder(const QString& path);
// Whether anything (a broken link included) has this name.
bool exists(const QString& path);

// Whether any program holds the file `path` open for writing (a download still being written).
// On Linux the answer is a read lease, which the system grants only while no one has the file
// open for writing and which is let go of at once; on Windows an open that does not share
// writing, which fails while a writer holds the file. `unknown` where the system can't tell: a
// file of another user (a lease needs the file's owner), a drive without leases (some network
// and FUSE drives), a system without them.
enum class Writers { none, held, unknown };
Writers open_for_writing(const QString& path);

// The free bytes on the volume holding `folder` that this user may fill.
int free_space(const QString& folder, std::int64_t& bytes);

// The volume holding a folder: its capacity, the bytes on it this user may fill (what
// free_space gives: blocks the system keeps back from users and quotas are not counted), and
// its identity (the device number on POSIX, the volume serial number on Windows; 0 where the
// system gives none), so that two folders on one volume are known as one.
struct VolumeSpace {
    std::int64_t total = 0;
    std::int64_t available = 0;
    std::uint64_t id = 0;
};
int volume_space(const QString& folder, VolumeSpace& out);

// The system's message text for an errno-style cause, without its number ("No such file or
// directory").
QString error_text(int code);

}  // namespace platform
