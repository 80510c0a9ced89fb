/*
 * Checks how a song's artist, title and other fields become a file name, which renames a preview
 * proposes, and what applying them does to the files, index, journal and songbook. The render
 * tests need no database: they pass a Meta map and a rules object straight to filing::render. The
 * later tests use a fixture that writes files into a temporary folder and adds index rows, since
 * the preview takes artist and title from the index while apply moves files on disk. The pairs a
 * preview returns have the form apply takes, and the batch id apply returns is what journal::undo
 * needs to put the files back.
 */
#include "core/moves/filing.h"

#include <QDir>

#include <cerrno>

#include "core/library/kinds.h"
#include "core/library/names.h"
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "core/share/songbook.h"
#include "file_ops_fixture.h"
#include "support/song_files.h"

namespace {

using filing::Meta;
using testsupport::FileOpsTest;

// Starts from the default filing rules and replaces only the pattern, so tests also run under the
// other defaults, such as the repairs for swapped names. A test that needs another rule changes it
// in the returned object.
config::Json rules(const char* pattern = "{artist} - {title}") {
    config::Json r = config::DEFAULTS()["filing"];
    r["pattern"] = pattern;
    return r;
}

// The four keys are there even when brand and discid are left out; those then hold an empty
// string. There is no "year" key at all, which is how the {year} case below tests a token with no
// value behind it.
Meta song(const QString& artist, const QString& title, const QString& brand = {},
          const QString& discid = {}) {
    return {{QStringLiteral("artist"), artist},
            {QStringLiteral("title"), title},
            {QStringLiteral("brand"), brand},
            {QStringLiteral("discid"), discid}};
}

// ---- Rendering ------------------------------------------------------------------------------

TEST(FilingRender, PatternsTokensAndCleaning) {
    // An expected value of nullopt means that render gives no name at all, which is different from
    // a name with some parts left out.
    struct Case {
        const char* pattern;
        Meta meta;
        std::optional<QString> expected;
    };
    const QString a = QStringLiteral("Artist A");
    const QString s = QStringLiteral("Song S");
    // An empty artist or title that the pattern asks for gives no name, but another empty token
    // goes together with its separator or brackets: without a disc ID, "{discid} - {artist} -
    // {title}" becomes "Artist A - Song S.mp3", and an unknown brand leaves no "[]". Slashes in
    // the pattern are dropped and never make a folder, so "{artist}/{title}" gives "Artist ASong
    // S.mp3". Doubled braces stand for a literal brace.
    const std::vector<Case> cases = {
        {"{artist} - {title}", song(a, s), QStringLiteral("Artist A - Song S.mp3")},
        {"{artist} - {title}", song(a, {}), std::nullopt},
        {"{title}", song({}, {}), std::nullopt},
        {"{artist} - {title}", song({}, s), std::nullopt},
        {"{title}", song({}, s), QStringLiteral("Song S.mp3")},
        {"{artist}", song(a, s), QStringLiteral("Artist A.mp3")},
        {"{artist} - {title} [{code}]", song(a, s, QStringLiteral("Sound Choice")),
         QStringLiteral("Artist A - Song S [SC].mp3")},
        {"{artist} - {title} [{code}]", song(a, s, QStringLiteral("Nobody")),
         QStringLiteral("Artist A - Song S.mp3")},
        {"{artist} - {title} ({brand})", song(a, s, QStringLiteral("Legends")),
         QStringLiteral("Artist A - Song S (Legends).mp3")},
        {"{discid} - {artist} - {title}", song(a, s, {}, QStringLiteral("SC1234-05")),
         QStringLiteral("SC1234-05 - Artist A - Song S.mp3")},
        {"{discid} - {artist} - {title}", song(a, s), QStringLiteral("Artist A - Song S.mp3")},
        {"{artist} - {year} - {title}", song(a, s), QStringLiteral("Artist A - Song S.mp3")},
        {"{artist} - {title}", song(a, QStringLiteral("Who? What: Why")),
         QStringLiteral("Artist A - Who What Why.mp3")},
        {"{artist}/{title}", song(a, s), QStringLiteral("Artist ASong S.mp3")},
        {"{artist}\\..\\{title}", song(a, s), QStringLiteral("Artist A..Song S.mp3")},
        {"{title}", song(a, QStringLiteral("..")), std::nullopt},
        {"{artist} - {title}", song(a, QStringLiteral("Song S.")),
         QStringLiteral("Artist A - Song S.mp3")},
        {"{artist} - {title}", song(a, QStringLiteral("-")), QStringLiteral("Artist A.mp3")},
        {"{title}", song(a, QStringLiteral("???")), std::nullopt},
        {"{{{artist}}}", song(a, s), QStringLiteral("{Artist A}.mp3")},
        // Names Windows keeps for devices, and names longer than a file name may be.
        {"{title}", song(a, QStringLiteral("CON")), std::nullopt},
        {"{title}", song(a, QStringLiteral("lpt1.old")), std::nullopt},
        {"{title}", song(a, QStringLiteral("Console")), QStringLiteral("Console.mp3")},
        {"{title}", song(a, QString(260, QLatin1Char('x'))), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filing::render(c.meta, rules(c.pattern), QStringLiteral(".mp3")), c.expected)
            << c.pattern << " " << c.meta.at(QStringLiteral("title")).toStdString();
    }
    // With an empty extension the result is the bare name, with no dot at the end. The next two
    // tests use this form.
    EXPECT_EQ(filing::render(song(a, s), rules(), QString()), QStringLiteral("Artist A - Song S"));
}

TEST(FilingRender, ArtistRulesAndCase) {
    // case_mode, the_suffix and feat go into the rule keys "case", "the_suffix" and "feat"; the
    // pattern stays at artist, dash, title.
    struct Case {
        const char* artist;
        const char* title;
        const char* case_mode;
        bool the_suffix;
        const char* feat;
        const char* expected;
    };
    // The rules combine: "the band b ft. singer c" gets its "ft." replaced, its "The" moved behind
    // the whole artist including the guest, and its capitals set, giving "Band B Feat. Singer C,
    // The". "Theatre" shows that "The" must be a whole word, and "ft.Singer C" that the guest word
    // needs a space after it. A "ft." in the title is left alone. Title case raises first letters
    // and lowers nothing, so "ROCK" stays, and a hyphen starts no new word: "Jay-z".
    const std::vector<Case> cases = {
        {"The Band B", "Song S", "keep", true, "feat.", "Band B, The - Song S"},
        {"the band b", "Song S", "keep", true, "feat.", "band b, The - Song S"},
        {"Theatre Group", "Song S", "keep", true, "feat.", "Theatre Group - Song S"},
        {"The Band B", "Song S", "keep", false, "feat.", "The Band B - Song S"},
        {"Artist A ft. Singer C", "Song S", "keep", false, "feat.",
         "Artist A feat. Singer C - Song S"},
        {"Artist A FEATURING Singer C", "Song (ft. Singer C)", "keep", false, "feat.",
         "Artist A feat. Singer C - Song (ft. Singer C)"},
        {"Artist A feat Singer C", "Song S", "keep", false, "&", "Artist A & Singer C - Song S"},
        {"Artist A ft.Singer C", "Song S", "keep", false, "feat.", "Artist A ft.Singer C - Song S"},
        {"artist a feat. singer c", "the ROCK of AGES  song", "title", false, "feat.",
         "Artist A Feat. Singer C - The ROCK Of AGES Song"},
        {"i", "don't (live) jay-z AC/DC", "title", false, "feat.", "I - Don't (Live) Jay-z ACDC"},
        // A word opening with brackets or quotes keeps the capital of its first letter.
        {"kit arbor", "Midnight Rain (Live)", "title", false, "feat.",
         "Kit Arbor - Midnight Rain (Live)"},
        // (The file name drops the double quotes.)
        {"a", "[remix] \"hey\" 'tis «chanson» ((two)) (80s)", "title", false, "feat.",
         "A - [Remix] Hey 'Tis «Chanson» ((Two)) (80s)"},
        {"Artist A feat. Singer C", "straße", "upper", false, "feat.",
         "ARTIST A FEAT. SINGER C - STRASSE"},
        {"the band b ft. singer c", "x", "title", true, "feat.", "Band B Feat. Singer C, The - X"},
    };
    for (const Case& c : cases) {
        config::Json r = rules();
        r["case"] = c.case_mode;
        r["the_suffix"] = c.the_suffix;
        r["feat"] = c.feat;
        // The cases hold letters outside ASCII, such as "ß" and "«", so both the input and the
        // expected text are read as UTF-8. Upper case turns "ß" into "SS", so a name can grow
        // longer than its source.
        EXPECT_EQ(filing::render(song(QString::fromUtf8(c.artist), QString::fromUtf8(c.title)), r,
                                 QString()),
                  QString::fromUtf8(c.expected))
            << c.artist;
    }
}

// Covers an unknown token, a numbered and an empty field, a brace missing its partner on either
// side, and a format spec after the token name. Each must throw, so that a mistyped pattern never
// ends up as text in file names.
TEST(FilingRender, InvalidPatternsFail) {
    for (const char* p :
         {"{song} - {title}", "{0}", "{}", "{artist - {title}", "{artist}}", "{artist:>10}"}) {
        EXPECT_THROW(
            filing::render(song(QStringLiteral("A"), QStringLiteral("S")), rules(p), QString()),
            filing::PatternError)
            << p;
    }
    // Rules with no "pattern" key fail in the same way; render does not fall back to the default
    // pattern.
    EXPECT_THROW(filing::render(song(QStringLiteral("A"), QStringLiteral("S")),
                                config::Json::object(), QString()),
                 filing::PatternError);
}

// ---- Preview --------------------------------------------------------------------------------

class FilingTest : public FileOpsTest {
protected:
    // A library file with its index row.
    QString song_file(const QString& rel, const QString& artist, const QString& title,
                      const QString& status = QStringLiteral("ok")) {
        // The row gets the artist, title and status passed in, not what the file name says. Tests
        // use this to make the name and the index disagree, which is what leads to a proposal.
        const QString path = put(rel);
        index(path, artist, title, status);
        return path;
    }
    // Keys are bare file names without folders, so a test must not use one name in two folders or
    // one entry would replace the other. Each value joins the new name and its reason, as in
    // "Artist A - Song S.mp3 | Capitals". An empty folder filter takes the whole index.
    std::map<QString, QString> renames(const config::Json& r, const QString& where = {}) {
        std::map<QString, QString> out;
        for (const auto& row : filing::preview_why(con(), r, where))
            out[paths::name(row.path)] = paths::name(row.dst) + QStringLiteral(" | ") + row.why;
        return out;
    }
};

TEST_F(FilingTest, PreviewListsChangedNamesWithTheirReasons) {
    config::Json titled = rules();
    titled["case"] = "title";
    song_file(QStringLiteral("artist a - song s.mp3"), QStringLiteral("artist a"),
              QStringLiteral("song s"));
    song_file(QStringLiteral("Artist_A - Song_T.mp3"), QStringLiteral("Artist A"),
              QStringLiteral("Song T"));
    song_file(QStringLiteral("SC1234-05 - Artist A - Song U.mp3"), QStringLiteral("Artist A"),
              QStringLiteral("Song U"));
    {
        // song_file has no argument for a disc ID, so it is written into the row afterwards. At
        // this point only one indexed name starts with "SC". The pattern has no {discid}, so the
        // new name loses the ID and the reason has to say which one.
        db::Transaction tx(con());
        con()
            .prepare(QStringLiteral("UPDATE files SET discid='SC1234-05' WHERE name LIKE 'SC%'"))
            .run();
        tx.commit();
    }
    // From here on come rows that must not be proposed: a name that is already right, a file
    // marked broken, a lyrics file on its own, and a song whose empty title gives no name.
    song_file(QStringLiteral("Artist B - Fine.mp3"), QStringLiteral("Artist B"),
              QStringLiteral("Fine"));
    song_file(QStringLiteral("broken one.mp3"), QStringLiteral("X"), QStringLiteral("Y"),
              QStringLiteral("broken"));
    song_file(QStringLiteral("lyrics.cdg"), QStringLiteral("X"), QStringLiteral("Z"));
    song_file(QStringLiteral("untitled.mp3"), QStringLiteral("X"), QString());
    const auto got = renames(titled);
    const std::map<QString, QString> expected = {
        {QStringLiteral("artist a - song s.mp3"),
         QStringLiteral("Artist A - Song S.mp3 | Capitals")},
        {QStringLiteral("Artist_A - Song_T.mp3"),
         QStringLiteral("Artist A - Song T.mp3 | Spacing / underscores")},
        {QStringLiteral("SC1234-05 - Artist A - Song U.mp3"),
         QStringLiteral("Artist A - Song U.mp3 | Disc ID SC1234-05 left out")},
    };
    EXPECT_EQ(got, expected);
    // The list with reasons, the plain list of pairs and the count must agree on the same rows.
    EXPECT_EQ(filing::preview(con(), titled).size(), 3u);
    EXPECT_EQ(filing::count_renames(con(), titled), 3);
    EXPECT_EQ(filing::count_renames(con(), titled, 2), 2);  // the first two rows read
}

TEST_F(FilingTest, PreviewNeverProposesATakenOrClaimedName) {
    // Both songs render to "A - Same.mp3". The first one the preview reaches claims the name and
    // the other is left out; the test does not fix which, so the check below adds up the two
    // counts.
    song_file(QStringLiteral("one.mp3"), QStringLiteral("A"), QStringLiteral("Same"));
    song_file(QStringLiteral("two.mp3"), QStringLiteral("A"), QStringLiteral("Same"));
    song_file(QStringLiteral("three.mp3"), QStringLiteral("A"), QStringLiteral("Taken"));
    // This file is written without an index row, so the name is taken only on disk. That alone
    // must block "three.mp3".
    put(QStringLiteral("A - Taken.mp3"));
    // A swap: each new name is the other's current name.
    song_file(QStringLiteral("B - X.mp3"), QStringLiteral("B"), QStringLiteral("Y"));
    // Neither half of the swap is proposed, because each target still exists on disk while the
    // other file holds it.
    song_file(QStringLiteral("B - Y.mp3"), QStringLiteral("B"), QStringLiteral("X"));
    // A pair whose lyrics file's new name is taken is not proposed at all.
    song_file(QStringLiteral("pair.mp3"), QStringLiteral("C"), QStringLiteral("Pair"));
    // "C - Pair.mp3" itself is free; only the lyrics name is taken. Proposing the music file alone
    // would part it from its lyrics.
    put(QStringLiteral("pair.cdg"));
    put(QStringLiteral("C - Pair.cdg"));
    const auto got = renames(rules());
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(got.count(QStringLiteral("one.mp3")) + got.count(QStringLiteral("two.mp3")), 1u);
    EXPECT_EQ(filing::count_renames(con(), rules()), 1);
}

// An overtaken preview gives up where it polls instead of reading the rest of the index.
TEST_F(FilingTest, PreviewStopsWhereItPollsWhenAsked) {
    // The rows go into the index in one call, with no files written for them. Each current name
    // lacks the artist, so all 2000 would be proposed if the preview ran to its end.
    std::vector<testsupport::FileRow> rows;
    for (int i = 0; i < 2000; ++i) {
        testsupport::FileRow row;
        row.path = lib(QStringLiteral("song %1.mp3").arg(i));
        row.artist = QStringLiteral("Artist");
        row.title = QStringLiteral("Song %1").arg(i);
        rows.push_back(row);
    }
    library_.add_files(rows);
    EXPECT_EQ(filing::preview_why(con(), rules()).size(), 2000u);
    int polls = 0;
    // The callback answers false three times and true on the fourth call. A count of exactly 4
    // shows that the preview does not ask again after a yes, and the short list shows that it gave
    // up early.
    const auto stopped =
        filing::preview_why(con(), rules(), {}, 0, [&polls] { return ++polls > 3; });
    EXPECT_LT(stopped.size(), 1000u);
    EXPECT_EQ(polls, 4);
    // A callback that says yes at once gives an empty list, so the first poll comes before any
    // rename is added.
    EXPECT_TRUE(filing::preview_why(con(), rules(), {}, 0, [] { return true; }).empty());
}

TEST_F(FilingTest, PreviewRepairsSwappedNamesAndCommaArtists) {
    // These songs make "Artist A" a known artist in the index. That is the evidence for reading
    // the later row, which has "Artist A" as its title, as written backwards.
    for (int i = 0; i < 3; ++i) {
        song_file(QStringLiteral("Artist A - Hit %1.mp3").arg(i), QStringLiteral("Artist A"),
                  QStringLiteral("Hit %1").arg(i));
    }
    song_file(QStringLiteral("Song S - Artist A.mp3"), QStringLiteral("Song S"),
              QStringLiteral("Artist A"));
    // "Jan Doe" appears twice and "JAN DOE" once, so "Jan Doe" is the spelling that "Doe, Jan" is
    // turned into.
    song_file(QStringLiteral("Jan Doe - One.mp3"), QStringLiteral("Jan Doe"),
              QStringLiteral("One"));
    song_file(QStringLiteral("JAN DOE - Two.mp3"), QStringLiteral("JAN DOE"),
              QStringLiteral("Two"));
    song_file(QStringLiteral("Jan Doe - Three.mp3"), QStringLiteral("Jan Doe"),
              QStringLiteral("Three"));
    song_file(QStringLiteral("Doe, Jan - Four.mp3"), QStringLiteral("Doe, Jan"),
              QStringLiteral("Four"));
    // A comma alone is not enough: no other row has this artist without the comma, so the name
    // stays as it is.
    song_file(QStringLiteral("Band, X & Y - Five.mp3"), QStringLiteral("Band, X & Y"),
              QStringLiteral("Five"));
    const auto got = renames(rules());
    EXPECT_EQ(got.at(QStringLiteral("Song S - Artist A.mp3")),
              QStringLiteral("Artist A - Song S.mp3 | Artist and title were swapped"));
    EXPECT_EQ(got.at(QStringLiteral("Doe, Jan - Four.mp3")),
              QStringLiteral("Jan Doe - Four.mp3 | Artist order fixed"));
    EXPECT_EQ(got.count(QStringLiteral("Band, X & Y - Five.mp3")), 0u);
    // Each file name already matches its own row, so with both repairs off there is nothing left
    // to propose.
    config::Json off = rules();
    off["fix_backwards"] = false;
    off["fix_flipped"] = false;
    EXPECT_TRUE(renames(off).empty());
}

// Per artist key, the commonest spelling without a comma; on a tie the one met first.
TEST_F(FilingTest, ArtistSpellingsKeepTheCommonestSpellingFirstMetOnATie) {
    // "Zed" comes twice and beats "zed", although "zed" is met first. "Mia Lund" and "MIA LUND"
    // come once each, so the first one met wins. "Doe, Jan" comes three times, more often than any
    // other spelling, and still loses to "Jan Doe" because of its comma.
    const char* artists[] = {"Mia Lund", "zed", "Jan Doe",  "JAN DOE",  "MIA LUND", "Zed",
                             "Jan Doe",  "Zed", "Doe, Jan", "Doe, Jan", "Doe, Jan"};
    int n = 0;
    for (const char* a : artists)
        song_file(QStringLiteral("f%1.mp3").arg(n++), QString::fromUtf8(a), QStringLiteral("T"));
    const QHash<QString, QString> got = filing::artist_spellings(con());
    const QHash<QString, QString> expected = {
        {names::artist_key(QStringLiteral("Jan Doe")), QStringLiteral("Jan Doe")},
        {names::artist_key(QStringLiteral("Mia Lund")), QStringLiteral("Mia Lund")},
        {names::artist_key(QStringLiteral("Zed")), QStringLiteral("Zed")},
    };
    EXPECT_EQ(got, expected);
}

TEST_F(FilingTest, PreviewFolderFilterTakesThatFolderAndItsSubFoldersOnly) {
    song_file(QStringLiteral("a.mp3"), QStringLiteral("A"), QStringLiteral("One"));
    song_file(QStringLiteral("Pop/b.mp3"), QStringLiteral("B"), QStringLiteral("Two"));
    // "Karaoke 2" lies beside the library folder "Karaoke", and its path begins with the same
    // text. A filter that only compared the start of the path would wrongly take this file too.
    const QString beside = tmp_.write(QStringLiteral("Karaoke 2/c.mp3"), "c");
    index(beside, QStringLiteral("C"), QStringLiteral("Three"));
    EXPECT_EQ(renames(rules(), root_).size(), 2u);
    // A slash at the end of the folder makes no difference to what it takes.
    EXPECT_EQ(renames(rules(), root_ + QLatin1Char('/')).size(), 2u);
    EXPECT_EQ(renames(rules(), lib(QStringLiteral("Pop"))).size(), 1u);
    // Without a filter the preview covers every indexed folder, including the one outside the
    // library.
    EXPECT_EQ(renames(rules()).size(), 3u);
    // A bad pattern reaches the caller as an error; an empty list would look as if all names were
    // already right.
    EXPECT_THROW(filing::preview(con(), rules("{nope}")), filing::PatternError);
}

// ---- Apply ----------------------------------------------------------------------------------

TEST_F(FilingTest, ApplyRenamesEachFileWithItsLyricsPartnerInOneBatch) {
    const QString mp3 = song_file(QStringLiteral("Artist A - Song S.mp3"), QStringLiteral("A"),
                                  QStringLiteral("S"));
    // The partner is found although its extension is in capitals, and it takes a lower-case ".cdg"
    // with its new name.
    put(QStringLiteral("Artist A - Song S.CDG"));
    const QString lower = song_file(QStringLiteral("artist a - song x.mp3"), QStringLiteral("A"),
                                    QStringLiteral("X"));
    put(QStringLiteral("artist a - song x.cdg"));
    std::vector<std::int64_t> totals;
    // The three items are a plain rename, a source that does not exist, and a change of capitals
    // only. On a file system that ignores case, the last target is the file itself, so it must not
    // count as taken and get a number.
    const QString b =
        filing::apply(con(),
                      {{mp3, lib(QStringLiteral("Artist A - Song T.mp3"))},
                       {lib(QStringLiteral("gone.mp3")), lib(QStringLiteral("x.mp3"))},
                       {lower, lib(QStringLiteral("Artist A - Song X.mp3"))}},
                      QStringLiteral("Rename"),
                      [&](std::int64_t, std::int64_t n, const QString&) { totals.push_back(n); });
    // The total is the number of items asked for, not of files moved: lyrics partners add nothing
    // to it, and the missing file still gets its progress call.
    EXPECT_EQ(totals, (std::vector<std::int64_t>{3, 3, 3}));
    const QStringList files = QDir(root_).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{QStringLiteral("Artist A - Song T.cdg"),
                                  QStringLiteral("Artist A - Song T.mp3"),
                                  QStringLiteral("Artist A - Song X.cdg"),
                                  QStringLiteral("Artist A - Song X.mp3")}));
    // Four files are two songs with their two lyrics partners; the missing source adds none. The
    // query yields 1 only if both conditions hold.
    EXPECT_EQ(
        scalar(QStringLiteral("SELECT kind = 'rename' AND files = 4 FROM batches WHERE batch=?"),
               b),
        1);
    // Partners have a note of their own in the journal, so a file moved along with its song can be
    // told from one that was asked for.
    EXPECT_EQ(
        scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE note='rename (lyrics partner)'")),
        2);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE note='rename'")), 2);
}

TEST_F(FilingTest, ApplyKeepsAPairTogetherWhenOnlyOneNameIsTaken) {
    const QString mp3 = put(QStringLiteral("old.mp3"), "music");
    put(QStringLiteral("old.cdg"), "lyrics");
    put(QStringLiteral("New.cdg"), "someone else's");
    // "New.mp3" is free and "New.cdg" is not, so both halves take " (2)" and still share one name.
    // The preview leaves such a pair out, but apply is handed the target directly and has to find
    // a free name itself. The three different contents show which file ended up where.
    filing::apply(con(), {{mp3, lib(QStringLiteral("New.mp3"))}});
    EXPECT_EQ(read(lib(QStringLiteral("New (2).mp3"))), QByteArray("music"));
    EXPECT_EQ(read(lib(QStringLiteral("New (2).cdg"))), QByteArray("lyrics"));
    EXPECT_EQ(read(lib(QStringLiteral("New.cdg"))), QByteArray("someone else's"));
}

TEST_F(FilingTest, ApplyStopsBetweenItemsAndMakesABatchEvenForNothing) {
    int progress_calls = 0;
    // An empty list still returns a batch id with its row in the batches table, and makes no
    // progress call.
    const QString empty = filing::apply(con(), {}, QStringLiteral("Rename"),
                                        [&](auto, auto, const QString&) { ++progress_calls; });
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM batches WHERE batch=?"), empty), 1);
    const QString a = put(QStringLiteral("a.mp3"));
    const QString c = put(QStringLiteral("c.mp3"));
    int asked = 0;
    // The stop callback is asked before each item: the first answer is false, so "a.mp3" is moved,
    // and the second is true, so "c.mp3" stays. The one progress call counted below is for the
    // moved item.
    filing::apply(
        con(), {{a, lib(QStringLiteral("b.mp3"))}, {c, lib(QStringLiteral("d.mp3"))}},
        QStringLiteral("Rename"), [&](auto, auto, const QString&) { ++progress_calls; },
        [&] { return ++asked > 1; });
    EXPECT_EQ(progress_calls, 1);
    EXPECT_TRUE(there(lib(QStringLiteral("b.mp3"))));
    EXPECT_TRUE(there(c));
}

// ---- What the index says after a rename -----------------------------------------------------

// The names the index holds for both halves of a pair, and the songbook made from it, follow a
// rename and its undo; a later scan, which reads only changed files, has nothing to mend.
TEST_F(FilingTest, ARenameAndItsUndoChangeWhatTheIndexAndSongbookSayOfBothHalves) {
    // The name has the title first, so the scan stores "Don't Stop the River" as the artist. That
    // gives the rename something to correct in the index as well as on disk.
    const QString mp3 = put(QStringLiteral("Don't Stop the River - Hollow Echo.mp3"),
                            testsupport::music_bytes(200000));
    put(QStringLiteral("Don't Stop the River - Hollow Echo.cdg"), testsupport::cdg_bytes(300));
    scanner::scan(con(), {root_});
    // Each call queries the index anew, and sorting by name puts the .cdg row before the .mp3 row,
    // so whole lists can be compared.
    const auto rows = [this] {
        QStringList out;
        db::Statement st = con().prepare(
            QStringLiteral("SELECT name || ' | ' || artist || ' | ' || title FROM files "
                           "ORDER BY name"));
        while (st.step()) out.append(st.text(0));
        return out;
    };
    // The songbook is collected from the index on each call. The two rows of a pair make a single
    // entry in it.
    const auto songbook_text = [this] {
        return QString::fromUtf8(songbook::song_data(songbook::collect(con())));
    };
    const QStringList before = {
        QStringLiteral(
            "Don't Stop the River - Hollow Echo.cdg | Don't Stop the River | Hollow Echo"),
        QStringLiteral(
            "Don't Stop the River - Hollow Echo.mp3 | Don't Stop the River | Hollow Echo"),
    };
    ASSERT_EQ(rows(), before);
    const QString book_before = QStringLiteral("[[\"Don't Stop the River\",\"Hollow Echo\"]]");
    ASSERT_EQ(songbook_text(), book_before);

    // Only the music file is passed in. That the lyrics file's row changes as well is part of what
    // is tested.
    const QString batch = filing::apply(
        con(), {{mp3, lib(QStringLiteral("Hollow Echo - Don't Stop the River.mp3"))}});
    const QStringList after = {
        QStringLiteral(
            "Hollow Echo - Don't Stop the River.cdg | Hollow Echo | Don't Stop the River"),
        QStringLiteral(
            "Hollow Echo - Don't Stop the River.mp3 | Hollow Echo | Don't Stop the River"),
    };
    EXPECT_EQ(rows(), after);
    EXPECT_EQ(songbook_text(), QStringLiteral("[[\"Hollow Echo\",\"Don't Stop the River\"]]"));
    scanner::scan(con(), {root_});
    EXPECT_EQ(rows(), after);

    // Undo counts files, so one renamed pair gives 2.
    const journal::UndoResult undone = journal::undo(con(), batch);
    EXPECT_EQ(undone.restored, 2);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(songbook_text(), book_before);
}

// A rename keeps what the kind test reads in the path: a karaoke video named "[Karaoke]" in a
// folder with no karaoke word stays karaoke, a plain one stays plain, and where the folder
// carries the word the name is free to lose it.
TEST_F(FilingTest, ARenameKeepsTheKindOfTheFile) {
    struct Case {
        const char* folder;  // in the temporary folder; "Karaoke" is the library folder
        const char* name;
        const char* expected;  // the proposed name; nullptr: not renamed
    };
    // The pattern has no place for a karaoke word, so a name in "Videos" gets "[Karaoke]" put
    // back: "(karaoke version)" comes out as "[Karaoke]". The first case is not proposed because
    // its name with the mark is the one it already has.
    const std::vector<Case> cases = {
        {"Videos", "Artist A - Song A [Karaoke].mp4", nullptr},
        {"Videos", "artist b - song b (karaoke version).mp4", "Artist B - Song B [Karaoke].mp4"},
        {"Videos", "artist c - song c [karaoke].mp4", "Artist C - Song C [Karaoke].mp4"},
        {"Videos", "artist d - plain d.mp4", "Artist D - Plain D.mp4"},
        {"Videos", "Sing_King - Tune E.mp4", nullptr},  // its new name would make it karaoke
        {"Karaoke", "artist f - song f [karaoke].mp4", "Artist F - Song F.mp4"},
    };
    const auto path_of = [](const Case& c) {
        return QString::fromUtf8(c.folder) + QLatin1Char('/') + QString::fromUtf8(c.name);
    };
    for (const Case& c : cases) {
        // The rows hold the artist and title the scanner reads from each name, so the preview
        // starts from what a real scan would have stored.
        const names::Parsed n = scanner::names_of(QString::fromUtf8(c.name));
        index(tmp_.write(path_of(c), "video"), n.artist, n.title);
    }
    // Classifies a single made-up row with a fixed title, so that the answer depends on the path
    // alone and can be compared before and after the rename.
    const auto karaoke = [](const QString& path) {
        kinds::Stored row;
        row.path = path;
        row.title = QStringLiteral("T");
        return !kinds::classify({row}, {}).karaoke.isEmpty();
    };
    config::Json titled = rules();
    titled["case"] = "title";
    std::map<QString, QString> proposed;
    for (const filing::Rename& r : filing::preview_why(con(), titled)) proposed[r.path] = r.dst;
    for (const Case& c : cases) {
        const QString path = tmp_.file(path_of(c));
        const auto it = proposed.find(path);
        if (!c.expected) {
            // The message after the check is built only when the check fails, that is, when a
            // proposal was found. So "it" is never read while it is the end of the map.
            EXPECT_EQ(it, proposed.end()) << c.name << " -> " << it->second.toStdString();
            continue;
        }
        ASSERT_NE(it, proposed.end()) << c.name;
        EXPECT_EQ(paths::name(it->second), QString::fromUtf8(c.expected));
        EXPECT_EQ(karaoke(it->second), karaoke(path)) << c.name;
    }
    // The new name is already 254 characters long, and " [Karaoke]" would add 10, past the 255
    // that a file name may commonly have. The answer is then no name at all, not one that changes
    // the file's kind.
    EXPECT_EQ(filing::keep_kind(tmp_.file(QStringLiteral("Videos")),
                                QStringLiteral("A - B [Karaoke].mp4"),
                                QString(250, QLatin1Char('x')) + QStringLiteral(".mp4")),
              std::nullopt);  // no room for the mark
}

// A name the rules make is final: the characters a file name cannot hold leave no double space,
// empty brackets or doubled separator behind, so the next preview, which reads the new name
// again, proposes nothing for the files just renamed.
TEST_F(FilingTest, ARenamedFileIsNotProposedAgain) {
    struct Case {
        const char* file;
        const char* artist;  // nullptr: as the scan reads the name
        const char* title;
        const char* expected;
    };
    // Each case leaves a different gap once its characters are dropped: "Why * Not?" a double
    // space, "(?)" empty brackets, and "? - Low Tide" a separator with nothing before it.
    const std::vector<Case> cases = {
        {"What If - Why * Not?.mp3", nullptr, nullptr, "What If - Why Not.mp3"},
        {"one.mp3", "Lunar Voyagers", "Star * Power (?)", "Lunar Voyagers - Star Power.mp3"},
        {"two.mp3", "Quartz Bells", "? - Low Tide", "Quartz Bells - Low Tide.mp3"},
        {"three.mp3", "Quartz Bells", "High Tide \"Live\" *", "Quartz Bells - High Tide Live.mp3"},
        {"four.mp3", "Quartz | Bells", "Spring Tide", "Quartz Bells - Spring Tide.mp3"},
    };
    for (const Case& c : cases) {
        const names::Parsed n = scanner::names_of(QString::fromUtf8(c.file));
        song_file(QString::fromUtf8(c.file), c.artist ? QString::fromUtf8(c.artist) : n.artist,
                  c.title ? QString::fromUtf8(c.title) : n.title);
    }
    const std::vector<std::pair<QString, QString>> plan = filing::preview(con(), rules());
    std::map<QString, QString> proposed;
    // Looking up a file that was not proposed adds an empty name, which fails the comparison
    // below. The size check after that loop then catches proposals for files that are not in the
    // cases.
    for (const auto& [from, to] : plan) proposed[paths::name(from)] = paths::name(to);
    for (const Case& c : cases)
        EXPECT_EQ(proposed[QString::fromUtf8(c.file)], QString::fromUtf8(c.expected)) << c.file;
    ASSERT_EQ(proposed.size(), cases.size());
    // Apply also brings the index rows up to date with the new names, so the second preview works
    // from those and not from the artist and title set above.
    filing::apply(con(), plan);
    for (const Case& c : cases)
        EXPECT_TRUE(there(lib(QString::fromUtf8(c.expected)))) << c.expected;
    // The body runs only if something is proposed again, and then reports each such file by name.
    for (const auto& [from, to] : filing::preview(con(), rules()))
        ADD_FAILURE() << "proposed again: " << from.toStdString() << " -> " << to.toStdString();
}

}  // namespace
