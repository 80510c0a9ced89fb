#pragma once

#include <QByteArray>
#include <QHash>  // std::hash<QString>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <QStringList>

#include "core/base/error.h"

struct sqlite3;
struct sqlite3_stmt;

// The library database. Each thread gets its own connection from `connect`; a connection is
// used only on the thread that opened it, or by a helper thread that one starts while it stays
// off the connection itself (the two never use it at once, and hand it over under a lock).
// Statements follow the implicit-transaction rule: a data-changing statement (INSERT, UPDATE,
// DELETE, REPLACE) opens a transaction when none is open, and it stays open until `commit` or a
// `Transaction` commits or rolls it back. SQL text never holds outside values: they are always
// bound.
namespace db {

// A database failure; `code()` is SQLite's (extended) result code.
class Error : public core::Error {
public:
    Error(int code, const QString& message) : core::Error(code, message) {}
};

class Connection;

// A prepared statement. Bind values (1-based), then `step` through rows or `run` it once.
// Columns can be read by position (0-based) or by name (ASCII letter case ignored).
class Statement {
public:
    Statement(Connection& con, const QString& sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;

    Statement& bind(int i, std::int64_t v);
    Statement& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
    Statement& bind(int i, double v);
    Statement& bind(int i, const QString& v);
    Statement& bind(int i, const char* v) { return bind(i, QString::fromUtf8(v)); }
    Statement& bind(int i, const QByteArray& v);  // as a BLOB
    Statement& bind_null(int i);

    // Advances to the next row: true while a row is there, false when done (then the statement
    // is reset so it can run again; bindings stay).
    bool step();
    // Runs the statement to its end and resets it; returns the number of rows it changed.
    std::int64_t run();
    void reset();

    int column_count() const;
    QString column_name(int col) const;
    int column_index(const char* name) const;  // throws Error when there is no such column
    bool is_null(int col) const;
    std::int64_t int64(int col) const;
    double real(int col) const;
    QString text(int col) const;
    QByteArray blob(int col) const;
    // The column's text as stored (UTF-8), without a copy; valid until the next step or reset.
    // Empty for NULL. For scans that compare or hash many values and convert only a few.
    std::string_view utf8(int col) const;
    bool is_null(const char* name) const { return is_null(column_index(name)); }
    std::int64_t int64(const char* name) const { return int64(column_index(name)); }
    double real(const char* name) const { return real(column_index(name)); }
    QString text(const char* name) const { return text(column_index(name)); }

    sqlite3_stmt* handle() const { return stmt_; }
    // Whether this is a data-changing statement (INSERT, UPDATE, DELETE, REPLACE).
    bool writes() const { return writes_; }

private:
    [[noreturn]] void fail(int rc) const;

    Connection* con_;
    sqlite3_stmt* stmt_ = nullptr;
    bool writes_ = false;  // a data-changing statement: opens a transaction when none is open
    // Column name (ASCII lower-cased) to position, built on the first lookup by name.
    mutable std::unordered_map<std::string, int> names_;
    mutable int names_columns_ = -1;  // column count the map was built for
    // Bound texts as UTF-8, one buffer per parameter, kept and reused while the statement lives:
    // SQLite reads them in place, so binding a text costs no allocation once a buffer has grown.
    std::vector<QByteArray> texts_;
};

class Connection {
public:
    // Opens (creating) the database file with a 30 s busy timeout. No schema is run here:
    // that is `connect`'s job. `read_only` opens it read-only (for outside databases).
    explicit Connection(const QString& path, bool read_only = false);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const QString& path() const { return path_; }
    sqlite3* handle() const { return db_; }

    // Runs SQL without parameters (one or more statements), outside the implicit rule.
    void exec(const QString& sql);
    // A new statement, or one prepared once per connection and reused (reset, bindings cleared).
    Statement prepare(const QString& sql);
    Statement& cached(const QString& sql);

    bool in_transaction() const;
    void begin();     // BEGIN when no transaction is open
    void commit();    // COMMIT when a transaction is open
    void rollback();  // ROLLBACK when a transaction is open
    std::int64_t changes() const;
    std::int64_t last_insert_id() const;

private:
    QString path_;
    sqlite3* db_ = nullptr;
    std::unordered_map<QString, std::unique_ptr<Statement>> cache_;
    // Statements of SQL texts held in static storage (string literals), by where their text lies:
    // found without hashing the text, which is long for the statements run most often.
    struct Literal {
        const void* text = nullptr;
        qsizetype size = 0;
        bool operator==(const Literal&) const = default;
    };
    struct LiteralHash {
        std::size_t operator()(const Literal& l) const noexcept {
            return std::hash<const void*>()(l.text) ^ std::size_t(l.size);
        }
    };
    std::unordered_map<Literal, Statement*, LiteralHash> literals_;
};

// While it lives, the write-ahead log of `con`'s database is copied back into the database on
// a thread of its own whenever a commit of `con` leaves `pages` pages or more in it, instead of
// inside that commit: a long run of large commits never stops for the copy, and readers and
// writers go on meanwhile. When it ends, a copy under way is cut short (what it did not finish
// is copied by a later one) and `con`'s own rule comes back. Nothing runs for a database that
// has no log (one in memory).
class BackgroundCheckpoint {
public:
    BackgroundCheckpoint(Connection& con, int pages);
    ~BackgroundCheckpoint();
    BackgroundCheckpoint(const BackgroundCheckpoint&) = delete;
    BackgroundCheckpoint& operator=(const BackgroundCheckpoint&) = delete;

private:
    static int on_commit(void* self, sqlite3* db, const char* name, int pages);
    void work();

    Connection& con_;
    const int pages_;
    int own_rule_ = 0;  // `con`'s automatic checkpoint, put back at the end
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false;
    bool stop_ = false;
    sqlite3* copier_ = nullptr;  // the thread's connection while it is open
    std::thread thread_;
};

// A transaction scope. `commit()` commits whatever the connection has pending: the scope's own
// writes and anything the caller had left pending before it. A scope that ends without
// `commit()` (an exception, an early return, a forgotten call) rolls all of that back, so an
// error path never commits half the work and no write lock outlives the scope.
class Transaction {
public:
    enum class Mode {
        Deferred,   // the first data-changing statement opens the transaction
        Immediate,  // takes the write lock at once (BEGIN IMMEDIATE) when none is open
    };
    explicit Transaction(Connection& con, Mode mode = Mode::Deferred);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Commits; on failure rolls back what was pending and throws. Call it last in the scope:
    // writes made after it open a new transaction that this scope no longer guards.
    void commit();

private:
    Connection& con_;
    bool committed_ = false;
};

// The calling thread's connection for the path text `path` (the text exactly as passed is the
// key). The first call on a thread opens it (a new file gets 8 KiB pages), sets WAL and
// synchronous NORMAL and brings the schema up to date (`schema::migrate`); later calls return
// it at once. Throws when the set-up fails; nothing is cached then.
Connection& connect(const QString& path);
// Closes the calling thread's connection for the path text `path`, when it has one: for a file
// about to be renamed. A later `connect` opens it again.
void close(const QString& path);

// For the end of a piece of background work on the calling thread: rolls back every
// transaction still open on the thread's cached connections, so that a forgotten commit never
// holds the write lock (other connections would wait up to the busy timeout for it, the user
// interface's included). Returns the path texts of the connections that had one; empty when the
// work closed everything it opened. A connection whose rollback fails is closed and dropped from
// the cache, which releases its locks too. Never throws.
QStringList roll_back_open();
// The same, for work that has otherwise ended well: a transaction left open is a fault of the
// work, so after rolling it back this throws a db::Error that names the databases. A job calls
// it after its body returns (and `roll_back_open` when the body threw), so the fault reaches
// its failure path like any other error.
void end_work();

// How many of `left` rows one multi-row statement takes: `most`, or the largest power of two
// below it that fits, so that a handful of statement texts are kept prepared. `most` is a power
// of two.
std::size_t rows_per_statement(std::size_t left, std::size_t most);

// The text stored under `k` in `meta`, or `fallback` when there is no row.
std::optional<QString> get_meta(Connection& con, const QString& k);
QString get_meta(Connection& con, const QString& k, const QString& fallback);
// Stores `v` under `k` and commits, together with anything pending on `con`.
void set_meta(Connection& con, const QString& k, const QString& v);
void set_meta(Connection& con, const QString& k, std::int64_t v);

// Copies the whole database file `src` into `dst` (replacing what is there) with SQLite's
// online backup in one step, committed changes still in its write-ahead log included. Uses
// connections of its own, never a thread's cached one, and waits up to the busy timeout for a
// lock on `src`. Throws db::Error when `src` cannot be opened (it is never created) or the copy
// cannot be written; `dst` may then hold a partial copy.
void snapshot(const QString& src, const QString& dst);

// SQLite's quick check of the database file at `path`, on a connection of its own that is
// closed again before this returns: true when it finds the file sound, false when it lists
// faults. Throws db::Error when the file cannot be opened or read through (not a database,
// pages that cannot be read). The file is opened for writing, so a left-over write-ahead log is
// taken in; the caller removes any companion files it does not want.
bool quick_check(const QString& path);

}  // namespace db
