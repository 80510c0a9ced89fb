#pragma once

// The scan's own tables of what the index knew before the scan, shared by the scanner's files
// and its tests; nothing else includes it.

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "platform/listing.h"

namespace scanner {

// What the index knew of a path before this scan. The path itself is kept by the PathTable
// (`PathTable::path`).
struct Known {
    std::int64_t rowid = 0;
    std::int64_t size = 0;
    double mtime = 0;
    platform::FileId id;     // the stored identity on the drive; {0, 0}: none stored
    std::uint32_t root = 0;  // which of the stored `root` values the row has
    // The stored verdict of an opened row that is not a plain "ok" (such rows are checked again
    // each scan): its number + 1 in the scan's list of stored verdicts; 0: none kept.
    std::uint32_t verdict = 0;
    bool has_deep_at = false;
    bool ok = false;    // stored status is "ok"
    bool seen = false;  // met by this scan
    // Where the table keeps the stored path as UTF-8: block, offset and length in bytes.
    std::uint32_t path_block = 0;
    std::uint32_t path_at = 0;
    std::uint32_t path_bytes = 0;
};

// Whether a listed file is the same as the stored one (same size, time less than 0.001 s off).
bool same_file(const Known& known, std::int64_t size, double mtime);
// Whether a listed file needs no new verdict in this scan (`zip`: its extension is ".zip").
bool unchanged(const Known& known, std::int64_t size, double mtime, bool deep, bool zip);

// The paths the index knows, looked up as places on disk: exact text in the POSIX style; in the
// Windows style folded, so "D:\Karaoke\A.mp3" and "d:\karaoke\a.MP3" are one file. The first
// spelling met (stored, else listed in this run) is the one rows keep. Paths are kept as UTF-8
// in large blocks, so a table of a whole library costs little more than its text.
class PathTable {
public:
    explicit PathTable(paths::Style style = paths::host_style()) : style_(style) {}

    void reserve(std::size_t rows);
    // Adds a stored row under `path` (UTF-8 as stored, or text).
    void add_stored(std::string_view path, Known known);
    void add_stored(const QString& path, Known known);
    // Takes `text` (stored paths as UTF-8, one after another) as a block of the table's own, so
    // that rows can be added from it without copying their paths; returns its number.
    std::uint32_t adopt(std::string&& text);
    // Adds a stored row whose path is `bytes` bytes at `at` of the adopted block `block`, `hash`
    // being `hash_of` of that path. The POSIX style only, where a path is its own key.
    void add_adopted(std::uint32_t block, std::uint32_t at, std::uint32_t bytes, Known known,
                     std::uint64_t hash);
    // The hash of a key as the table places it.
    static std::uint64_t hash_of(std::string_view key);
    // The stored path of a row of this table, exactly as stored.
    QString path(const Known& known) const;
    // The stored record of a listed path, or null. The pointer stays valid until the next
    // `add_stored`.
    const Known* find(const QString& listed) const;
    Known* find(const QString& listed) {
        return const_cast<Known*>(static_cast<const PathTable*>(this)->find(listed));
    }
    // The key a row for `listed` must use: the stored spelling, else the first spelling listed
    // in this run, else `listed` itself (which is then remembered).
    QString key_for(const QString& listed);
    std::size_t size() const { return rows_.size(); }
    // Whether two spellings can name one path (the Windows style); in the POSIX style a listed
    // path is its own key.
    bool folds() const { return style_ != paths::Style::Posix; }
    const std::vector<Known>& rows() const { return rows_; }

private:
    // An open-addressing table over `rows_`: each slot holds a row's index + 1 (0: empty) and
    // the high half of its key's hash, so that a probe rarely touches a row that isn't it.
    struct Slot {
        std::uint32_t index = 0;
        std::uint32_t check = 0;
    };
    // A text kept in `blocks_`.
    struct Ref {
        std::uint32_t block = 0;
        std::uint32_t at = 0;
        std::uint32_t bytes = 0;
    };
    Ref keep(std::string_view text);
    std::string_view text(const Ref& ref) const;
    QByteArray key_bytes(const QString& path) const;
    std::string_view key_of(std::size_t row) const;
    void place(std::size_t row, std::uint64_t hash);

    paths::Style style_;
    std::vector<Known> rows_;
    std::vector<Ref> keys_;  // folded keys, Windows style only (POSIX keys are the paths)
    std::vector<std::string> blocks_;
    std::vector<Slot> slots_;
    QHash<QString, QString> listed_;  // folded -> spelling (Windows style only)
};

// The spelling a scan walks `root` in: the first of `stored_roots` (the `root` values already
// in the index) or `earlier` (roots walked before in this run) that is the same place, else
// `root` as given.
QString walk_spelling(const QString& root, const QStringList& stored_roots,
                      const QStringList& earlier, paths::Style style = paths::host_style());
// Every stored `root` value that names the same place as `root` (itself always included).
QStringList root_spellings(const QString& root, const QStringList& stored_roots,
                           paths::Style style = paths::host_style());

}  // namespace scanner
