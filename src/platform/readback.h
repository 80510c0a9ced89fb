#pragma once

#include <QString>

#include <cstddef>
#include <functional>

// Reading a file back from the disk itself rather than from the system's cache, so that a copy
// checked this way is known to be on the drive as its bytes say; and clearing a read-only mark
// before our own file is replaced or removed.
namespace platform {

// Flushes `path` to the disk, then reads it from its start to its end past the system's cache,
// handing each chunk (at most 1,048,576 bytes) to `sink`. Returns 0 or the errno-style cause.
// On Linux the cached pages are dropped after the flush (posix_fadvise DONTNEED), so the reads go
// to the drive; on Windows the file is opened without buffering.
int read_back(const QString& path, const std::function<void(const char*, std::size_t)>& sink);

// Makes a file writable (clears the read-only attribute on Windows, adds the owner's write bit
// elsewhere). Returns 0 or the cause; a file that is writable already is no error.
int make_writable(const QString& path);

}  // namespace platform
