/*
 * Reads and writes the `files` table, which has one row per library file keyed by its path, along
 * with the per-folder scan totals in `meta` and the rows parked in `rows_aside`. Bulk scans pack
 * each row into a `Listed` and write groups of them through multi-row upserts, while later steps
 * update single columns such as verdict, names, digest or path. The update functions report
 * through their return value whether a row matched, so a row that has gone is an ordinary outcome.
 * Cached statements are shared through the connection, so the readers reset them before returning.
 * Rows leave either by deletion or by being copied to `rows_aside` first, from where `put_back`
 * restores them.
 */
#include "core/library/library_files.h"

#include <algorithm>
#include <vector>

#include <sqlite3.h>

#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/library/db.h"

namespace library_files {

namespace {

void bind_optional(db::Statement& st, int i, const std::optional<double>& v) {
    if (v) {
        st.bind(i, *v);
    } else {
        // SQLite keeps bound values when a statement is reset, so an absent value is bound as NULL
        // explicitly rather than skipped; otherwise a reused statement could write the previous
        // row's number.
        st.bind_null(i);
    }
}

// Binds a file's identity as ?`at` (device or volume) and ?`at`+1 (inode or file index), both
// NULL when it is not known. The unsigned numbers are stored as the signed ones of the same bits.
void bind_identity(db::Statement& st, int at, const platform::FileId& id) {
    // An unknown identity clears both columns. `read` mirrors this by testing the second column
    // for NULL to decide whether a row has an identity at all.
    if (!id.known()) {
        st.bind_null(at);
        st.bind_null(at + 1);
        return;
    }
    // The casts keep all 64 bits: an index above the signed maximum is stored as a negative
    // number, and `read` casts it back to the same unsigned value.
    st.bind(at, static_cast<std::int64_t>(id.volume));
    st.bind(at + 1, static_cast<std::int64_t>(id.index));
}

// Binds the columns the listing knows, path to opened as ?1..?16 and the identity as ?18 and
// ?19 (hash is not among them), each number `base` higher.
db::Statement& bind_listed(db::Statement& st, const Row& r, int base = 0) {
    st.bind(base + 1, r.path).bind(base + 2, r.root).bind(base + 3, r.folder);
    st.bind(base + 4, r.name).bind(base + 5, r.ext);
    st.bind(base + 6, r.size).bind(base + 7, r.mtime);
    st.bind(base + 8, r.names.artist).bind(base + 9, r.names.title);
    st.bind(base + 10, r.names.discid).bind(base + 11, r.names.brand);
    st.bind(base + 12, checks::status_text(r.status)).bind(base + 13, r.reason);
    st.bind(base + 14, r.seen);
    bind_optional(st, base + 15, r.deep_at);
    st.bind(base + 16, r.opened ? 1 : 0);
    bind_identity(st, base + 18, r.id);
    return st;
}

// The parameters one row of `upsert` takes (?17 is left unused).
constexpr int kListedParameters = 19;

// The hash sits between brand and status in this list, so `upsert_values` has to produce its
// values in exactly this order, with the NULL in twelfth place.
const QString kUpsertColumns = QStringLiteral(
    "INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, title, discid, "
    "brand, hash, status, reason, seen, deep_at, opened, dev, ino) VALUES ");
// A file counts as unchanged when both size and mtime match the stored row. Its hash then
// survives, and so does its deep_at unless the new row brings one. If the size stays 100 but the
// mtime differs, the hash becomes NULL. The `files.` values in these expressions are those from
// before the update, so assigning size and mtime first does not disturb the tests. Root, folder,
// name and ext keep their stored values on a conflict.
const QString kUpsertConflict = QStringLiteral(
    " ON CONFLICT(path) DO UPDATE SET size=excluded.size, mtime=excluded.mtime, "
    "dev=excluded.dev, ino=excluded.ino, "
    "artist=excluded.artist, title=excluded.title, discid=excluded.discid, "
    "brand=excluded.brand, "
    "hash=CASE WHEN files.size=excluded.size AND files.mtime=excluded.mtime THEN files.hash "
    "ELSE NULL END, status=excluded.status, reason=excluded.reason, seen=excluded.seen, "
    "opened=excluded.opened, deep_at=CASE WHEN excluded.deep_at IS NOT NULL THEN "
    "excluded.deep_at WHEN files.size=excluded.size AND files.mtime=excluded.mtime THEN "
    "files.deep_at ELSE NULL END");

// The values of one row of `upsert`, its parameters numbered from `base` + 1.
QString upsert_values(int base) {
    // With `base` 19, the second row of a statement, this gives ?20 to ?30, a literal NULL, ?31 to
    // ?35, then ?37 and ?38. Number 36 is the second row's counterpart of the unused ?17.
    QString v = QStringLiteral("(");
    for (int i = 1; i <= 11; ++i) v += QStringLiteral("?%1,").arg(base + i);
    v += QStringLiteral("NULL");
    for (const int i : {12, 13, 14, 15, 16, 18, 19}) v += QStringLiteral(",?%1").arg(base + i);
    return v + QLatin1Char(')');
}

// `upsert` of `rows` rows in one statement.
QString upsert_sql(std::size_t rows) {
    QString sql = kUpsertColumns;
    for (std::size_t k = 0; k < rows; ++k) {
        if (k) sql += QLatin1Char(',');
        // The step between rows must equal the one `upsert_all` uses when binding, or the values
        // of one row would land in the columns of another.
        sql += upsert_values(int(k) * kListedParameters);
    }
    return sql + kUpsertConflict;
}

}  // namespace

// Gives nullopt when the path has no row. Columns that may be NULL are tested before they are
// read, so that "no hash" and "no deep check" stay distinct from an empty text or a zero.
std::optional<Row> read(db::Connection& con, const QString& path) {
    db::Statement& st = con.cached(QStringLiteral(
        "SELECT path, root, folder, name, ext, size, mtime, artist, title, discid, brand, hash, "
        "status, reason, seen, deep_at, opened, dev, ino FROM files WHERE path=?"));
    st.bind(1, path);
    if (!st.step()) {
        // The statement is reset on this exit too: left unreset, a cached statement can keep its
        // read open on the connection.
        st.reset();
        return std::nullopt;
    }
    Row r;
    r.path = st.text(0);
    r.root = st.text(1);
    r.folder = st.text(2);
    r.name = st.text(3);
    r.ext = st.text(4);
    r.size = st.int64(5);
    r.mtime = st.real(6);
    // Filled by position, so the order of the selected columns (artist, title, discid, brand) has
    // to match the order of the members.
    r.names = {st.text(7), st.text(8), st.text(9), st.text(10)};
    if (!st.is_null(11)) r.hash = st.text(11);
    r.status = checks::status_from_text(st.text(12));
    r.reason = st.text(13);
    r.seen = st.int64(14);
    if (!st.is_null(15)) r.deep_at = st.real(15);
    // A row with NULL here counts as opened, which agrees with `count_unopened`, where `opened=0`
    // does not match NULL.
    r.opened = st.is_null(16) || st.int64(16) != 0;
    // The file index decides whether there is an identity. A row with an index but no device gets
    // volume 0 rather than losing its identity.
    if (!st.is_null(18))
        r.id = {static_cast<std::uint64_t>(st.is_null(17) ? 0 : st.int64(17)),
                static_cast<std::uint64_t>(st.int64(18))};
    st.reset();
    return r;
}

// Tells two cases apart: nullopt means the path has no row, while a row without a stored artist or
// title yields a null QString in that place.
std::optional<Credit> credit(db::Connection& con, const QString& path) {
    db::Statement& st = con.cached(QStringLiteral("SELECT artist, title FROM files WHERE path=?"));
    st.bind(1, path);
    if (!st.step()) {
        st.reset();
        return std::nullopt;
    }
    Credit c{st.is_null(0) ? QString() : st.text(0), st.is_null(1) ? QString() : st.text(1)};
    st.reset();
    return c;
}

bool has(db::Connection& con, const QString& path) {
    db::Statement& st = con.cached(QStringLiteral("SELECT 1 FROM files WHERE path=?"));
    st.bind(1, path);
    const bool found = st.step();
    st.reset();
    return found;
}

// A missing row gives nullopt, so a stored size of 0 can still be told from a path that is not in
// the table.
std::optional<std::int64_t> size_of(db::Connection& con, const QString& path) {
    db::Statement& st = con.cached(QStringLiteral("SELECT size FROM files WHERE path=?"));
    st.bind(1, path);
    std::optional<std::int64_t> size;
    if (st.step()) size = st.int64(0);
    st.reset();
    return size;
}

std::int64_t count_unopened(db::Connection& con) {
    db::Statement& st = con.cached(QStringLiteral("SELECT COUNT(*) FROM files WHERE opened=0"));
    const std::int64_t n = st.step() ? st.int64(0) : 0;
    st.reset();
    return n;
}

// LIMIT 1 ends the search at the first row with a hash; no count of them is made.
bool any_digest(db::Connection& con) {
    db::Statement& st =
        con.cached(QStringLiteral("SELECT 1 FROM files WHERE hash IS NOT NULL LIMIT 1"));
    const bool any = st.step();
    st.reset();
    return any;
}

// The stored extension is lower-cased for the comparison but `exts` is not, so callers must pass
// lower-case extensions: ".MP3" in the list would match nothing.
QStringList paths_with_ext(db::Connection& con, const QStringList& exts, bool skip_broken) {
    QStringList found;
    if (exts.isEmpty()) return found;
    QStringList marks;
    for (qsizetype i = 0; i < exts.size(); ++i) marks << QStringLiteral("?");
    // The text changes with the number of extensions, so this statement is prepared for the one
    // call instead of joining the connection's cached ones. Three extensions give `IN (?,?,?)`,
    // bound as 1 to 3.
    db::Statement st =
        con.prepare(QStringLiteral("SELECT path FROM files WHERE lower(ext) IN (") +
                    marks.join(QLatin1Char(',')) + QStringLiteral(")") +
                    (skip_broken ? QStringLiteral(" AND status != 'broken'") : QString()) +
                    QStringLiteral(" ORDER BY path"));
    for (qsizetype i = 0; i < exts.size(); ++i) st.bind(static_cast<int>(i + 1), exts[i]);
    while (st.step()) found << st.text(0);
    return found;
}

// Ignores `row.hash`: a new row starts with a NULL hash, and an existing one keeps or loses its
// hash by the conflict rule. `replace` is the function that writes the hash it is given.
void upsert(db::Connection& con, const Row& row) {
    static const QString sql = upsert_sql(1);
    bind_listed(con.cached(sql), row).run();
}

namespace {

// Appends UTF-8 without measuring it first: room is made for three bytes per UTF-16 unit, the
// worst case, and the array is then cut to what was written. A surrogate pair needs four bytes for
// its two units, so it fits in the six set aside.
void put_text(QByteArray& out, const QString& text) {
    const qsizetype at = out.size();
    out.resize(at + 3 * text.size());
    char* const begin = out.data() + at;
    out.resize(at + (text::put_utf8(begin, text) - begin));
}

}  // namespace

// Packs the row's eleven texts into one UTF-8 block, with `ends_[i]` holding where text i stops. A
// path of 8 bytes followed by a root of 2 gives ends of 8 and 10, so the root is the bytes from 8
// to 10. The hash is not carried, as the upsert does not write it.
Listed::Listed(const Row& row)
    : size_(row.size),
      mtime_(row.mtime),
      seen_(row.seen),
      deep_at_(row.deep_at),
      opened_(row.opened),
      id_(row.id) {
    // This order is shared with `kTextParameter` in `upsert_all`, which maps each place to its
    // column; change one and the other must follow. The null pointer marks the place of the
    // status, whose text comes from `checks::status_text` instead of a member of the row.
    const QString* const texts[kTexts] = {&row.path,        &row.root,         &row.folder,
                                          &row.name,        &row.ext,          &row.names.artist,
                                          &row.names.title, &row.names.discid, &row.names.brand,
                                          nullptr,          &row.reason};
    std::size_t need = 6;  // the status
    for (const QString* t : texts) need += t ? 3 * std::size_t(t->size()) : 0;
    // Put together in a buffer of the thread's own, then copied once at its exact size: the
    // row is held until it is written, so it keeps no room to spare.
    thread_local std::vector<char> scratch;
    // The scratch buffer grows and is not shrunk here, so after the longest row so far a thread
    // fills it without allocating again.
    if (scratch.size() < need) scratch.resize(need);
    char* const begin = scratch.data();
    char* out = begin;
    for (int i = 0; i < kTexts; ++i) {
        out = text::put_utf8(out, texts[i] ? *texts[i] : checks::status_text(row.status));
        ends_[i] = std::uint32_t(out - begin);
    }
    text_ = QByteArray(begin, qsizetype(out - begin));
}

// Swaps the path, which is the first text in the block, and moves the other ten along behind it.
// The folder, name and extension texts are not derived again from the new path.
void Listed::set_path(const QString& path) {
    QByteArray text;
    put_text(text, path);
    // Taken before the remaining texts are appended, while `text` holds just the new path. If the
    // path grows from 8 to 11 bytes the shift is 3, and ends of 8 and 10 become 11 and 13. The
    // type is signed because a shorter path gives a negative shift.
    const auto shift = std::int64_t(text.size()) - std::int64_t(ends_[0]);
    text.append(text_.constData() + ends_[0], text_.size() - qsizetype(ends_[0]));
    text_ = std::move(text);
    for (std::uint32_t& end : ends_) end = std::uint32_t(std::int64_t(end) + shift);
}

void upsert_all(db::Connection& con, const std::vector<Row>& rows) {
    std::vector<Listed> listed;
    listed.reserve(rows.size());
    for (const Row& r : rows) listed.emplace_back(r);
    upsert_all(con, listed);
}

// Writes the rows in order, in groups that each run as one statement; 100 rows go as 64, 32 and 4.
// No transaction is opened here, so without one from the caller, groups written before an error
// stay written.
void upsert_all(db::Connection& con, const std::vector<Listed>& rows) {
    // Rows one statement writes; fewer take the largest power of two that fits, so a handful of
    // statement texts are kept prepared.
    constexpr std::size_t kRows = 64;
    // Must equal the number of texts built below, one per power of two up to `kRows`. Doubling
    // `kRows` means adding one here, since this also sizes the array of statements.
    constexpr std::size_t kTextCount = 7;  // 1, 2, 4, 8, 16, 32 and 64 rows
    static const std::vector<QString> texts = [] {
        std::vector<QString> out;
        for (std::size_t n = 1; n <= kRows; n *= 2) out.push_back(upsert_sql(n));
        return out;
    }();
    // Each statement is looked up once per call, not once per run of it: its text is long.
    db::Statement* statements[kTextCount] = {};
    // The column each text of a Listed goes to (?17 is the hash, never written here).
    static constexpr int kTextParameter[Listed::kTexts] = {1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13};
    for (std::size_t i = 0; i < rows.size();) {
        const std::size_t n = db::rows_per_statement(rows.size() - i, kRows);
        // The base-two logarithm of `n`, used as the index of the statement: 16 rows give 4. This
        // relies on `n` being a power of two. For any other count the text found would have more
        // rows than are bound.
        std::size_t text = 0;
        while ((std::size_t(1) << text) < n) ++text;
        if (!statements[text]) statements[text] = &con.cached(texts[text]);
        db::Statement& st = *statements[text];
        sqlite3_stmt* const handle = st.handle();
        for (std::size_t k = 0; k < n; ++k) {
            const Listed& r = rows[i + k];
            const int base = int(k) * kListedParameters;
            // Start of the current text. Each text ends where the next begins, so the length is
            // the difference of two neighbouring ends. An empty text has length 0 but a valid
            // pointer, and so is stored as '' and not as NULL.
            std::uint32_t from = 0;
            for (int t = 0; t < Listed::kTexts; ++t) {
                // The bytes stay in place until the statement has run: bound without a copy.
                const int rc = sqlite3_bind_text64(handle, base + kTextParameter[t],
                                                   r.text_.constData() + from, r.ends_[t] - from,
                                                   SQLITE_STATIC, SQLITE_UTF8);
                // These binds go straight to SQLite, past the wrapper's `bind`, so the result code
                // has to be checked and turned into the database error here.
                if (rc != SQLITE_OK) {
                    throw db::Error(rc, QString::fromUtf8(sqlite3_errstr(rc)));
                }
                from = r.ends_[t];
            }
            st.bind(base + 6, r.size_).bind(base + 7, r.mtime_);
            st.bind(base + 14, r.seen_);
            bind_optional(st, base + 15, r.deep_at_);
            st.bind(base + 16, r.opened_ ? 1 : 0);
            bind_identity(st, base + 18, r.id_);
        }
        st.run();
        i += n;
    }
}

// Unlike `upsert`, takes every column from `row`, including the hash and an absent deep_at, and
// keeps nothing of a row already at that path. OR REPLACE deletes that row and inserts a new one,
// so the rowid can change, and a rowid held from before may no longer find the file.
void replace(db::Connection& con, const Row& row) {
    // The hash's ?17 stands in the middle of the list because the columns are in table order,
    // while the numbers 1 to 16, 18 and 19 are fixed by `bind_listed`.
    static const QString sql = QStringLiteral(
        "INSERT OR REPLACE INTO files(path, root, folder, name, ext, size, mtime, artist, title, "
        "discid, brand, hash, status, reason, seen, deep_at, opened, dev, ino) "
        "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?17,?12,?13,?14,?15,?16,?18,?19)");
    db::Statement& st = bind_listed(con.cached(sql), row);
    if (row.hash) {
        st.bind(17, *row.hash);
    } else {
        st.bind_null(17);
    }
    st.run();
}

// An identity that is not known overwrites a stored one with NULLs. False means that no row has
// this path.
bool set_identity(db::Connection& con, const QString& path, const platform::FileId& id) {
    db::Statement& st = con.cached(QStringLiteral("UPDATE files SET dev=?1, ino=?2 WHERE path=?3"));
    bind_identity(st, 1, id);
    return st.bind(3, path).run() > 0;
}

// Rowid and path must both match. SQLite can give a deleted row's number to a new row, and a file
// may have been renamed since it was listed; in either case nothing is written and the result is
// false.
bool set_verdict(db::Connection& con, std::int64_t rowid, const QString& path,
                 const checks::Result& verdict, std::optional<double> deep_at) {
    if (verdict.status == checks::Status::Ok && verdict.reason.isEmpty()) {
        // Most opened files keep the "ok" the listing gave them: the status and its index are
        // then left as they are.
        db::Statement& same =
            con.cached(QStringLiteral("UPDATE files SET opened=1, deep_at=COALESCE(?1, deep_at) "
                                      "WHERE rowid=?2 AND path=?3 AND status='ok' AND reason=''"));
        // A NULL here makes COALESCE keep the stored time, so a check that was not a deep one does
        // not erase the record of an earlier deep one.
        bind_optional(same, 1, deep_at);
        // No match does not yet mean the row is gone: it may hold another status or a reason,
        // which the general update below then replaces with the new verdict.
        if (same.bind(2, rowid).bind(3, path).run() > 0) return true;
    }
    db::Statement& st = con.cached(
        QStringLiteral("UPDATE files SET status=?1, reason=?2, opened=1, deep_at=COALESCE(?3, "
                       "deep_at) WHERE rowid=?4 AND path=?5"));
    st.bind(1, checks::status_text(verdict.status)).bind(2, verdict.reason);
    bind_optional(st, 3, deep_at);
    return st.bind(4, rowid).bind(5, path).run() > 0;
}

// Marks rows as opened where the status is "ok" and the reason empty; rows with another verdict
// are left alone and are not counted. The result is the number of rows changed, which can
// therefore be less than `rows.size()`.
std::int64_t set_opened(db::Connection& con,
                        const std::vector<std::pair<std::int64_t, QString>>& rows) {
    // Rows go in groups through one statement: its fixed costs are paid once per group.
    constexpr std::size_t kGroup = 64;
    static const QString grouped = [] {
        // SQLite names the columns of a VALUES list column1 and column2, which the WHERE clause
        // uses as rowid and path. Entry i takes parameters 2i+1 and 2i+2, so entry 1 is written as
        // `,(?3,?4)`.
        QString sql = QStringLiteral("UPDATE files SET opened=1 FROM (VALUES ");
        for (std::size_t i = 0; i < kGroup; ++i) {
            sql += QStringLiteral("%1(?%2,?%3)")
                       .arg(i ? QStringLiteral(",") : QString())
                       .arg(2 * i + 1)
                       .arg(2 * i + 2);
        }
        return sql + QStringLiteral(
                         ") AS v WHERE files.rowid=v.column1 AND files.path=v.column2 AND "
                         "files.status='ok' AND files.reason=''");
    }();
    std::int64_t marked = 0;
    std::size_t i = 0;
    // The grouped statement has a fixed 128 parameters, so it is run for full groups and the rest
    // go one by one: 150 rows make two groups and 22 single updates.
    for (; i + kGroup <= rows.size(); i += kGroup) {
        db::Statement& st = con.cached(grouped);
        for (std::size_t j = 0; j < kGroup; ++j) {
            st.bind(int(2 * j + 1), rows[i + j].first).bind(int(2 * j + 2), rows[i + j].second);
        }
        marked += st.run();
    }
    for (; i < rows.size(); ++i) {
        marked += con.cached(QStringLiteral("UPDATE files SET opened=1 WHERE rowid=?1 AND "
                                            "path=?2 AND status='ok' AND reason=''"))
                      .bind(1, rows[i].first)
                      .bind(2, rows[i].second)
                      .run();
    }
    return marked;
}

// Changes the verdict alone; unlike `set_verdict` it leaves `opened` and `deep_at` as they are.
bool set_status(db::Connection& con, const QString& path, const checks::Result& verdict) {
    return con.cached(QStringLiteral("UPDATE files SET status=?, reason=? WHERE path=?"))
               .bind(1, checks::status_text(verdict.status))
               .bind(2, verdict.reason)
               .bind(3, path)
               .run() > 0;
}

// Writes all four names as given, so an empty disc id or brand clears the stored one.
// `change_path` and `take_path` keep the stored one in that case.
bool set_names(db::Connection& con, const QString& path, const names::Parsed& names) {
    return con.cached(QStringLiteral(
                          "UPDATE files SET artist=?, title=?, discid=?, brand=? WHERE path=?"))
               .bind(1, names.artist)
               .bind(2, names.title)
               .bind(3, names.discid)
               .bind(4, names.brand)
               .bind(5, path)
               .run() > 0;
}

// Size and mtime are those the hash was computed for. If the row has taken on other values
// meanwhile, nothing matches and the result is false, so a digest of old contents is not attached
// to the new ones.
bool set_digest(db::Connection& con, const QString& path, std::int64_t size, double mtime,
                const QString& hash) {
    return con.cached(QStringLiteral("UPDATE files SET hash=? WHERE path=? AND size=? AND mtime=?"))
               .bind(1, hash)
               .bind(2, path)
               .bind(3, size)
               .bind(4, mtime)
               .run() > 0;
}

namespace {

// Whether `a` and `b` lie in one folder: told from the text before their last separators when
// that is the same, else from their parents.
bool same_folder(const QString& a, const QString& b) {
    const auto last_separator = [](const QString& p) {
        for (qsizetype i = p.size(); i-- > 0;)
            if (p[i] == QLatin1Char('/') || p[i] == QLatin1Char('\\')) return i;
        return qsizetype(-1);
    };
    const qsizetype i = last_separator(a);
    // For "/m/a.mp3" and "/m/b.mp3" both separators are at 2 and the text before them is equal,
    // which settles it without building two parent strings. A difference in the text is not yet an
    // answer, so that case goes on to the parents.
    if (i >= 0 && i == last_separator(b) && QStringView(a).left(i) == QStringView(b).left(i))
        return true;
    return paths::parent(a) == paths::parent(b);
}

// The update of `change_path` (`replace`: `take_path`), one statement text of each kind kept
// prepared on the connection.
bool repoint(db::Connection& con, const QString& from, const QString& to,
             const names::Parsed& names, bool replace) {
    // ?1 path, ?2 name, ?3 extension, ?4 the old path, ?5..?8 the names, ?9 the folder.
    const auto sql = [](bool or_replace, bool moved) {
        // An empty new disc id or brand keeps the stored one, whereas artist and title are
        // overwritten even by empty texts. Columns not named here, such as root, size and hash,
        // stay with the row.
        return QStringLiteral("UPDATE ") +
               (or_replace ? QStringLiteral("OR REPLACE ") : QString()) +
               QStringLiteral("files SET path=?1, name=?2, ext=?3, ") +
               (moved ? QStringLiteral("folder=?9, ") : QString()) +
               QStringLiteral(
                   "artist=?5, title=?6, discid=CASE WHEN ?7='' THEN discid ELSE ?7 END, "
                   "brand=CASE WHEN ?8='' THEN brand ELSE ?8 END WHERE path=?4");
    };
    // Indexed first by whether a row at the target gives way, then by whether the folder changes.
    static const QString texts[2][2] = {{sql(false, false), sql(false, true)},
                                        {sql(true, false), sql(true, true)}};
    const QString name = paths::name(to);
    // A rename within its folder leaves the folder index untouched.
    const bool moved = !same_folder(from, to);
    db::Statement& st = con.cached(texts[replace ? 1 : 0][moved ? 1 : 0]);
    st.bind(1, to).bind(2, name).bind(3, paths::extension(name).toLower()).bind(4, from);
    st.bind(5, names.artist).bind(6, names.title).bind(7, names.discid).bind(8, names.brand);
    // Parameter 9 exists just in the two texts that set the folder; binding it to the others would
    // be out of range.
    if (moved) st.bind(9, paths::parent(to));
    return st.run() > 0;
}

}  // namespace

// Paths are unique in the table, so this update cannot go through while another row holds `to`;
// `take_path` is the variant for that case.
bool change_path(db::Connection& con, const QString& from, const QString& to,
                 const names::Parsed& names) {
    return repoint(con, from, to, names, false);
}

// A row already stored under `to` is deleted by OR REPLACE and the moved row takes its place.
bool take_path(db::Connection& con, const QString& from, const QString& to,
               const names::Parsed& names) {
    return repoint(con, from, to, names, true);
}

// For a file whose contents are taken as changed: the hash and the time of the deep check are
// cleared even if size and mtime happen to equal the stored ones. The status and reason are not
// touched.
bool refresh(db::Connection& con, const QString& path, std::int64_t size, double mtime,
             const platform::FileId& id) {
    db::Statement& st =
        con.cached(QStringLiteral("UPDATE files SET size=?1, mtime=?2, dev=?3, ino=?4, hash=NULL, "
                                  "deep_at=NULL WHERE path=?5"));
    st.bind(1, size).bind(2, mtime);
    bind_identity(st, 3, id);
    return st.bind(5, path).run() > 0;
}

namespace {
// The `meta` key of a library folder's scan total is this prefix and the folder.
const QString kTotalPrefix = QStringLiteral("total:");
}  // namespace

// A folder without a stored total, or with a text that is no number, gives 0.
std::int64_t stored_total(db::Connection& con, const QString& root) {
    return db::get_meta(con, kTotalPrefix + root).value_or(QString()).toLongLong();
}

void store_total(db::Connection& con, const QString& root, std::int64_t files) {
    db::set_meta(con, kTotalPrefix + root, files);
}

// Finds the library folder a path belongs to. A row from the same folder answers first; failing
// that, the folders with a stored scan total are searched for one that contains the path. The
// result is nullopt when neither knows it.
std::optional<QString> root_for(db::Connection& con, const QString& path, paths::Style style) {
    {
        db::Statement& st =
            con.cached(QStringLiteral("SELECT root FROM files WHERE folder=? LIMIT 1"));
        st.bind(1, paths::parent(path, style));
        std::optional<QString> root;
        if (st.step() && !st.is_null(0)) root = st.text(0);
        st.reset();
        if (root && !root->isEmpty()) return root;
    }
    std::optional<QString> best;
    db::Statement st =
        con.prepare(QStringLiteral("SELECT k FROM meta WHERE substr(k, 1, ?1) = ?2"));
    // The prefix has 6 characters, so a key matches when its first 6 equal it, and `mid(6)` leaves
    // the folder: "total:/music" gives "/music".
    st.bind(1, std::int64_t{kTotalPrefix.size()}).bind(2, kTotalPrefix);
    while (st.step()) {
        const QString root = st.text(0).mid(kTotalPrefix.size());
        if (root.isEmpty() || !paths::is_under(path, root, style) || paths::same(path, root, style))
            continue;
        // With nested folders the longest, innermost one wins: for "/music/live/x.mp3",
        // "/music/live" is preferred to "/music".
        if (!best || root.size() > best->size()) best = root;
    }
    return best;
}

bool remove(db::Connection& con, const QString& path) {
    return con.cached(QStringLiteral("DELETE FROM files WHERE path=?")).bind(1, path).run() > 0;
}

namespace {
// Used for both sides of the copies to and from `rows_aside`, so the columns pair up by position.
// A column left out here is lost when a row is set aside and put back. The separator must stay ",
// " because `remove_and_set_aside` splits the list on it.
const QString kRowColumns = QStringLiteral(
    "path, root, folder, name, ext, size, mtime, artist, title, discid, brand, hash, status, "
    "reason, seen, deep_at, opened, dev, ino");
}  // namespace

// Copies the row under `key` and then deletes it; in the other order there would be nothing left
// to copy. When the path has no row, false is returned and nothing changes.
bool set_aside(db::Connection& con, const QString& path, std::int64_t key) {
    static const QString keep = QStringLiteral("INSERT OR REPLACE INTO rows_aside(move, ") +
                                kRowColumns + QStringLiteral(") SELECT ?1, ") + kRowColumns +
                                QStringLiteral(" FROM files WHERE path=?2");
    if (con.cached(keep).bind(1, key).bind(2, path).run() == 0) return false;
    remove(con, path);
    return true;
}

namespace {

// Rows handled by one statement of `remove_and_set_aside` at the most.
constexpr std::size_t kChunk = 64;

std::size_t chunk_of(std::size_t left) { return db::rows_per_statement(left, kChunk); }

// "?,?,…": `n` placeholders.
QString marks(std::size_t n) {
    QString out;
    out.reserve(qsizetype(2 * n));
    for (std::size_t i = 0; i < n; ++i) out += i ? QStringLiteral(",?") : QStringLiteral("?");
    return out;
}

// "(?,?),(?,?)…": `n` rows of two placeholders.
QString pairs(std::size_t n) {
    QString out;
    out.reserve(qsizetype(6 * n));
    for (std::size_t i = 0; i < n; ++i)
        out += i ? QStringLiteral(",(?,?)") : QStringLiteral("(?,?)");
    return out;
}

// Deletes in chunks whose sizes repeat, so few distinct statement texts are needed. Paths without
// a row match nothing and do no harm.
void remove_many(db::Connection& con, const QStringList& paths) {
    for (qsizetype i = 0; i < paths.size();) {
        const std::size_t n = chunk_of(std::size_t(paths.size() - i));
        db::Statement& st = con.cached(QStringLiteral("DELETE FROM files WHERE path IN (") +
                                       marks(n) + QLatin1Char(')'));
        for (std::size_t k = 0; k < n; ++k) st.bind(int(k) + 1, paths[i + qsizetype(k)]);
        st.run();
        i += qsizetype(n);
    }
}

}  // namespace

// Bulk form of `remove` and `set_aside`. The `drop` paths are deleted first, so a path that is
// also in `aside` would be gone before it could be copied: the two lists must not overlap.
void remove_and_set_aside(db::Connection& con, const QStringList& drop,
                          const std::vector<std::pair<QString, std::int64_t>>& aside) {
    remove_many(con, drop);
    if (aside.empty()) return;
    static const QString columns_of_f = [] {
        QString out;
        for (const QString& c : kRowColumns.split(QStringLiteral(", "))) {
            if (!out.isEmpty()) out += QStringLiteral(", ");
            // Prefixes each name with the alias of the joined table, so `path` becomes `f.path`
            // and cannot be confused with a column of the VALUES list.
            out += QStringLiteral("f.") + c;
        }
        return out;
    }();
    QStringList gone;
    gone.reserve(qsizetype(aside.size()));
    for (std::size_t i = 0; i < aside.size();) {
        const std::size_t n = chunk_of(aside.size() - i);
        db::Statement& st = con.cached(QStringLiteral("INSERT OR REPLACE INTO rows_aside(move, ") +
                                       kRowColumns + QStringLiteral(") SELECT v.column1, ") +
                                       columns_of_f + QStringLiteral(" FROM (VALUES ") + pairs(n) +
                                       QStringLiteral(") AS v JOIN files f ON f.path = v.column2"));
        for (std::size_t k = 0; k < n; ++k) {
            // The pair holds the path first and the key second, but the VALUES list wants the key
            // in column1 and the path in column2, hence the crossed order.
            st.bind(int(2 * k) + 1, aside[i + k].second);
            st.bind(int(2 * k) + 2, aside[i + k].first);
            gone.append(aside[i + k].first);
        }
        st.run();
        i += n;
    }
    // Deletion waits until all the copies are made. A path that had no row was skipped by the join
    // and is skipped here as well.
    remove_many(con, gone);
}

// False means that nothing was kept under this key and path, or that the path has a row again;
// that newer row wins.
bool put_back(db::Connection& con, std::int64_t key, const QString& path) {
    static const QString back = QStringLiteral("INSERT INTO files(") + kRowColumns +
                                QStringLiteral(") SELECT ") + kRowColumns +
                                QStringLiteral(
                                    " FROM rows_aside WHERE move=?1 AND path=?2 "
                                    "ON CONFLICT(path) DO NOTHING");
    const bool back_in = con.cached(back).bind(1, key).bind(2, path).run() > 0;
    // Runs whether or not the row went back in, and drops everything kept under the key, so a
    // second call with the same key finds nothing.
    forget_aside(con, key);
    return back_in;
}

void forget_aside(db::Connection& con, std::int64_t key) {
    con.cached(QStringLiteral("DELETE FROM rows_aside WHERE move=?")).bind(1, key).run();
}

// The comparison with `gen` is repeated at the moment of deletion, so a row whose `seen` has
// reached `gen` since it was picked survives. The rowid and path must both still match as well.
bool delete_unseen(db::Connection& con, std::int64_t rowid, const QString& path, std::int64_t gen) {
    return con.cached(QStringLiteral("DELETE FROM files WHERE rowid=? AND path=? AND seen<?"))
               .bind(1, rowid)
               .bind(2, path)
               .bind(3, gen)
               .run() > 0;
}

// Removes rows of files that lie under none of `folders`, and scan totals of roots not among them.
// With an empty list, or one of empty texts, no prefix exists and every file row goes. The result
// counts file rows and leaves out the totals.
std::int64_t forget_outside(db::Connection& con, const QStringList& folders, paths::Style style) {
    // Each folder as a folded prefix that ends in a separator (a drive root already does).
    const QChar sep = paths::separator(style);
    QStringList prefixes;
    for (const QString& folder : folders) {
        if (folder.isEmpty()) continue;
        QString key = paths::fold(paths::normalize(folder, style), style);
        // Without the closing separator, "/music" would also claim "/music2/a.mp3"; as "/music/"
        // it does not.
        if (!key.endsWith(sep)) key += sep;
        prefixes.append(key);
    }
    const auto inside = [&](const QString& path) {
        const QString key = paths::fold(path, style);
        for (const QString& prefix : prefixes) {
            if (key.startsWith(prefix)) return true;
        }
        return false;
    };

    // The rowids are collected first and deleted afterwards, so the table is not changed while the
    // query is still walking it.
    std::vector<std::int64_t> gone;
    {
        db::Statement st = con.prepare(QStringLiteral("SELECT rowid, path FROM files"));
        while (st.step()) {
            if (!inside(st.text(1))) gone.push_back(st.int64(0));
        }
    }
    QStringList totals;
    {
        db::Statement st =
            con.prepare(QStringLiteral("SELECT k FROM meta WHERE substr(k, 1, ?1) = ?2"));
        st.bind(1, std::int64_t{kTotalPrefix.size()}).bind(2, kTotalPrefix);
        while (st.step()) {
            const QString k = st.text(0);
            const QString root = k.mid(kTotalPrefix.size());
            // A total needs its own folder in the list; lying inside a listed one is not enough.
            // With "/music" alone kept, the total of "/music/live" is dropped although its files
            // stay.
            const bool kept = std::any_of(folders.begin(), folders.end(), [&](const QString& f) {
                return paths::same(root, f, style);
            });
            if (!kept) totals.append(k);
        }
    }
    // Both sets of deletions take effect together at the commit, so the file rows and the totals
    // do not end up out of step.
    db::Transaction tx(con);
    db::Statement& drop = con.cached(QStringLiteral("DELETE FROM files WHERE rowid=?"));
    for (const std::int64_t rowid : gone) drop.bind(1, rowid).run();
    db::Statement& forget = con.cached(QStringLiteral("DELETE FROM meta WHERE k=?"));
    for (const QString& k : totals) forget.bind(1, k).run();
    tx.commit();
    return static_cast<std::int64_t>(gone.size());
}

}  // namespace library_files
