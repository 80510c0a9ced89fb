/*
 * Creates two related tables and fills them from the caller's lists, singers first and then the
 * history rows that point at them by id. One connection does all the work, and one transaction
 * spans both insert loops. The tables must not exist at `path` yet: the CREATE statements have no
 * IF NOT EXISTS, so a second call on the same file throws.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// One row of the host program's show history: who sang what, and when ("YYYY-MM-DD HH:MM:SS").
struct Sung {
    int singer;
    QString artist;
    QString title;
    QString at;
};

// Writes a host-program history database at `path` with the plain SQLite C API: `singers`
// (id, name) and `history` (singer_id, artist, title, sung_at).
inline void make_host_db(const QString& path, const std::vector<std::pair<int, QString>>& singers,
                         const std::vector<Sung>& rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it still has to be
        // closed.
        sqlite3_close(db);
        throw std::runtime_error("cannot make " + path.toStdString());
    }
    const auto exec = [db](const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    };
    // The closing BEGIN stays open until the COMMIT below, so the rows are not each committed on
    // their own.
    exec(
        "CREATE TABLE singers (id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE history (id INTEGER PRIMARY KEY, singer_id INTEGER, artist TEXT,"
        " title TEXT, sung_at TEXT); BEGIN");
    const auto bind_text = [](sqlite3_stmt* st, int i, const QString& s) {
        const QByteArray b = s.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the text, because `b` is gone when this lambda
        // returns.
        sqlite3_bind_text(st, i, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    };
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO singers VALUES (?, ?)", -1, &st, nullptr);
    for (const auto& [id, name] : singers) {
        sqlite3_bind_int(st, 1, id);
        bind_text(st, 2, name);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(
        db, "INSERT INTO history (singer_id, artist, title, sung_at) VALUES (?, ?, ?, ?)", -1, &st,
        nullptr);
    for (const Sung& r : rows) {
        sqlite3_bind_int(st, 1, r.singer);
        bind_text(st, 2, r.artist);
        bind_text(st, 3, r.title);
        bind_text(st, 4, r.at);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec("COMMIT");
    sqlite3_close(db);
}

}  // namespace testsupport
