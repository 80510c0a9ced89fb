#include "core/library/schema.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>

#include <sqlite3.h>

#include <QStringList>
#include <QUrl>

#include "core/library/db.h"

namespace schema {

namespace {

// Held while migration steps run, marker tests included, so that two threads opening their
// first connection at once never both run one (the path repair above all).
std::mutex MIGRATE;

// Tables of other modules whose `path` column is their primary key, in the order the path-style
// repair rewrites them. Any of them may be absent.
const char* const PATH_TABLES[] = {"loudness", "plays", "tag_cache", "zip_members"};

// The base tables with every column the program reads; `deep_at`, `opened`, `dev`, `ino`,
// `part` and `finish` come from later steps.
const struct {
    const char* table;
    std::initializer_list<const char*> columns;
} BASE_TABLES[] = {
    {"files",
     {"path", "root", "folder", "name", "ext", "size", "mtime", "artist", "title", "discid",
      "brand", "hash", "status", "reason", "seen", "deep_at", "opened", "dev", "ino"}},
    {"journal", {"id", "batch", "src", "dst", "state", "at", "note", "part", "finish"}},
    {"batches", {"batch", "kind", "label", "at", "files", "undone"}},
    {"meta", {"k", "v"}},
};

bool has_column(db::Connection& con, const char* table, const char* column) {
    db::Statement info =
        con.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table)));
    bool found = false;
    while (info.step()) found = found || info.text(1) == QLatin1String(column);
    return found;
}

bool has_meta(db::Connection& con, const char* k) {
    db::Statement st = con.prepare(QStringLiteral("SELECT 1 FROM meta WHERE k=?"));
    st.bind(1, k);
    const bool found = st.step();
    st.reset();
    return found;
}

void set_marker(db::Connection& con, const char* k) {
    con.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(k, v) VALUES (?, '1')"))
        .bind(1, k)
        .run();
}

// `files` gained two columns after its first release; they always come last.
bool files_columns(db::Connection& con) {
    if (!has_column(con, "files", "deep_at")) {
        con.exec(QStringLiteral("ALTER TABLE files ADD COLUMN deep_at REAL"));
    }
    if (!has_column(con, "files", "opened")) {
        con.exec(QStringLiteral("ALTER TABLE files ADD COLUMN opened INTEGER DEFAULT 1"));
    }
    return true;
}

// `files` gains each file's identity on its drive (see step 12). Like every step, it may run
// again on a database that has it already (one whose version was lost).
bool files_identity(db::Connection& con) {
    if (!has_column(con, "files", "dev"))
        con.exec(QStringLiteral("ALTER TABLE files ADD COLUMN dev INTEGER"));
    if (!has_column(con, "files", "ino"))
        con.exec(QStringLiteral("ALTER TABLE files ADD COLUMN ino INTEGER"));
    con.exec(
        QStringLiteral("CREATE INDEX IF NOT EXISTS files_by_identity ON files(dev, ino) "
                       "WHERE ino IS NOT NULL"));
    return true;
}

// `files` loses its index by identity (see step 19), and so does the list of indexes a first
// scan cut off before it built them again left in `meta` (definitions one after another,
// "\n;\n" between them), so that the next scan does not bring it back.
// Takes the indexes named `names` off the list of definitions a cut-off first scan left for
// the next scan to build (see the scanner), so that it does not build them again.
void forget_deferred(db::Connection& con, const QStringList& names) {
    const QString key = QStringLiteral("scan_deferred_indexes");
    std::optional<QString> waiting;
    {
        db::Statement st = con.prepare(QStringLiteral("SELECT v FROM meta WHERE k=?"));
        st.bind(1, key);
        if (st.step()) waiting = st.text(0);
    }
    if (!waiting) return;
    const QString between = QStringLiteral("\n;\n");
    QStringList kept;
    for (const QString& sql : waiting->split(between, Qt::SkipEmptyParts)) {
        bool named = false;
        for (const QString& name : names) named = named || sql.contains(name);
        if (!named) kept.append(sql);
    }
    if (kept.isEmpty()) {
        con.prepare(QStringLiteral("DELETE FROM meta WHERE k=?")).bind(1, key).run();
    } else {
        con.prepare(QStringLiteral("UPDATE meta SET v=?1 WHERE k=?2"))
            .bind(1, kept.join(between))
            .bind(2, key)
            .run();
    }
}

bool files_no_identity_index(db::Connection& con) {
    con.exec(QStringLiteral("DROP INDEX IF EXISTS files_by_identity"));
    forget_deferred(con, {QStringLiteral("files_by_identity")});
    return true;
}

// See step 20. The index by status is made here, over the rows there are, also where a cut-off
// first scan had left it for the next scan to build.
bool files_problem_index(db::Connection& con) {
    con.exec(QStringLiteral("DROP INDEX IF EXISTS files_by_size"));
    con.exec(QStringLiteral("DROP INDEX IF EXISTS files_by_status"));
    con.exec(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS files_by_status ON files(status, path) WHERE status != 'ok'"));
    forget_deferred(con, {QStringLiteral("files_by_size"), QStringLiteral("files_by_status")});
    return true;
}

// `journal` gains the partial file of a move under way and the mark of a move that recovery
// finishes (see step 13).
bool journal_part(db::Connection& con) {
    if (!has_column(con, "journal", "part"))
        con.exec(QStringLiteral("ALTER TABLE journal ADD COLUMN part TEXT"));
    if (!has_column(con, "journal", "finish"))
        con.exec(QStringLiteral("ALTER TABLE journal ADD COLUMN finish INTEGER DEFAULT 0"));
    con.exec(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS journal_by_part ON journal(part) WHERE part IS NOT NULL"));
    return true;
}

// The side files macOS leaves beside copied files ("._name") are never library files. Only the
// presence of the marker row counts. Matched with substr: in LIKE the "_" would match any
// character.
bool no_mac_sidecars(db::Connection& con) {
    if (has_meta(con, "no_mac_sidecars")) return true;
    con.prepare(QStringLiteral("DELETE FROM files WHERE substr(name, 1, 2) = '._'")).run();
    set_marker(con, "no_mac_sidecars");
    return true;
}

// The path repair's work inside the caller's transaction. Sets `done` when the marker is (or
// was already) set; false only when the safety copy could not be written.
int repair_paths(db::Connection& con, const QString& db_file, bool force, paths::Style style,
                 bool& done) {
    done = true;
    if (!force) {
        const std::optional<QString> marked = db::get_meta(con, QStringLiteral("one_slash_style"));
        if (marked && !marked->isEmpty()) return 0;
    }
    // Stored paths are in the host's native form: only a backslash host has anything to mend.
    if (style != paths::Style::Windows) {
        set_marker(con, "one_slash_style");
        return 0;
    }
    {
        db::Statement quick = con.prepare(QStringLiteral(
            "SELECT 1 FROM files WHERE instr(path, '/') > 0 OR instr(root, '/') > 0 LIMIT 1"));
        if (!quick.step()) {
            set_marker(con, "one_slash_style");
            return 0;
        }
        quick.reset();
    }

    // Never rewrite without a copy of the database as it was; without one, leave the marker
    // unset so the next new connection tries again.
    try {
        db::snapshot(db_file, db_file + QStringLiteral(".before-path-fix"));
    } catch (const db::Error&) {
        done = false;
        return 0;
    }

    std::vector<QString> tables;
    {
        db::Statement names =
            con.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'"));
        while (names.step()) tables.push_back(names.text(0));
    }
    const auto exists = [&tables](const char* table) {
        for (const QString& t : tables) {
            if (t == QLatin1String(table)) return true;
        }
        return false;
    };

    const QString backslash = QStringLiteral("\\");
    // Where a rewritten key already exists, the row already in backslash form wins: the update
    // skips the slash row and the delete after it removes it.
    const int rewritten = static_cast<int>(
        con.prepare(QStringLiteral(
                        "UPDATE OR IGNORE files SET path=replace(path,'/',?1), "
                        "root=replace(root,'/',?1), folder=replace(folder,'/',?1) "
                        "WHERE instr(path,'/')>0 OR instr(root,'/')>0 OR instr(folder,'/')>0"))
            .bind(1, backslash)
            .run());
    con.prepare(QStringLiteral("DELETE FROM files WHERE instr(path,'/')>0")).run();

    for (const char* table : PATH_TABLES) {
        if (!exists(table)) continue;
        const QString name = QLatin1String(table);
        con.prepare(QStringLiteral("UPDATE OR IGNORE %1 SET path=replace(path,'/',?) "
                                   "WHERE instr(path,'/')>0")
                        .arg(name))
            .bind(1, backslash)
            .run();
        // Play history is not dropped with a colliding row: its counts are added to the
        // surviving row, which keeps the later time.
        if (name == QLatin1String("plays") && has_column(con, table, "count") &&
            has_column(con, table, "last")) {
            con.prepare(QStringLiteral(
                            "UPDATE plays SET count = coalesce(plays.count, 0) + m.c, "
                            "last = max(coalesce(plays.last, m.l), coalesce(m.l, plays.last)) "
                            "FROM (SELECT replace(path,'/',?1) AS p, "
                            "coalesce(sum(count), 0) AS c, max(last) AS l "
                            "FROM plays WHERE instr(path,'/')>0 GROUP BY 1) AS m "
                            "WHERE plays.path = m.p"))
                .bind(1, backslash)
                .run();
        }
        con.prepare(QStringLiteral("DELETE FROM %1 WHERE instr(path,'/')>0").arg(name)).run();
    }
    if (exists("tag_undo")) {
        con.prepare(QStringLiteral(
                        "UPDATE tag_undo SET path=replace(path,'/',?) WHERE instr(path,'/')>0"))
            .bind(1, backslash)
            .run();
    }
    con.prepare(QStringLiteral("UPDATE journal SET src=replace(src,'/',?1), "
                               "dst=replace(dst,'/',?1) "
                               "WHERE instr(src,'/')>0 OR instr(dst,'/')>0"))
        .bind(1, backslash)
        .run();
    set_marker(con, "one_slash_style");
    return rewritten;
}

// Makes the journal's table of records and moves there the records an older build kept in
// `meta`: every key whose kind (its text up to the first colon) is one of the journal's.
bool journal_records(db::Connection& con) {
    const QString journal_kinds = QStringLiteral(
        "substr(k, 1, instr(k, ':')) IN ('making:', 'placing-made:', 'placing-made-root:', "
        "'job:', 'placing:', 'placing-file:', 'root:', 'undoing:')");
    con.exec(
        QStringLiteral("CREATE TABLE IF NOT EXISTS journal_records(k TEXT PRIMARY KEY, v TEXT)"));
    con.exec(QStringLiteral("INSERT OR REPLACE INTO journal_records(k, v) SELECT k, v FROM meta "
                            "WHERE ") +
             journal_kinds);
    con.exec(QStringLiteral("DELETE FROM meta WHERE ") + journal_kinds);
    return true;
}

}  // namespace

std::function<bool(db::Connection&)> sql(std::vector<const char*> statements) {
    return [statements = std::move(statements)](db::Connection& con) {
        for (const char* statement : statements) con.prepare(QString::fromUtf8(statement)).run();
        return true;
    };
}

namespace {

// The first version's tables: the index, the journal and its batches, and the settings store.
std::vector<const char*> library_tables() {
    return {
        "CREATE TABLE IF NOT EXISTS files ("
        "path TEXT PRIMARY KEY, root TEXT NOT NULL, folder TEXT NOT NULL, "
        "name TEXT NOT NULL, ext TEXT NOT NULL, size INTEGER NOT NULL, "
        "mtime REAL NOT NULL, artist TEXT DEFAULT '', title TEXT DEFAULT '', "
        "discid TEXT DEFAULT '', brand TEXT DEFAULT '', hash TEXT, "
        "status TEXT DEFAULT 'ok', reason TEXT DEFAULT '', seen INTEGER DEFAULT 0)",
        "CREATE INDEX IF NOT EXISTS files_by_size ON files(size)",
        "CREATE INDEX IF NOT EXISTS files_by_folder ON files(folder)",
        "CREATE TABLE IF NOT EXISTS journal ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, batch TEXT NOT NULL, src TEXT NOT NULL, "
        "dst TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'planned', at REAL NOT NULL, "
        "note TEXT DEFAULT '')",
        "CREATE INDEX IF NOT EXISTS journal_by_batch ON journal(batch)",
        "CREATE TABLE IF NOT EXISTS batches ("
        "batch TEXT PRIMARY KEY, kind TEXT NOT NULL, label TEXT NOT NULL, at REAL NOT NULL, "
        "files INTEGER DEFAULT 0, undone INTEGER DEFAULT 0)",
        "CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v TEXT)",
    };
}

}  // namespace

// The one list. Append new steps at the end with the next version; never change or reorder a
// step that has been released, as databases out there already carry its version.
const std::vector<Migration>& history() {
    static const std::vector<Migration> steps = {
        {1, "library tables", sql(library_tables())},
        {2, "files: deep-scan time and opened flag", files_columns},
        {3, "remove macOS side files (marker no_mac_sidecars)", no_mac_sidecars},
        {4, "stored paths in the host's separator style (marker one_slash_style)",
         [](db::Connection& con) {
             bool done = false;
             repair_paths(con, con.path(), false, paths::host_style(), done);
             return done;
         }},
        // Start-up recovery reads the "planned" rows of a journal that grows for the life of
        // the library. Only those rows are indexed, so the index stays one page however many
        // moves are done, and settling a move touches no other part of it.
        {5, "journal: index of the moves still planned",
         sql({"CREATE INDEX IF NOT EXISTS journal_by_state ON journal(state) "
              "WHERE state='planned'"})},
        // Each file's measured loudness, kept by core/loudness so a song is measured once.
        {6, "loudness: measured loudness and peak per file",
         sql({"CREATE TABLE IF NOT EXISTS loudness(path TEXT PRIMARY KEY, size INTEGER, "
              "mtime REAL, lufs REAL, peak REAL)"})},
        {7, "plays: the library player's play log", sql({PLAYS_TABLE})},
        // core/tags: the tags last read from each music file (so a tag check opens only new or
        // changed files) and the tags each tag batch replaced (so the batch can be put back).
        {8, "tags: tag cache and tag undo",
         sql({"CREATE TABLE IF NOT EXISTS tag_cache(path TEXT PRIMARY KEY, mtime REAL, "
              "size INTEGER, artist TEXT, title TEXT, ok INTEGER)",
              "CREATE TABLE IF NOT EXISTS tag_undo(batch TEXT, path TEXT, artist TEXT, "
              "title TEXT, at REAL)",
              "CREATE INDEX IF NOT EXISTS tag_undo_by_batch ON tag_undo(batch)"})},
        {9, "zip_members: the remembered song lists of zips", sql({ZIP_MEMBERS_TABLE})},
        // The pages list files by status (broken, worth a look) in path order and read a
        // batch's moves by state; both stay fast at a whole library's size.
        {10, "files by status and path; journal by batch and state",
         sql({"CREATE INDEX IF NOT EXISTS files_by_status ON files(status, path)",
              "CREATE INDEX IF NOT EXISTS journal_by_batch_state ON journal(batch, state)"})},
        // Every journalled move writes each index of the journal; the index by batch alone is
        // the leading half of the index by batch and state, which serves every look-up by batch.
        {11, "journal: drop the index by batch alone",
         sql({"DROP INDEX IF EXISTS journal_by_batch"})},
        // Each file's identity on its drive, as the walk reads it with the listing (device and
        // inode on POSIX, volume serial number and file index on Windows; a link gives its
        // target's), so that two paths of one file (a link, a hard link) are one song and never
        // an extra copy of each other. NULL until the next scan lists the file.
        {12, "files: identity of the file on its drive", files_identity},
        // The partial file a move may be writing ("<dst>.part" of a copy across drives), named
        // while the copy is under way and cleared when the move is settled, so that start-up
        // recovery removes exactly the partial a killed move left and nothing else; and the
        // mark of the second move of a swap (a rebuilt zip taking the old one's place), which
        // recovery finishes when a kill left the place empty.
        {13, "journal: the partial file of a move under way; moves recovery finishes",
         journal_part},
        // Loudness was measured on the average of the two sides, some 3 LU under what a meter
        // reads of a stereo song (more for wide stereo). Each side is now weighted on its own
        // and their powers added; the old measurements are dropped, so every song is measured
        // again the new way before it is levelled.
        {14, "loudness: drop the measurements of the averaged sides",
         sql({"DELETE FROM loudness"})},
        // The index row of a file that a move took out of the library (into Quarantine, aside),
        // kept under the move's journal id, so that undoing the move brings the row back whole:
        // its digest, verdict and deep check with it, and the duplicate groups and counts built
        // from them agree before any scan.
        {15, "rows_aside: the index rows of files moved out of the library",
         sql({"CREATE TABLE IF NOT EXISTS rows_aside(move INTEGER PRIMARY KEY, "
              "path TEXT NOT NULL, root TEXT NOT NULL, folder TEXT NOT NULL, name TEXT NOT NULL, "
              "ext TEXT NOT NULL, size INTEGER NOT NULL, mtime REAL NOT NULL, artist TEXT, "
              "title TEXT, discid TEXT, brand TEXT, hash TEXT, status TEXT, reason TEXT, "
              "seen INTEGER, deep_at REAL, opened INTEGER, dev INTEGER, ino INTEGER)"})},
        // Measurements made at half the rate missed everything above 11 kHz, and those of files
        // of more than two channels read them folded to stereo: bright songs read about 1 LU
        // quiet and 5.1 songs nearly 2. Songs are now measured over the whole band, every channel
        // with the standard's weight; the old measurements are dropped, so every song is measured
        // again before it is levelled.
        {16, "loudness: drop the measurements of half the band and folded channels",
         sql({"DELETE FROM loudness"})},
        // The journal's records of work under way (files being made, made files taking their
        // places, jobs and undos not yet finished) get a table of their own, which only the
        // journal reads and writes; the records an older build left in `meta` move there, so
        // that the next start still recovers what they stand for.
        {17, "journal_records: the journal's records of work under way, out of meta",
         journal_records},
        // Settling a move changes its state, and each index that holds the state is written
        // again for every row settled. The batch's moves are read by batch alone (its rows lie
        // together in the index, in the order they were planned); only the count of the moves
        // purged from a batch, asked for each batch the History page lists, keeps an index of
        // its own, of those rows alone, which no other settling touches.
        {18, "journal: index by batch alone, and of the purged moves by batch",
         sql({"DROP INDEX IF EXISTS journal_by_batch_state",
              "CREATE INDEX IF NOT EXISTS journal_by_batch ON journal(batch)",
              "CREATE INDEX IF NOT EXISTS journal_purged_by_batch ON journal(batch) "
              "WHERE state='purged'"})},
        // Every write of a file's identity wrote the index by identity too, and a first scan
        // spent a twentieth of its processor time building it again, yet no query reads it: a
        // file's other paths are found by reading the identities of all the rows at once.
        {19, "files: drop the index by identity, which no query reads", files_no_identity_index},
        // A first scan spent about a third of its time building the index by size and the
        // index by status over every row, after loading them. No query reads the one by size
        // (the duplicate finder reads every row at once), and the index by status is read only
        // for the rows with a problem: it now holds those alone, so it is built in a tenth of
        // the time and a verdict that stays "ok" never writes it.
        {20, "files: drop the index by size; index by status of the rows with a problem",
         files_problem_index},
    };
    return steps;
}

int latest() { return history().back().version; }

int version(db::Connection& con) {
    db::Statement st = con.prepare(QStringLiteral("PRAGMA user_version"));
    const int v = st.step() ? static_cast<int>(st.int64(0)) : 0;
    st.reset();
    return v;
}

void migrate(db::Connection& con, int target) {
    if (target < 0) target = latest();
    if (version(con) >= target) return;
    const std::lock_guard<std::mutex> lock(MIGRATE);
    for (const Migration& m : history()) {
        if (m.version > target) break;
        db::Transaction tx(con, db::Transaction::Mode::Immediate);
        if (version(con) >= m.version) continue;  // done meanwhile by another connection
        try {
            if (!m.step(con)) return;
        } catch (const db::Error& e) {
            throw db::Error(e.code(), QStringLiteral("Couldn't bring the library database up to "
                                                     "version %1 (%2): %3")
                                          .arg(m.version)
                                          .arg(QString::fromUtf8(m.description), e.text()));
        }
        con.exec(QStringLiteral("PRAGMA user_version = %1").arg(m.version));
        tx.commit();
    }
}

std::optional<QString> problem(db::Connection& con, bool migrated) {
    for (const auto& base : BASE_TABLES) {
        const QString table = QString::fromUtf8(base.table);
        db::Statement type = con.prepare(
            QStringLiteral("SELECT type FROM sqlite_master WHERE name = ?1 COLLATE NOCASE"));
        type.bind(1, table);
        if (!type.step()) {
            if (!migrated) continue;
            return QStringLiteral("it has no table \"%1\"").arg(table);
        }
        if (type.text(0) != QLatin1String("table"))
            return QStringLiteral("its \"%1\" is not a table").arg(table);
        type.reset();
        // The name is one of ours, never outside text.
        db::Statement info = con.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(table));
        QStringList present;
        while (info.step()) present.append(info.text(1).toLower());
        for (const char* column : base.columns) {
            const bool added_later = !std::strcmp(column, "deep_at") ||
                                     !std::strcmp(column, "opened") ||
                                     !std::strcmp(column, "dev") || !std::strcmp(column, "ino") ||
                                     !std::strcmp(column, "part") || !std::strcmp(column, "finish");
            if (!present.contains(QLatin1String(column)) && (migrated || !added_later))
                return QStringLiteral("its table \"%1\" has no column \"%2\"")
                    .arg(table, QLatin1String(column));
        }
    }
    return std::nullopt;
}

// ---- Rebuilding an outside database ---------------------------------------------------------

Unfit::Unfit(const QString& why) : std::runtime_error(why.toStdString()) {}

QString Unfit::why() const { return QString::fromUtf8(what()); }

namespace {

// The real tables of a database (no views, no SQLite tables of its own), lower-cased.
std::set<QString> tables_of(db::Connection& con) {
    std::set<QString> out;
    db::Statement st = con.prepare(QStringLiteral(
        "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
        "ESCAPE '\\'"));
    while (st.step()) {
        // A virtual table runs code of a module named by the file: never read from it.
        if (st.text(1).trimmed().startsWith(QLatin1String("CREATE VIRTUAL"), Qt::CaseInsensitive))
            continue;
        out.insert(st.text(0).toLower());
    }
    return out;
}

QStringList columns_of(db::Connection& con, const QString& table) {
    db::Statement info = con.prepare(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
    QStringList out;
    while (info.step()) out.append(info.text(1).toLower());
    return out;
}

// Copies the rows of `table` (a name the history made) from `source` into `fresh`, in one
// transaction, the columns both have, in place of any the history wrote there. A row the
// program's table refuses makes the copy Unfit.
void copy_rows(db::Connection& source, db::Connection& fresh, const QString& table) {
    const QStringList theirs = columns_of(source, table);
    QStringList shared;
    for (const QString& column : columns_of(fresh, table))
        if (theirs.contains(column)) shared.append(column);
    if (shared.isEmpty()) return;
    QStringList quoted;
    for (const QString& column : shared)
        quoted.append(QLatin1Char('"') + column + QLatin1Char('"'));
    const QString list = quoted.join(QStringLiteral(", "));
    db::Statement read = source.prepare(QStringLiteral("SELECT %1 FROM \"%2\"").arg(list, table));
    QStringList marks;
    for (qsizetype i = 1; i <= shared.size(); ++i) marks.append(QStringLiteral("?%1").arg(i));
    db::Statement write = fresh.prepare(QStringLiteral("INSERT INTO \"%1\"(%2) VALUES (%3)")
                                            .arg(table, list, marks.join(QStringLiteral(", "))));
    db::Transaction tx(fresh);
    // What the history's steps up to the file's own version wrote here (their markers in
    // `meta`) the file has already: its own rows stand in for them.
    fresh.prepare(QStringLiteral("DELETE FROM \"%1\"").arg(table)).run();
    const int n = static_cast<int>(shared.size());
    while (read.step()) {
        for (int i = 0; i < n; ++i)
            sqlite3_bind_value(write.handle(), i + 1, sqlite3_column_value(read.handle(), i));
        try {
            write.run();
        } catch (const db::Error& e) {
            if ((e.code() & 0xff) != SQLITE_CONSTRAINT && (e.code() & 0xff) != SQLITE_MISMATCH)
                throw;
            throw Unfit(
                QStringLiteral("its table \"%1\" holds a row this program can't keep").arg(table));
        }
    }
    tx.commit();
}

QString read_only_uri(const QString& file) {
    // Nothing else has the file open, so it is read as it lies: no lock, no log beside it.
    return QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) +
           QStringLiteral("?mode=ro&immutable=1");
}

}  // namespace

void rebuild(const QString& source_file, const QString& fresh_file) {
    db::Connection source(read_only_uri(source_file), true);
    if (const auto why = problem(source, false)) throw Unfit(*why);
    {
        db::Statement check = source.prepare(QStringLiteral("PRAGMA quick_check"));
        QStringList rows;
        while (check.step()) rows.append(check.text(0));
        if (rows != QStringList{QStringLiteral("ok")}) {
            throw db::Error(SQLITE_CORRUPT,
                            QStringLiteral("The database \"%1\" is damaged.").arg(source_file));
        }
    }
    const std::set<QString> theirs = tables_of(source);
    // A database of a later version than this program knows gives what this one can take.
    const int from = std::clamp(version(source), 0, latest());

    db::Connection fresh(fresh_file);
    std::set<QString> copied;
    const auto copy_ready = [&] {
        for (const QString& table : tables_of(fresh)) {
            if (copied.count(table) || !theirs.count(table)) continue;
            copy_rows(source, fresh, table);
            copied.insert(table);
        }
    };
    // The first two steps only make tables and columns; a database older than them (from
    // before the history was kept) has its rows copied once they exist.
    int at = std::max(from, 2);
    migrate(fresh, at);
    copy_ready();
    while (at < latest()) {
        migrate(fresh, ++at);
        copy_ready();
    }
}

int one_slash_style(db::Connection& con, const QString& db_file, bool force, paths::Style style) {
    const std::lock_guard<std::mutex> lock(MIGRATE);
    db::Transaction tx(con);
    bool done = false;
    const int rewritten = repair_paths(con, db_file, force, style, done);
    if (done) tx.commit();
    return rewritten;
}

}  // namespace schema
