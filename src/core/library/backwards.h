#pragma once

#include <QSet>
#include <QString>

namespace db {
class Connection;
}

// Finds, in a library whose files are named "Artist - Title", the files named the other way
// round. The library itself is the evidence: no list of artists is needed.
namespace backwards {

// How many other considered files must carry the title-spot text as their artist.
inline constexpr int MIN_ARTIST_SONGS = 3;

// The paths, exactly as stored in `files`, of files whose title spot holds the artist of at
// least MIN_ARTIST_SONGS other files while their artist spot is the artist of no other file.
// Considered files are those not "broken", not ".cdg", with both artist and title. Only reads;
// a database error reaches the caller. The result is kept for the whole process (all threads)
// and returned again, without reading the rows, while the table's row count, total path length
// and newest mtime stay the same. Runs on any thread with that thread's own connection.
QSet<QString> detect(db::Connection& con);

}  // namespace backwards
