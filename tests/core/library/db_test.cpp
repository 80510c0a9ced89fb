/*
 * Exercises the SQLite layer behind the library database with GoogleTest: per-thread cached
 * connections, schema migration, the meta table, transactions, snapshots, statements and log
 * checkpoints. Most tests build a database file in a temporary folder, often through a bare
 * db::Connection that gives it an older or deliberately awkward shape, and then let db::connect
 * bring it up to date. What a connection has written is judged either on itself or through a
 * second, read-only connection, which sees committed work only. Blocks in braces matter
 * throughout: they close a connection or end a transaction before the next step looks at the file.
 */
#include "core/library/db.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <sqlite3.h>

#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include "core/library/schema.h"
#include "support/tempdir.h"
#include "support/test_library.h"

namespace {

using testsupport::TempDir;
using testsupport::TestLibrary;

// Counts the statements SQLite starts on a connection.
class StatementCounter {
public:
    // SQLite keeps the address of this object as the callback's context, so the counter must stay
    // where it was built for as long as the trace is set. It counts only statements started after
    // this point, on this one connection.
    explicit StatementCounter(db::Connection& con) : con_(con) {
        sqlite3_trace_v2(con_.handle(), SQLITE_TRACE_STMT, &StatementCounter::on_trace, this);
    }
    // A zero mask with a null callback removes the trace. Without it the connection, which
    // outlives the counter, would go on calling into a destroyed object.
    ~StatementCounter() { sqlite3_trace_v2(con_.handle(), 0, nullptr, nullptr); }
    int count() const { return count_; }

private:
    // SQLite takes a plain function pointer, so this is static and finds its counter through the
    // context pointer. The other arguments describe the event and are not needed, because the mask
    // lets through statement starts only.
    static int on_trace(unsigned, void* self, void*, void*) {
        ++static_cast<StatementCounter*>(self)->count_;
        return 0;
    }
    db::Connection& con_;
    int count_ = 0;
};

// Gives the first column of the rows as one text joined with '|', so a whole result can be
// compared with a single literal. No rows give an empty text, which compares equal to QString().
QString column(db::Connection& con, const QString& sql) { return TestLibrary::column(con, sql); }

// The table with 15 columns, ending at `seen`. It has none of deep_at, opened, dev and ino, so a
// database built from it shows whether the migration adds them.
const char* const kOldFiles =
    "CREATE TABLE files (path TEXT PRIMARY KEY, root TEXT NOT NULL, folder TEXT NOT NULL, "
    "name TEXT NOT NULL, ext TEXT NOT NULL, size INTEGER NOT NULL, mtime REAL NOT NULL, "
    "artist TEXT DEFAULT '', title TEXT DEFAULT '', discid TEXT DEFAULT '', brand TEXT DEFAULT '', "
    "hash TEXT, status TEXT DEFAULT 'ok', reason TEXT DEFAULT '', seen INTEGER DEFAULT 0)";

// A row left pending (not committed) on `con`, which may hold a table of an old shape.
void add_file(db::Connection& con, const QString& path, const QString& name) {
    // Names only the seven columns that every tested shape of the table has, and leaves the rest
    // to their defaults, so the same insert works before and after a migration. `path` is the
    // primary key: adding a path twice fails unless the first row was rolled back.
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

    // Ordering by rowid lists the objects in the order they were created, so this literal also
    // pins the order of the migration steps. The filter leaves out SQLite's own objects, such as
    // the automatic indexes behind text primary keys.
    EXPECT_EQ(
        column(con, QStringLiteral("SELECT type || ' ' || name FROM sqlite_master "
                                   "WHERE name NOT LIKE 'sqlite%' ORDER BY rowid")),
        QStringLiteral(
            "table files|index files_by_folder|table journal|"
            "table batches|table meta|index journal_by_state|"
            "table loudness|table plays|table tag_cache|table tag_undo|index tag_undo_by_batch|"
            "table zip_members|"
            "index journal_by_part|table rows_aside|"
            "table journal_records|index journal_by_batch|index journal_purged_by_batch|"
            "index files_by_status"));
    // Columns added by later steps stand at the end, after `seen`. An upgraded table gets them in
    // the same places, which is what lets fresh and migrated databases be compared as equal.
    EXPECT_EQ(column(con, QStringLiteral("SELECT name FROM pragma_table_info('files')")),
              QStringLiteral("path|root|folder|name|ext|size|mtime|artist|title|discid|brand|"
                             "hash|status|reason|seen|deep_at|opened|dev|ino"));
    EXPECT_EQ(column(con, QStringLiteral("SELECT name FROM pragma_table_info('journal')")),
              QStringLiteral("id|batch|src|dst|state|at|note|part|finish"));
    EXPECT_EQ(column(con, QStringLiteral("SELECT name FROM pragma_table_info('batches')")),
              QStringLiteral("batch|kind|label|at|files|undone"));
    EXPECT_EQ(column(con, QStringLiteral("SELECT k || '=' || v FROM meta ORDER BY k")),
              QStringLiteral("no_mac_sidecars=1|one_slash_style=1"));
    EXPECT_EQ(column(con, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    // 1 is SQLite's NORMAL level: in WAL mode a commit does not wait for a sync of the log, which
    // is left to checkpoints.
    EXPECT_EQ(column(con, QStringLiteral("PRAGMA synchronous")), QStringLiteral("1"));
    EXPECT_EQ(column(con, QStringLiteral("PRAGMA busy_timeout")), QStringLiteral("30000"));
    EXPECT_EQ(column(con, QStringLiteral("PRAGMA page_size")), QStringLiteral("8192"));
    // The set-up must end its own transaction; one left open would hold locks against other
    // connections and swallow the caller's first writes.
    EXPECT_FALSE(con.in_transaction());
    EXPECT_FALSE(dir.exists(QStringLiteral("library.db.before-path-fix")));
}

// The cache is keyed by thread and by the path exactly as written. Two spellings of one file
// therefore give two connections, which can block each other like any two writers, so callers
// should use one spelling.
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
    // Starts at -1 so that a worker that never got as far as the assignment cannot pass for one
    // that found no changes.
    std::int64_t other_changes = -1;
    bool other_cached = false;
    std::thread worker([&] {
        db::Connection& con = db::connect(file);
        other = &con;
        // Counts rows inserted, updated or deleted since this connection was opened, so it covers
        // the whole set-up that connect has just run on it.
        other_changes = sqlite3_total_changes64(con.handle());
        other_cached = &db::connect(file) == &con;
    });
    worker.join();
    // Only the address is compared, as the worker's connection may be gone once its thread has
    // ended. `first` is still alive, so the two could not have shared an address.
    EXPECT_NE(other, &first);
    EXPECT_TRUE(other_cached);
    EXPECT_EQ(other_changes, 0);  // a second set-up of an up-to-date file changes nothing
}

TEST(DbConnect, OldDatabaseGainsTheNewColumns) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("library.db"));
    {
        // The block closes this connection before connect opens the file, so the migration meets
        // no lock and no unfinished work. The commit is needed as well, since closing would
        // discard the pending row.
        db::Connection old(file);
        old.exec(QString::fromUtf8(kOldFiles));
        add_file(old, QStringLiteral("/lib/a.mp3"), QStringLiteral("a.mp3"));
        old.commit();
    }
    db::Connection& con = db::connect(file);
    db::Statement st = con.prepare(QStringLiteral("SELECT * FROM files"));
    ASSERT_TRUE(st.step());
    // 15 old columns and 4 new ones. Column numbers start at 0, so the added ones are 15 to 18.
    EXPECT_EQ(st.column_count(), 19);
    EXPECT_EQ(st.column_name(15), QStringLiteral("deep_at"));
    EXPECT_EQ(st.column_name(16), QStringLiteral("opened"));
    EXPECT_EQ(st.column_name(17), QStringLiteral("dev"));
    EXPECT_EQ(st.column_name(18), QStringLiteral("ino"));
    EXPECT_TRUE(st.is_null("deep_at"));
    // A row from before the column existed reads as 1 here, while deep_at and ino read as NULL:
    // the two kinds of added column treat old rows differently.
    EXPECT_EQ(st.int64("opened"), 1);
    EXPECT_TRUE(st.is_null("ino"));  // until the next scan lists the file
    EXPECT_FALSE(st.step());
    // Its pages keep the size it was made with.
    EXPECT_EQ(column(con, QStringLiteral("PRAGMA page_size")), QStringLiteral("4096"));
}

// In a LIKE pattern an underscore stands for any one character, so an unescaped '._%' would also
// take '.a', '.1' and '. x'. The seven seeded names cover this: only '._' and '._x' may go, while
// 'a._b' has the two characters in the wrong place and 'x%_' holds the wildcards themselves.
TEST(DbConnect, SidecarPurgeRunsOnceAndTakesUnderscoreLiterally) {
    struct Case {
        const char* marker;  // the no_mac_sidecars value before connect, nullptr for no row
        const char* kept;
    };
    // The expected lists follow byte order, as ORDER BY does here: space, '1', '_', 'a'. With no
    // marker '._' and '._x' are missing; with an empty marker value all seven names remain.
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
            // The meta table is made by hand so that the marker can be there before the first
            // set-up. The migration has to accept a meta table that already exists.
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
        // Must come before the thread starts: the pending insert holds the write lock, and the
        // other connection could not see the row to purge it.
        con.commit();
        // A new thread has no cached connection, so connect runs its whole set-up again. Calling
        // it on this thread would hand back the cached connection and prove nothing.
        std::thread([&] { db::connect(file); }).join();
        EXPECT_EQ(column(con, QStringLiteral("SELECT count(*) FROM files WHERE name='._late'")),
                  QStringLiteral("1"));
    }
}

// A set-up that fails part way must keep the steps already finished, must not leave a half-ready
// connection in the cache, and must carry on from the failed step when called again.
TEST(DbConnect, FailedSetUpIsNotCachedAndRunsAgain) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("library.db"));
    {
        // The trigger refuses one marker only, so the steps before that repair still go through,
        // including the one that writes no_mac_sidecars.
        db::Connection raw(file);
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
        int repair = 0;
        // Finds the number of the repair step by its description, so the test goes on working when
        // steps are added after it. The description has to keep the marker's name, or `repair`
        // stays 0 and the check below fails.
        for (const schema::Migration& m : schema::history()) {
            if (QString::fromUtf8(m.description).contains(QLatin1String("one_slash_style")))
                repair = m.version;
        }
        EXPECT_EQ(schema::version(raw), repair - 1);  // the steps before it stay done
        raw.exec(QStringLiteral("DROP TRIGGER refuse"));
    }
    db::Connection& con = db::connect(file);
    EXPECT_EQ(db::get_meta(con, QStringLiteral("one_slash_style")), QStringLiteral("1"));
    EXPECT_EQ(db::get_meta(con, QStringLiteral("no_mac_sidecars")), QStringLiteral("1"));
}

TEST(DbConnect, FileThatIsNoDatabaseFails) {
    TempDir dir;
    // The file has the length of a plausible database page but no SQLite header. The final read
    // checks that connect neither replaces nor overwrites a file it cannot use.
    const QString file = dir.write(QStringLiteral("library.db"), QByteArray(4096, 'x'));
    EXPECT_THROW(db::connect(file), db::Error);
    EXPECT_THROW(db::connect(file), db::Error);
    EXPECT_EQ(dir.read(QStringLiteral("library.db")), QByteArray(4096, 'x'));
}

TEST(DbMeta, GetAndSet) {
    TempDir dir;
    db::Connection& con = db::connect(dir.file(QStringLiteral("library.db")));
    const QString fallback = QStringLiteral("fallback");

    // Without a fallback an absent key gives nullopt, and with one it gives the fallback. A key
    // stored with an empty value counts as present, so the fallback must not replace it.
    EXPECT_EQ(db::get_meta(con, QStringLiteral("absent")), std::nullopt);
    EXPECT_EQ(db::get_meta(con, QStringLiteral("absent"), fallback), fallback);

    db::set_meta(con, QStringLiteral("empty"), QString());
    EXPECT_EQ(db::get_meta(con, QStringLiteral("empty")), QString());
    EXPECT_EQ(db::get_meta(con, QStringLiteral("empty"), fallback), QString());

    db::set_meta(con, QStringLiteral("scan_gen"), 7);
    EXPECT_EQ(db::get_meta(con, QStringLiteral("scan_gen")), QStringLiteral("7"));
    // The value does not fit in 32 bits, so it would come back changed if the number passed
    // through an int. Writing the same key again also replaces the old value rather than failing
    // on the primary key.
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
    // Opened read-only on the same file. It does not share the writer's view, so it sees a row
    // only once the writer has committed.
    db::Connection reader(file, true);

    add_file(con, QStringLiteral("/lib/a.mp3"), QStringLiteral("a.mp3"));
    EXPECT_TRUE(con.in_transaction());
    EXPECT_EQ(column(reader, QStringLiteral("SELECT count(*) FROM files")), QStringLiteral("0"));

    // set_meta commits the connection's whole pending work, not just its own row. Called in the
    // middle of a larger change, it makes the first half of that change permanent.
    db::set_meta(con, QStringLiteral("last_scan"), QStringLiteral("1700000000.5"));
    EXPECT_FALSE(con.in_transaction());
    EXPECT_EQ(column(reader, QStringLiteral("SELECT count(*) FROM files")), QStringLiteral("1"));
    EXPECT_EQ(column(reader, QStringLiteral("SELECT v FROM meta WHERE k='last_scan'")),
              QStringLiteral("1700000000.5"));
}

// The other side of that rule: when the meta write fails, the caller's earlier pending rows are
// lost with it. After the exception the caller has to start over and cannot simply commit.
TEST(DbMeta, FailedSetMetaRollsBackWhatIsPending) {
    TempDir dir;
    db::Connection& con = db::connect(dir.file(QStringLiteral("library.db")));
    con.exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON meta WHEN NEW.k='bad' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    add_file(con, QStringLiteral("/lib/a.mp3"), QStringLiteral("a.mp3"));
    EXPECT_THROW(db::set_meta(con, QStringLiteral("bad"), 1), db::Error);
    EXPECT_FALSE(con.in_transaction());
    EXPECT_EQ(column(con, QStringLiteral("SELECT count(*) FROM files")), QStringLiteral("0"));
}

TEST(DbTransaction, OnlyCommitMakesTheWorkVisible) {
    TestLibrary lib;
    db::Connection& con = lib.con();
    db::Connection reader(lib.db_path(), true);
    const auto names = [&] {
        return column(reader, QStringLiteral("SELECT name FROM files ORDER BY name"));
    };

    // The exception leaves the scope before any commit, so the destructor has to roll back, and it
    // must not throw while doing so, because a second exception during unwinding would end the
    // program.
    EXPECT_THROW(
        {
            db::Transaction tx(con);
            add_file(con, QStringLiteral("/lib/thrown.mp3"), QStringLiteral("thrown.mp3"));
            throw std::runtime_error("stop");
        },
        std::runtime_error);
    EXPECT_FALSE(con.in_transaction());

    // An early return, or a forgotten commit, rolls back too: also what the caller had left
    // pending before the scope.
    add_file(con, QStringLiteral("/lib/earlier.mp3"), QStringLiteral("earlier.mp3"));
    {
        db::Transaction tx(con);
        add_file(con, QStringLiteral("/lib/forgotten.mp3"), QStringLiteral("forgotten.mp3"));
    }
    EXPECT_FALSE(con.in_transaction());
    EXPECT_EQ(names(), QString());

    // The same path as above can be inserted again only because the first row was really rolled
    // back. It is added before the scope on purpose: the commit takes along what was already
    // pending, so both names appear.
    add_file(con, QStringLiteral("/lib/earlier.mp3"), QStringLiteral("earlier.mp3"));
    {
        db::Transaction tx(con);
        add_file(con, QStringLiteral("/lib/kept.mp3"), QStringLiteral("kept.mp3"));
        EXPECT_EQ(names(), QString());
        tx.commit();
        // After commit the scope is finished although the object still lives; its destructor must
        // then leave the committed work alone.
        EXPECT_FALSE(con.in_transaction());
        EXPECT_EQ(names(), QStringLiteral("earlier.mp3|kept.mp3"));
    }

    // A scope made while another exception is unwinding commits when told to.
    struct CommitsWhileUnwinding {
        db::Connection& con;
        // Runs during unwinding from the throw below, so an exception is already in flight when
        // the transaction is built. A Transaction that decided by asking whether any exception is
        // active would roll back here and lose cleanup.mp3.
        ~CommitsWhileUnwinding() {
            db::Transaction tx(con);
            add_file(con, QStringLiteral("/lib/cleanup.mp3"), QStringLiteral("cleanup.mp3"));
            tx.commit();
        }
    };
    try {
        CommitsWhileUnwinding guard{con};
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(names(), QStringLiteral("cleanup.mp3|earlier.mp3|kept.mp3"));

    // A commit that fails leaves nothing pending.
    con.exec(QStringLiteral(
        "CREATE TABLE parent (k PRIMARY KEY); PRAGMA foreign_keys = ON;"
        "CREATE TABLE child (k REFERENCES parent(k) DEFERRABLE INITIALLY DEFERRED)"));
    {
        db::Transaction tx(con);
        // The foreign key is deferred, so this insert passes although no parent 'nobody' exists.
        // SQLite finds the violation only at COMMIT, which gives a commit that fails without any
        // lock or disk trouble.
        con.prepare(QStringLiteral("INSERT INTO child VALUES ('nobody')")).run();
        add_file(con, QStringLiteral("/lib/with-child.mp3"), QStringLiteral("with-child.mp3"));
        EXPECT_THROW(tx.commit(), db::Error);
        // SQLite keeps the transaction open when a deferred constraint stops a COMMIT, so commit
        // itself has to roll back before it throws. The check stands inside the scope to show that
        // this does not wait for the destructor.
        EXPECT_FALSE(con.in_transaction());
    }
    EXPECT_EQ(names(), QStringLiteral("cleanup.mp3|earlier.mp3|kept.mp3"));
}

TEST(DbTransaction, ImmediateTakesTheWriteLockAtOnce) {
    TestLibrary lib;
    db::Connection& con = lib.con();
    db::Connection other(lib.db_path());
    // Without a timeout the second writer fails at once instead of waiting for a lock that is held
    // until the end of the test.
    other.exec(QStringLiteral("PRAGMA busy_timeout = 0"));
    db::Transaction tx(con, db::Transaction::Mode::Immediate);
    EXPECT_TRUE(con.in_transaction());
    try {
        other.exec(QStringLiteral("BEGIN IMMEDIATE"));
        ADD_FAILURE() << "a second writer got the lock";
    } catch (const db::Error& e) {
        // The low byte of an extended SQLite result code is the primary code, so masking accepts
        // each variant of BUSY.
        EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY);
    }
}

// A worker that leaves a write transaction open (here: forgets to commit) and then lives on, as
// a pooled thread or a long job does. Ending its work through `end_work` rolls the transaction
// back and reports it, so the user interface's write goes through at once instead of waiting
// out the busy timeout.
TEST(DbWork, WorkThatForgetsToCommitIsRolledBackAndReported) {
    TestLibrary lib;
    db::Connection& ui = lib.con();
    // This row has to be committed before the worker starts, otherwise the user interface's
    // connection would hold the write lock and the worker's insert would wait for it.
    lib.add_file(QStringLiteral("/lib/before.mp3"));

    std::promise<QString> reported;
    std::promise<void> ui_done;
    std::thread worker([&, path = lib.db_path()] {
        db::Connection& con = db::connect(path);
        add_file(con, QStringLiteral("/lib/forgotten.mp3"), QStringLiteral("forgotten.mp3"));
        QString fault;
        try {
            db::end_work();
        } catch (const db::Error& e) {
            fault = e.text();
        }
        // Reported before the wait below, so the main thread goes on as soon as end_work has
        // returned and tests the lock while the worker is still alive. If the worker ended here,
        // the closing of its connection could release the lock and hide a fault in end_work.
        reported.set_value(fault);
        ui_done.get_future().wait();  // the thread and its connection live on
        EXPECT_TRUE(db::roll_back_open().isEmpty());
        EXPECT_NO_THROW(db::end_work());  // nothing left open: no fault
    });
    const QString fault = reported.get_future().get();
    EXPECT_TRUE(fault.contains(lib.db_path())) << fault.toStdString();
    EXPECT_TRUE(fault.contains(QStringLiteral("rolled back"))) << fault.toStdString();

    // The limit of 5 seconds lies well under the busy timeout of 30 seconds: a write that had to
    // wait out a forgotten transaction would exceed it, while a slow machine still passes.
    const auto start = std::chrono::steady_clock::now();
    db::set_meta(ui, QStringLiteral("after"), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Must come before the join, as the worker blocks on this promise and would otherwise never
    // finish.
    ui_done.set_value();
    worker.join();
    EXPECT_EQ(column(ui, QStringLiteral("SELECT name FROM files ORDER BY name")),
              QStringLiteral("before.mp3"));
}

TEST(DbWork, RollBackOpenCoversEveryConnectionOfTheThreadOnly) {
    TestLibrary one;
    TestLibrary two;
    add_file(one.con(), QStringLiteral("/lib/a.mp3"), QStringLiteral("a.mp3"));
    add_file(two.con(), QStringLiteral("/lib/b.mp3"), QStringLiteral("b.mp3"));
    QStringList other_thread;
    // This thread has opened no connection, so it gets an empty list, and the transactions of the
    // main thread must stay open. Rolling back another thread's connection could cut into a
    // statement it is running.
    std::thread([&] { other_thread = db::roll_back_open(); }).join();
    EXPECT_TRUE(other_thread.isEmpty());
    EXPECT_TRUE(one.con().in_transaction());

    // The result is a sorted list of database paths. The temporary folders can have names in
    // either order, so the expected list is sorted too.
    QStringList expected{one.db_path(), two.db_path()};
    expected.sort();
    EXPECT_EQ(db::roll_back_open(), expected);
    EXPECT_FALSE(one.con().in_transaction());
    EXPECT_FALSE(two.con().in_transaction());
    EXPECT_EQ(one.column(QStringLiteral("SELECT count(*) FROM files")), QStringLiteral("0"));
}

// Every shape the library database has had: the tables as the first release made them, the
// tables before the two later `files` columns, a database complete but made before the history
// kept a version, and one stopped after each step of the history.
TEST(DbSchema, EveryEarlierVersionMigratesToTheFreshSchema) {
    // Tables, indexes and their columns, the version and the markers: what "the same schema"
    // means.
    const auto describe = [](db::Connection& con) {
        // Sorting by type and name keeps the order of creation out of the comparison, since an
        // upgraded database may have made its objects in another order than a fresh one.
        QStringList out;
        db::Statement objects = con.prepare(QStringLiteral(
            "SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite%' "
            "ORDER BY type, name"));
        while (objects.step()) {
            const QString type = objects.text(0);
            const QString name = objects.text(1);
            // For a table each column gives its name, type, NOT NULL flag, default and key
            // position; for an index the column names are enough. `notnull` is quoted because it
            // is also an SQL keyword.
            const QString sql =
                type == QLatin1String("table")
                    ? QStringLiteral(
                          "SELECT group_concat(name || ' ' || type || ' ' || "
                          "\"notnull\" || ' ' || coalesce(dflt_value, '-') || ' ' || "
                          "pk, ', ') FROM pragma_table_info('%1')")
                    : QStringLiteral(
                          "SELECT group_concat(name, ', ') FROM pragma_index_info('%1')");
            out << type + QLatin1Char(' ') + name + QStringLiteral(" on ") + objects.text(2) +
                       QStringLiteral(": ") + column(con, sql.arg(name));
        }
        out << QStringLiteral("version ") + QString::number(schema::version(con));
        out << QStringLiteral("meta ") + column(con, QStringLiteral("SELECT k || '=' || v FROM "
                                                                    "meta ORDER BY k"));
        return out;
    };

    TempDir fresh_dir;
    db::Connection& fresh = db::connect(fresh_dir.file(QStringLiteral("library.db")));
    const QStringList expected = describe(fresh);
    ASSERT_EQ(schema::version(fresh), schema::latest());

    struct Shape {
        QString label;
        std::function<void(db::Connection&)> make;
        bool purges;  // whether the side-file purge is still to run on it
    };
    std::vector<Shape> shapes = {
        {QStringLiteral("first release"),
         [](db::Connection& old) { old.exec(QString::fromUtf8(kOldFiles)); }, true},
        {QStringLiteral("before deep_at and opened"),
         [](db::Connection& old) {
             schema::history().front().step(old);
             old.commit();
         },
         true},
        {QStringLiteral("complete, without a version"),
         [](db::Connection& old) {
             schema::migrate(old);
             // Resetting user_version takes away the recorded version but leaves the tables and
             // the markers. The whole history then runs again over a complete database, and the
             // marker alone has to stop the purge, hence `false`.
             old.exec(QStringLiteral("PRAGMA user_version = 0"));
         },
         false},
    };
    for (const schema::Migration& m : schema::history()) {
        if (m.version == schema::latest()) continue;
        // The version is copied into the function, which runs only in the later loop, after `m` is
        // gone. For example, a database stopped at version 2 still has the purge ahead of it, and
        // one stopped at version 3 does not.
        shapes.push_back({QStringLiteral("version %1").arg(m.version),
                          [v = m.version](db::Connection& old) { schema::migrate(old, v); },
                          m.version < 3});  // the purge is the third step
    }
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.label.toStdString());
        TempDir dir;
        const QString file = dir.file(QStringLiteral("library.db"));
        {
            db::Connection old(file);
            shape.make(old);
            // One ordinary row and one side-file row go into each shape: the first must survive
            // every path, the second shows whether the purge ran. Both are added after `make`, so
            // steps already done there cannot have touched them.
            add_file(old, QStringLiteral("/lib/kept.mp3"), QStringLiteral("kept.mp3"));
            add_file(old, QStringLiteral("/lib/._kept.mp3"), QStringLiteral("._kept.mp3"));
            old.commit();
        }
        db::Connection& con = db::connect(file);
        EXPECT_EQ(describe(con), expected);
        // Rows survive; the side-file purge ran unless its marker or the version said it had.
        EXPECT_EQ(
            column(con, QStringLiteral("SELECT name FROM files ORDER BY name")),
            shape.purges ? QStringLiteral("kept.mp3") : QStringLiteral("._kept.mp3|kept.mp3"));
        EXPECT_FALSE(con.in_transaction());
    }
}

// Threads that open their first connection to a new file at the same moment all get a set-up
// connection (none fails on a lock it could not upgrade), and the markers are written once.
TEST(DbSchema, ThreadsSettingUpOneFileAtOnceRunEachStepOnce) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("library.db"));
    std::atomic<int> ready{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            // A simple barrier: each thread counts itself in and spins until all four have
            // arrived, so the calls to connect overlap as closely as possible. Without it the
            // first thread could finish the set-up before the others start.
            ++ready;
            while (ready < 4) std::this_thread::yield();
            try {
                db::Connection& con = db::connect(file);
                if (schema::version(con) != schema::latest()) ++failed;
            } catch (const db::Error& e) {
                ADD_FAILURE() << e.text().toStdString();
                ++failed;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed, 0);
    db::Connection& con = db::connect(file);
    // Rowids 1 and 2 show that the markers were written in the order of their steps and not
    // replaced later, since a REPLACE would give the row a new, higher rowid.
    EXPECT_EQ(column(con, QStringLiteral("SELECT rowid || ' ' || k FROM meta ORDER BY rowid")),
              QStringLiteral("1 no_mac_sidecars|2 one_slash_style"));
}

// Versions must run 1, 2, 3 and so on without gaps, as the stored version says how many steps are
// done. The loop leaves `expected` one past the last step, so it has to be lowered by one to match
// latest().
TEST(DbSchema, HistoryCountsUpFromOne) {
    int expected = 1;
    for (const schema::Migration& m : schema::history()) {
        EXPECT_EQ(m.version, expected++) << m.description;
        EXPECT_TRUE(m.step) << m.description;
    }
    EXPECT_EQ(schema::latest(), expected - 1);
}

TEST(DbFiles, SnapshotAndQuickCheck) {
    TestLibrary lib;
    lib.add_file(QStringLiteral("/lib/a.mp3"));
    // Stays uncommitted on the source connection while the snapshot is taken, so it must not turn
    // up in the copy.
    add_file(lib.con(), QStringLiteral("/lib/pending.mp3"), QStringLiteral("pending.mp3"));

    // The copy holds what was committed, also while it is still only in the write-ahead log,
    // and replaces what was there.
    const QString copy = lib.dir().write(QStringLiteral("copy.db"), QByteArray());
    db::snapshot(lib.db_path(), copy);
    EXPECT_TRUE(db::quick_check(copy));
    {
        db::Connection read(copy, true);
        EXPECT_EQ(column(read, QStringLiteral("SELECT name FROM files")), QStringLiteral("a.mp3"));
    }
    // A missing source has to be an error. Opening it in the usual way would create an empty
    // database under that name, which the next line rules out.
    EXPECT_THROW(db::snapshot(lib.dir().file(QStringLiteral("missing.db")), copy), db::Error);
    EXPECT_FALSE(lib.dir().exists(QStringLiteral("missing.db")));
    EXPECT_THROW(db::snapshot(lib.db_path(), lib.dir().path()), db::Error);  // a folder

    // A wrong free-page count: it opens and reads, but the check finds the fault.
    QByteArray bytes = lib.dir().read(QStringLiteral("copy.db"));
    // The SQLite header holds the count of free pages as a big-endian number in bytes 36 to 39, so
    // this changes its lowest byte and makes the header claim 5 free pages that the file does not
    // have.
    bytes[39] = 5;
    lib.dir().write(QStringLiteral("miscounted.db"), bytes);
    EXPECT_FALSE(db::quick_check(lib.dir().file(QStringLiteral("miscounted.db"))));
    lib.dir().write(QStringLiteral("junk.db"), QByteArray(8192, 'x'));
    // quick_check has two ways to say no: false for a database that can be read but is
    // inconsistent, and an exception for a file that is no database. Callers have to handle both.
    EXPECT_THROW(db::quick_check(lib.dir().file(QStringLiteral("junk.db"))), db::Error);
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
        EXPECT_EQ(con.in_transaction(), c.opens);
        // Gives each case a clean start, so the next one is not judged by a transaction left over
        // from this one. After the cases that open none, rollback has to be harmless.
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

    // Parameters count from 1, while result columns count from 0. run returns the number of
    // changed rows and leaves the statement ready to be bound and run again, as the second insert
    // does.
    db::Statement insert = con.prepare(QStringLiteral("INSERT INTO t VALUES (?, ?, ?, ?)"));
    EXPECT_EQ(insert.bind(1, QStringLiteral("Ünïcode ✓"))
                  .bind(2, 5)
                  .bind(3, 2.5)
                  .bind(4, QByteArray("\0\1\2", 3))
                  .run(),
              1);
    EXPECT_EQ(con.last_insert_id(), 1);
    insert.bind(1, QString()).bind_null(2).bind_null(3).bind_null(4).run();
    con.commit();

    // SQLite treats NULL as smaller than any number, so in descending order the row with 5 comes
    // first and the row of NULLs last.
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
        // The full extended code is compared here, without a mask, so connections must have
        // extended result codes switched on; otherwise this would be the plain SQLITE_CONSTRAINT.
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_PRIMARYKEY);
        EXPECT_TRUE(e.text().contains(QStringLiteral("INSERT INTO t"))) << e.what();
    }
    EXPECT_THROW(con.prepare(QStringLiteral("SELEKT 1")), db::Error);
    // SQLite by itself compiles the first statement and ignores the rest. prepare refuses such a
    // text, so that no second statement is dropped unnoticed; exec is the call that takes several.
    EXPECT_THROW(con.prepare(QStringLiteral("SELECT 1; SELECT 2")), db::Error);
    EXPECT_THROW(con.exec(QStringLiteral("SELECT * FROM nowhere")), db::Error);
}

TEST(DbStatement, CachedStatementIsPreparedOnceAndClearedForReuse) {
    TempDir dir;
    db::Connection con(dir.file(QStringLiteral("x.db")));
    // The first column tells whether the parameter is unbound, the second gives its value, so one
    // row shows if an old binding is still there.
    const QString sql = QStringLiteral("SELECT ?1 IS NULL, ?1");
    db::Statement& first = con.cached(sql);
    first.bind(1, 42);
    ASSERT_TRUE(first.step());  // left mid-way on purpose
    EXPECT_EQ(first.int64(1), 42);

    db::Statement& again = con.cached(sql);
    // The cache returns the same object each time, so a reference from an earlier call is reset
    // under its holder when the same text is asked for again. One statement text must not be used
    // in two nested loops.
    EXPECT_EQ(&again, &first);
    ASSERT_TRUE(again.step());
    EXPECT_EQ(again.int64(0), 1);  // bindings were cleared
}

// Texts are bound from buffers the statement keeps per parameter: a value must survive its
// QString, a shorter value after a longer one must not keep the longer one's tail, a moved
// statement keeps its bindings, and the encoding is QString::toUtf8's (unpaired surrogates too).
TEST(DbStatement, BoundTextsOutliveTheirStringsAndMatchToUtf8) {
    TempDir dir;
    db::Connection con(dir.file(QStringLiteral("x.db")));
    // Half of a surrogate pair each. Alone or in the wrong order they are not valid UTF-16, so the
    // values below put them in the middle, at the end and before a proper pair.
    const QChar high(0xd800);
    const QChar low(0xdc00);
    const QStringList values = {QStringLiteral("a much longer text than the next"),
                                QStringLiteral("ü"),
                                QString(),
                                QStringLiteral("a") + high + QStringLiteral("b"),
                                QStringLiteral("a") + low,
                                QStringLiteral("end") + high,
                                QString(high) + high + low,
                                QStringLiteral("𝄞 outside the first plane, 中文")};
    for (const QString& value : values) {
        // The length of the BLOB counts bytes, not characters: 'ü' gives 2. It would expose a
        // value that was cut short or kept the tail of an earlier one.
        db::Statement st = con.prepare(QStringLiteral("SELECT ?1, length(CAST(?1 AS BLOB))"));
        st.bind(1, QString(value));  // the temporary is gone before the step
        db::Statement moved(std::move(st));
        ASSERT_TRUE(moved.step());
        EXPECT_EQ(moved.utf8(0), std::string_view(value.toUtf8().constData()));
        EXPECT_EQ(moved.int64(1), value.toUtf8().size());
        EXPECT_FALSE(moved.is_null(0));
    }
    // One statement goes through all the values, so its buffers are reused from the long text to
    // 'ü' and on to the empty one. For 'ü' the result must be exactly 'ü|ü'.
    db::Statement& reused = con.cached(QStringLiteral("SELECT ?1 || '|' || ?2"));
    for (const QString& value : values) {
        reused.bind(1, value).bind(2, value);
        ASSERT_TRUE(reused.step());
        EXPECT_EQ(reused.text(0),
                  QString(value.toUtf8()) + QLatin1Char('|') + QString(value.toUtf8()));
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the next
        // round depends on this.
        reused.reset();
    }
    EXPECT_THROW(reused.bind(3, QStringLiteral("x")), db::Error);
    EXPECT_THROW(reused.bind(0, QStringLiteral("x")), db::Error);
}

// A literal and the same text built at run time share one prepared statement; other texts get
// their own.
TEST(DbStatement, CachedFindsLiteralsAndBuiltTextsAlike) {
    TempDir dir;
    db::Connection con(dir.file(QStringLiteral("x.db")));
    db::Statement& literal = con.cached(QStringLiteral("SELECT 1"));
    // Same characters as the literal but in another buffer, so a lookup by address alone would
    // miss it and prepare the statement a second time.
    const QString built = QStringLiteral("SELECT ") + QString::number(1);
    EXPECT_EQ(&con.cached(built), &literal);
    EXPECT_EQ(&con.cached(QStringLiteral("SELECT 1")), &literal);
    db::Statement& other = con.cached(QStringLiteral("SELECT 2"));
    EXPECT_NE(&other, &literal);
    // The address only shows that the object is another one; its result shows that it was really
    // prepared from its own text.
    ASSERT_TRUE(other.step());
    EXPECT_EQ(other.int64(0), 2);
}

// While a BackgroundCheckpoint lives, commits leave the log to its thread, which copies it back
// into the database; the connection's own rule is back afterwards.
TEST(DbConnection, ABackgroundCheckpointCopiesTheLogBackAndThenGivesWay) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("x.db"));
    db::Connection con(file);
    con.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // Set explicitly so that the value expected after the checkpoint's life is known and differs
    // from the 0 seen during it.
    con.exec(QStringLiteral("PRAGMA wal_autocheckpoint=1000"));
    con.exec(QStringLiteral("CREATE TABLE t (x BLOB)"));
    // Reads the setting currently in force, or -1 if no row comes back. The statement is reset so
    // that it does not stay open on the connection while the checkpoints are tested.
    const auto rule = [&] {
        db::Statement st = con.prepare(QStringLiteral("PRAGMA wal_autocheckpoint"));
        const std::int64_t n = st.step() ? st.int64(0) : -1;
        st.reset();
        return n;
    };
    {
        const db::BackgroundCheckpoint checkpoint(con, 8);
        EXPECT_EQ(rule(), 0);  // the commits no longer copy the log themselves
        // 20 commits of 20000 bytes make about 400000 bytes, roughly a hundred pages of 4096 bytes
        // and far below the mark of 1000 pages.
        for (int i = 0; i < 20; ++i) {
            con.prepare(QStringLiteral("INSERT INTO t VALUES (zeroblob(20000))")).run();
            con.commit();
        }
        // Nothing else copies the log here (it stays below the connection's own mark): the
        // database file grows only by the thread's copies. Waited for, a few seconds at most.
        bool copied = false;
        for (int i = 0; i < 500 && !copied; ++i) {
            // Waits for 200000 bytes, half of what was inserted, so the test does not depend on
            // the last copy being finished. At 500 rounds of 10 ms it gives up after about 5
            // seconds. The wait must stay inside the block, while the checkpoint's thread is
            // alive.
            copied = QFileInfo(file).size() >= 10 * 20000;
            if (!copied) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(copied);
    }
    EXPECT_EQ(rule(), 1000);

    db::Connection memory(QStringLiteral(":memory:"));
    // Declared after the connection and therefore destroyed before it, so the checkpoint can still
    // reach the connection when it ends.
    const db::BackgroundCheckpoint nothing(memory, 8);  // no log: no thread, no failure
    memory.exec(QStringLiteral("CREATE TABLE t (x)"));
}

TEST(DbConnection, ReadOnlyRefusesWrites) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("x.db"));
    {
        // The table is made and the connection closed first, because a read-only connection cannot
        // create the file it opens.
        db::Connection con(file);
        con.exec(QStringLiteral("CREATE TABLE t (x)"));
    }
    for (const QString& name :
         {file, QStringLiteral("file:") + file + QStringLiteral("?mode=ro")}) {
        db::Connection ro(name, true);
        try {
            ro.prepare(QStringLiteral("INSERT INTO t VALUES (1)")).run();
            ADD_FAILURE() << "write accepted";
        } catch (const db::Error& e) {
            EXPECT_EQ(e.code() & 0xff, SQLITE_READONLY);
        }
        // Has to work on a read-only connection too, whether or not the refused write had opened a
        // transaction.
        ro.rollback();
    }
    EXPECT_THROW(db::Connection(dir.file(QStringLiteral("missing.db")), true), db::Error);
}

}  // namespace
