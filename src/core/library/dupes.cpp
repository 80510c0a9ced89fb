#include "core/library/dupes.h"

#include <blake2.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <QScopeGuard>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/library/db.h"
#include "core/library/dupes/digest.h"
#include "core/library/library_files.h"
#include "platform/listing.h"

namespace dupes {

namespace {

constexpr std::size_t kHead = 4096;      // bytes compared before a file is read whole
constexpr std::size_t kBatchRows = 512;  // rows of candidate sets handled per round of threads
constexpr int kDigestBytes = 20;

QString hex(const std::uint8_t* bytes) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), kDigestBytes).toHex());
}

// A file's stored content digest. The form this module writes, 40 lowercase hex digits, is held
// as its 20 bytes, so reading a large index makes no text per row; any other stored text is kept
// as it is, so that every value compares exactly as it was stored.
class Digest {
public:
    Digest() = default;
    // From the stored text, `bytes` long: ASCII, or UTF-8 when it is not.
    static Digest from(const char* text, int bytes) {
        Digest d;
        if (bytes == 2 * kDigestBytes && d.unhex(text)) return d;
        if (std::all_of(text, text + bytes,
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            d.other_ = QString::fromLatin1(text, bytes);
        else
            d.other_ = QString::fromUtf8(text, bytes);
        return d;
    }
    static Digest from(const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        return from(utf8.constData(), static_cast<int>(utf8.size()));
    }
    bool empty() const { return !packed_ && other_.isEmpty(); }
    QString text() const { return packed_ ? hex(bytes_.data()) : other_; }
    std::uint64_t hash() const {
        return packed_ ? std::uint64_t(qHashBits(bytes_.data(), bytes_.size(), 0))
                       : std::uint64_t(qHash(other_));
    }
    bool operator==(const Digest& o) const {
        return packed_ == o.packed_ && (packed_ ? bytes_ == o.bytes_ : other_ == o.other_);
    }

private:
    bool unhex(const char* text) {
        auto digit = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        for (int i = 0; i < kDigestBytes; ++i) {
            const int hi = digit(text[2 * i]);
            const int lo = digit(text[2 * i + 1]);
            if (hi < 0 || lo < 0) return false;
            bytes_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
        packed_ = true;
        return true;
    }

    std::array<std::uint8_t, kDigestBytes> bytes_{};
    bool packed_ = false;
    QString other_;
};

struct Row {
    QString path;
    QString ext;
    std::int64_t size = 0;
    Digest hash;
    double mtime = 0;
};

using Unit = std::vector<Row>;

// The file's path without its extension: the extension starts at the last dot of the last
// component, dots at the very start of that component excepted.
qsizetype stem_length_of(const QString& path) {
    const QChar sep = paths::separator();
    qsizetype start = path.size();
    while (start > 0 && path[start - 1] != sep &&
           !(path[start - 1] == QLatin1Char('/') && paths::host_style() == paths::Style::Windows))
        --start;
    qsizetype lead = start;  // dots at the start of the name begin no extension
    while (lead < path.size() && path[lead] == QLatin1Char('.')) ++lead;
    for (qsizetype i = path.size(); i > lead; --i)
        if (path[i - 1] == QLatin1Char('.')) return i - 1;
    return path.size();
}

// A hash of `text` that ignores letter case the way QStringView's case-insensitive compare does.
std::uint64_t caseless_hash(QStringView text) {
    std::uint64_t h = 1469598103934665603ull;
    for (const QChar c : text) {
        char16_t u = c.unicode();
        if (u < 0x80) {
            if (u >= 'A' && u <= 'Z') u = char16_t(u + 32);
        } else {
            u = c.toCaseFolded().unicode();
        }
        h = (h ^ u) * 1099511628211ull;
    }
    return h;
}

// An open-addressing table from 64-bit hashes to numbers, sized once for `n` entries: one
// allocation where a node-based map would make one per entry.
class FlatIndex {
public:
    explicit FlatIndex(std::size_t n) {
        std::size_t size = 16;
        while (size < n * 2) size *= 2;
        keys_.assign(size, 0);
        values_.resize(size);
        mask_ = size - 1;
    }
    // The value slot of `hash`, and whether it was empty (the caller then fills it).
    std::pair<std::uint32_t*, bool> find_or_add(std::uint64_t hash) {
        if (hash == 0) hash = 1;  // 0 marks an empty slot
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            if (keys_[i] == hash) return {&values_[i], false};
            if (keys_[i] == 0) {
                keys_[i] = hash;
                return {&values_[i], true};
            }
        }
    }

private:
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> values_;
    std::size_t mask_ = 0;
};

// Song units over the rows, kept flat: unit i is rows `members[spans[i].first ...]` of length
// `spans[i].second`, its rows in extension order.
struct Units {
    std::vector<Row> rows;
    std::vector<std::uint32_t> members;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    std::size_t size() const { return spans.size(); }
    const Row& row(std::size_t unit, std::size_t k) const {
        return rows[members[spans[unit].first + k]];
    }
    std::size_t length(std::size_t unit) const { return spans[unit].second; }
};

int default_threads();
template <typename Work>
bool run_parallel(std::size_t n, int threads, const core::ShouldStop& should_stop, Work work);

// Threads that work out the rows' stems, and rows per share of that work.
constexpr int kStemThreads = 4;
constexpr std::size_t kStemShare = 4096;

// Each row's tidy path (the stored one, or its normalised form where it needs one), the length of
// its stem and the stem's hash without regard to letter case.
struct Stems {
    const std::vector<Row>& rows;
    std::vector<QString> tidied;  // null where the stored path is already tidy
    std::vector<qsizetype> length;
    std::vector<std::uint64_t> hash;
    const QString& tidy(std::size_t i) const {
        return tidied[i].isNull() ? rows[i].path : tidied[i];
    }
    QStringView stem(std::size_t i) const { return QStringView(tidy(i)).left(length[i]); }
};

// The rows' stems. Each depends on that row alone: worked out in shares on a few threads.
Stems stems_of(const std::vector<Row>& rows) {
    const std::size_t n = rows.size();
    Stems stems{rows, std::vector<QString>(n), std::vector<qsizetype>(n),
                std::vector<std::uint64_t>(n)};
    run_parallel((n + kStemShare - 1) / kStemShare, std::min(kStemThreads, default_threads()), {},
                 [&](std::size_t share) {
                     const std::size_t end = std::min(n, (share + 1) * kStemShare);
                     for (std::size_t i = share * kStemShare; i < end; ++i) {
                         if (!paths::is_normal(rows[i].path)) {
                             stems.tidied[i] = paths::normalize(rows[i].path);
                             if (stems.tidied[i].isNull()) stems.tidied[i] = QStringLiteral("");
                         }
                         stems.length[i] = stem_length_of(stems.tidy(i));
                         stems.hash[i] = caseless_hash(stems.stem(i));
                     }
                 });
    return stems;
}

// Rows chained by stem (compared without regard to letter case): the first row of each stem, in
// order of first appearance, and for each row the next row of its stem.
struct StemChains {
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> next;
};

StemChains chain_by_stem(const Stems& stems) {
    constexpr std::uint32_t kNone = StemChains::kNone;
    const std::size_t n = stems.rows.size();
    StemChains chains;
    chains.next.assign(n, kNone);
    std::vector<std::uint32_t> stem_last;
    std::vector<std::uint32_t> stem_collide;  // the next stem whose hash is the same
    FlatIndex by_hash(n);                     // hash to its first stem
    for (std::size_t i = 0; i < n; ++i) {
        const QStringView stem = stems.stem(i);
        const auto row = static_cast<std::uint32_t>(i);
        auto new_stem = [&] {
            chains.first.push_back(row);
            stem_last.push_back(row);
            stem_collide.push_back(kNone);
            return static_cast<std::uint32_t>(chains.first.size() - 1);
        };
        auto [slot, fresh] = by_hash.find_or_add(stems.hash[i]);
        if (fresh) {
            *slot = new_stem();
            continue;
        }
        std::uint32_t s = *slot;
        auto same = [&](std::uint32_t t) {
            return stem.compare(stems.stem(chains.first[t]), Qt::CaseInsensitive) == 0;
        };
        while (!same(s) && stem_collide[s] != kNone) s = stem_collide[s];
        if (!same(s)) {
            stem_collide[s] = new_stem();
            continue;
        }
        chains.next[stem_last[s]] = row;
        stem_last[s] = row;
    }
    return chains;
}

// Rows of the stem being split into units; kept between stems so that no stem allocates.
struct StemParts {
    std::vector<std::uint32_t> pair;  // rows of the stem's pair unit
    std::vector<std::uint32_t> singles;
};

// Appends the units of the stem of several rows whose chain starts at `first`: a pair unit of the
// ".cdg" and audio files when it holds a ".cdg", then a unit for each other row; of two rows that
// are one file, the later takes the earlier one's place.
void add_units_of_stem(Units& out, const Stems& stems, const StemChains& chains,
                       std::uint32_t first, StemParts& parts) {
    constexpr std::uint32_t kNone = StemChains::kNone;
    const std::vector<Row>& rows = stems.rows;
    const Qt::CaseSensitivity host_case =
        paths::host_style() == paths::Style::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    auto same_file = [&](std::size_t a, std::size_t b) {
        return QStringView(stems.tidy(a)).compare(QStringView(stems.tidy(b)), host_case) == 0;
    };
    static const QString cdg = QStringLiteral(".cdg");
    bool pair = false;
    for (std::uint32_t i = first; i != kNone; i = chains.next[i]) pair = pair || rows[i].ext == cdg;
    parts.pair.clear();
    parts.singles.clear();
    for (std::uint32_t i = first; i != kNone; i = chains.next[i]) {
        const bool in_pair =
            pair && (rows[i].ext == cdg || config::AUDIO_EXTS.contains(rows[i].ext));
        std::vector<std::uint32_t>& into = in_pair ? parts.pair : parts.singles;
        auto same = std::find_if(into.begin(), into.end(),
                                 [&](std::uint32_t j) { return same_file(i, j); });
        if (same != into.end())
            *same = i;
        else
            into.push_back(i);
    }
    if (pair) {
        std::stable_sort(
            parts.pair.begin(), parts.pair.end(),
            [&](std::uint32_t a, std::uint32_t b) { return rows[a].ext < rows[b].ext; });
        out.spans.push_back({static_cast<std::uint32_t>(out.members.size()),
                             static_cast<std::uint32_t>(parts.pair.size())});
        out.members.insert(out.members.end(), parts.pair.begin(), parts.pair.end());
    }
    for (std::uint32_t i : parts.singles) {
        out.spans.push_back({static_cast<std::uint32_t>(out.members.size()), 1});
        out.members.push_back(i);
    }
}

// Rows into song units, in the order the rows came: rows of one stem (compared without regard to
// letter case) holding a ".cdg" make one pair unit of the ".cdg" and the audio files, entered
// before the stem's other rows, each of which is a unit of its own. Two rows that are the same
// file as the host compares paths never both stay: the later one takes the earlier one's place,
// so a file is never its own copy. (Rows that are one file always share a stem.)
Units units(std::vector<Row> rows) {
    Units out;
    {
        const Stems stems = stems_of(rows);
        const StemChains chains = chain_by_stem(stems);
        out.members.reserve(rows.size());
        out.spans.reserve(rows.size());
        StemParts parts;
        for (std::uint32_t first : chains.first) {
            if (chains.next[first] == StemChains::kNone) {  // the usual case: a stem of one row
                out.spans.push_back({static_cast<std::uint32_t>(out.members.size()), 1});
                out.members.push_back(first);
                continue;
            }
            add_units_of_stem(out, stems, chains, first, parts);
        }
    }
    out.rows = std::move(rows);
    return out;
}

std::vector<QString> copy_of(const Units& all, std::size_t unit) {
    std::vector<QString> copy;
    copy.reserve(all.length(unit));
    for (std::size_t k = 0; k < all.length(unit); ++k) copy.push_back(all.row(unit, k).path);
    return copy;
}

std::vector<Unit> split(Units&& all) {
    std::vector<Unit> out(all.size());
    for (std::size_t u = 0; u < all.size(); ++u)
        for (std::size_t k = 0; k < all.length(u); ++k)
            out[u].push_back(std::move(all.rows[all.members[all.spans[u].first + k]]));
    return out;
}

std::vector<QString> copy_of(const Unit& unit) {
    std::vector<QString> copy;
    copy.reserve(unit.size());
    for (const Row& r : unit) copy.push_back(r.path);
    return copy;
}

// The columns `read_into` reads, in its order.
constexpr auto kRowColumns = "SELECT path, ext, size, hash, mtime FROM files";

// Appends the rows `st` gives (the columns of `kRowColumns`).
void read_into(db::Statement& st, bool with_mtime, std::vector<Row>& rows) {
    std::vector<QString> exts;  // one shared text per extension
    while (st.step()) {
        Row r;
        r.path = st.text(0);
        const auto* ext = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), 1));
        const int ext_bytes = sqlite3_column_bytes(st.handle(), 1);
        const QLatin1String raw(ext ? ext : "", ext_bytes);
        auto known = std::find_if(exts.begin(), exts.end(), [&](const QString& e) {
            return e.size() == ext_bytes && e == raw;
        });
        if (known == exts.end() || raw.size() != ext_bytes) {
            r.ext = st.text(1);
            if (r.ext.size() == ext_bytes && exts.size() < 64) exts.push_back(r.ext);
        } else {
            r.ext = *known;
        }
        r.size = st.int64(2);
        if (!st.is_null(3)) {
            const auto* hash = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), 3));
            r.hash = Digest::from(hash ? hash : "", sqlite3_column_bytes(st.handle(), 3));
        }
        if (with_mtime) r.mtime = st.real(4);
        rows.push_back(std::move(r));
    }
}

// Rows from which the index is read on several connections at once, and how many at most.
constexpr std::int64_t kSplitReadRows = 16384;
constexpr int kReadConnections = 4;

// The number SQLite changes on `con` when another connection commits (PRAGMA data_version).
std::int64_t data_version(db::Connection& con) {
    db::Statement st = con.prepare(QStringLiteral("PRAGMA data_version"));
    return st.step() ? st.int64(0) : 0;
}

// The rows that are not broken, in the table's order. A large index of a database in a file is
// read in rowid ranges on connections of its own, one thread each: stepping through SQLite is
// most of the work. The ranges are read a moment apart, so when another connection committed
// meanwhile the caller's connection reads it all again, and the rows are always of one moment.
// Inside an open transaction the caller's connection reads it alone, so that what that
// transaction wrote is seen.
std::vector<Row> read_rows(db::Connection& con, bool with_mtime) {
    const QString query = QLatin1String(kRowColumns) + QStringLiteral(" WHERE status != 'broken'");
    std::int64_t count = 0;
    {
        // Quick: SQLite counts the entries of an index without reading the rows.
        db::Statement st = con.prepare(QStringLiteral("SELECT count(*) FROM files"));
        if (st.step()) count = std::max<std::int64_t>(0, st.int64(0));
    }
    const char* file = sqlite3_db_filename(con.handle(), "main");
    const int parts = std::min(kReadConnections, default_threads());
    if (count >= kSplitReadRows && parts > 1 && file && *file && !con.in_transaction()) {
        std::int64_t low = 0;
        std::int64_t high = -1;
        {
            db::Statement st = con.prepare(QStringLiteral(
                "SELECT (SELECT min(rowid) FROM files), (SELECT max(rowid) FROM files)"));
            if (st.step() && !st.is_null(0)) {
                low = st.int64(0);
                high = st.int64(1);
            }
        }
        const QString path = QString::fromUtf8(file);
        const std::int64_t version = data_version(con);
        const std::int64_t span = (high - low) / parts + 1;
        std::vector<std::vector<Row>> read(static_cast<std::size_t>(parts));
        bool whole = false;  // false: written meanwhile, or no connection of its own
        try {
            run_parallel(read.size(), parts, {}, [&](std::size_t part) {
                db::Connection own(path, true);
                db::Statement st = own.prepare(
                    query + QStringLiteral(" AND rowid >= ? AND rowid < ? ORDER BY rowid"));
                const std::int64_t from = low + span * static_cast<std::int64_t>(part);
                st.bind(1, from).bind(2, part + 1 == read.size() ? high + 1 : from + span);
                read[part].reserve(static_cast<std::size_t>(count / parts + 1));
                read_into(st, with_mtime, read[part]);
            });
            whole = data_version(con) == version;
        } catch (const db::Error&) {
        }
        if (whole) {
            std::size_t total = 0;
            for (const auto& r : read) total += r.size();
            std::vector<Row> rows;
            rows.reserve(total);
            for (auto& r : read) {
                std::move(r.begin(), r.end(), std::back_inserter(rows));
                r = {};
            }
            return rows;
        }
    }
    db::Statement st = con.prepare(query + QStringLiteral(" ORDER BY rowid"));
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(count));  // one allocation for a large index
    read_into(st, with_mtime, rows);
    return rows;
}

// The only write of this module: the digest of one file, inside the caller's transaction, and
// only while the row still holds the size and time the file had when it was read (a rescan that
// changed the row meanwhile keeps its own, empty, digest).
void store_digest(db::Connection& con, const Row& row, const QString& digest) {
    library_files::set_digest(con, row.path, row.size, row.mtime, digest);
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
            // A whole file is read in large blocks from its first byte on.
            const std::size_t want = whole ? buffer.size() : kHead;
            const std::size_t got = in.read(buffer.data(), want);
            if (got == 0) break;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
            if (total == 0) blake2b_update(&head_state, bytes, std::min(got, kHead));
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

// Digesting is bound by BLAKE2b on a warm cache and by the disk on a cold one: up to eight
// readers keep both busy without crowding a machine that does other work.
// Files of one size whose first bytes match, read together at most this many at a time, in
// blocks that share this many bytes (each block between 64 KiB and CHUNK).
constexpr std::size_t kMaxAlike = 64;
constexpr std::size_t kAlikeBytes = std::size_t(4) << 20;
// Bytes compared at the end of files that only one another can equal, before any is read whole.
constexpr std::size_t kTail = 4096;

// Files of one content, each class the indexes of its files in the list compared.
using Classes = std::vector<std::vector<std::size_t>>;

// The classes of files of one content among `rows`, files of one size whose first bytes match,
// each file read once from its first byte in large blocks and compared with its fellows block by
// block; a file that parts from its fellows at some block goes on in a class of its own. A file
// that cannot be read, or changes meanwhile, is in no class. More files than are read together
// are each a class of their own, uncompared. Runs on any thread; touches no database.
Classes classes_alike(const std::vector<const Row*>& rows);

// Like `classes_alike`, for files that are all the candidates one another can equal (no file of
// their size and first bytes has a stored digest): their last bytes are compared first, and a
// file whose end matches no other's has no copy among them, so it is neither read whole nor put
// in a class (like a file that cannot be read or changes meanwhile).
Classes classes_of_copies(const std::vector<const Row*>& rows) {
    const std::size_t n = rows.size();
    if (n < 2 || n > kMaxAlike) return classes_alike(rows);
    Classes out;
    const std::int64_t size = rows.front()->size;
    const auto tail = static_cast<std::size_t>(std::min<std::int64_t>(kTail, size));
    std::vector<QByteArray> ends(n);
    for (std::size_t i = 0; i < n; ++i) {
        try {
            fsops::InFile in(rows[i]->path);
            QByteArray end(static_cast<qsizetype>(tail), '\0');
            if (in.read_at(size - static_cast<std::int64_t>(tail), end.data(), tail) == tail)
                ends[i] = std::move(end);
        } catch (const fsops::Error&) {
        }
    }
    std::vector<bool> done(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        if (done[i] || ends[i].isNull()) continue;
        std::vector<std::size_t> same{i};
        for (std::size_t j = i + 1; j < n; ++j)
            if (!done[j] && !ends[j].isNull() && ends[j] == ends[i]) same.push_back(j);
        for (std::size_t m : same) done[m] = true;
        if (same.size() < 2) continue;
        std::vector<const Row*> alike;
        for (std::size_t m : same) alike.push_back(rows[m]);
        for (std::vector<std::size_t>& c : classes_alike(alike)) {
            for (std::size_t& m : c) m = same[m];
            out.push_back(std::move(c));
        }
    }
    return out;
}

// The calling thread's read buffers for `classes_alike`, kept from one gathering of files to the
// next: fresh ones for each would cost their zeroing and a page fault per page every time. They
// live until `release_read_buffers` on that thread, or until the thread ends.
struct ReadBuffers {
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<char*> pointers;
    std::size_t bytes = 0;  // of each block
};
thread_local ReadBuffers thread_buffers;

// `count` buffers of `bytes` each, their contents undefined.
char* const* read_buffers(std::size_t count, std::size_t bytes) {
    ReadBuffers& b = thread_buffers;
    if (bytes > b.bytes) {
        b.blocks.clear();
        b.bytes = bytes;
    }
    while (b.blocks.size() < count) b.blocks.emplace_back(new char[b.bytes]);
    b.pointers.resize(b.blocks.size());
    for (std::size_t i = 0; i < b.blocks.size(); ++i) b.pointers[i] = b.blocks[i].get();
    return b.pointers.data();
}

void release_read_buffers() { thread_buffers = ReadBuffers(); }

Classes classes_alike(const std::vector<const Row*>& rows) {
    const std::size_t n = rows.size();
    Classes out;
    if (n > kMaxAlike) {
        for (std::size_t i = 0; i < n; ++i) out.push_back({i});
        return out;
    }
    const std::int64_t size = rows.front()->size;
    const std::size_t block = std::clamp<std::size_t>(kAlikeBytes / n, 65536, CHUNK);
    std::vector<std::optional<fsops::InFile>> files(n);
    std::vector<bool> ok(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        if (!unchanged(*rows[i])) continue;
        try {
            files[i].emplace(rows[i]->path);
            ok[i] = true;
        } catch (const fsops::Error&) {
        }
    }
    // Classes of files equal so far.
    Classes classes(1);
    for (std::size_t i = 0; i < n; ++i)
        if (ok[i]) classes[0].push_back(i);
    char* const* buffers = read_buffers(n, block);
    for (std::int64_t done = 0; done < size;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(block, size - done));
        for (std::size_t i = 0; i < n; ++i) {
            if (!ok[i]) continue;
            try {
                ok[i] = files[i]->read(buffers[i], want) == want;  // short: changed
            } catch (const fsops::Error&) {
                ok[i] = false;
            }
        }
        Classes next;
        for (const std::vector<std::size_t>& c : classes) {
            std::vector<std::size_t> left;
            for (std::size_t m : c)
                if (ok[m]) left.push_back(m);
            // Split the members by this block's bytes.
            while (!left.empty()) {
                const std::size_t first = left.front();
                std::vector<std::size_t> part;
                std::vector<std::size_t> other;
                for (std::size_t m : left) {
                    if (m == first || std::memcmp(buffers[m], buffers[first], want) == 0)
                        part.push_back(m);
                    else
                        other.push_back(m);
                }
                next.push_back(std::move(part));
                left = std::move(other);
            }
        }
        classes = std::move(next);
        if (classes.empty()) return out;
        done += static_cast<std::int64_t>(want);
    }
    return classes;
}

int default_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(n, 1u, 8u));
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

// ---- Finding copies, batch by batch ----------------------------------------------------------

// Units whose extensions and sizes repeat, each set in order of first appearance.
using Sets = std::vector<std::vector<std::size_t>>;

// A file of a unit: the unit's place in the list and the file's place in the unit.
struct FileAt {
    std::size_t unit;
    std::size_t row;
};

// What reading gave, by unit: a probe for each of its files.
using Probes = std::unordered_map<std::size_t, std::vector<Probe>>;

// The candidate sets of `all`: units whose extensions and sizes repeat. `total` counts the units
// in them.
Sets candidate_sets(const std::vector<Unit>& all, std::int64_t& total) {
    Ordered<std::size_t> by_size;
    for (std::size_t u = 0; u < all.size(); ++u) {
        QStringList parts;
        for (const Row& r : all[u]) parts << r.ext + QLatin1Char(':') + QString::number(r.size);
        by_size.add(parts.join(QLatin1Char('|')), u);
    }
    Sets sets;
    total = 0;
    for (const QString& k : by_size.keys) {
        std::vector<std::size_t>& members = by_size.values[k];
        if (members.size() < 2) continue;
        total += static_cast<std::int64_t>(members.size());
        sets.push_back(std::move(members));
    }
    return sets;
}

// The end of the batch of whole candidate sets that starts at set `s`: sets are taken until they
// hold some kBatchRows files.
std::size_t batch_end(const Sets& sets, const std::vector<Unit>& all, std::size_t s) {
    std::size_t end = s;
    std::size_t rows = 0;
    while (end < sets.size() && (rows == 0 || rows < kBatchRows)) {
        for (std::size_t u : sets[end]) rows += all[u].size();
        ++end;
    }
    return end;
}

// Reads the heads of every file of the sets [s, end) in which some unit still lacks a digest,
// into `probes`. Returns false when stopped.
bool read_heads(const std::vector<Unit>& all, const Sets& sets, std::size_t s, std::size_t end,
                int threads, const core::ShouldStop& should_stop, Probes& probes) {
    std::vector<FileAt> heads;
    for (std::size_t k = s; k < end; ++k) {
        const bool missing = std::any_of(sets[k].begin(), sets[k].end(), [&](std::size_t u) {
            return std::any_of(all[u].begin(), all[u].end(),
                               [](const Row& r) { return r.hash.empty(); });
        });
        if (!missing) continue;
        for (std::size_t u : sets[k])
            for (std::size_t r = 0; r < all[u].size(); ++r) heads.push_back({u, r});
    }
    for (const FileAt& f : heads) probes[f.unit].resize(all[f.unit].size());
    return run_parallel(heads.size(), threads, should_stop, [&](std::size_t i) {
        const FileAt& f = heads[i];
        probes.at(f.unit)[f.row] = probe(all[f.unit][f.row], false);
    });
}

// Files of one size and first bytes to read whole together, and whether they are all the
// candidates one another can equal (then only those with a copy among them are digested).
struct Alike {
    std::vector<FileAt> files;
    bool alone = false;
};

// The files of the sets [s, end) to read whole: those lacking a digest in units whose heads match
// another unit's, gathered file by file of the unit (same size, same first bytes) for
// `classes_alike`, the most bytes first so that no thread is left with a long file at the end.
std::vector<Alike> files_to_read_whole(const std::vector<Unit>& all, const Sets& sets,
                                       std::size_t s, std::size_t end, const Probes& probes) {
    std::vector<Alike> alike;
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
            for (std::size_t r = 0; r < all[same.front()].size(); ++r) {
                Alike a;
                for (std::size_t u : same)
                    if (all[u][r].hash.empty() && probes.at(u)[r].digest.isEmpty())
                        a.files.push_back({u, r});
                // No file of these units has a digest to be compared with: the files are all
                // the candidates one another can equal.
                a.alone = a.files.size() == same.size();
                if (!a.files.empty()) alike.push_back(std::move(a));
            }
        }
    }
    const auto bytes = [&](const Alike& a) {
        return all[a.files.front().unit][a.files.front().row].size;
    };
    std::stable_sort(alike.begin(), alike.end(),
                     [&](const auto& a, const auto& b) { return bytes(a) > bytes(b); });
    return alike;
}

// Digests each gathering of `alike` into `probes`: its files are compared side by side first,
// and then the first file of each class of one content is digested for all of the class, several
// such files at once on each thread (`digests_of`). A class's digest goes to each of its files
// still unchanged after it. Returns false when stopped; a stop while files are compared digests
// none of them.
bool read_whole(const std::vector<Unit>& all, const std::vector<Alike>& alike, int threads,
                const core::ShouldStop& should_stop, Probes& probes) {
    std::vector<std::vector<std::vector<FileAt>>> found(alike.size());
    {
        const auto release = qScopeGuard([] { release_read_buffers(); });  // the others ended
        const bool whole = run_parallel(alike.size(), threads, should_stop, [&](std::size_t i) {
            std::vector<const Row*> rows_alike;
            for (const FileAt& f : alike[i].files) rows_alike.push_back(&all[f.unit][f.row]);
            const Classes classes =
                alike[i].alone ? classes_of_copies(rows_alike) : classes_alike(rows_alike);
            for (const std::vector<std::size_t>& c : classes) {
                std::vector<FileAt> files;
                for (std::size_t m : c) files.push_back(alike[i].files[m]);
                found[i].push_back(std::move(files));
            }
        });
        if (!whole) return false;
    }
    // The classes in order of their size, the largest first, so that the files digested side by
    // side are much alike in length and no thread is left with a long file at the end.
    std::vector<const std::vector<FileAt>*> classes;
    for (const auto& item : found)
        for (const std::vector<FileAt>& c : item) classes.push_back(&c);
    const auto row_of = [&](const FileAt& f) -> const Row& { return all[f.unit][f.row]; };
    std::stable_sort(classes.begin(), classes.end(), [&](const auto* a, const auto* b) {
        return row_of(a->front()).size > row_of(b->front()).size;
    });
    constexpr std::size_t kTogether = 4;  // classes digested in one go
    return run_parallel((classes.size() + kTogether - 1) / kTogether, threads, should_stop,
                        [&](std::size_t g) {
                            const std::size_t from = g * kTogether;
                            const std::size_t to = std::min(classes.size(), from + kTogether);
                            std::vector<QString> paths;
                            std::vector<std::int64_t> sizes;
                            for (std::size_t c = from; c < to; ++c) {
                                paths.push_back(row_of(classes[c]->front()).path);
                                sizes.push_back(row_of(classes[c]->front()).size);
                            }
                            const std::vector<QString> digests = digests_of(paths, sizes);
                            for (std::size_t c = from; c < to; ++c) {
                                const QString& digest = digests[c - from];
                                if (digest.isEmpty()) continue;
                                for (const FileAt& f : *classes[c])
                                    if (unchanged(row_of(f)))
                                        probes.at(f.unit)[f.row].digest = digest;
                            }
                        });
}

// Stores each new digest of `probes` in the index, in one transaction, and in `all`.
void store_digests(db::Connection& con, std::vector<Unit>& all, const Probes& probes) {
    db::Transaction tx(con);
    for (const auto& [u, unit_probes] : probes)
        for (std::size_t r = 0; r < unit_probes.size(); ++r)
            if (all[u][r].hash.empty() && !unit_probes[r].digest.isEmpty()) {
                store_digest(con, all[u][r], unit_probes[r].digest);
                all[u][r].hash = Digest::from(unit_probes[r].digest);
            }
    tx.commit();
}

// Counts the units of one candidate set as done and appends its groups of units with one content
// (every file digested) to `result`. Returns false when stopped.
bool group_by_content(const std::vector<Unit>& all, const std::vector<std::size_t>& set,
                      const core::Progress& progress, const core::ShouldStop& should_stop,
                      std::int64_t& done, std::int64_t total, std::vector<Group>& result) {
    Ordered<std::vector<QString>> by_content;
    for (std::size_t u : set) {
        if (core::stop_asked(should_stop)) return false;
        std::vector<QString> digests;
        bool complete = true;
        for (const Row& r : all[u]) {
            complete = complete && !r.hash.empty();
            digests.push_back(r.hash.text());
        }
        ++done;
        if (progress && done % 25 == 0) progress(done, total, QString());
        if (complete) by_content.add(joined_key(all[u], digests), copy_of(all[u]));
    }
    for (const QString& key : by_content.keys) {
        std::vector<std::vector<QString>>& copies = by_content.values[key];
        if (copies.size() < 2) continue;
        Group g;
        g.copies = std::move(copies);
        if (!one_copy_per_file(g)) continue;
        g.bytes = size_on_disk(g.copies.front());
        result.push_back(std::move(g));
    }
    return true;
}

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
    std::vector<Unit> all = split(units(read_rows(con, true)));
    std::int64_t total = 0;
    const Sets sets = candidate_sets(all, total);

    std::vector<Group> result;
    std::int64_t done = 0;
    for (std::size_t s = 0; s < sets.size();) {
        const std::size_t end = batch_end(sets, all, s);
        if (core::stop_asked(should_stop)) return result;
        // Heads first; files are read whole only where a unit's heads match another unit's.
        Probes probes;
        bool stopped = !read_heads(all, sets, s, end, threads, should_stop, probes);
        if (!stopped) {
            stopped = !read_whole(all, files_to_read_whole(all, sets, s, end, probes), threads,
                                  should_stop, probes);
        }
        // What was read is stored even when stopped, then the sets are grouped one by one.
        store_digests(con, all, probes);
        if (stopped) return result;
        for (std::size_t k = s; k < end; ++k)
            if (!group_by_content(all, sets[k], progress, should_stop, done, total, result))
                return result;
        s = end;
    }
    return result;
}

std::vector<Group> from_index(db::Connection& con) {
    const Units all = units(read_rows(con, false));
    // Units with a digest for every file, grouped by extension, size and digest of each file: a
    // 64-bit hash finds the candidates, a full comparison decides.
    auto same_content = [&](std::size_t a, std::size_t b) {
        if (all.length(a) != all.length(b)) return false;
        for (std::size_t k = 0; k < all.length(a); ++k) {
            const Row& x = all.row(a, k);
            const Row& y = all.row(b, k);
            if (x.size != y.size || x.ext != y.ext || x.hash != y.hash) return false;
        }
        return true;
    };
    // Keys in first appearance, each a chain of its units; keys sharing a hash chained too.
    constexpr std::uint32_t kNone = UINT32_MAX;
    FlatIndex by_hash(all.size());  // to the first key of that hash
    std::vector<std::uint32_t> key_first, key_last, key_count, key_collide;
    std::vector<std::uint32_t> unit_next(all.size(), kNone);
    // Each unit's hash, worked out in shares on a few threads; 0: a file without a digest.
    std::vector<std::uint64_t> unit_hash(all.size());
    run_parallel((all.size() + kStemShare - 1) / kStemShare,
                 std::min(kStemThreads, default_threads()), {}, [&](std::size_t share) {
                     const std::size_t end = std::min(all.size(), (share + 1) * kStemShare);
                     for (std::size_t u = share * kStemShare; u < end; ++u) {
                         std::uint64_t h = 1469598103934665603ull;
                         for (std::size_t k = 0; k < all.length(u) && h != 0; ++k) {
                             const Row& r = all.row(u, k);
                             h = (h ^ qHash(r.ext)) * 1099511628211ull;
                             h = (h ^ static_cast<std::uint64_t>(r.size)) * 1099511628211ull;
                             h = (h ^ r.hash.hash()) * 1099511628211ull;
                             if (h == 0) h = 1;  // 0 is kept for "incomplete"
                             if (r.hash.empty()) h = 0;
                         }
                         unit_hash[u] = h;
                     }
                 });
    for (std::size_t u = 0; u < all.size(); ++u) {
        const std::uint64_t h = unit_hash[u];
        if (h == 0) continue;  // not every file has its digest
        const auto unit = static_cast<std::uint32_t>(u);
        auto new_key = [&] {
            key_first.push_back(unit);
            key_last.push_back(unit);
            key_count.push_back(1);
            key_collide.push_back(kNone);
            return static_cast<std::uint32_t>(key_first.size() - 1);
        };
        auto [slot, fresh] = by_hash.find_or_add(h);
        if (fresh) {
            *slot = new_key();
            continue;
        }
        std::uint32_t key = *slot;
        while (!same_content(key_first[key], u) && key_collide[key] != kNone)
            key = key_collide[key];
        if (!same_content(key_first[key], u)) {
            const std::uint32_t added = new_key();
            key_collide[key] = added;
            continue;
        }
        unit_next[key_last[key]] = unit;
        key_last[key] = unit;
        ++key_count[key];
    }
    // The groups, in key order. Each asks the disk which of its paths are one file, so they are
    // built on a few threads.
    std::vector<std::uint32_t> repeated;
    for (std::size_t key = 0; key < key_first.size(); ++key)
        if (key_count[key] >= 2) repeated.push_back(static_cast<std::uint32_t>(key));
    std::vector<Group> built(repeated.size());
    std::vector<char> kept(repeated.size(), 0);
    run_parallel(repeated.size(), std::min(kStemThreads, default_threads()), {},
                 [&](std::size_t i) {
                     const std::uint32_t key = repeated[i];
                     Group& g = built[i];
                     for (std::size_t k = 0; k < all.length(key_first[key]); ++k)
                         g.bytes += all.row(key_first[key], k).size;
                     for (std::uint32_t u = key_first[key]; u != kNone; u = unit_next[u])
                         g.copies.push_back(copy_of(all, u));
                     kept[i] = one_copy_per_file(g) ? 1 : 0;
                 });
    std::vector<Group> result;
    result.reserve(built.size());
    for (std::size_t i = 0; i < built.size(); ++i)
        if (kept[i]) result.push_back(std::move(built[i]));
    return result;
}

bool one_copy_per_file(Group& group,
                       const std::function<platform::FileId(const QString&)>& identity) {
    const std::size_t n = group.copies.size();
    group.links.resize(n);
    auto id_of = [&](const QString& path) {
        if (identity) return identity(path);
        platform::FileId id;
        if (platform::file_identity(path, id) != 0) id = {};
        return id;
    };
    // Copies joined when a file of one is a file of the other: each copy's root in `joined`.
    std::vector<std::size_t> joined(n);
    for (std::size_t i = 0; i < n; ++i) joined[i] = i;
    auto root = [&](std::size_t i) {
        while (joined[i] != i) i = joined[i] = joined[joined[i]];
        return i;
    };
    std::vector<std::pair<platform::FileId, std::size_t>> seen;  // few: one group's files
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        for (const QString& path : group.copies[i]) {
            const platform::FileId id = id_of(path);
            if (!id.known()) continue;
            const auto it = std::find_if(seen.begin(), seen.end(),
                                         [&](const auto& s) { return s.first == id; });
            if (it == seen.end()) {
                seen.emplace_back(id, i);
            } else if (root(it->second) != root(i)) {
                joined[root(i)] = root(it->second);
                any = true;
            }
        }
    }
    if (!any) return n >= 2;
    // Each joined set becomes the copy with the most paths that are files themselves.
    auto files_themselves = [&](std::size_t i) {
        return std::count_if(group.copies[i].begin(), group.copies[i].end(),
                             [](const QString& p) { return platform::is_regular_file(p); });
    };
    std::vector<std::size_t> best(n, SIZE_MAX);  // by root: the copy that stands for the set
    std::vector<std::ptrdiff_t> best_files(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = root(i);
        const std::ptrdiff_t f = files_themselves(i);
        if (f > best_files[r]) {
            best_files[r] = f;
            best[r] = i;
        }
    }
    Group out;
    out.bytes = group.bytes;
    std::vector<std::size_t> slot(n, SIZE_MAX);  // by root: the set's place in `out`
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = root(i);
        if (slot[r] == SIZE_MAX) {
            slot[r] = out.copies.size();
            out.copies.push_back(group.copies[best[r]]);
            out.links.push_back(group.links[best[r]]);
        }
        if (i == best[r]) continue;
        std::vector<QString>& links = out.links[slot[r]];
        for (const QString& p : group.copies[i]) {
            if (std::find(out.copies[slot[r]].begin(), out.copies[slot[r]].end(), p) ==
                    out.copies[slot[r]].end() &&
                std::find(links.begin(), links.end(), p) == links.end())
                links.push_back(p);
        }
        for (const QString& p : group.links[i])
            if (std::find(links.begin(), links.end(), p) == links.end()) links.push_back(p);
    }
    group = std::move(out);
    return group.copies.size() >= 2;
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

namespace {
const QString kChecked = QStringLiteral("dupes_checked");
}

bool checked(db::Connection& con) { return !db::get_meta(con, kChecked, QString()).isEmpty(); }

void mark_checked(db::Connection& con) { db::set_meta(con, kChecked, 1); }

}  // namespace dupes
