// The best-first search: for a query whose first unit is of single words and reaches many
// songs, that unit's songs are gone through from its highest score down and each is scored
// whole, until no song left can make the list. The result is the one the maps of the whole
// library give.

#include <QVarLengthArray>

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <span>

#include "core/library/search.h"
#include "core/library/search/parts.h"

namespace search {

namespace {

constexpr size_t kMostWords = 8;          // distinct query words, at most
constexpr size_t kShareOfSongs = 16;      // the first unit reaches at least 1/16 of the songs
constexpr size_t kPostingsPerPlace = 64;  // a long list is better made the plain way
constexpr size_t kBudgetMore = 256;
constexpr size_t kWitnessBudget = 1024;
// Songs looked at before the walk judges whether the rest of its budget can fill the list.
constexpr size_t kSample = 32;

// A unit as the word places and adjustment of each alternative.
struct Alt {
    QVarLengthArray<std::uint32_t, 4> words;
    int add;
};
using Shape = std::vector<Alt>;
// The first unit's songs by its score: each score with the postings that give it.
using Tiers = std::vector<std::pair<int, std::span<const std::int32_t>>>;

// The number of units every song must match: those before the first filler unit (a lone unit
// counts as one of them).
size_t required_units(const std::vector<Unit>& cut) {
    if (cut.size() == 1) return 1;
    return static_cast<size_t>(
        std::find_if(cut.begin(), cut.end(), [](const Unit& u) { return u.optional; }) -
        cut.begin());
}

}  // namespace

// One best-first search over an index. The query's distinct words each get a table of their
// word scores by word (in the work space), so a song's score for a word is read from its own
// few words; the tables are left clear however the search ends.
class BestFirst {
public:
    using WordScores = Index::WordScores;
    using WordsFor = std::function<const WordScores&(const QString&)>;

    BestFirst(const Index& index, Index::Scratch& scratch, size_t limit)
        : index_(index),
          scratch_(scratch),
          limit_(limit),
          n_words_(static_cast<size_t>(index.by_word.size())),
          start_(index.store().word_start.data()),
          song_words_(index.store().words.data()) {}
    ~BestFirst() { clear_tables(); }
    BestFirst(const BestFirst&) = delete;
    BestFirst& operator=(const BestFirst&) = delete;

    // Takes the distinct words of the units with their word scores; false when they are more
    // than a few.
    bool take_words(const std::vector<Unit>& cut, const WordsFor& words_for) {
        for (const Unit& unit : cut)
            for (const QStringList& words : unit.alternatives)
                for (const QString& w : words)
                    if (std::find(texts_.begin(), texts_.end(), w) == texts_.end()) {
                        if (texts_.size() == kMostWords) return false;
                        texts_.push_back(w);
                    }
        score_lists_.resize(texts_.size());
        for (size_t i = 0; i < texts_.size(); ++i) score_lists_[i] = &words_for(texts_[i]);
        return true;
    }

    // Whether the first unit's songs are many enough for this search to pay.
    bool reaches_many(const Unit& first) const {
        size_t postings = 0;
        for (const QStringList& words : first.alternatives)
            for (const auto& [id, value] : scores(place_of(words.front())))
                postings += index_.by_word.songs(id).size();
        return postings >= std::max(kPostingsPerPlace * limit_,
                                    static_cast<size_t>(index_.songs.size()) / kShareOfSongs);
    }

    // Writes the word-score tables and finds each word's initials songs; gives every unit its
    // shape.
    void prepare(const std::vector<Unit>& cut) {
        if (scratch_.tables.size() < kMostWords * n_words_)
            scratch_.tables.assign(kMostWords * n_words_, 0);
        tables_ = scratch_.tables.data();
        for (size_t i = 0; i < texts_.size(); ++i)
            for (const auto& [id, value] : scores(i))
                tables_[i * n_words_ + static_cast<size_t>(id)] = static_cast<std::uint8_t>(value);
        initials_.resize(texts_.size());
        for (size_t i = 0; i < texts_.size(); ++i) initials_[i] = index_.by_ini.find(texts_[i]);
        for (const Unit& unit : cut) {
            Shape& shape = shapes_.emplace_back();
            for (size_t a = 0; a < unit.alternatives.size(); ++a) {
                if (unit.alternatives[a].isEmpty()) continue;
                Alt alt{{}, a == 0 ? 0 : kExpansion};
                for (const QString& w : unit.alternatives[a])
                    alt.words.push_back(static_cast<std::uint32_t>(place_of(w)));
                shape.push_back(std::move(alt));
            }
        }
    }

    // Keeps, of the filler units after the first `n_required`, those that count. One counts
    // when a song matches it together with every unit required and every filler unit before it
    // that counts: found by going through the first unit's songs until each has such a song, or
    // until they are all gone through. False when too many songs would have to be looked at.
    bool keep_counted_fillers(size_t n_required) {
        if (n_required >= shapes_.size()) return true;
        const size_t n_optional = shapes_.size() - n_required;
        if (n_optional > 16) return false;
        std::vector<std::uint32_t> found;  // which filler units a song matches, one bit each
        std::uint32_t counted = 0;
        if (!witness_fillers(n_required, found, counted)) return false;
        std::vector<Shape> kept(shapes_.begin(), shapes_.begin() + n_required);
        for (size_t j = 0; j < n_optional; ++j)
            if (counted & std::uint32_t{1} << j) kept.push_back(std::move(shapes_[n_required + j]));
        shapes_ = std::move(kept);
        return true;
    }

    // The first `limit` songs by score, then by place in the order of artist and title, into
    // `result`. False, leaving `result` alone, when too many songs would have to be looked at.
    bool rank(const QString& q, std::vector<SongRef>& result) {
        budget_ = 2 * limit_ + kBudgetMore;
        heap_.reserve(std::min<size_t>(limit_, static_cast<size_t>(index_.songs.size())));
        offer_picks(q);
        if (!walk_tiers()) return false;
        std::sort_heap(heap_.begin(), heap_.end());
        result.reserve(heap_.size());
        for (const std::uint64_t order : heap_)
            result.push_back(
                index_.songs.at(index_.by_rank_[static_cast<size_t>(order & 0xFFFFFFFFu)]));
        return true;
    }

private:
    const WordScores& scores(size_t i) const { return *score_lists_[i]; }
    size_t place_of(const QString& w) const {
        return static_cast<size_t>(std::find(texts_.begin(), texts_.end(), w) - texts_.begin());
    }

    void clear_tables() {
        if (!tables_) return;
        for (size_t i = 0; i < texts_.size(); ++i)
            for (const auto& [id, value] : scores(i))
                tables_[i * n_words_ + static_cast<size_t>(id)] = 0;
    }

    // The score of song `s` for the query word at place `i`, as the maps of the whole library
    // would give it.
    int word_score(size_t i, std::int32_t s) const {
        const std::uint8_t* const table = tables_ + i * n_words_;
        std::uint8_t b = 0;
        const auto k = static_cast<size_t>(s);
        for (std::uint32_t w = start_[k]; w < start_[k + 1]; ++w)
            b = std::max(b, table[song_words_[w]]);
        if (b == 0 && std::binary_search(initials_[i].begin(), initials_[i].end(), s))
            b = kInitials;
        return b;
    }

    // The score of song `s` for a unit: its best alternative, each alternative scoring its
    // lowest word; 0 when none matches.
    int unit_score(const Shape& shape, std::int32_t s) const {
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
    }

    // The whole score of song `s` for the units from `from` on, or 0 when one does not match.
    int song_total(std::int32_t s, size_t from) const {
        int total = 0;
        for (size_t u = from; u < shapes_.size(); ++u) {
            const int score = unit_score(shapes_[u], s);
            if (score == 0) return 0;
            total += score;
        }
        return total;
    }

    // Goes through the first unit's songs, noting in `found` each distinct set of filler
    // units that a song matching every required unit matches, until `counted` (the filler
    // units that count) is settled. False when the budget of songs looked at runs out.
    bool witness_fillers(size_t n_required, std::vector<std::uint32_t>& found,
                         std::uint32_t& counted) const {
        const size_t n_optional = shapes_.size() - n_required;
        // Whether the filler units that count are known from the songs seen so far (all of
        // them when `all_seen`): a filler unit no song matched yet may still be matched.
        auto decide = [&](bool all_seen) {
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
        size_t looked = 0;
        for (const Alt& alt : shapes_.front()) {
            const size_t i = alt.words.front();
            std::vector<std::span<const std::int32_t>> lists;
            for (const auto& [id, value] : scores(i)) lists.push_back(index_.by_word.songs(id));
            lists.push_back(initials_[i]);
            for (const std::span<const std::int32_t> list : lists)
                for (const std::int32_t s : list) {
                    if (++looked > kWitnessBudget) return false;
                    bool in = true;
                    for (size_t u = 0; u < n_required && in; ++u)
                        in = unit_score(shapes_[u], s) > 0;
                    if (!in) continue;
                    std::uint32_t m = 0;
                    for (size_t j = 0; j < n_optional; ++j)
                        if (unit_score(shapes_[n_required + j], s) > 0) m |= std::uint32_t{1} << j;
                    if (std::find(found.begin(), found.end(), m) != found.end()) continue;
                    found.push_back(m);
                    if (decide(false)) return true;
                }
        }
        decide(true);
        return true;
    }

    // The most a song can score for the word at place `i`.
    int highest(size_t i) const {
        int most = initials_[i].empty() ? 0 : kInitials;
        for (const auto& [id, value] : scores(i)) most = std::max(most, value);
        return most;
    }

    // The most a song can score for every unit after the first, all together.
    int rest_most() const {
        int rest = 0;
        for (size_t u = 1; u < shapes_.size(); ++u) {
            int most = 0;
            for (const Alt& alt : shapes_[u]) {
                int lowest = std::numeric_limits<int>::max();
                for (const std::uint32_t i : alt.words) lowest = std::min(lowest, highest(i));
                if (lowest > 0) most = std::max(most, lowest + alt.add);
            }
            rest += most;
        }
        return rest;
    }

    bool full() const { return heap_.size() == limit_; }
    // Whether the songs of the tiers [from, to), of first-unit score `value`, can plausibly fill
    // the list within the budget. Where they are more than the budget, the walk stops early
    // only once the list is full of songs that reach `bound`; a sample of them spread over the
    // tiers tells how often a song does, and when the budget at that rate cannot fill the list,
    // the walk would look at every song of its budget and give up all the same. Looking at the
    // sample costs little beside putting the tiers' songs in order.
    bool promising(const Tiers& all, size_t from, size_t to, int value, int bound) const {
        size_t n = 0;
        for (size_t t = from; t < to; ++t) n += all[t].second.size();
        if (full() || n <= budget_) return true;
        const size_t want = limit_ - heap_.size();
        size_t looked = 0, reach = 0;
        for (size_t k = 0; k < kSample; ++k) {
            size_t at = k * n / kSample;  // the k-th of the tiers' songs spread evenly
            size_t t = from;
            while (at >= all[t].second.size()) at -= all[t++].second.size();
            const std::int32_t s = all[t].second[at];
            ++looked;
            if (unit_score(shapes_.front(), s) != value) continue;
            const int rest = song_total(s, 1);
            if ((rest > 0 || shapes_.size() == 1) && value + rest == bound) ++reach;
        }
        return (reach + 1) * budget_ >= want * looked;
    }
    void offer(std::uint64_t order) { keep_smallest(heap_, order, limit_); }

    // Offers the songs the user picked for this query, with their bonus, scored on their own;
    // the walk through the tiers then passes them by.
    void offer_picks(const QString& q) {
        for (const Index::Hit& pick : index_.pick_bonus(q)) {
            picked_songs_.push_back(pick.song);
            const int total = song_total(pick.song, 0);
            if (total > 0)
                offer(order_of(total + pick.score, index_.rank_[static_cast<size_t>(pick.song)]));
        }
        std::sort(picked_songs_.begin(), picked_songs_.end());
    }

    // The first unit's songs by its score, highest first: each score with the postings of the
    // words that give it (and the initials, which give it only to songs no word matches).
    Tiers tiers() const {
        Tiers out;
        for (const Alt& alt : shapes_.front()) {
            const size_t i = alt.words.front();
            for (const auto& [id, value] : scores(i))
                out.emplace_back(value + alt.add, index_.by_word.songs(id));
            if (!initials_[i].empty()) out.emplace_back(kInitials + alt.add, initials_[i]);
        }
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& x, const auto& y) { return x.first > y.first; });
        return out;
    }

    // Offers the songs of the first unit, a score at a time from the highest, until no song
    // left can make the list. False when the budget of songs looked at runs out.
    bool walk_tiers() {
        const auto all = tiers();
        const int rest = rest_most();
        for (size_t t = 0; t < all.size();) {
            const int value = all[t].first;
            const int bound = value + rest;  // the most any song of this score can reach
            if (full() && order_of(bound, 0) > heap_.front()) break;  // nobody left can make it
            size_t end = t;
            while (end < all.size() && all[end].first == value) ++end;
            if (!promising(all, t, end, value, bound)) return false;
            // The songs of this score, by their place in the order; a song listed twice is taken
            // once, and one whose first-unit score is another is left to that score's turn.
            std::uint64_t* const marks = scratch_.rank_bits.data();
            for (; t < all.size() && all[t].first == value; ++t)
                for (const std::int32_t s : all[t].second) {
                    const std::uint32_t r = index_.rank_[static_cast<size_t>(s)];
                    marks[r >> 6] |= std::uint64_t{1} << (r & 63);
                }
            if (!offer_tier(value, bound)) return false;
        }
        return true;
    }

    // Offers the songs marked in the work space, in the order of artist and title, whose
    // first-unit score is `value` and which reach at most `bound`; clears every mark. False
    // when the budget runs out.
    bool offer_tier(int value, int bound) {
        std::uint64_t* const marks = scratch_.rank_bits.data();
        const size_t n_marks = scratch_.rank_bits.size();
        bool given_up = false;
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
                if (full() && order_of(bound, r) > heap_.front()) {
                    done = true;
                    break;
                }
                if (budget_-- == 0) {
                    given_up = true;
                    done = true;
                    break;
                }
                const auto s = static_cast<std::int32_t>(index_.by_rank_[r]);
                if (std::binary_search(picked_songs_.begin(), picked_songs_.end(), s)) continue;
                if (unit_score(shapes_.front(), s) != value) continue;
                const int rest = song_total(s, 1);
                if (rest == 0 && shapes_.size() > 1) continue;
                offer(order_of(value + rest, r));
            } while (word);
            if (done) break;
        }
        for (; w < n_marks; ++w) marks[w] = 0;
        return !given_up;
    }

    const Index& index_;
    Index::Scratch& scratch_;
    const size_t limit_;
    const size_t n_words_;
    const std::uint32_t* const start_;  // song s: its words [start_[s], start_[s + 1])
    const std::int32_t* const song_words_;
    std::vector<QString> texts_;                  // the distinct query words
    std::vector<const WordScores*> score_lists_;  // the word scores of each
    std::uint8_t* tables_ = nullptr;              // a table of word scores per word, once written
    std::vector<std::span<const std::int32_t>> initials_;  // the initials songs of each
    std::vector<Shape> shapes_;                            // the units that count
    // Past this many songs looked at, the search gives up and leaves the query to the maps of
    // the whole library (having changed nothing): when the songs that make the list are few
    // among the songs looked at, those cost less.
    size_t budget_ = 0;
    std::vector<std::uint64_t> heap_;         // a max-heap whose front is the worst song kept
    std::vector<std::int32_t> picked_songs_;  // ascending
};

bool Index::search_best_first(const QString& q, const std::vector<Unit>& cut, size_t limit,
                              const std::function<const WordScores&(const QString&)>& words_for,
                              Scratch& scratch, std::vector<SongRef>& result) const {
    if (cut.empty()) return false;
    const size_t n_required = required_units(cut);
    if (n_required == 0) return false;
    for (const QStringList& words : cut.front().alternatives)
        if (words.size() != 1) return false;
    BestFirst run(*this, scratch, limit);
    if (!run.take_words(cut, words_for) || !run.reaches_many(cut.front())) return false;
    run.prepare(cut);
    return run.keep_counted_fillers(n_required) && run.rank(q, result);
}

}  // namespace search
