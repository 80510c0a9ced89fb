#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/paths.h"
#include "core/library/checks.h"
#include "core/library/names.h"
#include "platform/listing.h"

namespace db {
class Connection;
}

// The one writer of the library index (the `files` table): every insert, update and delete of
// a row goes through here, and readers share its row shape. The caller owns the transaction;
// each function writes through one statement kept prepared on the connection, so a long run of
// calls inside one transaction costs one bind and one step each.
//
// `seen` holds the number of the scan (meta "scan_gen") that last wrote the row. A scan does not
// rewrite an unchanged row: it keeps its seen marks in memory and, once it has listed everything,
// deletes the rows it did not meet (`delete_unseen`).
namespace library_files {

// One row of `files`.
struct Row {
    QString path;  // the key, exactly as stored
    QString root;  // the library folder the row was first found under
    QString folder;
    QString name;
    QString ext;  // lower case, with its dot
    std::int64_t size = 0;
    double mtime = 0;
    names::Parsed names;
    std::optional<QString> hash;  // the content digest, when one was taken
    checks::Status status = checks::Status::Ok;
    QString reason;
    std::int64_t seen = 0;
    std::optional<double> deep_at;  // when a deep check last passed the whole file
    bool opened = true;             // false while the verdict waits for the file to be opened
    platform::FileId id;            // the file's identity on its drive; {0, 0}: not known
};

// The whole row stored under `path`, or none.
std::optional<Row> read(db::Connection& con, const QString& path);

// ---- Readers for the pages and tools (any thread, on the caller's connection) ----

// The artist and title the index read from a file's name.
struct Credit {
    QString artist;
    QString title;
};
// The credit of the row stored under `path` (NULL columns read as ""), or none when no row has
// that path. One prepared statement per connection: a page can look up thousands of paths in a
// row at the cost of one bind and one step each.
std::optional<Credit> credit(db::Connection& con, const QString& path);

// Whether a row is stored under `path`.
bool has(db::Connection& con, const QString& path);

// The size the row of `path` records, or none when no row has that path.
std::optional<std::int64_t> size_of(db::Connection& con, const QString& path);

// The number of listed files whose verdict still waits for them to be opened.
std::int64_t count_unopened(db::Connection& con);

// Whether any row carries a content digest.
bool any_digest(db::Connection& con);

// The paths of the rows whose extension is one of `exts` (lower case, with the dot), in path
// order; with `skip_broken`, rows whose verdict is "broken" are left out.
QStringList paths_with_ext(db::Connection& con, const QStringList& exts, bool skip_broken = false);

// Writes a listed file's row. A new path is inserted; a stored one keeps its `root`, and its
// `hash` and `deep_at` while size and time are unchanged (`row.deep_at`, when set, wins).
// `row.hash` is not written.
void upsert(db::Connection& con, const Row& row);
// A row for `upsert_all` whose text columns are already in the database's encoding (UTF-8),
// made from a Row on any thread, so that the one thread writing many rows only binds bytes. It
// carries what `upsert` writes (`hash` is not among it).
class Listed {
public:
    Listed() = default;
    explicit Listed(const Row& row);

    // The row's path, in place of the one it was made with.
    void set_path(const QString& path);

private:
    friend void upsert_all(db::Connection& con, const std::vector<Listed>& rows);
    // Path, root, folder, name, ext, artist, title, discid, brand, status and reason, one after
    // another; each ends where `ends_` says.
    static constexpr int kTexts = 11;
    QByteArray text_;
    std::uint32_t ends_[kTexts] = {};
    std::int64_t size_ = 0;
    double mtime_ = 0;
    std::int64_t seen_ = 0;
    std::optional<double> deep_at_;
    bool opened_ = true;
    platform::FileId id_;
};

// `upsert` of each row in order, many rows to a statement.
void upsert_all(db::Connection& con, const std::vector<Row>& rows);
void upsert_all(db::Connection& con, const std::vector<Listed>& rows);

// Writes the whole row, replacing any row stored under the same path (its hash and deep check
// included).
void replace(db::Connection& con, const Row& row);

// The identity of the file at `path` (stored as NULL when not known); returns whether a row was
// written.
bool set_identity(db::Connection& con, const QString& path, const platform::FileId& id);

// The verdict of the opened file of row `rowid`, written only while that row still has `path`
// (a row moved meanwhile is left alone); `deep_at` is kept when not given. Returns false when
// no such row is there.
bool set_verdict(db::Connection& con, std::int64_t rowid, const QString& path,
                 const checks::Result& verdict, std::optional<double> deep_at);

// Marks the rows `rows` (rowid and path) opened, each only while it still has that path and a
// plain "ok" verdict, for files whose opening found nothing to say. Returns the number marked.
std::int64_t set_opened(db::Connection& con,
                        const std::vector<std::pair<std::int64_t, QString>>& rows);

// The verdict (status and reason) of the file at `path`, checked again; other columns stay.
// Returns whether a row was written.
bool set_status(db::Connection& con, const QString& path, const checks::Result& verdict);

// The names read from a row's file name.
bool set_names(db::Connection& con, const QString& path, const names::Parsed& names);

// The content digest of a file whose size and time are still `size` and `mtime`; a row whose
// file changed meanwhile is left alone. Returns whether a row was written.
bool set_digest(db::Connection& con, const QString& path, std::int64_t size, double mtime,
                const QString& hash);

// Moves a row to `to`: folder, name and extension follow the new path, and so do the names,
// which become `names`, those read from the new file name (a disc id or brand the new name does
// not carry is kept from the row); root, verdict and digest stay. Returns false when no row has
// `from`; fails when a row already has `to`. A rename within its folder leaves the folder index
// untouched.
bool change_path(db::Connection& con, const QString& from, const QString& to,
                 const names::Parsed& names);
// `change_path` in place of any row stored under `to`, which the same statement removes: what
// the index does when a file moves onto a spot whose row is stale. Returns false, leaving a row
// under `to` as it is, when no row has `from`.
bool take_path(db::Connection& con, const QString& from, const QString& to,
               const names::Parsed& names);

// The file at `path` was replaced by one made from it (the same song, rebuilt): size, time and
// identity follow the new file, and the digest and deep check, which were of the old one, are
// forgotten. Returns whether a row was there.
bool refresh(db::Connection& con, const QString& path, std::int64_t size, double mtime,
             const platform::FileId& id);

// The library folder a file newly placed at `path` belongs to: the root of a row stored in the
// same folder, else the deepest library folder a scan recorded (its total) that holds `path`;
// none when no library folder holds it. Reads only.
std::optional<QString> root_for(db::Connection& con, const QString& path,
                                paths::Style style = paths::host_style());

// Deletes the row of `path`, if there is one; returns whether it went.
bool remove(db::Connection& con, const QString& path);

// Takes the row of `path` out of the index and keeps it whole under `key` (a journal move's id),
// in place of anything kept under that key before. Returns whether a row was there.
bool set_aside(db::Connection& con, const QString& path, std::int64_t key);
// `remove` and `set_aside` for many rows at once, a few statements for all of them: `drop`
// paths whose rows are deleted, then `aside` rows (path, key) taken out and kept. No path may
// appear twice among them.
void remove_and_set_aside(db::Connection& con, const QStringList& drop,
                          const std::vector<std::pair<QString, std::int64_t>>& aside);
// Brings back the row kept under `key` when it was taken from `path`, unless a row is stored
// under `path` again (that one stays); what was kept under `key` is forgotten either way.
// Returns whether a row came back.
bool put_back(db::Connection& con, std::int64_t key, const QString& path);
// Forgets the row kept under `key`, if any (its file was deleted for good).
void forget_aside(db::Connection& con, std::int64_t key);

// Deletes the row `rowid` if it still has `path` and was last written by a scan before `gen`:
// a row moved or written again since the caller's snapshot stays. Returns whether it went.
bool delete_unseen(db::Connection& con, std::int64_t rowid, const QString& path, std::int64_t gen);

// The number of files the last complete listing of the library folder `root` found (its scan
// total), or 0 when none is stored.
std::int64_t stored_total(db::Connection& con, const QString& root);
// Stores `files` as the scan total of `root`, in a transaction of its own.
void store_total(db::Connection& con, const QString& root, std::int64_t files);

// Forgets what the index knows outside the library folders `folders` after one was removed:
// deletes, in one transaction, the rows of files that lie under none of them (compared as the
// style compares paths) and the scan totals (`stored_total`) of roots that are none of
// them. Touches no file on disk. Returns the number of rows deleted.
std::int64_t forget_outside(db::Connection& con, const QStringList& folders,
                            paths::Style style = paths::host_style());

}  // namespace library_files
