#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <utility>
#include <vector>

// The search vocabulary: the built-in tables of the ways people type song requests, the user's
// own shorthand file "My shorthand.txt" in the data folder, and the alternatives map made from
// both. The built-in tables are constant; the alternatives map is process-wide and is replaced
// whole by every index build (never changed in place), so a search on the UI thread always sees
// one whole map together with its phrase limit.
namespace search_words {

// One built-in row: what people type, and what it stands for.
struct Row {
    const char* from;
    const char* to;
};

// Nicknames, initials and short forms of artists -> the artist's full name.
extern const std::array<Row, 288> ARTISTS;
// Initials, remembered fragments and common wrong titles -> the song title.
extern const std::array<Row, 214> SONGS;
// A word in a common misspelled form -> the word written right.
extern const std::array<Row, 258> MISSPELLINGS;
// Two forms that mean the same, used in both directions.
extern const std::array<Row, 60> SAME_AS;
// Filler words a query may hold without their having to match ("karaoke", "the", ...).
// (On Windows, <windows.h> defines a macro of this name: never include both in one file.)
extern const std::array<const char*, 22> OPTIONAL;

// Phrase in search form -> the other ways of saying it, in the order they were added. A list is
// never empty, never holds its own key and never holds a phrase twice.
using Alts = QHash<QString, QStringList>;

// The alternatives map and the word count of its longest key (1 when it has none), always
// replaced together.
struct Vocabulary {
    Alts ALTS;
    int MAX_PHRASE = 1;
};

// The shorthand file's name, directly in the data folder.
inline constexpr char SHORTHAND_NAME[] = "My shorthand.txt";
// The most of the shorthand file that is read. A hand-kept file of nicknames is a few kilobytes;
// anything past this is ignored (the line cut by the limit too), so a huge or runaway file can
// neither stall an index build nor fill memory.
inline constexpr qint64 SHORTHAND_MAX_BYTES = 1024 * 1024;

// "My shorthand.txt" in the data folder, or the empty text when the data folder can't be had.
QString shorthand_path();

// The (short form, long form) pairs of the shorthand file at `path`, in file order, as written
// (not yet normalized). A line counts when it holds "=" and its first character that is not a
// blank or tab is not "#"; it is cut at its first "=". A byte-order mark is skipped; lines may
// end in LF, CR LF or CR. Reading stops quietly at the first trouble (missing file, read error,
// bytes that are not UTF-8, the size limit): what was read before it is kept. Never fails.
std::vector<std::pair<QString, QString>> read_shorthand(const QString& path);

// Adds the alternative `b` to the phrase `a` in `alts`, both put in search form first; does
// nothing when either is empty, the two are equal or `b` is already listed for `a`.
void add_alt(Alts& alts, const QString& a, const QString& b);

// The alternatives map from the built-in tables (ARTISTS, SONGS, MISSPELLINGS in table order,
// then SAME_AS both ways) followed by the shorthand file at `path` (none when empty). Never fails.
Alts load_alts(const QString& path);
// The same with the data folder's shorthand file.
Alts load_alts();

// The word count of the longest key of `alts`, 1 when it has none.
int max_phrase(const Alts& alts);

// The process-wide vocabulary. The first call makes it from the built-in tables and the
// shorthand file. The pair returned stays whole and unchanged for as long as the caller holds
// it, whatever builds do meanwhile. Any thread.
std::shared_ptr<const Vocabulary> vocabulary();
// Makes a fresh vocabulary (re-reading the shorthand file) and puts it in place of the current
// one in a single step. Called at the start of every index build, on the build's thread.
void reload();
// Puts `vocabulary` in place of the current one (for tests that need a small, known map).
void install(std::shared_ptr<const Vocabulary> vocabulary);

// The starter text of the shorthand file: four comment lines, each ended by `line_end`.
QByteArray starter_text(const char* line_end);
// Writes the starter file into `folder` when nothing named "My shorthand.txt" is there yet; an
// existing file, even an empty one, is never touched. Failures are ignored (the program goes on
// without the file). Returns whether it wrote the file. Called by the main window at start-up.
bool write_starter(const QString& folder);

}  // namespace search_words
