/*
 * Checks the tab that lists remembered playlist files and plays them into Up next. The tests write
 * playlists to disk, call the tab directly, then read back the list rows, the queue, its source
 * and the remembered paths. Playing or opening a file involves worker jobs, so settle() has to
 * come before the queue is read.
 */
#include "ui/pages/player/playlists_tab.h"

#include <QFile>

#include <gtest/gtest.h>

#include "support/settle.h"
#include "ui/pages/player/player_fixtures.h"
#include "ui/pages/player/song_list.h"
#include "ui/pages/player/up_next.h"
#include "ui/shell/worker.h"

namespace {

class PlaylistsTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        up = std::make_unique<player::UpNext>(*env.ctx);
        // Jumping only moves the queue's index here, so no playback engine is needed.
        up->jump = [this](int i) { up->queue().set_index(i); };
        tab = std::make_unique<player::PlaylistsTab>(*env.ctx, *up, &list);
        a = env.files.write("a.mp3", "x");
        b = env.files.write("b.mp3", "x");
    }
    QStringList texts() const {
        QStringList out;
        for (int i = 0; i < list.count(); ++i) out << list.item(i)->text();
        return out;
    }
    static void settle() {
        testsupport::settle([] { return worker::running_jobs() == 0; });
    }
    // Writes one path per line with a closing newline and returns the full path of the new file.
    QString playlist(const char* name, const QStringList& songs) {
        return env.files.write(name, (songs.join("\n") + "\n").toUtf8());
    }

    // Members are destroyed in reverse order, so tab goes before the up and list it was given, and
    // env, whose ctx they use, goes last.
    playerfixtures::Env env;
    player::SongList list;
    std::unique_ptr<player::UpNext> up;
    std::unique_ptr<player::PlaylistsTab> tab;
    QString a, b;
};

TEST_F(PlaylistsTabTest, ListsTheBuildingPlaylistThenExistingRememberedFiles) {
    const QString one = playlist("One.m3u8", {a});
    const QString two = playlist("Two.pls.m3u", {b});
    tab->remember(one);
    tab->remember(two);
    // This file is never written: it gets no row, yet it still counts among the three remembered
    // paths at the end.
    tab->remember(env.files.file("gone.m3u"));
    // The latest remembered comes first, and only the last suffix is cut, so Two.pls.m3u shows as
    // Two.pls.
    EXPECT_EQ(texts(), QStringList({"Two.pls", "One"}));
    EXPECT_EQ(list.item(0)->toolTip(), two);
    env.with_building = true;
    env.building.entries = {{a, true}};
    tab->fill();
    EXPECT_EQ(texts()[0], QStringLiteral("\u2605 Playlist you're building (1 songs)"));
    EXPECT_EQ(list.item(0)->data(Qt::UserRole).toString(), player::CURRENT_MARK);
    EXPECT_EQ(player::remembered_playlists(*env.ctx).size(), 3);
}

TEST_F(PlaylistsTabTest, RememberingMovesToTheTopAndKeepsThirty) {
    QStringList made;
    // One more than the limit of thirty, so p0 has to drop out.
    for (int i = 0; i < 31; ++i) {
        made << playlist(qPrintable(QStringLiteral("p%1.m3u").arg(i)), {a});
        tab->remember(made.back());
    }
    QStringList kept = player::remembered_playlists(*env.ctx);
    EXPECT_EQ(kept.size(), 30);
    EXPECT_EQ(kept.front(), made[30]);
    EXPECT_FALSE(kept.contains(made[0]));
    tab->remember(made[5]);
    kept = player::remembered_playlists(*env.ctx);
    EXPECT_EQ(kept.front(), made[5]);
    EXPECT_EQ(kept.count(made[5]), 1);
    tab->remember(made[5].toUpper());  // another text, another entry
    EXPECT_EQ(player::remembered_playlists(*env.ctx).size(), 30);
}

TEST_F(PlaylistsTabTest, PlayingARowReplacesUpNextAndKeepsTheOrderOfTheTab) {
    const QString one = playlist("One.m3u8", {b, env.files.file("missing.mp3"), a});
    const QString two = playlist("Two.m3u8", {a});
    tab->remember(one);
    tab->remember(two);
    // Row 1 is One, because Two was remembered later and sits above it. The missing song is
    // skipped, and playing must not move One to the top.
    tab->play_item(list.item(1));
    settle();
    EXPECT_EQ(up->queue().paths(), QStringList({b, a}));
    EXPECT_EQ(up->source(), one);
    EXPECT_EQ(texts(), QStringList({"Two", "One"}));
    tab->play_item(nullptr);
    EXPECT_EQ(up->queue().size(), 2);

    env.with_building = true;
    env.building.entries = {{a, true}, {b, false}};
    tab->fill();
    // No settle() here: the building playlist is in the queue on return, and b, flagged false, is
    // left out.
    tab->play_item(list.item(0));
    EXPECT_EQ(up->queue().paths(), QStringList({a}));
    EXPECT_EQ(up->source(), one);  // the building playlist leaves the source alone
}

TEST_F(PlaylistsTabTest, OpeningRemembersAndPlaysAndABadFileChangesNothing) {
    const QString one = playlist("One.m3u8", {a});
    env.dialogs.open_to = one;
    tab->open_playlist();
    settle();
    EXPECT_EQ(env.dialogs.asked.back(), "Open a playlist|Playlists (*.m3u *.m3u8 *.pls *.xspf)");
    EXPECT_EQ(up->queue().paths(), QStringList({a}));
    // The XML is cut off, so nothing can be played from it; the path is remembered all the same.
    const QString bad = env.files.write("bad.xspf", "<playlist><trackList>");
    env.dialogs.open_to = bad;
    tab->open_playlist();
    settle();
    EXPECT_EQ(up->queue().paths(), QStringList({a}));
    EXPECT_EQ(up->source(), one);
    EXPECT_EQ(player::remembered_playlists(*env.ctx).front(), bad);
    // With no path chosen, the call leaves the two remembered entries as they are.
    env.dialogs.open_to.clear();
    tab->open_playlist();
    EXPECT_EQ(player::remembered_playlists(*env.ctx).size(), 2);
}

}  // namespace
