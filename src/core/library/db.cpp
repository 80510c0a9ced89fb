#include "core/library/db.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <QElapsedTimer>

#include <sqlite3.h>

#include "core/base/text.h"
#include "core/library/schema.h"

namespace db {

namespace {

constexpr int kBusyTimeoutMs = 30000;
// The write-ahead log grows to this many pages (32 MiB with kPageSize pages, 16 MiB in a
// database made with 4 KiB ones) before a commit copies it back into the database. Each copy
// flushes the log and the database to the disk, so with SQLite's 1,000 a run of small commits
// (two per journalled move) spent about half its time waiting for those flushes; 4,096 pages is
// also as many as one block of the log's index covers.
constexpr int kCheckpointPages = 4096;
// The page size of a new database. With SQLite's 4 KiB a first scan of a large library spends
// about a fifth more on writing its rows and building its indexes: twice as many pages to split,
// log and copy back. A database keeps the page size it was made with.
constexpr int kPageSize = 8192;

// Set before SQLite starts, when this file's statics are made, ahead of the first connection.
// SQLite keeps a count of the memory it holds, under a lock of the whole process, at every
// allocation: about a tenth of the work of a small update. The program never reads that count
// (nor sets a heap limit), so it is off. A statement that changes many rows inside a
// transaction (the settling of a group of journalled moves) keeps the pages it may have to put
// back; past 64 KiB SQLite spilled them to a temporary file made, written and removed for that
// one statement. They stay in memory now: at most the pages one statement changes.
const bool kSqliteSettings = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1);
    return true;
}();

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

// A handle of its own, closed on every way out.
struct OwnHandle {
    sqlite3* db = nullptr;
    OwnHandle() = default;
    OwnHandle(const OwnHandle&) = delete;
    OwnHandle& operator=(const OwnHandle&) = delete;
    ~OwnHandle() { sqlite3_close_v2(db); }

    void open(const QString& path, int flags) {
        const int rc =
            sqlite3_open_v2(path.toUtf8().constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) fail(rc, QStringLiteral("Couldn't open the database"), path);
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
    }
    [[noreturn]] void fail(int rc, const QString& what, const QString& path) const {
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        const QString detail = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        throw Error(code == SQLITE_OK ? rc : code,
                    QStringLiteral("%1 \"%2\": %3").arg(what, path, detail));
    }
};

struct Local {
    std::unordered_map<QString, std::unique_ptr<Connection>> cons;
};

Local& local() {
    // Released with the thread: its connections are closed then.
    thread_local Local store;
    return store;
}

}  // namespace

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
      names_columns_(other.names_columns_),
      texts_(std::move(other.texts_)) {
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
    if (i < 1 || i > sqlite3_bind_parameter_count(stmt_)) fail(SQLITE_RANGE);
    if (texts_.size() < std::size_t(i)) texts_.resize(std::size_t(i));
    QByteArray& buffer = texts_[std::size_t(i) - 1];
    // Never empty, so a null text binds as '' (never as NULL).
    const qsizetype need = std::max<qsizetype>(1, 3 * v.size());
    if (buffer.size() < need) buffer.resize(need);
    char* begin = buffer.data();
    const char* end = text::put_utf8(begin, v);
    const int rc = sqlite3_bind_text64(stmt_, i, begin, static_cast<sqlite3_uint64>(end - begin),
                                       SQLITE_STATIC, SQLITE_UTF8);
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

std::string_view Statement::utf8(int col) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!data) return {};
    return {data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

QByteArray Statement::blob(int col) const {
    const void* data = sqlite3_column_blob(stmt_, col);
    if (!data) return QByteArray();
    return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(stmt_, col));
}

// ---- Connection ------------------------------------------------------------------------------

Connection::Connection(const QString& path, bool read_only) : path_(path) {
    // A connection never leaves its thread, so SQLite's own per-call locking is not needed.
    const int flags =
        SQLITE_OPEN_NOMUTEX | (read_only ? (SQLITE_OPEN_READONLY | SQLITE_OPEN_URI)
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
    // A text with no header of its own lies in static storage: a string literal (SQL is never
    // raw data borrowed from elsewhere), which never moves or changes.
    const bool literal = !sql.data_ptr().isMutable() && !sql.isEmpty();
    if (literal) {
        const auto hit = literals_.find({sql.constData(), sql.size()});
        if (hit != literals_.end()) {
            Statement& st = *hit->second;
            sqlite3_reset(st.handle());
            sqlite3_clear_bindings(st.handle());
            return st;
        }
    }
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        it = cache_.emplace(sql, std::make_unique<Statement>(*this, sql)).first;
    } else {
        sqlite3_reset(it->second->handle());
        sqlite3_clear_bindings(it->second->handle());
    }
    if (literal) literals_[{sql.constData(), sql.size()}] = it->second.get();
    return *it->second;
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// Transaction control runs through statements prepared once per connection: a journalled move
// opens and closes two transactions, and parsing "BEGIN" and "COMMIT" anew each time was a
// measurable part of its cost.
void Connection::begin() {
    if (!in_transaction()) cached(QStringLiteral("BEGIN")).run();
}

void Connection::commit() {
    if (in_transaction()) cached(QStringLiteral("COMMIT")).run();
}

void Connection::rollback() {
    if (in_transaction()) cached(QStringLiteral("ROLLBACK")).run();
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

// ---- Transaction -----------------------------------------------------------------------------

Transaction::Transaction(Connection& con, Mode mode) : con_(con) {
    if (mode == Mode::Immediate && !con_.in_transaction())
        con_.cached(QStringLiteral("BEGIN IMMEDIATE")).run();
}

Transaction::~Transaction() {
    if (committed_) return;
    try {
        con_.rollback();
    } catch (...) {  // an exception already on its way is the one that matters
    }
}

void Transaction::commit() {
    committed_ = true;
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

// ---- BackgroundCheckpoint ------------------------------------------------------------------

BackgroundCheckpoint::BackgroundCheckpoint(Connection& con, int pages) : con_(con), pages_(pages) {
    const char* file = sqlite3_db_filename(con_.handle(), "main");
    {
        Statement mode = con_.prepare(QStringLiteral("PRAGMA journal_mode"));
        if (!file || !*file || !mode.step() ||
            mode.text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            return;
    }
    {
        Statement rule = con_.prepare(QStringLiteral("PRAGMA wal_autocheckpoint"));
        own_rule_ = rule.step() ? int(rule.int64(0)) : 0;
        while (rule.step()) {
        }
    }
    thread_ = std::thread([this, path = QString::fromUtf8(file)] {
        try {
            Connection copier(path);
            {
                // A first read opens the log; a connection that never read copies nothing.
                Statement read =
                    copier.prepare(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
                while (read.step()) {
                }
            }
            {
                std::lock_guard lock(mutex_);
                copier_ = copier.handle();
            }
            work();
            std::lock_guard lock(mutex_);
            copier_ = nullptr;
        } catch (...) {  // no copier: the connection's own rule copies the log later
            std::lock_guard lock(mutex_);
            copier_ = nullptr;
        }
    });
    sqlite3_wal_hook(con_.handle(), &BackgroundCheckpoint::on_commit, this);
}

BackgroundCheckpoint::~BackgroundCheckpoint() {
    if (!thread_.joinable()) return;
    sqlite3_wal_autocheckpoint(con_.handle(), own_rule_);  // also takes the hook away
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        if (copier_) sqlite3_interrupt(copier_);
    }
    wake_.notify_all();
    thread_.join();
}

int BackgroundCheckpoint::on_commit(void* self, sqlite3*, const char*, int pages) {
    auto* me = static_cast<BackgroundCheckpoint*>(self);
    if (pages >= me->pages_) {
        {
            std::lock_guard lock(me->mutex_);
            me->due_ = true;
        }
        me->wake_.notify_one();
    }
    return SQLITE_OK;
}

void BackgroundCheckpoint::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return due_ || stop_; });
        if (stop_) return;
        due_ = false;
        sqlite3* db = copier_;
        lock.unlock();
        // Passive: copies what no reader still needs, never waits for a lock. A failure leaves
        // the pages in the log for the next copy.
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
}

// ---- connect and meta ------------------------------------------------------------------------

namespace {

// Turning the log on for a new file needs the file to itself for a moment, and SQLite answers
// "locked" at once instead of calling the busy handler. A thread whose first connection meets
// another one setting the file up waits its turn here, as long as a busy connection would.
void use_write_ahead_log(Connection& con) {
    QElapsedTimer waited;
    waited.start();
    for (int pause_ms = 1;; pause_ms = std::min(pause_ms * 2, 50)) {
        try {
            con.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            return;
        } catch (const Error& e) {
            if ((e.code() & 0xff) != SQLITE_BUSY || waited.elapsed() >= kBusyTimeoutMs) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
}

}  // namespace

Connection& connect(const QString& path) {
    Local& store = local();
    if (const auto it = store.cons.find(path); it != store.cons.end()) return *it->second;

    auto con = std::make_unique<Connection>(path);
    // Before the log is turned on: that writes a new file's first page, and the size with it.
    con->exec(QStringLiteral("PRAGMA page_size=%1").arg(kPageSize));
    use_write_ahead_log(*con);
    con->exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    con->exec(QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(kCheckpointPages));
    schema::migrate(*con);
    Connection& result = *con;
    store.cons.emplace(path, std::move(con));
    return result;
}

void close(const QString& path) { local().cons.erase(path); }

QStringList roll_back_open() {
    QStringList left_open;
    auto& cons = local().cons;
    for (auto it = cons.begin(); it != cons.end();) {
        Connection& con = *it->second;
        if (!con.in_transaction()) {
            ++it;
            continue;
        }
        left_open.append(it->first);
        try {
            con.rollback();
            ++it;
        } catch (...) {
            it = cons.erase(it);  // closing it releases whatever it held
        }
    }
    left_open.sort();
    return left_open;
}

void end_work() {
    const QStringList left_open = roll_back_open();
    if (left_open.isEmpty()) return;
    throw Error(SQLITE_MISUSE,
                QStringLiteral("The work ended with a transaction still open on \"%1\"; its "
                               "changes were rolled back.")
                    .arg(left_open.join(QStringLiteral("\", \""))));
}

std::optional<QString> get_meta(Connection& con, const QString& k) {
    Statement& st = con.cached(QStringLiteral("SELECT v FROM meta WHERE k=?"));
    st.bind(1, k);
    if (!st.step()) return std::nullopt;
    QString v = st.text(0);
    st.reset();
    return v;
}

std::size_t rows_per_statement(std::size_t left, std::size_t most) {
    std::size_t n = most;
    while (n > left) n /= 2;
    return n;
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
    tx.commit();
}

void set_meta(Connection& con, const QString& k, std::int64_t v) {
    set_meta(con, k, QString::number(v));
}

// ---- whole-file helpers -------------------------------------------------------------------

void snapshot(const QString& src, const QString& dst) {
    OwnHandle source;
    source.open(src, SQLITE_OPEN_READWRITE);
    OwnHandle copy;
    copy.open(dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    const QString what = QStringLiteral("Couldn't copy the database to");
    sqlite3_backup* backup = sqlite3_backup_init(copy.db, "main", source.db, "main");
    if (!backup) copy.fail(SQLITE_ERROR, what, dst);
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) {
        throw Error(step, QStringLiteral("%1 \"%2\": %3")
                              .arg(what, dst, QString::fromUtf8(sqlite3_errstr(step))));
    }
    if (finish != SQLITE_OK) copy.fail(finish, what, dst);
    if (const int rc = sqlite3_close(copy.db); rc != SQLITE_OK) copy.fail(rc, what, dst);
    copy.db = nullptr;
}

bool quick_check(const QString& path) {
    OwnHandle con;
    con.open(path, SQLITE_OPEN_READWRITE);
    QStringList rows;
    char* message = nullptr;
    const int rc = sqlite3_exec(
        con.db, "PRAGMA quick_check",
        [](void* out, int columns, char** values, char**) {
            if (columns > 0) {
                static_cast<QStringList*>(out)->append(
                    QString::fromUtf8(values[0] ? values[0] : ""));
            }
            return 0;
        },
        &rows, &message);
    const QString detail = message ? QString::fromUtf8(message) : QString();
    sqlite3_free(message);
    if (rc != SQLITE_OK) {
        throw Error(
            sqlite3_extended_errcode(con.db),
            QStringLiteral("Couldn't check the database \"%1\": %2")
                .arg(path, detail.isEmpty() ? QString::fromUtf8(sqlite3_errstr(rc)) : detail));
    }
    return rows == QStringList{QStringLiteral("ok")};
}

}  // namespace db
