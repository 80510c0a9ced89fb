/*
 * Checks what a start does with the files on disk: opening the library database, clearing
 * left-over temporaries and taking the lock on the data folder. The database tests put a prepared
 * file, or a folder in its place, where open_library() looks, then compare the returned notice and
 * connection, or the thrown startup::Error, with what lies on disk afterwards. Unusable content
 * leads to a renamed file and a new database, while a drive that can't be read or is full stops
 * the start and leaves the file where it was. Clean-up and the finishing of a restore depend on
 * the lock, so their tests hold it in a unique_ptr, and the last test runs this same executable
 * again as a rival holder.
 */
#include "core/library/startup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <memory>

#include "core/base/config.h"
#include "core/library/backup.h"
#include "core/library/db.h"
#include "core/library/schema.h"
#include "support/child_main.h"
#include "support/db_bytes.h"
#include "support/qt_print.h"
#include "support/raw_zip.h"
#include "support/small_drive.h"
#include "support/tempdir.h"

namespace {

using testsupport::TempDir;

// Back-dates a file through an open handle, which setFileTime() needs; ReadWrite doesn't truncate,
// so the content stays. A failed ASSERT leaves only this helper, and the calling test goes on.
void set_age(const QString& path, qint64 seconds) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds),
                                 QFileDevice::FileModificationTime));
}

// The folder is only a place to build in: callers write the returned bytes under a name of their
// own, usually in another folder.
QByteArray database(const TempDir& dir, const QString& sql) {
    return testsupport::database_bytes_from_sql(dir.path(), sql);
}

TEST(OpenLibrary, ADatabaseThatCannotBeUsedIsSetAsideAndANewOneIsMade) {
    TempDir scratch;
    // Rows that leave out the third value get untouched = true; only the last one sets it to
    // false.
    const struct {
        const char* what;
        QByteArray bytes;
        bool untouched = true;  // false: the set-up has turned the file's log on
    } cases[] = {
        {"not a database", QByteArray(8192, 'x')},
        {"a files table the schema cannot index",
         database(scratch, QStringLiteral("CREATE TABLE files(x)"))},
        {"meta as a view",
         database(scratch, QStringLiteral("CREATE VIEW meta AS SELECT 'no_mac_sidecars' AS k, "
                                          "'1' AS v UNION SELECT 'one_slash_style', '1'"))},
        {"a journal without its note column",
         database(scratch, QStringLiteral("CREATE TABLE journal(id INTEGER PRIMARY KEY, batch, "
                                          "src, dst, state, at)"))},
        // Found only once the set-up has opened it: the check's own connection must not be the
        // one the new database is then reached through.
        {"the newest version without its tables",
         database(scratch, QStringLiteral("PRAGMA user_version = %1").arg(schema::latest())),
         false},
    };
    // A new folder for each case keeps the count of files set aside at one, whatever the case
    // before it left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString db_path = dir.write(QStringLiteral("library.db"), c.bytes);

        const startup::Library library = startup::open_library(db_path);

        // The pattern would also match a log file set aside under the same name with "-wal" added,
        // so a count of one means the database file stands alone.
        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("library.db.unreadable-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        // Turning on the write-ahead log rewrites version bytes in an SQLite file's header, so a
        // byte comparison can't hold for the last case.
        if (c.untouched) {
            EXPECT_EQ(dir.read(aside.first()), c.bytes);
        }
        // The notice quotes the bare file name first and the folder second; the next test relies
        // on that order to find the file.
        EXPECT_EQ(library.notice,
                  QStringLiteral("Your library database couldn't be opened, so a new, empty one "
                                 "was made. The old one was kept as \"%1\" in \"%2\".")
                      .arg(aside.first(), dir.path()));
        ASSERT_NE(library.con, nullptr);
        // Both checks go through the returned connection, so it must reach the new database and
        // not the file that was renamed.
        EXPECT_EQ(schema::problem(*library.con), std::nullopt);
        EXPECT_EQ(db::get_meta(*library.con, QStringLiteral("no_mac_sidecars")),
                  QStringLiteral("1"));
    }
}

// The journal table lacks its note column, which makes the database unusable, while its rows exist
// only in the write-ahead log. Moving the main file without its log would lose them.
TEST(OpenLibrary, ADatabaseSetAsideKeepsWhatItsLogHeld) {
    TempDir dir;
    const QString made = dir.file(QStringLiteral("made.db"));
    const QString db_path = dir.file(QStringLiteral("library.db"));
    {
        db::Connection writer(made);
        // The order matters: the checkpoint puts the empty table into the main file and cuts the
        // log to nothing, then automatic checkpoints are turned off so that the inserts below stay
        // in the log.
        writer.exec(
            QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE journal(id INTEGER "
                           "PRIMARY KEY, batch, src, dst, state, at);"
                           "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint=0;"));
        db::Connection holder(made);  // keeps the log from being folded in at close
        for (int i = 0; i < 9; ++i)
            writer.exec(QStringLiteral("INSERT INTO journal(batch) VALUES ('b')"));
        // Copies while both connections are open, because closing the last one would fold the log
        // in and delete it. The "-shm" file isn't needed: SQLite rebuilds it from the log.
        for (const char* suffix : {"", "-wal"})
            ASSERT_TRUE(QFile::copy(made + QLatin1String(suffix), db_path + QLatin1String(suffix)));
    }
    // Guards the set-up: with an empty log the rows would not be where this test needs them.
    ASSERT_GT(QFileInfo(db_path + QStringLiteral("-wal")).size(), 0);

    const startup::Library library = startup::open_library(db_path);

    ASSERT_FALSE(library.notice.isEmpty());
    // Splitting at the double quotes makes field 0 the text before the first quote and field 1 the
    // kept file's name, without its folder.
    const QString aside = dir.file(library.notice.section(QLatin1Char('"'), 1, 1));
    // SQLite looks for a log named after the file it opens, so the nine rows are found only if the
    // log was renamed along with the database or already folded into it.
    db::Connection old(aside);
    db::Statement st = old.prepare(QStringLiteral("SELECT count(*) FROM journal"));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 9);
}

// The table t is no part of the library's schema, and the file has none of the library's own
// tables yet; neither is a reason to set it aside.
TEST(OpenLibrary, AUsableDatabaseIsOpenedAsItIs) {
    TempDir dir;
    const QString db_path = dir.file(QStringLiteral("library.db"));
    {
        db::Connection con(db_path);
        con.exec(QStringLiteral("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
    }
    const startup::Library library = startup::open_library(db_path);
    EXPECT_EQ(library.notice, QString());
    db::Statement st = library.con->prepare(QStringLiteral("SELECT count(*) FROM t"));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 1);
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*unreadable*")}), QStringList());
}

// Unlike unusable content, a path that can't be opened says nothing about the data, so no
// replacement may be made.
TEST(OpenLibrary, ADatabaseTheDriveCannotOpenStopsTheStartAndIsLeftAlone) {
    TempDir dir;
    const QString db_path = dir.file(QStringLiteral("library.db"));
    QDir().mkpath(db_path);  // a folder where the file should be
    try {
        startup::open_library(db_path);
        ADD_FAILURE() << "opened";
    } catch (const startup::Error& e) {
        EXPECT_EQ(e.text(), QStringLiteral("The library database \"%1\" can't be read from the "
                                           "drive, so the app can't start. Check the drive and "
                                           "start again.")
                                .arg(db_path));
    }
    EXPECT_TRUE(QFileInfo(db_path).isDir());
    // Listing folders as well as files shows that nothing was renamed and that no log or new
    // database appeared beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("library.db")});
}

// A full drive stops the start with the sentence for a full drive, whatever SQLite calls the
// failure it meets there ("disk I/O error" while making its log files).
TEST(OpenLibrary, AFullDriveSaysSoWhateverSQLiteCallsIt) {
    // The sentence names the folder that holds the database, not the database file.
    const auto no_room = [](const QString& folder) {
        return QStringLiteral(
                   "There isn't enough free space on the drive that holds \"%1\". The "
                   "app can't start until there is room.")
            .arg(folder);
    };
    // The drive's free space decides what an input/output failure was.
    {
        TempDir dir;
        const QString db_path = dir.file(QStringLiteral("library.db"));
        QDir().mkpath(db_path);  // cannot be opened: a folder where the file should be
        // The same failure is met twice: with 0 bytes free it must be reported as a full drive,
        // with 2^40 bytes free as something else.
        for (const std::int64_t free : {std::int64_t(0), std::int64_t(1) << 40}) {
            backup::set_free_space_for_tests(free);
            try {
                startup::open_library(db_path);
                ADD_FAILURE() << "opened";
            } catch (const startup::Error& e) {
                EXPECT_EQ(e.text().startsWith(QStringLiteral("There isn't enough free space")),
                          free == 0)
                    << e.text().toStdString();
            }
        }
        // The faked 2^40 bytes must not be in force when the real drive below is filled and
        // judged.
        backup::set_free_space_for_tests(-1);
    }

    // A real drive filled to its last byte.
    TempDir dir;
    testsupport::SmallDrive drive(dir.file(QStringLiteral("drive")), 1024);
    // Skipping leaves the test here, after the faked part has run, so a failure found above still
    // counts.
    if (!drive.mounted()) GTEST_SKIP() << testsupport::SmallDrive::why_not();
    const QString folder = dir.file(QStringLiteral("drive"));
    const QString db_path = folder + QStringLiteral("/library.db");
    {
        // The database is built in another folder so that only the finished file takes up room on
        // the small drive.
        TempDir elsewhere;
        dir.write(
            QStringLiteral("drive/library.db"),
            database(elsewhere, QStringLiteral("CREATE TABLE t(x); INSERT INTO t VALUES (1)")));
    }
    // Filling comes after the database is written, since nothing more would fit afterwards.
    drive.fill();
    try {
        startup::open_library(db_path);
        ADD_FAILURE() << "opened";
    } catch (const startup::Error& e) {
        EXPECT_EQ(e.text(), no_room(folder));
    }
    // A sound database on a full drive must keep its name, as lack of room is no sign of damage.
    EXPECT_TRUE(QFileInfo::exists(db_path));
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*unreadable*")}), QStringList());
}

TEST(StaleTemporaries, OnlyThisProgramsLeftoversGo) {
    TempDir root;
    const QString data = root.file(QStringLiteral("data"));
    const QString temp = root.file(QStringLiteral("tmp"));
    QDir().mkpath(data);
    QDir().mkpath(temp);
    config::override_data_dir(data);
    // Without this lock remove_stale_temporaries() would leave the files alone, as the DataLock
    // test shows, and the rows expected to go would fail.
    const std::unique_ptr<startup::DataLock> lock = startup::lock_data_folder(data);
    ASSERT_NE(lock, nullptr);
    const qint64 gone = 4194303 + 1000;  // above the largest process id Linux hands out
    const qint64 alive = QCoreApplication::applicationPid();
    // %1 takes a process id: for `gone` the name is "orvale-backup-4195303-1a2b.db". The clean-up
    // can tell from it whose snapshot it is.
    const QString snapshot = QStringLiteral("orvale-backup-%1-1a2b.db");
    // Left-overs in the data folder go at any age, as the lock rules out another start using them.
    // Snapshots in the shared temporary folder go only when their process is gone and they are old
    // enough; 2 * 86400 seconds is two days. The rows that stay have nearly matching names, such
    // as a ".tmp" without the random part.
    const struct {
        QString path;
        qint64 age;  // seconds
        bool stays;
    } files[] = {
        {QStringLiteral("data/settings.json.a1b2c3.tmp"), 0, false},
        {QStringLiteral("data/settings.json.unreadable.a1b2c3.tmp"), 0, false},
        {QStringLiteral("data/restore-pending.zip.progress.00ff00.tmp"), 0, false},
        {QStringLiteral("data/library.db.part"), 0, false},
        {QStringLiteral("data/library.db.part-wal"), 0, false},
        {QStringLiteral("data/library.db.check"), 0, false},
        {QStringLiteral("data/library.db.check.part"), 0, false},  // the check's copy, killed
        {QStringLiteral("data/settings.json.part"), 0, false},
        {QStringLiteral("data/settings.json"), 0, true},
        {QStringLiteral("data/settings.json.tmp"), 0, true},
        {QStringLiteral("data/notes.a1b2c3.tmp"), 0, true},
        {QStringLiteral("data/Backups/Auto backup 2024-01-01.zip.part"), 0, false},
        {QStringLiteral("data/Backups/Auto backup 2024-01-01.zip.part.Xy12_9"), 0, false},
        {QStringLiteral("data/Backups/Auto backup 2024-01-01.zip"), 0, true},
        {QStringLiteral("data/Backups/Mine.zip.part"), 0, true},
        {QStringLiteral("tmp/") + snapshot.arg(gone), 2 * 86400, false},
        {QStringLiteral("tmp/") + snapshot.arg(gone) + QStringLiteral("-wal"), 2 * 86400, false},
        {QStringLiteral("tmp/orvale-backup-%1.db").arg(gone), 2 * 86400, false},
        {QStringLiteral("tmp/") + snapshot.arg(alive), 2 * 86400, true},  // still running
        {QStringLiteral("tmp/other-%1.db").arg(gone), 2 * 86400, true},
    };
    for (const auto& f : files) {
        const QString path = root.write(f.path, "x");
        if (f.age) set_age(path, f.age);
    }
    startup::remove_stale_temporaries(data, temp);
    for (const auto& f : files) EXPECT_EQ(root.exists(f.path), f.stays) << f.path.toStdString();

    // A snapshot less than a day old may belong to a backup still running.
    const QString young = root.write(QStringLiteral("tmp/") + snapshot.arg(gone), "x");
    // One hour is under the limit of a day, and the process id is a dead one, so age alone keeps
    // this file.
    set_age(young, 3600);
    startup::remove_stale_temporaries(data, temp);
    EXPECT_TRUE(QFileInfo::exists(young));

    // While a restore is staged, its part files belong to it.
    root.write(QStringLiteral("data/") + backup::PENDING, "staged");
    // The same name was removed by the first clean-up above; the staged restore is the only thing
    // that saves it now.
    root.write(QStringLiteral("data/library.db.part"), "part");
    startup::remove_stale_temporaries(data, temp);
    EXPECT_TRUE(root.exists(QStringLiteral("data/library.db.part")));
}

// ---- One program to a data folder --------------------------------------------------------------

// The first start, in a child process: holds the lock of VELMORA_LOCK_DIR, says so with a file
// beside it, and waits to be killed.
int hold_the_data_folder() {
    const QString data = QString::fromLocal8Bit(qgetenv("VELMORA_LOCK_DIR"));
    const std::unique_ptr<startup::DataLock> lock = startup::lock_data_folder(data);
    // The exit codes tell the two failures apart: 3 when the lock was refused, 4 when the sign
    // file couldn't be written.
    if (!lock) return 3;
    // Made only once the lock is held, so the parent can take its presence as proof. It lies
    // outside the data folder and so doesn't show in the parent's listing.
    QFile ready(data + QStringLiteral("/../holding"));
    if (!ready.open(QIODevice::WriteOnly)) return 4;
    ready.close();
    // Longer than the parent's wait of up to 30 seconds, yet limited, so a child whose parent died
    // still ends by itself.
    QThread::sleep(120);
    return 0;
}
// Registered while the program's globals are set up, before main() runs. The name must match the
// one the test below puts into the child's environment.
const testsupport::ChildMainRegistrar holder_child("startup-hold-the-data-folder",
                                                   &hold_the_data_folder);

// While another process holds the data folder, a start takes nothing for a crashed run's: the
// staged restore and the left-overs stay as they are. Once that process dies, however hard,
// the system has let go of the folder and the next start finishes the restore.
TEST(DataLock, OneStartAtATimeAndADeadHolderLetsGo) {
    TempDir root;
    const QString data = root.file(QStringLiteral("data"));
    QDir().mkpath(data);
    config::override_data_dir(data);
    root.write(QStringLiteral("data/settings.json"), "{\"theme\": \"current\"}");
    root.write(QStringLiteral("data/settings.json.a1b2c3.tmp"), "being written");
    root.write(QStringLiteral("data/library.db.part"), "being unpacked");
    root.write(QStringLiteral("data/") + backup::PENDING,
               testsupport::raw_zip({{"settings.json", "{\"theme\": \"restored\"}"},
                                     {"backup.json", "{\"made\": \"2024-05-01 10:00\"}"}}));
    root.write(QStringLiteral("data/") + backup::PROGRESS, "{\"keep\": \"Before restore x\"}");
    // Compares names only, which is why the content of settings.json is checked separately.
    const auto listing = [&] {
        return QDir(data).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    };

    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_LOCK_DIR"), data);
    env.insert(QString::fromLatin1(testsupport::kChildVariable),
               QStringLiteral("startup-hold-the-data-folder"));
    first.setProcessEnvironment(env);
    first.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(first.waitForStarted(20000));
    // Polls up to 600 times with 50 ms between, 30 seconds in all, and stops as soon as the file
    // appears.
    for (int i = 0; i < 600 && !root.exists(QStringLiteral("holding")); ++i) QThread::msleep(50);
    ASSERT_TRUE(root.exists(QStringLiteral("holding"))) << first.readAllStandardError().data();

    // Taken after the child has the lock, so whatever locking itself puts into the folder is
    // already counted.
    const QStringList before = listing();
    EXPECT_EQ(startup::lock_data_folder(data), nullptr);
    EXPECT_FALSE(startup::holds_lock(data));
    // An empty text means no restore was carried out, although one is staged.
    EXPECT_EQ(backup::apply_pending(), QString());
    startup::remove_stale_temporaries(data, root.file(QStringLiteral("tmp")));
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(root.read(QStringLiteral("data/settings.json")), "{\"theme\": \"current\"}");

    // A forced kill gives the child no chance to release the lock in its own code. Waiting for its
    // end comes before the next attempt, which could otherwise still find the folder held.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(20000));
    const std::unique_ptr<startup::DataLock> lock = startup::lock_data_folder(data);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(startup::holds_lock(data));
    // `lock` is still alive here, so a second request from the same process must be refused too.
    EXPECT_EQ(startup::lock_data_folder(data), nullptr);  // one holder, also in one process
    EXPECT_TRUE(backup::apply_pending().startsWith(QStringLiteral("Restored your backup from")));
    EXPECT_EQ(root.read(QStringLiteral("data/settings.json")), "{\"theme\": \"restored\"}");
}

}  // namespace
