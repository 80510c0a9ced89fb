#pragma once

#include <QString>

#include <map>
#include <vector>

#include "core/names.h"
#include "features/trends.h"

namespace testsupport {

// A scripted library index: songs by key, and for each search text the keys it answers with
// (any other search finds nothing). Records every search made.
class FakeIndex : public trends::SongIndex {
public:
    search::SongRef add(const QString& key, std::vector<QString> paths = {"/lib/song.mp3"}) {
        auto song = std::make_shared<search::Song>();
        song->key = key;
        for (const QString& p : paths) {
            search::File f;
            f.path = p;
            const qsizetype dot = p.lastIndexOf(QLatin1Char('.'));
            f.ext = dot >= 0 ? p.mid(dot).toLower() : QString();
            song->files.push_back(f);
        }
        songs_[key] = song;
        return song;
    }
    void answer(const QString& query, std::vector<QString> keys) { answers_[query] = keys; }
    // Every search text answers with these keys.
    void answer_all(std::vector<QString> keys) { all_ = std::move(keys); }

    search::SongRef song(const QString& key) const override {
        const auto it = songs_.find(key);
        return it == songs_.end() ? nullptr : it->second;
    }
    std::vector<search::SongRef> search(const QString& query, int limit) const override {
        searches.push_back(query);
        std::vector<search::SongRef> out;
        const auto it = answers_.find(query);
        const std::vector<QString>& keys = it != answers_.end() ? it->second : all_;
        for (const QString& k : keys) {
            if (static_cast<int>(out.size()) >= limit) break;
            const auto s = songs_.find(k);
            if (s != songs_.end()) out.push_back(s->second);
        }
        return out;
    }
    mutable std::vector<QString> searches;

private:
    std::map<QString, search::SongRef> songs_;
    std::map<QString, std::vector<QString>> answers_;
    std::vector<QString> all_;
};

}  // namespace testsupport
