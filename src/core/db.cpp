#include "core/db.h"

#include <exception>
#include <mutex>
#include <vector>

#include <sqlite3.h>

namespace db {

namespace {

constexpr int kBusyTimeoutMs = 30000;

// The base schema, run in this order on every new connection; each statement is conditional.
// `files` gains `deep_at` and `opened` through the column migrations, so they always come last.
const char* const SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS files ("
    "path TEXT PRIMARY KEY, root TEXT NOT NULL, folder TEXT NOT NULL, name TEXT NOT NULL, "
    "ext TEXT NOT NULL, size INTEGER NOT NULL, mtime REAL NOT NULL, artist TEXT DEFAULT '', "
    "title TEXT DEFAULT '', discid TEXT DEFAULT '', brand TEXT DEFAULT '', hash TEXT, "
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

// Tables of other modules whose `path` column is their primary key, in the order the path-style
// repair rewrites them. Any of them may be absent.
const char* const PATH_TABLES[] = {"loudness", "plays", "tag_cache", "zip_members"};

// Held for the whole path-style repair, its marker test included, so two threads opening their
// first connection at once never both rewrite.
std::mutex MIGRATE;

QString with_sql(const char* message, const char* sql) {
    return QStringLiteral("%1 (SQL: %2)")
        .arg(QString::fromUtf8(message), QString::fromUtf8(sql ? sql : ""));
}

// Skips white space and SQL comments; returns where the first word starts.
const char* first_word(const char* p) {
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f') ++p;
        if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n') ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/')) ++p;
            if (*p) p += 2;
        } else {
            return p;
        }
    }
}

bool starts_with_word(const char* p, const char* word) {
    for (; *word; ++p, ++word) {
        char c = *p;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != *word) return false;
    }
    const char c = *p;
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '_');
}

// A data-changing statement in the sense of the implicit-transaction rule: not read-only and
// led by INSERT, UPDATE, DELETE or REPLACE (DDL, PRAGMA and transaction control are not).
bool is_data_change(sqlite3_stmt* stmt) {
    if (sqlite3_stmt_readonly(stmt)) return false;
    const char* p = first_word(sqlite3_sql(stmt));
    return starts_with_word(p, "INSERT") || starts_with_word(p, "UPDATE") ||
           starts_with_word(p, "DELETE") || starts_with_word(p, "REPLACE");
}

std::string lower_ascii(const char* s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool has_columns(Connection& con, const char* table, std::initializer_list<const char*> wanted) {
    Statement info = con.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table)));
    std::vector<QString> names;
    while (info.step()) names.push_back(info.text(1));
    for (const char* w : wanted) {
        bool found = false;
        for (const QString& n : names) found = found || n == QLatin1String(w);
        if (!found) return false;
    }
    return true;
}

// Copies the whole database of `con` into `copy_file` (replacing what is there) with SQLite's
// online backup. Returns false when the copy cannot be made; the caller then must not rewrite.
bool write_safety_copy(Connection& con, const QString& copy_file) {
    sqlite3* dst = nullptr;
    int rc = sqlite3_open_v2(copy_file.toUtf8().constData(), &dst,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    bool ok = false;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(dst, kBusyTimeoutMs);
        if (sqlite3_backup* backup = sqlite3_backup_init(dst, "main", con.handle(), "main")) {
            rc = sqlite3_backup_step(backup, -1);
            const int finish = sqlite3_backup_finish(backup);
            ok = rc == SQLITE_DONE && finish == SQLITE_OK;
        }
    }
    if (sqlite3_close(dst) != SQLITE_OK) ok = false;
    return ok;
}

struct Local {
    std::unordered_map<QString, std::unique_ptr<Connection>> cons;
};

Local& local() {
    // Released with the thread: its connections are closed then.
    thread_local Local store;
    return store;
}

}  // namespace

// ---- Error -----------------------------------------------------------------------------------

Error::Error(int code, const QString& message)
    : std::runtime_error(message.toStdString()), code_(code) {}

QString Error::text() const { return QString::fromUtf8(what()); }

// ---- Statement -------------------------------------------------------------------------------

Statement::Statement(Connection& con, const QString& sql) : con_(&con) {
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(con.handle(), utf8.constData(), static_cast<int>(utf8.size()),
                                      &stmt_, &tail);
    if (rc != SQLITE_OK) {
        const QString message = with_sql(sqlite3_errmsg(con.handle()), utf8.constData());
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw Error(sqlite3_extended_errcode(con.handle()), message);
    }
    if (!stmt_) throw Error(SQLITE_MISUSE, with_sql("no statement", utf8.constData()));
    if (tail && *first_word(tail)) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw Error(SQLITE_MISUSE,
                    with_sql("only one statement can be prepared at a time", utf8.constData()));
    }
    writes_ = is_data_change(stmt_);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : con_(other.con_),
      stmt_(other.stmt_),
      writes_(other.writes_),
      names_(std::move(other.names_)),
      names_columns_(other.names_columns_) {
    other.stmt_ = nullptr;
    other.names_columns_ = -1;
}

void Statement::fail(int rc) const {
    sqlite3* h = con_->handle();
    const int code = rc == SQLITE_MISUSE ? rc : sqlite3_extended_errcode(h);
    throw Error(code, with_sql(sqlite3_errmsg(h), sqlite3_sql(stmt_)));
}

Statement& Statement::bind(int i, std::int64_t v) {
    if (const int rc = sqlite3_bind_int64(stmt_, i, v); rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int i, double v) {
    if (const int rc = sqlite3_bind_double(stmt_, i, v); rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int i, const QString& v) {
    const QByteArray utf8 = v.toUtf8();  // a null text binds as '' (never as NULL)
    const int rc =
        sqlite3_bind_text64(stmt_, i, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                            SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int i, const QByteArray& v) {
    const int rc = sqlite3_bind_blob64(stmt_, i, v.constData(),
                                       static_cast<sqlite3_uint64>(v.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind_null(int i) {
    if (const int rc = sqlite3_bind_null(stmt_, i); rc != SQLITE_OK) fail(rc);
    return *this;
}

bool Statement::step() {
    if (writes_ && !con_->in_transaction()) con_->begin();
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
        sqlite3_reset(stmt_);
        return false;
    }
    sqlite3* h = con_->handle();
    const Error error(sqlite3_extended_errcode(h), with_sql(sqlite3_errmsg(h), sqlite3_sql(stmt_)));
    sqlite3_reset(stmt_);
    throw error;
}

std::int64_t Statement::run() {
    while (step()) {
    }
    return writes_ ? con_->changes() : 0;
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

QString Statement::column_name(int col) const {
    return QString::fromUtf8(sqlite3_column_name(stmt_, col));
}

int Statement::column_index(const char* name) const {
    const int count = sqlite3_column_count(stmt_);
    if (names_columns_ != count) {
        names_.clear();
        for (int i = count - 1; i >= 0; --i) {  // the first of equal names wins
            if (const char* n = sqlite3_column_name(stmt_, i)) names_[lower_ascii(n)] = i;
        }
        names_columns_ = count;
    }
    const auto it = names_.find(lower_ascii(name));
    if (it == names_.end()) {
        throw Error(SQLITE_RANGE,
                    with_sql((std::string("no column named ") + name).c_str(), sqlite3_sql(stmt_)));
    }
    return it->second;
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }

QString Statement::text(int col) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!data) return QString();
    return QString::fromUtf8(data, sqlite3_column_bytes(stmt_, col));
}

QByteArray Statement::blob(int col) const {
    const void* data = sqlite3_column_blob(stmt_, col);
    if (!data) return QByteArray();
    return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(stmt_, col));
}

// ---- Connection ------------------------------------------------------------------------------

Connection::Connection(const QString& path, bool read_only) : path_(path) {
    // A connection never leaves its thread, so SQLite's own per-call locking is not needed.
    const int flags = SQLITE_OPEN_NOMUTEX | (read_only ? (SQLITE_OPEN_READONLY | SQLITE_OPEN_URI)
                                                       : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
        const QString message = QStringLiteral("%1: %2").arg(
            QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)), path);
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error(code, message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

Connection::~Connection() {
    cache_.clear();
    // Statements the caller still holds keep the handle alive until they are finalised; an open
    // transaction is rolled back by the close.
    sqlite3_close_v2(db_);
}

void Connection::exec(const QString& sql) {
    const QByteArray utf8 = sql.toUtf8();
    char* message = nullptr;
    if (sqlite3_exec(db_, utf8.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = with_sql(message ? message : sqlite3_errmsg(db_), utf8.constData());
        sqlite3_free(message);
        throw Error(sqlite3_extended_errcode(db_), text);
    }
}

Statement Connection::prepare(const QString& sql) { return Statement(*this, sql); }

Statement& Connection::cached(const QString& sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        it = cache_.emplace(sql, std::make_unique<Statement>(*this, sql)).first;
    } else {
        sqlite3_reset(it->second->handle());
        sqlite3_clear_bindings(it->second->handle());
    }
    return *it->second;
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Connection::begin() {
    if (!in_transaction()) exec(QStringLiteral("BEGIN"));
}

void Connection::commit() {
    if (in_transaction()) exec(QStringLiteral("COMMIT"));
}

void Connection::rollback() {
    if (in_transaction()) exec(QStringLiteral("ROLLBACK"));
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

// ---- Transaction -----------------------------------------------------------------------------

Transaction::Transaction(Connection& con)
    : con_(con), exceptions_at_start_(std::uncaught_exceptions()) {}

Transaction::~Transaction() noexcept(false) {
    if (std::uncaught_exceptions() > exceptions_at_start_) {
        try {
            con_.rollback();
        } catch (...) {  // the exception already on its way is the one that matters
        }
        return;
    }
    try {
        con_.commit();
    } catch (...) {
        // A failed commit leaves nothing half-done pending on the connection.
        try {
            con_.rollback();
        } catch (...) {
        }
        throw;
    }
}

// ---- connect and meta ------------------------------------------------------------------------

Connection& connect(const QString& path) {
    Local& store = local();
    if (const auto it = store.cons.find(path); it != store.cons.end()) return *it->second;

    auto con = std::make_unique<Connection>(path);
    con->exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    con->exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    {
        Transaction tx(*con);
        for (const char* sql : SCHEMA) con->prepare(QString::fromUtf8(sql)).run();
        Statement info = con->prepare(QStringLiteral("PRAGMA table_info(files)"));
        bool has_deep_at = false;
        bool has_opened = false;
        while (info.step()) {
            const QString name = info.text(1);
            has_deep_at = has_deep_at || name == QLatin1String("deep_at");
            has_opened = has_opened || name == QLatin1String("opened");
        }
        if (!has_deep_at) con->exec(QStringLiteral("ALTER TABLE files ADD COLUMN deep_at REAL"));
        if (!has_opened) {
            con->exec(QStringLiteral("ALTER TABLE files ADD COLUMN opened INTEGER DEFAULT 1"));
        }
        // The side files macOS leaves beside copied files ("._name") are never library files.
        // Matched with substr: in LIKE the "_" would match any character.
        Statement marker =
            con->prepare(QStringLiteral("SELECT 1 FROM meta WHERE k='no_mac_sidecars'"));
        if (!marker.step()) {
            con->prepare(QStringLiteral("DELETE FROM files WHERE substr(name, 1, 2) = '._'")).run();
            con->prepare(QStringLiteral(
                             "INSERT OR REPLACE INTO meta(k, v) VALUES ('no_mac_sidecars', '1')"))
                .run();
        } else {
            marker.reset();
        }

        // ---- journal: start-up recovery reads the "planned" rows of a journal that grows for
        // the life of the library. Only those rows are indexed, so the index stays one page
        // however many moves are done, and settling a move touches no other part of it.
        con->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS journal_by_state ON journal(state) "
                                 "WHERE state='planned'"));
    }
    one_slash_style(*con, path, false, paths::host_style());
    Connection& result = *con;
    store.cons.emplace(path, std::move(con));
    return result;
}

std::optional<QString> get_meta(Connection& con, const QString& k) {
    Statement& st = con.cached(QStringLiteral("SELECT v FROM meta WHERE k=?"));
    st.bind(1, k);
    if (!st.step()) return std::nullopt;
    QString v = st.text(0);
    st.reset();
    return v;
}

QString get_meta(Connection& con, const QString& k, const QString& fallback) {
    return get_meta(con, k).value_or(fallback);
}

void set_meta(Connection& con, const QString& k, const QString& v) {
    Transaction tx(con);
    con.cached(QStringLiteral("INSERT OR REPLACE INTO meta(k, v) VALUES (?,?)"))
        .bind(1, k)
        .bind(2, v)
        .run();
}

void set_meta(Connection& con, const QString& k, std::int64_t v) {
    set_meta(con, k, QString::number(v));
}

// ---- path-style repair -----------------------------------------------------------------------

int one_slash_style(Connection& con, const QString& db_file, bool force, paths::Style style) {
    const std::lock_guard<std::mutex> lock(MIGRATE);
    const QString marker = QStringLiteral("one_slash_style");
    if (!force) {
        const std::optional<QString> done = get_meta(con, marker);
        if (done && !done->isEmpty()) return 0;
    }
    // Stored paths are in the host's native form: only a backslash host has anything to mend.
    if (style != paths::Style::Windows) {
        set_meta(con, marker, 1);
        return 0;
    }

    {
        Statement quick = con.prepare(QStringLiteral(
            "SELECT 1 FROM files WHERE instr(path, '/') > 0 OR instr(root, '/') > 0 LIMIT 1"));
        if (!quick.step()) {
            set_meta(con, marker, 1);
            return 0;
        }
        quick.reset();
    }

    // Never rewrite without a copy of the database as it was; without one, leave the marker
    // unset so the next new connection tries again.
    if (!write_safety_copy(con, db_file + QStringLiteral(".before-path-fix"))) return 0;

    std::vector<QString> tables;
    {
        Statement names =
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
    int rewritten = 0;
    {
        Transaction tx(con);
        // Where a rewritten key already exists, the row already in backslash form wins: the
        // update skips the slash row and the delete after it removes it.
        rewritten = static_cast<int>(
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
            if (name == QLatin1String("plays") &&
                has_columns(con, table, {"path", "count", "last"})) {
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
        con.prepare(
               QStringLiteral("INSERT OR REPLACE INTO meta(k, v) VALUES ('one_slash_style', '1')"))
            .run();
    }
    return rewritten;
}

}  // namespace db
