#include "ui/app.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include "config.h"
#include "core/backup.h"
#include "core/db.h"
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
