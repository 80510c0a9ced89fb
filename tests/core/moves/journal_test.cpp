#include "core/moves/journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/library/schema.h"
#include "core/moves/filing.h"
#include "core/moves/problems.h"
#include "file_ops_fixture.h"
#include "support/child_main.h"
#include "support/index_disk.h"

namespace {

using testsupport::FileOpsTest;

class JournalTest : public FileOpsTest {
protected:
    QString batch(const QString& kind = QStringLiteral("rename")) {
        return journal::start_batch(con(), kind, QStringLiteral("Test"));
    }
    std::int64_t batch_files(const QString& b) {
        return scalar(QStringLiteral("SELECT files FROM batches WHERE batch=?"), b);
    }
    // How many files are still recorded as being made or placed.
    std::int64_t records() {
        return scalar(
            QStringLiteral("SELECT COUNT(*) FROM journal_records WHERE substr(k, 1, 7) = 'making:' "
                           "OR substr(k, 1, 8) = 'placing:' OR substr(k, 1, 13) = "
                           "'placing-file:'"));
    }
};

// ---- Moves ----------------------------------------------------------------------------------

TEST_F(JournalTest, AMoveIsJournalledDoneAndTheIndexRowFollows) {
    const QString src = put(QStringLiteral("Pop/a.mp3"));
    index(src, QStringLiteral("A"), QStringLiteral("B"));
    const QString b = batch();
    const QString dst = lib(QStringLiteral("Rock/New/b.mp3"));  // folders made on the way
    EXPECT_EQ(journal::move(con(), b, src, dst, QStringLiteral("rename")), dst);
    EXPECT_FALSE(there(src));
    EXPECT_EQ(read(dst), QByteArray("data"));
    EXPECT_EQ(states(b), QStringList{QStringLiteral("done")});
    EXPECT_EQ(batch_files(b), 1);
    EXPECT_EQ(indexed(), QStringList{dst});
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM files WHERE folder=? AND name='b.mp3'"),
                     paths::parent(dst)),
              1);
}

TEST_F(JournalTest, AMoveIntoAFolderWhoseSpotIsAFileFailsAndTouchesNothing) {
    const QString src = put(QStringLiteral("a.mp3"), "a");
    put(QStringLiteral("Rock"), "not a folder");
    index(src);
    const QString b = batch();
    QString why;
    EXPECT_FALSE(journal::move(con(), b, src, lib(QStringLiteral("Rock/New/a.mp3")),
                               QStringLiteral("rename"), true, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(read(src), QByteArray("a"));
    EXPECT_EQ(read(lib(QStringLiteral("Rock"))), QByteArray("not a folder"));
    EXPECT_EQ(states(b), QStringList{QStringLiteral("failed")});
    EXPECT_EQ(indexed(), QStringList{src});
}

TEST_F(JournalTest, SkippedMovesWriteNothing) {
    const QString b = batch();
    const QString here = put(QStringLiteral("a.mp3"));
    QDir().mkpath(lib(QStringLiteral("folder.mp3")));
    EXPECT_EQ(
        journal::move(con(), b, lib(QStringLiteral("gone.mp3")), lib(QStringLiteral("x.mp3"))),
        std::nullopt);
    EXPECT_EQ(journal::move(con(), b, here, here), std::nullopt);
    EXPECT_EQ(journal::move(con(), b, lib(QStringLiteral("folder.mp3")), lib(QStringLiteral("y"))),
              std::nullopt);
    EXPECT_TRUE(states(b).isEmpty());
    EXPECT_EQ(batch_files(b), 0);
}

TEST_F(JournalTest, ATakenDestinationGetsTheFirstFreeNumberAndNothingIsReplaced) {
    const QString b = batch();
    put(QStringLiteral("Song.mp3"), "old");
    QDir().mkpath(lib(QStringLiteral("Song (2).mp3")));  // a folder takes a name too
    const QString src = put(QStringLiteral("in/Song.mp3"), "new");
    index(src);
    index(lib(QStringLiteral("Song (3).mp3")));  // a stale row under the free name
    const auto moved = journal::move(con(), b, src, lib(QStringLiteral("Song.mp3")));
    EXPECT_EQ(moved, lib(QStringLiteral("Song (3).mp3")));
    EXPECT_EQ(read(lib(QStringLiteral("Song.mp3"))), QByteArray("old"));
    EXPECT_EQ(read(*moved), QByteArray("new"));
    EXPECT_EQ(indexed(), QStringList{*moved});  // the stale row gave way
    EXPECT_EQ(scalar(QStringLiteral("SELECT dst = ? FROM journal"), *moved), 1);
}

TEST_F(JournalTest, FreeNamesNumberTheStemBeforeTheExtension) {
    for (const char* n : {"Notes", ".hidden", "a.b.mp3", "a.b (2).mp3"})
        put(QString::fromLatin1(n));
    EXPECT_EQ(journal::free_name(lib(QStringLiteral("Notes"))), lib(QStringLiteral("Notes (2)")));
    EXPECT_EQ(journal::free_name(lib(QStringLiteral(".hidden"))),
              lib(QStringLiteral(".hidden (2)")));
    EXPECT_EQ(journal::free_name(lib(QStringLiteral("a.b.mp3"))),
              lib(QStringLiteral("a.b (3).mp3")));
    EXPECT_EQ(journal::free_name(lib(QStringLiteral("free.mp3"))), lib(QStringLiteral("free.mp3")));
}

TEST_F(JournalTest, FreeStemKeepsEveryMemberOfAPairUnderOneName) {
    put(QStringLiteral("Song.cdg"));
    put(QStringLiteral("Song (2).mp3.part"));
    EXPECT_EQ(journal::free_stem(root_, QStringLiteral("Song"),
                                 {QStringLiteral(".mp3"), QStringLiteral(".cdg")}),
              QStringLiteral("Song (3)"));
    EXPECT_EQ(journal::free_stem(root_, QStringLiteral("Other"), {QStringLiteral(".mp3")}),
              QStringLiteral("Other"));
}

TEST_F(JournalTest, KeepIndexedFalseDropsTheRowOnlyWhenTheMoveIsDone) {
    const QString a = put(QStringLiteral("a.mp3"));
    const QString c = put(QStringLiteral("c.mp3"));
    index(a);
    index(c);
    const QString b = batch(QStringLiteral("quarantine"));
    fsops::inject(fsops::Op::Rename, QStringLiteral("c.mp3"), EACCES);
    EXPECT_TRUE(journal::move(con(), b, a, lib(QStringLiteral("out/a.mp3")), {}, false));
    QString why;
    EXPECT_FALSE(journal::move(con(), b, c, lib(QStringLiteral("out/c.mp3")), {}, false, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(indexed(), QStringList{c});
    EXPECT_TRUE(there(c));
    EXPECT_EQ(states(b), (QStringList{QStringLiteral("done"), QStringLiteral("failed")}));
    EXPECT_EQ(batch_files(b), 1);
}

TEST_F(JournalTest, ABatchOfTenWithTwoMissingAndOneFailure) {
    const QString b = batch();
    for (int i = 0; i < 10; ++i) {
        const QString src = lib(QStringLiteral("f%1.mp3").arg(i));
        if (i != 3 && i != 7) put(QStringLiteral("f%1.mp3").arg(i));
        if (i == 5) fsops::inject(fsops::Op::Rename, QStringLiteral("f5.mp3"), EBUSY);
        journal::move(con(), b, src, lib(QStringLiteral("g%1.mp3").arg(i)));
    }
    EXPECT_EQ(states(b).count(QStringLiteral("done")), 7);
    EXPECT_EQ(states(b).count(QStringLiteral("failed")), 1);
    EXPECT_EQ(states(b).size(), 8);
    EXPECT_EQ(batch_files(b), 7);
}

// ---- Moves in groups ---------------------------------------------------------------------

// Recovers `con` as the next start would, then checks that every journal row is settled and
// names where its file now is: its new path when done, its old one when failed. Returns the batch
// of the rows (empty when nothing was planned).
QString recover_and_check_rows(db::Connection& con) {
    journal::recover(con);
    QString batch_id;
    db::Statement st = con.prepare(QStringLiteral("SELECT batch, src, dst, state FROM journal"));
    while (st.step()) {
        batch_id = st.text(0);
        const QString state = st.text(3);
        EXPECT_TRUE(state == QStringLiteral("done") || state == QStringLiteral("failed"))
            << state.toStdString();
        const QString& at = state == QStringLiteral("done") ? st.text(2) : st.text(1);
        EXPECT_TRUE(QFileInfo::exists(at)) << at.toStdString();
    }
    return batch_id;
}

// The files of the library folder as "name=content", sorted.
QStringList contents(const QString& folder) {
    QStringList out;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        QFile f(folder + QLatin1Char('/') + name);
        out.append(name + QLatin1Char('=') +
                   QString::fromUtf8(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray()));
    }
    return out;
}

// A plan made as one group ends exactly as the same moves made one by one: the same files under
// the same names, the same journal rows, the same index; names taken inside the group are
// numbered, and a move onto a name an earlier move frees waits for it.
TEST_F(JournalTest, AGroupEndsAsTheSameMovesMadeOneByOne) {
    struct Move {
        const char* src;
        const char* dst;
    };
    struct Case {
        const char* name;
        std::vector<const char*> files;
        std::vector<Move> plan;
        const char* busy = nullptr;        // a file whose rename fails
        std::vector<const char*> stale{};  // index rows with no file
    };
    const std::vector<Case> cases = {
        {"two files asked to one name",
         {"a.mp3", "b.mp3"},
         {{"a.mp3", "t.mp3"}, {"b.mp3", "t.mp3"}}},
        {"a name taken on disk and in the group",
         {"a.mp3", "b.mp3", "t.mp3"},
         {{"a.mp3", "t.mp3"}, {"b.mp3", "t.mp3"}}},
        {"a chain: a name freed before it is taken",
         {"a.mp3", "b.mp3"},
         {{"b.mp3", "c.mp3"}, {"a.mp3", "b.mp3"}}},
        {"a file moved twice", {"a.mp3"}, {{"a.mp3", "b.mp3"}, {"b.mp3", "c.mp3"}}},
        {"missing, same name and case only",
         {"a.mp3", "x.mp3"},
         {{"gone.mp3", "g.mp3"}, {"x.mp3", "x.mp3"}, {"a.mp3", "A.mp3"}}},
        {"a swap by a third name",
         {"a.mp3", "b.mp3"},
         {{"a.mp3", "tmp.mp3"}, {"b.mp3", "a.mp3"}, {"tmp.mp3", "b.mp3"}}},
        {"a failure between moves made, over stale rows",
         {"a.mp3", "b.mp3", "c.mp3", "d.mp3"},
         {{"a.mp3", "w.mp3"}, {"b.mp3", "x.mp3"}, {"c.mp3", "y.mp3"}, {"d.mp3", "z.mp3"}},
         "b.mp3",
         {"w.mp3", "x.mp3", "z.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList ends[2];
        QStringList rows[2];
        QStringList rows_indexed[2];
        for (int grouped = 0; grouped < 2; ++grouped) {
            testsupport::TempDir dir;
            const QString folder = dir.file(QStringLiteral("Karaoke"));
            db::Connection& db = db::connect(dir.file(QStringLiteral("library.db")));
            const auto at = [&](const char* name) {
                return folder + QLatin1Char('/') + QString::fromLatin1(name);
            };
            for (const char* f : c.stale) {
                library_files::Row row;
                row.path = at(f);
                row.root = folder;
                row.folder = folder;
                row.name = QString::fromLatin1(f);
                row.ext = QStringLiteral(".mp3");
                db::Transaction tx(db);
                library_files::replace(db, row);
                tx.commit();
            }
            if (c.busy) fsops::inject(fsops::Op::Rename, QString::fromLatin1(c.busy), EBUSY);
            for (const char* f : c.files) {
                const QString path = dir.write(QStringLiteral("Karaoke/") + f, f);
                library_files::Row row;
                row.path = path;
                row.root = folder;
                row.folder = folder;
                row.name = QString::fromLatin1(f);
                row.ext = QStringLiteral(".mp3");
                db::Transaction tx(db);
                library_files::replace(db, row);
                tx.commit();
            }
            const QString b = journal::start_batch(db, QStringLiteral("rename"), {});
            if (grouped) {
                journal::Group group(db, b);
                for (const Move& m : c.plan) group.add(at(m.src), at(m.dst));
                group.flush();
            } else {
                for (const Move& m : c.plan) journal::move(db, b, at(m.src), at(m.dst));
            }
            fsops::clear_faults();
            ends[grouped] = contents(folder);
            db::Statement st =
                db.prepare(QStringLiteral("SELECT src, dst, state FROM journal ORDER BY id"));
            while (st.step())
                rows[grouped].append(paths::name(st.text(0)) + QStringLiteral(" -> ") +
                                     paths::name(st.text(1)) + QLatin1Char(' ') + st.text(2));
            db::Statement ix = db.prepare(QStringLiteral("SELECT name FROM files ORDER BY name"));
            while (ix.step()) rows_indexed[grouped].append(ix.text(0));
            EXPECT_EQ(journal::undo(db, b).skipped, 0);
            QStringList back;
            for (const char* f : c.files)
                back.append(QString::fromLatin1(f) + QLatin1Char('=') + f);
            back.sort();
            EXPECT_EQ(contents(folder), back);
        }
        EXPECT_EQ(ends[1], ends[0]);
        EXPECT_EQ(rows[1], rows[0]);
        EXPECT_EQ(rows_indexed[1], rows_indexed[0]);
    }
}

// The other files of a song follow its first file under its new (numbered) stem, only when the
// first file moved; a follower not moved writes no row.
TEST_F(JournalTest, AGroupMovesAFollowerOnlyAfterItsFirstFileUnderItsNewStem) {
    const QString a = put(QStringLiteral("a.mp3"), "a");
    const QString a_cdg = put(QStringLiteral("a.cdg"), "a lyrics");
    put(QStringLiteral("t.mp3"), "taken");
    const QString b = put(QStringLiteral("b.mp3"), "b");
    const QString b_cdg = put(QStringLiteral("b.cdg"), "b lyrics");
    const QString c_cdg = put(QStringLiteral("c.cdg"), "c lyrics");
    fsops::inject(fsops::Op::Rename, QStringLiteral("b.mp3"), EBUSY);
    journal::set_group_limit(100);  // one group, however slow the machine
    const std::shared_ptr<void> back(nullptr, [](void*) { journal::set_group_limit(0); });
    const QString batch_id = batch();
    journal::Group group(con(), batch_id);
    const int first = group.add(a, lib(QStringLiteral("t.mp3")));
    const int follower = group.add(a_cdg, lib(QStringLiteral("t.cdg")), {}, true, first, true);
    const int failing = group.add(b, lib(QStringLiteral("u.mp3")));
    const int left = group.add(b_cdg, lib(QStringLiteral("u.cdg")), {}, true, failing, true);
    const int missing = group.add(lib(QStringLiteral("c.mp3")), lib(QStringLiteral("v.mp3")));
    const int orphan = group.add(c_cdg, lib(QStringLiteral("v.cdg")), {}, true, missing, true);
    EXPECT_FALSE(group.outcome(first).path);  // waiting until the flush
    group.flush();
    EXPECT_EQ(group.outcome(first).path, lib(QStringLiteral("t (2).mp3")));
    EXPECT_EQ(group.outcome(follower).path, lib(QStringLiteral("t (2).cdg")));
    EXPECT_FALSE(group.outcome(failing).path);
    EXPECT_FALSE(group.outcome(left).path);
    EXPECT_FALSE(group.outcome(left).error.isEmpty());
    EXPECT_FALSE(group.outcome(orphan).path);
    EXPECT_EQ(read(lib(QStringLiteral("t (2).cdg"))), QByteArray("a lyrics"));
    EXPECT_EQ(read(b_cdg), QByteArray("b lyrics"));
    EXPECT_EQ(read(c_cdg), QByteArray("c lyrics"));
    // a, its follower, and the failed b: the followers of b and of the missing file wrote nothing.
    EXPECT_EQ(states(batch_id), (QStringList{QStringLiteral("done"), QStringLiteral("failed"),
                                             QStringLiteral("done")}));
    EXPECT_EQ(batch_files(batch_id), 2);
}

// A group looks at each destination folder once and makes a missing one once: what it believes
// of a folder may turn out wrong by the time a later move uses it, and then a move fails or the
// folder is made again, but no file is ever lost or replaced.
TEST_F(JournalTest, AGroupRemembersItsFoldersYetNeverLosesOrReplacesAFile) {
    journal::set_group_limit(1);  // every move a group of its own: what is remembered carries
    const std::shared_ptr<void> back(nullptr, [](void*) { journal::set_group_limit(0); });
    std::vector<QString> src;
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g"})
        src.push_back(put(QStringLiteral("In/%1.mp3").arg(QLatin1String(name)), name));
    put(QStringLiteral("Old/t.mp3"), "taken");
    fsops::inject(fsops::Op::MakeDir, QStringLiteral("Blocked"), EACCES, 1);
    const QString batch_id = batch();
    journal::Group group(con(), batch_id);
    const auto move = [&](std::size_t i, const char* dst) {
        const int n = group.add(src[i], lib(QString::fromLatin1(dst)));
        group.flush();
        return group.outcome(n).path;
    };
    // Two moves to one name in a folder the group made, in two groups: numbered, not replaced.
    EXPECT_EQ(move(0, "New/Deep/t.mp3"), lib(QStringLiteral("New/Deep/t.mp3")));
    EXPECT_EQ(move(1, "New/Deep/t.mp3"), lib(QStringLiteral("New/Deep/t (2).mp3")));
    // A name taken on the disk in a folder that was there.
    EXPECT_EQ(move(2, "Old/t.mp3"), lib(QStringLiteral("Old/t (2).mp3")));
    // A folder that could not be made fails its move; the next move into it makes it.
    EXPECT_FALSE(move(3, "Blocked/t.mp3"));
    EXPECT_EQ(read(src[3]), QByteArray("d"));
    EXPECT_EQ(move(4, "Blocked/t.mp3"), lib(QStringLiteral("Blocked/t.mp3")));
    // Someone else's file in a folder the group made: the move onto it fails, both stay.
    put(QStringLiteral("New/Deep/u.mp3"), "theirs");
    EXPECT_FALSE(move(5, "New/Deep/u.mp3"));
    EXPECT_EQ(read(src[5]), QByteArray("f"));
    EXPECT_EQ(read(lib(QStringLiteral("New/Deep/u.mp3"))), QByteArray("theirs"));
    // A folder the group made, emptied and removed since: made again (the name its own file had
    // there still counts as taken).
    QFile::remove(lib(QStringLiteral("Blocked/t.mp3")));
    ASSERT_TRUE(QDir().rmdir(lib(QStringLiteral("Blocked"))));
    EXPECT_EQ(move(6, "Blocked/t.mp3"), lib(QStringLiteral("Blocked/t (2).mp3")));
    EXPECT_EQ(states(batch_id),
              (QStringList{QStringLiteral("done"), QStringLiteral("done"), QStringLiteral("done"),
                           QStringLiteral("failed"), QStringLiteral("done"),
                           QStringLiteral("failed"), QStringLiteral("done")}));
    EXPECT_EQ(journal::undo(con(), batch_id).restored, 4);  // the one removed by hand is skipped
    for (const std::size_t i : {0, 1, 2, 3, 5, 6})
        EXPECT_TRUE(there(src[i])) << src[i].toStdString();
    EXPECT_EQ(read(lib(QStringLiteral("Old/t.mp3"))), QByteArray("taken"));
}

// A name taken after its move was added, before the group is made: the file goes to the first
// free number instead, its row names where it went, and the file in the way stays as it was.
TEST_F(JournalTest, ANameTakenBeforeTheGroupIsMadeGetsTheFirstFreeNumber) {
    const QString a = put(QStringLiteral("In/a.mp3"), "a");
    const QString b = put(QStringLiteral("In/b.mp3"), "b");
    put(QStringLiteral("Out/keep.mp3"), "there before");  // the folder is there
    index(a);
    const QString batch_id = batch();
    journal::Group group(con(), batch_id);
    std::vector<int> made;
    group.on_made([&](int n) { made.push_back(n); });
    const int first = group.add(a, lib(QStringLiteral("Out/t.mp3")));
    const int second = group.add(b, lib(QStringLiteral("Out/u.mp3")));
    put(QStringLiteral("Out/t.mp3"), "theirs");  // after the moves were added
    group.flush();
    EXPECT_EQ(group.outcome(first).path, lib(QStringLiteral("Out/t (2).mp3")));
    EXPECT_EQ(group.outcome(second).path, lib(QStringLiteral("Out/u.mp3")));
    EXPECT_EQ(made, (std::vector<int>{second, first}));  // each once, when its outcome is known
    EXPECT_EQ(read(lib(QStringLiteral("Out/t.mp3"))), QByteArray("theirs"));
    EXPECT_EQ(read(lib(QStringLiteral("Out/t (2).mp3"))), QByteArray("a"));
    EXPECT_EQ(states(batch_id), (QStringList{QStringLiteral("done"), QStringLiteral("done")}));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE dst = ?"),
                     lib(QStringLiteral("Out/t (2).mp3"))),
              1);
    EXPECT_EQ(indexed(), QStringList{lib(QStringLiteral("Out/t (2).mp3"))});
    EXPECT_EQ(journal::undo(con(), batch_id).restored, 2);
    EXPECT_EQ(read(a), QByteArray("a"));
    EXPECT_EQ(read(lib(QStringLiteral("Out/t.mp3"))), QByteArray("theirs"));
}

// A move whose check refuses it right before the disk is touched stays; its row is "failed".
TEST_F(JournalTest, AGroupMoveRefusedByItsCheckStaysWhereItIs) {
    const QString a = put(QStringLiteral("a.mp3"), "a");
    const QString b = put(QStringLiteral("b.mp3"), "b");
    const QString batch_id = batch();
    journal::Group group(con(), batch_id);
    std::vector<int> made;
    group.on_made([&](int n) { made.push_back(n); });
    bool refuse = false;
    const int first = group.add(a, lib(QStringLiteral("x.mp3")));
    const int second = group.add(b, lib(QStringLiteral("y.mp3")), {}, true, -1, false, [&] {
        return refuse ? QStringLiteral("no longer wanted") : QString();
    });
    refuse = true;  // after the move was added, before the group is made
    group.flush();
    EXPECT_EQ(made, (std::vector<int>{first, second}));
    EXPECT_TRUE(group.outcome(first).path);
    EXPECT_FALSE(group.outcome(second).path);
    EXPECT_EQ(group.outcome(second).error, QStringLiteral("no longer wanted"));
    EXPECT_EQ(read(b), QByteArray("b"));
    EXPECT_EQ(states(batch_id), (QStringList{QStringLiteral("done"), QStringLiteral("failed")}));
}

// A group long enough to be made in chunks, whose rows are written on a helper thread while
// files move: every move's planned row is committed (seen from another connection) before its
// file is touched, callbacks that use the connection and copies across volumes (which name
// their partial in the journal) meet no write of the helper, and every row and index row is
// settled as if the moves were made one by one. Its undo, in chunks too, puts everything back.
TEST_F(JournalTest, AGroupMadeInChunksCommitsEachPlanFirstAndSettlesEveryRow) {
    journal::set_chunk_limit(4);
    const std::shared_ptr<void> back(nullptr, [](void*) { journal::set_chunk_limit(0); });
    constexpr int kFiles = 14;
    const auto name = [](const char* stem, int i) {
        return QString::fromLatin1(stem) + QStringLiteral("%1.mp3").arg(i, 2, 10, QLatin1Char('0'));
    };
    QStringList before;
    for (int i = 0; i < kFiles; ++i) {
        index(put(name("f", i), name("f", i).toUtf8()));
        before.append(name("f", i) + QLatin1Char('=') + name("f", i));
    }
    // Copies across volumes in the first chunk, in a middle one and in the last.
    for (const int i : {1, 6, 13}) fsops::inject(fsops::Op::Rename, name("f", i), EXDEV, 1);
    db::Connection other(con().path());
    db::Statement seen = other.prepare(QStringLiteral("SELECT state FROM journal WHERE src=?"));
    const QString batch_id = batch();
    QStringList states_seen;
    std::vector<int> made;
    {
        journal::Group group(con(), batch_id);
        group.on_made([&](int n) {
            made.push_back(n);
            db::set_meta(con(), QStringLiteral("test-made"), std::int64_t(n));
        });
        for (int i = 0; i < kFiles; ++i) {
            const QString src = lib(name("f", i));
            group.add(src, lib(name("g", i)), QStringLiteral("rename"), true, -1, false, [&, src] {
                seen.bind(1, src);
                states_seen.append(seen.step() ? seen.text(0) : QStringLiteral("none"));
                seen.reset();
                return QString();
            });
        }
        group.flush();
        for (int i = 0; i < kFiles; ++i) EXPECT_EQ(group.outcome(i).path, lib(name("g", i))) << i;
    }
    EXPECT_EQ(states_seen, QStringList(kFiles, QStringLiteral("planned")));
    EXPECT_EQ(made.size(), std::size_t(kFiles));
    EXPECT_EQ(states(batch_id), QStringList(kFiles, QStringLiteral("done")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE part IS NOT NULL")), 0);
    EXPECT_EQ(batch_files(batch_id), kFiles);
    QStringList moved;
    QStringList moved_rows;
    for (int i = 0; i < kFiles; ++i) {
        moved.append(name("g", i) + QLatin1Char('=') + name("f", i));
        moved_rows.append(lib(name("g", i)));
    }
    EXPECT_EQ(contents(root_), moved);
    EXPECT_EQ(indexed(), moved_rows);

    for (const int i : {2, 9}) fsops::inject(fsops::Op::Rename, name("g", i), EXDEV, 1);
    const journal::UndoResult undone = journal::undo(con(), batch_id);
    EXPECT_EQ(undone.restored, kFiles);
    EXPECT_EQ(undone.skipped, 0);
    EXPECT_EQ(contents(root_), before);
    EXPECT_EQ(states(batch_id), QStringList(kFiles, QStringLiteral("undone")));
    QStringList back_rows;
    for (int i = 0; i < kFiles; ++i) back_rows.append(lib(name("f", i)));
    EXPECT_EQ(indexed(), back_rows);
}

// A group of files taken out of the library, made in chunks whose settlings take several slices:
// planned rows handed over while a chunk settles go first, and the rest of that settling after
// them. Every row is settled once, in its own place, with the batch's count and each index row
// set aside, and an undo brings every file and row back.
TEST_F(JournalTest, SettlingsCutShortByPlannedRowsSettleEveryRowOnce) {
    journal::set_chunk_limit(8);
    journal::set_group_limit(200);  // one group, however slow the machine
    const std::shared_ptr<void> back(nullptr, [](void*) {
        journal::set_chunk_limit(0);
        journal::set_group_limit(0);
    });
    constexpr int kFiles = 200;
    const auto name = [](int i) {
        return QStringLiteral("Pop/f%1.mp3").arg(i, 3, 10, QLatin1Char('0'));
    };
    QStringList rows;
    for (int i = 0; i < kFiles; ++i) {
        index(put(name(i), name(i).toUtf8()));
        rows.append(lib(name(i)));
    }
    rows.sort();
    const QString batch_id = batch(QStringLiteral("quarantine"));
    {
        journal::Group group(con(), batch_id);
        for (int i = 0; i < kFiles; ++i)
            group.add(lib(name(i)), lib(QStringLiteral("Aside/") + name(i)),
                      QStringLiteral("aside"),
                      /*keep_indexed=*/false);
        group.flush();
        for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(group.outcome(i).path) << i;
    }
    EXPECT_EQ(states(batch_id), QStringList(kFiles, QStringLiteral("done")));
    EXPECT_EQ(batch_files(batch_id), kFiles);
    EXPECT_EQ(indexed(), QStringList());
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(DISTINCT move) FROM rows_aside")), kFiles);
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(read(lib(QStringLiteral("Aside/") + name(i))), name(i).toUtf8()) << i;

    EXPECT_EQ(journal::undo(con(), batch_id).restored, kFiles);
    EXPECT_EQ(indexed(), rows);
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(read(lib(name(i))), name(i).toUtf8()) << i;
}

TEST_F(JournalTest, CaseOnlyRenameGoesThroughATemporaryNameAndKeepsTheAskedName) {
    const QString src = put(QStringLiteral("song.MP3"));
    index(src);
    index(lib(QStringLiteral("other.mp3")));
    const QString b = batch();
    const QString dst = lib(QStringLiteral("Song.mp3"));
    EXPECT_EQ(journal::move(con(), b, src, dst), dst);
    EXPECT_TRUE(journal::listed(dst));
    EXPECT_FALSE(journal::listed(src));
    EXPECT_EQ(states(b), QStringList{QStringLiteral("done")});
    EXPECT_EQ(indexed(),
              (QStringList{lib(QStringLiteral("Song.mp3")), lib(QStringLiteral("other.mp3"))}));
    EXPECT_TRUE(QDir(root_).entryList({QStringLiteral("*.orvtmp-*")}).isEmpty());
}

TEST_F(JournalTest, ANameDifferingInCaseThatIsAnotherFileIsTakenNotReplaced) {
    // Where letter case counts, "Song.mp3" beside "song.mp3" is a second file.
    const QString other = put(QStringLiteral("Song.mp3"), "other");
    const QString src = put(QStringLiteral("song.mp3"), "mine");
    ASSERT_FALSE(journal::case_only(src, other));
    const auto moved = journal::move(con(), batch(), src, other);
    EXPECT_EQ(moved, lib(QStringLiteral("Song (2).mp3")));
    EXPECT_EQ(read(other), QByteArray("other"));
    EXPECT_EQ(read(*moved), QByteArray("mine"));
}

TEST_F(JournalTest, AFailedSecondStepOfACaseOnlyRenamePutsTheFileBack) {
    const QString src = put(QStringLiteral("song.mp3"));
    const QString b = batch();
    fsops::inject(fsops::Op::Rename, QStringLiteral("Song.mp3"), EACCES, 1);
    EXPECT_EQ(journal::move(con(), b, src, lib(QStringLiteral("Song.mp3"))), std::nullopt);
    EXPECT_TRUE(journal::listed(src));
    EXPECT_EQ(states(b), QStringList{QStringLiteral("failed")});
}

TEST_F(JournalTest, CrossVolumeMoveNeverEmptiesAPartFileItDidNotMake) {
    // The rename is refused as across volumes; someone's own "<dst>.part" is in the way of the
    // name asked, so the move takes the next free name and the other file is never touched.
    const QString src = put(QStringLiteral("a.mp3"), "song");
    const QString users_part = put(QStringLiteral("b.mp3.part"), "user's");
    fsops::inject(fsops::Op::Rename, QStringLiteral("a.mp3"), EXDEV, 1);
    const QString b = batch();
    EXPECT_EQ(journal::move(con(), b, src, lib(QStringLiteral("b.mp3"))),
              lib(QStringLiteral("b (2).mp3")));
    EXPECT_EQ(read(users_part), QByteArray("user's"));
    EXPECT_EQ(read(lib(QStringLiteral("b (2).mp3"))), QByteArray("song"));
    EXPECT_FALSE(there(src));
    EXPECT_FALSE(there(lib(QStringLiteral("b.mp3"))));
    EXPECT_EQ(states(b), QStringList{QStringLiteral("done")});
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE part IS NOT NULL")), 0);
    // The lower level refuses rather than empty it.
    const QString other = put(QStringLiteral("c.mp3"), "other");
    fsops::inject(fsops::Op::Rename, QStringLiteral("c.mp3"), EXDEV, 1);
    EXPECT_THROW(fsops::move_noreplace(other, lib(QStringLiteral("b.mp3"))), fsops::Error);
    EXPECT_EQ(read(users_part), QByteArray("user's"));
    EXPECT_EQ(read(other), QByteArray("other"));
}

TEST_F(JournalTest, AFreeNameIsOneWhosePartialNameIsFreeToo) {
    put(QStringLiteral("song.mp3.part"), "left by a killed copy");
    put(QStringLiteral("song (2).mp3"), "taken");
    EXPECT_EQ(journal::free_name(lib(QStringLiteral("song.mp3"))),
              lib(QStringLiteral("song (3).mp3")));
    EXPECT_EQ(journal::free_name(lib(QStringLiteral("free.mp3"))), lib(QStringLiteral("free.mp3")));
}

TEST_F(JournalTest, CrossVolumeMoveWhoseSourceCannotGoTakesItsCopyBack) {
    const QString src = put(QStringLiteral("a.mp3"), "song");
    index(src);
    fsops::inject(fsops::Op::Rename, QStringLiteral("a.mp3"), EXDEV, 1);
    fsops::inject(fsops::Op::Remove, QStringLiteral("a.mp3"), EBUSY, 1);
    const QString b = batch();
    EXPECT_EQ(journal::move(con(), b, src, lib(QStringLiteral("b.mp3"))), std::nullopt);
    EXPECT_EQ(read(src), QByteArray("song"));
    EXPECT_FALSE(there(lib(QStringLiteral("b.mp3"))));
    EXPECT_FALSE(there(lib(QStringLiteral("b.mp3.part"))));
    EXPECT_EQ(indexed(), QStringList{src});
}

TEST_F(JournalTest, BatchIdsAreTimeAndSixRandomHexDigits) {
    const QString a = batch();
    const QString b = batch();
    const QRegularExpression form(QStringLiteral("^\\d{8}-\\d{6}-[0-9a-f]{6}$"));
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
    EXPECT_EQ(scalar(QStringLiteral("SELECT files + undone FROM batches WHERE batch=?"), a), 0);
}

TEST(JournalPaths, SameFoldsCaseAndSlashesAfterMakingAbsolute) {
    EXPECT_TRUE(
        journal::same(QStringLiteral("C:/Music/a.mp3"), QStringLiteral("c:\\music\\A.MP3")));
    EXPECT_TRUE(journal::same(QStringLiteral("/x/./y/../a.mp3"), QStringLiteral("/X/A.mp3")));
    EXPECT_FALSE(journal::same(QStringLiteral("/x/a.mp3"), QStringLiteral("/x/b.mp3")));
    // Last components that are not plain names are told only after normalising.
    EXPECT_TRUE(journal::same(QStringLiteral("/x/a.mp3/."), QStringLiteral("/X/A.MP3")));
    EXPECT_TRUE(journal::same(QStringLiteral("/x/y/.."), QStringLiteral("/X")));
    EXPECT_TRUE(journal::same(QStringLiteral("/x/Pop/"), QStringLiteral("/x/pop")));
    EXPECT_FALSE(journal::same(QStringLiteral("/x/y/.."), QStringLiteral("/x/y")));
}

TEST_F(JournalTest, ListedNeedsTheExactSpellingAndAListableFolder) {
    put(QStringLiteral("song.mp3"));
    EXPECT_TRUE(journal::listed(lib(QStringLiteral("song.mp3"))));
    EXPECT_FALSE(journal::listed(lib(QStringLiteral("Song.mp3"))));
    EXPECT_FALSE(journal::listed(lib(QStringLiteral("missing/song.mp3"))));
}

// A batch stays open while work may still add moves to it: until it is finished, or until the
// thread that started it ends (a job whose work returned or threw).
TEST_F(JournalTest, ABatchIsOpenUntilFinishedOrItsThreadEnds) {
    const QString here = batch();
    EXPECT_TRUE(journal::is_open(here));
    journal::finish_batch(here);
    EXPECT_FALSE(journal::is_open(here));
    journal::finish_batch(here);  // twice is no error

    QString guarded;
    {
        guarded = batch();
        const journal::BatchGuard complete(guarded);
        EXPECT_TRUE(journal::is_open(guarded));
    }
    EXPECT_FALSE(journal::is_open(guarded));

    const QString path = library_.db_path();
    QString in_job;
    std::atomic<bool> open_inside{false};
    std::thread job([&] {
        db::Connection& own = db::connect(path);
        in_job = journal::start_batch(own, QStringLiteral("rename"), QStringLiteral("Job"));
        open_inside = journal::is_open(in_job);
    });
    job.join();
    EXPECT_TRUE(open_inside);
    EXPECT_FALSE(journal::is_open(in_job));
}

// ---- Undo -----------------------------------------------------------------------------------

TEST_F(JournalTest, UndoWalksAChainBackAndTheIndexRowsFollowForRenames) {
    const QString a = put(QStringLiteral("A.mp3"), "a");
    const QString x = put(QStringLiteral("X.mp3"), "x");
    const QString y = put(QStringLiteral("Y.mp3"), "y");
    index(a);
    index(x);
    index(y);
    const QString b = batch();
    journal::move(con(), b, a, lib(QStringLiteral("B.mp3")));
    journal::move(con(), b, lib(QStringLiteral("B.mp3")), lib(QStringLiteral("C.mp3")));
    journal::move(con(), b, x, lib(QStringLiteral("sub/X.mp3")));  // X leaves spot P …
    journal::move(con(), b, y, x);                                 // … and Y takes it
    std::vector<std::int64_t> seen;
    const auto result =
        journal::undo(con(), b, [&](std::int64_t i, std::int64_t n, const QString&) {
            seen.push_back(i);
            EXPECT_EQ(n, 4);
        });
    EXPECT_EQ(result.restored, 4);
    EXPECT_EQ(result.skipped, 0);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(read(a), QByteArray("a"));
    EXPECT_EQ(read(x), QByteArray("x"));
    EXPECT_EQ(read(y), QByteArray("y"));
    EXPECT_EQ(indexed(), (QStringList{a, x, y}));
    EXPECT_EQ(states(b).count(QStringLiteral("undone")), 4);
    EXPECT_EQ(scalar(QStringLiteral("SELECT undone FROM batches WHERE batch=?"), b), 1);
}

TEST_F(JournalTest, UndoNeverReplacesAndPutsBackOnlyARegularFile) {
    const QString a = put(QStringLiteral("a.mp3"), "a");
    const QString c = put(QStringLiteral("c.mp3"), "c");
    const QString d = put(QStringLiteral("Pop/d.mp3"), "d");
    const QString b = batch();
    journal::move(con(), b, a, lib(QStringLiteral("b.mp3")));
    journal::move(con(), b, c, lib(QStringLiteral("e.mp3")));
    journal::move(con(), b, d, lib(QStringLiteral("d.mp3")));
    put(QStringLiteral("a.mp3"), "new");                   // something new at the old spot
    QFile::remove(lib(QStringLiteral("e.mp3")));           // the moved file was replaced …
    QDir().mkpath(lib(QStringLiteral("e.mp3")));           // … by a folder
    QDir(lib(QStringLiteral("Pop"))).removeRecursively();  // the folder it came from is gone
    const auto result = journal::undo(con(), b);
    EXPECT_EQ(result.restored, 1);
    EXPECT_EQ(result.skipped, 2);
    EXPECT_EQ(read(a), QByteArray("new"));
    EXPECT_EQ(read(lib(QStringLiteral("b.mp3"))), QByteArray("a"));
    EXPECT_EQ(read(d), QByteArray("d"));  // folder made again
    EXPECT_EQ(states(b), (QStringList{QStringLiteral("done"), QStringLiteral("done"),
                                      QStringLiteral("undone")}));
}

TEST_F(JournalTest, UndoOfARenameRemovesAStaleRowAtTheSpotItRestoresTo) {
    const QString a = put(QStringLiteral("a.mp3"));
    index(a);
    const QString b = batch();
    journal::move(con(), b, a, lib(QStringLiteral("b.mp3")));
    index(a);  // a stale row left by someone under the old path
    EXPECT_EQ(journal::undo(con(), b).restored, 1);
    EXPECT_EQ(indexed(), QStringList{a});
}

TEST_F(JournalTest, UndoOfAnIntakeDropsTheRowsOfFilesItTookOutOfTheLibrary) {
    const QString in = tmp_.write(QStringLiteral("Downloads/new.mp3"), "n");
    const QString b = batch(QStringLiteral("inbox"));
    const auto filed = journal::move(con(), b, in, lib(QStringLiteral("new.mp3")), {}, false);
    ASSERT_TRUE(filed);
    index(*filed);
    EXPECT_EQ(journal::undo(con(), b).restored, 1);
    EXPECT_TRUE(there(in));
    EXPECT_TRUE(indexed().isEmpty());
}

// An undo by itself gives a file it puts back into a library folder its index row when it has
// none (none was kept when it left), read as the scan reads it under the folder the index knows;
// a file of another kind, or one put back outside every library folder, stays out of the index.
TEST_F(JournalTest, UndoIndexesTheSongsItPutsBackIntoTheLibraryWithoutARow) {
    library_files::store_total(con(), root_, 3);  // a scan has seen the library folder
    struct Case {
        QString src;
        bool indexed;  // has a row once it is back
    };
    const std::vector<Case> cases = {
        {put(QStringLiteral("Pop/Artist - Song.mp3")), true},
        {put(QStringLiteral("Pop/Artist - Song.cdg")), true},
        {put(QStringLiteral("Pop/notes.txt")), false},
        {tmp_.write(QStringLiteral("Downloads/Other - Tune.mp3"), "n"), false},
    };
    const QString b = batch(QStringLiteral("quarantine"));
    for (const Case& c : cases) {
        const QString aside = tmp_.file(QStringLiteral("Aside/") + paths::name(c.src));
        ASSERT_TRUE(journal::move(con(), b, c.src, aside, {}, false)) << c.src.toStdString();
    }
    EXPECT_TRUE(indexed().isEmpty());
    EXPECT_EQ(journal::undo(con(), b).restored, int(cases.size()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src.toStdString());
        EXPECT_TRUE(there(c.src));
        const std::optional<library_files::Row> row = library_files::read(con(), c.src);
        ASSERT_EQ(row.has_value(), c.indexed);
        if (row) {
            EXPECT_EQ(row->root, root_);
            EXPECT_EQ(row->names.title, QStringLiteral("Song"));
        }
    }
}

TEST_F(JournalTest, UndoOfACaseOnlyRenameNeedsTheExactSpelling) {
    const QString b1 = batch();
    const QString b2 = batch();
    const QString one = put(QStringLiteral("one.mp3"));
    const QString two = put(QStringLiteral("two.mp3"));
    journal::move(con(), b1, one, lib(QStringLiteral("ONE.mp3")));
    journal::move(con(), b2, two, lib(QStringLiteral("TWO.mp3")));
    QFile::rename(lib(QStringLiteral("TWO.mp3")), lib(QStringLiteral("Two.mp3")));
    EXPECT_EQ(journal::undo(con(), b1).restored, 1);
    EXPECT_TRUE(journal::listed(one));
    const auto r2 = journal::undo(con(), b2);
    EXPECT_EQ(r2.restored, 0);
    EXPECT_EQ(r2.skipped, 1);
    EXPECT_TRUE(journal::listed(lib(QStringLiteral("Two.mp3"))));
}

TEST_F(JournalTest, PurgedRowsCountAsSkippedAtEveryUndo) {
    const QString b = batch(QStringLiteral("quarantine"));
    for (const char* n : {"a.mp3", "b.mp3", "c.mp3"})
        journal::move(con(), b, put(QString::fromLatin1(n)), lib(QStringLiteral("q/") + n));
    {
        db::Transaction tx(con());
        con()
            .prepare(QStringLiteral("UPDATE journal SET state='purged' WHERE dst LIKE '%a.mp3'"))
            .run();
        tx.commit();
    }
    QFile::remove(lib(QStringLiteral("q/a.mp3")));
    const auto first = journal::undo(con(), b);
    EXPECT_EQ(first.restored, 2);
    EXPECT_EQ(first.skipped, 1);
    const auto again = journal::undo(con(), b);
    EXPECT_EQ(again.restored, 0);
    EXPECT_EQ(again.skipped, 1);
    const auto unknown = journal::undo(con(), QStringLiteral("no such batch"));
    EXPECT_EQ(unknown.restored + unknown.skipped, 0);
}

// ---- Crash recovery -------------------------------------------------------------------------

class RecoverTest : public JournalTest {
protected:
    // Writes a "planned" row as a move cut off by a crash leaves it.
    void planned(const QString& src, const QString& dst) {
        db::Transaction tx(con());
        con()
            .prepare(QStringLiteral("INSERT INTO journal(batch, src, dst, state, at) "
                                    "VALUES ('b', ?, ?, 'planned', 0)"))
            .bind(1, src)
            .bind(2, dst)
            .run();
        tx.commit();
    }
};

TEST_F(RecoverTest, EachPlannedRowIsSettledFromWhatTheDiskShows) {
    const QString moved_dst = put(QStringLiteral("moved.mp3"));
    const QString stayed = put(QStringLiteral("stayed.mp3"));
    const QString both_src = put(QStringLiteral("both.mp3"));
    const QString both_dst = put(QStringLiteral("both2.mp3"));
    planned(lib(QStringLiteral("was.mp3")), moved_dst);  // done
    planned(stayed, lib(QStringLiteral("never.mp3")));   // failed
    planned(both_src, both_dst);                         // failed, both kept
    planned(lib(QStringLiteral("gone1.mp3")), lib(QStringLiteral("gone2.mp3")));  // failed
    planned(tmp_.file(QStringLiteral("Unplugged/a.mp3")),
            tmp_.file(QStringLiteral("Unplugged2/a.mp3")));  // stays planned
    EXPECT_EQ(journal::recover(con()), 4);
    EXPECT_EQ(states(), (QStringList{QStringLiteral("done"), QStringLiteral("failed"),
                                     QStringLiteral("failed"), QStringLiteral("failed"),
                                     QStringLiteral("planned")}));
    EXPECT_TRUE(there(both_src) && there(both_dst));
    EXPECT_EQ(journal::recover(con()), 0);  // the unreachable row waits for the next start
}

TEST_F(RecoverTest, ACaseOnlyRenameCaughtHalfWayIsTurnedBack) {
    put(QStringLiteral("song.mp3.orvtmp-4be01f"), "song");
    planned(lib(QStringLiteral("song.mp3")), lib(QStringLiteral("SONG.mp3")));
    const QString done = put(QStringLiteral("TUNE.mp3"));
    planned(lib(QStringLiteral("tune.mp3")), done);
    EXPECT_EQ(journal::recover(con()), 2);
    EXPECT_EQ(states(), (QStringList{QStringLiteral("failed"), QStringLiteral("done")}));
    EXPECT_EQ(read(lib(QStringLiteral("song.mp3"))), QByteArray("song"));
}

TEST_F(RecoverTest, AnErrorOnOneRowIsLoggedAndRecoveryGoesOn) {
    put(QStringLiteral("song.mp3.orvtmp-4be01f"));
    planned(lib(QStringLiteral("song.mp3")), lib(QStringLiteral("SONG.mp3")));
    planned(lib(QStringLiteral("was.mp3")), put(QStringLiteral("moved.mp3")));
    fsops::inject(fsops::Op::Rename, QStringLiteral("orvtmp"), EACCES);
    EXPECT_EQ(journal::recover(con()), 1);
    EXPECT_EQ(states(), (QStringList{QStringLiteral("planned"), QStringLiteral("done")}));
}

// A real process stopped hard at each step of a move; the next start's recovery settles it.
// This half runs in the child process that the crash test starts.
int move_stopping_at_step() {
    const QByteArray step = qgetenv("VELMORA_CRASH_STEP");
    const QString dir = QString::fromLocal8Bit(qgetenv("VELMORA_CRASH_DIR"));
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    journal::set_step_hook([step](journal::Step s) {
        const bool stop = (step == "planned" && s == journal::Step::Planned) ||
                          (step == "moved" && s == journal::Step::Moved) ||
                          (step == "settled" && s == journal::Step::Settled);
        if (stop) std::_Exit(77);
    });
    const QString b = journal::start_batch(con, QStringLiteral("rename"), QStringLiteral("Crash"));
    journal::move(con, b, dir + QStringLiteral("/Karaoke/a.mp3"),
                  dir + QStringLiteral("/Karaoke/b.mp3"));
    return 1;  // not reached
}
const testsupport::ChildMainRegistrar move_child("journal-move-stopping-at-step",
                                                 &move_stopping_at_step);

TEST_F(RecoverTest, AMoveKilledAtEachStepIsSettledWithNothingLost) {
    struct Case {
        const char* step;
        const char* state;
        const char* where;  // the file's name afterwards
    };
    for (const Case& c : {Case{"planned", "failed", "a.mp3"}, Case{"moved", "done", "b.mp3"},
                          Case{"settled", "done", "b.mp3"}}) {
        SCOPED_TRACE(c.step);
        testsupport::TempDir dir;
        dir.write(QStringLiteral("Karaoke/a.mp3"), "song");
        const QString library = dir.file(QStringLiteral("Karaoke"));
        testsupport::scan_library(db::connect(dir.file(QStringLiteral("library.db"))), library);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_CRASH_STEP"), QString::fromLatin1(c.step));
        env.insert(QStringLiteral("VELMORA_CRASH_DIR"), dir.path());
        env.insert(QString::fromLatin1(testsupport::kChildVariable),
                   QStringLiteral("journal-move-stopping-at-step"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(child.waitForFinished(60000));
        ASSERT_EQ(child.exitCode(), 77) << child.readAllStandardError().toStdString();

        db::Connection& next_start = db::connect(dir.file(QStringLiteral("library.db")));
        journal::recover(next_start);
        db::Statement st = next_start.prepare(QStringLiteral("SELECT state FROM journal"));
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.text(0), QString::fromLatin1(c.state));
        st.reset();
        const QStringList files = QDir(dir.file(QStringLiteral("Karaoke"))).entryList(QDir::Files);
        EXPECT_EQ(files, QStringList{QString::fromLatin1(c.where)});
        EXPECT_EQ(dir.read(QStringLiteral("Karaoke/") + QString::fromLatin1(c.where)),
                  QByteArray("song"));
        EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
    }
}

// Starts this test binary as a child running `name` with `env` added; returns its exit code.
int run_child(const char* name, const std::map<QString, QString>& env) {
    QProcess child;
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    for (const auto& [k, v] : env) all.insert(k, v);
    all.insert(QString::fromLatin1(testsupport::kChildVariable), QString::fromLatin1(name));
    child.setProcessEnvironment(all);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(60000)) return -1;
    if (child.exitCode() != 77 && child.exitCode() != 78)
        ADD_FAILURE() << child.readAllStandardError().toStdString();
    return child.exitCode();
}

// Stops the child `name` hard at step 1, 2, ... of its work (the step is given in
// `step_variable`), one run each in a fresh folder (VELMORA_CRASH_DIR) laid out by `lay_out`,
// until a run ends without being stopped (exit 78) or `most` steps were tried. After each run
// `check` looks at what the next start finds there. Returns the step at which the child
// finished, 0 when it never did.
int kill_at_each_step(const char* name, const char* step_variable, int most,
                      const std::map<QString, QString>& env,
                      const std::function<void(testsupport::TempDir&)>& lay_out,
                      const std::function<void(testsupport::TempDir&)>& check) {
    for (int step = 1; step < most; ++step) {
        SCOPED_TRACE(step);
        testsupport::TempDir dir;
        lay_out(dir);
        std::map<QString, QString> all = env;
        all[QStringLiteral("VELMORA_CRASH_DIR")] = dir.path();
        all[QString::fromLatin1(step_variable)] = QString::number(step);
        const int code = run_child(name, all);
        EXPECT_TRUE(code == 77 || code == 78);
        if (code != 77 && code != 78) return 0;
        check(dir);
        if (code == 78) return step;
    }
    return 0;
}

// A move across volumes stopped hard at its `VELMORA_KILL_AT`th change of the disk (exit 77),
// or finished (exit 78).
int cross_volume_move_killed() {
    const QString dir = QString::fromLocal8Bit(qgetenv("VELMORA_CRASH_DIR"));
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    const QString b = journal::start_batch(con, QStringLiteral("inbox"), QStringLiteral("Crash"));
    fsops::inject(fsops::Op::Rename, QStringLiteral("a.mp3"), EXDEV, 1);
    fsops::kill_at(qgetenv("VELMORA_KILL_AT").toInt());
    try {
        journal::move(con, b, dir + QStringLiteral("/Downloads/a.mp3"),
                      dir + QStringLiteral("/Karaoke/b.mp3"), {}, false);
    } catch (const fsops::Killed&) {
        std::_Exit(77);
    }
    std::_Exit(78);
}
const testsupport::ChildMainRegistrar cross_volume_child("journal-cross-volume-move-killed",
                                                         &cross_volume_move_killed);

// A copy across volumes killed at any step leaves nothing in the way of a
// later move to that name; recovery removes only the partial the row names.
TEST_F(RecoverTest, ACrossVolumeMoveKilledAtEachStepLeavesNothingInTheWay) {
    const auto lay_out = [](testsupport::TempDir& dir) {
        dir.write(QStringLiteral("Downloads/a.mp3"), QByteArray(200000, 's'));
        dir.write(QStringLiteral("Karaoke/users.mp3.part"), "someone's own");
    };
    const auto check = [](testsupport::TempDir& dir) {
        db::Connection& next_start = db::connect(dir.file(QStringLiteral("library.db")));
        journal::recover(next_start);
        const QStringList karaoke =
            QDir(dir.file(QStringLiteral("Karaoke"))).entryList(QDir::Files);
        EXPECT_FALSE(karaoke.contains(QStringLiteral("b.mp3.part")));
        EXPECT_TRUE(karaoke.contains(QStringLiteral("users.mp3.part")));  // never ours
        EXPECT_EQ(dir.read(QStringLiteral("Karaoke/users.mp3.part")), QByteArray("someone's own"));
        db::Statement st =
            next_start.prepare(QStringLiteral("SELECT state, part IS NULL FROM journal"));
        ASSERT_TRUE(st.step());
        EXPECT_NE(st.text(0), QStringLiteral("planned"));
        EXPECT_EQ(st.int64(1), 1);
        st.reset();
        // The song is whole in one place at least, and a later move takes the asked name.
        const bool moved = karaoke.contains(QStringLiteral("b.mp3"));
        const QString song =
            moved ? QStringLiteral("Karaoke/b.mp3") : QStringLiteral("Downloads/a.mp3");
        EXPECT_EQ(dir.read(song), QByteArray(200000, 's'));
        if (!moved) {
            const QString b = journal::start_batch(next_start, QStringLiteral("inbox"), {});
            fsops::inject(fsops::Op::Rename, QStringLiteral("a.mp3"), EXDEV, 1);
            EXPECT_EQ(journal::move(next_start, b, dir.file(QStringLiteral("Downloads/a.mp3")),
                                    dir.file(QStringLiteral("Karaoke/b.mp3")), {}, false),
                      dir.file(QStringLiteral("Karaoke/b.mp3")));
            fsops::clear_faults();
        }
    };
    const int finished_at = kill_at_each_step("journal-cross-volume-move-killed", "VELMORA_KILL_AT",
                                              30, {}, lay_out, check);
    EXPECT_GT(finished_at, 3);  // the copy's own steps were among those killed
}

// A filing apply (kind "filing") or a Quarantine run (kind "quarantine") of songs, some with
// lyrics partners, stopped hard at its `VELMORA_KILL_STEP`th step of the journal (a group
// planned, a file moved, a group settled; exit 77), or finished (exit 78).
int group_killed_at_step() {
    const QString dir = QString::fromLocal8Bit(qgetenv("VELMORA_CRASH_DIR"));
    const QString root = dir + QStringLiteral("/Karaoke");
    const int kill_at = qgetenv("VELMORA_KILL_STEP").toInt();
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    int steps = 0;
    journal::set_step_hook([&steps, kill_at](journal::Step) {
        if (++steps == kill_at) std::_Exit(77);
    });
    const auto at = [&root](const char* name) { return root + QLatin1Char('/') + name; };
    if (qgetenv("VELMORA_KIND") == "filing") {
        filing::apply(con, {{at("s1.mp3"), at("Song 1.mp3")},
                            {at("s2.mp3"), at("Song 2.mp3")},
                            {at("s3.mp3"), at("Song 1.mp3")},
                            {at("s4.mp3"), at("Song 4.mp3")}});
    } else {
        config::Json settings = config::DEFAULTS();
        std::vector<problems::Entry> items;
        for (const char* name : {"s1.mp3", "s1.cdg", "s2.mp3", "s3.mp3", "s3.cdg", "s4.mp3"})
            items.push_back({at(name), QStringLiteral("Broken"), root, {}});
        problems::move_to_quarantine(con, items, {}, settings, QStringLiteral("Broken"), false, {});
    }
    std::_Exit(78);
}
const testsupport::ChildMainRegistrar group_child("journal-group-killed-at-step",
                                                  &group_killed_at_step);

// A group of moves killed at each of its steps (after its rows are planned, between two of its
// moves, after it is settled): recovery leaves no row planned and every row telling where its
// file is, each song is whole exactly once, and undo puts every file back.
TEST_F(RecoverTest, AGroupOfMovesKilledAtEachStepLosesNothingAndUndoes) {
    const std::vector<const char*> songs = {"s1.mp3", "s1.cdg", "s2.mp3",
                                            "s3.mp3", "s3.cdg", "s4.mp3"};
    const auto lay_out = [&](testsupport::TempDir& dir) {
        for (const char* name : songs) dir.write(QStringLiteral("Karaoke/") + name, name);
        testsupport::scan_library(db::connect(dir.file(QStringLiteral("library.db"))),
                                  dir.file(QStringLiteral("Karaoke")));
    };
    const auto check = [&](testsupport::TempDir& dir) {
        db::Connection& next_start = db::connect(dir.file(QStringLiteral("library.db")));
        const QString batch_id = recover_and_check_rows(next_start);
        const QString library = dir.file(QStringLiteral("Karaoke"));
        // The index holds every file left in the library under its name now, both halves of a
        // pair, and nothing moved out of it.
        EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
        // Every song's file is there once, wherever it now lies.
        QStringList found;
        QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QStringLiteral(".db")) || path.contains(QStringLiteral(".db-")))
                continue;
            QFile f(path);
            if (f.open(QIODevice::ReadOnly) && !path.endsWith(QStringLiteral(".txt")))
                found.append(QString::fromUtf8(f.readAll()));
        }
        found.sort();
        QStringList expected;
        for (const char* name : songs) expected.append(QString::fromLatin1(name));
        expected.sort();
        EXPECT_EQ(found, expected);
        if (batch_id.isEmpty()) return;  // killed before anything was planned
        journal::undo(next_start, batch_id);
        for (const char* name : songs)
            EXPECT_EQ(dir.read(QStringLiteral("Karaoke/") + name), QByteArray(name)) << name;
        EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
    };
    for (const char* kind : {"filing", "quarantine"}) {
        SCOPED_TRACE(kind);
        const int finished_at = kill_at_each_step(
            "journal-group-killed-at-step", "VELMORA_KILL_STEP", 40,
            {{QStringLiteral("VELMORA_KIND"), QString::fromLatin1(kind)}}, lay_out, check);
        EXPECT_GT(finished_at, 6) << kind;  // steps inside the groups were among those killed
    }
}

// Files songs with lyrics partners, then undoes the batch stopped hard at its
// `VELMORA_KILL_AT`th change of the disk (exit 77), or to its end (exit 78).
int undo_killed_at_step() {
    const QString dir = QString::fromLocal8Bit(qgetenv("VELMORA_CRASH_DIR"));
    const QString root = dir + QStringLiteral("/Karaoke");
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    const auto at = [&root](const char* name) { return root + QLatin1Char('/') + name; };
    const QString batch = filing::apply(con, {{at("s1.mp3"), at("Song 1.mp3")},
                                              {at("s2.mp3"), at("Song 2.mp3")},
                                              {at("s3.mp3"), at("Song 3.mp3")}});
    fsops::kill_at(qgetenv("VELMORA_KILL_AT").toInt());
    try {
        journal::undo(con, batch);
    } catch (const fsops::Killed&) {
        std::_Exit(77);
    }
    std::_Exit(78);
}
const testsupport::ChildMainRegistrar undo_child("journal-undo-killed-at-step",
                                                 &undo_killed_at_step);

// An undo of filed songs killed between its moves back: the next start finds the index holding
// each file under the name it has on the disk (the lyrics half too), and undoing again puts the
// rest back.
TEST_F(RecoverTest, AnUndoKilledAtEachStepLeavesTheIndexAsTheDisk) {
    const std::vector<const char*> songs = {"s1.mp3", "s1.cdg", "s2.mp3", "s3.mp3", "s3.cdg"};
    const auto lay_out = [&](testsupport::TempDir& dir) {
        for (const char* name : songs) dir.write(QStringLiteral("Karaoke/") + name, name);
        testsupport::scan_library(db::connect(dir.file(QStringLiteral("library.db"))),
                                  dir.file(QStringLiteral("Karaoke")));
    };
    const auto check = [&](testsupport::TempDir& dir) {
        db::Connection& next_start = db::connect(dir.file(QStringLiteral("library.db")));
        journal::recover(next_start);
        // Each move is done or put back, as its file shows.
        QString batch;
        db::Statement st =
            next_start.prepare(QStringLiteral("SELECT batch, src, dst, state FROM journal"));
        while (st.step()) {
            batch = st.text(0);
            const QString state = st.text(3);
            ASSERT_TRUE(state == QStringLiteral("done") || state == QStringLiteral("undone"))
                << state.toStdString();
            const QString at = state == QStringLiteral("done") ? st.text(2) : st.text(1);
            EXPECT_TRUE(QFileInfo::exists(at)) << at.toStdString();
        }
        const QString library = dir.file(QStringLiteral("Karaoke"));
        EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
        ASSERT_FALSE(batch.isEmpty());
        journal::undo(next_start, batch);
        for (const char* name : songs)
            EXPECT_EQ(dir.read(QStringLiteral("Karaoke/") + name), QByteArray(name)) << name;
        EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
    };
    const int finished_at =
        kill_at_each_step("journal-undo-killed-at-step", "VELMORA_KILL_AT", 20, {}, lay_out, check);
    EXPECT_GT(finished_at, 4);  // every move back was among those killed
}

// A group long enough to be made in chunks (its rows written on a helper thread while files
// move), stopped hard at its `VELMORA_KILL_STEP`th step (exit 77), or finished (exit 78).
int chunked_group_killed_at_step() {
    const QString dir = QString::fromLocal8Bit(qgetenv("VELMORA_CRASH_DIR"));
    const int kill_at = qgetenv("VELMORA_KILL_STEP").toInt();
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    int steps = 0;
    journal::set_step_hook([&steps, kill_at](journal::Step) {
        if (++steps == kill_at) std::_Exit(77);
    });
    journal::set_chunk_limit(3);
    const QString b = journal::start_batch(con, QStringLiteral("rename"), QStringLiteral("Crash"));
    journal::Group group(con, b);
    for (int i = 0; i < 10; ++i)
        group.add(dir + QStringLiteral("/Karaoke/s%1.mp3").arg(i),
                  dir + QStringLiteral("/Karaoke/t%1.mp3").arg(i));
    group.flush();
    std::_Exit(78);
}
const testsupport::ChildMainRegistrar chunked_group_child("journal-chunked-group-killed-at-step",
                                                          &chunked_group_killed_at_step);

// Killed at each step of a group made in chunks (between the moves of a chunk while the helper
// commits, right after a chunk's rows are planned or settled): recovery leaves every row telling
// where its file is, every file is there once, and undo puts every file back.
TEST_F(RecoverTest, AGroupMadeInChunksKilledAtEachStepLosesNothingAndUndoes) {
    QStringList expected;
    for (int i = 0; i < 10; ++i) expected.append(QStringLiteral("s%1.mp3").arg(i));
    expected.sort();
    const auto lay_out = [&](testsupport::TempDir& dir) {
        for (const QString& name : expected)
            dir.write(QStringLiteral("Karaoke/") + name, name.toUtf8());
        testsupport::scan_library(db::connect(dir.file(QStringLiteral("library.db"))),
                                  dir.file(QStringLiteral("Karaoke")));
    };
    const auto check = [&](testsupport::TempDir& dir) {
        db::Connection& next_start = db::connect(dir.file(QStringLiteral("library.db")));
        const QString batch_id = recover_and_check_rows(next_start);
        const QString library = dir.file(QStringLiteral("Karaoke"));
        EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
        QStringList found;
        for (const QString& line : contents(dir.file(QStringLiteral("Karaoke"))))
            found.append(line.section(QLatin1Char('='), 1));
        found.sort();
        EXPECT_EQ(found, expected);
        if (batch_id.isEmpty()) return;
        journal::undo(next_start, batch_id);
        for (const QString& name : expected)
            EXPECT_EQ(dir.read(QStringLiteral("Karaoke/") + name), name.toUtf8());
        EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
    };
    const int finished_at = kill_at_each_step("journal-chunked-group-killed-at-step",
                                              "VELMORA_KILL_STEP", 40, {}, lay_out, check);
    EXPECT_GT(finished_at, 14);  // steps inside and between the chunks were among those killed
}

// A rename stopped hard after the file moved and before its row was settled.
int rename_killed_after_move() {
    const QString dir = QString::fromLocal8Bit(qgetenv("VELMORA_CRASH_DIR"));
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    journal::set_step_hook([](journal::Step s) {
        if (s == journal::Step::Moved) std::_Exit(77);
    });
    const QString b = journal::start_batch(con, QStringLiteral("rename"), QStringLiteral("Crash"));
    journal::move(con, b, dir + QStringLiteral("/Karaoke/a.mp3"),
                  dir + QStringLiteral("/Karaoke/b.mp3"));
    return 1;  // not reached
}
const testsupport::ChildMainRegistrar rename_child("journal-rename-killed-after-move",
                                                   &rename_killed_after_move);

// Recovery settles the move as done and the index row follows the file;
// undoing it then puts the file back with its own row.
TEST_F(RecoverTest, AnUndoAfterRecoveryKeepsTheIndexRow) {
    testsupport::TempDir dir;
    const QString a = dir.write(QStringLiteral("Karaoke/a.mp3"), "song");
    db::Connection& con = db::connect(dir.file(QStringLiteral("library.db")));
    {
        library_files::Row row;
        row.path = a;
        row.root = dir.file(QStringLiteral("Karaoke"));
        row.folder = paths::parent(a);
        row.name = QStringLiteral("a.mp3");
        row.ext = QStringLiteral(".mp3");
        row.size = 4;
        row.names.title = QStringLiteral("a");
        db::Transaction tx(con);
        library_files::replace(con, row);
        tx.commit();
    }
    ASSERT_EQ(run_child("journal-rename-killed-after-move",
                        {{QStringLiteral("VELMORA_CRASH_DIR"), dir.path()}}),
              77);
    EXPECT_EQ(journal::recover(con), 1);
    db::Statement st = con.prepare(QStringLiteral("SELECT batch, state FROM journal"));
    ASSERT_TRUE(st.step());
    const QString b = st.text(0);
    EXPECT_EQ(st.text(1), QStringLiteral("done"));
    st.reset();
    // Recovery settles the index with the move: the row follows the file, kept whole.
    EXPECT_FALSE(library_files::read(con, a).has_value());
    const std::optional<library_files::Row> moved =
        library_files::read(con, dir.file(QStringLiteral("Karaoke/b.mp3")));
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->size, 4);

    EXPECT_EQ(journal::undo(con, b).restored, 1);
    EXPECT_EQ(dir.read(QStringLiteral("Karaoke/a.mp3")), QByteArray("song"));
    const std::optional<library_files::Row> kept = library_files::read(con, a);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->names.title, QStringLiteral("a"));
    EXPECT_FALSE(library_files::read(con, dir.file(QStringLiteral("Karaoke/b.mp3"))));
}

TEST_F(RecoverTest, AFileKilledWhileBeingMadeGoesWithItsWritersTemporaries) {
    const QString made = put(QStringLiteral("Q/song (new).zip"), "half");
    const QString temp = put(QStringLiteral("Q/song (new).zip.Ab12Cd"), "libzip's");
    const QString not_temp = put(QStringLiteral("Q/song (new).zip.notes"), "someone's");
    const QString other = put(QStringLiteral("Q/other.zip.Ab12Cd"), "someone's");
    journal::making(con(), made);
    journal::recover(con());
    EXPECT_FALSE(there(made));
    EXPECT_FALSE(there(temp));
    EXPECT_TRUE(there(not_temp));
    EXPECT_TRUE(there(other));
    EXPECT_EQ(
        scalar(QStringLiteral("SELECT COUNT(*) FROM journal_records WHERE k LIKE 'making:%'")), 0);
}

// Files recorded together are each removed after a kill, made or not yet begun, with their
// writer's temporaries; those forgotten together stay where they are.
TEST_F(RecoverTest, FilesRecordedTogetherGoTogetherUnlessForgotten) {
    const QString a = put(QStringLiteral("Q/a.tmp"), "half");
    const QString a_temp = put(QStringLiteral("Q/a.tmp.Ab12Cd"), "its writer's");
    const QString b = lib(QStringLiteral("Q/b.tmp"));  // recorded, never begun
    const QString kept = put(QStringLiteral("Q/kept.tmp"), "placed");
    const QString other = put(QStringLiteral("Q/other.tmp"), "someone's");
    journal::making_all(con(), {a, b, kept});
    EXPECT_EQ(records(), 3);
    journal::made_all(con(), {kept});
    journal::made_all(con(), {});
    EXPECT_EQ(records(), 2);
    journal::recover(con());
    EXPECT_FALSE(there(a));
    EXPECT_FALSE(there(a_temp));
    EXPECT_FALSE(there(b));
    EXPECT_TRUE(there(kept));
    EXPECT_TRUE(there(other));
    EXPECT_EQ(records(), 0);
}

// A run of an older build cut off mid-work left the journal's records among the library's
// settings: the step that gives them a table of their own carries each of them over, leaves the
// settings of others where they are, and the next start recovers what the records stand for.
TEST(JournalRecords, ThoseAnOlderBuildLeftAreRecoveredAfterTheSchemaStep) {
    int step = 0;
    for (const schema::Migration& m : schema::history())
        if (QString::fromUtf8(m.description).startsWith(QLatin1String("journal_records")))
            step = m.version;
    ASSERT_GT(step, 0);
    testsupport::TempDir dir;
    const QString file = dir.file(QStringLiteral("library.db"));
    const QString root = dir.file(QStringLiteral("Karaoke"));
    const QString half = dir.write(QStringLiteral("Karaoke/Q/half.zip"), "half");
    const QString half_temp = dir.write(QStringLiteral("Karaoke/Q/half.zip.Ab12Cd"), "libzip's");
    // A made file that had reached its place when the kill came, not indexed yet.
    const QString made = dir.file(QStringLiteral("Karaoke/.song.mp3.making"));
    const QString placed = dir.write(QStringLiteral("Karaoke/Artist - Song.mp3"), "song");
    const std::vector<std::pair<QString, QString>> journal_records = {
        {QStringLiteral("making:") + half, QStringLiteral("1")},
        {QStringLiteral("placing-made:") + made, placed},
        {QStringLiteral("placing-made-root:") + made, root},
        // Records of work whose moves are gone: carried over and forgotten as such.
        {QStringLiteral("job:999"), QStringLiteral("2")},
        {QStringLiteral("root:999"), root},
        {QStringLiteral("placing:998"), dir.file(QStringLiteral("Karaoke/x.mp3"))},
        {QStringLiteral("placing-file:998"), dir.file(QStringLiteral("Karaoke/x.mp3.making"))},
        {QStringLiteral("undoing:20240101-000000-abcdef"), QStringLiteral("1")},
    };
    const std::vector<std::pair<QString, QString>> others = {
        {QStringLiteral("total:") + root, QStringLiteral("12")},
        {QStringLiteral("dupes_checked"), QStringLiteral("1")},
        {QStringLiteral("rooted:x"), QStringLiteral("1")},
    };
    const auto records_of = [](db::Connection& con) {
        QStringList out;
        db::Statement st =
            con.prepare(QStringLiteral("SELECT k || '=' || v FROM journal_records ORDER BY k"));
        while (st.step()) out.append(st.text(0));
        return out;
    };
    {
        db::Connection old(file);
        schema::migrate(old, step - 1);
        for (const auto& [k, v] : journal_records) db::set_meta(old, k, v);
        for (const auto& [k, v] : others) db::set_meta(old, k, v);
        schema::migrate(old, step);
        QStringList carried;
        for (const auto& [k, v] : journal_records) {
            EXPECT_FALSE(db::get_meta(old, k)) << k.toStdString();
            carried.append(k + QLatin1Char('=') + v);
        }
        carried.sort();
        EXPECT_EQ(records_of(old), carried);
        for (const auto& [k, v] : others) EXPECT_EQ(db::get_meta(old, k), v) << k.toStdString();
    }
    db::Connection& con = db::connect(file);
    journal::recover(con);
    EXPECT_FALSE(QFileInfo::exists(half));
    EXPECT_FALSE(QFileInfo::exists(half_temp));
    const std::optional<library_files::Row> row = library_files::read(con, placed);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->root, root);
    const QStringList left = records_of(con);
    for (const char* kind : {"making:", "placing-made", "job:", "root:", "undoing:"})
        EXPECT_EQ(left.filter(QLatin1String(kind)), QStringList()) << kind;
}

// ---- A file made beside an old one --------------------------------------------------------

// The new file stands beside the old one before the old one goes aside; when it cannot stand
// there the old one stays, and when the old one cannot go the new one stays beside it. Only the
// old file's move is in the batch, so an undo brings it back and leaves the new file.
TEST_F(JournalTest, PlaceBesideSetsTheOldFileAsideOnlyOnceTheNewOneStands) {
    enum class Fault { None, TargetTaken, NoFolderAside, OldLocked };
    const struct {
        Fault fault;
        bool placed;
        bool aside;
        QStringList states;
    } cases[] = {
        {Fault::None, true, true, {"done"}},
        {Fault::TargetTaken, false, false, {"failed"}},
        {Fault::NoFolderAside, true, false, {}},
        {Fault::OldLocked, true, false, {"failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.fault));
        fsops::clear_faults();
        const QString folder = QStringLiteral("case%1/").arg(int(c.fault));
        const QString old = put(folder + QStringLiteral("Old.avi"), "old");
        index(old);
        const QString made = put(folder + QStringLiteral("Old.mp4.part.mp4"), "new");
        const QString target = lib(folder + QStringLiteral("Old.mp4"));
        const QString aside =
            tmp_.file(QStringLiteral("Karaoke - Quarantine/") + folder + QStringLiteral("Old.avi"));
        journal::making(con(), made);
        if (c.fault == Fault::TargetTaken) put(folder + QStringLiteral("Old.mp4"), "someone's");
        if (c.fault == Fault::NoFolderAside)
            fsops::inject(fsops::Op::MakeDir, QStringLiteral("Quarantine"), EACCES);
        if (c.fault == Fault::OldLocked) fsops::inject(fsops::Op::Rename, old, EBUSY);
        const QString b = batch(QStringLiteral("quarantine"));
        QString error;
        const journal::BesideResult r = journal::place_beside(con(), b, made, target, old, aside,
                                                              QStringLiteral("Replaced"), &error);
        EXPECT_EQ(r.placed, c.placed);
        EXPECT_EQ(r.aside.has_value(), c.aside);
        EXPECT_EQ(error.isEmpty(), c.fault == Fault::None) << error.toStdString();
        EXPECT_FALSE(there(made));
        EXPECT_EQ(read(target), c.placed ? QByteArray("new") : QByteArray("someone's"));
        EXPECT_EQ(there(old), !c.aside);
        EXPECT_EQ(read(aside), c.aside ? QByteArray("old") : QByteArray());
        EXPECT_EQ(indexed().contains(old), !c.aside);
        EXPECT_EQ(states(b), c.states);
        EXPECT_EQ(records(), 0);
        if (c.aside) {
            EXPECT_EQ(journal::undo(con(), b).restored, 1);
            EXPECT_EQ(read(old), QByteArray("old"));
            EXPECT_EQ(read(target), QByteArray("new"));
        }
    }
}

// Stopped right after the plan was committed: the next start puts the new file in its place and
// the old one aside, or, when another file took the place meanwhile, removes the new file and
// leaves the old one where it was.
TEST_F(RecoverTest, APlaceBesideCutOffAfterItsPlanEndsWithBothMovesOrNeither) {
    struct Cut {};
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken);
        const QString folder = taken ? QStringLiteral("taken/") : QStringLiteral("free/");
        const QString old = put(folder + QStringLiteral("Old.avi"), "old");
        const QString made = put(folder + QStringLiteral("Old.mp4.part.mp4"), "new");
        const QString target = lib(folder + QStringLiteral("Old.mp4"));
        const QString aside =
            tmp_.file(QStringLiteral("Karaoke - Quarantine/") + folder + QStringLiteral("Old.avi"));
        journal::making(con(), made);
        const QString b = batch(QStringLiteral("quarantine"));
        journal::set_step_hook([](journal::Step step) {
            if (step == journal::Step::Planned) throw Cut{};
        });
        EXPECT_THROW(journal::place_beside(con(), b, made, target, old, aside, {}), Cut);
        journal::set_step_hook({});
        if (taken) put(folder + QStringLiteral("Old.mp4"), "someone's");
        EXPECT_EQ(journal::recover(con()), 1);
        EXPECT_FALSE(there(made));
        EXPECT_EQ(read(target), taken ? QByteArray("someone's") : QByteArray("new"));
        EXPECT_EQ(read(old), taken ? QByteArray("old") : QByteArray());
        EXPECT_EQ(read(aside), taken ? QByteArray() : QByteArray("old"));
        EXPECT_EQ(states(b),
                  QStringList{taken ? QStringLiteral("failed") : QStringLiteral("done")});
        EXPECT_EQ(records(), 0);
    }
}

// ---- History and the rename list ------------------------------------------------------------

TEST(RenameChains, FollowEachSongFromItsFirstPathToItsLatest) {
    using Moves = std::vector<std::pair<QString, QString>>;
    auto s = [](const char* t) { return QString::fromLatin1(t); };
    struct Case {
        const char* what;
        Moves moves;
        Moves expected;
    };
    const std::vector<Case> cases = {
        {"two renames make one record",
         {{s("D:\\A"), s("D:\\B")}, {s("D:\\B"), s("D:\\C")}},
         {{s("D:\\A"), s("D:\\C")}}},
        {"back home gives none", {{s("D:\\A"), s("D:\\B")}, {s("D:\\B"), s("D:\\a")}}, {}},
        {"a case-only step is not seen",
         {{s("D:\\a.mp3"), s("D:\\A.mp3")}, {s("D:\\A.mp3"), s("D:\\B.mp3")}},
         {{s("D:\\A.mp3"), s("D:\\B.mp3")}}},
        {"slashes fold",
         {{s("D:/x/A"), s("D:\\x\\B")}, {s("d:\\X\\b"), s("D:\\C")}},
         {{s("D:/x/A"), s("D:\\C")}}},
        {"order of first move",
         {{s("D:\\Q"), s("D:\\R")}, {s("D:\\A"), s("D:\\B")}},
         {{s("D:\\Q"), s("D:\\R")}, {s("D:\\A"), s("D:\\B")}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(journal::rename_chains(c.moves, true), c.expected) << c.what;
    }
}

TEST(RenameChains, CsvQuotesOnlyFieldsThatNeedIt) {
    const QByteArray csv = journal::rename_csv(
        {{QStringLiteral("D:\\K\\a, b.mp3"), QStringLiteral("D:\\K\\say \"hi\".mp3")},
         {QStringLiteral("D:\\K\\c.mp3"), QStringLiteral("D:\\K\\d.mp3")}});
    EXPECT_EQ(csv, QByteArray("\xEF\xBB\xBFOld path,New path\r\n"
                              "\"D:\\K\\a, b.mp3\",\"D:\\K\\say \"\"hi\"\".mp3\"\r\n"
                              "D:\\K\\c.mp3,D:\\K\\d.mp3\r\n"));
    EXPECT_EQ(journal::rename_csv({}), QByteArray("\xEF\xBB\xBFOld path,New path\r\n"));
}

TEST_F(JournalTest, RenameListFollowsRenamesAndArchivesThatStayDone) {
    const QString a = put(QStringLiteral("a.mp3"));
    const QString u = put(QStringLiteral("u.mp3"));
    const QString z = put(QStringLiteral("z.mp3"));
    const QString r1 = batch();
    journal::move(con(), r1, a, lib(QStringLiteral("b.mp3")));
    const QString q = batch(QStringLiteral("quarantine"));
    journal::move(con(), q, lib(QStringLiteral("b.mp3")), lib(QStringLiteral("Q/b.mp3")));
    const QString undone = batch();
    journal::move(con(), undone, u, lib(QStringLiteral("v.mp3")));
    journal::undo(con(), undone);
    const QString arch = batch(QStringLiteral("archive"));
    journal::move(con(), arch, z, tmp_.file(QStringLiteral("Archive/z.mp3")));
    const auto list = journal::rename_list(con());
    const std::vector<std::pair<QString, QString>> expected = {
        {a, lib(QStringLiteral("b.mp3"))}, {z, tmp_.file(QStringLiteral("Archive/z.mp3"))}};
    EXPECT_EQ(list, expected);

    const QString csv = tmp_.file(QStringLiteral("Velmora rename list.csv"));
    tmp_.write(QStringLiteral("Velmora rename list.csv"), "old list");
    fsops::inject(fsops::Op::Write, QStringLiteral("rename list"), ENOSPC, 1);
    EXPECT_THROW(journal::export_rename_list(con(), csv), fsops::Error);
    EXPECT_EQ(read(csv), QByteArray("old list"));  // a failed write leaves the old file whole
    EXPECT_EQ(journal::export_rename_list(con(), csv), 2);
    EXPECT_EQ(read(csv), journal::rename_csv(expected));
}

TEST_F(JournalTest, HistoryGivesTheLatestBatchesNewestFirst) {
    {
        db::Transaction tx(con());
        for (int i = 0; i < 60; ++i) {
            con()
                .prepare(QStringLiteral(
                    "INSERT INTO batches(batch, kind, label, at) VALUES (?, 'rename', 'L', ?)"))
                .bind(1, QStringLiteral("b%1").arg(i))
                .bind(2, double(1000 - i * 7 % 60))
                .run();
        }
        tx.commit();
    }
    const auto rows = journal::history(con());
    ASSERT_EQ(rows.size(), 50u);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GE(rows[i - 1].at, rows[i].at);
    EXPECT_EQ(rows.back().at, 951.0);
    EXPECT_EQ(journal::history(con(), 3).size(), 3u);
}

}  // namespace
