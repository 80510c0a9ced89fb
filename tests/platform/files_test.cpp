#include "platform/files.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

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

}  // namespace
