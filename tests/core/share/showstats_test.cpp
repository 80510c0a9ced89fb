/*
 * Follows a karaoke host's history from its database files to the figures of a show report. Times
 * are parsed as wall-clock seconds, singers, artists and titles are tidied, and songs without an
 * artist are given one from the rest of the history. Loading puts these steps together over
 * several files, counts a repeated performance once and must leave the files as they were; the
 * statistics then split the list into shows and tally them. `make_host` builds the databases,
 * `perf` the expected entries, and `snapshot` shows whether a folder has changed.
 */
#include "core/share/showstats.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "core/library/db.h"
#include "support/qt_print.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

using showstats::moment;
using showstats::Performance;
using testsupport::TempDir;

namespace {

// All four values are given as text, and a null pointer in any of them is stored as NULL. The
// `singer_id` column has integer type, so SQLite turns "1" into the number and it matches
// `singers.id`.
struct HostRow {
    const char* singer_id;  // nullptr: NULL
    const char* artist;
    const char* title;
    const char* sung_at;
};

// A host-program database with `singers` (id, name) and `history` rows.
void make_host(const QString& path, std::vector<std::pair<int, const char*>> singers,
               std::vector<HostRow> rows) {
    // The connection closes when the function returns, so callers find a finished file with no
    // writer still holding it.
    db::Connection con(path);
    con.exec(
        QStringLiteral("CREATE TABLE singers (id INTEGER PRIMARY KEY, name TEXT);"
                       "CREATE TABLE history (id INTEGER PRIMARY KEY, singer_id INTEGER,"
                       " artist TEXT, title TEXT, sung_at TEXT)"));
    db::Transaction tx(con);
    for (const auto& [id, name] : singers) {
        db::Statement st = con.prepare(QStringLiteral("INSERT INTO singers VALUES (?, ?)"));
        st.bind(1, std::int64_t{id});
        if (name)
            st.bind(2, name);
        else
            st.bind_null(2);
        st.run();
    }
    for (const HostRow& r : rows) {
        db::Statement st = con.prepare(QStringLiteral(
            "INSERT INTO history (singer_id, artist, title, sung_at) VALUES (?, ?, ?, ?)"));
        // An array lets one loop treat the four columns alike. Statement parameters count from 1,
        // hence `i + 1`.
        const char* values[] = {r.singer_id, r.artist, r.title, r.sung_at};
        for (int i = 0; i < 4; ++i) {
            if (values[i])
                st.bind(i + 1, values[i]);
            else
                st.bind_null(i + 1);
        }
        st.run();
    }
    tx.commit();
}

// `at` is a number of seconds, so tests that care only about order or gaps pass small numbers such
// as 0 or 7 instead of a real date.
Performance perf(const char* singer, const char* artist, const char* title, showstats::Moment at) {
    return {QString::fromUtf8(singer), QString::fromUtf8(artist), QString::fromUtf8(title), at};
}

// Every file of a folder: its name, a digest of its bytes and its modification time.
std::vector<std::string> snapshot(const QString& folder) {
    std::vector<std::string> out;
    // Hidden files are included so that nothing a reader leaves behind is missed, and sorting by
    // name makes two snapshots comparable as lists.
    for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        QFile f(fi.filePath());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        // The modification time is included because a file rewritten with the same bytes would
        // have the same digest. Each entry starts with the file name and a blank, which the
        // write-ahead log test uses to recognise a file.
        out.push_back(
            QStringLiteral("%1 %2 %3")
                .arg(fi.fileName(),
                     QString::fromLatin1(
                         QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()),
                     QString::number(fi.lastModified().toMSecsSinceEpoch()))
                .toStdString());
    }
    return out;
}

}  // namespace

// ---- Times ---------------------------------------------------------------------------------

TEST(ShowStatsTime, ParsesTheThreeFormsAndNothingElse) {
    // The full form "2024-05-01 20:15:07" is 19 characters long and the text is cut there, so a
    // fraction or a zone offset after it falls away unread. With a one-digit hour the cut comes
    // too late, part of the fraction stays and the text is refused. Month, day and hour may have
    // one digit, the year needs four. Dates and times that do not exist, such as 30 February or
    // 24:00, give no value and are not rolled over to the next day.
    const struct {
        const char* text;
        std::optional<showstats::Moment> want;
    } cases[] = {
        {"2024-05-01 20:15:07", moment(2024, 5, 1, 20, 15, 7)},
        {"2024-05-01 20:15:07.123456", moment(2024, 5, 1, 20, 15, 7)},
        {"2024-05-01 20:15:07+02:00", moment(2024, 5, 1, 20, 15, 7)},  // no conversion
        {"  2024-05-01 20:15  ", moment(2024, 5, 1, 20, 15)},
        {"2024-05-01", moment(2024, 5, 1)},
        {"2024-5-1 8:05:09", moment(2024, 5, 1, 8, 5, 9)},
        {"2024-05-01   20:15", moment(2024, 5, 1, 20, 15)},
        {"2024-05-01 9:15:07.123", std::nullopt},  // the 19-character cut keeps ".1"
        {"2024-05-01T20:15:07", std::nullopt},
        {"24-05-01", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"2024-02-29 23:59:59", moment(2024, 2, 29, 23, 59, 59)},
        {"2024-05-01 24:00", std::nullopt},
        {"2024-05-01 20:60", std::nullopt},
        {"2024-05-01 20:15:60", std::nullopt},
        {"2024-05-01 20", std::nullopt},
        {"2024-05-01 ", moment(2024, 5, 1)},  // trimmed first
        {"", std::nullopt},
        {"0000-01-01", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(showstats::parse_time(QString::fromLatin1(c.text)), c.want) << c.text;
}

TEST(ShowStatsTime, MomentsAreWallClockEvenInASummerTimeZone) {
    testsupport::ScopedEnv tz("TZ", QByteArray("America/New_York"));
    // The C library reads `TZ` again only when told to, so without this call the test could run in
    // the machine's own zone.
    tzset();
    // 02:30 on the spring-forward day does not exist in New York; the host stored it anyway.
    const auto at = showstats::parse_time(u"2024-03-10 02:30:00");
    ASSERT_TRUE(at);
    // Getting the same text back shows that no zone rules were applied; a conversion through local
    // time would have moved 02:30 by an hour.
    EXPECT_EQ(showstats::format(*at), "2024-03-10 02:30:00");
    // Times before 1970 must work too; a split into day and time that rounds towards zero would go
    // wrong there.
    EXPECT_EQ(showstats::format(moment(1969, 12, 31, 23, 59, 59)), "1969-12-31 23:59:59");
    // The current local time reads as the local wall clock.
    const QDateTime now = QDateTime::currentDateTime();
    const showstats::Moment mine = showstats::now_local();
    // The clock is read twice, and a second may pass between the readings, so a difference of up
    // to 2 is accepted.
    EXPECT_LE(std::abs(mine - moment(now.date().year(), now.date().month(), now.date().day(),
                                     now.time().hour(), now.time().minute(), now.time().second())),
              2);
}

// ---- Clean-up ------------------------------------------------------------------------------

TEST(ShowStatsCleanUp, TidyRemovesTagsAndStrayPunctuation) {
    // Marks of a karaoke or video file go, words that belong to the song stay: "(Official Video)"
    // is removed, "(Remix)" and "(Live)" are not. At the end of a title a number of five or more
    // digits is dropped, as is one such as 1080p, but 2004 and 1234 stay since they could be part
    // of the name. A leading "Karaoke" is kept. Stray punctuation is then stripped from the ends:
    // "[Live] Slow River" loses its first bracket only, while an opening round bracket, a quote
    // and an inverted question mark may begin a title.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"Slow_River", "Slow River"},
        {"Slow River (Karaoke Version)", "Slow River"},
        {"Slow River [MP3+CDG]", "Slow River"},
        {"Slow River (Official Video)", "Slow River"},
        {"Slow River - Karaoke", "Slow River"},
        {"Slow River Karaoke", "Slow River"},
        {"Slow River karaoke instrumental", "Slow River"},
        {"Slow River from Best Hits karaoke", "Slow River"},
        {"Slow River with backing vocals", "Slow River"},
        {"Slow River 1080p", "Slow River"},
        {"Slow River v720p", "Slow River"},
        {"Slow River 123456", "Slow River"},
        {"Slow River (Remix)", "Slow River (Remix)"},
        {"Slow River 2004", "Slow River 2004"},
        {"Karaoke Slow River", "Karaoke Slow River"},
        {"example.com - Slow River", "Slow River"},
        {"shop.example.com - Slow River", "shop.example.com - Slow River"},
        {"...Slow River", "Slow River"},
        {"[Live] Slow River", "Live] Slow River"},
        {"(Live) Slow River", "(Live) Slow River"},
        {"¿Quién?", "¿Quién?"},
        {"'Round Midnight", "'Round Midnight"},
        {"Slow River -", "Slow River"},
        {"Slow River, ", "Slow River"},
        {"Slow River - - ", "Slow River"},
        {"?!...", ""},
        {"A-B", "A-B"},
        {"Slow\tRiver\n", "Slow River"},
        // Plain ASCII text skips the expressions when it cannot hold what they look for; these
        // sit on either side of that shortcut, beyond ASCII too (digits, blanks and letters that
        // the expressions read as such).
        {"Slow River 1080P", "Slow River"},
        {"Slow River 1234", "Slow River 1234"},
        {"Slow River 123p4", "Slow River 123p4"},
        {"Slow River 720p2", "Slow River 720p2"},
        {"Karaoke Slow River 99999", "Karaoke Slow River"},
        {"Slow River KaRaOkE", "Slow River"},
        {"Slow River VOCALS", "Slow River VOCALS"},
        {"Slow River \u0661\u0662\u0663\u0664\u0665", "Slow River"},
        {"Slow River \uff14\uff15\uff16\uff17\uff18", "Slow River"},
        {"Slow River \u0661\u0662\u0663p", "Slow River"},
        {"Slow River v\uff17\uff12\uff10p", "Slow River"},
        {"Slow River with Lyric\u017f", "Slow River"},
        {"Slow\u00a0River\u00a0-\u00a0Karaoke", "Slow River"},
        {"Slow River \u212araoke", "Slow River \u212araoke"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(showstats::tidy(QString::fromUtf8(in)), QString::fromUtf8(want)) << in;
}

// An artist made of letters and digits like "QZ4021-07" is a disc number. It is thrown away and
// the title is split at its first " - ", so "A - B - C" gives artist A and title "B - C". With an
// artist that is merely empty the title is left whole, because splitting it is the work of
// `resolve`, which knows the other songs. A disc number at the start of a title is dropped as
// well, but "1-05" and "QZ4021" without a dash after it stay. When no title is left, the artist
// moves into its place.
TEST(ShowStatsCleanUp, CleanSongSplitsDiscNumbersAndTurnsNamesAround) {
    const struct {
        // "Lane, Ada" turns into "Ada Lane" with up to three words after the comma: "Ada Lee Ray"
        // is moved, "Ada Mae Lee Ray" is not. A second comma, or an "&", "+" or "and" after the
        // comma, marks a list of names that stays as it is; "and" counts only as a whole word, so
        // Andy is still turned. In titles just an article moves to the front. An artist that
        // became the title follows the title's rule, which is why "Lane, Ada" is not turned there.
        const char *artist, *title, *want_artist, *want_title;
    } cases[] = {
        {"", "", "", ""},
        {"", "Lantern Bay - Slow River", "", "Lantern Bay - Slow River"},
        {"QZ4021-07", "Lantern Bay - Slow River", "Lantern Bay", "Slow River"},
        {"QZ4021-07", "Slow River", "", "Slow River"},
        {"qz 4021 07", "A - B - C", "A", "B - C"},
        {"AB 123-7", "Slow River", "", "Slow River"},
        {"ABCDEF123", "Slow River", "ABCDEF123", "Slow River"},
        {"A1234567", "Slow River", "A1234567", "Slow River"},
        {"Lantern Bay", "QZ4021-07 - Slow River", "Lantern Bay", "Slow River"},
        {"Lantern Bay", "01-05 Slow River", "Lantern Bay", "Slow River"},
        {"Lantern Bay", "2004-1 Slow River", "Lantern Bay", "Slow River"},
        {"Lantern Bay", "1-05 Slow River", "Lantern Bay", "1-05 Slow River"},
        {"Lantern Bay", "QZ4021 Slow River", "Lantern Bay", "QZ4021 Slow River"},
        {"Lantern Bay", "", "", "Lantern Bay"},
        {"Lane, Ada", "X", "Ada Lane", "X"},
        {"Lane,Ada", "X", "Ada Lane", "X"},
        {"Lane , Ada", "X", "Ada Lane", "X"},
        {"Lane, Ada Lee Ray", "X", "Ada Lee Ray Lane", "X"},
        {"Bay, The", "X", "The Bay", "X"},
        {"Bay, the", "X", "the Bay", "X"},
        {"Lane & Co, Ada", "X", "Ada Lane & Co", "X"},
        {"Lane, Ada Mae Lee Ray", "X", "Lane, Ada Mae Lee Ray", "X"},
        {"Stone, Ash & Iron", "X", "Stone, Ash & Iron", "X"},
        {"Lane, Ada + Friends", "X", "Lane, Ada + Friends", "X"},
        {"A, B, C", "X", "A, B, C", "X"},
        {"Ray, The Night Owls", "X", "Ray, The Night Owls", "X"},
        // A list of names joined with "and" is not "Surname, First".
        {"Ada, Ray and Lee", "X", "Ada, Ray and Lee", "X"},
        {"Stone, Ash AND Iron", "X", "Stone, Ash AND Iron", "X"},
        {"Lane, Andy", "X", "Andy Lane", "X"},
        {"Lane, Ada", "", "", "Lane, Ada"},
        {"Bay, The", "", "", "The Bay"},
        {"X", "Lighthouse, The", "X", "The Lighthouse"},
        {"X", "Lighthouse,the", "X", "the Lighthouse"},
        {"X", "Lighthouse, AN", "X", "AN Lighthouse"},
        {"X", "Lighthouse, The (Live)", "X", "Lighthouse, The (Live)"},
        // Either side of the shortcuts before the disc-number expressions.
        {"\u212aZ4021-07", "Lantern Bay - Slow River", "Lantern Bay", "Slow River"},
        {"\u017fz 4021 07", "A - B", "A", "B"},
        {"QZ\uff14\uff10\uff12\uff11-07", "Lantern Bay - Slow River", "Lantern Bay", "Slow River"},
        {"QZ\u20034021", "Lantern Bay - Slow River", "Lantern Bay", "Slow River"},
        {"ABCDE12", "A - B", "ABCDE12", "A - B"},
        {"Lantern Bay", "QZ\u00a04021 - Slow River", "Lantern Bay", "Slow River"},
        {"Lantern Bay", "\u0661\u0662-3 Slow River", "Lantern Bay", "Slow River"},
        {"Lantern Bay", "AB\v123 - Slow River", "Lantern Bay", "Slow River"},
        {"Lantern Bay", "\v12-3 Slow River", "Lantern Bay", "Slow River"},
        {"Lantern Bay", "12345-1 Slow River", "Lantern Bay", "1 Slow River"},
    };
    for (const auto& c : cases) {
        const auto [a, t] =
            showstats::clean_song(QString::fromUtf8(c.artist), QString::fromUtf8(c.title));
        EXPECT_EQ(a, QString::fromUtf8(c.want_artist)) << c.artist << " / " << c.title;
        EXPECT_EQ(t, QString::fromUtf8(c.want_title)) << c.artist << " / " << c.title;
    }
}

TEST(ShowStatsCleanUp, KeysAreLiteralAndIdentitiesFallBackForOtherScripts) {
    // The key drops a leading "The ", writes "&" as "and" and keeps only lower-case ASCII letters
    // and digits. The article is recognised at the very start, so " The Bay" with its blank gives
    // "thebay", and "The" alone keeps its word. Accented letters are dropped, not replaced: "Café"
    // gives "caf". A name in another script may have nothing left, and then the key is empty.
    const std::pair<const char*, const char*> keys[] = {
        {"", ""},
        {"The Lantern Bay", "lanternbay"},
        {"THE LANTERN BAY", "lanternbay"},
        {"Lantern Bay", "lanternbay"},
        {"Theatre", "theatre"},
        {"the-band", "theband"},
        {"The", "the"},
        {" The Bay", "thebay"},
        {"Ash & Iron", "ashandiron"},
        {"Ash and Iron", "ashandiron"},
        {"&", "and"},
        {"A/B", "ab"},
        {"Café", "caf"},
        {"Кино", ""},
    };
    for (const auto& [in, want] : keys)
        EXPECT_EQ(showstats::key(QString::fromUtf8(in)), QString::fromUtf8(want)) << in;

    // An identity is the key where there is one. Otherwise it is built from the name itself, so
    // that different names without a key do not all fall together under the empty key.
    EXPECT_EQ(showstats::identity(""), "");
    EXPECT_EQ(showstats::identity("The Lantern Bay"), "lanternbay");
    // Names without a key stay apart from each other and from keyed names, but meet their own
    // other spellings (case, compatibility forms).
    const QString kino = showstats::identity(QString::fromUtf8("Кино"));
    EXPECT_FALSE(kino.isEmpty());
    EXPECT_EQ(showstats::identity(QString::fromUtf8("КИНО")), kino);
    EXPECT_NE(showstats::identity(QString::fromUtf8("Ария")), kino);
    EXPECT_EQ(showstats::identity(QString::fromUtf8("ＡＢＣ")),
              showstats::identity(QString::fromUtf8("ａｂｃ")));
    EXPECT_EQ(showstats::identity(QString::fromUtf8("ﬀ")),
              showstats::identity(QString::fromUtf8("ｆｆ")));
    // Names made of punctuation alone have no key either and still have to differ.
    EXPECT_NE(showstats::identity("!!"), showstats::identity("?"));
}

TEST(ShowStatsCleanUp, ResolveGivesArtistLessSongsTheKnownArtist) {
    // The complete entries are what `resolve` learns from. "Night Ferry" is sung twice as Copper
    // Hill and once as Lantern Bay, so the more frequent artist wins. "Slow River" has one of
    // each, and the tie goes to Lantern Bay, met first.
    std::vector<Performance> list = {
        perf("s", "Lantern Bay", "Slow River", 0),  perf("s", "Lantern Bay", "Night Ferry", 0),
        perf("s", "Copper Hill", "Night Ferry", 0), perf("s", "Copper Hill", "Night Ferry", 0),
        perf("s", "The Lantern Bay", "Blue", 0),    perf("s", "Northway", "Slow River", 0),
    };
    // For a title with a dash, a known artist on the left wins, then a known one on the right;
    // when neither is known the left part becomes the artist. Without a dash a known title brings
    // its artist, and after that a title may begin with a known artist. That beginning is compared
    // by key, so "Lanternbay Evening" matches Lantern Bay. The remainder must be long enough: "Ev"
    // is too short and the title stays whole.
    const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
        {"Lantern Bay - Morning", {"Lantern Bay", "Morning"}},
        {"Morning - Lantern Bay", {"Lantern Bay", "Morning"}},
        {"Far Harbour - Song", {"Far Harbour", "Song"}},
        {"Northway - Lantern Bay", {"Northway", "Lantern Bay"}},
        {"Copper Hill - X - Y", {"Copper Hill", "X - Y"}},
        // Split even when no artist is left: the title loses its dash.
        {" - Morning", {"", "Morning"}},
        {"Night Ferry", {"Copper Hill", "Night Ferry"}},
        {"Slow River", {"Lantern Bay", "Slow River"}},
        {"Lantern Bay Evening Song", {"Lantern Bay", "Evening Song"}},
        {"Lanternbay Evening", {"Lantern Bay", "Evening"}},
        {"Northway Thing", {"Northway", "Thing"}},
        {"Lantern Bay Lantern Bay", {"Lantern Bay", "Lantern Bay"}},
        {"Lantern Bay Ev", {"", "Lantern Bay Ev"}},
        {"Never Heard", {"", "Never Heard"}},
        {"Copper Hill Song", {"Copper Hill", "Song"}},
    };
    // Entries up to this index already have an artist and must come out unchanged. The cases
    // follow them in order, so case `i` is found at `known + i`.
    const std::size_t known = list.size();
    for (const auto& c : cases) list.push_back(perf("s", "", c.first, 7));
    const std::vector<Performance> before = list;
    showstats::resolve(list);
    ASSERT_EQ(list.size(), before.size());
    for (std::size_t i = 0; i < known; ++i) EXPECT_EQ(list[i], before[i]);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Performance& p = list[known + i];
        const auto& [artist, title] = cases[i].second;
        EXPECT_EQ(p.artist, QString::fromUtf8(artist)) << cases[i].first;
        EXPECT_EQ(p.title, QString::fromUtf8(title)) << cases[i].first;
        // Singer and time are compared as well, since only artist and title may be filled in.
        EXPECT_EQ(p.singer, "s");
        EXPECT_EQ(p.at, 7);
    }

    // Short artist keys never serve as prefixes; empty and complete lists stay as they are.
    std::vector<Performance> shorts = {perf("s", "Abba", "X", 0),
                                       perf("s", "", "Abba Waterloo", 0)};
    // "abba" has four letters. So short a beginning would match by chance in many titles, so the
    // entry is left without an artist although Abba is known.
    showstats::resolve(shorts);
    EXPECT_EQ(shorts[1].artist, "");
    std::vector<Performance> none;
    showstats::resolve(none);
    EXPECT_TRUE(none.empty());
}

TEST(ShowStatsCleanUp, ResolveMatchesNamesWithoutAKeyByTheirFallbackIdentity) {
    // Every Cyrillic name has the key "": without the fallback, any artist-less title in
    // another script would take the first such artist ever seen.
    std::vector<Performance> list = {
        perf("s", "Кино", "Группа крови", 0), perf("s", "Ария", "Беспечный ангел", 0),
        perf("s", "", "Беспечный ангел", 0), perf("s", "", "Звезда по имени Солнце", 0)};
    showstats::resolve(list);
    // The title has no key, so it is recognised by its identity, and the artist comes from the one
    // entry with that same title. The second song was never sung with an artist and stays without.
    EXPECT_EQ(list[2].artist, QString::fromUtf8("Ария"));
    EXPECT_EQ(list[3].artist, "");
}

// ---- Reading the history -------------------------------------------------------------------

TEST(ShowStatsLoad, ReadsEveryCopyAndCountsEachPerformanceOnce) {
    // Rows are dropped when their time cannot be read or when no title is left after cleaning. A
    // performance is the same as another when singer, title and minute agree, whatever the seconds
    // or the artist. Of the 13 rows in the first file four are dropped and one is a repeat, which
    // leaves eight, and the copy adds Bo's as the ninth.
    TempDir dir;
    const QString own = dir.file("own.db");
    const QString copy = dir.file("copy.db");
    // Singer 1 is stored with blanks around the name and must come out trimmed. Singers 2 and 3
    // have no usable name, and their songs are counted under "Someone", as are those with an
    // unknown or missing singer id.
    make_host(own, {{1, " Ada "}, {2, nullptr}, {3, "   "}},
              {
                  {"1", "Lantern Bay", "Slow River", "2024-05-01 20:00:10"},
                  {"2", "Copper Hill", "Night Ferry", "2024-05-01 20:05:00"},  // NULL name
                  {"3", "Copper Hill", "Night Ferry", "2024-05-01 20:09:00"},  // blank name
                  {"9", "Copper Hill", "Night Ferry", "2024-05-01 20:12:00"},  // no such singer
                  {nullptr, "Copper Hill", "Night Ferry", "2024-05-01 20:15:00"},
                  {"1", "Lantern Bay", "Slow River", "bad time"},
                  {"1", "", "(Karaoke)", "2024-05-01 21:00:00"},               // no title left
                  {"1", "QZ4021-07", "", "2024-05-01 21:00:00"},               // nor here
                  {"1", "Other Artist", "Slow River", "2024-05-01 20:00:50"},  // same minute
                  {"1", "", "Slow River", "2024-05-01 20:01:00"},              // next minute
                  {"1", "", "Lantern Bay - Evening", "2024-05-01 19:00:00"},
                  {"1", "", "Early", "2024-05-01 18:00"},
                  {"1", "Late", "Late", nullptr},
              });
    // The copy repeats the first performance (another spelling of the singer, other seconds,
    // another artist) and gives id 1 to somebody else.
    make_host(copy, {{1, "Bo"}, {2, "ADA"}},
              {
                  {"2", "Someone Else", "slow river", "2024-05-01 20:00:59"},
                  {"1", "Lantern Bay", "Slow River", "2024-05-01 20:00:10"},
              });
    const QString empty = dir.file("empty.db");
    make_host(empty, {}, {});
    const QString no_singers = dir.file("nosingers.db");
    {
        // The inner block closes the connection before the file is read. Without a `singers` table
        // the file does not count as a host database, and its row must not show up in the result.
        db::Connection con(no_singers);
        con.exec(
            "CREATE TABLE history (singer_id, artist, title, sung_at);"
            "INSERT INTO history VALUES (1, 'A', 'B', '2024-05-01 20:00:00')");
    }
    dir.write("junk.db", "this is not a database at all, not even close........");

    // Missing and unreadable files are passed over without an error. The copy is named twice: it
    // counts twice in `files`, yet its performances are added once, because the second reading
    // finds them all present.
    const showstats::Loaded got = showstats::load_paths(
        {dir.file("missing.db"), own, no_singers, dir.file("junk.db"), copy, empty, copy});
    EXPECT_EQ(got.files, 4);  // own, copy twice, empty
    // Sorted by time; at 20:00:10 both Ada and Bo sang, and Ada comes first as her file was read
    // first. An id means a singer only within its own file, so id 1 is Ada in one and Bo in the
    // other. "Evening" got its artist by splitting the title, the song at 20:01 through its known
    // title, and "Early" found none.
    const std::vector<Performance> want = {
        perf("Ada", "", "Early", moment(2024, 5, 1, 18)),
        perf("Ada", "Lantern Bay", "Evening", moment(2024, 5, 1, 19)),
        perf("Ada", "Lantern Bay", "Slow River", moment(2024, 5, 1, 20, 0, 10)),
        perf("Bo", "Lantern Bay", "Slow River", moment(2024, 5, 1, 20, 0, 10)),
        perf("Ada", "Lantern Bay", "Slow River", moment(2024, 5, 1, 20, 1)),
        perf("Someone", "Copper Hill", "Night Ferry", moment(2024, 5, 1, 20, 5)),
        perf("Someone", "Copper Hill", "Night Ferry", moment(2024, 5, 1, 20, 9)),
        perf("Someone", "Copper Hill", "Night Ferry", moment(2024, 5, 1, 20, 12)),
        perf("Someone", "Copper Hill", "Night Ferry", moment(2024, 5, 1, 20, 15)),
    };
    EXPECT_EQ(got.performances, want);

    const showstats::Loaded nothing = showstats::load_paths({});
    EXPECT_TRUE(nothing.performances.empty());
    EXPECT_EQ(nothing.files, 0);
}

// A history with many distinct spellings, which are cleaned in pieces side by side: every row
// comes out as `clean_song` makes it alone, in its own place.
TEST(ShowStatsLoad, ManySpellingsAreEachCleanedAsAlone) {
    TempDir dir;
    const QString path = dir.file("big.db");
    // Each pair needs a different part of the clean-up: turned names, disc numbers, tags, a moved
    // article and characters beyond ASCII. The row number replaces `%1`, so 12000 rows give 2400
    // distinct spellings of each pair.
    const char* const shapes[][2] = {
        {"Lane, Ada %1", "Slow River %1 (Karaoke Version)"},
        {"QZ%1-07", "Lantern Bay %1 - Night Ferry"},
        {"The Band %1 [MP3+CDG]", "01-05 Song %1"},
        {"Кино %1", "Lighthouse %1, The"},
        {"Copper_Hill %1", "Ｋaraoke Song %1 ４５６７８"},
    };
    const int rows = 12000;
    {
        db::Connection con(path);
        con.exec(
            "CREATE TABLE singers (id INTEGER PRIMARY KEY, name TEXT);"
            "CREATE TABLE history (id INTEGER PRIMARY KEY, singer_id INTEGER, artist TEXT,"
            " title TEXT, sung_at TEXT);"
            "INSERT INTO singers VALUES (1, 'Ada')");
        db::Transaction tx(con);
        db::Statement& st = con.cached(
            "INSERT INTO history (singer_id, artist, title, sung_at) VALUES (1, ?, ?, ?)");
        // Each row lies one minute after the one before. No two can be taken for the same
        // performance, and sorting by time keeps the order in which they were written, so row `i`
        // is expected at index `i`.
        for (int i = 0; i < rows; ++i) {
            const auto& shape = shapes[i % std::size(shapes)];
            st.bind(1, QString::fromUtf8(shape[0]).arg(i))
                .bind(2, QString::fromUtf8(shape[1]).arg(i))
                .bind(3, showstats::format(moment(2024, 1, 1) + i * 60))
                .run();
        }
        tx.commit();
    }
    const auto got = showstats::load_paths({path});
    ASSERT_EQ(got.performances.size(), std::size_t(rows));
    for (int i = 0; i < rows; ++i) {
        const auto& shape = shapes[i % std::size(shapes)];
        const auto [artist, title] = showstats::clean_song(QString::fromUtf8(shape[0]).arg(i),
                                                           QString::fromUtf8(shape[1]).arg(i));
        // An empty artist would be filled in by `resolve` during loading, and the result could no
        // longer be compared with `clean_song` alone. This guards the test's own data.
        ASSERT_FALSE(artist.isEmpty()) << i;
        ASSERT_EQ(got.performances[i],
                  Performance({"Ada", artist, title, moment(2024, 1, 1) + i * 60}))
            << i;
    }
}

TEST(ShowStatsLoad, TitlesWithoutAKeyAreKeptApart) {
    TempDir dir;
    const QString db = dir.file("h.db");
    make_host(db, {{1, "Ada"}},
              {{"1", "Кино", "Группа крови", "2024-05-01 20:00:00"},
               {"1", "Кино", "Кукушка", "2024-05-01 20:00:30"},
               {"1", "Кино", "КУКУШКА", "2024-05-01 20:00:40"}});
    const auto got = showstats::load_paths({db});
    ASSERT_EQ(got.performances.size(), 2u);  // two songs in one minute; the third repeats one
    // Titles in another script are told apart by identity, which ignores case. Of the two
    // spellings sung at 20:00:30 and 20:00:40 the earlier one is kept.
    EXPECT_EQ(got.performances[1].title, QString::fromUtf8("Кукушка"));
}

TEST(ShowStatsLoad, LeavesTheHostDatabaseUntouched) {
    TempDir dir;
    // Names that a URI would read otherwise.
    for (const QString& name : {QStringLiteral("plain.db"), QStringLiteral("a?mode=rwc.db"),
                                QStringLiteral("b#c%20.db"), QStringLiteral("file:x.db")}) {
        // Each database gets a folder to itself, so a journal or any other side file the reader
        // might make shows up in the snapshot.
        const QString folder = dir.file(name + ".d");
        QDir().mkpath(folder);
        const QString path = folder + "/" + name;
        make_host(path, {{1, "Ada"}}, {{"1", "A", "Song", "2024-05-01 20:00:00"}});
        // Taken after `make_host` has closed the file and before loading, so a difference can come
        // only from the reading.
        const auto before = snapshot(folder);
        const auto got = showstats::load_paths({path});
        EXPECT_EQ(got.files, 1) << name.toStdString();
        EXPECT_EQ(got.performances.size(), 1u) << name.toStdString();
        EXPECT_EQ(snapshot(folder), before) << name.toStdString();
    }
    // A name that is not there is never created, whatever its form.
    const auto got = showstats::load_paths({dir.file("none.db"), "file:" + dir.file("none2.db")});
    EXPECT_EQ(got.files, 0);
    EXPECT_FALSE(QFileInfo::exists(dir.file("none.db")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("none2.db")));
}

TEST(ShowStatsLoad, ReadsTheWriteAheadLogOfARunningHostWithoutChangingAnything) {
    TempDir dir;
    const QString folder = dir.file("host");
    QDir().mkpath(folder);
    const QString path = folder + "/velmorahost.db";
    make_host(path, {{1, "Ada"}}, {{"1", "A", "First", "2024-05-01 20:00:00"}});
    {
        // The host program writes in WAL mode and its newest show is still in the log.
        db::Connection writer(path);
        // The mode is stored in the database file and stays in force for later connections, which
        // is why the second writer below does not set it again.
        writer.exec("PRAGMA journal_mode=WAL");
        // Stops SQLite from moving the log into the database by itself, so the new row stays in
        // the log while this connection is open. The setting belongs to the connection and has to
        // be repeated for the next writer.
        writer.exec("PRAGMA wal_autocheckpoint=0");
        writer.exec(
            "INSERT INTO history (singer_id, artist, title, sung_at)"
            " VALUES (1, 'A', 'Second', '2024-05-01 20:10:00')");
        // The log index is shared memory in which every reader marks what it reads while the
        // host runs; the database and its log must not change.
        auto files = [&] {
            auto all = snapshot(folder);
            all.erase(std::remove_if(all.begin(), all.end(),
                                     [](const std::string& f) {
                                         // `rfind` from position 0 tests whether the entry starts
                                         // with this text. The blank at the end is the one
                                         // `snapshot` puts after the file name, so just the index
                                         // file is left out.
                                         return f.rfind("velmorahost.db-shm ", 0) == 0;
                                     }),
                      all.end());
            return all;
        };
        ASSERT_EQ(snapshot(folder).size(), 3u);  // the database, its log and its index
        const auto before = files();
        const auto got = showstats::load_paths({path});
        EXPECT_EQ(got.files, 1);
        // The second performance exists only in the log at this point, so a count of two proves
        // that the log was read along with the database.
        EXPECT_EQ(got.performances.size(), 2u);
        EXPECT_EQ(files(), before);
        // Counts the files again, since a reader that closes carelessly could remove the log or
        // its index from under the host.
        EXPECT_EQ(snapshot(folder).size(), 3u);
    }
    // A WAL-mode copy taken without its log: read as it is, no log or index file made.
    const QString copy_folder = dir.file("copy");
    QDir().mkpath(copy_folder);
    // The writer's connection has closed by now. As the last one it moved the log into the
    // database and removed it, so the file holds both rows but is still marked as WAL mode.
    // Opening such a file the ordinary way would create a log and an index beside it.
    ASSERT_TRUE(QFile::copy(path, copy_folder + "/copy.db"));
    const auto before = snapshot(copy_folder);
    const auto got = showstats::load_paths({copy_folder + "/copy.db"});
    EXPECT_EQ(got.files, 1);
    EXPECT_EQ(snapshot(copy_folder), before);
    // Copied with its log but not the log's index (the host stopped mid-show): the log's
    // performances are read and still nothing appears beside the copy.
    const QString with_log = dir.file("withlog");
    QDir().mkpath(with_log);
    {
        db::Connection writer(path);
        writer.exec("PRAGMA wal_autocheckpoint=0");
        writer.exec(
            "INSERT INTO history (singer_id, artist, title, sung_at)"
            " VALUES (1, 'A', 'Third', '2024-05-01 20:20:00')");
        // The files are copied while the writer is still open, because closing it would fold the
        // log into the database and leave nothing to test. The index is left out on purpose.
        ASSERT_TRUE(QFile::copy(path, with_log + "/h.db"));
        ASSERT_TRUE(QFile::copy(path + "-wal", with_log + "/h.db-wal"));
    }
    const auto before_log = snapshot(with_log);
    const auto logged = showstats::load_paths({with_log + "/h.db"});
    EXPECT_EQ(logged.files, 1);
    // Two performances come from the database itself and the third from the copied log.
    EXPECT_EQ(logged.performances.size(), 3u);
    EXPECT_EQ(snapshot(with_log), before_log);
}

TEST(ShowStatsLoad, LoadListsTheDatabasesFromTheSettings) {
    TempDir dir;
    // Removes the variable for the length of the test, so that its value on the machine running
    // the test has no influence.
    testsupport::ScopedEnv appdata("APPDATA", std::nullopt);
    const QString a = dir.file("a.db");
    make_host(a, {{1, "Ada"}}, {{"1", "A", "Song", "2024-05-01 20:00:00"}});
    const config::Json settings = {{"dupes", {{"history_dbs", {a.toStdString()}}}}};
    const auto got = showstats::load(settings);
    // A lower bound, as `load` may list other databases besides those in the settings. The exact
    // count of performances below still shows that this row was read and counted once.
    EXPECT_GE(got.files, 1);
    EXPECT_EQ(got.performances.size(), 1u);
}

// ---- Statistics ----------------------------------------------------------------------------

TEST(ShowStatsFigures, NightsSplitAtFourHoursMeasuredFromTheRecordBefore) {
    EXPECT_TRUE(showstats::nights({}).empty());
    // Each record is compared with the one before it in the list, not with the start of the show.
    // The second lies 3:59:59 after the first and stays; the third lies exactly four hours after
    // the second and opens a new show. The fourth goes back in time, a negative gap that never
    // splits, and the fifth is four hours after that one. The result holds indexes into the list,
    // not copies.
    const showstats::Moment t = moment(2024, 5, 1, 20);
    const std::vector<Performance> list = {
        perf("a", "", "x", t),
        perf("a", "", "x", t + 4 * 3600 - 1),  // 3:59:59 later: same show
        perf("a", "", "x", t + 8 * 3600 - 1),  // 4:00:00 later: new show
        perf("a", "", "x", t),                 // earlier than the one before: stays
        perf("a", "", "x", t + 4 * 3600),
    };
    const std::vector<std::vector<std::size_t>> want = {{0, 1}, {2, 3}, {4}};
    EXPECT_EQ(showstats::nights(list), want);
}

TEST(ShowStatsFigures, PerShowRoundsHalvesToEven) {
    const struct {
        // Halves go to the even neighbour: 5 / 2 = 2.5 gives 2, 7 / 2 = 3.5 gives 4, and 9 / 2 =
        // 4.5 gives 4 again. The thirds round as usual: 4 / 3 gives 1 and 5 / 3 gives 2.
        int count, shows, want;
    } cases[] = {{5, 2, 2},  {7, 2, 4}, {9, 2, 4}, {3, 2, 2}, {10, 4, 2},
                 {14, 4, 4}, {4, 3, 1}, {5, 3, 2}, {6, 1, 6}};
    for (const auto& c : cases) {
        std::vector<Performance> list;
        // Shares the records out evenly, with one more for each of the first `count % shows`
        // shows: 5 over 2 gives 3 and 2. Shows start twice the night gap apart, and their records
        // follow one another by a second, so the list splits exactly where intended.
        for (int s = 0; s < c.shows; ++s)
            for (int i = 0; i < (c.count / c.shows) + (s < c.count % c.shows); ++i)
                list.push_back(perf("a", "", "x", s * 2 * showstats::NIGHT_GAP + i));
        const auto st = showstats::stats(list, std::nullopt);
        ASSERT_EQ(st.count, c.count);
        ASSERT_EQ(st.shows, c.shows);
        EXPECT_EQ(st.per_show, c.want) << c.count << "/" << c.shows;
    }
}

TEST(ShowStatsFigures, PeriodKeepsRecordsFromTheCutOffOn) {
    // Thirty days back from here is 1 May at 20:00. A record at that very second is kept and one a
    // second earlier is dropped. There is no upper limit, so a record dated after `now` counts as
    // well. A period of 0 means the whole history, just as no period does.
    const showstats::Moment now = moment(2024, 5, 31, 20);
    const std::vector<Performance> list = {
        perf("a", "", "dropped", moment(2024, 5, 1, 19, 59, 59)),
        perf("a", "", "kept", moment(2024, 5, 1, 20)),
        perf("a", "", "future", moment(2024, 6, 5, 20)),
    };
    const auto month = showstats::stats(list, 30, now);
    EXPECT_EQ(month.count, 2);
    EXPECT_EQ(month.first, moment(2024, 5, 1, 20));
    EXPECT_EQ(month.last, moment(2024, 6, 5, 20));
    EXPECT_EQ(showstats::stats(list, 0, now).count, 3);
    EXPECT_EQ(showstats::stats(list, std::nullopt, now).count, 3);

    // With no records there are no shows to divide by, so the average has to be 0 and both dates
    // stay unset.
    const auto empty = showstats::stats({}, 30, now);
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.shows, 0);
    EXPECT_EQ(empty.per_show, 0);
    EXPECT_TRUE(empty.songs.empty() && empty.artists.empty() && empty.regulars.empty() &&
                empty.days.empty());
    EXPECT_FALSE(empty.first || empty.last);
}

TEST(ShowStatsFigures, CalendarDaysAndShowsInASummerTimeZone) {
    testsupport::ScopedEnv tz("TZ", QByteArray("America/New_York"));
    tzset();
    // Clocks went forward at 02:00 on 10 March 2024: 00:30 to 04:30 is four wall-clock hours
    // (three real ones) and splits the show, the same as on any other night.
    const std::vector<Performance> list = {
        perf("a", "", "x", moment(2024, 3, 9, 12)),
        perf("a", "", "x", moment(2024, 3, 10, 0, 30)),
        perf("a", "", "x", moment(2024, 3, 10, 4, 30)),
    };
    // One day back is 9 March at 12:00, which is exactly the first record, and the cut-off is
    // inclusive. In real time that day had only 23 hours; counting 24 real ones would set the
    // cut-off elsewhere.
    const auto st = showstats::stats(list, 1, moment(2024, 3, 10, 12));
    EXPECT_EQ(st.count, 3);  // the cut-off is 12:00 the day before, however long that day was
    EXPECT_EQ(st.shows, 3);
    // Weekdays count shows, not songs, each by the day it began. The shows starting at 00:30 and
    // 04:30 both belong to Sunday.
    const showstats::Top<QString> want_days = {{"Sunday", 2}, {"Saturday", 1}};
    EXPECT_EQ(st.days, want_days);
    // Without `now` the local clock is read: last year's shows are out of a 30-day period.
    EXPECT_EQ(showstats::stats(list, 30).count, 0);
    EXPECT_EQ(showstats::stats({perf("a", "", "x", showstats::now_local() - 60)}, 1).count, 1);
}

TEST(ShowStatsFigures, TalliesSongsArtistsRegularsAndWeekdays) {
    // Wednesday 1 May 2024, a show running past midnight, then Friday 3 May.
    const showstats::Moment wed = moment(2024, 5, 1, 22);
    const showstats::Moment fri = moment(2024, 5, 3, 21);
    // The first seven records run from 22:00 to 01:03:20 the next morning with no gap near four
    // hours, so they are one show; the three on Friday form the second.
    const std::vector<Performance> list = {
        perf("Ada", "The Lantern Bay", "Slow River", wed),
        perf("ada", "Lantern Bay", "Slow River", wed + 600),
        perf("DJ", "Copper Hill", "Night Ferry", wed + 1200),
        perf("Kj", "Copper Hill", "Night Ferry", wed + 7200),
        perf("SOMEONE", "", "Night Ferry", wed + 9000),
        perf("DJ Mo", "Кино", "Кукушка", wed + 10000),
        perf("Ada", "Ария", "Кукушка", wed + 11000),
        perf("Ada", "Copper Hill", "Night Ferry", fri),
        perf("Bo", "Copper Hill", "Night Ferry", fri + 60),
        perf("Bo", "Copper Hill", "Night Ferry", fri + 120),
    };
    const auto st = showstats::stats(list, std::nullopt);
    EXPECT_EQ(st.count, 10);
    EXPECT_EQ(st.shows, 2);
    EXPECT_EQ(st.singers, 6);  // ada, dj, kj, someone, dj mo, bo
    EXPECT_EQ(st.per_show, 5);
    using showstats::SongLabel;
    // Songs are told apart by title and artist together. "Night Ferry" without an artist is its
    // own entry, because the statistics do not fill in artists; that is done while loading. Equal
    // counts keep the order in which the songs were first met.
    const showstats::Top<SongLabel> songs = {
        {{"Night Ferry", "Copper Hill"}, 5},
        {{"Slow River", "The Lantern Bay"}, 2},
        {{"Night Ferry", ""}, 1},
        {{QString::fromUtf8("Кукушка"), QString::fromUtf8("Кино")}, 1},
        {{QString::fromUtf8("Кукушка"), QString::fromUtf8("Ария")}, 1},
    };
    EXPECT_EQ(st.songs, songs);
    // The record without an artist is not tallied here, so the counts add up to 9 of the 10
    // performances.
    const showstats::Top<QString> artists = {{"Copper Hill", 5},
                                             {"The Lantern Bay", 2},
                                             {QString::fromUtf8("Кино"), 1},
                                             {QString::fromUtf8("Ария"), 1}};
    EXPECT_EQ(st.artists, artists);
    // "ada" then "Ada" in the first show: one night under the last spelling; DJ, Kj and
    // SOMEONE are never regulars; "DJ Mo" is.
    const showstats::Top<QString> regulars = {{"Ada", 2}, {"DJ Mo", 1}, {"Bo", 1}};
    EXPECT_EQ(st.regulars, regulars);
    // The first show ran past midnight but counts for Wednesday alone, the day it began.
    const showstats::Top<QString> days = {{"Wednesday", 1}, {"Friday", 1}};
    EXPECT_EQ(st.days, days);
    EXPECT_EQ(st.first, wed);
    EXPECT_EQ(st.last, fri + 120);

    EXPECT_EQ(showstats::song_label({"Slow River", "Lantern Bay"}), "Slow River - Lantern Bay");
    // The artist is added after a dash only when there is one, and the title is printed as it is,
    // without trimming.
    EXPECT_EQ(showstats::song_label({" Slow River ", ""}), " Slow River ");
}

TEST(ShowStatsFigures, TopListsStopAtTheirLengthAndKeepFirstMetOnTies) {
    std::vector<Performance> list;
    for (int i = 0; i < 30; ++i)
        list.push_back(perf("Singer", QString("Artist %1").arg(i).toUtf8().constData(),
                            QString("Song %1").arg(i).toUtf8().constData(), i));
    // Gives the last song and artist a second performance, so both must rise from the end of the
    // list to its top.
    list.push_back(perf("Singer", "Artist 29", "Song 29", 100));
    const auto st = showstats::stats(list, std::nullopt);
    // The song list holds 25: number 29 first, then 0 to 23 with one performance each in the order
    // they were met. The artist list holds 15, so it ends with number 13.
    ASSERT_EQ(st.songs.size(), 25u);
    EXPECT_EQ(st.songs[0].first.title, "Song 29");
    EXPECT_EQ(st.songs[1].first.title, "Song 0");
    EXPECT_EQ(st.songs[24].first.title, "Song 23");
    ASSERT_EQ(st.artists.size(), 15u);
    EXPECT_EQ(st.artists[14].first, "Artist 13");
    // The same song written two ways is one entry labelled as first written.
    const auto two = showstats::stats(
        {perf("a", "Ash & Iron", "The Road", 0), perf("a", "Ash and Iron", "Road", 1)},
        std::nullopt);
    const showstats::Top<showstats::SongLabel> one = {{{"The Road", "Ash & Iron"}, 2}};
    EXPECT_EQ(two.songs, one);
}

// The index made while loading shares its ids with the loading's own keying; the figures from it
// are those of the list alone, for every period.
TEST(ShowStatsFigures, LoadedIndexGivesTheFiguresOfTheListAlone) {
    TempDir dir;
    const QString path = dir.file("host.db");
    // The rows spell the same songs, artists and singers in different ways, so that many names
    // have to meet under one id. Two lack an artist and get one while loading, which must reach
    // the index too. No two rows share singer, title and minute, so all eight remain.
    make_host(path, {{1, "Ada"}, {2, " ada "}, {3, "DJ"}, {4, "Bo"}},
              {
                  {"1", "Ash & Iron", "The Road", "2024-05-01 20:00"},
                  {"2", "Ash and Iron", "Road (Karaoke)", "2024-05-01 20:05"},
                  {"3", "", "Ash & Iron - Road", "2024-05-01 20:10"},
                  {"4", "", "Ash and Iron Evening Song", "2024-05-01 20:15"},
                  {"4", "Copper Hill", "Night Ferry", "2024-05-20 21:00"},
                  {"1", "copper hill", "night ferry", "2024-05-20 21:30"},
                  {"3", "Copper Hill", "Night Ferry", "2024-05-27 19:00"},
                  {"2", "QZ4021-07", "Lantern Bay - Slow River", "2024-05-27 19:10"},
              });
    const showstats::Loaded loaded = showstats::load_paths({path});
    ASSERT_EQ(loaded.performances.size(), 8u);
    const showstats::Moment now = moment(2024, 5, 28, 12);
    // From 28 May at noon, 1 and 3 days reach back to the two songs of 27 May, 10 days take in 20
    // May as well and make four, and no period covers all eight. The index was made for the whole
    // list, so the shorter periods show that it also works for a part of it.
    for (const std::optional<int> days : {std::optional<int>(1), std::optional<int>(3),
                                          std::optional<int>(10), std::optional<int>()}) {
        // Puts the period into failure messages, with -1 standing for the whole history.
        SCOPED_TRACE(days.value_or(-1));
        const auto a = showstats::stats(loaded.performances, loaded.index, days, now);
        const auto b = showstats::stats(loaded.performances, days, now);
        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(a.shows, b.shows);
        EXPECT_EQ(a.singers, b.singers);
        EXPECT_EQ(a.per_show, b.per_show);
        EXPECT_EQ(a.songs, b.songs);
        EXPECT_EQ(a.artists, b.artists);
        EXPECT_EQ(a.regulars, b.regulars);
        EXPECT_EQ(a.days, b.days);
        EXPECT_EQ(a.first, b.first);
        EXPECT_EQ(a.last, b.last);
    }
    const auto all = showstats::stats(loaded.performances, loaded.index, std::nullopt, now);
    EXPECT_EQ(all.shows, 3);
    // Within one show the singer's last spelling is used. On 1 May "Ada" is followed by "ada", on
    // 20 May there is "Ada", on 27 May "ada". The nights are then tallied by that spelling, so
    // "ada" has two and "Ada" one. "Bo" sang on two nights, and "DJ" is left out as in the tallies
    // above.
    const showstats::Top<QString> regulars = {{"ada", 2}, {"Bo", 2}, {"Ada", 1}};
    EXPECT_EQ(all.regulars, regulars);
}
