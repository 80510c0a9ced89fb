#pragma once

#include <QString>

#include <map>
#include <memory>
#include <vector>

#include "core/library/names.h"
#include "features/trends.h"

namespace testsupport {

// A library index with scripted searches: songs are added by key (built into a real index, so
// the records are the library's own), and each search text answers with the keys the test set
// (any other search finds nothing). Records every search made.
class FakeIndex : public trends::SongIndex {
public:
    // A song whose key is `key` ("artist words|title words", artist words sorted, as keys are).
    void add(const QString& key, std::vector<QString> paths = {"/lib/song.mp3"}) {
        const qsizetype bar = key.indexOf(QLatin1Char('|'));
        for (const QString& p : paths) {
            const qsizetype dot = p.lastIndexOf(QLatin1Char('.'));
            rows_.push_back({p, dot >= 0 ? p.mid(dot).toLower() : QString(), key.left(bar),
                             key.mid(bar + 1), QString(), QString()});
        }
        index_.reset();
    }
    void answer(const QString& query, std::vector<QString> keys) { answers_[query] = keys; }
    // Every search text answers with these keys.
    void answer_all(std::vector<QString> keys) { all_ = std::move(keys); }

    search::SongRef song(const QString& key) const override { return built().songs.value(key); }
    std::vector<search::SongRef> search(const QString& query, int limit) const override {
        searches.push_back(query);
        std::vector<search::SongRef> out;
        const auto it = answers_.find(query);
        const std::vector<QString>& keys = it != answers_.end() ? it->second : all_;
        for (const QString& k : keys) {
            if (static_cast<int>(out.size()) >= limit) break;
            if (auto s = built().songs.value(k)) out.push_back(s);
        }
        return out;
    }
    mutable std::vector<QString> searches;

private:
    const search::Index& built() const {
        if (!index_) {
            index_ = std::make_unique<search::Index>();
            index_->build(rows_);
        }
        return *index_;
    }
    std::vector<search::Row> rows_;
    mutable std::unique_ptr<search::Index> index_;
    std::map<QString, std::vector<QString>> answers_;
    std::vector<QString> all_;
};

}  // namespace testsupport
