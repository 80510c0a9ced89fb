/*
 * Checks the right-click menu for songs in the results list and in Up next, along with the
 * playlist and quarantine actions behind it. The fixture joins real queue, finder, playback and
 * engine objects, with a null stream as the audio output. Tests select rows, build a menu at a
 * point, trigger entries by the start of their text, and then read the queue, clipboard, finder
 * overrides or files on disk. Quarantine moves run in the background, so its test waits for
 * moving() to turn false before it looks at any result.
 */
#include "ui/pages/player/song_menu.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include <gtest/gtest.h>

#include "core/base/paths.h"
#include "player/engine.h"
#include "player/output.h"
#include "support/settle.h"
#include "ui/pages/player/finder.h"
#include "ui/pages/player/playback.h"
#include "ui/pages/player/player_fixtures.h"
#include "ui/pages/player/queue_list.h"
#include "ui/pages/player/song_list.h"
#include "ui/pages/player/up_next.h"
#include "ui/shell/worker.h"

namespace {

// Gives the engine a stream from open_null(), so the tests do not depend on a sound card.
struct NullDevice : output::Device {
    std::unique_ptr<output::Stream> open(output::Pull pull) override {
        return output::open_null(std::move(pull));
    }
};

class SongMenuTest : public ::testing::Test {
protected:
    // Built in order of dependence: the finder needs up, playback needs up and the engine, and the
    // menu needs all of these and both lists.
    void SetUp() override {
        engine::Engine::Options o;
        o.device = std::make_shared<NullDevice>();
        engine = std::make_unique<engine::Engine>(o);
        up = std::make_unique<player::UpNext>(*env.ctx);
        up_list = std::make_unique<player::QueueList>(*up);
        up->set_widgets(up_list.get(), nullptr);
        player::Finder::Widgets w;
        w.q = &q;
        w.count = &count;
        w.results = &results;
        finder = std::make_unique<player::Finder>(*env.ctx, *up, w);
        player::Controls c;
        c.results = &results;
        playback = std::make_unique<player::Playback>(*env.ctx, *up, *engine, c);
        menu = std::make_unique<player::SongMenu>(*env.ctx, *up, *finder, *playback, &results,
                                                  up_list.get(), &count);
        // The lists are never shown, so they get a fixed size for the row positions. At 300 high,
        // a few rows leave the point at y 290 free.
        results.resize(300, 300);
        up_list->resize(300, 300);
    }
    // The menu was given playback, and playback was given the engine, so they are destroyed in
    // that order. This also ends the engine before up and the widgets go.
    void TearDown() override {
        menu.reset();
        playback.reset();
        engine.reset();
    }
    void add_results(const QStringList& paths) {
        for (const QString& p : paths) {
            // Constructing the item with a list as parent adds it to that list, which then owns
            // it. The path is stored under Qt::UserRole as well as being the text.
            auto* item = new QListWidgetItem(p, &results);
            item->setData(Qt::UserRole, p);
        }
    }
    // Centre of a row in the list's viewport coordinates, the point handed to build() as the
    // click.
    QPoint at(QListWidget& list, int row) { return list.visualItemRect(list.item(row)).center(); }
    static QStringList labels(const QMenu* m) {
        QStringList out;
        for (const QAction* a : m->actions()) out << (a->isSeparator() ? "--" : a->text());
        return out;
    }
    // Matches on the start of the text, since the rest can change with the number of files. The
    // first match wins, and null means there is no such entry.
    static QAction* action(QMenu* m, const QString& start) {
        for (QAction* a : m->actions()) {
            if (a->text().startsWith(start)) return a;
        }
        return nullptr;
    }

    playerfixtures::Env env;
    std::unique_ptr<engine::Engine> engine;
    std::unique_ptr<player::UpNext> up;
    std::unique_ptr<player::QueueList> up_list;
    QLineEdit q;
    QLabel count;
    player::SongList results;
    std::unique_ptr<player::Finder> finder;
    std::unique_ptr<player::Playback> playback;
    std::unique_ptr<player::SongMenu> menu;
};

TEST_F(SongMenuTest, ThreePickedResultsGiveCountedEntriesAndPlayReplacesUpNext) {
    const QStringList songs{env.files.write("a.mp3", "x"), env.files.write("b.mp3", "x"),
                            env.files.write("c.mp3", "x"), env.files.write("d.mp3", "x")};
    add_results(songs);
    for (int r = 0; r < 3; ++r) results.item(r)->setSelected(true);
    env.with_building = true;
    // The click lands on row 1, inside the selection, so all three rows stay picked and the
    // entries count them. The caller owns the returned menu.
    std::unique_ptr<QMenu> m(menu->build(&results, at(results, 1)));
    ASSERT_TRUE(m);
    EXPECT_EQ(labels(m.get()),
              QStringList({QStringLiteral("\u25B6  Play now"), "+  Add to Up next (3)",
                           QStringLiteral("\U0001F4DD  Add to playlist (3)"), "--",
                           QStringLiteral("\U0001F4C2  Show in folder"),
                           QStringLiteral("\U0001F4CB  Copy file paths"),
                           QStringLiteral("\U0001F3F7  Show this under\u2026"), "--",
                           QStringLiteral("\U0001F5D1  Move to Quarantine (3 files)\u2026")}));
    // With several songs picked, Play now replaces the queue; with one, as below, it inserts.
    action(m.get(), QStringLiteral("\u25B6"))->trigger();
    EXPECT_EQ(up->queue().paths(), songs.mid(0, 3));

    // A right-click on an unpicked row picks it alone; Play now plays it after the current song.
    std::unique_ptr<QMenu> one(menu->build(&results, at(results, 3)));
    EXPECT_EQ(results.selectedItems().size(), 1);
    EXPECT_TRUE(action(one.get(), QStringLiteral("\U0001F5D1  Move to Quarantine\u2026")));
    action(one.get(), QStringLiteral("\u25B6"))->trigger();
    // Up next held the first three songs with the first one current, so the new song lands in row
    // 1.
    EXPECT_EQ(up->queue().paths()[1], songs[3]);
    action(one.get(), QStringLiteral("\U0001F4CB"))->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), paths::tidy(songs[3]));

    EXPECT_FALSE(menu->build(&results, QPoint(5, 290)));  // beside the rows
}

TEST_F(SongMenuTest, UpNextMenuRemovesAndCopiesPathsOnePerLine) {
    const QStringList songs{env.files.write("a.mp3", "x"), env.files.write("b.mp3", "x")};
    up->queue().replace(songs, 0, false);
    // The queue was changed directly, so fill() has to bring the rows into the widget before they
    // can be selected.
    up->fill();
    up_list->item(0)->setSelected(true);
    up_list->item(1)->setSelected(true);
    std::unique_ptr<QMenu> m(menu->build(up_list.get(), at(*up_list, 0)));
    const QStringList l = labels(m.get());
    // Searching the joined text also finds a label that has a symbol in front or a count behind
    // it, which an exact match on the list would miss.
    EXPECT_FALSE(l.join("|").contains("Add to Up next"));
    EXPECT_FALSE(l.join("|").contains("Add to playlist"));
    EXPECT_TRUE(l.contains(QStringLiteral("\u2715  Remove from Up next")));
    action(m.get(), QStringLiteral("\U0001F4CB"))->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(),
              paths::tidy(songs[0]) + "\n" + paths::tidy(songs[1]));
    action(m.get(), QStringLiteral("\u2715"))->trigger();
    EXPECT_TRUE(up->queue().empty());
}

TEST_F(SongMenuTest, ShowUnderRefilesThroughTheFinder) {
    const QString zip = env.files.write("song.zip", "x");
    add_results({zip});
    std::unique_ptr<QMenu> m(menu->build(&results, at(results, 0)));
    QMenu* under = action(m.get(), QStringLiteral("\U0001F3F7"))->menu();
    ASSERT_TRUE(under);
    EXPECT_EQ(labels(under).size(), 4);
    action(under, QStringLiteral("\U0001F3AC"))->trigger();
    // Overrides are keyed by the folded path, so a lookup with the plain path could miss.
    EXPECT_EQ(finder->overrides().value(paths::fold(zip)), "not-karaoke");
    // The reset entry removes the key altogether and does not store a neutral value. It works from
    // the same menu, without building it again.
    action(under, QStringLiteral("\u21BA"))->trigger();
    EXPECT_TRUE(finder->overrides().isEmpty());
}

TEST_F(SongMenuTest, AddToPlaylistHandsExactlyThePickedFiles) {
    // Two files share artist and title and differ only in type. Picking the mp3 must hand over the
    // mp3, so the lookup has to go by path and not by song.
    env.library({{"/lib/Mirelle - Harbour.mp4", "Mirelle", "Harbour"},
                 {"/lib/Mirelle - Harbour.mp3", "Mirelle", "Harbour"}});
    env.with_building = true;
    // The second path is not in the library, so its title comes from the file name, its artist
    // stays empty and its suffix is put in lower case. The repeated path is handed over twice, as
    // picked.
    menu->to_playlist(
        {"/lib/Mirelle - Harbour.mp3", "C:/Songs/Some Song.MP3", "/lib/Mirelle - Harbour.mp3"});
    ASSERT_EQ(env.building.added.size(), 3u);
    EXPECT_EQ(env.building.added[0].artist, "Mirelle");
    EXPECT_EQ(env.building.added[0].file.path, "/lib/Mirelle - Harbour.mp3");
    EXPECT_EQ(env.building.added[1].artist, "");
    EXPECT_EQ(env.building.added[1].title, "Some Song");
    EXPECT_EQ(env.building.added[1].file.ext, ".mp3");
    // With no playlist being built, nothing is added and the count stays at 3.
    env.with_building = false;
    menu->to_playlist({"/lib/Mirelle - Harbour.mp3"});
    EXPECT_EQ(env.building.added.size(), 3u);
}

TEST_F(SongMenuTest, QuarantineQuestionAndNotes) {
    EXPECT_EQ(player::quarantine_question({"D:/Karaoke/Song.mp3"}),
              "Move this file to Quarantine?\n\nSong.mp3\n\nNothing is deleted yet: you can undo "
              "it from History, or empty Quarantine later to free the space.");
    QStringList ten;
    // Ten names are more than the question lists: it shows the first eight, 0.mp3 to 7.mp3, and
    // then an ellipsis.
    for (int i = 0; i < 10; ++i) ten << QStringLiteral("/m/%1.mp3").arg(i);
    const QString q10 = player::quarantine_question(ten);
    EXPECT_TRUE(q10.startsWith("Move these 10 files to Quarantine?\n\n0.mp3\n"));
    EXPECT_TRUE(q10.contains(QStringLiteral("7.mp3\n\u2026\n\n")));
    // The arguments are the files moved and the files that failed; the second sentence appears
    // only when some failed.
    EXPECT_EQ(player::quarantine_note(1, 0),
              QStringLiteral("Moved 1 file to Quarantine \u2713 (undo from History)"));
    EXPECT_EQ(player::quarantine_note(0, 2),
              "Moved 0 files to Quarantine. 2 couldn't be moved (open in another program?)");
    EXPECT_EQ(player::quarantine_count(1),
              QStringLiteral("Moved 1 to Quarantine \u2713  \u00B7  undo from History"));
    // "/d/Karaoke" is the start of this path as text but not a folder above it, so a match has to
    // end at a separator. The slash at the end of the matching folder is dropped.
    EXPECT_EQ(player::quarantine_root("/d/Karaoke2/a/b.mp3", {"/d/Karaoke", "/d/Karaoke2/"}),
              "/d/Karaoke2");
    // The top of the file system does not count as a library folder, so the file's own folder is
    // used instead.
    EXPECT_EQ(player::quarantine_root("/d/x/b.mp3", {"/"}), "/d/x");
}

TEST_F(SongMenuTest, QuarantineMovesEachFileOnceAndOnlyMovedFilesLeaveTheLists) {
    testsupport::TempDir drive;
    const QString root = drive.file("Karaoke");
    const QString a = drive.write("Karaoke/Artist - A.mp3", "a");
    const QString b = drive.write("Karaoke/sub/B.mp3", "b");
    // Never written to disk, so its move fails and it has to stay in both lists.
    const QString gone = drive.file("Karaoke/gone.mp3");
    const QString c = drive.write("Karaoke/C.mp3", "c");
    // The library folder decides the destination: files go to a folder beside it with " -
    // Quarantine" added to the name, and subfolders such as sub are kept.
    env.services->settings().values()["library_folders"] = {root.toStdString()};
    up->queue().replace({a, c, a, b, gone}, 0, false);
    // Makes c current. One copy of a is above it and one below, so the removal has to shift the
    // index from 1 to 0.
    up->queue().set_index(1);
    up->fill();
    add_results({a, b, gone, c});

    // Answering no must leave the file where it is.
    env.dialogs.answer = false;
    menu->quarantine({a});
    EXPECT_TRUE(QFileInfo::exists(a));

    env.dialogs.answer = true;
    // The question counts the 4 paths as handed in, but the repeated a is moved once: 2 moved and
    // 1 failed make 3 in the note.
    menu->quarantine({a, b, gone, a});
    EXPECT_TRUE(env.dialogs.asked.back().startsWith(
        "Move to Quarantine|Move these 4 files to Quarantine?"));
    testsupport::settle([&] { return !menu->moving(); });
    const QString q = drive.file("Karaoke - Quarantine");
    EXPECT_TRUE(QFileInfo::exists(q + "/Artist - A.mp3"));
    EXPECT_TRUE(QFileInfo::exists(q + "/sub/B.mp3"));
    EXPECT_FALSE(QFileInfo::exists(a));
    // Both copies of a leave the queue, and b with them; gone stays because it was not moved.
    EXPECT_EQ(up->queue().paths(), QStringList({c, gone}));
    EXPECT_EQ(up->queue().current(), c);
    QStringList left;
    for (int r = 0; r < results.count(); ++r)
        left << results.item(r)->data(Qt::UserRole).toString();
    EXPECT_EQ(left, QStringList({gone, c}));
    EXPECT_EQ(env.last_note(),
              QStringLiteral("Moved 2 files to Quarantine \u2713 (undo from History). 1 couldn't "
                             "be moved (open in another program?)"));
    // The count label reports only the moved files; the failure is told in the note alone.
    EXPECT_EQ(count.text(),
              QStringLiteral("Moved 2 to Quarantine \u2713  \u00B7  undo from History"));
}

}  // namespace
