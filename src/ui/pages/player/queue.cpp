/*
 * Keeps a list of paths and the row that is current, and adjusts that row with each edit so that
 * it follows the song where it can. Methods that insert or move report the rows they touched,
 * which lets the caller update its view. `replace` only proposes a row to play: the caller makes
 * it current with `set_index`. Rows are 0-based, and -1 for the current row means none. The free
 * functions at the end classify paths by extension and build display texts.
 */
#include "ui/pages/player/queue.h"

#include <algorithm>
#include <set>

#include "core/base/config.h"
#include "core/base/numbers.h"
#include "player/engine.h"

namespace player {

QString Queue::current() const {
    return index_ >= 0 && index_ < size() ? paths_[index_] : QString();
}

bool Queue::set_index(int i) {
    if (i < 0 || i >= size()) return false;
    index_ = i;
    return true;
}

std::optional<int> Queue::replace(QStringList paths, int start, bool shuffle,
                                  const std::function<void(QStringList&)>& shuffle_rest) {
    paths_ = std::move(paths);
    if (paths_.isEmpty()) {
        // Nothing is current in an empty queue: an old row number would point past its end.
        index_ = -1;
        return std::nullopt;
    }
    if (start < 0 || start >= size()) start = 0;
    // Only the songs around the chosen one are shuffled. With A, B, C, D and start 2, C is taken
    // out, `shuffle_rest` orders A, B, D, and C goes back in front, so the row returned is 0.
    // Without a `shuffle_rest` the others keep their order.
    if (shuffle && size() > 1) {
        const QString first = paths_.takeAt(start);
        if (shuffle_rest) shuffle_rest(paths_);
        paths_.prepend(first);
        start = 0;
    }
    // The song that was current is no longer in this list; the caller's jump sets the new one.
    if (index_ >= size()) index_ = -1;
    return start;
}

int Queue::insert_after_current(const QString& path) {
    const int at = std::min(index_ >= 0 ? index_ + 1 : 0, size());
    paths_.insert(at, path);
    return at;
}

int Queue::insert(const QStringList& songs, std::optional<int> at) {
    const int pos = std::clamp(at.value_or(size()), 0, size());
    for (int i = 0; i < songs.size(); ++i) paths_.insert(pos + i, songs[i]);
    // Songs put at or above the current row push it down: with row 3 current, two songs inserted
    // at 3 make it row 5. Inserted at 4, they leave it alone.
    if (index_ >= pos) index_ += static_cast<int>(songs.size());
    return pos;
}

int Queue::insert_after_current(const QStringList& songs) {
    const int at = std::min(index_ >= 0 ? index_ + 1 : 0, size());
    return insert(songs, at);
}

void Queue::clear(bool keep_current) {
    if (keep_current && index_ >= 0 && index_ < size()) {
        paths_ = QStringList{paths_[index_]};
        index_ = 0;
    } else {
        paths_.clear();
        index_ = -1;
    }
}

std::optional<Rows> Queue::move_rows(const std::vector<int>& rows, int at) {
    // A set sorts the rows and drops repeats, which gives the block its queue order whatever order
    // the caller selected them in.
    std::set<int> kept;
    for (int r : rows) {
        if (r >= 0 && r < size()) kept.insert(r);
    }
    if (kept.empty()) return std::nullopt;
    at = std::clamp(at, 0, size());
    std::vector<int> moving(kept.begin(), kept.end());
    std::vector<int> rest;
    for (int r = 0; r < size(); ++r) {
        if (!kept.count(r)) rest.push_back(r);
    }
    // `at` counts rows before the move, so moving rows above it must be subtracted once they are
    // taken out. With A to E, rows 1 and 3 and `at` 4, both lie above, so the place is 2 and the
    // result is A, C, B, D, E.
    const int before = static_cast<int>(
        std::count_if(moving.begin(), moving.end(), [at](int r) { return r < at; }));
    const int place = at - before;
    rest.insert(rest.begin() + place, moving.begin(), moving.end());
    QStringList next;
    int new_index = -1;
    for (int i = 0; i < static_cast<int>(rest.size()); ++i) {
        next << paths_[rest[static_cast<size_t>(i)]];
        if (rest[static_cast<size_t>(i)] == index_) new_index = i;
    }
    paths_ = next;
    index_ = new_index;
    return Rows{place, static_cast<int>(moving.size())};
}

void Queue::remove_rows(const std::vector<int>& rows) {
    // Sorted from the highest row down, so each removal leaves the row numbers still to be removed
    // unchanged.
    std::set<int, std::greater<>> doomed;
    for (int r : rows) {
        if (r >= 0 && r < size()) doomed.insert(r);
    }
    const int cur = index_;
    const bool cur_removed = doomed.count(cur) > 0;
    int before = 0;
    for (int r : doomed) {
        paths_.removeAt(r);
        if (r < cur) ++before;
    }
    // With A, B, C, D, row 2 current and rows 0 and 2 removed, this gives 2 - 1 - 1 = 0: B is
    // current and D comes next. Removing a current row 0 gives -1, and `next_index` then starts at
    // the new row 0.
    index_ = cur >= 0 ? cur - before - (cur_removed ? 1 : 0) : -1;
    if (index_ < -1) index_ = -1;
}

void Queue::remove_paths(const QSet<QString>& gone) {
    const QString keep = current();
    const bool had = index_ >= 0 && index_ < size();
    paths_.removeIf([&gone](const QString& p) { return gone.contains(p); });
    // `indexOf` gives -1 when the current song was among those removed, which is just the value
    // for no current row.
    index_ = had ? static_cast<int>(paths_.indexOf(keep)) : -1;
}

std::optional<int> Queue::next_index(bool repeat) const {
    // With nothing current, -1 + 1 is row 0, so a queue that has songs starts at its top without a
    // special case.
    if (index_ + 1 < size()) return index_ + 1;
    if (repeat && !paths_.isEmpty()) return 0;
    return std::nullopt;
}

// Together with `row_of` this names a row by path and copy number instead of position. In A, B, A,
// row 2 is occurrence 1 of A, and `row_of(A, 1)` leads back to row 2. An invalid row also gives 0.
int Queue::occurrence(int row) const {
    if (row < 0 || row >= size()) return 0;
    int n = 0;
    for (int i = 0; i < row; ++i) {
        if (paths_[i] == paths_[row]) ++n;
    }
    return n;
}

int Queue::row_of(const QString& path, int occurrence) const {
    int seen = 0;
    for (int i = 0; i < size(); ++i) {
        if (paths_[i] != path) continue;
        if (seen == occurrence) return i;
        ++seen;
    }
    return -1;
}

bool is_video(const QString& path) {
    // The extension is lowered before the lookup, so the sets in config must hold lower-case
    // entries.
    return config::VIDEO_EXTS.contains(engine::extension_of(path).toLower());
}

bool is_media(const QString& path) {
    return config::ALL_EXTS.contains(engine::extension_of(path).toLower());
}

QString row_text(int row, int current, const QString& path, const QString& title) {
    const QString prefix = row == current ? QStringLiteral("\u25B6  ")
                                          : QString::number(row + 1) + QStringLiteral(".  ");
    const QString film = is_video(path) ? QStringLiteral("\U0001F3AC ") : QString();
    return prefix + film + title;
}

QString title_text(int songs) {
    if (songs <= 0) return QStringLiteral("Up next");
    return QStringLiteral("Up next  \u00B7  ") + numbers::thousands(songs) +
           QStringLiteral(" song") + (songs == 1 ? QString() : QStringLiteral("s"));
}

QString added_text(int songs) {
    return QStringLiteral("Added ") + numbers::thousands(songs) + QStringLiteral(" song") +
           (songs == 1 ? QString() : QStringLiteral("s")) +
           (songs < 50 ? QStringLiteral(" \u2713") : QStringLiteral(" \u2713\u2713"));
}

}  // namespace player
