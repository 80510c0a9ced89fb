#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "core/base/error.h"

namespace db {
class Connection;
}

// MP3+CDG pairs: the halves that lost their partner, the loose pairs that could be zipped and
// the zips that could be unpacked, and the two repairs. A repair only adds new files, each
// written as "<target>.part", checked, and then renamed to a free name; it never moves, renames
// or deletes an existing library file (retiring the old files is the caller's, through the
// journal).
namespace pairs {

// A repair that could not be made; the message is the whole sentence the user sees.
class IoError : public core::Error {
public:
    explicit IoError(const QString& message) : core::Error(0, message) {}
};

// The music extensions of a pair, in order of preference.
extern const QStringList AUDIO;

struct Found {
    QStringList no_cdg;                              // MP3s without CD+G in a folder that has some
    QStringList no_mp3;                              // CD+G files without music
    std::vector<std::pair<QString, QString>> loose;  // (music, CD+G)
    QStringList zips;                                // zips not marked broken
};

// Reads the index with one query; touches no file. Lists are ordered by lower-case path.
Found find(db::Connection& con);

// Zips the pair into a new zip beside the music file, named after it (a free name): the music
// stored, the CD+G deflated, both under the zip's own name, with their files' times. Returns
// the zip's path. The sources are only read. Throws IoError("the new zip didn't check out") when
// the archive fails its test; other failures (a source gone, disk full) as their own errors. On
// every failure the ".part" file this call made is removed.
QString zip_pair(const QString& music, const QString& cdg);

// Unpacks the music and CD+G members of the zip beside it, all under one free name taken from
// the zip's own. Returns the new files in member order. Throws IoError("this zip isn't a music +
// CDG pair") before writing anything; IoError("a file didn't come out whole") when a member
// comes out with another size than recorded (unpacking stops as soon as it writes more);
// zipfile::Error for a damaged archive. The current member's ".part" file is always removed;
// members placed before a failure stay.
QStringList unzip(const QString& zip);

// `path` when nothing exists there, else the first free "stem (n).ext".
QString free_path(const QString& path);

}  // namespace pairs
