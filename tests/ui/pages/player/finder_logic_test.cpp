/*
 * Checks the logic behind the song finder without its widgets. Typed text becomes a Query of words
 * and extensions, a KaraokeTest sorts files into kinds, and the rows then come either from songs
 * found in the search index or, when there are no words to search for, from the catalog of files.
 * The tests also hold the quicker routes, with marks and file facts worked out ahead, to the same
 * rows as the plain ones. Those ahead-of-time tables belong to the index they were built from.
 */
#include "ui/pages/player/finder_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/base/halves.h"
#include "core/base/text.h"
#include "core/library/search.h"
#include "support/test_library.h"

namespace {

using player::KaraokeTest;
using player::Query;

// Extensions come out lower-cased, sorted and without duplicates, and what is left is the words. A
// pattern may be glued to a word, as in "a*.zipb", but "*." names no extension and so stays a
// word.
TEST(FinderLogicTest, ExtensionFiltersAreTakenOutOfTheWords) {
    struct Case {
        const char* text;
        QStringList exts;
        const char* words;
    };
    const Case cases[] = {
        {"*.MP4 *.avi", {".avi", ".mp4"}, ""},
        {"harbour *.mp4", {".mp4"}, "harbour"},
        {"*.mp4x", {".mp4x"}, ""},
        {"*.", {}, "*."},
        {"*.mp4 *.mp4 a", {".mp4"}, "a"},
        {"a*.zipb", {".zipb"}, "a"},
        {"*.ф", {".ф"}, ""},
    };
    for (const Case& c : cases) {
        const Query q = player::parse_query(QString::fromUtf8(c.text));
        EXPECT_EQ(q.exts, c.exts) << c.text;
        EXPECT_EQ(q.words, QString::fromUtf8(c.words)) << c.text;
    }
}

TEST(FinderLogicTest, KaraokeTestTakesOverridesFirstThenNameMarksAndCdgPairs) {
    KaraokeTest t;
    t.style = paths::Style::Windows;
    // Stems are full paths without an extension, lower-cased in the Windows style, so a .cdg file
    // pairs only with a song in its own folder. The same name under D:\Other finds no partner.
    t.cdg_stems = {QStringLiteral("d:\\songs\\mirelle dawn - glass harbour")};
    t.overrides = {{QStringLiteral("d:\\songs\\a.mp3"), QStringLiteral("karaoke")},
                   {QStringLiteral("d:\\songs\\b.zip"), QStringLiteral("not-karaoke")}};
    struct Case {
        const char* path;
        const char* brand;
        bool karaoke;
    };
    // A zip is karaoke by its extension and "plain.mp3" by its brand. A mark in a name must stand
    // alone, so "(KV)" counts and "Kvetch" does not. "D:/Songs/A.MP3" still meets its override,
    // since slashes and letter case are evened out, and the override on b.zip beats the zip rule.
    const Case cases[] = {
        {"D:\\Songs\\Mirelle Dawn - Glass Harbour.mp3", "", true},
        {"D:\\Other\\Mirelle Dawn - Glass Harbour.mp3", "", false},
        {"D:\\Karaoke Hits\\clip.mp4", "", true},
        {"D:\\Songs\\Song (KV).mp3", "", true},
        {"D:\\Songs\\Kvetch.mp3", "", false},
        {"D:\\Songs\\x.zip", "", true},
        {"D:/Songs/A.MP3", "", true},
        {"D:\\Songs\\b.zip", "", false},
        {"D:\\Songs\\plain.mp3", "SC", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.is_karaoke(c.path, c.brand, {}), c.karaoke) << c.path;
    }
    // On POSIX the folder compares exactly and the halves' names with their letter case folded.
    KaraokeTest posix;
    posix.style = paths::Style::Posix;
    posix.cdg_stems = {halves::key(QStringLiteral("/k/artist - song.cdg"), paths::Style::Posix)};
    EXPECT_TRUE(posix.is_karaoke(QStringLiteral("/k/Artist - Song.mp3"), {}, {}));
    EXPECT_FALSE(posix.is_karaoke(QStringLiteral("/K/Artist - Song.mp3"), {}, {}));
    // Karaoke comes before the file format: a karaoke mp4 is not offered as a video. An unknown
    // kind lets everything through, as "all" does.
    EXPECT_TRUE(t.kind_ok("karaoke", "D:\\Karaoke Hits\\clip.mp4", {}, {}));
    EXPECT_FALSE(t.kind_ok("video", "D:\\Karaoke Hits\\clip.mp4", {}, {}));
    EXPECT_TRUE(t.kind_ok("video", "D:\\Clips\\clip.mp4", {}, {}));
    EXPECT_FALSE(t.kind_ok("audio", "D:\\Songs\\tune.mid", {}, {}));
    EXPECT_TRUE(t.kind_ok("all", "D:\\Songs\\tune.mid", {}, {}));
    EXPECT_TRUE(t.kind_ok("bogus", "D:\\Songs\\tune.mid", {}, {}));
}

// A library of three songs, one with an mp4, a zip and an mp3 copy.
std::shared_ptr<search::Index> small_index() {
    auto index = std::make_shared<search::Index>();
    // The first three rows share artist and title, which is what makes them versions of one song.
    std::vector<search::Row> rows = {
        {"/m/Harbour.mp3", ".mp3", "Mirelle", "Harbour", "", ""},
        {"/m/Harbour.zip", ".zip", "Mirelle", "Harbour", "", ""},
        {"/m/Harbour video.mp4", ".mp4", "Mirelle", "Harbour", "", ""},
        {"/m/Alpha.mp3", ".mp3", "", "Alpha", "", ""},
        {"/m/Zed.flac", ".flac", "Zed", "Zulu", "", ""},
    };
    index->build(rows);
    return index;
}

TEST(FinderLogicTest, OneVersionPerSongByKindAndFilter) {
    const auto index = small_index();
    const KaraokeTest t;
    const auto songs = index->search(QStringLiteral("harbour"), player::kAskIndex);
    struct Case {
        const char* text;
        const char* kind;
        const char* path;
        bool karaoke;
    };
    // With no filter and any kind, the video is the version shown. An extension filter or a kind
    // narrows the versions first: "*.zip" and "karaoke" both lead to the zip, "audio" to the mp3.
    const Case cases[] = {
        {"harbour", "all", "/m/Harbour video.mp4", false},
        {"harbour *.zip", "all", "/m/Harbour.zip", true},
        {"harbour", "audio", "/m/Harbour.mp3", false},
        {"harbour", "karaoke", "/m/Harbour.zip", true},
    };
    for (const Case& c : cases) {
        const player::Found f =
            player::from_songs(songs, player::parse_query(c.text), c.kind, t, false);
        ASSERT_EQ(f.rows.size(), 1) << c.text << " " << c.kind;
        EXPECT_EQ(f.rows[0].path, c.path);
        EXPECT_EQ(f.rows[0].label, "Mirelle - Harbour");
        EXPECT_EQ(f.rows[0].is_karaoke, c.karaoke);
        EXPECT_EQ(f.note, "1 found");
    }
    const auto az = player::az_list(index->songs);
    ASSERT_EQ(az.size(), 3u);
    EXPECT_EQ(az[0]->title(), "Alpha");  // no artist sorts first
    EXPECT_EQ(az[2]->artist(), "Zed");
    // The last argument marks the rows as the A-Z list rather than a search, which changes the
    // note from a count found to the library heading.
    const player::Found all = player::from_songs(az, {}, "all", t, true);
    EXPECT_EQ(all.note, QStringLiteral("Your library A\u2013Z (first 3). Type to search."));
    EXPECT_EQ(player::item_text(all.rows[0]), QStringLiteral("\u266A  Alpha"));
    EXPECT_EQ(player::item_text(all.rows[1]), QStringLiteral("\U0001F3AC  Mirelle - Harbour"));
    EXPECT_EQ(player::az_list(index->songs, 1).size(), 1u);
}

// The listing of a search is `from_songs`'s rows with `item_text`'s marks, whether the karaoke
// test reads each file's name or the marks worked out ahead, whether the versions are picked
// from the files' names or from their facts worked out ahead, and the user's choices win over
// those marks. Names in several scripts, a song without an artist, one with a lyrics partner
// and songs whose versions differ by the length of their paths or the case of their names.
TEST(FinderLogicTest, ListingIsTheFoundRowsWithTheirMarks) {
    auto index = std::make_shared<search::Index>();
    std::vector<search::Row> rows = {
        {"/m/Harbour.mp3", ".mp3", "Mirelle", "Harbour", "", ""},
        {"/m/Harbour.zip", ".zip", "Mirelle", "Harbour", "", ""},
        {"/m/Harbour video.mp4", ".mp4", "Mirelle", "Harbour", "", ""},
        {"/m/Белые розы.mp3", ".mp3", "Ласковый Май", "Белые розы", "", ""},
        {"/m/Θάλασσα.flac", ".flac", "Παντελής", "Θάλασσα", "", ""},
        {"/m/First Love.mp3", ".mp3", "宇多田ヒカル", "First Love", "", ""},
        {"/m/Harbour Lights.mp3", ".mp3", "", "Harbour Lights", "", ""},
        {"/m/Harbour Karaoke.mp3", ".mp3", "Zed", "Harbour Nights", "", ""},
        {"/m/Dawn - Harbour.mp3", ".mp3", "Dawn", "Harbour", "SC", ""},
        {"/m/Pair - Harbour.mp3", ".mp3", "Pair", "Harbour", "", ""},
        {"/m/Longer folder/Tide.mp3", ".mp3", "Oona", "Tide", "", ""},
        {"/m/Tide.flac", ".flac", "Oona", "Tide", "", ""},
        {"/m/Tide.mp3", ".mp3", "Oona", "Tide", "", ""},
        {"/m/Tide again.mp3", ".mp3", "Oona", "Tide", "", ""},
        {"/m/Wave.flac", ".flac", "Oona", "Wave", "", ""},
        {"/m/Wave.MP4", ".mp4", "Oona", "Wave", "", ""},
        {"/m/Wave karaoke.MP3", ".mp3", "Oona", "Wave", "", ""},
    };
    index->build(rows);
    // Facts and marks are worked out from this index's songs, so they must be handed over together
    // with the same index.
    const auto facts = std::make_shared<const player::FileFacts>(player::file_facts(index->songs));
    KaraokeTest by_name;
    by_name.style = paths::Style::Posix;
    by_name.cdg_stems = {halves::key(QStringLiteral("/m/Pair - Harbour.cdg"), paths::Style::Posix)};
    // Three tests build on each other: by_name reads each file's name, ahead adds the marks worked
    // out beforehand, and chosen adds the user's choices on top of those marks.
    KaraokeTest ahead = by_name;
    ahead.automatic =
        std::make_shared<const std::vector<bool>>(player::automatic_marks(index->songs, by_name));
    KaraokeTest chosen = ahead;
    chosen.overrides = {{QStringLiteral("/m/Pair - Harbour.mp3"), QStringLiteral("not-karaoke")},
                        {QStringLiteral("/m/Белые розы.mp3"), QStringLiteral("karaoke")}};
    // This key differs from the file's path in letter case. The checks ask only that both routes
    // treat it alike.
    chosen.overrides.insert(QStringLiteral("/m/wave karaoke.mp3"), QStringLiteral("not-karaoke"));
    for (const char* text :
         {"harbour", "ласковый", "бел", "θάλασσα", "宇多田", "love", "harbour *.mp3",
          "nothing here", "tide", "oona", "wave", "oona *.flac"}) {
        for (const char* kind : {"all", "karaoke", "audio", "video"}) {
            // The facts are paired only with tests that carry marks. Twelve texts, four kinds and
            // these five pairs make 240 listings.
            for (const auto& [test, by_facts] :
                 {std::pair{&by_name, false}, std::pair{&ahead, false}, std::pair{&chosen, false},
                  std::pair{&ahead, true}, std::pair{&chosen, true}}) {
                player::Ask ask;
                ask.query = player::parse_query(QString::fromUtf8(text));
                ask.kind = kind;
                ask.test = *test;
                ask.index = index;
                if (by_facts) ask.facts = facts;
                const player::Listing listing = player::answer(ask);
                // The plain route gives the expected rows: the same words, the same limit and the
                // same test, with no facts involved.
                const player::Found found =
                    player::from_songs(index->search(ask.query.words, player::kAskIndex), ask.query,
                                       kind, *test, false);
                EXPECT_EQ(listing.note, found.note) << text << " " << kind;
                // The sizes must match before the loop below reads both lists by the same index.
                ASSERT_EQ(listing.rows.size(), static_cast<size_t>(found.rows.size()))
                    << text << " " << kind;
                for (qsizetype i = 0; i < found.rows.size(); ++i) {
                    EXPECT_EQ(listing.rows[static_cast<size_t>(i)].text(),
                              player::item_text(found.rows[i]))
                        << text << " " << kind;
                    EXPECT_EQ(listing.rows[static_cast<size_t>(i)].path(), found.rows[i].path);
                }
            }
        }
    }
    // Every file's mark worked out ahead is the test's own; the choices come first.
    for (const search::SongRef& song : index->songs) {
        // The number passed with a song is the file's place in song->files(), so the marks are
        // looked up by that order and not by path.
        const std::vector<search::File> files = song->files();
        for (size_t n = 0; n < files.size(); ++n) {
            const search::File& f = files[n];
            EXPECT_EQ(ahead.is_karaoke(song, n, f), by_name.is_karaoke(f.path, f.brand, f.discid))
                << f.path.toStdString();
            EXPECT_EQ(chosen.is_karaoke(song, n, f), chosen.is_karaoke(f.path, f.brand, f.discid))
                << f.path.toStdString();
        }
    }
    const search::SongRef pair = index->search("pair").front();
    ASSERT_EQ(pair->files()[0].path, "/m/Pair - Harbour.mp3");
    // The mp3 is karaoke only through the .cdg stem that pairs with it, and the user's
    // "not-karaoke" then overrules that mark.
    EXPECT_TRUE(ahead.is_karaoke(pair, 0, pair->files()[0]));
    EXPECT_FALSE(chosen.is_karaoke(pair, 0, pair->files()[0]));
}

// The A-Z list is the head of the whole library's order, whatever its length: lower-cased artist,
// then title, songs of equal keys in the index's order.
TEST(FinderLogicTest, AzListIsTheHeadOfTheWholeOrder) {
    auto index = std::make_shared<search::Index>();
    std::vector<search::Row> rows;
    const char* artists[] = {"", "Zed", "abba", "ABBA", "Émile", "mirelle", "Mirelle Dawn"};
    // Artists repeat every 7 rows and titles every 50, which gives many equal keys. Rows 2 and 52,
    // for example, have the artists "abba" and "ABBA" and both the title T24, since 2 x 37 = 74
    // and 52 x 37 = 1924 each leave 24.
    for (int i = 0; i < 600; ++i) {
        const QString path = QStringLiteral("/m/%1.mp3").arg(i);
        const QString title = QStringLiteral("T%1").arg((i * 37) % 50);
        rows.push_back({path, ".mp3", QString::fromUtf8(artists[i % 7]), title, "", ""});
    }
    index->build(rows);
    const search::SongMap& songs = index->songs;
    std::vector<qsizetype> order(static_cast<size_t>(songs.size()));
    for (qsizetype i = 0; i < songs.size(); ++i) order[static_cast<size_t>(i)] = i;
    // The sort must be stable: songs whose lower-cased artist and title are equal keep the index's
    // order, and a plain sort could swap them.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const search::SongRef x = songs.at(a);
        const search::SongRef y = songs.at(b);
        const int c = text::compare(x->artist().toLower(), y->artist().toLower());
        if (c != 0) return c < 0;
        return text::compare(x->title().toLower(), y->title().toLower()) < 0;
    });
    // The limits include none at all, exactly the whole library and more than it holds, where the
    // list simply ends with the last song.
    for (const int most : {0, 1, 7, 100, static_cast<int>(songs.size()), 5000}) {
        const auto az = player::az_list(songs, most);
        ASSERT_EQ(az.size(), std::min(order.size(), static_cast<size_t>(most))) << most;
        for (size_t i = 0; i < az.size(); ++i)
            EXPECT_EQ(az[i], songs.at(order[i])) << most << " at " << i;
    }
}

TEST(FinderLogicTest, CatalogModeListsEveryFileWithItsNote) {
    testsupport::TestLibrary lib;
    std::vector<testsupport::FileRow> rows;
    for (int i = 0; i < 2600; ++i) {
        testsupport::FileRow r;
        // The number is padded to four digits, as in "song 0007.zip", so order by name is also
        // order by number.
        r.path = QStringLiteral("/k/song %1.zip").arg(i, 4, 10, QLatin1Char('0'));
        r.title = r.path;
        rows.push_back(r);
    }
    for (const char* p : {"/v/a.mp4", "/v/b.avi", "/a/one.mp3", "/a/one.cdg", "/a/two.mp3"}) {
        testsupport::FileRow r;
        r.path = p;
        rows.push_back(r);
    }
    lib.add_files(rows);
    const kinds::Catalog cat = kinds::build_catalog(lib.con(), {});
    // The catalog is used when no words are typed and either a kind or an extension narrows the
    // list. Any word sends the query to the index instead.
    EXPECT_TRUE(player::catalog_mode(player::parse_query(""), "karaoke"));
    EXPECT_FALSE(player::catalog_mode(player::parse_query(""), "all"));
    EXPECT_TRUE(player::catalog_mode(player::parse_query("*.mp4"), "all"));
    EXPECT_FALSE(player::catalog_mode(player::parse_query("a *.mp4"), "all"));

    const player::Found k = player::from_catalog(cat, player::parse_query(""), "karaoke");
    // The 2,600 zips and the pair one.mp3 with one.cdg make 2,601, the pair counting once. All the
    // rows are returned; the limit of 2,500 appears only in the note.
    EXPECT_EQ(k.rows.size(), 2601);
    EXPECT_EQ(k.note, "2,601 karaoke files (showing the first 2,500; type to narrow it down)");
    const player::Found v = player::from_catalog(cat, player::parse_query("*.MP4 *.avi"), "all");
    EXPECT_EQ(v.rows.size(), 2);
    EXPECT_EQ(v.note, "2 .avi / .mp4 files");
    const player::Found one = player::from_catalog(cat, player::parse_query("*.mp3"), "audio");
    ASSERT_EQ(one.rows.size(), 1);
    // one.mp3 is left out because its .cdg partner makes it karaoke, not music.
    EXPECT_EQ(one.rows[0].path, "/a/two.mp3");
    EXPECT_EQ(one.note, "1 .mp3 file");
    EXPECT_EQ(player::from_catalog(cat, {}, "video").note, "2 music video files");
    EXPECT_EQ(player::from_catalog(cat, {}, "audio").note, "1 music file");

    EXPECT_EQ(player::cdg_stems(lib.con()), QSet<QString>({"/a/one"}));
    // A null kind, as in the second call, stands for a return to automatic filing, so the note
    // names no list.
    EXPECT_EQ(player::override_note(1, "video"),
              QStringLiteral("\u2713 1 song now show under Videos"));
    EXPECT_EQ(player::override_note(2, QString()),
              QStringLiteral("\u2713 2 songs now show under where its name says"));
}

}  // namespace
