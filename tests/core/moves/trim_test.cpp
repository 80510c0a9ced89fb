#include "core/moves/trim.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <QProcess>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/base/fsops.h"
#include "core/base/halves.h"
#include "core/base/zipfile.h"
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "file_ops_fixture.h"
#include "support/child_main.h"
#include "support/index_disk.h"
#include "support/raw_zip.h"
#include "support/scoped_env.h"

namespace {

using testsupport::FileOpsTest;
using testsupport::FileRow;
using testsupport::TestLibrary;
constexpr paths::Style WIN = paths::Style::Windows;

std::optional<QString> text(const char* s) {
    return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt;
}

TEST(TrimRootFor, WindowsRules) {
    struct Case {
        const char* path;
        QStringList roots;
        const char* want;
    } cases[] = {
        {"d:/karaoke/Pop/A - B.mp3", {"D:\\Karaoke\\"}, "D:\\Karaoke\\"},
        {"D:\\Karaoke 2\\A - B.mp3", {"D:\\Karaoke"}, nullptr},
        {"D:\\Karaoke\\Pop\\x.mp3", {"D:\\Karaoke", "D:\\Karaoke\\Pop"}, "D:\\Karaoke\\Pop"},
        {"D:\\Karaoke\\x.mp3", {"D:\\Karaoke", "D:\\Karaoke\\Pop"}, "D:\\Karaoke"},
        {"D:\\Karaoke\\x.mp3", {"D:\\Karaoke", "d:/karaoke"}, "D:\\Karaoke"},
        {"D:\\Karaoke", {"D:\\Karaoke"}, nullptr},
        {"D:\\Karaoke\\x.mp3", {}, nullptr},
        {"D:\\Any\\where.mp3", {"D:\\"}, "D:\\"},
        {"D:\\Karaoke\\..\\Other\\x.mp3", {"D:\\Karaoke"}, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trim::root_for(QString::fromUtf8(c.path), c.roots, WIN), text(c.want)) << c.path;
}

TEST(TrimArchiveTarget, KeepsTheFolderNameAndNeverClimbsOut) {
    struct Case {
        const char* path;
        const char* root;
        const char* want;
    } cases[] = {
        {"C:\\Music\\Karaoke\\Karaoke 2\\A - B.mp3", "C:\\Music\\Karaoke",
         "D:\\Archive\\Karaoke\\Karaoke 2\\A - B.mp3"},
        {"C:\\Music\\Karaoke\\A.mp3", "C:\\Music\\Karaoke\\", "D:\\Archive\\Karaoke\\A.mp3"},
        {"E:\\Pop\\A.mp3", "E:\\", "D:\\Archive\\Pop\\A.mp3"},
        // A root that does not hold the path gives no target rather than one with "..".
        {"C:\\Music\\Other\\A.mp3", "C:\\Music\\Karaoke", nullptr},
        {"C:\\Music\\Karaoke", "C:\\Music\\Karaoke", nullptr},
        {"C:\\Music\\Karaoke\\A.mp3", "", nullptr},
        // The path below the folder keeps its own spelling, however it is written.
        {"c:\\MUSIC\\karaoke\\Pop\\A.mp3", "C:\\Music\\Karaoke",
         "D:\\Archive\\Karaoke\\Pop\\A.mp3"},
        {"C:/Music/Karaoke/./Pop//A.mp3", "C:\\Music\\Karaoke", "D:\\Archive\\Karaoke\\Pop\\A.mp3"},
        {"C:\\Music\\Karaoke\\..\\Other\\A.mp3", "C:\\Music\\Karaoke", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trim::archive_target(QString::fromUtf8(c.path), QString::fromUtf8(c.root),
                                       QStringLiteral("D:\\Archive"), WIN),
                  text(c.want))
            << c.path;
    // The same folders in the POSIX style, and the last folder worked out is not taken for
    // another archive folder.
    const struct {
        const char* path;
        const char* root;
        const char* dest;
        const char* want;
    } posix[] = {
        {"/music/Karaoke/Pop/A.mp3", "/music/Karaoke", "/arch", "/arch/Karaoke/Pop/A.mp3"},
        {"/music/Karaoke/Pop/A.mp3", "/music/Karaoke", "/other", "/other/Karaoke/Pop/A.mp3"},
        {"/music/karaoke/A.mp3", "/music/Karaoke", "/arch", nullptr},  // letter case counts
        {"/music//Karaoke/./B.mp3", "/music/Karaoke/", "/arch", "/arch/Karaoke/B.mp3"},
        {"/Pop/A.mp3", "/", "/arch", "/arch/Pop/A.mp3"},
    };
    for (const auto& c : posix)
        EXPECT_EQ(trim::archive_target(QString::fromUtf8(c.path), QString::fromUtf8(c.root),
                                       QString::fromUtf8(c.dest), paths::Style::Posix),
                  text(c.want))
            << c.path << " " << c.dest;
}

class TrimMoves : public FileOpsTest {
protected:
    void SetUp() override {
        FileOpsTest::SetUp();
        settings_ = config::DEFAULTS();
        settings_["library_folders"] = config::Json::array({root_.toStdString()});
    }
    trim::Item item(const QString& path, std::int64_t size, const QString& root = {}) {
        trim::Item it;
        it.path = path;
        it.size = size;
        it.root = root;
        return it;
    }
    QString q(const QString& rel) const {
        return tmp_.file(QStringLiteral("Karaoke - Quarantine/")) + rel;
    }
    config::Json settings_;
};

// "Artist - Song.mp3" beside "artist - song.cdg" is one song: whichever half is listed, both
// leave the library together (the lyrics under the song's name, so they still pair in
// Quarantine), a half listed after its partner is not moved twice, and undo puts each back
// under its own name.
TEST_F(TrimMoves, ThePartnerGoesAlongWhateverTheLetterCaseOfItsName) {
    const QString mp3 = put(QStringLiteral("Pop/Artist - Song.mp3"), "music");
    const QString cdg = put(QStringLiteral("Pop/artist - song.cdg"), "lyrics");
    index(mp3);
    index(cdg);
    // The items asked for, and the name the song takes in Quarantine (the first item's).
    const std::vector<std::pair<std::vector<trim::Item>, QString>> asked = {
        {{item(mp3, 5)}, QStringLiteral("Pop/Artist - Song")},
        {{item(cdg, 3)}, QStringLiteral("Pop/artist - song")},
        {{item(mp3, 5), item(cdg, 3)}, QStringLiteral("Pop/Artist - Song")}};
    for (const auto& [items, name] : asked) {
        const trim::MoveResult r =
            trim::quarantine(con(), settings_, items, QStringLiteral("Trim"));
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(r.moved, 1);
        EXPECT_FALSE(there(mp3));
        EXPECT_FALSE(there(cdg));
        EXPECT_EQ(read(q(name + QStringLiteral(".mp3"))), QByteArray("music"));
        EXPECT_EQ(read(q(name + QStringLiteral(".cdg"))), QByteArray("lyrics"));
        EXPECT_EQ(states(r.batch), (QStringList{"done", "done"}));
        EXPECT_EQ(journal::undo(con(), r.batch).restored, 2);
        EXPECT_EQ(read(mp3), QByteArray("music"));
        EXPECT_EQ(read(cdg), QByteArray("lyrics"));
    }
}

// A list of lone files moves each file once, in both moves: a file listed twice (under a name
// that differs only in letter case where case is ignored) is moved by its first item and skipped
// at its second, and undo puts every file back.
TEST_F(TrimMoves, ALoneFileListedTwiceMovesOnce) {
    const QString mp3 = put(QStringLiteral("Pop/Artist - Song.mp3"), "music");
    const QString mp4 = put(QStringLiteral("Pop/Other - Song.mp4"), "video");
    index(mp3);
    index(mp4);
    const QString again =
        paths::host_style() == paths::Style::Windows ? mp3.toUpper() : QString(mp3);
    std::vector<trim::Item> items = {item(mp3, 5), item(mp4, 5), item(again, 5)};
    for (trim::Item& it : items) it.alone = true;
    for (const bool to_archive : {false, true}) {
        SCOPED_TRACE(to_archive ? "archive" : "quarantine");
        const trim::MoveResult r =
            to_archive ? trim::archive(con(), settings_, items,
                                       tmp_.file(QStringLiteral("Archive")), QStringLiteral("Old"))
                       : trim::quarantine(con(), settings_, items, QStringLiteral("Trim"));
        EXPECT_EQ(r.moved, 2);
        ASSERT_EQ(r.skipped.size(), 1u);
        EXPECT_EQ(r.skipped[0].path, again);
        EXPECT_FALSE(there(mp3));
        EXPECT_FALSE(there(mp4));
        EXPECT_EQ(states(r.batch), (QStringList{"done", "done"}));
        EXPECT_EQ(journal::undo(con(), r.batch).restored, 2);
        EXPECT_EQ(read(mp3), QByteArray("music"));
        EXPECT_EQ(read(mp4), QByteArray("video"));
    }
}

// A finder that lists a folder tells the moves which of its files have no other half there, so
// that they are not looked for again; it must never call a real half alone. Empty songs (junk)
// beside their other halves under any letter case and in any script, in a library folder with a
// long name: what junk says of each agrees with halves::Finder, a half with a partner leaves
// with it, and a lone one leaves by itself.
TEST_F(TrimMoves, AListedFileIsAloneOnlyWhenItsFolderHoldsNoOtherHalf) {
    struct Case {
        const char* song;   // empty, so junk lists it
        const char* other;  // beside it, not empty
        bool paired;
    };
    const Case cases[] = {
        {"Artist - Song.Mp3", "artist - song.CDG", true},
        {"artist - song.mp3", "ARTIST - SONG.cdg", true},
        {"Исполнитель - Песня.mp3", "ИСПОЛНИТЕЛЬ - ПЕСНЯ.Cdg", true},
        {"Τραγούδι.MP3", "ΤΡΑΓΟΎΔΙ.cdg", true},
        {"カラオケの歌.mp3", "カラオケの歌.CDG", true},
        {"Song.CDG", "song.Flac", true},
        {"Song.mp3", "Song 2.cdg", false},
        {"Song.mp3", "Song.wav", false},
        {"Song.mp3", "Song.cdg.txt", false},
        {"Straße.mp3", "STRASSE.cdg", false},
    };
    const QString library = QStringLiteral("Karaoke Library - Main Collection (Disk One)");
    ASSERT_GE(library.size(), 40);
    ASSERT_LE(library.size(), 60);
    for (const Case& c : cases) {
        const QString song_name = QString::fromUtf8(c.song);
        const QString other_name = QString::fromUtf8(c.other);
        SCOPED_TRACE((song_name + QStringLiteral(" / ") + other_name).toStdString());
        testsupport::TempDir dir;
        const QString root = dir.file(library);
        config::Json settings = config::DEFAULTS();
        settings["library_folders"] = config::Json::array({root.toStdString()});
        const QString song = dir.write(library + QStringLiteral("/Pop/") + song_name, {});
        const QString other = dir.write(library + QStringLiteral("/Pop/") + other_name, "x");
        EXPECT_EQ(halves::Finder().other_half(song).has_value(), c.paired);

        const trim::List found = trim::junk({root});
        ASSERT_EQ(found.items.size(), 1u);
        const trim::Item& it = found.items[0];
        EXPECT_EQ(it.path, song);
        EXPECT_EQ(it.alone, !c.paired);

        const trim::MoveResult r = trim::quarantine(con(), settings, {it}, QStringLiteral("Trim"));
        EXPECT_EQ(r.moved, 1);
        EXPECT_FALSE(there(song));
        EXPECT_EQ(there(other), !c.paired);
        EXPECT_EQ(scalar(QStringLiteral("SELECT files FROM batches WHERE batch=?"), r.batch),
                  c.paired ? 2 : 1);
        EXPECT_EQ(journal::undo(con(), r.batch).restored, c.paired ? 2 : 1);
        EXPECT_TRUE(there(song));
        EXPECT_TRUE(there(other));
    }
}

TEST_F(TrimMoves, RowsReadTheIndexWithLowerCaseExtensions) {
    FileRow r;
    r.path = lib(QStringLiteral("A.WAV"));
    r.ext = QStringLiteral(".WAV");
    r.size = 9;
    r.status = QStringLiteral("broken");
    library_.add_file(r);
    const auto rows = trim::rows(con());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ext, QStringLiteral(".wav"));
    EXPECT_EQ(rows[0].status, checks::Status::Broken);  // the index's own verdict, not its text
    EXPECT_EQ(rows[0].size, 9);
    EXPECT_FALSE(rows[0].id.known());
    EXPECT_EQ(trim::rows(con(), QStringLiteral("lower(ext)=?"), {QStringLiteral(".wav")}).size(),
              1u);
}

TEST_F(TrimMoves, QuarantineMovesPairsSkipsWithReasonsAndKeepsOneBatch) {
    const QString mp3 = put(QStringLiteral("Pop/A - B.mp3"));
    const QString cdg = put(QStringLiteral("Pop/A - B.cdg"));
    const QString solo = put(QStringLiteral("Pop/C.mp3"));
    index(mp3);
    index(cdg);
    index(solo);
    const QString outside = tmp_.write(QStringLiteral("Elsewhere/x.mp3"), "x");
    std::vector<std::pair<std::int64_t, QString>> seen;
    // The first item's root does not hold it: its real library folder is used instead.
    const trim::MoveResult r = trim::quarantine(
        con(), settings_,
        {item(mp3, 10, tmp_.file(QStringLiteral("Elsewhere"))), item(cdg, 3, root_),
         item(outside, 5), item(solo, 0), item(lib(QStringLiteral("gone.mp3")), 4, root_)},
        QStringLiteral("Trim"), [&](std::int64_t i, std::int64_t n, const QString& name) {
            EXPECT_EQ(n, 5);
            seen.emplace_back(i, name);
        });
    EXPECT_EQ(r.moved, 2);
    EXPECT_EQ(r.freed, 10);
    EXPECT_FALSE(r.batch.isEmpty());
    EXPECT_TRUE(r.error.isEmpty());
    EXPECT_TRUE(there(q(QStringLiteral("Pop/A - B.mp3"))));
    EXPECT_TRUE(there(q(QStringLiteral("Pop/A - B.cdg"))));
    EXPECT_TRUE(there(q(QStringLiteral("Pop/C.mp3"))));
    EXPECT_TRUE(there(outside));
    EXPECT_FALSE(there(tmp_.file(QStringLiteral("Elsewhere - Quarantine"))));
    EXPECT_TRUE(indexed().isEmpty());
    EXPECT_EQ(states(r.batch), (QStringList{"done", "done", "done"}));
    ASSERT_EQ(r.skipped.size(), 3u);
    EXPECT_EQ(r.skipped[0].path, cdg);  // went with its MP3
    EXPECT_EQ(r.skipped[1].path, outside);
    EXPECT_EQ(r.skipped[1].why, QStringLiteral("It isn't inside a library folder."));
    EXPECT_EQ(r.skipped[2].why, QStringLiteral("It is no longer there."));
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[2], (std::pair<std::int64_t, QString>{3, QStringLiteral("x.mp3")}));
}

TEST_F(TrimMoves, AWholeDriveFolderSkipsOnlyItsItemAndStopsKeepTheBatch) {
    const QString a = put(QStringLiteral("a.mp3"));
    const QString b = put(QStringLiteral("b.mp3"));
    const trim::MoveResult r = trim::quarantine(
        con(), settings_, {item(a, 1, QStringLiteral("/")), item(b, 2)}, QStringLiteral("Trim"));
    EXPECT_EQ(r.moved, 1);
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].why, QStringLiteral("Pick a folder, not a whole drive"));
    EXPECT_TRUE(there(a));

    int asked = 0;
    const trim::MoveResult stopped = trim::quarantine(
        con(), settings_, {item(a, 1)}, QStringLiteral("Trim"), {}, [&] { return ++asked > 0; });
    EXPECT_EQ(stopped.moved, 0);
    EXPECT_FALSE(stopped.batch.isEmpty());
    EXPECT_TRUE(there(a));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM batches WHERE batch=?"), stopped.batch),
              1);
}

TEST_F(TrimMoves, ArchiveKeepsTheTreeAndTakesThePartnerAlong) {
    const QString mp3 = put(QStringLiteral("Karaoke 2/A - B.mp3"));
    const QString cdg = put(QStringLiteral("Karaoke 2/A - B.cdg"));
    index(mp3);
    index(cdg);
    const QString dest = tmp_.file(QStringLiteral("Archive"));
    tmp_.write(QStringLiteral("Archive/Karaoke/Karaoke 2/A - B.mp3"), "taken");
    const trim::MoveResult r = trim::archive(con(), settings_, {item(mp3, 7, root_ + "/")}, dest,
                                             QStringLiteral("Old songs"));
    EXPECT_EQ(r.moved, 1);
    EXPECT_EQ(r.freed, 7);
    EXPECT_TRUE(there(dest + QStringLiteral("/Karaoke/Karaoke 2/A - B (2).mp3")));
    EXPECT_TRUE(there(dest + QStringLiteral("/Karaoke/Karaoke 2/A - B.cdg")));
    EXPECT_EQ(read(dest + QStringLiteral("/Karaoke/Karaoke 2/A - B.mp3")), QByteArray("taken"));
    EXPECT_TRUE(indexed().isEmpty());
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM batches WHERE kind='archive' AND "
                                    "batch=?"),
                     r.batch),
              1);
}

// Many songs moved together are planned in one commit per group, a partner with its song (not
// in a commit of its own after it), and a song whose partner was listed as its own item before
// it still moves once, whole.
TEST_F(TrimMoves, ManySongsMoveInGroupsWithTheirPartners) {
    const int songs = 40;
    for (const bool to_archive : {false, true}) {
        const QString folder = to_archive ? QStringLiteral("Old/") : QStringLiteral("Pop/");
        std::vector<trim::Item> items;
        for (int i = 0; i < songs; ++i) {
            const QString stem = folder + QStringLiteral("S%1").arg(i);
            const QString mp3 = put(stem + QStringLiteral(".mp3"));
            const QString cdg = put(stem + QStringLiteral(".cdg"));
            index(mp3);
            index(cdg);
            if (i == 0) items.push_back(item(cdg, 2));  // the partner first, then its MP3
            items.push_back(item(mp3, 5));
        }
        int planned = 0;
        journal::set_group_limit(1000);  // one group however slow the machine
        journal::set_step_hook([&planned](journal::Step step) {
            if (step == journal::Step::Planned) ++planned;
        });
        const QString dest = tmp_.file(QStringLiteral("Archive"));
        const trim::MoveResult r =
            to_archive ? trim::archive(con(), settings_, items, dest, QStringLiteral("Old"))
                       : trim::quarantine(con(), settings_, items, QStringLiteral("Trim"));
        journal::set_step_hook({});
        journal::set_group_limit(0);
        EXPECT_EQ(r.moved, songs) << to_archive;  // the first CDG took its MP3 along
        ASSERT_EQ(r.skipped.size(), 1u) << to_archive;
        EXPECT_EQ(r.skipped[0].path, lib(folder + QStringLiteral("S0.mp3")));
        EXPECT_TRUE(r.skipped[0].why.startsWith(QStringLiteral("It is no longer there")));
        // Two groups: the first CDG with its MP3, then the rest once that MP3 has left.
        EXPECT_EQ(planned, 2) << to_archive;
        const QString moved_to = to_archive ? dest + QStringLiteral("/Karaoke/") : q(QString());
        for (int i = 0; i < songs; ++i)
            for (const char* ext : {".mp3", ".cdg"})
                EXPECT_TRUE(there(moved_to + folder + QStringLiteral("S%1").arg(i) +
                                  QString::fromUtf8(ext)))
                    << to_archive << i << ext;
        QStringList done;
        for (int i = 0; i < 2 * songs; ++i) done << QStringLiteral("done");
        EXPECT_EQ(states(r.batch), done) << to_archive;
    }
    EXPECT_TRUE(indexed().isEmpty());
}

// Lone files moved in several groups of short chunks, with settlings held back so that they pile
// up behind the moves: a file whose move fails in the middle of the run (in a chunk, at a chunk's
// edge, in a later group) and a file gone before its turn stay out of the moves, in their places
// and in the index, while every other file leaves, its row settled once and set aside, and an
// undo brings back exactly those.
TEST_F(TrimMoves, LoneFilesWhoseMovesFailMidRunStayWhileTheRestLeave) {
    constexpr int kFiles = 70;
    journal::set_group_limit(30);
    journal::set_chunk_limit(16);  // settled in slices of four
    journal::set_settling_hook([] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    const std::shared_ptr<void> back(nullptr, [](void*) {
        journal::set_group_limit(0);
        journal::set_chunk_limit(0);
        journal::set_settling_hook({});
    });
    const auto rel = [](int i) {
        return QStringLiteral("Pop/Artist - Song %1").arg(i, 2, 10, QLatin1Char('0')) +
               (i % 2 ? QStringLiteral(".mp3") : QStringLiteral(".mp4"));
    };
    const std::set<int> refused = {7, 12, 31, 58};  // moves the disk refuses
    const int gone = 44;                            // removed before the run
    for (const bool to_archive : {false, true}) {
        SCOPED_TRACE(to_archive ? "archive" : "quarantine");
        std::vector<trim::Item> items;
        QStringList staying;
        for (int i = 0; i < kFiles; ++i) {
            const QString path = put(rel(i), rel(i).toUtf8());
            index(path);
            items.push_back(item(path, 1));
            items.back().alone = true;
            if (refused.count(i)) {
                fsops::inject(fsops::Op::Rename, rel(i), EACCES);
                staying.append(path);
            }
        }
        ASSERT_TRUE(QFile::remove(lib(rel(gone))));
        const QString dest = tmp_.file(QStringLiteral("Archive"));
        const trim::MoveResult r =
            to_archive ? trim::archive(con(), settings_, items, dest, QStringLiteral("Old"))
                       : trim::quarantine(con(), settings_, items, QStringLiteral("Trim"));
        fsops::clear_faults();
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_EQ(r.moved, kFiles - int(refused.size()) - 1);
        EXPECT_EQ(r.freed, r.moved);
        QStringList skipped;
        for (const trim::Skipped& sk : r.skipped) {
            skipped.append(sk.path);
            EXPECT_FALSE(sk.why.isEmpty()) << sk.path.toStdString();
        }
        QStringList want_skipped = staying;
        want_skipped.insert(3, lib(rel(gone)));  // in the order of the items
        EXPECT_EQ(skipped, want_skipped);
        for (int i = 0; i < kFiles; ++i) {
            const QString moved_to =
                to_archive ? dest + QStringLiteral("/Karaoke/") + rel(i) : q(rel(i));
            const bool stays = refused.count(i) > 0;
            if (i == gone) continue;
            EXPECT_EQ(read(stays ? lib(rel(i)) : moved_to), rel(i).toUtf8()) << i;
            EXPECT_EQ(there(stays ? moved_to : lib(rel(i))), false) << i;
        }
        QStringList still_indexed = staying;
        still_indexed.append(lib(rel(gone)));  // no scan has seen it go
        still_indexed.sort();
        EXPECT_EQ(indexed(), still_indexed);
        // One row per move tried, each settled once: none left planned, none twice.
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE batch=? AND "
                                        "state='done'"),
                         r.batch),
                  r.moved);
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE batch=? AND "
                                        "state='failed'"),
                         r.batch),
                  std::int64_t(refused.size()));
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE batch=? AND "
                                        "state NOT IN ('done', 'failed')"),
                         r.batch),
                  0);
        EXPECT_EQ(scalar(QStringLiteral("SELECT files FROM batches WHERE batch=?"), r.batch),
                  r.moved);
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM rows_aside a JOIN journal j ON "
                                        "j.id = a.move WHERE j.batch=?"),
                         r.batch),
                  r.moved);

        EXPECT_EQ(journal::undo(con(), r.batch).restored, r.moved);
        for (int i = 0; i < kFiles; ++i) {
            if (i == gone) continue;
            EXPECT_EQ(read(lib(rel(i))), rel(i).toUtf8()) << i;
        }
        QStringList all;
        for (int i = 0; i < kFiles; ++i) all.append(lib(rel(i)));
        all.sort();
        EXPECT_EQ(indexed(), all);
        // The next run starts from a clean library.
        for (int i = 0; i < kFiles; ++i) QFile::remove(lib(rel(i)));
        db::Statement clear = con().prepare(QStringLiteral("DELETE FROM files"));
        clear.run();
    }
}

// A partner goes only with its song, found under any of its endings: when the song cannot move
// the partner stays beside it, and when the song's name is taken where it goes, the song takes
// the first free one and the partner still follows it.
TEST_F(TrimMoves, APartnerMovesOnlyWithItsSong) {
    struct Case {
        const char* what;
        const char* partner;  // the partner's file name beside "Pop/A - B.mp3"
        bool song_fails;      // the song's rename fails
        bool name_taken;      // a file of the song's name lies where it goes
    };
    const Case cases[] = {
        {"moves", "A - B.cdg", false, false},
        {"upper-case partner", "A - B.CDG", false, false},
        {"song cannot move", "A - B.cdg", true, false},
        {"name taken", "A - B.cdg", false, true},
    };
    for (const bool to_archive : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (to_archive ? " archive" : " quarantine"));
            testsupport::TempDir dir;
            const QString root = dir.file(QStringLiteral("Karaoke"));
            config::Json settings = config::DEFAULTS();
            settings["library_folders"] = config::Json::array({root.toStdString()});
            const QString partner = QString::fromUtf8(c.partner);
            const QString mp3 = dir.write(QStringLiteral("Karaoke/Pop/A - B.mp3"), "song");
            const QString cdg = dir.write(QStringLiteral("Karaoke/Pop/") + partner, "lyrics");
            const QString dest = dir.file(QStringLiteral("Archive"));
            const QString to = to_archive ? dest + QStringLiteral("/Karaoke/Pop/")
                                          : dir.file(QStringLiteral("Karaoke - Quarantine/Pop/"));
            if (c.name_taken) dir.write(paths::relative(to, dir.path()) + "/A - B.mp3", "other");
            if (c.song_fails) fsops::inject(fsops::Op::Rename, QStringLiteral("A - B.mp3"), EACCES);
            const trim::MoveResult r =
                to_archive
                    ? trim::archive(con(), settings, {item(mp3, 7)}, dest, QStringLiteral("Old"))
                    : trim::quarantine(con(), settings, {item(mp3, 7)}, QStringLiteral("Trim"));
            fsops::clear_faults();
            EXPECT_TRUE(r.error.isEmpty());
            EXPECT_EQ(r.moved, c.song_fails ? 0 : 1);
            if (c.song_fails) {
                EXPECT_EQ(read(mp3), QByteArray("song"));
                EXPECT_EQ(read(cdg), QByteArray("lyrics"));
                EXPECT_FALSE(there(to + partner));
                EXPECT_EQ(r.skipped.size(), 1u);
                continue;
            }
            EXPECT_FALSE(there(mp3));
            EXPECT_FALSE(there(cdg));
            EXPECT_EQ(read(to + (c.name_taken ? "A - B (2).mp3" : "A - B.mp3")),
                      QByteArray("song"));
            EXPECT_EQ(read(to + partner), QByteArray("lyrics"));
            if (c.name_taken) {
                EXPECT_EQ(read(to + "A - B.mp3"), QByteArray("other"));
            }
            EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE state='planned'")),
                      0);
            // The batch counts the two files, and undoing it brings both back.
            EXPECT_EQ(scalar(QStringLiteral("SELECT files FROM batches WHERE batch=?"), r.batch),
                      2);
            EXPECT_EQ(journal::undo(con(), r.batch).restored, 2);
            EXPECT_EQ(read(mp3), QByteArray("song"));
            EXPECT_EQ(read(cdg), QByteArray("lyrics"));
        }
    }
}

// A kill test's library: `files` (each holding its own name) under "Karaoke" in `dir`, scanned
// into the database the child opens there; returns the library folder.
QString kill_test_library(const testsupport::TempDir& dir, const std::vector<QString>& files) {
    for (const QString& f : files) dir.write(QStringLiteral("Karaoke/") + f, f.toUtf8());
    const QString library = dir.file(QStringLiteral("Karaoke"));
    testsupport::scan_library(db::connect(dir.file(QStringLiteral("library.db"))), library);
    return library;
}

// Runs the child main `name` of a kill test on the library in `dir`, moving to `kind`, with
// `stop_var` set to `stop_at` (where it is to be killed); `child` has ended when this returns.
void run_kill_child(QProcess& child, const QString& name, const testsupport::TempDir& dir,
                    const char* kind, const QString& stop_var, int stop_at) {
    testsupport::start_child(child, name,
                             {{QStringLiteral("VELMORA_TRIM_DIR"), dir.path()},
                              {QStringLiteral("VELMORA_KIND"), QString::fromLatin1(kind)},
                              {stop_var, QString::number(stop_at)}});
    ASSERT_TRUE(child.waitForFinished(60000));
}

// What a kill test's journal holds after `recover`: every move ended done or failed and each
// done move's file is where it went. Returns the batch and how many moves are done.
std::pair<QString, int> ended_moves(db::Connection& con) {
    QString batch;
    int done = 0;
    db::Statement st = con.prepare(QStringLiteral("SELECT batch, dst, state FROM journal"));
    while (st.step()) {
        batch = st.text(0);
        const QString state = st.text(2);
        EXPECT_TRUE(state == QStringLiteral("done") || state == QStringLiteral("failed"))
            << state.toStdString();
        if (state == QStringLiteral("done")) {
            ++done;
            EXPECT_TRUE(QFileInfo::exists(st.text(1))) << st.text(1).toStdString();
        }
    }
    return {batch, done};
}

// What every file under `dir` but the database's holds, sorted: each file of a kill test holds its
// own name, so this lists each once wherever it lies.
QStringList contents_of_files(const testsupport::TempDir& dir) {
    QStringList found;
    for (QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (path.endsWith(QStringLiteral(".db")) || path.contains(QStringLiteral(".db-"))) continue;
        found << QString::fromUtf8(dir.read(paths::relative(path, dir.path())));
    }
    found.sort();
    return found;
}

// The half of the kill test that runs in the child: the Disk space page's move of three songs
// (two with partners, one of whose names is taken where it goes) to Quarantine or to the
// Archive, stopped hard at its `VELMORA_KILL_STEP`th journal step (exit 77), or finished (78).
int trim_killed_at_step() {
    const QString dir = qEnvironmentVariable("VELMORA_TRIM_DIR");
    const QString root = dir + QStringLiteral("/Karaoke");
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    config::Json settings = config::DEFAULTS();
    settings["library_folders"] = config::Json::array({root.toStdString()});
    const int kill_at = qEnvironmentVariableIntValue("VELMORA_KILL_STEP");
    int steps = 0;
    journal::set_step_hook([&steps, kill_at](journal::Step) {
        if (++steps == kill_at) std::_Exit(77);
    });
    std::vector<trim::Item> items;
    for (const char* name : {"Pop/s1.mp3", "Pop/s2.mp3", "Pop/s3.mp3"})
        items.push_back(
            {root + QLatin1Char('/') + QString::fromUtf8(name), root, 1, {}, {}, {}, 0});
    if (qEnvironmentVariable("VELMORA_KIND") == QLatin1String("archive"))
        trim::archive(con, settings, items, dir + QStringLiteral("/Archive"),
                      QStringLiteral("Old"));
    else
        trim::quarantine(con, settings, items, QStringLiteral("Trim"));
    std::_Exit(78);
}
const testsupport::ChildMainRegistrar trim_child("trim-killed-at-step", &trim_killed_at_step);

// A move of the Disk space page killed at each of its journal steps, and started again: no row
// is left planned, every row tells where its file is, every file lies once somewhere (the file
// already in the way untouched), and undoing the batch puts the library back as it was.
TEST(TrimKilled, AMoveKilledAtEachStepLosesNothingAndUndoes) {
    const std::vector<QString> files = {QStringLiteral("Pop/s1.mp3"), QStringLiteral("Pop/s1.cdg"),
                                        QStringLiteral("Pop/s2.mp3"), QStringLiteral("Pop/s3.mp3"),
                                        QStringLiteral("Pop/s3.cdg")};
    for (const char* kind : {"quarantine", "archive"}) {
        const QString aside = QByteArray(kind) == "archive"
                                  ? QStringLiteral("Archive/Karaoke/")
                                  : QStringLiteral("Karaoke - Quarantine/");
        int finished_at = 0;
        for (int step = 1; step < 30 && finished_at == 0; ++step) {
            SCOPED_TRACE(std::string(kind) + " step " + std::to_string(step));
            testsupport::TempDir dir;
            dir.write(aside + QStringLiteral("Pop/s3.mp3"), "in the way");
            const QString library = kill_test_library(dir, files);
            QProcess child;
            ASSERT_NO_FATAL_FAILURE(run_kill_child(child, QStringLiteral("trim-killed-at-step"),
                                                   dir, kind, QStringLiteral("VELMORA_KILL_STEP"),
                                                   step));
            ASSERT_TRUE(child.exitCode() == 77 || child.exitCode() == 78)
                << child.readAllStandardError().toStdString();
            if (child.exitCode() == 78) finished_at = step;

            db::Connection& next_start = db::connect(dir.file(QStringLiteral("library.db")));
            journal::recover(next_start);
            // No row is left of a file now aside, and every file left has its row.
            EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
            const QString batch = ended_moves(next_start).first;
            QStringList expected = {QStringLiteral("in the way")};
            for (const QString& f : files) expected << f;
            expected.sort();
            EXPECT_EQ(contents_of_files(dir), expected);
            if (batch.isEmpty()) continue;  // killed before anything was planned
            journal::undo(next_start, batch);
            for (const QString& f : files)
                EXPECT_EQ(dir.read(QStringLiteral("Karaoke/") + f), f.toUtf8()) << f.toStdString();
            EXPECT_EQ(dir.read(aside + QStringLiteral("Pop/s3.mp3")), QByteArray("in the way"));
            EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
        }
        EXPECT_GT(finished_at, 4) << kind;  // steps inside the groups were among those killed
    }
}

// The half of the next test that runs in the child: the Disk space page's move of ten files (a
// song with its partner among them) to Quarantine or to the Archive in chunks of three, the
// first chunk's settling held open until the child is stopped hard (exit 77) at the
// `VELMORA_KILL_AFTER`th move made after it began; 78 when it finished, 79 when the settling
// never began.
int trim_killed_while_settling() {
    const QString dir = qEnvironmentVariable("VELMORA_TRIM_DIR");
    const QString root = dir + QStringLiteral("/Karaoke");
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    config::Json settings = config::DEFAULTS();
    settings["library_folders"] = config::Json::array({root.toStdString()});
    const int kill_after = qEnvironmentVariableIntValue("VELMORA_KILL_AFTER");
    std::vector<trim::Item> items;
    for (int i = 0; i < 10; ++i)
        items.push_back({root + QStringLiteral("/Pop/s%1.").arg(i) +
                             (i % 2 ? QStringLiteral("mp3") : QStringLiteral("mp4")),
                         root,
                         1,
                         {},
                         {},
                         {},
                         0});
    journal::set_chunk_limit(3);
    journal::set_group_limit(int(items.size()));  // one group, however slow the machine
    std::atomic<bool> held{false};
    journal::set_settling_hook([&held] {
        if (held.exchange(true)) return;
        std::this_thread::sleep_for(std::chrono::seconds(30));
    });
    int moved = 0;
    journal::set_step_hook([&](journal::Step step) {
        if (step != journal::Step::Moved || ++moved < 2) return;
        // The first chunk is one move: from the second on, the next chunk moves while the
        // first one's rows are being settled.
        for (int i = 0; !held && i < 2000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!held) std::_Exit(79);
        if (moved - 1 == kill_after) std::_Exit(77);
    });
    if (qEnvironmentVariable("VELMORA_KIND") == QLatin1String("archive"))
        trim::archive(con, settings, items, dir + QStringLiteral("/Archive"),
                      QStringLiteral("Old"));
    else
        trim::quarantine(con, settings, items, QStringLiteral("Trim"));
    std::_Exit(78);
}
const testsupport::ChildMainRegistrar settling_child("trim-killed-while-settling",
                                                     &trim_killed_while_settling);

// Killed while one chunk's rows are being settled and the next chunks' files move (their rows
// planned, committed, the settling not): the next start settles every row from the disk, the
// index holds no row of a file aside and every file left, every file lies once somewhere, and
// undoing the batch puts the library back with its index.
TEST(TrimKilled, AKillWhileAChunkSettlesAndTheNextMovesLosesNothing) {
    std::vector<QString> files;
    for (int i = 0; i < 10; ++i)
        files.push_back(QStringLiteral("Pop/s%1.").arg(i) +
                        (i % 2 ? QStringLiteral("mp3") : QStringLiteral("mp4")));
    files.push_back(QStringLiteral("Pop/s3.cdg"));
    for (const char* kind : {"quarantine", "archive"}) {
        // The first move of the chunk after the one settling, its last, and the last of the
        // chunk after that.
        for (const int kill_after : {1, 3, 6}) {
            SCOPED_TRACE(std::string(kind) + " after " + std::to_string(kill_after));
            testsupport::TempDir dir;
            const QString library = kill_test_library(dir, files);
            QProcess child;
            ASSERT_NO_FATAL_FAILURE(
                run_kill_child(child, QStringLiteral("trim-killed-while-settling"), dir, kind,
                               QStringLiteral("VELMORA_KILL_AFTER"), kill_after));
            ASSERT_EQ(child.exitCode(), 77) << child.readAllStandardError().toStdString();

            db::Connection& next_start = db::connect(dir.file(QStringLiteral("library.db")));
            // The kill found the first move's settling open: its row is still planned, and so
            // are those of the moves made after it.
            {
                db::Statement st = next_start.prepare(
                    QStringLiteral("SELECT COUNT(*) FROM journal WHERE state='planned'"));
                ASSERT_TRUE(st.step());
                EXPECT_GE(st.int64(0), 1 + kill_after);
            }
            journal::recover(next_start);
            EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
            const auto [batch, done] = ended_moves(next_start);
            EXPECT_GE(done, 1 + kill_after);
            QStringList expected(files.begin(), files.end());
            expected.sort();
            EXPECT_EQ(contents_of_files(dir), expected);
            ASSERT_FALSE(batch.isEmpty());
            EXPECT_EQ(journal::undo(next_start, batch).restored, done);
            for (const QString& f : files)
                EXPECT_EQ(dir.read(QStringLiteral("Karaoke/") + f), f.toUtf8()) << f.toStdString();
            EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
        }
    }
}

TEST(TrimShrinkable, GroupsTruncatedSavingsAndEveryStatus) {
    TestLibrary lib;
    auto r = [](const char* path, std::int64_t size, const char* status = "ok") {
        FileRow f;
        f.path = QString::fromUtf8(path);
        f.size = size;
        f.status = QString::fromUtf8(status);
        return f;
    };
    lib.add_files({r("D:\\K\\a.wav", 1), r("D:\\K\\b.WAV", 1, "broken"), r("D:\\K\\c.avi", 1),
                   r("D:\\K\\d.MPG", 2), r("D:\\K\\e.mp4", 100)});
    const trim::Shrinkable s = trim::shrinkable(lib.con());
    EXPECT_EQ(s.wav.items.size(), 2u);
    EXPECT_EQ(s.wav.size, 2);
    EXPECT_EQ(s.wav.save, 0);  // 0.9 truncated
    ASSERT_EQ(s.video.items.size(), 2u);
    EXPECT_EQ(s.video.items[0].path, QStringLiteral("D:\\K\\d.MPG"));
    EXPECT_EQ(s.video.size, 3);
    EXPECT_EQ(s.video.save, 1);  // 1.5 truncated
    const trim::Shrinkable none = trim::shrinkable(TestLibrary().con());
    EXPECT_TRUE(none.wav.items.empty() && none.video.items.empty());
    EXPECT_EQ(none.wav.save + none.video.save + none.wav.size + none.video.size, 0);
}

TEST(TrimShrinkable, OldVideoGroupTakesEachOldFormatInAnyCaseBiggestFirst) {
    TestLibrary lib;
    std::vector<FileRow> rows;
    // Every old format once (upper case for half of them), equal sizes in query order; newer
    // formats are left out.
    const QStringList old = {".avi", ".WMV", ".mpg", ".MPEG", ".flv", ".VOB", ".divx", ".3GP"};
    for (qsizetype i = 0; i < old.size(); ++i) {
        FileRow f;
        f.path = QStringLiteral("D:\\K\\v%1").arg(i) + old[i];
        f.root = QStringLiteral("D:\\K");
        f.size = i < 2 ? 350000 : 50000;
        rows.push_back(f);
    }
    for (const char* ext : {".mp4", ".mkv", ".mov", ".m4v", ".webm"}) {
        FileRow f;
        f.path = QStringLiteral("D:\\K\\new") + QString::fromUtf8(ext);
        f.size = 999999;
        rows.push_back(f);
    }
    lib.add_files(rows);
    const trim::Group video = trim::shrinkable(lib.con()).video;
    QStringList order;
    for (const trim::Item& it : video.items) {
        order << paths::name(it.path, WIN);
        EXPECT_EQ(it.root, QStringLiteral("D:\\K"));
    }
    EXPECT_EQ(order, (QStringList{"v0.avi", "v1.WMV", "v2.mpg", "v3.MPEG", "v4.flv", "v5.VOB",
                                  "v6.divx", "v7.3GP"}));
    EXPECT_EQ(video.size, 1000000);
    EXPECT_EQ(video.save, 500000);
}

// An index row of `size` bytes at `path`.
FileRow sized_row(const char* path, std::int64_t size) {
    FileRow r;
    r.path = QString::fromUtf8(path);
    r.size = size;
    r.mtime = 1;
    return r;
}

TEST(TrimFolderView, SumsSubfoldersAndBiggestFiles) {
    TestLibrary lib;
    lib.add_files({sized_row("D:\\K\\a.mp3", 5), sized_row("D:\\K\\Pop\\b.mp3", 7),
                   sized_row("D:/K/Pop/Old/c.mp3", 3), sized_row("D:\\K\\Rock\\d.mp3", 7),
                   sized_row("D:\\Kar\\x.mp3", 1), sized_row("D:\\HitsX2024\\a.mp3", 1),
                   sized_row("D:\\100 and more\\a.mp3", 1),
                   sized_row("D:\\K\\..\\Out\\e.mp3", 50)});
    const trim::FolderView v = trim::folder_view(lib.con(), QStringLiteral("D:/K/"), 60, WIN);
    EXPECT_EQ(v.folder, QStringLiteral("D:\\K"));
    EXPECT_EQ(v.total, 22);
    EXPECT_EQ(v.count, 4);
    EXPECT_EQ(v.here, 5);
    EXPECT_EQ(v.subfolders, (std::vector<trim::Subfolder>{{QStringLiteral("Pop"), 10, 2},
                                                          {QStringLiteral("Rock"), 7, 1}}));
    ASSERT_EQ(v.files.size(), 4u);
    EXPECT_EQ(v.files[0].path, QStringLiteral("D:\\K\\Rock\\d.mp3"));
    EXPECT_EQ(v.files[1].path, QStringLiteral("D:\\K\\Pop\\b.mp3"));
    EXPECT_EQ(v.files[3].path, QStringLiteral("D:/K/Pop/Old/c.mp3"));
    EXPECT_EQ(trim::folder_view(lib.con(), QStringLiteral("d:\\k"), 1, WIN).files.size(), 1u);
    EXPECT_EQ(trim::folder_view(lib.con(), QStringLiteral("D:\\Hits_2024"), 60, WIN).count, 0);
    EXPECT_EQ(trim::folder_view(lib.con(), QStringLiteral("D:\\100%"), 60, WIN).count, 0);
    const trim::FolderView drive = trim::folder_view(lib.con(), QStringLiteral("D:\\"), 60, WIN);
    EXPECT_EQ(drive.count, 8);
    EXPECT_EQ(drive.folder, QStringLiteral("D:\\"));
}

// The folder's rows are found under every spelling the style allows (any ASCII case and either
// slash on Windows, exact on POSIX), untidy stored paths included; subfolders of equal size keep
// the order in which the library first recorded them, not their names' order.
TEST(TrimFolderView, FindsEverySpellingAndKeepsRecordedOrderOnTies) {
    TestLibrary lib;
    lib.add_files({sized_row("d:\\k\\Zed\\a.mp3", 4), sized_row("D:/K/abc/b.mp3", 4),
                   sized_row("D:\\k\\Mid\\.\\c.mp3", 4), sized_row("D:\\K\\\\Mid\\d.mp3", 1),
                   sized_row("D:\\Kx\\e.mp3", 9), sized_row("/m/K/a.mp3", 3),
                   sized_row("/m/k/b.mp3", 5), sized_row("/m/K//c.mp3", 1),
                   sized_row("/m/K/./sub/../d.mp3", 1)});
    const trim::FolderView win = trim::folder_view(lib.con(), QStringLiteral("D:\\K"), 60, WIN);
    EXPECT_EQ(win.count, 4);
    EXPECT_EQ(win.total, 13);
    EXPECT_EQ(win.subfolders, (std::vector<trim::Subfolder>{{QStringLiteral("Mid"), 5, 2},
                                                            {QStringLiteral("Zed"), 4, 1},
                                                            {QStringLiteral("abc"), 4, 1}}));
    const trim::FolderView posix =
        trim::folder_view(lib.con(), QStringLiteral("/m/K"), 60, paths::Style::Posix);
    EXPECT_EQ(posix.count, 3);
    EXPECT_EQ(posix.here, 5);
    ASSERT_EQ(posix.files.size(), 3u);
    EXPECT_EQ(posix.files[0].path, QStringLiteral("/m/K/a.mp3"));
    EXPECT_EQ(posix.files[1].path, QStringLiteral("/m/K//c.mp3"));
}

}  // namespace

namespace {

constexpr double YEAR = 365.25 * 86400.0;

TEST(TrimStale, PairsTwinsAndAgeFollowTheRecords) {
    TestLibrary lib;
    const double now = plays::years_ago(0);
    auto f = [](const char* path, std::int64_t size, double mtime, const char* status = "ok") {
        FileRow r;
        r.path = QString::fromUtf8(path);
        r.size = size;
        r.mtime = mtime;
        r.status = QString::fromUtf8(status);
        return r;
    };
    const double old = now - 5 * YEAR;
    lib.add_files({
        f("D:\\K\\A - B.mp3", 3000, old),
        f("D:\\K\\A - B.CDG", 1000, old),  // one item, 4000
        f("D:\\K\\lone.cdg", 9000, old),   // never listed
        f("D:\\K\\Z.mp3", 10, old),
        f("D:\\K\\Z.zip", 10, old),  // zip played: both kept
        f("D:\\K\\Y.mp3", 10, old),
        f("D:\\K\\Y.zip", 11, old),         // mp3 played: zip listed
        f("D:\\K\\P.mp3", 20, old),         // own 3 years, cdg 4 years
        f("D:\\K\\new.mp3", 30, now - 10),  // changed within the period
        f("D:\\K\\bad.mp3", 40, old, "broken"),
        f("D:\\K\\warn.mp3", 50, old, "warn"),
        f("D:\\K\\undated.mp3", 10, 0),
    });
    trim::PlayRecords recs;
    recs.hist[plays::key(QStringLiteral("D:\\K\\Z.zip"))] = {now - YEAR / 12, 1};
    recs.hist[plays::key(QStringLiteral("D:\\K\\Y.mp3"))] = {now - YEAR / 12, 1};
    recs.hist[plays::key(QStringLiteral("D:\\K\\P.mp3"))] = {now - 3 * YEAR, 10};
    recs.hist[plays::key(QStringLiteral("D:\\K\\P.cdg"))] = {now - 4 * YEAR, 2};
    recs.sources = QStringList{QStringLiteral("Library player")};
    recs.unreadable = QStringList{QStringLiteral("DJ software")};
    const trim::Stale s = trim::stale(lib.con(), {}, 2.0, recs);
    QStringList listed;
    for (const trim::Item& it : s.items) listed << it.path;
    EXPECT_EQ(listed, (QStringList{"D:\\K\\A - B.mp3", "D:\\K\\warn.mp3", "D:\\K\\P.mp3",
                                   "D:\\K\\Y.zip", "D:\\K\\undated.mp3"}));
    EXPECT_EQ(s.items[0].size, 4000);
    EXPECT_EQ(s.items[0].last, std::nullopt);
    EXPECT_EQ(s.items[2].count, 10);
    EXPECT_DOUBLE_EQ(*s.items[2].last, now - 3 * YEAR);
    EXPECT_EQ(s.size, 4000 + 50 + 20 + 11 + 10);
    EXPECT_EQ(s.sources, recs.sources);
    EXPECT_EQ(s.unreadable, recs.unreadable);
    EXPECT_EQ(s.years, 2.0);
}

// A library of many songs (the finder shares them out in pieces) is listed as a few songs are:
// each old song once, biggest first and in the index's order among equal sizes, with its CDG's
// size and records, an extension stored in capitals read as its lower-case self, and the songs
// played within the period left out.
TEST(TrimStale, AWholeLibraryIsListedAsAFewSongsAre) {
    TestLibrary lib;
    const double now = plays::years_ago(0);
    const double old = now - 5 * YEAR;
    const QString folder = paths::separator() + QStringLiteral("m") + paths::separator();
    std::vector<FileRow> rows;
    trim::PlayRecords recs;
    recs.sources = QStringList{QStringLiteral("Library player")};
    std::map<std::int64_t, QStringList, std::greater<>> by_size;  // the expected list
    std::map<QString, std::int64_t> counts;
    std::int64_t total = 0;
    for (int i = 0; i < 10000; ++i) {
        const QString stem = folder + QStringLiteral("Song %1").arg(i);
        const bool caps = i % 3 == 0;
        FileRow song;
        song.path = stem + (caps ? QStringLiteral(".MP3") : QStringLiteral(".mp3"));
        song.ext = caps ? QStringLiteral(".MP3") : QStringLiteral(".mp3");
        song.size = i % 2 == 0 ? 200 : 100;
        song.mtime = old;
        rows.push_back(song);
        std::int64_t size = song.size;
        if (i % 5 == 0) {
            FileRow cdg;
            cdg.path = stem + QStringLiteral(".CDG");
            cdg.ext = QStringLiteral(".CDG");
            cdg.size = 50;
            cdg.mtime = old;
            rows.push_back(cdg);
            size += 50;
        }
        if (i % 7 == 0) {
            recs.hist[plays::key(song.path)] = {now - YEAR / 12, 1};
            continue;  // sung lately
        }
        if (i % 13 == 0) {
            recs.hist[plays::key(stem + QStringLiteral(".cdg"))] = {now - YEAR / 6, 2};
            continue;  // sung lately under its CDG
        }
        if (i % 11 == 0) {
            recs.hist[plays::key(song.path)] = {now - 3 * YEAR, 5};
            counts[song.path] = 5;
        }
        by_size[size] << song.path;
        total += size;
    }
    lib.add_files(rows);
    QStringList expected;
    for (const auto& [size, listed] : by_size) expected += listed;

    const trim::Stale s = trim::stale(lib.con(), {}, 2.0, recs);
    QStringList listed;
    for (const trim::Item& it : s.items) {
        listed << it.path;
        const auto count = counts.find(it.path);
        EXPECT_EQ(it.count, count == counts.end() ? 0 : count->second) << qPrintable(it.path);
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(s.size, total);
    ASSERT_EQ(s.items.size(), static_cast<std::size_t>(expected.size()));
    EXPECT_EQ(s.items.front().size, 250);
    EXPECT_EQ(s.items.back().size, 100);
}

#ifndef _WIN32  // links are made with the POSIX calls
// Two paths of one file (a link, a hard link) are one song for trimming: played under either
// path it was played, and it is listed once, under the file itself.
TEST(TrimStale, APathsOfOneFileAreOneSong) {
    TestLibrary lib;
    const QString root = lib.dir().file(QStringLiteral("K"));
    const QString played = lib.dir().write(QStringLiteral("K/A/Played - Song.mp3"), "played");
    const QString idle = lib.dir().write(QStringLiteral("K/A/Idle - Song.mp3"), "idle song");
    const QString link = lib.dir().file(QStringLiteral("K/Links/Played - Song.mp3"));
    const QString hard = lib.dir().file(QStringLiteral("K/Links/Idle - Song.mp3"));
    QDir().mkpath(paths::parent(link));
    ASSERT_EQ(::symlink(played.toUtf8().constData(), link.toUtf8().constData()), 0);
    ASSERT_EQ(::link(idle.toUtf8().constData(), hard.toUtf8().constData()), 0);
    const QDateTime long_ago = QDateTime::currentDateTime().addYears(-5);
    for (const QString& p : {played, idle}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(long_ago, QFileDevice::FileModificationTime));
    }
    scanner::scan(lib.con(), {root});
    lib.con().exec(QStringLiteral("UPDATE files SET status='ok'"));  // tiny files, good songs here
    lib.con().commit();
    trim::PlayRecords recs;
    recs.hist[plays::key(link)] = {plays::years_ago(0) - YEAR / 12, 4};  // sung through the link
    recs.sources = QStringList{QStringLiteral("Library player")};
    const trim::Stale s = trim::stale(lib.con(), {}, 2.0, recs);
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_TRUE(s.items[0].path == idle || s.items[0].path == hard);
    EXPECT_EQ(s.size, 9);
    EXPECT_EQ(trim::rows(lib.con()).size(), 2u);
}
#endif

// Each song's records are found under the key the play history gives its path (tidied, and
// folded where the system ignores case), and those of an MP3 also under its CDG and a zip of its
// name; a CDG lends its size to the MP3 whose path without the extension is the same in lower
// case with '/' read as '\' (the last such CDG met). The spellings below differ from the stored
// paths in the ways plays::key does and does not forgive.
TEST(TrimStale, RecordsAndCdgsAreFoundUnderTheirKeys) {
    TestLibrary lib;
    const double now = plays::years_ago(0);
    const double old = now - 5 * YEAR;
    const bool folds = paths::host_style() == paths::Style::Windows;
    const QString sep = paths::separator();
    // "/m/K/A/x" in the host's own separators.
    auto p = [&](const char* text) {
        QString out = QString::fromUtf8(text);
        out.replace(QLatin1Char('/'), sep);
        return out;
    };
    struct Case {
        const char* stored;        // the row's path (host separators)
        std::int64_t size;         // its size
        const char* played;        // where a record is kept, or null
        double years_ago;          // of that record
        bool listed;               // whether the song is listed as not played
        std::int64_t listed_size;  // its size in the list, with its CDG's
    };
    const std::vector<Case> cases = {
        {"/m/K/A/Own.mp3", 10, "/m/K/A/Own.mp3", 0.1, false, 0},
        {"/m/K/A/Dots.mp3", 11, "/m/K/./A//Dots.mp3", 0.1, false, 0},
        {"/m/K/A/Up.mp3", 12, "/m/K/B/../A/Up.mp3", 0.1, false, 0},
        {"/m/K/A/Twin.mp3", 13, "/m/K/A/Twin.cdg", 0.1, false, 0},
        {"/m/K/A/Zipped.mp3", 14, "/m/K/A/Zipped.zip", 0.1, false, 0},
        {"/m/K/A/Trail.mp3", 15, "/m/K/A/Trail.mp3/", 0.1, false, 0},
        {"/m/K/A/Case.mp3", 16, "/m/K/A/CASE.MP3", 0.1, !folds, 16},
        {"/m/K/A/CaseTwin.mp3", 17, "/m/K/A/casetwin.CDG", 0.1, !folds, 17},
        {"/m/K/A/Video.mp4", 18, "/m/K/A/Video.cdg", 0.1, true, 18},  // twins are an MP3's
        {"/m/K/A/Clip.mp4", 19, "/m/K/A/Clip.mp4", 0.1, false, 0},
        {"/m/K/A/Never.mp3", 20, nullptr, 0, true, 20},
        {"/m/K/A/Long ago.mp3", 21, "/m/K/A/Long ago.zip", 3, true, 21},
        {"/m/K/A//Odd.mp3", 22, "/m/K/A/Odd.cdg", 0.1, false, 0},  // untidy stored paths
        {"/m/K/B/../A/Mid.mp3", 32, "/m/K/A/Mid.cdg", 0.1, false, 0},
        {"/m/K/A/Dir.mp4/", 33, "/m/K/A/Dir.mp4", 0.1, false, 0},
        {"/m/K/Ä/Ünï.mp3", 23, "/m/K/Ä/Ünï.cdg", 0.1, false, 0},
        {"/m/K/Ä/Ölig.mp3", 24, "/m/K/ä/ölig.mp3", 0.1, !folds, 24},
        {"/m/K/A/Pair.mp3", 25, nullptr, 0, true, 25 + 100},
        {"/m/K/A/PAIR.CDG", 100, nullptr, 0, false, 0},
        {"/m/K/a/Folder.mp3", 26, nullptr, 0, true, 26 + 200},
        {"/m/K/A/folder.cdg", 200, nullptr, 0, false, 0},
        {"/m/K/Ä/Öl.mp3", 27, nullptr, 0, true, 27 + 300},
        {"/m/K/ä/öl.cdg", 300, nullptr, 0, false, 0},
        {"/m/K/A/Dup.mp3", 28, nullptr, 0, true, 28 + 7},
        {"/m/K/A/Dup.cdg", 400, nullptr, 0, false, 0},
        {"/m/K/A/DUP.cdg", 7, nullptr, 0, false, 0},  // the last met counts
        {"/m/K/A/Bare", 29, nullptr, 0, true, 29},
        {"/m/K/A/.mp3", 30, "/m/K/A/.mp3", 0.1, false, 0},
        {"/m/K/A/..Dots.mp3", 34, "/m/K/A/..Dots.cdg", 0.1, false, 0},  // leading dots
        {"D:\\K\\Rel.mp3", 31, "D:\\K\\Rel.zip", 0.1, false, 0},        // not a path of this system
    };
    std::vector<FileRow> rows;
    trim::PlayRecords recs;
    recs.sources = QStringList{QStringLiteral("Library player")};
    for (const Case& c : cases) {
        FileRow r;
        r.path = c.stored[0] == 'D' ? QString::fromUtf8(c.stored) : p(c.stored);
        r.size = c.size;
        r.mtime = old;
        rows.push_back(r);
        if (c.played) {
            const QString played = c.played[0] == 'D' ? QString::fromUtf8(c.played) : p(c.played);
            recs.hist[plays::key(played)] = {now - c.years_ago * YEAR, 3};
        }
    }
    // One recent record under a path nothing in the index has.
    recs.hist[plays::key(p("/m/K/A/Gone.mp3"))] = {now - YEAR / 12, 1};
    lib.add_files(rows);
    const trim::Stale s = trim::stale(lib.con(), {}, 2.0, recs);
    std::map<QString, const trim::Item*> listed;
    for (const trim::Item& it : s.items) listed[it.path] = &it;
    std::int64_t total = 0;
    for (const Case& c : cases) {
        const QString path = c.stored[0] == 'D' ? QString::fromUtf8(c.stored) : p(c.stored);
        const bool cdg = path.endsWith(QLatin1String(".cdg"), Qt::CaseInsensitive);
        const auto it = listed.find(path);
        if (cdg || !c.listed) {
            EXPECT_EQ(it, listed.end()) << c.stored;
            continue;
        }
        ASSERT_NE(it, listed.end()) << c.stored;
        EXPECT_EQ(it->second->size, c.listed_size) << c.stored;
        total += c.listed_size;
        if (c.played && c.years_ago > 2) {
            EXPECT_EQ(it->second->count, 3) << c.stored;
            EXPECT_DOUBLE_EQ(*it->second->last, now - c.years_ago * YEAR) << c.stored;
        } else if (!c.played) {
            EXPECT_EQ(it->second->last, std::nullopt) << c.stored;
        }
    }
    EXPECT_EQ(s.size, total);
    EXPECT_EQ(listed.size(), s.items.size());  // each once

    // Without any records every old song is listed, each with its CDG's size.
    trim::PlayRecords none;
    const trim::Stale all = trim::stale(lib.con(), {}, 2.0, none);
    std::int64_t sizes = 0;
    std::size_t songs = 0;
    for (const Case& c : cases) {
        if (QByteArray(c.stored).toLower().endsWith(".cdg")) continue;
        const bool paired = c.listed && c.listed_size != c.size;
        sizes += paired ? c.listed_size : c.size;
        ++songs;
    }
    EXPECT_EQ(all.items.size(), songs);
    EXPECT_EQ(all.size, sizes);
}

#ifndef _WIN32  // links are made with the POSIX calls
// A file indexed under a link before its own path is listed once, under its own path, with the
// links as its other paths, however many there are.
TEST(TrimRows, AFileMetThroughLinksFirstIsListedUnderItself) {
    TestLibrary lib;
    const QString file = lib.dir().write(QStringLiteral("K/B/Song.mp3"), "song");
    const QString first = lib.dir().file(QStringLiteral("K/A/Link one.mp3"));
    const QString second = lib.dir().file(QStringLiteral("K/C/Link two.mp3"));
    QDir().mkpath(paths::parent(first));
    QDir().mkpath(paths::parent(second));
    ASSERT_EQ(::symlink(file.toUtf8().constData(), first.toUtf8().constData()), 0);
    ASSERT_EQ(::symlink(file.toUtf8().constData(), second.toUtf8().constData()), 0);
    const QString lone = lib.dir().write(QStringLiteral("K/D/Lone.mp3"), "lone");
    std::vector<FileRow> rows_in;
    for (const QString& path : {first, file, second, lone}) {
        FileRow r;
        r.path = path;
        rows_in.push_back(r);
    }
    lib.add_files(rows_in);
    // One identity for the three paths of the song, another for the lone file.
    {
        db::Statement st = lib.con().prepare(
            QStringLiteral("UPDATE files SET dev=1, ino=(CASE WHEN path=?1 THEN 8 ELSE 7 END)"));
        st.bind(1, lone).run();
    }
    const std::vector<trim::Row> rows = trim::rows(lib.con());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, file);
    EXPECT_EQ(rows[0].name, QStringLiteral("Song.mp3"));
    EXPECT_EQ(rows[0].others, (QStringList{first, second}));
    EXPECT_EQ(rows[1].path, lone);
    EXPECT_TRUE(rows[1].others.isEmpty());
    EXPECT_EQ(rows[0].id, (platform::FileId{1, 7}));  // the identity read with the row
    EXPECT_EQ(rows[1].id, (platform::FileId{1, 8}));
    trim::PlayRecords none;
    const trim::Stale s = trim::stale(lib.con(), {}, 2.0, none);
    ASSERT_EQ(s.items.size(), 2u);
    EXPECT_EQ(s.items[0].path, file);
}
#endif

#ifndef _WIN32  // links are made with the POSIX calls
// The page's one pass over the index gives what the report, the stale finder and the shrinkable
// groups give each on its own, links and hard links of one file included (each finder makes them
// one as it does alone), and no stale list without records.
TEST(TrimOverview, OnePassGivesWhatEachFinderGivesAlone) {
    TestLibrary lib;
    const QString root = lib.dir().file(QStringLiteral("K"));
    const QString song = lib.dir().write(QStringLiteral("K/A/Artist - Song.mp3"), "song one");
    lib.dir().write(QStringLiteral("K/A/Artist - Song.cdg"), "graphics");
    const QString played = lib.dir().write(QStringLiteral("K/A/Played - Song.mp3"), "played");
    lib.dir().write(QStringLiteral("K/B/Take.wav"), "wave file");
    lib.dir().write(QStringLiteral("K/B/Clip.AVI"), "old video");
    lib.dir().write(QStringLiteral("K/Loose.mp3"), "loose");
    const QString link = lib.dir().file(QStringLiteral("K/Links/Played - Song.mp3"));
    const QString hard = lib.dir().file(QStringLiteral("K/Links/Artist - Song.mp3"));
    QDir().mkpath(paths::parent(link));
    ASSERT_EQ(::symlink(played.toUtf8().constData(), link.toUtf8().constData()), 0);
    ASSERT_EQ(::link(song.toUtf8().constData(), hard.toUtf8().constData()), 0);
    const QDateTime long_ago = QDateTime::currentDateTime().addYears(-5);
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadWrite))
            f.setFileTime(long_ago, QFileDevice::FileModificationTime);
    }
    scanner::scan(lib.con(), {root});
    lib.con().exec(QStringLiteral("UPDATE files SET status='ok'"));
    lib.con().exec(QStringLiteral("UPDATE files SET status='broken' WHERE path LIKE '%Loose%'"));
    lib.con().commit();
    config::Json settings = config::DEFAULTS();
    settings["library_folders"] = config::Json::array({root.toStdString()});
    const space::VolumeQuery volumes = [](const QString&) {
        return std::optional<space::Volume>(space::Volume{1000, 400, 7});
    };
    trim::PlayRecords recs;
    recs.hist[plays::key(link)] = {plays::years_ago(0) - YEAR / 12, 4};
    recs.sources = QStringList{QStringLiteral("Library player")};

    const auto items = [](const std::vector<trim::Item>& list) {
        QStringList out;
        for (const trim::Item& i : list)
            out << QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(i.path, i.root)
                       .arg(i.size)
                       .arg(i.last.value_or(-1))
                       .arg(i.count);
        return out;
    };
    const auto same_report = [](const space::Report& a, const space::Report& b) {
        EXPECT_EQ(a.total, b.total);
        EXPECT_EQ(a.roots, b.roots);
        EXPECT_EQ(a.ext, b.ext);
        EXPECT_EQ(a.folders, b.folders);
        EXPECT_EQ(a.broken, b.broken);
        EXPECT_EQ(a.extra, b.extra);
        EXPECT_EQ(a.quarantine, b.quarantine);
        EXPECT_EQ(a.drives, b.drives);
    };
    const space::Report report =
        space::report(lib.con(), settings, {}, paths::host_style(), volumes);
    const trim::Stale stale = trim::stale(lib.con(), {}, 2.0, recs);
    const trim::Shrinkable shrink = trim::shrinkable(lib.con());
    ASSERT_EQ(stale.items.size(), 3u);  // the song and its hard link once, the wave, the video
    ASSERT_EQ(shrink.wav.items.size() + shrink.video.items.size(), 2u);

    const trim::Overview both =
        trim::overview(lib.con(), settings, {}, 2.0, recs, paths::host_style(), volumes);
    same_report(both.report, report);
    ASSERT_TRUE(both.stale);
    EXPECT_EQ(items(both.stale->items), items(stale.items));
    EXPECT_EQ(both.stale->size, stale.size);
    EXPECT_EQ(both.stale->sources, stale.sources);
    EXPECT_EQ(items(both.shrink.wav.items), items(shrink.wav.items));
    EXPECT_EQ(items(both.shrink.video.items), items(shrink.video.items));
    EXPECT_EQ(both.shrink.wav.save + both.shrink.video.save, shrink.wav.save + shrink.video.save);

    const trim::Overview no_records =
        trim::overview(lib.con(), settings, {}, 2.0, std::nullopt, paths::host_style(), volumes);
    same_report(no_records.report, report);
    EXPECT_FALSE(no_records.stale);
    EXPECT_EQ(items(no_records.shrink.video.items), items(shrink.video.items));

    // What the caller's connection wrote and has not committed yet counts as well.
    lib.con().begin();
    lib.con().exec(QStringLiteral("UPDATE files SET status='broken' WHERE path LIKE '%Take.wav'"));
    const trim::Overview pending =
        trim::overview(lib.con(), settings, {}, 2.0, recs, paths::host_style(), volumes);
    lib.con().rollback();
    ASSERT_TRUE(pending.stale);
    EXPECT_EQ(pending.stale->items.size(), 2u);
    EXPECT_EQ(trim::stale(lib.con(), {}, 2.0, recs).items.size(), 3u);  // rolled back
}
#endif

TEST(TrimStale, AHistoryThatCannotBeReadIsNamed) {
    TestLibrary lib;
    const QString appdata = lib.dir().file(QStringLiteral("appdata"));
    lib.dir().write(QStringLiteral("appdata/VelmoraHost/velmorahost.db"), "not a database");
    testsupport::ScopedEnv env("APPDATA", appdata.toUtf8());
    const trim::PlayRecords recs = trim::read_plays(lib.con(), {});
    EXPECT_EQ(recs.unreadable, QStringList{QStringLiteral("Velmora Host")});
    EXPECT_TRUE(recs.sources.isEmpty());

    // The player's own log, there but not readable as one, is named too, and gives nothing.
    lib.con().exec(QStringLiteral("DROP TABLE IF EXISTS plays"));
    lib.con().exec(QStringLiteral("CREATE TABLE plays(song TEXT)"));
    lib.con().exec(QStringLiteral("INSERT INTO plays(song) VALUES ('x')"));
    const trim::PlayRecords broken = trim::read_plays(lib.con(), {});
    EXPECT_EQ(broken.unreadable,
              (QStringList{QStringLiteral("Library player"), QStringLiteral("Velmora Host")}));
    EXPECT_TRUE(broken.hist.empty());
}

}  // namespace

namespace {

class TrimJunk : public FileOpsTest {};

TEST_F(TrimJunk, FindsEachKindAndStaysOutOfWhatItMustNotEnter) {
    put(QStringLiteral("Song.mp3.part"));
    put(QStringLiteral("._Song.mp3"));
    put(QStringLiteral("Thumbs.db"));
    put(QStringLiteral("Sub/.DS_Store"));
    put(QStringLiteral("Album.NFO"));
    put(QStringLiteral("x.nfo"), {});
    put(QStringLiteral("Empty.cdg"), {});
    put(QStringLiteral("notes.txt"), {});
    put(QStringLiteral("one.mp3"), "1");
    put(QStringLiteral("desktop.ini"));
    put(QStringLiteral("Pop - Quarantine/Thumbs.db"));
    put(QStringLiteral("$RECYCLE.BIN/Thumbs.db"));
    put(QStringLiteral("System Volume Information/Thumbs.db"));
    put(QStringLiteral("Quarantine/Thumbs.db"));
    put(QStringLiteral("Nested/Thumbs.db"));
    tmp_.write(QStringLiteral("Outside/Thumbs.db"), "data");
    ASSERT_TRUE(QFile::link(tmp_.file(QStringLiteral("Outside")), lib(QStringLiteral("Link"))));

    const double later =
        QFileInfo(lib(QStringLiteral("Song.mp3.part"))).lastModified().toMSecsSinceEpoch() / 1000.0;
    const QStringList roots = {root_, lib(QStringLiteral("Nested")), tmp_.file("Missing")};
    const trim::List found =
        trim::junk(roots, {lib(QStringLiteral("QUARANTINE"))}, {}, later + 3 * 86400.0);
    QStringList got;
    for (const trim::Item& it : found.items)
        got << QDir(root_).relativeFilePath(it.path) + QStringLiteral(" | ") + it.why;
    got.sort();
    EXPECT_EQ(got, (QStringList{
                       "._Song.mp3 | Mac leftover (a hidden ._ copy, not a real song)",
                       "Album.NFO | Download leftover",
                       "Empty.cdg | Empty file (0 bytes)",
                       "Nested/Thumbs.db | Windows/Mac picture cache",
                       "Song.mp3.part | Unfinished download",
                       "Sub/.DS_Store | Windows/Mac picture cache",
                       "Thumbs.db | Windows/Mac picture cache",
                       "x.nfo | Download leftover",
                   }));
    EXPECT_EQ(found.size, 4 * 6);
    EXPECT_EQ(found.items.back().size, 0);  // biggest first

    const trim::List young = trim::junk({root_}, {}, {}, later + 10 * 3600.0);
    for (const trim::Item& it : young.items)
        EXPECT_NE(it.why, QStringLiteral("Unfinished download"));
}

TEST_F(TrimJunk, AStopReturnsWhatWasFoundInWalkOrder) {
    put(QStringLiteral("Thumbs.db"), "1");
    put(QStringLiteral("Empty.mp3"), {});
    put(QStringLiteral("Sub/Thumbs.db"), "22");
    EXPECT_TRUE(trim::junk({root_}, {}, [] { return true; }).items.empty());
    int folders = 0;
    const trim::List first = trim::junk({root_}, {}, [&] { return ++folders > 1; });
    ASSERT_EQ(first.items.size(), 2u);
    EXPECT_EQ(first.size, 1);
    const trim::List all = trim::junk({root_});
    ASSERT_EQ(all.items.size(), 3u);
    EXPECT_EQ(all.items[0].size, 2);
    EXPECT_EQ(all.items[0].root, root_);
}

}  // namespace

namespace {

class TrimZips : public FileOpsTest {
protected:
    // A zip in the library folder holding `members` (name, bytes), indexed.
    QString zip(const QString& rel, const std::vector<std::pair<QString, QByteArray>>& members) {
        const QString path = lib(rel);
        QDir().mkpath(QFileInfo(path).path());
        zipfile::Writer w(path);
        for (const auto& [name, data] : members) w.add_bytes(name, data);
        w.close();
        FileRow r;
        r.path = path;
        r.root = root_;
        r.size = QFileInfo(path).size();
        library_.add_file(r);
        return path;
    }
    // A loose file in the library folder, indexed with `status`.
    QString loose(const QString& rel, const QByteArray& data, const char* status = "ok") {
        const QString path = put(rel, data);
        index(path, {}, {}, QString::fromUtf8(status));
        return path;
    }
    QStringList listed(const trim::List& l) {
        QStringList out;
        for (const trim::Item& it : l.items) out << paths::name(it.path) + " | " + it.why;
        return out;
    }
    QString cached(const QString& path) {
        db::Statement st =
            con().prepare(QStringLiteral("SELECT members FROM zip_members WHERE path=?"));
        st.bind(1, path);
        if (!st.step()) return QStringLiteral("<no row>");
        return st.is_null(0) ? QStringLiteral("<null>") : st.text(0);
    }
};

TEST_F(TrimZips, AZipQualifiesOnlyWhenEverySongLiesIndexedBesideIt) {
    loose(QStringLiteral("A/Song.mp3"), "mp3data");
    loose(QStringLiteral("A/Song.cdg"), "cdg");
    zip(QStringLiteral("A/Pack.zip"), {{"Pack/Song.mp3", "mp3data"},
                                       {"Pack/Song.cdg", "cdg"},
                                       {"read me.txt", "x"},
                                       {"Pack/", {}}});
    loose(QStringLiteral("B/One.mp3"), "1");
    zip(QStringLiteral("B/One.zip"), {{"One.mp3", "1"}});
    loose(QStringLiteral("C/Short.mp3"), "12");
    zip(QStringLiteral("C/Short.zip"), {{"Short.mp3", "123"}});
    loose(QStringLiteral("D/Bad.mp3"), "1", "broken");
    zip(QStringLiteral("D/Bad.zip"), {{"Bad.mp3", "1"}});
    zip(QStringLiteral("E/Text.zip"), {{"a.txt", "1"}});
    put(QStringLiteral("F/x.mp3"), "1");  // on disk, not in the index
    zip(QStringLiteral("F/x.zip"), {{"x.mp3", "1"}});
    loose(QStringLiteral("G/..mp3"), "1");
    zip(QStringLiteral("G/Dots.zip"), {{"in/..", "1"}, {"..mp3", "1"}, {"c:.mp3", "1"}});
    const QString damaged = put(QStringLiteral("H/Damaged.zip"), "not a zip");
    index(damaged);

    const trim::List found = trim::unpacked_zips(con());
    EXPECT_EQ(listed(found), (QStringList{"Pack.zip | All 2 files already unpacked beside it",
                                          "One.zip | All 1 file already unpacked beside it"}));
    EXPECT_EQ(found.size, found.items[0].size + found.items[1].size);
    EXPECT_EQ(cached(lib(QStringLiteral("A/Pack.zip"))),
              QStringLiteral("[[\"Song.mp3\", 7], [\"Song.cdg\", 3]]"));
    EXPECT_EQ(cached(lib(QStringLiteral("E/Text.zip"))), QStringLiteral("[]"));
    EXPECT_EQ(cached(damaged), QStringLiteral("<null>"));
    EXPECT_EQ(cached(lib(QStringLiteral("G/Dots.zip"))),
              QStringLiteral("[[\"c:.mp3\", 1]]"));  // "..mp3" has no extension
}

TEST_F(TrimZips, TheCacheIsUsedUntilTheZipChangesAndBadTextIsReadAgain) {
    loose(QStringLiteral("Song.mp3"), "1");
    const QString z = zip(QStringLiteral("Song.zip"), {{"Song.mp3", "1"}});
    EXPECT_EQ(trim::unpacked_zips(con()).items.size(), 1u);
    // A remembered list is believed while time and size hold: the zip is not opened.
    db::Statement up =
        con().prepare(QStringLiteral("UPDATE zip_members SET members=? WHERE path=?"));
    up.bind(1, QStringLiteral("[[\"Other.mp3\", 1]]")).bind(2, z).run();
    EXPECT_TRUE(trim::unpacked_zips(con()).items.empty());
    // Text that does not decode is read again from the zip.
    db::Statement bad =
        con().prepare(QStringLiteral("UPDATE zip_members SET members='[[' WHERE path=?"));
    bad.bind(1, z).run();
    EXPECT_EQ(trim::unpacked_zips(con()).items.size(), 1u);
    EXPECT_EQ(cached(z), QStringLiteral("[[\"Song.mp3\", 1]]"));
    // A stop before the first zip lists nothing and leaves nothing open.
    EXPECT_TRUE(trim::unpacked_zips(con(), [] { return true; }).items.empty());
    EXPECT_FALSE(con().in_transaction());
    QFile::remove(z);
    EXPECT_EQ(trim::zip_members(con(), z), std::nullopt);
}

TEST(TrimZipJson, WritesOneLineWithEscapes) {
    const trim::Members m = {{QStringLiteral("a\"b\\c.mp3"), 5}, {QString::fromUtf8("é𝄞.mp3"), 0}};
    const QString text = trim::members_json(m);
    EXPECT_EQ(text,
              QStringLiteral("[[\"a\\\"b\\\\c.mp3\", 5], [\"\\u00e9\\ud834\\udd1e.mp3\", 0]]"));
    EXPECT_EQ(trim::parse_members(text), m);
    EXPECT_EQ(trim::members_json({}), QStringLiteral("[]"));
    EXPECT_EQ(trim::parse_members(QStringLiteral("[[1, 2]]")), std::nullopt);
}

TEST(TrimZipNames, MemberNamesFollowTheZipFormatsRule) {
    // Without the UTF-8 flag a name is code page 437, even when its bytes would read as UTF-8.
    testsupport::TempDir tmp;
    const QString zip = tmp.write(
        QStringLiteral("z.zip"),
        testsupport::raw_zip({{.name = "Caf\x82.mp3", .data = "a", .utf8_flag = false},
                              {.name = "Caf\xc3\xa9.cdg", .data = "bb", .utf8_flag = false},
                              {.name = "Dir/Caf\xc3\xa9.mp4", .data = "ccc"}}));
    EXPECT_EQ(trim::read_members(zip),
              (trim::Members{{QString::fromUtf8("Caf\xc3\xa9.mp3"), 1},
                             {QString::fromUtf8("Caf\xe2\x94\x9c\xe2\x8c\x90.cdg"), 2},
                             {QString::fromUtf8("Caf\xc3\xa9.mp4"), 3}}));
}

}  // namespace
