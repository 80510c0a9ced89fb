#include "core/moves/inbox.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "core/base/fsops.h"
#include "core/library/kinds.h"
#include "core/library/search.h"
#include "core/moves/journal.h"
#include "file_ops_fixture.h"
#include "support/child_main.h"
#include "support/index_disk.h"

namespace {

using testsupport::FileOpsTest;

// Big enough for the file check to call an MP3 fine: an MPEG frame header, then padding.
QByteArray mp3_bytes() {
    QByteArray b("\xFF\xFB\x90\x64", 4);
    b.append(200000, '\x55');
    return b;
}
QByteArray cdg_bytes() { return QByteArray(24 * 300, '\x09'); }

class InboxTest : public FileOpsTest {
protected:
    void SetUp() override {
        FileOpsTest::SetUp();
        inbox_ = tmp_.file(QStringLiteral("Downloads"));
        QDir().mkpath(inbox_);
        now_ = double(QDateTime::currentSecsSinceEpoch()) + 1000;  // everything has settled
    }
    QString download(const QString& rel, const QByteArray& data) {
        return tmp_.write(QStringLiteral("Downloads/") + rel, data);
    }
    std::vector<inbox::Item> plan(const config::Json& rules = config::Json::object(),
                                  const search::Index* index = nullptr) {
        return inbox::plan(inbox_, root_, rules, index, 10.0, now_);
    }
    static config::Json filing_rules() { return config::DEFAULTS()["filing"]; }

    QString inbox_;
    double now_ = 0;
};

TEST_F(InboxTest, ASongIsOneItemWithItsLyricsLastAndOneNameForAll) {
    download(QStringLiteral("Artist A - Song B.cdg"), cdg_bytes());
    download(QStringLiteral("Artist A - Song B.MP3"), mp3_bytes());
    download(QStringLiteral("Sub/Artist A - Song B.mp3"), mp3_bytes());
    const auto items = plan(filing_rules());
    ASSERT_EQ(items.size(), 2u);
    const inbox::Item& item = items[0];
    EXPECT_EQ(item.action, QStringLiteral("file"));
    EXPECT_EQ(item.why, QStringLiteral("Keeps its name"));
    EXPECT_EQ(item.paths, (QStringList{inbox_ + QStringLiteral("/Artist A - Song B.MP3"),
                                       inbox_ + QStringLiteral("/Artist A - Song B.cdg")}));
    EXPECT_EQ(item.dst, (QStringList{lib(QStringLiteral("Artist A - Song B.mp3")),
                                     lib(QStringLiteral("Artist A - Song B.cdg"))}));
    EXPECT_EQ(item.meta.artist, QStringLiteral("Artist A"));
    EXPECT_EQ(items[1].paths.size(), 1);
}

TEST_F(InboxTest, UnfinishedUnsettledAndSetAsideFilesAreNeverPlanned) {
    for (const char* name :
         {"Song.mp3.part", "Song.crdownload", "notes.txt", ".mp3", "_Needs a look/a.mp3",
          "_Already in your library/b.mp3", ".hidden/c.mp3", "x/_Needs a look/d.mp3"}) {
        download(QString::fromLatin1(name), mp3_bytes());
    }
    download(QStringLiteral("_needs a look/walked.mp3"), mp3_bytes());
    const QString fresh = download(QStringLiteral("fresh.mp3"), mp3_bytes());
    const QString ten = download(QStringLiteral("ten.mp3"), mp3_bytes());
    const QString future = download(QStringLiteral("future.mp3"), mp3_bytes());
    const double now = 2000000000.0;
    auto set_time = [](const QString& path, double t) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::fromSecsSinceEpoch(qint64(t)), QFileDevice::FileModificationTime);
    };
    set_time(fresh, now - 9);
    set_time(ten, now - 10);
    set_time(future, now + 5);
    double unsettled_in = -1;
    const auto items =
        inbox::plan(inbox_, root_, config::Json::object(), nullptr, 10.0, now, &unsettled_in);
    QStringList planned;
    for (const auto& item : items) planned.append(paths::name(item.paths[0]));
    planned.sort();
    EXPECT_EQ(planned, (QStringList{QStringLiteral("ten.mp3"), QStringLiteral("walked.mp3")}));
    // The file 9 s old is the first to settle: a watcher must look again 1 s later, since its
    // settling makes no change in the folder.
    EXPECT_NEAR(unsettled_in, 1.0, 0.01);
    set_time(fresh, now - 60);
    set_time(future, now - 60);
    inbox::plan(inbox_, root_, config::Json::object(), nullptr, 10.0, now, &unsettled_in);
    EXPECT_EQ(unsettled_in, 0.0);
}

// "now" comes in whole milliseconds, file times with finer parts: a file written within the
// millisecond of "now" has settled for a settle time of 0, as one written just before it has.
TEST_F(InboxTest, FileTimesCountInTheWholeMillisecondsOfNow) {
    using namespace std::chrono;
    const QString path = download(QStringLiteral("Artist A - Song B.mp3"), mp3_bytes());
    const std::int64_t now_ms = 1700000000123;
    const double now = double(now_ms) / 1000.0;  // as the clock gives it
    for (const std::int64_t extra_us : {0, 1, 500, 999}) {
        SCOPED_TRACE(extra_us);
        const sys_time<microseconds> written{microseconds(now_ms * 1000 + extra_us)};
        std::filesystem::last_write_time(path.toStdString(), file_clock::from_sys(written));
        double unsettled_in = -1;
        EXPECT_EQ(
            inbox::plan(inbox_, root_, config::Json::object(), nullptr, 0.0, now, &unsettled_in)
                .size(),
            1u);
        EXPECT_EQ(unsettled_in, 0);
    }
}

TEST_F(InboxTest, ALinkLoopInTheInboxIsNotWalked) {
    download(QStringLiteral("Sub/Artist A - Song B.mp3"), mp3_bytes());
    ASSERT_TRUE(QFile::link(inbox_, inbox_ + QStringLiteral("/Sub/Back to the top")));
    ASSERT_TRUE(QFile::link(inbox_ + QStringLiteral("/Sub/Artist A - Song B.mp3"),
                            inbox_ + QStringLiteral("/Sub/Link - Song.mp3")));
    const auto items = plan();
    QStringList planned;
    for (const auto& item : items) planned << item.paths;
    // The folder link is passed over; a link to a file counts as that file.
    EXPECT_EQ(planned, (QStringList{inbox_ + QStringLiteral("/Sub/Artist A - Song B.mp3"),
                                    inbox_ + QStringLiteral("/Sub/Link - Song.mp3")}));
}

TEST_F(InboxTest, BrokenDownloadsLookAndSongsTheLibraryHasAreSetAside) {
    download(QStringLiteral("Artist A - Empty.mp3"), QByteArray());
    download(QStringLiteral("Artist A - Tiny.mp3"), QByteArray(5000, 'x'));
    download(QStringLiteral("Artist A - Song B.mp3"), mp3_bytes());
    download(QStringLiteral("Artist A - Song C.mp3"), mp3_bytes());
    download(QStringLiteral("Song D - Artist A.mp3"), mp3_bytes());
    download(QStringLiteral(" .mp3"), mp3_bytes());  // a name with nothing to read
    search::Index index;
    index.build(std::vector<search::Row>{{lib(QStringLiteral("Artist A - Song B.mp3")),
                                          QStringLiteral(".mp3"),
                                          QStringLiteral("Artist A"),
                                          QStringLiteral("Song B"),
                                          {},
                                          {}},
                                         {lib(QStringLiteral("Artist A - Song C.zip")),
                                          QStringLiteral(".zip"),
                                          QStringLiteral("Artist A"),
                                          QStringLiteral("Song C"),
                                          {},
                                          {}},
                                         {lib(QStringLiteral("Artist A - Song D.mp3")),
                                          QStringLiteral(".mp3"),
                                          QStringLiteral("Artist A"),
                                          QStringLiteral("Song D"),
                                          {},
                                          {}}});
    std::map<QString, std::pair<QString, QString>> got;
    for (const auto& item : plan(filing_rules(), &index))
        got[paths::name(item.paths[0])] = {item.action, item.why};
    EXPECT_EQ(got[QStringLiteral("Artist A - Empty.mp3")].first, QStringLiteral("look"));
    EXPECT_EQ(got[QStringLiteral("Artist A - Tiny.mp3")].first, QStringLiteral("look"));
    EXPECT_EQ(got[QStringLiteral("Artist A - Song B.mp3")],
              std::make_pair(QStringLiteral("have"),
                             QStringLiteral("You already have this song (same kind of file)")));
    // Only a zip of it is in the library: a different kind of file, so it is filed.
    EXPECT_EQ(got[QStringLiteral("Artist A - Song C.mp3")].first, QStringLiteral("file"));
    // Written backwards: read the right way round, the library has it.
    EXPECT_EQ(got[QStringLiteral("Song D - Artist A.mp3")].first, QStringLiteral("have"));
    EXPECT_EQ(got[QStringLiteral(" .mp3")].second,
              QStringLiteral("Couldn't read artist and title from the name, so it keeps its name"));
    for (const auto& item : plan(filing_rules(), &index)) {
        if (item.action == QLatin1String("look")) {
            EXPECT_TRUE(item.dst[0].startsWith(inbox_ + QStringLiteral("/_Needs a look/")));
        }
    }
}

TEST_F(InboxTest, RulesNameTheFiledSong) {
    download(QStringLiteral("artist a - song b.mp3"), mp3_bytes());
    config::Json r = filing_rules();
    r["case"] = "title";
    const auto items = plan(r);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].why, QStringLiteral("Named by your Filing Rules"));
    EXPECT_EQ(items[0].dst, QStringList{lib(QStringLiteral("Artist A - Song B.mp3"))});
    EXPECT_EQ(plan()[0].why, QStringLiteral("Keeps its name"));
}

TEST_F(InboxTest, RulesNeverChangeWhatAFiledSongIs) {
    // The kind test reads karaoke words in the path: a name the rules give keeps them where the
    // library folder holds none, and never brings one in that the download's name lacked.
    const config::Json r = filing_rules();
    const QString music = tmp_.file(QStringLiteral("Music"));
    QDir().mkpath(music);
    const QString video = download(QStringLiteral("Singer A - Song B [Karaoke].mp4"), mp3_bytes());
    auto items = inbox::plan(inbox_, music, r, nullptr, 10.0, now_);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].dst.size(), 1u);
    EXPECT_TRUE(kinds::KARAOKE_WORDS.match(items[0].dst[0].toLower()).hasMatch())
        << items[0].dst[0].toStdString();
    QFile::remove(video);
    download(QStringLiteral("Singer A - Song B.mp4"), mp3_bytes());
    items = inbox::plan(inbox_, music, r, nullptr, 10.0, now_);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(kinds::KARAOKE_WORDS.match(items[0].dst[0].toLower()).hasMatch())
        << items[0].dst[0].toStdString();
}

TEST_F(InboxTest, RunFilesIndexesAndSetsAsideInOneBatch) {
    download(QStringLiteral("Artist A - Song B.mp3"), mp3_bytes());
    download(QStringLiteral("Artist A - Song B.cdg"), cdg_bytes());
    download(QStringLiteral("Artist A - Empty.mp3"), QByteArray());
    download(QStringLiteral("Artist A - Empty.cdg"), cdg_bytes());
    // The music file's name is taken in the library, its lyrics file's is not.
    put(QStringLiteral("Artist A - Song B.mp3"), "already here");
    const auto items = plan(filing_rules());
    ASSERT_EQ(items.size(), 2u);
    std::vector<QString> names;
    const auto result =
        inbox::run(con(), items, config::DEFAULTS(), root_,
                   [&](std::int64_t, std::int64_t, const QString& name) { names.push_back(name); });
    EXPECT_EQ(result.filed, 1);
    EXPECT_EQ(result.set_aside, 1);
    EXPECT_TRUE(result.failed.empty());
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("Artist A - Empty.mp3"),
                                           QStringLiteral("Artist A - Song B.mp3")}));
    EXPECT_EQ(read(lib(QStringLiteral("Artist A - Song B.mp3"))), QByteArray("already here"));
    EXPECT_TRUE(there(lib(QStringLiteral("Artist A - Song B (2).mp3"))));
    EXPECT_TRUE(there(lib(QStringLiteral("Artist A - Song B (2).cdg"))));
    EXPECT_TRUE(there(inbox_ + QStringLiteral("/_Needs a look/Artist A - Empty.cdg")));
    EXPECT_EQ(indexed(), (QStringList{lib(QStringLiteral("Artist A - Song B (2).cdg")),
                                      lib(QStringLiteral("Artist A - Song B (2).mp3"))}));
    EXPECT_EQ(scalar(QStringLiteral("SELECT kind='inbox' AND label='Inbox' AND files=4 "
                                    "FROM batches WHERE batch=?"),
                     result.batch),
              1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE note='Keeps its name'")),
              2);
    // Undo puts everything back into the inbox, where the next plan finds it again.
    EXPECT_EQ(journal::undo(con(), result.batch).restored, 4);
    EXPECT_EQ(plan(filing_rules()).size(), 2u);
    EXPECT_TRUE(indexed().isEmpty());
}

// The half of the kill test that runs in the child: the inbox's songs filed into the library,
// stopped hard at the run's `VELMORA_KILL_STEP`th journal step (exit 77), or finished (78).
int inbox_killed_at_step() {
    const QString dir = qEnvironmentVariable("VELMORA_INBOX_DIR");
    const QString root = dir + QStringLiteral("/Karaoke");
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    const int kill_at = qEnvironmentVariableIntValue("VELMORA_KILL_STEP");
    int steps = 0;
    journal::set_step_hook([&steps, kill_at](journal::Step) {
        if (++steps == kill_at) std::_Exit(testsupport::kKilledAtStep);
    });
    const double later = double(QDateTime::currentSecsSinceEpoch()) + 1000;
    const auto items = inbox::plan(dir + QStringLiteral("/Downloads"), root, config::Json::object(),
                                   nullptr, 10.0, later);
    inbox::run(con, items, config::DEFAULTS(), root);
    std::_Exit(testsupport::kFinishedFirst);
}
const testsupport::ChildMainRegistrar inbox_child("inbox-killed-at-step", &inbox_killed_at_step);

// Songs filed from the inbox, the run killed at each of its journal steps: at the next start the
// index holds every song that reached the library (both files of a pair) and nothing else, and
// undoing the batch leaves the index as the disk again.
TEST(InboxKilled, ARunKilledAtEachStepLeavesTheIndexAsTheDisk) {
    int finished_at = 0;
    for (int step = 1; step < 30 && finished_at == 0; ++step) {
        SCOPED_TRACE(step);
        testsupport::TempDir dir;
        for (const char* name : {"Artist A - Song B", "Artist C - Song D"}) {
            dir.write(QStringLiteral("Downloads/") + name + QStringLiteral(".mp3"), mp3_bytes());
            dir.write(QStringLiteral("Downloads/") + name + QStringLiteral(".cdg"), cdg_bytes());
        }
        dir.write(QStringLiteral("Downloads/Artist E - Song F.mp3"), mp3_bytes());
        dir.write(QStringLiteral("Karaoke/Artist G - Song H.mp3"), mp3_bytes());
        const QString library = dir.file(QStringLiteral("Karaoke"));
        testsupport::scan_library(db::connect(dir.file(QStringLiteral("library.db"))), library);
        const std::optional<bool> finished = testsupport::run_to_kill(
            QStringLiteral("inbox-killed-at-step"),
            {{QStringLiteral("VELMORA_INBOX_DIR"), dir.path()},
             {QStringLiteral("VELMORA_KILL_STEP"), QString::number(step)}});
        ASSERT_TRUE(finished);
        if (*finished) finished_at = step;

        db::Connection& next_start = db::connect(dir.file(QStringLiteral("library.db")));
        journal::recover(next_start);
        EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
        db::Statement st = next_start.prepare(QStringLiteral("SELECT batch FROM batches"));
        if (!st.step()) continue;
        const QString batch = st.text(0);
        st.reset();
        journal::undo(next_start, batch);
        EXPECT_EQ(QDir(library).entryList(QDir::Files),
                  QStringList{QStringLiteral("Artist G - Song H.mp3")});
        EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
    }
    EXPECT_GT(finished_at, 3);  // steps inside the run were among those killed
}

TEST_F(InboxTest, AMoveThatFailsCountsAsFailedNotFiled) {
    download(QStringLiteral("Artist A - Song B.mp3"), mp3_bytes());
    download(QStringLiteral("Artist A - Song C.mp3"), mp3_bytes());
    const auto items = plan(filing_rules());
    fsops::inject(fsops::Op::Rename, QStringLiteral("Song B"), EBUSY);
    const auto result = inbox::run(con(), items, config::DEFAULTS(), root_);
    EXPECT_EQ(result.filed, 1);
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].first, inbox_ + QStringLiteral("/Artist A - Song B.mp3"));
    EXPECT_TRUE(there(result.failed[0].first));
    QFile::remove(inbox_ + QStringLiteral("/Artist A - Song B.mp3"));
    const auto gone = inbox::run(con(), {items[0]}, config::DEFAULTS(), root_);
    EXPECT_EQ(gone.filed, 0);
    EXPECT_EQ(gone.failed.size(), 1u);
}

// The library on another drive: a download that went on after its plan (grew, or was written
// again at its old size) is not filed half. The copy is dropped, the download stays whole in the
// Inbox, and once it has settled the next plan files it whole.
TEST_F(InboxTest, ADownloadStillBeingWrittenIsNeverFiledHalf) {
    struct Case {
        const char* what;
        QByteArray after;  // the download's bytes once its writer went on
    } cases[] = {
        {"grew", mp3_bytes() + QByteArray(300000, '\x55')},
        {"written again at its size", mp3_bytes().replace(100, 5, "again")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString src = download(QStringLiteral("Artist A - Song B.mp3"), mp3_bytes());
        const auto items = plan();
        ASSERT_EQ(items.size(), 1u);
        const QStringList rows = indexed();
        {
            QFile f(src);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            f.write(c.after);
            f.close();
            // A later time: the one the plan saw, however coarse the clock.
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(QFileInfo(src).lastModified().addSecs(2),
                                      QFileDevice::FileModificationTime));
        }
        fsops::inject(fsops::Op::Rename, QStringLiteral("Song B.mp3"), EXDEV, 1);
        const auto result = inbox::run(con(), items, config::DEFAULTS(), root_);
        EXPECT_EQ(result.filed, 0);
        ASSERT_EQ(result.failed.size(), 1u);
        EXPECT_TRUE(result.failed[0].second.contains(QStringLiteral("changed while it was copied")))
            << result.failed[0].second.toStdString();
        EXPECT_EQ(read(src), c.after);
        EXPECT_TRUE(QDir(root_).entryList(QDir::Files).isEmpty());
        EXPECT_EQ(indexed(), rows);

        const auto again = plan();
        ASSERT_EQ(again.size(), 1u);
        fsops::inject(fsops::Op::Rename, QStringLiteral("Song B.mp3"), EXDEV, 1);
        const auto settled = inbox::run(con(), again, config::DEFAULTS(), root_);
        EXPECT_EQ(settled.filed, 1);
        EXPECT_TRUE(settled.failed.empty());
        EXPECT_EQ(read(lib(QStringLiteral("Artist A - Song B.mp3"))), c.after);
        EXPECT_FALSE(there(src));
        QFile::remove(lib(QStringLiteral("Artist A - Song B.mp3")));
        fsops::clear_faults();
    }
}

// The bytes of a whole download of 960,932 bytes.
constexpr qint64 kWhole = 960932;
QByteArray whole_download() { return mp3_bytes().leftJustified(kWhole, '\x55'); }

// A downloader that paused: holds VELMORA_TEST_FILE open for writing, says "held", and at a line
// on its standard input writes the rest of the download, closes it and ends.
int download_after_a_pause() {
    QFile file(qEnvironmentVariable("VELMORA_TEST_FILE"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return 2;
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) return 3;
    in.readLine();
    const QByteArray rest = whole_download().mid(file.size());
    if (file.write(rest) != rest.size()) return 4;
    file.close();
    return 0;
}
const testsupport::ChildMainRegistrar downloader("inbox-download-after-a-pause",
                                                 &download_after_a_pause);

// A download on another drive that paused past the quiet period at 288,279 or 192,186 of its
// 960,932 bytes, its writer still holding it open: no look plans it, and a plan made just before
// the writer came back (same size, same time) files nothing; once the writer is done, the next
// look files it whole.
TEST_F(InboxTest, ADownloadStillHeldOpenIsLeftForTheNextLook) {
    for (const qint64 upto : {288279, 192186}) {
        SCOPED_TRACE(upto);
        const QString src =
            download(QStringLiteral("Artist A - Song B.mp3"), whole_download().left(upto));
        const auto early = plan();
        ASSERT_EQ(early.size(), 1u);
        QProcess writer;
        testsupport::start_child(writer, QStringLiteral("inbox-download-after-a-pause"),
                                 {{QStringLiteral("VELMORA_TEST_FILE"), src}});
        ASSERT_TRUE(writer.waitForReadyRead(20000));
        ASSERT_EQ(writer.readLine(), "held\n");
        double wait_again = 0;
        EXPECT_TRUE(inbox::plan(inbox_, root_, {}, nullptr, 10.0, now_, &wait_again).empty());
        EXPECT_GT(wait_again, 0);

        const QStringList rows = indexed();
        fsops::inject(fsops::Op::Rename, QStringLiteral("Song B.mp3"), EXDEV, 1);
        const auto result = inbox::run(con(), early, config::DEFAULTS(), root_);
        EXPECT_EQ(result.filed, 0);
        ASSERT_EQ(result.failed.size(), 1u);
        EXPECT_TRUE(result.failed[0].second.contains(QStringLiteral("still open in another")))
            << result.failed[0].second.toStdString();
        EXPECT_TRUE(QDir(root_).entryList(QDir::Files).isEmpty());
        EXPECT_EQ(indexed(), rows);
        fsops::clear_faults();

        writer.write("go on\n");
        writer.closeWriteChannel();
        ASSERT_TRUE(writer.waitForFinished(20000));
        ASSERT_EQ(writer.exitCode(), 0);
        const auto later = plan();
        ASSERT_EQ(later.size(), 1u);
        fsops::inject(fsops::Op::Rename, QStringLiteral("Song B.mp3"), EXDEV, 1);
        const auto settled = inbox::run(con(), later, config::DEFAULTS(), root_);
        EXPECT_EQ(settled.filed, 1);
        EXPECT_EQ(read(lib(QStringLiteral("Artist A - Song B.mp3"))), whole_download());
        EXPECT_FALSE(there(src));
        QFile::remove(lib(QStringLiteral("Artist A - Song B.mp3")));
        fsops::clear_faults();
    }
}

TEST_F(InboxTest, RunStopsBeforeAnItemAndAlwaysMakesABatch) {
    download(QStringLiteral("Artist A - Song B.mp3"), mp3_bytes());
    const auto items = plan();
    int calls = 0;
    const auto result = inbox::run(
        con(), items, config::DEFAULTS(), root_, [&](auto, auto, const QString&) { ++calls; },
        [] { return true; });
    EXPECT_EQ(result.filed + result.set_aside, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(result.batch.isEmpty());
    EXPECT_TRUE(there(items[0].paths[0]));
}

}  // namespace
