#include "core/library/backwards.h"

#include <QHash>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/library/db.h"
#include "core/library/names.h"

namespace backwards {
namespace {

// Three numbers over all rows of `files` (broken and ".cdg" rows too) that change when a row is
// added or removed, a stored path changes length, or a row gets a newer mtime.
struct Signature {
    std::int64_t rows = 0;
    std::int64_t path_chars = 0;
    double newest = 0;
    bool operator==(const Signature&) const = default;
};

// The last computation: its database, signature and set, stored and read together as one
// entry. The database is part of the key so that two libraries never share a result.
struct Entry {
    QString database;
    Signature sig;
    QSet<QString> out;
};

std::mutex cache_mutex;
std::shared_ptr<const Entry> cache;  // guarded by cache_mutex; an entry is never changed

Signature signature(db::Connection& con) {
    db::Statement& st = con.cached(QStringLiteral(
        "SELECT COUNT(*), COALESCE(SUM(LENGTH(path)), 0), COALESCE(MAX(mtime), 0) FROM files"));
    Signature sig;
    if (st.step()) {
        sig.rows = st.int64(0);
        sig.path_chars = st.int64(1);
        sig.newest = st.real(2);
        st.reset();
    }
    return sig;
}

QSet<QString> compute(db::Connection& con) {
    struct Considered {
        QString path;
        QString artist_key;
        QString title;
    };
    std::vector<Considered> files;
    QHash<QString, QString> keys;  // artist as written -> its key; artists repeat a lot
    QHash<QString, int> artist_count;
    db::Statement& st = con.cached(QStringLiteral(
        "SELECT path, artist, title FROM files "
        "WHERE status != 'broken' AND ext != '.cdg' AND artist != '' AND title != ''"));
    while (st.step()) {
        const QString artist = st.text(1);
        auto key = keys.constFind(artist);
        if (key == keys.cend()) key = keys.insert(artist, names::artist_key(artist));
        ++artist_count[*key];
        files.push_back({st.text(0), *key, st.text(2)});
    }

    QSet<QString> out;
    for (const Considered& f : files) {
        // The artist spot names no other file, and the title spot (keyed like an artist) is
        // the artist of enough other files. The cheap artist tests go first: most files fail.
        if (f.artist_key.isEmpty() || artist_count.value(f.artist_key) > 1) continue;
        const QString t = names::artist_key(f.title);
        if (t.isEmpty() || t == f.artist_key) continue;
        if (artist_count.value(t) >= MIN_ARTIST_SONGS) out.insert(f.path);
    }
    return out;
}

}  // namespace

QSet<QString> detect(db::Connection& con) {
    const Signature sig = signature(con);
    {
        std::lock_guard<std::mutex> lock(cache_mutex);
        if (cache && cache->sig == sig && cache->database == con.path()) return cache->out;
    }
    auto entry = std::make_shared<const Entry>(Entry{con.path(), sig, compute(con)});
    std::lock_guard<std::mutex> lock(cache_mutex);
    cache = entry;
    return entry->out;
}

}  // namespace backwards
