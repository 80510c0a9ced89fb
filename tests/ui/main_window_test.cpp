/*
 * Builds the services and the main window over throwaway data folders and checks two start-up
 * paths: a staged backup taking effect, and the library loading into the search index in the
 * background. The data folder in force is shared state, so each test points it at a fresh folder
 * before it constructs the services and then the window. The second test also needs the event loop
 * to run before its results can arrive.
 */
#include "ui/app.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSignalSpy>

#include "config.h"
#include "core/backup.h"
#include "core/db.h"
#include "core/search.h"
#include "support/tempdir.h"
#include "support/test_library.h"
#include "ui/services.h"
#include "version.h"

namespace {

using testsupport::TempDir;

TEST(MainWindow, ServicesApplyAStagedRestoreBeforeTheyReadTheDataFolder) {
    // A backup whose settings name a library folder, staged as the Backup page leaves it.
    TempDir old_data;
    config::override_data_dir(old_data.path());
    old_data.write(QStringLiteral("settings.json"), R"({"library_folders": ["/songs/restored"]})");
    TempDir saved;
    const QString zip = saved.file(QStringLiteral("backup.zip"));
    backup::make(zip);

    TempDir data;
    // From here on the first folder is out of use. The two settings files name different library
    // folders, so the list read at the end tells which one won.
    config::override_data_dir(data.path());
    data.write(QStringLiteral("settings.json"), R"({"library_folders": ["/songs/current"]})");
    backup::stage_restore(zip);

    services::Services services;
    app::MainWindow window(services);
    EXPECT_EQ(window.windowTitle(),
              QStringLiteral("Velmora Library ") + QLatin1String(version::VERSION));
    EXPECT_EQ(config::get_text_list(services.settings().values(), "library_folders"),
              QStringList{QStringLiteral("/songs/restored")});
    // The staged zip has to be used up, or it would still be lying there at the next start.
    EXPECT_FALSE(data.exists(QStringLiteral("restore-pending.zip")));
    EXPECT_EQ(services.db_path(), config::DB_PATH());
    EXPECT_TRUE(QFileInfo::exists(config::DB_PATH()));
    EXPECT_EQ(db::get_meta(db::connect(services.db_path()), QStringLiteral("no_mac_sidecars"), {}),
              QStringLiteral("1"));
    EXPECT_TRUE(data.exists(QStringLiteral("My shorthand.txt")));
    EXPECT_TRUE(services.take_restore_message().startsWith(QStringLiteral("Restored your backup")));
}

// The library is read in the background: names stored before a change of the file-name reader
// are read again, and the songs become searchable once `library_ready` has come.
TEST(MainWindow, LoadsTheLibraryIntoTheSearchIndex) {
    testsupport::TestLibrary lib;
    config::override_data_dir(lib.dir().path());
    lib.add_file(QStringLiteral("/k/Marlo Quennel - Glass Harbour.mp3"), 10, 1);

    services::Services services;
    app::MainWindow window(services);
    // Both spies are connected before `ready.wait()` runs the event loop, since a signal sent
    // earlier than its spy goes uncounted.
    QSignalSpy ready(&window, &app::MainWindow::library_ready);
    QSignalSpy swapped(&services, &services::Services::index_changed);
    // Holding this pointer keeps the old index alive after the swap, so it can still be searched
    // below.
    const std::shared_ptr<const search::Index> empty = services.index();
    EXPECT_TRUE(empty->search(QStringLiteral("glass harbour")).empty());
    services.picked(QStringLiteral("glass"), QStringLiteral("picked while loading"));

    ASSERT_TRUE(ready.wait(10000));
    EXPECT_TRUE(window.ready());
    EXPECT_EQ(swapped.count(), 1);
    // "quennel" comes from the artist and "glas" is an unfinished word of the title, so one query
    // must span both fields and match part of a word.
    const auto found = services.index()->search(QStringLiteral("quennel glas"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front()->artist(), QStringLiteral("Marlo Quennel"));
    EXPECT_EQ(found.front()->title(), QStringLiteral("Glass Harbour"));
    // Swapped whole: the old index is untouched, and the picks carried over.
    EXPECT_TRUE(empty->search(QStringLiteral("glass harbour")).empty());
    EXPECT_EQ(services.index()->picks, empty->picks);
    EXPECT_EQ(services.index()->picks->size(), 1u);
}

}  // namespace
