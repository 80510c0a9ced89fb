#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/base/paths.h"

namespace db {
class Connection;
}

// The library database's schema history: one ordered list of steps, each taking the database
// from one version (SQLite's `PRAGMA user_version`) to the next. Every table of the library
// database is created or changed by a step of this list, and nowhere else: a module that needs
// a table of its own (play history, loudness, tag cache ...) appends a step at the end of
// `history()` in schema.cpp, with the next version number, and keeps its SQL there.
//
// Databases made before the history existed have version 0 whatever they hold, so the first
// steps test what is already there (conditional statements, the `meta` markers of the two
// one-time steps) and change nothing that is already done.
namespace schema {

struct Migration {
    int version;              // the database's version once this step is done
    const char* description;  // what the step does, for people and error texts
    // Runs inside the migration's transaction on the connection being set up (which holds the
    // write lock): it must not commit (no `db::set_meta`, no `db::Transaction` of its own).
    // Returns false when it cannot do its work now; its changes are then rolled back, the
    // version stays where it was, and the next new connection tries again.
    std::function<bool(db::Connection&)> step;
};

// A step made of plain SQL statements, run in order; it is always done.
std::function<bool(db::Connection&)> sql(std::vector<const char*> statements);

// Tables that their owners also create on connections outside the library database.
// The library player's play log (owned by `plays`).
inline constexpr const char* PLAYS_TABLE =
    "CREATE TABLE IF NOT EXISTS plays (path TEXT PRIMARY KEY, count INTEGER NOT NULL DEFAULT 0,\n"
    "            last REAL NOT NULL)";
// The songs inside each zip, remembered by trimming (owned by `trim`).
inline constexpr const char* ZIP_MEMBERS_TABLE =
    "CREATE TABLE IF NOT EXISTS zip_members(path TEXT PRIMARY KEY, mtime REAL, size INTEGER, "
    "members TEXT)";

// Every step, oldest first; versions count up from 1 without gaps.
const std::vector<Migration>& history();
// The version of a database that is up to date.
int latest();
// The database's `PRAGMA user_version`.
int version(db::Connection& con);

// Brings the database of `con` up to `target` (the latest version when negative): each step
// above the database's version runs in its own transaction, which also records its version, so
// a step either happens whole or not at all. A database already there is only read. A process-
// wide lock is held while steps run, and every step re-reads the version under the write lock,
// so two threads or programs setting up the same file never run a step twice. A database of a
// later version than this program knows is left alone. Throws when a step fails (the steps
// before it stay done); stops quietly at a step that cannot be done now.
void migrate(db::Connection& con, int target = -1);

// Why the database of `con` cannot serve as a library: a table of the base schema (files,
// journal, batches, meta) missing, not a real table, or without one of its columns. None when
// it can. With `migrated` false (before `migrate` has run) a missing table and the columns the
// later steps add are no problem. Reads only.
std::optional<QString> problem(db::Connection& con, bool migrated = true);

// Builds a new library database at `fresh` (which must not exist yet) by this history and
// copies into it the rows of every table the history makes, from the database file `source`
// of an outside copy (a backup's), column by column where both have the column. Nothing else of
// `source` is taken over: no index, trigger, view, rule or unknown table. `source` is opened
// read-only and never changed. Each table's rows go in as soon as the history has made the
// table, at `source`'s own version, so the later steps (the one-time repairs, new tables and
// indexes) run over them as they would over the old database itself. Fails with `Unfit` when
// `source` is not a library database (see `problem`) or its rows do not fit the program's
// tables, and with db::Error when a file cannot be read or written (SQLITE_CORRUPT when its
// check finds `source` damaged); `fresh` may then hold part of the work.
class Unfit : public std::runtime_error {
public:
    explicit Unfit(const QString& why);
    QString why() const;
};
void rebuild(const QString& source, const QString& fresh);

// The one-time rewrite of stored paths to backslashes only (runs only where the native
// separator is '\'; elsewhere it only sets its marker `one_slash_style`). Before rewriting it
// copies the whole database to `db_file` + ".before-path-fix"; when that copy cannot be
// written nothing is rewritten and the marker stays unset, so the next new connection tries
// again. A colliding `plays` row adds its counts to the surviving row. Commits its work on
// `con` and returns the number of `files` rows rewritten. Runs as a step of the history with
// the host's style; tests pass the Windows style, and `force` runs it although marked.
int one_slash_style(db::Connection& con, const QString& db_file, bool force = false,
                    paths::Style style = paths::host_style());

}  // namespace schema
