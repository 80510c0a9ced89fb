/*
 * Checks how files are moved out of a library folder into the Quarantine folder beside it, and how
 * they come back or are deleted for good. The fixture builds a temporary library and its settings;
 * a test opens a journal batch, sets files aside through it, then compares the disk, the index and
 * the journal rows. The batch id ties the steps together: undo takes it to reverse the moves,
 * while purge and the size figures work from the journal rows rather than from a listing of the
 * folder. The grouped tests queue moves in a journal group and can read the outcomes only after a
 * flush.
 */
#include "core/moves/quarantine.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/library/library_files.h"
#include "core/moves/journal.h"
#include "file_ops_fixture.h"

namespace {

using testsupport::FileOpsTest;

class QuarantineTest : public FileOpsTest {
protected:
    // The base part runs first because the lines after it read root_ and tmp_, which belong to the
    // base fixture. q_ is spelled out by hand instead of being asked from quarantine_dir, so a
    // wrong folder name shows up as a failed path comparison.
    void SetUp() override {
        FileOpsTest::SetUp();
        settings_ = config::DEFAULTS();
        settings_["library_folders"] = config::Json::array({root_.toStdString()});
        q_ = tmp_.file(QStringLiteral("Karaoke - Quarantine"));
    }
    QString qpath(const QString& rel) const { return q_ + QLatin1Char('/') + rel; }
    // Opens a new journal batch on each call and returns its id. Tests that undo one set of moves
    // and keep another need two calls, since undo works on a whole batch.
    QString batch(const QString& kind = QStringLiteral("quarantine")) {
        return journal::start_batch(con(), kind, QStringLiteral("Test"));
    }
    // Sets one file aside at once, without a group, with root_ as its library folder. The note
    // 'Extra copy' is fixed because a test counts journal rows by it; an empty sub puts the file
    // straight below the Quarantine folder.
    std::optional<QString> aside(const QString& b, const QString& path, const QString& sub = {}) {
        return quarantine::to_quarantine(con(), settings_, b, path, root_,
                                         QStringLiteral("Extra copy"), sub);
    }

    config::Json settings_;
    QString q_;
};

TEST_F(QuarantineTest, TheFolderSitsBesideTheRootUnderTheSettingsName) {
    const config::Json defaults = config::DEFAULTS();
    EXPECT_EQ(quarantine::quarantine_dir(QStringLiteral("/srv/Karaoke"), defaults),
              QStringLiteral("/srv/Karaoke - Quarantine"));
    // A trailing slash must not change the result: without trimming it, the last part of the path
    // would be empty and the name would lose 'Karaoke'.
    EXPECT_EQ(quarantine::quarantine_dir(QStringLiteral("/srv/Karaoke/"), defaults),
              QStringLiteral("/srv/Karaoke - Quarantine"));
    config::Json custom = defaults;
    // {root} stands for the library folder's own name only, so /srv/Music/Karaoke gives 'Set aside
    // (Karaoke)', still placed in the parent /srv/Music.
    custom["quarantine_name"] = "Set aside ({root})";
    EXPECT_EQ(quarantine::quarantine_dir(QStringLiteral("/srv/Music/Karaoke"), custom),
              QStringLiteral("/srv/Music/Set aside (Karaoke)"));
    // Caught by hand instead of with EXPECT_THROW because the text of the error is checked too.
    // FAIL covers the path where nothing is thrown.
    try {
        quarantine::quarantine_dir(QStringLiteral("/"), defaults);
        FAIL() << "a whole drive was accepted";
    } catch (const quarantine::Error& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Pick a folder, not a whole drive"));
    }
}

TEST_F(QuarantineTest, AFileKeepsItsPathBelowTheSubFolderWithItsNoteWrittenOnce) {
    const QString x = put(QStringLiteral("Pop/x.mp3"));
    index(x);
    const QString b = batch();
    EXPECT_EQ(aside(b, x, QStringLiteral("Extra copies")),
              qpath(QStringLiteral("Extra copies/Pop/x.mp3")));
    // The move also takes the file's row out of the index, so the library no longer lists a song
    // that has left it.
    EXPECT_TRUE(indexed().isEmpty());
    const QString note = qpath(QStringLiteral("Extra copies/_ What is this folder.txt"));
    EXPECT_EQ(read(note),
              QByteArray("GOOD files. Each one is a spare copy of a song you still have in your "
                         "library -\r\nthe best copy was kept there. Safe to delete to free "
                         "space, or undo from History.\r\n"));
    // The generated note is swapped for other text, so the second move can show that an existing
    // note is left alone whatever it contains.
    QFile::remove(note);
    tmp_.write(QStringLiteral("Karaoke - Quarantine/Extra copies/_ What is this folder.txt"),
               "user's words");
    // The same spot again: a numbered name; the user's note is never rewritten.
    const QString x2 = put(QStringLiteral("Pop/x.mp3"));
    EXPECT_EQ(aside(b, x2, QStringLiteral("Extra copies")),
              qpath(QStringLiteral("Extra copies/Pop/x (2).mp3")));
    EXPECT_EQ(read(note), QByteArray("user's words"));
    // Both moves must have their own journal row, the renamed one included; undo relies on those
    // rows to find the files.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE note='Extra copy'")), 2);
}

TEST_F(QuarantineTest, NoNoteWithoutAKnownSubFolder) {
    const QString b = batch();
    // With no sub-folder the file lands directly below the Quarantine folder. 'Mine' is accepted
    // as a sub-folder as well, but has no explanation text, so neither place gets a note.
    EXPECT_EQ(aside(b, put(QStringLiteral("Pop/a.mp3"))), qpath(QStringLiteral("Pop/a.mp3")));
    EXPECT_EQ(aside(b, put(QStringLiteral("b.mp3")), QStringLiteral("Mine")),
              qpath(QStringLiteral("Mine/b.mp3")));
    EXPECT_FALSE(there(qpath(QStringLiteral("_ What is this folder.txt"))));
    EXPECT_FALSE(there(qpath(QStringLiteral("Mine/_ What is this folder.txt"))));
}

TEST_F(QuarantineTest, AFileOutsideItsRootIsRefusedBeforeAnythingIsWritten) {
    const QString b = batch();
    const QString outside = tmp_.write(QStringLiteral("Elsewhere/a.mp3"), "a");
    EXPECT_THROW(aside(b, outside), quarantine::Error);
    // The library folder itself has no path below itself, so it is refused just like a file from
    // elsewhere.
    EXPECT_THROW(aside(b, root_), quarantine::Error);
    EXPECT_TRUE(there(outside));
    // An empty state list shows that the refusal came before a journal row was made; a row left
    // behind would describe a move that never took place.
    EXPECT_TRUE(states().isEmpty());
    // The file does lie below '/', so here it is the root that is refused: a whole drive has no
    // place beside it for a Quarantine folder.
    EXPECT_THROW(quarantine::to_quarantine(con(), settings_, b, outside, QStringLiteral("/"),
                                           QStringLiteral("x")),
                 quarantine::Error);
}

// Where a file would be set aside, worked out by text alone, for files of two library folders
// asked in turn (the folder of the last one asked is kept between calls).
TEST_F(QuarantineTest, AsidePathsFollowTheFileBelowItsOwnLibraryFolderOnly) {
    // This second folder is not in library_folders of the settings. The root passed with the call
    // decides where the file goes, not the configured list.
    const QString other = tmp_.file(QStringLiteral("Other"));
    const QString other_q = tmp_.file(QStringLiteral("Other - Quarantine"));
    struct Case {
        QString path;
        QString root;
        QString sub;
        QString expected;  // empty: refused
    };
    // The order matters: root_, then other, then root_ again, so a kept folder that was not
    // renewed on a change of root would give a wrong path. Dots are resolved before the check, so
    // Pop/../Rock/./c.mp3 becomes Rock/c.mp3, while ../f.mp3 climbs out of the root and is
    // refused.
    const std::vector<Case> cases = {
        {lib(QStringLiteral("Pop/a.mp3")), root_, {}, qpath(QStringLiteral("Pop/a.mp3"))},
        {lib(QStringLiteral("a.mp3")), root_ + QLatin1Char('/'), QStringLiteral("Broken files"),
         qpath(QStringLiteral("Broken files/a.mp3"))},
        {other + QStringLiteral("/Rock/b.mp3"), other, {}, other_q + QStringLiteral("/Rock/b.mp3")},
        {lib(QStringLiteral("Pop/../Rock/./c.mp3")),
         root_,
         {},
         qpath(QStringLiteral("Rock/c.mp3"))},
        {lib(QStringLiteral("d.mp3")), root_, {}, qpath(QStringLiteral("d.mp3"))},
        // A sibling whose name begins with the library folder's is not inside it.
        {tmp_.file(QStringLiteral("Karaoke2/e.mp3")), root_, {}, {}},
        {root_, root_, {}, {}},
        {lib(QStringLiteral("../f.mp3")), root_, {}, {}},
        {other + QStringLiteral("/g.mp3"), root_, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        if (c.expected.isEmpty()) {
            EXPECT_THROW(quarantine::aside_path(settings_, c.path, c.root, c.sub),
                         quarantine::Error);
        } else {
            EXPECT_EQ(quarantine::aside_path(settings_, c.path, c.root, c.sub), c.expected);
        }
    }
    // A whole drive is refused for a file inside it too.
    try {
        quarantine::aside_path(settings_, lib(QStringLiteral("a.mp3")), QStringLiteral("/"));
        FAIL() << "a whole drive was accepted";
    } catch (const quarantine::Error& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Pick a folder, not a whole drive"));
    }
}

// A run sets many files aside into the same new folders, over several groups: each folder is
// made once and used again by the moves after it, and two files asked to the same spot (one
// from below the sub-folder's own name in the library) never meet on one name.
TEST_F(QuarantineTest, ManyFilesOfARunShareTheirNewFoldersAndNeverMeetOnOneName) {
    // A small limit makes the thirteen moves span several groups, so folders made by one group
    // have to be found again by later ones.
    journal::set_group_limit(3);
    // Puts the limit back when the test ends, even after an early return. A shared_ptr runs its
    // custom deleter for a null pointer too, which a unique_ptr would not do.
    const std::shared_ptr<void> back(nullptr, [](void*) { journal::set_group_limit(0); });
    const QString sub = QStringLiteral("Extra copies");
    std::vector<QString> files;
    for (int i = 0; i < 8; ++i) files.push_back(put(QStringLiteral("Pop/f%1.mp3").arg(i)));
    for (int i = 0; i < 4; ++i) files.push_back(put(QStringLiteral("Pop/Song %1/x.mp3").arg(i)));
    // Its path in the library already starts with the sub-folder's name. Set aside without a
    // sub-folder, it asks for Extra copies/Pop/f0.mp3, the same spot that Pop/f0.mp3 gets with
    // one. The different content tells the two apart afterwards.
    const QString clash = put(QStringLiteral("Extra copies/Pop/f0.mp3"), "other f0");
    const QString b = batch();
    journal::Group group(con(), b);
    std::vector<int> moves;
    for (const QString& f : files) {
        // The call returns a number to look up the move's outcome later; the final path is read
        // from the group after the flush, since a clash may have changed it.
        moves.push_back(
            quarantine::to_quarantine(group, settings_, f, root_, QStringLiteral("x"), sub));
        if (group.full()) group.flush();
    }
    const int clashing =
        quarantine::to_quarantine(group, settings_, clash, root_, QStringLiteral("x"));
    // Carries out what was queued since the last full group. The clashing file is added after the
    // loop, so without this flush it would not move.
    group.flush();
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Cutting root_.size() + 1 characters removes the root and the slash after it, which
        // leaves Pop/f0.mp3 to go below the sub-folder.
        EXPECT_EQ(group.outcome(moves[i]).path,
                  qpath(sub + QLatin1Char('/') + files[i].mid(root_.size() + 1)));
        EXPECT_FALSE(there(files[i]));
    }
    EXPECT_EQ(group.outcome(clashing).path, qpath(QStringLiteral("Extra copies/Pop/f0 (2).mp3")));
    EXPECT_EQ(read(qpath(QStringLiteral("Extra copies/Pop/f0.mp3"))), QByteArray("data"));
    EXPECT_EQ(read(qpath(QStringLiteral("Extra copies/Pop/f0 (2).mp3"))), QByteArray("other f0"));
    EXPECT_EQ(states(b), QStringList(int(files.size()) + 1, QStringLiteral("done")));
    // Twelve files plus the clashing one make 13. The renamed file must return under its old name,
    // without the (2), as the content checks below confirm.
    EXPECT_EQ(journal::undo(con(), b).restored, int(files.size()) + 1);
    for (const QString& f : files) EXPECT_EQ(read(f), QByteArray("data"));
    EXPECT_EQ(read(clash), QByteArray("other f0"));
}

TEST_F(QuarantineTest, WhatLiesInQuarantineIsWhatTheJournalPutThereAndStillExists) {
    const QString b = batch();
    aside(b, put(QStringLiteral("a.mp3"), "aaaa"));
    aside(b, put(QStringLiteral("b.mp3"), "bb"));
    // This file is deleted behind the journal's back: its row still says it was set aside, but
    // nothing is left on disk to count.
    const QString gone = *aside(b, put(QStringLiteral("c.mp3")));
    QFile::remove(gone);
    const QString undone = batch();
    aside(undone, put(QStringLiteral("d.mp3")));
    journal::move(con(), undone, put(QStringLiteral("e.mp3")), qpath(QStringLiteral("e.mp3")));
    journal::undo(con(), undone);
    const QString zips = batch(QStringLiteral("zipnames"));
    // The old zip goes into Quarantine and counts, although its batch is of another kind. The new
    // zip moved next ends up in the library, so its row must not count.
    journal::move(con(), zips, put(QStringLiteral("s.zip"), "old"), qpath(QStringLiteral("s.zip")),
                  QStringLiteral("Original, before fixing names inside"));
    journal::move(con(), zips, put(QStringLiteral("t.zip"), "new"), lib(QStringLiteral("s.zip")),
                  QStringLiteral("zip with names inside fixed"));
    tmp_.write(QStringLiteral("Karaoke - Quarantine/hand.mp3"), "by hand");
    // Four rows remain: a, b, the missing c and s.zip. The size looks at the disk as well and
    // drops c, which gives 3 files and 4 + 2 + 3 = 9 bytes. The undone batch and the file placed
    // by hand appear in neither.
    EXPECT_EQ(quarantine::quarantined(con()).size(), 4u);
    EXPECT_EQ(quarantine::quarantine_size(con()), (std::pair<std::int64_t, std::int64_t>{3, 9}));
}

// A file set aside and put back is the same song to the index as before: its digest, verdict and
// names come back with it (one move on its own and a run of moves in groups), so the duplicate
// groups built from stored digests find it again without a scan. A purged file's row is gone.
TEST_F(QuarantineTest, AnUndoPutsBackTheIndexRowsTheFilesHad) {
    // Builds an index row with values a fresh look at the tiny test file would not yield, so
    // finding them after an undo shows the stored row came back. 12.5 has an exact binary form and
    // can be compared for equality.
    const auto row_of = [this](const QString& path, const QString& digest) {
        testsupport::FileRow row;
        row.path = path;
        row.root = root_;
        row.artist = QStringLiteral("Kit Arbor");
        row.title = QStringLiteral("Night Rain");
        row.hash = digest;
        row.status = QStringLiteral("warn");
        row.reason = QStringLiteral("Very short");
        row.deep_at = 12.5;
        return row;
    };
    const auto expect_row = [this](const QString& path, const QString& digest) {
        SCOPED_TRACE(path.toStdString());
        const std::optional<library_files::Row> r = library_files::read(con(), path);
        // ASSERT_TRUE leaves the lambda when the row is missing, so the optional is not
        // dereferenced empty below.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->hash, std::optional<QString>(digest));
        EXPECT_EQ(r->status, checks::Status::Warn);
        EXPECT_EQ(r->reason, QStringLiteral("Very short"));
        EXPECT_EQ(r->names.artist, QStringLiteral("Kit Arbor"));
        EXPECT_EQ(r->deep_at, std::optional<double>(12.5));
        EXPECT_EQ(r->root, root_);
    };
    const QString one = put(QStringLiteral("Pop/one.mp3"));
    library_.add_file(row_of(one, QStringLiteral("d1")));
    const QString alone = batch();
    ASSERT_TRUE(aside(alone, one));
    EXPECT_FALSE(library_files::has(con(), one));

    // Five files with a limit of 2 leave an odd one over, so the rows have to be kept by the last,
    // partly filled group too.
    journal::set_group_limit(2);
    const std::shared_ptr<void> back(nullptr, [](void*) { journal::set_group_limit(0); });
    std::vector<QString> many;
    for (int i = 0; i < 5; ++i) {
        many.push_back(put(QStringLiteral("Rock/f%1.mp3").arg(i)));
        library_.add_file(row_of(many.back(), QStringLiteral("g%1").arg(i)));
    }
    const QString grouped = batch();
    {
        journal::Group group(con(), grouped);
        for (const QString& f : many) {
            quarantine::to_quarantine(group, settings_, f, root_, QStringLiteral("x"));
            if (group.full()) group.flush();
        }
        group.flush();
    }
    EXPECT_TRUE(indexed().isEmpty());

    EXPECT_EQ(journal::undo(con(), alone).restored, 1);
    EXPECT_EQ(journal::undo(con(), grouped).restored, 5);
    expect_row(one, QStringLiteral("d1"));
    for (int i = 0; i < 5; ++i) expect_row(many[std::size_t(i)], QStringLiteral("g%1").arg(i));
    // Undo must use up the kept rows, not just copy them back; a leftover could later be taken for
    // the row of another move.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM rows_aside")), 0);

    // Deleted for good: nothing is kept for a file that can never come back.
    const QString purged = batch();
    const QString gone = put(QStringLiteral("gone.mp3"));
    library_.add_file(row_of(gone, QStringLiteral("d9")));
    ASSERT_TRUE(aside(purged, gone));
    // One kept row before the purge proves that the zero after it comes from the purge and not
    // from a row that was never stored.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM rows_aside")), 1);
    quarantine::purge(con(), settings_);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM rows_aside")), 0);
}

TEST_F(QuarantineTest, PurgeDeletesOnlyWhatTheJournalPutThereAndDropsEmptiedFolders) {
    const QString b = batch();
    const QString deep =
        *aside(b, put(QStringLiteral("Pop/Old/a.mp3"), "aaaa"), QStringLiteral("Broken files"));
    const QString flat = *aside(b, put(QStringLiteral("b.mp3"), "bb"));
    const QString hand = tmp_.write(QStringLiteral("Karaoke - Quarantine/Keep/hand.mp3"), "h");
    // A quarantined file replaced by a link to a file elsewhere: neither goes.
    const QString linked = *aside(b, put(QStringLiteral("l.mp3")));
    const QString target = tmp_.write(QStringLiteral("Elsewhere/target.mp3"), "t");
    QFile::remove(linked);
    ASSERT_TRUE(QFile::link(target, linked));
    const QString undone = batch();
    const QString back = *aside(undone, put(QStringLiteral("u.mp3")));
    journal::undo(con(), undone);
    ASSERT_FALSE(there(back));
    const QString zips = batch(QStringLiteral("zipnames"));
    const QString rebuilt =
        *journal::move(con(), zips, put(QStringLiteral("t.zip"), "new"),
                       lib(QStringLiteral("s.zip")), QStringLiteral("zip with names inside fixed"));
    // A journal row that points outside every Quarantine folder is never purged.
    const QString stray = put(QStringLiteral("stray.mp3"));
    {
        // Written straight into the table because a real move would carry the file off. The row
        // claims a finished move to stray, which still lies in the library.
        db::Transaction tx(con());
        con()
            .prepare(QStringLiteral("INSERT INTO journal(batch, src, dst, state, at) "
                                    "VALUES (?, 'x', ?, 'done', 0)"))
            .bind(1, b)
            .bind(2, stray)
            .run();
        tx.commit();
    }
    EXPECT_EQ(quarantine::quarantine_size(con()).first, 4);  // deep, flat, link, stray
    std::vector<QString> names;
    const auto result = quarantine::purge(
        con(), settings_, [&](std::int64_t, std::int64_t total, const QString& name) {
            // The total counts only the two files that will be deleted; the link and the stray
            // file are sorted out before progress starts.
            EXPECT_EQ(total, 2);
            names.push_back(name);
        });
    EXPECT_EQ(result.deleted, 2);
    // a.mp3 has 4 bytes and b.mp3 has 2. Skipped entries add nothing here and are not counted as
    // failures in could_not either.
    EXPECT_EQ(result.bytes, 6);
    EXPECT_EQ(result.could_not, 0);
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("a.mp3"), QStringLiteral("b.mp3")}));
    EXPECT_FALSE(there(deep));
    EXPECT_FALSE(there(flat));
    EXPECT_TRUE(there(hand));
    EXPECT_TRUE(there(rebuilt));
    EXPECT_TRUE(there(stray));
    EXPECT_TRUE(QFileInfo(linked).isSymLink());
    EXPECT_TRUE(there(target));
    // The mirrored folders emptied by the purge go; the note keeps its sub-folder.
    EXPECT_FALSE(there(qpath(QStringLiteral("Broken files/Pop"))));
    EXPECT_TRUE(there(qpath(QStringLiteral("Broken files/_ What is this folder.txt"))));
    EXPECT_TRUE(there(q_));
    EXPECT_EQ(states(b).count(QStringLiteral("purged")), 2);
    // The link and the stray row are still marked as done, so 4 - 2 = 2 remain. Entries that a
    // purge skips keep their journal state.
    EXPECT_EQ(quarantine::quarantine_size(con()).first, 2);
}

TEST_F(QuarantineTest, PurgeCountsAFileItCannotDeleteAndStopsBetweenFiles) {
    const QString b = batch();
    for (int i = 0; i < 5; ++i) aside(b, put(QStringLiteral("f%1.mp3").arg(i)));
    // Makes the removal of f0.mp3 fail as if the file were in use, until the faults are cleared.
    fsops::inject(fsops::Op::Remove, QStringLiteral("f0.mp3"), EBUSY);
    int asked = 0;
    // The stop question is asked before each file: answers 1 to 3 let a file through and the
    // fourth ends the run. Of the three handled, f0.mp3 fails and two are deleted.
    const auto first = quarantine::purge(con(), settings_, {}, [&] { return ++asked > 3; });
    EXPECT_EQ(first.deleted + first.could_not, 3);
    EXPECT_EQ(first.could_not, 1);
    EXPECT_TRUE(there(qpath(QStringLiteral("f0.mp3"))));
    fsops::clear_faults();
    const auto rest = quarantine::purge(con(), settings_);
    // Five files less the two already deleted leave 3, f0.mp3 among them: a failed file keeps its
    // journal state and is tried again by the next purge.
    EXPECT_EQ(rest.deleted, 3);
    EXPECT_EQ(quarantine::purge(con(), settings_).deleted, 0);
    EXPECT_FALSE(there(q_));  // nothing at all left: the Quarantine folder itself goes
}

TEST(QuarantineFolders, EmptyFoldersGoOnlyWhereThePathSaysQuarantine) {
    testsupport::TempDir tmp;
    QDir().mkpath(tmp.file(QStringLiteral("Set aside/a/b")));
    // No part of this path says Quarantine, so even empty folders stay. This keeps a wrong path
    // from removing folders elsewhere.
    quarantine::drop_empty_dirs(tmp.file(QStringLiteral("Set aside/a/b")));
    EXPECT_TRUE(QDir(tmp.file(QStringLiteral("Set aside/a/b"))).exists());
    QDir().mkpath(tmp.file(QStringLiteral("K - Quarantine/1/2/3/4/5/6/7")));
    // The climb starts at the deepest folder and ends after six steps: 7, 6, 5, 4, 3 and 2 go,
    // while 1 stays although it is empty by then.
    quarantine::drop_empty_dirs(tmp.file(QStringLiteral("K - Quarantine/1/2/3/4/5/6/7")));
    EXPECT_TRUE(QDir(tmp.file(QStringLiteral("K - Quarantine/1"))).exists());
    EXPECT_FALSE(QDir(tmp.file(QStringLiteral("K - Quarantine/1/2"))).exists());
}

}  // namespace
