#include "core/library/search.h"

#include <QVarLengthArray>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/library/db.h"
#include "core/library/names.h"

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
    size_t operator()(const QString& s) const noexcept { return text::hash(s); }
};

std::u16string_view view(const QString& s) {
    return {QStringView(s).utf16(), static_cast<size_t>(s.size())};
}

// Whether more than two bits are set (without a population count, which is a library call on
// processors the build cannot assume).
bool more_than_two_bits(std::uint64_t x) {
    x &= x - 1;
    x &= x - 1;
    return x != 0;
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

std::uint64_t letter_mask(std::u16string_view text) {
    std::uint64_t mask = 0;
    for (const char16_t c : text) {
        unsigned bit;
        if (c >= u'a' && c <= u'z')
            bit = c - u'a';
        else if (c >= u'0' && c <= u'9')
            bit = 26 + (c - u'0');
        else
            bit = 36 + c % 28;
        mask |= std::uint64_t{1} << bit;
    }
    return mask;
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

// ---------------------------------------------------------------------------------------------
// The packed records

// Where a text of the store lies: `start` in one of its two buffers, `size` units long. Texts
// of Latin-1 characters only (nearly all of a library's) take a byte per character.
struct Span {
    std::uint32_t start = 0;
    std::uint32_t size : 31 = 0;
    std::uint32_t wide : 1 = 0;  // in `Store::wide` (UTF-16) rather than `Store::narrow`
};

// Every text of one build's song records, packed into two buffers, with the records as rows of
// numbers. Made whole by a build and never changed afterwards, so any thread may read it.
struct Store {
    std::string narrow;   // Latin-1 texts
    std::u16string wide;  // the others

    // Per song, in song order.
    std::vector<Span> key, title;
    std::vector<std::uint32_t> artist;      // place in `artists`
    std::vector<std::uint32_t> file_start;  // song s: files [file_start[s], file_start[s + 1])
    std::vector<std::int32_t> words;        // word ids of every song's `words`, in turn
    std::vector<std::uint32_t> word_start;  // song s: words [word_start[s], word_start[s + 1])
    std::vector<std::int32_t> ini;          // two per song: places in `inis`, or -1
    // Per file, songs' files in turn.
    std::vector<Span> path, brand, discid, ext;
    // Shared by the songs.
    std::vector<Span> artists, word_texts, inis;

    Span add(QStringView text) {
        Span span;
        const auto n = static_cast<size_t>(text.size());
        span.size = static_cast<std::uint32_t>(n) & 0x7FFFFFFFu;
        const char16_t* in = text.utf16();
        // Written as bytes first; a text with a character past Latin-1 goes to `wide` instead.
        const size_t at = narrow.size();
        narrow.resize(at + n);
        char* out = narrow.data() + at;
        char16_t high = 0;
        for (size_t i = 0; i < n; ++i) {
            high |= in[i] & 0xFF00;
            out[i] = static_cast<char>(in[i]);
        }
        span.start = static_cast<std::uint32_t>(at);
        if (high) {
            narrow.resize(at);
            span.wide = 1;
            span.start = static_cast<std::uint32_t>(wide.size());
            wide.append(in, n);
        }
        return span;
    }
    QString get(Span span) const {
        if (span.wide)
            return QString(reinterpret_cast<const QChar*>(wide.data() + span.start), span.size);
        return QString::fromLatin1(narrow.data() + span.start, span.size);
    }
    bool equals(Span span, QStringView text) const {
        if (span.size != static_cast<std::uint32_t>(text.size())) return false;
        if (span.wide)
            return QStringView(wide.data() + span.start, static_cast<qsizetype>(span.size)) == text;
        return QLatin1StringView(narrow.data() + span.start, static_cast<qsizetype>(span.size)) ==
               text;
    }
    // Gives back the room the tables grew into. The two text buffers keep theirs: a copy of
    // them would double the build's largest part for a moment, and room never written to takes
    // no memory.
    void shrink() {
        for (auto* v : {&key, &title, &path, &brand, &discid, &ext, &artists, &word_texts, &inis})
            v->shrink_to_fit();
        for (auto* v : {&artist, &file_start, &word_start}) v->shrink_to_fit();
        words.shrink_to_fit();
        ini.shrink_to_fit();
    }
};

QString Song::key() const { return store_->get(store_->key[static_cast<size_t>(id_)]); }
QString Song::artist() const {
    return store_->get(store_->artists[store_->artist[static_cast<size_t>(id_)]]);
}
QString Song::title() const { return store_->get(store_->title[static_cast<size_t>(id_)]); }

std::vector<File> Song::files() const {
    std::vector<File> out;
    const Store& st = *store_;
    for (std::uint32_t f = st.file_start[static_cast<size_t>(id_)];
         f < st.file_start[static_cast<size_t>(id_) + 1]; ++f)
        out.push_back(
            File{st.get(st.path[f]), st.get(st.brand[f]), st.get(st.discid[f]), st.get(st.ext[f])});
    return out;
}

QStringList Song::words() const {
    QStringList out;
    const Store& st = *store_;
    for (std::uint32_t k = st.word_start[static_cast<size_t>(id_)];
         k < st.word_start[static_cast<size_t>(id_) + 1]; ++k)
        out.append(st.get(st.word_texts[static_cast<size_t>(st.words[k])]));
    return out;
}

QStringList Song::ini() const {
    QStringList out;
    for (int part = 0; part < 2; ++part) {
        const std::int32_t i =
            store_->ini[static_cast<size_t>(id_) * 2 + static_cast<size_t>(part)];
        if (i >= 0) out.append(store_->get(store_->inis[static_cast<size_t>(i)]));
    }
    return out;
}

qsizetype SongMap::position(QStringView key) const {
    if (!store_) return -1;
    return pos_.find_if(TextIndex::tag_of(key), [&](std::int64_t p) {
        return store_->equals(store_->key[static_cast<size_t>(p)], key);
    });
}

SongRef SongMap::value(QStringView key) const {
    const qsizetype p = position(key);
    return p < 0 ? SongRef() : at(p);
}

FileSongs::FileSongs(const SongMap& songs) : store_(songs.store_) {
    if (!store_) return;
    const Store& st = *store_;
    std::u16string wide;
    for (std::uint32_t f = 0; f < st.path.size(); ++f) {
        const Span span = st.path[f];
        QStringView path;
        if (span.wide) {
            path = QStringView(st.wide.data() + span.start, static_cast<qsizetype>(span.size));
        } else {
            wide.resize(span.size);
            for (std::uint32_t i = 0; i < span.size; ++i)
                wide[i] = static_cast<unsigned char>(st.narrow[span.start + i]);
            path = QStringView(wide);
        }
        const std::uint32_t tag = TextIndex::tag_of(path);
        // A path is one file, so one song; should a build ever list it twice, the first counts.
        if (file_of(path, tag) < 0) files_.insert(tag, f);
    }
}

std::int64_t FileSongs::file_of(QStringView path, std::uint32_t tag) const {
    return files_.find_if(tag, [&](std::int64_t g) {
        return store_->equals(store_->path[static_cast<size_t>(g)], path);
    });
}

SongRef FileSongs::song_of(QStringView path) const {
    if (!store_) return {};
    const Store& st = *store_;
    const std::int64_t f = file_of(path, TextIndex::tag_of(path));
    if (f < 0) return {};
    // Songs' files lie in song order: the song is the last one starting at or before `f`.
    const auto next = std::upper_bound(st.file_start.begin(), st.file_start.end() - 1,
                                       static_cast<std::uint32_t>(f));
    return Song(store_, static_cast<std::int32_t>(next - st.file_start.begin() - 1));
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
            in_parallel(n, [&](size_t b, size_t e) {
                for (size_t r = b; r < e; ++r) prepare_row(rows[from + r], prepared_[r]);
            });
            for (size_t r = 0; r < n; ++r) add(prepared_[r], rows[from + r]);
            in_parallel(n, [this](size_t b, size_t e) {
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

std::vector<Index::Hit> Index::pick_bonus(const QString& q) const {
    std::vector<Hit> bonus;
    if (!picks) return bonus;
    const QString prefix = q + QLatin1Char('|');
    for (const auto& [key, count] : picks->starting_with(prefix)) {
        if (count <= 0) continue;
        const qsizetype pos = songs.position(key.mid(prefix.size()));
        if (pos < 0) continue;
        bonus.push_back(Hit{static_cast<std::int32_t>(pos),
                            std::min(kPickMost, kPickStep * std::min(count, kPickMost))});
    }
    std::sort(bonus.begin(), bonus.end(),
              [](const Hit& x, const Hit& y) { return x.song < y.song; });
    return bonus;
}

void Index::picked(const QString& query, const QString& song_key) {
    if (!picks) picks = std::make_shared<Picks>();
    picks->add(pick_key(query, song_key));
}

void Picks::add(const QString& key) {
    const std::lock_guard hold(lock_);
    ++counts_[key];
}

std::vector<std::pair<QString, int>> Picks::starting_with(const QString& prefix) const {
    std::vector<std::pair<QString, int>> out;
    const std::lock_guard hold(lock_);
    for (auto it = counts_.lower_bound(prefix); it != counts_.end() && it->first.startsWith(prefix);
         ++it)
        out.emplace_back(it->first, it->second);
    return out;
}

std::map<QString, int> Picks::all() const {
    const std::lock_guard hold(lock_);
    return counts_;
}

size_t Picks::size() const {
    const std::lock_guard hold(lock_);
    return counts_.size();
}

// ---------------------------------------------------------------------------------------------
// Matching

// Work space of a search: a mark and a score per word, a score per song and a bit per song that
// has one, all kept clear between uses. One is kept per thread and sized to the index at hand,
// so a search allocates (and the system clears) none of it again.
struct Index::Scratch {
    std::vector<std::uint8_t> word_mark;
    std::vector<std::uint8_t> word_score;
    std::vector<std::int32_t> word_touched;
    std::vector<std::uint8_t> song_score;
    std::vector<std::uint64_t> song_bits;
    Hits total, unit_map, tmp;             // a search's maps, whose room is kept for the next one
    std::vector<std::uint8_t> tables;      // word scores of a few query words, a table each
    std::vector<std::uint64_t> rank_bits;  // a bit per song by its place in the order
    // Further maps of a search, handed out in turn and taken back all at once by the next
    // search: a map of a hundred thousand songs is neither allocated nor freed each time.
    std::deque<Hits> maps;
    size_t maps_used = 0;

    // Takes every map back; the room of the first few is kept.
    void reuse_maps() {
        constexpr size_t kKept = 8;
        if (maps.size() > kKept) maps.resize(kKept);
        maps_used = 0;
    }
    Hits& next_map() {
        if (maps_used == maps.size()) maps.emplace_back();
        Hits& map = maps[maps_used++];
        map.clear();
        return map;
    }

    static Scratch& for_index(const Index& index) {
        thread_local Scratch scratch;
        const auto n_words = static_cast<size_t>(index.by_word.size());
        const auto n_songs = static_cast<size_t>(index.songs.size());
        if (scratch.word_mark.size() < n_words) {
            scratch.word_mark.resize(n_words, 0);
            scratch.word_score.resize(n_words, 0);
        }
        if (scratch.song_score.size() < n_songs) scratch.song_score.resize(n_songs, 0);
        // Exactly the index's size: the bits are read to their end.
        scratch.song_bits.resize((n_songs + 63) / 64, 0);
        scratch.rank_bits.resize((n_songs + 63) / 64, 0);
        return scratch;
    }
};

void Index::word_scores(std::u16string_view t, Scratch& scratch, WordScores& out) const {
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

    const std::uint64_t t_mask = letter_mask(t);
    // Words under the same first character: exact, prefix, letters in order.
    auto first = by_first.find(t[0]);
    if (first != by_first.end()) {
        for (const std::int32_t id : first->second) {
            // Exact, prefix and letters in order all need every letter of t in the word (a
            // word of one letter is in every word listed under it: no mask is read for it).
            if (t.size() > 1 && (t_mask & ~by_word.mask(id))) continue;
            const std::u16string_view w = by_word.text(id);
            if (w.size() < t.size()) {
                // Only letters in order could fit, and only a longer word: nothing here.
                continue;
            }
            // The first characters are equal already (the words are listed under it); the rest
            // is compared here, a query word being a few characters, not by a call per word.
            size_t same = 1;
            while (same < t.size() && t[same] == w[same]) ++same;
            if (same == t.size())
                score(id, w.size() == t.size() ? kExact : kPrefix);
            else if (subseq(t, w))
                score(id, kSubseq);
        }
    }
    // One typo, in the three lengths around the word's own, whatever the first letter; both
    // words need 4 characters, so shorter words are not looked at.
    if (t.size() >= 4) {
        for (size_t len = std::max<size_t>(t.size() - 1, 4); len <= t.size() + 1; ++len) {
            if (len >= by_len.size()) break;
            for (const std::int32_t id : by_len[len]) {
                if (more_than_two_bits(t_mask ^ by_word.mask(id)) || mark[static_cast<size_t>(id)])
                    continue;
                if (one_typo(t, by_word.text(id))) out.emplace_back(id, kTypo);
            }
        }
    }
    for (const std::int32_t id : touched) mark[static_cast<size_t>(id)] = 0;
}

Index::Hits Index::song_scores(const QString& t, const WordScores& words, Scratch& scratch) const {
    Hits hits;
    song_scores(t, words, scratch, hits);
    return hits;
}

void Index::song_scores(const QString& t, const WordScores& words, Scratch& scratch,
                        Hits& hits) const {
    // Best score per song, and a bit per song that has one: the bits give the songs in order
    // without sorting them, in time proportional to the songs found plus a word per 64 songs.
    std::uint8_t* const best = scratch.song_score.data();
    std::uint64_t* const bits = scratch.song_bits.data();
    const std::span<const std::int32_t> by_initials = by_ini.find(t);
    size_t most = by_initials.size();  // the songs found, at most
    for (const auto& [id, value] : words) {
        const auto v = static_cast<std::uint8_t>(value);
        const std::span<const std::int32_t> found = by_word.songs(id);
        most += found.size();
        for (const std::int32_t s : found) {
            std::uint8_t& b = best[s];
            b = std::max(b, v);
            bits[s >> 6] |= std::uint64_t{1} << (s & 63);
        }
    }
    for (const std::int32_t s : by_initials) {
        std::uint8_t& b = best[s];
        if (b == 0) {
            b = kInitials;
            bits[s >> 6] |= std::uint64_t{1} << (s & 63);
        }
    }

    take_marked(scratch, std::min(most, static_cast<size_t>(songs.size())), hits);
}

void Index::take_marked(Scratch& scratch, size_t most, Hits& out) {
    std::uint8_t* const best = scratch.song_score.data();
    std::uint64_t* const bits = scratch.song_bits.data();
    const size_t n_bits = scratch.song_bits.size();
    out.resize(most);
    Hit* next = out.data();
    for (size_t w = 0; w < n_bits; ++w) {
        std::uint64_t word = bits[w];
        if (!word) continue;
        bits[w] = 0;
        do {
            const auto s =
                static_cast<std::int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(word)));
            *next++ = Hit{s, best[s]};
            best[s] = 0;
            word &= word - 1;
        } while (word);
    }
    out.resize(static_cast<size_t>(next - out.data()));
}

void Index::song_scores_within(const QString& t, const WordScores& words, const Hits& within,
                               bool sum, Scratch& scratch, Hits& hits) const {
    std::uint8_t* const score = scratch.word_score.data();
    for (const auto& [id, value] : words) score[id] = static_cast<std::uint8_t>(value);
    const std::span<const std::int32_t> by_initials = by_ini.find(t);
    auto next_initials = by_initials.begin();
    hits.clear();
    hits.reserve(within.size());
    const std::uint32_t* const start = songs.store_->word_start.data();
    const std::int32_t* const song_words = songs.store_->words.data();
    for (const Hit& h : within) {
        std::uint8_t b = 0;
        const auto s = static_cast<size_t>(h.song);
        for (std::uint32_t k = start[s]; k < start[s + 1]; ++k)
            b = std::max(b, score[song_words[k]]);
        if (b == 0) {
            while (next_initials != by_initials.end() && *next_initials < h.song) ++next_initials;
            if (next_initials != by_initials.end() && *next_initials == h.song) b = kInitials;
        }
        if (b) hits.push_back(Hit{h.song, sum ? h.score + b : b});
    }
    for (const auto& [id, value] : words) score[id] = 0;
}

void Index::gather_scores(const QString& t, const WordScores& words, int add,
                          Scratch& scratch) const {
    std::uint8_t* const best = scratch.song_score.data();
    std::uint64_t* const bits = scratch.song_bits.data();
    for (const auto& [id, value] : words) {
        const auto v = static_cast<std::uint8_t>(value + add);
        for (const std::int32_t s : by_word.songs(id)) {
            best[s] = std::max(best[s], v);
            bits[s >> 6] |= std::uint64_t{1} << (s & 63);
        }
    }
    const std::span<const std::int32_t> by_initials = by_ini.find(t);
    if (by_initials.empty()) return;
    // Initials count for a song none of whose words stands for `t`.
    std::uint8_t* const score = scratch.word_score.data();
    for (const auto& [id, value] : words) score[id] = 1;
    const std::uint32_t* const start = songs.store_->word_start.data();
    const std::int32_t* const song_words = songs.store_->words.data();
    const auto v = static_cast<std::uint8_t>(kInitials + add);
    for (const std::int32_t s : by_initials) {
        const auto k = static_cast<size_t>(s);
        bool matched = false;
        for (std::uint32_t w = start[k]; w < start[k + 1] && !matched; ++w)
            matched = score[song_words[w]] != 0;
        if (matched) continue;
        best[s] = std::max(best[s], v);
        bits[s >> 6] |= std::uint64_t{1} << (s & 63);
    }
    for (const auto& [id, value] : words) score[id] = 0;
}

void Index::mark_scores(const QString& t, const WordScores& words, Scratch& scratch) const {
    std::uint8_t* const best = scratch.song_score.data();
    for (const auto& [id, value] : words) {
        const auto v = static_cast<std::uint8_t>(value);
        for (const std::int32_t s : by_word.songs(id)) best[s] = std::max(best[s], v);
    }
    for (const std::int32_t s : by_ini.find(t))
        if (best[s] == 0) best[s] = kInitials;
}

void Index::unmark_scores(const QString& t, const WordScores& words, Scratch& scratch) const {
    std::uint8_t* const best = scratch.song_score.data();
    // Nothing but these songs' scores is set, so where they are many the whole work space is
    // cleared in one sweep instead, which costs less than a second walk through the postings.
    const auto n_songs = static_cast<size_t>(songs.size());
    size_t postings = 0;
    for (const auto& [id, value] : words) postings += by_word.songs(id).size();
    if (postings >= n_songs / 8) {
        std::fill(best, best + n_songs, std::uint8_t{0});
        return;
    }
    for (const auto& [id, value] : words)
        for (const std::int32_t s : by_word.songs(id)) best[s] = 0;
    for (const std::int32_t s : by_ini.find(t)) best[s] = 0;
}

std::map<QString, int> Index::word_scores(const QString& t) const {
    std::map<QString, int> out;
    if (t.isEmpty()) return out;
    Scratch& scratch = Scratch::for_index(*this);
    WordScores words;
    word_scores(view(t), scratch, words);
    for (const auto& [id, value] : words) out[by_word.word(id)] = value;
    return out;
}

std::map<QString, int> Index::token_best(const QString& t) const {
    std::map<QString, int> out;
    if (t.isEmpty()) return out;
    Scratch& scratch = Scratch::for_index(*this);
    WordScores words;
    word_scores(view(t), scratch, words);
    for (const Hit& h : song_scores(t, words, scratch)) out[songs.at(h.song)->key()] = h.score;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Ranking

namespace {

// Keeps in `heap`, a max-heap whose front is the worst kept, the `most` smallest orders offered.
void keep_smallest(std::vector<std::uint64_t>& heap, std::uint64_t order, size_t most) {
    if (heap.size() < most) {
        heap.push_back(order);
        std::push_heap(heap.begin(), heap.end());
    } else if (order < heap.front()) {
        std::pop_heap(heap.begin(), heap.end());
        heap.back() = order;
        std::push_heap(heap.begin(), heap.end());
    }
}

// The songs in both maps, each with its two scores joined by `combine`.
template <typename Combine>
void intersect(const Index::Hits& a, const Index::Hits& b, Index::Hits& out, Combine combine) {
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
void intersect_min(const Index::Hits& a, const Index::Hits& b, Index::Hits& out) {
    intersect(a, b, out, [](std::int32_t x, std::int32_t y) { return std::min(x, y); });
}

// The songs in both maps, each with the sum of its scores.
void intersect_sum(const Index::Hits& a, const Index::Hits& b, Index::Hits& out) {
    intersect(a, b, out, [](std::int32_t x, std::int32_t y) { return x + y; });
}

}  // namespace

bool Index::search_best_first(const QString& q, const std::vector<Unit>& cut, size_t limit,
                              const std::function<const WordScores&(const QString&)>& words_for,
                              Scratch& scratch, std::vector<SongRef>& result) const {
    // Only a first unit of single words whose songs are many; at most a few words in all.
    constexpr size_t kMostWords = 8;
    constexpr size_t kShareOfSongs = 16;
    constexpr size_t kPostingsPerPlace = 64;  // a long list is better made the plain way
    constexpr size_t kBudgetMore = 256;
    constexpr size_t kWitnessBudget = 1024;
    if (cut.empty()) return false;
    // The units every song must match come first; a lone unit counts as one of them.
    const size_t n_required =
        cut.size() == 1
            ? 1
            : static_cast<size_t>(
                  std::find_if(cut.begin(), cut.end(), [](const Unit& u) { return u.optional; }) -
                  cut.begin());
    if (n_required == 0) return false;
    for (const QStringList& words : cut.front().alternatives)
        if (words.size() != 1) return false;

    // Every distinct query word with its word scores and a table of them by word.
    const auto n_words = static_cast<size_t>(by_word.size());
    std::vector<QString> texts;
    for (const Unit& unit : cut)
        for (const QStringList& words : unit.alternatives)
            for (const QString& w : words)
                if (std::find(texts.begin(), texts.end(), w) == texts.end()) {
                    if (texts.size() == kMostWords) return false;
                    texts.push_back(w);
                }
    auto index_of = [&](const QString& w) {
        return static_cast<size_t>(std::find(texts.begin(), texts.end(), w) - texts.begin());
    };
    std::vector<const WordScores*> score_lists(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) score_lists[i] = &words_for(texts[i]);
    auto scores = [&](size_t i) -> const WordScores& { return *score_lists[i]; };
    size_t postings = 0;
    for (const QStringList& words : cut.front().alternatives)
        for (const auto& [id, value] : scores(index_of(words.front())))
            postings += by_word.songs(id).size();
    if (postings <
        std::max(kPostingsPerPlace * limit, static_cast<size_t>(songs.size()) / kShareOfSongs))
        return false;
    // When the songs that make the list are few among the songs looked at, the maps of the
    // whole library cost less: past this many songs looked at, the search gives up and leaves
    // it to them (having changed nothing).
    size_t budget = 2 * limit + kBudgetMore;

    if (scratch.tables.size() < kMostWords * n_words)
        scratch.tables.assign(kMostWords * n_words, 0);
    std::uint8_t* const tables = scratch.tables.data();
    for (size_t i = 0; i < texts.size(); ++i)
        for (const auto& [id, value] : scores(i))
            tables[i * n_words + static_cast<size_t>(id)] = static_cast<std::uint8_t>(value);
    std::vector<std::span<const std::int32_t>> initials(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) initials[i] = by_ini.find(texts[i]);
    // The tables are left clear however the search ends.
    struct Clear {
        std::function<void()> run;
        ~Clear() { run(); }
    } clear{[&] {
        for (size_t i = 0; i < texts.size(); ++i)
            for (const auto& [id, value] : scores(i))
                tables[i * n_words + static_cast<size_t>(id)] = 0;
    }};

    // A unit as the word places and adjustment of each alternative.
    struct Alt {
        QVarLengthArray<std::uint32_t, 4> words;
        int add;
    };
    std::vector<std::vector<Alt>> shapes;
    for (const Unit& unit : cut) {
        std::vector<Alt>& shape = shapes.emplace_back();
        for (size_t a = 0; a < unit.alternatives.size(); ++a) {
            if (unit.alternatives[a].isEmpty()) continue;
            Alt alt{{}, a == 0 ? 0 : kExpansion};
            for (const QString& w : unit.alternatives[a])
                alt.words.push_back(static_cast<std::uint32_t>(index_of(w)));
            shape.push_back(std::move(alt));
        }
    }
    const std::uint32_t* const start = songs.store_->word_start.data();
    const std::int32_t* const song_words = songs.store_->words.data();
    // The score of song `s` for the query word at place `i` and for a unit, as the maps of the
    // whole library would give them.
    auto word_score = [&](size_t i, std::int32_t s) -> int {
        const std::uint8_t* const table = tables + i * n_words;
        std::uint8_t b = 0;
        const auto k = static_cast<size_t>(s);
        for (std::uint32_t w = start[k]; w < start[k + 1]; ++w)
            b = std::max(b, table[song_words[w]]);
        if (b == 0 && std::binary_search(initials[i].begin(), initials[i].end(), s)) b = kInitials;
        return b;
    };
    auto unit_score = [&](const std::vector<Alt>& shape, std::int32_t s) {
        int best = 0;
        for (const Alt& alt : shape) {
            int lowest = std::numeric_limits<int>::max();
            for (const std::uint32_t i : alt.words) {
                lowest = std::min(lowest, word_score(i, s));
                if (lowest == 0) break;
            }
            if (lowest > 0) best = std::max(best, lowest + alt.add);
        }
        return best;
    };
    // Which filler units count. One counts when a song matches it together with every unit
    // required and every filler unit before it that counts: found by going through the first
    // unit's songs until each has such a song, or until they are all gone through.
    if (n_required < shapes.size()) {
        const size_t n_optional = shapes.size() - n_required;
        if (n_optional > 16) return false;
        std::vector<std::uint32_t> found;  // which filler units a song matches, one bit each
        auto decide = [&](bool all_seen, std::uint32_t& counted) {
            counted = 0;
            for (size_t j = 0; j < n_optional; ++j) {
                const std::uint32_t need = counted | std::uint32_t{1} << j;
                if (std::any_of(found.begin(), found.end(),
                                [&](std::uint32_t m) { return (m & need) == need; }))
                    counted = need;
                else if (!all_seen)
                    return false;  // a song yet to come may still match it
            }
            return true;
        };
        std::uint32_t counted = 0;
        bool decided = false;
        size_t looked = 0;
        for (const Alt& alt : shapes.front()) {
            const size_t i = alt.words.front();
            std::vector<std::span<const std::int32_t>> lists;
            for (const auto& [id, value] : scores(i)) lists.push_back(by_word.songs(id));
            lists.push_back(initials[i]);
            for (const std::span<const std::int32_t> list : lists)
                for (const std::int32_t s : list) {
                    if (decided) break;
                    if (++looked > kWitnessBudget) return false;
                    bool in = true;
                    for (size_t u = 0; u < n_required && in; ++u) in = unit_score(shapes[u], s) > 0;
                    if (!in) continue;
                    std::uint32_t m = 0;
                    for (size_t j = 0; j < n_optional; ++j)
                        if (unit_score(shapes[n_required + j], s) > 0) m |= std::uint32_t{1} << j;
                    if (std::find(found.begin(), found.end(), m) != found.end()) continue;
                    found.push_back(m);
                    decided = decide(false, counted);
                }
        }
        if (!decided) decide(true, counted);
        std::vector<std::vector<Alt>> kept(shapes.begin(), shapes.begin() + n_required);
        for (size_t j = 0; j < n_optional; ++j)
            if (counted & std::uint32_t{1} << j) kept.push_back(std::move(shapes[n_required + j]));
        shapes = std::move(kept);
    }

    // The most a song can score for each unit after the first, all together.
    auto highest = [&](size_t i) {
        int most = initials[i].empty() ? 0 : kInitials;
        for (const auto& [id, value] : scores(i)) most = std::max(most, value);
        return most;
    };
    int rest_most = 0;
    for (size_t u = 1; u < shapes.size(); ++u) {
        int most = 0;
        for (const Alt& alt : shapes[u]) {
            int lowest = std::numeric_limits<int>::max();
            for (const std::uint32_t i : alt.words) lowest = std::min(lowest, highest(i));
            if (lowest > 0) most = std::max(most, lowest + alt.add);
        }
        rest_most += most;
    }

    // The first `limit` songs by highest score, then by place in the order of artist and title,
    // in a bounded heap whose front is the worst song kept.
    std::vector<std::uint64_t> heap;
    heap.reserve(std::min<size_t>(limit, static_cast<size_t>(songs.size())));
    auto order_of = [](int score, std::uint32_t rank) {
        return static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max() - score) << 32 |
               rank;
    };
    auto offer = [&](std::uint64_t order) { keep_smallest(heap, order, limit); };
    // The whole score of song `s`, or 0 when a unit does not match it.
    auto song_total = [&](std::int32_t s, size_t from) {
        int total = 0;
        for (size_t u = from; u < shapes.size(); ++u) {
            const int score = unit_score(shapes[u], s);
            if (score == 0) return 0;
            total += score;
        }
        return total;
    };

    // Songs the user picked for this query, with their bonus: scored on their own first.
    std::vector<std::int32_t> picked_songs;
    {
        for (const Hit& pick : pick_bonus(q)) {
            picked_songs.push_back(pick.song);
            const int total = song_total(pick.song, 0);
            if (total > 0)
                offer(order_of(total + pick.score, rank_[static_cast<size_t>(pick.song)]));
        }
        std::sort(picked_songs.begin(), picked_songs.end());
    }

    // The first unit's songs by its score, highest first: each score with the postings of the
    // words that give it (and the initials, which give it only to songs no word matches).
    std::vector<std::pair<int, std::span<const std::int32_t>>> tiers;
    for (const Alt& alt : shapes.front()) {
        const size_t i = alt.words.front();
        for (const auto& [id, value] : scores(i))
            tiers.emplace_back(value + alt.add, by_word.songs(id));
        if (!initials[i].empty()) tiers.emplace_back(kInitials + alt.add, initials[i]);
    }
    std::stable_sort(tiers.begin(), tiers.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    std::uint64_t* const marks = scratch.rank_bits.data();
    const size_t n_marks = scratch.rank_bits.size();
    bool given_up = false;
    for (size_t t = 0; t < tiers.size() && !given_up;) {
        const int value = tiers[t].first;
        const int bound = value + rest_most;  // the most any song of this score can reach
        const auto full = [&] { return heap.size() == limit; };
        if (full() && order_of(bound, 0) > heap.front()) break;  // nobody left can make it
        // The songs of this score, by their place in the order; a song listed twice is taken
        // once, and one whose first-unit score is another is left to that score's turn.
        for (; t < tiers.size() && tiers[t].first == value; ++t)
            for (const std::int32_t s : tiers[t].second) {
                const std::uint32_t r = rank_[static_cast<size_t>(s)];
                marks[r >> 6] |= std::uint64_t{1} << (r & 63);
            }
        size_t w = 0;
        for (; w < n_marks; ++w) {
            std::uint64_t word = marks[w];
            if (!word) continue;
            marks[w] = 0;
            bool done = false;
            do {
                const auto r = static_cast<std::uint32_t>(
                    w * 64 + static_cast<size_t>(std::countr_zero(word)));
                word &= word - 1;
                // Later songs of this score come after this one in the order: none of them
                // can make the list once this one cannot.
                if (full() && order_of(bound, r) > heap.front()) {
                    done = true;
                    break;
                }
                if (budget-- == 0) {
                    given_up = true;
                    done = true;
                    break;
                }
                const auto s = static_cast<std::int32_t>(by_rank_[r]);
                if (std::binary_search(picked_songs.begin(), picked_songs.end(), s)) continue;
                if (unit_score(shapes.front(), s) != value) continue;
                const int rest = song_total(s, 1);
                if (rest == 0 && shapes.size() > 1) continue;
                offer(order_of(value + rest, r));
            } while (word);
            if (done) break;
        }
        for (; w < n_marks; ++w) marks[w] = 0;
    }
    if (given_up) return false;

    std::sort_heap(heap.begin(), heap.end());
    result.reserve(heap.size());
    for (const std::uint64_t order : heap)
        result.push_back(songs.at(by_rank_[static_cast<size_t>(order & 0xFFFFFFFFu)]));
    return true;
}

std::vector<SongRef> Index::search(const QString& query, int limit) const {
    std::vector<SongRef> result;
    if (limit <= 0 || songs.empty()) return result;
    const QString q = query_form(query);
    if (q.isEmpty()) return result;

    // One whole vocabulary for the whole call, whatever a build on another thread does.
    const std::shared_ptr<const search_words::Vocabulary> vocabulary = search_words::vocabulary();
    std::vector<Unit> cut = units(q, *vocabulary);
    const auto required_end =
        std::stable_partition(cut.begin(), cut.end(), [](const Unit& u) { return !u.optional; });

    Scratch& scratch = Scratch::for_index(*this);
    // Query word -> its word scores, and -> its song scores over the whole library; this call.
    std::unordered_map<QString, WordScores, QStringHash> word_cache;
    std::unordered_map<QString, const Hits*, QStringHash> cache;
    scratch.reuse_maps();
    auto words_for = [&](const QString& word) -> const WordScores& {
        auto it = word_cache.find(word);
        if (it == word_cache.end()) {
            it = word_cache.emplace(word, WordScores()).first;
            word_scores(view(word), scratch, it->second);
        }
        return it->second;
    };
    auto best_for = [&](const QString& word) -> const Hits& {
        auto it = cache.find(word);
        if (it == cache.end()) {
            Hits& map = scratch.next_map();
            song_scores(word, words_for(word), scratch, map);
            it = cache.emplace(word, &map).first;
        }
        return *it->second;
    };
    // How many song entries the postings of a query word's matched words hold.
    auto postings_of = [&](const QString& word) {
        size_t postings = 0;
        for (const auto& [id, value] : words_for(word)) postings += by_word.songs(id).size();
        return postings;
    };
    // The units that every song must match give the same total in any order (their maps meet
    // and add up), so the one likely to match the fewest songs goes first and the others are
    // then looked up among the few songs left. The filler units keep their place after them,
    // in the query's order, as their rules depend on it.
    if (required_end - cut.begin() > 1) {
        std::vector<std::pair<size_t, size_t>> cost;  // songs at most, place
        for (auto u = cut.begin(); u != required_end; ++u) {
            size_t most = 0;
            for (const QStringList& words : u->alternatives) {
                size_t fewest = std::numeric_limits<size_t>::max();
                for (const QString& w : words) fewest = std::min(fewest, postings_of(w));
                if (!words.isEmpty()) most += fewest;
            }
            cost.emplace_back(most, static_cast<size_t>(u - cut.begin()));
        }
        std::stable_sort(cost.begin(), cost.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<Unit> ordered;
        ordered.reserve(cut.size());
        for (const auto& [most, place] : cost) ordered.push_back(std::move(cut[place]));
        for (auto u = required_end; u != cut.end(); ++u) ordered.push_back(std::move(*u));
        cut = std::move(ordered);
    }
    // A query whose first unit reaches many songs: its songs are taken best first, each looked
    // up whole, until none left can make the list. Other queries go on below.
    if (search_best_first(q, cut, static_cast<size_t>(limit), words_for, scratch, result))
        return result;
    // The song scores of `word` where only the songs of `among` matter (all songs when it is
    // null): when going through those songs is cheaper than going through the postings of
    // every matched word, the word's scores are looked up for those songs alone. The maps then
    // differ only in songs outside `among`, which the merge with `among` drops, so the result
    // is the same.
    const double words_per_song = songs.empty() ? 0
                                                : static_cast<double>(songs.store_->words.size()) /
                                                      static_cast<double>(songs.size());
    auto hits_for = [&](const QString& word, const Hits* among) -> const Hits& {
        if (!among) return best_for(word);
        if (auto it = cache.find(word); it != cache.end()) return *it->second;
        const auto postings = static_cast<double>(postings_of(word));
        if (static_cast<double>(among->size()) * (words_per_song + 1) < postings) {
            Hits& map = scratch.next_map();
            song_scores_within(word, words_for(word), *among, false, scratch, map);
            return map;
        }
        // Many songs: their scores go into the work space, and only those of `among` are
        // listed, so the word's own map of every song is never gathered.
        const WordScores& scores = words_for(word);
        mark_scores(word, scores, scratch);
        Hits& out = scratch.next_map();
        out.resize(among->size());
        Hit* next = out.data();
        const std::uint8_t* const score = scratch.song_score.data();
        for (const Hit& h : *among) {
            const std::uint8_t b = score[h.song];
            *next = Hit{h.song, b};
            next += b != 0;
        }
        out.resize(static_cast<size_t>(next - out.data()));
        unmark_scores(word, scores, scratch);
        return out;
    };

    // The running total and the maps folded into it, in buffers kept from one search to the next.
    Hits& total = scratch.total;
    Hits& unit_map = scratch.unit_map;
    Hits& tmp = scratch.tmp;
    total.clear();
    unit_map.clear();
    tmp.clear();
    // The work space's score and mark per song, for gathering a unit of several alternatives.
    std::uint8_t* const best = scratch.song_score.data();
    std::uint64_t* const bits = scratch.song_bits.data();
    const size_t n_bits = scratch.song_bits.size();
    auto clear_marked = [&] {
        for (size_t w = 0; w < n_bits; ++w) {
            std::uint64_t word = bits[w];
            if (!word) continue;
            bits[w] = 0;
            do {
                best[w * 64 + static_cast<size_t>(std::countr_zero(word))] = 0;
                word &= word - 1;
            } while (word);
        }
    };
    const Hits* total_of = nullptr;  // the running total; null while it is absent
    std::vector<std::pair<size_t, const QString*>> in_order;  // postings, word
    std::vector<std::pair<const Hits*, int>> alts;  // map and adjustment of each alternative
    // The songs of `among` that the query word `word` matches, each with its score added to
    // the one it has there: the word's scores are looked up for those songs alone, or marked in
    // the work space from the postings and read back for them, whichever reads less.
    auto add_word = [&](const QString& word, const Hits& among, Hits& out) {
        const WordScores& scores = words_for(word);
        if (static_cast<double>(among.size()) * (words_per_song + 1) <
            static_cast<double>(postings_of(word))) {
            song_scores_within(word, scores, among, true, scratch, out);
            return;
        }
        mark_scores(word, scores, scratch);
        out.resize(among.size());
        Hit* next = out.data();
        for (const Hit& h : among) {
            const std::uint8_t b = best[h.song];
            *next = Hit{h.song, h.score + b};
            next += b != 0;
        }
        out.resize(static_cast<size_t>(next - out.data()));
        unmark_scores(word, scores, scratch);
    };
    std::vector<std::pair<const QString*, int>> gather;  // single words gathered in place
    for (const Unit& unit : cut) {
        alts.clear();
        gather.clear();
        // A unit of one word, once songs are in the running, is added to the total directly.
        if (total_of && unit.alternatives.size() == 1 && unit.alternatives.front().size() == 1 &&
            cache.find(unit.alternatives.front().front()) == cache.end()) {
            add_word(unit.alternatives.front().front(), *total_of, tmp);
            if (tmp.empty() && unit.optional) continue;
            total.swap(tmp);
            total_of = &total;
            if (total_of->empty() && !unit.optional) return result;
            continue;
        }
        for (size_t a = 0; a < unit.alternatives.size(); ++a) {
            const QStringList& words = unit.alternatives[a];
            if (words.isEmpty()) continue;
            // A single word of a unit of several alternatives is gathered by song straight
            // from its postings, after the others: before any songs are in the running, and
            // after when the songs in the running are too many to look the word up for each.
            if (unit.alternatives.size() > 1 && words.size() == 1 &&
                cache.find(words.front()) == cache.end() &&
                (!total_of || static_cast<double>(total_of->size()) * (words_per_song + 1) >=
                                  static_cast<double>(postings_of(words.front())))) {
                gather.emplace_back(&words.front(), a == 0 ? 0 : kExpansion);
                continue;
            }
            // The alternative keeps the songs that all its words match, each with its lowest
            // score, whatever the order the words are taken in: the rarest goes first, and the
            // others are looked up for the songs still left.
            in_order.clear();
            for (const QString& w : words)
                in_order.emplace_back(words.size() > 1 ? postings_of(w) : 0, &w);
            std::stable_sort(in_order.begin(), in_order.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            const Hits* current = &hits_for(*in_order.front().second, total_of);
            for (size_t k = 1; k < in_order.size() && !current->empty(); ++k) {
                const Hits& next = hits_for(*in_order[k].second, current);
                Hits& both = scratch.next_map();
                intersect_min(*current, next, both);
                current = &both;
            }
            alts.emplace_back(current, a == 0 ? 0 : kExpansion);
        }

        // The unit's map: the typed words' map as it is, or the best of the alternatives,
        // gathered by song in the work space (every score is at least 48, above the -1 of a
        // song not yet in the unit's map, so taking the higher of the two is the rule).
        const Hits* unit_of = &unit_map;
        bool dense = false;
        size_t most = 0;  // songs in the unit's map, at most
        if (alts.size() == 1 && gather.empty()) {
            unit_of = alts.front().first;
        } else {
            for (const auto& [word, add] : gather) {
                gather_scores(*word, words_for(*word), add, scratch);
                most += postings_of(*word) + by_ini.find(*word).size();
            }
            for (const auto& [map, add] : alts) most += map->size();
            most = std::min(most, static_cast<size_t>(songs.size()));
            for (const auto& [map, add] : alts) {
                for (const Hit& h : *map) {
                    const auto v = static_cast<std::uint8_t>(h.score + add);
                    std::uint8_t& b = best[h.song];
                    b = std::max(b, v);
                    bits[h.song >> 6] |= std::uint64_t{1} << (h.song & 63);
                }
            }
            dense = true;
        }

        if (!total_of) {
            if (dense) take_marked(scratch, most, unit_map);
            if (unit.optional && unit_of->empty() && cut.size() > 1) continue;
            if (unit_of == &unit_map) {
                total.swap(unit_map);
                total_of = &total;
            } else {
                total_of = unit_of;  // a map of the work space, which stays put for the call
            }
        } else {
            if (dense) {
                tmp.resize(total_of->size());
                Hit* next = tmp.data();
                for (const Hit& h : *total_of) {
                    const std::uint8_t b = best[h.song];
                    *next = Hit{h.song, h.score + b};
                    next += b != 0;
                }
                tmp.resize(static_cast<size_t>(next - tmp.data()));
                clear_marked();
            } else {
                intersect_sum(*total_of, *unit_of, tmp);
            }
            if (tmp.empty() && unit.optional) continue;
            total.swap(tmp);
            total_of = &total;
        }
        if (total_of->empty() && !unit.optional) return result;
    }
    if (!total_of || total_of->empty()) return result;
    const Hits& found = *total_of;

    // Pick bonus, in song order like the total.
    const std::vector<Hit> bonus = pick_bonus(q);

    // The first `limit` songs by highest score, then artist and title in lower case (the
    // precomputed rank, unique per song), kept in a bounded heap: most songs cost one
    // comparison with the worst one kept, and the matches are never sorted as a whole.
    const size_t keep = std::min(found.size(), static_cast<size_t>(limit));
    std::vector<std::uint64_t> heap;  // a max-heap: its front is the worst song kept
    heap.reserve(keep);
    auto next_bonus = bonus.cbegin();
    for (const Hit& h : found) {
        std::int32_t score = h.score;
        while (next_bonus != bonus.cend() && next_bonus->song < h.song) ++next_bonus;
        if (next_bonus != bonus.cend() && next_bonus->song == h.song) score += next_bonus->score;
        const auto behind =
            static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max() - score);
        // A song scored below the worst one kept is out whatever its place in the order, which
        // then need not be read.
        if (heap.size() == keep && behind > heap.front() >> 32) continue;
        keep_smallest(heap, behind << 32 | rank_[static_cast<size_t>(h.song)], keep);
    }
    std::sort_heap(heap.begin(), heap.end());
    result.reserve(keep);
    for (const std::uint64_t order : heap)
        result.push_back(songs.at(by_rank_[static_cast<size_t>(order & 0xFFFFFFFFu)]));
    return result;
}

}  // namespace search
