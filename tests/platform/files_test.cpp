#include "platform/files.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstdio>

#include "support/child_main.h"
#include "support/tempdir.h"

namespace {

using platform::Writers;

// Holds VELMORA_TEST_FILE open in the mode VELMORA_TEST_MODE ("write" or "read"), says "held",
// and lets go at a line on its standard input.
int hold_open() {
    QFile file(qEnvironmentVariable("VELMORA_TEST_FILE"));
    const bool write = qEnvironmentVariable("VELMORA_TEST_MODE") == QLatin1String("write");
    if (!file.open(write ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::ReadOnly))
        return 2;
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) return 3;
    in.readLine();
    return 0;
}
const testsupport::ChildMainRegistrar holder("files-hold-open", &hold_open);

// Only a writer holds a file: another program that reads it (a player, a virus scanner) does
// not, and neither does one that has let go of it.
TEST(OpenForWriting, OnlyAWriterOfAnotherProgramHoldsTheFile) {
    const testsupport::TempDir dir;
    const QString file = dir.write(QStringLiteral("Artist - Song.mp3"), "some bytes");
    EXPECT_EQ(platform::open_for_writing(file), Writers::none);
    const struct {
        const char* mode;
        Writers while_held;
    } cases[] = {{"read", Writers::none}, {"write", Writers::held}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        QProcess child;
        testsupport::start_child(child, QStringLiteral("files-hold-open"),
                                 {{QStringLiteral("VELMORA_TEST_FILE"), file},
                                  {QStringLiteral("VELMORA_TEST_MODE"), QLatin1String(c.mode)}});
        ASSERT_TRUE(child.waitForReadyRead(20000));
        ASSERT_EQ(child.readLine(), "held\n");
        EXPECT_EQ(platform::open_for_writing(file), c.while_held);
        child.write("done\n");
        child.closeWriteChannel();
        ASSERT_TRUE(child.waitForFinished(20000));
        EXPECT_EQ(child.exitCode(), 0);
        EXPECT_EQ(platform::open_for_writing(file), Writers::none);
    }
    EXPECT_EQ(platform::open_for_writing(dir.file(QStringLiteral("gone.mp3"))), Writers::unknown);
}

// What `open_read` gives: the first bytes of the file it opened, or the error.
QByteArray opened(const QString& path) {
    platform::File f;
    if (const int err = platform::open_read(path, f)) return "error " + QByteArray::number(err);
    char buffer[64];
    std::size_t got = 0;
    if (f.read(buffer, sizeof buffer, got) != 0) return "unreadable";
    return QByteArray(buffer, qsizetype(got));
}

// Within a folder's opens every path still opens the file it names: the folder's own files
// (found from its descriptor), and those of a subfolder, of a folder or file whose name merely
// starts like it, of another folder, or none at all; a nested folder's opens give way to the outer
// ones when dropped, and a folder that isn't there changes nothing.
TEST(FolderOpens, EveryPathOpensTheFileItNames) {
    const testsupport::TempDir dir;
    dir.write(QStringLiteral("Pop/a.mp3"), "pop a");
    dir.write(QStringLiteral("Pop/sub/a.mp3"), "pop sub a");
    dir.write(QStringLiteral("Pop Rock/a.mp3"), "pop rock a");
    dir.write(QStringLiteral("Popx/a.mp3"), "popx a");
    dir.write(QStringLiteral("Rock/a.mp3"), "rock a");
    dir.write(QStringLiteral("Popxa.mp3"), "beside pop");  // "Pop", one character, "a.mp3"
    const QString pop = dir.file(QStringLiteral("Pop"));
    const struct {
        const char* path;
        QByteArray bytes;
    } cases[] = {
        {"Pop/a.mp3", "pop a"},
        {"Pop/sub/a.mp3", "pop sub a"},
        {"Pop Rock/a.mp3", "pop rock a"},
        {"Popx/a.mp3", "popx a"},
        {"Rock/a.mp3", "rock a"},
        {"Popxa.mp3", "beside pop"},
        {"Pop/b.mp3", "error " + QByteArray::number(ENOENT)},
        {"Pop/sub", "unreadable"},
    };
    const auto check_all = [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(opened(dir.file(QLatin1String(c.path))), c.bytes);
        }
    };
    for (const QString& folder : {pop, pop + QLatin1Char('/'), dir.file(QStringLiteral("Gone"))}) {
        SCOPED_TRACE(folder.toStdString());
        const platform::FolderOpens opens(folder);
        check_all();
        {
            const platform::FolderOpens inner(dir.file(QStringLiteral("Rock")));
            check_all();
        }
        check_all();
    }
    check_all();
}

}  // namespace
