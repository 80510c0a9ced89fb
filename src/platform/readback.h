#pragma once

#include <QString>

#include <cstddef>
#include <functional>

// Copies that are checked against the drive: copying a file while its bytes are watched, reading
// it back from the disk itself rather than from the system's cache, so that a copy checked this
// way is known to be on the drive as its bytes say; and clearing a read-only mark before our own
// file is replaced or removed.
namespace platform {

// Gets each chunk of a file's bytes, in order.
using ChunkSink = std::function<void(const char*, std::size_t)>;

// Copies `src` over `dst` (made, or emptied when there) with its content, modification and access
// times and permission bits, handing every chunk to `sink` (when set) just before it is written.
// The call does not wait for the copy to reach the disk: on Linux writing out starts as the
// chunks go in, and `wait_written` or `read_back` waits for the rest; Windows flushes the copy
// before it returns. `changed` is set when the source's size or modification time moved while it
// was read, so that the bytes copied may mix two versions. `created` runs once `dst` exists and
// before any byte is copied: a non-zero return abandons the copy with that cause. On failure a
// `dst` this call made or emptied is removed. Returns 0 or the errno-style cause.
int copy_watched(const QString& src, const QString& dst, const std::function<int()>& created,
                 const ChunkSink& sink, bool& changed);

// Waits until what was written to `path` is on the disk. Returns 0 or the cause.
int wait_written(const QString& path);

// Flushes `path` to the disk, then reads it from its start to its end past the system's cache,
// handing each chunk (at most 1,048,576 bytes) to `sink`. Returns 0 or the errno-style cause.
// On Linux the cached pages are dropped after the flush (posix_fadvise DONTNEED), so the reads go
// to the drive; on Windows the file is opened without buffering.
int read_back(const QString& path, const ChunkSink& sink);

// Makes a file writable (clears the read-only attribute on Windows, adds the owner's write bit
// elsewhere). Returns 0 or the cause; a file that is writable already is no error.
int make_writable(const QString& path);

}  // namespace platform
