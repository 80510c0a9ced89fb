#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/error.h"
#include "core/base/progress.h"

// ZIP archives for the backup, the restore, the file checks and every later reader or writer.
// Reading takes only the central directory until a member is read. Member names are as the
// archive holds them: callers check them before using one as a path.
namespace zipfile {

enum class ErrorKind {
    NotZip,       // not a ZIP archive (an empty file too), or its directory is damaged
    BadData,      // member data that cannot be unpacked (a corrupt compressed stream, data that
                  // ends early, sizes that cannot be right), or a CRC-32 mismatch
    Unsupported,  // a compression method the reader does not support
    Other,        // anything else: a missing or unreadable file (see `sys_code`), an encrypted
                  // member (no password is ever asked for), no room, a member too large ...
};

// `code()` is the errno-style cause when the operating system refused, else 0.
class Error : public core::Error {
public:
    Error(ErrorKind kind, const QString& message, int sys_code = 0);
    ErrorKind kind() const { return kind_; }
    // The errno-style cause when the operating system refused (ENOENT, EACCES, EIO ...), else 0.
    int sys_code() const { return code(); }

private:
    ErrorKind kind_;
};

struct Member {
    std::int64_t index = 0;  // position in the central directory
    QString name;            // as stored, "/" separated
    std::uint64_t size = 0;  // uncompressed size the directory records
    std::uint64_t compressed_size = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;  // 0 stored, 8 deflated, ...
    bool encrypted = false;
    bool is_dir = false;     // name ends in "/"
    std::int64_t mtime = 0;  // the member's time and date, in seconds since 1970
};

// How member names are decoded. Guess: UTF-8 whenever the stored bytes are valid UTF-8, else
// code page 437. Strict, the rule of the ZIP format: UTF-8 only when the member's language
// encoding flag (general purpose bit 11) is set, else code page 437.
enum class Names { Guess, Strict };

class Writer;

// Opening an archive first reads this many bytes at the end of the file, where its directory's
// end record lies: the longest comment, the end record itself and a ZIP64 locator.
constexpr std::int64_t kEndSearchBytes = 65535 + 22 + 20;

// A Reader is used by one thread at a time (its const functions move the archive's file
// position). It keeps the archive file open until it is destroyed.
class Reader {
public:
    // Opens the archive and reads its central directory; throws Error(NotZip) when the file is
    // no ZIP archive or its end record or directory is missing or damaged, Error(Other) with
    // `sys_code` when the file is missing or cannot be opened or read.
    explicit Reader(const QString& path, Names names = Names::Guess);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Members in central-directory order.
    const std::vector<Member>& members() const;
    // The first member named exactly `name`, or none.
    std::optional<Member> find(const QString& name) const;

    // Unpacks a whole member, checking its CRC-32 and size. Throws Error(BadData) on damaged data
    // or a CRC mismatch, Error(Unsupported) for methods it cannot unpack, Error(Other) for an
    // encrypted member. `max_size` bounds what is read: a member whose recorded size is larger
    // throws Error(Other), and no more than the recorded size is ever held in memory.
    QByteArray read(const Member& member, std::uint64_t max_size = 512ull << 20) const;

    // Streams a member through `sink` in pieces of at most `chunk` bytes, checking its CRC-32
    // at the end (a mismatch throws Error(BadData) after the last piece was handed over, so a
    // sink writing to disk must keep its output provisional until this returns). Stops early,
    // returning false, when `should_stop` answers true (polled between pieces) or `sink` returns
    // false; returns true when the member was read whole. Throws like `read`.
    bool stream(const Member& member, const std::function<bool(const char*, std::int64_t)>& sink,
                const core::ShouldStop& should_stop = {}, std::int64_t chunk = 1 << 16) const;

    // The integrity test: reads every member through to its end in directory order, checking
    // its local header (signature and name agree with the directory, and its header and data
    // share no bytes with another member's) and its CRC-32. Returns the name of the first
    // member whose header or CRC-32 check fails, or none when all pass or when stopped. Other
    // failures are thrown as they come: Error(BadData) for data that cannot be unpacked (a
    // corrupt compressed stream, data ending early, impossible sizes, recorded sizes that add
    // up to more than an archive of this size can hold), Error(Unsupported) for a compression
    // method it cannot unpack, Error(Other) for an encrypted member or a read error. It never
    // unpacks more than about a thousand bytes per byte of archive, so its time follows the
    // file's size; `should_stop` is polled at least every 64 KiB.
    std::optional<QString> test(const core::ShouldStop& should_stop = {}) const;

private:
    friend class Writer;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

enum class Method { Stored, Deflated };

// Writes a new archive (replacing a file at `path`). Nothing reaches the disk until `close`,
// which writes the archive under a temporary name in the same folder, renames it over `path` and
// flushes it to the disk, so the caller may move it into its place at once; it throws
// Error(Other) when the archive cannot be written (the old file at `path` then stays);
// a Writer destroyed without `close` discards the archive. Members larger than the classic
// limits use ZIP64. Names are stored in the order the members are added: a plain ASCII name as it
// is, any other as UTF-8 with the language encoding flag set; deflated
// members use the compressor's default level. An archive without members is written as an
// empty archive.
class Writer {
public:
    // Throws Error(Other, ENOENT) when the folder of `path` does not exist.
    explicit Writer(const QString& path);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Adds a file from disk. It is read only when the archive is closed, so it must stay, with
    // this content, until then; a file that cannot be read makes `close` fail.
    // With `mtime` (seconds since 1970) the member carries that time, clamped to 1980-01-02 at
    // the earliest (the oldest date a member can hold).
    void add_file(const QString& name, const QString& source_path, Method method = Method::Deflated,
                  std::optional<std::int64_t> mtime = std::nullopt);
    // Adds bytes; the Writer keeps its own reference to them until it is closed.
    void add_bytes(const QString& name, const QByteArray& data, Method method = Method::Deflated);
    // Adds `member` of the archive `from` under `name`, packed with `method`, with the member's
    // time and external attributes. Its data are unpacked from `from` piece by piece while the
    // archive is written, never held whole, and checked against their CRC-32 and size as they
    // are read (a mismatch makes `close` fail). `from` must stay open until `close`.
    void add_member(const QString& name, const Reader& from, const Member& member, Method method);
    // Writes the archive. Honours injected fsops::Op::Write and Op::Flush faults on `path`.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zipfile
