#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/base/paths.h"

// The two halves of an MP3+G song: a CD+G graphics file and the music file of the same name
// beside it. Every part of the program that asks which file is a song's other half (converting,
// trimming, Disk space, Pair check, the player, the finder's kinds) asks here, so they all agree.
// Names are compared as text, never as a pattern: two files are halves of one song when they lie
// in the same folder, one ends in ".cdg" and the other in a music extension (any letter case),
// and their names without the extension are equal once lower-cased (QString::toLower).
namespace halves {

// The music extensions a CD+G goes with, lower case, in the order a CD+G's music is chosen when
// more than one lies beside it.
const QStringList& music();
// Whether a lower-case extension is ".cdg" or one of music(): a file that has another half.
bool has_half(const QString& ext_lower);

// The text under which the halves of one song meet in a folder: the file name without its
// extension (paths::extension), lower-cased.
QString stem_key(const QString& file_name);
// The text under which the halves of one song meet anywhere: the folder part (before the last
// separator of `style`) as paths::fold compares it, a separator, then stem_key of the name.
QString key(const QString& path, paths::Style style = paths::host_style());

// Finds other halves on the disk, listing each folder at most once however many of its files it
// is asked about (a listing is kept for the finder's life: use one per pass, on one thread).
class Finder {
public:
    // The other half of the file `path`: for a ".cdg" its music file (the first extension of
    // music() that has one), for a music file its ".cdg"; none for other files and when none is
    // there. Only regular files count. Each extension is first tried under the name of `path`
    // with that extension in lower, upper and title case, then looked for in the folder's
    // listing, so "artist - song.cdg" is the half of "Artist - Song.mp3" on any file system;
    // once a folder is listed, only the spellings its listing holds (in any letter case) are
    // tried, so a file made there later is not seen. Returns the path under the spelling it was
    // found by (a listed name as the folder spells it). Reads the disk; never writes.
    std::optional<QString> other_half(const QString& path);

private:
    // Per folder, the names it holds by their stem_key.
    QHash<QString, QHash<QString, QStringList>> listed_;
};

// Finder().other_half(path): one look, nothing kept.
std::optional<QString> other_half(const QString& path);

}  // namespace halves
