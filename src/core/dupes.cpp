#include "core/dupes.h"

#include <blake2.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "config.h"
#include "core/db.h"
#include "core/fsops.h"
#include "platform/listing.h"

namespace dupes {

namespace {

constexpr std::size_t kHead = 4096;     // bytes compared before a file is read whole
constexpr std::size_t kBatchRows = 512;  // rows of candidate sets handled per round of threads
constexpr int kDigestBytes = 20;

struct Row {
    QString path;
    QString ext;
    std::int64_t size = 0;
    QString hash;
    double mtime = 0;
};

using Unit = std::vector<Row>;

QString hex(const std::uint8_t* bytes) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), kDigestBytes).toHex());
}

// The file's path without its extension: the extension starts at the last dot of the last
// component, dots at the very start of that component excepted.
QString stem_of(const QString& path) {
    qsizetype start = path.size();
    while (start > 0 && !paths::is_separator(path[start - 1])) --start;
    const QString ext = paths::extension(path.mid(start));
    return path.left(path.size() - ext.size());
}

// The key under which two rows are the same file on disk, as the host compares paths.
QString same_file_key(const QString& path) { return paths::fold(paths::normalize(path)); }

// Rows into song units, in the order the rows came: rows of one stem (compared without regard to
// letter case) holding a ".cdg" make one pair unit of the ".cdg" and the audio files; every other
// row is a unit of its own. Two rows that are the same file never both stay: the later one takes
// the earlier one's place, so a file is never its own copy.
std::vector<Unit> units(std::vector<Row> rows) {
    std::vector<QString> stem_order;
    std::unordered_map<QString, std::vector<std::size_t>> by_stem;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString key = same_file_key(stem_of(rows[i].path)).toLower();
        auto [it, fresh] = by_stem.try_emplace(key);
        if (fresh) stem_order.push_back(key);
        it->second.push_back(i);
    }
    static const QString cdg = QStringLiteral(".cdg");
    std::vector<Unit> out;
    std::unordered_map<QString, std::size_t> at;  // unit key to its place in `out`
    auto enter = [&](const QString& key, Unit unit) {
        auto [it, fresh] = at.try_emplace(key, out.size());
        if (fresh)
            out.push_back(std::move(unit));
        else
            out[it->second] = std::move(unit);
    };
    auto add_row = [](Unit& unit, Row row) {
        const QString key = same_file_key(row.path);
        for (Row& r : unit)
            if (same_file_key(r.path) == key) {
                r = std::move(row);
                return;
            }
        unit.push_back(std::move(row));
    };
    for (const QString& stem : stem_order) {
        const std::vector<std::size_t>& members = by_stem[stem];
        const bool pair = std::any_of(members.begin(), members.end(),
                                      [&](std::size_t i) { return rows[i].ext == cdg; });
        Unit pair_unit;
        std::vector<std::size_t> singles;
        for (std::size_t i : members) {
            if (pair && (rows[i].ext == cdg || config::AUDIO_EXTS.contains(rows[i].ext)))
                add_row(pair_unit, std::move(rows[i]));
            else
                singles.push_back(i);
        }
        if (pair) enter(stem + QStringLiteral("|pair"), std::move(pair_unit));
        for (std::size_t i : singles) {
            const QString key = same_file_key(rows[i].path);
            enter(key, Unit{std::move(rows[i])});
        }
    }
    for (Unit& u : out)
        std::stable_sort(u.begin(), u.end(),
                         [](const Row& a, const Row& b) { return a.ext < b.ext; });
    return out;
}

std::vector<QString> copy_of(const Unit& unit) {
    std::vector<QString> copy;
    copy.reserve(unit.size());
    for (const Row& r : unit) copy.push_back(r.path);
    return copy;
}

std::vector<Row> read_rows(db::Connection& con, bool with_mtime) {
    db::Statement st = con.prepare(
        QStringLiteral("SELECT path, ext, size, hash, mtime FROM files WHERE status != 'broken'"));
    std::vector<Row> rows;
    while (st.step()) {
        Row r;
        r.path = st.text(0);
        r.ext = st.text(1);
        r.size = st.int64(2);
        if (!st.is_null(3)) r.hash = st.text(3);
        if (with_mtime) r.mtime = st.real(4);
        rows.push_back(std::move(r));
    }
    return rows;
}

// The only write of this module: the digest of one file, in a transaction of its own, and only
// while the row still holds the size and time the file had when it was read (a rescan that
// changed the row meanwhile keeps its own, empty, digest).
void store_digest(db::Connection& con, const Row& row, const QString& digest) {
    db::Transaction tx(con);
    con.cached(QStringLiteral("UPDATE files SET hash=?1 WHERE path=?2 AND size=?3 AND mtime=?4"))
        .bind(1, digest)
        .bind(2, row.path)
        .bind(3, row.size)
        .bind(4, row.mtime)
        .run();
    tx.commit();
}

bool unchanged(const Row& row) {
    platform::Entry e;
    return platform::read_details(row.path, e) == 0 && e.size == row.size && e.mtime == row.mtime;
}

// What reading one file gave: the digest of its first bytes and, when the whole file was read,
// its content digest. Both empty when it could not be read or changed while it was read.
struct Probe {
    QString head;
    QString digest;
};

// Reads the head of the file (whole == false) or all of it, checking its size and time against
// the index before and after, so a file changed meanwhile gives nothing.
Probe probe(const Row& row, bool whole) {
    Probe out;
    if (!unchanged(row)) return out;
    try {
        fsops::InFile in(row.path);
        blake2b_state head_state;
        blake2b_state all_state;
        blake2b_init(&head_state, kDigestBytes);
        blake2b_init(&all_state, kDigestBytes);
        std::vector<char> buffer(whole ? CHUNK : kHead);
        std::int64_t total = 0;
        for (;;) {
            const std::size_t want = total == 0 ? std::min(buffer.size(), kHead) : buffer.size();
            const std::size_t got = in.read(buffer.data(), want);
            if (got == 0) break;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
            if (total == 0) blake2b_update(&head_state, bytes, got);
            blake2b_update(&all_state, bytes, got);
            total += static_cast<std::int64_t>(got);
            if (!whole && total >= static_cast<std::int64_t>(kHead)) break;
        }
        std::uint8_t digest[kDigestBytes];
        blake2b_final(&head_state, digest, kDigestBytes);
        Probe p;
        p.head = hex(digest);
        if (total == row.size) {  // the whole file was read
            blake2b_final(&all_state, digest, kDigestBytes);
            p.digest = hex(digest);
        } else if (whole) {
            return out;  // shorter or longer than indexed: changed while read
        }
        if (!unchanged(row)) return out;
        return p;
    } catch (const fsops::Error&) {
        return out;
    }
}

int default_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(n, 1u, 4u));
}

// Runs `work(i)` for every i below `n` on `threads` threads, the calling thread among them.
// The calling thread asks `should_stop` before each item it takes; a stop lets the items under
// way finish and starts no more. Returns false when stopped. `work` must not touch the database.
template <typename Work>
bool run_parallel(std::size_t n, int threads, const core::ShouldStop& should_stop, Work work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> cancel{false};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto loop = [&](bool caller) {
        try {
            while (!cancel.load()) {
                if (caller && core::stop_asked(should_stop)) {
                    cancel = true;
                    return;
                }
                const std::size_t i = next++;
                if (i >= n) return;
                work(i);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failure_lock);
            if (!failure) failure = std::current_exception();
            cancel = true;
        }
    };
    std::vector<std::thread> pool;
    const std::size_t extra =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1) - 1), n);
    for (std::size_t t = 1; t < extra + 1 && n > 1; ++t) pool.emplace_back(loop, false);
    loop(true);
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    return !cancel.load();
}

QString joined_key(const Unit& unit, const std::vector<QString>& digests) {
    QStringList parts;
    for (std::size_t i = 0; i < unit.size(); ++i)
        parts << unit[i].ext + QLatin1Char(':') + digests[i];
    return parts.join(QLatin1Char('|'));
}

std::int64_t size_on_disk(const std::vector<QString>& copy) {
    std::int64_t bytes = 0;
    for (const QString& p : copy) {
        platform::Entry e;
        if (platform::read_details(p, e) == 0) bytes += e.size;
    }
    return bytes;
}

// Keys in order of first appearance, each with its values in the order added.
template <typename T>
struct Ordered {
    std::vector<QString> keys;
    std::unordered_map<QString, std::vector<T>> values;
    void add(const QString& key, T value) {
        auto [it, fresh] = values.try_emplace(key);
        if (fresh) keys.push_back(key);
        it->second.push_back(std::move(value));
    }
};

}  // namespace

QString file_hash(const QString& path) {
    fsops::InFile in(path);
    blake2b_state state;
    blake2b_init(&state, kDigestBytes);
    std::vector<char> buffer(CHUNK);
    for (;;) {
        const std::size_t got = in.read(buffer.data(), buffer.size());
        if (got == 0) break;
        blake2b_update(&state, reinterpret_cast<const std::uint8_t*>(buffer.data()), got);
    }
    std::uint8_t digest[kDigestBytes];
    blake2b_final(&state, digest, kDigestBytes);
    return hex(digest);
}

std::vector<Group> find(db::Connection& con, const core::Progress& progress,
                        const core::ShouldStop& should_stop, int threads) {
    if (threads <= 0) threads = default_threads();
    std::vector<Unit> all = units(read_rows(con, true));

    // Candidate sets: units whose extensions and sizes repeat.
    Ordered<std::size_t> by_size;
    for (std::size_t u = 0; u < all.size(); ++u) {
        QStringList parts;
        for (const Row& r : all[u]) parts << r.ext + QLatin1Char(':') + QString::number(r.size);
        by_size.add(parts.join(QLatin1Char('|')), u);
    }
    std::vector<std::vector<std::size_t>> sets;
    std::int64_t total = 0;
    for (const QString& k : by_size.keys) {
        std::vector<std::size_t>& members = by_size.values[k];
        if (members.size() < 2) continue;
        total += static_cast<std::int64_t>(members.size());
        sets.push_back(std::move(members));
    }
    by_size = {};

    std::vector<Group> result;
    std::int64_t done = 0;
    std::size_t s = 0;
    while (s < sets.size()) {
        // One batch of whole candidate sets.
        std::size_t end = s;
        std::size_t rows = 0;
        while (end < sets.size() && (rows == 0 || rows < kBatchRows)) {
            for (std::size_t u : sets[end]) rows += all[u].size();
            ++end;
        }
        if (core::stop_asked(should_stop)) return result;

        // Heads of every file of a set in which some unit still lacks a digest.
        struct Job {
            std::size_t unit;
            std::size_t row;
        };
        std::vector<Job> head_jobs;
        for (std::size_t k = s; k < end; ++k) {
            const bool missing = std::any_of(sets[k].begin(), sets[k].end(), [&](std::size_t u) {
                return std::any_of(all[u].begin(), all[u].end(),
                                   [](const Row& r) { return r.hash.isEmpty(); });
            });
            if (!missing) continue;
            for (std::size_t u : sets[k])
                for (std::size_t r = 0; r < all[u].size(); ++r) head_jobs.push_back({u, r});
        }
        std::unordered_map<std::size_t, std::vector<Probe>> probes;  // unit to its rows' probes
        for (const Job& j : head_jobs) probes[j.unit].resize(all[j.unit].size());
        bool stopped = !run_parallel(head_jobs.size(), threads, should_stop, [&](std::size_t i) {
            const Job& j = head_jobs[i];
            probes.at(j.unit)[j.row] = probe(all[j.unit][j.row], false);
        });

        // Files read whole: those lacking a digest in units whose heads match another unit's.
        std::vector<Job> full_jobs;
        if (!stopped) {
            for (std::size_t k = s; k < end; ++k) {
                Ordered<std::size_t> by_head;
                for (std::size_t u : sets[k]) {
                    auto it = probes.find(u);
                    if (it == probes.end()) continue;
                    std::vector<QString> heads;
                    bool readable = true;
                    for (const Probe& p : it->second) {
                        readable = readable && !p.head.isEmpty();
                        heads.push_back(p.head);
                    }
                    if (readable) by_head.add(joined_key(all[u], heads), u);
                }
                for (const QString& key : by_head.keys) {
                    const std::vector<std::size_t>& same = by_head.values[key];
                    if (same.size() < 2) continue;
                    for (std::size_t u : same)
                        for (std::size_t r = 0; r < all[u].size(); ++r)
                            if (all[u][r].hash.isEmpty() && probes[u][r].digest.isEmpty())
                                full_jobs.push_back({u, r});
                }
            }
            stopped = !run_parallel(full_jobs.size(), threads, should_stop, [&](std::size_t i) {
                const Job& j = full_jobs[i];
                const Probe p = probe(all[j.unit][j.row], true);
                probes.at(j.unit)[j.row].digest = p.digest;
            });
        }

        // Store what was read, then group set by set.
        for (auto& [u, unit_probes] : probes)
            for (std::size_t r = 0; r < unit_probes.size(); ++r)
                if (all[u][r].hash.isEmpty() && !unit_probes[r].digest.isEmpty()) {
                    store_digest(con, all[u][r], unit_probes[r].digest);
                    all[u][r].hash = unit_probes[r].digest;
                }
        if (stopped) return result;

        for (std::size_t k = s; k < end; ++k) {
            Ordered<std::vector<QString>> by_content;
            for (std::size_t u : sets[k]) {
                if (core::stop_asked(should_stop)) return result;
                std::vector<QString> digests;
                bool complete = true;
                for (const Row& r : all[u]) {
                    complete = complete && !r.hash.isEmpty();
                    digests.push_back(r.hash);
                }
                ++done;
                if (progress && done % 25 == 0) progress(done, total, QString());
                if (complete) by_content.add(joined_key(all[u], digests), copy_of(all[u]));
            }
            for (const QString& key : by_content.keys) {
                std::vector<std::vector<QString>>& copies = by_content.values[key];
                if (copies.size() < 2) continue;
                Group g;
                g.bytes = size_on_disk(copies.front());
                g.copies = std::move(copies);
                result.push_back(std::move(g));
            }
        }
        s = end;
    }
    return result;
}

std::vector<Group> from_index(db::Connection& con) {
    const std::vector<Unit> all = units(read_rows(con, false));
    Ordered<std::size_t> by_key;
    for (std::size_t u = 0; u < all.size(); ++u) {
        QStringList parts;
        bool complete = true;
        for (const Row& r : all[u]) {
            if (r.hash.isEmpty()) {
                complete = false;
                break;
            }
            parts << r.ext + QLatin1Char(':') + QString::number(r.size) + QLatin1Char(':') + r.hash;
        }
        if (complete) by_key.add(parts.join(QLatin1Char('|')), u);
    }
    std::vector<Group> result;
    for (const QString& key : by_key.keys) {
        const std::vector<std::size_t>& members = by_key.values[key];
        if (members.size() < 2) continue;
        Group g;
        for (const Row& r : all[members.front()]) g.bytes += r.size;
        for (std::size_t u : members) g.copies.push_back(copy_of(all[u]));
        result.push_back(std::move(g));
    }
    return result;
}

int choose_keep(const std::vector<std::vector<QString>>& copies, const QString& main_folder,
                paths::Style style) {
    QString folder = paths::fold(paths::normalize(main_folder, style), style);
    while (folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    const QString prefix = folder + paths::separator(style);
    auto score = [&](const QString& p) {
        qsizetype s = p.size();
        if (!main_folder.isEmpty() &&
            paths::fold(paths::normalize(p, style), style).startsWith(prefix))
            s -= 10000;
        return s;
    };
    int best = 0;
    for (int i = 1; i < static_cast<int>(copies.size()); ++i) {
        const QString& a = copies[static_cast<std::size_t>(i)].front();
        const QString& b = copies[static_cast<std::size_t>(best)].front();
        const qsizetype sa = score(a);
        const qsizetype sb = score(b);
        if (sa < sb || (sa == sb && a.toLower() < b.toLower())) best = i;
    }
    return best;
}

}  // namespace dupes
