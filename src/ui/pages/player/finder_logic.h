#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/paths.h"
#include "core/library/kinds.h"
#include "core/library/search.h"

namespace db {
class Connection;
}

// The Library tab's search as plain functions: what the typed text asks for, which songs and
// files answer it from the search index, the A-Z list or the per-kind catalog, and the note
// under the box. No widget; the tab runs these on a job's thread on every keystroke.
namespace player {

// The kind keys, in button order.
inline const QStringList KINDS{QStringLiteral("all"), QStringLiteral("audio"),
                               QStringLiteral("video"), QStringLiteral("karaoke")};

// The search text taken apart: "*.ext" filters (lower case with the dot, sorted, each once)
// and the other words, trimmed.
struct Query {
    QStringList exts;
    QString words;
};
Query parse_query(const QString& text);

// What decides whether one file is karaoke besides its own name: the user's choices (case-folded
// path -> "karaoke" / "not-karaoke") and the pair keys (halves::key) of the library's ".cdg"
// files.
struct KaraokeTest {
    QHash<QString, QString> overrides;
    QSet<QString> cdg_stems;
    paths::Style style = paths::host_style();
    // What the test says of every file of one index before the user's choices, by file number
    // (search::Song::first_file), when it was worked out ahead (`automatic_marks`); read only
    // for songs of that index.
    std::shared_ptr<const std::vector<bool>> automatic;

    bool is_karaoke(const QString& path, const QString& brand, const QString& discid) const;
    // The same for the file `f`, the `n`th of `song`, read from `automatic` when it is there.
    bool is_karaoke(const search::SongRef& song, size_t n, const search::File& f) const;
    // The same for the `n`th file of `song`, whose mark `automatic` holds: its path is read
    // only when the user made choices.
    bool is_karaoke(const search::SongRef& song, size_t n) const;
    // "video" and "audio" by extension and not karaoke, "karaoke" by the test, anything else true.
    bool kind_ok(const QString& kind, const QString& path, const QString& brand,
                 const QString& discid) const;
};

// What `test` says of every file of `songs` (by file number, see search::Song::first_file),
// leaving the user's choices out. Any thread.
std::vector<bool> automatic_marks(const search::SongMap& songs, const KaraokeTest& test);

// What picking one version of a song and marking its row reads of every file of one index, by
// file number (search::Song::first_file), worked out once per index: a keystroke's search then
// makes the texts of the rows it lists and no others.
struct FileFacts {
    struct Fact {
        std::uint32_t path_size = 0;  // in UTF-16 units
        std::uint8_t rank = 0;        // playlists::version_rank of the file's extension
        bool video = false;           // by the extension of its path (config::VIDEO_EXTS)
        bool audio = false;           // the same by config::AUDIO_EXTS
    };
    std::vector<Fact> files;
};
// The facts of every file of `songs`. Any thread.
FileFacts file_facts(const search::SongMap& songs);

// The pair keys (halves::key) of the `files` rows with the extension ".cdg" (any case). Reads
// only. A key also in `reuse` (the set in hand) shares its text.
QSet<QString> cdg_stems(db::Connection& con, paths::Style style = paths::host_style(),
                        const QSet<QString>& reuse = {});

// The first `most` songs of `songs` in A-Z order of lower-cased artist, then title (code point by
// code point); equal keys keep the index's order.
std::vector<search::SongRef> az_list(const search::SongMap& songs, int most = 2000);

// The result of one search: the rows to list (label, path, karaoke) and the note.
struct Found {
    QList<kinds::Row> rows;
    QString note;
};

// Limits of one search.
inline constexpr int kAskIndex = 3000;   // songs asked of the index
inline constexpr int kIndexRows = 2000;  // rows collected from them
inline constexpr int kAzRows = 300;      // rows collected from the A-Z list
inline constexpr int kShown = 2500;      // items put into the list

// Index and A-Z mode: one version of each song among its files that pass the filter and the kind.
// `az` true gives the A-Z note and limit.
Found from_songs(const std::vector<search::SongRef>& songs, const Query& query, const QString& kind,
                 const KaraokeTest& test, bool az);
// Catalog mode: every file of the kind (or of the filter's extensions within the kind).
Found from_catalog(const kinds::Catalog& catalog, const Query& query, const QString& kind);
// Which mode a query takes: true when the catalog answers it (no words, and a filter or a kind
// other than "all").
bool catalog_mode(const Query& query, const QString& kind);

// One search as a job's thread works it out. What it reads is its own copy (the lists share
// their texts with the page's and stay as they are while the page changes its own) or never
// changes once made (the A-Z list, the index).
struct Ask {
    Query query;
    QString kind;
    KaraokeTest test;
    bool by_catalog = false;                                 // catalog mode (see `catalog_mode`)
    kinds::Catalog catalog;                                  // read in catalog mode
    std::shared_ptr<const std::vector<search::SongRef>> az;  // read when there are no words
    std::shared_ptr<const search::Index> index;              // asked for the words
    // Of the index whose files `test.automatic` marks; read for its songs alone.
    std::shared_ptr<const FileFacts> facts;
};

// One row of the results list: its item text (see `item_text`) and its path, put together only
// when they are read, so a search makes no text for the rows nobody looks at. A row holds the
// song record or catalog row it is made of, and reads the same from any thread.
class ListedRow {
public:
    ListedRow() = default;
    // A row of this text and path.
    ListedRow(QString text, QString path);
    // The version `file` of `song` (its number among the song's files): its mark, then "artist -
    // title" or the title alone, and that file's path (`path` when it is in hand already).
    static ListedRow of_song(search::SongRef song, size_t file, bool video, bool karaoke,
                             QString path = {});
    // A catalog row: its mark and label (see `item_text`) and its path.
    static ListedRow of_file(const kinds::Row& row);

    QString text() const;
    QString path() const;

private:
    enum class Made : std::uint8_t { ready, song, file };
    Made made_ = Made::ready;
    bool video_ = false;
    bool karaoke_ = false;
    std::uint32_t file_ = 0;
    search::SongRef song_;
    QString text_;  // the whole text (ready) or the label (file); empty for a song
    QString path_;  // empty for a song whose path is read from it
};

// What the results list shows for one search: at most `kShown` rows, in order, and the note.
struct Listing {
    std::vector<ListedRow> rows;
    QString note;
};

// The listing that answers `ask`. Any thread.
Listing answer(const Ask& ask);

// The mark and label of a result item: "🎬  " for a video, "🎤  " for karaoke, else "♪  ".
QString item_text(const kinds::Row& row);

// The note after the user re-filed `n` songs under `kind` (empty: back to automatic).
QString override_note(int n, const QString& kind);

}  // namespace player
