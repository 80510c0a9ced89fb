// The picks the user made for a query: kept for the run, read as a bonus by the searches.

#include <algorithm>
#include <mutex>

#include "core/library/search.h"
#include "core/library/search/parts.h"

namespace search {

std::vector<Index::Hit> Index::pick_bonus(const QString& q) const {
    std::vector<Hit> bonus;
    if (!picks) return bonus;
    // The separator closes the query, so that a search for "ab" does not also read the picks
    // stored for "abc".
    const QString prefix = q + QLatin1Char('|');
    for (const auto& [key, count] : picks->starting_with(prefix)) {
        if (count <= 0) continue;
        // A picked song this index does not hold gets no bonus.
        const qsizetype pos = songs.position(key.mid(prefix.size()));
        if (pos < 0) continue;
        // One pick adds 10, two add 20, three or more 30; the inner bound keeps a huge count from
        // overflowing the product.
        bonus.push_back(Hit{static_cast<std::int32_t>(pos),
                            std::min(kPickMost, kPickStep * std::min(count, kPickMost))});
    }
    // Picks arrive in key order, but `first_songs` walks the bonuses forward only, beside hits in
    // song order.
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
    // Keys sharing a prefix are neighbours in the ordered map, so the first mismatch ends the
    // scan.
    for (auto it = counts_.lower_bound(prefix); it != counts_.end() && it->first.startsWith(prefix);
         ++it)
        out.emplace_back(it->first, it->second);
    return out;
}

std::map<QString, int> Picks::all() const {
    const std::lock_guard hold(lock_);
    // The copy is made before the lock is released.
    return counts_;
}

size_t Picks::size() const {
    const std::lock_guard hold(lock_);
    return counts_.size();
}
}  // namespace search
