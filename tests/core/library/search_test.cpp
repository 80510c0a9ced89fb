/*
 * Checks the song search from stored rows to ranked results: grouping rows into songs, the word
 * and initials tables, how a typed word scores, how a query is cut into units, and the order in
 * which songs come back. Most tests build an index from in-memory rows, search it, and compare
 * "artist - title" lines or song keys. The vocabulary of phrases is shared by the whole process,
 * so the fixture swaps in an empty one and puts the old one back. Two tests check the index
 * against slower, plainly written versions of the same work, and two read their rows from a real
 * database file.
 */
#include "core/library/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/names.h"
#include "support/qt_print.h"
#include "support/tempdir.h"

// Readable failure messages.

namespace {

using search::Index;
using search::SongRef;

using testsupport::L;
using testsupport::S;

struct Tune {
    const char* artist;
    const char* title;
};

// With no path given, one is made from the names: "Band A" and "Song B" give "/lib/Band A - Song
// B.mp3". Two rows with the same names therefore share a path unless the caller passes its own.
search::Row row(const QString& artist, const QString& title, const QString& path = {}) {
    search::Row r;
    r.path = path.isEmpty() ? S("/lib/") + artist + S(" - ") + title + S(".mp3") : path;
    // The extension is fixed and not taken from the path, so a test that needs another one must
    // set it on the row afterwards.
    r.ext = S(".mp3");
    r.artist = artist;
    r.title = title;
    return r;
}

// Rows keep the order of the list. As long as no two tunes share a song key, tune n of the list
// becomes `songs.at(n)`, which many tests rely on.
std::vector<search::Row> rows(std::initializer_list<Tune> tunes) {
    std::vector<search::Row> out;
    for (const Tune& t : tunes) out.push_back(row(S(t.artist), S(t.title)));
    return out;
}

// "artist - title" of every result, in order.
QStringList shown(const std::vector<SongRef>& found) {
    QStringList out;
    for (const SongRef& s : found) out << s->artist() + S(" - ") + s->title();
    return out;
}

// Builds the expected score maps. Assignment is used, so a word listed twice would keep its last
// score.
std::map<QString, int> M(std::initializer_list<std::pair<const char*, int>> items) {
    std::map<QString, int> out;
    for (const auto& [k, v] : items) out[S(k)] = v;
    return out;
}

// Every test runs with a small vocabulary of its own and puts the process-wide one back after.
class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This must come before `use_alts`, which replaces the installed vocabulary. The other way
        // round, TearDown would put back the empty one.
        saved_ = search_words::vocabulary();
        use_alts({});
    }
    void TearDown() override { search_words::install(saved_); }

    // Installs a complete new vocabulary and adds nothing to the present one, so a second call in
    // a test drops the entries of the first. Searches made afterwards use the new entries.
    static void use_alts(std::initializer_list<std::pair<const char*, QStringList>> alts) {
        auto v = std::make_shared<search_words::Vocabulary>();
        for (const auto& [k, list] : alts) v->ALTS.insert(S(k), list);
        // Worked out from the finished table, so it has to follow the inserts. It bounds how many
        // typed words are tried together as one phrase.
        v->MAX_PHRASE = search_words::max_phrase(v->ALTS);
        search_words::install(v);
    }

private:
    // Shared ownership keeps the earlier vocabulary alive while a test has its own installed.
    std::shared_ptr<const search_words::Vocabulary> saved_;
};

// ---------------------------------------------------------------------------------------------
// The index

TEST_F(SearchTest, SongsGroupTheirFilesAndKeepTheFirstRowsWriting) {
    // Five rows make three songs. The first three share a key, because letter case and "(Karaoke
    // Version)" do not count in it; the other two stand alone. The files of a song stay in row
    // order.
    Index index;
    std::vector<search::Row> in = {
        row(S("Band A"), S("Song B"), S("/lib/one.mp3")),
        row(S("BAND A"), S("song b"), S("/lib/two.mp4")),
        row(S("Band A"), S("Song B (Karaoke Version)"), S("/lib/three.mp3")),
        row(S("Other"), QString(), S("/lib/sub/Band C - Song D.mp3")),
        row(QString(), S("Lonely Title"), S("/lib/x.mp3")),
    };
    // `row` gave this one ".mp3" although its path ends in ".mp4". Changing the fields here also
    // proves that extension, brand and disc id are kept per file, not per song.
    in[1].ext = S(".mp4");
    in[1].brand = S("SC");
    in[1].discid = S("SC1234");
    // The return value counts songs, not rows.
    EXPECT_EQ(index.build(in), 3);

    ASSERT_EQ(index.songs.size(), 3);
    const SongRef first = index.songs.at(0);
    EXPECT_EQ(first->key(), names::song_key(S("Band A"), S("Song B")));
    EXPECT_EQ(first->artist(), S("Band A"));
    EXPECT_EQ(first->title(), S("Song B"));
    ASSERT_EQ(first->files().size(), 3u);
    EXPECT_EQ(first->files()[0].path, S("/lib/one.mp3"));
    EXPECT_EQ(first->files()[1].path, S("/lib/two.mp4"));
    EXPECT_EQ(first->files()[1].ext, S(".mp4"));
    EXPECT_EQ(first->files()[1].brand, S("SC"));
    EXPECT_EQ(first->files()[1].discid, S("SC1234"));
    EXPECT_EQ(first->files()[2].path, S("/lib/three.mp3"));
    // The words come from the row that founded the song. "karaoke" and "version" from the third
    // row are not added, though its file is.
    EXPECT_EQ(first->words(), L({"band", "a", "song", "b"}));

    // An empty stored title: the file name without folder and extension stands in.
    const SongRef named = index.songs.at(1);
    EXPECT_EQ(named->title(), S("Band C - Song D"));
    EXPECT_EQ(named->words(), L({"other", "band", "c", "song", "d"}));
    // A song can be reached by place or by key, and both ways must lead to the same record.
    EXPECT_EQ(named->key(), index.songs.value(named->key())->key());

    // No artist: the song rests on its title.
    const SongRef lonely = index.songs.at(2);
    // A key is the artist part, a bar and the title part, so a song without an artist has a key
    // that begins with the bar.
    EXPECT_TRUE(lonely->key().startsWith(QLatin1Char('|')));
    EXPECT_EQ(lonely->words(), L({"lonely", "title"}));
    EXPECT_EQ(lonely->ini(), L({"lt"}));

    // An unknown key is an ordinary answer and not an error: `contains` is false, `value` gives an
    // empty reference and `position` gives -1.
    EXPECT_FALSE(index.songs.contains(S("nothing|here")));
    EXPECT_FALSE(index.songs.value(S("nothing|here")));
    EXPECT_EQ(index.songs.position(S("nothing|here")), -1);
}

TEST_F(SearchTest, FileSongsFindEachSongByTheExactPathOfAnyOfItsFiles) {
    Index index;
    const QString wide = S("/lib/\u00c9t\u00e9/\u6771\u4eac - Night.mp3");  // past Latin-1
    // The files of "Song B" are spread among the other rows, so the lookup cannot depend on the
    // files of one song standing next to each other in the input.
    index.build({row(S("Band A"), S("Song B"), S("/lib/one.mp3")),
                 row(S("Zed"), S("Zulu"), S("/lib/zed.mp3")),
                 row(S("band a"), S("song b"), S("/lib/two.mp4")),
                 row(S("Tokyo"), S("Night"), wide),
                 row(S("Band A"), S("Song B"), S("/lib/Caf\u00e9 - three.mp3"))});
    const search::FileSongs files(index.songs);
    const struct {
        QString path;
        const char* title;  // nullptr: no song
    } cases[] = {
        {S("/lib/one.mp3"), "Song B"},
        {S("/lib/two.mp4"), "Song B"},
        {S("/lib/Caf\u00e9 - three.mp3"), "Song B"},
        {S("/lib/zed.mp3"), "Zulu"},
        {wide, "Night"},
        {S("/lib/ONE.mp3"), nullptr},  // paths match exactly
        {S("/lib/one.mp"), nullptr},
        {S("/lib/one.mp3 "), nullptr},
        {QString(), nullptr},
    };
    // One table holds hits and misses. The misses differ from a stored path by letter case, by one
    // character too few or by one space too many, so a lookup that tidied up or shortened paths
    // would fail here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const SongRef song = files.song_of(c.path);
        if (c.title == nullptr) {
            EXPECT_FALSE(song);
            continue;
        }
        ASSERT_TRUE(song);
        EXPECT_EQ(song->title(), S(c.title));
        // The title alone could match by chance, so the song found must also list the very path
        // that was asked for.
        const auto held = song->files();
        EXPECT_TRUE(std::any_of(held.begin(), held.end(),
                                [&](const search::File& f) { return f.path == c.path; }));
    }
    // Every file of a large build finds the song that lists it.
    Index large;
    std::vector<search::Row> many;
    // The path ends in i, so no two rows share one. Artist and title numbers repeat together only
    // after 9100 rows, the least common multiple of 700 and 1300, so 5000 rows hold no pair twice.
    for (int i = 0; i < 5000; ++i)
        many.push_back(row(S("Artist %1").arg(i % 700), S("Title %1").arg(i % 1300),
                           S("/lib/%1/file %2.mp3").arg(i % 37).arg(i)));
    large.build(many);
    const search::FileSongs all(large.songs);
    for (const SongRef& song : large.songs) {
        for (const search::File& f : song->files()) ASSERT_TRUE(all.song_of(f.path) == song);
    }
    // Two ways to have no songs: a lookup made from nothing, and one made from an empty index. In
    // the second case the temporary index lives until the end of the statement, so it still exists
    // during the lookup.
    EXPECT_FALSE(search::FileSongs().song_of(S("/lib/one.mp3")));
    EXPECT_FALSE(search::FileSongs(Index().songs).song_of(S("/lib/one.mp3")));
}

TEST_F(SearchTest, TitleWordsKeepWhatTheKeyLeavesOut) {
    Index index;
    // The fuller title comes first here, so its words become the song's words. The plain second
    // row has the same key and adds only a file.
    index.build({row(S("Band A"), S("Song B (Karaoke Version)")), row(S("Band A"), S("Song B"))});
    ASSERT_EQ(index.songs.size(), 1);
    EXPECT_EQ(index.songs.at(0)->words(), L({"band", "a", "song", "b", "karaoke", "version"}));
    EXPECT_EQ(index.songs.at(0)->files().size(), 2u);
}

TEST_F(SearchTest, InitialsOfArtistAndTitle) {
    struct Case {
        const char* artist;
        const char* title;
        QStringList ini;
    };
    // One word gives no initials, equal initials of artist and title are listed once, and the
    // artist's come first. In the last case the empty title is replaced by the file name "a",
    // again a single word. "The" counts like any other word.
    const Case cases[] = {
        {"Solo", "Word", {}},
        {"The First Sample Band", "Night", L({"tfsb"})},
        {"Night Lantern", "Never Lost", L({"nl"})},
        {"Crimson Harbor Band", "Night Lantern", L({"chb", "nl"})},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        Index index;
        index.build({row(S(c.artist), S(c.title), S("/lib/a.mp3"))});
        ASSERT_EQ(index.songs.size(), 1);
        EXPECT_EQ(index.songs.at(0)->ini(), c.ini) << c.artist;
    }
    // Called directly, the function takes one text at a time, here already in lower case. Fewer
    // than two words give an empty string.
    EXPECT_EQ(search::initials(S("the first sample band")), S("tfsb"));
    EXPECT_EQ(search::initials(S("one")), QString());
    EXPECT_EQ(search::initials(QString()), QString());
}

TEST_F(SearchTest, WordTablesHoldEveryDistinctWordOnce) {
    // The first song has "a" three times, which its own word list keeps but the tables must not.
    // "band" is in an artist and in a title, and both count as the same word.
    Index index;
    index.build(rows({{"Band A", "A Song A"}, {"Zed", "Song Aa"}, {"Zed", "Band"}}));
    EXPECT_EQ(index.songs.at(0)->words(), L({"band", "a", "a", "song", "a"}));

    QStringList keys;
    // Ids run from 0 without gaps in the order in which words first appear: band 0, a 1, song 2,
    // zed 3, aa 4.
    for (qsizetype i = 0; i < index.by_word.size(); ++i)
        keys << index.by_word.word(static_cast<std::int32_t>(i));
    EXPECT_EQ(keys, L({"band", "a", "song", "zed", "aa"}));

    auto words_of = [&](const search::WordIds& ids) {
        QStringList out;
        for (auto id : ids) out << index.by_word.word(id);
        return out;
    };
    // The table is indexed by word length, so reading the entry for four letters needs at least
    // five entries. The assertion stops the test before an index past the end.
    ASSERT_GT(index.by_len.size(), 4u);
    EXPECT_EQ(words_of(index.by_len[1]), L({"a"}));
    EXPECT_EQ(words_of(index.by_len[2]), L({"aa"}));
    EXPECT_EQ(words_of(index.by_len[3]), L({"zed"}));
    EXPECT_EQ(words_of(index.by_len[4]), L({"band", "song"}));
    EXPECT_EQ(words_of(index.by_first.at(u'a')), L({"a", "aa"}));
    EXPECT_EQ(words_of(index.by_first.at(u's')), L({"song"}));
    EXPECT_EQ(index.by_first.size(), 4u);  // b, a, s, z

    // Goes from a word to its id, then to the places of the songs that hold it, in build order. It
    // is meant for words known to be present, since an absent one has the id -1.
    auto songs_of = [&](const char* word) {
        QStringList out;
        for (auto s : index.by_word.songs(index.by_word.id(S(word))))
            out << index.songs.at(s)->title();
        return out;
    };
    EXPECT_EQ(songs_of("a"), L({"A Song A"}));  // once, though the song has it three times
    EXPECT_EQ(songs_of("band"), L({"A Song A", "Band"}));
    EXPECT_EQ(songs_of("song"), L({"A Song A", "Song Aa"}));
    EXPECT_EQ(index.by_word.id(S("missing")), -1);
    // "A Song A" has the initials "asa", "Song Aa" has "sa".
    auto ini = [&](const char* text) {
        const auto found = index.by_ini.find(S(text));
        return search::SongIds(found.begin(), found.end());
    };
    EXPECT_EQ(ini("sa"), search::SongIds({1}));
    EXPECT_EQ(ini("asa"), search::SongIds({0}));
    EXPECT_EQ(ini("zz"), search::SongIds());
    // Initials are also kept in order of first appearance. "Zed" and the title "Band" are single
    // words and add none.
    const std::vector<QString> inis = index.by_ini.keys();
    EXPECT_EQ(QStringList(inis.begin(), inis.end()), L({"ba", "asa", "sa"}));
}

TEST_F(SearchTest, DatabaseBuildSkipsBrokenAndLyricsFilesAndKeepsTablesOnError) {
    testsupport::TempDir dir;
    // The build from a database reads the shorthand file in the data folder, so the test points
    // that folder to a temporary one and remembers the old setting to restore at the end.
    const QString data_dir = config::DATA_DIR();
    config::override_data_dir(dir.path());
    // Has to be written before the build, which turns it into a phrase entry: "bandy" then also
    // stands for "band a".
    dir.write(S("My shorthand.txt"), "bandy = band a\n");

    db::Connection& con = db::connect(dir.file(S("library.db")));
    struct File {
        const char* path;
        const char* ext;
        const char* title;
        const char* status;
        int opened;
    };
    // Three of the six rows become songs. The two ".cdg" rows and the "broken" one are left out,
    // so "Song C", which has nothing but a ".cdg", does not appear at all. The status "warn" and a
    // file not opened yet are no reason to skip.
    const File files[] = {
        {"/lib/Band A - Song B.mp3", ".mp3", "Song B", "ok", 1},
        {"/lib/Band A - Song B.cdg", ".cdg", "Song B", "ok", 1},
        {"/lib/Band A - Song C.cdg", ".cdg", "Song C", "ok", 1},
        {"/lib/Band A - Broken Song.mp3", ".mp3", "Broken Song", "broken", 1},
        {"/lib/Band A - Odd Song.mp4", ".mp4", "Odd Song", "warn", 1},
        {"/lib/Band A - New Song.zip", ".zip", "New Song", "ok", 0},
    };
    {
        db::Transaction tx(con);
        // One prepared statement serves all the rows and is bound afresh for each. Parameter 1 is
        // used twice, so the name column gets the full path as well.
        auto& st = con.cached(
            S("INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, title, brand, "
              "discid, status, opened) VALUES (?1, '/lib', '/lib', ?1, ?2, 1000, 0, 'Band A', ?3, "
              "'', '', ?4, ?5)"));
        for (const File& f : files)
            st.bind(1, S(f.path))
                .bind(2, S(f.ext))
                .bind(3, S(f.title))
                .bind(4, S(f.status))
                .bind(5, f.opened)
                .run();
        tx.commit();
    }

    Index index;
    EXPECT_EQ(index.build(con), 3);
    QStringList titles;
    for (const SongRef& s : index.songs) {
        titles << s->title();
        for (const search::File& f : s->files()) EXPECT_NE(f.ext, S(".cdg"));
    }
    // Sorted because this test is about which songs are there. The order in which the database
    // hands out rows is not its concern.
    titles.sort();
    EXPECT_EQ(titles, L({"New Song", "Odd Song", "Song B"}));
    // The build re-read the shorthand file.
    EXPECT_EQ(search_words::vocabulary()->ALTS.value(S("bandy")), L({"band a"}));
    // Needs the shorthand as well as the table: "bandy" reaches "Band A" by its expansion and
    // "odd" narrows the result to one title.
    EXPECT_EQ(shown(index.search(S("bandy odd"))), L({"Band A - Odd Song"}));

    // A database error ends the build; the index keeps what it had.
    index.picked(S("odd"), index.songs.at(0)->key());
    // Without the table the next read must fail. The old songs can be kept only if the build
    // replaces them after the reading has succeeded.
    con.exec(S("DROP TABLE files"));
    EXPECT_THROW(index.build(con), db::Error);
    EXPECT_EQ(index.songs.size(), 3);
    EXPECT_EQ(shown(index.search(S("odd song"))), L({"Band A - Odd Song"}));
    EXPECT_EQ(index.picks->size(), 1u);

    config::override_data_dir(data_dir);
}

TEST_F(SearchTest, EmptyIndexFindsNothingButCountsPicks) {
    Index index;
    EXPECT_TRUE(index.search(S("anything")).empty());
    // A pick is counted without checking that the song exists. Its map key is the query, a bar and
    // the song key, here "anything|a|b".
    index.picked(S("anything"), S("a|b"));
    EXPECT_EQ(index.picks->all().at(S("anything|a|b")), 1);
    // Building from no rows is valid and gives 0. The picks counted earlier stay.
    EXPECT_EQ(index.build(std::vector<search::Row>{}), 0);
    EXPECT_TRUE(index.search(S("anything")).empty());
    EXPECT_EQ(index.picks->size(), 1u);
}

TEST_F(SearchTest, PickKeysUseTheQueryInSearchForm) {
    Index index;
    // The first two queries both read "band a" once case and spaces are evened out, so they count
    // up one entry. In "band-a!" the hyphen becomes a space and the "!" becomes an "i", which
    // gives "band ai" and an entry of its own.
    index.picked(S("  BAND   a  "), S("band a|song"));
    index.picked(S("band a"), S("band a|song"));
    index.picked(S("band-a!"), S("band a|song"));
    EXPECT_EQ(index.picks->all(), (std::map<QString, int>{{S("band a|band a|song"), 2},
                                                          {S("band ai|band a|song"), 1}}));
    EXPECT_EQ(search::pick_key(S("Night  Lantern"), S("k|t")), S("night lantern|k|t"));
}

TEST_F(SearchTest, PicksOutliveRebuildsAndAreHandedOn) {
    Index index;
    index.build(
        rows({{"Crimson Harbor", "Night Lantern"}, {"Crimson Harbor", "Lanterns at Dawn"}}));
    const QString dawn = index.songs.at(1)->key();
    // Without picks "Night Lantern" leads with 100 for the exact word, against 80 for "Lanterns".
    // Two picks add 20, the scores tie at 100, the artists are equal, and "lanterns at dawn" sorts
    // before "night lantern".
    for (int i = 0; i < 2; ++i) index.picked(S("lantern"), dawn);
    EXPECT_EQ(shown(index.search(S("lantern"))),
              L({"Crimson Harbor - Lanterns at Dawn", "Crimson Harbor - Night Lantern"}));

    // The same index built again keeps its picks.
    index.build(
        rows({{"Crimson Harbor", "Night Lantern"}, {"Crimson Harbor", "Lanterns at Dawn"}}));
    EXPECT_EQ(index.search(S("lantern")).front()->title(), S("Lanterns at Dawn"));

    // A fresh index takes over the very same map; picks made meanwhile count too.
    Index next;
    // This shares the map and does not copy it: the pick made below through `index` must be
    // visible through `next`. Building `next` afterwards must not replace the map.
    next.picks = index.picks;
    next.build(rows({{"Crimson Harbor", "Night Lantern"}, {"Crimson Harbor", "Lanterns at Dawn"}}));
    index.picked(S("night"), dawn);
    EXPECT_EQ(next.picks->all().at(S("night|") + dawn), 1);
    EXPECT_EQ(next.search(S("lantern")).front()->title(), S("Lanterns at Dawn"));

    // A new run starts with none.
    Index restarted;
    // With an empty pick map the exact word wins again, 100 against 80. This shows that the order
    // above came from the picks and from nothing else.
    restarted.build(
        rows({{"Crimson Harbor", "Night Lantern"}, {"Crimson Harbor", "Lanterns at Dawn"}}));
    EXPECT_EQ(restarted.search(S("lantern")).front()->title(), S("Night Lantern"));
}

// A job thread searches an installed index (a trends check) while the user picks songs on the
// UI thread: every search reads the picks whole, and the picks all count afterwards.
TEST_F(SearchTest, PicksMadeWhileAnotherThreadSearchesAllCount) {
    Index index;
    index.build(
        rows({{"Crimson Harbor", "Night Lantern"}, {"Crimson Harbor", "Lanterns at Dawn"}}));
    const QString dawn = index.songs.at(1)->key();
    std::atomic<bool> done{false};
    // The counters are atomic because both threads use them. The job only counts wrong results,
    // and the main thread checks the count after the join.
    std::atomic<int> searches{0};
    std::atomic<int> wrong{0};
    std::thread job([&] {
        // The second condition ensures at least one search even if all picks are made before the
        // job gets going. Otherwise the check that searches took place could fail by timing alone.
        while (!done.load() || searches.load() == 0) {
            if (index.search(S("lantern")).size() != 2) ++wrong;
            ++searches;
        }
    });
    for (int i = 0; i < 300; ++i) {
        index.picked(S("lantern"), dawn);                        // one key counted up
        index.picked(S("lantern ") + QString::number(i), dawn);  // new keys: the map grows
    }
    // Must be set before the join, since the job loops until it sees it.
    done = true;
    job.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(searches.load(), 0);
    // 300 picks of "lantern" share one entry, and the 300 numbered queries have one each, which
    // makes 301.
    EXPECT_EQ(index.picks->size(), 301u);
    EXPECT_EQ(index.picks->all().at(S("lantern|") + dawn), 300);
    // The bonus stops at 30 however many picks there are, so the song has 80 + 30 = 110 against
    // 100 for the exact word.
    EXPECT_EQ(index.search(S("lantern")).front()->title(), S("Lanterns at Dawn"));
}

// A library big enough to be built in parallel pieces, checked against one plain pass over
// the rows: records, their order, the word tables and the order of equal scores.
TEST_F(SearchTest, LargeBuildMatchesOnePlainPassOverTheRows) {
    // A fixed seed gives the same rows in every run, so a failure can be repeated.
    std::mt19937 rng(11);
    const char* artists[] = {"Band A", "BAND A",        "the band a", "\xC3\x89lan Vital",
                             "Zed",    "Copper Wolves", "",           "DJ \xC3\x9f",
                             "Alpha",  "alpha"};
    const char* words[] = {"Song", "Love", "Night",       "Lantern",   "Train",   "Crimson", "Dawn",
                           "Home", "Blue", "R\xC3\xA9ve", "(Karaoke)", "Version", "a",       "of"};
    std::vector<search::Row> in;
    for (int i = 0; i < 40000; ++i) {
        QString artist = S(artists[rng() % std::size(artists)]);
        // About a quarter of the artists get a number, which makes many separate songs. The rest
        // repeat a few names in different writings and so give songs with several files.
        if (rng() % 4 == 0) artist += S(" %1").arg(rng() % 3000);
        // The later check of the order needs equal scores throughout. Rows without a title keep
        // the word too, because it is still in their path.
        QString title = S("song");  // every song has the word "song"
        for (int w = 0, n = 1 + static_cast<int>(rng() % 4); w < n; ++w)
            title += QLatin1Char(' ') + S(words[rng() % std::size(words)]);
        if (rng() % 3 == 0) title += S(" %1").arg(rng() % 500);
        // About one row in fifty has no stored title and must take the one from its file name,
        // which here reads "artist - title".
        const bool nameless = rng() % 50 == 0;
        // The running number is a folder in the path, so each path is unique even where artist and
        // title repeat.
        search::Row r = row(artist, nameless ? QString() : title,
                            S("/lib/%1/%2 - %3.mp3").arg(i).arg(artist, title));
        in.push_back(r);
    }

    // The plain pass.
    struct Expected {
        QString key, artist, title;
        QStringList paths, words;
    };
    // Expected songs in order of their first row. `place` maps a key to its position in this list,
    // so later rows of the same song can find it.
    std::vector<Expected> expected;
    std::map<QString, size_t> place;
    for (const search::Row& r : in) {
        const QString title =
            r.title.isEmpty() ? r.path.section(QLatin1Char('/'), -1).chopped(4) : r.title;
        const QString key = names::song_key(r.artist, title);
        // `emplace` leaves an existing entry alone, so the position stays that of the first row.
        // For a new key the size read here is the position the record gets by the `push_back`
        // below.
        auto [it, added] = place.emplace(key, expected.size());
        if (added) {
            // Words are taken when the song is new and not from its later files: the artist's
            // words, then the title's, with repeats kept.
            QStringList w = names::norm(r.artist).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            w += names::norm(title).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            expected.push_back(Expected{key, r.artist, title, {}, w});
        }
        expected[it->second].paths << r.path;
    }

    Index index;
    // Stops the test on a different count, because the loop below reads both lists by the same
    // position.
    ASSERT_EQ(index.build(in), static_cast<int>(expected.size()));
    // A set keeps song numbers in ascending order and without repeats, which is also what
    // `by_word.songs` has to deliver for the comparison to hold.
    std::map<QString, std::set<std::int32_t>> holders;  // word -> songs
    for (size_t s = 0; s < expected.size(); ++s) {
        const SongRef song = index.songs.at(static_cast<qsizetype>(s));
        const Expected& e = expected[s];
        ASSERT_EQ(song->key(), e.key) << s;
        EXPECT_EQ(index.songs.position(e.key), static_cast<qsizetype>(s));
        EXPECT_EQ(song->artist(), e.artist);
        EXPECT_EQ(song->title(), e.title);
        EXPECT_EQ(song->words(), e.words);
        QStringList paths;
        for (const search::File& f : song->files()) paths << f.path;
        EXPECT_EQ(paths, e.paths);
        // The same rule as in the index: artist's initials first, and the title's only if there
        // are some and they differ.
        QStringList ini;
        const QString a = search::initials(names::norm(e.artist));
        const QString t = search::initials(names::norm(e.title));
        if (!a.isEmpty()) ini << a;
        if (!t.isEmpty() && t != a) ini << t;
        EXPECT_EQ(song->ini(), ini) << e.title.toStdString();
        for (const QString& w : e.words) holders[w].insert(static_cast<std::int32_t>(s));
    }

    ASSERT_EQ(index.by_word.size(), static_cast<qsizetype>(holders.size()));
    // Each word belongs in one first-letter list and one length list. If either total differs from
    // the number of distinct words, some were lost or entered twice.
    size_t in_first = 0, in_len = 0;
    for (const auto& [first, ids] : index.by_first) in_first += ids.size();
    for (const auto& ids : index.by_len) in_len += ids.size();
    EXPECT_EQ(in_first, holders.size());
    EXPECT_EQ(in_len, holders.size());
    for (const auto& [word, songs] : holders) {
        const std::int32_t id = index.by_word.id(word);
        ASSERT_GE(id, 0) << word.toStdString();
        const auto got = index.by_word.songs(id);
        // Comparing with both end points makes lists of different length unequal, so missing and
        // surplus songs are caught as well.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), songs.begin(), songs.end()))
            << word.toStdString();
        EXPECT_EQ(index.by_word.text(id), word.toStdU16String());
    }

    // Every song scores 100 for "song": the order is lower-case artist, then lower-case title.
    const auto found = index.search(S("song"), 1000000);
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 1; i < found.size(); ++i) {
        const QString a0 = found[i - 1]->artist().toLower(), a1 = found[i]->artist().toLower();
        const QString t0 = found[i - 1]->title().toLower(), t1 = found[i]->title().toLower();
        // Compared by code point. Comparing the UTF-16 strings directly would give another order
        // for characters stored as surrogate pairs.
        const std::u32string x0 = a0.toStdU32String(), x1 = a1.toStdU32String();
        const std::u32string y0 = t0.toStdU32String(), y1 = t1.toStdU32String();
        // Checking neighbours is enough, because the order carries over from pair to pair. Titles
        // may be equal in lower case, hence `<=`; that case is left open here.
        ASSERT_TRUE(x0 < x1 || (x0 == x1 && y0 <= y1))
            << i << ": " << found[i - 1]->artist().toStdString() << " / "
            << found[i - 1]->title().toStdString() << " before " << found[i]->artist().toStdString()
            << " / " << found[i]->title().toStdString();
    }

    // The same rows read from a library database, a run of them at a time, make the same songs.
    testsupport::TempDir dir;
    const QString data_dir = config::DATA_DIR();
    // The database build re-reads the shorthand from the data folder. An empty temporary folder
    // keeps the user's own entries out of the test.
    config::override_data_dir(dir.path());
    db::Connection& con = db::connect(dir.file(S("library.db")));
    {
        db::Transaction tx(con);
        // The status and opened columns are not given, so the table's defaults apply, and rows
        // with those defaults must all be taken into the index.
        auto& st = con.cached(
            S("INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, title, brand, "
              "discid) VALUES (?1, '/lib', '/lib', ?1, ?2, 1, 0, ?3, ?4, '', '')"));
        for (const search::Row& r : in)
            st.bind(1, r.path).bind(2, r.ext).bind(3, r.artist).bind(4, r.title).run();
        tx.commit();
    }
    Index from_db;
    EXPECT_EQ(from_db.build(con), static_cast<int>(expected.size()));
    config::override_data_dir(data_dir);
    ASSERT_EQ(from_db.songs.size(), index.songs.size());
    // Equal keys at each place show the same grouping and order. The number of files and the path
    // of the last one then check that runs of rows were joined correctly where one song is spread
    // over several of them.
    for (qsizetype s = 0; s < index.songs.size(); ++s) {
        const SongRef a = index.songs.at(s), b = from_db.songs.at(s);
        ASSERT_EQ(a->key(), b->key()) << s;
        EXPECT_EQ(a->files().size(), b->files().size()) << s;
        EXPECT_EQ(a->files().back().path, b->files().back().path) << s;
    }
}

TEST_F(SearchTest, ResultsAreTheIndexsOwnRecordsAndOutliveIt) {
    SongRef kept;
    {
        Index index;
        index.build(rows({{"Band A", "Song B"}}));
        const auto found = index.search(S("song"));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(found[0] == index.songs.at(0));
        // Holds the record past the end of this block, where the index is destroyed. It works only
        // if a song shares ownership of its data and does not point into the index.
        kept = found[0];
    }
    // The index is gone; the record it handed out still reads whole.
    EXPECT_EQ(kept->title(), S("Song B"));
    EXPECT_EQ(kept->artist(), S("Band A"));
    ASSERT_EQ(kept->files().size(), 1u);
    EXPECT_EQ(kept->files()[0].path, S("/lib/Band A - Song B.mp3"));
    EXPECT_EQ(kept->words(), L({"band", "a", "song", "b"}));
}

// ---------------------------------------------------------------------------------------------
// Word matching

TEST(SearchWordRules, LettersInOrderAndOneTypo) {
    // `a` is the typed text and `b` the word in the library. The two functions are not symmetric:
    // letters in order needs `a` to be the shorter one.
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool subseq;    // subseq(a, b)
        bool one_typo;  // one_typo(a, b)
    };
    // The 40 % bound in numbers: "ln" is 2 of 4 letters of "lane" (50 %) but 2 of 7 of "lantern"
    // (29 %). "lnt" reaches "lantern" with 3 of 7 (43 %) and misses "lanterns" with 3 of 8 (37.5
    // %).
    const Case cases[] = {
        {u"ln", u"lane", true, false},
        {u"ln", u"lantern", false, false},  // under 40 % of the word
        {u"lntrn", u"lantern", true, false},
        {u"lnt", u"lantern", true, false},  // 3 letters reach 7
        {u"lnt", u"lanterns", false, false},
        {u"ab", u"ab", false, false},      // equal lengths: never letters in order
        {u"abc", u"abd", false, false},    // under 4 characters: never a typo
        {u"abcd", u"abdc", false, true},   // neighbours swapped
        {u"abcd", u"badc", false, false},  // two swaps
        {u"abcd", u"abce", false, true},   // one wrong letter
        {u"abcd", u"xbcx", false, false},  // two wrong letters
        {u"abcd", u"acbe", false, false},
        {u"abcde", u"abde", false, true},   // one missing
        {u"abde", u"abcde", true, true},    // one extra
        {u"abc", u"abcd", true, false},     // shorter word under 4 characters
        {u"abcd", u"abcd", false, false},   // a word and itself
        {u"abcd", u"abcdef", true, false},  // two apart in length
        {u"xantern", u"lantern", false, true},
        {u"lntrn", u"xantern", false, false},  // letters in order needs the first letter
        {u"", u"a", false, false},
        {u"a", u"ab", false, false},  // one letter is too short for letters in order
    };
    for (const Case& c : cases) {
        const std::u16string_view a(c.a), b(c.b);
        EXPECT_EQ(search::subseq(a, b), c.subseq)
            << QString::fromStdU16String(std::u16string(a)).toStdString() << " "
            << QString::fromStdU16String(std::u16string(b)).toStdString();
        EXPECT_EQ(search::one_typo(a, b), c.one_typo)
            << QString::fromStdU16String(std::u16string(a)).toStdString() << " "
            << QString::fromStdU16String(std::u16string(b)).toStdString();
    }
}

TEST_F(SearchTest, AWordScoresHigherTheCloserItIsTypedExactThenStartThenOneTypo) {
    // The artists are empty and each title is one word, so the words in the index are exactly the
    // seven listed.
    Index index;
    index.build(rows({{"", "lane"},
                      {"", "lantern"},
                      {"", "lanterns"},
                      {"", "lantren"},
                      {"", "lint"},
                      {"", "loan"},
                      {"", "xantern"}}));
    struct Case {
        const char* query;
        std::map<QString, int> scores;
    };
    // Scores are 100 for the same word, 80 for its start, 55 for letters in order and 50 for one
    // typo, and the best that applies counts. "lante" starts "lantern" (80), has its letters in
    // order in "lantren" (55) and is one letter more than "lane" (50).
    const Case cases[] = {
        {"lantern", M({{"lantern", 100}, {"lanterns", 80}, {"lantren", 50}, {"xantern", 50}})},
        {"lant",
         M({{"lantern", 80}, {"lanterns", 80}, {"lantren", 80}, {"lane", 50}, {"lint", 50}})},
        {"lante", M({{"lantern", 80}, {"lanterns", 80}, {"lantren", 55}, {"lane", 50}})},
        {"lntrn", M({{"lantern", 55}, {"lanterns", 55}, {"lantren", 55}})},
        {"ln", M({{"lane", 55}, {"lint", 55}, {"loan", 55}})},
        {"lanturn", M({{"lantern", 50}})},
        // One character: exact and prefix only.
        {"l", M({{"lane", 80},
                 {"lantern", 80},
                 {"lanterns", 80},
                 {"lantren", 80},
                 {"lint", 80},
                 {"loan", 80}})},
        // Three characters: no typo matches.
        {"lan",
         M({{"lane", 80}, {"lantern", 80}, {"lanterns", 80}, {"lantren", 80}, {"loan", 55}})},
        {"xan", M({{"xantern", 80}})},
        {"zzz", {}},
    };
    // Words that do not match are absent from the map and not listed with 0, so the comparison
    // also catches surplus matches.
    for (const Case& c : cases) EXPECT_EQ(index.word_scores(S(c.query)), c.scores) << c.query;
    EXPECT_TRUE(index.word_scores(QString()).empty());
}

TEST_F(SearchTest, FourLetterWordsReachFourAndFiveByOneTypoNeverThree) {
    Index index;
    index.build(rows({{"", "abc"}, {"", "abcx"}, {"", "abxd"}, {"", "abcde"}, {"", "xbcde"}}));
    // "abcde" could also pass as one typo, but its start matches and 80 is better. "xbcde" differs
    // in its first letter and is one longer, which makes two changes, so it is missing.
    EXPECT_EQ(index.word_scores(S("abcd")), M({{"abcde", 80}, {"abcx", 50}, {"abxd", 50}}));
    // abc is one letter short of abcd, but has 3 letters: no typo match.
    EXPECT_EQ(index.word_scores(S("abcd")).count(S("abc")), 0u);
}

TEST_F(SearchTest, InitialsGiveSeventyOnlyWhereNoWordMatches) {
    Index index;
    // The initials are "chb" and "nl" for the first song. The second has only "cb" from its title,
    // while "chb" is a real word of its artist.
    index.build(rows({{"Crimson Harbor Band", "Night Lantern"}, {"Chb", "Chalk Board"}}));
    const QString first = index.songs.at(0)->key(), second = index.songs.at(1)->key();
    EXPECT_EQ(index.token_best(S("nl")), (std::map<QString, int>{{first, 70}}));
    // The same typed text reaches one song by its initials (70) and the other as a whole word
    // (100).
    EXPECT_EQ(index.token_best(S("chb")), (std::map<QString, int>{{first, 70}, {second, 100}}));
    // "cb" is the second song's initials, worth 70, but its letters also stand in order in the
    // word "chb". A word match comes first even though it is worth less, so the song gets 55.
    EXPECT_EQ(index.token_best(S("cb")), (std::map<QString, int>{{second, 55}}));
    // The best word of a song counts: "night" exact beats nothing else.
    EXPECT_EQ(index.token_best(S("night")), (std::map<QString, int>{{first, 100}}));
    EXPECT_EQ(index.token_best(S("c")), (std::map<QString, int>{{first, 80}, {second, 80}}));
}

// ---------------------------------------------------------------------------------------------
// Query units

struct UnitCase {
    // `alternatives` and `optional` run in parallel, one entry per unit. An alternative is a list
    // of words that must all match, and the first one is what was typed.
    const char* query;
    std::vector<std::vector<QStringList>> alternatives;
    std::vector<bool> optional;
};

void expect_units(const search_words::Vocabulary& vocabulary, const UnitCase& c) {
    const auto got = search::units(S(c.query), vocabulary);
    // Protects the indexing below. A failed assertion leaves only this helper, so the caller goes
    // on with its next case.
    ASSERT_EQ(got.size(), c.alternatives.size()) << c.query;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].alternatives, c.alternatives[i]) << c.query << " unit " << i;
        EXPECT_EQ(got[i].optional, c.optional[i]) << c.query << " unit " << i;
    }
}

TEST(SearchUnits, LongestKnownPhraseExpansionsAndTheGRule) {
    // The vocabulary is passed in as an argument, so this test installs nothing and needs no
    // fixture. `MAX_PHRASE` is set by hand and must match the longest key, two words here.
    search_words::Vocabulary v;
    v.ALTS.insert(S("little tin"), L({"little tin band"}));
    v.ALTS.insert(S("nite"), L({"night"}));
    v.MAX_PHRASE = 2;
    // "little tin" is known and becomes one unit, while "tin little" stays two, because the order
    // of the words counts. "lovin" with 5 letters gains a "g" and "loving" with 6 loses it; "rein"
    // with 4 and "thing" with 5 are too short for that.
    const UnitCase cases[] = {
        {"little tin rockin the nite",
         {{L({"little", "tin"}), L({"little", "tin", "band"})},
          {L({"rockin"}), L({"rocking"})},
          {L({"the"})},
          {L({"nite"}), L({"night"})}},
         {false, false, true, false}},
        {"tin little", {{L({"tin"})}, {L({"little"})}}, {false, false}},
        // The "g" put back or taken off, only past 4 (or 5) characters.
        {"lovin loving rein thing",
         {{L({"lovin"}), L({"loving"})},
          {L({"loving"}), L({"lovin"})},
          {L({"rein"})},
          {L({"thing"})}},
         {false, false, false, false}},
        {"karaoke of", {{L({"karaoke"})}, {L({"of"})}}, {true, true}},
    };
    for (const UnitCase& c : cases) expect_units(v, c);

    // Both a phrase and its longer form known: the longest wins, the shorter still works.
    search_words::Vocabulary w;
    w.ALTS.insert(S("little tin"), L({"lt"}));
    w.ALTS.insert(S("little tin band"), L({"ltb"}));
    w.ALTS.insert(S("lovin"), L({"love"}));
    w.ALTS.insert(S("the band"), L({"band"}));
    // Three words must be allowed here, or "little tin band" would never be tried as a whole and
    // the shorter phrase would win.
    w.MAX_PHRASE = 3;
    const UnitCase more[] = {
        {"little tin band", {{L({"little", "tin", "band"}), L({"ltb"})}}, {false}},
        {"little tin", {{L({"little", "tin"}), L({"lt"})}}, {false}},
        // Map first, then the "g" rule.
        {"lovin", {{L({"lovin"}), L({"love"}), L({"loving"})}}, {false}},
        // A phrase is optional only when all its typed words are filler words.
        {"the band", {{L({"the", "band"}), L({"band"})}}, {false}},
    };
    for (const UnitCase& c : more) expect_units(w, c);
}

// ---------------------------------------------------------------------------------------------
// Ranking

class RankingTest : public SearchTest {
protected:
    void SetUp() override {
        // The base class has to run first. It saves the installed vocabulary, and without that
        // TearDown would install an empty pointer.
        SearchTest::SetUp();
        index.build(rows({{"Crimson Harbor", "Night Lantern"},
                          {"Crimson Harbor", "Lanterns at Dawn"},
                          {"Copper Wolves", "Night Train"},
                          {"Lantern Karaoke Club", "Home"}}));
    }
    // Song numbers in these tests start at 1, while places in the index start at 0.
    QString key(int song) const { return index.songs.at(song - 1)->key(); }
    QStringList find(const char* query) const { return shown(index.search(S(query))); }
    static QStringList songs(std::initializer_list<int> numbers) {
        // Must list the songs in the same order as the build in SetUp, because `key` and `songs`
        // use the same numbers for both.
        static const char* all[] = {"Crimson Harbor - Night Lantern",
                                    "Crimson Harbor - Lanterns at Dawn",
                                    "Copper Wolves - Night Train", "Lantern Karaoke Club - Home"};
        QStringList out;
        for (int n : numbers) out << S(all[n - 1]);
        return out;
    }
    Index index;
};

TEST_F(RankingTest, OnlySongsMatchingEveryTypedWordAreFoundBestMatchFirst) {
    EXPECT_EQ(find("crimson night"), songs({1}));
    // The letters of "crimsn" stand in order in "crimson", which gives 55 to both songs. "lantern"
    // adds 100 for the first and 80 for "Lanterns", so the totals are 155 and 135.
    EXPECT_EQ(find("crimsn lantern"), songs({1, 2}));
    // Songs 1 and 4 both have the exact word and tie at 100, so "crimson harbor" goes before
    // "lantern karaoke club". Song 2 has 80 for the start of a word.
    EXPECT_EQ(find("lantern"), songs({1, 4, 2}));
    EXPECT_EQ(find("karaoke lantern"), songs({4}));
    EXPECT_EQ(find("lantern karaoke"), songs({4}));
    EXPECT_EQ(find("zzz lantern"), songs({}));
    EXPECT_EQ(find("lantern zzz"), songs({}));
    EXPECT_EQ(find("night"), songs({3, 1}));  // equal scores: "copper" before "crimson"
    EXPECT_EQ(find("  NIGHT   crimson!? "), songs({1}));
}

TEST_F(RankingTest, PickBonusGrowsToThirty) {
    // Two picks of song 2: 135 + 20 ties with 155 and "lanterns at dawn" sorts first.
    index.picked(S("crimsn lantern"), key(2));
    EXPECT_EQ(find("crimsn lantern"), songs({1, 2}));
    // Written with other capitals and spaces on purpose: it has to count for the same query as the
    // pick before it.
    index.picked(S("Crimsn  Lantern"), key(2));
    EXPECT_EQ(find("crimsn lantern"), songs({2, 1}));
    // Picks for another query don't count: without them song 1 leads (200 against 180).
    EXPECT_EQ(find("crimson lantern"), songs({1, 2}));
    // Picks for a song the query doesn't find add nothing.
    index.picked(S("crimson night"), key(2));
    EXPECT_EQ(find("crimson night"), songs({1}));

    // The bonus stops at 30: a typo match (50) picked four times reaches 80 and ties with a
    // prefix match (80), which then goes first by artist.
    Index typo;
    typo.build(rows({{"Zulu", "Lantern"}, {"Alpha", "Lanterns"}, {"Beta", "Lanturn"}}));
    // "lantern": Zulu 100, Alpha 80, Beta 50.
    EXPECT_EQ(shown(typo.search(S("lantern"))),
              L({"Zulu - Lantern", "Alpha - Lanterns", "Beta - Lanturn"}));
    // Four picks would be worth 40 without the limit and put Beta at 90, ahead of Alpha. With it
    // both have 80 and "alpha" sorts first.
    for (int i = 0; i < 4; ++i) typo.picked(S("lantern"), typo.songs.at(2)->key());
    EXPECT_EQ(shown(typo.search(S("lantern"))),
              L({"Zulu - Lantern", "Alpha - Lanterns", "Beta - Lanturn"}));
    // Three picks lift a prefix match (80 + 30) above an exact one (100).
    for (int i = 0; i < 3; ++i) typo.picked(S("lantern"), typo.songs.at(1)->key());
    EXPECT_EQ(shown(typo.search(S("lantern"))),
              L({"Alpha - Lanterns", "Zulu - Lantern", "Beta - Lanturn"}));
}

TEST_F(RankingTest, FillerWordsNarrowButNeverEmpty) {
    // "karaoke" is a filler word: alone it gives what it matches.
    EXPECT_EQ(find("karaoke"), songs({4}));
    EXPECT_EQ(find("the karaoke"), songs({4}));  // "the" matches nothing and is skipped
    // A filler word is skipped when another word gives a result. On its own it has to match
    // something, and here no word begins with "the".
    EXPECT_EQ(find("the"), songs({}));
    EXPECT_EQ(find("of"), songs({}));
    // Filler words that match none of the songs found are ignored.
    EXPECT_EQ(find("night of"), songs({3, 1}));
    EXPECT_EQ(find("the night"), songs({3, 1}));

    // No song here has the word "karaoke", so it must change nothing, whether it is typed before
    // or after the word that does match.
    Index without;
    without.build(
        rows({{"Crimson Harbor", "Night Lantern"}, {"Crimson Harbor", "Lanterns at Dawn"}}));
    EXPECT_EQ(shown(without.search(S("karaoke lantern"))), songs({1, 2}));
    EXPECT_EQ(shown(without.search(S("lantern karaoke"))), songs({1, 2}));
}

// Among many songs of one word, each filler word narrows what the ones before it left: a
// filler word that only songs dropped already match is ignored, as is one nothing matches.
TEST_F(SearchTest, FillerWordsNarrowInTurnAmongManySongs) {
    // The song number modulo 4 picks the title, so each of the four kinds has 100 songs. The tests
    // below name the kinds by their place in this list.
    const char* const titles[] = {"Love", "Love The", "Love Karaoke Version", "Love The Karaoke"};
    std::vector<search::Row> in;
    // The number is padded to three digits so that sorting the artists as text is the same as
    // sorting them by number: "Band 010" comes after "Band 009".
    for (int i = 0; i < 400; ++i)
        in.push_back(row(S("Band %1").arg(i, 3, 10, QLatin1Char('0')), S(titles[i % 4])));
    Index index;
    index.build(in);
    auto band_numbers = [&](const char* query, int limit) {
        std::vector<int> out;
        for (const SongRef& s : index.search(S(query), limit))
            out.push_back(s->artist().mid(5).toInt());
        return out;
    };
    // The first `limit` bands whose title is one of `kinds` (places in `titles`).
    auto bands = [](std::initializer_list<int> kinds, int limit) {
        std::vector<int> out;
        for (int i = 0; i < 400 && static_cast<int>(out.size()) < limit; ++i)
            if (std::find(kinds.begin(), kinds.end(), i % 4) != kinds.end()) out.push_back(i);
        return out;
    };
    // The small limit cuts the list and the large one does not. The narrowing must come out the
    // same, whether all matches are wanted or only the first few.
    for (const int limit : {5, 1000}) {
        EXPECT_EQ(band_numbers("love the karaoke", limit), bands({3}, limit));
        EXPECT_EQ(band_numbers("karaoke love the", limit), bands({3}, limit));
        // "the" leaves kinds 1 and 3. "version" is only in kind 2, which is already gone, so it is
        // ignored and does not empty the result.
        EXPECT_EQ(band_numbers("love the version", limit), bands({1, 3}, limit));
        // The same words in the other order end differently: "version" leaves kind 2 and then
        // "the" has nothing to match. Filler words therefore have to be applied in the order
        // typed.
        EXPECT_EQ(band_numbers("love version the", limit), bands({2}, limit));
        EXPECT_EQ(band_numbers("love of", limit), bands({0, 1, 2, 3}, limit));
        EXPECT_EQ(band_numbers("the love of karaoke", limit), bands({3}, limit));
    }
}

TEST_F(SearchTest, ExpansionsScoreTwoBelowAndAlternativesTakeTheBetter) {
    Index index;
    index.build(rows({{"Band A", "Loving You"}, {"Band B", "Lovin Man"}}));
    // lovin: Band B exact 100; Band A by "loving" exact 98, above the typed prefix 80.
    EXPECT_EQ(shown(index.search(S("lovin"))), L({"Band B - Lovin Man", "Band A - Loving You"}));

    // Two alternatives of one unit that both match: the better, not the sum. Both songs score
    // 100 for "luv" and tie, so the artist decides.
    use_alts({{"luv", L({"love"})}});
    Index both;
    // "Luv Love" matches as typed (100) and by the expansion (98). Adding them would give 198 and
    // put Zed first; taking the better gives 100 and a tie with Abe.
    both.build(rows({{"Zed", "Luv Love"}, {"Abe", "Luv Song"}}));
    EXPECT_EQ(shown(both.search(S("luv"))), L({"Abe - Luv Song", "Zed - Luv Love"}));
    // Two units that match the same song add up.
    EXPECT_EQ(shown(both.search(S("luv love"))), L({"Zed - Luv Love"}));

    // An expansion of several words finds only songs with all of them, at its weakest word.
    use_alts({{"ltb", L({"little tin band"})}});
    Index phrase;
    // "ltb" is also the initials of the first and third artist, worth 70 for the typed text. The
    // expansion gives them 98 and 78, and the better value counts.
    phrase.build(rows({{"Little Tin Band", "Song"},     // 98 by the expansion
                       {"Little Tin", "Song"},          // lacks "band"
                       {"Littles Tins Bandy", "Song"},  // 78 (prefixes)
                       {"Abc", "Ltb Song"}}));          // 100, typed
    EXPECT_EQ(shown(phrase.search(S("ltb"))),
              L({"Abc - Ltb Song", "Little Tin Band - Song", "Littles Tins Bandy - Song"}));
}

TEST_F(SearchTest, TiesGoByLowerCaseArtistThenTitle) {
    Index index;
    // Three writings of "alpha" are equal in lower case and are then ordered by title: "song",
    // "song a", "song b". A comparison with case would put the capitals first and break this
    // order.
    index.build(rows({{"beta", "Song Z"},
                      {"Alpha", "song b"},
                      {"ALPHA", "Song A"},
                      {"\xC3\x89lan", "Song"},  // "É" sorts after every ASCII letter
                      {"alpha", "Song"},
                      {"Zeta", "Song"}}));
    EXPECT_EQ(shown(index.search(S("song"))),
              L({"alpha - Song", "ALPHA - Song A", "Alpha - song b", "beta - Song Z", "Zeta - Song",
                 "\xC3\x89lan - Song"}));
}

// The search done the plain way: every unit's map from the single-word maps of `token_best`,
// every matched song scored, and all of them sorted before the list is cut.
std::vector<QString> plain_search(const Index& index, const QString& query, int limit,
                                  std::map<QString, std::map<QString, int>>& token_best) {
    // Looks a word up once and then reuses it. The returned reference stays valid while more words
    // are added, since a `std::map` does not move its entries.
    auto best = [&](const QString& word) -> const std::map<QString, int>& {
        auto it = token_best.find(word);
        if (it == token_best.end()) it = token_best.emplace(word, index.token_best(word)).first;
        return it->second;
    };
    const QString q = search::query_form(query);
    if (q.isEmpty() || limit <= 0) return {};
    std::vector<search::Unit> cut = search::units(q, *search_words::vocabulary());
    // Moves the required units to the front and keeps the typed order within both groups. Filler
    // words are then applied to songs already found by the other words.
    std::stable_partition(cut.begin(), cut.end(),
                          [](const search::Unit& u) { return !u.optional; });
    // No value means that no unit has been used yet. That differs from an empty map, which says
    // that a unit was used and no song is left.
    std::optional<std::map<QString, int>> total;
    for (const search::Unit& unit : cut) {
        std::map<QString, int> unit_map;
        for (size_t a = 0; a < unit.alternatives.size(); ++a) {
            const QStringList& words = unit.alternatives[a];
            // Starts from a copy of the first word's songs and then keeps those that have each
            // further word. The weakest word sets the score: 100, 100 and 80 give 80.
            std::map<QString, int> alt = best(words.front());
            for (qsizetype k = 1; k < words.size() && !alt.empty(); ++k) {
                const std::map<QString, int>& next = best(words[k]);
                std::map<QString, int> both;
                for (const auto& [key, score] : alt)
                    if (auto it = next.find(key); it != next.end())
                        both[key] = std::min(score, it->second);
                alt = both;
            }
            for (const auto& [key, score] : alt) {
                // The first alternative is the typed text. Any other costs 2, so an exact
                // expansion gives 98 and still beats a typed prefix with 80.
                const int candidate = score + (a == 0 ? 0 : -2);
                auto it = unit_map.find(key);
                // Keeps the best alternative per song. The -1 stands for a song not entered yet
                // and lies below any score that can occur.
                if (candidate > (it == unit_map.end() ? -1 : it->second)) unit_map[key] = candidate;
            }
        }
        if (!total) {
            // Only filler units are left if the first one is optional. One that matches nothing is
            // passed over when there are others to try, and the next one that matches starts the
            // result.
            if (unit.optional && unit_map.empty() && cut.size() > 1) continue;
            total = unit_map;
        } else {
            // A later unit keeps the songs that both sides have and adds the scores, so two exact
            // words give 200.
            std::map<QString, int> merged;
            for (const auto& [key, score] : *total)
                if (auto it = unit_map.find(key); it != unit_map.end())
                    merged[key] = score + it->second;
            // A filler word that would leave no song is ignored: `total` stays as it was, without
            // its points.
            if (merged.empty() && unit.optional) continue;
            total = merged;
        }
        // A required word without a match settles the answer, so the remaining units need not be
        // looked at.
        if (total->empty() && !unit.optional) return {};
    }
    // Reached when every unit was a filler word that matched nothing, as in "the of".
    if (!total) return {};
    struct Scored {
        int score;
        // Held as code points for the sort. In UTF-16 order a character past 0xFFFF, stored as
        // units from 0xD800 on, would come before one at 0xE000 or above; by code point it comes
        // after.
        std::u32string artist, title;
        qsizetype place;
        QString key;
    };
    std::vector<Scored> all;
    // Taken once per search, so all songs are scored against the same state of the picks.
    const std::map<QString, int> picked = index.picks->all();
    for (const auto& [key, score] : *total) {
        const SongRef song = index.songs.value(key);
        const auto pick = picked.find(search::pick_key(query, key));
        const int picks = pick == picked.end() ? 0 : pick->second;
        all.push_back(
            Scored{score + std::min(30, 10 * picks), song->artist().toLower().toStdU32String(),
                   song->title().toLower().toStdU32String(), index.songs.position(key), key});
    }
    // No two songs share a place, so the order is complete and there is one right answer even when
    // score, artist and title are all equal.
    std::sort(all.begin(), all.end(), [](const Scored& x, const Scored& y) {
        if (x.score != y.score) return x.score > y.score;
        if (x.artist != y.artist) return x.artist < y.artist;
        if (x.title != y.title) return x.title < y.title;
        return x.place < y.place;  // the index's own order settles what is left
    });
    std::vector<QString> keys;
    // Cut only after the full sort, which is the slow way the index is checked against.
    for (size_t i = 0; i < all.size() && i < static_cast<size_t>(limit); ++i)
        keys.push_back(all[i].key);
    return keys;
}

TEST_F(SearchTest, ResultsEqualAFullSortOfEveryMatch) {
    // Alternatives of one letter and of initials reach most of the library, which the search
    // gathers and looks up in other ways than a typed word's.
    use_alts({{"cyf", {S("can you feel")}},
              {"lt", {S("little tin"), S("lantern train")}},
              {"and", {S("n")}},
              {"you", {S("u"), S("ya")}},
              {"the", {S("da"), S("tha")}},
              {"zz", {S("lt"), S("b"), S("zed band")}}});
    // The seed is fixed, so rows, queries and picks are the same in every run.
    std::mt19937 rng(23);
    // Few words and artists written several ways, so that many songs tie on score and on
    // lower-case artist; a few texts outside ASCII (one outside the BMP) test code-point order.
    const char* artists[] = {"Band A",
                             "BAND A",
                             "band a",
                             "The Band",
                             "Zed",
                             "Copper Wolves",
                             "\xC3\x89lan",
                             "DJ \xC3\x9f",
                             "\xF0\x9D\x84\x9E Clef",
                             "\xEF\xBC\xA1 Wide",
                             "Can You",
                             "Little Tin",
                             ""};
    const char* words[] = {"song",    "love", "you",         "can",   "feel",    "the",   "a",
                           "little",  "tin",  "lantern",     "train", "night",   "lover", "loving",
                           "karaoke", "blue", "R\xC3\xA9ve", "zed",   "tonight", "band"};
    std::vector<search::Row> in;
    std::vector<QString> titles;
    for (int i = 0; i < 6000; ++i) {
        QString artist = S(artists[rng() % std::size(artists)]);
        if (rng() % 3 == 0) artist += S(" %1").arg(rng() % 40);
        QString title;
        for (int w = 0, n = 1 + static_cast<int>(rng() % 4); w < n; ++w)
            title += (w ? S(" ") : QString()) + S(words[rng() % std::size(words)]);
        if (rng() % 4 == 0) title += S(" %1").arg(rng() % 30);
        // The titles are kept because the random queries below are made from their words and so
        // have a good chance of finding something.
        titles.push_back(title);
        in.push_back(row(artist, title, S("/lib/%1.mp3").arg(i)));
    }
    // Found by their initials alone among the few songs of a rare word ("17 ba").
    in.push_back(row(S("Zed 17"), S("Blue A")));
    in.push_back(row(S("Copper 17"), S("Blue Also")));
    Index index;
    index.build(in);

    // Queries as typed: whole words, prefixes, typos, letters in order, initials, shorthand,
    // filler words, and words that match nothing.
    std::vector<QString> queries = {
        S("a"), S("s"), S("the"), S("the a"), S("love"), S("lov"), S("lvoe"), S("lovin"), S("cyf"),
        S("lt"), S("cyf zed"), S("zed cyf"), S("zed the"), S("karaoke"), S("karaoke zed"), S("ba"),
        S("ltn"), S("clef"), S("\xC3\xA9lan"), S("qqq"), S("song qqq"), S("the qqq"), S("lntrn"),
        S("tn"),
        // initials among the few songs a rare word found: "ba" is also the start of "band"
        S("17 ba"), S("3 ba"), S("5 the ba"), S("12 lt"), S("7 lov"), S("zed 3 cyf"),
        // short and common words, on their own and together, and words said twice
        S("and"), S("and the"), S("the and"), S("you s"), S("s you"), S("a l"), S("l a"),
        S("you t the"), S("zz"), S("zz love"), S("love zz"), S("3 zz"), S("zz the a"),
        S("love love"), S("a a"), S("the the you"), S("t"), S("b"), S("lo s"), S("s lo"),
        S("17 and"), S("zed you")};
    // Adds 100 queries of one to three words from a random title. About a third of the longer
    // words are cut to one or two letters, which match many songs and put the limits to the test.
    for (int i = 0; i < 100; ++i) {
        const QStringList w = titles[rng() % titles.size()].split(QLatin1Char(' '));
        QString q;
        for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
            QString word = w[static_cast<qsizetype>(rng() % static_cast<unsigned>(w.size()))];
            if (word.size() > 2 && rng() % 3 == 0)
                word.truncate(1 + static_cast<qsizetype>(rng() % 2));
            q += (k ? S(" ") : QString()) + word;
        }
        queries.push_back(q);
    }
    // Picks lift some songs for some queries.
    std::map<QString, std::map<QString, int>> token_best;  // query word -> songs, for the plain way
    for (int i = 0; i < 40; ++i) {
        const QString& q = queries[rng() % queries.size()];
        // Picks are drawn from the first 50 songs the query finds, so the bonus goes to songs that
        // are really in its result. An empty result is skipped, as there is nothing to draw from.
        const auto found = plain_search(index, q, 50, token_best);
        if (found.empty()) continue;
        for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k)
            index.picked(q, found[rng() % found.size()]);
    }

    size_t compared = 0;
    for (const QString& q : queries) {
        // The limit is above the number of songs, so this is the full order. The cached word
        // scores are still good after the picks, because the bonus is added separately.
        const std::vector<QString> all = plain_search(index, q, 100000, token_best);
        // Limits of 1, 7 and 60 cut most results, and the last one asks for one more than there
        // is. Each must give the beginning of the same full order.
        for (const size_t limit : {size_t{1}, size_t{7}, size_t{60}, all.size() + 1}) {
            std::vector<QString> got;
            for (const SongRef& s : index.search(q, static_cast<int>(limit)))
                got.push_back(s->key());
            const std::vector<QString> want(
                all.begin(),
                all.begin() + static_cast<std::ptrdiff_t>(std::min(limit, all.size())));
            ASSERT_EQ(got, want) << q.toStdString() << " / " << limit;
            compared += got.size();
        }
    }
    // Without this the test would also pass if both ways found nothing.
    EXPECT_GT(compared, 50000u);  // the queries did find songs, many of them
}

TEST_F(SearchTest, LimitsAndEmptyQueries) {
    Index index;
    index.build(rows({{"Band A", "Song One"}, {"Band B", "Song Two"}, {"Band C", "Song Three"}}));
    EXPECT_EQ(index.search(S("song")).size(), 3u);
    EXPECT_EQ(index.search(S("song"), 2).size(), 2u);
    EXPECT_EQ(index.search(S("song"), 1000).size(), 3u);
    // A limit of zero or below is accepted and gives an empty result.
    EXPECT_TRUE(index.search(S("song"), 0).empty());
    EXPECT_TRUE(index.search(S("song"), -5).empty());
    // Nothing is left of these queries in search form: they hold only spaces, control characters
    // and punctuation.
    for (const char* q : {"", "   ", " - / ", "\t\n", "\xE2\x80\x94"})
        EXPECT_TRUE(index.search(S(q)).empty()) << q;
    // "!" and "$" are letters in search form.
    Index odd;
    odd.build(rows({{"Ke$ha", "Tik"}, {"P!nk", "Try"}}));
    EXPECT_EQ(shown(odd.search(S("kesha"))), L({"Ke$ha - Tik"}));
    EXPECT_EQ(shown(odd.search(S("p!nk"))), L({"P!nk - Try"}));
}

// Names in scripts without an ASCII form are songs of their own and are found by their words,
// in any letter case, in full, by their start and, past three letters, with one typo.
TEST_F(SearchTest, NamesInAnyScriptAreFoundByTheirWords) {
    Index index;
    index.build(rows({{"Анна", "Песня"},
                      {"Борис", "Звезда"},
                      {"Υπερίων", "Ωδή"},
                      {"少女時代", "ケーキ"},
                      {"아이유", "좋은 날"},
                      {"فيروز", "نسم علينا الهوى"},
                      {"Anna", "Song"}}));
    // Seven rows must give seven songs. If letters without an ASCII form were dropped from the
    // key, several of these names would fall together. The Latin "Anna" also stays apart from the
    // Cyrillic one.
    EXPECT_EQ(index.songs.size(), 7);
    struct Case {
        const char* query;
        QStringList found;
    };
    // Each query finds one song. That holds for "anna" too: it does not reach the Cyrillic name,
    // although the two look alike when read aloud.
    const Case cases[] = {
        {"Анна", L({"Анна - Песня"})},
        {"АННА песня", L({"Анна - Песня"})},
        {"ан", L({"Анна - Песня"})},
        {"звезда", L({"Борис - Звезда"})},
        {"звизда", L({"Борис - Звезда"})},  // one typo
        {"ΥΠΕΡΊΩΝ", L({"Υπερίων - Ωδή"})},
        {"少女時代", L({"少女時代 - ケーキ"})},
        {"ｹｰｷ", L({"少女時代 - ケーキ"})},  // half-width kana
        {"좋은 날", L({"아이유 - 좋은 날"})},
        {"فيروز", L({"فيروز - نسم علينا الهوى"})},
        {"الهوى", L({"فيروز - نسم علينا الهوى"})},
        {"anna", L({"Anna - Song"})},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(index.search(S(c.query))), c.found) << c.query;
}

TEST_F(SearchTest, AnyQueryAnswersWithoutCrashOrHang) {
    Index index;
    std::vector<search::Row> in;
    for (int i = 0; i < 500; ++i)
        in.push_back(row(S("Artist %1").arg(i % 37), S("Title word%1 song a b c").arg(i)));
    index.build(in);

    std::mt19937 rng(7);
    // One character in five is any UTF-16 unit, which includes zero and halves of surrogate pairs,
    // one in five is a space, and the rest are letters from a to z.
    auto random_text = [&](int length) {
        QString s;
        for (int i = 0; i < length; ++i) {
            switch (rng() % 5) {
                case 0:
                    s += QChar(static_cast<char16_t>(rng() % 0x10000));
                    break;  // any unit
                case 1:
                    s += QLatin1Char(' ');
                    break;
                default:
                    s += QLatin1Char(static_cast<char>('a' + rng() % 26));
                    break;
            }
        }
        return s;
    };
    const auto start = std::chrono::steady_clock::now();
    // The results are thrown away. What counts is that each call returns.
    for (int i = 0; i < 200; ++i) (void)index.search(random_text(1 + static_cast<int>(rng() % 60)));
    // Huge texts: a pasted page, thousands of matching words, one endless word.
    (void)index.search(random_text(200000));
    QString many;
    for (int i = 0; i < 20000; ++i) many += S("a song title ");
    // All words of this text are in every title, so something must be found even though it is far
    // longer than the part that is searched.
    EXPECT_FALSE(index.search(many).empty());
    EXPECT_TRUE(index.search(QString(100000, QLatin1Char('x'))).empty());
    (void)index.search(QString(5000, QChar(0xD800)));  // lone surrogates
    (void)index.search(S("song ") + QString(10, QChar(0)) + S(" a|b|c"));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A wide bound, meant to catch work that grows out of hand with the length of the query and
    // not to measure speed.
    EXPECT_LT(seconds, 30.0);

    // Only the first words of a very long query are searched.
    QString long_query = S("song");
    // Fills the query up to exactly `MAX_QUERY_WORDS` words: "song" and then "a" for the rest.
    for (int i = 1; i < search::MAX_QUERY_WORDS; ++i) long_query += S(" a");
    // "zzzz" is one word past the limit here, so it is not searched and the songs are still found.
    EXPECT_FALSE(index.search(long_query + S(" zzzz")).empty());
    // With the last "a" removed, "zzzz" is the last word inside the limit. It is searched, matches
    // nothing and empties the result, which fixes the bound from both sides.
    EXPECT_TRUE(index.search(long_query.section(QLatin1Char(' '), 0, -2) + S(" zzzz")).empty());
}

}  // namespace
