/*
 * Checks the reading, writing and repair of playlists, mostly against exact bytes and exact paths.
 * The format tests run in memory: they build a list from entries, compare the bytes, and often
 * parse them back. The writing tests save real files in a temporary folder while file operations
 * are made to fail or a child process is stopped partway, then look at what is left on disk. The
 * repair tests fill a small database with library rows and past moves and answer the question
 * "does this path exist" from a set in memory. The last group hands written lists to outside
 * players and parsers, and skips itself when a needed tool is absent.
 */
#include "core/songs/playlists.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "core/base/fsops.h"
#include "core/library/db.h"
#include "core/moves/journal.h"
#include "support/child_main.h"
#include "support/qt_print.h"
#include "support/tempdir.h"

namespace {

using playlists::Entry;
// The path style is passed as an argument, so drive letters and network paths can be tested on any
// system. Tests that touch real files use P, because the temporary folder has POSIX paths.
constexpr auto W = paths::Style::Windows;
constexpr auto P = paths::Style::Posix;

// The title is always set here, even when it is empty. An entry without any title value can
// therefore only come from parsing, which is the difference `pairs` makes visible.
Entry song(const QString& path, const QString& artist = {}, const QString& title = {}) {
    return Entry{path, artist, title, {}, {}};
}

// Fixes the style to Windows and passes no encoding, so the default encoding of the format
// applies. `left` receives the labels of the songs that could not be written.
QByteArray build(const QString& path, const std::vector<Entry>& items, const char* fmt,
                 bool relative = false, QStringList* left = nullptr) {
    return playlists::build(path, items, QString::fromLatin1(fmt), relative, left, W);
}

// Keeps a title that is absent apart from one that is empty: the first shows as "<null>", the
// second as "". The XSPF reader produces both.
std::vector<std::pair<QString, QString>> pairs(const std::vector<Entry>& entries) {
    std::vector<std::pair<QString, QString>> out;
    for (const Entry& e : entries)
        out.emplace_back(e.path, e.title.value_or(QStringLiteral("<null>")));
    return out;
}

TEST(PlaylistFormats, FormatFromNameAndLabels) {
    // The extension is matched without regard to case, and anything that is no known playlist type
    // falls back to m3u8. In "D:\x\.m3u" the dot starts the name, so there is no extension and the
    // fallback applies.
    const std::pair<const char*, const char*> cases[] = {
        {"D:\\x\\Party.M3U", "m3u"}, {"list.txt", "txt"},
        {"a.xspf", "xspf"},          {"a.pls", "pls"},
        {"a.xml", "m3u8"},           {"noext", "m3u8"},
        {"D:\\x\\.m3u", "m3u8"},     {"a/b.m3u8", "m3u8"},
    };
    for (const auto& [name, key] : cases) {
        EXPECT_EQ(playlists::fmt_for(QString::fromLatin1(name)), QLatin1String(key)) << name;
    }
    // Without a title the label is the file name less its last suffix only, so "Song.live.mp3"
    // keeps ".live".
    EXPECT_EQ(playlists::label(song("D:\\a\\Song.live.mp3"), W), "Song.live");
    // An empty title counts like an absent one: the file name takes its place and the artist stays
    // in front.
    EXPECT_EQ(playlists::label(song("D:\\a\\x.mp3", "Art", ""), W), "Art - x");
    // An empty artist drops the " - " with it.
    EXPECT_EQ(playlists::label(song("D:\\a\\x.mp3", "", "Tit"), W), "Tit");
    EXPECT_EQ(playlists::label(song("D:\\a\\x.mp3", "Art", "Tit"), W), "Art - Tit");
    // A title can never start a line of its own in the file.
    EXPECT_EQ(playlists::label(song("D:\\a\\x.mp3", "A\r\nB", "C\nD\u2028E"), W), "A B - C D E");
}

TEST(PlaylistFormats, EachSaveFilterChoosesItsOwnFormat) {
    // Qt file dialogs separate their filters with ";;". The filters must come in the order of
    // FORMATS, since the loop pairs them by index.
    const QStringList filters = playlists::save_filters().split(QStringLiteral(";;"));
    ASSERT_EQ(filters.size(), static_cast<qsizetype>(playlists::FORMATS.size()));
    for (std::size_t i = 0; i < playlists::FORMATS.size(); ++i) {
        const playlists::Format& f = playlists::FORMATS[i];
        const QString& filter = filters[static_cast<qsizetype>(i)];
        EXPECT_TRUE(filter.endsWith(QStringLiteral("(*") + QLatin1String(f.ext) + QLatin1Char(')')))
            << filter.toStdString();
        // This compares addresses, so the result has to point at the element of FORMATS itself and
        // not at a copy.
        EXPECT_EQ(playlists::chosen_format(filter), &f) << filter.toStdString();
    }
    // Filter text that matches no format gives a null pointer, which callers must check before
    // use.
    EXPECT_EQ(playlists::chosen_format(QString()), nullptr);
    EXPECT_EQ(playlists::chosen_format(QStringLiteral("All files (*)")), nullptr);
}

TEST(PlaylistFormats, EmptyPlaylistsAreExact) {
    // Even without songs the M3U header and its CR LF are written, so the file is never zero bytes
    // long.
    EXPECT_EQ(build("D:\\p.m3u8", {}, "m3u8"), QByteArray("#EXTM3U\r\n"));
    EXPECT_EQ(build("D:\\p.m3u", {}, "m3u"), QByteArray("#EXTM3U\r\n"));
    EXPECT_EQ(build("D:\\p.pls", {}, "pls"),
              QByteArray("[playlist]\r\nNumberOfEntries=0\r\nVersion=2\r\n"));
    EXPECT_EQ(build("D:\\p.xspf", {}, "xspf"),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" "
                         "xmlns=\"http://xspf.org/ns/0/\"><trackList /></playlist>"));
    // The song list in text form starts with a UTF-8 byte order mark, and an empty one still ends
    // with a line break.
    EXPECT_EQ(build("D:\\p.txt", {}, "txt"), QByteArray("\xEF\xBB\xBF\r\n"));
    // Format keys are matched exactly: "M3U" is refused here, although `fmt_for` accepts the same
    // letters in a file name and turns them into the key "m3u".
    EXPECT_THROW(build("D:\\p.m3u", {}, "M3U"), playlists::Error);
    try {
        build("D:\\p.m3u", {}, "wpl");
    } catch (const playlists::Error& e) {
        EXPECT_EQ(e.text(), "Unknown playlist type: wpl");
    }
}

TEST(PlaylistFormats, LayoutsOfEachFormat) {
    const std::vector<Entry> items{song("D:\\K\\Pop\\a.mp3", "Abba", "Waterloo"),
                                   song("D:\\K\\b & c.mp3")};
    // The list lies in D:\K, so D:\K\Pop\a.mp3 shrinks to Pop\a.mp3. A length of -1 is the usual
    // M3U mark for an unknown duration. The second song has neither artist nor title and is
    // labelled with its file name, "b & c".
    EXPECT_EQ(build("D:\\K\\p.m3u8", items, "m3u8", true),
              QByteArray("#EXTM3U\r\n#EXTINF:-1,Abba - Waterloo\r\nPop\\a.mp3\r\n"
                         "#EXTINF:-1,b & c\r\nb & c.mp3\r\n"));
    // PLS entries are numbered from 1, and the count follows the entries. Without the relative
    // flag the paths stay whole.
    EXPECT_EQ(build("D:\\K\\p.pls", items, "pls"),
              QByteArray("[playlist]\r\nFile1=D:\\K\\Pop\\a.mp3\r\nTitle1=Abba - Waterloo\r\n"
                         "Length1=-1\r\nFile2=D:\\K\\b & c.mp3\r\nTitle2=b & c\r\nLength2=-1\r\n"
                         "NumberOfEntries=2\r\nVersion=2\r\n"));
    // The literal is split after \xBF because a hex escape takes in every hex digit that follows,
    // so the "1" of "1." would otherwise become part of it.
    EXPECT_EQ(build("D:\\K\\p.txt", items, "txt"),
              QByteArray("\xEF\xBB\xBF"
                         "1. Abba - Waterloo\r\n2. b & c\r\n"));
    // XSPF: always absolute, escaped, no title or creator element for an entry without them;
    // characters XML 1.0 forbids never reach the file.
    std::vector<Entry> x = items;
    // The character 0x01 vanishes without leaving a gap, so the title comes out as "Waterloo",
    // while < and > are kept as entities.
    x[0].title = QStringLiteral("Water\x01loo <1>");
    EXPECT_EQ(build("D:\\K\\p.xspf", x, "xspf", true),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" "
                         "xmlns=\"http://xspf.org/ns/0/\"><trackList><track><location>"
                         "file:///D:/K/Pop/a.mp3</location><title>Waterloo &lt;1&gt;</title>"
                         "<creator>Abba</creator></track><track><location>"
                         "file:///D:/K/b%20%26%20c.mp3</location></track></trackList>"
                         "</playlist>"));
}

TEST(PlaylistFormats, FileUrls) {
    // The # has to be escaped, since in a URL it would begin a fragment and cut the file name
    // short. Spaces and brackets are escaped too, but the colon after the drive letter is not.
    EXPECT_EQ(playlists::file_url("C:\\Karaoke\\Pop\\My Song #1 (Live).mp3", W),
              "file:///C:/Karaoke/Pop/My%20Song%20%231%20%28Live%29.mp3");
    // A network song keeps its host, and reads back as the same network path.
    EXPECT_EQ(playlists::file_url("\\\\nas\\share\\a b.mp3", W), "file://nas/share/a%20b.mp3");
    EXPECT_EQ(playlists::resolve("file://nas/share/a%20b.mp3", "D:\\p", W),
              "\\\\nas\\share\\a b.mp3");
    // Escapes are made from UTF-8 bytes, so the single letter é becomes two of them, C3 and A9.
    EXPECT_EQ(playlists::file_url("/home/k/é.mp3", P), "file:///home/k/%C3%A9.mp3");
}

TEST(PlaylistFormats, RelativePaths) {
    // The second argument of `rel` is the folder the list lies in, not the path of the list file.
    const QString base = QStringLiteral("D:\\Lib\\Lists\\Party");
    // At most two steps up are written. From D:\Lib\Lists\Party two steps reach D:\Lib, so
    // D:\Lib\Songs\a.mp3 becomes ..\..\Songs\a.mp3. Another drive or a network share has no
    // relative form and keeps its full path. The last case shows that folders are compared without
    // regard to case while the song's own spelling, "A.mp3", is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"D:\\Lib\\Lists\\Party\\a.mp3", "a.mp3"},
        {"D:\\Lib\\Lists\\Party\\Sub\\a.mp3", "Sub\\a.mp3"},
        {"D:\\Lib\\Lists\\Other\\a.mp3", "..\\Other\\a.mp3"},
        {"D:\\Lib\\Songs\\a.mp3", "..\\..\\Songs\\a.mp3"},
        {"D:\\Songs\\a.mp3", "D:\\Songs\\a.mp3"},  // three steps up: own path
        {"E:\\Lib\\a.mp3", "E:\\Lib\\a.mp3"},
        {"\\\\nas\\share\\a.mp3", "\\\\nas\\share\\a.mp3"},
        {"d:\\lib\\LISTS\\party\\A.mp3", "A.mp3"},
    };
    for (const auto& [p, want] : cases) {
        EXPECT_EQ(playlists::rel(QString::fromLatin1(p), base, true, W), QLatin1String(want)) << p;
        // With the flag off the path comes back exactly as given, including the letter case that
        // the comparison above ignores.
        EXPECT_EQ(playlists::rel(QString::fromLatin1(p), base, false, W), QLatin1String(p));
    }
}

TEST(PlaylistFormats, PlainM3uLeavesOutWhatWindows1252CannotHold) {
    // One song for each situation: accents that fit, a title that does not fit, a path that does
    // not fit, and the euro sign, which Windows-1252 has at 0x80 although Latin-1 lacks it.
    const std::vector<Entry> items{
        song("D:\\K\\Café.mp3", "Édith", "Non, je ne regrette rien"),
        song("D:\\K\\a.mp3", "", QStringLiteral("Кино")),
        song("D:\\Кино\\b.mp3", "", "Plain"),
        song("D:\\K\\c.mp3", "", "Price €5"),
    };
    QStringList left;
    const QByteArray bytes = build("D:\\K\\p.m3u", items, "m3u", false, &left);
    // A song is left out whole if either its label or its path cannot be encoded. It is reported
    // by its label, so the third song appears as "Plain" although its path was the cause. The
    // order is that of the list.
    EXPECT_EQ(left, QStringList({QStringLiteral("Кино"), QStringLiteral("Plain")}));
    // The literals are split after \xC9 and \x80 because the "d" and the "5" that follow are hex
    // digits and would be read as part of the escape.
    EXPECT_EQ(bytes, QByteArray("#EXTM3U\r\n#EXTINF:-1,\xC9"
                                "dith - Non, je ne regrette rien\r\n"
                                "D:\\K\\Caf\xE9.mp3\r\n#EXTINF:-1,Price \x80"
                                "5\r\nD:\\K\\c.mp3\r\n"));
    // These formats are written in UTF-8 here, so the same four songs all fit and nothing is
    // reported.
    for (const char* fmt : {"m3u8", "pls", "xspf", "txt"}) {
        QStringList none;
        build("D:\\K\\p", items, fmt, false, &none);
        EXPECT_TRUE(none.isEmpty()) << fmt;
    }
}

TEST(PlaylistFormats, RoundTripThroughEveryReadableFormat) {
    // The names hold characters that one format or another must escape (#, & and spaces), and the
    // accents all exist in Windows-1252, so plain M3U can take part as well. The song on E: has to
    // come back from a relative list with its full path.
    const std::vector<Entry> items{song("D:\\K\\Pop\\a #1.mp3", "Abba", "Waterloo"),
                                   song("D:\\K\\Kids\\é & b.zip", "", "Ünder"),
                                   song("E:\\Other\\c.mp3")};
    for (const char* fmt : {"m3u8", "m3u", "pls", "xspf"}) {
        for (const bool relative : {false, true}) {
            // The list lies in D:\K\Lists, so in relative mode the first two songs are written
            // with a leading "..\" and the reader has to resolve them against the folder in
            // `name`.
            const QString name = QStringLiteral("D:\\K\\Lists\\p.") + QLatin1String(fmt);
            const auto back = playlists::parse(name, build(name, items, fmt, relative), W);
            ASSERT_EQ(back.size(), 3u) << fmt;
            const bool xspf = QLatin1String(fmt) == QLatin1String("xspf");
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(back[i].path, items[i].path) << fmt;
                // M3U and PLS have one text field per song, so the whole label returns as the
                // title, for example "Abba - Waterloo". XSPF stores the artist apart and gives
                // back "Waterloo". Its third track has no title element and must read as an empty
                // title; the "?" would expose an absent one.
                EXPECT_EQ(back[i].title.value_or("?"),
                          xspf ? items[i].title.value_or("") : playlists::label(items[i], W))
                    << fmt;
            }
        }
    }
}

// In a portable M3U a song beside the list is written as its bare name; one whose name (or first
// folder) begins with "#" would be read as a comment and vanish, so it is written "./#...". The
// reader takes it back to the same file; other formats have no comments to fear.
TEST(PlaylistFormats, PortableM3uNeverHidesASongBehindAHash) {
    for (const auto style : {W, P}) {
        const QString sep = style == W ? QStringLiteral("\\") : QStringLiteral("/");
        const QString root =
            style == W ? QStringLiteral("D:\\K\\Lists") : QStringLiteral("/k/lists");
        const QString name = root + sep + QStringLiteral("p.m3u8");
        // The three songs put the # first in the file name, first in the folder name, and later in
        // the name. Only the first two need the prefix.
        const std::vector<Entry> items{song(root + sep + "#1 Hit.mp3", "", "One"),
                                       song(root + sep + "#Hits" + sep + "b.mp3", "", "Two"),
                                       song(root + sep + "c #.mp3", "", "Three")};
        for (const char* fmt : {"m3u8", "m3u"}) {
            const QByteArray bytes =
                playlists::build(name, items, QString::fromLatin1(fmt), true, nullptr, style);
            // The prefix is "./" with a forward slash in both styles, while the separators inside
            // the path follow the style.
            EXPECT_EQ(bytes,
                      ("#EXTM3U\r\n#EXTINF:-1,One\r\n./#1 Hit.mp3\r\n#EXTINF:-1,Two\r\n./#Hits" +
                       sep + "b.mp3\r\n#EXTINF:-1,Three\r\nc #.mp3\r\n")
                          .toUtf8())
                << fmt;
            // The reader must drop the "./" again, or the paths would no longer equal those of the
            // original entries.
            const auto back = playlists::parse(name, bytes, style);
            ASSERT_EQ(back.size(), 3u) << fmt;
            for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(back[i].path, items[i].path) << fmt;
        }
        // A PLS line starts with "File1=", so a leading # cannot be taken for a comment and the
        // bare name is kept.
        EXPECT_TRUE(playlists::build(name, items, QStringLiteral("pls"), true, nullptr, style)
                        .contains("File1=#1 Hit.mp3"));
    }
}

TEST(PlaylistReading, M3uRules) {
    const QString name = QStringLiteral("D:\\Lists\\p.m3u");
    // Lines may end in LF, CR, CR LF, vertical tab or form feed. A title waits through blank lines
    // and other # lines for the next song, so "Artist - Title" reaches songs\a.mp3. A web link is
    // dropped and uses up its title: "Lost" must not pass to b.mp3. Quotes and outer blanks are
    // stripped. The literal is split after \x0c because the "f" of the next "file" is a hex digit.
    const QByteArray text =
        "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:123, Artist - Title \n\n#EXTVLCOPT:x\nsongs\\a.mp3\n"
        "#EXTINF:1,Lost\nhttp://example.invalid/s.mp3\n..\\Other\\b.mp3\n"
        "  \"D:\\Q\\c.mp3\"  \rE:rel.mp3\x0b\\root.mp3\n#EXTINF:no comma\n"
        "file:///C:/My%20Songs/a.mp3\nFILE:///c:/x.mp3\x0c"
        "file://localhost/C:/y.mp3\n"
        "..\\..\\..\\..\\up.mp3\nfile:///C:/nul%00.mp3";
    const auto got = pairs(playlists::parse(name, text, W));
    // E:rel.mp3 and \root.mp3 depend on the current folder or drive in Windows, so they are
    // returned as written and not joined to the folder of the list. In file URLs the scheme may be
    // in capitals, "localhost" counts as no host, and %00 becomes U+FFFD, so no zero character
    // ends up in a path.
    const std::vector<std::pair<QString, QString>> want{
        {"D:\\Lists\\songs\\a.mp3", "Artist - Title"},
        {"D:\\Other\\b.mp3", ""},
        {"D:\\Q\\c.mp3", ""},
        {"E:rel.mp3", ""},
        {"\\root.mp3", ""},
        {"C:\\My Songs\\a.mp3", ""},
        {"c:\\x.mp3", ""},
        {"C:\\y.mp3", ""},
        {"D:\\up.mp3", ""},  // ".." never climbs past the drive root
        {QStringLiteral("C:\\nul\uFFFD.mp3"), ""},
    };
    EXPECT_EQ(got, want);
    // An empty M3U is a valid list without songs, unlike an empty XSPF, which is an error because
    // it is not an XML document.
    EXPECT_TRUE(playlists::parse(name, "", W).empty());
    // A PLS file named .m3u is read by the M3U rules.
    const auto pls = playlists::parse(name, "[playlist]\nFile1=a.mp3\n", W);
    // The section header does not begin with #, so it is taken as a path like any other line and
    // gives the first of the two entries.
    ASSERT_EQ(pls.size(), 2u);
    EXPECT_EQ(pls[0].path, "D:\\Lists\\[playlist]");
    EXPECT_EQ(pls[1].path, "D:\\Lists\\File1=a.mp3");
}

TEST(PlaylistReading, Decoding) {
    // The byte order mark is removed from the text. The literal is split because a, b and c are
    // hex digits.
    EXPECT_EQ(playlists::decode("\xEF\xBB\xBF"
                                "abc"),
              "abc");
    EXPECT_EQ(playlists::decode("Caf\xC3\xA9"), QStringLiteral("Café"));
    // The bytes are not valid UTF-8, so Windows-1252 is tried next, where 0x80 is the euro sign.
    EXPECT_EQ(playlists::decode("Caf\xE9 \x80"), QStringLiteral("Café €"));
    // Windows-1252 has no character at 0x81, so the whole text falls through to Latin-1, which
    // maps each byte to the code point of the same value.
    EXPECT_EQ(playlists::decode("a\x81\xE9"), QStringLiteral("a\u0081é"));
    // UTF-16 is not guessed: it reads as Latin-1, never crashes, and names no file.
    const auto utf16 = playlists::parse("D:\\p.m3u",
                                        QByteArray("\xFF\xFE"
                                                   "a\0.\0m\0p\0"
                                                   "3\0",
                                                   12),
                                        W);
    EXPECT_EQ(utf16.size(), 1u);
}

// Each text encoding the reader finds is the one a playlist is written back in: what the file
// held comes back byte for byte, and only songs the encoding cannot hold are left out.
TEST(PlaylistReading, WrittenBackInTheEncodingItWasRead) {
    struct Case {
        QByteArray file;
        playlists::Encoding found;
    };
    // The samples use CR LF and a length of -1, as the writer does, so a byte-for-byte comparison
    // is possible. The last two differ in one respect: 0x80 exists in Windows-1252, while 0x81
    // does not and pushes the text on to Latin-1.
    const Case cases[] = {
        {"#EXTM3U\r\n#EXTINF:-1,\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7\r\nD:\\K\\"
         "\xD0\x98.mp3\r\n",
         playlists::Encoding::Utf8},
        {"\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1,Caf\xC3\xA9\r\nD:\\K\\a.mp3\r\n",
         playlists::Encoding::Utf8Bom},
        {"#EXTM3U\r\n#EXTINF:-1,Caf\xE9 \x80\r\nD:\\K\\a.mp3\r\n", playlists::Encoding::Cp1252},
        {"#EXTM3U\r\n#EXTINF:-1,a\x81\xE9\r\nD:\\K\\a.mp3\r\n", playlists::Encoding::Latin1},
    };
    for (const Case& c : cases) {
        // Both names are tried because the encoding that was found must win over the default of
        // the extension: the first sample holds Greek and Cyrillic, which a new .m3u would leave
        // out.
        for (const char* name : {"D:\\K\\p.m3u", "D:\\K\\p.m3u8"}) {
            playlists::Encoding found = playlists::Encoding::Utf8;
            std::vector<Entry> entries =
                playlists::parse(QString::fromLatin1(name), c.file, W, &found);
            EXPECT_EQ(found, c.found) << c.file.toHex().toStdString();
            ASSERT_EQ(entries.size(), 1u);
            // The entry's title is what `label` writes back.
            QStringList left;
            // Passing `found` back to the writer is what keeps the file's encoding. Nothing in the
            // entries themselves remembers it.
            EXPECT_EQ(playlists::build(QString::fromLatin1(name), entries,
                                       playlists::fmt_for(QString::fromLatin1(name)), false, &left,
                                       W, found),
                      c.file)
                << name;
            EXPECT_TRUE(left.isEmpty());
            // A Greek song added to a Windows-1252 or Latin-1 list is the one left out.
            entries.push_back(song("D:\\K\\b.mp3", "", QStringLiteral("\u0398")));
            // The format key is m3u8 for every encoding here, so what gets left out is decided by
            // the encoding passed in, not by the key.
            playlists::build(QString::fromLatin1(name), entries, QStringLiteral("m3u8"), false,
                             &left, W, found);
            EXPECT_EQ(left.size(),
                      found == playlists::Encoding::Cp1252 || found == playlists::Encoding::Latin1
                          ? 1
                          : 0);
        }
    }
    // A PLS read in Windows-1252 is written back in it, numbered without the song it left out.
    playlists::Encoding found = playlists::Encoding::Utf8;
    std::vector<Entry> pls = playlists::parse(
        "D:\\K\\p.pls", "[playlist]\r\nFile1=D:\\K\\Caf\xE9.mp3\r\nTitle1=Caf\xE9\r\n", W, &found);
    EXPECT_EQ(found, playlists::Encoding::Cp1252);
    // The song that cannot be encoded is put first on purpose. If numbers were given out before it
    // was dropped, the remaining song would be File2 and the count 2, instead of File1 and 1.
    pls.insert(pls.begin(), song("D:\\K\\b.mp3", "", QStringLiteral("\u0398")));
    QStringList left;
    EXPECT_EQ(playlists::build("D:\\K\\p.pls", pls, QStringLiteral("pls"), false, &left, W, found),
              QByteArray("[playlist]\r\nFile1=D:\\K\\Caf\xE9.mp3\r\nTitle1=Caf\xE9\r\n"
                         "Length1=-1\r\nNumberOfEntries=1\r\nVersion=2\r\n"));
    EXPECT_EQ(left, QStringList{QStringLiteral("\u0398")});
}

TEST(PlaylistReading, PlsRules) {
    // Entries are ordered by their number, not by their place in the file, so FILE01 comes before
    // File2. Keys ignore case and leading zeros. Title3 has no file and is ignored, File4 is a web
    // link and is dropped, and NumberOfEntries is not believed. The last number is too large for
    // any built-in integer type, yet its song is kept and sorts to the end.
    const QByteArray text =
        "[playlist]\nFile2=b.mp3\nFILE01= a.mp3\nTitle1=Song one\nTitle3=orphan\n"
        "File4=https://x.invalid/s\nFile5=\"c.mp3\"\nNumberOfEntries=99\n"
        "File99999999999999999999999=z.mp3\n";
    const auto got = pairs(playlists::parse("D:\\L\\p.pls", text, W));
    const std::vector<std::pair<QString, QString>> want{{"D:\\L\\a.mp3", "Song one"},
                                                        {"D:\\L\\b.mp3", ""},
                                                        {"D:\\L\\c.mp3", ""},
                                                        {"D:\\L\\z.mp3", ""}};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(playlists::parse("D:\\L\\p.pls", "", W).empty());
}

TEST(PlaylistReading, XspfRules) {
    // Of two locations in one track the first counts. Elements are matched by their local name, so
    // a track in another namespace is still read.
    const QByteArray text =
        "<?xml version=\"1.0\"?><playlist xmlns=\"http://xspf.org/ns/0/\"><trackList>"
        "<track><location>file:///D:/a.mp3</location><location>file:///D:/b.mp3</location>"
        "<title>A &amp; B</title></track>"
        "<track><location>http://x.invalid/s.mp3</location></track>"
        "<track><location> https://x.invalid/t</location></track>"
        "<track><location>file:///D:/c.mp3</location></track>"
        "<track><location>file:///D:/d.mp3</location><title/></track>"
        "<x:track xmlns:x=\"urn:other\"><x:location>e.mp3</x:location></x:track>"
        "</trackList></playlist>";
    const auto got = pairs(playlists::parse("D:\\L\\p.xspf", text, W));
    // Two kinds of untitled track stay apart: without a title element the title is empty, while an
    // empty <title/> gives no title value at all. The link with a blank in front is not recognised
    // as a link and is resolved like a relative path below D:\L.
    const std::vector<std::pair<QString, QString>> want{
        {"D:\\a.mp3", "A & B"},
        {"D:\\L\\https:\\x.invalid\\t", ""},  // white space hid the link
        {"D:\\c.mp3", ""},
        {"D:\\d.mp3", "<null>"},
        {"D:\\L\\e.mp3", ""}};
    EXPECT_EQ(got, want);
}

TEST(PlaylistReading, HostileInputEndsInAClearError) {
    const QString name = QStringLiteral("D:\\L\\p.xspf");
    // Input that is not a complete XML document must throw, so a damaged file cannot pass for an
    // empty playlist.
    EXPECT_THROW(playlists::parse(name, "", W), playlists::Error);
    EXPECT_THROW(playlists::parse(name, "<playlist><trackList>", W), playlists::Error);
    // An entity bomb is refused by the reader's expansion limit.
    QByteArray bomb = "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\">";
    // Each entity from b to j holds the previous one four times. That makes nine levels over the
    // ten letters of a, so &j; would expand to 10 * 4^9 = 2,621,440 characters from a document of
    // a few hundred bytes.
    for (char c = 'b'; c <= 'j'; ++c) {
        bomb += QByteArray("<!ENTITY ") + c + " \"" + QByteArray("&") + char(c - 1) + ";";
        bomb += QByteArray("&") + char(c - 1) + ";" + QByteArray("&") + char(c - 1) + ";" +
                QByteArray("&") + char(c - 1) + ";\">";
    }
    bomb += "]><playlist><trackList><track><location>&j;</location></track></trackList></playlist>";
    EXPECT_THROW(playlists::parse(name, bomb, W), playlists::Error);
    // An external entity is never fetched: the document fails or the text stays empty.
    const QByteArray external =
        "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
        "<playlist><trackList><track><location>&e;</location></track></trackList></playlist>";
    try {
        EXPECT_TRUE(playlists::parse(name, external, W).empty());
    } catch (const playlists::Error&) {
    }
    // Deep nesting is walked without recursion.
    QByteArray deep;
    // None of these elements is closed, so the text is not well formed and must end in an error. A
    // walk that called itself for each level would need 200,000 stack frames.
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    EXPECT_THROW(playlists::parse(name, deep, W), playlists::Error);

    testsupport::TempDir dir;
    const QString big = dir.file("big.m3u");
    {
        // The inner scope closes the file before `read` opens it. `resize` sets the length to one
        // byte over the limit without the test having to write any content.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(playlists::kMaxPlaylistBytes + 1));
    }
    EXPECT_THROW(playlists::read(big, P), playlists::Error);
    // A file that cannot be opened raises the same error type as one that is too large, so callers
    // need only one handler for both.
    EXPECT_THROW(playlists::read(dir.file("missing.m3u"), P), playlists::Error);
}

TEST(PlaylistWriting, ReplacesInOneStepAndKeepsTheOldFileOnFailure) {
    testsupport::TempDir dir;
    const QString target = dir.file("Party.m3u8");
    // With an empty format key the format is taken from the file name, here m3u8. The songs
    // themselves need not exist for a list to be written.
    playlists::write(target, {song(dir.file("a.mp3"))}, {}, false, P);
    const QByteArray first = dir.read("Party.m3u8");
    EXPECT_TRUE(first.startsWith("#EXTM3U\r\n#EXTINF:-1,a\r\n"));
    // Makes a rename that involves this name fail with EACCES, to stop the save at the point where
    // the new list would take the old one's place. The failure surfaces as `fsops::Error`, not as
    // `playlists::Error`.
    fsops::inject(fsops::Op::Rename, QStringLiteral("Party.m3u8"), EACCES, 1);
    EXPECT_THROW(playlists::write(target, {song(dir.file("b.mp3"))}, {}, false, P), fsops::Error);
    // Injected faults are kept outside the test object, so they are cleared before the next step.
    // Otherwise a leftover fault could hit a later save.
    fsops::clear_faults();
    EXPECT_EQ(dir.read("Party.m3u8"), first);
    // The new list reaches the disk before it takes the name: a drive that fails the flush fails
    // the save, and a power cut then leaves the old list whole.
    fsops::inject(fsops::Op::Flush, QStringLiteral("Party.m3u8"), EIO, 1);
    EXPECT_THROW(playlists::write(target, {song(dir.file("b.mp3"))}, {}, false, P), fsops::Error);
    fsops::clear_faults();
    EXPECT_EQ(dir.read("Party.m3u8"), first);
    // After two failed saves the list is the only file shown in the folder, so the failed attempts
    // have cleaned up after themselves.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"Party.m3u8"});
    // The format follows the key, not the name: a song list inside a ".m3u8" file.
    playlists::write(target, {song(dir.file("b.mp3"))}, QStringLiteral("txt"), false, P);
    EXPECT_EQ(dir.read("Party.m3u8"), QByteArray("\xEF\xBB\xBF"
                                                 "1. b\r\n"));
    // A folder that does not exist is an error and is not created on the way.
    EXPECT_THROW(playlists::write(dir.file("no/such/p.m3u8"), {}, {}, false, P), playlists::Error);
    EXPECT_FALSE(dir.exists("no"));
}

// The child of the next test: a save of the playlist the parent names, stopped hard at the step
// it names.
int save_until_killed() {
    // Runs in a child process and learns its folder and step from environment variables set by the
    // parent. It reports through its exit code: 77 if the save was stopped, 78 if it ran to the
    // end.
    const QString dir = qEnvironmentVariable("VELMORA_LIST_DIR");
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    // Set only after the database is open, so the steps are counted from the save and not from the
    // opening of the library.
    fsops::kill_at(qEnvironmentVariableIntValue("VELMORA_KILL_AT"));
    try {
        // This form of `write` takes the database connection. The parent later runs the recovery
        // on the same database file.
        playlists::write(con, dir + QStringLiteral("/Party.m3u8"), {song(dir + "/b.mp3")}, {},
                         false, P);
    } catch (const fsops::Killed&) {
        // `_Exit` runs no exit handlers and no destructors of static objects, so the process ends
        // abruptly and the parent finds the disk much as a real kill would leave it.
        std::_Exit(77);
    }
    std::_Exit(78);
}
// Registers the function during static initialisation, before main runs. The name must match the
// one the parent passes to `start_child`.
const testsupport::ChildMainRegistrar save_child("playlist-save-until-killed", &save_until_killed);

// A save killed at any step leaves the old list or the new one, and after the next start no
// temporary file beside it, wherever the list lies.
TEST(PlaylistWriting, ASaveKilledAtAnyStepLeavesNoTemporaryAfterTheNextStart) {
    bool finished = false;
    // Stops the save at step 1, then 2, and so on, until a child gets through without being
    // stopped. The limit of 20 only keeps the loop from running forever. Each round has a fresh
    // folder, so leftovers of one step cannot hide those of another.
    for (int step = 1; !finished && step < 20; ++step) {
        SCOPED_TRACE(step);
        testsupport::TempDir dir;
        const QString target = dir.file("Party.m3u8");
        playlists::write(target, {song(dir.file("a.mp3"))}, {}, false, P);
        const QByteArray old_list = dir.read("Party.m3u8");
        db::Connection& next_start = db::connect(dir.file("library.db"));
        QProcess child;
        testsupport::start_child(child, QStringLiteral("playlist-save-until-killed"),
                                 {{QStringLiteral("VELMORA_LIST_DIR"), dir.path()},
                                  {QStringLiteral("VELMORA_KILL_AT"), QString::number(step)}});
        ASSERT_TRUE(child.waitForFinished(60000));
        // Any other exit code means the child failed for a different reason, for example in its
        // start-up, and must not count as a stopped save.
        ASSERT_TRUE(child.exitCode() == 77 || child.exitCode() == 78)
            << child.readAllStandardError().toStdString();
        finished = child.exitCode() == 78;
        // Plays the part of the next program start: whatever the stopped save left beside the list
        // has to be gone once this returns.
        journal::recover(next_start);
        const QByteArray now = dir.read("Party.m3u8");
        // Depending on the step, either list is right, but nothing in between. A child that ran to
        // the end must have left the new one, which is checked below.
        EXPECT_TRUE(now == old_list || now.contains("b.mp3")) << now.toStdString();
        if (finished) {
            EXPECT_TRUE(now.contains("b.mp3"));
        }
        // The pattern keeps library.db and any files SQLite puts beside it out of the comparison.
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("Party*")}, QDir::Files),
                  QStringList{"Party.m3u8"});
    }
    // Fails if the loop ended at its limit, because then the later steps of the save were never
    // tried.
    EXPECT_TRUE(finished);
}

// ---- repair ----------------------------------------------------------------------------------

class Repair : public ::testing::Test {
protected:
    // `connect` returns a reference, so the fixture holds a plain pointer and does not own the
    // connection.
    void SetUp() override { con_ = &db::connect(dir_.file("library.db")); }

    // Adds one library row. The name column is always 'n', so a match by file name in these tests
    // has to come from the path. The extension is stored in lower case, even for a path ending in
    // ".ZIP".
    void file(const QString& path, const QString& artist = {}, const QString& title = {},
              const QString& status = QStringLiteral("ok")) {
        const QString ext = paths::extension(paths::name(path, W)).toLower();
        con_->prepare(QStringLiteral(
                          "INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, "
                          "title, status) VALUES (?,'D:\\','D:\\','n',?,1,1,?,?,?)"))
            .bind(1, path)
            .bind(2, ext)
            .bind(3, artist)
            .bind(4, title)
            .bind(5, status)
            .run();
        con_->commit();
    }
    // Records one past move in a batch of its own. The time is 0 in every row, so which of two
    // moves is newer follows from the order of the calls alone.
    void move(const QString& src, const QString& dst, const char* state = "done",
              const char* kind = "rename") {
        // Static, so batch names stay distinct over all calls in the process.
        static int n = 0;
        const QString batch = QStringLiteral("b%1").arg(++n);
        con_->prepare(
                QStringLiteral("INSERT INTO batches(batch, kind, label, at) VALUES (?,?,'x',0)"))
            .bind(1, batch)
            .bind(2, kind)
            .run();
        con_->prepare(QStringLiteral(
                          "INSERT INTO journal(batch, src, dst, state, at) VALUES (?,?,?,?,0)"))
            .bind(1, batch)
            .bind(2, src)
            .bind(3, dst)
            .bind(4, state)
            .run();
        con_->commit();
    }
    // Repairs entries made from the given paths and checks that their titles are untouched. The
    // entries have no artist, and their title is "keep", so a match by artist and title has to
    // take both from the file name.
    std::vector<Entry> run(const QStringList& entry_paths, const QStringList& roots = {}) {
        std::vector<Entry> entries;
        for (const QString& p : entry_paths) entries.push_back(song(p, {}, "keep"));
        // The callback replaces the disk: it notes every path it is asked about and answers from
        // `on_disk_`. The lookup uses folded paths, so case does not matter, as on a Windows
        // drive.
        playlists::repair(*con_, entries, roots, W, [this](const QString& p) {
            probed_.insert(p);
            return on_disk_.count(paths::fold(p, W)) > 0;
        });
        for (const Entry& e : entries) EXPECT_EQ(e.title.value_or(""), "keep");
        return entries;
    }
    void disk(std::initializer_list<const char*> list) {
        for (const char* p : list) on_disk_.insert(paths::fold(QString::fromUtf8(p), W));
    }

    testsupport::TempDir dir_;
    db::Connection* con_ = nullptr;
    // Holds folded paths, so it must be filled through `disk` and not directly.
    std::set<QString> on_disk_;
    // Holds the paths as they were asked for, not folded, so a test can name exactly what was
    // probed.
    std::set<QString> probed_;
};

TEST_F(Repair, EachWayAndItsText) {
    disk({"D:\\K\\here.mp3", "D:\\K\\Folder", "D:\\New\\c.mp3", "D:\\Else\\named.mp3",
          "D:\\Z\\Abba - Waterloo [SC].mp3", "D:\\Z\\Abba_Waterloo.ZIP"});
    file("D:\\Other\\named.mp3");  // first of its name, but gone: the name way ends there
    file("D:\\Else\\named.mp3");
    // Two versions of one song. The second row differs in case, "ABBA" and "waterloo", and must
    // still match the artist and title read from "Abba - Waterloo.zip".
    file("D:\\Z\\Abba - Waterloo [SC].mp3", "Abba", "Waterloo");
    file("D:\\Z\\Abba_Waterloo.ZIP", "ABBA", "waterloo");
    // Neither Queen file is in the disk list, and the second row is marked broken as well, so a
    // matching artist and title alone must not produce a new path.
    file("D:\\Z\\x.cdg", "Queen", "Bohemian");
    file("D:\\Z\\Queen - Bohemian.mp3", "Queen", "Bohemian", "broken");
    // The source is written with forward slashes and other letter case than the entry
    // D:\Old\a.mp3, and still has to match. The walk then goes on through D:\Mid\b.mp3, which is
    // not on the disk, to D:\New\c.mp3.
    move("d:/old/A.MP3", "D:\\Mid\\b.mp3");
    move("D:\\Mid\\b.mp3", "D:\\New\\c.mp3");
    const auto got = run({"D:\\K\\here.mp3", "D:\\K\\Folder", "D:\\Old\\a.mp3",
                          "D:\\Lost\\named.mp3", "D:\\Lost\\Abba - Waterloo.zip",
                          "D:\\Lost\\Queen - Bohemian.mp3", "D:\\Lost\\nothing.mp3"});
    // An entry that is still in place gets its own path as the new path, and a folder counts as
    // present too. Where nothing is found there is no new path at all, rather than an empty one.
    const std::vector<std::pair<std::optional<QString>, QString>> want{
        {"D:\\K\\here.mp3", "ok"},
        {"D:\\K\\Folder", "ok"},
        {"D:\\New\\c.mp3", "renamed or moved by this app"},
        {std::nullopt, "not found in your library"},
        {"D:\\Z\\Abba_Waterloo.ZIP", "same song, found by artist and title"},
        {std::nullopt, "not found in your library"},
        {std::nullopt, "not found in your library"},
    };
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].new_path, want[i].first) << i;
        EXPECT_EQ(got[i].how, want[i].second) << i;
    }
}

TEST_F(Repair, JournalWalkFollowsTheNewestRowOfEachSource) {
    disk({"D:\\B\\b.mp3", "D:\\C\\c.mp3", "D:\\Q\\K - Quarantine\\q.mp3", "D:\\Lib\\q.mp3",
          "D:\\Lib\\u.mp3", "D:\\U\\u.mp3"});
    file("D:\\Lib\\q.mp3");
    file("D:\\Lib\\u.mp3");
    file("D:\\Lib\\loop.mp3");
    move("D:\\A\\two.mp3", "D:\\B\\b.mp3");
    move("D:\\A\\two.mp3", "D:\\C\\c.mp3");  // the newer row wins
    move("D:\\A\\u.mp3", "D:\\U\\u.mp3");
    move("D:\\A\\u.mp3", "D:\\U\\u.mp3", "undone");  // undone last: stop, other ways run
    // The quarantined file is in the disk list too, so only the kind of the batch keeps the walk
    // from offering it as the new place.
    move("D:\\A\\q.mp3", "D:\\Q\\K - Quarantine\\q.mp3", "done", "quarantine");
    move("D:\\A\\x.mp3", "D:\\A\\y.mp3");
    move("D:\\A\\y.mp3", "D:\\A\\x.mp3");  // a loop: 20 hops, then the name way
    const auto got = run({"D:\\A\\two.mp3", "D:\\A\\u.mp3", "D:\\A\\q.mp3", "D:\\A\\x.mp3"});
    EXPECT_EQ(got[0].new_path, "D:\\C\\c.mp3");
    EXPECT_EQ(got[1].new_path, "D:\\Lib\\u.mp3");
    EXPECT_EQ(got[1].how, playlists::BY_NAME);
    EXPECT_EQ(got[2].new_path, "D:\\Lib\\q.mp3");  // a Quarantine move is a dead end
    EXPECT_EQ(got[2].how, playlists::BY_NAME);
    // The loop ends without a file, and no library row is named x.mp3, so the name way finds
    // nothing either.
    EXPECT_EQ(got[3].how, playlists::NOT_FOUND);
}

TEST_F(Repair, NeverProbesForeignHostsOrDevices) {
    // The foreign share and CON are put in the disk list on purpose: if they were ever asked
    // about, the answer would be yes and the entry would come out as found.
    disk({"\\\\nas\\lib\\a.mp3", "\\\\evil\\share\\a.mp3", "D:\\x\\CON"});
    // Only the share below a library root may be looked at. "nul.mp3" is refused like "CON",
    // because Windows has long treated a device name with an extension as the device.
    const auto got = run({"\\\\nas\\lib\\a.mp3", "\\\\evil\\share\\a.mp3", "\\\\.\\COM1",
                          "D:\\x\\CON", "D:\\x\\nul.mp3"},
                         {QStringLiteral("\\\\nas\\lib")});
    EXPECT_EQ(got[0].how, playlists::OK);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].how, playlists::NOT_FOUND) << i;
    // The result alone would not prove the point for COM1 and nul.mp3, which are not in the disk
    // list. The set of probed paths shows that they were refused before the disk was asked.
    EXPECT_EQ(probed_, std::set<QString>({QStringLiteral("\\\\nas\\lib\\a.mp3")}));
}

TEST_F(Repair, EmptyListAndDatabaseErrors) {
    std::vector<Entry> none;
    playlists::repair(*con_, none, {}, W, [](const QString&) { return true; });
    EXPECT_TRUE(none.empty());
    // Without the table the look-up in the journal fails. The database error has to reach the
    // caller and must not be reported as a song that was not found.
    con_->exec(QStringLiteral("DROP TABLE journal"));
    std::vector<Entry> one{song("D:\\a.mp3")};
    EXPECT_THROW(playlists::repair(*con_, one, {}, W), db::Error);
    // The entry has no result text after the failure, so it cannot be mistaken for one that was
    // checked.
    EXPECT_TRUE(one[0].how.isEmpty());
}

TEST(PickVersion, RanksThenShortestThenFirst) {
    using playlists::FileRecord;
    // The .mp4 has the longest path and comes last but still wins, so the type counts before
    // length and order. Addresses are compared because the result refers to an element of the
    // given vector.
    const std::vector<FileRecord> a{
        {"D:\\a.mp3", ".mp3"}, {"D:\\aa.zip", ".zip"}, {"D:\\long\\long.mp4", ".mp4"}};
    EXPECT_EQ(&playlists::pick_version(a), &a[2]);
    // Both paths have eight characters and neither type outranks the other, so the first one is
    // taken.
    const std::vector<FileRecord> b{{"D:\\a.mp4", ".mp4"}, {"D:\\b.mkv", ".mkv"}};
    EXPECT_EQ(&playlists::pick_version(b), &b[0]);
    // The .mp3 wins although its path is one character longer than the others, so it ranks above
    // .avi, .cdg and .wav.
    const std::vector<FileRecord> c{{"D:\\a.avi", ".avi"},
                                    {"D:\\b.cdg", ".cdg"},
                                    {"D:\\cc.mp3", ".mp3"},
                                    {"D:\\c.wav", ".wav"}};
    EXPECT_EQ(&playlists::pick_version(c), &c[2]);
    // The .cdg is chosen over an .avi that comes first; its path is also the shorter one, with 8
    // characters against 10.
    const std::vector<FileRecord> d{{"D:\\abc.avi", ".avi"}, {"D:\\b.cdg", ".cdg"}};
    EXPECT_EQ(&playlists::pick_version(d), &d[1]);
}

// ---- outside programs accept what we write ---------------------------------------------------

class OutsidePlayers : public ::testing::Test {
protected:
    void SetUp() override {
        ffmpeg_ = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        // A skip in SetUp also keeps the test body from running, so the tests below can rely on
        // the songs being there.
        if (ffmpeg_.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed: no songs to list";
        QDir().mkpath(dir_.file("Lib/Pop"));
        QDir().mkpath(dir_.file("Lists"));
        // Names that are awkward to escape: #, brackets, &, % and an accent. The last song lies
        // beside the lists, so its relative form is a bare name. `listed` relies on "Café" being
        // at index 2.
        const char* names[] = {"Lib/Pop/My Song #1 (Live).mp3", "Lib/Pop/R&B 100%.mp3",
                               "Lib/Pop/Café.mp3", "Lists/here.mp3"};
        int k = 0;
        for (const char* n : names) {
            const QString path = dir_.file(QString::fromUtf8(n));
            // Makes a tone of 0.3 seconds for each song, at 300, 400, 500 and 600 Hz. The exit
            // code is not looked at; the check for the file below takes its place.
            QProcess::execute(ffmpeg_,
                              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                               QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("sine=f=%1:d=0.3").arg(300 + 100 * k++),
                               QStringLiteral("-y"), path});
            ASSERT_TRUE(QFileInfo::exists(path)) << n;
            // `k` has already been raised in the call above, so the titles run from 1 to 4. The
            // accent in each title checks the encoding as well.
            songs_.push_back(song(path, {}, QStringLiteral("Title %1 é").arg(k)));
        }
    }
    // Plain M3U holds accents in titles only: its paths are Windows-1252 bytes, which a player
    // here takes for UTF-8 file names. So its list leaves out the song with an accented name.
    std::vector<Entry> listed(const char* fmt) const {
        std::vector<Entry> out = songs_;
        if (QLatin1String(fmt) == QLatin1String("m3u")) out.erase(out.begin() + 2);
        return out;
    }
    QString write(const char* fmt, bool relative) {
        // The flag is part of the name, so the absolute and the relative list of one format do not
        // overwrite each other.
        const QString path =
            dir_.file(QStringLiteral("Lists/p%1.%2").arg(relative).arg(QLatin1String(fmt)));
        // `write` returns the songs it left out. There must be none, or the counts and orders
        // compared in the tests would not fit.
        EXPECT_TRUE(
            playlists::write(path, listed(fmt), QString::fromLatin1(fmt), relative, P).isEmpty());
        return path;
    }

    testsupport::TempDir dir_;
    QString ffmpeg_;
    std::vector<Entry> songs_;
};

TEST_F(OutsidePlayers, Mpg123PlaysEveryEntryInOrder) {
    const QString mpg123 = QStandardPaths::findExecutable(QStringLiteral("mpg123"));
    if (mpg123.isEmpty()) GTEST_SKIP() << "mpg123 is not installed";
    for (const char* fmt : {"m3u8", "m3u", "pls"}) {
        for (const bool relative : {false, true}) {
            QProcess p;
            // This is the parent of the Lists folder, not the folder of the list. Relative entries
            // therefore open only if the player resolves them against the list file.
            p.setWorkingDirectory(dir_.path());
            // With -t mpg123 decodes without playing, so no sound device is needed. The -v makes
            // it print the stream lines that are checked below, and -@ names the list to read.
            p.start(mpg123, {QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("-@"),
                             write(fmt, relative)});
            ASSERT_TRUE(p.waitForFinished(60000));
            const QString err = QString::fromUtf8(p.readAllStandardError());
            const auto list = listed(fmt);
            for (std::size_t k = 0; k < list.size(); ++k) {
                // The total is checked along with the position: "stream 1 of 4", or "of 3" for
                // plain M3U, which lacks one song.
                const QString line = QStringLiteral("stream %1 of %2").arg(k + 1).arg(list.size());
                EXPECT_TRUE(err.contains(line)) << fmt << relative << " " << line.toStdString();
            }
            EXPECT_FALSE(err.contains(QLatin1String("Cannot open"))) << fmt << err.toStdString();
        }
    }
}

TEST_F(OutsidePlayers, TotemParserGivesTheSameFilesOrderAndTitles) {
    if (!QFileInfo::exists(QStringLiteral("/usr/lib/x86_64-linux-gnu/girepository-1.0/"
                                          "TotemPlParser-1.0.typelib"))) {
        GTEST_SKIP() << "gir1.2-totemplparser-1.0 is not installed";
    }
    // The script prints a line with path, tab and title for each entry the parser reports, and
    // then one line with the overall result. The paths come out as local paths whether the parser
    // reports URLs or not.
    const QString script = QStringLiteral(
        "import sys, gi\n"
        "gi.require_version('TotemPlParser', '1.0')\n"
        "from gi.repository import TotemPlParser, Gio\n"
        "p = TotemPlParser.Parser()\n"
        "def entry(parser, uri, meta):\n"
        "    f = Gio.File.new_for_commandline_arg(uri)\n"
        "    print(f.get_path() + '\\t' + (meta.get('title') or ''))\n"
        "p.connect('entry-parsed', entry)\n"
        "r = p.parse(Gio.File.new_for_path(sys.argv[1]).get_uri(), False)\n"
        "print('RESULT', int(r))\n");
    for (const char* fmt : {"m3u8", "m3u", "pls", "xspf"}) {
        for (const bool relative : {false, true}) {
            QProcess p;
            p.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), script, write(fmt, relative)});
            ASSERT_TRUE(p.waitForFinished(60000));
            const QStringList lines = QString::fromUtf8(p.readAllStandardOutput())
                                          .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            const auto list = listed(fmt);
            // The one extra line is the final RESULT line.
            ASSERT_EQ(lines.size(), static_cast<qsizetype>(list.size() + 1))
                << fmt << QString::fromUtf8(p.readAllStandardError()).toStdString();
            for (std::size_t k = 0; k < list.size(); ++k) {
                // The songs have no artist, so their label equals their title and one expectation
                // fits all four formats. The title may be dereferenced because SetUp gives every
                // song one.
                EXPECT_EQ(lines[static_cast<qsizetype>(k)],
                          list[k].path + QLatin1Char('\t') + *list[k].title)
                    << fmt << relative;
            }
        }
    }
}

TEST_F(OutsidePlayers, XmllintAcceptsEveryXspf) {
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty()) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    std::vector<Entry> odd = songs_;
    // Control characters that XML 1.0 forbids, markup characters, a quote and a line break, spread
    // over path, artist and title. Any of them written raw in the wrong place could make the
    // document invalid.
    odd.push_back(
        song(QStringLiteral("/x/\x01 a.mp3"), QStringLiteral("A\x02"), QStringLiteral("<&>\"\n")));
    const QString empty = dir_.file(QStringLiteral("Lists/empty.xspf"));
    playlists::write(empty, {}, {}, false, P);
    const QString weird = dir_.file(QStringLiteral("Lists/odd.xspf"));
    playlists::write(weird, odd, {}, false, P);
    // An exit code of 0 means that the file is well formed and also fits the RELAX NG schema. The
    // list without songs is included because its empty trackList has to be valid too.
    for (const QString& file : {write("xspf", false), empty, weird}) {
        QProcess p;
        p.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("--relaxng"),
                          QStringLiteral(VELMORA_TEST_SUPPORT_DIR "/xspf1.rng"), file});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << QString::fromUtf8(p.readAllStandardError()).toStdString();
    }
}

}  // namespace
