#include "core/search.h"

#include <algorithm>
#include <limits>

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

std::u16string_view view(const QString& s) {
    return {QStringView(s).utf16(), static_cast<size_t>(s.size())};
}

// Code-point order of two UTF-16 texts: shifts the surrogates above the rest of the BMP.
int code_point_compare(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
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

SongRef SongMap::value(const QString& key) const {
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
        const QString key = names::song_key(artist, title);
        auto found = songs_.pos_.constFind(key);
        std::shared_ptr<Song> song;
        if (found == songs_.pos_.cend()) {
            song = make_song(key, artist, title);
        } else {
            song = mutable_[static_cast<size_t>(found.value())];
        }
        song->files.push_back(File{path, pooled(brand), discid, pooled(ext)});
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
                const std::int32_t w = song_words_[k];
                if (last[static_cast<size_t>(w)] == static_cast<std::int32_t>(s)) continue;
                last[static_cast<size_t>(w)] = static_cast<std::int32_t>(s);
                ++count[static_cast<size_t>(w) + 1];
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

        // Rank of every song by lower-case artist, then lower-case title.
        std::vector<std::uint32_t> order(n_songs);
        for (size_t s = 0; s < n_songs; ++s) order[s] = static_cast<std::uint32_t>(s);
        {
            QHash<QString, QString> artist_lower;
            std::vector<QString> a_low(n_songs), t_low(n_songs);
            for (size_t s = 0; s < n_songs; ++s) {
                const Song& song = *mutable_[s];
                auto it = artist_lower.constFind(song.artist);
                if (it == artist_lower.cend())
                    it = artist_lower.insert(song.artist, song.artist.toLower());
                a_low[s] = it.value();
                t_low[s] = song.title.toLower();
            }
            std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
                const int c = code_point_compare(a_low[x], a_low[y]);
                if (c != 0) return c < 0;
                return code_point_compare(t_low[x], t_low[y]) < 0;
            });
        }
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
    std::shared_ptr<Song> make_song(const QString& key, const QString& artist,
                                    const QString& title) {
        auto song = std::make_shared<Song>();
        song->key = key;
        song->artist = pooled_artist(artist);
        song->title = title;
        const auto pos = static_cast<std::int32_t>(mutable_.size());

        auto norm_artist = artist_norm_.constFind(artist);
        if (norm_artist == artist_norm_.cend())
            norm_artist = artist_norm_.insert(artist, names::norm(artist));
        const QString na = norm_artist.value();
        const QString nt = names::norm(title);

        for (const QString* text : {&na, &nt}) {
            for (QStringView w : QStringView(*text).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QString word = w.toString();
                std::int32_t id = words_.ids_.value(word, -1);
                if (id < 0) {
                    id = static_cast<std::int32_t>(words_.words_.size());
                    words_.words_.push_back(word);
                    words_.ids_.insert(word, id);
                }
                song->words.append(words_.words_[static_cast<size_t>(id)]);
                song_words_.push_back(id);
            }
            const QString ini = initials(*text);
            if (!ini.isEmpty() && !song->ini.contains(ini)) {
                song->ini.append(ini);
                by_ini_[ini].push_back(pos);
            }
        }
        song_word_start_.push_back(static_cast<std::uint32_t>(song_words_.size()));

        songs_.pos_.insert(key, pos);
        mutable_.push_back(song);
        return song;
    }

    // Equal texts share one copy: many files have the same brand, extension and artist.
    QString pooled(const QString& text) {
        if (text.isEmpty()) return text;
        auto it = pool_.constFind(text);
        if (it == pool_.cend()) it = pool_.insert(text, text);
        return it.value();
    }
    QString pooled_artist(const QString& text) { return pooled(text); }

    SongMap songs_;
    std::vector<std::shared_ptr<Song>> mutable_;
    WordMap words_;
    QHash<QString, SongIds> by_ini_;
    std::vector<std::int32_t> song_words_;                 // word ids of every song, in turn
    std::vector<std::uint32_t> song_word_start_ = {0};    // song s: song_words_[start[s], [s+1])
    QHash<QString, QString> artist_norm_;
    QHash<QString, QString> pool_;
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
    auto ini = by_ini.constFind(t);
    if (ini != by_ini.cend())
        for (const std::int32_t s : ini.value()) {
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
    QHash<QString, Hits> cache;  // query word -> its song scores, for this call only
    auto best_for = [&](const QString& word) -> const Hits& {
        auto it = cache.constFind(word);
        if (it == cache.cend()) it = cache.insert(word, song_scores(word, scratch));
        return it.value();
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
