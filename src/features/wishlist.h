#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "core/base/config.h"
#include "core/library/search.h"
#include "features/trends.h"

// The wishlist: every song the user wants, saved from Trends, typed in, or asked for at the
// user's shows (read from the host program's database). The list lives only in
// "wishlist.json" in the data folder; every operation reads it afresh and every change writes
// the whole list back. Any thread: each change of the file (add, remove, the host merge) is one
// read-modify-write under one lock, so changes made at once on two threads are all kept.
namespace wishlist {

using Json = config::Json;
using Items = std::vector<Json>;  // wishlist items, each a JSON object with at least a title

QString PATH();
// The three sources, in the order rows show them.
const std::vector<QString>& SOURCES();

// The items of the file that are objects with a non-empty title; empty when the file is
// missing, unreadable or not an array.
Items load();
// Writes the whole list (indent 1, non-ASCII as is, the platform's line ends) through a
// temporary file and an atomic replace, creating the data folder when missing. A file that
// exists but cannot be parsed is first set aside as "wishlist.json.unreadable". Throws on
// failure; the old list then stays whole.
void save(const Items& items);
// The song key that identifies an item.
QString key(const QString& artist, const QString& title);
// Puts a song on the list (true) or updates the listed one (false: its reason for `source`,
// and it shows again when hidden). A blank title changes nothing and gives false. With
// `items` the list is changed in place and nothing is written; without, the file is.
bool add(const QString& artist, const QString& title, const QString& source = "me",
         const QString& why = "", Items* items = nullptr);
// Takes the song off the list; a song the host program asked for is only hidden.
void remove(const QString& k);
// Whether the song is listed and not hidden.
bool contains(const QString& artist, const QString& title);
// "Artist - Title" per row, joined by "\n", for the clipboard.
QString as_text(const Items& rows);
// Today's local date, "YYYY-MM-DD".
QString now();

// ---- Host requests ---------------------------------------------------------------------------
struct HostRequest {
    QString artist, title;
    int asked = 1;
    QString last;  // date of the last request, "YYYY-MM-DD", or ""
};
// "<APPDATA>/VelmoraHost/velmorahost.db" when it exists.
std::optional<QString> host_db();
// The open requests of the host program's database, most asked first, at most 500. The
// database is opened read-only by its plain path, waiting at most 2 seconds for a lock; any
// SQLite trouble gives an empty list.
std::vector<HostRequest> host_wanted(const QString& path = QString());
// The reason shown for a host request: "asked for 3× · last 2024-05-17".
QString host_reason(const HostRequest& request);
// Merges the host requests into `items` (or into the file's list, which is then saved) and
// returns how many songs were new. Songs the user removed stay hidden until asked for more.
int sync_host(Items* items = nullptr, const QString& path = QString());
// The file's list with the host requests taken in and written back, as one read-modify-write
// under the store's lock; `added` gets the number of new songs. Trouble reading the host
// database counts as no requests; a failed merge or write is passed over and the list comes back
// as far as it got (`added` keeps the merge's count when only the write failed).
Items merge_host(int* added, const QString& path = QString());

// Every visible item as a row marked "owned" (with "path" of the file to play when owned),
// sorted by "asked" (most first), songs saved from Trends first, then "added". No index: all
// missing. Pure; `items` is not changed.
Items check(const trends::SongIndex* index, const Items& items);
// The same for the library's index, remembering each request's match for as long as the same
// index is shown again (a rebuilt index is a new object and starts afresh).
Items check(const std::shared_ptr<const search::Index>& index, const Items& items);

}  // namespace wishlist
