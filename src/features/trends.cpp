/*
 * Builds a weekly list of popular songs, split into those the library holds and those it lacks,
 * and finds cover pictures for them. weekly_report feeds a fixed list and then the chart from
 * apple_chart through owned_song, leaving out dismissed keys. Covers come from cover_for, which
 * tries the song file's own picture, then a known address, then a search. Chart, dismissals and
 * lookup answers are kept as JSON through datafile, pictures as files in ART_DIR. The host
 * settings and the clock share one mutex, while the remembered lookups and the picture targets
 * have locks of their own.
 */
#include "features/trends.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "core/base/fsops.h"
#include "core/library/names.h"
#include "core/net/http.h"
#include "features/datafile.h"
#include "platform/native.h"

namespace trends {
namespace {

using Json = config::Json;

// Guards current_hosts and clock_fn, which can be replaced while other threads read them.
std::mutex settings_mutex;
Hosts current_hosts;
std::function<double()> clock_fn;

double now() {
    {
        std::lock_guard lock(settings_mutex);
        // The clock runs with the mutex held, so it must not call set_clock, set_hosts or hosts:
        // the mutex is not recursive and the thread would block on itself.
        if (clock_fn) return clock_fn();
    }
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// A missing member, a member that is not a string and a value that is not an object all give an
// empty string, so callers can read foreign JSON without checking its shape first.
QString text_of(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? q(it->get<std::string>()) : QString();
}

// Whether `at` (seconds since the Unix epoch, from a cache file) is a time of the calendar, from
// the year 1 to the year 9999; any other number (1e18, infinity) reads as no time at all.
bool calendar_time(const Json& at) {
    if (!at.is_number()) return false;
    const double seconds = at.get<double>();
    // month_day relies on this range: it multiplies by 1000, casts to qint64 and indexes the month
    // names with month() - 1. A huge or infinite number would overflow the cast, and an invalid
    // date has month 0, which would index before the array.
    return std::isfinite(seconds) && seconds >= -62135596800.0 && seconds < 253402300800.0;
}

// "Mar 05": the English month abbreviation and the two-digit day of a local date.
QString month_day(double at) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at * 1000.0)).toLocalTime().date();
    return QStringLiteral("%1 %2")
        .arg(QLatin1String(months[d.month() - 1]))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

QString data_path(const char* name) { return QDir(config::DATA_DIR()).filePath(q(name)); }

// Every bracketed note "(...)" or "[...]" made one blank.
QString blank_brackets(const QString& text) {
    // An opening bracket pairs with the nearest closing one of either kind, and one that has no
    // closing partner stays in the text. The blank put in keeps the words on both sides apart.
    static const QRegularExpression re(QStringLiteral("[\\(\\[][^\\)\\]]*[\\)\\]]"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    return out.replace(re, QStringLiteral(" "));
}

QStringList words_of(const QString& text) {
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Cuts at the first bar, so "a|b|c" gives "a" and "b|c". A key without a bar counts as artist
// only, with an empty title.
std::pair<QString, QString> split_key(const QString& key) {
    const qsizetype bar = key.indexOf(QLatin1Char('|'));
    if (bar < 0) return {key, QString()};
    return {key.left(bar), key.mid(bar + 1)};
}

// The first 20 hex digits, 80 bits of the hash, make a file name of fixed length whatever
// characters the address or path holds.
std::string sha1_20(const QString& text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1)
        .toHex()
        .left(20)
        .toStdString();
}

// Gives -1 for a missing file or a folder, which fails the callers' size tests just as a file that
// is too small does.
qint64 size_of(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
}

// One lock for the remembered lookups, and one per download target: the two pages' cover jobs
// may ask at the same moment.
std::mutex art_info_mutex;
std::mutex targets_mutex;
std::unordered_map<std::string, std::weak_ptr<std::mutex>> target_locks;

// The map holds weak pointers, so a mutex lives only as long as some caller holds it. The caller
// must keep the returned pointer until after it unlocks; cover_file and embedded_cover do so by
// declaring it before the lock_guard, which is then destroyed first.
std::shared_ptr<std::mutex> lock_for(const QString& target) {
    std::lock_guard lock(targets_mutex);
    auto& slot = target_locks[s(target)];
    auto m = slot.lock();
    if (!m) {
        m = std::make_shared<std::mutex>();
        slot = m;
    }
    return m;
}

}  // namespace

QString CACHE() { return data_path("trends_cache.json"); }
QString DISMISSED() { return data_path("trends_dismissed.json"); }
QString ART_INFO() { return data_path("trends_art.json"); }
QString ART_DIR() { return data_path("art_cache"); }

const std::vector<BarFavorite>& BAR_FAVORITES() {
    static const std::vector<BarFavorite> rows = {
        {"Morgan Wallen", "Love Somebody", "#1 on bar jukeboxes, Q1 2026 (TouchTunes)"},
        {"Shaboozey", "A Bar Song (Tipsy)", "#2 on bar jukeboxes, Q1 2026 (TouchTunes)"},
        {"Chappell Roan", "Pink Pony Club", "Top 10 on bar jukeboxes, Q1 2026 (TouchTunes)"},
        {"Teddy Swims", "Lose Control", "Top 25 on bar jukeboxes, Q1 2026 (TouchTunes)"},
        {"Benson Boone", "Beautiful Things", "Top 25 on bar jukeboxes, Q1 2026 (TouchTunes)"},
        {"Zach Bryan", "Something in the Orange",
         "Most-played jukebox song of 2024 and 2025 (TouchTunes)"},
        {"Garth Brooks", "Friends in Low Places",
         "#1 catalog country song on jukeboxes (TouchTunes)"},
        {"Journey", "Don't Stop Believin'", "#1 catalog rock song on jukeboxes, 2025 (TouchTunes)"},
        {"Neil Diamond", "Sweet Caroline", "Top catalog jukebox song (TouchTunes)"},
        {"Bon Jovi", "Livin' on a Prayer", "Top catalog jukebox song (TouchTunes)"},
    };
    return rows;
}

void set_hosts(const Hosts& h) {
    std::lock_guard lock(settings_mutex);
    current_hosts = h;
}

// Returns a copy, so callers build their addresses without holding the lock.
Hosts hosts() {
    std::lock_guard lock(settings_mutex);
    return current_hosts;
}

void set_clock(std::function<double()> fn) {
    std::lock_guard lock(settings_mutex);
    clock_fn = std::move(fn);
}

std::string APPLE_URL(const QString& region, int n) {
    return hosts().chart + "/api/v2/" + http::encode_segment(s(region)) + "/music/most-played/" +
           std::to_string(n) + "/songs.json";
}

// `query` goes in as it stands and must already be form-encoded; the region is encoded here.
std::string LOOKUP_URL(const std::string& query, const QString& region) {
    return hosts().search + "/search?term=" + query +
           "&entity=song&limit=3&country=" + http::form_encode(region);
}

// Errors of the request and of the parser pass through. Both callers, apple_chart and lookup_art,
// catch them as std::exception and turn them into a fallback answer.
Json get_json(const std::string& url) {
    const std::string body =
        http::get(url, {{"User-Agent", "VelmoraLibrary/1.0"}}, std::chrono::seconds(10), 4 << 20);
    return config::parse_json(body);
}

// ---- Chart feed ------------------------------------------------------------------------------

namespace {

// Reads back what json_of stored, but trusts none of it: entries that are not objects are dropped,
// a rank that is no integer becomes 0, and both addresses go through the https filter again
// because the file may have been changed on disk.
std::vector<ChartItem> items_of(const Json& list) {
    std::vector<ChartItem> items;
    if (!list.is_array()) return items;
    for (const Json& j : list) {
        if (!j.is_object()) continue;
        ChartItem item;
        item.artist = text_of(j, "artist");
        item.title = text_of(j, "title");
        const auto r = j.find("rank");
        item.rank = r != j.end() && r->is_number_integer() ? r->get<int>() : 0;
        item.art = q(http::https_or_empty(s(text_of(j, "art"))));
        item.url = q(http::https_or_empty(s(text_of(j, "url"))));
        items.push_back(std::move(item));
    }
    return items;
}

Json json_of(const std::vector<ChartItem>& items) {
    Json list = Json::array();
    for (const ChartItem& item : items) {
        Json j = Json::object();
        j["artist"] = s(item.artist);
        j["title"] = s(item.title);
        j["rank"] = item.rank;
        j["art"] = s(item.art);
        j["url"] = s(item.url);
        list.push_back(std::move(j));
    }
    return list;
}

}  // namespace

// Answers from the cache while the stored chart is younger than WEEK, unless `force` is set, and
// asks the network otherwise. When that fails, a stored chart of whatever age is better than none.
// The second value is a note telling the user which of these happened.
std::pair<std::vector<ChartItem>, QString> apple_chart(const QString& region, int n, bool force) {
    Json cache = Json::object();
    if (auto read = datafile::read(CACHE()); read && read->is_object()) cache = std::move(*read);
    // Region and length are part of the key, as in "apple2|us|50", so charts of different regions
    // or lengths are kept side by side.
    const std::string key = "apple2|" + s(region) + "|" + std::to_string(n);
    // A member of another shape (no `at` time or no `items` list) counts as no member.
    const Json* hit = nullptr;
    if (const auto it = cache.find(key); it != cache.end() && it->is_object() && !it->empty() &&
                                         it->contains("at") && calendar_time((*it)["at"]) &&
                                         it->contains("items") && (*it)["items"].is_array())
        hit = &*it;
    const double t = now();
    if (hit && !force && t - (*hit)["at"].get<double>() < WEEK)
        return {items_of((*hit)["items"]),
                QStringLiteral("cached ") + month_day((*hit)["at"].get<double>())};
    try {
        const Json reply = get_json(APPLE_URL(region, n));
        if (!reply.is_object()) throw std::runtime_error("not an object");
        // A missing `feed` or `results` falls back to an empty container and yields an empty
        // chart, while one of the wrong type throws. The exception texts go nowhere: the catch
        // below treats all failures alike.
        const Json feed = reply.value("feed", Json::object());
        if (!feed.is_object()) throw std::runtime_error("no feed");
        const Json results = feed.value("results", Json::array());
        if (!results.is_array()) throw std::runtime_error("no results");
        std::vector<ChartItem> items;
        int rank = 0;
        for (const Json& r : results) {
            ChartItem item;
            // The rank is the position in the reply, counted from 1, and is not read from the
            // entry.
            item.rank = ++rank;
            item.artist = text_of(r, "artistName");
            item.title = text_of(r, "name");
            item.art = q(http::https_or_empty(s(text_of(r, "artworkUrl100"))));
            item.url = q(http::https_or_empty(s(text_of(r, "url"))));
            items.push_back(std::move(item));
        }
        Json member = Json::object();
        member["at"] = t;
        member["items"] = json_of(items);
        // The new member goes into a copy because `hit` points into `cache`, and the catch below
        // still reads through it if the write throws.
        Json next = cache;
        next[key] = std::move(member);
        datafile::write(CACHE(), config::json_line(next));
        return {std::move(items), QStringLiteral("updated today")};
    } catch (const std::exception&) {
        if (hit)
            return {items_of((*hit)["items"]),
                    QStringLiteral("offline - showing ") + month_day((*hit)["at"].get<double>())};
        return {{}, QStringLiteral("offline")};
    }
}

// ---- Owned-song matching ---------------------------------------------------------------------

search::SongRef owned_song(const SongIndex& index, const QString& artist, const QString& title) {
    // The exact key is tried first because it needs no search. Failing that, search hits are
    // compared by key: the title part must be equal, while the artist part needs only to contain
    // the first word of the wanted artist. With "teddy" wanted, an artist part "teddy swims feat
    // x" passes.
    const QString k = names::song_key(artist, title);
    if (auto hit = index.song(k)) return hit;
    const auto [artist_part, want_t] = split_key(k);
    const QString want_a = artist_part.section(QLatin1Char(' '), 0, 0);
    const QString clean_t = blank_brackets(title);
    // Hits for title and artist together come first and so win over hits for the title alone. The
    // second search finds songs whose artist is written differently from the one asked for.
    std::vector<search::SongRef> candidates = index.search(clean_t + QLatin1Char(' ') + artist, 10);
    for (auto& c : index.search(clean_t, 10)) candidates.push_back(std::move(c));
    for (const auto& c : candidates) {
        if (!c) continue;
        const auto [sa, st] = split_key(c->key());
        if (st == want_t && (want_a.isEmpty() || sa.contains(want_a))) return c;
    }
    return {};
}

// Three passes, strictest first: the match of owned_song, the same with artist and title swapped,
// then a search by ever fewer words. The last one suits names whose artist and title are mixed up
// or run together in one field.
search::SongRef owned_loose(const SongIndex& index, const QString& artist, const QString& title) {
    if (auto hit = owned_song(index, artist, title)) return hit;
    if (!artist.isEmpty() && !title.isEmpty())
        if (auto hit = owned_song(index, title, artist)) return hit;
    // Two sets for two jobs: `filler` words are left out of the search queries, while `small`
    // words prove nothing when a found title is compared with the wanted text.
    static const QSet<QString> filler = {"in", "to", "of", "the", "a", "on", "and"};
    static const QSet<QString> small = {"in", "an", "you", "it", "to", "for", "and", "of",
                                        "my", "i",  "the", "a",  "me", "on",  "at",  "is"};
    const QStringList all =
        words_of(names::norm(blank_brackets(title + QLatin1Char(' ') + artist)));
    const QSet<QString> have(all.begin(), all.end());
    // Taken from the artist before brackets are blanked, so a word inside a bracketed note of the
    // artist can still count here although `have` lacks it.
    const QStringList artist_words = words_of(names::norm(artist));
    const QSet<QString> a_words(artist_words.begin(), artist_words.end());
    QStringList words;
    for (const QString& w : all)
        if (!filler.contains(w)) words.push_back(w);
    // A text made of filler words alone would leave no query, so its words are used after all.
    if (words.isEmpty()) words = all;
    const QString own_title = split_key(names::song_key(QString(), title)).second;
    // Drops words from the end. The title stands first, so the artist's words go before the
    // title's: five words are searched as 5, 4, 3 and 2. A single word is not tried, as it would
    // say too little about the song.
    for (qsizetype k = words.size(); k >= 2; --k) {
        const QString query = words.mid(0, k).join(QLatin1Char(' '));
        for (const auto& song : index.search(query, 15)) {
            if (!song) continue;
            const auto [sa, st] = split_key(song->key());
            const QStringList tw = words_of(st);
            // A title of one word could turn up by chance in a longer text, so it counts only when
            // it equals the whole wanted title.
            if (tw.size() < 2 && st != own_title) continue;
            bool any = false, all_in = true;
            for (const QString& w : tw) {
                if (small.contains(w)) continue;
                any = true;
                if (!have.contains(w)) all_in = false;
            }
            // The found title needs at least one word outside `small`, and all such words must
            // occur in the wanted text. "friends in low places" passes on friends, low and places;
            // "it is" alone is refused.
            if (!any || !all_in) continue;
            const QStringList sa_words = words_of(sa);
            // Without a wanted artist any song artist will do. Otherwise one shared word is
            // enough, and it may come from the title field too, where the artist's name is
            // sometimes written.
            bool artist_ok = a_words.isEmpty();
            for (const QString& w : sa_words)
                if (a_words.contains(w) || have.contains(w)) artist_ok = true;
            if (artist_ok) return song;
        }
    }
    return {};
}

// Uses the strict match, the same one weekly_report sorts by, so the two agree on what is owned.
bool owned(const SongIndex& index, const QString& artist, const QString& title) {
    return owned_song(index, artist, title) != nullptr;
}

// ---- Weekly report ---------------------------------------------------------------------------

std::set<QString> dismissed() {
    std::set<QString> keys;
    const auto read = datafile::read(DISMISSED());
    if (read && read->is_array())
        for (const Json& k : *read)
            if (k.is_string()) keys.insert(q(k.get<std::string>()));
    return keys;
}

// Reads the stored keys, adds one and writes the whole list again. Dismissing a song twice changes
// nothing, as the set keeps one copy. An fsops::Error from the write reaches the caller.
void dismiss(const QString& artist, const QString& title) {
    std::set<QString> keys = dismissed();
    keys.insert(names::song_key(artist, title));
    // std::set<QString> orders by UTF-16 code units; keys hold only ASCII, so that is
    // character-code order.
    Json list = Json::array();
    for (const QString& k : keys) list.push_back(s(k));
    datafile::write(DISMISSED(), config::json_line(list));
}

// When the chart is offline and not cached, apple_chart returns an empty list instead of throwing,
// so the report is then made of the bar favorites alone.
Report weekly_report(const SongIndex& index, const QString& region, bool force) {
    const std::set<QString> gone = dismissed();
    auto [chart, note] = apple_chart(region, 50, force);
    Report report;
    report.chart_note = note;
    std::vector<ReportItem> missing, owned_items;
    // Positions, not pointers, because both vectors grow while songs are added and may move their
    // elements.
    std::map<QString, std::pair<bool, std::size_t>> by_key;  // key -> (owned list?, position)
    const auto consider = [&](const QString& artist, const QString& title, const QString& why,
                              const QString& source, const QString& art, const QString& url) {
        const QString k = names::song_key(artist, title);
        if (gone.count(k)) return;
        // A song named by both sources stays one item. It keeps the text and source that came
        // first, gains a second reason, and takes an art or page address only where it had none.
        if (const auto it = by_key.find(k); it != by_key.end()) {
            ReportItem& item =
                it->second.first ? owned_items[it->second.second] : missing[it->second.second];
            item.reasons.emplace_back(source, why);
            if (item.art.isEmpty()) item.art = art;
            if (item.url.isEmpty()) item.url = url;
            return;
        }
        const auto song = owned_song(index, artist, title);
        ReportItem item{artist, title,           why,      source, {{source, why}}, art,
                        url,    song != nullptr, QString()};
        if (song) {
            // A song without files leaves the path empty, and cover_for then skips the embedded
            // picture.
            const auto files = song->files();
            if (!files.empty()) item.path = files.front().path;
        }
        if (song) {
            ++report.have;
            by_key[k] = {true, owned_items.size()};
            owned_items.push_back(std::move(item));
        } else {
            by_key[k] = {false, missing.size()};
            missing.push_back(std::move(item));
        }
    };
    // The favorites go first, so a song that is also in the chart shows the bar note as its main
    // reason, and the chart entry then supplies the picture and link that favorites lack.
    for (const BarFavorite& row : BAR_FAVORITES())
        consider(row.artist, row.title, row.note, QStringLiteral("bar"), {}, {});
    for (const ChartItem& item : chart)
        consider(item.artist, item.title,
                 QStringLiteral("#%1 most played on Apple Music this week").arg(item.rank),
                 QStringLiteral("stream"), item.art, item.url);
    // Songs with more reasons move up, and equal ones keep their order. This must wait until both
    // loops are done, since it makes the positions in by_key wrong for the missing list.
    std::stable_sort(missing.begin(), missing.end(), [](const auto& a, const auto& b) {
        return a.reasons.size() > b.reasons.size();
    });
    // Counted before the lists are cut to 25, as `have` is: with 58 different songs, 20 of them
    // owned, checked is 58 and have is 20, while the missing list shows 25 of 38. Dismissed songs
    // are not counted.
    report.checked = static_cast<int>(by_key.size());
    if (missing.size() > 25) missing.resize(25);
    if (owned_items.size() > 25) owned_items.resize(25);
    report.missing = std::move(missing);
    report.owned = std::move(owned_items);
    report.week = QStringLiteral("Week of ") + month_day(now());
    return report;
}

// Only builds search addresses and sends no request. One of the sites gets the title before the
// artist, the others the artist first.
std::vector<std::pair<QString, QString>> find_links(const QString& artist, const QString& title) {
    const QString qq = q(http::form_encode(artist + QLatin1Char(' ') + title));
    const QString kq = q(http::form_encode(title + QLatin1Char(' ') + artist));
    return {
        {QStringLiteral("Amazon"),
         QStringLiteral("https://www.amazon.com/s?k=") + qq + QStringLiteral("&i=digital-music")},
        {QStringLiteral("iTunes"), QStringLiteral("https://music.apple.com/us/search?term=") + qq},
        {QStringLiteral("Karaoke Version"),
         QStringLiteral("https://www.karaoke-version.com/afp/search.html?query=") + kq},
        {QStringLiteral("YouTube (check it first)"),
         QStringLiteral("https://www.youtube.com/results?search_query=") + qq},
    };
}

// ---- Cover art -------------------------------------------------------------------------------

config::Json art_info() {
    auto read = datafile::read(ART_INFO());
    return read && read->is_object() ? std::move(*read) : Json::object();
}

// Answers from the remembered lookups when the song's key is there, and otherwise asks the search
// service and stores the outcome. An empty map means no match or a failed request; only the first
// of these is remembered.
std::map<std::string, std::string> lookup_art(const QString& artist, const QString& title,
                                              const QString& region) {
    const QString k = names::song_key(artist, title);
    const std::string key = s(k);
    {
        const Json info = art_info();
        if (const auto it = info.find(key); it != info.end() && it->is_object()) {
            std::map<std::string, std::string> answer;
            // An empty object on file stands for a search that found nothing. It is returned as an
            // empty map, so the song is not asked for again.
            if (!it->empty()) {
                answer["art"] = s(text_of(*it, "art"));
                answer["url"] = s(text_of(*it, "url"));
            }
            return answer;
        }
    }
    std::map<std::string, std::string> answer;
    try {
        const Json reply =
            get_json(LOOKUP_URL(http::form_encode(artist + QLatin1Char(' ') + title), region));
        // A reply that is not an object becomes a null value here, which fails the array test
        // below and ends as a failed request.
        const Json results = reply.is_object() ? reply.value("results", Json::array()) : Json();
        if (!results.is_array()) throw std::runtime_error("no results");
        const auto [want_artist, want_title] = split_key(k);
        const Json* chosen = nullptr;
        // The first result whose title part equals the wanted one wins, whoever the artist is. If
        // none does, the first result is taken, provided its artist begins with the same word as
        // the wanted artist.
        for (const Json& r : results) {
            const QString rk = names::song_key(text_of(r, "artistName"), text_of(r, "trackName"));
            if (split_key(rk).second == want_title) {
                chosen = &r;
                break;
            }
        }
        if (!chosen && !results.empty()) {
            const QString first_word = names::artist_key(text_of(results[0], "artistName"))
                                           .section(QLatin1Char(' '), 0, 0);
            if (first_word == want_artist.section(QLatin1Char(' '), 0, 0)) chosen = &results[0];
        }
        // `chosen` points into `results`, so the texts are copied out before the try block ends.
        // An address that the https filter refuses is stored as empty text, which still counts as
        // an answer.
        if (chosen) {
            answer["art"] = http::https_or_empty(s(text_of(*chosen, "artworkUrl100")));
            answer["url"] = http::https_or_empty(s(text_of(*chosen, "trackViewUrl")));
        }
    } catch (const std::exception&) {
        return {};  // not remembered: asked again next time
    }
    // Re-read under the lock so an answer stored meanwhile by the other page is kept.
    try {
        std::lock_guard lock(art_info_mutex);
        Json info = art_info();
        Json value = Json::object();
        if (!answer.empty()) {
            value["art"] = answer["art"];
            value["url"] = answer["url"];
        }
        info[key] = std::move(value);
        // A failed save costs only the memory: the answer is still returned, and a later call for
        // this song searches again.
        datafile::write(ART_INFO(), config::json_line(info));
    } catch (const std::exception&) {
    }
    return answer;
}

namespace {

// Far above a 200-pixel cover; bounds what a hostile picture header can make the decoder take.
constexpr int kPictureMemoryMb = 64;

// Whether `bytes` decode as a picture (an error page answered with 200 does not).
bool is_picture(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return false;
    QImageReader reader(&buffer);
    // In Qt 6 this limit is static, so it applies to image readers in the whole process from here
    // on. A picture that needs more memory reads as null and is refused.
    reader.setAllocationLimit(kPictureMemoryMb);
    return !reader.read().isNull();
}

// Whether the file kept at `path` starts as a picture does: read no further than its header.
bool looks_like_picture(const QString& path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);  // the name says ".jpg" whatever the picture is
    return reader.canRead();
}

}  // namespace

// Returns the path of a kept picture, or an empty string when the address is empty or not https,
// the download fails or the bytes are no picture.
QString cover_file(const QString& url) {
    if (url.isEmpty() || !http::is_https(s(url))) return {};
    QString address = url;
    // Asks for the larger size when the address carries the 100-pixel mark; other addresses are
    // used unchanged. The file name is hashed from the changed address, so both sizes of one cover
    // share a file.
    address.replace(QStringLiteral("100x100bb"), QStringLiteral("200x200bb"));
    fsops::make_dirs(ART_DIR());
    const QString target = QDir(ART_DIR()).filePath(q(sha1_20(address)) + QStringLiteral(".jpg"));
    // A second job for the same cover waits here, then finds the finished file in the check below
    // and does not download it again.
    const auto target_lock = lock_for(target);
    std::lock_guard lock(*target_lock);
    // A file kept by an earlier version may be a page that is no picture: fetched again.
    if (size_of(target) > 500 && looks_like_picture(target)) return target;
    try {
        http::Request request;
        request.url = s(address);
        request.headers = {{"User-Agent", "VelmoraLibrary/1.0"}};
        std::string body;
        constexpr std::size_t kCap = 2000000;
        try {
            http::perform(request, [&](const char* data, std::size_t n) {
                // Takes only what still fits: with 1,990,000 bytes held and 16,384 arriving,
                // 10,000 are appended, the cap is reached and the callback asks to stop. The
                // subtraction cannot wrap because the body never grows past the cap.
                body.append(data, std::min(n, kCap - body.size()));
                return body.size() < kCap;  // the rest is not read
            });
        } catch (const http::Error& e) {
            // A stop caused by the full buffer is expected, and the bytes so far go on to the
            // picture test. Other errors, or a stop before the cap, count as a failed download.
            if (e.kind() != http::Fail::stopped || body.size() < kCap) throw;
        }
        const QByteArray bytes(body.data(), qsizetype(body.size()));
        // Only a picture is kept: anything else is asked for again next time.
        if (!is_picture(bytes)) return {};
        fsops::write_atomic(target, bytes, QStringLiteral(".part"));
        return target;
    } catch (const std::exception&) {
        return {};
    }
}

namespace {

// Returns a file's first cover as raw bytes, or nothing when TagLib cannot open it, it has none or
// its format is not MP3, MP4 or FLAC.
QByteArray picture_of(const QString& path) {
    // `native` must outlive `name`, which on some platforms is only a pointer to its characters.
    const platform::NativeName native = platform::native_name(path);
    TagLib::FileName name(native.c_str());
    // Makes a deep copy, since TagLib's data goes away with `ref` when the function returns.
    const auto bytes = [](const TagLib::ByteVector& v) {
        return QByteArray(v.data(), static_cast<qsizetype>(v.size()));
    };
    // The false skips the audio properties, as only the tags are needed.
    TagLib::FileRef ref(name, false);
    if (ref.isNull()) return {};
    TagLib::File* file = ref.file();
    // The first attached picture of an ID3v2 tag, its frames in the tag's own order.
    const auto apic = [&](TagLib::ID3v2::Tag* tag) -> QByteArray {
        // ID3v2Tag(false) does not create a missing tag, so the pointer may be null.
        if (!tag) return {};
        for (const auto& [id, frames] : tag->frameListMap()) {
            if (!TagLib::String(id).startsWith("APIC")) continue;
            for (auto* frame : frames)
                if (auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
                    return bytes(pic->picture());
        }
        return {};
    };
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        if (QByteArray found = apic(mpeg->ID3v2Tag(false)); !found.isEmpty()) return found;
    }
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        if (auto* tag = mp4->tag(); tag && tag->contains("covr")) {
            const auto covers = tag->item("covr").toCoverArtList();
            if (!covers.isEmpty()) return bytes(covers.front().data());
        }
    }
    // A FLAC file can carry an ID3v2 tag as well as its own picture blocks; the tag is asked
    // first, and the blocks when it gives no picture.
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        if (QByteArray found = apic(flac->ID3v2Tag(false)); !found.isEmpty()) return found;
        const auto pictures = flac->pictureList();
        if (!pictures.isEmpty()) return bytes(pictures.front()->data());
    }
    return {};
}

}  // namespace

// Extracts a song's own cover once and keeps it under a name hashed from the song's path. Later
// calls answer from that file without opening the song again.
QString embedded_cover(const QString& path) {
    if (path.isEmpty() || !QFileInfo::exists(path)) return {};
    fsops::make_dirs(ART_DIR());
    const QString target =
        QDir(ART_DIR()).filePath(QStringLiteral("own-") + q(sha1_20(path)) + ".img");
    const auto target_lock = lock_for(target);
    std::lock_guard lock(*target_lock);
    // The kept file also records failure: one of 500 bytes or less means that no usable cover was
    // found, and the song is not read again while it exists.
    if (QFileInfo::exists(target)) return size_of(target) > 500 ? target : QString();
    QByteArray picture;
    try {
        picture = picture_of(path);
    } catch (const std::exception&) {
        picture.clear();
    }
    try {
        // Written even when the picture is empty, because that empty file is the mark the check
        // above looks for.
        fsops::write_atomic(target, picture);
    } catch (const std::exception&) {
    }
    return picture.size() > 500 ? target : QString();
}

// Tries the cheapest source first: the song file's own picture, then the address the row brings,
// then a lookup by artist and title. The last two may wait for the network.
std::pair<QString, QString> cover_for(const CoverRow& item) {
    if (!item.path.isEmpty()) {
        const QString own = embedded_cover(item.path);
        if (!own.isEmpty()) return {own, item.url};
    }
    QString art = item.art;
    QString url = item.url;
    if (art.isEmpty()) {
        auto answer = lookup_art(item.artist, item.title);
        art = q(answer["art"]);
        // The row's own page address is kept; the lookup's one only fills a gap.
        if (url.isEmpty()) url = q(answer["url"]);
    }
    return {cover_file(art), q(http::https_or_empty(s(url)))};
}

}  // namespace trends
