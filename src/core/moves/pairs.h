#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/base/error.h"

namespace db {
class Connection;
}

// MP3+CDG pairs: the halves that lost their partner, the loose pairs that could be zipped and
// the zips that could be unpacked, and the fixes, each one job of a journal batch of kind
// "quarantine": a loose pair zipped (the zip in, the pair aside), a zip unpacked (the pair in,
// the zip aside), a lone half set aside. New files are written in the Quarantine folder,
// recorded with journal::making before their first byte, checked, and brought into the library
// by journal::exchange in the same planned job that sets the old files aside: after a kill at
// any moment and the start-up recovery, the library holds the old files or the new ones, never
// both and never half, with no file half made, and undoing the batch puts the old ones back.
namespace pairs {

// A fix that could not be made; the message is the whole sentence the user sees.
class IoError : public core::Error {
public:
    explicit IoError(const QString& message) : core::Error(0, message) {}
};

// The music extensions of a pair, in order of preference.
extern const QStringList AUDIO;

struct Found {
    QStringList no_cdg;        // MP3s without CD+G in a folder that has some
    QStringList no_mp3;        // CD+G files without music
    QStringList music_broken;  // those of no_mp3 whose music beside them is marked broken
    std::vector<std::pair<QString, QString>> loose;  // (music, CD+G)
    QStringList zips;                                // zips not marked broken
};

// Reads the index with one query; touches no file. Lists are ordered by lower-case path. The
// halves of a pair are found by the rule of halves::stem_key.
Found find(db::Connection& con);

// The fixes of one run, all in the journal batch `batch`, on the caller's thread with its
// connection. `root` is the library folder a file lies in (its Quarantine folder is the one
// used), or the file's own folder. Every failure throws IoError with a sentence, after which the
// item's files are as they were; a full drive says "There isn't enough free space on the drive
// that holds ..." naming the song's folder. Database errors reach the caller.
class Fixes {
public:
    Fixes(db::Connection& con, config::Json settings, QString batch);

    // Zips the pair into a new zip named after the music file (a free name beside it): the music
    // stored, the CD+G deflated, both under the zip's own name, with their files' times. The zip
    // must pass its test and hold both files whole before it takes its place and the pair goes
    // aside. Returns the zip's path; its index row is written.
    QString zip_pair(const QString& music, const QString& cdg, const QString& root);

    // Unpacks the music and CD+G members of the zip beside it, all under one free name taken
    // from the zip's own (only the members' own names count, never their folders), and sets the
    // zip aside. Refuses "this zip isn't a music + CDG pair" before writing anything, and "a file
    // didn't come out whole" when a member comes out with another size than recorded. Returns the
    // new files in member order; their index rows are written.
    QStringList unzip(const QString& zip, const QString& root);

    // Sets one file aside; IoError("in use or already gone") when it did not reach Quarantine.
    void retire(const QString& path, const QString& root, const QString& why);

private:
    // Keeps the folder names below up to date: an old file gone.
    void gone(const QString& path);

    db::Connection& con_;
    config::Json settings_;
    QString batch_;
    // The lower-case names of each folder touched, listed once and kept up to date (by the
    // journal as new files come in and old ones go), for the file checks of the new files: a
    // folder of a thousand pairs is not listed a thousand times.
    QHash<QString, QSet<QString>> siblings_;
};

}  // namespace pairs
