#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/library/search.h"

// Trends: this week's streaming chart and the built-in bar favourites, checked against the
// user's library, with cover pictures and store links. Every function reads its data files
// afresh; nothing is kept in memory between calls. Network trouble never leaves this module as
// an error: the chart falls back to its cache, a cover lookup gives no cover.
namespace trends {

// ---- Where things live -----------------------------------------------------------------------
QString CACHE();      // "trends_cache.json" in the data folder
QString DISMISSED();  // "trends_dismissed.json"
QString ART_INFO();   // "trends_art.json"
QString ART_DIR();    // "art_cache"
inline constexpr double WEEK = 604800;

struct BarFavorite {
    QString artist, title, note;
};
const std::vector<BarFavorite>& BAR_FAVORITES();

// The https origins of the chart feed and of the music search (a setting of the program; tests
// point them at a local server).
struct Hosts {
    std::string chart = "https://rss.applemarketingtools.com";
    std::string search = "https://itunes.apple.com";
};
void set_hosts(const Hosts& hosts);
Hosts hosts();
// The chart request: chart host + "/api/v2/{region}/music/most-played/{n}/songs.json".
std::string APPLE_URL(const QString& region, int n);
// The search request: search host + "/search?term={q}&entity=song&limit=3&country={region}".
std::string LOOKUP_URL(const std::string& q, const QString& region);

// Test seam: the clock of the chart cache and the report's week (seconds since the epoch).
void set_clock(std::function<double()> now);

// A GET with "User-Agent: VelmoraLibrary/1.0" and a 10-second timeout, its body parsed as
// strict UTF-8 JSON (at most 4 MiB). Throws http::Error or a JSON error; catches nothing.
config::Json get_json(const std::string& url);

// ---- Chart feed ------------------------------------------------------------------------------
struct ChartItem {
    QString artist, title;
    int rank = 0;
    QString art, url;  // https addresses only; "" otherwise
};

// This week's chart and where it came from: "updated today", "cached Mar 05",
// "offline - showing Mar 05" or "offline". Fetches at most once a week per region and size
// unless `force`; members of other charts in the cache file are kept. Job thread.
std::pair<std::vector<ChartItem>, QString> apple_chart(const QString& region = "us", int n = 50,
                                                       bool force = false);

// ---- Owned-song matching ---------------------------------------------------------------------
// What the matching reads of the library: a song by key, and the ranked search.
class SongIndex {
public:
    virtual ~SongIndex() = default;
    virtual search::SongRef song(const QString& key) const = 0;
    virtual std::vector<search::SongRef> search(const QString& query, int limit) const = 0;
};

// The library's own search index as a SongIndex.
class LibraryIndex : public SongIndex {
public:
    explicit LibraryIndex(const search::Index& index) : index_(index) {}
    search::SongRef song(const QString& key) const override { return index_.songs.value(key); }
    std::vector<search::SongRef> search(const QString& query, int limit) const override {
        return index_.search(query, limit);
    }

private:
    const search::Index& index_;
};

// The careful match for a chart entry: the song with the same key, else a searched song with
// the very same title part whose artist part holds the entry's first artist word. Null: none.
search::SongRef owned_song(const SongIndex& index, const QString& artist, const QString& title);
// The loose match for a typed request: the careful match, then with the fields swapped, then
// searches of ever shorter prefixes of the request's words where every word of a song's title
// must be in the request.
search::SongRef owned_loose(const SongIndex& index, const QString& artist, const QString& title);
bool owned(const SongIndex& index, const QString& artist, const QString& title);

// ---- Weekly report ---------------------------------------------------------------------------
struct ReportItem {
    QString artist, title, why, source;
    std::vector<std::pair<QString, QString>> reasons;  // (source, why), first sighting first
    QString art, url;
    bool owned = false;
    QString path;
};

struct Report {
    std::vector<ReportItem> missing;  // at most 25, most reasons first
    std::vector<ReportItem> owned;    // at most 25, in the order met
    int have = 0;
    QString chart_note;
    int checked = 0;
    QString week;  // "Week of Mar 05"
};

// The bar favourites and this week's chart, dismissed songs left out, each song matched once.
// Job thread; reads the chart cache (maybe the network) and the dismissal file.
Report weekly_report(const SongIndex& index, const QString& region = "us", bool force = false);

// The song keys of the dismissal file (empty when it is missing or unreadable).
std::set<QString> dismissed();
// Remembers a song as dismissed for good. An unparsable dismissal file is first set aside as
// "trends_dismissed.json.unreadable". Throws when the file cannot be written. UI thread.
void dismiss(const QString& artist, const QString& title);

// The store links of a song, in menu order: Amazon, iTunes, Karaoke Version, YouTube.
std::vector<std::pair<QString, QString>> find_links(const QString& artist, const QString& title);

// ---- Cover art -------------------------------------------------------------------------------
struct CoverRow {
    QString path, art, url, artist, title;
};
// The row's cover picture file ("" when none) and its link. Job thread; two pages' cover jobs
// may run at once.
std::pair<QString, QString> cover_for(const CoverRow& item);
// The remembered or searched cover of a song: {art, url}, or an empty map.
std::map<std::string, std::string> lookup_art(const QString& artist, const QString& title,
                                              const QString& region = "us");
// The cached picture for an https picture address (its 200-pixel form), fetched once; "". Only
// a body that decodes as a picture is kept; anything else (an error page answered with 200) is
// not stored and is fetched again next time.
QString cover_file(const QString& url);
// The cached copy of the picture inside the user's file at `path`, taken out once; "".
QString embedded_cover(const QString& path);
// The remembered lookups; empty when missing or unreadable.
config::Json art_info();

}  // namespace trends
