// Matching one query word: how well each index word stands for it, and each song's best score
// for it, over the whole library or among songs already found.

#include <algorithm>
#include <bit>
#include <span>

#include "core/library/search.h"
#include "core/library/search/parts.h"

namespace search {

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
}  // namespace search
