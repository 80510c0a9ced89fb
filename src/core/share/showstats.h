#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/config.h"

// Show statistics from the host program's show history: reading every copy of its database
// (read-only), tidying the sung artist and title names, and the figures of one period.
// Computation only: no settings written, no user interface.
namespace showstats {

// A date and time of day in whole seconds, exactly as the host program stored it: a wall-clock
// value without time zone, counted in seconds from 1970-01-01 00:00:00 as if every day had
// 86,400 seconds. Differences are wall-clock differences, so a change to or from summer time
// never moves, drops or doubles a time.
using Moment = std::int64_t;

// The moment of `date` at `h`:`m`:`s`; `date` must be valid.
Moment moment(int year, int month, int day, int h = 0, int m = 0, int s = 0);
// "YYYY-MM-DD HH:MM:SS".
QString format(Moment at);
// The current local date and time as a wall-clock moment.
Moment now_local();

// One song sung at a show.
struct Performance {
    QString singer;  // trimmed, never empty ("Someone" when the history names nobody)
    QString artist;  // may be empty
    QString title;   // not empty when read
    Moment at = 0;
    bool operator==(const Performance&) const = default;
};

// Each performance's texts as small numbers, equal where the figures count two texts as one, so
// that the figures of each period count numbers instead of keying texts again. Made once for a
// list by `index`; ids run from 0 below the matching count.
struct Index {
    std::vector<std::uint32_t> song;     // the title and the artist by `identity`
    std::vector<std::uint32_t> artist;   // the artist by `identity`
    std::vector<std::uint32_t> singer;   // the singer lower-cased
    std::vector<std::uint32_t> regular;  // the singer trimmed and lower-cased
    std::vector<std::uint32_t> name;     // the singer as written
    std::uint32_t songs = 0, artists = 0, singers = 0, regulars = 0, names = 0;
    std::vector<std::uint32_t> nobody;  // `regular` ids of the names never counted as regulars
};
// The index of `perf`, in its order.
Index index(const std::vector<Performance>& perf);

// ---- Reading the history -------------------------------------------------------------------

struct Loaded {
    std::vector<Performance> performances;  // oldest first
    int files = 0;                          // databases whose two queries succeeded
    Index index;                            // of `performances`
};

// Every performance of the databases `keep::host_db_paths(settings)` lists, each counted once
// however many copies hold it (first copy, first row wins), cleaned, artist-less ones resolved,
// oldest first. Each database is opened read-only from its plain path, never written, never
// created, with a 3-second busy timeout; one that cannot be opened or queried is passed over.
// Throws what the path listing throws.
Loaded load(const config::Json& settings);
// As `load`, over the given paths.
Loaded load_paths(const std::vector<QString>& paths);

// A stored `sung_at` text as a moment: "Y-M-D H:M:S", "Y-M-D H:M" or "Y-M-D" (surrounding
// white space ignored, anything after the first 19 characters dropped); nothing otherwise.
std::optional<Moment> parse_time(QStringView at);

// ---- Clean-up of sung names ----------------------------------------------------------------

// One artist or title with tags, disc numbers, site names and stray punctuation removed.
QString tidy(const QString& t);
// The cleaned (artist, title) of one history row; either may be empty.
std::pair<QString, QString> clean_song(const QString& artist, const QString& title);
// The comparison key of a name: lower-case a-z and 0-9 only, "&" read as "and", a leading
// "the " dropped. May be empty (a name in another script, say).
QString key(const QString& s);
// The identity under which names are counted and matched: `key(s)`, or, when that is empty for
// a name that is not, the name in NFKC form case-folded behind a mark no key can hold, so that
// names in other scripts neither vanish into one entry nor meet unrelated ones.
QString identity(const QString& s);
// Gives artist-less performances the artist the rest of the list knows, rewriting `artist` and
// sometimes `title` in place; the list's length and order stay.
void resolve(std::vector<Performance>& perf);

// ---- Statistics of one period --------------------------------------------------------------

struct Period {
    const char* key;
    const char* label;
    std::optional<int> days;  // nothing: no limit
};
inline constexpr std::array<Period, 4> PERIODS = {{{"30", "Last 30 days", 30},
                                                   {"90", "Last 3 months", 90},
                                                   {"365", "Last 12 months", 365},
                                                   {"all", "All time", std::nullopt}}};

// The smallest break between two performances that separates two shows.
inline constexpr Moment NIGHT_GAP = 4 * 3600;

struct SongLabel {
    QString title;
    QString artist;
    bool operator==(const SongLabel&) const = default;
};

template <typename Label>
using Top = std::vector<std::pair<Label, std::int64_t>>;

struct PeriodStats {
    std::int64_t count = 0;
    std::int64_t shows = 0;
    std::int64_t singers = 0;
    std::int64_t per_show = 0;  // count / shows rounded half to even; 0 without shows
    Top<SongLabel> songs;       // at most 25
    Top<QString> artists;       // at most 15
    Top<QString> regulars;      // at most 15, nights sung
    Top<QString> days;          // weekday name ("Monday") to shows begun on it
    std::optional<Moment> first;
    std::optional<Moment> last;
};

// The shows of `perf` in list order: a performance less than NIGHT_GAP after the one before it
// in the list joins that one's show. Each show holds indexes into `perf`.
std::vector<std::vector<std::size_t>> nights(const std::vector<Performance>& perf);

// The figures of the performances at or after `now` less `days` calendar days (all of them for
// nothing or 0); `now` defaults to the current local time. Pure but for the clock.
PeriodStats stats(const std::vector<Performance>& perf, std::optional<int> days,
                  std::optional<Moment> now = std::nullopt);
// The same with `index`, the index of `perf` (one of another list is not used).
PeriodStats stats(const std::vector<Performance>& perf, const Index& index, std::optional<int> days,
                  std::optional<Moment> now = std::nullopt);

// "Title - Artist", or the title alone when the artist is empty.
QString song_label(const SongLabel& item);

}  // namespace showstats
