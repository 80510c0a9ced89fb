/*
 * Runs a restore through its two halves: backup::stage_restore checks a chosen archive and copies
 * it into the data folder as backup::PENDING, and backup::apply_pending, called at a start,
 * unpacks it and moves what it replaces into a "Before restore" folder. The fixture gives each
 * test a data folder inside a temporary root and holds the folder's lock. Tests either stage
 * through the program or write the archive bytes straight into place, then compare whole folder
 * contents before and after. Faults, pretended free space and simulated crashes are set through
 * process-wide hooks, so they must be cleared before results are read back.
 */
#include "core/library/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/zipfile.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "core/library/schema.h"
#include "core/library/startup.h"
#include "core/moves/journal.h"
#include "core/moves/problems.h"
#include "core/moves/quarantine.h"
#include "support/db_bytes.h"
#include "support/index_disk.h"
#include "support/qt_print.h"
#include "support/raw_zip.h"
#include "support/tempdir.h"

namespace {

// Songs `first` to `first + count - 1` in `files`, each name long enough to fill some pages.
void add_songs(db::Connection& con, int first, int count) {
    // The path is the table's key, so two calls on one database must use ranges that do not
    // overlap, as (0, 15) and then (15, 25) do. The number also becomes the size, which a later
    // test relies on to get past a size limit.
    auto insert = con.prepare(
        QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime, artist) "
                       "VALUES (?1, 'D:\\K', 'D:\\K', ?2, '.mp3', ?3, 0, ?4)"));
    for (int i = first; i < first + count; ++i) {
        const QString name = QStringLiteral("Song %1.mp3").arg(i);
        // The artist text is what fills the pages: "row 12 " is 7 characters, so 20 copies make
        // 140 for that row alone.
        insert.bind(1, QStringLiteral("D:\\K\\") + name)
            .bind(2, name)
            .bind(3, i)
            .bind(4, QStringLiteral("row %1 ").arg(i).repeated(20))
            .run();
    }
}

// ---- A ZIP writer of our own, so that tests can hold names and checksums no writer would -----

using testsupport::raw_zip;
using testsupport::RawMember;

// The "made" text is what the success message repeats: "Restored your backup from 2024-05-01
// 10:00."
const QByteArray kManifest = R"({"app": "Velmora Library", "made": "2024-05-01 10:00"})";

// A small sound library database as a file's bytes, with `rows` songs: `rows` tells it apart.
QByteArray database_bytes(const QString& folder, int rows) {
    // The tables must exist before songs can be inserted, so the schema is built first.
    return testsupport::database_bytes_made_by(folder, [rows](db::Connection& con) {
        schema::migrate(con);
        add_songs(con, 0, rows);
    });
}

// Opening the file the ordinary way also reads rows that are still in a "-wal" file beside it,
// which the crash test depends on. EXPECT is used because ASSERT works only in functions that
// return void.
std::int64_t count_rows(const QString& db_file) {
    db::Connection con(db_file);
    auto st = con.prepare(QStringLiteral("SELECT count(*) FROM files"));
    EXPECT_TRUE(st.step());
    return st.int64(0);
}

// Every file below `folder` (relative path -> bytes).
std::map<QString, QByteArray> files_below(const QString& folder) {
    // A map keyed by relative path lets a test compare a whole folder with one EXPECT_EQ, whatever
    // order the disk lists files in. Empty folders do not appear in it.
    std::map<QString, QByteArray> files;
    // Hidden and system files are asked for by name, as a plain file listing would pass over them
    // and a leftover could go unseen.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        files[QDir(folder).relativeFilePath(path)] = file.readAll();
    }
    return files;
}

// A failure message is this prefix, the reason, then the suffix, for example "Couldn't restore the
// backup (This isn't a Velmora Library backup.). Nothing was changed."
const QString kFailPrefix = QStringLiteral("Couldn't restore the backup (");
const QString kFailSuffix = QStringLiteral("). Nothing was changed.");

class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override { use_new_data_folder(); }
    void TearDown() override {
        fsops::clear_faults();
        // Tests pass -1 once they are done with a pretended amount of free space, so that a small
        // amount does not carry over into the next test.
        backup::set_free_space_for_tests(-1);
    }

    // The data folder sits inside a temporary root, so anything written beside it shows. The
    // test holds its lock, as a start of the program does.
    void use_new_data_folder(bool in_memory = false) {
        // The lock belongs to a file inside the old root, so it is let go before that root is
        // replaced and removed.
        lock_.reset();
        root_ = in_memory ? std::make_unique<testsupport::TempDir>(testsupport::TempDir::InMemory{})
                          : std::make_unique<testsupport::TempDir>();
        // The folder has to exist before the lock file can be made in it.
        QDir().mkpath(root_->file(QStringLiteral("data")));
        config::override_data_dir(root_->file(QStringLiteral("data")));
        lock_ = startup::lock_data_folder(data());
        // A failed ASSERT leaves just this function, not the test that called it.
        ASSERT_NE(lock_, nullptr);
    }
    QString data(const QString& relative = {}) const {
        // With no argument this is the data folder itself, without the trailing slash that joining
        // an empty name would give.
        return relative.isEmpty() ? root_->file(QStringLiteral("data"))
                                  : root_->file(QStringLiteral("data/") + relative);
    }
    QString put(const QString& relative, const QByteArray& bytes) const {
        return root_->write(QStringLiteral("data/") + relative, bytes);
    }
    QByteArray read(const QString& relative) const {
        return root_->read(QStringLiteral("data/") + relative);
    }
    bool has(const QString& relative) const { return QFileInfo::exists(data(relative)); }

    // The data files as a user has them: a database in use with its companions, settings,
    // shorthand, and a singer history with its own log.
    void lay_out_current_data() {
        // Two songs here against seven in the archives of most tests, so a row count tells which
        // database is in place. The companion files are plain text: they are there to be moved,
        // not to be read by SQLite.
        put(QStringLiteral("library.db"), database_bytes(root_->path(), 2));
        put(QStringLiteral("library.db-wal"), "current wal");
        put(QStringLiteral("library.db-shm"), "current shm");
        put(QStringLiteral("settings.json"), "{\"theme\": \"current\"}");
        put(QStringLiteral("My shorthand.txt"), "current shorthand");
        put(QStringLiteral("Singer history/Friday.db"), "current friday");
        put(QStringLiteral("Singer history/Friday.db-wal"), "current friday wal");
        put(QStringLiteral("log.txt"), "log");
    }
    // Writes the bytes directly, without the checks of stage_restore, so apply_pending can be
    // given archives that staging would refuse.
    void stage(const QByteArray& archive) const { put(backup::PENDING, archive); }

    // The keep folders in the data folder.
    QStringList keep_folders() const {
        return QDir(data()).entryList({QStringLiteral("Before restore *")}, QDir::Dirs);
    }
    // The data files, leaving out the keep folders and the staged archive.
    std::map<QString, QByteArray> data_files() const {
        auto files = files_below(data());
        // The prefix test on the staged name also drops the ".failed" copy a refused archive
        // becomes. That lets a test compare the data files before and after a failed restore
        // without either name getting in the way.
        std::erase_if(files, [](const auto& item) {
            return item.first.startsWith(QLatin1String("Before restore ")) ||
                   item.first.startsWith(backup::PENDING) || item.first == startup::LOCK_NAME;
        });
        return files;
    }

    // Members are destroyed in reverse order, so the lock declared below is released before the
    // folder that holds its file is removed.
    std::unique_ptr<testsupport::TempDir> root_;
    std::unique_ptr<startup::DataLock> lock_;
};

TEST_F(RestoreTest, NothingStagedChangesNothing) {
    lay_out_current_data();
    // Taken from the root rather than the data folder, so a file written beside the data folder
    // would count as a change too.
    const auto before = files_below(root_->path());
    EXPECT_EQ(backup::apply_pending(), QString());
    EXPECT_EQ(files_below(root_->path()), before);
    EXPECT_TRUE(keep_folders().isEmpty());
}

TEST_F(RestoreTest, AppliesTheArchiveAndKeepsWhatItReplaced) {
    lay_out_current_data();
    const QByteArray restored_db = database_bytes(root_->path(), 7);
    // Of the current files this replaces three and leaves the shorthand and the log alone, while
    // "Saturday.DB" is new and has a capital extension that must still be accepted and kept as
    // written.
    stage(raw_zip({{"library.db", restored_db},
                   {"settings.json", "{\"theme\": \"restored\"}"},
                   {"Singer history/Friday.db", "restored friday"},
                   {"Singer history/Saturday.DB", "restored saturday"},
                   {"backup.json", kManifest}}));

    const QString message = backup::apply_pending();

    const QStringList keeps = keep_folders();
    // ASSERT rather than EXPECT, because taking the first element of an empty list is not allowed.
    ASSERT_EQ(keeps.size(), 1);
    const QString keep = keeps.first();
    // The name carries the time to the minute without a colon, which Windows does not allow in
    // file names: "Before restore 2024-05-01 1000".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Before restore \\d{4}-\\d\\d-\\d\\d \\d{4}$"),
                                   QRegularExpression::UseUnicodePropertiesOption)
                    .match(keep)
                    .hasMatch())
        << keep.toStdString();
    EXPECT_EQ(message, QStringLiteral("Restored your backup from 2024-05-01 10:00. Your previous "
                                      "data is kept in \"%1\".")
                           .arg(keep));

    // The archive's files are in place, with no companions of the old database beside them.
    EXPECT_EQ(read(QStringLiteral("settings.json")), "{\"theme\": \"restored\"}");
    EXPECT_EQ(read(QStringLiteral("Singer history/Friday.db")), "restored friday");
    EXPECT_EQ(read(QStringLiteral("Singer history/Saturday.DB")), "restored saturday");
    // SQLite takes a "-wal" file by its name alone, so one left over from the old database would
    // be looked at as part of the restored one.
    EXPECT_FALSE(has(QStringLiteral("library.db-wal")));
    EXPECT_FALSE(has(QStringLiteral("library.db-shm")));
    EXPECT_FALSE(has(QStringLiteral("Singer history/Friday.db-wal")));
    // What the archive does not hold is untouched; the staged file is gone.
    EXPECT_EQ(read(QStringLiteral("My shorthand.txt")), "current shorthand");
    EXPECT_EQ(read(QStringLiteral("log.txt")), "log");
    EXPECT_FALSE(has(backup::PENDING));
    EXPECT_EQ(count_rows(data(QStringLiteral("library.db"))), 7);

    // Everything replaced is in the keep folder, singer history in its own sub-folder.
    const auto kept = files_below(data(keep));
    std::map<QString, QByteArray> expected = {
        {QStringLiteral("library.db-wal"), "current wal"},
        {QStringLiteral("library.db-shm"), "current shm"},
        {QStringLiteral("settings.json"), "{\"theme\": \"current\"}"},
        {QStringLiteral("Singer history/Friday.db"), "current friday"},
        {QStringLiteral("Singer history/Friday.db-wal"), "current friday wal"},
    };
    ASSERT_TRUE(kept.count(QStringLiteral("library.db")));
    // The database's own bytes are copied into the expected map, so the map comparison checks just
    // its name; its content is checked by the row count below.
    expected[QStringLiteral("library.db")] = kept.at(QStringLiteral("library.db"));
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(count_rows(data(keep + QStringLiteral("/library.db"))), 2);
}

TEST_F(RestoreTest, WhatTheMessageSaysWhenTheManifestHasNoTime) {
    // A missing or null "made", and a manifest that is a list or a bare string, still count as a
    // manifest: the restore goes ahead and the message says "earlier" in place of a time.
    const struct {
        QByteArray manifest;
        QString made;
    } cases[] = {
        {"{}", QStringLiteral("earlier")},
        {"{\"made\": null}", QStringLiteral("earlier")},
        {"[\"2024-05-01 10:00\"]", QStringLiteral("earlier")},
        {"\"2024-05-01 10:00\"", QStringLiteral("earlier")},
        {"{\"made\": \"2023-12-24 18:30\"}", QStringLiteral("2023-12-24 18:30")},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so no settings or keep folder from the case before are there
        // to be found.
        use_new_data_folder();
        stage(raw_zip({{"settings.json", "{}"}, {"backup.json", c.manifest}}));
        const QString message = backup::apply_pending();
        EXPECT_TRUE(
            message.startsWith(QStringLiteral("Restored your backup from %1. ").arg(c.made)))
            << message.toStdString();
        EXPECT_EQ(read(QStringLiteral("settings.json")), "{}");
    }
}

TEST_F(RestoreTest, AFailedApplyPutsEverythingBack) {
    QByteArray damaged_db = database_bytes(root_->path(), 300);
    // Scribble over the last pages: the file still opens, but its tables don't add up.
    for (qsizetype i = damaged_db.size() - 3 * 4096; i < damaged_db.size() - 100; i += 7) {
        // Changes every seventh byte from three 4096-byte pages before the end up to the last 100
        // bytes. The start of the file, with its header, is left whole, and 300 long rows make the
        // file much larger than those 12,288 bytes.
        damaged_db[i] = static_cast<char>(i * 31);
    }
    const QByteArray good_db = database_bytes(root_->path(), 7);
    // Opens and reads, but its check finds the free-page count wrong.
    QByteArray miscounted_db = good_db;
    // The SQLite header holds the number of free pages as four bytes, highest first, at offset 36.
    // Offset 39 is the lowest of them, so the header now claims five free pages.
    miscounted_db[39] = 5;
    // These sound members come first in the archive, so a failure in a later member happens with
    // good ones already met, and there is something that must not be left behind.
    const std::vector<RawMember> earlier = {
        {"library.db", good_db},
        {"settings.json", "{\"theme\": \"restored\"}"},
        {"Singer history/Friday.db", "restored friday"},
        {"Singer history/New.db", "restored new"},
    };
    // Puts the case's own members after the sound ones. Called with an empty list it gives an
    // archive without backup.json.
    const auto with = [&](std::vector<RawMember> tail) {
        std::vector<RawMember> all = earlier;
        all.insert(all.end(), tail.begin(), tail.end());
        return raw_zip(all);
    };
    struct Case {
        const char* what;
        QByteArray staged;
        const char* reason;  // part of the error text the message must carry
        fsops::Op op = fsops::Op::Write;
        QString fault = {};  // a path part to fail `op` on, or empty
    };
    // A third value of true on a member gives it a wrong checksum. Cutting an archive to 200 bytes
    // loses its directory, which a ZIP keeps at the end. The last three cases use good archives
    // and fail an operation on the disk instead: writing a part file, making the keep folder,
    // deleting the staged file.
    const std::vector<Case> cases = {
        {"not a ZIP archive", "this is no archive", "ZIP"},
        {"a truncated archive", with({{"backup.json", kManifest}}).left(200), "ZIP"},
        {"no manifest", with({}), "This isn't a Velmora Library backup."},
        {"a manifest that is not JSON", with({{"backup.json", "{\"made\": "}}),
         "(The backup's description can't be read.)"},
        {"a wrong CRC after earlier members",
         with({{"My shorthand.txt", "restored shorthand", true}, {"backup.json", kManifest}}),
         "My shorthand.txt"},
        {"a database that is not one",
         raw_zip({{"settings.json", "{}"},
                  {"library.db", QByteArray(8192, 'x')},
                  {"backup.json", kManifest}}),
         "library database"},
        {"a database that cannot be read through",
         raw_zip({{"settings.json", "{}"}, {"library.db", damaged_db}, {"backup.json", kManifest}}),
         "library database"},
        {"a database whose check finds faults",
         raw_zip(
             {{"settings.json", "{}"}, {"library.db", miscounted_db}, {"backup.json", kManifest}}),
         "The backup's library database is damaged."},
        {"a part file that cannot be written",
         with({{"My shorthand.txt", "restored shorthand"}, {"backup.json", kManifest}}),
         "My shorthand.txt.part", fsops::Op::Write, QStringLiteral("My shorthand.txt.part")},
        {"no keep folder", with({{"backup.json", kManifest}}), "Before restore", fsops::Op::MakeDir,
         QStringLiteral("Before restore")},
        {"a staged file that cannot be deleted", with({{"backup.json", kManifest}}),
         "restore-pending.zip", fsops::Op::Remove, backup::PENDING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_new_data_folder();
        lay_out_current_data();
        stage(c.staged);
        // Taken after staging, which makes no difference, as data_files leaves the staged archive
        // out.
        const auto before = data_files();
        // Cases without a fault name must run with nothing injected; their archives fail by
        // themselves.
        if (!c.fault.isEmpty()) fsops::inject(c.op, c.fault, EACCES);

        const QString message = backup::apply_pending();
        // Cleared before the checks, so that they read the folder as it is and not through a
        // fault.
        fsops::clear_faults();

        EXPECT_TRUE(message.startsWith(kFailPrefix)) << message.toStdString();
        EXPECT_TRUE(message.endsWith(kFailSuffix)) << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(c.reason))) << message.toStdString();
        EXPECT_EQ(data_files(), before);
        EXPECT_FALSE(has(backup::PENDING));
        // The archive is renamed, not deleted: the next start finds nothing staged and does not
        // fail over it again, and the user still has the file.
        EXPECT_EQ(read(backup::PENDING + QStringLiteral(".failed")), c.staged);
        // A keep folder may remain after the undo, but nothing may be in it, as each moved file
        // must be back in its place. Hidden entries are counted too.
        for (const QString& keep : keep_folders()) {
            EXPECT_TRUE(
                QDir(data(keep)).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                << keep.toStdString();
        }
    }
}

TEST_F(RestoreTest, AnUndoThatCannotFinishSaysWhereTheDataIs) {
    lay_out_current_data();
    stage(raw_zip({{"settings.json", "{\"theme\": \"restored\"}"},
                   {"My shorthand.txt", "restored shorthand"},
                   {"backup.json", kManifest}}));
    // The shorthand cannot be put in place after the settings were, and the restored settings
    // cannot be removed again, so the kept ones cannot go back.
    fsops::inject(fsops::Op::Rename, QStringLiteral("My shorthand.txt.part"), EACCES);
    fsops::inject(fsops::Op::Remove, QStringLiteral("settings.json"), EBUSY);

    const QString message = backup::apply_pending();
    fsops::clear_faults();

    // Gives an empty name when there is no keep folder, so the checks below fail with a message
    // instead of reading past the end of the list.
    const QString keep = keep_folders().value(0);
    EXPECT_TRUE(message.startsWith(kFailPrefix)) << message.toStdString();
    // Differs from the usual ending on purpose: "Nothing was changed" would be untrue here, so the
    // message has to name the folder that holds the data.
    EXPECT_TRUE(message.endsWith(QStringLiteral("Some of your previous data couldn't be put back; "
                                                "it is kept in \"%1\".")
                                     .arg(keep)))
        << message.toStdString();
    EXPECT_EQ(read(keep + QStringLiteral("/settings.json")), "{\"theme\": \"current\"}");
    // One file that cannot go back must not stop the others: the shorthand was moved aside as
    // well, and nothing hinders its return.
    EXPECT_EQ(read(QStringLiteral("My shorthand.txt")), "current shorthand");
    EXPECT_TRUE(has(backup::PENDING + QStringLiteral(".failed")));
}

TEST_F(RestoreTest, EvenAStagedFileThatCannotBeSetAsideDoesNotStopTheStart) {
    lay_out_current_data();
    stage("this is no archive");
    const auto before = data_files();
    // The archive is refused because it is not a ZIP, and this fault then blocks the rename that
    // would set it aside. The start must get a message back, not an exception.
    fsops::inject(fsops::Op::Rename, QStringLiteral(".failed"), EACCES);
    fsops::inject(fsops::Op::MakeDir, QStringLiteral("Before restore"), EACCES);

    const QString message = backup::apply_pending();

    EXPECT_TRUE(message.startsWith(kFailPrefix) && message.endsWith(kFailSuffix))
        << message.toStdString();
    EXPECT_EQ(data_files(), before);
    EXPECT_TRUE(has(backup::PENDING));  // tried again at the next start
}

TEST_F(RestoreTest, OnlyTheDataFilesOfABackupAreEverWritten) {
    put(QStringLiteral("settings.json"), "current settings");
    const QByteArray hostile = "written by a hostile archive";
    std::vector<RawMember> members = {{"settings.json", "{\"restored\": 1}"}};
    // The names cover ways out of the folder with either slash, absolute and drive paths, a
    // Windows device name, a colon inside a name, wrong letter case, sub-folders and files the
    // program owns but does not back up. A name has to match exactly: "./settings.json" leads to a
    // real data file and is still passed over. None of them fails the restore; they are skipped.
    for (const char* name : {"../x",
                             "/abs-velmora-restore-test",
                             "\\abs",
                             "C:x",
                             "C:/x",
                             "a\\..\\..\\x",
                             "Singer history/../../x.db",
                             "Singer history/..\\..\\x.db",
                             "Singer history/sub/x.db",
                             "Singer history/",
                             "Singer history/..",
                             "Singer history/.db/",
                             "Singer history/CON.db",
                             "Singer history/a:b.db",
                             "Singer history/x.txt",
                             "singer history/x.db",
                             "data/settings.json",
                             "notes.txt",
                             "Backups/Auto backup 2024-05-01.zip",
                             "restore-pending.zip",
                             "library.db-wal",
                             "./settings.json"}) {
        members.push_back({name, hostile});
    }
    // Of two members with one name the first is used. Had the second been applied as well, the
    // restored settings would have been moved into the keep folder over "current settings".
    members.push_back({"settings.json", "{\"second\": 1}"});  // would overwrite what was kept
    members.push_back({"Singer history/Good.DB", "good"});
    members.push_back({"backup.json", kManifest});
    stage(raw_zip(members));

    const QString message = backup::apply_pending();

    ASSERT_TRUE(message.startsWith(QStringLiteral("Restored your backup")))
        << message.toStdString();
    const QString keep = keep_folders().value(0);
    // This is the complete content of the root, so "../x" would show up as "x" next to "data". The
    // lock file is listed because the fixture holds it.
    const std::map<QString, QByteArray> expected = {
        {QStringLiteral("data/settings.json"), "{\"restored\": 1}"},
        {QStringLiteral("data/Singer history/Good.DB"), "good"},
        {QStringLiteral("data/") + keep + QStringLiteral("/settings.json"), "current settings"},
        {QStringLiteral("data/") + startup::LOCK_NAME, ""},
    };
    EXPECT_EQ(files_below(root_->path()), expected);
    // An absolute path lies outside the temporary root, where the map above cannot see it.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs-velmora-restore-test")));
}

TEST_F(RestoreTest, AKeepFolderNameThatIsTakenGetsANumber) {
    // Taken for this minute and the next, in case the clock turns during the test.
    const QDateTime now = QDateTime::currentDateTime();
    // Started at 10:59, the test takes the names ending in "1059" and "1100", so the restore meets
    // a taken name on either side of the minute.
    QStringList taken;
    for (const QDateTime& when : {now, now.addSecs(60)}) {
        const QString name =
            QStringLiteral("Before restore ") + when.toString(QStringLiteral("yyyy-MM-dd HHmm"));
        put(name + QStringLiteral("/settings.json"), "kept by an earlier restore");
        taken.append(name);
    }
    put(QStringLiteral("settings.json"), "current");
    stage(raw_zip({{"settings.json", "{\"theme\": \"restored\"}"}, {"backup.json", kManifest}}));

    const QString message = backup::apply_pending();

    for (const QString& name : taken) {
        EXPECT_EQ(read(name + QStringLiteral("/settings.json")), "kept by an earlier restore");
    }
    // Three keep folders exist by now; the number picks out the one this restore made.
    const QStringList fresh = keep_folders().filter(QStringLiteral(" (2)"));
    ASSERT_EQ(fresh.size(), 1);
    EXPECT_EQ(read(fresh.first() + QStringLiteral("/settings.json")), "current");
    EXPECT_TRUE(message.endsWith(QStringLiteral("kept in \"%1\".").arg(fresh.first())))
        << message.toStdString();
}

// ---- stage_restore ----------------------------------------------------------------------------

TEST_F(RestoreTest, StagingCopiesTheArchiveWithItsTimes) {
    // Outside the data folder, like an archive the user picks from another place.
    testsupport::TempDir elsewhere;
    const QString first =
        elsewhere.write(QStringLiteral("first.zip"),
                        raw_zip({{"settings.json", "{\"n\": 1}"}, {"backup.json", kManifest}}));
    const QString second =
        elsewhere.write(QStringLiteral("second.zip"),
                        raw_zip({{"settings.json", "{\"n\": 2}"},
                                 {"backup.json", R"({"made": "2024-06-01 09:00"})"}}));
    // A fixed time far in the past cannot be mistaken for the time of the copy, and whole seconds
    // survive on file systems that store no finer ones.
    const QDateTime old = QDateTime::fromString(QStringLiteral("2021-03-04T05:06:07"), Qt::ISODate);
    {
        // Qt sets a file's time through an open file. The block closes it again before the archive
        // is copied.
        QFile f(second);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }

    backup::stage_restore(first);
    // The first archive is still staged at this point. Staging another must take its place without
    // an error, and the restore below must use the second one's settings.
    const config::Json manifest = backup::stage_restore(second);  // replaces the first

    EXPECT_EQ(manifest, backup::read_manifest(second));
    EXPECT_EQ(read(backup::PENDING), elsewhere.read(QStringLiteral("second.zip")));
    // A plain copy would carry the time of copying.
    EXPECT_EQ(QFileInfo(data(backup::PENDING)).lastModified(), old);
    ASSERT_TRUE(backup::apply_pending().startsWith(
        QStringLiteral("Restored your backup from 2024-06-01 09:00.")));
    EXPECT_EQ(read(QStringLiteral("settings.json")), "{\"n\": 2}");
}

TEST_F(RestoreTest, StagingRefusesWhatCannotBeRestored) {
    testsupport::TempDir elsewhere;
    put(QStringLiteral("settings.json"), "current");
    // Includes the lock file and the current settings, so the comparison in the loop shows both
    // that nothing was staged and that no half-made copy stayed.
    const auto before = files_below(data());
    const QString damaged = QStringLiteral("This backup is damaged.");
    const struct {
        const char* what;
        QByteArray archive;
        QString message;  // empty: the ZIP reader's own error
    } cases[] = {
        {"a damaged member", raw_zip({{"settings.json", "x", true}, {"backup.json", kManifest}}),
         damaged},
        {"no manifest", raw_zip({{"settings.json", "x"}}),
         QStringLiteral("This isn't a Velmora Library backup.")},
        {"not an archive", "plain text", QString()},
    };
    for (const auto& c : cases) {
        const QString path = elsewhere.write(QStringLiteral("b.zip"), c.archive);
        try {
            backup::stage_restore(path);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const backup::Error& e) {
            // Reached for the archives that open as a ZIP but are not fit to restore, each of
            // which has its own sentence.
            EXPECT_EQ(e.text(), c.message) << c.what;
        } catch (const zipfile::Error&) {
            // Only the case without a message of its own may end here, because the ZIP reader
            // gives up before the backup code has anything to judge.
            EXPECT_TRUE(c.message.isEmpty()) << c.what;
        }
        EXPECT_EQ(files_below(data()), before) << c.what;
    }
}

TEST_F(RestoreTest, ABackupRestoresTheDataFolderAsItWas) {
    {
        db::Connection con(data(QStringLiteral("library.db")));
        con.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        schema::migrate(con);
        add_songs(con, 0, 4);
        con.commit();
    }
    // The accented letter is written as a JSON escape. The restored file must have the same
    // escape, so settings have to travel as bytes and not be parsed and written anew.
    put(QStringLiteral("settings.json"), "{\"theme\": \"caf\\u00e9\"}");
    put(QStringLiteral("My shorthand.txt"), "pf = Pink Floyd");
    put(QStringLiteral("Singer history/Friday.db"), "friday");
    testsupport::TempDir elsewhere;
    const QString archive = elsewhere.file(QStringLiteral("b.zip"));
    // The database connection above is closed by now and its rows are committed, so the backup has
    // four songs to find.
    backup::make(archive);

    // Then things change, and the user restores.
    {
        db::Connection con(data(QStringLiteral("library.db")));
        con.exec(QStringLiteral("DELETE FROM files"));
    }
    put(QStringLiteral("settings.json"), "{}");
    put(QStringLiteral("Singer history/Friday.db"), "changed");
    backup::stage_restore(archive);
    ASSERT_TRUE(backup::apply_pending().startsWith(QStringLiteral("Restored your backup from ")));

    EXPECT_EQ(count_rows(data(QStringLiteral("library.db"))), 4);
    EXPECT_EQ(read(QStringLiteral("settings.json")), "{\"theme\": \"caf\\u00e9\"}");
    EXPECT_EQ(read(QStringLiteral("My shorthand.txt")), "pf = Pink Floyd");
    EXPECT_EQ(read(QStringLiteral("Singer history/Friday.db")), "friday");
}

// Files the journal set aside in Quarantine after the backup was made stay known to the
// restored database: listed, and undone or emptied as before.
TEST_F(RestoreTest, QuarantineSinceTheBackupStaysKnownAfterARestore) {
    // The library lies beside the data folder, so the restore does not touch the songs themselves.
    // Only the database goes back in time, which is what leaves files in Quarantine that it has no
    // record of.
    const QString root = root_->file(QStringLiteral("Karaoke"));
    config::Json settings = config::DEFAULTS();
    settings["library_folders"] = config::Json::array({root.toStdString()});
    // Makes the file on disk and returns its path. The text differs for each song, so a wrong file
    // put back would be noticed.
    const auto song = [&](int i) {
        return root_->write(QStringLiteral("Karaoke/Pop/Song %1.mp3").arg(i),
                            "song " + QByteArray::number(i));
    };
    const QString db_file = data(QStringLiteral("library.db"));
    // Moves the given songs in one batch and returns the batch's id, which the test uses after the
    // restore to look the batch up again.
    const auto set_aside = [&](db::Connection& con, const QString& label,
                               const std::vector<int>& songs) {
        const QString batch = journal::start_batch(con, QStringLiteral("quarantine"), label);
        journal::BatchGuard done(batch);
        for (const int i : songs) {
            EXPECT_TRUE(quarantine::to_quarantine(con, settings, batch, song(i), root,
                                                  QStringLiteral("original of a conversion")));
        }
        return batch;
    };
    QString before_backup;
    {
        db::Connection con(db_file);
        con.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        schema::migrate(con);
        // These rows name files under D:\K that have nothing to do with the songs moved below.
        // Their count must still be three after the restore.
        add_songs(con, 0, 3);
        con.commit();
        // This move is in the backup's journal already, so carrying over the later moves must not
        // enter it a second time.
        before_backup = set_aside(con, QStringLiteral("Before the backup"), {0});
    }
    testsupport::TempDir elsewhere;
    const QString archive = elsewhere.file(QStringLiteral("b.zip"));
    backup::make(archive);

    // Five converted originals go to Quarantine after the backup, in two batches; one of them
    // is emptied from Quarantine before the restore.
    QString kept_batch;
    QString emptied_batch;
    {
        db::Connection con(db_file);
        kept_batch = set_aside(con, QStringLiteral("Converted"), {1, 2});
        emptied_batch = set_aside(con, QStringLiteral("Converted again"), {3, 4, 5});
        auto listed = quarantine::listing(con);
        ASSERT_EQ(listed.size(), 6u);
        // Leaves Song 5 as the one entry to purge. Songs 0 to 4 stay in Quarantine, and the batch
        // of songs 3, 4 and 5 ends up partly emptied.
        std::erase_if(listed, [](const quarantine::Listed& l) {
            return !l.path.endsWith(QLatin1String("Song 5.mp3"));
        });
        EXPECT_EQ(quarantine::purge_listed(con, settings, listed).deleted, 1);
    }
    backup::stage_restore(archive);
    // The carry-over function is handed in by the caller; tests about the files alone call
    // apply_pending without it. Here the list of moves after the restore depends on it.
    ASSERT_TRUE(backup::apply_pending(quarantine::carry_over)
                    .startsWith(QStringLiteral("Restored your backup from ")));

    const QString q = root_->file(QStringLiteral("Karaoke - Quarantine/Pop/"));
    db::Connection con(db_file);
    EXPECT_EQ(count_rows(db_file), 3);
    QStringList listed;
    for (const quarantine::Listed& l : quarantine::listing(con)) listed.append(l.path);
    // Song 0 is known from the backup itself and songs 1 to 4 only from the database that was
    // replaced. Song 5 was purged before the restore and must not come back to the list.
    EXPECT_EQ(listed,
              QStringList({q + QStringLiteral("Song 0.mp3"), q + QStringLiteral("Song 1.mp3"),
                           q + QStringLiteral("Song 2.mp3"), q + QStringLiteral("Song 3.mp3"),
                           q + QStringLiteral("Song 4.mp3")}));
    // The batches are in the history as they were, each move once.
    std::vector<std::pair<QString, std::int64_t>> history;
    for (const journal::Batch& b : journal::history(con)) history.emplace_back(b.label, b.files);
    // Sorted by label, so the test does not depend on the order in which the history lists its
    // batches.
    std::sort(history.begin(), history.end());
    EXPECT_EQ(history, (std::vector<std::pair<QString, std::int64_t>>{
                           {QStringLiteral("Before the backup"), 1},
                           {QStringLiteral("Converted"), 2},
                           {QStringLiteral("Converted again"), 3}}));
    // The purged move stays in the batch's record: three moves, one of them marked as purged,
    // which is why the history above also counts three files.
    EXPECT_EQ(journal::moves_of(con, emptied_batch).size(), 3u);
    EXPECT_EQ(journal::purged_count(con, emptied_batch), 1);
    EXPECT_EQ(journal::moves_of(con, before_backup).size(), 1u);

    // The undo has to come before the purge, as the purge would delete songs 1 and 2 along with
    // the rest. With those two back in the library, songs 0, 3 and 4 remain to be purged.
    const journal::UndoResult undone = journal::undo(con, kept_batch);
    EXPECT_EQ(undone.restored, 2);
    EXPECT_EQ(root_->read(QStringLiteral("Karaoke/Pop/Song 2.mp3")), "song 2");
    const quarantine::PurgeResult purged = quarantine::purge(con, settings);
    EXPECT_EQ(purged.deleted, 3);
    EXPECT_EQ(purged.could_not, 0);
    EXPECT_TRUE(quarantine::listing(con).empty());
    EXPECT_FALSE(QFileInfo::exists(q + QStringLiteral("Song 4.mp3")));
    EXPECT_EQ(root_->read(QStringLiteral("Karaoke/Pop/Song 1.mp3")), "song 1");
}

// Six broken files set aside by Fix problems after the backup was made: once the backup is
// restored the index no longer counts them broken (they are in Quarantine, not the library), so
// a second "Remove" finds nothing to move, and undoing the move brings them and their rows back.
TEST_F(RestoreTest, BrokenFilesSetAsideSinceTheBackupAreNotCountedAfterARestore) {
    const QString root = root_->file(QStringLiteral("Karaoke"));
    config::Json settings = config::DEFAULTS();
    settings["library_folders"] = config::Json::array({root.toStdString()});
    std::vector<problems::Entry> broken;
    for (int i = 0; i < 6; ++i) {
        // Written with no bytes at all, which is what makes the scan below mark them broken.
        const QString path = root_->write(QStringLiteral("Karaoke/Pop/Bad %1.mp3").arg(i), {});
        broken.push_back({path, QStringLiteral("Empty file"), root, {}});
    }
    // An MPEG frame header, then padding: a song the file check calls fine.
    root_->write(QStringLiteral("Karaoke/Pop/Good.mp3"),
                 QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(200000, '\x55'));
    const QString db_file = data(QStringLiteral("library.db"));
    // Opens a connection of its own for each count, so it sees only changes that the code under
    // test has committed.
    const auto count_broken = [&db_file] {
        db::Connection con(db_file);
        auto st = con.prepare(QStringLiteral("SELECT count(*) FROM files WHERE status='broken'"));
        EXPECT_TRUE(st.step());
        return st.int64(0);
    };
    {
        db::Connection con(db_file);
        con.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        schema::migrate(con);
        // Seven files are scanned and six of them are broken; the good one shows that the counts
        // below are about the status and not about all rows.
        scanner::scan(con, {root});
    }
    ASSERT_EQ(count_broken(), 6);
    testsupport::TempDir elsewhere;
    const QString archive = elsewhere.file(QStringLiteral("b.zip"));
    // The backup now holds six rows marked broken for files that are about to leave the library.
    backup::make(archive);
    QString batch;
    {
        db::Connection con(db_file);
        const problems::MoveResult moved = problems::move_to_quarantine(
            con, broken, {}, settings, QStringLiteral("Broken"), false);
        ASSERT_EQ(moved.n, 6);
        batch = moved.batch;
    }
    ASSERT_EQ(count_broken(), 0);

    backup::stage_restore(archive);
    ASSERT_TRUE(backup::apply_pending(quarantine::carry_over)
                    .startsWith(QStringLiteral("Restored your backup from ")));
    // The restored database brought those six rows back. They must be gone again once the moves
    // are carried over, as the files are in Quarantine.
    EXPECT_EQ(count_broken(), 0);
    db::Connection con(db_file);
    // An empty list means that the index and the folder on disk agree.
    EXPECT_EQ(testsupport::index_vs_disk(con, root), QStringList());
    EXPECT_EQ(quarantine::listing(con).size(), 6u);
    // The same list of old paths is handed in again, like a second click on the same result. No
    // file is at those paths now, so none may be counted as moved.
    const problems::MoveResult again =
        problems::move_to_quarantine(con, broken, {}, settings, QStringLiteral("Broken"), false);
    EXPECT_EQ(again.n, 0);

    // The batch id comes from before the restore, so this works only if the batch was carried over
    // under the same id.
    EXPECT_EQ(journal::undo(con, batch).restored, 6);
    EXPECT_EQ(count_broken(), 6);
    EXPECT_EQ(testsupport::index_vs_disk(con, root), QStringList());
}

// ---- The restored database is the program's own ---------------------------------------------

// The schema of a database file: every index, table, trigger and view with its text.
std::vector<std::tuple<QString, QString, QString>> schema_of(const QString& db_file) {
    db::Connection con(db_file);
    // Names that start with "sqlite" belong to SQLite itself, such as the indexes it makes for
    // keys. Ordering by name lets two databases compare equal even if their tables were made in a
    // different order.
    auto st = con.prepare(QStringLiteral(
        "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite%' ORDER BY name"));
    std::vector<std::tuple<QString, QString, QString>> out;
    while (st.step()) out.emplace_back(st.text(0), st.text(1), st.text(2));
    return out;
}

QStringList column_of(const QString& db_file, const QString& sql) {
    db::Connection con(db_file);
    auto st = con.prepare(sql);
    QStringList out;
    while (st.step()) out.append(st.text(0));
    return out;
}

// A backup's database with rules of its own: a restore takes its rows into a database built by
// the schema history, so none of those rules comes along and the program works on it as on its
// own: songs can be added, the journal keeps its rows and its key.
TEST_F(RestoreTest, ARestoredDatabaseIsTheProgramsOwn) {
    // The extra SQL runs before the schema is built, so a table it makes is there first and keeps
    // its own rules. The text is captured by value because the returned function runs long after
    // this call is over.
    const auto with_songs = [](const QString& before) {
        return [before](db::Connection& con) {
            if (!before.isEmpty()) con.exec(before);
            schema::migrate(con);
            add_songs(con, 0, 3);
            // The id is set to 7 so that the next id shows whether the key survived: a working key
            // continues with 8.
            con.prepare(
                   QStringLiteral("INSERT INTO journal(id, batch, src, dst, state, at) "
                                  "VALUES (7, 'b1', 'D:\\K\\a.mp3', 'D:\\K\\b.mp3', 'done', 1)"))
                .run();
            con.commit();
        };
    };
    const struct {
        const char* what;
        std::function<void(db::Connection&)> make;
    } cases[] = {
        {"a rule on files",
         with_songs(QStringLiteral(
             "CREATE TABLE files(path TEXT PRIMARY KEY, root TEXT NOT NULL, folder TEXT NOT NULL, "
             "name TEXT NOT NULL, ext TEXT NOT NULL, size INTEGER NOT NULL, mtime REAL NOT NULL, "
             "artist TEXT DEFAULT '', title TEXT DEFAULT '', discid TEXT DEFAULT '', brand TEXT "
             "DEFAULT '', hash TEXT, status TEXT DEFAULT 'ok', reason TEXT DEFAULT '', seen "
             "INTEGER DEFAULT 0, CHECK (size < 3))"))},
        {"an index on a function this program has not",
         [&](db::Connection& con) {
             // The function is known to this connection alone, so a connection of the program
             // could not add a song while the index exists. It has to be marked deterministic, as
             // SQLite allows no other kind in an index.
             sqlite3_create_function(
                 con.handle(), "their_own", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                 [](sqlite3_context* ctx, int, sqlite3_value** v) {
                     sqlite3_result_value(ctx, v[0]);
                 },
                 nullptr, nullptr);
             // The order matters: the function must be registered and the table filled before the
             // index is made, which calls the function for each of the three songs.
             with_songs({})(con);
             con.exec(QStringLiteral("CREATE INDEX files_theirs ON files(their_own(path))"));
         }},
        {"a trigger that empties the journal",
         [&](db::Connection& con) {
             // The journal row has to be in before the trigger exists, since inserting it
             // afterwards would delete it at once.
             with_songs({})(con);
             con.exec(
                 QStringLiteral("CREATE TRIGGER forget AFTER INSERT ON journal BEGIN "
                                "DELETE FROM journal; END"));
         }},
        {"a journal without its key",
         with_songs(QStringLiteral(
             "CREATE TABLE journal(id INTEGER, batch TEXT NOT NULL, src TEXT NOT NULL, dst TEXT "
             "NOT NULL, state TEXT NOT NULL DEFAULT 'planned', at REAL NOT NULL, note TEXT "
             "DEFAULT '')"))},
        {"a view and a table of its own",
         [&](db::Connection& con) {
             with_songs({})(con);
             con.exec(
                 QStringLiteral("CREATE TABLE extra(x); CREATE VIEW songs AS SELECT * FROM "
                                "files"));
         }},
    };
    const testsupport::TempDir elsewhere;
    const QString own = elsewhere.file(QStringLiteral("own.db"));
    // Lets the program make an empty library database, whose schema is the measure for each
    // restored one.
    db::connect(own);
    const auto expected = schema_of(own);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use_new_data_folder();
        lay_out_current_data();
        stage(
            raw_zip({{"library.db", testsupport::database_bytes_made_by(elsewhere.path(), c.make)},
                     {"backup.json", kManifest}}));
        ASSERT_TRUE(backup::apply_pending().startsWith(QStringLiteral("Restored your backup")));

        const QString restored = data(QStringLiteral("library.db"));
        EXPECT_EQ(schema_of(restored), expected);
        EXPECT_EQ(column_of(restored, QStringLiteral("SELECT name FROM files ORDER BY name")),
                  (QStringList{"Song 0.mp3", "Song 1.mp3", "Song 2.mp3"}));
        db::Connection& con = db::connect(restored);
        // Starting at 3 gives both a path that is not taken and a size of 3, the first number that
        // CHECK (size < 3) turns down.
        add_songs(con, 3, 1);  // a size the file's own rule refused
        // No id is given, so SQLite picks the highest id plus one if the column is the integer
        // primary key. In a journal without its key the new row's id would be null.
        con.prepare(QStringLiteral("INSERT INTO journal(batch, src, dst, state, at) "
                                   "VALUES ('b2', 'x', 'y', 'planned', 2)"))
            .run();
        con.commit();
        EXPECT_EQ(column_of(restored, QStringLiteral("SELECT id FROM journal ORDER BY id")),
                  (QStringList{"7", "8"}));
        EXPECT_EQ(count_rows(restored), 4);
    }
}

// A database from before the schema history was kept (version 0, tables made on first use) has
// its rows taken in once their tables exist, and the later steps run over them: the one-time
// clean-up of macOS side files happens, and the loudness measured then by the averaged sides is
// dropped, to be measured again.
TEST_F(RestoreTest, AnOldDatabaseIsBroughtUpToDateOnTheWayIn) {
    const testsupport::TempDir elsewhere;
    const QByteArray old =
        testsupport::database_bytes_made_by(elsewhere.path(), [](db::Connection& con) {
            // Sets no user_version, so it stays at SQLite's default of 0. There is no journal or
            // meta table either; the restore has to supply what is missing.
            con.exec(QStringLiteral(
                "CREATE TABLE files (path TEXT PRIMARY KEY, root TEXT NOT NULL, folder TEXT NOT "
                "NULL, name TEXT NOT NULL, ext TEXT NOT NULL, size INTEGER NOT NULL, mtime REAL "
                "NOT NULL, artist TEXT DEFAULT '', title TEXT DEFAULT '', discid TEXT DEFAULT '', "
                "brand TEXT DEFAULT '', hash TEXT, status TEXT DEFAULT 'ok', reason TEXT DEFAULT "
                "'', seen INTEGER DEFAULT 0);"
                "INSERT INTO files(path, root, folder, name, ext, size, mtime) VALUES "
                "('D:\\K\\a.mp3', 'D:\\K', 'D:\\K', 'a.mp3', '.mp3', 1, 0), "
                "('D:\\K\\._a.mp3', 'D:\\K', 'D:\\K', '._a.mp3', '.mp3', 1, 0);"
                "CREATE TABLE loudness(path TEXT PRIMARY KEY, size INTEGER, mtime REAL, lufs REAL, "
                "peak REAL);"
                "INSERT INTO loudness VALUES ('D:\\K\\a.mp3', 1, 0, -14.5, 0.9);"));
        });
    stage(raw_zip({{"library.db", old}, {"backup.json", kManifest}}));
    ASSERT_TRUE(backup::apply_pending().startsWith(QStringLiteral("Restored your backup")));

    const QString restored = data(QStringLiteral("library.db"));
    // "._a.mp3" is the side file macOS writes for "a.mp3"; its row is dropped on the way in.
    EXPECT_EQ(column_of(restored, QStringLiteral("SELECT name FROM files")),
              QStringList{QStringLiteral("a.mp3")});
    EXPECT_EQ(column_of(restored, QStringLiteral("SELECT lufs FROM loudness")), QStringList{});
    // The version must be the newest one, or the next start would run the later steps over these
    // rows again.
    EXPECT_EQ(column_of(restored, QStringLiteral("PRAGMA user_version")),
              QStringList{QString::number(schema::latest())});
    // The old table has no such column, so the value was set while the row was taken in.
    EXPECT_EQ(column_of(restored, QStringLiteral("SELECT opened FROM files")),
              QStringList{QStringLiteral("1")});
}

// ---- Members checked as the program reads them --------------------------------------------

namespace checks {

// A depth of 2 gives {"a": [[]]}. The outer map adds one level to the depth asked for.
QByteArray nested(int depth) {
    return "{\"a\": " + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
}

}  // namespace checks

TEST_F(RestoreTest, AMemberTheProgramCouldNotReadIsRefusedAtStagingAndAtApply) {
    // Used only while the table of cases is being built. The loop replaces the root, and this
    // folder is gone from then on.
    const QString scratch = root_->path();
    const QString unsupported = QStringLiteral(
        "This backup holds \"My shorthand.txt\" packed with a method this program can't unpack.");
    // 2 << 20 is 2,097,152 spaces, twice the 1 MiB that a settings file may have.
    const QByteArray big(2 << 20, ' ');
    // One settings member is packed and claims 2 bytes with the checksum of "{}", so its size
    // looks harmless until it is unpacked. The claim of 0xF0000000 is about 3.75 GiB for a single
    // stored byte. The "notes" members show that files a restore passes over are still checked.
    const struct {
        const char* what;
        std::vector<RawMember> members;
        QString reason;  // the sentence both halves give
    } cases[] = {
        {"settings nested past the limit",
         {{"settings.json", checks::nested(100)}},
         QStringLiteral("The backup's settings file can't be read.")},
        {"settings that are not a map",
         {{"settings.json", "[1, 2]"}},
         QStringLiteral("The backup's settings file can't be read.")},
        {"settings larger than 1 MiB",
         {{"settings.json", "{\"a\": \"" + big + "\"}"}},
         QStringLiteral("This backup is damaged: its \"settings.json\" is larger than 1 MiB.")},
        {"settings that inflate past their recorded size",
         {RawMember{.name = "settings.json",
                    .data = "{\"a\": \"" + big + "\"}",
                    .deflated = true,
                    .crc = testsupport::crc32("{}"),
                    .claimed_size = 2}},
         QStringLiteral("damaged")},
        {"a method we cannot unpack",
         {RawMember{.name = "My shorthand.txt", .data = "pf = Pink Floyd", .method = 97}},
         unsupported},
        {"a files table without its columns",
         {{"library.db",
           testsupport::database_bytes_from_sql(scratch, QStringLiteral("CREATE TABLE files(x)"))}},
         QStringLiteral("The backup's library database doesn't fit this program (its table "
                        "\"files\" has no column \"path\").")},
        {"a journal without its note column",
         {{"library.db", testsupport::database_bytes_from_sql(
                             scratch, QStringLiteral("CREATE TABLE journal(id INTEGER PRIMARY KEY, "
                                                     "batch, src, dst, state, at)"))}},
         QStringLiteral("The backup's library database doesn't fit this program (its table "
                        "\"journal\" has no column \"note\").")},
        // Staged by hand, the archive is checked as staging checks it.
        {"a member claiming more than the archive can hold",
         {RawMember{.name = "Singer history/Friday.db", .data = "x", .claimed_size = 0xF0000000u}},
         QStringLiteral("This backup is damaged")},
        {"a member no restore writes claiming more than the archive can hold",
         {RawMember{.name = "notes.bin", .data = "x", .claimed_size = 0xF0000000u}},
         QStringLiteral("This backup is damaged")},
        {"a member no restore writes failing its check",
         {RawMember{.name = "notes.txt", .data = "notes", .bad_crc = true}},
         QStringLiteral("This backup is damaged")},
        {"meta as a view",
         {{"library.db",
           testsupport::database_bytes_from_sql(
               scratch, QStringLiteral("CREATE VIEW meta AS SELECT 'no_mac_sidecars' AS k, '1' AS "
                                       "v UNION SELECT 'one_slash_style', '1'"))}},
         QStringLiteral("library database")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use_new_data_folder();
        lay_out_current_data();
        // The cases are constant, so the manifest is added to a copy.
        std::vector<RawMember> members = c.members;
        members.push_back({"backup.json", kManifest});
        const QByteArray archive = raw_zip(members);
        // Written to the root, beside the data folder, so it does not appear in either of the
        // listings taken next.
        const QString picked = root_->write(QStringLiteral("picked.zip"), archive);
        const auto before = files_below(data());
        const auto data_before = data_files();

        // Catches the common base class, since the reason may come from the backup code or from
        // the ZIP reader.
        try {
            backup::stage_restore(picked);
            ADD_FAILURE() << "staged";
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(c.reason)) << e.what();
        }
        EXPECT_EQ(files_below(data()), before);  // not staged, nothing left behind

        // The same bytes again, now without passing through staging. The start must refuse them
        // with the same reason.
        stage(archive);
        const QString message = backup::apply_pending();
        EXPECT_TRUE(message.startsWith(kFailPrefix) && message.endsWith(kFailSuffix))
            << message.toStdString();
        EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
        EXPECT_EQ(data_files(), data_before);
    }
}

TEST_F(RestoreTest, AFullDiskSaysSoAndChangesNothing) {
    lay_out_current_data();
    const QByteArray archive = raw_zip({{"settings.json", "{\"theme\": \"restored\"}"},
                                        {"library.db", database_bytes(root_->path(), 3)},
                                        {"backup.json", kManifest}});
    const QString picked = root_->write(QStringLiteral("picked.zip"), archive);
    // One sentence for each way of running out, so the user is told which drive to clear and not
    // which internal file could not be written.
    const QString no_space =
        QStringLiteral("There isn't enough free space on the drive that holds \"%1\".").arg(data());
    // Taken once for all cases: a failed restore leaves the data files as they were, and the
    // archive's own names are not in the listing.
    const auto before = data_files();
    const struct {
        const char* what;
        std::function<void()> fault;
    } cases[] = {
        {"unpacking",
         [] { fsops::inject(fsops::Op::Write, QStringLiteral("library.db.check"), ENOSPC); }},
        {"flushing",
         [] { fsops::inject(fsops::Op::Flush, QStringLiteral("settings.json.part"), ENOSPC); }},
        {"the record", [] { fsops::inject(fsops::Op::Write, backup::PROGRESS, ENOSPC, 3); }},
        {"no room for the members", [] { backup::set_free_space_for_tests(1000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Staged anew for each case, because a failed restore sets the archive aside.
        stage(archive);
        c.fault();
        const QString message = backup::apply_pending();
        fsops::clear_faults();
        // A case sets either a disk fault or the pretended free space, so both are put back.
        backup::set_free_space_for_tests(-1);
        EXPECT_EQ(message, kFailPrefix + no_space + kFailSuffix);
        EXPECT_EQ(data_files(), before);
    }

    // Staging says the same before anything is copied.
    backup::set_free_space_for_tests(1000);
    try {
        backup::stage_restore(picked);
        ADD_FAILURE() << "staged";
    } catch (const backup::Error& e) {
        EXPECT_EQ(e.text(), no_space);
    }
    backup::set_free_space_for_tests(-1);
    // Here the free space check passes and the disk fills up during the copy itself. The same
    // sentence is expected, and no partial copy may be left for the next start to pick up.
    fsops::inject(fsops::Op::Copy, backup::PENDING, ENOSPC);
    try {
        backup::stage_restore(picked);
        ADD_FAILURE() << "staged";
    } catch (const backup::Error& e) {
        EXPECT_EQ(e.text(), no_space);
    }
    EXPECT_FALSE(has(backup::PENDING));
}

TEST(PlainLine, OutsideTextBecomesOneShortPlainLine) {
    // Line breaks, tabs and invisible marks are removed with no space put in their place, while
    // markup is left as ordinary text. Up to 80 characters stay as they are; from 81 on, the first
    // 77 are kept and "..." brings it back to 80. The microphone takes two QChars, so 80 of them
    // are 160 QChars and still fit. Half of such a pair on its own is dropped.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("2024-05-01 10:00"), QStringLiteral("2024-05-01 10:00")},
        {QStringLiteral("2024\n05\r01\t<b>x</b>"), QStringLiteral("20240501<b>x</b>")},
        // Direction overrides and isolates, a zero-width joiner, line and paragraph separators.
        {QString::fromUtf8("a\u202Eb\u2066c\u200Dd\u2028e\u2029f\u200Fg"),
         QStringLiteral("abcdefg")},
        {QString(81, QLatin1Char('x')), QString(77, QLatin1Char('x')) + QStringLiteral("...")},
        {QString(80, QLatin1Char('x')), QString(80, QLatin1Char('x'))},
        // A character beyond 16 bits counts once and is never cut in half.
        {QString::fromUtf8("\U0001F3A4").repeated(80),
         QString::fromUtf8("\U0001F3A4").repeated(80)},
        {QString::fromUtf8("\U0001F3A4").repeated(81),
         QString::fromUtf8("\U0001F3A4").repeated(77) + QStringLiteral("...")},
        {QString(QChar(0xD800)) + QStringLiteral("x"), QStringLiteral("x")},
    };
    for (const auto& c : cases) EXPECT_EQ(backup::plain_line(c.in), c.out) << c.in.toStdString();
}

TEST_F(RestoreTest, TheMessageShowsTheManifestTimeAsOnePlainLine) {
    stage(raw_zip({{"settings.json", "{}"},
                   {"backup.json",
                    "{\"made\": \"2024-05-01\\n\\u202e10:00" + QByteArray(200, 'x') + "\"}"}}));
    const QString message = backup::apply_pending();
    // With the line break and the direction mark gone, "2024-05-0110:00" is 15 characters. The 77
    // that are kept leave room for 62 of the x's, then come the three dots and the full stop that
    // ends the sentence.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Restored your backup from 2024-05-0110:00") +
                                   QString(62, QLatin1Char('x')) + QStringLiteral(".... Your")))
        << message.toStdString();
}

// ---- Many members ----------------------------------------------------------------------------

// A backup whose singer-history copies run into the thousands is restored in seconds: the
// restore's record is written a phase at a time, not once per member.
TEST_F(RestoreTest, ABackupOfManySmallMembersIsRestoredInSeconds) {
    // Memory takes the cost of real disk flushes out of the timing, so what is measured is the
    // work done for each member.
    use_new_data_folder(/*in_memory=*/true);
    constexpr int kMembers = 4000;
    std::vector<RawMember> members;
    for (int i = 0; i < kMembers; ++i) {
        members.push_back({"Singer history/Show " + QByteArray::number(i) + ".db",
                           "show " + QByteArray::number(i)});
    }
    members.push_back({"backup.json", kManifest});
    stage(raw_zip(members));
    // One of the 4,000 names exists already, so the run includes a file that has to be kept.
    put(QStringLiteral("Singer history/Show 7.db"), "current show 7");

    QElapsedTimer clock;
    clock.start();
    const QString message = backup::apply_pending();
    const qint64 took = clock.elapsed();
    ASSERT_TRUE(message.startsWith(QStringLiteral("Restored your backup")))
        << message.toStdString();
    // 20 seconds for 4,000 members is 5 ms each, loose enough for a slow machine.
    EXPECT_LT(took, 20000) << "ms for " << kMembers << " members";
    // The replaced file must not be counted twice, and no part file may remain, or the number
    // would be above 4,000.
    EXPECT_EQ(QDir(data(QStringLiteral("Singer history"))).entryList(QDir::Files).size(), kMembers);
    EXPECT_EQ(read(QStringLiteral("Singer history/Show 3999.db")), "show 3999");
    EXPECT_EQ(read(keep_folders().value(0) + QStringLiteral("/Singer history/Show 7.db")),
              "current show 7");
}

// An archive with more members than a backup of ours ever holds is refused at staging, and at
// the start that finds it staged, in a sentence that says why.
TEST_F(RestoreTest, AnArchiveOfTooManyMembersIsRefusedWithASentence) {
    std::vector<RawMember> members;
    // These 10,001 and the manifest make the 10,002 named in the message. The names are not ones a
    // restore writes, but they count towards the limit all the same.
    for (int i = 0; i < 10001; ++i) members.push_back({"x" + QByteArray::number(i), "x"});
    members.push_back({"backup.json", kManifest});
    const QByteArray archive = raw_zip(members);
    const QString picked = root_->write(QStringLiteral("picked.zip"), archive);
    const QString why = QStringLiteral(
        "This backup holds 10,002 files, more than the 10,000 a backup of this program can hold, "
        "so it can't be restored.");
    try {
        backup::stage_restore(picked);
        ADD_FAILURE() << "staged";
    } catch (const backup::Error& e) {
        EXPECT_EQ(e.text(), why);
    }
    EXPECT_FALSE(has(backup::PENDING));

    stage(archive);
    // The whole message is compared, which shows that the archive is turned down for its number of
    // members and for nothing else.
    EXPECT_EQ(backup::apply_pending(), kFailPrefix + why + kFailSuffix);
}

// ---- A crash at any step ------------------------------------------------------------------

TEST_F(RestoreTest, ACrashAtAnyStepLosesNothingAndTheNextStartFinishes) {
    const QByteArray restored_db = database_bytes(root_->path(), 7);
    const QByteArray archive = raw_zip({{"library.db", restored_db},
                                        {"settings.json", "{\"theme\": \"restored\"}"},
                                        {"Singer history/Friday.db", "restored friday"},
                                        {"backup.json", kManifest}});
    // The user's database has committed rows still in its log: 40 rows, 25 of them only there.
    QByteArray live_db;
    QByteArray live_wal;
    {
        const QString made = root_->file(QStringLiteral("live.db"));
        {
            db::Connection writer(made);
            writer.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            schema::migrate(writer);
            add_songs(writer, 0, 15);
            writer.commit();
            // Copies the first 15 rows into the database file and empties the log. With automatic
            // checkpoints then turned off, the next 25 rows stay in the log alone.
            writer.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            db::Connection holder(made);  // keeps the log from being folded in at close
            holder.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
            writer.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
            add_songs(writer, 15, 25);
            writer.commit();
            // Read while both connections are open. SQLite folds the log into the database when
            // the last one closes, and there would be no log left to test with.
            live_db = root_->read(QStringLiteral("live.db"));
            live_wal = root_->read(QStringLiteral("live.db-wal"));
        }
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(made + QLatin1String(suffix));
    }
    ASSERT_GT(live_wal.size(), 0);
    // The "-shm" file is not laid out, as SQLite builds it again from the log.
    const auto lay_out = [&] {
        put(QStringLiteral("library.db"), live_db);
        put(QStringLiteral("library.db-wal"), live_wal);
        put(QStringLiteral("settings.json"), "{\"theme\": \"current\"}");
        put(QStringLiteral("Singer history/Friday.db"), "current friday");
        put(QStringLiteral("log.txt"), "log");
        stage(archive);
    };
    lay_out();
    // Checks the starting state itself: 40 rows are found only if the log is read along with the
    // file. Opening it may change the files, so the loop begins each time with new ones.
    ASSERT_EQ(count_rows(data(QStringLiteral("library.db"))), 40);

    bool finished = false;
    // Each round crashes one step later than the one before, until a run gets through without
    // reaching its crash. The bound of 400 stops the loop if that does not happen, and the check
    // after the loop then fails.
    for (int step = 1; !finished && step < 400; ++step) {
        SCOPED_TRACE(step);
        use_new_data_folder(/*in_memory=*/true);  // dozens of starts, each flushing
        lay_out();

        // The simulated crash arrives as an exception, and the folder stays as it was at that step
        // for the next call to find.
        fsops::kill_at(step);
        try {
            backup::apply_pending();
            finished = true;  // no step left to crash at
        } catch (const fsops::Killed&) {
        }
        // The second run stands for a new start of the program, so it must not be cut short too.
        fsops::clear_faults();

        // The next start.
        const QString message = finished ? QString() : backup::apply_pending();
        // Part of a start as well: what the interrupted run left behind may be cleared here and
        // not by the restore, so the listing is compared only afterwards.
        startup::remove_stale_temporaries(data(), root_->file(QStringLiteral("tmp")));
        if (finished) continue;
        ASSERT_TRUE(message.startsWith(
            QStringLiteral("Restored your backup from 2024-05-01 10:00. Your previous data is kept "
                           "in \"Before restore ")))
            << message.toStdString();
        // Takes the text between the first and the second quotation mark, which is the name of the
        // keep folder.
        const QString keep = message.section(QLatin1Char('"'), 1, 1);

        // Every original byte is in the folder the message names; the restored files are in
        // place, and nothing of the restore's own is left.
        EXPECT_EQ(count_rows(data(keep + QStringLiteral("/library.db"))), 40);
        EXPECT_EQ(read(keep + QStringLiteral("/settings.json")), "{\"theme\": \"current\"}");
        EXPECT_EQ(read(keep + QStringLiteral("/Singer history/Friday.db")), "current friday");
        // The resumed restore must go on with the folder of the interrupted one. A second folder
        // would split the user's previous data between two places.
        EXPECT_EQ(keep_folders(), QStringList{keep});
        EXPECT_EQ(count_rows(data(QStringLiteral("library.db"))), 7);
        // The database's bytes are taken from the folder itself, since its rows were counted just
        // above. What the map adds is that no log, part or check file is beside it.
        std::map<QString, QByteArray> expected = {
            {QStringLiteral("library.db"), read(QStringLiteral("library.db"))},
            {QStringLiteral("settings.json"), "{\"theme\": \"restored\"}"},
            {QStringLiteral("Singer history/Friday.db"), "restored friday"},
            {QStringLiteral("log.txt"), "log"},
        };
        EXPECT_EQ(data_files(), expected);
        EXPECT_FALSE(has(backup::PENDING));
        EXPECT_FALSE(has(backup::PROGRESS));
        // An empty notice means that the program opens the restored library with nothing to tell
        // the user.
        EXPECT_EQ(startup::open_library(data(QStringLiteral("library.db"))).notice, QString());
    }
    EXPECT_TRUE(finished);
}

}  // namespace
