// The build of an index: rows grouped into songs, the word and initials tables, the order of
// artist and title, and the packed store the song records read.

#include <QVarLengthArray>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/base/parallel.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/library/db.h"
#include "core/library/names.h"
#include "core/library/search.h"
#include "core/library/search/parts.h"

namespace search {

// Makes the tables of one build from rows, without touching any index until `finish`.
// Everything that looks at one row alone (song key, search forms, sort key) is worked out in
// parallel, a run of rows at a time; grouping the rows into songs and numbering the words and
// initials then runs in row order, so the result is the same as one pass over the rows. The
// texts a song keeps go straight into the packed store of the build as the rows come, so the
// build holds little more than the finished index.
class Builder {
public:
    Builder() {
        words_.char_start_.push_back(0);
        by_ini_.char_start_.push_back(0);
        store_->word_start.push_back(0);
    }

    // Groups rows [begin, end) of `rows`, which come after every row fed before.
    void feed(const std::vector<Row>& rows, size_t begin, size_t end) {
        for (size_t from = begin; from < end; from += kRun) {
            const size_t n = std::min(end - from, kRun);
            prepared_.resize(n);
            parallel::run(n, kPiece, [&](size_t b, size_t e) {
                for (size_t r = b; r < e; ++r) prepare_row(rows[from + r], prepared_[r]);
            });
            for (size_t r = 0; r < n; ++r) add(prepared_[r], rows[from + r]);
            parallel::run(n, kPiece, [this](size_t b, size_t e) {
                for (size_t r = b; r < e; ++r) prepared_[r] = Prepared();
            });
        }
    }

    // Puts the tables of every row fed into `index`; returns the number of songs.
    int finish(Index& index) {
        prepared_ = {};
        return install(index);
    }

    // Rows worked on at a time.
    static constexpr size_t kRun = 16384;
    // Rows a thread works on at least.
    static constexpr size_t kPiece = 8192;

private:
    // A word or initials text of a row: where it is and its hash tag.
    struct Piece {
        const QString* text;
        qsizetype start, size;
        std::uint32_t tag;
        QStringView view() const { return QStringView(*text).sliced(start, size); }
    };

    // How a song sorts among songs of equal score: by its lower-case artist, then its lower-case
    // title, compared by code point. A text of plain ASCII is lower-cased while comparing, read
    // from the store; the others keep a lower-case copy here. The first characters of the
    // artist, packed into a number, settle most comparisons.
    struct SortKey {
        std::uint64_t head = 0;
        QString lower[2];  // artist, title; null for a text of plain ASCII
    };

    static void make_sort_key(const QString& artist, const QString& title, SortKey& k) {
        const QString* texts[2] = {&artist, &title};
        QStringView views[2];
        for (int i = 0; i < 2; ++i) {
            const QString& t = *texts[i];
            const bool ascii =
                std::all_of(t.cbegin(), t.cend(), [](QChar c) { return c.unicode() < 0x80; });
            if (ascii) {
                views[i] = t;
            } else {
                k.lower[i] = t.toLower();
                views[i] = k.lower[i];
            }
        }
        for (qsizetype i = 0; i < 3; ++i) {
            std::uint64_t c = 0;  // an end sorts first
            if (i < views[0].size()) {
                c = text::code_point_unit(text::ascii_lower(views[0][i].unicode())) + 1;
            }
            k.head = k.head << 21 | c;
        }
    }

    // What the parallel pass works out for one row.
    struct Prepared {
        SortKey sort;
        QString key, title;  // of the song the row belongs to
        std::uint32_t key_tag = 0;
        std::uint32_t artist_tag = 0;
        QString artist_norm, title_norm;
        QVarLengthArray<Piece, 10> words;  // words of the artist, then of the title
        size_t artist_words = 0;           // how many of them are the artist's
        // Initials of artist and title (empty for fewer than 2 words).
        QVarLengthArray<char16_t, 12> ini[2];
        std::uint32_t ini_tag[2] = {0, 0};
        QStringView initials(int part) const {
            return QStringView(ini[part].data(), ini[part].size());
        }
    };

    static void prepare_row(const Row& row, Prepared& p) {
        p.title = row.title.isEmpty() ? paths::stem(paths::name(row.path)) : row.title;
        p.key = names::song_key(row.artist, p.title);
        p.key_tag = TextIndex::tag_of(p.key);
        p.artist_tag = TextIndex::tag_of(row.artist);
        p.artist_norm = names::norm(row.artist);
        p.title_norm = names::norm(p.title);
        split(p.artist_norm, p.words);
        p.artist_words = p.words.size();
        split(p.title_norm, p.words);
        const size_t counts[2] = {p.artist_words, p.words.size() - p.artist_words};
        size_t first = 0;
        for (int part = 0; part < 2; ++part) {
            if (counts[part] >= 2) {
                for (size_t k = first; k < first + counts[part]; ++k)
                    p.ini[part].append(p.words[static_cast<qsizetype>(k)].view().front().unicode());
                p.ini_tag[part] = TextIndex::tag_of(p.initials(part));
            }
            first += counts[part];
        }
        make_sort_key(row.artist, p.title, p.sort);
    }

    static void split(const QString& text, QVarLengthArray<Piece, 10>& out) {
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

    // Brands and extensions (a handful of short texts) are kept once each.
    Span add_shared(const QString& t) {
        if (t.size() > 8) return store_->add(t);
        auto it = shared_.find(t);
        if (it == shared_.end()) it = shared_.emplace(t, store_->add(t)).first;
        return it->second;
    }

    void add(Prepared& p, const Row& row) {
        Store& st = *store_;
        std::int64_t pos = songs_.pos_.find_if(p.key_tag, [&](std::int64_t i) {
            return st.equals(st.key[static_cast<size_t>(i)], p.key);
        });
        if (pos < 0) pos = make_song(p, row);
        file_song_.push_back(static_cast<std::int32_t>(pos));
        st.path.push_back(st.add(row.path));
        st.brand.push_back(add_shared(row.brand));
        st.discid.push_back(st.add(row.discid));
        st.ext.push_back(add_shared(row.ext));
    }

    // Starts the song of the row; returns its place.
    std::int64_t make_song(Prepared& p, const Row& row) {
        Store& st = *store_;
        const auto pos = static_cast<std::int32_t>(st.key.size());
        for (const Piece& w : p.words) {
            const QStringView text = w.view();
            std::int64_t id = words_.ids_.find(text, w.tag, [this](std::int64_t i) {
                const std::u16string_view t = words_.text(static_cast<std::int32_t>(i));
                return QStringView(t.data(), static_cast<qsizetype>(t.size()));
            });
            if (id < 0) {
                id = static_cast<std::int64_t>(words_.size());
                words_.chars_.append(text.utf16(), static_cast<size_t>(text.size()));
                words_.char_start_.push_back(static_cast<std::uint32_t>(words_.chars_.size()));
                words_.ids_.insert(w.tag, id);
            }
            st.words.push_back(static_cast<std::int32_t>(id));
        }
        st.word_start.push_back(static_cast<std::uint32_t>(st.words.size()));

        std::int64_t artist_ini = -1;
        st.ini.push_back(-1);
        st.ini.push_back(-1);
        for (int part = 0; part < 2; ++part) {
            const QStringView ini = p.initials(part);
            if (ini.isEmpty()) continue;
            std::int64_t i = by_ini_.index_.find(
                ini, p.ini_tag[part], [this](std::int64_t k) { return by_ini_.text(k); });
            if (i < 0) {
                i = static_cast<std::int64_t>(by_ini_.size());
                by_ini_.chars_.append(QStringView(ini).utf16(), static_cast<size_t>(ini.size()));
                by_ini_.char_start_.push_back(static_cast<std::uint32_t>(by_ini_.chars_.size()));
                by_ini_.index_.insert(p.ini_tag[part], i);
            }
            if (i == artist_ini) continue;  // title initials equal to the artist's: once
            if (part == 0) artist_ini = i;
            song_ini_.emplace_back(static_cast<std::uint32_t>(i), pos);
            st.ini[static_cast<size_t>(pos) * 2 + static_cast<size_t>(part)] =
                static_cast<std::int32_t>(i);
        }

        // The artist's place among the distinct artist texts, each kept once.
        std::int64_t a = artist_index_.find_if(p.artist_tag, [&](std::int64_t k) {
            return st.equals(st.artists[static_cast<size_t>(k)], row.artist);
        });
        if (a < 0) {
            a = static_cast<std::int64_t>(st.artists.size());
            st.artists.push_back(st.add(row.artist));
            artist_index_.insert(p.artist_tag, a);
        }
        st.artist.push_back(static_cast<std::uint32_t>(a));

        songs_.pos_.insert(p.key_tag, pos);
        st.key.push_back(st.add(p.key));
        st.title.push_back(st.add(p.title));
        sorting_.push_back(std::move(p.sort));
        return pos;
    }

    // Makes the word tables and puts everything in `index`; returns the number of songs.
    int install(Index& index) {
        Store& st = *store_;
        const size_t n_songs = st.key.size();
        const size_t n_words = static_cast<size_t>(words_.size());

        // Word -> songs, one run per word; songs come in order, so every run is ascending.
        std::vector<std::uint32_t> count(n_words + 1, 0);
        std::vector<std::int32_t> last(n_words, -1);
        for (size_t s = 0; s < n_songs; ++s)
            for (std::uint32_t k = st.word_start[s]; k < st.word_start[s + 1]; ++k) {
                const auto w = static_cast<size_t>(st.words[k]);
                if (last[w] == static_cast<std::int32_t>(s)) continue;
                last[w] = static_cast<std::int32_t>(s);
                ++count[w + 1];
            }
        for (size_t w = 0; w < n_words; ++w) count[w + 1] += count[w];
        words_.start_ = count;
        words_.post_.assign(count[n_words], 0);
        std::fill(last.begin(), last.end(), -1);
        for (size_t s = 0; s < n_songs; ++s)
            for (std::uint32_t k = st.word_start[s]; k < st.word_start[s + 1]; ++k) {
                const auto w = static_cast<size_t>(st.words[k]);
                if (last[w] == static_cast<std::int32_t>(s)) continue;
                last[w] = static_cast<std::int32_t>(s);
                words_.post_[count[w]++] = static_cast<std::int32_t>(s);
            }

        // Initials -> songs, the same way; a song lists its initials once each, in song order.
        const auto n_inis = static_cast<size_t>(by_ini_.size());
        by_ini_.start_.assign(n_inis + 1, 0);
        for (const auto& [ini, song] : song_ini_) ++by_ini_.start_[ini + 1];
        for (size_t i = 0; i < n_inis; ++i) by_ini_.start_[i + 1] += by_ini_.start_[i];
        by_ini_.post_.resize(song_ini_.size());
        {
            std::vector<std::uint32_t> fill(by_ini_.start_.begin(), by_ini_.start_.end() - 1);
            for (const auto& [ini, song] : song_ini_) by_ini_.post_[fill[ini]++] = song;
        }
        song_ini_ = {};

        // Word text packed for scanning, and the side tables by first character and length.
        std::unordered_map<char16_t, WordIds> by_first;
        std::vector<WordIds> by_len;
        words_.masks_.resize(n_words);
        for (size_t w = 0; w < n_words; ++w) {
            const std::u16string_view word = words_.text(static_cast<std::int32_t>(w));
            words_.masks_[w] = letter_mask(word);
            by_first[word.front()].push_back(static_cast<std::int32_t>(w));
            const auto len = word.size();
            if (by_len.size() <= len) by_len.resize(len + 1);
            by_len[len].push_back(static_cast<std::int32_t>(w));
        }

        std::vector<std::uint32_t> order = sort_order();
        std::vector<std::uint32_t> rank(n_songs);
        for (size_t r = 0; r < n_songs; ++r) rank[order[r]] = static_cast<std::uint32_t>(r);

        pack();
        songs_.store_ = std::move(store_);
        songs_.size_ = static_cast<qsizetype>(n_songs);

        index.songs = std::move(songs_);
        index.by_word = std::move(words_);
        index.by_ini = std::move(by_ini_);
        index.by_first = std::move(by_first);
        index.by_len = std::move(by_len);
        index.rank_ = std::move(rank);
        index.by_rank_ = std::move(order);
        return static_cast<int>(n_songs);
    }

    // Finishes the store: the files of every song together, in the order their rows came, and
    // the texts of the words and initials.
    void pack() {
        Store& st = *store_;
        const size_t n_songs = st.key.size();
        const size_t n_files = file_song_.size();
        st.file_start.assign(n_songs + 1, 0);
        for (const std::int32_t s : file_song_) ++st.file_start[static_cast<size_t>(s) + 1];
        for (size_t s = 0; s < n_songs; ++s) st.file_start[s + 1] += st.file_start[s];
        std::vector<std::uint32_t> place(n_files);
        {
            std::vector<std::uint32_t> fill(st.file_start.begin(), st.file_start.end() - 1);
            for (size_t f = 0; f < n_files; ++f)
                place[f] = fill[static_cast<size_t>(file_song_[f])]++;
        }
        file_song_ = {};
        for (auto* spans : {&st.path, &st.brand, &st.discid, &st.ext}) {
            std::vector<Span> moved(n_files);
            for (size_t f = 0; f < n_files; ++f) moved[place[f]] = (*spans)[f];
            *spans = std::move(moved);
        }
        for (qsizetype w = 0; w < words_.size(); ++w) {
            const std::u16string_view t = words_.text(static_cast<std::int32_t>(w));
            st.word_texts.push_back(
                st.add(QStringView(t.data(), static_cast<qsizetype>(t.size()))));
        }
        for (qsizetype i = 0; i < by_ini_.size(); ++i) st.inis.push_back(st.add(by_ini_.text(i)));
        st.shrink();
    }

    // The sort text of song `s`'s artist (part 0) or title (part 1): its lower-case copy, or its
    // plain ASCII text from the store widened into `buffer`.
    QStringView sort_text(size_t s, int part, QVarLengthArray<char16_t, 128>& buffer) const {
        const SortKey& k = sorting_[s];
        if (!k.lower[part].isNull()) return k.lower[part];
        const Store& st = *store_;
        const Span span = part == 0 ? st.artists[st.artist[s]] : st.title[s];
        buffer.resize(span.size);
        for (std::uint32_t i = 0; i < span.size; ++i)
            buffer[i] = static_cast<unsigned char>(st.narrow[span.start + i]);
        return QStringView(buffer.data(), buffer.size());
    }

    // The songs in the order of lower-case artist, then lower-case title.
    std::vector<std::uint32_t> sort_order() {
        const Store& st = *store_;
        const std::vector<std::uint32_t>& song_artist = st.artist;
        // The distinct artist texts in order; equal lower-case forms share a place.
        const size_t n_artists = st.artists.size();
        std::vector<std::uint32_t> first_song(n_artists), by_artist(n_artists);
        for (size_t s = st.key.size(); s-- > 0;)
            first_song[song_artist[s]] = static_cast<std::uint32_t>(s);
        for (size_t a = 0; a < n_artists; ++a) by_artist[a] = static_cast<std::uint32_t>(a);
        QVarLengthArray<char16_t, 128> x_text, y_text;
        auto compare_artists = [&](std::uint32_t x, std::uint32_t y) {
            return text::compare(sort_text(first_song[x], 0, x_text),
                                 sort_text(first_song[y], 0, y_text), true);
        };
        std::sort(by_artist.begin(), by_artist.end(), [&](std::uint32_t x, std::uint32_t y) {
            const SortKey& a = sorting_[first_song[x]];
            const SortKey& b = sorting_[first_song[y]];
            if (a.head != b.head) return a.head < b.head;
            const int c = compare_artists(x, y);
            return c != 0 ? c < 0 : x < y;
        });
        std::vector<std::uint64_t> group(n_artists);
        std::uint64_t g = 0;
        for (size_t i = 0; i < n_artists; ++i) {
            if (i > 0 && compare_artists(by_artist[i], by_artist[i - 1]) != 0) ++g;
            group[by_artist[i]] = g;
        }

        // Songs by artist place and the first title characters, the rest of the title deciding
        // the few ties, then song order.
        struct Item {
            std::uint64_t a, b;
            std::uint32_t song;
        };
        const size_t n = st.key.size();
        std::vector<Item> items(n);
        for (size_t s = 0; s < n; ++s) {
            const QStringView t = sort_text(s, 1, x_text);
            std::uint64_t c[5];
            for (qsizetype i = 0; i < 5; ++i) {
                c[i] = 0;
                if (i < t.size()) {
                    c[i] = text::code_point_unit(text::ascii_lower(t[i].unicode())) + 1;
                }
            }
            items[s] = Item{group[song_artist[s]] << 42 | c[0] << 21 | c[1],
                            c[2] << 42 | c[3] << 21 | c[4], static_cast<std::uint32_t>(s)};
        }
        std::sort(items.begin(), items.end(), [&](const Item& x, const Item& y) {
            if (x.a != y.a) return x.a < y.a;
            if (x.b != y.b) return x.b < y.b;
            const int c =
                text::compare(sort_text(x.song, 1, x_text), sort_text(y.song, 1, y_text), true);
            return c != 0 ? c < 0 : x.song < y.song;
        });
        std::vector<std::uint32_t> order(n);
        for (size_t r = 0; r < n; ++r) order[r] = items[r].song;
        sorting_ = {};
        return order;
    }

    std::vector<Prepared> prepared_;
    // The store of the build, filled as songs and files come: every text, the songs' words,
    // initials and artist places, and the files' texts in row order until `pack`.
    std::shared_ptr<Store> store_ = std::make_shared<Store>();
    std::unordered_map<QString, Span, QStringHash> shared_;  // brand and extension texts
    std::vector<std::int32_t> file_song_;                    // the song of every file, in turn
    SongMap songs_;                                          // its key table only, until install
    WordMap words_;
    IniMap by_ini_;
    std::vector<std::pair<std::uint32_t, std::int32_t>> song_ini_;  // (initials, song) in turn
    std::vector<SortKey> sorting_;                                  // of every song, in song order
    TextIndex artist_index_;  // places in the store's `artists`
};

Index::Index() : picks(std::make_shared<Picks>()) {}

int Index::build(const std::vector<Row>& rows) {
    Builder builder;
    builder.feed(rows, 0, rows.size());
    return builder.finish(*this);
}

int Index::build(db::Connection& con) {
    search_words::reload();
    Builder builder;
    std::vector<Row> rows;
    rows.reserve(Builder::kRun);
    db::Statement st =
        con.prepare(QStringLiteral("SELECT path, ext, artist, title, brand, discid FROM files "
                                   "WHERE status != 'broken' AND ext != '.cdg'"));
    // Read and grouped a run at a time: the rows themselves are let go as soon as they are
    // grouped, the texts a song keeps living on in it.
    for (bool more = true; more;) {
        more = st.step();
        if (more)
            rows.push_back(
                Row{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5)});
        if (rows.size() == Builder::kRun || (!more && !rows.empty())) {
            builder.feed(rows, 0, rows.size());
            rows.clear();
        }
    }
    return builder.finish(*this);
}

}  // namespace search
