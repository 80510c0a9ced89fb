/*
 * Checks how play counts are read from history databases and how they help decide which copy of a
 * duplicate stays. The first tests write small databases, read them into a record of counts by
 * folded path and by file name, and check the list of sources and the cache in front of it. The
 * plan tests then pass groups, settings, such a record and mostly a made-up disk to keep::plan,
 * and compare the removals with the reasons given for them. The link tests use real files instead,
 * and brand detection is checked on its own at the end.
 */
#include "core/library/keep.h"

#include <QDir>
#include <QFile>

#include <thread>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/library/db.h"
#include "support/history_db.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace {

using testsupport::make_history;
using testsupport::TempDir;
// Passed explicitly so that backslashes, drive letters and letter case are read the Windows way on
// whatever system the tests run.
constexpr auto W = paths::Style::Windows;

// Points APPDATA, the data folder and the program folder at a temporary folder for one test.
class HostFolders {
public:
    HostFolders() {
        config::override_data_dir(dir_.file("data"));
        config::override_app_dir(dir_.file("app"));
    }
    ~HostFolders() { config::override_app_dir(QString()); }
    const TempDir& dir() const { return dir_; }
    // Kept out of the constructor so that a test can first look at the state without APPDATA,
    // where no default database is found.
    void set_appdata() { qputenv("APPDATA", dir_.file("roaming").toUtf8()); }
    QString default_db() const { return dir_.file("roaming/VelmoraHost/velmorahost.db"); }

private:
    TempDir dir_;
    testsupport::ScopedEnv appdata_{"APPDATA", std::nullopt};
};

TEST(KeepTimesSung, TakesTheLargerCountPerDatabaseAndPrefersTheOwnPath) {
    TempDir dir;
    QDir().mkpath(dir.file("b"));
    const QString a = dir.file("a.db");
    const QString b = dir.file("b/a copy.db");
    // The first three rows differ in slashes and letter case but fold to one key with a count of
    // 3. The empty and the null path add nothing.
    make_history(a, {{"D:\\Karaoke\\Artist - Title.zip", "2024-01-01"},
                     {"D:\\Karaoke\\Artist - Title.zip", "2024-01-02"},
                     {"d:/karaoke/artist - title.zip", "2024-01-03"},
                     {"", "2024-01-03"},
                     {nullptr, "2024-01-03"}});
    make_history(b, {{"F:\\Songs\\Artist - Title.zip", ""}, {"F:\\Songs\\Artist - Title.zip", ""}});
    const keep::Sung s = keep::read_sung({a, b, dir.file("b/../a.db")}, W);
    EXPECT_EQ(s.paths, (keep::Counts{{"d:\\karaoke\\artist - title.zip", 3},
                                     {"f:\\songs\\artist - title.zip", 2}}));
    // The name has 3 plays in one database and 2 in the other. The larger count is taken, not the
    // sum of 5.
    EXPECT_EQ(s.names, (keep::Counts{{"artist - title.zip", 3}}));
    EXPECT_EQ(s.sources, 2);  // the same file by another path is read once
    EXPECT_EQ(s.songs, 1);
    // A path with its own count uses it, so the F: copy gets 2 although its name has 3. A path
    // without one falls back to the count of its file name, and "C:ARTIST - TITLE.ZIP" shows that
    // the name also starts after a bare drive colon.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"D:\\KARAOKE\\Artist - Title.zip", 3}, {"F:\\Songs\\Artist - Title.zip", 2},
        {"G:\\Other\\ARTIST - TITLE.ZIP", 3},   {"C:ARTIST - TITLE.ZIP", 3},
        {"D:\\Karaoke\\Other - Song.zip", 0},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(keep::times_sung(path, s, W), want) << path;
}

TEST(KeepTimesSung, SkipsDatabasesThatCannotBeReadThrough) {
    TempDir dir;
    const QString good = dir.file("good.db");
    make_history(good, {{"D:\\a.mp3", ""}});
    const QString junk = dir.write("junk.db", QByteArray(4096, 'x'));
    const QString other = dir.file("other.db");
    {
        db::Connection con(other);
        // A sound database without a history table is no source either.
        con.exec("CREATE TABLE shows (path TEXT)");
    }
    const QString numbers = dir.file("numbers.db");
    {
        // Paths that are no text, and a view that would call a function a database must not
        // be trusted with.
        db::Connection con(numbers);
        con.exec("CREATE TABLE h (path)");
        con.exec("INSERT INTO h VALUES (42), (x'00ff'), ('D:\\b.mp3')");
        // The view takes the name of the history table, so a reader meets it in the table's place.
        // One failing part discards the whole database: D:\b.mp3 is a good row, yet it is missing
        // from the expected paths.
        con.exec("CREATE VIEW history AS SELECT path FROM h UNION ALL SELECT load_extension('x')");
    }
    // In an SQLite URI a bare # or ? would end the path and %41 would be read as A, so this name
    // is found only if it is escaped or opened as a plain path.
    const QString weird = dir.file("odd #1 %41 name?.db");
    make_history(weird, {{"D:\\c.mp3", ""}});
    // Listed after the writing connections above have closed, so a journal, a log or a new
    // missing.db left by the reader would show as a difference.
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    const keep::Sung s =
        keep::read_sung({junk, other, dir.file("missing.db"), numbers, good, weird}, W);
    EXPECT_EQ(s.sources, 2);
    EXPECT_EQ(s.paths, (keep::Counts{{"d:\\a.mp3", 1}, {"d:\\c.mp3", 1}}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);  // nothing created or changed
}

TEST(KeepTimesSung, ListsTheDatabasesInOrderOnce) {
    HostFolders host;
    EXPECT_TRUE(keep::host_db_paths({}).isEmpty());
    // With no databases the result is still a record that can be read, not a null pointer.
    const keep::SungPtr none = keep::load_sung({});
    EXPECT_EQ(none->sources, 0);
    EXPECT_EQ(keep::times_sung("D:\\x.mp3", *none), 0);

    host.set_appdata();
    QDir().mkpath(host.dir().file("roaming/VelmoraHost"));
    make_history(host.default_db(), {{"/songs/a.mp3", ""}});
    const QString singer = host.dir().file("data/Singer history");
    // This makes a folder whose name ends in .db, which must not be listed as a database. The call
    // also creates the parent that the files below need.
    QDir().mkpath(singer + "/old.db");
    make_history(singer + "/Show.DB", {{"/songs/a.mp3", ""}});
    make_history(singer + "/a.db", {{"/songs/a.mp3", ""}});
    make_history(singer + "/Z.db", {{"/songs/a.mp3", ""}});
    host.dir().write("data/Singer history/notes.txt", "x");
    const QString added = host.dir().file("added.db");
    make_history(added, {{"/songs/a.mp3", ""}, {"/songs/a.mp3", ""}});
    config::Json settings = {{"dupes",
                              {{"history_dbs",
                                {added.toStdString(), added.toStdString(),
                                 host.dir().file("nothing.db").toStdString()}}}}};
    // The default database comes first, then those from the settings, then the folder's files with
    // upper case before lower case. The repeated entry appears once, and nothing.db, which does
    // not exist, is left out.
    EXPECT_EQ(keep::host_db_paths(settings),
              (QStringList{host.default_db(), added, singer + "/Show.DB", singer + "/Z.db",
                           singer + "/a.db"}));
    const keep::SungPtr s = keep::load_sung(settings);
    EXPECT_EQ(s->sources, 5);
    // Four databases hold one play and the added one holds two. The largest count wins, so the
    // result is 2 and not 6.
    EXPECT_EQ(keep::times_sung("/songs/a.mp3", *s), 2);
}

TEST(KeepTimesSung, TheCacheIsRenewedWhenADatabaseOrItsLogChanges) {
    HostFolders host;
    host.set_appdata();
    QDir().mkpath(host.dir().file("roaming/VelmoraHost"));
    make_history(host.default_db(), {{"/songs/a.mp3", ""}});
    const keep::SungPtr first = keep::load_sung({});
    EXPECT_EQ(keep::load_sung({}), first);  // nothing changed: the very same record
    EXPECT_EQ(keep::times_sung("/songs/a.mp3", *first), 1);

    // The host program keeps its database open in WAL mode: new shows land in the log only.
    db::Connection writer(host.default_db());
    writer.exec("PRAGMA journal_mode=WAL");
    writer.exec("PRAGMA wal_autocheckpoint=0");
    writer.exec("INSERT INTO history VALUES ('/songs/a.mp3', NULL)");
    const keep::SungPtr second = keep::load_sung({});
    // first is still held here, so its address cannot be reused and different pointers do mean
    // different records.
    EXPECT_NE(second, first);
    EXPECT_EQ(keep::times_sung("/songs/a.mp3", *second), 2);
    EXPECT_EQ(keep::times_sung("/songs/a.mp3", *first), 1);  // a record handed out never changes
    // Switching to WAL also writes to the database file itself, so the earlier renewal could come
    // from that. This insert goes to the log alone and shows that the log is watched too.
    writer.exec("INSERT INTO history VALUES ('/songs/a.mp3', NULL)");
    EXPECT_EQ(keep::times_sung("/songs/a.mp3", *keep::load_sung({})), 3);

    // A database added in the settings renews it too.
    const QString added = host.dir().file("added.db");
    make_history(added, {{"/songs/b.mp3", ""}});
    EXPECT_EQ(keep::load_sung({{"dupes", {{"history_dbs", {added.toStdString()}}}}})->sources, 2);
}

// ---- Keeper plan -----------------------------------------------------------------------------

dupes::Group group(std::vector<std::vector<QString>> copies) {
    dupes::Group g;
    // Each file counts 100 bytes, which matches what disk reports, so an intact copy has the size
    // its group states. The sum must be taken before copies is moved from, and it needs at least
    // one copy.
    g.bytes = 100 * static_cast<std::int64_t>(copies.front().size());
    g.copies = std::move(copies);
    return g;
}

// Every file is on disk with 100 bytes unless listed as gone.
keep::SizeOnDisk disk(std::set<QString> gone = {}) {
    // gone is captured by value because the returned function outlives the parameter.
    return [gone](const QString& p) -> std::optional<std::int64_t> {
        if (gone.count(p)) return std::nullopt;
        return 100;
    };
}

keep::SungPtr sung(keep::Counts by_path) {
    // Only paths is filled, so a count holds for that exact path and not for other files of the
    // same name. The keys must already be folded, in lower case for Windows paths.
    auto s = std::make_shared<keep::Sung>();
    s->paths = std::move(by_path);
    return s;
}

config::Json folders(std::initializer_list<const char*> roots,
                     config::Json dupes = config::Json::object()) {
    // The order of roots matters: the first one is the main folder, which the plan prefers. An
    // empty dupes object leaves the other choices at their defaults.
    config::Json s;
    s["library_folders"] = config::Json::array();
    for (const char* r : roots) s["library_folders"].push_back(r);
    s["dupes"] = std::move(dupes);
    return s;
}

// One row of the table below: the input of a plan and the removals expected from it, in order. The
// last two fields have defaults, so a case names them only when it needs them.
struct PlanCase {
    const char* name;
    std::vector<dupes::Group> groups;
    config::Json settings;
    keep::Counts sung;
    std::vector<keep::Removal> remove;
    std::int64_t protected_copies = 0;
    std::set<QString> gone = {};
};

TEST(KeepPlan, RanksCopiesAndSaysWhy) {
    // In the sung pair, copy B counts 5 through its music and copy A counts 2 through its .cdg. B
    // is kept, A was sung and is therefore protected, and C goes as two removals. A reason shows
    // the kept path from the name of its library folder on, as in K\B\A - T.mp3. A file outside
    // the library folders has its own folder as root, and with across_folders off such files are
    // still compared with each other, as F:\One and G:\Other are.
    const std::vector<PlanCase> cases = {
        {"main folder first",
         {group({{"E:\\Songs\\Artist - Title.mp3"}, {"D:\\Karaoke\\Artist - Title.mp3"}})},
         folders({"D:\\Karaoke", "E:\\Songs"}),
         {},
         {{"E:\\Songs\\Artist - Title.mp3",
           "Keeping the main folder copy: Karaoke\\Artist - Title.mp3", "E:\\Songs"}}},
        {"sung copies stay; a pair is listed file by file",
         {group({{"D:\\K\\B\\A - T.cdg", "D:\\K\\B\\A - T.mp3"},
                 {"D:\\K\\A\\A - T.cdg", "D:\\K\\A\\A - T.mp3"},
                 {"D:\\K\\C\\A - T.cdg", "D:\\K\\C\\A - T.mp3"}})},
         folders({"D:\\K"}),
         {{"d:\\k\\b\\a - t.mp3", 5}, {"d:\\k\\a\\a - t.cdg", 2}},
         {{"D:\\K\\C\\A - T.cdg", "Keeping the sung 5\u00d7 copy: K\\B\\A - T.mp3", "D:\\K"},
          {"D:\\K\\C\\A - T.mp3", "Keeping the sung 5\u00d7 copy: K\\B\\A - T.mp3", "D:\\K"}},
         1},
        {"a pair's reason names its music, not its CD+G half",
         {group(
             {{"D:\\lib\\Copies\\Artist 0 - Song 0.cdg", "D:\\lib\\Copies\\Artist 0 - Song 0.mp3"},
              {"D:\\lib\\Pop\\Artist 0 - Song 0.cdg", "D:\\lib\\Pop\\Artist 0 - Song 0.mp3"}})},
         folders({"D:\\lib"}),
         {},
         {{"D:\\lib\\Copies\\Artist 0 - Song 0.cdg",
           "Keeping the shorter path copy: lib\\Pop\\Artist 0 - Song 0.mp3", "D:\\lib"},
          {"D:\\lib\\Copies\\Artist 0 - Song 0.mp3",
           "Keeping the shorter path copy: lib\\Pop\\Artist 0 - Song 0.mp3", "D:\\lib"}}},
        {"a bare disc number loses",
         {group({{"D:\\K\\125-06 - Title.mp3"}, {"D:\\K\\Sub\\Artist - Title.mp3"}})},
         folders({"D:\\K"}),
         {},
         {{"D:\\K\\125-06 - Title.mp3",
           "Keeping the has artist and title in the name copy: K\\Sub\\Artist - Title.mp3",
           "D:\\K"}}},
        {"brand in the folder",
         {group({{"D:\\K\\Sunfly\\A - T.mp3"}, {"D:\\K\\Sound Choice\\A - T.mp3"}})},
         folders({"D:\\K"}),
         {},
         {{"D:\\K\\Sunfly\\A - T.mp3",
           "Keeping the Sound Choice name copy: K\\Sound Choice\\A - T.mp3", "D:\\K"}}},
        {"the brand piece shows though the folder decided",
         {group({{"E:\\S\\Sound Choice\\A - T.mp3"}, {"D:\\K\\Sunfly\\A - T.mp3"}})},
         folders({"D:\\K", "E:\\S"}),
         {},
         {{"E:\\S\\Sound Choice\\A - T.mp3",
           "Keeping the main folder + Sunfly name copy: K\\Sunfly\\A - T.mp3", "E:\\S"}}},
        {"an empty brand order: any brand beats none",
         {group({{"D:\\K\\A - T.mp3"}, {"D:\\K\\Zoom\\A - T.mp3"}})},
         folders({"D:\\K"}, {{"brand_order", config::Json::array()}}),
         {},
         {{"D:\\K\\A - T.mp3", "Keeping the Zoom name copy: K\\Zoom\\A - T.mp3", "D:\\K"}}},
        {"copies in two folders are not compared when told so",
         {group({{"D:\\K\\x.mp3"}, {"E:\\S\\x.mp3"}}),
          group({{"D:\\K\\A\\y.mp3"}, {"E:\\S\\y.mp3"}, {"D:\\K\\B\\y.mp3"}}),
          group({{"F:\\One\\z.mp3"}, {"G:\\Other\\z.mp3"}})},
         folders({"D:\\K", "E:\\S"}, {{"across_folders", false}}),
         {},
         {{"D:\\K\\B\\y.mp3", "Keeping the shorter path copy: K\\A\\y.mp3", "D:\\K"},
          {"G:\\Other\\z.mp3", "Keeping the shorter path copy: F:\\One\\z.mp3", "G:\\Other"}}},
        {"a whole drive as the folder; letter case and the backslash after the name",
         {group({{"e:\\pop\\x.mp3"}, {"D:\\Karaoke2\\x.mp3"}}),
          group({{"D:\\Karaoke2\\q.mp3"}, {"d:\\KARAOKE\\q.mp3"}})},
         folders({"D:\\Karaoke", "E:\\"}),
         {},
         {{"D:\\Karaoke2\\x.mp3", "Keeping the shorter path copy: E:\\pop\\x.mp3", "D:\\Karaoke2"},
          {"D:\\Karaoke2\\q.mp3", "Keeping the main folder copy: Karaoke\\q.mp3", "D:\\Karaoke2"}}},
        {"every other copy sung",
         {group({{"D:\\K\\a.mp3"}, {"D:\\K\\b.mp3"}, {"D:\\K\\c.mp3"}})},
         folders({"D:\\K"}),
         {{"d:\\k\\a.mp3", 3}, {"d:\\k\\b.mp3", 1}, {"d:\\k\\c.mp3", 1}},
         {},
         2},
        {"equal lengths go by the lower-cased path",
         {group({{"D:\\K\\B\\x.mp3"}, {"D:\\K\\A\\x.mp3"}})},
         folders({"D:\\K"}),
         {},
         {{"D:\\K\\B\\x.mp3", "Keeping the shorter path copy: K\\A\\x.mp3", "D:\\K"}}},
        {"a copy gone from disk ranks last",
         {group({{"D:\\K\\x.mp3"}, {"D:\\K\\Long\\x.mp3"}})},
         folders({"D:\\K"}),
         {},
         {{"D:\\K\\x.mp3", "Keeping the shorter path copy: K\\Long\\x.mp3", "D:\\K"}},
         0,
         {"D:\\K\\x.mp3"}},
        {"nothing goes when the kept copy is not there whole",
         {group({{"D:\\K\\a.cdg", "D:\\K\\a.mp3"}, {"D:\\K\\L\\a.cdg", "D:\\K\\L\\a.mp3"}}),
          group({{"D:\\K\\b.mp3"}, {"D:\\K\\L\\b.mp3"}})},
         folders({"D:\\K"}),
         {},
         {},
         0,
         {"D:\\K\\a.mp3", "D:\\K\\L\\a.cdg", "D:\\K\\b.mp3", "D:\\K\\L\\b.mp3"}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const keep::Plan p = keep::plan(c.groups, c.settings, sung(c.sung), W, disk(c.gone));
        EXPECT_EQ(p.remove, c.remove);
        // Compares reason and root once more as plain text, so that a failure prints them
        // readably. The smaller size keeps the loop inside both lists when their lengths differ.
        for (std::size_t i = 0; i < std::min(p.remove.size(), c.remove.size()); ++i)
            EXPECT_EQ(p.remove[i].why.toStdString() + " | " + p.remove[i].root.toStdString(),
                      c.remove[i].why.toStdString() + " | " + c.remove[i].root.toStdString());
        // Counts the sung copies that stay besides the kept one: with plays of 3, 1 and 1 the
        // first is kept and two are protected.
        EXPECT_EQ(p.protected_copies, c.protected_copies);
    }
}

// Names in any script: a song sung under another letter case or from another folder counts
// for its copies, and the keeper keeps the sung copy and reads artist and title from the name.
TEST(KeepPlan, NamesInAnyScriptAreReadAndCountedLikeOthers) {
    TempDir dir;
    const QString db = dir.file("h.db");
    make_history(db, {{"D:\\Караоке\\АННА - ПЕСНЯ.zip", ""},
                      {"F:\\Old\\ΥΠΕΡΊΩΝ - ΩΔΉ.zip", ""},
                      {"D:\\K\\少女時代 - ケーキ.zip", ""},
                      {"D:\\K\\아이유 - 좋은 날.zip", ""},
                      {"D:\\K\\فيروز - نسم علينا الهوى.zip", ""}});
    const keep::Sung s = keep::read_sung({db}, W);
    // The first path differs from its row in letter case alone, so folding must reach beyond
    // ASCII. The Greek one lies in another folder as well and is found by its file name. The last
    // was never sung.
    const std::pair<const char*, std::int64_t> counts[] = {
        {"D:\\караоке\\Анна - Песня.zip", 1},      {"E:\\Other\\υπερίων - ωδή.zip", 1},
        {"D:\\K\\少女時代 - ケーキ.zip", 1},       {"D:\\K\\아이유 - 좋은 날.zip", 1},
        {"D:\\K\\فيروز - نسم علينا الهوى.zip", 1}, {"D:\\K\\Борис - Звезда.zip", 0}};
    for (const auto& [path, want] : counts) EXPECT_EQ(keep::times_sung(path, s, W), want) << path;

    const auto shared = std::make_shared<keep::Sung>(s);
    // D:\K is the main folder here, yet the copy in the second folder stays: having been sung
    // outweighs the main folder. The (1) in the other name keeps it from sharing that count.
    const keep::Plan p = keep::plan(
        {group({{"D:\\K\\A\\Анна - Песня (1).zip"}, {"D:\\Караоке\\Анна - Песня.zip"}}),
         group({{"D:\\K\\Short\\125-06 - ケーキ.zip"}, {"D:\\K\\Longer\\少女時代 - ケーキ.zip"}})},
        folders({"D:\\K", "D:\\Караоке"}), shared, W, disk());
    ASSERT_EQ(p.remove.size(), 2u);
    EXPECT_EQ(p.remove[0].path, QString("D:\\K\\A\\Анна - Песня (1).zip"));
    EXPECT_TRUE(p.remove[0].why.startsWith("Keeping the sung 1\u00d7 copy"))
        << p.remove[0].why.toStdString();
    EXPECT_EQ(p.remove[1].path, QString("D:\\K\\Short\\125-06 - ケーキ.zip"));
}

TEST(KeepPlan, AKeptCopyOfAnotherSizeRemovesNothing) {
    const auto g = group({{"D:\\K\\a.mp3"}, {"D:\\K\\L\\a.mp3"}});
    // The shorter path would be kept, but it now has 99 bytes where the group states 100. It may
    // no longer hold the same song, so the other copy must not be given up for it.
    const auto changed = [](const QString& p) -> std::optional<std::int64_t> {
        return p == "D:\\K\\a.mp3" ? 99 : 100;
    };
    EXPECT_TRUE(keep::plan({g}, folders({"D:\\K"}), sung({}), W, changed).remove.empty());
}

#ifndef _WIN32  // links are made with the POSIX calls
// However a group was made, two paths of one file (a link, a hard link) are one copy: never is
// one offered as the extra copy of the other, and a copy that links lead to is the one that
// stays, so no link is left pointing at Quarantine.
TEST(KeepPlan, APathIsNeverAnExtraCopyOfItsOwnFile) {
    TempDir dir;
    const QByteArray song(100, 's');
    const QString real = dir.write("K/Artist - Title (the long original name).mp3", song);
    const QString link = dir.file("K/L/Artist - Title.mp3");
    const QString hard = dir.file("K/Artist - Title (hard).mp3");
    QDir().mkpath(dir.file("K/L"));
    // The target of a symbolic link is resolved from the link's own folder, so ".." leads from K/L
    // to K.
    ASSERT_EQ(
        ::symlink("../Artist - Title (the long original name).mp3", link.toUtf8().constData()), 0);
    ASSERT_EQ(::link(real.toUtf8().constData(), hard.toUtf8().constData()), 0);
    const config::Json settings = folders({});
    // No size function is passed here or below, because these cases depend on real files. Three
    // paths lead to one file, so there is no extra copy to remove.
    EXPECT_TRUE(
        keep::plan({group({{link}, {real}, {hard}})}, settings, sung({}), paths::Style::Posix)
            .remove.empty());

    // A real copy with the shortest path of all still goes, not the file that links lead to.
    const QString copy = dir.write("K/A - T.mp3", song);
    // By path length alone the new copy would be kept, and removing the file at real would leave
    // the symbolic link pointing at nothing.
    const keep::Plan p = keep::plan({group({{copy}, {link}, {real}, {hard}})}, settings, sung({}),
                                    paths::Style::Posix);
    ASSERT_EQ(p.remove.size(), 1u);
    EXPECT_EQ(p.remove[0].path, copy);
    ASSERT_EQ(p.kept.size(), 1u);
    // A hard link is an equal second name of the file, so either name may stand for the kept copy.
    EXPECT_TRUE(p.kept[0] == std::vector<QString>{real} || p.kept[0] == std::vector<QString>{hard});

    // A song sung under its link's path was sung: its file is not offered either.
    const QString other = dir.write("K/B/Artist - Title.mp3", song);
    // The count belongs to the link's path and passes to the file behind it. other has the same
    // file name as the link, but this record holds no counts by name, so other stays unsung and
    // goes.
    const keep::Plan sung_plan =
        keep::plan({group({{other}, {link}, {real}})}, settings,
                   sung({{paths::fold(link, paths::Style::Posix), 3}}), paths::Style::Posix);
    ASSERT_EQ(sung_plan.remove.size(), 1u);
    EXPECT_EQ(sung_plan.remove[0].path, other);
}
#endif

TEST(KeepPlan, ACopyWithoutFilesIsAnError) {
    dupes::Group g;
    // The first copy is valid, so the error comes from the empty second one. It is reported as a
    // bad argument and not treated like a copy whose files are gone.
    g.copies = {{"D:\\K\\a.mp3"}, {}};
    EXPECT_THROW(keep::plan({g}, folders({"D:\\K"}), sung({}), W, disk()), std::invalid_argument);
}

TEST(KeepPlan, Brand) {
    // A disc code in the file name wins over a brand in the folder. In a folder the brand may
    // follow other words, or be just the start of a longer word as in the third and fourth cases.
    // Without a match the result is an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"D:\\K\\Sunfly\\SC1234-05 - Artist - Title.mp3", "Sound Choice"},
        {"D:\\K\\Best of Sunfly\\Artist - Title.mp3", "Sunfly"},
        {"D:\\K\\Sunflyer\\Artist - Title.mp3", "Sunfly"},
        {"D:\\Zoomed\\Artist - Title.mp3", "Zoom"},
        {"D:\\K\\Pop\\Artist - Title.mp3", ""},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(keep::brand(path), want) << path;
}

}  // namespace
