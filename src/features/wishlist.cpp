/*
 * Keeps a list of wanted songs in a JSON file, merges in the open requests of a host program's
 * SQLite database, and marks which songs the library already holds. Changes to the file run as
 * load, edit in memory, save, under one lock, and entries are matched by a key built from artist
 * and title. Host requests are read first, then merged into a loaded list, where they update an
 * entry, bring back a hidden one or add a new one. The check step works on copies, so ownership
 * and file paths go into the returned rows and not into the stored list.
 */
#include "features/wishlist.h"

#include <sqlite3.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/library/names.h"
#include "core/songs/playlists.h"
#include "features/datafile.h"
#include "platform/native.h"

namespace wishlist {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// A missing field and a field that is not a string both read as an empty string, so callers need
// no type checks of their own.
QString text_of(const Json& item, const char* name) {
    const auto it = item.find(name);
    return it != item.end() && it->is_string() ? q(it->get<std::string>()) : QString();
}

// JSON truthiness of a title: not "", 0, false, null, [] or {}.
bool truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

// The path of the copy to play: the playlists' choice among the song's files.
QString file_to_play(const std::vector<search::File>& files) {
    std::vector<playlists::FileRecord> records;
    records.reserve(files.size());
    for (const search::File& f : files) records.push_back({f.path, f.ext});
    return playlists::pick_version(records).path;
}

// A hidden entry stays in the file but is skipped by contains and by the check step. Any truthy
// value counts, not just true.
bool hidden(const Json& item) {
    const auto it = item.find("hidden");
    return it != item.end() && truthy(*it);
}

// A missing or non-numeric count reads as 0, which sorts such entries after those the host was
// asked for.
long long asked_of(const Json& item) {
    const auto it = item.find("asked");
    return it != item.end() && it->is_number() ? it->get<long long>() : 0;
}

QString simplified(const QString& text) { return text.simplified(); }

// Held by every read-modify-write of the file (add, remove, the host merge), so two of them on
// different threads never lose each other's change.
std::mutex& store_lock() {
    // The mutex is not recursive: code that already holds it must hand its own list to add,
    // because add without a list locks again.
    static std::mutex lock;
    return lock;
}

}  // namespace

QString PATH() { return QDir(config::DATA_DIR()).filePath(QStringLiteral("wishlist.json")); }

const std::vector<QString>& SOURCES() {
    static const std::vector<QString> sources = {"host", "trends", "me"};
    return sources;
}

// A file that gives no JSON array yields an empty list. Elements that are not objects or have no
// truthy title are skipped, so they also vanish from the file at the next save.
Items load() {
    Items items;
    const auto read = datafile::read(PATH());
    if (!read || !read->is_array()) return items;
    for (const Json& item : *read) {
        if (!item.is_object()) continue;
        const auto title = item.find("title");
        if (title == item.end() || !truthy(*title)) continue;
        items.push_back(item);
        // The key follows the stored artist and title: an item listed before names in every
        // script had keys of their own gets its key of today (written with the next change).
        Json& kept = items.back();
        // Only a key that is present and a string is refreshed, and only when the title is a
        // string too. An entry without a key stays without one and therefore matches no lookup.
        const auto stored = kept.find("key");
        if (stored != kept.end() && stored->is_string() && title->is_string()) {
            const std::string k = s(key(text_of(kept, "artist"), text_of(kept, "title")));
            if (stored->get_ref<const std::string&>() != k) *stored = k;
        }
    }
    return items;
}

void save(const Items& items) {
    Json list = Json::array();
    for (const Json& item : items) list.push_back(item);
    // One space of indent, with non-ASCII letters kept as they are. The replace handler swaps
    // invalid UTF-8 for a replacement character, where the default handler would throw and stop
    // the save.
    const std::string text = list.dump(1, ' ', false, Json::error_handler_t::replace);
    datafile::write(PATH(),
                    platform::native_line_ends(QByteArray(text.data(), qsizetype(text.size()))));
}

QString key(const QString& artist, const QString& title) { return names::song_key(artist, title); }

// Returns true only when a new entry was appended. Without a list it locks, loads and saves by
// itself; with one it only edits that list, and locking and saving are left to the caller.
bool add(const QString& artist, const QString& title, const QString& source, const QString& why,
         Items* items) {
    Items own;
    std::unique_lock<std::mutex> held;
    const bool is_own = items == nullptr;
    if (is_own) {
        held = std::unique_lock(store_lock());
        own = load();
        items = &own;
    }
    // Trims the ends and collapses inner whitespace before the key is built, so "  Blue   Moon "
    // is stored as "Blue Moon". A title of nothing but whitespace ends up empty and is refused.
    const QString a = simplified(artist);
    const QString t = simplified(title);
    if (t.isEmpty()) return false;
    const std::string k = s(key(a, t));
    for (Json& item : *items) {
        const auto stored = item.find("key");
        if (stored == item.end() || !stored->is_string() || stored->get<std::string>() != k)
            continue;
        // The stored value may be missing or of another type; it must be an object before a source
        // name can index it.
        if (!item.contains("sources") || !item["sources"].is_object())
            item["sources"] = Json::object();
        Json& sources = item["sources"];
        const std::string src = s(source);
        // A new reason replaces the old one for this source, but an empty reason never wipes a
        // text already there. It only makes sure that the source is listed.
        if (!why.isEmpty())
            sources[src] = s(why);
        else if (!sources.contains(src) || !sources[src].is_string())
            sources[src] = "";
        // Adding a song that had been removed brings it back, with its original added date.
        item.erase("hidden");
        if (is_own) save(*items);
        return false;
    }
    Json item = Json::object();
    item["key"] = k;
    item["artist"] = s(a);
    item["title"] = s(t);
    item["added"] = s(now());
    item["sources"] = Json::object({{s(source), s(why)}});
    items->push_back(std::move(item));
    if (is_own) save(*items);
    return true;
}

// An entry the host has asked for is hidden, not erased: its key and count must survive, or the
// next merge would take the same request for a new song and list it again. Other entries are
// erased. Only the first entry with the key is touched.
void remove(const QString& k) {
    const std::lock_guard held(store_lock());
    Items items = load();
    const std::string wanted = s(k);
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (text_of(*it, "key").toStdString() != wanted) continue;
        const auto sources = it->find("sources");
        if (sources != it->end() && sources->is_object() && sources->contains("host"))
            (*it)["hidden"] = true;
        else
            items.erase(it);
        // Erasing from the vector invalidates the iterator, so the loop must not go on after it.
        break;
    }
    save(items);
}

bool contains(const QString& artist, const QString& title) {
    const std::string k = s(key(artist, title));
    for (const Json& item : load())
        if (text_of(item, "key").toStdString() == k && !hidden(item)) return true;
    return false;
}

QString as_text(const Items& rows) {
    QStringList lines;
    for (const Json& row : rows) {
        QString line = text_of(row, "artist") + QStringLiteral(" - ") + text_of(row, "title");
        // Strips spaces and dashes from both ends, so a row without an artist, " - Blue Moon",
        // becomes "Blue Moon". Dashes that belong to the start of the artist or the end of the
        // title go as well.
        qsizetype b = 0, e = line.size();
        while (b < e && (line[b] == QLatin1Char(' ') || line[b] == QLatin1Char('-'))) ++b;
        while (e > b && (line[e - 1] == QLatin1Char(' ') || line[e - 1] == QLatin1Char('-'))) --e;
        lines << line.mid(b, e - b);
    }
    return lines.join(QLatin1Char('\n'));
}

// The year-month-day form makes plain text order equal date order, which the sort in check_with
// relies on.
QString now() { return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")); }

// ---- Host requests ---------------------------------------------------------------------------

std::optional<QString> host_db() {
    const QString appdata = qEnvironmentVariable("APPDATA");
    if (appdata.isEmpty()) return std::nullopt;
    const QString path = QDir(appdata).filePath(QStringLiteral("VelmoraHost/velmorahost.db"));
    if (!QFileInfo::exists(path)) return std::nullopt;
    return QDir::toNativeSeparators(path);
}

// A database that is absent, cannot be opened or fails during the query gives an empty list, not
// an error.
std::vector<HostRequest> host_wanted(const QString& path) {
    QString file = path;
    if (file.isEmpty()) {
        const auto found = host_db();
        if (!found) return {};
        file = *found;
    }
    std::vector<HostRequest> out;
    sqlite3* db = nullptr;
    // A plain path, never a URI: a "#" or "?" in the name must not open another file.
    const QByteArray name = file.toUtf8();
    int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) {
        // Waits up to two seconds for a lock held by another connection before the query fails as
        // busy.
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(db,
                                "SELECT artist, title, asked, last_at FROM wanted WHERE done=0 "
                                "ORDER BY asked DESC, last_at DESC LIMIT 500",
                                -1, &st, nullptr);
        const auto column = [&](int i) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return t ? QString::fromUtf8(t) : QString();
        };
        // The row code is set back to OK so that a skipped row does not end the loop. After the
        // last row the code is SQLITE_DONE; anything else means a failure.
        while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
            rc = SQLITE_OK;
            HostRequest r;
            r.title = column(1);
            if (r.title.trimmed().isEmpty()) continue;
            r.artist = column(0);
            const long long asked = sqlite3_column_int64(st, 2);
            // A count of 0, which is also how SQL NULL reads, becomes 1. The clamp keeps the
            // 64-bit value within int before the cast.
            r.asked = asked == 0
                          ? 1
                          : static_cast<int>(std::clamp<long long>(asked, -1000000000, 1000000000));
            // Ten characters are the length of a yyyy-MM-dd date, so "2024-03-05 21:14" keeps only
            // "2024-03-05".
            r.last = column(3).left(10);
            out.push_back(std::move(r));
        }
        // A read that broke off midway is dropped whole, so callers never merge part of a result.
        if (rc != SQLITE_DONE) out.clear();
        sqlite3_finalize(st);
    }
    // SQLite normally hands out a connection even when opening fails, so it is closed on both
    // paths; closing null does nothing.
    sqlite3_close(db);
    return out;
}

QString host_reason(const HostRequest& r) {
    QString reason = r.asked > 1 ? QStringLiteral("asked for %1\u00d7").arg(r.asked)
                                 : QStringLiteral("asked for once");
    if (!r.last.isEmpty()) reason += QStringLiteral(" \u00b7 last ") + r.last;
    return reason;
}

namespace {

// Takes `requests` into `items`; the number of songs that were new.
int merge_requests(Items& items, const std::vector<HostRequest>& requests) {
    int added = 0;
    for (const HostRequest& r : requests) {
        const QString reason = host_reason(r);
        const std::string k = s(key(r.artist, r.title));
        Json* found = nullptr;
        for (Json& item : items)
            if (text_of(item, "key").toStdString() == k) {
                found = &item;
                break;
            }
        if (found) {
            Json& item = *found;
            const bool is_hidden = hidden(item);
            // A removed song returns only when the host's count has grown since. Hidden at 3, it
            // stays hidden for a request of 3 and reappears for one of 4.
            if (is_hidden && asked_of(item) >= r.asked) continue;
            if (!item.contains("sources") || !item["sources"].is_object())
                item["sources"] = Json::object();
            item["sources"]["host"] = s(reason);
            if (is_hidden && r.asked > asked_of(item)) item.erase("hidden");
            // The count is remembered even when it has not grown, since the next merge after a
            // removal compares against it.
            item["asked"] = r.asked;
        } else if (add(r.artist, r.title, QStringLiteral("host"), reason, &items)) {
            // add puts a new entry at the end of the list, so back() is the one just made.
            items.back()["asked"] = r.asked;
            ++added;
        }
    }
    return added;
}

}  // namespace

int sync_host(Items* items, const QString& path) {
    // The host database is read before the lock is taken: its busy wait never holds up an add.
    const std::vector<HostRequest> requests = host_wanted(path);
    // With a caller's list the merge happens in memory only: no lock is taken and nothing is
    // saved.
    if (items) return merge_requests(*items, requests);
    const std::lock_guard held(store_lock());
    Items own = load();
    const int added = merge_requests(own, requests);
    save(own);
    return added;
}

// The count must point to a valid int. Unlike sync_host, this returns the merged list and does not
// let a standard exception from the merge or the save reach the caller.
Items merge_host(int* added, const QString& path) {
    *added = 0;
    std::vector<HostRequest> requests;
    try {
        requests = host_wanted(path);
    } catch (const std::exception&) {
        requests.clear();
    }
    const std::lock_guard held(store_lock());
    Items items = load();
    try {
        *added = merge_requests(items, requests);
        save(items);
    } catch (const std::exception&) {
        // Passed over: the caller goes on with the list as far as it got.
    }
    return items;
}

namespace {

using Match = std::function<search::SongRef(const QString& artist, const QString& title)>;

// Builds display rows from the visible entries, each with an owned flag and, when owned, the file
// to play. An empty match function marks every row as not owned.
Items check_with(const Match& match, const Items& items) {
    Items rows;
    for (const Json& item : items) {
        if (hidden(item)) continue;
        Json row = item;
        const search::SongRef song =
            match ? match(text_of(item, "artist"), text_of(item, "title")) : search::SongRef{};
        row["owned"] = bool(song);
        if (song) row["path"] = s(file_to_play(song->files()));
        rows.push_back(std::move(row));
    }
    const auto from_trends = [](const Json& row) {
        const auto it = row.find("sources");
        return it != row.end() && it->is_object() && it->contains("trends");
    };
    // Most requested first, then songs with a trends source, then the oldest added date. With
    // counts 5, 0 and 0, the 5 leads and a trends entry comes before the other 0. Full ties keep
    // their list order.
    std::stable_sort(rows.begin(), rows.end(), [&](const Json& a, const Json& b) {
        if (asked_of(a) != asked_of(b)) return asked_of(a) > asked_of(b);
        if (from_trends(a) != from_trends(b)) return from_trends(a);
        return text_of(a, "added") < text_of(b, "added");
    });
    return rows;
}

}  // namespace

Items check(const trends::SongIndex* index, const Items& items) {
    if (!index) return check_with({}, items);
    return check_with(
        [index](const QString& a, const QString& t) { return trends::owned_loose(*index, a, t); },
        items);
}

Items check(const std::shared_ptr<const search::Index>& index, const Items& items) {
    if (!index) return check_with({}, items);
    // Matches of the index last checked; a different index (a rebuild) starts afresh. The
    // weak pointer cannot mistake a new index for a freed one at the same address.
    static std::mutex mutex;
    static std::weak_ptr<const search::Index> owner;
    static std::map<std::pair<QString, QString>, search::SongRef> memo;
    // Held for the whole check, because the match function below reads and fills the shared memo
    // for each row.
    std::lock_guard lock(mutex);
    // When neither pointer orders before the other, both share one control block and so belong to
    // the same index. The first call finds an empty owner and takes this branch too.
    if (owner.owner_before(index) || index.owner_before(owner) || owner.expired()) {
        owner = index;
        memo.clear();
    }
    const trends::LibraryIndex library(*index);
    return check_with(
        [&](const QString& a, const QString& t) {
            const auto key_pair = std::make_pair(a, t);
            if (const auto it = memo.find(key_pair); it != memo.end()) return it->second;
            auto song = trends::owned_loose(library, a, t);
            // A null result is remembered as well, so a song the library lacks is not searched for
            // again until the index changes.
            memo.emplace(key_pair, song);
            return song;
        },
        items);
}

}  // namespace wishlist
