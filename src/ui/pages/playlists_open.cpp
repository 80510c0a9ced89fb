/*
 * Turns a playlist file into page items in one pass: the entries are read, repaired against the
 * library folders, then each is named from the database and, if its file was found, given its
 * song's versions from the index. The order matters, since the naming and the version check both
 * work on the path the repair settled on. A failed read ends the work early with only a message,
 * while an exception from any later step goes up to the caller.
 */
#include "ui/pages/playlists.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <unordered_map>

#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/library/names.h"
#include "core/library/search.h"
#include "core/songs/playlists.h"

namespace pages {

// Opening a playlist, on the job thread: its entries found again in the library and named.
OpenedPlaylist open_playlist(db::Connection& con, const search::Index& index, const QString& path,
                             const QStringList& roots, paths::Style style,
                             const std::function<bool(const QString&)>& exists) {
    OpenedPlaylist out;
    std::vector<playlists::Entry> entries;
    try {
        entries = playlists::read(path, style, &out.encoding);
    } catch (const std::exception& e) {
        out.error = paths::name(path, style) + QStringLiteral(": ") + QString::fromUtf8(e.what());
        return out;
    }
    playlists::repair(con, entries, roots, style, exists);

    // Stored paths by their folded form, for a playlist that spells a path in another letter
    // case than the library does (Windows compares names without case). Made on first need.
    std::unordered_map<QString, QString> stored;
    bool stored_made = false;
    const auto stored_spelling = [&](const QString& p) -> QString {
        if (style != paths::Style::Windows) return {};
        if (!stored_made) {
            // Set before the loop, so an index without songs is not walked again for every entry.
            stored_made = true;
            for (const search::SongRef song : index.songs) {
                // Where two stored paths fold to the same key, `emplace` keeps the first.
                for (const search::File& f : song->files())
                    stored.emplace(paths::fold(f.path, style), f.path);
            }
        }
        const auto it = stored.find(paths::fold(paths::normalize(p, style), style));
        return it == stored.end() ? QString() : it->second;
    };

    // Leaves `artist` and `title` untouched when the path has no credit, so a second try or the
    // fallback can still fill them.
    const auto look_up = [&con](const QString& p, QString& artist, QString& title) {
        const std::optional<library_files::Credit> credit = library_files::credit(con, p);
        if (credit) {
            artist = credit->artist;
            title = credit->title;
        }
        return credit.has_value();
    };

    out.items.reserve(entries.size());
    for (playlists::Entry& e : entries) {
        PlaylistItem item;
        const bool found = e.new_path.has_value();
        item.path = found ? *e.new_path : e.path;
        bool have = look_up(item.path, item.artist, item.title);
        if (!have) {
            // Only the lookup uses the library's spelling; `item.path` keeps its own.
            const QString spelled = stored_spelling(item.path);
            if (!spelled.isEmpty()) have = look_up(spelled, item.artist, item.title);
        }
        if (!have) {
            // Without a credit the playlist's own title is used, and failing that the file name:
            // "D:/Music/Blue Song.mp3" shows as "Blue Song".
            item.artist.clear();
            item.title = e.title.value_or(QString());
            if (item.title.isEmpty()) item.title = paths::stem(paths::name(item.path, style));
        }
        if (found) {
            const search::SongRef song =
                index.songs.value(names::song_key(item.artist, item.title));
            if (song) {
                std::vector<search::File> files = song->files();
                // The key is made from names alone, so it can lead to a song that does not include
                // this file. Its versions are taken only if one of them is this very path;
                // otherwise `files` stays empty.
                const bool holds = std::any_of(
                    files.begin(), files.end(),
                    [&](const search::File& f) { return paths::same(f.path, item.path, style); });
                if (holds) item.files = std::move(files);
            }
        }
        item.how = e.how.isEmpty() ? QStringLiteral("ok") : e.how;
        item.found = found;
        // Of ten entries with seven in place, two found elsewhere and one not found, `fixed` ends
        // at 2 and `missing` at 1.
        if (found && !item.is_ok()) ++out.fixed;
        if (!found) ++out.missing;
        version_cell(item);  // worked out here, not by the table on the UI thread
        out.items.push_back(std::move(item));
    }
    return out;
}

}  // namespace pages
