/*
 * Runs backup::make, read_manifest and auto_backup on real files in temporary folders and reads
 * the resulting archives back. The base fixture redirects the data and program folders through
 * config, so a test seeds files there, makes a backup and compares the members. Disk failures are
 * provoked with fsops::inject, which picks an operation and a file name, and TearDown clears them
 * again. The derived fixture adds helpers for dated files, because the automatic backups are
 * judged by name and modification time.
 */
#include "core/library/backup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/zipfile.h"
#include "core/library/db.h"
#include "support/scoped_env.h"
#include "support/small_drive.h"
#include "support/tempdir.h"
#include "support/zip_helpers.h"
#include "version.h"

namespace {

using config::Json;

using testsupport::member_bytes;
using testsupport::member_names;

// Keeps the order in which the object iterates, so comparing the result with a vector checks the
// order of the keys as well as their presence.
std::vector<std::string> keys_of(const Json& map) {
    std::vector<std::string> keys;
    for (const auto& item : map.items()) keys.push_back(item.key());
    return keys;
}

// setFileTime needs an open file, and ReadWrite opens it without truncating. A failed ASSERT_TRUE
// returns from this helper but not from its caller: the test goes on with the failure recorded.
void set_mtime(const QString& path, const QDateTime& when) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// Snapshots this process left in the temporary folder.
QStringList leftover_snapshots() {
    // The process id in the pattern keeps snapshots of other test processes running at the same
    // time out of the result.
    return QDir(QDir::tempPath())
        .entryList({QStringLiteral("orvale-backup-%1-*").arg(QCoreApplication::applicationPid())},
                   QDir::Files);
}

// Opens a connection of its own, so the count shows what another reader of that file would see.
// count(*) gives a row even for an empty table, so step() has to report one.
std::int64_t count_rows(const QString& db_file) {
    db::Connection con(db_file);
    auto st = con.prepare(QStringLiteral("SELECT count(*) FROM t"));
    EXPECT_TRUE(st.step());
    return st.int64(0);
}

class BackupTest : public ::testing::Test {
protected:
    // The backup functions take no folder arguments for their sources, so both redirects must be
    // in place before the first call into backup.
    void SetUp() override {
        config::override_data_dir(data_.path());
        config::override_app_dir(program_.path());  // the "Singer history" beside the program
    }
    // Runs after a failed assertion too, so neither an injected fault nor the program folder
    // redirect carries over into the next test.
    void TearDown() override {
        fsops::clear_faults();
        config::override_app_dir({});
    }

    // A library database whose last rows are committed but still only in its write-ahead log;
    // `con` stays open so nothing is checkpointed.
    std::unique_ptr<db::Connection> library_with_wal() {
        auto con = std::make_unique<db::Connection>(data_.file(QStringLiteral("library.db")));
        // With automatic checkpoints off, the three inserts stay in library.db-wal. Closing the
        // last connection to a WAL database normally moves the log into the main file, so a caller
        // that needs the log must hold the returned pointer across the backup.
        con->exec(
            QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);"));
        // Checks the premise: with an empty log, a backup that copied just the main file would
        // pass the tests as well.
        EXPECT_GT(QFileInfo(data_.file(QStringLiteral("library.db-wal"))).size(), 0);
        return con;
    }

    testsupport::TempDir data_;     // the data folder
    testsupport::TempDir out_;      // where the user saves backups
    testsupport::TempDir program_;  // the program's own folder
};

TEST_F(BackupTest, EmptyDataFolderGivesOnlyTheManifest) {
    const QString target = out_.file(QStringLiteral("b.zip"));
    const Json manifest = backup::make(target);

    EXPECT_EQ(member_names(target), QStringList{QStringLiteral("backup.json")});
    EXPECT_EQ(keys_of(manifest),
              (std::vector<std::string>{"app", "version", "made", "computer", "files"}));
    EXPECT_EQ(manifest["app"], "Velmora Library");
    EXPECT_EQ(manifest["version"], version::VERSION);
    // is_array() rules out null, for which empty() would also be true. A backup without files must
    // still carry a list.
    EXPECT_TRUE(manifest["files"].is_array());
    EXPECT_TRUE(manifest["files"].empty());
    // The format has no seconds, so a time written at 10:00:59 reads back as 10:00:00. The limit
    // of 120 seconds below leaves room for that and for a slow run.
    const QDateTime made =
        QDateTime::fromString(QString::fromStdString(manifest["made"].get<std::string>()),
                              QStringLiteral("yyyy-MM-dd HH:mm"));
    // Must stop the test here: secsTo() gives 0 for an invalid date, which would pass the next
    // check.
    ASSERT_TRUE(made.isValid());
    EXPECT_LE(std::abs(made.secsTo(QDateTime::currentDateTime())), 120);

    // Written exactly as returned, in the settings file format.
    const std::string expected = manifest.dump(2, ' ', true);
    // The dump asks for two-space indentation and ASCII-only output, so comparing bytes pins the
    // layout of the member and not just its values.
    EXPECT_EQ(member_bytes(target, QStringLiteral("backup.json")),
              QByteArray(expected.data(), static_cast<qsizetype>(expected.size())));
    EXPECT_FALSE(out_.exists(QStringLiteral("b.zip.part")));
}

// Seeds files that belong in a backup among others that don't: four are expected in a fixed order,
// while the log, the notes, the old backup and the staged restore stay out.
TEST_F(BackupTest, HoldsEveryDataFileWithTheManifestLast) {
    const auto open_con = library_with_wal();
    data_.write(QStringLiteral("settings.json"), "{\n  \"theme\": \"caf\\u00e9\"\n}");
    data_.write(QStringLiteral("My shorthand.txt"), "pf = Pink Floyd\r\n");
    // The extension counts in any case here, and the member keeps the spelling of the file:
    // Show.DB, not Show.db.
    data_.write(QStringLiteral("Singer history/Show.DB"), "show");
    data_.write(QStringLiteral("Singer history/notes.txt"), "not a database");
    // Containing ".db" is not enough; the name has to end with it.
    data_.write(QStringLiteral("Singer history/Show.db-wal"), "log");
    data_.write(QStringLiteral("log.txt"), "log");
    data_.write(QStringLiteral("Backups/Auto backup 2024-05-01.zip"), "old");
    data_.write(QStringLiteral("restore-pending.zip"), "staged");

    const QString target = out_.file(QStringLiteral("full.zip"));
    const Json manifest = backup::make(target);

    const QStringList expected = {QStringLiteral("library.db"), QStringLiteral("settings.json"),
                                  QStringLiteral("My shorthand.txt"),
                                  QStringLiteral("Singer history/Show.DB")};
    // The manifest is the last member but does not list itself, so the archive holds five names
    // and "files" holds four.
    EXPECT_EQ(member_names(target), expected + QStringList{QStringLiteral("backup.json")});
    QStringList listed;
    for (const auto& f : manifest["files"])
        listed.append(QString::fromStdString(f.get<std::string>()));
    EXPECT_EQ(listed, expected);

    EXPECT_EQ(member_bytes(target, QStringLiteral("settings.json")),
              data_.read(QStringLiteral("settings.json")));
    EXPECT_EQ(member_bytes(target, QStringLiteral("My shorthand.txt")), "pf = Pink Floyd\r\n");
    EXPECT_EQ(member_bytes(target, QStringLiteral("Singer history/Show.DB")), "show");

    // The snapshot holds the rows that were still only in the write-ahead log.
    const QString copy =
        out_.write(QStringLiteral("copy.db"), member_bytes(target, QStringLiteral("library.db")));
    // copy.db has no log beside it, so all three rows must be in the extracted file itself.
    EXPECT_EQ(count_rows(copy), 3);
    EXPECT_TRUE(leftover_snapshots().isEmpty());
}

TEST_F(BackupTest, DataFolderCopyWinsOverTheOneBesideTheProgram) {
    // The list must hold both folders, or the rest of the test would say nothing about which one
    // wins.
    const QStringList dirs = config::singer_history_dirs();
    ASSERT_EQ(dirs.size(), 2);
    program_.write(QStringLiteral("Singer history/both.db"), "beside");
    program_.write(QStringLiteral("Singer history/only.db"), "only beside");
    data_.write(QStringLiteral("Singer history/both.db"), "data folder");

    const QString target = out_.file(QStringLiteral("b.zip"));
    backup::make(target);

    const QStringList names = member_names(target);
    // A zip may hold two members of one name, so the count is checked before the contents.
    EXPECT_EQ(names.count(QStringLiteral("Singer history/both.db")), 1);
    EXPECT_EQ(member_bytes(target, QStringLiteral("Singer history/both.db")), "data folder");
    EXPECT_EQ(member_bytes(target, QStringLiteral("Singer history/only.db")), "only beside");
    EXPECT_EQ(names.last(), QStringLiteral("backup.json"));
}

// Neither old file is a zip. Reading the member names back therefore works only if the target was
// replaced whole and the stale working file was not built upon.
TEST_F(BackupTest, ReplacesTheTargetAndAStaleWorkingFile) {
    const QString target = out_.write(QStringLiteral("b.zip"), "an older backup");
    out_.write(QStringLiteral("b.zip.part"), "left over from a failed run");
    data_.write(QStringLiteral("settings.json"), "{}");

    backup::make(target);
    EXPECT_EQ(member_names(target),
              (QStringList{QStringLiteral("settings.json"), QStringLiteral("backup.json")}));
    EXPECT_FALSE(out_.exists(QStringLiteral("b.zip.part")));
}

// The snapshot is taken through the database, so 4,096 bytes without a database header make it
// fail. The error arrives as db::Error, and the older backup must still be in place.
TEST_F(BackupTest, FailureLeavesTheTargetAndNoSnapshot) {
    const QString target = out_.write(QStringLiteral("b.zip"), "an older backup");
    data_.write(QStringLiteral("library.db"), QByteArray(4096, 'x'));  // not a database

    EXPECT_THROW(backup::make(target), db::Error);
    EXPECT_EQ(out_.read(QStringLiteral("b.zip")), "an older backup");
    EXPECT_TRUE(leftover_snapshots().isEmpty());
}

TEST_F(BackupTest, AFullDiskSaysSoInPlainWords) {
    const auto open_con = library_with_wal();
    const QString target = out_.write(QStringLiteral("b.zip"), "an older backup");
    // The archive grows under the .part name, so this is where a full disk strikes. The target is
    // untouched until the finished file takes its place.
    fsops::inject(fsops::Op::Write, QStringLiteral("b.zip.part"), ENOSPC);
    // Uses try and catch instead of EXPECT_THROW because the text matters. An exception of another
    // type leaves the test body and fails it as well.
    try {
        backup::make(target);
        ADD_FAILURE() << "no error";
    } catch (const backup::Error& e) {
        EXPECT_EQ(e.text(),
                  QStringLiteral("There isn't enough free space on the drive that holds \"%1\".")
                      .arg(out_.path()));
    }
    EXPECT_EQ(out_.read(QStringLiteral("b.zip")), "an older backup");
    EXPECT_TRUE(leftover_snapshots().isEmpty());
}

// The database snapshot is made in the temporary folder: when that drive is the full one, the
// sentence names it, not the backup's own drive that has room.
TEST_F(BackupTest, AFullTemporaryDriveIsTheOneNamed) {
    // Declared before the drive and so destroyed after it, which keeps the folder around the mount
    // point in place as long as the drive object lives.
    testsupport::TempDir mount_base;
    const QString temp = mount_base.file(QStringLiteral("temp"));
    testsupport::SmallDrive drive(temp, 256);
    // Not every machine lets a test mount a drive; the test is then skipped with the reason
    // instead of failing.
    if (!drive.mounted()) GTEST_SKIP() << testsupport::SmallDrive::why_not();
    const auto open_con = library_with_wal();
    // The library is set up in the data folder first. The drive is filled and TMPDIR turned to it
    // afterwards, so the shortage meets the backup and not the preparation.
    drive.fill();
    // QDir::tempPath() follows TMPDIR on Unix, which steers the snapshot onto the full drive while
    // the target folder still has room.
    const testsupport::ScopedEnv tmpdir("TMPDIR", temp.toUtf8());
    const QString target = out_.file(QStringLiteral("b.zip"));
    try {
        backup::make(target);
        ADD_FAILURE() << "no error";
    } catch (const backup::Error& e) {
        EXPECT_EQ(e.text(),
                  QStringLiteral("There isn't enough free space on the drive that holds \"%1\".")
                      .arg(temp));
    }
    EXPECT_FALSE(out_.exists(QStringLiteral("b.zip")));
}

TEST_F(BackupTest, MissingTargetFolderFailsBeforeAnythingIsWritten) {
    // The returned connection is a temporary, so the database is closed again at the end of this
    // statement. The library file stays and gives the backup something to snapshot.
    library_with_wal();
    const QString target = out_.file(QStringLiteral("no such folder/b.zip"));
    // The type of the exception is left open. What counts is what remains: no folder made for the
    // target, nothing else in the output folder and no snapshot.
    EXPECT_ANY_THROW(backup::make(target));
    EXPECT_FALSE(out_.exists(QStringLiteral("no such folder")));
    EXPECT_TRUE(QDir(out_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_TRUE(leftover_snapshots().isEmpty());
}

TEST_F(BackupTest, AnArchiveThatDoesNotReadBackIsDeletedAndNeverReplacesTheTarget) {
    const auto open_con = library_with_wal();
    const QString target = out_.write(QStringLiteral("b.zip"), "an older backup");
    // The fault is on reading, so the archive is written without trouble and fails when it is read
    // back, before it may replace the target.
    fsops::inject(fsops::Op::Read, QStringLiteral("b.zip.part"), EIO);
    try {
        backup::make(target);
        ADD_FAILURE() << "no error";
    } catch (const backup::Error& e) {
        EXPECT_EQ(e.text(), QStringLiteral("the backup didn't check out"));
    }
    EXPECT_EQ(out_.read(QStringLiteral("b.zip")), "an older backup");
    EXPECT_FALSE(out_.exists(QStringLiteral("b.zip.part")));
    EXPECT_TRUE(leftover_snapshots().isEmpty());
}

// Both snapshots carry the same process id, so their names have to differ in some other part. A
// shared name would let one run overwrite or delete the other's file.
TEST_F(BackupTest, TwoBackupsAtTheSameMomentEachGetAWholeSnapshot) {
    const auto open_con = library_with_wal();
    const QString a = out_.file(QStringLiteral("a.zip"));
    const QString b = out_.file(QStringLiteral("b.zip"));
    // An exception that leaves a thread's function ends the whole process, so it is caught here
    // and recorded as a test failure.
    const auto make = [](const QString& zip) {
        try {
            backup::make(zip);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    };
    std::thread first(make, a);
    std::thread second(make, b);
    first.join();
    second.join();
    for (const QString& zip : {a, b}) {
        const QString copy =
            out_.write(QStringLiteral("copy.db"), member_bytes(zip, QStringLiteral("library.db")));
        EXPECT_EQ(count_rows(copy), 3);
        // Removed so that the second round counts rows in a file made from its own archive.
        QFile::remove(copy);
    }
    EXPECT_TRUE(leftover_snapshots().isEmpty());
}

// ---- read_manifest ----------------------------------------------------------------------------

QString write_zip(const QString& path, const std::vector<std::pair<QString, QByteArray>>& members) {
    // Names and bytes go in as given and in that order, so tests can build archives that
    // backup::make would not. The writer is closed before the path is returned, because the caller
    // opens the finished zip at once.
    zipfile::Writer writer(path);
    for (const auto& [name, bytes] : members) writer.add_bytes(name, bytes);
    writer.close();
    return path;
}

// Two keys are enough here: the member is handed back as parsed, without insisting on the other
// fields that make writes.
TEST_F(BackupTest, ReadManifestGivesTheParsedMember) {
    const QString zip = write_zip(
        out_.file(QStringLiteral("m.zip")),
        {{QStringLiteral("backup.json"), R"({"made": "2024-05-01 10:00", "computer": "HOST"})"}});
    const Json manifest = backup::read_manifest(zip);
    EXPECT_EQ(manifest["made"], "2024-05-01 10:00");
    EXPECT_EQ(manifest["computer"], "HOST");
}

TEST_F(BackupTest, ReadManifestRefusesWhatIsNotOneOfOurs) {
    const QString not_ours = QStringLiteral("This isn't a Velmora Library backup.");
    const QString damaged = QStringLiteral("This backup is damaged.");
    const QString unreadable = QStringLiteral("The backup's description can't be read.");
    // The brackets balance, so this is well-formed JSON and can be refused for its depth alone.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    struct Case {
        const char* what;
        std::vector<std::pair<QString, QByteArray>> members;
        QString message;
    };
    // Three kinds of refusal: no member named exactly backup.json at the top level, a member that
    // is too big or too deep, and one that won't parse. The big one is valid JSON of 2,097,154
    // bytes, two brackets around 2,097,152 spaces, so its size is the only thing against it.
    const std::vector<Case> cases = {
        {"manifest only inside a folder",
         {{QStringLiteral("data/backup.json"), "{}"}, {QStringLiteral("library.db"), "x"}},
         not_ours},
        {"manifest name in another case", {{QStringLiteral("Backup.json"), "{}"}}, not_ours},
        {"manifest larger than ours ever are",
         {{QStringLiteral("backup.json"), "[" + QByteArray(2 << 20, ' ') + "]"}},
         damaged},
        {"manifest nested deeper than ours ever are",
         {{QStringLiteral("backup.json"), QByteArray::fromStdString(deep)}},
         damaged},
        // Never the JSON reader's own text ("[json.exception.parse_error.101] ...").
        {"manifest cut short", {{QStringLiteral("backup.json"), "{\"made\": "}}, unreadable},
        {"manifest not UTF-8",
         {{QStringLiteral("backup.json"), "{\"made\": \"\xff\"}"}},
         unreadable},
        {"manifest of plain text", {{QStringLiteral("backup.json"), "made today"}}, unreadable},
    };
    for (const Case& c : cases) {
        const QString zip = write_zip(out_.file(QStringLiteral("bad.zip")), c.members);
        try {
            backup::read_manifest(zip);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const backup::Error& e) {
            EXPECT_EQ(e.text(), c.message) << c.what;
        }
    }
}

// A missing file and a file that is no zip both fail before a manifest can be looked for, so the
// zip reader's own error reaches the caller.
TEST_F(BackupTest, ReadManifestPassesOnReaderErrors) {
    EXPECT_THROW(backup::read_manifest(out_.file(QStringLiteral("missing.zip"))), zipfile::Error);
    EXPECT_THROW(backup::read_manifest(out_.write(QStringLiteral("text.zip"), "just text")),
                 zipfile::Error);
}

// ---- auto_backup ------------------------------------------------------------------------------

class AutoBackupTest : public BackupTest {
protected:
    QString dir() const { return backup::auto_dir(); }
    // The file stays empty, as its name and time are what the tests depend on. The time is set
    // after closing, since creating the file stamps it with the present. A negative days_old gives
    // a time in the future.
    QString put(const QString& name, int days_old) {
        QDir().mkpath(dir());
        const QString path = dir() + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        set_mtime(path, QDateTime::currentDateTime().addDays(-days_old));
        return path;
    }
    // Sorted by name, so expected lists must be in the same order.
    QStringList listing() const {
        return QDir(dir()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Built from the local date. The year-month-day form makes the order of names the order of
    // dates, which choosing the newest by name relies on.
    static QString today_name() {
        return QStringLiteral("Auto backup %1.zip")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd")));
    }
};

TEST_F(AutoBackupTest, AutoDirIsBackupsInTheDataFolderAndNotCreated) {
    EXPECT_EQ(QDir::cleanPath(backup::auto_dir()),
              QDir::cleanPath(data_.file(QStringLiteral("Backups"))));
    EXPECT_FALSE(data_.exists(QStringLiteral("Backups")));
}

// With no Backups folder there is no earlier backup to wait for; the folder is made along the way.
TEST_F(AutoBackupTest, FirstBackupIsMadeAtOnce) {
    const auto made = backup::auto_backup();
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(QDir::cleanPath(*made), QDir::cleanPath(dir() + QLatin1Char('/') + today_name()));
    EXPECT_EQ(member_names(*made).last(), QStringLiteral("backup.json"));
}

TEST_F(AutoBackupTest, DueOnlyWhenTheNewestByNameIsOldEnough) {
    struct Case {
        const char* what;
        int newest_days_old;  // negative: dated in the future
        bool due;
    };
    const Case cases[] = {
        {"six days old", 6, false},
        {"eight days old", 8, true},
        {"modified in the future", -3, true},
    };
    for (const Case& c : cases) {
        // A round that made a backup leaves today's file behind, which would be the newest by name
        // in the next round.
        QDir(dir()).removeRecursively();
        // Six of them, more than kept; the newest by name is not the newest by time.
        for (int day = 1; day <= 5; ++day)
            put(QStringLiteral("Auto backup 2020-01-0%1.zip").arg(day), 0);
        // The other five are modified now, so going by the newest time would make no case due. By
        // name this file decides: 6 days is too recent, 8 is old enough, and 3 days ahead counts
        // as due instead of holding backups off.
        put(QStringLiteral("Auto backup 2020-01-09.zip"), c.newest_days_old);

        const auto made = backup::auto_backup();
        EXPECT_EQ(made.has_value(), c.due) << c.what;
        // When nothing is due, nothing is pruned either: all six stay, although a run that makes a
        // backup keeps four.
        if (!c.due) {
            EXPECT_EQ(listing().size(), 6) << c.what;
        }
    }
}

TEST_F(AutoBackupTest, KeepsTheNewestByNameAndIgnoresOtherNames) {
    for (int day = 1; day <= 5; ++day)
        put(QStringLiteral("Auto backup 2020-01-0%1.zip").arg(day), 30);
    // Unfinished archives of stopped runs are cleared with the old backups.
    for (const char* unfinished :
         {"Auto backup 2000-01-01.zip.part", "Auto backup 2020-01-05.zip.part.Ab12_z"})
        put(QString::fromUtf8(unfinished), 400);
    // Near misses count as the user's own files: a .part suffix that doesn't fit, another case in
    // the name or extension, a free name. They stay even at 400 days old.
    const QStringList others = {QStringLiteral("Auto backup 2000-01-01.zip.part.too-long"),
                                QStringLiteral("auto backup 2000-01-01.zip"),
                                QStringLiteral("Auto backup 2000-01-01.ZIP"),
                                QStringLiteral("My own 2000.zip")};
    for (const QString& name : others) put(name, 400);

    // Five dated backups and today's make six. Four are kept, so 2020-01-01 and 2020-01-02 go.
    const auto made = backup::auto_backup();
    ASSERT_TRUE(made.has_value());
    QStringList expected = {QStringLiteral("Auto backup 2020-01-03.zip"),
                            QStringLiteral("Auto backup 2020-01-04.zip"),
                            QStringLiteral("Auto backup 2020-01-05.zip"), today_name()};
    expected += others;
    expected.sort();
    EXPECT_EQ(listing(), expected);
}

TEST_F(AutoBackupTest, KeepOfZeroStillKeepsTheNewBackup) {
    put(QStringLiteral("Auto backup 2020-01-01.zip"), 30);
    // A count of zero clears the old backups but spares the one just made.
    const auto made = backup::auto_backup(0);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(listing(), QStringList{today_name()});
}

TEST_F(AutoBackupTest, AFileThatCannotBeRemovedIsLeftAndTheCallSucceeds) {
    for (int day = 1; day <= 5; ++day)
        put(QStringLiteral("Auto backup 2020-01-0%1.zip").arg(day), 30);
    // Both 2020-01-01 and 2020-01-02 are due for removal. The refusal on the first must not keep
    // the second from being deleted, so the list below lacks only 2020-01-02.
    fsops::inject(fsops::Op::Remove, QStringLiteral("Auto backup 2020-01-01.zip"), EBUSY);

    const auto made = backup::auto_backup();
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(listing(), (QStringList{QStringLiteral("Auto backup 2020-01-01.zip"),
                                      QStringLiteral("Auto backup 2020-01-03.zip"),
                                      QStringLiteral("Auto backup 2020-01-04.zip"),
                                      QStringLiteral("Auto backup 2020-01-05.zip"), today_name()}));
}

// The old files are 30 days old, so a backup is due and attempted. It fails before pruning starts,
// and all five remain although that is more than the usual four.
TEST_F(AutoBackupTest, AFailedBackupPrunesNothing) {
    for (int day = 1; day <= 5; ++day)
        put(QStringLiteral("Auto backup 2020-01-0%1.zip").arg(day), 30);
    data_.write(QStringLiteral("library.db"), QByteArray(4096, 'x'));  // not a database
    EXPECT_THROW(backup::auto_backup(), db::Error);
    EXPECT_EQ(listing().size(), 5);
}

}  // namespace
