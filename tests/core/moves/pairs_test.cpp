#include "core/moves/pairs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/base/zipfile.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "file_ops_fixture.h"
#include "support/child_main.h"
#include "support/index_disk.h"
#include "support/raw_zip.h"
#include "support/small_drive.h"
#include "support/zip_helpers.h"

namespace {

using testsupport::FileOpsTest;

class PairsTest : public FileOpsTest {
protected:
    void SetUp() override {
        FileOpsTest::SetUp();
        settings_["library_folders"] = config::Json::array({root_.toStdString()});
        batch_ = journal::start_batch(con(), QStringLiteral("quarantine"), QStringLiteral("test"));
    }
    pairs::Fixes& fixes() {
        if (!fixes_) fixes_ = std::make_unique<pairs::Fixes>(con(), settings_, batch_);
        return *fixes_;
    }
    QStringList files() const { return QDir(root_).entryList(QDir::Files, QDir::Name); }
    QString quarantined(const QString& rel) const {
        return root_ + QStringLiteral(" - Quarantine/") + rel;
    }
    // The names of the files lying in Quarantine, sorted.
    QStringList quarantine_files() const {
        QStringList out;
        for (QDirIterator it(root_ + QStringLiteral(" - Quarantine"), QDir::Files | QDir::Hidden,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            out << paths::name(it.next());
        out.sort();
        return out;
    }
    config::Json settings_ = config::DEFAULTS();
    QString batch_;
    std::unique_ptr<pairs::Fixes> fixes_;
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
    // A CD+G whose music is beside it, marked broken, is told apart from one with none.
    EXPECT_EQ(found.music_broken, QStringList{lib(QStringLiteral("B/Broken.cdg"))});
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
    const QString zip = fixes().zip_pair(mp3, cdg, root_);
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
    // The pair went aside; the new zip is indexed.
    EXPECT_EQ(files(), (QStringList{QStringLiteral("Song (2).zip"), QStringLiteral("Song.zip")}));
    EXPECT_EQ(read(quarantined(QStringLiteral("Song.MP3"))), QByteArray(5000, 'm'));
    EXPECT_TRUE(there(quarantined(QStringLiteral("Song.cdg"))));
    EXPECT_EQ(indexed(), QStringList{zip});
    EXPECT_EQ(quarantine_files(),
              (QStringList{QStringLiteral("Song.MP3"), QStringLiteral("Song.cdg")}));
}

TEST_F(PairsTest, ZipPairWithAPartnerGoneFailsAndLeavesNoFileMade) {
    const QString mp3 = put(QStringLiteral("Song.mp3"));
    EXPECT_THROW(fixes().zip_pair(mp3, lib(QStringLiteral("Song.cdg")), root_), pairs::IoError);
    EXPECT_EQ(files(), QStringList{QStringLiteral("Song.mp3")});
    EXPECT_EQ(quarantine_files(), QStringList());
}

TEST_F(PairsTest, UnzipPlacesThePairBesideTheZipUnderOneFreeName) {
    const QString zip =
        raw(QStringLiteral("Song.zip"), {{"Tracks/", ""},
                                         {"Tracks/Track 01.MP3", "music"},
                                         {"../../Track 01.CDG", "lyrics", false, true},
                                         {"readme.txt", "hello"}});
    put(QStringLiteral("Song.cdg"), "someone's lyrics");
    EXPECT_EQ(fixes().unzip(zip, root_), (QStringList{lib(QStringLiteral("Song (2).mp3")),
                                                      lib(QStringLiteral("Song (2).cdg"))}));
    EXPECT_EQ(read(lib(QStringLiteral("Song (2).cdg"))), QByteArray("lyrics"));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("Song (2).cdg"), QStringLiteral("Song (2).mp3"),
                                    QStringLiteral("Song.cdg")}));
    EXPECT_EQ(quarantine_files(), QStringList{QStringLiteral("Song.zip")});
    EXPECT_FALSE(there(tmp_.file(QStringLiteral("Track 01.CDG"))));
}

// A new zip or an unpacked song reaches the disk before it takes its name: a drive that fails
// the flush fails the step, and nothing half-written is left under a song's name or beside it.
TEST_F(PairsTest, NewFilesReachTheDiskBeforeTheyTakeTheirName) {
    const QString mp3 = put(QStringLiteral("Song.mp3"), QByteArray(5000, 'm'));
    const QString cdg = put(QStringLiteral("Song.cdg"), QByteArray(2400, 'c'));
    fsops::inject(fsops::Op::Flush, QStringLiteral("Song.zip"), EIO, 1);
    EXPECT_THROW(fixes().zip_pair(mp3, cdg, root_), pairs::IoError);
    EXPECT_EQ(files(), (QStringList{QStringLiteral("Song.cdg"), QStringLiteral("Song.mp3")}));

    const QString zip = raw(QStringLiteral("Other.zip"), {{"a.mp3", "music"}, {"a.cdg", "lyrics"}});
    fsops::inject(fsops::Op::Flush, QStringLiteral("Other.cdg"), EIO, 1);
    EXPECT_THROW(fixes().unzip(zip, root_), pairs::IoError);
    EXPECT_EQ(files(), (QStringList{QStringLiteral("Other.zip"), QStringLiteral("Song.cdg"),
                                    QStringLiteral("Song.mp3")}));
    EXPECT_EQ(quarantine_files(), QStringList());
    EXPECT_EQ(
        scalar(QStringLiteral("SELECT COUNT(*) FROM journal_records WHERE k LIKE 'making:%'")), 0);
}

// A move that cannot be made takes the whole item back: never both the zip and the pair, never
// half a pair, in the library.
TEST_F(PairsTest, AMoveRefusedTakesTheItemBack) {
    const QString mp3 = put(QStringLiteral("Song.mp3"), QByteArray(5000, 'm'));
    const QString cdg = put(QStringLiteral("Song.cdg"), QByteArray(2400, 'c'));
    index(mp3);
    index(cdg);
    fsops::inject(fsops::Op::Rename, QStringLiteral("Song.cdg"), EACCES);
    EXPECT_THROW(fixes().zip_pair(mp3, cdg, root_), pairs::IoError);
    EXPECT_EQ(files(), (QStringList{QStringLiteral("Song.cdg"), QStringLiteral("Song.mp3")}));
    EXPECT_EQ(quarantine_files(), QStringList());
    // The pair came home with its index rows, so the next search still lists it.
    EXPECT_EQ(indexed(), (QStringList{cdg, mp3}));
    fsops::clear_faults();

    const QString zip = raw(QStringLiteral("Other.zip"), {{"a.mp3", "music"}, {"a.cdg", "lyrics"}});
    // The second new file can't take its place: the first goes back out.
    fsops::inject(fsops::Op::Rename, lib(QStringLiteral("Other.cdg")), EACCES);
    EXPECT_THROW(fixes().unzip(zip, root_), pairs::IoError);
    EXPECT_EQ(files(), (QStringList{QStringLiteral("Other.zip"), QStringLiteral("Song.cdg"),
                                    QStringLiteral("Song.mp3")}));
    EXPECT_EQ(quarantine_files(), QStringList());
    EXPECT_EQ(quarantine::listing(con()).size(), 0u);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal_records WHERE k LIKE 'job:%'")),
              0);
}

TEST_F(PairsTest, UnzipRefusesWhatIsNotAPairAndStopsAMemberThatRunsLong) {
    for (const char* second : {"b.txt", "b.m4a"}) {
        const QString zip =
            raw(QStringLiteral("x.zip"), {{"a.cdg", "lyrics"}, {QByteArray(second), "other"}});
        try {
            fixes().unzip(zip, root_);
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
        fixes().unzip(zip, root_);
        FAIL() << "a member larger than recorded was unpacked";
    } catch (const pairs::IoError& e) {
        // The reader may refuse the member's sizes itself; either way nothing stays.
        EXPECT_TRUE(e.text() == QStringLiteral("a file didn't come out whole") ||
                    e.text().contains(QStringLiteral("y.zip")))
            << e.text().toStdString();
    }
    EXPECT_EQ(files(), (QStringList{QStringLiteral("x.zip"), QStringLiteral("y.zip")}));
    EXPECT_EQ(quarantine_files(), QStringList());
}

// A full library drive is said as such, naming the song's folder, whichever file ran out of room.
TEST_F(PairsTest, AFullDriveIsSaidAsSuch) {
    const QString mp3 = put(QStringLiteral("Song.mp3"), QByteArray(5000, 'm'));
    const QString cdg = put(QStringLiteral("Song.cdg"), QByteArray(2400, 'c'));
    const QString zip = raw(QStringLiteral("Other.zip"), {{"a.mp3", "music"}, {"a.cdg", "lyrics"}});
    const QString full =
        QStringLiteral("There isn't enough free space on the drive that holds \"%1\".").arg(root_);
    for (const int code : testsupport::drive_full_codes()) {
        fsops::inject(fsops::Op::Write, QStringLiteral("Song.zip"), code, 1);
        try {
            fixes().zip_pair(mp3, cdg, root_);
            ADD_FAILURE() << "zipped on a full drive";
        } catch (const pairs::IoError& e) {
            EXPECT_EQ(e.text(), full);
        }
        fsops::inject(fsops::Op::Write, QStringLiteral("Other.cdg"), code, 1);
        try {
            fixes().unzip(zip, root_);
            ADD_FAILURE() << "unzipped on a full drive";
        } catch (const pairs::IoError& e) {
            EXPECT_EQ(e.text(), full);
        }
    }
    EXPECT_EQ(files(), (QStringList{QStringLiteral("Other.zip"), QStringLiteral("Song.cdg"),
                                    QStringLiteral("Song.mp3")}));
    EXPECT_EQ(quarantine_files(), QStringList());
}

// The same on a real drive with 8 KB free: the write itself runs out of room.
TEST_F(PairsTest, AReallyFullDriveIsSaidAsSuch) {
    const QString mount = tmp_.file(QStringLiteral("small"));
    testsupport::SmallDrive drive(mount, 512);
    if (!drive.mounted()) GTEST_SKIP() << testsupport::SmallDrive::why_not();
    const QString small_root = mount + QStringLiteral("/Karaoke");
    QDir().mkpath(small_root);
    const QString zip = small_root + QStringLiteral("/Song.zip");
    {
        QFile f(zip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(testsupport::raw_zip({{"a.mp3", QByteArray(200000, 'm')}, {"a.cdg", "lyrics"}}));
    }
    drive.fill();
    QFile::resize(mount + QStringLiteral("/filler"),
                  QFileInfo(mount + QStringLiteral("/filler")).size() - 8192);
    try {
        fixes().unzip(zip, small_root);
        ADD_FAILURE() << "unzipped on a full drive";
    } catch (const pairs::IoError& e) {
        EXPECT_EQ(e.text(),
                  QStringLiteral("There isn't enough free space on the drive that holds \"%1\".")
                      .arg(small_root));
    }
    EXPECT_EQ(QDir(small_root).entryList(QDir::Files), QStringList{QStringLiteral("Song.zip")});
}

// ---- A fix killed at any step ------------------------------------------------------------------

QByteArray whole_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The half of the kill test that runs in the child: a fix of the pair (or the zip) in the folder
// the parent names, stopped hard at the step it names, as a kill there would stop it.
int pairs_fix_killed() {
    const QString dir = qEnvironmentVariable("VELMORA_PAIRS_DIR");
    const QString root = dir + QStringLiteral("/Karaoke");
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    config::Json settings = config::DEFAULTS();
    settings["library_folders"] = config::Json::array({root.toStdString()});
    const QString batch =
        journal::start_batch(con, QStringLiteral("quarantine"), QStringLiteral("fix"));
    pairs::Fixes fixes(con, settings, batch);
    fsops::kill_at(qEnvironmentVariableIntValue("VELMORA_KILL_AT"));
    try {
        if (qEnvironmentVariable("VELMORA_PAIRS_KIND") == QLatin1String("zip"))
            fixes.zip_pair(root + QStringLiteral("/Pop/Song.mp3"),
                           root + QStringLiteral("/Pop/Song.cdg"), root);
        else
            fixes.unzip(root + QStringLiteral("/Pop/Song.zip"), root);
    } catch (const fsops::Killed&) {
        std::_Exit(testsupport::kKilledAtStep);
    }
    std::_Exit(testsupport::kFinishedFirst);
}
const testsupport::ChildMainRegistrar pairs_child("pairs-fix-killed", &pairs_fix_killed);

// Killed at every step of a zip or an unzip, and started again: the library holds the pair or
// the zip, never both and never half; the other lies in Quarantine, where emptying finds it; no
// file is left half made; and undoing the batch puts the library back as it was.
TEST(PairsKilled, AFixKilledAtEachStepLeavesThePairOrTheZip) {
    const QByteArray music(300000, 'm');
    const QByteArray lyrics(2400, 'c');
    for (const char* kind : {"zip", "unzip"}) {
        const bool zipping = QByteArray(kind) == "zip";
        int finished_at = 0;
        for (int step = 1; step < 60 && finished_at == 0; ++step) {
            SCOPED_TRACE(std::string(kind) + " step " + std::to_string(step));
            testsupport::TempDir dir;
            const QString pop = dir.file(QStringLiteral("Karaoke/Pop"));
            const QString mp3 = pop + QStringLiteral("/Song.mp3");
            const QString cdg = pop + QStringLiteral("/Song.cdg");
            const QString zip = pop + QStringLiteral("/Song.zip");
            if (zipping) {
                dir.write(QStringLiteral("Karaoke/Pop/Song.mp3"), music);
                dir.write(QStringLiteral("Karaoke/Pop/Song.cdg"), lyrics);
            } else {
                dir.write(QStringLiteral("Karaoke/Pop/Song.zip"),
                          testsupport::raw_zip({{"Song.mp3", music}, {"Song.cdg", lyrics}}));
            }
            db::Connection& next_start = db::connect(dir.file(QStringLiteral("library.db")));
            const QString library = dir.file(QStringLiteral("Karaoke"));
            testsupport::scan_library(next_start, library);

            const std::optional<bool> finished = testsupport::run_to_kill(
                QStringLiteral("pairs-fix-killed"),
                {{QStringLiteral("VELMORA_PAIRS_DIR"), dir.path()},
                 {QStringLiteral("VELMORA_PAIRS_KIND"), QString::fromLatin1(kind)},
                 {QStringLiteral("VELMORA_KILL_AT"), QString::number(step)}});
            ASSERT_TRUE(finished);
            if (*finished) finished_at = step;
            // What a kill inside the ZIP writer would leave beside a zip being made.
            {
                db::Statement st = next_start.prepare(QStringLiteral(
                    "SELECT substr(k, 8) FROM journal_records WHERE substr(k, 1, 7) = 'making:'"));
                while (st.step()) {
                    QFile temp(st.text(0) + QStringLiteral(".x7Qp2Z"));
                    if (QFileInfo(paths::parent(st.text(0))).isDir() &&
                        temp.open(QIODevice::WriteOnly))
                        temp.write("half a zip");
                }
            }

            journal::recover(next_start);
            // The index holds what the library holds, no song missing and no ghost.
            EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
            const QString quarantine = dir.file(QStringLiteral("Karaoke - Quarantine"));
            const auto all_files = [](const QString& folder) {
                QStringList out;
                for (QDirIterator it(folder, QDir::Files | QDir::Hidden,
                                     QDirIterator::Subdirectories);
                     it.hasNext();)
                    out << it.next();
                out.sort();
                return out;
            };
            const QStringList in_lib = QDir(pop).entryList(QDir::Files | QDir::Hidden, QDir::Name);
            const QStringList pair = {QStringLiteral("Song.cdg"), QStringLiteral("Song.mp3")};
            const QStringList zipped = {QStringLiteral("Song.zip")};
            ASSERT_TRUE(in_lib == pair || in_lib == zipped) << in_lib.join(',').toStdString();
            const bool fixed = in_lib == (zipping ? zipped : pair);
            if (finished_at) {
                EXPECT_TRUE(fixed);
            }
            // The files in the library are whole.
            if (in_lib == pair) {
                EXPECT_EQ(whole_file(mp3), music);
                EXPECT_EQ(whole_file(cdg), lyrics);
            } else {
                EXPECT_EQ(testsupport::member_bytes(zip, QStringLiteral("Song.mp3")), music);
            }
            // Quarantine holds the other when the fix was made, and nothing when it was taken
            // back; whatever lies there is listed for emptying.
            QStringList lying = all_files(quarantine);
            QStringList names;
            for (const QString& f : lying) names << paths::name(f);
            names.sort();
            EXPECT_EQ(names, fixed ? (zipping ? pair : zipped) : QStringList());
            QStringList listed;
            for (const quarantine::Listed& l : quarantine::listing(next_start)) listed << l.path;
            listed.sort();
            EXPECT_EQ(lying, listed);
            // Nothing half made, nothing left to recover.
            EXPECT_EQ(
                all_files(dir.file(QStringLiteral("Karaoke"))).filter(QStringLiteral(".part")),
                QStringList());
            {
                db::Statement st = next_start.prepare(
                    QStringLiteral("SELECT (SELECT COUNT(*) FROM journal WHERE state='planned') + "
                                   "(SELECT COUNT(*) FROM journal_records WHERE k LIKE 'making:%' "
                                   "OR k LIKE 'job:%')"));
                ASSERT_TRUE(st.step());
                EXPECT_EQ(st.int64(0), 0);
            }

            // Undo puts the library back as it was; what was made lies in Quarantine, listed.
            db::Statement b = next_start.prepare(QStringLiteral("SELECT batch FROM batches"));
            ASSERT_TRUE(b.step());
            const QString batch = b.text(0);
            b.reset();
            journal::undo(next_start, batch);
            EXPECT_EQ(QDir(pop).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                      zipping ? pair : zipped);
            EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
            lying = all_files(quarantine);
            listed.clear();
            for (const quarantine::Listed& l : quarantine::listing(next_start)) listed << l.path;
            listed.sort();
            EXPECT_EQ(lying, listed);
            names.clear();
            for (const QString& f : lying) names << paths::name(f);
            names.sort();
            if (fixed) {
                EXPECT_EQ(names, zipping ? zipped : pair);
            }
        }
        EXPECT_GT(finished_at, 5) << kind;
    }
}

}  // namespace
