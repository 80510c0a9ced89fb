#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/progress.h"

// ZIP archives for the backup, the restore, the file checks and every later reader or writer.
// Reading takes only the central directory until a member is read. Member names are as the
// archive holds them: callers check them before using one as a path.
namespace zipfile {

enum class ErrorKind {
    NotZip,       // not a ZIP archive, or its directory is damaged (also: missing file)
    BadData,      // member data that cannot be unpacked, or a CRC-32 mismatch
    Unsupported,  // a compression or encryption method the reader does not support
    Other,        // anything else (no room, no access ...)
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const QString& message);
    ErrorKind kind() const { return kind_; }
    QString text() const;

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
    bool is_dir = false;  // name ends in "/"
};

class Reader {
public:
    // Opens the archive and reads its central directory; throws Error(NotZip ...) when the
    // file is missing, is no ZIP archive or has a damaged directory.
    explicit Reader(const QString& path);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Members in central-directory order.
    const std::vector<Member>& members() const;
    // The first member named exactly `name`, or none.
    std::optional<Member> find(const QString& name) const;

    // Unpacks a whole member, checking its CRC-32. Throws Error(BadData) on damaged data or a
    // CRC mismatch, Error(Unsupported) for methods it cannot unpack. `max_size` bounds what
    // is read: a member larger than that throws Error(Other).
    QByteArray read(const Member& member, std::uint64_t max_size = 512ull << 20) const;

    // Streams a member through `sink` in pieces of at most `chunk` bytes, checking its CRC-32
    // at the end. Stops early, returning false, when `should_stop` answers true (polled between
    // pieces) or `sink` returns false; returns true when the member was read whole.
    bool stream(const Member& member, const std::function<bool(const char*, std::int64_t)>& sink,
                const core::ShouldStop& should_stop = {}, std::int64_t chunk = 1 << 16) const;

    // Reads every member through to its end in directory order, checking headers and CRC-32s.
    // Returns the name of the first member that fails, or none when all pass. Throws Error
    // only for failures that concern the archive as a whole. Returns none when stopped.
    std::optional<QString> test(const core::ShouldStop& should_stop = {}) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

enum class Method { Stored, Deflated };

// Writes a new archive (replacing a file at `path`). Nothing reaches the disk until `close`,
// which throws Error when the archive cannot be written; a Writer destroyed without `close`
// discards the archive. Members larger than the classic limits use ZIP64.
class Writer {
public:
    explicit Writer(const QString& path);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Adds a file from disk; it is read when the archive is closed, so it must stay until then.
    void add_file(const QString& name, const QString& source_path, Method method = Method::Deflated);
    void add_bytes(const QString& name, const QByteArray& data, Method method = Method::Deflated);
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zipfile
