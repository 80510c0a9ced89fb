#include "ui/app.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSignalSpy>

#include "config.h"
#include "core/backup.h"
#include "core/db.h"
#include "core/search.h"
#include "support/tempdir.h"

namespace {

using testsupport::TempDir;

TEST(MainWindow, OpensTheDatabaseAndAppliesAStagedRestoreFirst) {
    // A backup whose settings name a library folder, staged as the Backup page leaves it.
    TempDir old_data;
    config::override_data_dir(old_data.path());
    old_data.write(QStringLiteral("settings.json"), R"({"library_folders": ["/songs/restored"]})");
    TempDir saved;
    const QString zip = saved.file(QStringLiteral("backup.zip"));
    backup::make(zip);

    TempDir data;
    config::override_data_dir(data.path());
    data.write(QStringLiteral("settings.json"), R"({"library_folders": ["/songs/current"]})");
    backup::stage_restore(zip);

    app::MainWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Velmora Library 1.0.21"));
    EXPECT_EQ(config::get_text_list(window.settings(), "library_folders"),
              QStringList{QStringLiteral("/songs/restored")});
    EXPECT_FALSE(data.exists(QStringLiteral("restore-pending.zip")));
    EXPECT_TRUE(QFileInfo::exists(config::DB_PATH()));
    EXPECT_EQ(db::get_meta(window.con(), QStringLiteral("no_mac_sidecars"), {}),
              QStringLiteral("1"));
    EXPECT_TRUE(data.exists(QStringLiteral("My shorthand.txt")));
}

}  // namespace

namespace {

// The library is read in the background: names stored before a change of the file-name reader
// are read again, and the songs become searchable once `library_ready` has come.
TEST(MainWindow, LoadsTheLibraryIntoTheSearchIndex) {
    TempDir data;
    config::override_data_dir(data.path());
    {
        db::Connection& con = db::connect(config::DB_PATH());
        con.prepare(QStringLiteral(
                        "INSERT INTO files(path, root, folder, name, ext, size, mtime) VALUES "
                        "('/k/Marlo Quennel - Glass Harbour.mp3', '/k', '/k', "
                        "'Marlo Quennel - Glass Harbour.mp3', '.mp3', 10, 1)"))
            .run();
        con.commit();
    }
    app::MainWindow window;
    QSignalSpy ready(&window, &app::MainWindow::library_ready);
    EXPECT_TRUE(window.index()->search(QStringLiteral("glass harbour")).empty());

    window.load_library();
    ASSERT_TRUE(ready.wait(10000));
    EXPECT_TRUE(window.ready());
    const auto found = window.index()->search(QStringLiteral("quennel glas"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front()->artist, QStringLiteral("Marlo Quennel"));
    EXPECT_EQ(found.front()->title, QStringLiteral("Glass Harbour"));
}

}  // namespace

namespace {

// A move cut off by a crash is settled while the window is built, before any page sees the
// journal.
TEST(MainWindow, SettlesMovesLeftPlannedAtStart) {
    TempDir data;
    config::override_data_dir(data.path());
    const QString moved = data.write(QStringLiteral("Karaoke/new.mp3"), "song");
    {
        db::Connection& con = db::connect(config::DB_PATH());
        con.prepare(QStringLiteral("INSERT INTO journal(batch, src, dst, state, at) "
                                   "VALUES ('b', ?, ?, 'planned', 0)"))
            .bind(1, data.file(QStringLiteral("Karaoke/old.mp3")))
            .bind(2, moved)
            .run();
        con.commit();
    }
    app::MainWindow window;
    db::Statement st = window.con().prepare(QStringLiteral("SELECT state FROM journal"));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), QStringLiteral("done"));
    st.reset();
}

}  // namespace
