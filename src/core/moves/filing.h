#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/base/error.h"
#include "core/base/progress.h"

namespace db {
class Connection;
}

// The filing rules: the user's naming pattern rendered into file names, the rename preview with
// its reasons, and carrying a preview out through the journal. Renames never change a file's
// folder.
namespace filing {

// A pattern that names an unknown token, holds an empty or numbered placeholder or an unmatched
// brace. Callers that take a pattern from the user catch it and show no preview.
class PatternError : public core::Error {
public:
    explicit PatternError(const QString& message) : core::Error(0, message) {}
};

// The token names, in order.
extern const QStringList TOKENS;
// Brand name -> short code.
const QHash<QString, QString>& CODES();
// Ready-made patterns, label -> pattern, in the order the Filing-rules page lists them.
const std::vector<std::pair<QString, QString>>& PRESETS();

// Song parts: text keys to text values (artist, title, discid, brand …; other keys ignored).
using Meta = std::map<QString, QString>;

// The file name the rules give the song, followed by `ext`; none when the parts are not enough
// to rename it safely (no title; no artist while the pattern has "{artist}"; nothing left after
// cleaning; a name Windows reserves for devices; a name longer than a file name may be). The
// name holds single spaces only, so reading it again gives the parts that render it again.
// Throws PatternError for an invalid pattern or missing `pattern`. Pure; any thread.
std::optional<QString> render(const Meta& meta, const config::Json& rules, const QString& ext);

// The name `renamed` the rules give the file `name` in `folder`, made to keep the file's kind:
// where the folder holds no karaoke word (kinds::KARAOKE_WORDS, which the kind test reads in the
// path), a new name that lost the karaoke words of the old one gets " [Karaoke]" after its stem,
// and a new name that would bring in a karaoke word the old one lacked is none (the file keeps
// its name), as is a marked name too long for a file name. Otherwise `renamed` as it is. Pure.
std::optional<QString> keep_kind(const QString& folder, const QString& name,
                                 const QString& renamed);

// `s` with the case rule "upper", "title" or anything else (unchanged). Title case capitalises
// each word's first letter, past any opening brackets and quotes ("(Live)" stays), and lowers
// the rest; a word written all in capitals is kept.
QString apply_case(const QString& s, const QString& mode);

// One proposed rename.
struct Rename {
    QString path;
    QString dst;
    QString why;
};

// Every rename the rules would make in the library index (files not "broken" and not ".cdg"),
// with a reason each: only names that change and keep the file's kind (`keep_kind`), never onto
// an existing file or one claimed by an earlier row, and never where the lyrics partner's new
// name is taken. `where`, when given, keeps the rows of that folder and the folders inside it.
// `limit` > 0 reads at most that many rows; 0 reads the whole index. Reads only. Throws
// PatternError for an invalid pattern. `should_stop` is polled every few hundred rows; a stop
// returns what was found so far.
std::vector<Rename> preview_why(db::Connection& con, const config::Json& rules,
                                const QString& where = {}, qint64 limit = 0,
                                const core::ShouldStop& should_stop = {});
std::vector<std::pair<QString, QString>> preview(db::Connection& con, const config::Json& rules,
                                                 const QString& where = {}, qint64 limit = 0);
// How many renames `preview_why` would list for the whole index, without keeping them.
std::int64_t count_renames(db::Connection& con, const config::Json& rules, qint64 limit = 0);

// Artist key -> the library's most frequent spelling without a comma (the first met on a tie).
QHash<QString, QString> artist_spellings(db::Connection& con);

// The reason for renaming the file name `old_name` to `new_name`.
QString why(const QString& old_name, const QString& new_name, const Meta& meta, bool flipped,
            bool comma);

// Carries out a rename plan in one journal batch of kind "rename" with `label`: each file, and
// its lyrics file of the same name (".cdg" or ".CDG"), moved to one free name ("rename" and
// "rename (lyrics partner)" notes), in groups of moves (see journal::Group).
// `progress(n, items, name)` as each item joins a group; `should_stop` before each item, the
// moves of a group already begun all made. Returns the batch id. Runs on a job thread with its
// own connection.
QString apply(db::Connection& con, const std::vector<std::pair<QString, QString>>& plan,
              const QString& label = QStringLiteral("Rename"), const core::Progress& progress = {},
              const core::ShouldStop& should_stop = {});

// The lyrics file beside `path` with the same stem (".cdg", then ".CDG"), or none.
std::optional<QString> lyrics_partner(const QString& path);

}  // namespace filing
