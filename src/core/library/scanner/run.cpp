// One run of the library scan: the listing pass, which writes a row for every new or changed
// file (opening it first where its verdict needs its contents) and deletes the rows of files
// gone, and the opening pass, which writes the verdicts of the files the listing left unopened.

#include "core/library/scanner/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include <sqlite3.h>

#include <QDateTime>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/library/scanner/known.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace scanner {

namespace {

constexpr int kListProgressEvery = 1000;  // listed files between progress calls
constexpr int kOpenProgressEvery = 100;   // opened rows between progress calls
constexpr int kMaxSecondLooks = 300;
// Files a walk thread opens between two looks at its count of blocks read from the disk.
constexpr int kColdCheckEvery = 16;
constexpr auto kSecondLookPause = std::chrono::milliseconds(50);
// The listing: threads that list folders and make their rows ahead of the lister, at most.
constexpr unsigned kMaxListers = 8;
// While the scan writes, its connection keeps this much of the database in memory (KiB), and a
// thread of its own copies the write-ahead log back whenever it holds this many pages.
constexpr int kScanCacheKib = 65536;
constexpr int kSnapshotCacheKib = 2048;
// The snapshot of the stored rows is read in parts of at least this many rows, at most this
// many at once.
constexpr std::size_t kSnapshotPartRows = 20000;
constexpr std::size_t kSnapshotReaders = 4;
constexpr std::size_t kSnapshotPathBytes = 256;  // room for a stored path, most need less
constexpr int kScanCheckpointPages = 4096;
// The listing's inserts: rows and time one transaction may take at most.
constexpr std::size_t kTxRows = 50000;
constexpr auto kTxTime = std::chrono::seconds(1);

const QString kBroken = QStringLiteral("broken");
// `meta` key of the index definitions a first scan builds after loading its rows.
const QString kDeferredIndexes = QStringLiteral("scan_deferred_indexes");
const QString kDefinitionBreak = QStringLiteral("\n;\n");
const QString kWarn = QStringLiteral("warn");

double now_seconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

void count_problem(std::map<QString, std::int64_t>& found, checks::Status status) {
    if (status == checks::Status::Broken) found[kBroken] += 1;
    if (status == checks::Status::Warn) found[kWarn] += 1;
}

bool is_zip(const QString& name, qsizetype ext_len) {
    return ext_len == 4 && name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
}

// An integer pragma of the connection, set for the lifetime of the guard and put back after.
class PragmaFor {
public:
    PragmaFor(db::Connection& con, const char* name, int value) : con_(con), name_(name) {
        db::Statement st = con_.prepare(QStringLiteral("PRAGMA ") + QLatin1String(name_));
        if (st.step()) old_ = st.int64(0);
        while (st.step()) {
        }
        con_.exec(QStringLiteral("PRAGMA %1=%2").arg(QLatin1String(name_)).arg(value));
    }
    ~PragmaFor() {
        try {
            con_.exec(QStringLiteral("PRAGMA %1=%2").arg(QLatin1String(name_)).arg(old_));
        } catch (...) {  // the setting only speeds things up; a failure to restore is harmless
        }
    }
    PragmaFor(const PragmaFor&) = delete;
    PragmaFor& operator=(const PragmaFor&) = delete;

private:
    db::Connection& con_;
    const char* name_;
    std::int64_t old_ = 0;
};

// Whether the lower-case form of `name` may end in one of config::AUDIO_EXTS: the names a lyrics
// file's check looks for among its neighbours. Lower case turns a character that is not ASCII
// into one or more characters, so a name whose end is not all ASCII may.
bool may_be_music(const QString& name) {
    for (const QString& e : config::AUDIO_EXTS) {
        const QStringView tail = QStringView(name).right(e.size());  // the whole name if shorter
        bool ascii = true;
        for (const QChar c : tail) ascii = ascii && c.unicode() < 0x80;
        if (!ascii || (tail.size() == e.size() && tail.compare(e, Qt::CaseInsensitive) == 0))
            return true;
    }
    return false;
}

// A verdict as one text (its status and reason), to tell whether a file checked again still has
// the verdict its row holds.
QByteArray verdict_key(std::string_view status, std::string_view reason) {
    QByteArray key;
    key.reserve(qsizetype(status.size() + 1 + reason.size()));
    key.append(status.data(), qsizetype(status.size()));
    key.append('\0');
    key.append(reason.data(), qsizetype(reason.size()));
    return key;
}
QByteArray verdict_key(checks::Status status, const QString& reason) {
    const QByteArray r = reason.toUtf8();
    const QByteArray s = checks::status_text(status).toUtf8();
    return verdict_key(std::string_view(s.constData(), std::size_t(s.size())),
                       std::string_view(r.constData(), std::size_t(r.size())));
}

// Distinct verdicts, numbered from 1 in the order they are first met. A reason may name a size
// or an error, so a large library can hold thousands of them: each is found by its hash.
class VerdictList {
public:
    std::uint32_t number(QByteArray key) {
        const auto it = numbers_.constFind(key);
        if (it != numbers_.cend()) return *it;
        const auto n = std::uint32_t(texts_.size()) + 1;
        numbers_.insert(key, n);
        texts_.push_back(std::move(key));
        return n;
    }
    const QByteArray& text(std::uint32_t n) const { return texts_[n - 1]; }
    std::size_t size() const { return texts_.size(); }

private:
    QHash<QByteArray, std::uint32_t> numbers_;
    std::vector<QByteArray> texts_;
};

unsigned listing_threads() {
    return std::min(kMaxListers, std::max(2u, std::thread::hardware_concurrency()));
}

// An opening-pass verdict waiting to be written.
struct Verdict {
    checks::Result result;
    std::optional<double> deep_at;
    std::int64_t rowid = 0;
    QString path;
    bool was_ok = false;  // the row had a plain "ok" before
};

// What the listing made of one library file, in listing order: no row to write (unchanged, or
// checked again with the verdict its row holds, or unreadable), a new identity of an unchanged
// row, or a whole row.
struct Record {
    enum What : std::uint8_t { Unchanged, Unreadable, Identity, Row };
    What what = Unchanged;
    bool checked = false;   // a row whose verdict is final; a row left unchanged: checked again
    bool new_path = false;  // a row of a path the index does not know yet
    checks::Status status = checks::Status::Ok;
    Known* known = nullptr;  // the stored row of the path, to be marked seen
    platform::FileId id;     // an unchanged file's listed identity
    QString path;            // a new path's listed spelling, where the table folds spellings
};

// One listed folder as the lister hands it to the writer; or, with `root_done`, the end of a
// root whose own folder was listed, with the number of its library files.
struct Folder {
    QString folder;
    std::vector<Record> records;
    std::vector<library_files::Listed> rows;
    std::vector<std::pair<QString, platform::FileId>> identities;
    std::vector<Todo> left;  // rows left for the opening pass, in the order of their records
    bool root_done = false;
    QString root;
    std::int64_t root_seen = 0;
};

// Records the lister may hand over ahead of the writer (one more per folder), and how many (or
// after how long) it gathers before it hands them over.
constexpr std::size_t kListAhead = 8192;
constexpr std::size_t kHandOverRecords = 256;
constexpr auto kHandOverTime = std::chrono::milliseconds(20);
// How often the stop test is asked while the writer waits for the listing.
constexpr auto kPollEvery = std::chrono::milliseconds(100);

// The state of one scan run.
class Run {
public:
    Run(db::Connection& con, const ScanOptions& options, std::map<QString, std::int64_t>& found)
        : con_(con),
          options_(options),
          deep_(options.deep),
          found_(found),
          table_(paths::host_style()) {}

    ScanResult result;

    void start() {
        gen_ = stored_generation(con_) + 1;
        found_[kBroken] = 0;
        found_[kWarn] = 0;
        restore_indexes();  // left dropped by a first scan that could not finish
        std::int64_t stored = 0;
        {
            db::Statement n = con_.prepare(QStringLiteral("SELECT COUNT(*) FROM files"));
            if (n.step()) stored = n.int64(0);
            while (n.step()) {
            }
        }
        table_.reserve(std::size_t(stored));
        if (stored == 0) {
            defer_indexes();
            // Every row this scan writes is read by the current name reader, so the next start
            // has no names to read again.
            db::set_meta(con_, QStringLiteral("parser_version"), PARSER_VERSION);
        }
        // The snapshot comes from a few passes over ranges of rowids at once, each on its own
        // connection, taken in rowid order; each row is read once, as it is at its reading. A
        // database in memory has no other connection: it is read in one pass.
        std::int64_t first = 0;
        std::int64_t last = -1;
        {
            db::Statement range =
                con_.prepare(QStringLiteral("SELECT min(rowid), max(rowid) FROM files"));
            if (range.step() && !range.is_null(0)) {
                first = range.int64(0);
                last = range.int64(1);
            }
            while (range.step()) {
            }
        }
        const char* file = sqlite3_db_filename(con_.handle(), "main");
        const std::size_t parts =
            file && *file ? std::clamp<std::size_t>(std::size_t(stored) / kSnapshotPartRows, 1,
                                                    kSnapshotReaders)
                          : 1;
        std::vector<SnapshotPart> read(parts);
        const bool hash = !table_.folds();
        const std::int64_t span = (last - first + std::int64_t(parts)) / std::int64_t(parts);
        const auto from = [&](std::size_t i) { return first + std::int64_t(i) * span; };
        // The parts' memory is taken here, on this thread, where the scan keeps it: taken on
        // the reading threads it would come from heaps of their own on top of what this one
        // holds free. Room a part does not use is never touched.
        for (SnapshotPart& part : read) {
            const auto rows = std::size_t(std::min<std::int64_t>(span, stored));
            part.rows.reserve(rows);
            part.ends.reserve(rows);
            if (hash) part.hashes.reserve(rows);
            part.paths.reserve(rows * kSnapshotPathBytes);
        }
        std::vector<std::exception_ptr> failed(parts);
        std::vector<std::thread> readers;
        readers.reserve(parts - 1);
        {
            const auto join = qScopeGuard([&readers] {
                for (std::thread& t : readers) t.join();
            });
            for (std::size_t i = 1; i < parts; ++i) {
                readers.emplace_back([&, i, path = QString::fromUtf8(file)] {
                    try {
                        db::Connection own(path, true);
                        read_snapshot(own, from(i), from(i + 1) - 1, hash, read[i]);
                    } catch (...) {
                        failed[i] = std::current_exception();
                    }
                });
            }
            read_snapshot(con_, from(0), parts == 1 ? last : from(1) - 1, hash, read[0]);
        }
        for (const std::exception_ptr& e : failed) {
            if (e) std::rethrow_exception(e);
        }
        for (SnapshotPart& part : read) {
            std::vector<std::uint32_t> root_of(part.roots.size());
            for (std::size_t r = 0; r < part.roots.size(); ++r) {
                const QString text = QString::fromUtf8(part.roots[r]);
                qsizetype at = stored_roots_.indexOf(text);
                if (at < 0) {
                    at = stored_roots_.size();
                    stored_roots_.push_back(text);
                }
                root_of[r] = std::uint32_t(at);
            }
            std::vector<std::uint32_t> verdict_of(part.verdicts.size());
            for (std::size_t v = 0; v < part.verdicts.size(); ++v)
                verdict_of[v] = verdicts_.number(part.verdicts.text(std::uint32_t(v) + 1));
            std::uint32_t at = 0;
            // Where a path is its own key, the part's text becomes the table's and the hashes
            // made on the reading threads place the rows.
            const std::uint32_t block =
                part.hashes.empty() ? 0 : table_.adopt(std::move(part.paths));
            for (std::size_t r = 0; r < part.rows.size(); ++r) {
                Known& k = part.rows[r];
                k.root = root_of[k.root];
                if (k.verdict) k.verdict = verdict_of[k.verdict - 1];
                const std::uint32_t end_at = part.ends[r];
                if (part.hashes.empty()) {
                    table_.add_stored(std::string_view(part.paths).substr(at, end_at - at), k);
                } else {
                    table_.add_adopted(block, at, end_at - at, k, part.hashes[r]);
                }
                at = end_at;
            }
            stored_unopened_ = stored_unopened_ || part.unopened;
            part = {};
        }
    }

    // The stored rows of one snapshot part.
    struct SnapshotPart {
        std::string paths;  // UTF-8 as stored, one after another
        std::vector<std::uint32_t> ends;
        std::vector<Known> rows;  // `root` counts in `roots`
        std::vector<QByteArray> roots;
        std::vector<std::uint64_t> hashes;  // of the paths, where they are their own keys
        VerdictList verdicts;               // `verdict_key` of the rows' stored verdicts
        bool unopened = false;              // a row waits for the opening pass
    };

    // Reads the rows with rowids `from` to `to` through `con`, and their distinct `root`
    // values; rows of one root mostly come in a run, so a root is compared only when it
    // changes. The pass reads each page once: a small page cache for it keeps the scan's memory
    // to the snapshot itself, however large the table.
    static void read_snapshot(db::Connection& con, std::int64_t from, std::int64_t to, bool hash,
                              SnapshotPart& out) {
        const PragmaFor small_cache(con, "cache_size", -kSnapshotCacheKib);
        db::Statement known = con.prepare(QStringLiteral(
            "SELECT path, size, mtime, deep_at IS NOT NULL, status='ok', rowid, root, dev, ino, "
            "opened=0, status, reason FROM files WHERE rowid BETWEEN ?1 AND ?2"));
        known.bind(1, from).bind(2, to);
        sqlite3_stmt* const handle = known.handle();
        std::uint32_t current = 0;  // the root of the row before
        std::uint32_t verdict = 0;  // the last verdict kept, as `Known::verdict` counts
        while (known.step()) {
            const auto* root = reinterpret_cast<const char*>(sqlite3_column_text(handle, 6));
            const int root_bytes = sqlite3_column_bytes(handle, 6);
            if (out.roots.empty() || out.roots[current].size() != root_bytes ||
                std::memcmp(out.roots[current].constData(), root, std::size_t(root_bytes)) != 0) {
                const QByteArray text(root, root_bytes);
                std::size_t r = 0;
                while (r < out.roots.size() && out.roots[r] != text) ++r;
                if (r == out.roots.size()) out.roots.push_back(text);
                current = std::uint32_t(r);
            }
            Known k;
            k.size = known.int64(1);
            k.mtime = known.real(2);
            k.has_deep_at = known.int64(3) != 0;
            k.ok = known.int64(4) != 0;
            k.rowid = known.int64(5);
            k.root = current;
            out.unopened = out.unopened || known.int64(9) != 0;
            if (!k.ok && known.int64(9) == 0) {
                // Rows of one verdict often come in a run.
                QByteArray text = verdict_key(known.utf8(10), known.utf8(11));
                if (verdict == 0 || out.verdicts.text(verdict) != text)
                    verdict = out.verdicts.number(std::move(text));
                k.verdict = verdict;
            }
            if (!known.is_null(8))
                k.id = {std::uint64_t(known.is_null(7) ? 0 : known.int64(7)),
                        std::uint64_t(known.int64(8))};
            const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(handle, 0));
            const std::string_view bytes(path ? path : "",
                                         std::size_t(sqlite3_column_bytes(handle, 0)));
            out.paths.append(bytes);
            if (hash) out.hashes.push_back(PathTable::hash_of(bytes));
            out.ends.push_back(std::uint32_t(out.paths.size()));
            out.rows.push_back(k);
        }
    }

    // Pass 1 over every root, then the deletion of rows not seen and the new generation. The
    // walk and the work per file run on a lister thread; this thread writes what it hands over,
    // in listing order, so the inserts overlap the walk.
    void list(const QStringList& roots, const WalkRules& rules) {
        Lister lister(*this, roots, rules);
        lister_ = &lister;
        const auto forget = qScopeGuard([this] { lister_ = nullptr; });
        // A deep check of a large zip, or second looks, can hold a folder up for long: the stop
        // test is asked meanwhile. Otherwise it is asked once per listed file, as each is
        // written.
        const std::function<void()> poll = [this] {
            if ((deep_ || pausing_ > 0) && core::stop_asked(options_.should_stop)) throw Stop();
        };
        Folder folder;
        while (lister.take(folder, poll)) {
            if (folder.root_done) {
                library_files::store_total(con_, folder.root, folder.root_seen);
                continue;
            }
            write_folder(folder);
        }
        lister.finish();  // joined: the table and the unlisted folders are this thread's again
        flush(true);
        find_live_roots(roots);
        delete_unseen();
        db::set_meta(con_, QStringLiteral("scan_gen"), gen_);
        db::set_meta(con_, QStringLiteral("last_scan"), QString::number(now_seconds(), 'f', 6));
    }

    // Pass 2: opens every row still waiting in the live roots, folder by folder.
    void open_rows() {
        std::vector<Todo> rows;
        QStringList folders;
        std::optional<Readers> readers;
        if (!stored_unopened_) {
            // No row waited from an earlier run: the rows to open are those the listing left,
            // known without a pass over the table. A first scan's indexes are built while the
            // rows it wrote are still in the scan's page cache: each build reads the table from
            // memory and sorts its keys there, not in runs written to temporary files and merged
            // again, in less time, for a few MB more at the scan's peak (the keys of the index).
            restore_indexes();
            const PragmaFor small_cache(con_, "cache_size", -kSnapshotCacheKib);
            take_left(rows, folders);
            if (!rows.empty()) readers.emplace(rows, folders, deep_);
        } else {
            // Another connection of the database finds the rows to open, and the readers start
            // on them, while this one builds the indexes a first scan left for last. Both pass
            // over the whole table once: small page caches for them keep the scan's memory to
            // what the rows need.
            left_.clear();  // the table's pass finds them too
            const auto find = [&](db::Connection& from) {
                if (!live_spellings_.isEmpty()) rows_to_open(from, rows, folders);
                readers.emplace(rows, folders, deep_);
            };
            const PragmaFor small_cache(con_, "cache_size", -kSnapshotCacheKib);
            const char* file = sqlite3_db_filename(con_.handle(), "main");
            if (file && *file) {
                std::exception_ptr failed;
                std::thread finder([&find, &failed, path = QString::fromUtf8(file)] {
                    try {
                        db::Connection own(path);
                        find(own);
                    } catch (...) {
                        failed = std::current_exception();
                    }
                });
                try {
                    restore_indexes();
                } catch (...) {
                    finder.join();
                    throw;
                }
                finder.join();
                if (failed) std::rethrow_exception(failed);
            } else {  // a database in memory has no other connection
                find(con_);
                restore_indexes();
            }
        }
        const auto total = std::int64_t(rows.size());
        report_opening(0, total, QString());
        const std::function<void()> poll = [this] {
            if (core::stop_asked(options_.should_stop)) throw Stop();
        };
        std::uint32_t current = 0;
        for (std::int64_t i = 0; i < total; ++i) {
            const Todo& row = rows[std::size_t(i)];
            poll();
            if (i == 0 || row.folder != current) {
                current = row.folder;
                report_opening(i, total, folders[current]);
            }
            Opened opened = readers->take(std::size_t(i), poll);
            apply(row, folders[current], std::move(opened));
            if (done_.size() >= std::size_t(BATCH)) save_opened();
            if ((i + 1) % kOpenProgressEvery == 0) report_opening(i + 1, total, folders[current]);
        }
        save_opened(true);
    }

    // The rows still waiting to be opened in the live roots, in the order of their folders and
    // then of their names (the table's text order), with the list of their folders, read
    // through `con`.
    void rows_to_open(db::Connection& con, std::vector<Todo>& rows, QStringList& folders) const {
        QString sql = QStringLiteral(
            "SELECT rowid, path, folder, length(ext), status='ok' AND reason='', size FROM files "
            "WHERE opened=0 AND root IN (");
        for (qsizetype i = 0; i < live_spellings_.size(); ++i) {
            sql += i ? QStringLiteral(",?") : QStringLiteral("?");
        }
        sql += QLatin1Char(')');
        db::Statement st = con.prepare(sql);
        for (qsizetype i = 0; i < live_spellings_.size(); ++i) {
            st.bind(int(i) + 1, live_spellings_[i]);
        }
        // The table gives the rows of a folder mostly together (in the order they were
        // written); they are put in the order of their folders and then of their names here,
        // which costs far less than having the table sort them.
        struct Group {
            QString folder;
            std::vector<Todo> rows;
        };
        std::vector<Group> groups;
        QHash<QString, std::size_t> group_of;
        std::size_t current = 0;
        std::string current_folder;  // as stored
        while (st.step()) {
            if (groups.empty() || st.utf8(2) != current_folder) {
                current_folder = st.utf8(2);
                QString folder = st.text(2);
                const auto it = group_of.constFind(folder);
                if (it != group_of.cend()) {
                    current = it.value();
                } else {
                    current = groups.size();
                    group_of.insert(folder, current);
                    groups.push_back({std::move(folder), {}});
                }
            }
            groups[current].rows.push_back(
                {st.int64(0), st.text(1), st.int64(5), 0,
                 std::uint8_t(std::clamp<std::int64_t>(st.int64(3), 0, 255)), st.int64(4) != 0});
        }
        std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
            return code_point_less(a.folder, b.folder);
        });
        std::size_t count = 0;
        for (const Group& g : groups) count += g.rows.size();
        rows.reserve(count);
        for (Group& g : groups) {
            // Rows of one folder differ in their names alone.
            std::sort(g.rows.begin(), g.rows.end(),
                      [](const Todo& a, const Todo& b) { return code_point_less(a.path, b.path); });
            folders.push_back(std::move(g.folder));
            for (Todo& t : g.rows) {
                t.folder = std::uint32_t(folders.size() - 1);
                rows.push_back(std::move(t));
            }
        }
    }

    // The rows the listing left for the opening pass, with their rowids, in the order
    // `rows_to_open` gives; called once the listing's rows are committed.
    void take_left(std::vector<Todo>& rows, QStringList& folders) {
        std::vector<std::size_t> order(left_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
            const QString& fa = left_folders_[left_[a].folder];
            const QString& fb = left_folders_[left_[b].folder];
            if (fa != fb) return code_point_less(fa, fb);
            return code_point_less(left_[a].path, left_[b].path);
        });
        db::Statement& rowid = con_.cached(QStringLiteral("SELECT rowid FROM files WHERE path=?"));
        for (const std::size_t i : order) {
            Todo& todo = left_[i];
            rowid.bind(1, todo.path);
            const bool found = rowid.step();
            if (found) todo.rowid = rowid.int64(0);
            rowid.reset();
            if (!found) continue;  // moved away since it was written: nothing to open
            const QString& folder = left_folders_[todo.folder];
            if (folders.isEmpty() || folders.back() != folder) folders.push_back(folder);
            todo.folder = std::uint32_t(folders.size() - 1);
            rows.push_back(std::move(todo));
        }
        left_.clear();
    }

    // Writes what a stop leaves gathered: pending rows and verdicts.
    void settle_after_stop() {
        flush(true);
        restore_indexes();
        save_opened(true);
    }

    // After a database error: the rows of the open transaction are not kept.
    void abandon() noexcept {
        try {
            con_.rollback();
        } catch (...) {  // the error on its way out is the one that matters
        }
        try {
            restore_indexes();
        } catch (...) {  // the next scan builds them
        }
    }

private:
    // Walks the roots on its own thread and makes rows of what it lists, at most kListAhead
    // records ahead of the writer; `take` hands them over in listing order. Dropping it stops
    // and joins the thread. While it runs, the path table and the unlisted folders are its own.
    class Lister {
    public:
        Lister(Run& run, const QStringList& roots, const WalkRules& rules)
            : run_(run), roots_(roots), rules_(rules), thread_([this] { work(); }) {}
        ~Lister() {
            run_.abandon_ = true;
            {
                std::lock_guard lock(mutex_);
                cancel_ = true;
            }
            space_.notify_all();
            if (thread_.joinable()) thread_.join();
        }
        Lister(const Lister&) = delete;
        Lister& operator=(const Lister&) = delete;

        // The next folder; false when the walk is over. Rethrows what ended the walk early.
        // `poll` is asked between waits on a slow folder and may throw to end the wait.
        bool take(Folder& out, const std::function<void()>& poll) {
            std::unique_lock lock(mutex_);
            while (
                !ready_.wait_for(lock, kPollEvery, [this] { return !queue_.empty() || done_; })) {
                lock.unlock();
                poll();
                lock.lock();
            }
            if (queue_.empty()) {
                if (error_) std::rethrow_exception(error_);
                return false;
            }
            out = std::move(queue_.front());
            queue_.pop_front();
            queued_ -= out.records.size() + 1;
            lock.unlock();
            space_.notify_one();
            return true;
        }

        // Rows the writer is done with: they go back to be freed on the walk's threads, where
        // they were made (`free_spent`), and not on the writer's or the lister's, which have
        // enough to do.
        void recycle(std::vector<library_files::Listed>& rows) {
            {
                std::lock_guard lock(mutex_);
                spent_.push_back(std::move(rows));
            }
            rows = {};
        }

        // Frees one batch of rows the writer is done with, if any; called where folders are
        // made (the walk's threads).
        void free_spent() {
            std::vector<library_files::Listed> rows;
            std::lock_guard lock(mutex_);
            if (spent_.empty()) return;
            rows = std::move(spent_.back());
            spent_.pop_back();
        }

        // Joins the thread once everything was taken.
        void finish() {
            if (thread_.joinable()) thread_.join();
        }

    private:
        struct Cancelled {};

        void work() {
            try {
                QStringList walked;
                Listed listed;  // one loop guard for the whole scan
                for (const QString& root : roots_) {
                    if (config::is_forbidden(root) || !platform::is_folder(root)) continue;
                    const QString spelling = walk_spelling(root, run_.stored_roots_, walked);
                    walked.push_back(spelling);
                    std::int64_t seen = 0;
                    WalkAhead ahead;
                    ahead.threads = listing_threads();
                    ahead.prepare = [this, &spelling](Step& step) {
                        free_spent();
                        Folder folder;
                        run_.make_folder(step, spelling, folder);
                        step.files.clear();
                        step.made = std::move(folder);
                    };
                    Walk walk(spelling, rules_, &listed, std::move(ahead));
                    Step step;
                    while (walk.next(step)) {
                        Folder folder = std::any_cast<Folder&&>(std::move(step.made));
                        run_.settle(folder);
                        for (const Record& r : folder.records)
                            seen += r.what == Record::Unreadable ? 0 : 1;
                        put(std::move(folder));
                    }
                    hand_over();
                    for (const QString& u : walk.unlisted()) run_.unlisted_.push_back(u);
                    if (!walk.root_listed()) {
                        run_.unlisted_roots_.push_back(root);
                        continue;
                    }
                    Folder end;
                    end.root_done = true;
                    end.root = root;
                    end.root_seen = seen;
                    put(std::move(end));
                }
                hand_over();
            } catch (const Cancelled&) {
            } catch (...) {
                std::lock_guard lock(mutex_);
                error_ = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                done_ = true;
            }
            ready_.notify_one();
        }

        // Folders are handed over a few at a time, so that the writer is not woken per folder.
        void put(Folder&& folder) {
            if (chunk_.empty()) chunk_start_ = std::chrono::steady_clock::now();
            chunk_records_ += folder.records.size() + 1;
            chunk_.push_back(std::move(folder));
            if (chunk_records_ >= kHandOverRecords ||
                std::chrono::steady_clock::now() - chunk_start_ >= kHandOverTime)
                hand_over();
        }

        void hand_over() {
            if (chunk_.empty()) return;
            {
                std::unique_lock lock(mutex_);
                space_.wait(lock,
                            [this] { return cancel_ || queue_.empty() || queued_ < kListAhead; });
                if (cancel_) throw Cancelled{};
                queued_ += chunk_records_;
                for (Folder& f : chunk_) queue_.push_back(std::move(f));
            }
            chunk_.clear();
            chunk_records_ = 0;
            ready_.notify_one();
        }

        Run& run_;
        const QStringList& roots_;
        const WalkRules& rules_;
        std::mutex mutex_;
        std::condition_variable ready_;  // a folder was handed over, or the walk ended
        std::condition_variable space_;  // a folder was taken, or the lister must stop
        std::deque<Folder> queue_;
        std::size_t queued_ = 0;  // records (and folders) waiting
        bool done_ = false;
        bool cancel_ = false;
        std::exception_ptr error_;
        std::vector<std::vector<library_files::Listed>> spent_;  // written, to be freed
        std::vector<Folder> chunk_;  // listed, not handed over yet (the lister's own)
        std::size_t chunk_records_ = 0;
        std::chrono::steady_clock::time_point chunk_start_;
        std::thread thread_;  // last: started once everything above exists
    };

    // A first scan into an empty table loads its rows before the secondary indexes of `files`
    // exist: one index built over all the rows costs far less than one grown row by row. Their
    // definitions stay in `meta` until they are built again, so that after a crash in between
    // the next scan builds them. The index by folder stays: the rows come folder by folder, in
    // nearly the index's order, so it grows at its end for less than a pass over the table.
    void defer_indexes() {
        QStringList names;
        QStringList definitions;
        {
            db::Statement st = con_.prepare(
                QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type='index' AND "
                               "tbl_name='files' AND sql IS NOT NULL AND name!='files_by_folder' "
                               "ORDER BY name"));
            while (st.step()) {
                names.append(st.text(0));
                definitions.append(st.text(1));
            }
        }
        if (names.isEmpty()) return;
        db::Transaction tx(con_);
        db::set_meta(con_, kDeferredIndexes, definitions.join(kDefinitionBreak));
        for (QString name : names)  // names of our own schema: identifiers cannot be bound
            con_.exec(QStringLiteral("DROP INDEX IF EXISTS \"") +
                      name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"'));
        tx.commit();
    }

    // Builds the indexes `defer_indexes` dropped, if any, on this thread alone: sorting helper
    // threads of the database's own save no time here and spend as much processor time again
    // on runs they write and merge.
    void restore_indexes() {
        const std::optional<QString> definitions = db::get_meta(con_, kDeferredIndexes);
        if (!definitions) return;
        db::Transaction tx(con_);
        for (const QString& sql : definitions->split(kDefinitionBreak, Qt::SkipEmptyParts)) {
            QString create = sql;
            const QLatin1String plain("CREATE INDEX ");
            if (create.startsWith(plain, Qt::CaseInsensitive) &&
                !create.contains(QLatin1String("IF NOT EXISTS"), Qt::CaseInsensitive))
                create.replace(0, plain.size(), QStringLiteral("CREATE INDEX IF NOT EXISTS "));
            con_.exec(create);
        }
        con_.cached(QStringLiteral("DELETE FROM meta WHERE k=?")).bind(1, kDeferredIndexes).run();
        tx.commit();
    }

    void report(ScanProgress::Phase phase, std::int64_t done, std::int64_t total,
                const QString& folder) {
        if (!options_.progress) return;
        ScanProgress p;
        p.phase = phase;
        p.seen = result.seen;
        p.checked = result.checked;
        p.done = done;
        p.total = total;
        p.folder = folder;
        options_.progress(p);
    }
    void report_listing(const QString& folder) {
        report(ScanProgress::Phase::Listing, 0, 0, folder);
    }
    void report_opening(std::int64_t done, std::int64_t total, const QString& folder) {
        report(ScanProgress::Phase::Opening, done, total, folder);
    }

    // Gives the walk's threads' looks at their counts of blocks read to the scan's ColdVote,
    // which tells them when their opens go to the disk. The count of blocks a thread read is
    // asked around the first open in a folder, then after every kColdCheckEvery opens and when
    // the folder is done, not around every open: two system calls per file cost more than the
    // open of a cached file itself. A cold disk shows at the first opens of the first folders
    // the threads take; files of a folder that come from the disk after ones that did not are
    // found a few opens late.
    class DiskWatch {
    public:
        explicit DiskWatch(ColdVote& cold) : cold_(cold) {}
        ~DiskWatch() {
            if (opens_ > 1) look();
        }
        DiskWatch(const DiskWatch&) = delete;
        DiskWatch& operator=(const DiskWatch&) = delete;

        void opening() {
            if (opens_ == 0) reads_ = platform::thread_disk_reads();
        }
        void opened() {
            ++opens_;
            if (opens_ == 1 || opens_ % kColdCheckEvery == 1) look();
        }

    private:
        // Compares the count with the one at the last look, which becomes the new one.
        void look() {
            const std::int64_t now = platform::thread_disk_reads();
            cold_.look(now != reads_);
            reads_ = now;
        }

        ColdVote& cold_;
        std::int64_t reads_ = 0;
        int opens_ = 0;
    };

    // What the listing makes of one listed folder: the rows to write, with the verdicts of the
    // files it opens (`open_now`). Runs on the walk's threads, several folders at once: it only
    // reads the path table; the lister settles the rest in listing order (`settle`).
    void make_folder(const Step& step, const QString& root, Folder& out) const {
        out.folder = step.folder;
        QSet<QString> siblings;
        bool have_siblings = false;
        std::optional<platform::FolderOpens> opens;
        DiskWatch watch(cold_);
        for (const Entry& e : step.files) {
            if (mac_leftover(e.name)) continue;
            const qsizetype ext_len = library_ext_length(e.name);
            if (ext_len < 0 || is_own_temporary(e.name, ext_len)) continue;
            Record rec;
            if (e.error != 0) {
                rec.what = Record::Unreadable;
                // The file is there but its details can't be read now: its row stays as it is.
                if (e.error != ENOENT && e.error != ENOTDIR)
                    rec.known = const_cast<Known*>(table_.find(e.path));
                out.records.push_back(rec);
                continue;
            }
            const Known* k = table_.find(e.path);
            rec.known = const_cast<Known*>(k);
            if (k && unchanged(*k, e.size, e.mtime, deep_, is_zip(e.name, ext_len))) {
                rec.id = e.id;  // `settle` compares it with the stored one
                out.records.push_back(rec);
                continue;
            }
            const QString ext = library_ext(e.name, ext_len);
            // Only a lyrics file's verdict depends on its neighbours, and of them only on the
            // names a music file can have.
            if (!have_siblings && ext == QLatin1String(".cdg")) {
                for (const Entry& s : step.files) {
                    if (may_be_music(s.name)) siblings.insert(s.name.toLower());
                }
                have_siblings = true;
            }
            library_files::Row row;
            // A path new to the index gets its key from the lister (`settle`).
            row.path = k ? table_.path(*k) : e.path;
            rec.new_path = !k;
            if (rec.new_path && table_.folds()) rec.path = row.path;
            bool needs_open = false;
            try {
                const checks::CheapResult cheap =
                    checks::check_cheap(row.path, e.size, ext, siblings, deep_, e.attrs);
                row.status = cheap.status;
                row.reason = cheap.reason;
                needs_open = cheap.needs_open;
            } catch (const std::exception& ex) {
                row.status = checks::Status::Warn;
                row.reason = could_not_check(error_kind(ex));
            }
            row.root = root;
            row.folder = step.folder;
            row.name = e.name;
            row.ext = ext;
            row.size = e.size;
            row.mtime = e.mtime;
            row.names = read_name(stem_of(e.name, ext));
            row.seen = gen_;
            if (needs_open && !cold_.cold() && !opens)
                opens.emplace(step.folder);  // the folder's files open from its descriptor
            if (needs_open) needs_open = !open_now(row, e.attrs, ext_len, watch);
            if (needs_open) {
                out.left.push_back({0, row.path, row.size, 0, std::uint8_t(ext_len),
                                    row.status == checks::Status::Ok && row.reason.isEmpty()});
            }
            row.opened = !needs_open;
            if (!needs_open && k && k->verdict && !row.deep_at && same_file(*k, e.size, e.mtime) &&
                verdict_key(row.status, row.reason) == verdicts_.text(k->verdict)) {
                // Checked again with the verdict its row holds: the row stays as it is, like an
                // unchanged file's, and counts as checked.
                rec.id = e.id;
                rec.checked = true;
                rec.status = row.status;
                out.records.push_back(std::move(rec));
                continue;
            }
            row.id = e.id;
            rec.what = Record::Row;
            rec.checked = !needs_open;
            rec.status = row.status;
            // Its texts are put in the database's encoding here, on the walk's threads, and not
            // by the one thread that writes every row.
            out.rows.emplace_back(row);
            out.records.push_back(std::move(rec));
        }
    }

    // Opens the file of a row the listing could not judge, on the walk's thread, and gives the
    // row its final verdict; a doubtful verdict gets its second look here, after a pause, while
    // the other threads list on. False leaves the row waiting for the opening pass: once the
    // files come from the disk (the opening pass keeps many reads on their way at once), and
    // when the file is gone or changed since it was listed.
    bool open_now(library_files::Row& row, std::uint32_t attrs, qsizetype ext_len,
                  DiskWatch& watch) const {
        if (cold_.cold()) return false;
        Todo todo;
        todo.path = row.path;
        todo.size = row.size;
        watch.opening();
        Opened opened = first_look(todo, row.ext, row.folder, deep_, stopping_, attrs);
        watch.opened();
        if (opened.gone || opened.size != row.size || opened.attrs != attrs || stopping_())
            return false;
        if (checks::worth_second_look(opened.verdict) && opened.size != 0 &&
            second_looks_.fetch_add(1) < kMaxSecondLooks) {
            // A file being written can look broken for a moment. The writer asks the stop test
            // while a pause holds the listing up.
            ++pausing_;
            std::this_thread::sleep_for(kSecondLookPause);
            --pausing_;
            if (stopping_()) return false;
            Opened again = open_file(row.path, row.ext, row.folder, deep_, stopping_);
            opened.verdict =
                again.gone ? checks::Result{checks::Status::Warn,
                                            could_not_check(QStringLiteral("std::system_error"))}
                           : std::move(again.verdict);
        }
        if (deep_ && is_zip(row.name, ext_len) && opened.verdict.status == checks::Status::Ok)
            row.deep_at = now_seconds();
        row.status = opened.verdict.status;
        row.reason = std::move(opened.verdict.reason);
        return true;
    }

    // The lister's part of a folder `make_folder` made, in listing order: marks the stored rows
    // seen, takes in new identities and gives new paths their keys.
    void settle(Folder& folder) {
        std::size_t row = 0;
        std::size_t left = 0;
        for (Record& rec : folder.records) {
            Known* k = rec.known;
            if (k) k->seen = true;
            if (rec.what == Record::Unchanged && k && rec.id.known() && !(rec.id == k->id)) {
                // The same file, but its identity is new to the index (a row written before
                // identities were kept, or a file copied back in place): only that is written.
                rec.what = Record::Identity;
                folder.identities.emplace_back(table_.path(*k), rec.id);
                k->id = rec.id;
            }
            if (rec.what != Record::Row) continue;
            library_files::Listed& r = folder.rows[row++];
            Todo* todo = rec.checked ? nullptr : &folder.left[left++];
            if (!rec.new_path || !table_.folds()) continue;
            const QString key = table_.key_for(rec.path);
            if (key != rec.path) {
                r.set_path(key);
                if (todo) todo->path = key;
            }
            rec.path = QString();
        }
    }

    // Writes what the lister made of one folder, file by file in listing order: the stop test
    // is asked once per library file and progress reported as if this thread had listed it.
    void write_folder(Folder& folder) {
        std::size_t row = 0;
        std::size_t identity = 0;
        std::size_t left = 0;
        for (const Record& rec : folder.records) {
            if (core::stop_asked(options_.should_stop)) throw Stop();
            if (rec.what == Record::Unreadable) {
                ++result.unreadable;
                continue;
            }
            ++result.seen;
            if (result.seen % kListProgressEvery == 0) report_listing(folder.folder);
            if (rec.what != Record::Row && rec.checked) {
                ++result.checked;
                count_problem(found_, rec.status);
            }
            if (rec.what == Record::Identity) {
                identities_.push_back(std::move(folder.identities[identity++]));
                if (identities_.size() >= std::size_t(BATCH)) flush();
            } else if (rec.what == Record::Row) {
                if (rec.checked) {
                    ++result.checked;
                    count_problem(found_, rec.status);
                } else {
                    Todo& todo = folder.left[left++];
                    if (left_folders_.isEmpty() || left_folders_.back() != folder.folder)
                        left_folders_.push_back(folder.folder);
                    todo.folder = std::uint32_t(left_folders_.size() - 1);
                    left_.push_back(std::move(todo));
                }
                pending_.push_back(std::move(folder.rows[row++]));
                if (pending_.size() >= std::size_t(BATCH)) flush();
            }
        }
        report_listing(folder.folder);
    }

    // Writes the gathered rows. The listing's writes run in long transactions (the index by path
    // takes the rows of the walk's folders in no order, so a short one rewrites many of its
    // pages again), each committed after kTxRows rows or kTxTime, so the write lock is never
    // held long and a crash loses little; `commit` ends the open one.
    void flush(bool commit = false) {
        if (!pending_.empty() || !identities_.empty()) {
            if (!con_.in_transaction()) {
                con_.begin();
                tx_rows_ = 0;
                tx_start_ = std::chrono::steady_clock::now();
            }
            library_files::upsert_all(con_, pending_);
            for (const auto& [path, id] : identities_) library_files::set_identity(con_, path, id);
            tx_rows_ += pending_.size() + identities_.size();
            if (lister_) lister_->recycle(pending_);
            pending_.clear();
            identities_.clear();
        }
        if (con_.in_transaction() && (commit || tx_rows_ >= kTxRows ||
                                      std::chrono::steady_clock::now() - tx_start_ >= kTxTime)) {
            con_.commit();
        }
    }

    void find_live_roots(const QStringList& roots) {
        for (const QString& root : roots) {
            if (!platform::is_folder(root)) continue;
            bool unlisted = false;
            for (const QString& u : unlisted_roots_) unlisted = unlisted || u == root;
            if (unlisted) continue;  // there, but could not be listed: counts as missing
            for (const QString& s : root_spellings(root, stored_roots_)) {
                if (!live_spellings_.contains(s)) live_spellings_.push_back(s);
            }
        }
    }

    // Deletes the rows of live roots that this run did not meet, except rows in or below a
    // folder that could not be listed: their files may well still be there. Rows are found by
    // the rowid read with the snapshot (nothing renumbers rowids while a scan runs: the library
    // database is never vacuumed) and deleted only while they still have the snapshot's path
    // and were not written again by this run, so a row moved by the journal meanwhile stays.
    void delete_unseen() {
        std::vector<bool> live(std::size_t(stored_roots_.size()), false);
        for (qsizetype i = 0; i < stored_roots_.size(); ++i)
            live[std::size_t(i)] = live_spellings_.contains(stored_roots_[i]);
        db::Transaction tx(con_);
        for (const Known& k : table_.rows()) {
            if (k.seen || !live[k.root]) continue;
            const QString path = table_.path(k);
            if (!unlisted_.isEmpty() && under_unlisted(paths::parent(path), unlisted_)) continue;
            library_files::delete_unseen(con_, k.rowid, path, gen_);
        }
        tx.commit();
    }

    void apply(const Todo& row, const QString& folder, Opened opened) {
        if (opened.gone) {
            ++result.checked;  // gone since the listing: the row waits for the next run
            return;
        }
        const QString ext = library_ext(row.path, row.ext_len);
        checks::Result verdict = std::move(opened.verdict);
        if (checks::worth_second_look(verdict) && opened.size != 0 &&
            second_looks_.fetch_add(1) < kMaxSecondLooks) {
            // A file being written can look broken for a moment: one more look after a pause.
            std::this_thread::sleep_for(kSecondLookPause);
            Opened again = open_file(row.path, ext, folder, deep_, {});
            verdict = again.gone
                          ? checks::Result{checks::Status::Warn,
                                           could_not_check(QStringLiteral("std::system_error"))}
                          : std::move(again.verdict);
        }
        Verdict v;
        if (deep_ && ext == QLatin1String(".zip") && verdict.status == checks::Status::Ok)
            v.deep_at = now_seconds();
        v.rowid = row.rowid;
        v.path = row.path;
        v.was_ok = row.ok;
        ++result.checked;
        count_problem(found_, verdict.status);
        v.result = std::move(verdict);
        done_.push_back(std::move(v));
    }

    // Writes the verdicts gathered, like the listing's rows in long transactions (committed
    // after kTxRows rows or kTxTime); `commit` ends the open one.
    void save_opened(bool commit = false) {
        if (!done_.empty()) {
            if (!con_.in_transaction()) {
                con_.begin();
                tx_rows_ = 0;
                tx_start_ = std::chrono::steady_clock::now();
            }
            // Most opened files keep the plain "ok" the listing gave them: only their mark of
            // being opened is written, many rows per statement.
            std::vector<std::pair<std::int64_t, QString>> kept;
            for (Verdict& v : done_) {
                if (v.was_ok && v.result.status == checks::Status::Ok &&
                    v.result.reason.isEmpty() && !v.deep_at) {
                    kept.emplace_back(v.rowid, std::move(v.path));
                } else {
                    library_files::set_verdict(con_, v.rowid, v.path, v.result, v.deep_at);
                }
            }
            library_files::set_opened(con_, kept);
            tx_rows_ += done_.size();
            done_.clear();
        }
        if (con_.in_transaction() && (commit || tx_rows_ >= kTxRows ||
                                      std::chrono::steady_clock::now() - tx_start_ >= kTxTime)) {
            con_.commit();
        }
    }

    db::Connection& con_;
    const ScanOptions& options_;
    const bool deep_;
    std::map<QString, std::int64_t>& found_;

    std::int64_t gen_ = 1;
    PathTable table_;
    QStringList stored_roots_;
    VerdictList verdicts_;  // `verdict_key` of the stored verdicts `Known` counts
    std::vector<library_files::Listed> pending_;
    Lister* lister_ = nullptr;                                      // while the listing runs
    std::vector<std::pair<QString, platform::FileId>> identities_;  // unchanged rows, new identity
    std::size_t tx_rows_ = 0;
    std::chrono::steady_clock::time_point tx_start_;
    std::vector<Verdict> done_;
    QStringList unlisted_;          // folders the walks could not list
    QStringList unlisted_roots_;    // roots (as given) whose own listing failed
    QStringList live_spellings_;    // stored `root` values of the live roots
    bool stored_unopened_ = false;  // a stored row waited for the opening pass at the start
    std::vector<Todo> left_;        // rows this run's listing left for the opening pass
    QStringList left_folders_;      // their folders, as `Todo::folder` counts them

    // Shared by the walk's threads while the listing runs.
    mutable ColdVote cold_;                     // the listing's opens go to the disk
    mutable std::atomic<int> second_looks_{0};  // taken in this run, in both passes
    mutable std::atomic<int> pausing_{0};       // threads pausing for a second look
    std::atomic<bool> abandon_{false};          // the listing was dropped: opens under way end
    const core::ShouldStop stopping_ = [this] { return abandon_.load(); };
};

}  // namespace

ScanResult run_scan(db::Connection& con, const QStringList& roots, const ScanOptions& options) {
    std::map<QString, std::int64_t> own;
    PragmaFor cache(con, "cache_size", -kScanCacheKib);
    const db::BackgroundCheckpoint checkpoint(con, kScanCheckpointPages);
    Run run(con, options, options.found ? *options.found : own);
    run.start();
    QStringList library = config::get_text_list(options.settings, "library_folders");
    library += roots;
    WalkRules rules;
    rules.skip =
        quarantine_folders(library, config::get_text(options.settings, "quarantine_name",
                                                     QStringLiteral("{root} - Quarantine")));

    try {
        run.list(roots, rules);
        run.open_rows();
    } catch (const Stop&) {
        run.settle_after_stop();
        run.result.stopped = true;
    } catch (...) {
        run.abandon();
        throw;
    }
    return run.result;
}

}  // namespace scanner
