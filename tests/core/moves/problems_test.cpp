/*
 * Checks that problem lists are built from the index or from duplicate groups, that broken files
 * and extra copies are looked at again on disk before they move, and that emptying Quarantine
 * deletes just the files in an earlier listing. The tests mostly write files with put, describe
 * them to the index with add, and then make the two disagree by deleting, changing or relinking a
 * file, dropping a row or injecting an error, so the order of those steps carries the meaning.
 * Results are read back from the returned counters, the per-item callback, the disk, the index and
 * the journal.
 */
#include "core/moves/problems.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/base/paths.h"
#include "core/library/checks.h"
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "file_ops_fixture.h"

namespace {

using testsupport::FileOpsTest;
using testsupport::FileRow;

// An MP3 the file check passes: a proper header and more than the tiny size.
QByteArray good_mp3() {
    // The literal holds four bytes, so the filler brings the total to exactly checks::TINY. The
    // Fine results expected further down depend on a file of this size being accepted.
    QByteArray data("ID3\x04");
    data.append(QByteArray(checks::TINY - data.size(), 'x'));
    return data;
}

// Each test gets its own settings with one library folder, and helpers that touch the index and
// the disk separately, so a test decides how far the two agree.
class ProblemsTest : public FileOpsTest {
protected:
    // The base fixture goes first, since the lines after it read the inherited root_ and tmp_.
    void SetUp() override {
        FileOpsTest::SetUp();
        settings_ = config::DEFAULTS();
        settings_["library_folders"] = config::Json::array({root_.toStdString()});
        // No singer history on this machine, whatever the test host holds.
        qputenv("APPDATA", tmp_.file(QStringLiteral("appdata")).toUtf8());
    }
    // The environment belongs to the whole process, so the variable is cleared here; otherwise a
    // later test would inherit a path into this test's temporary folder.
    void TearDown() override {
        qunsetenv("APPDATA");
        FileOpsTest::TearDown();
    }
    // Writes an index row and leaves the disk alone. Size and status are whatever the test claims,
    // so a row can describe a file that is missing or has other contents.
    void add(const QString& path, std::int64_t size, const QString& status,
             const QString& reason = {}) {
        FileRow row;
        row.path = path;
        row.root = root_;
        row.size = size;
        row.status = status;
        row.reason = reason;
        library_.add_file(row);
    }
    // A missing row gives "(none)", which keeps it apart from a row whose status is merely not the
    // expected one. Parameters are bound from 1.
    QString status_of(const QString& path) {
        db::Statement st = con().prepare(QStringLiteral("SELECT status FROM files WHERE path=?"));
        st.bind(1, path);
        return st.step() ? st.text(0) : QStringLiteral("(none)");
    }
    // Builds the expected place and looks at nothing on disk. Below the Quarantine folder come the
    // label of the run and then the path relative to the library root: Pop/empty.mp3 moved as
    // "Broken files" is expected at Broken files/Pop/empty.mp3.
    QString qpath(const QString& rel) const {
        return tmp_.file(QStringLiteral("Karaoke - Quarantine/") + rel);
    }

    config::Json settings_;
};

TEST_F(ProblemsTest, ListsComeFromTheIndexInPathOrderAndExtraCopiesFromTheKeeperPlan) {
    // b.mp3 is added before a.mp3, so finding a.mp3 first proves the list is sorted and not in
    // insertion order.
    add(lib(QStringLiteral("b.mp3")), 0, QStringLiteral("broken"), QStringLiteral("Empty"));
    add(lib(QStringLiteral("a.mp3")), 0, QStringLiteral("broken"), QStringLiteral("Cut off"));
    add(lib(QStringLiteral("w.mp3")), 9, QStringLiteral("warn"), QStringLiteral("Odd size"));
    add(lib(QStringLiteral("ok.mp3")), 9, QStringLiteral("ok"));
    const auto broken = problems::health_list(con(), problems::Broken, settings_, {});
    ASSERT_EQ(broken.items.size(), 2u);
    EXPECT_EQ(broken.items[0].path, lib(QStringLiteral("a.mp3")));
    EXPECT_EQ(broken.items[0].why, QStringLiteral("Cut off"));
    EXPECT_EQ(broken.items[0].root, root_);
    EXPECT_TRUE(broken.hist.isEmpty());
    // Both kinds list the single warn row and leave out the ok and broken ones. Streaming k into
    // the assertion tells which of the two failed.
    for (int k : {2, 7}) {
        const auto look = problems::health_list(con(), k, settings_, {});
        ASSERT_EQ(look.items.size(), 1u) << k;
        EXPECT_EQ(look.items[0].why, QStringLiteral("Odd size"));
    }

    // A pair copy gives two rows with one reason; each names the copy that stays.
    const QString kept_mp3 = put(QStringLiteral("Main/A - T.mp3"), "12345");
    const QString kept_cdg = put(QStringLiteral("Main/A - T.cdg"), "123");
    const QString extra_mp3 = put(QStringLiteral("Other/Deeper/A - T.mp3"), "12345");
    const QString extra_cdg = put(QStringLiteral("Other/Deeper/A - T.cdg"), "123");
    dupes::Group group;
    // The extra pair stands first in the group, so the expected answer cannot come from simply
    // keeping the first copy. The 8 bytes below are one pair: 5 for the MP3 and 3 for the CDG.
    group.copies = {{extra_cdg, extra_mp3}, {kept_cdg, kept_mp3}};
    group.bytes = 8;
    // No index rows were added for these four files; the copies come from the group passed in,
    // while the broken and warn lists above passed no groups at all.
    const auto copies = problems::health_list(con(), problems::Copies, settings_, {group});
    ASSERT_EQ(copies.items.size(), 2u);
    EXPECT_EQ(copies.items[0].path, extra_cdg);
    EXPECT_EQ(copies.items[1].path, extra_mp3);
    EXPECT_EQ(copies.items[0].why, copies.items[1].why);
    // Vector equality also checks the order: the CDG and then the MP3, as the group lists them.
    EXPECT_EQ(copies.items[0].kept, (std::vector<QString>{kept_cdg, kept_mp3}));
    EXPECT_TRUE(copies.notes.isEmpty());
    EXPECT_TRUE(copies.hist.startsWith(QStringLiteral("No Velmora Host singer history found")));
    // No groups (the main window holds none yet) lists nothing, with the history line still.
    const auto none = problems::health_list(con(), problems::Copies, settings_, {});
    EXPECT_TRUE(none.items.empty());
    EXPECT_FALSE(none.hist.isEmpty());
}

TEST(ProblemsHistory, TheLineCountsSongsAndDatabases) {
    // The number of databases comes first and the number of songs second. The two calls cover
    // singular and plural wording, and the second also the thousands separator: 12345 becomes
    // "12,345".
    EXPECT_EQ(problems::history_line(1, 1),
              QStringLiteral("\u2713 Using Velmora Host singer history (1 different song sung, "
                             "from 1 database): copies singers have sung are never removed."));
    EXPECT_EQ(problems::history_line(2, 12345),
              QStringLiteral("\u2713 Using Velmora Host singer history (12,345 different songs "
                             "sung, from 2 databases): copies singers have sung are never "
                             "removed."));
}

TEST_F(ProblemsTest, AStoppedListSaysItIsIncomplete) {
    std::vector<FileRow> rows;
    for (int i = 0; i < 5000; ++i) {
        FileRow row;
        // Padding to five digits gives f00000.mp3 to f04999.mp3, so each row has its own path.
        row.path = lib(QStringLiteral("f%1.mp3").arg(i, 5, 10, QLatin1Char('0')));
        row.status = QStringLiteral("broken");
        rows.push_back(row);
    }
    library_.add_files(rows);
    const auto all = problems::health_list(con(), problems::Broken, settings_, {});
    EXPECT_EQ(all.items.size(), 5000u);
    EXPECT_FALSE(all.stopped);
    // The stop callback says yes from the first time it is asked. The test requires fewer than
    // 5000 items, not zero, which leaves open how many rows are read between two askings.
    const auto cut =
        problems::health_list(con(), problems::Broken, settings_, {}, [] { return true; });
    EXPECT_TRUE(cut.stopped);
    EXPECT_LT(cut.items.size(), 5000u);
}

// The second look has three outcomes; only a file read fine has its row corrected.
TEST_F(ProblemsTest, TheSecondLookTellsBrokenFromFineFromGone) {
    const QString empty = put(QStringLiteral("empty.mp3"), "");
    const QString mended = put(QStringLiteral("mended.mp3"), good_mp3());
    const QString locked = put(QStringLiteral("locked.mp3"), good_mp3());
    // lib gives a path without creating anything, so this row points at a file that is not there.
    const QString gone = lib(QStringLiteral("gone.mp3"));
    // A Mac leftover stays one however well its bytes read: the scan's verdict holds.
    const QString leftover = put(QStringLiteral("._song.mp3"), good_mp3());
    // All four rows carry the same status and reason, so any difference in outcome must come from
    // what is found on disk.
    for (const QString& p : {empty, mended, locked, gone})
        add(p, 0, QStringLiteral("broken"), QStringLiteral("Empty file"));
    add(leftover, 0, QStringLiteral("broken"), scanner::mac_leftover_reason());
    // The bytes of locked.mp3 are good, but opening it now fails. The expected result is Gone: a
    // file that cannot be read is proved neither broken nor fine, and its row keeps the old
    // status.
    fsops::inject(fsops::Op::Open, QStringLiteral("locked.mp3"), EACCES);

    EXPECT_EQ(problems::still_broken(con(), empty), problems::Recheck::Broken);
    // still_broken also writes: a Fine answer turns the row's status to ok, as the status checks
    // below show.
    EXPECT_EQ(problems::still_broken(con(), mended), problems::Recheck::Fine);
    EXPECT_EQ(problems::still_broken(con(), locked), problems::Recheck::Gone);
    EXPECT_EQ(problems::still_broken(con(), gone), problems::Recheck::Gone);
    EXPECT_EQ(problems::still_broken(con(), leftover), problems::Recheck::Broken);
    EXPECT_EQ(status_of(leftover), QStringLiteral("broken"));
    EXPECT_EQ(status_of(empty), QStringLiteral("broken"));
    EXPECT_EQ(status_of(mended), QStringLiteral("ok"));
    EXPECT_EQ(status_of(locked), QStringLiteral("broken"));
    EXPECT_EQ(status_of(gone), QStringLiteral("broken"));
    EXPECT_TRUE(there(mended));
}

TEST_F(ProblemsTest, BrokenFilesAreReadAgainAndOnlyTheStillBrokenMove) {
    std::vector<problems::Entry> items;
    const QString empty = put(QStringLiteral("Pop/empty.mp3"), "");
    const QString mended = put(QStringLiteral("mended.mp3"), good_mp3());
    const QString gone = lib(QStringLiteral("gone.mp3"));
    for (const QString& p : {empty, mended, gone}) {
        add(p, 0, QStringLiteral("broken"), QStringLiteral("Empty file"));
        // The fields are path, reason, root and kept copies. An empty last field means no other
        // copy has to be present for the move.
        items.push_back({p, QStringLiteral("Empty file"), root_, {}});
    }
    std::vector<std::pair<std::int64_t, problems::Outcome>> seen;
    // The empty list of chosen rows means every item is taken, so total is 3. The true flag asks
    // for the second look; the runs for extra copies further down pass false.
    const auto res = problems::move_to_quarantine(
        con(), items, {}, settings_, QStringLiteral("Broken files"), true,
        [&](std::int64_t, std::int64_t total, const QString&, std::int64_t row,
            const problems::Outcome& o) {
            EXPECT_EQ(total, 3);
            seen.emplace_back(row, o);
        });
    EXPECT_EQ(res.n, 1);
    EXPECT_EQ(res.fine, 1);
    // Handled covers each item whatever became of it: 1 moved + 1 fine + 1 skipped = 3.
    EXPECT_EQ(res.handled, 3);
    EXPECT_EQ(res.skipped(), 1);  // gone counts as skipped, never as fine
    EXPECT_FALSE(res.stopped);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second.kind, problems::Outcome::Moved);
    EXPECT_EQ(seen[1].second.kind, problems::Outcome::Fine);
    EXPECT_EQ(seen[2].second.kind, problems::Outcome::Skipped);
    EXPECT_TRUE(there(qpath(QStringLiteral("Broken files/Pop/empty.mp3"))));
    EXPECT_TRUE(there(mended));
    EXPECT_EQ(res.qdirs, QStringList{qpath(QStringLiteral("Broken files"))});
    // The journal batch holds a single entry, for the moved file. The fine file and the missing
    // one leave none.
    EXPECT_EQ(states(res.batch), QStringList{QStringLiteral("done")});
}

// An extra copy goes only while the copy that stays is there as the index knows it, checked
// right before its own move.
TEST_F(ProblemsTest, AnExtraCopyMovesOnlyWhileItsKeptCopyIsThere) {
    // One way the kept copy can change between making the list and moving the extra copy, with the
    // expected result. The reason is empty when the move goes ahead.
    struct Case {
        const char* name;
        std::function<void(const QString& kept)> meanwhile;  // done after the list was made
        bool moved;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"kept copy in place", [](const QString&) {}, true, ""},
        {"kept copy deleted", [](const QString& k) { QFile::remove(k); }, false,
         "the copy that stays is no longer there"},
        {"kept copy changed",
         [](const QString& k) {
             QFile f(k);
             // A fatal assertion returns without a value, so it needs a function returning void,
             // and it ends this lambda alone, not the test.
             ASSERT_TRUE(f.open(QIODevice::Append));
             // Four bytes more make the file 9 bytes long while its index row still says 5.
             f.write("more");
         },
         false, "the copy that stays has changed since the list was made"},
        {"kept copy left the index",
         [this](const QString& k) {
             // The file stays on disk and just its row goes, so this case passes only if the index
             // is consulted as well as the disk.
             db::Transaction tx(con());
             con().prepare(QStringLiteral("DELETE FROM files WHERE path=?")).bind(1, k).run();
             tx.commit();
         },
         false, "the copy that stays is no longer in the library"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString kept = put(QStringLiteral("K%1/song.mp3").arg(n), "12345");
        const QString extra = put(QStringLiteral("E%1/song.mp3").arg(n), "12345");
        // A fresh number for each case gives separate K and E folders, so what one case deleted or
        // moved cannot affect the next.
        ++n;
        add(kept, 5, QStringLiteral("ok"));
        add(extra, 5, QStringLiteral("ok"));
        const std::vector<problems::Entry> items = {
            {extra, QStringLiteral("Keeping the shorter path copy"), root_, {kept}}};
        // This has to come after the rows and the list are made, and before the run, to stand for
        // a change the list knows nothing about.
        c.meanwhile(kept);
        problems::Outcome outcome;
        const auto res = problems::move_to_quarantine(
            con(), items, {}, settings_, QStringLiteral("Extra copies"), false,
            [&](std::int64_t, std::int64_t, const QString&, std::int64_t,
                const problems::Outcome& o) { outcome = o; });
        EXPECT_EQ(res.n, c.moved ? 1 : 0);
        // All three refusals count here, also when the kept copy still exists but has changed or
        // has left the index.
        EXPECT_EQ(res.kept_gone, c.moved ? 0 : 1);
        EXPECT_EQ(there(extra), !c.moved);
        EXPECT_EQ(outcome.reason, QString::fromUtf8(c.reason));
    }

    // The check runs before each move: a kept copy that goes while the run is on its way
    // saves the later copy.
    const QString k1 = put(QStringLiteral("Run/k1.mp3"), "1");
    const QString k2 = put(QStringLiteral("Run/k2.mp3"), "2");
    const QString e1 = put(QStringLiteral("Run/e1.mp3"), "1");
    const QString e2 = put(QStringLiteral("Run/e2.mp3"), "2");
    for (const QString& p : {k1, k2, e1, e2}) add(p, 1, QStringLiteral("ok"));
    const std::vector<problems::Entry> items = {{e1, {}, root_, {k1}}, {e2, {}, root_, {k2}}};
    const auto res = problems::move_to_quarantine(
        con(), items, {}, settings_, QStringLiteral("Extra copies"), false,
        [&](std::int64_t handled, std::int64_t, const QString&, std::int64_t,
            const problems::Outcome&) {
            // handled is 1 once e1 is done, so k2 disappears between the two moves. Checking the
            // whole list up front would still have let e2 go.
            if (handled == 1) QFile::remove(k2);
        });
    EXPECT_EQ(res.n, 1);
    EXPECT_TRUE(there(e2));

    // The index is read once for the moves made together, before them: a kept copy that an
    // earlier move of the same run takes away still stops the later move, by the look at the disk.
    const QString a = put(QStringLiteral("Chain/a.mp3"), "1");
    const QString b = put(QStringLiteral("Chain/b.mp3"), "1");
    const QString c = put(QStringLiteral("Chain/c.mp3"), "1");
    for (const QString& p : {a, b, c}) add(p, 1, QStringLiteral("ok"));
    // b is the extra copy in the first entry and the kept copy in the second. Moving b therefore
    // leaves c without its kept copy, and c stays. The empty callback shows that progress reports
    // are optional.
    const std::vector<problems::Entry> chain = {{b, {}, root_, {a}}, {c, {}, root_, {b}}};
    const auto moved = problems::move_to_quarantine(con(), chain, {}, settings_,
                                                    QStringLiteral("Extra copies"), false, {});
    EXPECT_EQ(moved.n, 1);
    EXPECT_EQ(moved.kept_gone, 1);
    EXPECT_TRUE(there(a));
    EXPECT_FALSE(there(b));
    EXPECT_TRUE(there(c));
}

#ifndef _WIN32  // links are made with the POSIX calls
// The kept-copy check compares identities on disk: a "copy that stays" that is the extra copy
// itself under another path (a link, absolute or relative, or a hard link) keeps it in place,
// since moving it, and later emptying Quarantine, would take the only copy.
TEST_F(ProblemsTest, AnExtraCopyStaysWhenTheKeptCopyIsTheSameFile) {
    struct Case {
        const char* name;
        // Returns what the POSIX call returns, 0 on success, which is asserted before the run so
        // that a link that was not made cannot pass for a refusal.
        std::function<int(const QString& file, const QString& other)> make;
    };
    const std::vector<Case> cases = {
        {"absolute link",
         [](const QString& file, const QString& other) {
             return ::symlink(file.toUtf8().constData(), other.toUtf8().constData());
         }},
        {"relative link",
         [](const QString& file, const QString& other) {
             // A relative target is resolved from the folder holding the link, not from the
             // working folder. In this case L1/A - T.mp3 points to ../Real1/A - T.mp3.
             return ::symlink(("../" + paths::name(paths::parent(file)) + "/" + paths::name(file))
                                  .toUtf8()
                                  .constData(),
                              other.toUtf8().constData());
         }},
        {"hard link",
         [](const QString& file, const QString& other) {
             return ::link(file.toUtf8().constData(), other.toUtf8().constData());
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = put(QStringLiteral("Real%1/A - T.mp3").arg(n), "12345");
        const QString other = lib(QStringLiteral("L%1/A - T.mp3").arg(n));
        ++n;
        // lib only names the path, and neither kind of link creates missing folders.
        QDir().mkpath(paths::parent(other));
        ASSERT_EQ(c.make(file, other), 0);
        // Both rows give the 5 bytes that either path reads, so presence, size and index all agree
        // and the comparison of identities is what must refuse the move.
        add(file, 5, QStringLiteral("ok"));
        add(other, 5, QStringLiteral("ok"));
        problems::Outcome outcome;
        const auto res = problems::move_to_quarantine(
            con(), {{file, QStringLiteral("Keeping the shorter path copy"), root_, {other}}}, {},
            settings_, QStringLiteral("Extra copies"), false,
            [&](std::int64_t, std::int64_t, const QString&, std::int64_t,
                const problems::Outcome& o) { outcome = o; });
        EXPECT_EQ(res.n, 0);
        EXPECT_EQ(res.kept_gone, 1);
        EXPECT_EQ(read(file), QByteArray("12345"));
        EXPECT_EQ(read(other), QByteArray("12345"));
        EXPECT_EQ(outcome.reason,
                  QStringLiteral("the copy that stays is this same file under another name"));
    }
    // The first number is the count of files in Quarantine, and it must still be zero after all
    // the cases.
    EXPECT_EQ(quarantine::quarantine_size(con()).first, 0);
}
#endif

// A stopped run still counts what it skipped before the stop; chosen rows go in row order.
TEST_F(ProblemsTest, AStoppedRunReportsWhatFailedBeforeTheStop) {
    std::vector<problems::Entry> items;
    for (int i = 0; i < 10; ++i) {
        const QString p = put(QStringLiteral("f%1.mp3").arg(i));
        add(p, 4, QStringLiteral("ok"));
        items.push_back({p, {}, root_, {}});
    }
    // Two different failures among the chosen rows: f3.mp3 is there but its rename fails, and
    // f5.mp3 is missing altogether.
    fsops::inject(fsops::Op::Rename, QStringLiteral("f3.mp3"), EBUSY);
    QFile::remove(items[5].path);
    std::vector<std::int64_t> order;
    int asked = 0;
    const auto res = problems::move_to_quarantine(
        con(), items, {2, 3, 5, 7, 8}, settings_, QStringLiteral("Worth a look"), false,
        [&](std::int64_t, std::int64_t total, const QString&, std::int64_t row,
            const problems::Outcome&) {
            EXPECT_EQ(total, 5);
            // The row reported is the index into items, not the position within the chosen rows.
            order.push_back(row);
        },
        [&] { return ++asked > 4; });
    EXPECT_TRUE(res.stopped);
    EXPECT_EQ(order, (std::vector<std::int64_t>{2, 3, 5, 7}));
    EXPECT_EQ(res.handled, 4);
    // Rows 2 and 7 moved; rows 3 and 5 make up the two skipped.
    EXPECT_EQ(res.n, 2);
    EXPECT_EQ(res.skipped(), 2);
    EXPECT_TRUE(there(items[8].path));
    // The failed rename of f3.mp3 is journaled between the two moves, while the missing f5.mp3 has
    // no entry: four items handled, three entries.
    EXPECT_EQ(states(res.batch), (QStringList{QStringLiteral("done"), QStringLiteral("failed"),
                                              QStringLiteral("done")}));
}

TEST_F(ProblemsTest, AWholeDriveEndsTheRunAfterWhatMovedBefore) {
    const QString first = put(QStringLiteral("a.mp3"));
    // Both files exist; the second differs in having "/" as its root, which is what makes the run
    // throw.
    const std::vector<problems::Entry> items = {{first, {}, root_, {}},
                                                {put(QStringLiteral("b.mp3")), {}, "/", {}}};
    EXPECT_THROW(problems::move_to_quarantine(con(), items, {}, settings_,
                                              QStringLiteral("Worth a look"), false),
                 quarantine::Error);
    EXPECT_FALSE(there(first));
    // The exception leaves no result to take a batch from, so the states are read without naming
    // one. The first move stays done and is not rolled back.
    EXPECT_EQ(states(), QStringList{QStringLiteral("done")});
}

// The emptying deletes the list the user was shown: nothing that came later, nothing put back.
TEST_F(ProblemsTest, PurgeDeletesExactlyTheListedFiles) {
    // Two batches are used so that undoing the second puts back.mp3 back without touching a.mp3
    // and busy.mp3.
    const QString b =
        journal::start_batch(con(), QStringLiteral("quarantine"), QStringLiteral("x"));
    auto aside = [&](const QString& batch, const QString& name, const QByteArray& data) {
        // Writes the file into the library, moves it aside and hands back its path inside
        // Quarantine, so the names below are not library paths.
        return *quarantine::to_quarantine(con(), settings_, batch, put(name, data), root_, {});
    };
    const QString a = aside(b, QStringLiteral("a.mp3"), "aaaa");
    const QString busy = aside(b, QStringLiteral("busy.mp3"), "bb");
    const QString other =
        journal::start_batch(con(), QStringLiteral("quarantine"), QStringLiteral("y"));
    const QString back = aside(other, QStringLiteral("back.mp3"), "cc");
    // This snapshot is what gets purged, so it must be taken before the changes below.
    const auto listed = quarantine::listing(con());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].bytes, 4);

    // After the warning opened: another file arrives, one listed file is put back.
    const QString later = aside(b, QStringLiteral("later.mp3"), "dd");
    journal::undo(con(), other);
    fsops::inject(fsops::Op::Remove, QStringLiteral("busy.mp3"), EBUSY);
    const auto res = quarantine::purge_listed(con(), settings_, listed);
    // Of the three listed files, a.mp3 is deleted with its 4 bytes, busy.mp3 fails, and back.mp3,
    // already put back, counts as neither.
    EXPECT_EQ(res.deleted, 1);
    EXPECT_EQ(res.bytes, 4);
    EXPECT_EQ(res.could_not, 1);
    EXPECT_FALSE(there(a));
    EXPECT_TRUE(there(busy));
    EXPECT_TRUE(there(later));
    EXPECT_FALSE(there(back));
    EXPECT_TRUE(there(lib(QStringLiteral("back.mp3"))));
    // What remains is busy.mp3 and later.mp3: 2 files of 2 bytes each, 4 in all.
    EXPECT_EQ(quarantine::quarantine_size(con()), (std::pair<std::int64_t, std::int64_t>{2, 4}));
}

}  // namespace
