#pragma once

#include <QString>

// Reading karaoke file names into artist, title, disc id and brand, and the keys by which two
// files count as the same song. Pure text functions: no state, no files, no errors.
namespace names {

struct Parsed {
    QString artist;
    QString title;
    QString discid;
    QString brand;
};

// Reads a file name without its extension. Never fails; what the name does not show is empty.
Parsed parse(const QString& stem);
// The name with download clutter removed and separators made uniform.
QString clean_download(const QString& stem);

// Lower-case ASCII words of a-z and 0-9 separated by single spaces (letters of scripts without
// an ASCII form keep their own, case-folded form). Normalised text normalises to itself.
QString norm(const QString& text);
// One key however an artist is written (word order, commas, case, accents, "the"). Where it
// would be empty, Latin letters without a decomposition take their usual spelling ("Ø" "o",
// "Æ" "ae", "Þ" "th"), so a name made only of them has a key of its own.
QString artist_key(const QString& artist);
// artist_key of the main artist + "|" + the title key. A stored format: only where it would be
// "|" do those letters take their Latin spelling, in both parts.
QString song_key(const QString& artist, const QString& title);
// "Last, First" -> "First Last", "Name, The" -> "The Name"; other text unchanged.
QString unflip(const QString& artist);

}  // namespace names
