#pragma once

// The private parts of the search index, shared by the files of this folder and by nothing
// else: every other file includes "core/library/search.h" alone.

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/library/search.h"

namespace search {

// Scores of one query word against one index word, and what picks add.
inline constexpr int kExact = 100;
inline constexpr int kPrefix = 80;
inline constexpr int kInitials = 70;
inline constexpr int kSubseq = 55;
inline constexpr int kTypo = 50;
inline constexpr int kExpansion = -2;  // an expansion scores this much below the same match typed
inline constexpr int kPickStep = 10;
inline constexpr int kPickMost = 30;

struct QStringHash {
    size_t operator()(const QString& s) const noexcept { return text::hash(s); }
};

inline std::u16string_view view(const QString& s) {
    return {QStringView(s).utf16(), static_cast<size_t>(s.size())};
}

// Whether more than two bits are set (without a population count, which is a library call on
// processors the build cannot assume).
inline bool more_than_two_bits(std::uint64_t x) {
    x &= x - 1;
    x &= x - 1;
    return x != 0;
}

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

// Keeps in `heap`, a max-heap whose front is the worst kept, the `most` smallest orders offered.
void keep_smallest(std::vector<std::uint64_t>& heap, std::uint64_t order, size_t most);
// The place of a song with `score` and place `rank` in the order of artist and title, as the
// bounded heaps of a search keep it: a smaller value ranks higher.
inline std::uint64_t order_of(int score, std::uint32_t rank) {
    return static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max() - score) << 32 |
           rank;
}

}  // namespace search
