/*
 * Checks how plays are recorded, read from several sources and merged into one history per file.
 * Paths are reduced to a normalised key, and wherever two entries share a key their counts are
 * added and the later time is kept. The sources are the library's own plays table, the host
 * program's database found through APPDATA, and DJ databases in XML. Most tests write small
 * sources into a temporary folder and compare the resulting plays::History or single records.
 * Faulty input is a main theme: a source that cannot be read must cost only its own records, never
 * the others.
 */
#include "core/library/plays.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "core/library/db.h"
#include "core/library/schema.h"
#include "support/history_db.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"
#include "support/test_library.h"

namespace {

using testsupport::make_history;
using testsupport::TempDir;
using testsupport::TestLibrary;
constexpr auto W = paths::Style::Windows;

// Seconds since the epoch as a double, the unit in which plays are stamped, so results can be
// compared directly with stored times.
double now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Points APPDATA at a temporary folder for as long as the object lives, so the host lookup finds
// the test's database and not one on the machine. The constructor makes the folder only; until a
// test writes the file, there is no host database.
class AppData {
public:
    AppData() { QDir().mkpath(dir_.file("VelmoraHost")); }
    QString db() const { return dir_.file("VelmoraHost/velmorahost.db"); }

private:
    // Must stay declared before appdata_, whose initialiser reads its path; members are built in
    // declaration order.
    TempDir dir_;
    testsupport::ScopedEnv appdata_{"APPDATA", dir_.path().toUtf8()};
};

TEST(PlaysKey, NormalisesAndFoldsAsTheHostDoes) {
    // Slashes are turned, the doubled one collapses, "Pop/.." cancels out and case is folded.
    EXPECT_EQ(plays::key("D:/Karaoke//Pop/../Rock/Song.MP3", W), "d:\\karaoke\\rock\\song.mp3");
    EXPECT_EQ(plays::key("", W), ".");
    // The two leading backslashes of a network path survive, while the "." step and the trailing
    // separator go.
    EXPECT_EQ(plays::key("\\\\NAS\\Music\\.\\a.mp3\\", W), "\\\\nas\\music\\a.mp3");
}

TEST(PlaysRecord, CountsEachPlayOfAPath) {
    TestLibrary lib;
    // An empty path is ignored: the query below finds two rows and neither has an empty path.
    plays::record(lib.con(), "");
    const double before = now();
    plays::record(lib.con(), "/songs/A.mp3");
    plays::record(lib.con(), "/songs/A.mp3");
    plays::record(lib.con(), "/songs//A.mp3");  // stored as given
    EXPECT_FALSE(lib.con().in_transaction());
    db::Statement st = lib.con().prepare("SELECT path, count, last FROM plays ORDER BY path");
    ASSERT_TRUE(st.step());
    // This row sorts first because '/' comes before 'A' in byte order.
    EXPECT_EQ(st.text(0), "/songs//A.mp3");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "/songs/A.mp3");
    EXPECT_EQ(st.int64(1), 2);
    EXPECT_GE(st.real(2), before);
    EXPECT_FALSE(st.step());
    // The two rows name one file: their plays are added, the later time kept.
    const plays::History h = plays::library(lib.con());
    ASSERT_EQ(h.size(), 1u);
    // Looked up by a third spelling. The rows hold 1 and 2 plays, and all spellings reduce to one
    // key, so the answer is 3.
    EXPECT_EQ(plays::lookup(h, "/songs/./A.mp3")->times, 3);
}

TEST(PlaysRecord, ADatabaseErrorLosesThePlayQuietly) {
    TempDir dir;
    const QString path = dir.file("ro.db");
    {
        // The table is made through a writable connection first, so that the record call fails on
        // the write itself and not on a missing table.
        db::Connection make(path);
        make.exec(schema::PLAYS_TABLE);
    }
    db::Connection ro(path, true);
    EXPECT_NO_THROW(plays::record(ro, "/a.mp3"));
    // A failed write must not leave a transaction open, or later work on this connection would run
    // inside it.
    EXPECT_FALSE(ro.in_transaction());
}

TEST(PlaysHistory, MergesTheSourcesAndNamesThem) {
    TestLibrary lib;
    {
        db::Connection& con = lib.con();
        con.prepare("INSERT INTO plays VALUES ('/k/a.mp3', 3, 1000.0), ('/k/bad.mp3', -4, 5.0)")
            .run();
        con.commit();
    }
    {
        // Lasts to the end of this block, so the first check sees the library as the only source,
        // and a source without records gets no label.
        const testsupport::ScopedEnv no_appdata("APPDATA", std::nullopt);
        const auto [hist, labels] = plays::history(lib.con());
        EXPECT_EQ(labels, QStringList{"Library player"});
        EXPECT_EQ(hist.size(), 1u);  // a negative count is no record
    }
    AppData host;
    const QString day = QDate(2024, 3, 9).toString(Qt::ISODate);
    // The rows cover the accepted and refused time texts. "2024-03-09 21:47:12" counts to the
    // minute, the form with "T" counts by its date only, and an empty text, words or 30 February
    // give no record at all.
    make_history(host.db(), {{"/k/a.mp3", "2024-03-09 21:47:12"},
                             {"/k/a.mp3", "2024-03-01 10:00"},
                             {"/k/b.mp3", "2024-03-09T21:47:12"},
                             {"/k/c.mp3", ""},
                             {"/k/d.mp3", "last tuesday"},
                             {"/k/e.mp3", "2024-02-30 10:00"}});
    const auto [hist, labels] = plays::history(lib.con());
    EXPECT_EQ(labels, (QStringList{"Library player", "Velmora Host"}));
    // 21:47 without the 12 seconds, in local time.
    const double sung_a =
        static_cast<double>(QDateTime(QDate(2024, 3, 9), QTime(21, 47)).toSecsSinceEpoch());
    const double sung_b =
        static_cast<double>(QDateTime(QDate(2024, 3, 9), QTime(0, 0)).toSecsSinceEpoch());
    // The library gives 3 plays and the host rows 2, so 5. The host's time is later than the
    // library's 1000.0 and therefore stays.
    EXPECT_EQ(plays::lookup(hist, "/k/a.mp3"), (plays::Record{sung_a, 5}));
    EXPECT_EQ(plays::lookup(hist, "/k/b.mp3"), (plays::Record{sung_b, 1}));
    for (const char* skipped : {"/k/c.mp3", "/k/d.mp3", "/k/e.mp3", "/k/none.mp3"})
        EXPECT_FALSE(plays::lookup(hist, skipped)) << skipped;
}

TEST(PlaysHistory, AnUnreadableHostDatabaseGivesNoRecords) {
    AppData host;
    TestLibrary lib;
    EXPECT_TRUE(plays::host().empty());  // no database
    QFile f(host.db());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Bytes that do not start with the SQLite header, so the file exists but cannot be read as a
    // database.
    f.write(QByteArray(8192, '\x07'));
    f.close();
    EXPECT_TRUE(plays::host().empty());  // not a database
    QFile::remove(host.db());
    make_history(host.db(), {{"/k/a.mp3", "2024-03-09 21:47"}});
    db::Connection writer(host.db());
    // An exclusive lock keeps other connections from reading. The history then comes back without
    // the host's records, and the time limit below makes sure that the wait for the lock ends.
    writer.exec("BEGIN EXCLUSIVE");  // the host program holds it longer than we wait
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(plays::history(lib.con()).second.isEmpty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    writer.exec("ROLLBACK");
    // The same file is readable once the lock is released, so the earlier empty result was not
    // remembered.
    EXPECT_EQ(plays::host().size(), 1u);
}

TEST(PlaysYearsAgo, UsesJulianYears) {
    // A Julian year has 365.25 days of 86400 seconds, 31557600 in all; twice that is 63115200. The
    // tolerance of 5 seconds covers the time between the two clock reads.
    EXPECT_NEAR(now() - plays::years_ago(2), 63115200.0, 5.0);
    EXPECT_NEAR(now() - plays::years_ago(0.5), 15778800.0, 5.0);
}

// ---- DJ databases ----------------------------------------------------------------------------

TEST(PlaysVdj, FindsEachDatabaseOnce) {
    const std::set<QString> there = {
        "C:\\Users\\me\\Documents\\VirtualDJ\\database.xml",
        "C:\\Users\\me\\AppData\\Local\\VirtualDJ\\database.xml",
        "E:\\VirtualDJ\\database.xml",
        "\\\\nas\\music\\VirtualDJ\\database.xml",
        "C:\\VirtualDJ\\database.xml",
    };
    // Stands in for the file system, so Windows paths can be tested on any platform.
    const auto exists = [&](const QString& p) { return there.count(p) > 0; };
    // The three folders on E: lead to one database despite the different case of the drive letter.
    // A network folder is searched at its share, a relative folder gives nothing, and F: is
    // dropped because no file exists there. Those under the home folder come first, then the
    // drives in the order given.
    EXPECT_EQ(plays::vdj_databases({"E:\\Karaoke", "e:\\Other", "E:\\Videos\\Old", "Relative\\x",
                                    "\\\\nas\\music\\Karaoke", "C:\\Songs", "F:\\Empty"},
                                   W, "C:\\Users\\me", exists),
              (QStringList{"C:\\Users\\me\\Documents\\VirtualDJ\\database.xml",
                           "C:\\Users\\me\\AppData\\Local\\VirtualDJ\\database.xml",
                           "E:\\VirtualDJ\\database.xml", "\\\\nas\\music\\VirtualDJ\\database.xml",
                           "C:\\VirtualDJ\\database.xml"}));
    EXPECT_TRUE(
        plays::vdj_databases({}, W, "C:\\Nobody", [](const QString&) { return false; }).isEmpty());
}

// Wraps song elements in a complete document, so that a fault in a test lies in the body the test
// passes.
QByteArray songs(const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VirtualDJ_Database Version=\"8\">\n" +
           body + "</VirtualDJ_Database>\n";
}

TEST(PlaysVdj, ReadsPlayCountsAndStopsAtTheFirstFault) {
    TempDir dir;
    // Both spellings of a.mp3 count, 3 + 2, since blanks and a plus sign are accepted in a number.
    // Entries with a zero or negative count, no usable time, no path or another element name are
    // passed over and reading goes on. "abc" is different: it ends the read, so b.mp3 before it is
    // kept and after.mp3 is not.
    const QString one = dir.write(
        "one.xml",
        songs(
            "<Song FilePath=\"D:\\K\\a.mp3\"><Tags Author=\"x\"/><Infos PlayCount=\"3\" "
            "LastPlay=\"100\"/></Song>\n"
            "<Song FilePath=\"d:/k/A.MP3\"><Infos PlayCount=\" +2 \" LastPlay=\"300.5\"/></Song>\n"
            "<Song FilePath=\"D:\\K\\zero.mp3\"><Infos PlayCount=\"0\" LastPlay=\"100\"/></Song>\n"
            "<Song FilePath=\"D:\\K\\nolast.mp3\"><Infos PlayCount=\"4\"/></Song>\n"
            "<Song FilePath=\"D:\\K\\noinfos.mp3\"><Tags/></Song>\n"
            "<Song FilePath=\"\"><Infos PlayCount=\"4\" LastPlay=\"9\"/></Song>\n"
            "<song FilePath=\"D:\\K\\lower.mp3\"><Infos PlayCount=\"4\" LastPlay=\"9\"/></song>\n"
            "<Other FilePath=\"D:\\K\\other.mp3\"><Infos PlayCount=\"4\" LastPlay=\"9\"/></Other>\n"
            "<Song FilePath=\"D:\\K\\neg.mp3\"><Infos PlayCount=\"-4\" LastPlay=\"9\"/></Song>\n"
            "<Song FilePath=\"D:\\K\\nan.mp3\"><Infos PlayCount=\"4\" LastPlay=\"nan\"/></Song>\n"
            "<Song FilePath=\"D:\\K\\inf.mp3\"><Infos PlayCount=\"4\" LastPlay=\"inf\"/></Song>\n"
            "<Song FilePath=\"D:\\K\\b.mp3\"><Infos PlayCount=\"1\" LastPlay=\"50\"/></Song>\n"
            "<Song FilePath=\"D:\\K\\c.mp3\"><Infos PlayCount=\"abc\" LastPlay=\"50\"/></Song>\n"
            "<Song FilePath=\"D:\\K\\after.mp3\"><Infos PlayCount=\"1\" "
            "LastPlay=\"50\"/></Song>\n"));
    // "3.0" is not taken as a whole number, so d.mp3 is missing from the result while the a.mp3
    // before it counts.
    const QString two = dir.write(
        "two.xml",
        songs(
            "<Song FilePath=\"D:\\K\\a.mp3\"><Infos PlayCount=\"2\" LastPlay=\"200\"/></Song>\n"
            "<Song FilePath=\"D:\\K\\d.mp3\"><Infos PlayCount=\"3.0\" LastPlay=\"50\"/></Song>\n"));
    // The cut at 200 bytes falls inside the second song: the header takes 72 bytes and the first
    // song another 72. So e.mp3 is complete and f.mp3 is lost.
    const QString cut = dir.write(
        "cut.xml",
        songs("<Song FilePath=\"D:\\K\\e.mp3\"><Infos PlayCount=\"7\" LastPlay=\"70\"/></Song>\n"
              "<Song FilePath=\"D:\\K\\f.mp3\"><Infos PlayCount=\"7\" LastPlay=\"70\"/></Song>\n")
            .left(200));
    const QString broken = dir.write("broken.xml", "<a><b></a>");
    // A second name for two.xml. Reading it again would raise a.mp3 from 7 plays to 9.
    QFile::link(two, dir.file("link.xml"));
    const plays::History h =
        plays::read_vdj({one, broken, dir.file("missing.xml"), two, dir.file("link.xml"), cut}, W);
    // a.mp3 has 3 + 2 from the first file and 2 from the second, with 300.5 as the latest time.
    // Comparing the whole map also catches entries that should have been skipped.
    const plays::History want = {
        {"d:\\k\\a.mp3", {300.5, 7}},
        {"d:\\k\\b.mp3", {50, 1}},
        {"d:\\k\\e.mp3", {70, 7}},
    };
    EXPECT_EQ(h, want);
}

// A song listed twice, once at the largest count a 64-bit number holds, stays at that count
// instead of wrapping round to a negative times-sung.
TEST(PlaysVdj, CountsAtTheLimitAddUpToTheLimit) {
    TempDir dir;
    const QString one = dir.write(
        "one.xml",
        songs(
            "<Song FilePath=\"D:\\K\\a.mp3\"><Infos PlayCount=\"9223372036854775807\" "
            "LastPlay=\"100\"/></Song>\n"
            "<Song FilePath=\"D:\\K\\a.mp3\"><Infos PlayCount=\"5\" LastPlay=\"200\"/></Song>\n"));
    const plays::History h = plays::read_vdj({one, one}, W);
    // The maximum plus 5 stays at the maximum, and the later time, 200, is still taken over.
    EXPECT_EQ(h.at("d:\\k\\a.mp3"), (plays::Record{200, std::numeric_limits<std::int64_t>::max()}));
}

TEST(PlaysVdj, ReadsALargeDatabaseAsAStream) {
    TempDir dir;
    QFile f(dir.file("big.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<VirtualDJ_Database>\n");
    // 2000 bytes in each of 20000 songs make about 40 MB, nearly all of it in an attribute the
    // history does not need.
    const QByteArray filler(2000, 'x');
    for (int i = 0; i < 20000; ++i)
        f.write("<Song FilePath=\"D:\\K\\" + QByteArray::number(i % 1000) +
                ".mp3\"><Tags Comment=\"" + filler + "\"/><Infos PlayCount=\"1\" LastPlay=\"" +
                QByteArray::number(i) + "\"/></Song>\n");
    f.write("</VirtualDJ_Database>\n");
    f.close();
    const plays::History h = plays::read_vdj({f.fileName()}, W);
    ASSERT_EQ(h.size(), 1000u);
    // Song 7 is written at i = 7, 1007 and so on up to 19007, which is 20 times with one play
    // each; the last i is the latest time.
    EXPECT_EQ(h.at("d:\\k\\7.mp3"), (plays::Record{19007, 20}));
}

// A tag larger than any real one ends the read of that database, keeping what came before it,
// before the reader holds much more of it; the next database is read as usual.
TEST(PlaysVdj, AGiantValueEndsTheReadOfItsDatabase) {
    TempDir dir;
    const QByteArray song_a =
        "<Song FilePath=\"D:\\K\\a.mp3\"><Infos PlayCount=\"1\" LastPlay=\"10\"/></Song>\n";
    const QByteArray song_b =
        "<Song FilePath=\"D:\\K\\b.mp3\"><Infos PlayCount=\"2\" LastPlay=\"20\"/></Song>\n";
    QFile giant(dir.file("giant.xml"));
    ASSERT_TRUE(giant.open(QIODevice::WriteOnly));
    giant.write("<VirtualDJ_Database>\n" + song_a + "<Song FilePath=\"D:\\K\\");
    const QByteArray filler(1 << 20, 'x');
    // Writes 6 MiB into a single FilePath value. The document is otherwise well formed, so it is
    // the size alone that ends the read.
    for (int i = 0; i < 6; ++i) giant.write(filler);
    giant.write(".mp3\"><Infos PlayCount=\"5\" LastPlay=\"50\"/></Song>\n" + song_b +
                "</VirtualDJ_Database>\n");
    giant.close();
    const QString other = dir.write(
        "other.xml",
        songs("<Song FilePath=\"D:\\K\\c.mp3\"><Infos PlayCount=\"3\" LastPlay=\"30\"/></Song>\n"));
    const plays::History h = plays::read_vdj({giant.fileName(), other}, W);
    // b.mp3 follows the giant value and is therefore absent, while c.mp3 from the second database
    // is there.
    const plays::History want = {
        {"d:\\k\\a.mp3", {10, 1}},
        {"d:\\k\\c.mp3", {30, 3}},
    };
    EXPECT_EQ(h, want);
}

}  // namespace
