#pragma once

#include <QByteArray>
#include <QHash>  // std::hash<QString>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "core/paths.h"

struct sqlite3;
struct sqlite3_stmt;

// The library database. Each thread gets its own connection from `connect`; a connection is
// used only on the thread that opened it. Statements follow the implicit-transaction rule: a
// data-changing statement (INSERT, UPDATE, DELETE, REPLACE) opens a transaction when none is
// open, and it stays open until `commit` or a `Transaction` scope ends. SQL text never holds
// outside values: they are always bound.
namespace db {

class Error : public std::runtime_error {
public:
    Error(int code, const QString& message);
    int code() const { return code_; }  // SQLite's (extended) result code
    QString text() const;

private:
    int code_;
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
};

// A transaction scope: commits whatever the connection has pending when it ends normally,
// rolls it back when an exception leaves it (the exception goes on).
class Transaction {
public:
    explicit Transaction(Connection& con);
    ~Transaction() noexcept(false);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    Connection& con_;
    int exceptions_at_start_;
};

// The calling thread's connection for the path text `path` (the text exactly as passed is the
// key). The first call on a thread opens it, sets WAL and synchronous NORMAL, runs the schema,
// the column migrations and the one-time repairs; later calls return it at once. Throws when
// the set-up fails; nothing is cached then.
Connection& connect(const QString& path);

// Why the database of `con` cannot serve as a library: a table of the base schema (files,
// journal, batches, meta) missing, not a real table, or without one of its columns. None when
// it can. With `migrated` false (before `connect` has set the database up) a missing table and
// the columns the migrations add are no problem. Reads only.
std::optional<QString> schema_problem(Connection& con, bool migrated = true);

// The text stored under `k` in `meta`, or `fallback` when there is no row.
std::optional<QString> get_meta(Connection& con, const QString& k);
QString get_meta(Connection& con, const QString& k, const QString& fallback);
// Stores `v` under `k` and commits, together with anything pending on `con`.
void set_meta(Connection& con, const QString& k, const QString& v);
void set_meta(Connection& con, const QString& k, std::int64_t v);

// The one-time rewrite of stored paths to backslashes only (runs only where the native
// separator is '\'; elsewhere it only sets its marker). Before rewriting it copies the whole
// database to `db_file` + ".before-path-fix"; when that copy cannot be written nothing is
// rewritten and the marker stays unset, so the next new connection tries again. A colliding
// `plays` row adds its counts to the surviving row. Returns the number of `files` rows
// rewritten. Called by `connect` with the host's style; tests pass the Windows style.
int one_slash_style(Connection& con, const QString& db_file, bool force = false,
                    paths::Style style = paths::host_style());

}  // namespace db
