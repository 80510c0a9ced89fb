#include "core/moves/pairs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "core/base/fsops.h"
#include "core/base/zipfile.h"
#include "file_ops_fixture.h"
#include "support/raw_zip.h"
#include "support/zip_helpers.h"

namespace {

using testsupport::FileOpsTest;

class PairsTest : public FileOpsTest {
protected:
    QStringList files() const { return QDir(root_).entryList(QDir::Files, QDir::Name); }
    QString raw(const QString& name, const std::vector<testsupport::RawMember>& members) {
        return put(name, testsupport::raw_zip(members));
    }
};

TEST_F(PairsTest, FindSortsTheLibraryIntoHalvesPairsAndZips) {
    auto row = [&](const char* rel, const char* status = "ok") {
        index(lib(QString::fromLatin1(rel)), {}, {}, QString::fromLatin1(status));
    };
    row("A/Song.mp3");
    row("A/Song.cdg");
    row("A/LOUD.MP3");
    row("A/loud.cdg");
    row("A/Lone.mp3");   // no CD+G, in a folder that has some
    row("A/Lone.flac");  // not the MP3 the check is about
    row("B/Three.mp3");
    row("B/Three.flac");
    row("B/Three.cdg");
    row("B/Vid.m4a");
    row("B/Vid.cdg");  // an M4A is no pair's music
    row("B/Zipped.cdg");
    row("B/Zipped.zip");
    row("B/Broken.mp3", "broken");
    row("B/Broken.cdg");
    row("B/BadCdg.wav");
    row("B/BadCdg.cdg", "broken");  // a broken CD+G still completes its pair
    row("B/Dead.zip", "broken");
    row("C/Alone.mp3");  // a folder without CD+G files: not listed
    const pairs::Found found = pairs::find(con());
    EXPECT_EQ(found.no_cdg, QStringList{lib(QStringLiteral("A/Lone.mp3"))});
    EXPECT_EQ(found.no_mp3,
              (QStringList{lib(QStringLiteral("B/Broken.cdg")), lib(QStringLiteral("B/Vid.cdg")),
                           lib(QStringLiteral("B/Zipped.cdg"))}));
    const std::vector<std::pair<QString, QString>> loose = {
        {lib(QStringLiteral("A/LOUD.MP3")), lib(QStringLiteral("A/loud.cdg"))},
        {lib(QStringLiteral("A/Song.mp3")), lib(QStringLiteral("A/Song.cdg"))},
        {lib(QStringLiteral("B/BadCdg.wav")), lib(QStringLiteral("B/BadCdg.cdg"))},
        {lib(QStringLiteral("B/Three.mp3")), lib(QStringLiteral("B/Three.cdg"))}};
    EXPECT_EQ(found.loose, loose);
    EXPECT_EQ(found.zips, QStringList{lib(QStringLiteral("B/Zipped.zip"))});
}

TEST_F(PairsTest, ZipPairWritesAVerifiedZipBesideThePairUnderAFreeName) {
    const QString mp3 = put(QStringLiteral("Song.MP3"), QByteArray(5000, 'm'));
    const QString cdg = put(QStringLiteral("Song.cdg"), QByteArray(2400, 'c'));
    put(QStringLiteral("Song.zip"), "someone's zip");
    // A file older than any zip date can hold.
    {
        QFile f(mp3);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::fromSecsSinceEpoch(86400), QFileDevice::FileModificationTime);
    }
    const QString zip = pairs::zip_pair(mp3, cdg);
    EXPECT_EQ(zip, lib(QStringLiteral("Song (2).zip")));
    EXPECT_EQ(testsupport::member_names(zip),
              (QStringList{QStringLiteral("Song (2).mp3"), QStringLiteral("Song (2).cdg")}));
    zipfile::Reader reader(zip);
    EXPECT_EQ(reader.members()[0].method, 0);
    EXPECT_EQ(reader.members()[1].method, 8);
    EXPECT_EQ(testsupport::member_bytes(zip, QStringLiteral("Song (2).mp3")),
              QByteArray(5000, 'm'));
    // The member's DOS date (local header bytes 12-13): year 1980, never a wrapped value.
    const QByteArray bytes = read(zip);
    const int date = int(std::uint8_t(bytes[12])) | (int(std::uint8_t(bytes[13])) << 8);
    EXPECT_EQ((date >> 9) + 1980, 1980);
    EXPECT_EQ(read(lib(QStringLiteral("Song.zip"))), QByteArray("someone's zip"));
    EXPECT_TRUE(there(mp3) && there(cdg));
    EXPECT_EQ(files().filter(QStringLiteral(".part")).size(), 0);
}

TEST_F(PairsTest, ZipPairWithAPartnerGoneFailsAndLeavesNoPartFile) {
    const QString mp3 = put(QStringLiteral("Song.mp3"));
    EXPECT_ANY_THROW(pairs::zip_pair(mp3, lib(QStringLiteral("Song.cdg"))));
    EXPECT_EQ(files(), QStringList{QStringLiteral("Song.mp3")});
}

TEST_F(PairsTest, UnzipPlacesThePairBesideTheZipUnderOneFreeName) {
    const QString zip =
        raw(QStringLiteral("Song.zip"), {{"Tracks/", ""},
                                         {"Tracks/Track 01.MP3", "music"},
                                         {"../../Track 01.CDG", "lyrics", false, true},
                                         {"readme.txt", "hello"}});
    EXPECT_EQ(pairs::unzip(zip),
              (QStringList{lib(QStringLiteral("Song.mp3")), lib(QStringLiteral("Song.cdg"))}));
    EXPECT_EQ(read(lib(QStringLiteral("Song.cdg"))), QByteArray("lyrics"));
    // A second unpack never overwrites: both files take the next free name together.
    EXPECT_EQ(pairs::unzip(zip), (QStringList{lib(QStringLiteral("Song (2).mp3")),
                                              lib(QStringLiteral("Song (2).cdg"))}));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("Song (2).cdg"), QStringLiteral("Song (2).mp3"),
                                    QStringLiteral("Song.cdg"), QStringLiteral("Song.mp3"),
                                    QStringLiteral("Song.zip")}));
    EXPECT_FALSE(there(tmp_.file(QStringLiteral("Track 01.CDG"))));
}

// A new zip or an unpacked song reaches the disk before it takes its name: a drive that fails
// the flush fails the step, and nothing half-written is left under a song's name or beside it.
TEST_F(PairsTest, NewFilesReachTheDiskBeforeTheyTakeTheirName) {
    const QString mp3 = put(QStringLiteral("Song.mp3"), QByteArray(5000, 'm'));
    const QString cdg = put(QStringLiteral("Song.cdg"), QByteArray(2400, 'c'));
    fsops::inject(fsops::Op::Flush, QStringLiteral("Song.zip"), EIO, 1);
    EXPECT_THROW(pairs::zip_pair(mp3, cdg), fsops::Error);
    EXPECT_EQ(files(), (QStringList{QStringLiteral("Song.cdg"), QStringLiteral("Song.mp3")}));

    const QString zip = raw(QStringLiteral("Other.zip"), {{"a.mp3", "music"}, {"a.cdg", "lyrics"}});
    fsops::inject(fsops::Op::Flush, QStringLiteral("Other.cdg"), EIO, 1);
    EXPECT_THROW(pairs::unzip(zip), fsops::Error);
    EXPECT_EQ(files().filter(QStringLiteral(".part")), QStringList());
    EXPECT_FALSE(there(lib(QStringLiteral("Other.cdg"))));
}

TEST_F(PairsTest, UnzipRefusesWhatIsNotAPairAndStopsAMemberThatRunsLong) {
    for (const char* second : {"b.txt", "b.m4a"}) {
        const QString zip =
            raw(QStringLiteral("x.zip"), {{"a.cdg", "lyrics"}, {QByteArray(second), "other"}});
        try {
            pairs::unzip(zip);
            FAIL() << "not a pair was unpacked";
        } catch (const pairs::IoError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("this zip isn't a music + CDG pair"));
        }
        EXPECT_EQ(files(), QStringList{QStringLiteral("x.zip")});
    }
    testsupport::RawMember lying{"a.mp3", QByteArray(100000, 'z')};
    lying.claimed_size = 10;
    const QString zip = raw(QStringLiteral("y.zip"), {lying, {"a.cdg", "lyrics"}});
    try {
        pairs::unzip(zip);
        FAIL() << "a member larger than recorded was unpacked";
    } catch (const pairs::IoError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("a file didn't come out whole"));
    } catch (const zipfile::Error&) {
        // The reader may refuse the member's sizes itself; either way nothing stays.
    }
    EXPECT_EQ(files(), (QStringList{QStringLiteral("x.zip"), QStringLiteral("y.zip")}));
}

}  // namespace
