/*
 * Drives schema::one_slash_style against a real library database file and checks what it returns,
 * stores and leaves untouched. The fixture builds a database whose marker row in meta has been
 * removed, so a plain repair() call sees work that is still to be done. Tests fill tables with
 * mixed separators, run the repair, then compare whole tables as joined text, the marker, and the
 * copy written beside the database. Order matters throughout: the copy has to hold the state
 * before the rewrite, and the marker may appear only after a run that succeeded. Later tests cover
 * a blocked copy, an aborted update and two connections racing.
 */
#include "core/library/db.h"
#include "core/library/schema.h"

#include <atomic>
#include <thread>

#include <sqlite3.h>

#include <QDir>
#include <QStringList>

#include <gtest/gtest.h>

#include "support/tempdir.h"
#include "support/test_library.h"

namespace {

using paths::Style;

// Joins the result rows with '|' into one string, which is why the expected texts below put that
// sign between rows.
QString column(db::Connection& con, const QString& sql) {
    return testsupport::TestLibrary::column(con, sql);
}

QString q(const char* text) { return QString::fromUtf8(text); }

// A library database as `connect` leaves it, but not yet repaired: the marker row is removed.
class PathRepair : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = lib_.db_path();
        // Without this the marker would make each unforced repair() return at once with 0.
        con().exec(QStringLiteral("DELETE FROM meta WHERE k='one_slash_style'"));
    }

    db::Connection& con() { return lib_.con(); }
    // The suffix has to match the one the repair itself uses, because tests look for the copy here
    // and also block or pre-fill this path.
    QString copy_file() const { return file_ + QStringLiteral(".before-path-fix"); }

    // Stored as given, mixed separators and all.
    void add_file(const char* path, const char* root, const char* folder, std::int64_t size = 1) {
        // The name is the same for each row whatever the path says, so only path, root, folder and
        // size tell rows apart. Size defaults to 1; a test passes its own value when it must know
        // which of two colliding rows survived.
        testsupport::FileRow row;
        row.path = q(path);
        row.root = q(root);
        row.folder = q(folder);
        row.name = q("song.mp3");
        row.size = size;
        lib_.add_file(row);
    }

    QString files() {
        // Sorting by path makes the text independent of insertion order. One row reads like
        // "G:\a\b.mp3 ; G:\a ; G:\a ; 1".
        return column(con(), q("SELECT path || ' ; ' || root || ' ; ' || folder || ' ; ' || size "
                               "FROM files ORDER BY path"));
    }
    QString marker() { return db::get_meta(con(), q("one_slash_style"), q("<none>")); }

    // Style is passed explicitly and defaults to Windows, so the backslash results do not depend
    // on the platform the tests run on.
    int repair(bool force = false, Style style = Style::Windows) {
        return schema::one_slash_style(con(), file_, force, style);
    }

    testsupport::TestLibrary lib_;
    QString file_;
};

TEST_F(PathRepair, RewritesMixedPathsAndKeepsTheBackslashRowOnCollision) {
    add_file(R"(G:/DJ Music\Sub\song.mp3)", "G:/DJ Music", R"(G:/DJ Music\Sub)");
    // Becomes the same path as the next row once slashes are turned. The sizes 111 and 222 show
    // which one stayed: 111 belongs to the row that already had backslashes.
    add_file(R"(G:\DJ Music\Sub\dup.mp3)", R"(G:\DJ Music)", R"(G:\DJ Music\Sub)", 111);
    add_file(R"(G:/DJ Music\Sub\dup.mp3)", "G:/DJ Music", R"(G:/DJ Music\Sub)", 222);
    add_file(R"(G:\Other\a.mp3)", R"(G:\Other)", "G:/Other");  // only its folder has a slash

    // The G:\Other row has its folder corrected here because other paths need the repair. On its
    // own such a row is no reason to run, as NothingToRepairSetsOnlyTheMarker expects.
    EXPECT_EQ(repair(), 2);
    EXPECT_EQ(files(), q(R"(G:\DJ Music\Sub\dup.mp3 ; G:\DJ Music ; G:\DJ Music\Sub ; 111|)"
                         R"(G:\DJ Music\Sub\song.mp3 ; G:\DJ Music ; G:\DJ Music\Sub ; 1|)"
                         R"(G:\Other\a.mp3 ; G:\Other ; G:\Other ; 1)"));
    EXPECT_EQ(marker(), q("1"));
    EXPECT_FALSE(con().in_transaction());

    // The safety copy holds the database as it was before the rewrite.
    db::Connection copy(copy_file(), true);
    EXPECT_EQ(column(copy, q("SELECT count(*) FROM files WHERE instr(path, '/') > 0")), q("2"));
    // The marker is absent from the copy, so the copy was taken before the marker was written.
    EXPECT_EQ(column(copy, q("SELECT count(*) FROM meta WHERE k='one_slash_style'")), q("0"));
}

TEST_F(PathRepair, NothingToRepairSetsOnlyTheMarker) {
    struct Case {
        const char* label;
        const char* path;  // nullptr: no row
        const char* root;
        const char* folder;
    };
    const Case cases[] = {
        {"empty", nullptr, nullptr, nullptr},
        {"backslashes only", R"(G:\a\b.mp3)", R"(G:\a)", R"(G:\a)"},
        {"slash in folder only", R"(G:\a\b.mp3)", R"(G:\a)", "G:/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The previous case left its marker set, which would turn the next repair() into a plain
        // early return and prove nothing.
        con().exec(q("DELETE FROM files; DELETE FROM meta WHERE k='one_slash_style'"));
        if (c.path) add_file(c.path, c.root, c.folder);
        const QString before = files();
        EXPECT_EQ(repair(), 0);
        EXPECT_EQ(files(), before);
        EXPECT_EQ(marker(), q("1"));
        // A copy is made only when there is something to rewrite.
        EXPECT_FALSE(QFileInfo::exists(copy_file()));
    }
}

TEST_F(PathRepair, MarkerDecidesWhetherItRuns) {
    add_file("G:/a/b.mp3", "G:/a", "G:/a");

    db::set_meta(con(), q("one_slash_style"), q("1"));
    int statements = 0;
    // SQLite calls the hook as each statement starts to run. The lambda captures nothing, so that
    // it converts to a C function pointer, and reaches the counter through the context argument.
    sqlite3_trace_v2(
        con().handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* n, void*, void*) {
            ++*static_cast<int*>(n);
            return 0;
        },
        &statements);
    EXPECT_EQ(repair(), 0);
    // Unhooks the trace before more statements run; the hook holds a pointer to a local variable,
    // and the count must cover the one repair() call alone.
    sqlite3_trace_v2(con().handle(), 0, nullptr, nullptr);
    EXPECT_EQ(statements, 1);  // the marker read and nothing else
    EXPECT_EQ(files(), q("G:/a/b.mp3 ; G:/a ; G:/a ; 1"));

    EXPECT_EQ(repair(true), 1);  // forced: runs although marked
    EXPECT_EQ(files(), q(R"(G:\a\b.mp3 ; G:\a ; G:\a ; 1)"));

    add_file("G:/c/d.mp3", "G:/c", "G:/c");
    db::set_meta(con(), q("one_slash_style"), QString());  // an empty marker counts as absent
    EXPECT_EQ(repair(), 1);
    EXPECT_EQ(marker(), q("1"));
}

TEST_F(PathRepair, RewritesTheOtherTablesThatExist) {
    // Tables are dropped and created anew so their columns are known whatever the library created.
    // A table that does not exist has to be skipped without an error.
    con().exec(
        q("DROP TABLE IF EXISTS loudness; DROP TABLE IF EXISTS tag_undo;"
          "DROP TABLE IF EXISTS tag_cache;"
          "CREATE TABLE loudness (path TEXT PRIMARY KEY, lufs REAL);"
          "DROP TABLE IF EXISTS zip_members;"
          "CREATE TABLE zip_members (path TEXT PRIMARY KEY, names TEXT);"
          "CREATE TABLE tag_undo (path TEXT, old TEXT);"));  // no plays, no tag_cache
    add_file("G:/a/b.mp3", "G:/a", "G:/a");
    // In loudness, path is a primary key, so G:/a/c.mp3 cannot be turned while G:\a\c.mp3 exists:
    // the backslash row keeps -8 and the -20 row goes. tag_undo has no such key, so its three rows
    // for one file must all survive in their order. In journal, src and dst are mixed
    // independently and each state must stay as it was.
    con().exec(
        q(R"(INSERT INTO loudness VALUES ('G:/a/b.mp3', -9), ('G:\a\c.mp3', -8), )"
          R"(('G:/a/c.mp3', -20);)"
          R"(INSERT INTO zip_members VALUES ('G:/z/x.zip', 'one');)"
          R"(INSERT INTO tag_undo VALUES ('G:/a/b.mp3', 'first'), ('G:/a/b.mp3', 'second'), )"
          R"(('G:\a\b.mp3', 'third');)"
          R"(INSERT INTO journal(batch, src, dst, state, at) VALUES )"
          R"(('b1', 'G:/in/x.mp3', 'G:\out\x.mp3', 'done', 1), )"
          R"(('b2', 'G:\in\y.mp3', 'G:/out/y.mp3', 'undone', 2), )"
          R"(('b2', 'G:\in\z.mp3', 'G:\out\z.mp3', 'planned', 3);)"));

    EXPECT_EQ(repair(), 1);  // rows of the other tables are not counted
    EXPECT_EQ(column(con(), q("SELECT path || '=' || lufs FROM loudness ORDER BY path")),
              q(R"(G:\a\b.mp3=-9.0|G:\a\c.mp3=-8.0)"));
    EXPECT_EQ(column(con(), q("SELECT path || '=' || names FROM zip_members")),
              q(R"(G:\z\x.zip=one)"));
    EXPECT_EQ(column(con(), q("SELECT path || '=' || old FROM tag_undo ORDER BY rowid")),
              q(R"(G:\a\b.mp3=first|G:\a\b.mp3=second|G:\a\b.mp3=third)"));
    EXPECT_EQ(
        column(con(), q("SELECT src || ' > ' || dst || ' ' || state FROM journal ORDER BY id")),
        q(R"(G:\in\x.mp3 > G:\out\x.mp3 done|G:\in\y.mp3 > G:\out\y.mp3 undone|)"
          R"(G:\in\z.mp3 > G:\out\z.mp3 planned)"));
}

TEST_F(PathRepair, CollidingPlayHistoryIsAddedToTheSurvivingRow) {
    struct Case {
        const char* label;
        const char* table;
        const char* expected;
    };
    // Worked through for the first case: G:\a.mp3 has 2 plays at 100 and its slash twin 3 at 200,
    // giving 5 at 200. G:/b/c.mp3 and G:/b\c.mp3 have no backslash twin yet meet in one new path,
    // 1 + 4 = 5 at the later time 50. A NULL time passes through unchanged.
    const Case cases[] = {
        // Known columns: counts add up, the later time stays; two slash spellings of one file
        // merge too.
        {"with count and last",
         "CREATE TABLE plays (path TEXT PRIMARY KEY, count INTEGER, last REAL)",
         R"(G:\a.mp3 5 @200.0|G:\b\c.mp3 5 @50.0|G:\d.mp3 7 @<null>)"},
        // Unknown columns: the backslash row wins as it is.
        {"other columns", "CREATE TABLE plays (path TEXT PRIMARY KEY, count INTEGER, at REAL)",
         R"(G:\a.mp3 2 @100.0|G:\b\c.mp3 1 @50.0|G:\d.mp3 7 @<null>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        con().exec(
            q("DROP TABLE IF EXISTS plays; DELETE FROM files;"
              "DELETE FROM meta WHERE k='one_slash_style'"));
        con().exec(q(c.table));
        // The time column is named differently in the two cases, so its name is taken from the
        // table definition and put into both the insert and the select.
        const bool merges = QString::fromUtf8(c.table).contains(q("last"));
        const QString time = merges ? q("last") : q("at");
        con()
            .prepare(QStringLiteral("INSERT INTO plays(path, count, %1) VALUES "
                                    R"(('G:\a.mp3', 2, 100), ('G:/a.mp3', 3, 200), )"
                                    R"(('G:/b/c.mp3', 1, 50), ('G:/b\c.mp3', 4, 40), )"
                                    R"(('G:/d.mp3', 7, NULL))")
                         .arg(time))
            .run();
        con().commit();
        // Supplies the single files row that the return value counts; the merged plays rows add
        // nothing to it.
        add_file("G:/a.mp3", "G:/", "G:/");

        EXPECT_EQ(repair(), 1);
        EXPECT_EQ(column(con(), QStringLiteral("SELECT path || ' ' || count || ' @' || "
                                               "coalesce(%1, '<null>') FROM plays ORDER BY path")
                                    .arg(time)),
                  q(c.expected));
    }
}

TEST_F(PathRepair, NoRewriteWithoutASafetyCopy) {
    add_file("G:/a/b.mp3", "G:/a", "G:/a");
    ASSERT_TRUE(QDir().mkdir(copy_file()));  // a folder where the copy should go

    // A copy that cannot be written is reported as 0 rows, not as an exception, and leaves both
    // the rows and the marker alone so that a later call can succeed.
    EXPECT_EQ(repair(), 0);
    EXPECT_EQ(files(), q("G:/a/b.mp3 ; G:/a ; G:/a ; 1"));
    EXPECT_EQ(marker(), q("<none>"));  // the next connection tries again

    ASSERT_TRUE(QDir().rmdir(copy_file()));
    EXPECT_EQ(repair(), 1);
    EXPECT_EQ(marker(), q("1"));
    EXPECT_TRUE(QFileInfo(copy_file()).isFile());
}

TEST_F(PathRepair, AnEarlierSafetyCopyIsReplaced) {
    {
        // The inner block closes this connection before the repair has to replace the file.
        db::Connection old(copy_file());
        old.exec(q("CREATE TABLE stale (x); INSERT INTO stale VALUES (1)"));
    }
    add_file("G:/a/b.mp3", "G:/a", "G:/a");
    EXPECT_EQ(repair(), 1);

    db::Connection copy(copy_file(), true);
    EXPECT_EQ(column(copy, q("SELECT count(*) FROM sqlite_master WHERE name='stale'")), q("0"));
    EXPECT_EQ(column(copy, q("SELECT path FROM files")), q("G:/a/b.mp3"));
}

TEST_F(PathRepair, AFailedRewriteChangesNothing) {
    add_file("G:/a/b.mp3", "G:/a", "G:/a");
    // The trigger aborts the update of journal, so anything already rewritten in the same run has
    // to be rolled back, and the marker must stay unset.
    con().exec(
        q("INSERT INTO journal(batch, src, dst, at) VALUES ('b', 'G:/x', 'G:/y', 1);"
          "CREATE TRIGGER refuse BEFORE UPDATE ON journal "
          "BEGIN SELECT RAISE(ABORT, 'journal locked'); END"));

    EXPECT_THROW(repair(), db::Error);
    EXPECT_FALSE(con().in_transaction());
    EXPECT_EQ(files(), q("G:/a/b.mp3 ; G:/a ; G:/a ; 1"));
    EXPECT_EQ(marker(), q("<none>"));

    con().exec(q("DROP TRIGGER refuse"));
    // With the trigger gone the same call succeeds, so the failure left nothing behind that blocks
    // a retry.
    EXPECT_EQ(repair(), 1);
}

TEST_F(PathRepair, PosixStyleOnlySetsTheMarker) {
    add_file("/music/a.mp3", "/music", "/music");
    EXPECT_EQ(repair(false, Style::Posix), 0);
    // Even when forced, Posix style rewrites nothing, since a slash is already the separator
    // there.
    EXPECT_EQ(repair(true, Style::Posix), 0);
    EXPECT_EQ(files(), q("/music/a.mp3 ; /music ; /music ; 1"));
    EXPECT_EQ(marker(), q("1"));
    EXPECT_FALSE(QFileInfo::exists(copy_file()));
}

TEST_F(PathRepair, TwoThreadsRepairOnce) {
    for (int i = 0; i < 50; ++i) {
        add_file(QStringLiteral("G:/a/%1.mp3").arg(i).toUtf8().constData(), "G:/a", "G:/a");
    }
    std::atomic<int> total{0};
    std::atomic<int> ready{0};
    auto work = [&] {
        // Each thread opens its own connection, so the two meet in the database file and not in a
        // shared handle.
        db::Connection own(file_);
        // Both threads wait until the other has connected, which makes the two repair calls start
        // as close together as possible.
        ++ready;
        while (ready < 2) std::this_thread::yield();
        total += schema::one_slash_style(own, file_, false, Style::Windows);
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    // The sum is 50 whichever thread wins: one returns 50 and the other finds the work done and
    // returns 0. Two full runs would give 100.
    EXPECT_EQ(total, 50);
    EXPECT_EQ(column(con(), q("SELECT count(*) FROM files WHERE instr(path, '\\') > 0")), q("50"));
    // The copy was taken once, before the rewrite, and not again by the second thread.
    db::Connection copy(copy_file(), true);
    // A copy taken again after the rewrite would hold no slash paths, and this count would be 0.
    EXPECT_EQ(column(copy, q("SELECT count(*) FROM files WHERE instr(path, '/') > 0")), q("50"));
}

}  // namespace
