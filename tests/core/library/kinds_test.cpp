/*
 * These tests check how rows of the files table are sorted into the karaoke, video and audio lists
 * of a kinds::Catalog, with a further list, all, that also takes rows of no kind. The fixture's
 * tests write rows straight into a library.db in a temporary directory, build a catalog from it
 * and ask in which list a path landed, so the paths in those rows need not exist on disk. Two
 * later tests work on real files instead: they scan a directory first, and one then renames files
 * and undoes a rename to see whether a hand-made choice follows its song. Rows have to be in the
 * table before the build, because a catalog is a snapshot.
 */
#include "core/library/kinds.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "core/moves/filing.h"
#include "core/moves/journal.h"
#include "core/moves/kind_choices.h"
#include "core/moves/trim.h"
#include "support/qt_print.h"
#include "support/tempdir.h"

namespace {

using paths::Style;

// One row to insert, with defaults that make an ordinary healthy file. For ext, artist and title
// an absent optional and an empty string are different cases: the first of these makes add()
// derive the extension, while an absent artist or title is stored as SQL NULL.
struct FileRow {
    QString path;
    std::optional<QString> ext;  // none: the extension of the path, lower-cased
    std::optional<QString> artist = QString();
    std::optional<QString> title = QString();
    QString brand;
    QString discid;
    QString status = QStringLiteral("ok");
};

// Decodes the path as UTF-8, so names such as "Song kvé.mp3" keep their letters. The bytes are
// copied into the row, so the argument only has to live for the call.
FileRow file(const char* path) {
    FileRow r;
    r.path = QString::fromUtf8(path);
    return r;
}

FileRow row(const char* path, const char* artist, const char* title) {
    FileRow r = file(path);
    r.artist = QString::fromUtf8(artist);
    r.title = QString::fromUtf8(title);
    return r;
}

class KindsTest : public ::testing::Test {
protected:
    // Asks db::connect for the same file on each call and keeps just the reference, so the fixture
    // owns the directory but not the connection.
    db::Connection& con() { return db::connect(dir_.file(QStringLiteral("library.db"))); }

    // Splits the path by the given style and stores the parts as separate columns. The style has
    // to be the one later given to build_catalog: with Windows, "D:\Music\Plain.mp3" is stored
    // under the name "Plain.mp3" with the extension ".mp3".
    void add(const FileRow& f, Style style = Style::Windows) {
        auto st = con().prepare(QStringLiteral(
            "INSERT INTO files (path, root, folder, name, ext, size, mtime, artist, title, brand, "
            "discid, status) VALUES (?1, '', ?2, ?3, ?4, 1000, 0, ?5, ?6, ?7, ?8, ?9)"));
        const QString name = paths::name(f.path, style);
        st.bind(1, f.path).bind(2, paths::parent(f.path, style)).bind(3, name);
        // An ext that is set but empty is stored as it is, which is how a row without a recorded
        // extension is made; only an absent one is worked out from the name.
        st.bind(4, f.ext ? *f.ext : paths::extension(name).toLower());
        if (f.artist)
            st.bind(5, *f.artist);
        else
            st.bind_null(5);
        if (f.title)
            st.bind(6, *f.title);
        else
            st.bind_null(6);
        st.bind(7, f.brand).bind(8, f.discid).bind(9, f.status);
        st.run();
        con().commit();
    }

    // The kind list a path landed in: "karaoke", "video", "audio", "all" (listed under all
    // only) or "" (not listed).
    static QString kind_of(const kinds::Catalog& cat, const QString& path) {
        // Compares whole paths exactly, so a path has to be asked for in the spelling it was added
        // with.
        const auto in = [&](const QList<kinds::Row>& list) {
            return std::any_of(list.begin(), list.end(),
                               [&](const kinds::Row& r) { return r.path == path; });
        };
        // The kind lists come before `all` because their rows are in `all` too; asked first, `all`
        // would hide the kind of each listed row.
        if (in(cat.karaoke)) return QStringLiteral("karaoke");
        if (in(cat.video)) return QStringLiteral("video");
        if (in(cat.audio)) return QStringLiteral("audio");
        if (in(cat.all)) return QStringLiteral("all");
        return QString();
    }

    // Google Test makes a new fixture object for each TEST_F, so each test has its own TempDir.
    // The tests that expect no rows or exactly 8 depend on starting with an empty library.
    testsupport::TempDir dir_;
};

TEST_F(KindsTest, EmptyLibraryGivesEmptyLists) {
    const kinds::Catalog cat = kinds::build_catalog(con(), {});
    EXPECT_TRUE(cat.all.isEmpty());
    EXPECT_TRUE(cat.audio.isEmpty());
    EXPECT_TRUE(cat.video.isEmpty());
    EXPECT_TRUE(cat.karaoke.isEmpty());
}

// Puts all the cases into one library and builds once, so rows can influence each other: an MP3
// becomes karaoke through a .cdg row elsewhere in the table.
TEST_F(KindsTest, FilesAreSortedIntoKinds) {
    struct Case {
        FileRow file;
        const char* kind;
    };
    const auto f = [](const char* path) { return file(path); };
    FileRow branded = f("D:\\Videos\\Song A.mp4");
    branded.brand = QStringLiteral("Sunfly");
    FileRow disc = f("D:\\Videos\\Song B.mkv");
    disc.discid = QStringLiteral("SF001");
    FileRow warned = f("D:\\Music\\Warned.mp3");
    warned.status = QStringLiteral("warn");
    FileRow broken = f("D:\\Music\\Broken.mp3");
    broken.status = QStringLiteral("broken");
    FileRow broken_cdg = f("D:\\Pairs\\Gone.cdg");
    broken_cdg.status = QStringLiteral("broken");
    // With no stored extension the kind has to come from the path itself, here in upper case and
    // with another dot in the folder name.
    FileRow no_ext = f("D:\\Music.v2\\No Ext.MP4");
    no_ext.ext = QString();
    FileRow null_fields = f("D:\\Music\\Nulls.ogg");
    null_fields.artist.reset();
    null_fields.title.reset();

    // A .cdg row is never listed itself, but marks the MP3s of its folder whose names match
    // without regard to case: "song b.CDG" marks both "Song B.mp3" and "SONG B.mp3", but not the
    // .wav, the .ogg or the MP3 in Other. It does so even when broken, as for "Gone.mp3", and
    // wherever it stands in the table: "late.cdg" comes after its MP3.
    const std::vector<Case> cases = {
        {f("D:\\Music\\Plain.mp3"), "audio"},
        {f("D:\\Music\\Plain.flac"), "audio"},
        {f("D:\\Videos\\Clip.mp4"), "video"},
        {f("D:\\Songs\\Track.zip"), "karaoke"},
        {f("D:\\Songs\\Track.kfn"), "karaoke"},
        {f("D:\\Songs\\Track.kar"), "karaoke"},
        {f("D:\\Songs\\Track.mid"), "all"},
        {f("D:\\Pairs\\song b.CDG"), ""},
        {f("D:\\Pairs\\Song B.mp3"), "karaoke"},
        {f("D:\\Pairs\\SONG B.mp3"), "karaoke"},
        {f("D:\\Pairs\\Late.mp3"), "karaoke"},
        {f("D:\\Pairs\\late.cdg"), ""},
        {f("D:\\Pairs\\Other\\Song B.mp3"), "audio"},
        {f("D:\\Pairs\\Song B.wav"), "audio"},
        {f("D:\\Pairs\\Song B.ogg"), "audio"},
        {broken_cdg, ""},
        {f("D:\\Pairs\\Gone.mp3"), "karaoke"},
        {f("D:\\My KaraOke Discs\\Clip.mp4"), "karaoke"},
        {f("D:\\My KaraOke Discs\\Tune.mp3"), "karaoke"},
        {f("D:\\Videos\\Song kv.mp4"), "karaoke"},
        {f("D:\\Videos\\Song (KV).mp4"), "karaoke"},
        {f("D:\\Music\\Kvartet.mp3"), "audio"},
        {f("D:\\Music\\song_kv.mp3"), "audio"},
        {f("D:\\Music\\Song kvé.mp3"), "audio"},
        {f("D:\\Music\\Singalong.mp3"), "karaoke"},
        {f("D:\\Music\\Sing-Along.mp3"), "karaoke"},
        {f("D:\\Music\\Sing Along.mp3"), "audio"},
        {f("D:\\Music\\Sunfly Hits\\Tune.mp3"), "karaoke"},
        {f("D:\\Music\\Lyric on Screen.wma"), "karaoke"},
        {branded, "karaoke"},
        {disc, "karaoke"},
        {warned, "audio"},
        {broken, ""},
        {no_ext, "video"},
        {null_fields, "audio"},
    };
    for (const Case& c : cases) add(c.file);
    const kinds::Catalog cat = kinds::build_catalog(con(), {}, Style::Windows);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.path.toStdString());
        EXPECT_EQ(kind_of(cat, c.file.path), QString::fromUtf8(c.kind));
    }
    // Every kind list is `all` less the rows of other kinds, with equal values in the same order.
    for (const QList<kinds::Row>* list : {&cat.audio, &cat.video, &cat.karaoke}) {
        // `at` only moves forward and steps past each match. A row that is out of order or listed
        // twice therefore finds no match in the rest of `all`, and the index runs to the end and
        // fails the check.
        qsizetype at = 0;
        for (const kinds::Row& r : *list) {
            while (at < cat.all.size() && !(cat.all[at] == r)) ++at;
            EXPECT_LT(at, cat.all.size()) << r.path.toStdString();
            ++at;
        }
    }
    // The one row left over is Track.mid, which is in `all` and in no kind list. A row listed
    // under two kinds would be subtracted twice and lower the result, which kind_of() would not
    // notice since it stops at the first list.
    EXPECT_EQ(cat.all.size() - cat.audio.size() - cat.video.size() - cat.karaoke.size(), 1);
}

// A choice made by hand settles only whether a file is karaoke. Once "not-karaoke" takes it out,
// its extension decides the rest: the MP3 goes to audio, the MP4 to video, and the .zip stays
// under `all` alone.
TEST_F(KindsTest, OverridesDecideKaraokeButNotVideoOrMusic) {
    const QStringList files = {
        QStringLiteral("D:\\Karaoke\\Song.mp3"),  QStringLiteral("D:\\Karaoke\\Clip.mp4"),
        QStringLiteral("D:\\Karaoke\\Pack.zip"),  QStringLiteral("D:\\Music\\Plain.mp3"),
        QStringLiteral("D:\\Music\\Cased.mp3"),   QStringLiteral("D:\\Music\\Empty.mp4"),
        QStringLiteral("D:\\Karaoke\\Other.mp3"),
    };
    // The temporary byte array lives until the end of this statement, which is long enough because
    // file() copies the text.
    for (const QString& p : files) add(file(p.toUtf8().constData()));
    // Under the Windows style the keys match whatever their case or slashes, so
    // "D:/Music/PLAIN.mp3" reaches "D:\Music\Plain.mp3". The values are exact: "Karaoke" with a
    // capital and an empty value both count as no choice, which leaves Cased.mp3 in audio and
    // Other.mp3 in karaoke through its folder.
    const QHash<QString, QString> overrides = {
        {QStringLiteral("d:\\karaoke\\song.mp3"), QStringLiteral("not-karaoke")},
        {QStringLiteral("d:\\karaoke\\clip.mp4"), QStringLiteral("not-karaoke")},
        {QStringLiteral("d:\\karaoke\\pack.zip"), QStringLiteral("not-karaoke")},
        {QStringLiteral("D:/Music/PLAIN.mp3"), QStringLiteral("karaoke")},
        {QStringLiteral("d:\\music\\cased.mp3"), QStringLiteral("Karaoke")},
        {QStringLiteral("d:\\music\\empty.mp4"), QString()},
        {QStringLiteral("d:\\karaoke\\other.mp3"), QString()},
    };
    const kinds::Catalog cat = kinds::build_catalog(con(), overrides, Style::Windows);
    // Goes by position: entry i is the kind expected for files[i], so the two lists have to be
    // changed together.
    const QStringList expected = {QStringLiteral("audio"),  QStringLiteral("video"),
                                  QStringLiteral("all"),    QStringLiteral("karaoke"),
                                  QStringLiteral("audio"),  QStringLiteral("video"),
                                  QStringLiteral("karaoke")};
    for (qsizetype i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        EXPECT_EQ(kind_of(cat, files[i]), expected[i]);
    }
}

// On POSIX a path chosen by hand compares exactly, and so does a folder; the halves of a pair
// meet by their names with the letter case folded, as everywhere else.
TEST_F(KindsTest, PosixPathsCompareExactlyAndPairHalvesFoldTheirNames) {
    for (const char* p :
         {"/music/Song B.mp3", "/music/song b.cdg", "/music/Pair.mp3", "/music/Pair.cdg",
          "/music/Chosen.mp3", "/music/Song C.mp3", "/Music/Song C.cdg"})
        add(file(p), Style::Posix);
    // Differs from the stored "Chosen.mp3" only in one capital, so it must not apply here, though
    // the same difference would not matter under the Windows style.
    const QHash<QString, QString> overrides = {
        {QStringLiteral("/music/chosen.mp3"), QStringLiteral("karaoke")}};
    const kinds::Catalog cat = kinds::build_catalog(con(), overrides, Style::Posix);
    EXPECT_EQ(kind_of(cat, QStringLiteral("/music/Song B.mp3")), QStringLiteral("karaoke"));
    // The only lyrics file named like this song is in "/Music", which is another folder than
    // "/music", so the halves do not meet.
    EXPECT_EQ(kind_of(cat, QStringLiteral("/music/Song C.mp3")), QStringLiteral("audio"));
    EXPECT_EQ(kind_of(cat, QStringLiteral("/music/Pair.mp3")), QStringLiteral("karaoke"));
    EXPECT_EQ(kind_of(cat, QStringLiteral("/music/Chosen.mp3")), QStringLiteral("audio"));
}

TEST_F(KindsTest, RowsAreLabelledAndOrderedByArtistThenTitle) {
    add(row("D:\\M\\z.mp3", "Zed", "Last"));
    add(row("D:\\M\\e.mp3", "Édith", "Song"));
    add(row("D:\\M\\b.mp3", "artist a", "Beta"));
    add(row("D:\\M\\Untitled Take.mp3", "Artist A", ""));
    add(row("D:\\M\\a.mp3", "ARTIST A", "alpha"));
    add(row("D:\\M\\No Name.v2.mp3", "", ""));
    add(row("D:\\M\\twin1.mp3", "Twin", "Same"));
    add(row("D:\\M\\twin2.mp3", "twin", "SAME"));
    const kinds::Catalog cat = kinds::build_catalog(con(), {}, Style::Windows);
    QStringList labels;
    for (const kinds::Row& r : cat.all) labels << r.label;
    // Stops the test on a wrong count, because the checks below take fixed positions and iterator
    // offsets that would run past a shorter list.
    ASSERT_EQ(labels.size(), 8);
    // An empty title is shown as the file's stem but sorted as empty. "Untitled Take" therefore
    // precedes "alpha", although its label would come last among the three. The stem loses only
    // the last extension, hence "No Name.v2", and without an artist the label has no " - ".
    EXPECT_EQ(labels.mid(0, 4),
              (QStringList{QStringLiteral("No Name.v2"), QStringLiteral("Artist A - Untitled Take"),
                           QStringLiteral("ARTIST A - alpha"), QStringLiteral("artist a - Beta")}));
    // Equal lower-cased artist and title: both listed, in whichever order the database gives.
    EXPECT_EQ(QSet<QString>(labels.begin() + 4, labels.begin() + 6),
              (QSet<QString>{QStringLiteral("Twin - Same"), QStringLiteral("twin - SAME")}));
    // Letters outside ASCII come after all of A to Z.
    EXPECT_EQ(labels.mid(6),
              (QStringList{QStringLiteral("Zed - Last"), QStringLiteral("Édith - Song")}));
    EXPECT_EQ(cat.audio.size(), 8);
}

// Takes the order from the database's own ORDER BY and expects the catalog, which is built
// separately, to list the rows in the same sequence of keys.
TEST_F(KindsTest, OrderIsTheDatabasesOrderOfLowerCasedArtistAndTitle) {
    // Absent and empty texts, letter case, letters outside ASCII, characters beyond the first
    // 65,536 and the private-use area (which UTF-16 orders differently from code points).
    const std::vector<std::optional<QString>> texts = {
        std::nullopt,
        QString(),
        QStringLiteral("abc"),
        QStringLiteral("ABC"),
        QStringLiteral("abd"),
        QStringLiteral("ab"),
        QStringLiteral("a b"),
        QStringLiteral("Ärger"),
        QStringLiteral("zed"),
        QStringLiteral("émile"),
        QStringLiteral("É"),
        QString::fromUtf8("\xF0\x9F\x98\x80 smile"),
        QString::fromUtf8("\xEF\xBC\xA1 wide"),
        QString::fromUtf8("\xEE\x80\x80 private"),
    };
    int n = 0;
    for (std::size_t a = 0; a < texts.size(); ++a) {
        // The step of 1 to 3 thins out the combinations, so the number of rows is counted in n and
        // not computed.
        for (std::size_t t = 0; t < texts.size(); t += 1 + (a + t) % 3) {
            // The running number keeps the paths distinct, which key_of needs to tell apart rows
            // with the same artist and title.
            FileRow f = file(QStringLiteral("D:\\M\\%1.mp3").arg(n++).toUtf8().constData());
            f.artist = texts[a];
            // With 14 texts this gives texts[a] when t is even and texts[(a + 7) % 14] when t is
            // odd, so many rows share both artist and title and ties are common.
            f.title = texts[(t * 7 + a) % texts.size()];
            add(f);
        }
    }
    // The database's own order, compared by key since rows with equal keys may come either way.
    QHash<QString, QString> key_of;
    QStringList expected;
    // quote() turns NULL into the word NULL and puts other text in quotes. Without it, joining
    // with a NULL would make the whole key NULL, and a missing artist could not be told from an
    // empty one.
    auto st = con().prepare(
        QStringLiteral("SELECT path, quote(lower(artist)) || '|' || quote(lower(title)) FROM files "
                       "ORDER BY lower(artist), lower(title)"));
    while (st.step()) {
        key_of.insert(st.text(0), st.text(1));
        expected << st.text(1);
    }
    const kinds::Catalog cat = kinds::build_catalog(con(), {}, Style::Windows);
    QStringList got;
    // A path the query did not return gives an empty key, which equals none of the expected ones
    // and so fails the comparison.
    for (const kinds::Row& r : cat.all) got << key_of.value(r.path);
    // The emoji text shows the difference between the two orders: it starts with the UTF-16 unit
    // 0xD83D, below the private-use 0xE000, yet its code point 0x1F600 is above it. Sorting with
    // plain QString comparison would swap such rows.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.size(), n);
}

// The classify-and-order step works on rows alone, no database: a broken row handed to it is
// still left out, and a broken lyrics file still marks its MP3.
// A build after a change lists what a fresh build lists, and its unchanged rows share the texts
// of the catalog in hand: a path that stays shares its text, a label that changed does not.
TEST_F(KindsTest, ABuildAfterAChangeSharesTheUnchangedTexts) {
    add(row("D:\\M\\a.mp3", "Ann", "One"));
    add(row("D:\\M\\b.mp4", "Bo", "Two"));
    add(row("D:\\M\\c.zip", "Cy", "Three"));
    const kinds::Catalog before = kinds::build_catalog(con(), {}, Style::Windows);
    // Changes the title but not the path, so in the next build this row should share its path text
    // and have a new label.
    con().exec(QStringLiteral("UPDATE files SET title='Renamed' WHERE name='b.mp4'"));
    add(row("D:\\M\\d.mp3", "Di", "Four"));
    // Built after both changes and without the earlier rows, this is the reference for what the
    // build with them has to list.
    const kinds::Catalog fresh = kinds::build_catalog(con(), {}, Style::Windows);
    const kinds::Catalog after = kinds::build_catalog(con(), {}, Style::Windows, before.all);
    EXPECT_EQ(after.all, fresh.all);
    EXPECT_EQ(after.audio, fresh.audio);
    EXPECT_EQ(after.video, fresh.video);
    EXPECT_EQ(after.karaoke, fresh.karaoke);
    // Returns a copy of the row, but copying a QString shares its buffer, so isSharedWith() still
    // tells whether the text is the one in `before`. The path has to be in `before`: the search
    // result is dereferenced without a check for the end, which is why the loop skips the new
    // d.mp3 first.
    const auto old_row = [&](const QString& path) {
        return *std::find_if(before.all.begin(), before.all.end(),
                             [&](const kinds::Row& r) { return r.path == path; });
    };
    for (const kinds::Row& r : after.all) {
        if (r.path.endsWith(QLatin1String("d.mp3"))) continue;  // new: nothing to share
        const kinds::Row& was = old_row(r.path);
        EXPECT_TRUE(r.path.isSharedWith(was.path)) << r.path.toStdString();
        // Checks both directions at once: an unchanged label has to share its buffer, and a
        // changed one, such as "Bo - Two" turned into "Bo - Renamed", cannot.
        EXPECT_EQ(r.label.isSharedWith(was.label), r.label == was.label) << r.label.toStdString();
    }
}

TEST(KindsClassify, RowsAloneWithoutADatabase) {
    // Fills in by hand what classify() is given with a row, including the cdg and broken flags.
    // The artist stays empty, so the label is the title alone.
    const auto stored = [](const char* path, const char* ext, bool broken) {
        kinds::Stored s;
        s.path = QString::fromUtf8(path);
        s.ext = QString::fromUtf8(ext);
        s.title = paths::stem(paths::name(s.path, paths::Style::Posix));
        s.cdg = s.ext == QLatin1String(".cdg");
        s.broken = broken;
        return s;
    };
    const kinds::Catalog cat =
        kinds::classify({stored("/m/b.mp3", ".mp3", false), stored("/m/b.cdg", ".cdg", true),
                         stored("/m/a.mp3", ".mp3", false), stored("/m/c.mp3", ".mp3", true)},
                        {}, paths::Style::Posix);
    // Two of the four rows remain: b.cdg is dropped but still makes b.mp3 karaoke, and c.mp3 is
    // dropped as broken. The input has b before a, so the order checked next comes from classify()
    // and not from the caller.
    ASSERT_EQ(cat.all.size(), 2);
    EXPECT_EQ(cat.all[0].path, QStringLiteral("/m/a.mp3"));
    EXPECT_EQ(cat.all[1].path, QStringLiteral("/m/b.mp3"));
    EXPECT_EQ(cat.audio.size(), 1);
    ASSERT_EQ(cat.karaoke.size(), 1);
    EXPECT_EQ(cat.karaoke[0].label, QStringLiteral("b"));
}

TEST(KaraokeWords, MatchAnywhereInALowerCasedPath) {
    struct Case {
        const char* text;
        bool match;
    };
    // The pattern is case-sensitive, as the last row shows, so text has to be lower-cased before
    // it is matched. "kv" counts only as a word of its own: an underscore, a digit or a letter
    // beside it prevents the match, and that includes é, which a word boundary limited to ASCII
    // would let through.
    const std::vector<Case> cases = {
        {"d:\\karaoke\\x.mp3", true},
        {"karafun hits", true},
        {"kara-fun", true},
        {"sing king - song", true},
        {"singking", true},
        {"backing track", true},
        {"song kv", true},
        {"song (kv)", true},
        {"kvartet", false},
        {"song_kv", false},
        {"kv2", false},
        {"kvé", false},
        {"instrumental with lyrics", true},
        {"lyric on screen", true},
        {"soundchoice", true},
        {"sound choice", true},
        {"chartbuster", true},
        {"party tyme", true},
        {"stingray music", true},
        {"zoom", false},
        {"sing along", false},
        {"KARAOKE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kinds::KARAOKE_WORDS.match(QString::fromUtf8(c.text)).hasMatch(), c.match);
    }
    EXPECT_EQ(kinds::KARAOKE_EXTS, (QStringList{QStringLiteral(".zip"), QStringLiteral(".kfn"),
                                                QStringLiteral(".kar")}));
}

}  // namespace

namespace {

// Videos in the old formats are indexed, listed as videos and found by the old-format finder,
// so that they can be converted; their headers are checked like other videos'.
TEST(KindsOldVideo, AScanListsOldFormatVideosAndTheFinderFindsThem) {
    testsupport::TempDir dir;
    const QByteArray body(160000, 'v');  // past the size of a partial download
    const QString flv = dir.write(QStringLiteral("Old/Clip.flv"), "FLV\x01\x05" + body);
    const QString divx = dir.write(QStringLiteral("Old/Show.DivX"), "RIFF" + body);
    // The length is given because the data starts with zero bytes; without it the text would end
    // at the first zero and the header would be empty.
    const QString vob =
        dir.write(QStringLiteral("Old/VTS_01_1.VOB"), QByteArray("\x00\x00\x01\xBA", 4) + body);
    // The literal is split after \x18 because a hex escape takes in all the hex digits that
    // follow, and the "f" of "ftyp" is one. The 12 is the 4 leading bytes plus the 8 letters.
    const QString gp = dir.write(QStringLiteral("Old/Phone.3gp"), QByteArray("\x00\x00\x00\x18"
                                                                             "ftyp3gp4",
                                                                             12) +
                                                                      body);
    const QString fake = dir.write(QStringLiteral("Old/Fake.flv"), "not a video" + body);
    const QString mp4 = dir.write(QStringLiteral("New/Fresh.mp4"), QByteArray("\x00\x00\x00\x18"
                                                                              "ftypisom",
                                                                              12) +
                                                                       body);
    db::Connection& con = db::connect(dir.file(QStringLiteral("library.db")));
    scanner::scan(con, {dir.path()});

    QHash<QString, QPair<QString, QString>> indexed;  // path -> ext, status
    auto st = con.prepare(QStringLiteral("SELECT path, ext, status FROM files"));
    while (st.step()) indexed.insert(st.text(0), {st.text(1), st.text(2)});
    EXPECT_EQ(indexed.value(flv), qMakePair(QStringLiteral(".flv"), QStringLiteral("ok")));
    // Lower-cased before comparing, so the test does not depend on whether the scan stores ".DivX"
    // as written or folded.
    EXPECT_EQ(indexed.value(divx).first.toLower(), QStringLiteral(".divx"));
    EXPECT_EQ(indexed.value(divx).second, QStringLiteral("ok"));
    EXPECT_EQ(indexed.value(vob).first.toLower(), QStringLiteral(".vob"));
    EXPECT_EQ(indexed.value(vob).second, QStringLiteral("ok"));
    EXPECT_EQ(indexed.value(gp), qMakePair(QStringLiteral(".3gp"), QStringLiteral("ok")));
    // Needed before the next check: value() gives an empty pair for a path that was not indexed,
    // and its empty status would also differ from "ok".
    ASSERT_TRUE(indexed.contains(fake));
    EXPECT_NE(indexed.value(fake).second, QStringLiteral("ok"));  // not what its name says

    const kinds::Catalog cat = kinds::build_catalog(con, {});
    QStringList videos;
    for (const kinds::Row& r : cat.video) videos << r.path;
    videos.sort();
    // The fake is expected too: its status is not "ok", yet it has to be one the catalog still
    // lists, as "warn" is and "broken" is not.
    QStringList want{flv, divx, vob, gp, fake, mp4};
    want.sort();
    EXPECT_EQ(videos, want);

    QStringList found;
    for (const trim::Item& item : trim::shrinkable(con).video.items) found << item.path;
    found.sort();
    // Removing an entry keeps the others in order, so `want` needs no second sort. The .mp4 is a
    // video but not one for the old-format finder.
    want.removeOne(mp4);
    EXPECT_EQ(found, want);
}

// A song the host marked "karaoke" (a plain MP3 nothing else marks) renamed by the filing rules
// stays in the Karaoke list under its new name; undoing the rename takes the mark back to the old
// name. A name that holds a file again keeps its mark for that file: a mark the host gives the
// file there now is never carried off to the file that left.
TEST(KindsFollow, AChoiceFollowsItsSongThroughARenameAndItsUndo) {
    testsupport::TempDir dir;
    // An MPEG frame header, then padding: songs the file check calls fine.
    const QByteArray mp3 = QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(200000, '\x55');
    // Neither the name nor its folders below the temporary directory hold a karaoke word, and no
    // .cdg is written beside it, so the mark is what puts this song in the list.
    const QString old_name = dir.write(QStringLiteral("Music/Pop/track01.mp3"), mp3);
    const QString other = dir.write(QStringLiteral("Music/Pop/Other.mp3"), mp3);
    const QString new_name =
        dir.file(QStringLiteral("Music/Pop/Lunar Voyagers - Kiss the Fire.mp3"));
    db::Connection& con = db::connect(dir.file(QStringLiteral("library.db")));
    scanner::scan(con, {dir.file(QStringLiteral("Music"))});
    // Keyed by the folded old path and never changed afterwards. Whatever moves the mark in this
    // test comes from kind_choices::followed(), which works it out from the connection.
    const QHash<QString, QString> marked = {{paths::fold(old_name), QStringLiteral("karaoke")}};
    // Follows the choices and rebuilds the catalog on each call, so the same lambda shows the
    // state after each rename and undo.
    const auto karaoke = [&con, &marked] {
        QStringList out;
        for (const kinds::Row& r :
             kinds::build_catalog(con, kind_choices::followed(con, marked)).karaoke)
            out << r.path;
        return out;
    };
    ASSERT_EQ(karaoke(), QStringList{old_name});

    // The returned batch is what the undo below needs to name this rename.
    const QString batch = filing::apply(con, {{old_name, new_name}});
    ASSERT_TRUE(QFileInfo::exists(new_name));
    EXPECT_EQ(karaoke(), QStringList{new_name});

    journal::undo(con, batch);
    ASSERT_TRUE(QFileInfo::exists(old_name));
    EXPECT_EQ(karaoke(), QStringList{old_name});

    // Another file takes the marked name after the rename: the mark there is that file's.
    filing::apply(con, {{old_name, new_name}});
    // Has to come after the first rename, which frees the old name for this file.
    filing::apply(con, {{other, old_name}});
    // Exactly one path is expected, so the mark also has to leave the song now at new_name, which
    // held it after the first rename while nothing stood at the old name.
    EXPECT_EQ(karaoke(), QStringList{old_name});
}

}  // namespace
