#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/base/paths.h"

namespace db {
class Connection;
}

// Playlist files for other karaoke and DJ programs and media players: writing them in five
// formats, reading them back from any program, finding songs that moved since, and choosing
// which copy of a song goes into a playlist. Plain functions with no state; `write` and `read`
// touch only the playlist file, `repair` only reads the library database and tests the disk.
// Paths are in the style given (the host's by default): the Windows rules are exercised on any
// host by passing paths::Style::Windows.
namespace playlists {

// One song of a playlist, in playlist order. `write` reads path, artist and title; `read` fills
// path and title; `repair` adds new_path and how.
struct Entry {
    QString path;
    QString artist;                   // empty: no artist
    std::optional<QString> title;     // empty or none: no title (none only from XSPF)
    std::optional<QString> new_path;  // where the song is now; none when it was not found
    QString how;                      // one of the texts below, after `repair`
};

struct Format {
    const char* key;
    const char* label;
    const char* ext;
};
// The five formats in the order save dialogs offer them; the first is the default.
extern const std::array<Format, 5> FORMATS;
// The extensions `read` understands (a song list is written only).
extern const std::array<const char*, 4> READABLE;

// What `repair` found, word for word as the playlist page shows it.
inline constexpr const char* OK = "ok";
inline constexpr const char* BY_JOURNAL = "renamed or moved by this app";
inline constexpr const char* BY_NAME = "same file, found in another folder";
inline constexpr const char* BY_SONG = "same song, found by artist and title";
inline constexpr const char* NOT_FOUND = "not found in your library";

// A playlist could not be written or read; the message is a sentence for the user.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// Largest playlist file `read` takes; a bigger one fails with a plain message.
inline constexpr qint64 kMaxPlaylistBytes = 32ll << 20;

// The filter line of a save dialog: "<label> (*<ext>)" for each format in FORMATS order, joined
// by ";;".
QString save_filters();
// The format of the filter chosen in a save dialog (the first whose label `selected` starts
// with); null when none matches.
const Format* chosen_format(const QString& selected);

// The format key for a file name from its extension (any letter case); "m3u8" for any other.
QString fmt_for(const QString& path);

// The one-line name of an entry: "Artist - Title", the title alone, or the file name without
// its extension standing in for a missing title. Line boundaries become spaces.
QString label(const Entry& entry, paths::Style style = paths::host_style());

// The path written for a song in M3U, M3U8 and PLS: relative to `base` when `relative` is set
// and the song lies on the same drive at most two folders up, else the song's own path.
QString rel(const QString& p, const QString& base, bool relative,
            paths::Style style = paths::host_style());

// The file URL XSPF writes for a song: "file:///" + the absolute path with "/" separators,
// percent-encoded; a network song keeps its host ("file://nas/share/a.mp3").
QString file_url(const QString& path, paths::Style style = paths::host_style());

// The character encoding of a text playlist (M3U, M3U8, PLS) as `read` found it, so that a
// playlist written back keeps the encoding its other readers expect.
enum class Encoding { Utf8, Utf8Bom, Cp1252, Latin1 };

// The file content of a playlist in format `fmt`, and the labels of the songs it had to leave out
// (characters its encoding cannot hold). M3U, M3U8 and PLS are written in `encoding` when one is
// given, else "m3u" in Windows-1252 and the others in UTF-8 without a byte-order mark; XSPF and
// the song list have an encoding of their own. Throws Error for an unknown format key.
QByteArray build(const QString& path, const std::vector<Entry>& items, const QString& fmt,
                 bool relative, QStringList* left_out, paths::Style style = paths::host_style(),
                 std::optional<Encoding> encoding = std::nullopt);

// Writes the playlist file `path` in format `fmt` (empty: fmt_for(path)) through a temporary
// `path` + ".<6 hex digits>.orvtmp" that is flushed to the disk and renamed over `path` in one
// step, so a failed save or a power cut leaves an older playlist whole. Returns the
// labels of the songs left out (see `build`). Throws Error for an unknown format or when the
// temporary file cannot be made or written, fsops::Error when it cannot reach the disk or take
// the name. Any thread.
QStringList write(const QString& path, const std::vector<Entry>& items, const QString& fmt = {},
                  bool relative = false, paths::Style style = paths::host_style(),
                  std::optional<Encoding> encoding = std::nullopt);
// The same, with each temporary name recorded with journal::making on `con` before the file is
// made and forgotten once it is renamed or removed, so that a kill leaves no temporary behind
// once the start-up recovery has run (a playlist may lie outside the library folders, where no
// sweep would look). The calling thread's connection, with no transaction open.
QStringList write(db::Connection& con, const QString& path, const std::vector<Entry>& items,
                  const QString& fmt = {}, bool relative = false,
                  paths::Style style = paths::host_style(),
                  std::optional<Encoding> encoding = std::nullopt);

// Strict UTF-8 (one leading byte-order mark dropped), else strict Windows-1252, else Latin-1;
// `found`, when given, is set to the one that was used.
QString decode(const QByteArray& raw, Encoding* found = nullptr);

// One song reference of a playlist resolved against the playlist's folder `base` and normalised:
// quotes and white space stripped, file URLs turned into paths (a URL's host other than
// "localhost" gives a network path), relative references joined to `base`.
QString resolve(const QString& p, const QString& base, paths::Style style = paths::host_style());

// The songs of a playlist file in order, parsed by its extension (".xspf", ".pls", anything else
// as M3U). Web links and comments give no entry. Throws Error when the file cannot be read, is
// larger than kMaxPlaylistBytes, or (XSPF) is not well-formed XML. `found`, when given, is set
// to the encoding the file was read in (UTF-8 for XSPF). Any thread.
std::vector<Entry> read(const QString& path, paths::Style style = paths::host_style(),
                        Encoding* found = nullptr);
// The same for content already in memory; `path` names the playlist (its extension and folder).
std::vector<Entry> parse(const QString& path, const QByteArray& raw,
                         paths::Style style = paths::host_style(), Encoding* found = nullptr);

// Whether a path names an existing file or folder. Test seam for `repair`.
using Exists = std::function<bool(const QString&)>;

// Finds where the songs of a playlist are now and fills new_path and how of every entry, in place:
// the entry's own path when it exists; else the end of the move journal's walk from it (the
// newest row of each source decides; an undone move, a move into Quarantine or 20 hops end it);
// else the first library file of the same name; else an existing library file of the same song,
// one with the entry's extension first. A network path outside `roots` (the library folders) is
// never probed and counts as missing, as do device paths. Reads the `journal`, `batches` and
// `files` tables in three queries; writes nothing. Database errors reach the caller before any
// entry is touched. Calling thread.
void repair(db::Connection& con, std::vector<Entry>& entries, const QStringList& roots = {},
            paths::Style style = paths::host_style(), const Exists& exists = {});

// A copy of a song in the library, as the search index holds it.
struct FileRecord {
    QString path;
    QString ext;  // lower case with its dot
};
// The copy that goes into a playlist: a video (".mp4", ".mkv"), then a zip, then an MP3, then
// anything else; the shortest path breaks ties, then list order. `files` must not be empty.
const FileRecord& pick_version(const std::vector<FileRecord>& files);
// The place of a copy with the extension `ext` (lower case with its dot) in that order: 0 for a
// video, 1 for a zip, 2 for an MP3, 3 for anything else.
int version_rank(const QString& ext);

}  // namespace playlists
