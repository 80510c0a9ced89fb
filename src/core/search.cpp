#include "core/search.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "core/db.h"
#include "core/names.h"
#include "core/paths.h"

namespace search {

namespace {

constexpr int kExact = 100;
constexpr int kPrefix = 80;
constexpr int kInitials = 70;
constexpr int kSubseq = 55;
constexpr int kTypo = 50;
constexpr int kExpansion = -2;  // an expansion scores this much below the same match typed
constexpr int kPickStep = 10;
constexpr int kPickMost = 30;

struct QStringHash {
    size_t operator()(const QString& s) const noexcept { return text_hash(s); }
};

std::u16string_view view(const QString& s) {
    return {QStringView(s).utf16(), static_cast<size_t>(s.size())};
}

// A UTF-16 unit moved so that comparing units gives code-point order: the surrogates go above
// the rest of the BMP.
std::uint32_t sort_unit(char16_t c) {
    if (c >= 0xD800 && c < 0xE000) return c + 0x2000u;
    if (c >= 0xE000) return c - 0x800u;
    return c;
}

// Code-point order of two UTF-16 texts: shifts the surrogates above the rest of the BMP. With
// `ascii_lower`, the letters A to Z count as a to z (the lower-case form of a text that holds no
// other upper-case letters).
int code_point_compare(QStringView a, QStringView b, bool ascii_lower = false) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (ascii_lower) {
            if (x >= u'A' && x <= u'Z') x += 32;
            if (y >= u'A' && y <= u'Z') y += 32;
        }
        if (x == y) continue;
        return sort_unit(x) < sort_unit(y) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Small text rules

QString initials(const QString& text) {
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2) return {};
    QString out;
    out.reserve(words.size());
    for (const QString& w : words) out += w.front();
    return out;
}

bool subseq(std::u16string_view s, std::u16string_view word) {
    const size_t ls = s.size(), lw = word.size();
    if (ls < 2 || ls >= lw || s[0] != word[0] || 10 * ls < 4 * lw) return false;
    size_t i = 0;
    for (size_t j = 0; j < lw && i < ls; ++j)
        if (word[j] == s[i]) ++i;
    return i == ls;
}

bool one_typo(std::u16string_view a, std::u16string_view b) {
    if (a.size() > b.size()) std::swap(a, b);  // a is the shorter (or equal)
    const size_t la = a.size(), lb = b.size();
    if (lb - la > 1 || la < 4) return false;
    if (la == lb) {
        size_t first = la, diffs = 0;
        for (size_t i = 0; i < la; ++i) {
            if (a[i] == b[i]) continue;
            if (++diffs > 2) return false;
            if (first == la) first = i;
        }
        if (diffs == 1) return true;
        return diffs == 2 && first + 1 < la && a[first + 1] != b[first + 1] &&
               a[first] == b[first + 1] && a[first + 1] == b[first];
    }
    // One character more in b: skip the first difference in b, the rest must be equal.
    size_t i = 0;
    while (i < la && a[i] == b[i]) ++i;
    return a.substr(i) == b.substr(i + 1);
}

QString query_form(const QString& query) {
    QString text = query;
    if (text.size() > MAX_QUERY_CHARS) {
        qsizetype cut = MAX_QUERY_CHARS;
        if (text[cut - 1].isHighSurrogate()) --cut;  // never split a character in two
        text.truncate(cut);
    }
    QString q = names::norm(text);
    qsizetype spaces = 0;
    for (qsizetype i = 0; i < q.size(); ++i) {
        if (q[i] == QLatin1Char(' ') && ++spaces == MAX_QUERY_WORDS) {
            q.truncate(i);
            break;
        }
    }
    return q;
}

QString pick_key(const QString& query, const QString& song_key) {
    return query_form(query) + QLatin1Char('|') + song_key;
}

const QSet<QString>& OPTIONAL() {
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char* w : search_words::OPTIONAL) set.insert(names::norm(QString::fromUtf8(w)));
        return set;
    }();
    return words;
}

std::vector<Unit> units(const QString& q, const search_words::Vocabulary& vocabulary) {
    std::vector<Unit> out;
    const QStringList words = q.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QSet<QString>& fillers = OPTIONAL();
    const int longest = std::max(1, vocabulary.MAX_PHRASE);
    qsizetype i = 0;
    while (i < words.size()) {
        const qsizetype left = words.size() - i;
        qsizetype n = std::min<qsizetype>(longest, left);
        QString phrase;
        const QStringList* alts = nullptr;
        for (; n >= 1; --n) {
            phrase = words.mid(i, n).join(QLatin1Char(' '));
            auto it = vocabulary.ALTS.constFind(phrase);
            if (it != vocabulary.ALTS.cend()) {
                alts = &it.value();
                break;
            }
            if (n == 1) break;
        }
        Unit unit;
        const QStringList typed = words.mid(i, n);
        unit.alternatives.push_back(typed);
        if (alts)
            for (const QString& alt : *alts)
                unit.alternatives.push_back(alt.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        if (n == 1) {
            const QString& t = typed.front();
            if (t.size() > 4 && t.endsWith(QLatin1String("in")))
                unit.alternatives.push_back(QStringList{t + QLatin1Char('g')});
            else if (t.size() > 5 && t.endsWith(QLatin1String("ing")))
                unit.alternatives.push_back(QStringList{t.chopped(1)});
        }
        unit.optional = std::all_of(typed.begin(), typed.end(),
                                    [&](const QString& w) { return fillers.contains(w); });
        out.push_back(std::move(unit));
        i += n;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Build

std::uint64_t text_hash(QStringView text) noexcept {
    // Four UTF-16 units at a time, each step mixed by a multiply.
    const char16_t* p = text.utf16();
    size_t n = static_cast<size_t>(text.size());
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n >= 4; n -= 4, p += 4) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        h = (h ^ v) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    std::uint64_t v = 0;
    if (n) std::memcpy(&v, p, n * 2);
    h = (h ^ v) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 32);
}

void TextIndex::place(std::uint64_t slot) {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<std::uint32_t>(slot >> 32) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
}

void TextIndex::insert(std::uint32_t tag, std::int64_t position) {
    if ((used_ + 1) * 2 > slots_.size()) {
        // Grow to keep the table at most half full.
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(std::max<size_t>(16, old.size() * 2), 0);
        for (const std::uint64_t slot : old)
            if (slot) place(slot);
    }
    place(static_cast<std::uint64_t>(tag) << 32 | static_cast<std::uint64_t>(position + 1));
    ++used_;
}

SongRef SongMap::value(QStringView key) const {
    const qsizetype p = position(key);
    return p < 0 ? SongRef() : list_[static_cast<size_t>(p)];
}

// Runs `work(begin, end)` over [0, n) in contiguous pieces on a few threads (the calling one
// among them) and waits for all; an error in any piece is thrown on here. Small jobs run on the
// calling thread alone.
template <class Work>
void in_parallel(size_t n, const Work& work) {
    constexpr size_t kPiece = 8192;
    const size_t threads = std::min<size_t>(
        {8, std::max(1u, std::thread::hardware_concurrency()), (n + kPiece - 1) / kPiece});
    if (threads <= 1) {
        work(size_t{0}, n);
        return;
    }
    const size_t step = (n + threads - 1) / threads;
    std::vector<std::exception_ptr> errors(threads);
    auto run = [&](size_t t) {
        try {
            work(t * step, std::min(n, (t + 1) * step));
        } catch (...) {
            errors[t] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    std::vector<size_t> here = {0};  // pieces run on this thread
    for (size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(run, t);
        } catch (const std::system_error&) {
            here.push_back(t);  // no thread to be had: this one does the piece
        }
    }
    for (const size_t t : here) run(t);
    for (std::thread& h : helpers) h.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

// Makes the tables of one build from rows, without touching any index until `install`.
// Everything that looks at one row alone (song key, search forms, the record it would start)
// is worked out in parallel; grouping the rows into songs and numbering the words and initials
// then runs in row order, so the result is the same as one pass over the rows.
class Builder {
public:
    explicit Builder(const std::vector<Row>& rows) : rows_(rows) {
        words_.char_start_.push_back(0);
    }

    // Returns the number of songs.
    int build(Index& index) {
        prepare();
        for (Prepared& p : prepared_) add(p);
        in_parallel(prepared_.size(), [this](size_t begin, size_t end) {
            for (size_t r = begin; r < end; ++r) prepared_[r] = Prepared();
        });
        prepared_ = {};
        fill_words();
        return install(index);
    }

private:
    // A word or initials text of a row: where it is and its hash tag.
    struct Piece {
        const QString* text;
        qsizetype start, size;
        std::uint32_t tag;
        QStringView view() const { return QStringView(*text).sliced(start, size); }
    };

    // How a song sorts among songs of equal score: by its lower-case artist, then its lower-case
    // title, compared by code point. A text of plain ASCII is lower-cased while comparing; the
    // others get a lower-case copy. The first characters of the artist, packed into a number,
    // settle most comparisons.
    struct SortKey {
        std::uint64_t head = 0;
        QStringView artist, title;  // into the song's own texts or into `lower`
        QString lower[2];
    };

    static void make_sort_key(const Song& song, SortKey& k) {
        const QString* texts[2] = {&song.artist, &song.title};
        QStringView* views[2] = {&k.artist, &k.title};
        for (int i = 0; i < 2; ++i) {
            const QString& t = *texts[i];
            const bool ascii =
                std::all_of(t.cbegin(), t.cend(), [](QChar c) { return c.unicode() < 0x80; });
            if (ascii) {
                *views[i] = t;
            } else {
                k.lower[i] = t.toLower();
                *views[i] = k.lower[i];
            }
        }
        for (qsizetype i = 0; i < 3; ++i) {
            std::uint64_t c = 0;  // an end sorts first
            if (i < k.artist.size()) {
                char16_t u = k.artist[i].unicode();
                if (u >= u'A' && u <= u'Z') u += 32;
                c = sort_unit(u) + 1;
            }
            k.head = k.head << 21 | c;
        }
    }

    // What the parallel pass works out for one row.
    struct Prepared {
        SortKey sort;
        std::shared_ptr<Song> song;  // the record the row starts when its key is new
        std::uint32_t key_tag = 0;
        std::uint32_t artist_tag = 0;
        QString artist_norm, title_norm;
        std::vector<Piece> words;  // words of the artist, then of the title
        size_t artist_words = 0;   // how many of them are the artist's
        QString ini[2];            // initials of artist and title (empty for fewer than 2 words)
        std::uint32_t ini_tag[2] = {0, 0};
    };

    void prepare() {
        prepared_.resize(rows_.size());
        in_parallel(rows_.size(), [this](size_t begin, size_t end) {
            std::vector<QString> pool;  // this thread's brands and extensions
            for (size_t r = begin; r < end; ++r) prepare_row(rows_[r], prepared_[r], pool);
        });
    }

    static void prepare_row(const Row& row, Prepared& p, std::vector<QString>& pool) {
        auto song = std::make_shared<Song>();
        song->artist = row.artist;
        song->title = row.title.isEmpty() ? paths::stem(paths::name(row.path)) : row.title;
        song->key = names::song_key(row.artist, song->title);
        song->files.push_back(
            File{row.path, pooled(row.brand, pool), row.discid, pooled(row.ext, pool)});
        p.key_tag = TextIndex::tag_of(song->key);
        p.artist_tag = TextIndex::tag_of(song->artist);
        p.artist_norm = names::norm(row.artist);
        p.title_norm = names::norm(song->title);
        split(p.artist_norm, p.words);
        p.artist_words = p.words.size();
        split(p.title_norm, p.words);
        song->words.reserve(static_cast<qsizetype>(p.words.size()));
        const size_t counts[2] = {p.artist_words, p.words.size() - p.artist_words};
        size_t first = 0;
        for (int part = 0; part < 2; ++part) {
            if (counts[part] >= 2) {
                QString ini;
                ini.reserve(static_cast<qsizetype>(counts[part]));
                for (size_t k = first; k < first + counts[part]; ++k)
                    ini += p.words[k].view().front();
                p.ini_tag[part] = TextIndex::tag_of(ini);
                p.ini[part] = std::move(ini);
            }
            first += counts[part];
        }
        make_sort_key(*song, p.sort);
        p.song = std::move(song);
    }

    static void split(const QString& text, std::vector<Piece>& out) {
        const QStringView v(text);
        qsizetype start = 0;
        while (start < v.size()) {
            qsizetype end = v.indexOf(QLatin1Char(' '), start);
            if (end < 0) end = v.size();
            if (end > start) {
                const QStringView w = v.sliced(start, end - start);
                out.push_back(Piece{&text, start, end - start, TextIndex::tag_of(w)});
            }
            start = end + 1;
        }
    }

    // Equal texts share one copy: the files of a library have a handful of brands and
    // extensions. A short list is searched; past its size, texts are kept as they come.
    static QString pooled(const QString& text, std::vector<QString>& pool) {
        if (text.isEmpty()) return text;
        for (const QString& known : pool)
            if (known == text) return known;
        if (pool.size() < 64) pool.push_back(text);
        return text;
    }

    void add(Prepared& p) {
        const QString& key = p.song->key;
        const std::int64_t pos = songs_.pos_.find(
            key, p.key_tag,
            [this](std::int64_t i) -> const QString& { return keys_[static_cast<size_t>(i)]; });
        if (pos >= 0) {
            mutable_[static_cast<size_t>(pos)]->files.push_back(std::move(p.song->files.front()));
            p.song.reset();
        } else {
            make_song(p);
        }
    }

    void make_song(Prepared& p) {
        Song& song = *p.song;
        const auto pos = static_cast<std::int32_t>(mutable_.size());
        for (const Piece& w : p.words) {
            const QStringView text = w.view();
            std::int64_t id = words_.ids_.find(text, w.tag, [this](std::int64_t i) {
                const std::u16string_view t = words_.text(static_cast<std::int32_t>(i));
                return QStringView(t.data(), static_cast<qsizetype>(t.size()));
            });
            if (id < 0) {
                id = static_cast<std::int64_t>(words_.words_.size());
                words_.words_.push_back(text.toString());
                words_.chars_.append(text.utf16(), static_cast<size_t>(text.size()));
                words_.char_start_.push_back(static_cast<std::uint32_t>(words_.chars_.size()));
                words_.ids_.insert(w.tag, id);
            }
            song_words_.push_back(static_cast<std::int32_t>(id));
        }
        song_word_start_.push_back(static_cast<std::uint32_t>(song_words_.size()));

        std::int64_t artist_ini = -1;
        for (int part = 0; part < 2; ++part) {
            const QString& ini = p.ini[part];
            if (ini.isEmpty()) continue;
            std::int64_t i =
                by_ini_.index_.find(ini, p.ini_tag[part], [this](std::int64_t k) -> const QString& {
                    return by_ini_.keys_[static_cast<size_t>(k)];
                });
            if (i < 0) {
                i = static_cast<std::int64_t>(by_ini_.keys_.size());
                by_ini_.keys_.push_back(ini);
                by_ini_.index_.insert(p.ini_tag[part], i);
            }
            if (i == artist_ini) continue;  // title initials equal to the artist's: once
            if (part == 0) artist_ini = i;
            song_ini_.emplace_back(static_cast<std::uint32_t>(i), pos);
        }

        // The artist's place among the distinct artist texts, for sorting.
        std::int64_t a =
            artist_index_.find(song.artist, p.artist_tag, [this](std::int64_t k) -> const QString& {
                return artists_[static_cast<size_t>(k)]->artist;
            });
        if (a < 0) {
            a = static_cast<std::int64_t>(artists_.size());
            artists_.push_back(&song);
            artist_index_.insert(p.artist_tag, a);
        } else {
            song.artist = artists_[static_cast<size_t>(a)]->artist;  // one copy per artist text
            if (p.sort.lower[0].isNull()) p.sort.artist = song.artist;
        }
        song_artist_.push_back(static_cast<std::uint32_t>(a));

        songs_.pos_.insert(p.key_tag, pos);
        keys_.push_back(song.key);
        sorting_.push_back(std::move(p.sort));
        mutable_.push_back(std::move(p.song));
    }

    // Fills every song's `words` and `ini` from the ids the grouping gave them.
    void fill_words() {
        in_parallel(mutable_.size(), [this](size_t begin, size_t end) {
            for (size_t s = begin; s < end; ++s) {
                Song& song = *mutable_[s];
                song.words.reserve(song_word_start_[s + 1] - song_word_start_[s]);
                for (std::uint32_t k = song_word_start_[s]; k < song_word_start_[s + 1]; ++k)
                    song.words.append(words_.words_[static_cast<size_t>(song_words_[k])]);
            }
        });
        for (const auto& [ini, song] : song_ini_)
            mutable_[static_cast<size_t>(song)]->ini.append(by_ini_.keys_[ini]);
    }

    // Makes the word tables and puts everything in `index`; returns the number of songs.
    int install(Index& index) {
        const size_t n_songs = mutable_.size();
        const size_t n_words = words_.words_.size();

        // Word -> songs, one run per word; songs come in order, so every run is ascending.
        std::vector<std::uint32_t> count(n_words + 1, 0);
        std::vector<std::int32_t> last(n_words, -1);
        for (size_t s = 0; s < n_songs; ++s)
            for (std::uint32_t k = song_word_start_[s]; k < song_word_start_[s + 1]; ++k) {
                const auto w = static_cast<size_t>(song_words_[k]);
                if (last[w] == static_cast<std::int32_t>(s)) continue;
                last[w] = static_cast<std::int32_t>(s);
                ++count[w + 1];
            }
        for (size_t w = 0; w < n_words; ++w) count[w + 1] += count[w];
        words_.start_ = count;
        words_.post_.assign(count[n_words], 0);
        std::fill(last.begin(), last.end(), -1);
        for (size_t s = 0; s < n_songs; ++s)
            for (std::uint32_t k = song_word_start_[s]; k < song_word_start_[s + 1]; ++k) {
                const auto w = static_cast<size_t>(song_words_[k]);
                if (last[w] == static_cast<std::int32_t>(s)) continue;
                last[w] = static_cast<std::int32_t>(s);
                words_.post_[count[w]++] = static_cast<std::int32_t>(s);
            }
        song_words_ = {};
        song_word_start_ = {};

        // Initials -> songs, the same way; a song lists its initials once each, in song order.
        by_ini_.start_.assign(by_ini_.keys_.size() + 1, 0);
        for (const auto& [ini, song] : song_ini_) ++by_ini_.start_[ini + 1];
        for (size_t i = 0; i < by_ini_.keys_.size(); ++i)
            by_ini_.start_[i + 1] += by_ini_.start_[i];
        by_ini_.post_.resize(song_ini_.size());
        {
            std::vector<std::uint32_t> fill(by_ini_.start_.begin(), by_ini_.start_.end() - 1);
            for (const auto& [ini, song] : song_ini_) by_ini_.post_[fill[ini]++] = song;
        }
        song_ini_ = {};

        // Word text packed for scanning, and the side tables by first character and length.
        std::unordered_map<char16_t, WordIds> by_first;
        std::vector<WordIds> by_len;
        for (size_t w = 0; w < n_words; ++w) {
            const QString& word = words_.words_[w];
            by_first[word.front().unicode()].push_back(static_cast<std::int32_t>(w));
            const auto len = static_cast<size_t>(word.size());
            if (by_len.size() <= len) by_len.resize(len + 1);
            by_len[len].push_back(static_cast<std::int32_t>(w));
        }

        std::vector<std::uint32_t> order = sort_order();
        std::vector<std::uint32_t> rank(n_songs);
        for (size_t r = 0; r < n_songs; ++r) rank[order[r]] = static_cast<std::uint32_t>(r);

        songs_.list_.assign(mutable_.begin(), mutable_.end());
        mutable_.clear();

        index.songs = std::move(songs_);
        index.by_word = std::move(words_);
        index.by_ini = std::move(by_ini_);
        index.by_first = std::move(by_first);
        index.by_len = std::move(by_len);
        index.rank_ = std::move(rank);
        index.by_rank_ = std::move(order);
        return static_cast<int>(n_songs);
    }

    // The songs in the order of lower-case artist, then lower-case title.
    std::vector<std::uint32_t> sort_order() {
        // The distinct artist texts in order; equal lower-case forms share a place.
        const size_t n_artists = artists_.size();
        std::vector<std::uint32_t> first_song(n_artists), by_artist(n_artists);
        for (size_t s = mutable_.size(); s-- > 0;)
            first_song[song_artist_[s]] = static_cast<std::uint32_t>(s);
        for (size_t a = 0; a < n_artists; ++a) by_artist[a] = static_cast<std::uint32_t>(a);
        auto artist_of = [&](std::uint32_t a) { return sorting_[first_song[a]].artist; };
        std::sort(by_artist.begin(), by_artist.end(), [&](std::uint32_t x, std::uint32_t y) {
            const SortKey& a = sorting_[first_song[x]];
            const SortKey& b = sorting_[first_song[y]];
            if (a.head != b.head) return a.head < b.head;
            const int c = code_point_compare(a.artist, b.artist, true);
            return c != 0 ? c < 0 : x < y;
        });
        std::vector<std::uint64_t> group(n_artists);
        std::uint64_t g = 0;
        for (size_t i = 0; i < n_artists; ++i) {
            if (i > 0 &&
                code_point_compare(artist_of(by_artist[i]), artist_of(by_artist[i - 1]), true) != 0)
                ++g;
            group[by_artist[i]] = g;
        }

        // Songs by artist place and the first title characters, the rest of the title deciding
        // the few ties, then song order.
        struct Item {
            std::uint64_t a, b;
            std::uint32_t song;
        };
        const size_t n = mutable_.size();
        std::vector<Item> items(n);
        for (size_t s = 0; s < n; ++s) {
            const QStringView t = sorting_[s].title;
            std::uint64_t c[5];
            for (qsizetype i = 0; i < 5; ++i) {
                c[i] = 0;
                if (i < t.size()) {
                    char16_t u = t[i].unicode();
                    if (u >= u'A' && u <= u'Z') u += 32;
                    c[i] = sort_unit(u) + 1;
                }
            }
            items[s] = Item{group[song_artist_[s]] << 42 | c[0] << 21 | c[1],
                            c[2] << 42 | c[3] << 21 | c[4], static_cast<std::uint32_t>(s)};
        }
        std::sort(items.begin(), items.end(), [this](const Item& x, const Item& y) {
            if (x.a != y.a) return x.a < y.a;
            if (x.b != y.b) return x.b < y.b;
            const int c = code_point_compare(sorting_[x.song].title, sorting_[y.song].title, true);
            return c != 0 ? c < 0 : x.song < y.song;
        });
        std::vector<std::uint32_t> order(n);
        for (size_t r = 0; r < n; ++r) order[r] = items[r].song;
        sorting_ = {};
        return order;
    }

    const std::vector<Row>& rows_;
    std::vector<Prepared> prepared_;
    SongMap songs_;
    std::vector<std::shared_ptr<Song>> mutable_;
    std::vector<QString> keys_;  // the key of every song, in song order
    WordMap words_;
    IniMap by_ini_;
    std::vector<std::int32_t> song_words_;              // word ids of every song, in turn
    std::vector<std::uint32_t> song_word_start_ = {0};  // song s: [start[s], start[s+1])
    std::vector<std::pair<std::uint32_t, std::int32_t>> song_ini_;  // (initials, song) in turn
    std::vector<SortKey> sorting_;                                  // of every song, in song order
    std::vector<const Song*> artists_;  // the first song of every distinct artist text
    TextIndex artist_index_;
    std::vector<std::uint32_t> song_artist_;  // the artist place of every song
};

Index::Index() : picks(std::make_shared<Picks>()) {}

int Index::build(const std::vector<Row>& rows) {
    Builder builder(rows);
    return builder.build(*this);
}

int Index::build(db::Connection& con) {
    search_words::reload();
    std::vector<Row> rows;
    db::Statement st =
        con.prepare(QStringLiteral("SELECT path, ext, artist, title, brand, discid FROM files "
                                   "WHERE status != 'broken' AND ext != '.cdg'"));
    while (st.step())
        rows.push_back(Row{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5)});
    Builder builder(rows);
    return builder.build(*this);
}

void Index::picked(const QString& query, const QString& song_key) {
    if (!picks) picks = std::make_shared<Picks>();
    ++(*picks)[pick_key(query, song_key)];
}

// ---------------------------------------------------------------------------------------------
// Matching

// Work space of one search, sized to the index: a mark per word and a score per song, both
// kept all zero between uses.
struct Index::Scratch {
    std::vector<std::uint8_t> word_mark;
    std::vector<std::int32_t> word_touched;
    std::vector<std::uint8_t> song_score;
    std::vector<std::int32_t> song_touched;

    explicit Scratch(const Index& index)
        : word_mark(static_cast<size_t>(index.by_word.size()), 0),
          song_score(static_cast<size_t>(index.songs.size()), 0) {}
};

void Index::word_scores(std::u16string_view t, Scratch& scratch,
                        std::vector<std::pair<std::int32_t, int>>& out) const {
    out.clear();
    if (t.empty()) return;
    auto& mark = scratch.word_mark;
    auto& touched = scratch.word_touched;
    touched.clear();
    auto score = [&](std::int32_t id, int value) {
        mark[static_cast<size_t>(id)] = 1;
        touched.push_back(id);
        out.emplace_back(id, value);
    };

    // Words under the same first character: exact, prefix, letters in order.
    auto first = by_first.find(t[0]);
    if (first != by_first.end()) {
        for (const std::int32_t id : first->second) {
            const std::u16string_view w = by_word.text(id);
            if (w.size() < t.size()) {
                // Only letters in order could fit, and only a longer word: nothing here.
                continue;
            }
            if (w.compare(0, t.size(), t) == 0)
                score(id, w.size() == t.size() ? kExact : kPrefix);
            else if (subseq(t, w))
                score(id, kSubseq);
        }
    }
    // One typo, in the three lengths around the word's own, whatever the first letter.
    if (t.size() >= 3) {
        for (size_t len = t.size() - 1; len <= t.size() + 1; ++len) {
            if (len >= by_len.size()) break;
            for (const std::int32_t id : by_len[len]) {
                if (mark[static_cast<size_t>(id)]) continue;
                if (one_typo(t, by_word.text(id))) out.emplace_back(id, kTypo);
            }
        }
    }
    for (const std::int32_t id : touched) mark[static_cast<size_t>(id)] = 0;
}

Index::Hits Index::song_scores(const QString& t, Scratch& scratch) const {
    std::vector<std::pair<std::int32_t, int>> words;
    word_scores(view(t), scratch, words);
    auto& best = scratch.song_score;
    auto& touched = scratch.song_touched;
    touched.clear();
    for (const auto& [id, value] : words) {
        const auto v = static_cast<std::uint8_t>(value);
        for (const std::int32_t s : by_word.songs(id)) {
            std::uint8_t& b = best[static_cast<size_t>(s)];
            if (v > b) {
                if (b == 0) touched.push_back(s);
                b = v;
            }
        }
    }
    for (const std::int32_t s : by_ini.find(t)) {
        std::uint8_t& b = best[static_cast<size_t>(s)];
        if (b == 0) {
            touched.push_back(s);
            b = kInitials;
        }
    }

    Hits hits;
    hits.reserve(touched.size());
    if (touched.size() * 8 > best.size()) {
        // Many songs: one pass over all of them gives the order for free.
        for (size_t s = 0; s < best.size(); ++s)
            if (best[s]) {
                hits.push_back(Hit{static_cast<std::int32_t>(s), best[s]});
                best[s] = 0;
            }
    } else {
        std::sort(touched.begin(), touched.end());
        for (const std::int32_t s : touched) {
            hits.push_back(Hit{s, best[static_cast<size_t>(s)]});
            best[static_cast<size_t>(s)] = 0;
        }
    }
    return hits;
}

std::map<QString, int> Index::word_scores(const QString& t) const {
    std::map<QString, int> out;
    if (t.isEmpty()) return out;
    Scratch scratch(*this);
    std::vector<std::pair<std::int32_t, int>> words;
    word_scores(view(t), scratch, words);
    for (const auto& [id, value] : words) out[by_word.word(id)] = value;
    return out;
}

std::map<QString, int> Index::token_best(const QString& t) const {
    std::map<QString, int> out;
    if (t.isEmpty()) return out;
    Scratch scratch(*this);
    for (const Hit& h : song_scores(t, scratch)) out[songs.at(h.song)->key] = h.score;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Ranking

namespace {

// The songs in both maps, each with its two scores joined by `combine`.
template <typename Combine>
void intersect(const std::vector<Index::Hit>& a, const std::vector<Index::Hit>& b,
               std::vector<Index::Hit>& out, Combine combine) {
    out.clear();
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].song < b[j].song) {
            ++i;
        } else if (b[j].song < a[i].song) {
            ++j;
        } else {
            out.push_back(Index::Hit{a[i].song, combine(a[i].score, b[j].score)});
            ++i;
            ++j;
        }
    }
}

// The songs in both maps, each with the lower score.
void intersect_min(const std::vector<Index::Hit>& a, const std::vector<Index::Hit>& b,
                   std::vector<Index::Hit>& out) {
    intersect(a, b, out, [](std::int32_t x, std::int32_t y) { return std::min(x, y); });
}

// Every song of either map, each with the higher score; `add` is added to b's scores first.
void union_max(const std::vector<Index::Hit>& a, const std::vector<Index::Hit>& b, int add,
               std::vector<Index::Hit>& out) {
    out.clear();
    out.reserve(a.size() + b.size());
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i].song < b[j].song)) {
            out.push_back(a[i++]);
        } else if (i == a.size() || b[j].song < a[i].song) {
            out.push_back(Index::Hit{b[j].song, b[j].score + add});
            ++j;
        } else {
            out.push_back(Index::Hit{a[i].song, std::max(a[i].score, b[j].score + add)});
            ++i;
            ++j;
        }
    }
}

// The songs in both maps, each with the sum of its scores.
void intersect_sum(const std::vector<Index::Hit>& a, const std::vector<Index::Hit>& b,
                   std::vector<Index::Hit>& out) {
    intersect(a, b, out, [](std::int32_t x, std::int32_t y) { return x + y; });
}

}  // namespace

std::vector<SongRef> Index::search(const QString& query, int limit) const {
    std::vector<SongRef> result;
    if (limit <= 0 || songs.empty()) return result;
    const QString q = query_form(query);
    if (q.isEmpty()) return result;

    // One whole vocabulary for the whole call, whatever a build on another thread does.
    const std::shared_ptr<const search_words::Vocabulary> vocabulary = search_words::vocabulary();
    std::vector<Unit> cut = units(q, *vocabulary);
    std::stable_partition(cut.begin(), cut.end(), [](const Unit& u) { return !u.optional; });

    Scratch scratch(*this);
    std::unordered_map<QString, Hits, QStringHash> cache;  // query word -> song scores, this call
    auto best_for = [&](const QString& word) -> const Hits& {
        auto it = cache.find(word);
        if (it == cache.end()) it = cache.emplace(word, song_scores(word, scratch)).first;
        return it->second;
    };

    Hits total, unit_map, alt_map, tmp;
    bool have_total = false;
    for (const Unit& unit : cut) {
        unit_map.clear();
        for (size_t a = 0; a < unit.alternatives.size(); ++a) {
            const QStringList& words = unit.alternatives[a];
            if (words.isEmpty()) continue;
            const Hits* current = &best_for(words.front());
            for (qsizetype k = 1; k < words.size() && !current->empty(); ++k) {
                intersect_min(*current, best_for(words[k]), tmp);
                alt_map.swap(tmp);
                current = &alt_map;
            }
            // Every score is at least 48, above the -1 of a song not yet in the unit's map,
            // so taking the higher of the two is the rule.
            union_max(unit_map, *current, a == 0 ? 0 : kExpansion, tmp);
            unit_map.swap(tmp);
        }

        if (!have_total) {
            if (unit.optional && unit_map.empty() && cut.size() > 1) continue;
            total = unit_map;
            have_total = true;
        } else {
            intersect_sum(total, unit_map, tmp);
            if (tmp.empty() && unit.optional) continue;
            total.swap(tmp);
        }
        if (total.empty() && !unit.optional) return result;
    }
    if (!have_total || total.empty()) return result;

    // Pick bonus: the few picks made for this very query, looked up by their common beginning.
    if (picks && !picks->empty()) {
        const QString prefix = q + QLatin1Char('|');
        for (auto it = picks->lower_bound(prefix);
             it != picks->end() && it->first.startsWith(prefix); ++it) {
            if (it->second <= 0) continue;
            const qsizetype pos = songs.position(it->first.mid(prefix.size()));
            if (pos < 0) continue;
            auto hit = std::lower_bound(total.begin(), total.end(), pos,
                                        [](const Hit& h, qsizetype p) { return h.song < p; });
            if (hit != total.end() && hit->song == pos)
                hit->score += std::min(kPickMost, kPickStep * std::min(it->second, kPickMost));
        }
    }

    // Highest score first, then artist and title in lower case (the precomputed rank).
    std::vector<std::uint64_t> order;
    order.reserve(total.size());
    for (const Hit& h : total) {
        const auto behind =
            static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max() - h.score);
        order.push_back(behind << 32 | rank_[static_cast<size_t>(h.song)]);
    }
    const size_t keep = std::min(order.size(), static_cast<size_t>(limit));
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep),
                      order.end());
    result.reserve(keep);
    for (size_t k = 0; k < keep; ++k)
        result.push_back(songs.at(by_rank_[static_cast<size_t>(order[k] & 0xFFFFFFFFu)]));
    return result;
}

}  // namespace search
