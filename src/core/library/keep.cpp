#include "core/library/keep.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>

#include "core/base/fsops.h"
#include "core/library/db.h"
#include "core/library/names.h"
#include "platform/files.h"
#include "platform/listing.h"

namespace keep {

namespace {

// ---- Times sung ------------------------------------------------------------------------------

QString path_key(const QString& path, paths::Style style) { return paths::fold(path, style); }

QString name_key(const QString& path, paths::Style style) {
    qsizetype start = path.size();
    while (start > 0 && !paths::is_separator(path[start - 1], style)) --start;
    QString name = path.mid(start);
    if (start == 0 && style == paths::Style::Windows && name.size() >= 2 &&
        name[1] == QLatin1Char(':'))
        name = name.mid(2);
    return paths::fold(name, style);
}

// What the cache compares: each database's path, time and size, and its write-ahead log's, so a
// history the host program has only written to its log so far still renews the record.
struct Stamp {
    QString path;
    double mtime = 0;
    std::int64_t size = 0;
    double wal_mtime = 0;
    std::int64_t wal_size = -1;
    bool operator==(const Stamp& o) const {
        return path == o.path && mtime == o.mtime && size == o.size && wal_mtime == o.wal_mtime &&
               wal_size == o.wal_size;
    }
};

Stamp stamp_of(const QString& path) {
    Stamp s;
    s.path = path;
    platform::Entry e;
    if (const int rc = platform::read_details(path, e); rc != 0)
        throw fsops::Error(rc, QStringLiteral("Couldn't read the details of \"%1\": %2")
                                   .arg(path, fsops::system_text(rc)));
    s.mtime = e.mtime;
    s.size = e.size;
    platform::Entry wal;
    if (platform::read_details(path + QStringLiteral("-wal"), wal) == 0) {
        s.wal_mtime = wal.mtime;
        s.wal_size = wal.size;
    }
    return s;
}

struct Cache {
    std::mutex lock;
    bool filled = false;
    std::vector<Stamp> sig;
    SungPtr val;
};

Cache& cache() {
    static Cache c;
    return c;
}

// ---- Keeper plan -----------------------------------------------------------------------------

const QRegularExpression& number_only() {
    static const QRegularExpression re(QStringLiteral("^\\d{2,6}([-_ ]\\d{1,3})?\\s*[-_]\\s"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

struct BrandWord {
    const char* word;
    const char* brand;
};
constexpr BrandWord BRAND_IN_FOLDER[] = {
    {"sound choice", "Sound Choice"},
    {"soundchoice", "Sound Choice"},
    {"sunfly", "Sunfly"},
    {"zoom", "Zoom"},
    {"chartbuster", "Chartbuster"},
    {"party tyme", "Party Tyme"},
    {"legends", "Legends"},
    {"pocket songs", "Pocket Songs"},
    {"karaoke version", "Karaoke Version"},
};

QString file_name(const QString& p) {
    qsizetype start = p.size();
    while (start > 0 && p[start - 1] != QLatin1Char('\\') && p[start - 1] != QLatin1Char('/'))
        --start;
    return p.mid(start);
}

QString name_stem(const QString& p) {
    const QString name = file_name(p);
    return name.left(name.size() - paths::extension(name).size());
}

// A library folder made absolute and tidy, and its folded prefix for the "lies inside" test.
struct Root {
    QString as_written;
    QString absolute;
    QString prefix;  // folded absolute form without trailing separators, plus one separator
    qsizetype segments = 0;
};

std::vector<Root> make_roots(const QStringList& folders, paths::Style style) {
    std::vector<Root> out;
    for (const QString& f : folders) {
        Root r;
        r.as_written = f;
        r.absolute = paths::absolute(f, style);
        QString folded = paths::fold(r.absolute, style);
        while (folded.endsWith(QLatin1Char('\\')) || folded.endsWith(QLatin1Char('/')))
            folded.chop(1);
        r.prefix = folded + paths::separator(style);
        for (const QString& part : r.absolute.split(paths::separator(style), Qt::SkipEmptyParts))
            if (!part.isEmpty()) ++r.segments;
        out.push_back(r);
    }
    return out;
}

int root_rank(const QString& path, const std::vector<Root>& roots, paths::Style style) {
    const QString folded = paths::fold(path, style);
    for (std::size_t i = 0; i < roots.size(); ++i)
        if (folded.startsWith(roots[i].prefix)) return static_cast<int>(i);
    return static_cast<int>(roots.size());
}

// The path as the user knows it: the library folder's name and the path inside it.
QString short_path(const QString& p, const std::vector<Root>& roots, paths::Style style) {
    const int rank = root_rank(p, roots, style);
    if (rank >= static_cast<int>(roots.size())) return p;
    const Root& root = roots[static_cast<std::size_t>(rank)];
    QStringList parts;
    qsizetype seen = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= p.size(); ++i) {
        if (i == p.size() || paths::is_separator(p[i], style)) {
            if (i > start) {
                if (seen >= root.segments) parts << p.mid(start, i - start);
                ++seen;
            }
            start = i + 1;
        }
    }
    QString folder = root.absolute;
    while (folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    const qsizetype cut = [&] {
        qsizetype i = folder.size();
        while (i > 0 && !paths::is_separator(folder[i - 1], style)) --i;
        return i;
    }();
    QString name = folder.mid(cut);
    const QString sep = paths::separator(style);
    if (name.isEmpty() || (style == paths::Style::Windows && cut == 0 && name.endsWith(':'))) {
        // a whole drive: shown by its own absolute form
        name = root.absolute;
        if (!name.endsWith(sep)) name += sep;
        return name + parts.join(sep);
    }
    return name + sep + parts.join(sep);
}

struct Key {
    bool missing = false;
    std::int64_t minus_sung = 0;
    std::int64_t minus_links = 0;  // a copy that links lead to stays, so no link is left dangling
    int rank = 0;
    bool number_only = false;
    int brand_rank = 0;
    bool untidy = false;
    qsizetype length = 0;
    QString lower;
    auto tie() const {
        return std::tie(missing, minus_sung, minus_links, rank, number_only, brand_rank, untidy,
                        length, lower);
    }
    bool operator<(const Key& o) const { return tie() < o.tie(); }
};

std::int64_t copy_sung(const std::vector<QString>& copy, const Sung& sung, paths::Style style) {
    std::int64_t most = 0;
    for (const QString& p : copy) most = std::max(most, times_sung(p, sung, style));
    return most;
}

bool truthy(const config::Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return false;
}

std::optional<std::int64_t> disk_size(const QString& path) {
    platform::Entry e;
    if (platform::read_details(path, e) != 0) return std::nullopt;
    return e.size;
}

}  // namespace

// ---- OutsideDb -------------------------------------------------------------------------------

namespace {

// A database in WAL mode whose log or log index is missing (a copy taken without them, or the
// host program stopped mid-show) would have SQLite create them beside it even when opened
// read-only. Such a database is read from a private copy of it and its log instead, so nothing
// new ever appears next to the host's file.
bool needs_stage(const QString& path) {
    QByteArray head;
    try {
        head = fsops::read_head(path, 20);
    } catch (const core::Error&) {
        return false;  // the open reports it
    }
    const bool wal = head.size() == 20 && head.startsWith("SQLite format 3") && head[18] == 2;
    return wal && !(QFileInfo::exists(path + QStringLiteral("-wal")) &&
                    QFileInfo::exists(path + QStringLiteral("-shm")));
}

}  // namespace

OutsideDb::OutsideDb(const QString& path, int busy_ms) {
    QString source = path;
    if (needs_stage(path)) {
        stage_ = std::make_unique<QTemporaryDir>();
        const QString copy = stage_->filePath(QStringLiteral("outside.db"));
        try {
            fsops::copy_file(path, copy, false);
            if (QFileInfo::exists(path + QStringLiteral("-wal")))
                fsops::copy_file(path + QStringLiteral("-wal"), copy + QStringLiteral("-wal"),
                                 false);
        } catch (const core::Error& e) {
            throw db::Error(SQLITE_CANTOPEN, QStringLiteral("%1: %2").arg(e.text(), path));
        }
        source = copy;
    }
    // A name that starts like a URI is given a "./" so SQLite never reads it as one, whatever
    // its build options; no other character has a meaning of its own.
    QString plain = source;
    if (plain.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        plain.prepend(QStringLiteral("./"));
    const int rc = sqlite3_open_v2(plain.toUtf8().constData(), &db_,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = QStringLiteral("%1: %2").arg(
            QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)), path);
        sqlite3_close(db_);
        db_ = nullptr;
        throw db::Error(rc, message);
    }
    sqlite3_busy_timeout(db_, busy_ms);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

OutsideDb::~OutsideDb() { sqlite3_close_v2(db_); }

void OutsideDb::each_row(const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) throw db::Error(rc, QString::fromUtf8(sqlite3_errmsg(db_)));
}

// ---- Times sung ------------------------------------------------------------------------------

QStringList host_db_paths(const config::Json& settings) {
    QStringList found;
    const QString appdata = qEnvironmentVariable("APPDATA");
    if (!appdata.isEmpty())
        found << paths::join(paths::join(appdata, QStringLiteral("VelmoraHost")),
                             QStringLiteral("velmorahost.db"));
    found << config::get_text_list(config::get_map(settings, "dupes"), "history_dbs");
    for (const QString& dir : config::singer_history_dirs()) {
        if (!platform::is_folder(dir)) continue;
        platform::Listing listing;
        if (const int rc = fsops::list_folder(dir, listing, nullptr, false); rc != 0)
            throw fsops::Error(
                rc, QStringLiteral("Couldn't list \"%1\": %2").arg(dir, fsops::system_text(rc)));
        QStringList dbs;
        for (const platform::Entry& e : listing.files)
            if (e.name.endsWith(QLatin1String(".db"), Qt::CaseInsensitive))
                dbs << platform::child_path(dir, e.name);
        std::sort(dbs.begin(), dbs.end());  // code-point order, letter case counting
        found << dbs;
    }
    QStringList out;
    std::set<QString> seen;
    for (const QString& p : found) {
        if (!seen.insert(p).second) continue;
        platform::Entry e;
        if (platform::read_details(p, e) == 0) out << p;  // an existing file (links followed)
    }
    return out;
}

QString real_file_key(const QString& path) {
    const QFileInfo info(path);
    const QString real = info.canonicalFilePath();
    return paths::fold(QDir::toNativeSeparators(real.isEmpty() ? info.absoluteFilePath() : real));
}

Sung read_sung(const QStringList& dbs, paths::Style style) {
    Sung sung;
    std::set<QString> seen;
    for (const QString& db_path : dbs) {
        if (!seen.insert(real_file_key(db_path)).second) continue;
        Counts by_path;
        Counts by_name;
        try {
            OutsideDb con(db_path, 5000);
            con.each_row("SELECT path FROM history WHERE path IS NOT NULL AND path != ''",
                         [&](sqlite3_stmt* st) {
                             if (sqlite3_column_type(st, 0) != SQLITE_TEXT) return;
                             const auto* text =
                                 reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                             const QString p = QString::fromUtf8(text, sqlite3_column_bytes(st, 0));
                             ++by_path[path_key(p, style)];
                             ++by_name[name_key(p, style)];
                         });
        } catch (const db::Error&) {
            continue;  // a database that cannot be read through adds nothing
        }
        if (sung.sources == 0) {
            sung.paths = std::move(by_path);
            sung.names = std::move(by_name);
        } else {
            for (const auto& [k, n] : by_path) sung.paths[k] = std::max(sung.paths[k], n);
            for (const auto& [k, n] : by_name) sung.names[k] = std::max(sung.names[k], n);
        }
        ++sung.sources;
    }
    sung.songs = static_cast<std::int64_t>(sung.names.size());
    return sung;
}

SungPtr load_sung(const config::Json& settings) {
    const QStringList dbs = host_db_paths(settings);
    std::vector<Stamp> sig;
    sig.reserve(static_cast<std::size_t>(dbs.size()));
    for (const QString& p : dbs) sig.push_back(stamp_of(p));
    Cache& c = cache();
    {
        const std::lock_guard<std::mutex> lock(c.lock);
        if (c.filled && c.sig == sig) return c.val;
    }
    auto fresh = std::make_shared<const Sung>(read_sung(dbs));
    const std::lock_guard<std::mutex> lock(c.lock);
    c.filled = true;
    c.sig = std::move(sig);
    c.val = fresh;
    return fresh;
}

std::int64_t times_sung(const QString& path, const Sung& sung, paths::Style style) {
    if (auto it = sung.paths.find(path_key(path, style)); it != sung.paths.end() && it->second)
        return it->second;
    auto it = sung.names.find(name_key(path, style));
    return it == sung.names.end() ? 0 : it->second;
}

// ---- Keeper plan -----------------------------------------------------------------------------

QString brand(const QString& path) {
    const names::Parsed parsed = names::parse(name_stem(path));
    if (!parsed.brand.isEmpty()) return parsed.brand;
    QString lower = path.toLower();
    lower.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const BrandWord& b : BRAND_IN_FOLDER) {
        const QString word = QString::fromLatin1(b.word);
        if (lower.contains(QLatin1Char('/') + word) || lower.contains(word + QLatin1Char('/')))
            return QString::fromLatin1(b.brand);
    }
    return QString();
}

namespace {

// What the plan goes by: the library folders, the brands in order of preference, whether copies
// in different library folders count as duplicates, the times sung and the size on disk.
struct Rules {
    std::vector<Root> roots;
    QStringList brands;
    bool across = true;
    SungPtr sung;
    SizeOnDisk stat;
    paths::Style style;
};

// A copy's own paths and the links that lead to its files: a song sung under any of them was
// sung.
std::vector<QString> copy_paths(const dupes::Group& group, std::size_t i) {
    std::vector<QString> paths = group.copies[i];
    if (i < group.links.size())
        paths.insert(paths.end(), group.links[i].begin(), group.links[i].end());
    return paths;
}

// The copies of a group that compete for one place: the whole group, or the copies whose first
// files share a folder rank.
std::vector<std::vector<std::size_t>> buckets_of(const dupes::Group& group, const Rules& rules) {
    std::vector<std::vector<std::size_t>> buckets;
    std::unordered_map<int, std::size_t> bucket_of_rank;
    for (std::size_t i = 0; i < group.copies.size(); ++i) {
        const int rank =
            rules.across ? 0 : root_rank(group.copies[i].front(), rules.roots, rules.style);
        auto [it, fresh] = bucket_of_rank.try_emplace(rank, buckets.size());
        if (fresh) buckets.emplace_back();
        buckets[it->second].push_back(i);
    }
    return buckets;
}

struct Ranked {
    Key key;
    std::size_t copy;
    std::optional<std::int64_t> bytes;  // on disk; nothing when a file is gone
};

// The copies of a bucket, the one that stays first.
std::vector<Ranked> rank_copies(const dupes::Group& group, const std::vector<std::size_t>& bucket,
                                const Rules& rules) {
    std::vector<Ranked> ranked;
    for (std::size_t i : bucket) {
        const std::vector<QString>& copy = group.copies[i];
        const QString& p = copy.front();
        Ranked r;
        r.copy = i;
        std::int64_t bytes = 0;
        bool present = true;
        for (const QString& f : copy) {
            const std::optional<std::int64_t> size = rules.stat(f);
            present = present && size.has_value();
            bytes += size.value_or(0);
        }
        if (present) r.bytes = bytes;
        r.key.missing = !present;
        r.key.minus_sung = -copy_sung(copy_paths(group, i), *rules.sung, rules.style);
        r.key.minus_links = i < group.links.size() ? -std::int64_t(group.links[i].size()) : 0;
        r.key.rank = root_rank(p, rules.roots, rules.style);
        r.key.number_only = number_only().match(file_name(p)).hasMatch();
        const QString b = brand(p);
        const qsizetype pos = rules.brands.indexOf(b);
        r.key.brand_rank = static_cast<int>(pos >= 0      ? pos
                                            : b.isEmpty() ? rules.brands.size() + 1
                                                          : rules.brands.size());
        const names::Parsed parsed = names::parse(name_stem(p));
        r.key.untidy = parsed.artist.isEmpty() || parsed.title.isEmpty();
        r.key.length = p.size();
        r.key.lower = p.toLower();
        ranked.push_back(std::move(r));
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.key < b.key; });
    return ranked;
}

// The file a copy is known by: its music, not the CD+G half of a pair.
const QString& main_file(const std::vector<QString>& copy) {
    for (const QString& f : copy)
        if (!f.endsWith(QLatin1String(".cdg"), Qt::CaseInsensitive)) return f;
    return copy.front();
}

// The plain reason why the first of `ranked` stays: "Keeping the <reason> copy: <path>", the path
// of the copy's main file.
QString keep_reason(const dupes::Group& group, const std::vector<Ranked>& ranked,
                    const Rules& rules) {
    const Ranked& kept = ranked.front();
    const QString& p = main_file(group.copies[kept.copy]);
    QStringList pieces;
    if (const std::int64_t t = copy_sung(copy_paths(group, kept.copy), *rules.sung, rules.style);
        t > 0)
        pieces << QStringLiteral("sung %1\u00d7").arg(t);
    bool other_rank = false;
    bool other_brand = false;
    bool other_number = false;
    const QString keep_brand = brand(p);
    for (std::size_t k = 1; k < ranked.size(); ++k) {
        const Key& o = ranked[k].key;
        other_rank = other_rank || o.rank != kept.key.rank;
        other_brand = other_brand || brand(main_file(group.copies[ranked[k].copy])) != keep_brand;
        other_number = other_number || o.number_only;
    }
    if (kept.key.rank == 0 && other_rank) pieces << QStringLiteral("main folder");
    if (!keep_brand.isEmpty() && other_brand) pieces << keep_brand + QStringLiteral(" name");
    if (pieces.isEmpty() && other_number)
        pieces << QStringLiteral("has artist and title in the name");
    const QString reason =
        pieces.isEmpty() ? QStringLiteral("shorter path") : pieces.join(QStringLiteral(" + "));
    return QStringLiteral("Keeping the ") + reason + QStringLiteral(" copy: ") +
           short_path(p, rules.roots, rules.style);
}

// Puts the files of every copy of `ranked` after the first into `out` for removal, with `why`,
// except a copy that was sung.
void offer_others(const dupes::Group& group, const std::vector<Ranked>& ranked, const QString& why,
                  const Rules& rules, Plan& out) {
    const std::vector<QString>& keep_copy = group.copies[ranked.front().copy];
    for (std::size_t k = 1; k < ranked.size(); ++k) {
        const std::vector<QString>& copy = group.copies[ranked[k].copy];
        if (copy_sung(copy_paths(group, ranked[k].copy), *rules.sung, rules.style) > 0) {
            ++out.protected_copies;
            continue;
        }
        const int rank = ranked[k].key.rank;
        const QString root = rank < static_cast<int>(rules.roots.size())
                                 ? rules.roots[static_cast<std::size_t>(rank)].as_written
                                 : paths::parent(copy.front(), rules.style);
        for (const QString& f : copy) {
            out.remove.push_back({f, why, root});
            out.kept.push_back(keep_copy);
        }
    }
}

}  // namespace

Plan plan(const std::vector<dupes::Group>& groups, const config::Json& settings, SungPtr sung,
          paths::Style style, const SizeOnDisk& size_on_disk) {
    Rules rules;
    rules.style = style;
    rules.roots = make_roots(config::get_text_list(settings, "library_folders"), style);
    const config::Json& dupes_map = config::get_map(settings, "dupes");
    rules.brands = dupes_map.contains("brand_order")
                       ? config::get_text_list(dupes_map, "brand_order")
                       : DEFAULT_BRANDS;
    rules.across = !dupes_map.contains("across_folders") || truthy(dupes_map["across_folders"]);
    rules.sung = sung ? std::move(sung) : load_sung(settings);
    rules.stat = size_on_disk ? size_on_disk : SizeOnDisk(disk_size);

    Plan out;
    for (const dupes::Group& given : groups) {
        for (const auto& copy : given.copies)
            if (copy.empty())
                throw std::invalid_argument("A duplicate group holds a copy without files.");
        // Two paths of one file (a link, a hard link) are one copy, never an extra copy of each
        // other, however the group was made.
        dupes::Group group = given;
        if (!dupes::one_copy_per_file(group)) continue;
        for (const std::vector<std::size_t>& bucket : buckets_of(group, rules)) {
            if (bucket.size() < 2) continue;
            const std::vector<Ranked> ranked = rank_copies(group, bucket, rules);
            const Ranked& kept = ranked.front();
            // The others go only when the copy that stays is there, whole, with the group's size.
            if (!kept.bytes || *kept.bytes != group.bytes) continue;
            offer_others(group, ranked, keep_reason(group, ranked, rules), rules, out);
        }
    }
    return out;
}

}  // namespace keep
