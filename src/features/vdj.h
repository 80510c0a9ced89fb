#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/error.h"

// The DJ program's side: its song database "database.xml" is read (never written) in one
// streaming pass, and playlists for it are written as M3U files. Any thread.
namespace vdj {

// A database that is not well-formed XML, declares entities, or cannot be read.
class Error : public core::Error {
public:
    using core::Error::Error;
};

// One song of the database; each field is the attribute's text as stored, "" when missing.
struct Song {
    QString path;    // Song/@FilePath
    QString artist;  // first Tags child's @Author
    QString title;   // its @Title
    QString bpm;     // first Scan child's @Bpm
    QString key;     // its @Key
};

// "<home>\Documents\VirtualDJ\database.xml"; not checked for existence.
QString default_db();

// The largest value the reader takes: far above any real song's, and what bounds the memory one
// hostile value can cost.
constexpr std::int64_t kMaxValueBytes = std::int64_t(4) << 20;

// Calls `on_song` for every Song element (at any depth) in document order of their ends, until
// it returns false. A path that is not an existing regular file gives no songs. Memory stays
// flat whatever the file's size. Throws vdj::Error for a file that is not well-formed XML, has
// entity declarations (an entity bomb is refused, external entities are never loaded), holds a
// value larger than `max_value_bytes`, or cannot be read. A value, tag or comment still being
// read is refused once it is a quarter larger than that (at most a megabyte more), so none is
// ever held whole.
void each_song(const QString& path, const std::function<bool(const Song&)>& on_song,
               std::int64_t max_value_bytes = kMaxValueBytes);

// The songs of the database (`path` empty: the default one), at most `limit` (0: all).
std::vector<Song> read_songs(const QString& path = QString(), std::int64_t limit = 0);

// Writes an M3U playlist ("#EXTM3U", then one path per line, CR LF after every line, UTF-8
// without byte-order mark) through a temporary file and an atomic replace; returns `dest`.
// Throws fsops::Error when it cannot be written.
QString write_m3u(const QStringList& paths, const QString& dest);

}  // namespace vdj
