/*
 * Runs the VirtualDJ database reader and the M3U playlist writer against real files in a temporary
 * folder. The reader tests store XML through the fixture, pass the path to vdj::read_songs or to
 * the callback form vdj::each_song, and check either the songs that come back or the sentence
 * carried by vdj::Error. A missing file reads as an empty list, while malformed, oversized or
 * undecodable XML throws. The playlist test works the other way round and compares the written
 * bytes exactly.
 */
#include "features/vdj.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class Vdj : public ::testing::Test {
protected:
    // The counter goes up before it is used, so the first file is database1.xml and a second write
    // in the same test leaves the first file in place. The QFile destructor flushes and closes the
    // file before the caller can open the returned path.
    QString write(const QByteArray& xml) {
        const QString path = dir_.filePath(QStringLiteral("database%1.xml").arg(++n_));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml);
        return path;
    }
    QTemporaryDir dir_;
    int n_ = 0;
};

TEST_F(Vdj, ReadsEverySongAtAnyDepthWithItsFirstTagsAndScan) {
    const QString path = write(R"(<?xml version="1.0" encoding="UTF-8"?>
<VirtualDJ_Database Version="8">
 <Song FilePath="D:\Music\a.mp3" FileSize="1">
  <Tags Author="Ben Ost" Title="Halo" />
  <Tags Author="second" Title="ignored" />
  <Scan Bpm="0.5" Key="Am" />
 </Song>
 <Folder><Deeper><Song FilePath="/m/ü.mp3"><Infos/></Song></Deeper></Folder>
 <Song><Tags Title="No path"/></Song>
 <Song FilePath="4"/><Song FilePath="5"/>
</VirtualDJ_Database>)");
    const auto songs = vdj::read_songs(path);
    // Songs come back in document order whatever their depth: a.mp3, the one inside Folder/Deeper,
    // the one without FilePath, then 4 and 5. A missing FilePath does not drop the song; its path
    // is just empty.
    ASSERT_EQ(songs.size(), 5u);
    EXPECT_EQ(songs[0].path, R"(D:\Music\a.mp3)");
    EXPECT_EQ(songs[0].artist, "Ben Ost");
    EXPECT_EQ(songs[0].title, "Halo");
    // Bpm stays the text found in the file; no number is parsed or converted here.
    EXPECT_EQ(songs[0].bpm, "0.5");
    EXPECT_EQ(songs[0].key, "Am");
    EXPECT_EQ(songs[1].path, QStringLiteral("/m/\u00fc.mp3"));
    EXPECT_EQ(songs[1].artist, "");
    EXPECT_EQ(songs[1].bpm, "");
    EXPECT_EQ(songs[2].path, "");
    EXPECT_EQ(songs[2].title, "No path");

    // The second argument caps the number of songs, so reading stops after the nested one although
    // three more follow.
    const auto two = vdj::read_songs(path, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].path, QStringLiteral("/m/\u00fc.mp3"));

    EXPECT_TRUE(vdj::read_songs(dir_.filePath("none.xml")).empty());
    EXPECT_TRUE(vdj::read_songs(dir_.path()).empty());  // a folder is no database
    EXPECT_TRUE(vdj::default_db().endsWith("\\Documents\\VirtualDJ\\database.xml"));
}

TEST_F(Vdj, HostileOrBrokenFilesAreRefusedWithASentence) {
    // Each entity repeats the one before it ten times: 10, 100, 1,000, then 10,000 characters, and
    // four uses of d make 40,000. That is far below the 4,194,304-byte value limit, so the size of
    // the value alone would not get this file refused.
    const QByteArray bomb = R"(<?xml version="1.0"?>
<!DOCTYPE d [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>
<d><Song FilePath="&d;&d;&d;&d;"/></d>)";
    const QString secret = write("top secret");
    // The entity points at a file that really exists, so the refusal can't be put down to a
    // missing target.
    const QByteArray external =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY x SYSTEM \"file://" + secret.toUtf8() +
        "\">]>\n<d><Song FilePath=\"&x;\"/></d>";
    // The last two inputs are a Song that is never closed and an empty file, which has no root
    // element. An empty file is therefore an error, unlike a missing one.
    for (const QByteArray& xml :
         {bomb, external, QByteArray("<d><Song FilePath=\"a\"></d>"), QByteArray("")}) {
        const QString path = write(xml);
        try {
            const auto songs = vdj::read_songs(path);
            ADD_FAILURE() << "read " << songs.size() << " songs of " << xml.left(40).toStdString();
        } catch (const vdj::Error& e) {
            EXPECT_FALSE(e.text().isEmpty());
        }
    }
}

// One value larger than the reader takes refuses the file, as soon as that much of it has been
// read: a value that never ends is refused the same way, so it is never held whole. Values up to
// the limit are read, in a comment or a tag alike, and the songs before the refusal are dropped.
TEST_F(Vdj, AGiantValueRefusesTheFileWhileItIsRead) {
    constexpr std::int64_t kLimit = 64 * 1024;
    const QByteArray head =
        "<?xml version=\"1.0\"?>\n<VirtualDJ_Database>\n<Song FilePath=\"a\"/>\n";
    const auto song = [](qsizetype bytes) {
        return "<Song FilePath=\"" + QByteArray(bytes, 'x') + "\"><Tags Author=\"A\"/></Song>\n";
    };
    const QByteArray tail = "</VirtualDJ_Database>\n";
    const QString refusal = QStringLiteral(
        "The DJ database is not well-formed XML (line 4: a value larger than 65,536 bytes).");
    // Taking 100 off the limit leaves room for markup: 65,436 bytes plus 18 for the rest of the
    // Song tag is 65,454, still under 65,536. The dashes are broken up because XML forbids "--"
    // inside a comment; the even length makes the text end in a space, so it can't run into the
    // closing "-->".
    const struct {
        const char* what;
        QByteArray xml;
        bool refused;
    } cases[] = {
        {"a value near the limit", head + song(kLimit - 100) + tail, false},
        {"a comment near the limit",
         head + "<!--" + QByteArray(kLimit - 100, '-').replace("--", "- ") + "-->\n" + tail, false},
        {"a value over the limit", head + song(kLimit + 1) + tail, true},
        {"a value eight times the limit", head + song(8 * kLimit) + tail, true},
        {"a value that never ends", head + "<Song FilePath=\"" + QByteArray(8 * kLimit, 'x'), true},
        {"a comment over the limit", head + "<!--" + QByteArray(8 * kLimit, ' '), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = write(c.xml);
        try {
            std::int64_t songs = 0;
            // Returning true asks for the next song, and the counter is always above zero here, so
            // the file is read to its end.
            vdj::each_song(
                path, [&songs](const vdj::Song&) { return ++songs > 0; }, kLimit);
            EXPECT_FALSE(c.refused);
            // The head's song counts once, and the long song, recognised by its Tags, adds one
            // more: 2 for the value case, 1 for the comment case.
            EXPECT_EQ(songs, 1 + (c.xml.count("<Tags") > 0 ? 1 : 0));
        } catch (const vdj::Error& e) {
            EXPECT_TRUE(c.refused) << e.text().toStdString();
            EXPECT_EQ(e.text().toStdString(), refusal.toStdString());
        }
    }

    // The limit of the program itself: one value a little over it.
    const QString path = write(head + song(vdj::kMaxValueBytes + 1) + tail);
    try {
        vdj::read_songs(path);
        ADD_FAILURE() << "read";
    } catch (const vdj::Error& e) {
        EXPECT_TRUE(e.text().endsWith(QStringLiteral("a value larger than 4,194,304 bytes).")))
            << e.text().toStdString();
    }
}

// A database declared in a single-byte encoding is read in it; one the reader cannot take byte by
// byte (an unknown name, or Shift_JIS, whose bytes join) is refused with a sentence.
TEST_F(Vdj, DatabasesInSingleByteEncodingsAreRead) {
    const auto db = [](const char* encoding, const QByteArray& artist) {
        return "<?xml version=\"1.0\" encoding=\"" + QByteArray(encoding) +
               "\"?>\n<VirtualDJ_Database><Song FilePath=\"D:\\a.mp3\"><Tags Author=\"" + artist +
               "\" Title=\"Caf\xe9\"/></Song></VirtualDJ_Database>";
    };
    // The byte 0xA4 appears under two encodings and must give two different characters, which
    // shows that the declared name decides. The Title byte 0xE9 is the same in each file, so
    // KOI8-R needs its own expected title.
    const struct {
        const char* encoding;
        QByteArray artist;
        QString read;
        QString title = QStringLiteral("Caf\u00e9");
    } cases[] = {
        {"windows-1252", "Beyonc\xe9 \x80 \x92", QStringLiteral("Beyonc\u00e9 \u20ac \u2019")},
        {"Windows-1252", "\x93Q\x94", QStringLiteral("\u201cQ\u201d")},
        {"ISO-8859-15", "\xa4", QStringLiteral("\u20ac")},
        {"ISO-8859-1", "\xa4", QStringLiteral("\u00a4")},
        {"KOI8-R", "\xe1", QStringLiteral("\u0410"), QStringLiteral("Caf\u0418")},
    };
    for (const auto& c : cases) {
        const auto songs = vdj::read_songs(write(db(c.encoding, c.artist)));
        ASSERT_EQ(songs.size(), 1u) << c.encoding;
        EXPECT_EQ(songs[0].artist, c.read) << c.encoding;
        EXPECT_EQ(songs[0].title, c.title) << c.encoding;
        EXPECT_EQ(songs[0].path, "D:\\a.mp3");
    }
    for (const char* refused : {"x-no-such-encoding", "Shift_JIS"}) {
        try {
            vdj::read_songs(write(db(refused, "A")));
            ADD_FAILURE() << refused;
        } catch (const vdj::Error& e) {
            EXPECT_TRUE(e.text().startsWith("The DJ database is not well-formed XML")) << refused;
        }
    }
}

TEST_F(Vdj, PlaylistsAreM3uWithCrLfLines) {
    const QString dest = dir_.filePath("list.m3u");
    EXPECT_EQ(vdj::write_m3u({}, dest), dest);
    QFile f(dest);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "#EXTM3U\r\n");
    // The same QFile is opened again below, and open fails on a file that is still open.
    f.close();
    vdj::write_m3u({R"(D:\a.mp3)", QStringLiteral("/m/\u00fc.mp3")}, dest);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "#EXTM3U\r\nD:\\a.mp3\r\n/m/\xc3\xbc.mp3\r\n");
}

}  // namespace
