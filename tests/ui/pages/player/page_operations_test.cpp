/*
 * Drives the whole program window through one user story: find a zipped karaoke song, play it,
 * change key and equaliser, save Up next as a playlist, then restart and play that playlist. The
 * two runs share a data folder, so the song rows written to the database in the first are still
 * there for the second. Loading and playback jobs finish in the background, so the test waits with
 * settle before it checks what they produce.
 */
#include "ui/pages/player/page_operations.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "core/base/config.h"
#include "core/library/db.h"
#include "support/settle.h"
#include "support/song_files.h"
#include "support/tempdir.h"
#include "ui/pages/player/cdg_view.h"
#include "ui/pages/player/player_fixtures.h"
#include "ui/pages/player/player_page.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"

namespace {

// The program's window on a data folder that outlives it, so a second window is a restart.
struct Program {
    // The data folder is set first, so that the services and the window are built against it and
    // not against the user's own.
    explicit Program(const QString& data) {
        config::override_data_dir(data);
        services = std::make_unique<services::Services>();
        window = std::make_unique<app::MainWindow>(*services);
    }
    // The window holds a reference to the services, so it has to go before them.
    ~Program() {
        window.reset();
        services.reset();
    }
    // Null when the page registered under that name is not a PlayerPage.
    player_page::PlayerPage* page() const {
        return dynamic_cast<player_page::PlayerPage*>(window->page(QStringLiteral("player")));
    }
    std::unique_ptr<services::Services> services;
    std::unique_ptr<app::MainWindow> window;
};

// Writes a library row directly, in place of a folder scan. For ".../Mirelle - Harbour.zip" the
// name is "Mirelle - Harbour.zip" and the extension ".zip", dot included and in lower case; root
// and folder are both the part before the last slash.
void add_song(const QString& db_path, const QString& path, const QString& artist,
              const QString& title) {
    db::Connection& con = db::connect(db_path);
    db::Transaction tx(con);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    con.cached(QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime, "
                              "artist, title) VALUES (?,?,?,?,?,1,0,?,?)"))
        .bind(1, path)
        .bind(2, path.left(slash))
        .bind(3, path.left(slash))
        .bind(4, path.mid(slash + 1))
        .bind(5, path.mid(path.lastIndexOf(QLatin1Char('.'))).toLower())
        .bind(6, artist)
        .bind(7, title)
        .run();
    tx.commit();
}

TEST(PlayerEndToEnd, AFoundZipPlaysWithItsLyricsAndUpNextComesBackAsAPlaylist) {
    testsupport::TempDir data;
    testsupport::TempDir lib;
    const QString zip =
        lib.write("Mirelle - Harbour.zip",
                  testsupport::zip_bytes({{"Mirelle - Harbour.wav", playerfixtures::wav(3.0)},
                                          {"Mirelle - Harbour.cdg", testsupport::cdg_bytes(900)}}));
    const QString second = lib.write("Zed - Zulu.wav", playerfixtures::wav(3.0, 660));
    playerfixtures::Dialogs dialogs;
    dialogs::install(&dialogs);
    const QString saved = lib.file("Tonight.m3u8");
    {
        Program run(data.path());
        // The rows must be in the database before load_library reads it, or the search below finds
        // nothing.
        add_song(run.services->db_path(), zip, "Mirelle", "Harbour");
        add_song(run.services->db_path(), second, "Zed", "Zulu");
        run.window->load_library();
        testsupport::settle([&] { return run.window->ready(); });
        ASSERT_TRUE(run.window->ready()) << run.window->banner_text()->text().toStdString();
        run.window->show();
        run.window->show_page(QStringLiteral("player"));
        player_page::PlayerPage* page = run.page();
        ASSERT_TRUE(page);

        // Search, Enter: the zip plays with its lyrics on screen.
        page->q()->setText(QStringLiteral("harbour"));
        ASSERT_EQ(page->results()->count(), 1) << page->count_note()->text().toStdString()
                                               << " songs " << run.services->index()->songs.size();
        QTest::keyClick(page->q(), Qt::Key_Return);
        // The label first says that the song is loading; the note sign appears once the background
        // load has landed.
        testsupport::settle(
            [&] { return page->now()->text().startsWith(QStringLiteral("\u266A")); });
        EXPECT_EQ(page->now()->text(), QStringLiteral("\u266A  Mirelle - Harbour"));
        EXPECT_TRUE(page->engine().playing());
        EXPECT_TRUE(page->cdgview()->cdg());
        EXPECT_EQ(page->screen()->currentWidget(), page->cdgview());

        // Key and equaliser act on the engine.
        page->key_up()->click();
        EXPECT_EQ(page->key_lbl()->text(), QStringLiteral("Key +1"));
        EXPECT_EQ(page->engine().key(), 1);
        page->preset()->setCurrentText(QStringLiteral("Bass boost"));
        EXPECT_EQ(page->engine().gains()[0], 6.0);

        // A second song into Up next, and Up next saved as a playlist.
        page->q()->setText(QStringLiteral("zulu"));
        // Up next then holds two songs: Harbour from the Enter above and Zulu from this click.
        page->queue_btn()->click();
        ASSERT_EQ(page->up()->count(), 2);
        dialogs.save_to = saved;
        dialogs.filter_to_pick =
            QStringLiteral("M3U8 playlist - works almost everywhere (recommended) (*.m3u8)");
        page->save_btn()->click();
        // The playlist must be fully written before this run ends, since the next one reads it.
        testsupport::settle([] { return worker::running_jobs() == 0; });
    }
    {
        // After a restart Up next is empty and the saved playlist, first on the Playlists tab,
        // plays back in order.
        Program run(data.path());
        // No songs are added here: the index is rebuilt from the rows the first run left.
        run.window->load_library();
        testsupport::settle([&] { return run.window->ready(); });
        run.window->show();
        run.window->show_page(QStringLiteral("player"));
        player_page::PlayerPage* page = run.page();
        EXPECT_EQ(page->up()->count(), 0);
        // Other playlists may be listed too; only the first row is checked.
        ASSERT_GE(page->pl_list()->count(), 1);
        EXPECT_EQ(page->pl_list()->item(0)->data(Qt::UserRole).toString(), saved);
        page->pl_list()->setCurrentRow(0);
        page->play_pl_btn()->click();
        testsupport::settle([&] { return page->up()->count() == 2; });
        ASSERT_EQ(page->up()->count(), 2);
        // Only the end of the row's text is compared, which leaves any prefix free to change.
        EXPECT_TRUE(page->up()->item(0)->text().endsWith(QStringLiteral("Mirelle - Harbour")));
        EXPECT_TRUE(page->up()->item(1)->text().endsWith(QStringLiteral("Zed - Zulu")));
        testsupport::settle([] { return worker::running_jobs() == 0; });
    }
    // The installed pointer refers to a local of this test, so it is withdrawn before that object
    // goes.
    dialogs::install(nullptr);
}

}  // namespace
