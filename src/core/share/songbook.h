#pragma once

#include <QHash>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/progress.h"

namespace db {
class Connection;
}

// The printable songbook (a PDF) and the offline songbook web page, both made from one list of
// the library's songs. Reads the library index, never changes it; writes only the output files.
namespace songbook {

// One song as singers read it: (artist, title). The artist may be empty.
using Song = std::pair<QString, QString>;
using Songs = std::vector<Song>;

// Thrown by `write_pdf` when it was stopped; its message is "stopped". Nothing was written.
class Stopped : public core::Error {
public:
    Stopped() : core::Error(0, QStringLiteral("stopped")) {}
};

// The songs of the library, one per song key, A to Z by artist then title (sort keys, stable).
// Broken files and files without a title are left out; with `karaoke_only` only karaoke files
// (by `overrides`: case-folded path -> "karaoke" / "not-karaoke", else by extension, brand,
// disc id, karaoke words in the path, or an ".mp3" with a ".cdg" partner). Two queries on `con`
// (the calling thread's connection); database errors reach the caller.
Songs collect(db::Connection& con, const QHash<QString, QString>& overrides = {},
              bool karaoke_only = true);

// A title without bracketed karaoke tags and a trailing "- karaoke"; white space tidied.
QString clean_title(const QString& title);
// The songbook's sort key: trimmed, lower case, a leading "the " cut, digit runs zero-filled to
// six digits. Compared by code point.
QString sort_key(const QString& text);
// The group letter of a name or title in the PDF: the first character of its sort key upper-
// cased when it is a letter of any alphabet, else "#".
QString letter(const QString& text);

// One row of a PDF listing: kind "letter", "head" or "item"; `sub` is the artist of a by-title
// song line (empty when the song has none) and absent everywhere else.
struct Row {
    QString kind;
    QString text;
    std::optional<QString> sub;
    bool operator==(const Row&) const = default;
};
// The rows of the listing by artist ("Unknown artist" for an empty artist), in `songs` order.
std::vector<Row> artist_rows(const Songs& songs);
// The rows of the listing by title: songs ordered by (title key, artist key), stable.
std::vector<Row> title_rows(const Songs& songs);

// Writes the songbook PDF (Letter, cover plus the asked listings) to `path` + ".part" and moves
// it over `path` only when complete; returns the number of pages, the cover counted. A non-empty
// `link` puts its QR code on the cover; it is encoded before any file is made, so a link too
// long for a code throws qr::Error with nothing written. On a stop throws `Stopped`; on any
// failure the ".part" file is removed and `path` keeps its earlier content. `progress` gets
// (lines drawn, lines in the whole book, label) every 500 song lines. Runs on the calling
// thread, which needs a Gui application for the fonts.
int write_pdf(const QString& path, const Songs& songs, const QString& title,
              const QString& subtitle = {}, const QString& link = {}, bool by_artist = true,
              bool by_title = true, const core::Progress& progress = {},
              const core::ShouldStop& should_stop = {});

// The web page's song data: a compact JSON array of [artist, title] pairs in which "<", ">",
// "&", U+2028 and U+2029 are written as \u escapes, so no song text can end or open markup
// inside the page's script.
QByteArray song_data(const Songs& songs);
// The whole web page for `songs`, the placeholders filled in one pass (a filled-in text is
// never searched for placeholders again). `date` is the month and year shown in the footer.
QByteArray html_page(const Songs& songs, const QString& title, const QString& subtitle,
                     const QString& date);
// Writes the web page to `path` through a temporary file (removed on failure); an existing page
// is replaced in one step.
void write_html(const QString& path, const Songs& songs, const QString& title,
                const QString& subtitle = {});

// `n` with "," between groups of three digits, whatever the locale.
QString grouped(std::int64_t n);

}  // namespace songbook
