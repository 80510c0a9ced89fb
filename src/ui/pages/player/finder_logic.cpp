/*
 * Turns the typed text and the chosen kind into the rows and the note of the results list.
 * `answer` is the way in: it filters the ready catalog, or walks songs from the index or the A-Z
 * list and takes one version of each. Whether a file is karaoke is settled by the user's choice
 * first, then by marks worked out beforehand, then by names and tags. Those marks and the file
 * facts are flat lists addressed by `first_file()` plus the file's place in its song, so they hold
 * only for the index whose songs they were made from.
 */
#include "ui/pages/player/finder_logic.h"

#include <QRegularExpression>

#include <algorithm>
#include <numeric>

#include "core/base/config.h"
#include "core/base/halves.h"
#include "core/base/numbers.h"
#include "core/base/text.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/songs/playlists.h"
#include "player/engine.h"
#include "ui/pages/player/queue.h"

namespace player {

namespace {

// The dot is kept and the case dropped, so the result compares directly with entries such as
// ".mp3".
QString ext_of(const QString& path) { return engine::extension_of(path).toLower(); }

QString plural(std::int64_t n) { return n == 1 ? QString() : QStringLiteral("s"); }

}  // namespace

// Splits the text into extension filters and search words: "*.MP3 love *.cdg" gives the extensions
// ".cdg" and ".mp3" and the words "love". A filter typed twice counts once.
Query parse_query(const QString& text) {
    // Static, so the pattern is compiled once. The Unicode option lets \w take letters outside
    // ASCII.
    static const QRegularExpression filter(QStringLiteral("\\*\\.(\\w+)"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    Query q;
    QString rest;
    qsizetype from = 0;
    for (auto it = filter.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const QString ext = QLatin1Char('.') + m.captured(1).toLower();
        if (!q.exts.contains(ext)) q.exts << ext;
        // The space stands in for the filter, so that the text on its two sides is not joined into
        // one word.
        rest += text.mid(from, m.capturedStart() - from) + QLatin1Char(' ');
        from = m.capturedEnd();
    }
    rest += text.mid(from);
    // Sorted so that the order of typing makes no difference to the query or to the note that
    // joins these extensions.
    q.exts.sort();
    q.words = rest.trimmed();
    return q;
}

namespace {

// The user's choice for `path`: "karaoke", another text for not karaoke, or empty for none.
QString choice_of(const KaraokeTest& test, const QString& path) {
    // Folding a path is work for each file, so it is skipped when there are no choices to look up.
    if (test.overrides.isEmpty()) return {};
    // The map's keys are folded paths, so the lookup must fold in the same style. A missing key
    // gives an empty string, which the callers read as no choice.
    return test.overrides.value(paths::fold(path, test.style));
}

// The test without the user's choices.
bool automatic_test(const KaraokeTest& test, const QString& path, const QString& brand,
                    const QString& discid) {
    // The tests run one after another and the first that holds decides; the partner lookup, which
    // has to work out a key, comes last.
    const QString ext = ext_of(path);
    if (kinds::KARAOKE_EXTS.contains(ext)) return true;
    if (!brand.isEmpty() || !discid.isEmpty()) return true;
    // The whole path is matched, so a folder's name can make the files under it karaoke.
    if (kinds::KARAOKE_WORDS.match(path.toLower()).hasMatch()) return true;
    // An .mp3 is also karaoke when a .cdg file has the same key. `cdg_stems` builds its set with
    // the same `halves::key`, and both sides need the same path style or the keys would not meet.
    return ext == QLatin1String(".mp3") && test.cdg_stems.contains(halves::key(path, test.style));
}

}  // namespace

// `f` must be the song's `n`th file: the choice is looked up by its path, but the mark is read by
// position. Without marks the test falls back to names and tags.
bool KaraokeTest::is_karaoke(const search::SongRef& song, size_t n, const search::File& f) const {
    if (!automatic) return is_karaoke(f.path, f.brand, f.discid);
    const QString choice = choice_of(*this, f.path);
    if (!choice.isEmpty()) return choice == QLatin1String("karaoke");
    // With `first_file()` at 10, the song's third file (`n` = 2) has its mark at 12.
    const size_t at = song->first_file() + n;
    // A position past the end of the marks is tested by name instead of being read out of range.
    return at < automatic->size() ? (*automatic)[at]
                                  : automatic_test(*this, f.path, f.brand, f.discid);
}

// The quick form, which reads a path only when there are choices. It has no fallback: `automatic`
// must be set and reach this file, which `facts_hold` checks before `each_version_by_facts` calls
// it.
bool KaraokeTest::is_karaoke(const search::SongRef& song, size_t n) const {
    if (!overrides.isEmpty()) {
        const QString choice = choice_of(*this, song->path(n));
        if (!choice.isEmpty()) return choice == QLatin1String("karaoke");
    }
    return (*automatic)[song->first_file() + n];
}

std::vector<bool> automatic_marks(const search::SongMap& songs, const KaraokeTest& test) {
    std::vector<bool> out;
    for (const search::SongRef& song : songs) {
        const size_t first = song->first_file();
        const std::vector<search::File> files = song->files();
        // Songs need not come in file order, so the list only grows: a song of 3 files starting at
        // 4 needs at least 7 places. Places no song fills stay false.
        out.resize(std::max(out.size(), first + files.size()));
        for (size_t i = 0; i < files.size(); ++i) {
            out[first + i] = automatic_test(test, files[i].path, files[i].brand, files[i].discid);
        }
    }
    return out;
}

bool KaraokeTest::is_karaoke(const QString& path, const QString& brand,
                             const QString& discid) const {
    const QString choice = choice_of(*this, path);
    // A choice wins over the automatic test in both directions: "video" or "audio" makes even a
    // file with a karaoke extension count as not karaoke.
    if (!choice.isEmpty()) return choice == QLatin1String("karaoke");
    return automatic_test(*this, path, brand, discid);
}

// The three kinds exclude karaoke from video and audio, and the extension alone tells those two
// apart. Any other kind lets every file through.
bool KaraokeTest::kind_ok(const QString& kind, const QString& path, const QString& brand,
                          const QString& discid) const {
    if (kind == QLatin1String("video")) {
        return config::VIDEO_EXTS.contains(ext_of(path)) && !is_karaoke(path, brand, discid);
    }
    if (kind == QLatin1String("audio")) {
        return config::AUDIO_EXTS.contains(ext_of(path)) && !is_karaoke(path, brand, discid);
    }
    if (kind == QLatin1String("karaoke")) return is_karaoke(path, brand, discid);
    return true;
}

FileFacts file_facts(const search::SongMap& songs) {
    FileFacts out;
    for (const search::SongRef& song : songs) {
        const size_t first = song->first_file();
        const std::vector<search::File> files = song->files();
        // The same layout and growth as in `automatic_marks`, so that both lists made from the
        // same songs have equal lengths, as `facts_hold` requires.
        out.files.resize(std::max(out.files.size(), first + files.size()));
        for (size_t i = 0; i < files.size(); ++i) {
            const QString ext = ext_of(files[i].path);
            FileFacts::Fact& fact = out.files[first + i];
            // The path's length is kept because it breaks ties between versions of equal rank;
            // with it the pick needs no path text.
            fact.path_size = static_cast<std::uint32_t>(files[i].path.size());
            fact.rank = static_cast<std::uint8_t>(playlists::version_rank(files[i].ext));
            fact.video = config::VIDEO_EXTS.contains(ext);
            fact.audio = config::AUDIO_EXTS.contains(ext);
        }
    }
    return out;
}

// Returns the key of each .cdg file in the database, as `automatic_test` looks them up.
QSet<QString> cdg_stems(db::Connection& con, paths::Style style, const QSet<QString>& reuse) {
    QSet<QString> out;
    for (const QString& path : library_files::paths_with_ext(con, {QStringLiteral(".cdg")})) {
        const QString stem = halves::key(path, style);
        const auto same = reuse.constFind(stem);
        // Inserting the string found in `reuse` shares its text with the older set, where the new,
        // equal `stem` would hold a second copy.
        out.insert(same == reuse.cend() ? stem : *same);
    }
    return out;
}

// Returns the first `most` songs by artist, then title, both lower-cased. A negative `most` counts
// as 0 and gives an empty list.
std::vector<search::SongRef> az_list(const search::SongMap& songs, int most) {
    struct Key {
        QString artist;
        QString title;
        qsizetype pos;
    };
    const auto less = [](const Key& a, const Key& b) {
        if (const int c = text::compare(a.artist, b.artist); c != 0) return c < 0;
        if (const int c = text::compare(a.title, b.title); c != 0) return c < 0;
        // Position settles equal names, so they keep the library's order. The heap functions are
        // not stable and would otherwise leave that order open.
        return a.pos < b.pos;
    };
    // The first `most` songs are kept in a heap whose top is the last of them, so that only
    // they hold their keys, never the whole library.
    const size_t n =
        std::min(static_cast<size_t>(songs.size()), static_cast<size_t>(std::max(0, most)));
    std::vector<Key> keys;
    keys.reserve(n);
    // The test on `n` also protects `keys.front()` below, which must not be read from an empty
    // heap.
    for (qsizetype i = 0; i < songs.size() && n > 0; ++i) {
        const search::SongRef s = songs.at(i);
        Key key{s->artist().toLower(), s->title().toLower(), i};
        if (keys.size() < n) {
            keys.push_back(std::move(key));
            std::push_heap(keys.begin(), keys.end(), less);
        } else if (less(key, keys.front())) {
            // The song comes before the last one kept, so it takes that one's place. With room for
            // 2 and titles C, A, B by one artist, C is on top when B arrives; B replaces it and A,
            // B remain.
            std::pop_heap(keys.begin(), keys.end(), less);
            keys.back() = std::move(key);
            std::push_heap(keys.begin(), keys.end(), less);
        }
    }
    // Turns the heap into ascending order; it needs the same `less` the heap was built with.
    std::sort_heap(keys.begin(), keys.end(), less);
    std::vector<search::SongRef> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(songs.at(keys[i].pos));
    return out;
}

namespace {

// Goes through `songs` in order and hands `take(song, n, file, karaoke)` the one version of each
// song among its files that pass the filter and the kind (`file`, the `n`th of the song's),
// `most` of them at most. Returns how many it handed.
template <typename Take>
qsizetype each_version(const std::vector<search::SongRef>& songs, const Query& query,
                       const QString& kind, const KaraokeTest& test, qsizetype most, Take take) {
    qsizetype taken = 0;
    // This list and the next two run in parallel, one entry per file that passed. They are
    // declared outside the loop so that their memory is reused from song to song.
    std::vector<playlists::FileRecord> candidates;
    std::vector<size_t> sources;       // each candidate's place among the song's files
    std::vector<signed char> karaoke;  // each candidate's test once worked out (-1: not yet)
    const bool by_kind = kind == QLatin1String("video") || kind == QLatin1String("audio") ||
                         kind == QLatin1String("karaoke");
    for (const search::SongRef& song : songs) {
        if (taken >= most) break;
        const std::vector<search::File> files = song->files();
        candidates.clear();
        sources.clear();
        karaoke.clear();
        for (size_t i = 0; i < files.size(); ++i) {
            const search::File& f = files[i];
            // The extension only where a filter or the kind reads it.
            const QString ext = query.exts.isEmpty() && !by_kind ? QString() : ext_of(f.path);
            // Files are dropped before the version is picked, so a song whose preferred version
            // fails the filter is still listed by another that passes.
            if (!query.exts.isEmpty() && !query.exts.contains(ext)) continue;
            signed char known = -1;
            if (by_kind) {
                const bool is_karaoke = test.is_karaoke(song, i, f);
                known = is_karaoke ? 1 : 0;
                // A karaoke file fits only the karaoke kind, whatever its extension; video and
                // audio need the extension and a failed karaoke test.
                const bool fits = kind == QLatin1String("karaoke")
                                      ? is_karaoke
                                      : !is_karaoke && (kind == QLatin1String("video")
                                                            ? config::VIDEO_EXTS.contains(ext)
                                                            : config::AUDIO_EXTS.contains(ext));
                if (!fits) continue;
            }
            candidates.push_back({f.path, f.ext});
            sources.push_back(i);
            karaoke.push_back(known);
        }
        // `pick_version` must have something to choose from; a song with no fitting file gives no
        // row and does not count towards `most`.
        if (candidates.empty()) continue;
        const playlists::FileRecord& pick = playlists::pick_version(candidates);
        // The pick is a reference into `candidates`, so its distance from the start is its index.
        // `sources` then turns that into the place among all the song's files.
        const auto at = static_cast<size_t>(&pick - candidates.data());
        const size_t n = sources[at];
        // Without a kind the test was put off until now, so it runs for the one picked file
        // instead of for each version.
        const bool is_karaoke =
            karaoke[at] >= 0 ? karaoke[at] == 1 : test.is_karaoke(song, n, files[n]);
        take(song, n, files[n], is_karaoke);
        ++taken;
    }
    return taken;
}

// `each_version` for a search without an extension filter, over songs of the index whose
// files `facts` and `test.automatic` describe: the versions are picked by the facts, and only
// the user's choices read a path. Hands `take(song, n, karaoke)` the version's place among
// the song's files.
template <typename Take>
qsizetype each_version_by_facts(const std::vector<search::SongRef>& songs, const QString& kind,
                                const KaraokeTest& test, const FileFacts& facts, qsizetype most,
                                Take take) {
    // The kind's text is compared once here, not again for each file in the loop.
    enum class By { all, karaoke, video, audio };
    const By by = kind == QLatin1String("karaoke") ? By::karaoke
                  : kind == QLatin1String("video") ? By::video
                  : kind == QLatin1String("audio") ? By::audio
                                                   : By::all;
    qsizetype taken = 0;
    for (const search::SongRef& song : songs) {
        if (taken >= most) break;
        const size_t first = song->first_file();
        const size_t count = song->file_count();
        const FileFacts::Fact* best = nullptr;
        size_t best_n = 0;
        signed char best_karaoke = -1;  // the test once worked out (-1: not yet)
        for (size_t i = 0; i < count; ++i) {
            // Read without a range check: callers must have passed `facts_hold` for the index
            // these songs come from.
            const FileFacts::Fact& fact = facts.files[first + i];
            signed char known = -1;
            if (by != By::all) {
                const bool is_karaoke = test.is_karaoke(song, i);
                known = is_karaoke ? 1 : 0;
                const bool fits = by == By::karaoke
                                      ? is_karaoke
                                      : !is_karaoke && (by == By::video ? fact.video : fact.audio);
                if (!fits) continue;
            }
            // playlists::pick_version's order: the rank, then the shorter path, then the first.
            if (!best ||
                std::pair(fact.rank, fact.path_size) < std::pair(best->rank, best->path_size)) {
                // The strict comparison keeps the earlier file on a full tie. Ranks 1, 0, 0 with
                // path lengths 20, 40, 35 pick the third file: rank goes first, then length.
                best = &fact;
                best_n = i;
                best_karaoke = known;
            }
        }
        if (!best) continue;
        const bool is_karaoke =
            best_karaoke >= 0 ? best_karaoke == 1 : test.is_karaoke(song, best_n);
        take(song, best_n, best->video, is_karaoke);
        ++taken;
    }
    return taken;
}

// Whether `facts` and the test's marks describe every file of the songs of `songs`' index.
bool facts_hold(const KaraokeTest& test, const FileFacts* facts) {
    // Equal lengths let one position address both lists. Contents are not compared, so both must
    // come from the index being searched.
    return facts && test.automatic && test.automatic->size() == facts->files.size();
}

// The mark an item opens with (see `item_text`).
QStringView mark_for(bool video, bool karaoke) {
    // Video is tested first, so a karaoke video opens with the video mark.
    if (video) return u"\U0001F3AC  ";
    return karaoke ? QStringView(u"\U0001F3A4  ") : QStringView(u"\u266A  ");
}
QStringView mark_of(const QString& path, bool karaoke) { return mark_for(is_video(path), karaoke); }

// The text of a song's item: its mark, then "artist - title" or the title alone.
QString song_text(const search::SongRef& song, QStringView mark) {
    const QString artist = song->artist();
    const QString title = song->title();
    QString text;
    // Room for the whole text at once; the 3 is the length of " - ".
    text.reserve(mark.size() + artist.size() + 3 + title.size());
    text.append(mark);
    if (!artist.isEmpty()) text.append(artist).append(QLatin1String(" - "));
    text.append(title);
    return text;
}

// `rows` is the number of rows listed, which the caps hold down, not the size of the library.
QString songs_note(qsizetype rows, bool az) {
    const QString n = numbers::thousands(rows);
    return az ? QStringLiteral("Your library A\u2013Z (first ") + n +
                    QStringLiteral("). Type to search.")
              : n + QStringLiteral(" found");
}

}  // namespace

Found from_songs(const std::vector<search::SongRef>& songs, const Query& query, const QString& kind,
                 const KaraokeTest& test, bool az) {
    Found out;
    const int most = az ? kAzRows : kIndexRows;
    out.rows.reserve(most);
    each_version(songs, query, kind, test, most,
                 [&](const search::SongRef& song, size_t, const search::File& file, bool karaoke) {
                     const QString artist = song->artist();
                     const QString label = artist.isEmpty()
                                               ? song->title()
                                               : artist + QStringLiteral(" - ") + song->title();
                     out.rows.append({label, file.path, karaoke});
                 });
    // The note is made after the walk because the count is known only then: songs without a
    // fitting file gave no row.
    out.note = songs_note(out.rows.size(), az);
    return out;
}

// Words always go to the index. Without words, "*.mp4" or the kind "video" is answered by the
// catalog, while empty text under "all" is left to the A-Z list. An unknown kind counts as "all".
bool catalog_mode(const Query& query, const QString& kind) {
    if (!query.words.isEmpty()) return false;
    const bool any_kind = !KINDS.contains(kind) || kind == QLatin1String("all");
    return !query.exts.isEmpty() || !any_kind;
}

Found from_catalog(const kinds::Catalog& catalog, const Query& query, const QString& kind) {
    Found out;
    // The written return type makes this hand back a reference; a plain `auto` result would be a
    // copy of the list.
    const auto list_of = [&]() -> const QList<kinds::Row>& {
        if (kind == QLatin1String("audio")) return catalog.audio;
        if (kind == QLatin1String("video")) return catalog.video;
        if (kind == QLatin1String("karaoke")) return catalog.karaoke;
        return catalog.all;
    };
    if (query.exts.isEmpty()) {
        out.rows = list_of();
    } else {
        // A kind list keeps the order of `all`: its rows of these extensions are those of `all`
        // of that kind.
        for (const kinds::Row& row : list_of()) {
            if (query.exts.contains(ext_of(row.path))) out.rows.append(row);
        }
    }
    QString label;
    if (!query.exts.isEmpty()) {
        label = query.exts.join(QStringLiteral(" / "));
    } else if (kind == QLatin1String("video")) {
        label = QStringLiteral("music video");
    } else if (kind == QLatin1String("audio")) {
        label = QStringLiteral("music");
    } else {
        // The kind "all" without extensions would end here too, but `catalog_mode` is false for
        // that pair.
        label = QStringLiteral("karaoke");
    }
    const auto count = out.rows.size();
    // One row under "audio" reads "1 music file"; two rows for two extensions read like "2 .avi /
    // .mp4 files".
    out.note = numbers::thousands(count) + QLatin1Char(' ') + label + QStringLiteral(" file") +
               plural(count);
    // `rows` still holds everything that matched, so the note gives the full count; `answer` is
    // what cuts the rows to `kShown`.
    if (count > kShown) {
        out.note += QStringLiteral(" (showing the first ") + numbers::thousands(kShown) +
                    QStringLiteral("; type to narrow it down)");
    }
    return out;
}

// Works from `ask` alone and touches no widget, so it can run on the search thread as well as the
// page's own.
Listing answer(const Ask& ask) {
    Listing out;
    if (ask.by_catalog) {
        Found found = from_catalog(ask.catalog, ask.query, ask.kind);
        out.note = std::move(found.note);
        const auto shown = std::min<qsizetype>(kShown, found.rows.size());
        out.rows.reserve(static_cast<size_t>(shown));
        for (qsizetype i = 0; i < shown; ++i)
            out.rows.push_back(ListedRow::of_file(found.rows.at(i)));
        return out;
    }
    // The songs' rows as `from_songs` makes them, each item's text put together at once.
    const bool az = ask.query.words.isEmpty();
    // Declared at this level because `songs` may point to it until the rows are made.
    std::vector<search::SongRef> found;
    if (!az && ask.index) found = ask.index->search(ask.query.words, kAskIndex);
    const std::vector<search::SongRef>* songs = az ? ask.az.get() : &found;
    // Without an A-Z list the answer is empty, note included. Words without an index instead leave
    // `found` empty and get the note for 0 rows.
    if (!songs) return out;
    const qsizetype most = std::min(az ? kAzRows : kIndexRows, kShown);
    out.rows.reserve(static_cast<size_t>(std::min<size_t>(most, songs->size())));
    qsizetype n = 0;
    // The facts hold no extension text, so an extension filter needs the slower walk, as do marks
    // and facts that are absent or of different lengths.
    if (ask.query.exts.isEmpty() && facts_hold(ask.test, ask.facts.get())) {
        n = each_version_by_facts(
            *songs, ask.kind, ask.test, *ask.facts, most,
            [&](const search::SongRef& song, size_t file, bool video, bool karaoke) {
                // No path is given: the row asks its song for it when `path` is called, so listing
                // builds no path text here.
                out.rows.push_back(ListedRow::of_song(song, file, video, karaoke));
            });
    } else {
        n = each_version(*songs, ask.query, ask.kind, ask.test, most,
                         [&](const search::SongRef& song, size_t file_n, const search::File& file,
                             bool karaoke) {
                             // This walk has already read the file, so its path is handed to the
                             // row instead of being fetched again later.
                             out.rows.push_back(ListedRow::of_song(
                                 song, file_n, is_video(file.path), karaoke, file.path));
                         });
    }
    out.note = songs_note(n, az);
    return out;
}

ListedRow::ListedRow(QString text, QString path) : text_(std::move(text)), path_(std::move(path)) {}

// Stores only what the text can be made from; `text` puts it together on each call. A null `path`
// means that the song supplies it.
ListedRow ListedRow::of_song(search::SongRef song, size_t file, bool video, bool karaoke,
                             QString path) {
    ListedRow row;
    row.made_ = Made::song;
    row.video_ = video;
    row.karaoke_ = karaoke;
    row.file_ = static_cast<std::uint32_t>(file);
    row.song_ = std::move(song);
    row.path_ = std::move(path);
    return row;
}

// The video flag is not set, since `text` finds the mark of such a row from its path.
ListedRow ListedRow::of_file(const kinds::Row& row) {
    ListedRow out;
    out.made_ = Made::file;
    out.karaoke_ = row.is_karaoke;
    out.text_ = row.label;
    out.path_ = row.path;
    return out;
}

QString ListedRow::text() const {
    switch (made_) {
        case Made::song:
            return song_text(song_, mark_for(video_, karaoke_));
        case Made::file:
            return item_text({text_, path_, karaoke_});
        case Made::ready:
            break;
    }
    return text_;
}

QString ListedRow::path() const {
    // The test is for null, not empty, to tell a path that was not given from one that was.
    // `file_` is the place among the song's files, as `of_song` received it.
    return made_ == Made::song && path_.isNull() ? song_->path(file_) : path_;
}

QString item_text(const kinds::Row& row) {
    QString text = mark_of(row.path, row.is_karaoke).toString();
    text += row.label;
    return text;
}

// Any other `kind`, the empty one included, means that the choice was lifted and names decide
// again. For 3 and "video" the note reads "✓ 3 songs now show under Videos".
QString override_note(int n, const QString& kind) {
    QString place = QStringLiteral("where its name says");
    if (kind == QLatin1String("karaoke")) place = QStringLiteral("Karaoke");
    if (kind == QLatin1String("video")) place = QStringLiteral("Videos");
    if (kind == QLatin1String("audio")) place = QStringLiteral("Music");
    return QStringLiteral("\u2713 ") + QString::number(n) + QStringLiteral(" song") + plural(n) +
           QStringLiteral(" now show under ") + place;
}

}  // namespace player
