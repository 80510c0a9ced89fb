#include "core/base/halves.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/qt_print.h"
#include "support/tempdir.h"

namespace {

using testsupport::TempDir;

// Which file on the disk is the other half: names compare as text with their letter case
// folded, never as a pattern; the exact spellings ".cdg", ".CDG", ".Cdg" come first; a CD+G's
// music is the first music extension that has a file; only regular files count.
TEST(Halves, TheOtherHalfOnTheDisk) {
    struct Case {
        std::vector<const char*> files;  // the folder's files; a name ending in "/" is a folder
        const char* asked;
        const char* half;  // "" for none
    };
    const Case cases[] = {
        {{"Artist - Song.mp3", "artist - song.cdg"}, "Artist - Song.mp3", "artist - song.cdg"},
        {{"Artist - Song.mp3", "artist - song.cdg"}, "artist - song.cdg", "Artist - Song.mp3"},
        {{"Song.MP3", "Song.cdg"}, "Song.MP3", "Song.cdg"},
        {{"Song.MP3", "Song.cdg"}, "Song.cdg", "Song.MP3"},
        {{"Song.MP3", "Song.mp3", "Song.cdg"}, "Song.cdg", "Song.mp3"},
        {{"SONG.cDg", "Song.flac"}, "Song.flac", "SONG.cDg"},
        {{"\u0395\u039b\u0388\u039d\u0397.cdg", "\u0395\u03bb\u03ad\u03bd\u03b7.mp3"},
         "\u0395\u03bb\u03ad\u03bd\u03b7.mp3",
         "\u0395\u039b\u0388\u039d\u0397.cdg"},
        // Music comes in one order, whatever the letter case or the listing.
        {{"song.wav", "Song.cdg", "SONG.mp3"}, "Song.cdg", "SONG.mp3"},
        {{"Song.ogg", "Song.cdg"}, "Song.cdg", "Song.ogg"},
        // Characters that patterns read as wildcards are only themselves.
        {{"Hits [SC] *.mp3", "Hits 1 x.cdg", "hits [sc] *.cdg"},
         "Hits [SC] *.mp3",
         "hits [sc] *.cdg"},
        {{"Why?.mp3", "Whyz.cdg"}, "Why?.mp3", ""},
        {{"Lone [x].mp3", "Lone x.cdg"}, "Lone [x].mp3", ""},
        {{"Song.cdg.mp3", "Song.cdg"}, "Song.cdg", ""},
        {{"Dir.mp3", "Dir.cdg/", "dir.CDG/"}, "Dir.mp3", ""},
        {{"Song.zip", "Song.cdg"}, "Song.zip", ""},
        {{"Song.mp4", "Song.cdg"}, "Song.cdg", ""},
        {{"Song", "Song.cdg"}, "Song", ""},
        {{"Song.mp3"}, "Song.mp3", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const char* f : c.files) {
            const QString name = QString::fromUtf8(f);
            if (name.endsWith(QLatin1Char('/')))
                QDir().mkpath(dir.file(QStringLiteral("lib/") + name));
            else
                dir.write(QStringLiteral("lib/") + name, "x");
        }
        const QString asked = dir.file(QStringLiteral("lib/") + QString::fromUtf8(c.asked));
        const std::optional<QString> want =
            *c.half ? std::optional(dir.file(QStringLiteral("lib/") + QString::fromUtf8(c.half)))
                    : std::nullopt;
        EXPECT_EQ(halves::other_half(asked), want) << c.asked << " in " << c.files.size();
        // A finder that keeps its listings answers the same, twice.
        halves::Finder finder;
        EXPECT_EQ(finder.other_half(asked), want) << c.asked;
        EXPECT_EQ(finder.other_half(asked), want) << c.asked;
        // And so does one that listed the folder already, for a lone file asked about first.
        halves::Finder listed;
        EXPECT_EQ(listed.other_half(dir.file(QStringLiteral("lib/No such song.mp3"))),
                  std::nullopt);
        EXPECT_EQ(listed.other_half(asked), want) << c.asked << " (listed)";
    }
    // A half gone since its folder was listed is not found.
    {
        TempDir dir;
        dir.write(QStringLiteral("Lone.mp3"), "x");
        dir.write(QStringLiteral("Pair.mp3"), "x");
        dir.write(QStringLiteral("pair.CDG"), "x");
        halves::Finder finder;
        EXPECT_EQ(finder.other_half(dir.file(QStringLiteral("Lone.mp3"))), std::nullopt);
        ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("pair.CDG"))));
        EXPECT_EQ(finder.other_half(dir.file(QStringLiteral("Pair.mp3"))), std::nullopt);
    }
    // A folder that is gone, and a bare name in the current folder.
    EXPECT_EQ(halves::other_half(QStringLiteral("/no/such/folder/Song.mp3")), std::nullopt);
    TempDir here;
    here.write(QStringLiteral("Bare.CDG"), "x");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(here.path()));
    EXPECT_EQ(halves::other_half(QStringLiteral("Bare.mp3")), QStringLiteral("Bare.CDG"));
    QDir::setCurrent(before);
}

// The key the index's callers pair rows by: the folder as the path rules compare it, the name's
// stem with its letter case folded.
TEST(Halves, KeysOfTheIndex) {
    using paths::Style;
    EXPECT_EQ(halves::key(QStringLiteral("/Music/Artist - Song.mp3"), Style::Posix),
              halves::key(QStringLiteral("/Music/artist - SONG.cdg"), Style::Posix));
    EXPECT_NE(halves::key(QStringLiteral("/Music/Song.mp3"), Style::Posix),
              halves::key(QStringLiteral("/music/Song.cdg"), Style::Posix));
    EXPECT_EQ(halves::key(QStringLiteral("D:\\Music\\Song.mp3"), Style::Windows),
              halves::key(QStringLiteral("d:/music/SONG.cdg"), Style::Windows));
    EXPECT_EQ(halves::key(QStringLiteral("D:\\M\\Mirelle Dawn - Glass.mp3"), Style::Windows),
              QStringLiteral("d:\\m\\mirelle dawn - glass"));
    EXPECT_EQ(halves::stem_key(QStringLiteral("A.b.MP3")), QStringLiteral("a.b"));
    EXPECT_TRUE(halves::has_half(QStringLiteral(".flac")));
    EXPECT_FALSE(halves::has_half(QStringLiteral(".zip")));
}

}  // namespace
