/*
 * Drives a player::UpNext that is wired to a real list widget, a label and callbacks that record
 * what they are asked. The fixture plays the part of the player: its jump notes the row, moves the
 * queue index and redraws, playing_now returns a flag the test sets, and drop_prepared counts its
 * calls. The song files really exist in the environment's folder, since add_paths leaves out paths
 * it cannot find. Playlists are expanded by a background job, so a test that adds one calls
 * settle() before it looks at the queue.
 */
#include "ui/pages/player/up_next.h"

#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "core/base/paths.h"
#include "core/library/db.h"
#include "support/settle.h"
#include "support/song_files.h"
#include "ui/pages/player/player_fixtures.h"
#include "ui/pages/player/song_list.h"
#include "ui/shell/worker.h"

namespace {

class UpNextTest : public ::testing::Test {
protected:
    // The callbacks are set before any test touches the queue, because set_queue, add_paths and
    // play_now start songs through jump. The widgets go in as raw pointers and stay owned by the
    // fixture.
    void SetUp() override {
        up = std::make_unique<player::UpNext>(*env.ctx);
        list = std::make_unique<player::QueueList>(*up);
        label = std::make_unique<QLabel>();
        up->set_widgets(list.get(), label.get());
        // The index is set before fill(), which puts the play mark on the row that is current at
        // that moment.
        up->jump = [this](int i) {
            jumps.push_back(i);
            up->queue().set_index(i);
            up->fill();
        };
        up->playing_now = [this] { return playing; };
        up->drop_prepared = [this] { ++dropped; };
        for (const char* name : {"A", "B", "C", "D", "E"}) {
            songs << env.files.write(QString::fromLatin1(name) + ".mp3", "x");
        }
    }
    // Waits until no worker job is running; the songs of an added playlist are in the queue only
    // after that.
    static void settle() {
        testsupport::settle([] { return worker::running_jobs() == 0; });
    }
    QStringList rows() const {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    }
    // The rows come out in ascending order, whatever order they were selected in, so a test can
    // compare them with a plain list.
    std::vector<int> selected() const {
        std::vector<int> out;
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->isSelected()) out.push_back(i);
        }
        return out;
    }

    // Members are destroyed from the last to the first: the list goes before the UpNext it was
    // built on, and that goes before the environment behind it.
    playerfixtures::Env env;
    std::unique_ptr<player::UpNext> up;
    std::unique_ptr<player::QueueList> list;
    std::unique_ptr<QLabel> label;
    QStringList songs;
    // The rows handed to jump, in order. An unchanged length shows that a step started no song.
    std::vector<int> jumps;
    bool playing = false;
    int dropped = 0;
};

// Three songs put in at row 0 push the current one from index 2 to 2 + 3 = 5, and the queue must
// still call the same file current. Its row carries the play mark where the others carry their
// number, which is the row plus one.
TEST_F(UpNextTest, AddingInsertsKeepsTheCurrentSongAndSelectsTheNewRows) {
    up->set_queue(songs);
    EXPECT_EQ(jumps, std::vector<int>({0}));
    up->jump(2);
    const QStringList more{env.files.write("x.mp3", "x"), env.files.write("y.mp3", "x"),
                           env.files.write("z.mp3", "x")};
    up->add_paths(more, 0);
    EXPECT_EQ(up->queue().index(), 5);
    EXPECT_EQ(up->queue().current(), songs[2]);
    EXPECT_EQ(selected(), std::vector<int>({0, 1, 2}));
    EXPECT_EQ(rows()[5], QStringLiteral("\u25B6  C"));
    EXPECT_EQ(rows()[0], QStringLiteral("1.  x"));
    EXPECT_EQ(list->item(5)->toolTip(), songs[2]);
    EXPECT_EQ(env.last_note(), QStringLiteral("Added 3 songs \u2713"));
    EXPECT_EQ(label->text(), QStringLiteral("Up next  \u00B7  8 songs"));
    EXPECT_EQ(jumps.size(), 2u);  // nothing started by the add
}

// In an empty queue nothing is current, so the add itself jumps to row 0. No row is left selected
// then, unlike after an add beside a current song.
TEST_F(UpNextTest, AddingWhileNothingIsCurrentStartsTheFirstAddedSong) {
    up->add_paths({songs[0], songs[1]}, std::nullopt);
    EXPECT_EQ(jumps, std::vector<int>({0}));
    EXPECT_TRUE(selected().empty());
}

// The note names the file, the length of its full path and its folder, so the expected text is
// built from the path of the temporary folder.
TEST_F(UpNextTest, NothingAddedSaysWhy) {
    const QString missing = env.files.file("gone/x.mp3");
    up->add_paths({missing}, std::nullopt);
    EXPECT_EQ(env.notes.back().second, 12000);
    EXPECT_EQ(env.last_note(), "Couldn't find x.mp3 (" + QString::number(missing.size()) +
                                   " letters long) in " + env.files.file("gone") +
                                   ". Moved or renamed? A rescan finds it again.");
    // The 14 letters count the whole path: 9 for "C:\Music\" and 5 for "x.mp3". The backslash
    // splits name and folder whatever system the test runs on.
    EXPECT_EQ(player::missed_note("C:\\Music\\x.mp3"),
              "Couldn't find x.mp3 (14 letters long) in C:\\Music. Moved or renamed? A rescan "
              "finds it again.");
    up->add_paths({env.files.path()}, std::nullopt);  // a folder counts as missed
    EXPECT_TRUE(env.last_note().startsWith("Couldn't find"));
    up->add_paths({}, 0);
    EXPECT_EQ(env.notes.back(),
              std::make_pair(QStringLiteral("That drag didn't carry any songs. Try the + Up next "
                                            "button instead."),
                             8000));
    // One song that is found is enough for the success note, which counts that song and says
    // nothing of the missing one.
    up->add_paths({missing, songs[0]}, std::nullopt);
    EXPECT_EQ(env.last_note(), QStringLiteral("Added 1 song \u2713"));
    EXPECT_TRUE(up->queue().size() == 1);
}

// Of the four lines in the playlist two survive: the song that is gone and the program are
// dropped, and the others keep their order. The .txt list is not expanded but queued as a file
// itself, and it is not remembered.
TEST_F(UpNextTest, PlaylistsBecomeTheirMediaSongsAndAreRemembered) {
    const QString list_path =
        env.files.write("party.m3u8", (songs[1] + "\n" + env.files.file("gone.mp3") + "\n" +
                                       env.files.write("tool.exe", "MZ") + "\n" + songs[0] + "\n")
                                          .toUtf8());
    const QString text_list = env.files.write("songs.txt", "A - B\n");
    up->add_paths({list_path, text_list}, std::nullopt);
    // Holds right after the call, because the playlist is read in a job and the queue is filled
    // later.
    EXPECT_TRUE(up->expanding());
    settle();
    EXPECT_EQ(up->queue().paths(), QStringList({songs[1], songs[0], text_list}));
    EXPECT_EQ(player::remembered_playlists(*env.ctx), QStringList({list_path}));

    // A playlist that can be read but holds no songs leaves the queue at 3, yet it is remembered,
    // ahead of the older one.
    const QString empty_list = env.files.write("none.m3u", "#EXTM3U\n");
    up->add_paths({empty_list}, std::nullopt);
    settle();
    EXPECT_EQ(up->queue().size(), 3);
    EXPECT_EQ(player::remembered_playlists(*env.ctx), QStringList({empty_list, list_path}));
    // A playlist that cannot be read adds nothing and is not remembered.
    up->add_paths({env.files.file("missing.pls")}, std::nullopt);
    settle();
    EXPECT_EQ(player::remembered_playlists(*env.ctx).size(), 2);
}

// With row 2 current the song goes in at row 3 and is started there, so D moves from row 3 to row
// 4 and is shown as number 5. An empty path is ignored: the size stays at 5 + 1 = 6.
TEST_F(UpNextTest, PlayNowGoesRightAfterTheCurrentSong) {
    up->play_now(songs[0]);
    EXPECT_EQ(jumps, std::vector<int>({0}));
    up->set_queue(songs);
    up->jump(2);
    up->play_now(songs[4]);
    EXPECT_EQ(up->queue().paths()[3], songs[4]);
    EXPECT_EQ(jumps.back(), 3);
    EXPECT_EQ(rows()[4], QStringLiteral("5.  D"));
    up->play_now(QString());
    EXPECT_EQ(up->queue().size(), 6);
}

// With index -1 the place after the current song is row 0, so play_now works on an emptied queue
// without a special case in the test.
TEST_F(UpNextTest, ReplacingWithAnEmptyListLeavesNothingCurrent) {
    up->set_queue(songs);
    up->jump(4);
    up->set_queue({});
    EXPECT_EQ(up->queue().index(), -1);
    EXPECT_EQ(label->text(), "Up next");
    up->play_now(songs[1]);
    EXPECT_EQ(jumps.back(), 0);
    EXPECT_EQ(up->queue().current(), songs[1]);
}

// The playing flag decides what clear() keeps. While a song plays, that one row stays, but the
// queue no longer counts as the saved list and its source is forgotten; with nothing playing the
// queue ends empty with index -1.
TEST_F(UpNextTest, ClearKeepsOnlyThePlayingSong) {
    up->set_queue(songs);
    up->jump(3);
    up->set_source("/p/list.m3u8");
    playing = true;
    up->clear();
    EXPECT_EQ(up->queue().paths(), QStringList({songs[3]}));
    EXPECT_EQ(rows(), QStringList({QStringLiteral("\u25B6  D")}));
    EXPECT_EQ(label->text(), QStringLiteral("Up next  \u00B7  1 song"));
    EXPECT_TRUE(up->source().isEmpty());
    EXPECT_EQ(dropped, 1);
    playing = false;
    up->clear();
    EXPECT_TRUE(up->queue().empty());
    EXPECT_EQ(up->queue().index(), -1);
}

// The first song is current after set_queue and the insert moves it to row 1, so removing rows 0
// and 1 takes it away: 200 + 1 - 2 = 199 songs, none current.
TEST_F(UpNextTest, RemovingAndMovingRedrawAndKeepTheScroll) {
    QStringList many;
    for (int i = 0; i < 200; ++i) many << songs[i % 5];
    up->set_queue(many);
    list->resize(200, 100);
    list->show();
    // The scroll bar has no range until the rows are laid out, and without one a value of 50 would
    // be cut to 0.
    list->doItemsLayout();
    list->verticalScrollBar()->setValue(50);
    ASSERT_EQ(list->verticalScrollBar()->value(), 50);
    up->add_paths({songs[0]}, 0);
    EXPECT_EQ(list->verticalScrollBar()->value(), 50);
    // The add has selected its new row; the selection is rebuilt by hand so that exactly rows 0
    // and 1 go.
    list->clearSelection();
    list->item(0)->setSelected(true);
    list->item(1)->setSelected(true);
    up->remove_selected();
    EXPECT_EQ(up->queue().size(), 199);
    EXPECT_EQ(up->queue().index(), -1);  // the current first row went
    EXPECT_GE(dropped, 1);
    // The target counts rows before the move. Lifting out the two rows above it turns 5 into 3, so
    // they land on rows 3 and 4.
    up->move_rows({0, 1}, 5);
    EXPECT_EQ(selected(), std::vector<int>({3, 4}));
}

// The dropped songs go in after current row 0 in the order they were dragged, not in queue order,
// and the first of them is started at row 1.
TEST_F(UpNextTest, DropOnTheAnalyserPlaysTheDroppedSongsNext) {
    up->set_queue(songs);
    QMimeData mime;
    player::put_paths(mime, {songs[4], songs[3]});
    up->drop_play(mime);
    EXPECT_EQ(up->queue().paths().mid(1, 2), QStringList({songs[4], songs[3]}));
    EXPECT_EQ(jumps.back(), 1);

    QMimeData current;
    current.setData(player::CURRENT_PLAYLIST_MIME, "1");
    up->drop_play(current);  // no playlist page: nothing happens
    EXPECT_EQ(up->queue().size(), 7);
    env.with_building = true;
    // The marker stands for the playlist being built. Its found songs replace the queue rather
    // than joining it, and the entry marked as not found is left out.
    env.building.entries = {{songs[2], true}, {"/nowhere.mp3", false}, {songs[0], true}};
    up->drop_play(current);
    EXPECT_EQ(up->queue().paths(), QStringList({songs[2], songs[0]}));
    EXPECT_EQ(up->building_paths(), QStringList({songs[2], songs[0]}));
}

// An empty queue gives a hint and opens no dialog. A song queued twice is saved twice, hence 3
// songs, and the name "party" gets its extension from the picked filter.
TEST_F(UpNextTest, SavingWritesThePickedFormatAndRemembersTheFile) {
    up->save();
    EXPECT_EQ(env.last_note(), "Drag some songs into Up next first, then save them as a playlist.");
    EXPECT_TRUE(env.dialogs.asked.isEmpty());

    up->set_queue({songs[0], songs[1], songs[0]});
    env.dialogs.save_to = env.files.file("party");
    env.dialogs.filter_to_pick = "M3U8 playlist - works almost everywhere (recommended) (*.m3u8)";
    up->save();
    ASSERT_EQ(env.dialogs.asked.size(), 1);
    EXPECT_TRUE(env.dialogs.asked[0].startsWith("Save Up next as a playlist|"));
    EXPECT_TRUE(env.dialogs.asked[0].endsWith(
        "M3U8 playlist - works almost everywhere (recommended) (*.m3u8);;M3U playlist - for "
        "older programs (*.m3u);;PLS playlist (*.pls);;XSPF playlist (VLC and others) "
        "(*.xspf);;Song list - Artist - Title, to print or share (*.txt)"));
    const QString saved = env.files.file("party.m3u8");
    EXPECT_TRUE(QFile::exists(saved));
    EXPECT_EQ(env.last_note(), QStringLiteral("Saved party.m3u8: 3 songs \u2713"));
    EXPECT_EQ(up->source(), saved);
    EXPECT_EQ(player::remembered_playlists(*env.ctx), QStringList({saved}));
    // The second save proposes the file written by the first, so its path stands between the bars
    // of the recorded question.
    up->save();
    EXPECT_TRUE(env.dialogs.asked[1].contains("|" + saved + "|"));

    // A save that fails must leave the source on the last file that was really written.
    env.dialogs.save_to = env.files.file("no such folder/x.m3u");
    env.dialogs.filter_to_pick = "M3U playlist - for older programs (*.m3u)";
    up->save();
    EXPECT_TRUE(env.last_note().startsWith("Couldn't save: "));
    EXPECT_EQ(up->source(), saved);
}

// The two letters of this name have no place in the encoding of a plain M3U. The song is left out
// and counted, and the two others are still saved.
TEST_F(UpNextTest, PlainM3uLeavesOutNamesItCannotHold) {
    const QString odd = env.files.write(QStringLiteral("\u6771\u4eac.mp3"), "x");
    up->set_queue({songs[0], odd, songs[1]});
    env.dialogs.save_to = env.files.file("old.m3u");
    env.dialogs.filter_to_pick = "M3U playlist - for older programs (*.m3u)";
    up->save();
    EXPECT_EQ(env.last_note(),
              QStringLiteral("Saved old.m3u: 2 songs \u2713 (1 left out: names plain M3U can't "
                             "hold. Save as M3U8 to keep them.)"));
}

TEST_F(UpNextTest, SavedUpNextPlaysInOrderInAnOutsidePlayer) {
    const QString mpg123 = QStandardPaths::findExecutable(QStringLiteral("mpg123"));
    if (mpg123.isEmpty()) GTEST_SKIP() << "mpg123 is not installed";
    QStringList mp3s;
    // One name holds a space and a #, another a letter outside ASCII, which list formats and their
    // readers can easily mangle.
    for (const char* name : {"One.mp3", "Two #2.mp3", "Caf\xc3\xa9.mp3"}) {
        mp3s << env.files.write(QString::fromUtf8(name), testsupport::music_bytes(20000));
    }
    // Queued in another order than they were written, so the list has to carry the order of the
    // queue.
    up->set_queue({mp3s[2], mp3s[0], mp3s[1]});
    const std::pair<const char*, const char*> formats[] = {
        {"M3U8 playlist - works almost everywhere (recommended) (*.m3u8)", "up.m3u8"},
        {"M3U playlist - for older programs (*.m3u)", "up.m3u"},
        {"PLS playlist (*.pls)", "up.pls"},
    };
    for (const auto& [filter, name] : formats) {
        env.dialogs.filter_to_pick = QString::fromUtf8(filter);
        env.dialogs.save_to = env.files.file(QString::fromUtf8(name));
        up->save();
        QProcess p;
        // -t decodes without playing, -v prints the file names to standard error, and -@ takes the
        // songs from a list.
        p.start(mpg123, {"-t", "-v", "-@", env.dialogs.save_to});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        qsizetype at = 0;
        // Each search starts at the last hit, so a name that comes too early is not found: indexOf
        // gives -1, which is below `at`.
        for (int k : {2, 0, 1}) {
            // The first letters only: the player may print other letters in its own locale.
            const qsizetype found = err.indexOf(paths::name(mp3s[k]).left(3), at);
            EXPECT_GE(found, at) << name << " " << k;
            at = std::max(at, found);
        }
        EXPECT_TRUE(err.contains("stream 3 of 3")) << name;
    }
}

}  // namespace
