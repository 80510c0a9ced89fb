#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/text.h"
#include "core/library/search_words.h"

namespace db {
class Connection;
}

// The in-memory search index of the library and the smart search over it: typo-tolerant,
// vocabulary-aware ranking fast enough to run as the user types over 100,000+ songs.
//
// Threads: an index is built whole on a background job's thread (on a fresh `Index` nobody else
// sees yet) and then only read. Searches run on the UI thread and on job threads at the same
// time. Only `picked` changes an installed index, and only its `picks`, which hold a lock of
// their own.
namespace search {

// One indexed file of a song, copied unchanged from its `files` row.
struct File {
    QString path;
    QString brand;
    QString discid;
    QString ext;  // lower case with its dot; empty when the name has none
};

struct Store;

// One song: every version of it in the library under one song key. A shared format: pages of
// other areas and the inbox plan read these records in place. A record is a light handle on
// the texts of the build that made it (kept once, packed, for the whole library): copying it
// copies no text, and a caller that keeps one keeps that build's texts alive after the index
// that held it is replaced. The fields are read through the functions of the same names.
class Song {
public:
    Song() = default;  // a null record, as `SongMap::value` gives for a key it lacks

    QString key() const;     // names::song_key of `artist` and `title`; its key in `Index::songs`
    QString artist() const;  // as stored in the first row met for the song (may be empty)
    QString title() const;   // as stored there, or that file's name without folder and extension
    std::vector<File> files() const;  // in the order the rows were met; never empty
    size_t file_count() const;        // the number of `files`
    QString path(size_t n) const;     // the path of the `n`th of `files`, read alone
    QStringList words() const;        // search-form words of artist then title, repeats kept
    QStringList ini() const;          // initials of artist and of title, empty ones left out (0-2)
    // The number of the first of `files` among the files of the whole build, which lie song
    // after song in the order of `Index::songs` from 0: a table kept per file of a build is
    // indexed by them.
    std::uint32_t first_file() const;

    explicit operator bool() const { return store_ != nullptr; }
    // The same record of the same build.
    bool operator==(const Song& other) const { return store_ == other.store_ && id_ == other.id_; }
    bool operator==(std::nullptr_t) const { return !store_; }
    // Records are handed around as `SongRef` and read as `song->title()`.
    const Song* operator->() const { return this; }

private:
    friend class SongMap;
    friend class FileSongs;
    Song(std::shared_ptr<const Store> store, std::int32_t id) : store_(std::move(store)), id_(id) {}
    std::shared_ptr<const Store> store_;
    std::int32_t id_ = -1;
};

// Records are shared, never copied: a caller that keeps one keeps it alive after the index that
// held it is replaced.
using SongRef = Song;

// An open-addressing table of positions into a list kept elsewhere, found by the text at each
// position: no copy of the keys and no allocation per entry, which matters at 100,000+ songs.
class TextIndex {
public:
    // The hash tag of a text, which `find` and `insert` can be given when it is known already.
    static std::uint32_t tag_of(QStringView key) {
        // text::hash, not Qt's seeded text hash, which is several times slower.
        return static_cast<std::uint32_t>(text::hash(key) >> 32);
    }
    // The position whose text (`text_of(position)`) equals `key`, or -1.
    template <class TextOf>
    std::int64_t find(QStringView key, const TextOf& text_of) const {
        return find(key, tag_of(key), text_of);
    }
    template <class TextOf>
    std::int64_t find(QStringView key, std::uint32_t tag, const TextOf& text_of) const {
        return find_if(tag, [&](std::int64_t pos) { return QStringView(text_of(pos)) == key; });
    }
    // The position with hash tag `tag` for which `same(position)` holds, or -1.
    template <class Same>
    std::int64_t find_if(std::uint32_t tag, const Same& same) const {
        if (slots_.empty()) return -1;
        const size_t mask = slots_.size() - 1;
        for (size_t i = tag & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) return -1;
            const auto pos = static_cast<std::int64_t>((slot & 0xFFFFFFFFu) - 1);
            if (static_cast<std::uint32_t>(slot >> 32) == tag && same(pos)) return pos;
        }
    }
    // Adds `position` under `key`, which must not be there yet.
    void insert(QStringView key, std::int64_t position) { insert(tag_of(key), position); }
    void insert(std::uint32_t tag, std::int64_t position);
    size_t size() const { return used_; }

private:
    void place(std::uint64_t slot);

    std::vector<std::uint64_t> slots_;  // tag << 32 | (position + 1); 0 is an empty slot
    size_t used_ = 0;
};

// Song key -> song record, in the order the songs were first met during the build.
class SongMap {
public:
    qsizetype size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool contains(QStringView key) const { return position(key) >= 0; }
    // The record under `key`, or a null record.
    SongRef value(QStringView key) const;
    // The place of `key` in the order (what the word tables hold), or -1.
    qsizetype position(QStringView key) const;
    SongRef at(qsizetype position) const {
        return Song(store_, static_cast<std::int32_t>(position));
    }

    class const_iterator {
    public:
        using value_type = SongRef;
        using difference_type = std::ptrdiff_t;
        SongRef operator*() const { return map_->at(at_); }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

    private:
        friend class SongMap;
        const_iterator(const SongMap* map, qsizetype at) : map_(map), at_(at) {}
        const SongMap* map_;
        qsizetype at_;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }

private:
    friend class Builder;
    friend class Index;
    friend class FileSongs;
    std::shared_ptr<const Store> store_;
    qsizetype size_ = 0;
    TextIndex pos_;
};

// The songs of one build found by the exact path of one of their files. It keeps no text of its
// own, only a table of the build's files (the paths are read from the song records), so it
// costs a few bytes a file where a map of path copies costs hundreds. Made on any thread; read
// on any thread once made.
class FileSongs {
public:
    FileSongs() = default;  // finds nothing
    explicit FileSongs(const SongMap& songs);
    // The song with a file of exactly this path, or a null record.
    SongRef song_of(QStringView path) const;

private:
    // The number in the store of the file of exactly this path and hash tag, or -1.
    std::int64_t file_of(QStringView path, std::uint32_t tag) const;

    std::shared_ptr<const Store> store_;
    TextIndex files_;  // file number in the store, by its path
};

// Positions of songs in `Index::songs`, ascending, each once.
using SongIds = std::vector<std::int32_t>;
// Ids of words in `Index::by_word`, in the order of its keys.
using WordIds = std::vector<std::int32_t>;

// Every distinct index word (in the order first met going through the songs) with the songs
// whose words hold it. Words are referred to by their id, their place in that order.
class WordMap {
public:
    qsizetype size() const {
        return char_start_.empty() ? 0 : static_cast<qsizetype>(char_start_.size() - 1);
    }
    bool empty() const { return size() == 0; }
    QString word(std::int32_t id) const {
        const std::u16string_view t = text(id);
        return QString(reinterpret_cast<const QChar*>(t.data()), static_cast<qsizetype>(t.size()));
    }
    // The id of `word`, or -1.
    std::int32_t id(QStringView word) const {
        return static_cast<std::int32_t>(ids_.find(word, [this](std::int64_t i) {
            const std::u16string_view t = text(static_cast<std::int32_t>(i));
            return QStringView(t.data(), static_cast<qsizetype>(t.size()));
        }));
    }
    // The songs holding the word `id`: positions in `Index::songs`, ascending.
    std::span<const std::int32_t> songs(std::int32_t id) const {
        return {post_.data() + start_[static_cast<size_t>(id)],
                post_.data() + start_[static_cast<size_t>(id) + 1]};
    }
    // Which characters the word holds, one bit each (see `letter_mask`): a quick test that
    // rules most words out before their text is read.
    std::uint64_t mask(std::int32_t id) const { return masks_[static_cast<size_t>(id)]; }
    // The word's characters, packed with all the others for fast scanning.
    std::u16string_view text(std::int32_t id) const {
        const auto i = static_cast<size_t>(id);
        return std::u16string_view(chars_).substr(char_start_[i],
                                                  char_start_[i + 1] - char_start_[i]);
    }

private:
    friend class Builder;
    TextIndex ids_;
    std::vector<std::int32_t> post_;         // songs of every word, one run per word
    std::vector<std::uint32_t> start_;       // run of word i: post_[start_[i], start_[i+1])
    std::u16string chars_;                   // every word's characters, one after the other
    std::vector<std::uint32_t> char_start_;  // word i: chars_[char_start_[i], char_start_[i+1])
    std::vector<std::uint64_t> masks_;       // letter_mask of every word
};

// Initials -> the songs whose `ini` holds them.
class IniMap {
public:
    qsizetype size() const {
        return char_start_.empty() ? 0 : static_cast<qsizetype>(char_start_.size() - 1);
    }
    // The songs under `initials` (positions in `Index::songs`, ascending); empty when no song
    // has them.
    std::span<const std::int32_t> find(QStringView initials) const {
        const std::int64_t i = index_.find(initials, [this](std::int64_t p) { return text(p); });
        if (i < 0) return {};
        const auto k = static_cast<size_t>(i);
        return {post_.data() + start_[k], post_.data() + start_[k + 1]};
    }
    // Every initials text, in the order first met.
    std::vector<QString> keys() const {
        std::vector<QString> out;
        for (qsizetype i = 0; i < size(); ++i) out.push_back(text(i).toString());
        return out;
    }

private:
    friend class Builder;
    QStringView text(std::int64_t i) const {
        const auto k = static_cast<size_t>(i);
        return QStringView(chars_.data() + char_start_[k],
                           static_cast<qsizetype>(char_start_[k + 1] - char_start_[k]));
    }
    std::u16string chars_;  // every initials text, one after the other
    std::vector<std::uint32_t> char_start_;
    TextIndex index_;
    std::vector<std::int32_t> post_;    // songs of every initials text, one run each
    std::vector<std::uint32_t> start_;  // run of text i: post_[start_[i], start_[i+1])
};

// How often the user picked each song for each query: pick key ("query in search form|song key")
// -> count, a key that is missing counting 0. Kept for the run only. The UI thread adds picks
// while searches on job threads (a trends check, a playlist opening) read them, so every use
// takes the lock; a search copies out only the few picks of its own query.
class Picks {
public:
    void add(const QString& key);
    // The picks whose key begins with `prefix`, in key order.
    std::vector<std::pair<QString, int>> starting_with(const QString& prefix) const;
    // A copy of every pick.
    std::map<QString, int> all() const;
    size_t size() const;

private:
    mutable std::mutex lock_;
    std::map<QString, int> counts_;  // under lock_
};

// One piece of a query: the typed words and the other readings they may stand for.
struct Unit {
    std::vector<QStringList> alternatives;  // first the typed words, then the expansions
    bool optional = false;                  // every typed word is a filler word
};

// One row of the `files` table as the index reads it.
struct Row {
    QString path;
    QString ext;
    QString artist;
    QString title;
    QString brand;
    QString discid;
};

class Index {
public:
    // An empty index: every search finds nothing until the first build.
    Index();

    // --- Fields of one build (replaced together by `build`, never changed afterwards) ---
    SongMap songs;
    WordMap by_word;
    // First character of a word -> the words of `by_word` that begin with it.
    std::unordered_map<char16_t, WordIds> by_first;
    // Length in characters -> the words of `by_word` of that length (empty lists for lengths
    // that no word has).
    std::vector<WordIds> by_len;
    // Initials -> the songs whose `ini` holds them.
    IniMap by_ini;

    // --- Belongs to no build. A rebuild hands the very same map to the new index
    // (`next.picks = current.picks`), so picks made while it ran count too. Any thread. ---
    std::shared_ptr<Picks> picks;

    // Refills the index from the library database (broken files and ".cdg" files left out) and
    // returns the number of songs. First replaces the process-wide vocabulary with a fresh one
    // (re-reading the user's shorthand file). A database error is thrown on; the index then
    // keeps its previous tables. Never touches `picks`. Runs on a job thread with its own
    // connection; for a large library the text work of the rows is shared out to a few helper
    // threads for the length of the call.
    int build(db::Connection& con);
    // The same from plain rows, in the order given, leaving the vocabulary alone.
    int build(const std::vector<Row>& rows);

    // Records that the user opened the song `song_key` for the search text `query` (as typed).
    void picked(const QString& query, const QString& song_key);

    // The songs that match `query`, best first, at most `limit` (0 or less gives none). The
    // records are the index's own. Never fails on any text. Any thread.
    std::vector<SongRef> search(const QString& query, int limit = 50) const;

    // The matching steps `search` is made of, exposed so they can be checked on their own.
    // How well every index word stands for the query word `t` (search form, one word).
    std::map<QString, int> word_scores(const QString& t) const;
    // The best score of every song for the query word `t`, by song key.
    std::map<QString, int> token_best(const QString& t) const;

    // A song's score for one query word or unit: position in `songs` and score. Maps of these
    // are kept ascending by song.
    struct Hit {
        std::int32_t song;
        std::int32_t score;
    };
    // Lists of hits are sized first and then written, often for a hundred thousand songs: their
    // room is left as it is rather than cleared first.
    template <class T>
    struct Uncleared : std::allocator<T> {
        template <class U>
        struct rebind {
            using other = Uncleared<U>;
        };
        Uncleared() = default;
        template <class U>
        Uncleared(const Uncleared<U>&) noexcept {}
        template <class U>
        void construct(U* at) noexcept {
            ::new (static_cast<void*>(at)) U;
        }
        template <class U, class... Args>
        void construct(U* at, Args&&... args) {
            ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
        }
    };
    using Hits = std::vector<Hit, Uncleared<Hit>>;

private:
    friend class Builder;
    friend class QueryRun;
    friend class BestFirst;
    struct Scratch;

    // The packed texts and records of the build the tables above belong to.
    const Store& store() const { return *songs.store_; }

    // Word id and score of every index word that stands for a query word.
    using WordScores = std::vector<std::pair<std::int32_t, int>>;
    void word_scores(std::u16string_view t, Scratch& scratch, WordScores& out) const;
    // The best score of every song for the query word `t`, whose word scores are `words`.
    Hits song_scores(const QString& t, const WordScores& words, Scratch& scratch) const;
    void song_scores(const QString& t, const WordScores& words, Scratch& scratch, Hits& out) const;
    // The same for the songs of `within` alone, into `out`; with `sum`, each song's score is
    // added to its score in `within`.
    void song_scores_within(const QString& t, const WordScores& words, const Hits& within, bool sum,
                            Scratch& scratch, Hits& out) const;
    // The songs marked in `scratch` (at most `most`), in order with their scores, clearing
    // the marks.
    static void take_marked(Scratch& scratch, size_t most, Hits& out);
    // The songs picked for the search-form query `q` with their bonus, in song order: the few
    // picks made for this very query, looked up by their common beginning.
    std::vector<Hit> pick_bonus(const QString& q) const;
    // The best score of every song for the query word `t` written into the work space's score
    // per song (0 for none), without listing the songs; `unmark_scores` clears it again. For a
    // word of many songs that only a few songs already found need, this saves gathering them.
    void mark_scores(const QString& t, const WordScores& words, Scratch& scratch) const;
    void unmark_scores(const QString& t, const WordScores& words, Scratch& scratch) const;
    // Raises the work space's score of every song by the query word `t` (its word scores
    // `words`, each changed by `add`) and marks the song, as the gathering of a unit of several
    // alternatives needs it.
    void gather_scores(const QString& t, const WordScores& words, int add, Scratch& scratch) const;

    // The search of the units `cut` of the query `q` (those every song must match first) when
    // the first unit is of single words and reaches many songs: its songs are gone through from
    // its highest score down, each score's songs in the order of artist and title, and scored
    // whole, until no song left can make the first `limit`. Returns false, leaving `result`
    // alone, for other queries and when too many songs would have to be looked at.
    bool search_best_first(const QString& q, const std::vector<Unit>& cut, size_t limit,
                           const std::function<const WordScores&(const QString&)>& words_for,
                           Scratch& scratch, std::vector<SongRef>& result) const;

    // Place of every song in the order of lower-case artist, then lower-case title; breaks
    // ties in the final sort without comparing text. Same build as the tables above.
    std::vector<std::uint32_t> rank_;
    std::vector<std::uint32_t> by_rank_;  // the songs in that order
};

// The limits on a query: the first this many characters of the typed text, and of those the
// first this many words, are searched; the rest is ignored. A search box holds a few words; the
// limits keep a pasted page of text from holding up the UI thread.
inline constexpr qsizetype MAX_QUERY_CHARS = 2000;
inline constexpr int MAX_QUERY_WORDS = 32;

// The typed text in search form (names::norm), cut to the query limits.
QString query_form(const QString& query);
// "query in search form|song key".
QString pick_key(const QString& query, const QString& song_key);

// The initials of a text in search form: the first character of each word when it has two or
// more words, else the empty text.
QString initials(const QString& text);
// Whether `short_form` is `word` with letters left out (same first letter, at least 2 letters
// and 40 % of the word's length, letters in order).
bool subseq(std::u16string_view short_form, std::u16string_view word);
// The characters a text holds, one bit per character (a to z and 0 to 9 each their own, any other
// sharing the rest by its value). A text holds every character of another only when its mask
// does, and texts one typo apart differ in at most two bits.
std::uint64_t letter_mask(std::u16string_view text);
// Whether two words are one typo apart (a wrong, missing, extra or swapped letter); both must
// have 4 or more characters.
bool one_typo(std::u16string_view a, std::u16string_view b);

// The filler words, in search form, that a query may hold without their having to match.
const QSet<QString>& OPTIONAL();
// Cuts the query `q` (search form, not empty) into units, longest known phrase first, using
// the alternatives of `vocabulary`.
std::vector<Unit> units(const QString& q, const search_words::Vocabulary& vocabulary);

}  // namespace search
