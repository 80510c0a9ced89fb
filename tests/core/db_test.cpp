/*
 * Checks the SQLite layer behind core/db.h against real database files, each in its own temporary
 * directory. Tests of set-up build an old or broken file through a plain db::Connection, close it,
 * then let db::connect upgrade it and read the result back with column(). Writes made through
 * prepared statements stay pending until commit, set_meta or a db::Transaction ends them, so tests
 * that care about visibility look through a second, read-only connection. Because connect caches
 * per thread and path text, a repeated set-up has to be provoked from a new thread.
 */
#include "core/db.h"

#include <stdexcept>
#include <thread>

#include <sqlite3.h>

#include <QStringList>

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace {

using testsupport::TempDir;

// Counts the statements SQLite starts on a connection.
class StatementCounter {
public:
    // SQLite keeps this raw pointer as the callback's context, so the counter must stay at one
    // address and be destroyed before the connection. A connection has a single trace callback: a
    // second counter on it would replace the first.
    explicit StatementCounter(db::Connection& con) : con_(con) {
        sqlite3_trace_v2(con_.handle(), SQLITE_TRACE_STMT, &StatementCounter::on_trace, this);
    }
    // A zero mask with a null callback turns tracing off. Without it the next statement on the
    // connection would call into a dead object.
    ~StatementCounter() { sqlite3_trace_v2(con_.handle(), 0, nullptr, nullptr); }
    int count() const { return count_; }

private:
    // Static because SQLite takes a plain C function pointer; the object comes back through the
    // context argument.
    static int on_trace(unsigned, void* self, void*, void*) {
        ++static_cast<StatementCounter*>(self)->count_;
        return 0;
    }
    db::Connection& con_;
    int count_ = 0;
};

// The first column of every row, as text ("<null>" for NULL), joined with "|".
QString column(db::Connection& con, const QString& sql) {
    db::Statement st = con.prepare(sql);
    QStringList out;
    while (st.step()) out << (st.is_null(0) ? QStringLiteral("<null>") : st.text(0));
    // No rows and one row of empty text both give an empty string, so a check that must tell them
    // apart should select count(*) instead.
    return out.join(QLatin1Char('|'));
}

// The files table with 15 columns, without deep_at and opened, which connect has to add.
const char* const kOldFiles =
    "CREATE TABLE files (path TEXT PRIMARY KEY, root TEXT NOT NULL, folder TEXT NOT NULL, "
    "name TEXT NOT NULL, ext TEXT NOT NULL, size INTEGER NOT NULL, mtime REAL NOT NULL, "
    "artist TEXT DEFAULT '', title TEXT DEFAULT '', discid TEXT DEFAULT '', brand TEXT DEFAULT '', "
    "hash TEXT, status TEXT DEFAULT 'ok', reason TEXT DEFAULT '', seen INTEGER DEFAULT 0)";

// Leaves an implicit transaction open, so the caller must commit or the row is lost when the
// connection closes. The path is the primary key and must differ between calls; columns not listed
// take their defaults.
void add_file(db::Connection& con, const QString& path, const QString& name) {
    con.prepare(QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime) "
                               "VALUES (?, '/lib', '/lib', ?, '.mp3', 1, 0)"))
        .bind(1, path)
        .bind(2, name)
        .run();
}

TEST(DbConnect, FreshDatabaseHoldsSchemaAndMarkers) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("library.db"));
    db::Connection& con = db::connect(file);

    // Ordering by rowid follows the order of creation in a fresh file, so this pins the order as
    // well as the set of objects. The filter drops SQLite's own entries, such as the automatic
    // indexes behind TEXT primary keys.
    EXPECT_EQ(column(con, QStringLiteral("SELECT type || ' ' || name FROM sqlite_master "
                                         "WHERE name NOT LIKE 'sqlite%' ORDER BY rowid")),
              QStringLiteral("table files|index files_by_size|index files_by_folder|table journal|"
                             "index journal_by_batch|table batches|table meta|index journal_by_state"));
    // deep_at and opened come last here too, the same places they get when an old table is
    // upgraded, so column positions agree between both kinds of file.
    EXPECT_EQ(column(con, QStringLiteral("SELECT name FROM pragma_table_info('files')")),
              QStringLiteral("path|root|folder|name|ext|size|mtime|artist|title|discid|brand|"
                             "hash|status|reason|seen|deep_at|opened"));
    EXPECT_EQ(column(con, QStringLiteral("SELECT name FROM pragma_table_info('journal')")),
              QStringLiteral("id|batch|src|dst|state|at|note"));
    EXPECT_EQ(column(con, QStringLiteral("SELECT name FROM pragma_table_info('batches')")),
              QStringLiteral("batch|kind|label|at|files|undone"));
    // Both markers are written even though a new file has no rows to repair, so later set-ups
    // count those repairs as done.
    EXPECT_EQ(column(con, QStringLiteral("SELECT k || '=' || v FROM meta ORDER BY k")),
              QStringLiteral("no_mac_sidecars=1|one_slash_style=1"));
    // WAL mode is stored in the database file, while synchronous (1 is NORMAL) and busy_timeout
    // (in milliseconds, so 30 seconds) belong to the connection and must be set on every new one.
    EXPECT_EQ(column(con, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    EXPECT_EQ(column(con, QStringLiteral("PRAGMA synchronous")), QStringLiteral("1"));
    EXPECT_EQ(column(con, QStringLiteral("PRAGMA busy_timeout")), QStringLiteral("30000"));
    EXPECT_FALSE(con.in_transaction());
    EXPECT_FALSE(dir.exists(QStringLiteral("library.db.before-path-fix")));
}

TEST(DbConnect, OneConnectionPerThreadAndPathText) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("library.db"));
    db::Connection& first = db::connect(file);
    {
        StatementCounter counter(first);
        EXPECT_EQ(&db::connect(file), &first);
        EXPECT_EQ(counter.count(), 0);  // a cached connection comes back untouched
    }
    // The same file named by other texts is another key.
    db::Connection& dotted = db::connect(dir.path() + QStringLiteral("/./library.db"));
    db::Connection& doubled = db::connect(dir.path() + QStringLiteral("//library.db"));
    EXPECT_NE(&dotted, &first);
    EXPECT_NE(&doubled, &first);
    EXPECT_NE(&doubled, &dotted);

    db::Connection* other = nullptr;
    // Starts at -1 so that the 0 expected below can only have come from the worker.
    std::int64_t other_changes = -1;
    bool other_cached = false;
    // The worker only records results in locals; they are read after join, which orders its writes
    // before the reads.
    std::thread worker([&] {
        db::Connection& con = db::connect(file);
        other = &con;
        // Counts rows inserted, updated or deleted since this connection opened, so it covers the
        // set-up inside connect.
        other_changes = sqlite3_total_changes64(con.handle());
        other_cached = &db::connect(file) == &con;
    });
    worker.join();
    // The pointer is only compared, not followed, as the worker's connection need not outlive its
    // thread. The first connection is still open, so the two addresses must differ.
    EXPECT_NE(other, &first);
    EXPECT_TRUE(other_cached);
    EXPECT_EQ(other_changes, 0);  // a second set-up of an up-to-date file changes nothing
}

TEST(DbConnect, OldDatabaseGainsTheNewColumns) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("library.db"));
    {
        db::Connection old(file);
        old.exec(QString::fromUtf8(kOldFiles));
        add_file(old, QStringLiteral("/lib/a.mp3"), QStringLiteral("a.mp3"));
        // The insert opened a transaction; without this commit, closing the connection would
        // discard the row and the upgrade would meet an empty table.
        old.commit();
    }
    db::Connection& con = db::connect(file);
    db::Statement st = con.prepare(QStringLiteral("SELECT * FROM files"));
    ASSERT_TRUE(st.step());
    // 15 old columns plus 2 new ones; indexes count from 0, so the new ones are 15 and 16.
    EXPECT_EQ(st.column_count(), 17);
    EXPECT_EQ(st.column_name(15), QStringLiteral("deep_at"));
    EXPECT_EQ(st.column_name(16), QStringLiteral("opened"));
    // This row is older than both columns, so its values come from the upgrade: NULL for deep_at
    // and 1 for opened.
    EXPECT_TRUE(st.is_null("deep_at"));
    EXPECT_EQ(st.int64("opened"), 1);
    EXPECT_FALSE(st.step());
}

TEST(DbConnect, SidecarPurgeRunsOnceAndTakesUnderscoreLiterally) {
    struct Case {
        const char* marker;  // the no_mac_sidecars value before connect, nullptr for no row
        const char* kept;
    };
    // In a LIKE pattern an underscore matches any one character, so '._%' would also remove ". x",
    // ".1" and ".a". Their survival shows that it is taken literally, "a._b" that only the start
    // of the name counts, and the loss of "._" that nothing need follow the prefix.
    const Case cases[] = {
        {nullptr, ". x|.1|.a|a._b|x%_"},
        {"", ". x|.1|._|._x|.a|a._b|x%_"},  // only the row's presence counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker ? c.marker : "no marker");
        TempDir dir;
        const QString file = dir.file(QStringLiteral("library.db"));
        {
            db::Connection old(file);
            old.exec(QString::fromUtf8(kOldFiles));
            old.exec(QStringLiteral("CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT)"));
            for (const char* name : {"._", "._x", ".a", ".1", ". x", "a._b", "x%_"}) {
                add_file(old, QStringLiteral("/lib/") + QString::fromUtf8(name),
                         QString::fromUtf8(name));
            }
            if (c.marker) {
                old.prepare(QStringLiteral("INSERT INTO meta VALUES ('no_mac_sidecars', ?)"))
                    .bind(1, c.marker)
                    .run();
            }
            old.commit();
        }
        db::Connection& con = db::connect(file);
        EXPECT_EQ(column(con, QStringLiteral("SELECT name FROM files ORDER BY name")),
                  QString::fromUtf8(c.kept));

        // Later set-ups leave new sidecar rows alone.
        add_file(con, QStringLiteral("/lib/._late"), QStringLiteral("._late"));
        // Commits so that the other thread's connection sees the row and does not have to wait for
        // this one's write lock.
        con.commit();
        // A new thread has no cached connection, so the whole set-up runs again; calling connect
        // here would just return con.
        std::thread([&] { db::connect(file); }).join();
        EXPECT_EQ(column(con, QStringLiteral("SELECT count(*) FROM files WHERE name='._late'")),
                  QStringLiteral("1"));
    }
}

TEST(DbConnect, FailedSetUpIsNotCachedAndRunsAgain) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("library.db"));
    {
        db::Connection raw(file);
        // The meta table is made beforehand so that the trigger is in place when connect writes
        // its markers. It refuses just one key, and ABORT turns that insert into an error carrying
        // the given text.
        raw.exec(QStringLiteral(
            "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);"
            "CREATE TRIGGER refuse BEFORE INSERT ON meta WHEN NEW.k='one_slash_style' "
            "BEGIN SELECT RAISE(ABORT, 'marker refused'); END"));
    }
    // The repair's marker write fails: connect fails, and fails again, so nothing was cached.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            db::connect(file);
            ADD_FAILURE() << "connect should fail";
        } catch (const db::Error& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("marker refused"))) << e.what();
        }
    }
    {
        db::Connection raw(file);
        raw.exec(QStringLiteral("DROP TRIGGER refuse"));
    }
    // The same thread and path that failed twice now succeed, and both markers are present, so the
    // set-up ran through to its end.
    db::Connection& con = db::connect(file);
    EXPECT_EQ(db::get_meta(con, QStringLiteral("one_slash_style")), QStringLiteral("1"));
    EXPECT_EQ(db::get_meta(con, QStringLiteral("no_mac_sidecars")), QStringLiteral("1"));
}

TEST(DbConnect, FileThatIsNoDatabaseFails) {
    TempDir dir;
    // The content must not be empty: SQLite accepts a zero-length file as a new database, but
    // rejects one whose header is not its own.
    const QString file = dir.write(QStringLiteral("library.db"), QByteArray(4096, 'x'));
    EXPECT_THROW(db::connect(file), db::Error);
    EXPECT_THROW(db::connect(file), db::Error);
    // The failed attempts must leave a foreign file byte for byte as it was.
    EXPECT_EQ(dir.read(QStringLiteral("library.db")), QByteArray(4096, 'x'));
}

TEST(DbMeta, GetAndSet) {
    TempDir dir;
    db::Connection& con = db::connect(dir.file(QStringLiteral("library.db")));
    const QString fallback = QStringLiteral("fallback");

    EXPECT_EQ(db::get_meta(con, QStringLiteral("absent")), std::nullopt);
    EXPECT_EQ(db::get_meta(con, QStringLiteral("absent"), fallback), fallback);

    db::set_meta(con, QStringLiteral("empty"), QString());
    // The row's presence decides, not its content: a stored empty text is returned as such,
    // neither as nullopt nor replaced by the fallback.
    EXPECT_EQ(db::get_meta(con, QStringLiteral("empty")), QString());
    EXPECT_EQ(db::get_meta(con, QStringLiteral("empty"), fallback), QString());

    db::set_meta(con, QStringLiteral("scan_gen"), 7);
    EXPECT_EQ(db::get_meta(con, QStringLiteral("scan_gen")), QStringLiteral("7"));
    // Too large for 32 bits, so a narrowing on the way to the stored text would show.
    db::set_meta(con, QStringLiteral("scan_gen"), std::int64_t{-12345678901});
    EXPECT_EQ(db::get_meta(con, QStringLiteral("scan_gen")), QStringLiteral("-12345678901"));
    EXPECT_EQ(column(con, QStringLiteral("SELECT typeof(v) FROM meta WHERE k='scan_gen'")),
              QStringLiteral("text"));
    EXPECT_FALSE(con.in_transaction());
}

TEST(DbMeta, SetMetaCommitsWhatIsPending) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("library.db"));
    db::Connection& con = db::connect(file);
    // A separate connection sees committed data only, and WAL lets it read while con holds an open
    // write transaction.
    db::Connection reader(file, true);

    add_file(con, QStringLiteral("/lib/a.mp3"), QStringLiteral("a.mp3"));
    EXPECT_TRUE(con.in_transaction());
    // column() steps to the end of the result, which ends the read transaction, so the next count
    // on this reader starts from the newest commit.
    EXPECT_EQ(column(reader, QStringLiteral("SELECT count(*) FROM files")), QStringLiteral("0"));

    db::set_meta(con, QStringLiteral("last_scan"), QStringLiteral("1700000000.5"));
    EXPECT_FALSE(con.in_transaction());
    EXPECT_EQ(column(reader, QStringLiteral("SELECT count(*) FROM files")), QStringLiteral("1"));
    EXPECT_EQ(column(reader, QStringLiteral("SELECT v FROM meta WHERE k='last_scan'")),
              QStringLiteral("1700000000.5"));
}

TEST(DbMeta, FailedSetMetaRollsBackWhatIsPending) {
    TempDir dir;
    db::Connection& con = db::connect(dir.file(QStringLiteral("library.db")));
    con.exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON meta WHEN NEW.k='bad' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    add_file(con, QStringLiteral("/lib/a.mp3"), QStringLiteral("a.mp3"));
    // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so set_meta
    // has to roll back itself. That takes the pending file row with it, hence the count of 0.
    EXPECT_THROW(db::set_meta(con, QStringLiteral("bad"), 1), db::Error);
    EXPECT_FALSE(con.in_transaction());
    EXPECT_EQ(column(con, QStringLiteral("SELECT count(*) FROM files")), QStringLiteral("0"));
}

TEST(DbTransaction, CommitsOnExitAndRollsBackOnException) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("library.db"));
    db::Connection& con = db::connect(file);
    db::Connection reader(file, true);

    EXPECT_THROW(
        {
            db::Transaction tx(con);
            add_file(con, QStringLiteral("/lib/lost.mp3"), QStringLiteral("lost.mp3"));
            throw std::runtime_error("stop");
        },
        std::runtime_error);
    EXPECT_FALSE(con.in_transaction());

    {
        db::Transaction tx(con);
        add_file(con, QStringLiteral("/lib/kept.mp3"), QStringLiteral("kept.mp3"));
        EXPECT_EQ(column(reader, QStringLiteral("SELECT count(*) FROM files")),
                  QStringLiteral("0"));
    }
    EXPECT_FALSE(con.in_transaction());
    EXPECT_EQ(column(reader, QStringLiteral("SELECT name FROM files")), QStringLiteral("kept.mp3"));

    // A scope opened while another exception is already unwinding still commits normally.
    struct CommitsWhileUnwinding {
        db::Connection& con;
        // Runs during unwinding, where an exception leaving the destructor would end the program,
        // so the transaction inside must complete without throwing.
        ~CommitsWhileUnwinding() {
            db::Transaction tx(con);
            add_file(con, QStringLiteral("/lib/cleanup.mp3"), QStringLiteral("cleanup.mp3"));
        }
    };
    try {
        // One exception is already in flight when the inner transaction opens and still just one
        // when it closes. Testing for any exception in flight would roll back here; only a rise in
        // their number since the opening means that the scope itself failed.
        CommitsWhileUnwinding guard{con};
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(column(reader, QStringLiteral("SELECT count(*) FROM files WHERE name='cleanup.mp3'")),
              QStringLiteral("1"));
}

TEST(DbStatement, ImplicitTransactionOnlyForDataChanges) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("library.db"));
    db::Connection con(file);
    con.exec(QStringLiteral("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER)"));
    db::Connection reader(file, true);

    struct Case {
        const char* sql;
        bool opens;
    };
    const Case cases[] = {
        {"INSERT INTO t VALUES ('a', 1)", true},
        {"  insert or replace into t values ('a', 2)", true},
        {"-- why\n/* note */ UPDATE t SET v = 3", true},
        {"REPLACE INTO t VALUES ('b', 1)", true},
        {"DELETE FROM t WHERE k = 'zz'", true},
        {"SELECT * FROM t", false},
        {"CREATE TABLE IF NOT EXISTS u (x)", false},
        {"PRAGMA user_version = 3", false},
        {"CREATE INDEX IF NOT EXISTS t_v ON t(v)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        con.prepare(QString::fromUtf8(c.sql)).run();
        // The kind of statement decides, not its effect: UPDATE meets an empty table and DELETE
        // finds no 'zz', yet both open a transaction. Leading blanks, comments and letter case
        // make no difference.
        EXPECT_EQ(con.in_transaction(), c.opens);
        // Each case must start with no transaction and an empty table. Rollback is also called
        // after the cases that opened none, so it has to accept that.
        con.rollback();
    }

    con.prepare(QStringLiteral("INSERT INTO t VALUES ('seen', 1)")).run();
    EXPECT_EQ(column(reader, QStringLiteral("SELECT count(*) FROM t WHERE k='seen'")),
              QStringLiteral("0"));
    con.commit();
    EXPECT_EQ(column(reader, QStringLiteral("SELECT count(*) FROM t WHERE k='seen'")),
              QStringLiteral("1"));
}

TEST(DbStatement, BindsReadsAndReportsErrors) {
    TempDir dir;
    db::Connection con(dir.file(QStringLiteral("x.db")));
    con.exec(QStringLiteral("CREATE TABLE t (Name TEXT PRIMARY KEY, n INTEGER, r REAL, b BLOB)"));

    db::Statement insert = con.prepare(QStringLiteral("INSERT INTO t VALUES (?, ?, ?, ?)"));
    // Parameters count from 1, while the columns read below count from 0. The blob's length is
    // given explicitly because its first byte is zero and would otherwise end the literal.
    EXPECT_EQ(insert.bind(1, QStringLiteral("Ünïcode ✓"))
                  .bind(2, 5)
                  .bind(3, 2.5)
                  .bind(4, QByteArray("\0\1\2", 3))
                  .run(),
              1);
    EXPECT_EQ(con.last_insert_id(), 1);
    // The same statement is bound again straight after run; SQLite refuses bindings on a statement
    // that is still under way, so run must leave it reset.
    insert.bind(1, QString()).bind_null(2).bind_null(3).bind_null(4).run();
    con.commit();

    // SQLite sorts NULL below every number, so descending order puts the row with 5 first and the
    // row of NULLs second.
    db::Statement st = con.prepare(QStringLiteral("SELECT * FROM t ORDER BY n DESC"));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text("name"), QStringLiteral("Ünïcode ✓"));  // names match in any case
    EXPECT_EQ(st.int64("N"), 5);
    EXPECT_EQ(st.real("r"), 2.5);
    EXPECT_EQ(st.blob(3), QByteArray("\0\1\2", 3));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), QString());
    EXPECT_FALSE(st.is_null(0));  // an empty text binds as '' rather than NULL
    EXPECT_TRUE(st.is_null("n"));
    EXPECT_THROW(st.column_index("missing"), db::Error);
    EXPECT_FALSE(st.step());
    ASSERT_TRUE(st.step());  // reset after the end: it runs again

    try {
        con.prepare(QStringLiteral("INSERT INTO t VALUES ('Ünïcode ✓', 1, 1, 1)")).run();
        ADD_FAILURE() << "duplicate key accepted";
    } catch (const db::Error& e) {
        // This is the extended code, 1555 (19 + 6 * 256); the primary code would be plain
        // SQLITE_CONSTRAINT, 19, which does not tell which constraint failed.
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_PRIMARYKEY);
        EXPECT_TRUE(e.text().contains(QStringLiteral("INSERT INTO t"))) << e.what();
    }
    EXPECT_THROW(con.prepare(QStringLiteral("SELEKT 1")), db::Error);
    // SQLite compiles only the first statement and hands back the rest of the text, so prepare
    // must look at that rest to refuse it.
    EXPECT_THROW(con.prepare(QStringLiteral("SELECT 1; SELECT 2")), db::Error);
    EXPECT_THROW(con.exec(QStringLiteral("SELECT * FROM nowhere")), db::Error);
}

TEST(DbStatement, CachedStatementIsPreparedOnceAndClearedForReuse) {
    TempDir dir;
    db::Connection con(dir.file(QStringLiteral("x.db")));
    // Both uses of ?1 are one parameter, so a single bind sets both columns.
    const QString sql = QStringLiteral("SELECT ?1 IS NULL, ?1");
    db::Statement& first = con.cached(sql);
    first.bind(1, 42);
    ASSERT_TRUE(first.step());  // left mid-way on purpose
    EXPECT_EQ(first.int64(1), 42);

    db::Statement& again = con.cached(sql);
    EXPECT_EQ(&again, &first);
    // The query has a single row, already taken above. Getting it again shows that cached() reset
    // the statement; otherwise this step would reach the end.
    ASSERT_TRUE(again.step());
    // An unbound parameter reads as NULL. Resetting a statement keeps its bindings, so without a
    // separate clearing the old 42 would still be here and this would be 0.
    EXPECT_EQ(again.int64(0), 1);  // bindings were cleared
}

TEST(DbConnection, ReadOnlyRefusesWrites) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("x.db"));
    {
        db::Connection con(file);
        con.exec(QStringLiteral("CREATE TABLE t (x)"));
    }
    // The read-only rule must hold for a plain path and for a file: URI alike.
    for (const QString& name :
         {file, QStringLiteral("file:") + file + QStringLiteral("?mode=ro")}) {
        db::Connection ro(name, true);
        try {
            ro.prepare(QStringLiteral("INSERT INTO t VALUES (1)")).run();
            ADD_FAILURE() << "write accepted";
        } catch (const db::Error& e) {
            // The low byte is the primary code, so any extended variant of SQLITE_READONLY passes
            // as well.
            EXPECT_EQ(e.code() & 0xff, SQLITE_READONLY);
        }
        // Ends any implicit transaction that the refused insert may have begun.
        ro.rollback();
    }
    // Opening read-only does not create a file, so a missing one is an error in the constructor.
    EXPECT_THROW(db::Connection(dir.file(QStringLiteral("missing.db")), true), db::Error);
}

}  // namespace
