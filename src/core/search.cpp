#include "core/search.h"

#include <algorithm>
#include <cstring>
#include <limits>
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
        auto fix = [](char16_t c) -> std::uint32_t {
            if (c >= 0xD800 && c < 0xE000) return c + 0x2000u;
            if (c >= 0xE000) return c - 0x800u;
            return c;
        };
        return fix(x) < fix(y) ? -1 : 1;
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

void TextIndex::insert(QStringView key, std::int64_t position) {
    if ((used_ + 1) * 2 > slots_.size()) {
        // Grow to keep the table at most half full.
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(std::max<size_t>(16, old.size() * 2), 0);
        for (const std::uint64_t slot : old)
            if (slot) place(slot);
    }
    place(static_cast<std::uint64_t>(tag_of(key)) << 32 |
          static_cast<std::uint64_t>(position + 1));
    ++used_;
}

SongRef SongMap::value(QStringView key) const {
    const qsizetype p = position(key);
    return p < 0 ? SongRef() : list_[static_cast<size_t>(p)];
}

// Collects rows into songs and then makes the word tables, without touching any index until
// `install`.
class Builder {
public:
    void add(const QString& path, const QString& ext, const QString& artist, QString title,
             const QString& brand, const QString& discid) {
        if (title.isEmpty()) title = paths::stem(paths::name(path));
        Artist& a = artist_of(artist);
        const QStringView key = song_key(a, artist, title);
        std::int64_t pos = songs_.pos_.find(key, [this](std::int64_t p) -> const QString& {
            return mutable_[static_cast<size_t>(p)]->key;
        });
        if (pos < 0) pos = make_song(key.toString(), a, title);
        mutable_[static_cast<size_t>(pos)]->files.push_back(
            File{path, pooled(brand), discid, pooled(ext)});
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

        // Word text packed for scanning, and the side tables by first character and length.
        std::unordered_map<char16_t, WordIds> by_first;
        std::vector<WordIds> by_len;
        words_.char_start_.reserve(n_words + 1);
        words_.char_start_.push_back(0);
        for (size_t w = 0; w < n_words; ++w) {
            const QString& word = words_.words_[w];
            words_.chars_.append(view(word));
            words_.char_start_.push_back(static_cast<std::uint32_t>(words_.chars_.size()));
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

private:
    // What the build keeps of every distinct artist text: far fewer than the songs.
    struct Artist {
        QString text;                     // the artist as stored (one shared copy)
        QString key_part;                 // song_key(artist, "") : the key up to and with "|"
        QString ini;                      // initials of the normalized artist
        std::vector<std::int32_t> words;  // ids of the normalized artist's words
        std::uint32_t group = 0;          // place of its lower-case form among all artists
        bool checked = false;             // its first song's key was checked against song_key
    };

    Artist& artist_of(const QString& artist) {
        // Rows come folder by folder, so the artist of the last row is often the next one's.
        if (last_artist_ && last_artist_->text == artist) return *last_artist_;
        const std::int64_t found = artist_index_.find(
            artist, [this](std::int64_t p) -> const QString& {
                return artists_[static_cast<size_t>(p)]->text;
            });
        if (found >= 0) return *(last_artist_ = artists_[static_cast<size_t>(found)].get());
        auto a = std::make_unique<Artist>();
        a->text = artist;
        a->key_part = names::song_key(artist, QString());
        a->words = word_ids(names::norm(artist));
        a->ini = initials_of(a->words);
        artist_index_.insert(artist, static_cast<std::int64_t>(artists_.size()));
        artists_.push_back(std::move(a));
        return *(last_artist_ = artists_.back().get());
    }

    // The song key, valid until the next call. Its artist part and its title part are worked
    // out independently of each other, so each is made once per distinct artist or title and
    // the two are joined. The first song of every artist is also checked against the whole key.
    QStringView song_key(Artist& a, const QString& artist, const QString& title) {
        if (compose_) {
            std::int64_t t = title_index_.find(title, [this](std::int64_t p) -> const QString& {
                return titles_[static_cast<size_t>(p)].first;
            });
            if (t < 0) {
                const QString whole = names::song_key(QString(), title);
                t = static_cast<std::int64_t>(titles_.size());
                titles_.emplace_back(title, whole.mid(whole.indexOf(QLatin1Char('|')) + 1));
                title_index_.insert(title, t);
            }
            key_.assign(view(a.key_part));
            key_.append(view(titles_[static_cast<size_t>(t)].second));
            if (a.checked) return key_view();
            a.checked = true;
            const QString whole = names::song_key(artist, title);
            if (QStringView(whole) == key_view()) return key_view();
            compose_ = false;  // keys are not made of their parts here: make each one whole
        }
        key_.assign(view(names::song_key(artist, title)));
        return key_view();
    }
    QStringView key_view() const {
        return QStringView(key_.data(), static_cast<qsizetype>(key_.size()));
    }

    // The ids of the words of a text in search form, adding the words not yet known.
    std::vector<std::int32_t> word_ids(const QString& text) {
        std::vector<std::int32_t> ids;
        const QStringView v(text);
        auto text_of = [this](std::int64_t i) -> const QString& {
            return words_.words_[static_cast<size_t>(i)];
        };
        qsizetype start = 0;
        while (start < v.size()) {
            qsizetype end = v.indexOf(QLatin1Char(' '), start);
            if (end < 0) end = v.size();
            if (end > start) {
                const QStringView w = v.sliced(start, end - start);
                std::int64_t id = words_.ids_.find(w, text_of);
                if (id < 0) {
                    id = static_cast<std::int64_t>(words_.words_.size());
                    words_.words_.push_back(w.toString());
                    words_.ids_.insert(w, id);
                }
                ids.push_back(static_cast<std::int32_t>(id));
            }
            start = end + 1;
        }
        return ids;
    }

    QString initials_of(const std::vector<std::int32_t>& ids) const {
        if (ids.size() < 2) return {};
        QString out;
        out.reserve(static_cast<qsizetype>(ids.size()));
        for (const std::int32_t id : ids) out += words_.words_[static_cast<size_t>(id)].front();
        return out;
    }

    std::int64_t make_song(const QString& key, Artist& a, const QString& title) {
        auto song = std::make_shared<Song>();
        song->key = key;
        song->artist = a.text;
        song->title = title;
        const auto pos = static_cast<std::int32_t>(mutable_.size());

        const std::vector<std::int32_t> title_words = word_ids(names::norm(title));
        song->words.reserve(static_cast<qsizetype>(a.words.size() + title_words.size()));
        for (const std::vector<std::int32_t>* ids : {&std::as_const(a.words), &title_words})
            for (const std::int32_t id : *ids) {
                song->words.append(words_.words_[static_cast<size_t>(id)]);
                song_words_.push_back(id);
            }
        song_word_start_.push_back(static_cast<std::uint32_t>(song_words_.size()));

        for (const QString& ini : {a.ini, initials_of(title_words)}) {
            if (ini.isEmpty() || song->ini.contains(ini)) continue;
            std::int64_t i = by_ini_.index_.find(ini, [this](std::int64_t p) -> const QString& {
                return by_ini_.entries_[static_cast<size_t>(p)].first;
            });
            if (i < 0) {
                i = static_cast<std::int64_t>(by_ini_.entries_.size());
                by_ini_.entries_.emplace_back(ini, SongIds());
                by_ini_.index_.insert(ini, i);
            }
            auto& [shared, ids] = by_ini_.entries_[static_cast<size_t>(i)];
            song->ini.append(shared);
            ids.push_back(pos);
        }

        songs_.pos_.insert(key, pos);
        song_artist_.push_back(&a);
        mutable_.push_back(std::move(song));
        return pos;
    }

    // Equal texts share one copy: the files of a library have a handful of brands and
    // extensions. A short list is searched; past its size, texts are kept as they come.
    QString pooled(const QString& text) {
        if (text.isEmpty()) return text;
        for (const QString& known : pool_)
            if (known == text) return known;
        if (pool_.size() < 64) pool_.push_back(text);
        return text;
    }

    // The songs in the order of lower-case artist, then lower-case title.
    std::vector<std::uint32_t> sort_order() {
        // Artists first, once each; equal lower-case forms share a place.
        std::vector<std::pair<QString, Artist*>> lower;
        lower.reserve(artists_.size());
        for (auto& a : artists_) lower.emplace_back(a->text.toLower(), a.get());
        std::sort(lower.begin(), lower.end(), [](const auto& x, const auto& y) {
            return code_point_compare(x.first, y.first) < 0;
        });
        std::uint32_t group = 0;
        for (size_t i = 0; i < lower.size(); ++i) {
            if (i > 0 && lower[i].first != lower[i - 1].first) ++group;
            lower[i].second->group = group;
        }
        // Then the titles, compared only between songs of one artist place. A title of plain
        // ASCII is lower-cased while comparing; only the others get a lower-case copy.
        const size_t n = mutable_.size();
        std::vector<QString> lowered;
        std::vector<QStringView> title(n);
        for (size_t s = 0; s < n; ++s) {
            const QString& t = mutable_[s]->title;
            const bool ascii = std::all_of(t.cbegin(), t.cend(),
                                           [](QChar c) { return c.unicode() < 0x80; });
            title[s] = t;
            if (!ascii) title[s] = lowered.emplace_back(t.toLower());
        }
        // Songs bucketed by artist place (in song order within a bucket), then each bucket
        // sorted by title.
        std::vector<std::uint32_t> start(group + 2, 0);
        for (size_t s = 0; s < n; ++s) ++start[song_artist_[s]->group + 1];
        for (size_t g = 0; g + 1 < start.size(); ++g) start[g + 1] += start[g];
        std::vector<std::uint32_t> order(n);
        {
            std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
            for (size_t s = 0; s < n; ++s)
                order[fill[song_artist_[s]->group]++] = static_cast<std::uint32_t>(s);
        }
        for (size_t g = 0; g + 1 < start.size(); ++g) {
            if (start[g + 1] - start[g] < 2) continue;
            std::stable_sort(order.begin() + start[g], order.begin() + start[g + 1],
                             [&](std::uint32_t x, std::uint32_t y) {
                                 return code_point_compare(title[x], title[y], true) < 0;
                             });
        }
        return order;
    }

    SongMap songs_;
    std::vector<std::shared_ptr<Song>> mutable_;
    std::vector<Artist*> song_artist_;  // the artist of every song, in song order
    WordMap words_;
    IniMap by_ini_;
    std::vector<std::int32_t> song_words_;               // word ids of every song, in turn
    std::vector<std::uint32_t> song_word_start_ = {0};  // song s: [start[s], start[s+1])
    std::vector<std::unique_ptr<Artist>> artists_;
    TextIndex artist_index_;
    Artist* last_artist_ = nullptr;
    std::vector<std::pair<QString, QString>> titles_;  // title, its part of the song key
    TextIndex title_index_;
    std::u16string key_;  // the song key being looked up
    std::vector<QString> pool_;
    bool compose_ = true;
};

Index::Index() : picks(std::make_shared<Picks>()) {}

int Index::build(const std::vector<Row>& rows) {
    Builder builder;
    for (const Row& r : rows) builder.add(r.path, r.ext, r.artist, r.title, r.brand, r.discid);
    return builder.install(*this);
}

int Index::build(db::Connection& con) {
    search_words::reload();
    Builder builder;
    db::Statement st = con.prepare(QStringLiteral(
        "SELECT path, ext, artist, title, brand, discid FROM files "
        "WHERE status != 'broken' AND ext != '.cdg'"));
    while (st.step())
        builder.add(st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5));
    return builder.install(*this);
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
    if (const SongIds* ini = by_ini.find(t))
        for (const std::int32_t s : *ini) {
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

// The songs in both maps, each with the lower score.
void intersect_min(const std::vector<Index::Hit>& a, const std::vector<Index::Hit>& b,
                   std::vector<Index::Hit>& out) {
    out.clear();
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].song < b[j].song) {
            ++i;
        } else if (b[j].song < a[i].song) {
            ++j;
        } else {
            out.push_back(Index::Hit{a[i].song, std::min(a[i].score, b[j].score)});
            ++i;
            ++j;
        }
    }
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
    out.clear();
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].song < b[j].song) {
            ++i;
        } else if (b[j].song < a[i].song) {
            ++j;
        } else {
            out.push_back(Index::Hit{a[i].song, a[i].score + b[j].score});
            ++i;
            ++j;
        }
    }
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
        const auto behind = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max() -
                                                       h.score);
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
