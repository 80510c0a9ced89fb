// A search as the user types: the query cut into units, the rarest required unit first, then
// either the best-first search or the units' song maps folded into one running total, and the
// first songs of that total by score, then artist and title.

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/library/search.h"
#include "core/library/search/parts.h"

namespace search {

namespace {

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

// One search over an index: the query words' word scores and song maps, kept for the call,
// and the folding of the query's units into a running total of the songs that match them.
class QueryRun {
public:
    using WordScores = Index::WordScores;
    using Hits = Index::Hits;
    using Hit = Index::Hit;

    QueryRun(const Index& index, Index::Scratch& scratch)
        : index_(index),
          scratch_(scratch),
          words_per_song_(static_cast<double>(index.store().words.size()) /
                          static_cast<double>(index.songs.size())) {
        scratch_.reuse_maps();
    }

    // The word scores of a query word; worked out once per call.
    const WordScores& words_for(const QString& word) {
        auto it = word_cache_.find(word);
        if (it == word_cache_.end()) {
            it = word_cache_.emplace(word, WordScores()).first;
            index_.word_scores(view(word), scratch_, it->second);
        }
        return it->second;
    }

    // Puts the units that every song must match (those before `required_end`) in the order of
    // the songs they can match at most, fewest first. They give the same total in any order
    // (their maps meet and add up), and the others are then looked up among the few songs
    // left. The filler units keep their place after them, in the query's order, as their
    // rules depend on it.
    void put_rarest_first(std::vector<Unit>& cut, std::vector<Unit>::iterator required_end) {
        if (required_end - cut.begin() <= 1) return;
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

    // The songs that match the units, each with its total score, in song order; null when
    // none does.
    const Hits* fold(const std::vector<Unit>& cut) {
        scratch_.total.clear();
        scratch_.unit_map.clear();
        scratch_.tmp.clear();
        total_of_ = nullptr;
        for (const Unit& unit : cut) {
            // A unit of one word, once songs are in the running, is added to the total directly.
            const bool joined = total_of_ && unit.alternatives.size() == 1 &&
                                        unit.alternatives.front().size() == 1 &&
                                        !cached(unit.alternatives.front().front())
                                    ? join_word(unit)
                                    : join_unit(unit, cut.size());
            if (!joined) continue;
            if (total_of_->empty() && !unit.optional) return nullptr;
        }
        if (!total_of_ || total_of_->empty()) return nullptr;
        return total_of_;
    }

    // The first `limit` songs of `found` by highest score (the pick bonus of the search-form
    // query `q` added), then artist and title in lower case (the precomputed rank, unique per
    // song), kept in a bounded heap: most songs cost one comparison with the worst one kept,
    // and the matches are never sorted as a whole.
    std::vector<SongRef> first_songs(const Hits& found, const QString& q, size_t limit) const {
        const std::vector<Hit> bonus = index_.pick_bonus(q);  // in song order like `found`
        const size_t keep = std::min(found.size(), limit);
        std::vector<std::uint64_t> heap;  // a max-heap: its front is the worst song kept
        heap.reserve(keep);
        auto next_bonus = bonus.cbegin();
        for (const Hit& h : found) {
            std::int32_t score = h.score;
            while (next_bonus != bonus.cend() && next_bonus->song < h.song) ++next_bonus;
            if (next_bonus != bonus.cend() && next_bonus->song == h.song)
                score += next_bonus->score;
            const auto behind =
                static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max() - score);
            // A song scored below the worst one kept is out whatever its place in the order,
            // which then need not be read.
            if (heap.size() == keep && behind > heap.front() >> 32) continue;
            keep_smallest(heap, behind << 32 | index_.rank_[static_cast<size_t>(h.song)], keep);
        }
        std::sort_heap(heap.begin(), heap.end());
        std::vector<SongRef> result;
        result.reserve(keep);
        for (const std::uint64_t order : heap)
            result.push_back(
                index_.songs.at(index_.by_rank_[static_cast<size_t>(order & 0xFFFFFFFFu)]));
        return result;
    }

private:
    bool cached(const QString& word) const { return cache_.find(word) != cache_.end(); }

    // The song scores of a query word over the whole library; gathered once per call.
    const Hits& best_for(const QString& word) {
        auto it = cache_.find(word);
        if (it == cache_.end()) {
            Hits& map = scratch_.next_map();
            index_.song_scores(word, words_for(word), scratch_, map);
            it = cache_.emplace(word, &map).first;
        }
        return *it->second;
    }

    // How many song entries the postings of a query word's matched words hold.
    size_t postings_of(const QString& word) {
        size_t postings = 0;
        for (const auto& [id, value] : words_for(word)) postings += index_.by_word.songs(id).size();
        return postings;
    }

    // Whether looking a word up for each of `songs` songs costs less than going through the
    // postings of every word it matched. A song's words lie anywhere in the store, so each song
    // looked up is a read or two from far away, where the postings are read in order: a word
    // of a song looked up costs about as much as `kSongWordCost` postings.
    bool fewer_than_postings(size_t songs, const QString& word) {
        constexpr double kSongWordCost = 4;
        return static_cast<double>(songs) * (words_per_song_ + 1) * kSongWordCost <
               static_cast<double>(postings_of(word));
    }

    // The songs of `among` that have a score in the work space, into `out` with that score
    // (added to their own with `sum`).
    void read_marked(const Hits& among, bool sum, Hits& out) const {
        const std::uint8_t* const score = scratch_.song_score.data();
        out.resize(among.size());
        Hit* next = out.data();
        for (const Hit& h : among) {
            const std::uint8_t b = score[h.song];
            *next = Hit{h.song, sum ? h.score + b : b};
            next += b != 0;
        }
        out.resize(static_cast<size_t>(next - out.data()));
    }

    // The song scores of `word` where only the songs of `among` matter (all songs when it is
    // null): when going through those songs is cheaper than going through the postings of
    // every matched word, the word's scores are looked up for those songs alone. The maps then
    // differ only in songs outside `among`, which the merge with `among` drops, so the result
    // is the same.
    const Hits& hits_for(const QString& word, const Hits* among) {
        if (!among) return best_for(word);
        if (auto it = cache_.find(word); it != cache_.end()) return *it->second;
        if (fewer_than_postings(among->size(), word)) {
            Hits& map = scratch_.next_map();
            index_.song_scores_within(word, words_for(word), *among, false, scratch_, map);
            return map;
        }
        // Many songs: their scores go into the work space, and only those of `among` are
        // listed, so the word's own map of every song is never gathered.
        const WordScores& scores = words_for(word);
        index_.mark_scores(word, scores, scratch_);
        Hits& out = scratch_.next_map();
        read_marked(*among, false, out);
        index_.unmark_scores(word, scores, scratch_);
        return out;
    }

    // The songs of `among` that the query word `word` matches, each with its score added to
    // the one it has there: the word's scores are looked up for those songs alone, or marked in
    // the work space from the postings and read back for them, whichever reads less.
    void add_word(const QString& word, const Hits& among, Hits& out) {
        const WordScores& scores = words_for(word);
        if (fewer_than_postings(among.size(), word)) {
            index_.song_scores_within(word, scores, among, true, scratch_, out);
            return;
        }
        index_.mark_scores(word, scores, scratch_);
        read_marked(among, true, out);
        index_.unmark_scores(word, scores, scratch_);
    }

    // Joins a unit of one word to the running total. False when the unit is a filler that no
    // song in the running matches, which leaves the total as it was.
    bool join_word(const Unit& unit) {
        add_word(unit.alternatives.front().front(), *total_of_, scratch_.tmp);
        if (scratch_.tmp.empty() && unit.optional) return false;
        scratch_.total.swap(scratch_.tmp);
        total_of_ = &scratch_.total;
        return true;
    }

    // The songs that every word of one alternative matches, each with its lowest score,
    // whatever the order the words are taken in: the rarest goes first, and the others are
    // looked up for the songs still left.
    const Hits* alternative_map(const QStringList& words) {
        in_order_.clear();
        for (const QString& w : words)
            in_order_.emplace_back(words.size() > 1 ? postings_of(w) : 0, &w);
        std::stable_sort(in_order_.begin(), in_order_.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        const Hits* current = &hits_for(*in_order_.front().second, total_of_);
        for (size_t k = 1; k < in_order_.size() && !current->empty(); ++k) {
            const Hits& next = hits_for(*in_order_[k].second, current);
            Hits& both = scratch_.next_map();
            intersect_min(*current, next, both);
            current = &both;
        }
        return current;
    }

    // Sorts the alternatives of a unit: the map of each into `alts_`, except a single word of a
    // unit of several alternatives, which goes to `gather_` to be gathered by song straight
    // from its postings, after the others: before any songs are in the running, and after when
    // the songs in the running are too many to look the word up for each.
    void take_alternatives(const Unit& unit) {
        alts_.clear();
        gather_.clear();
        for (size_t a = 0; a < unit.alternatives.size(); ++a) {
            const QStringList& words = unit.alternatives[a];
            if (words.isEmpty()) continue;
            const int add = a == 0 ? 0 : kExpansion;
            if (unit.alternatives.size() > 1 && words.size() == 1 && !cached(words.front()) &&
                (!total_of_ || !fewer_than_postings(total_of_->size(), words.front()))) {
                gather_.emplace_back(&words.front(), add);
                continue;
            }
            alts_.emplace_back(alternative_map(words), add);
        }
    }

    // Gathers the best of the unit's alternatives by song in the work space (every score is at
    // least 48, above the -1 of a song not yet in the unit's map, so taking the higher of the
    // two is the rule); returns the number of songs marked, at most.
    size_t gather_alternatives() {
        std::uint8_t* const best = scratch_.song_score.data();
        std::uint64_t* const bits = scratch_.song_bits.data();
        size_t most = 0;
        for (const auto& [word, add] : gather_) {
            index_.gather_scores(*word, words_for(*word), add, scratch_);
            most += postings_of(*word) + index_.by_ini.find(*word).size();
        }
        for (const auto& [map, add] : alts_) most += map->size();
        most = std::min(most, static_cast<size_t>(index_.songs.size()));
        for (const auto& [map, add] : alts_) {
            for (const Hit& h : *map) {
                const auto v = static_cast<std::uint8_t>(h.score + add);
                std::uint8_t& b = best[h.song];
                b = std::max(b, v);
                bits[h.song >> 6] |= std::uint64_t{1} << (h.song & 63);
            }
        }
        return most;
    }

    // Clears the work space's score of every song marked, and the marks.
    void clear_marked() {
        std::uint8_t* const best = scratch_.song_score.data();
        std::uint64_t* const bits = scratch_.song_bits.data();
        const size_t n_bits = scratch_.song_bits.size();
        for (size_t w = 0; w < n_bits; ++w) {
            std::uint64_t word = bits[w];
            if (!word) continue;
            bits[w] = 0;
            do {
                best[w * 64 + static_cast<size_t>(std::countr_zero(word))] = 0;
                word &= word - 1;
            } while (word);
        }
    }

    // Joins a unit to the running total (or starts the total with it): its map is the typed
    // words' map as it is, or the best of its alternatives gathered in the work space. False
    // when the unit is a filler that no song matches (among those in the running, when there
    // are any and the query has other units), which leaves the total as it was.
    bool join_unit(const Unit& unit, size_t n_units) {
        Hits& total = scratch_.total;
        Hits& unit_map = scratch_.unit_map;
        Hits& tmp = scratch_.tmp;
        take_alternatives(unit);
        const bool dense = !(alts_.size() == 1 && gather_.empty());
        const Hits* unit_of = dense ? &unit_map : alts_.front().first;
        const size_t most = dense ? gather_alternatives() : 0;
        if (!total_of_) {
            if (dense) Index::take_marked(scratch_, most, unit_map);
            if (unit.optional && unit_of->empty() && n_units > 1) return false;
            if (unit_of == &unit_map) {
                total.swap(unit_map);
                total_of_ = &total;
            } else {
                total_of_ = unit_of;  // a map of the work space, which stays put for the call
            }
            return true;
        }
        if (dense) {
            read_marked(*total_of_, true, tmp);
            clear_marked();
        } else {
            intersect_sum(*total_of_, *unit_of, tmp);
        }
        if (tmp.empty() && unit.optional) return false;
        total.swap(tmp);
        total_of_ = &total;
        return true;
    }

    const Index& index_;
    Index::Scratch& scratch_;
    const double words_per_song_;
    // Query word -> its word scores, and -> its song scores over the whole library.
    std::unordered_map<QString, WordScores, QStringHash> word_cache_;
    std::unordered_map<QString, const Hits*, QStringHash> cache_;
    const Hits* total_of_ = nullptr;  // the running total; null while it is absent
    std::vector<std::pair<size_t, const QString*>> in_order_;  // postings, word
    std::vector<std::pair<const Hits*, int>> alts_;       // map and adjustment of each alternative
    std::vector<std::pair<const QString*, int>> gather_;  // single words gathered in place
};

std::vector<SongRef> Index::search(const QString& query, int limit) const {
    if (limit <= 0 || songs.empty()) return {};
    const QString q = query_form(query);
    if (q.isEmpty()) return {};

    // One whole vocabulary for the whole call, whatever a build on another thread does.
    const std::shared_ptr<const search_words::Vocabulary> vocabulary = search_words::vocabulary();
    std::vector<Unit> cut = units(q, *vocabulary);
    const auto required_end =
        std::stable_partition(cut.begin(), cut.end(), [](const Unit& u) { return !u.optional; });

    Scratch& scratch = Scratch::for_index(*this);
    QueryRun run(*this, scratch);
    run.put_rarest_first(cut, required_end);
    // A query whose first unit reaches many songs: its songs are taken best first, each looked
    // up whole, until none left can make the list. Other queries fold the units' maps.
    std::vector<SongRef> result;
    const auto words_for = [&run](const QString& word) -> const WordScores& {
        return run.words_for(word);
    };
    if (search_best_first(q, cut, static_cast<size_t>(limit), words_for, scratch, result))
        return result;
    const Hits* found = run.fold(cut);
    if (!found) return {};
    return run.first_songs(*found, q, static_cast<size_t>(limit));
}

}  // namespace search
