#include "core/base/fsops.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/small_drive.h"
#include "support/tempdir.h"

namespace {

using testsupport::TempDir;

class FsopsTest : public ::testing::Test {
protected:
    void TearDown() override { fsops::clear_faults(); }

    // Runs `action` and returns the code of the fsops::Error it throws (0 when none).
    template <typename F>
    static int code_of(F&& action) {
        try {
            action();
        } catch (const fsops::Error& e) {
            return e.code();
        }
        return 0;
    }

    static QStringList entries(const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    // Gives a file old, distinct access and modification times so a copy that drops them shows.
    static void age(const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const QDateTime base = QDateTime::fromSecsSinceEpoch(1'500'000'000, QTimeZone::utc());
        ASSERT_TRUE(f.setFileTime(base, QFileDevice::FileModificationTime));
        ASSERT_TRUE(f.setFileTime(base.addSecs(3600), QFileDevice::FileAccessTime));
    }

    // Check before reading the copy: reading it may move its access time on.
    static void expect_times_kept(const QString& copy) {
        const QFileInfo info(copy);
        EXPECT_EQ(info.lastModified().toSecsSinceEpoch(), 1'500'000'000);
        EXPECT_EQ(info.lastRead().toSecsSinceEpoch(), 1'500'003'600);
    }
};

TEST_F(FsopsTest, RenameNoreplaceMovesOrRefusesLeavingBothFiles) {
    TempDir dir;
    const QString a = dir.write(QStringLiteral("a.mp3"), "song a");
    const QString b = dir.write(QStringLiteral("b.mp3"), "song b");

    try {
        fsops::rename_noreplace(a, b);
        FAIL() << "a taken name was replaced";
    } catch (const fsops::Error& e) {
        EXPECT_EQ(e.code(), EEXIST);
        // The message names the operation, both paths and the system's text.
        EXPECT_TRUE(e.text().contains(QStringLiteral("rename")));
        EXPECT_TRUE(e.text().contains(a));
        EXPECT_TRUE(e.text().contains(b));
        EXPECT_TRUE(e.text().contains(fsops::system_text(EEXIST)));
    }
    EXPECT_EQ(dir.read(QStringLiteral("a.mp3")), "song a");
    EXPECT_EQ(dir.read(QStringLiteral("b.mp3")), "song b");

    const QString c = dir.file(QStringLiteral("c.mp3"));
    fsops::rename_noreplace(a, c);
    EXPECT_FALSE(dir.exists(QStringLiteral("a.mp3")));
    EXPECT_EQ(dir.read(QStringLiteral("c.mp3")), "song a");

    // A missing source is the system's own error.
    EXPECT_EQ(code_of([&] { fsops::rename_noreplace(a, dir.file(QStringLiteral("d.mp3"))); }),
              ENOENT);
}

TEST_F(FsopsTest, RenameReplaceReplaces) {
    TempDir dir;
    const QString a = dir.write(QStringLiteral("a.json"), "new");
    const QString b = dir.write(QStringLiteral("b.json"), "old");
    fsops::rename_replace(a, b);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("b.json")});
    EXPECT_EQ(dir.read(QStringLiteral("b.json")), "new");
}

TEST_F(FsopsTest, CaseRenameGoesThroughTemporaryNameAndPutsBackOnFailure) {
    TempDir dir;
    const QString src = dir.write(QStringLiteral("song.MP3"), "music");
    const QString dst = dir.file(QStringLiteral("Song.mp3"));

    // The second step is refused: the file is back under its old name, nothing else remains.
    fsops::inject(fsops::Op::Rename, QStringLiteral("Song.mp3"), EACCES, 1);
    EXPECT_EQ(code_of([&] { fsops::case_rename(src, dst); }), EACCES);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("song.MP3")});

    // The first step names a temporary file beside the source.
    fsops::inject(fsops::Op::Rename, QStringLiteral("song.MP3.orvtmp-"), EBUSY, 1);
    EXPECT_EQ(code_of([&] { fsops::case_rename(src, dst); }), EBUSY);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("song.MP3")});

    fsops::case_rename(src, dst);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("Song.mp3")});
    EXPECT_EQ(dir.read(QStringLiteral("Song.mp3")), "music");
}

TEST_F(FsopsTest, CaseRenameNeverReplacesAnotherFile) {
    // On a file system that tells the spellings apart both can exist: the other one stays.
    TempDir dir;
    const QString src = dir.write(QStringLiteral("song.mp3"), "one");
    const QString dst = dir.write(QStringLiteral("SONG.mp3"), "two");
    EXPECT_EQ(code_of([&] { fsops::case_rename(src, dst); }), EEXIST);
    EXPECT_EQ(entries(dir.path()),
              (QStringList{QStringLiteral("SONG.mp3"), QStringLiteral("song.mp3")}));
    EXPECT_EQ(dir.read(QStringLiteral("song.mp3")), "one");
    EXPECT_EQ(dir.read(QStringLiteral("SONG.mp3")), "two");
}

TEST_F(FsopsTest, MoveNoreplaceOnOneVolumeRenamesOrRefuses) {
    TempDir dir;
    const QString a = dir.write(QStringLiteral("in/a.mp3"), "aaa");
    const QString b = dir.write(QStringLiteral("out/b.mp3"), "bbb");
    EXPECT_EQ(code_of([&] { fsops::move_noreplace(a, b); }), EEXIST);
    EXPECT_EQ(dir.read(QStringLiteral("in/a.mp3")), "aaa");
    EXPECT_EQ(dir.read(QStringLiteral("out/b.mp3")), "bbb");

    fsops::move_noreplace(a, dir.file(QStringLiteral("out/a.mp3")));
    EXPECT_FALSE(dir.exists(QStringLiteral("in/a.mp3")));
    EXPECT_EQ(dir.read(QStringLiteral("out/a.mp3")), "aaa");
}

TEST_F(FsopsTest, MoveAcrossVolumesCopiesWithTimesThenRemovesSource) {
    TempDir dir;
    const QByteArray content(3 << 20, 'x');  // several copy buffers
    const QString src = dir.write(QStringLiteral("in/a.mp3"), content);
    age(src);
    const QString dst = dir.file(QStringLiteral("out/a.mp3"));
    QDir().mkpath(dir.file(QStringLiteral("out")));

    fsops::inject(fsops::Op::Rename, QStringLiteral("in/a.mp3"), EXDEV, 1);
    fsops::move_noreplace(src, dst);
    EXPECT_FALSE(QFileInfo::exists(src));
    expect_times_kept(dst);
    EXPECT_EQ(dir.read(QStringLiteral("out/a.mp3")), content);
    EXPECT_EQ(entries(dir.file(QStringLiteral("out"))), QStringList{QStringLiteral("a.mp3")});
}

TEST_F(FsopsTest, MoveAcrossVolumesFailuresLeaveSourceAndNoPart) {
    struct Case {
        const char* what;
        fsops::Op op;
        const char* path_part;
        int code;
        const char* existing;  // a file already in "out", or nullptr
    };
    const Case cases[] = {
        {"disk full while copying", fsops::Op::Copy, "a.mp3", ENOSPC, nullptr},
        {"final rename refused", fsops::Op::Rename, "a.mp3.part", EACCES, nullptr},
        // The copy is complete, but the source is held open elsewhere: the copy goes again.
        {"source cannot be removed", fsops::Op::Remove, "in/a.mp3", EBUSY, nullptr},
        {"target appeared", fsops::Op::Copy, "nothing", EEXIST, "a.mp3"},
        {"part name taken by someone else", fsops::Op::Copy, "nothing", EEXIST, "a.mp3.part"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString src = dir.write(QStringLiteral("in/a.mp3"), "song");
        const QString out = dir.file(QStringLiteral("out"));
        QDir().mkpath(out);
        if (c.existing) dir.write(QStringLiteral("out/") + QLatin1String(c.existing), "theirs");

        fsops::inject(fsops::Op::Rename, QStringLiteral("in/a.mp3"), EXDEV, 1);
        fsops::inject(c.op, QLatin1String(c.path_part), c.code, 1);
        EXPECT_EQ(code_of([&] { fsops::move_noreplace(src, out + QStringLiteral("/a.mp3")); }),
                  c.code);
        EXPECT_EQ(dir.read(QStringLiteral("in/a.mp3")), "song");
        const QStringList left =
            c.existing ? QStringList{QLatin1String(c.existing)} : QStringList{};
        EXPECT_EQ(entries(out), left);
        if (c.existing) {
            EXPECT_EQ(dir.read(QStringLiteral("out/") + QLatin1String(c.existing)), "theirs");
        }
        fsops::clear_faults();
    }
}

// The caller is asked about a copy across volumes once it is whole and before it takes the
// target's name; a copy refused then (its source changed meanwhile) is dropped and the source
// stays.
TEST_F(FsopsTest, MoveAcrossVolumesDropsACopyTheCallerRefuses) {
    TempDir dir;
    const QString src = dir.write(QStringLiteral("in/a.mp3"), "song");
    const QString out = dir.file(QStringLiteral("out"));
    QDir().mkpath(out);
    fsops::inject(fsops::Op::Rename, QStringLiteral("in/a.mp3"), EXDEV, 1);
    QByteArray part;
    QString text;
    EXPECT_EQ(code_of([&] {
                  try {
                      fsops::move_noreplace(src, out + QStringLiteral("/a.mp3"), {}, [&] {
                          part = dir.read(QStringLiteral("out/a.mp3.part"));
                          return QStringLiteral("It changed.");
                      });
                  } catch (const fsops::Error& e) {
                      text = e.text();
                      throw;
                  }
              }),
              EAGAIN);
    EXPECT_EQ(part, "song");
    EXPECT_EQ(text, QStringLiteral("It changed."));
    EXPECT_EQ(dir.read(QStringLiteral("in/a.mp3")), "song");
    EXPECT_TRUE(entries(out).isEmpty());
}

TEST_F(FsopsTest, MoveBetweenRealVolumes) {
    // /dev/shm is a memory file system on Linux hosts; where it shares a volume with the
    // temporary folder the move is a plain rename and the test still holds.
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable()) GTEST_SKIP() << "no writable /dev/shm";
    TempDir dir;
    QTemporaryDir shm(QStringLiteral("/dev/shm/fsops-test-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    const QString src = dir.write(QStringLiteral("a.mp3"), "song");
    age(src);
    const QString dst = shm.path() + QStringLiteral("/a.mp3");
    fsops::move_noreplace(src, dst);
    EXPECT_FALSE(QFileInfo::exists(src));
    expect_times_kept(dst);
    QFile f(dst);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "song");
    EXPECT_EQ(entries(shm.path()), QStringList{QStringLiteral("a.mp3")});
}

TEST_F(FsopsTest, CopyFileKeepsTimesAndHonoursReplace) {
    TempDir dir;
    const QString src = dir.write(QStringLiteral("a.zip"), "archive");
    age(src);
    const QString dst = dir.write(QStringLiteral("b.zip"), "older");

    EXPECT_EQ(code_of([&] { fsops::copy_file(src, dst, false); }), EEXIST);
    EXPECT_EQ(dir.read(QStringLiteral("b.zip")), "older");

    // Disk full while replacing: the old target stays whole, no part file remains.
    fsops::inject(fsops::Op::Copy, QStringLiteral("a.zip"), ENOSPC, 1);
    EXPECT_EQ(code_of([&] { fsops::copy_file(src, dst, true); }), ENOSPC);
    EXPECT_EQ(dir.read(QStringLiteral("b.zip")), "older");

    // A part file left over by an earlier failed copy is simply emptied when replacing.
    dir.write(QStringLiteral("b.zip.part"), "stale leftover");
    fsops::copy_file(src, dst, true);
    expect_times_kept(dst);
    EXPECT_EQ(dir.read(QStringLiteral("b.zip")), "archive");

    age(src);  // the copy above read the source, which moved its access time on
    fsops::copy_file(src, dir.file(QStringLiteral("c.zip")), false);
    expect_times_kept(dir.file(QStringLiteral("c.zip")));
    EXPECT_EQ(dir.read(QStringLiteral("c.zip")), "archive");
    EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("a.zip"), QStringLiteral("b.zip"),
                                                QStringLiteral("c.zip")}));
}

TEST_F(FsopsTest, WriteAtomicReplacesWholeOrKeepsOld) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("settings.json"));
    fsops::write_atomic(path, "first");
    EXPECT_EQ(dir.read(QStringLiteral("settings.json")), "first");
    fsops::write_atomic(path, "second, longer");
    EXPECT_EQ(dir.read(QStringLiteral("settings.json")), "second, longer");

    // Disk full while writing, then the rename refused: the old content stays, no temporary
    // file remains. The rename fault matches only the temporary name, which ends in the suffix.
    fsops::inject(fsops::Op::Write, QStringLiteral("settings.json"), ENOSPC, 1);
    EXPECT_EQ(code_of([&] { fsops::write_atomic(path, "third"); }), ENOSPC);
    fsops::inject(fsops::Op::Rename, QStringLiteral(".tmp-x"), EACCES, 1);
    EXPECT_EQ(code_of([&] { fsops::write_atomic(path, "fourth", QStringLiteral(".tmp-x")); }),
              EACCES);
    EXPECT_EQ(dir.read(QStringLiteral("settings.json")), "second, longer");
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("settings.json")});

    // A missing folder is an error, not a silent success.
    EXPECT_EQ(code_of([&] { fsops::write_atomic(dir.file(QStringLiteral("no/x.json")), "x"); }),
              ENOENT);
}

// Every way a whole file takes its place flushes it to the disk first: a drive that fails the
// flush (a full disk showing late, a removed stick) fails the save, and the old file stays whole
// with nothing left beside it but what the caller owns.
TEST_F(FsopsTest, WholeFilesReachTheDiskBeforeTheyTakeTheirName) {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("Party.m3u8"), "old");
    const QString made = dir.file(QStringLiteral("made.part"));
    struct Case {
        const char* name;
        std::function<void()> save;
    } cases[] = {
        {"bytes held whole", [&] { fsops::write_atomic(path, "new"); }},
        {"bytes streamed",
         [&] {
             fsops::SaveFile file(path, QStringLiteral(".part"));
             file.write("ne", 2);
             file.write("w", 1);
             file.commit();
         }},
        {"a file another writer made",
         [&] {
             if (!QFileInfo::exists(made)) dir.write(QStringLiteral("made.part"), "new");
             fsops::put_in_place(made, path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fsops::inject(fsops::Op::Flush, QStringLiteral("Party.m3u8"), EIO, 1);
        EXPECT_EQ(code_of(c.save), EIO);
        EXPECT_EQ(dir.read(QStringLiteral("Party.m3u8")), "old");
        QStringList left = entries(dir.path());
        left.removeAll(QStringLiteral("made.part"));
        EXPECT_EQ(left, QStringList{QStringLiteral("Party.m3u8")});
        c.save();
        EXPECT_EQ(dir.read(QStringLiteral("Party.m3u8")), "new");
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("Party.m3u8")});
        dir.write(QStringLiteral("Party.m3u8"), "old");
    }

    // Never over another file when asked not to; a file dropped unfinished leaves nothing.
    {
        fsops::SaveFile file(path);
        file.write("x", 1);
        EXPECT_EQ(code_of([&] { file.commit(/*replace=*/false); }), EEXIST);
    }
    {
        fsops::SaveFile file(dir.file(QStringLiteral("new.json")));
        file.write("x", 1);
    }
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("Party.m3u8")});
    EXPECT_EQ(dir.read(QStringLiteral("Party.m3u8")), "old");
}

// A full drive reads as full, naming the folder that was being written to, whichever operation
// ran out of room and whatever the system calls it (a quota used up is the same to the user).
TEST_F(FsopsTest, AFullDriveIsSaidAsSuchByEveryWrite) {
    TempDir dir;
    const QString src = dir.write(QStringLiteral("Songs/a.mp3"), "music");
    const QString out = dir.file(QStringLiteral("Out"));
    QDir().mkpath(out);
    const QString full =
        QStringLiteral("There isn't enough free space on the drive that holds \"%1\".").arg(out);
    const struct {
        const char* what;
        fsops::Op op;
        std::function<void()> action;
    } cases[] = {
        {"a whole-file write", fsops::Op::Write,
         [&] { fsops::write_atomic(out + QStringLiteral("/list.txt"), "data"); }},
        {"its flush", fsops::Op::Flush,
         [&] { fsops::write_atomic(out + QStringLiteral("/list.txt"), "data"); }},
        {"a copy", fsops::Op::Copy,
         [&] { fsops::copy_file(src, out + QStringLiteral("/a.mp3"), false); }},
        {"a new file", fsops::Op::Write, [&] { fsops::OutFile f(out + QStringLiteral("/b.bin")); }},
        {"a folder", fsops::Op::MakeDir, [&] { fsops::make_dirs(out + QStringLiteral("/Sub")); }},
    };
    for (const auto& c : cases) {
        for (const int code : testsupport::drive_full_codes()) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(code));
            fsops::inject(c.op, out, code, 1);
            try {
                c.action();
                ADD_FAILURE() << "no error";
            } catch (const fsops::Error& e) {
                EXPECT_EQ(e.code(), code);
                EXPECT_EQ(e.text(), full);
            }
            fsops::clear_faults();
        }
    }
    EXPECT_EQ(entries(out), QStringList());
    // Other causes keep the operation's own sentence.
    fsops::inject(fsops::Op::Write, out, EACCES, 1);
    try {
        fsops::write_atomic(out + QStringLiteral("/list.txt"), "data");
    } catch (const fsops::Error& e) {
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("Couldn't write")))
            << e.text().toStdString();
    }
}

// The same on a real drive that has only a few kilobytes left.
TEST_F(FsopsTest, AReallyFullDriveIsSaidAsSuch) {
    TempDir dir;
    const QString mount = dir.file(QStringLiteral("small"));
    testsupport::SmallDrive drive(mount, 256);
    if (!drive.mounted()) GTEST_SKIP() << testsupport::SmallDrive::why_not();
    drive.fill();
    const QString full =
        QStringLiteral("There isn't enough free space on the drive that holds \"%1\".").arg(mount);
    try {
        fsops::write_atomic(mount + QStringLiteral("/big.bin"), QByteArray(64 * 1024, 'x'));
        ADD_FAILURE() << "written on a full drive";
    } catch (const fsops::Error& e) {
        EXPECT_EQ(e.text(), full);
    }
    try {
        fsops::OutFile f(mount + QStringLiteral("/new.bin"));
        f.write(QByteArray(64 * 1024, 'x').constData(), 64 * 1024);
        f.finish();
        ADD_FAILURE() << "written on a full drive";
    } catch (const fsops::Error& e) {
        EXPECT_EQ(e.text(), full);
    }
    EXPECT_EQ(entries(mount), QStringList{QStringLiteral("filler")});
}

TEST_F(FsopsTest, RemoveAndMakeDirs) {
    TempDir dir;
    const QString file = dir.write(QStringLiteral("x.tmp"), "x");
    fsops::remove_file(file);
    EXPECT_FALSE(QFileInfo::exists(file));
    fsops::remove_file(file);  // already gone: fine

    const QString deep = dir.file(QStringLiteral("a/b/c"));
    fsops::make_dirs(deep);
    EXPECT_TRUE(QFileInfo(deep).isDir());
    fsops::make_dirs(deep + QLatin1Char('/'));  // existing, with a trailing slash
    dir.write(QStringLiteral("a/file"), "x");
    EXPECT_EQ(code_of([&] { fsops::make_dirs(dir.file(QStringLiteral("a/file/d"))); }), ENOTDIR);

    fsops::inject(fsops::Op::MakeDir, QStringLiteral("e/f"), EACCES, 1);
    EXPECT_EQ(code_of([&] { fsops::make_dirs(dir.file(QStringLiteral("e/f"))); }), EACCES);
    EXPECT_FALSE(dir.exists(QStringLiteral("e")));
}

// Threads making the same new folders at once all succeed: one that finds a level made by
// another meanwhile takes it as made.
TEST_F(FsopsTest, MakeDirsRacingForTheSameFolderAllSucceed) {
    TempDir dir;
    for (int round = 0; round < 50; ++round) {
        const QString target = dir.file(QStringLiteral("r%1/a/b").arg(round));
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                try {
                    fsops::make_dirs(target);
                } catch (const std::exception&) {
                    ++failures;
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_TRUE(QFileInfo(target).isDir());
    }
}

TEST_F(FsopsTest, WriteAtomicKeepsThePermissionsOfTheFileItReplaces) {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("private.json"), "old");
    const auto owner_only = QFile::ReadOwner | QFile::WriteOwner;
    ASSERT_TRUE(QFile::setPermissions(path, owner_only));
    fsops::write_atomic(path, "new");
    EXPECT_EQ(dir.read(QStringLiteral("private.json")), "new");
    const auto user = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;  // the same bits again
    EXPECT_EQ(QFile::permissions(path) & ~user, owner_only);
}

TEST_F(FsopsTest, ReadingGivesTheBytesAskedForAndFewerOnlyAtTheEnd) {
    TempDir dir;
    QByteArray content;
    for (int i = 0; i < 300000; ++i) content.append(char('a' + i % 26));
    const QString path = dir.write(QStringLiteral("song.mp3"), content);

    EXPECT_EQ(fsops::read_all(path), content);
    EXPECT_EQ(fsops::read_head(path, 16), content.left(16));
    EXPECT_EQ(fsops::read_head(path, 1 << 20), content);  // asks past the end
    EXPECT_EQ(fsops::read_all(dir.write(QStringLiteral("empty.mp3"), {})), QByteArray());

    fsops::InFile f(path);
    EXPECT_EQ(f.size(), content.size());
    char buffer[10];
    f.seek(299995);
    EXPECT_EQ(f.read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(QByteArray(buffer, 5), content.right(5));
    EXPECT_EQ(f.read_at(26, buffer, 3), 3u);
    EXPECT_EQ(QByteArray(buffer, 3), "abc");
    EXPECT_EQ(f.read_at(400000, buffer, 3), 0u);
}

TEST_F(FsopsTest, ReadingFailuresNameTheFileAndCarryTheCause) {
    TempDir dir;
    const QString song = dir.write(QStringLiteral("song.mp3"), "music");
    struct Case {
        const char* what;
        QString path;
        fsops::Op op;  // injected on `song` when `code` is set
        int code;
        int want;
        const char* verb;
    };
    const Case cases[] = {
        {"missing", dir.file(QStringLiteral("gone.mp3")), fsops::Op::Open, 0, ENOENT, "open"},
        {"a folder", dir.path(), fsops::Op::Open, 0, EISDIR, nullptr},  // opening or reading
        {"open refused", song, fsops::Op::Open, EACCES, EACCES, "open"},
        {"read refused", song, fsops::Op::Read, EIO, EIO, "read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.code != 0) fsops::inject(c.op, QStringLiteral("song.mp3"), c.code, 1);
        try {
            fsops::read_all(c.path);
            ADD_FAILURE() << "read";
        } catch (const fsops::Error& e) {
            EXPECT_EQ(e.code(), c.want);
            if (c.verb) {
                EXPECT_TRUE(e.text().startsWith(QStringLiteral("Couldn't ") +
                                                QLatin1String(c.verb) + QStringLiteral(" \"") +
                                                c.path + QLatin1Char('"')))
                    << e.what();
            }
            EXPECT_TRUE(e.text().endsWith(fsops::system_text(c.want)));
        }
    }
    EXPECT_EQ(fsops::read_all(song), "music");  // the faults were used up
}

TEST_F(FsopsTest, ListingFaultsRefuseAFolderOrMarkOneFile) {
    TempDir dir;
    dir.write(QStringLiteral("a.mp3"), "a");
    dir.write(QStringLiteral("locked.mp3"), "b");
    dir.write(QStringLiteral("Sub/c.mp3"), "c");

    platform::Listing listing;
    fsops::inject(fsops::Op::List, QStringLiteral("locked.mp3"), EACCES, 1);
    ASSERT_EQ(fsops::list_folder(dir.path(), listing, nullptr, true), 0);
    std::map<QString, int> errors;
    for (const platform::Entry& e : listing.files) errors[e.name] = e.error;
    EXPECT_EQ(errors, (std::map<QString, int>{{QStringLiteral("a.mp3"), 0},
                                              {QStringLiteral("locked.mp3"), EACCES}}));
    EXPECT_EQ(listing.folders, std::vector<QString>{QStringLiteral("Sub")});

    fsops::inject(fsops::Op::List, QStringLiteral("Sub"), EIO, 1);
    platform::Listing refused;
    EXPECT_EQ(fsops::list_folder(dir.file(QStringLiteral("Sub")), refused, nullptr, true), EIO);
    EXPECT_TRUE(refused.files.empty());
    EXPECT_EQ(fsops::list_folder(dir.file(QStringLiteral("gone")), refused, nullptr, true), ENOENT);
}

TEST_F(FsopsTest, FreeSpaceIsTheVolumesOrAnError) {
    TempDir dir;
    const std::int64_t free = fsops::free_space(dir.path());
    const std::int64_t seen_by_qt = QStorageInfo(dir.path()).bytesAvailable();
    EXPECT_GT(free, 0);
    // The volume's own figure; other programs may write or delete between the two readings.
    EXPECT_NEAR(static_cast<double>(free), static_cast<double>(seen_by_qt), 256.0 * (1 << 20));
    EXPECT_EQ(code_of([&] { fsops::free_space(dir.file(QStringLiteral("gone"))); }), ENOENT);
}

TEST_F(FsopsTest, InjectedFaultsMatchPathsAndCountDown) {
    EXPECT_EQ(fsops::injected(fsops::Op::List, QStringLiteral("/music")), 0);
    fsops::inject(fsops::Op::Remove, QStringLiteral("held.mp3"), EBUSY, 2);
    fsops::inject(fsops::Op::List, QStringLiteral("/music"), EACCES);  // always

    // Other operations and other paths leave the count alone.
    EXPECT_EQ(fsops::injected(fsops::Op::Rename, QStringLiteral("/x/held.mp3")), 0);
    EXPECT_EQ(fsops::injected(fsops::Op::Remove, QStringLiteral("/x/other.mp3")), 0);

    TempDir dir;
    const QString held = dir.write(QStringLiteral("held.mp3"), "x");
    EXPECT_EQ(code_of([&] { fsops::remove_file(held); }), EBUSY);
    EXPECT_EQ(code_of([&] { fsops::remove_file(held); }), EBUSY);
    EXPECT_TRUE(QFileInfo::exists(held));
    fsops::remove_file(held);
    EXPECT_FALSE(QFileInfo::exists(held));

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fsops::injected(fsops::Op::List, QStringLiteral("/music/a")), EACCES);
    fsops::clear_faults();
    EXPECT_EQ(fsops::injected(fsops::Op::List, QStringLiteral("/music/a")), 0);
}

}  // namespace
