/*
 * Tests the wish list kept as a JSON file, the merging of song requests from a separate SQLite
 * host database, and the check that marks which wanted songs are owned. The fixture points both
 * the data folder and APPDATA into one temporary folder, so the list and the host database are
 * found there. Changes go through the file, and the tests read it back with load or contains, or
 * compare raw bytes where it must stay untouched. Requests travel from host_wanted into the list
 * through sync_host or merge_host. Faults injected through fsops last until they are cleared.
 */
#include "features/wishlist.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "core/base/fsops.h"
#include "features/fake_index.h"

using wishlist::Json;

namespace {

// The data folder override and the environment are shared by the whole process, so two of these
// tests can't run side by side in one process.
class Wishlist : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QDir(dir_.path()).mkpath("data");
        // This has to come before any call into wishlist, since PATH() then falls inside the
        // temporary folder instead of the user's own data.
        config::override_data_dir(dir_.filePath("data"));
        old_appdata_ = qgetenv("APPDATA");
        // The default host database is looked for at VelmoraHost/velmorahost.db below APPDATA, the
        // same place where host_db creates it.
        qputenv("APPDATA", dir_.path().toUtf8());
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, so a fault left behind by a test that stopped
        // early can't reach the next one.
        fsops::clear_faults();
        qputenv("APPDATA", old_appdata_);
    }

    // Gives the raw bytes, so a test can tell an untouched file from one rewritten with equal
    // content in another layout. A file that can't be opened gives the same empty result as an
    // empty one.
    QByteArray file_bytes() const {
        QFile f(wishlist::PATH());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Goes around wishlist::save, which lets a test plant damaged or old content. A failed ASSERT
    // here leaves this helper but not the calling test.
    void write_file(const QByteArray& bytes) const {
        QFile f(wishlist::PATH());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A host database at its default place (or at `path`), with the given open requests.
    QString host_db(
        const std::vector<std::tuple<const char*, const char*, int, const char*, int>>& rows,
        QString path = QString()) {
        if (path.isEmpty()) {
            QDir(dir_.path()).mkpath("VelmoraHost");
            path = dir_.filePath("VelmoraHost/velmorahost.db");
        }
        // Each call describes the whole state of the host: the old file goes first, otherwise
        // CREATE TABLE would fail and the new rows would join the old ones.
        QFile::remove(path);
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_exec(db,
                     "CREATE TABLE wanted(artist TEXT, title TEXT, asked INTEGER, last_at TEXT, "
                     "done INTEGER)",
                     nullptr, nullptr, nullptr);
        for (const auto& [artist, title, asked, last, done] : rows) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO wanted VALUES(?,?,?,?,?)", -1, &st, nullptr);
            sqlite3_bind_text(st, 1, artist, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, title, -1, SQLITE_TRANSIENT);
            // A negative count or a null date is left unbound, and SQLite stores an unbound
            // parameter as NULL.
            if (asked >= 0) sqlite3_bind_int(st, 3, asked);
            if (last) sqlite3_bind_text(st, 4, last, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 5, done);
            sqlite3_step(st);
            // Statements have to be finalized before the close below, because sqlite3_close
            // refuses to close a connection that still has one.
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return path;
    }
    // The contents of the set-aside copies of the list, oldest name first.
    QByteArrayList set_aside() const {
        QByteArrayList out;
        QDir data(dir_.filePath("data"));
        for (const QString& name :
             data.entryList({"wishlist.json.unreadable-*"}, QDir::Files, QDir::Name)) {
            QFile f(data.filePath(name));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            out.append(f.readAll());
        }
        return out;
    }
    // Has a second JSON parser judge the file. With -e, jq also reports failure when the result is
    // null or false. The result is false as well if jq isn't installed or takes longer than ten
    // seconds, so the tests need it on the PATH.
    static bool jq_accepts(const QString& path) {
        QProcess jq;
        jq.start("jq", {"-e", ".", path});
        return jq.waitForFinished(10000) && jq.exitCode() == 0;
    }

    QTemporaryDir dir_;
    QByteArray old_appdata_;
};

TEST_F(Wishlist, AddRemoveAndContainsFollowTheSongKey) {
    // A title of nothing but spaces is refused before anything is saved, so not even an empty list
    // file appears.
    EXPECT_FALSE(wishlist::add("Someone", "   "));
    EXPECT_FALSE(QFile::exists(wishlist::PATH()));

    EXPECT_TRUE(wishlist::add("Mara  Quillon ", "Silver Harbor Lights", "trends", "trending"));
    EXPECT_TRUE(wishlist::add("", "Halo"));
    // Another spelling of a listed song updates it: an empty reason keeps the old one.
    EXPECT_FALSE(wishlist::add("quillon, mara", "silver harbor lights", "trends", ""));
    // The result tells whether a new item was made, so an update gives false. Case, the comma and
    // the order of the artist's names don't matter to the key: all three spellings meet in one
    // item, which gains the source "me".
    EXPECT_FALSE(wishlist::add("Quillon Mara", "Silver Harbor Lights", "me", "mine"));
    auto items = wishlist::load();
    ASSERT_EQ(items.size(), 2u);
    // The stored artist is the first spelling with its extra spaces removed; later adds don't
    // replace it.
    EXPECT_EQ(items[0]["artist"], "Mara Quillon");
    EXPECT_EQ(items[0]["sources"], (Json{{"trends", "trending"}, {"me", "mine"}}));
    EXPECT_EQ(items[1]["title"], "Halo");
    EXPECT_EQ(items[0].begin().key(), "key");
    EXPECT_TRUE(jq_accepts(wishlist::PATH()));
    EXPECT_TRUE(file_bytes().startsWith("[\n {\n  \"key\""));

    // A host song is only hidden; it comes back when added again.
    Json& first = items[0];
    // Having a "host" source is what makes remove hide the item instead of deleting it. It is
    // planted by hand here, without a host database.
    first["sources"]["host"] = "asked for once";
    wishlist::save(items);
    const QString k = QString::fromStdString(first["key"].get<std::string>());
    wishlist::remove(k);
    EXPECT_FALSE(wishlist::contains("Mara Quillon", "Silver Harbor Lights"));
    // load still returns the hidden item, while contains treats it as absent. Code that walks the
    // loaded items has to look at the hidden mark itself.
    EXPECT_EQ(wishlist::load().size(), 2u);
    EXPECT_FALSE(wishlist::add("Mara Quillon", "Silver Harbor Lights"));
    EXPECT_TRUE(wishlist::contains("Mara Quillon", "Silver Harbor Lights"));
    // Halo has no host source, so it is really deleted and the count falls from 2 to 1.
    wishlist::remove(wishlist::key("", "Halo"));
    EXPECT_EQ(wishlist::load().size(), 1u);

    // A list given by the caller is changed in place; the file is left alone.
    const QByteArray before = file_bytes();
    wishlist::Items mine;
    EXPECT_TRUE(wishlist::add("A", "B", "me", "", &mine));
    EXPECT_EQ(mine.size(), 1u);
    EXPECT_EQ(file_bytes(), before);
}

// Songs in any script are wanted songs of their own, and a list written while such names all
// shared one key finds its songs again.
TEST_F(Wishlist, SongsInAnyScriptAreItemsOfTheirOwn) {
    const std::pair<const char*, const char*> songs[] = {
        {"Анна", "Песня"},      {"Борис", "Звезда"},   {"Υπερίων", "Ωδή"},
        {"少女時代", "ケーキ"}, {"아이유", "좋은 날"}, {"فيروز", "نسم علينا الهوى"}};
    for (const auto& [artist, title] : songs) EXPECT_TRUE(wishlist::add(artist, title)) << title;
    EXPECT_FALSE(wishlist::add("АННА", "песня"));  // the same song
    EXPECT_EQ(wishlist::load().size(), 6u);
    for (const auto& [artist, title] : songs)
        EXPECT_TRUE(wishlist::contains(artist, title)) << title;
    wishlist::remove(wishlist::key("Борис", "Звезда"));
    EXPECT_FALSE(wishlist::contains("Борис", "Звезда"));
    EXPECT_TRUE(wishlist::contains("Анна", "Песня"));
    EXPECT_EQ(wishlist::load().size(), 5u);

    // The stored key "|" fits both songs asked about below, so a lookup that trusted it would find
    // Борис too. The key has to be worked out again from artist and title.
    write_file(R"([{"key": "|", "artist": "Анна", "title": "Песня", "added": "2024-01-01",
                    "sources": {"me": ""}}])");
    EXPECT_TRUE(wishlist::contains("Анна", "Песня"));
    EXPECT_FALSE(wishlist::contains("Борис", "Звезда"));
    EXPECT_FALSE(wishlist::add("Анна", "Песня", "trends", "trending"));
    const wishlist::Items items = wishlist::load();
    ASSERT_EQ(items.size(), 1u);
    // After the add, the item carries its recomputed key, and its old source stands beside the new
    // one.
    EXPECT_EQ(items[0]["key"], wishlist::key("Анна", "Песня").toStdString());
    EXPECT_EQ(items[0]["sources"], (Json{{"me", ""}, {"trends", "trending"}}));
}

TEST_F(Wishlist, OddFilesReadAsEmptyAndAnUnparsableOneIsSetAside) {
    // These are valid JSON but not arrays, so there are no items to take from them.
    for (const QByteArray& odd : {QByteArray("{}"), QByteArray("3"), QByteArray("null")}) {
        write_file(odd);
        EXPECT_TRUE(wishlist::load().empty()) << odd.toStdString();
    }
    // One unusable entry doesn't spoil the rest: the number, the empty title and the numeric title
    // are dropped and "Kept" stays. Fields the list doesn't know, such as "extra", are carried
    // along.
    write_file(R"([1, {"title": ""}, {"title": 0}, {"title": "Kept", "extra": [1]}])");
    ASSERT_EQ(wishlist::load().size(), 1u) << wishlist::load()[0].dump();
    EXPECT_EQ(wishlist::load()[0]["extra"], Json::array({1}));

    write_file("[{\"title\": \"precious\"");
    EXPECT_TRUE(wishlist::add("", "New"));
    ASSERT_EQ(set_aside().size(), 1u);
    // The copy holds the damaged text byte for byte, so a user can still rescue songs from it,
    // while the new list starts with the added song alone.
    EXPECT_EQ(set_aside()[0], "[{\"title\": \"precious\"");
    EXPECT_EQ(wishlist::load().size(), 1u);
}

// A list damaged again is set aside again, beside the first copy and never over it: a
// hand-edited list nested past the limit, and plain garbage, both within the same second.
TEST_F(Wishlist, EveryDamagedListIsKeptUnderANameOfItsOwn) {
    // The brackets are balanced, so this is well-formed JSON whose only trouble is its depth of
    // 100,000. It must be refused as damaged and not exhaust the stack.
    const QByteArray deep =
        "[{\"title\": \"Deep\", \"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}]";
    write_file(deep);
    EXPECT_TRUE(wishlist::load().empty());
    EXPECT_TRUE(wishlist::add("", "One"));
    write_file("not a list");
    EXPECT_TRUE(wishlist::add("", "Two"));
    write_file("still not a list");
    EXPECT_TRUE(wishlist::add("", "Three"));
    // set_aside sorts by file name, so this also requires names made within one second to sort in
    // the order they were made.
    EXPECT_EQ(set_aside(), (QByteArrayList{deep, "not a list", "still not a list"}));
    // Each write_file replaced the list the previous add had made, so "One" and "Two" are gone and
    // "Three" is alone.
    ASSERT_EQ(wishlist::load().size(), 1u);
    EXPECT_EQ(wishlist::load()[0]["title"], "Three");
}

// A list the drive cannot read right now is never written over: the add fails with a sentence
// and the file keeps every byte.
TEST_F(Wishlist, AListThatCannotBeReadIsNeverReplaced) {
    wishlist::add("", "Precious");
    wishlist::add("", "Songs");
    const QByteArray before = file_bytes();
    // The file itself stays intact; the injected error makes reads of it fail. That is the
    // difference from a damaged list: the content may be fine, so starting a new list would
    // destroy it.
    fsops::inject(fsops::Op::Read, QStringLiteral("wishlist.json"), EIO);
    EXPECT_TRUE(wishlist::load().empty());  // reads as empty, without a message
    try {
        wishlist::add("", "New");
        ADD_FAILURE() << "the add wrote over a list it could not read";
    } catch (const fsops::Error& e) {
        EXPECT_EQ(e.code(), EIO);
        EXPECT_EQ(e.text(),
                  QStringLiteral("\"wishlist.json\" can't be read (%1). It was left as it "
                                 "is and nothing was saved over it.")
                      .arg(fsops::system_text(EIO)));
    }
    // Removing also reads the list before writing it, so it must stop in the same way.
    EXPECT_THROW(wishlist::remove(wishlist::key("", "Songs")), fsops::Error);
    fsops::clear_faults();
    EXPECT_EQ(file_bytes(), before);
    EXPECT_TRUE(set_aside().empty());
    // Nothing else may be left in the data folder either, such as a half-written temporary file.
    EXPECT_EQ(QDir(dir_.filePath("data")).entryList(QDir::Files), QStringList{"wishlist.json"});
}

TEST(WishlistText, OneLinePerRowWithoutStrayDashes) {
    const wishlist::Items rows = {Json{{"artist", ""}, {"title", "Halo"}},
                                  Json{{"artist", "- Ben "}, {"title", "Song -"}},
                                  Json{{"title", "No artist"}}};
    // Dashes and spaces are trimmed at the ends of the whole line, not from each field. The
    // artist's trailing space therefore survives in front of the separator, which gives the double
    // space after "Ben". An empty or absent artist leaves the title alone, without a separator.
    EXPECT_EQ(wishlist::as_text(rows), "Halo\nBen  - Song\nNo artist");
    EXPECT_EQ(wishlist::as_text({}), "");
}

TEST_F(Wishlist, HostRequestsAreReadOnlyAndTolerant) {
    EXPECT_TRUE(wishlist::host_wanted().empty());  // no database yet
    host_db({{"Ben Ost", "Halo", 3, "2024-05-17 21:04:00", 0},
             {"", "Lone", 0, nullptr, 0},
             {"X", "   ", 9, nullptr, 0},
             {"Done", "Song", 9, nullptr, 1}});
    const auto requests = wishlist::host_wanted();
    // Of the four rows, the one with a blank title and the one marked done are skipped, however
    // often they were asked for.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(wishlist::host_reason(requests[0]),
              QStringLiteral("asked for 3\u00d7 \u00b7 last 2024-05-17"));
    // A count of 0 reads the same as a single request, and without a date the "last" part is left
    // out.
    EXPECT_EQ(wishlist::host_reason(requests[1]), "asked for once");

    // A "#" or "?" in the path is a plain path, never a URI: no other file appears.
    QDir(dir_.path()).mkpath("odd#dir?x");
    const QString odd = host_db({{"A", "B", 1, nullptr, 0}}, dir_.filePath("odd#dir?x/h#1.db"));
    // Read as a URI, the path would be cut at "#" or "?" and SQLite could create a file under the
    // shortened name. Comparing the folder listing before and after would show it.
    const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_EQ(wishlist::host_wanted(odd).size(), 1u);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_TRUE(wishlist::host_wanted(dir_.filePath("missing.db")).empty());
    // SQLite creates a missing database by default, so this check catches an open that isn't
    // read-only.
    EXPECT_FALSE(QFile::exists(dir_.filePath("missing.db")));

    // No table, or a lock held past the 2-second wait: empty.
    QFile junk(dir_.filePath("junk.db"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a database at all, not even close");
    junk.close();
    EXPECT_TRUE(wishlist::host_wanted(junk.fileName()).empty());
    const QString path = host_db({{"A", "B", 1, nullptr, 0}});
    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &locker), SQLITE_OK);
    // The exclusive transaction stays open across the call below, so the reader can't get its lock
    // until the ROLLBACK.
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE; UPDATE wanted SET asked=2", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(wishlist::host_wanted().empty());
    // Four seconds leaves slack above the 2-second wait for a slow machine, yet still catches a
    // reader that waits much longer or waits twice over.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(locker);
}

TEST_F(Wishlist, HostSyncKeepsOneItemPerSongAndRespectsRemovals) {
    wishlist::add("Ben Ost", "Halo", "trends", "trending the week of Mar 05");
    host_db({{"Ben Ost", "Halo", 2, nullptr, 0},
             {"Mara Quillon", "Harbor", 1, nullptr, 0},
             {"mara quillon", "HARBOR", 1, "2024-01-02", 0}});
    // Counts new items, not requests: Halo was already listed, and the two Harbor rows share one
    // key, so three rows add one item.
    EXPECT_EQ(wishlist::sync_host(), 1);
    auto items = wishlist::load();
    ASSERT_EQ(items.size(), 2u);
    // The host's request joins the "trends" source already there; neither replaces the other.
    EXPECT_EQ(items[0]["sources"].size(), 2u);
    EXPECT_EQ(items[0]["asked"], 2);
    // The later request (no date sorts last) updates the item the first one added.
    EXPECT_EQ(items[1]["artist"], "mara quillon");
    EXPECT_EQ(items[1]["sources"]["host"], "asked for once");

    // Removed: stays hidden while the count stays; shows again when it rises.
    wishlist::remove(QString::fromStdString(items[1]["key"].get<std::string>()));
    EXPECT_EQ(wishlist::sync_host(), 0);
    EXPECT_FALSE(wishlist::contains("Mara Quillon", "Harbor"));
    host_db({{"Ben Ost", "Halo", 1, nullptr, 0}, {"Mara Quillon", "Harbor", 4, nullptr, 0}});
    // Harbor rises from 1 to 4, above the count it was removed at, so it shows again. The result
    // is still 0, because the hidden item was in the list all along.
    EXPECT_EQ(wishlist::sync_host(), 0);
    EXPECT_TRUE(wishlist::contains("Mara Quillon", "Harbor"));
    items = wishlist::load();
    EXPECT_EQ(items[0]["asked"], 1);  // a visible count follows the host down
    EXPECT_EQ(items[1]["asked"], 4);

    // Without the host program the list is still written.
    QFile::remove(dir_.filePath("VelmoraHost/velmorahost.db"));
    QFile::remove(wishlist::PATH());
    EXPECT_EQ(wishlist::sync_host(), 0);
    // With neither a host database nor a list file, the sync still leaves a valid, empty JSON
    // array behind.
    EXPECT_EQ(file_bytes(), "[]");
}

// Adds, removes and host merges on several threads at once: each is one read-modify-write, so
// none loses another's change, and a song removed while a merge runs stays removed.
TEST_F(Wishlist, ChangesOnSeveralThreadsAreAllKept) {
    host_db({{"Host Artist", "Asked Song", 2, nullptr, 0}});
    for (int i = 0; i < 20; ++i) wishlist::add("Gone", QStringLiteral("Old %1").arg(i));
    // The threads spin on this flag until all three exist, so their changes overlap instead of
    // running one after another.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 20; ++i) wishlist::add("Kept", QStringLiteral("New %1").arg(i));
    });
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 20; ++i)
            wishlist::remove(wishlist::key("Gone", QStringLiteral("Old %1").arg(i)));
    });
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 20; ++i) {
            int added = -1;
            wishlist::merge_host(&added);
        }
    });
    go = true;
    // The threads hold references to locals of this test, so they have to end before it returns,
    // and the list is settled before it is counted.
    for (auto& t : threads) t.join();
    const auto items = wishlist::load();
    QStringList titles;
    for (const Json& item : items)
        titles << QString::fromStdString(item["title"].get<std::string>());
    // The 20 kept songs plus the one host song make 21; all 20 old ones are gone. A lost add would
    // lower the number, and a removed song written back by a merge would raise it.
    EXPECT_EQ(items.size(), 21u) << titles.join(", ").toStdString();
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(wishlist::contains("Kept", QStringLiteral("New %1").arg(i))) << i;
        EXPECT_FALSE(wishlist::contains("Gone", QStringLiteral("Old %1").arg(i))) << i;
    }
    EXPECT_TRUE(wishlist::contains("Host Artist", "Asked Song"));
}

TEST_F(Wishlist, HostMergeGivesTheListAndCountEvenWhenTheWriteFails) {
    wishlist::add("Ben Ost", "Halo");
    host_db({{"Mara Quillon", "Harbor", 1, nullptr, 0}, {"Ben Ost", "Halo", 3, nullptr, 0}});
    int added = -1;
    auto items = wishlist::merge_host(&added);
    EXPECT_EQ(added, 1);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(wishlist::load().size(), 2u);
    // Halo keeps its first place and takes the host's count; being listed already, it isn't part
    // of the one added.
    EXPECT_EQ(items[0]["asked"], 3);

    // The write refused: the merged list still comes back with its count, the file keeps its own.
    host_db({{"New One", "Fresh", 1, nullptr, 0}});
    const QByteArray before = file_bytes();
    fsops::inject(fsops::Op::Write, QStringLiteral("wishlist"), ENOSPC);
    items = wishlist::merge_host(&added);
    fsops::clear_faults();
    EXPECT_EQ(added, 1);
    // The host now holds just the new song, yet Halo and Harbor stay: a song that leaves the host
    // database isn't dropped from the list by a merge.
    EXPECT_EQ(items.size(), 3u);
    EXPECT_EQ(file_bytes(), before);
}

TEST_F(Wishlist, CheckMarksRowsPicksAFileAndSorts) {
    testsupport::FakeIndex index;
    // The index is filled under the real song key, while the items below carry made-up keys "a" to
    // "e". A match therefore shows that check works the key out from artist and title and doesn't
    // use the stored one.
    index.add(wishlist::key("Ben Ost", "Halo"),
              {"/l/halo.mp3", "/l/long/halo.zip", "/l/halo.zip", "/l/halo.mkv", "/l/h.cdg"});
    const wishlist::Items items = {
        Json{{"key", "a"},
             {"artist", "Zed"},
             {"title", "Nope"},
             {"added", "2024-01-03"},
             {"sources", {{"me", ""}}}},
        Json{{"key", "b"},
             {"artist", "Ben Ost"},
             {"title", "Halo"},
             {"added", "2024-01-02"},
             {"sources", {{"me", ""}}}},
        Json{{"key", "c"},
             {"artist", "Y"},
             {"title", "Saved"},
             {"added", "2024-01-09"},
             {"sources", {{"trends", "x"}}}},
        Json{{"key", "d"},
             {"artist", "H"},
             {"title", "Asked"},
             {"asked", 3},
             {"sources", {{"host", "x"}}}},
        Json{{"key", "e"}, {"title", "Hidden"}, {"hidden", true}},
    };
    const auto rows = wishlist::check(&index, items);
    // Five items give four rows, because the hidden one is left out.
    ASSERT_EQ(rows.size(), 4u);
    // The order isn't by date alone: "d" has no added date and still leads, and "b" from
    // 2024-01-02 stands before "a" from 2024-01-03.
    EXPECT_EQ(rows[0]["key"], "d");
    EXPECT_EQ(rows[1]["key"], "c");
    EXPECT_EQ(rows[2]["key"], "b");
    EXPECT_EQ(rows[2]["owned"], true);
    // With several files under one key, the video is picked over the mp3, the zips and the cdg,
    // although it is neither first nor last in the list.
    EXPECT_EQ(rows[2]["path"], "/l/halo.mkv");
    EXPECT_EQ(rows[3]["owned"], false);
    // A song that isn't owned has no "path" field at all, so callers have to test for it before
    // reading it.
    EXPECT_FALSE(rows[3].contains("path"));
    // A null index is allowed and means that nothing is known to be owned; the rows still come
    // back.
    for (const auto& row : wishlist::check(nullptr, items)) EXPECT_EQ(row["owned"], false);
}

}  // namespace
