#pragma once

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

#include <vector>

#include "core/base/paths.h"
#include "core/library/db.h"

// Which files of the library are karaoke, which are music videos and which are plain music,
// for the player's kind buttons and the songbook. Nothing on disk is touched.
namespace kinds {

// Extensions that make a file karaoke by themselves, lower case with their dot.
extern const QStringList KARAOKE_EXTS;
// Words in a path that mark karaoke. Case-sensitive: callers search the lower-cased path.
extern const QRegularExpression KARAOKE_WORDS;

// One listed file: "Artist - Title" (or the title alone; the file name when there is no title),
// its stored path, and whether it counts as karaoke.
struct Row {
    QString label;
    QString path;
    bool is_karaoke = false;
    bool operator==(const Row&) const = default;
};

// The library sorted A to Z by artist and title, split behind the player's buttons. Every row
// of a kind list is also in `all`, in the same order; a row of `all` is in at most one kind list
// (a karaoke ".zip" or a ".mid" that is not karaoke is in `all` only).
struct Catalog {
    QList<Row> all;
    QList<Row> audio;
    QList<Row> video;
    QList<Row> karaoke;
};

// One row of `files` as the catalog reads it.
struct Stored {
    QString path;
    QString artist;
    bool artist_null = false;  // no artist stored (sorts before every artist)
    QString title;
    bool title_null = false;
    bool marked = false;  // has a brand or a disc id
    QString ext;          // as stored; from the path when empty
    bool cdg = false;     // a lyrics file (ext ".cdg" in any letter case)
    bool broken = false;  // status "broken"
};

// The catalog of `rows` (rows in the database's order; ties keep it). Pure: touches no database
// and no file. Broken rows and lyrics files are not listed; a lyrics file marks the MP3 of
// its name in its folder as karaoke, broken or not. `overrides` as for `build_catalog`.
Catalog classify(std::vector<Stored> rows, const QHash<QString, QString>& overrides,
                 paths::Style style = paths::host_style());

// The override map `overrides` (keys case-folded as for `build_catalog`) with each choice carried
// along the moves `moves` that took its file elsewhere ((from, to), oldest first, as
// the journal gives the renames not put back): a choice made for a file's old path holds
// for the path it has now, where a choice of its own wins. A choice stays with a path that
// holds a file again (`still_there`, asked only of the paths a choice would leave), which came
// there after the move. Undoing a rename takes its move out of `moves`, so the choice is back
// with the old path. Pure apart from `still_there`.
QHash<QString, QString> follow(const QHash<QString, QString>& overrides,
                               const std::vector<std::pair<QString, QString>>& moves,
                               const std::function<bool(const QString&)>& still_there,
                               paths::Style style = paths::host_style());

// Builds the catalog from one read of the `files` table on the calling thread's connection, each
// row judged as it is read; nothing is written and no file is opened. Broken files and ".cdg" files
// are left out. `overrides` maps a case-folded path (paths::fold in `style`) to the user's choice:
// "karaoke" marks the file karaoke, any other non-empty text marks it not karaoke, an empty
// text leaves it to the automatic test; its keys are folded again here (a caller that wants the
// choices to follow their files through renames passes kind_choices::followed). A database error is
// not caught. A row whose path (and label) equal those of a row of `reuse`, the catalog in hand,
// shares that row's texts rather than holding copies of them.
Catalog build_catalog(db::Connection& con, const QHash<QString, QString>& overrides,
                      paths::Style style = paths::host_style(), const QList<Row>& reuse = {});

}  // namespace kinds
