// The library scan, indexing one file and re-reading names, against a real database and real
// folders in a temporary place.

#include "core/library/scanner.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "core/base/fsops.h"
#include "core/library/db.h"
#include "core/library/names.h"
#include "core/library/schema.h"
#include "core/library/search.h"
#include "core/moves/trim.h"
#include "core/share/songbook.h"
#include "support/qt_print.h"
#include "support/raw_zip.h"
#include "support/song_files.h"
#include "support/tempdir.h"

namespace {

using testsupport::TempDir;

QByteArray music(int size) { return testsupport::music_bytes(size); }
QByteArray cdg(int packets) { return testsupport::cdg_bytes(packets); }
QByteArray zip_of(const std::vector<std::pair<QByteArray, QByteArray>>& members) {
    return testsupport::zip_bytes(members);
}

struct Row {
    QString root, folder, name, ext;
    std::int64_t size = 0;
    double mtime = 0;
    QString artist, title, discid, brand;
    std::optional<QString> hash;
    QString status, reason;
    std::int64_t seen = 0;
    std::optional<double> deep_at;
    std::int64_t opened = 0;
};

class IndexTest : public ::testing::Test {
protected:
    IndexTest()
        : lib(dir.file(QStringLiteral("Lib"))),
          con(db::connect(dir.file(QStringLiteral("library.db")))) {
        QDir().mkpath(lib);
    }
    void TearDown() override { fsops::clear_faults(); }

    QString put(const QString& rel, const QByteArray& data) {
        return dir.write(QStringLiteral("Lib/") + rel, data);
    }
    QString at(const QString& rel) const { return lib + QLatin1Char('/') + rel; }

    std::optional<Row> row(const QString& path) {
        db::Statement st = con.prepare(QStringLiteral(
            "SELECT root, folder, name, ext, size, mtime, artist, title, discid, brand, hash, "
            "status, reason, seen, deep_at, opened FROM files WHERE path=?"));
        st.bind(1, path);
        if (!st.step()) return std::nullopt;
        Row r;
        r.root = st.text(0);
        r.folder = st.text(1);
        r.name = st.text(2);
        r.ext = st.text(3);
        r.size = st.int64(4);
        r.mtime = st.real(5);
        r.artist = st.text(6);
        r.title = st.text(7);
        r.discid = st.text(8);
        r.brand = st.text(9);
        if (!st.is_null(10)) r.hash = st.text(10);
        r.status = st.text(11);
        r.reason = st.text(12);
        r.seen = st.int64(13);
        if (!st.is_null(14)) r.deep_at = st.real(14);
        r.opened = st.int64(15);
        while (st.step()) {
        }
        return r;
    }

    std::int64_t count(const QString& where = QStringLiteral("1")) {
        db::Statement st = con.prepare(QStringLiteral("SELECT COUNT(*) FROM files WHERE ") + where);
        st.step();
        const std::int64_t n = st.int64(0);
        while (st.step()) {
        }
        return n;
    }

    void exec(const QString& sql) {
        con.exec(sql);
        con.commit();
    }

    void set(const QString& path, const QString& assignments) {
        db::Statement st = con.prepare(QStringLiteral("UPDATE files SET ") + assignments +
                                       QStringLiteral(" WHERE path=?"));
        st.bind(1, path).run();
        con.commit();
    }

    std::optional<QString> meta(const QString& key) { return db::get_meta(con, key); }

    // Leaves every row waiting for the opening pass with the listing's provisional "ok", as a
    // scan stopped (or one whose files came from the disk) leaves them: the next scan lists
    // them unchanged and opens them in its opening pass.
    void leave_for_opening() {
        exec(QStringLiteral("UPDATE files SET opened=0, status='ok', reason=''"));
    }

    scanner::ScanResult scan(const QStringList& roots = {}, const core::ShouldStop& stop = {},
                             bool deep = false, std::map<QString, std::int64_t>* found = nullptr,
                             const core::Progress& opening = {},
                             const config::Json& settings = config::Json::object(),
                             const core::Progress& progress = {}) {
        scanner::ScanOptions options;
        options.deep = deep;
        options.should_stop = stop;
        options.found = found;
        options.settings = settings;
        options.progress = [&](const scanner::ScanProgress& p) {
            if (p.phase == scanner::ScanProgress::Phase::Opening) {
                core::report(opening, p.done, p.total, p.folder);
            } else {
                core::report(progress, p.seen, p.checked, p.folder);
            }
        };
        return scanner::scan(con, roots.isEmpty() ? QStringList{lib} : roots, options);
    }

    TempDir dir;
    QString lib;
    db::Connection& con;
};

// ---- the scan --------------------------------------------------------------------------------

#ifndef _WIN32  // links are made with the POSIX calls
// The walk records each file's identity on its drive: a link (absolute or relative) and a hard
// link have the identity of the file they lead to, so later steps can tell them from copies.
TEST_F(IndexTest, EachFileIsStoredWithItsIdentityAndALinkWithItsTargets) {
    const QString song = put(QStringLiteral("Pop/Artist A - Song B.mp3"), music(20000));
    const QString copy = put(QStringLiteral("Rock/Artist A - Song B.mp3"), music(20000));
    ASSERT_EQ(::symlink(song.toUtf8().constData(),
                        at(QStringLiteral("Absolute.mp3")).toUtf8().constData()),
              0);
    ASSERT_EQ(::symlink("Pop/Artist A - Song B.mp3",
                        at(QStringLiteral("Relative.mp3")).toUtf8().constData()),
              0);
    ASSERT_EQ(
        ::link(song.toUtf8().constData(), at(QStringLiteral("Hard.mp3")).toUtf8().constData()), 0);
    scan();
    auto identity = [&](const QString& path) {
        db::Statement st = con.prepare(
            QStringLiteral("SELECT dev || ':' || ino FROM files WHERE path=? AND ino IS NOT NULL"));
        st.bind(1, path);
        const QString id = st.step() ? st.text(0) : QString();
        st.reset();
        return id;
    };
    const QString own = identity(song);
    ASSERT_FALSE(own.isEmpty());
    EXPECT_EQ(identity(at(QStringLiteral("Absolute.mp3"))), own);
    EXPECT_EQ(identity(at(QStringLiteral("Relative.mp3"))), own);
    EXPECT_EQ(identity(at(QStringLiteral("Hard.mp3"))), own);
    EXPECT_FALSE(identity(copy).isEmpty());
    EXPECT_NE(identity(copy), own);

    // A row stored before identities were kept gains it at the next scan.
    set(song, QStringLiteral("dev=NULL, ino=NULL"));
    scan();
    EXPECT_EQ(identity(song), own);
}
#endif

TEST_F(IndexTest, FirstScanIndexesLibraryFilesOnlyAndOpensWhatNeedsIt) {
    const QString song = put(QStringLiteral("Pop/Artist A - Song B.MP3"), music(200000));
    const QString lyrics = put(QStringLiteral("Pop/Artist A - Song B.cdg"), cdg(300));
    put(QStringLiteral("Pop/cover.jpg"), "jpeg");
    put(QStringLiteral("Pop/._Artist A - Song B.mp3"), "sidecar");
    put(QStringLiteral("Pop/notes.txt"), "text");
    const QString kfn = put(QStringLiteral("Other/Tune.kfn"), "KFNB");
    const QString mid = put(QStringLiteral("Other/Tune.mid"), "MThd");
    const QString empty = put(QStringLiteral("Empty.mp3"), QByteArray());
    put(QStringLiteral("Art/cover.jpg"), "jpeg");

    std::vector<QString> progress_folders;
    std::map<QString, std::int64_t> found;
    const auto result = scan({}, {}, false, &found, {}, config::Json::object(),
                             [&](std::int64_t, std::int64_t, const QString& folder) {
                                 progress_folders.push_back(folder);
                             });
    EXPECT_EQ(result.seen, 5);
    EXPECT_EQ(result.checked, 5);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.unreadable, 0);
    EXPECT_EQ(count(), 5);
    for (const QString& p : {song, lyrics, kfn, mid, empty}) {
        const auto r = row(p);
        ASSERT_TRUE(r) << p.toStdString();
        EXPECT_EQ(r->root, lib);
        EXPECT_EQ(r->seen, 1);
        EXPECT_EQ(r->opened, 1);
        EXPECT_FALSE(r->hash);
        EXPECT_FALSE(r->deep_at);
    }
    const auto s = row(song);
    EXPECT_EQ(s->folder, at(QStringLiteral("Pop")));
    EXPECT_EQ(s->name, QStringLiteral("Artist A - Song B.MP3"));
    EXPECT_EQ(s->ext, QStringLiteral(".mp3"));
    EXPECT_EQ(s->size, 200000);
    EXPECT_NEAR(s->mtime, double(QFileInfo(song).lastModified().toMSecsSinceEpoch()) / 1000, 0.002);
    const names::Parsed parsed = names::parse(QStringLiteral("Artist A - Song B"));
    EXPECT_EQ(s->artist, parsed.artist);
    EXPECT_EQ(s->title, parsed.title);
    EXPECT_EQ(row(empty)->status, QStringLiteral("broken"));
    EXPECT_EQ(found.at(QStringLiteral("broken")), count(QStringLiteral("status='broken'")));
    EXPECT_EQ(found.at(QStringLiteral("warn")), count(QStringLiteral("status='warn'")));
    EXPECT_EQ(meta(QStringLiteral("scan_gen")), QStringLiteral("1"));
    EXPECT_TRUE(meta(QStringLiteral("last_scan")));
    EXPECT_EQ(meta(QStringLiteral("total:") + lib), QStringLiteral("5"));
    // A folder with no library files still reports progress.
    EXPECT_NE(
        std::find(progress_folders.begin(), progress_folders.end(), at(QStringLiteral("Art"))),
        progress_folders.end());
}

// A conversion writes "<new name>.part<ext>": ending in a library extension, it would be listed
// as a song ("Song (converted).mp3.part") were it indexed. Such a file is never indexed, and a
// row stored for one by an older scan goes; a name that merely holds ".part" is a song.
TEST_F(IndexTest, TheProgramsOwnTemporariesAreNeverIndexed) {
    const QString song = put(QStringLiteral("Song.mp3"), music(200000));
    put(QStringLiteral("Song (converted).mp3.part.mp3"), music(200000));
    put(QStringLiteral("Clip.mp4.part.MP4"), "half a video");
    const QString stale = put(QStringLiteral("Old.flac.part.flac"), "half a sound");
    const QString named = put(QStringLiteral("Requiem.part.mp3"), music(200000));
    const QString other = put(QStringLiteral("Intro.mp3.part.flac"), "not ours");
    con.prepare(QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime) "
                               "VALUES (?1, ?2, ?2, 'Old.flac.part.flac', '.flac', 1, 0)"))
        .bind(1, stale)
        .bind(2, lib)
        .run();
    con.commit();
    scan();
    db::Statement st = con.prepare(QStringLiteral("SELECT path FROM files ORDER BY path"));
    QStringList indexed;
    while (st.step()) indexed << st.text(0);
    EXPECT_EQ(indexed, QStringList({other, named, song}));
    const std::pair<const char*, bool> names[] = {
        {"a.mp3.part.mp3", true},   {"a.MP4.part.mp4", true}, {"a.mp3.part.flac", false},
        {"a.part.mp3", false},      {".mp3.part.mp3", false}, {"a.mp3.Part.mp3", false},
        {"a.mp3.part..mp3", false}, {"a.mp3", false},
    };
    for (const auto& [name, ours] : names) {
        const QString n = QString::fromLatin1(name);
        EXPECT_EQ(scanner::is_own_temporary(n, scanner::library_ext_length(n)), ours) << name;
    }
}

// An unchanged row is not written again to mark it seen; the rows of files that are gone still
// go, however many scans ago the others were last written.
TEST_F(IndexTest, RescanOfAnUnchangedLibraryWritesNoRowAndStillDropsGoneFiles) {
    put(QStringLiteral("A/one.mp3"), music(200000));
    const QString two = put(QStringLiteral("A/two.mp4"), music(200000));
    put(QStringLiteral("B/three.zip"), zip_of({{"x.mp3", music(8000)}, {"x.cdg", cdg(100)}}));
    scan();
    exec(QStringLiteral("UPDATE files SET status='ok', reason=''"));

    std::vector<std::tuple<std::int64_t, std::int64_t, QString>> calls;
    const auto result = scan(
        {}, {}, false, nullptr,
        [&](std::int64_t d, std::int64_t t, const QString& f) { calls.emplace_back(d, t, f); });
    EXPECT_EQ(result.seen, 3);
    EXPECT_EQ(result.checked, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_tuple(std::int64_t(0), std::int64_t(0), QString()));
    EXPECT_EQ(count(QStringLiteral("seen=1")), 3);  // last written by the first scan
    EXPECT_EQ(meta(QStringLiteral("scan_gen")), QStringLiteral("2"));

    QFile::remove(two);
    scan();
    EXPECT_EQ(count(), 2);
    EXPECT_FALSE(row(two));
    EXPECT_EQ(count(QStringLiteral("seen=1")), 2);
    EXPECT_EQ(meta(QStringLiteral("scan_gen")), QStringLiteral("3"));
}

// A large index is read in parts at once: every stored row is met once, whichever part holds
// it, with its own root and its own wait for the opening pass.
TEST_F(IndexTest, ALargeIndexIsReadInPartsAndEveryRowIsMetOnce) {
    const QString kept = put(QStringLiteral("kept.mp3"), music(200000));
    scan();
    const QString other = dir.file(QStringLiteral("Other"));
    // 41,000 rows of files gone, every seventh under a library folder this scan leaves alone.
    db::Statement seed = con.prepare(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 41000) "
        "INSERT INTO files(path, root, folder, name, ext, size, mtime, seen) "
        "SELECT CASE WHEN i % 7 = 0 THEN ?2 ELSE ?1 END || '/g' || i || '.mp3', "
        "CASE WHEN i % 7 = 0 THEN ?2 ELSE ?1 END, CASE WHEN i % 7 = 0 THEN ?2 ELSE ?1 END, "
        "'g' || i || '.mp3', '.mp3', 1, 1, 1 FROM n"));
    seed.bind(1, lib).bind(2, other).run();
    // The real file's row comes last, waiting to be opened.
    db::Statement last =
        con.prepare(QStringLiteral("UPDATE files SET rowid=(SELECT max(rowid) + 1 FROM files), "
                                   "opened=0 WHERE path=?"));
    last.bind(1, kept).run();
    con.commit();

    const auto result = scan();
    EXPECT_EQ(result.seen, 1);
    EXPECT_EQ(count(QStringLiteral("root=") + QLatin1Char('\'') + other + QLatin1Char('\'')),
              41000 / 7);
    EXPECT_EQ(count(), 41000 / 7 + 1);
    ASSERT_TRUE(row(kept));
    EXPECT_EQ(row(kept)->opened, 1);
    EXPECT_EQ(row(kept)->status, QStringLiteral("ok"));
}

TEST_F(IndexTest, AChangeOfAMillisecondOrMoreRechecksAndDropsHashAndDeepCheck) {
    const QString still = put(QStringLiteral("still.mp3"), music(200000));
    const QString touched = put(QStringLiteral("touched.mp3"), music(200000));
    const QString grown = put(QStringLiteral("grown.zip"), zip_of({{"a.mp3", music(8000)}}));
    scan();
    exec(QStringLiteral("UPDATE files SET status='ok', reason='', hash='h', deep_at=5"));
    set(still, QStringLiteral("mtime=mtime+0.0005"));
    set(touched, QStringLiteral("mtime=mtime+0.002"));
    put(QStringLiteral("grown.zip"), zip_of({{"a.mp3", music(9000)}}));

    const auto result = scan();
    EXPECT_EQ(result.checked, 2);
    EXPECT_EQ(row(still)->hash, QStringLiteral("h"));
    EXPECT_EQ(row(still)->deep_at, 5.0);
    for (const QString& p : {touched, grown}) {
        EXPECT_FALSE(row(p)->hash) << p.toStdString();
        EXPECT_FALSE(row(p)->deep_at) << p.toStdString();
        EXPECT_EQ(row(p)->seen, 2);
    }
    EXPECT_EQ(row(grown)->size, QFileInfo(grown).size());
}

TEST_F(IndexTest, ProblemFilesAreCheckedAgainAtEveryScanAndKeepTheirHash) {
    const QString small = put(QStringLiteral("small.mp3"), music(10000));
    put(QStringLiteral("empty.mp4"), QByteArray());
    std::map<QString, std::int64_t> found{{QStringLiteral("broken"), 7},
                                          {QStringLiteral("other"), 3}};
    scan({}, {}, false, &found);
    EXPECT_EQ(row(small)->status, QStringLiteral("warn"));
    set(small, QStringLiteral("hash='h'"));
    for (int run = 0; run < 2; ++run) {
        found[QStringLiteral("broken")] = 7;
        const auto result = scan({}, {}, false, &found);
        EXPECT_EQ(result.checked, 2);
        EXPECT_EQ(found.at(QStringLiteral("broken")), 1);
        EXPECT_EQ(found.at(QStringLiteral("warn")), 1);
        EXPECT_EQ(found.at(QStringLiteral("other")), 3);
        EXPECT_EQ(row(small)->hash, QStringLiteral("h"));
    }
}

// A problem file checked again is written only when its verdict is not the one its row holds
// (or the row still waits to be opened); either way it counts as checked.
TEST_F(IndexTest, AProblemFileCheckedAgainIsWrittenOnlyWhenItsVerdictIsNotTheStoredOne) {
    struct Case {
        const char* label;
        const char* stored;  // assignments made to the small file's row before the rescan
        bool written;
    };
    const Case cases[] = {
        {"same verdict", "hash=hash", false},
        {"other reason", "reason='Looks fine'", true},
        {"other status", "status='broken'", true},
        {"the other file's verdict",
         "status='broken', reason=(SELECT reason FROM files WHERE name='empty.mp4')", true},
        {"waiting to be opened", "opened=0", true},
    };
    for (const Case& c : cases) {
        exec(QStringLiteral("DELETE FROM files"));
        const QString small = put(QStringLiteral("small.mp3"), music(10000));
        const QString empty = put(QStringLiteral("empty.mp4"), QByteArray());
        scan();
        const auto first = row(small);
        const auto first_empty = row(empty);
        ASSERT_TRUE(first && first_empty) << c.label;
        ASSERT_EQ(first->status, QStringLiteral("warn")) << c.label;
        set(small, QString::fromLatin1(c.stored));
        const std::int64_t gen = meta(QStringLiteral("scan_gen"))->toLongLong() + 1;

        std::map<QString, std::int64_t> found;
        const auto result = scan({}, {}, false, &found);
        EXPECT_EQ(result.checked, 2) << c.label;
        EXPECT_EQ(found.at(QStringLiteral("warn")), 1) << c.label;
        EXPECT_EQ(found.at(QStringLiteral("broken")), 1) << c.label;
        const auto again = row(small);
        ASSERT_TRUE(again) << c.label;
        EXPECT_EQ(again->status, first->status) << c.label;
        EXPECT_EQ(again->reason, first->reason) << c.label;
        EXPECT_EQ(again->opened, 1) << c.label;
        EXPECT_EQ(again->seen, c.written ? gen : first->seen) << c.label;
        EXPECT_EQ(row(empty)->status, QStringLiteral("broken")) << c.label;
        EXPECT_EQ(row(empty)->seen, first_empty->seen) << c.label;  // its verdict held
    }
}

TEST_F(IndexTest, StopDuringListingKeepsWhatWasWrittenAndDeletesNothing) {
    for (int i = 0; i < 6; ++i) {
        put(QStringLiteral("F%1/song %1.mp3").arg(i), music(200000));
    }
    exec(QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, mtime, seen) "
                        "VALUES ('") +
         at(QStringLiteral("gone.mp3")) + QStringLiteral("', '") + lib + QStringLiteral("', '") +
         lib + QStringLiteral("', 'gone.mp3', '.mp3', 1, 1, 0)"));
    int asked = 0;
    const auto stopped = scan({}, [&] { return ++asked == 4; });
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.seen, 3);
    EXPECT_FALSE(meta(QStringLiteral("scan_gen")));
    EXPECT_FALSE(meta(QStringLiteral("last_scan")));
    EXPECT_FALSE(meta(QStringLiteral("total:") + lib));
    EXPECT_EQ(count(), 4);  // three listed, and the row of the gone file

    const auto next = scan();
    EXPECT_FALSE(next.stopped);
    EXPECT_EQ(count(), 6);
    EXPECT_EQ(count(QStringLiteral("opened=0")), 0);
    EXPECT_EQ(count(QStringLiteral("seen=1")), 6);  // the stopped run's number is used again
}

TEST_F(IndexTest, StopDuringOpeningLeavesRowsWaitingForTheNextRun) {
    for (int i = 0; i < 3; ++i) put(QStringLiteral("F/song %1.mp3").arg(i), music(200000));
    scan();
    leave_for_opening();
    bool opening_started = false;
    const auto result = scan(
        {}, [&] { return opening_started; }, false, nullptr,
        [&](std::int64_t, std::int64_t, const QString&) { opening_started = true; });
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(meta(QStringLiteral("scan_gen")), QStringLiteral("2"));  // listing had finished
    EXPECT_EQ(count(QStringLiteral("opened=0")), 3);

    std::int64_t total = -1;
    scan({}, {}, false, nullptr, [&](std::int64_t d, std::int64_t t, const QString&) {
        if (d == 0) total = t;
    });
    EXPECT_EQ(total, 3);
    EXPECT_EQ(count(QStringLiteral("opened=0")), 0);
}

// The opening pass reads ahead on several threads but writes verdicts strictly in row order:
// stopped after the 100th row, exactly the first 100 rows (by folder and name) are opened, with
// the verdicts of their own files.
TEST_F(IndexTest, OpenedRowsAreWrittenInRowOrderWhateverTheReadersDo) {
    for (int i = 0; i < 250; ++i) {
        const QByteArray data = i % 7 == 3 ? QByteArray(200000, '\0') : music(200000);
        put(QStringLiteral("F%1/song %2.mp3").arg(i % 3).arg(i, 3, 10, QLatin1Char('0')), data);
    }
    // The listing opens what it lists; the blank files it leaves to the opening pass, which
    // takes a second look at them.
    scan();
    EXPECT_EQ(count(QStringLiteral("opened=1")), 250);
    EXPECT_EQ(count(QStringLiteral("status='broken'")), 36);
    leave_for_opening();
    bool hundred = false;
    const auto result = scan(
        {}, [&] { return hundred; }, false, nullptr,
        [&](std::int64_t d, std::int64_t, const QString&) { hundred = hundred || d == 100; });
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(count(QStringLiteral("opened=1")), 100);

    db::Statement st =
        con.prepare(QStringLiteral("SELECT opened, name, status FROM files ORDER BY folder, name"));
    int at = 0;
    while (st.step()) {
        EXPECT_EQ(st.int64(0), at < 100 ? 1 : 0) << at;
        const int number = st.text(1).mid(5, 3).toInt();
        const bool blank = number % 7 == 3 && at < 100;
        EXPECT_EQ(st.text(2), blank ? QStringLiteral("broken") : QStringLiteral("ok")) << at;
        ++at;
    }
    EXPECT_EQ(at, 250);
}

TEST_F(IndexTest, OpeningProgressAtTheStartAtEachFolderAndEveryHundredRows) {
    const QByteArray zip = zip_of({{"a.mp3", music(8000)}});
    for (int i = 0; i < 150; ++i) put(QStringLiteral("F1/%1.zip").arg(i), zip);
    for (int i = 0; i < 60; ++i) put(QStringLiteral("F2/%1.zip").arg(i), zip);
    scan();
    leave_for_opening();
    std::vector<std::tuple<std::int64_t, std::int64_t, QString>> calls;
    scan({}, {}, false, nullptr,
         [&](std::int64_t d, std::int64_t t, const QString& f) { calls.emplace_back(d, t, f); });
    const QString f1 = at(QStringLiteral("F1"));
    const QString f2 = at(QStringLiteral("F2"));
    const std::vector<std::tuple<std::int64_t, std::int64_t, QString>> want = {
        {0, 210, QString()}, {0, 210, f1}, {100, 210, f1}, {150, 210, f2}, {200, 210, f2}};
    EXPECT_EQ(calls, want);
}

TEST_F(IndexTest, ADoubtfulBrokenVerdictGetsASecondLookAfterAPause) {
    // "File is blank" is not one of the certain sentences: each such file is looked at again
    // after 0.05 s. The files of one folder are opened one after another, so ten of them hold
    // the scan up for at least 0.5 s.
    for (int i = 0; i < 10; ++i) put(QStringLiteral("blank %1.mp3").arg(i), QByteArray(200000, 0));
    QElapsedTimer timer;
    timer.start();
    const auto result = scan();
    EXPECT_GE(timer.elapsed(), 500);
    EXPECT_EQ(result.checked, 10);
    EXPECT_EQ(count(QStringLiteral("status='broken' AND opened=1")), 10);
    EXPECT_TRUE(
        row(at(QStringLiteral("blank 0.mp3")))->reason.startsWith(QLatin1String("File is blank")));
}

TEST_F(IndexTest, AMissingRootKeepsItsRowsAndTheGenerationMovesOn) {
    const QString other = dir.file(QStringLiteral("Other"));
    dir.write(QStringLiteral("Other/a.mp3"), music(10000));
    put(QStringLiteral("b.mp3"), music(10000));
    scan({lib, other});
    ASSERT_EQ(count(), 2);
    QDir(other).removeRecursively();
    exec(QStringLiteral("DELETE FROM meta WHERE k='total:") + other + QStringLiteral("'"));

    scan({lib, other});
    EXPECT_EQ(row(other + QStringLiteral("/a.mp3"))->seen, 1);
    EXPECT_FALSE(meta(QStringLiteral("total:") + other));
    QDir(lib).removeRecursively();
    scan({lib, other});
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(meta(QStringLiteral("scan_gen")), QStringLiteral("3"));
}

TEST_F(IndexTest, AFolderThatCannotBeListedKeepsTheRowsBeneathIt) {
    const QString locked = put(QStringLiteral("Locked/Deep/a.mp3"), music(10000));
    const QString locked2 = put(QStringLiteral("Locked/b.mp3"), music(10000));
    const QString open_gone = put(QStringLiteral("Open/gone.mp3"), music(10000));
    put(QStringLiteral("Open/here.mp3"), music(10000));
    scan();
    ASSERT_EQ(count(), 4);
    QFile::remove(open_gone);
    fsops::inject(fsops::Op::List, at(QStringLiteral("Locked")), EACCES);

    scan();
    EXPECT_TRUE(row(locked));
    EXPECT_TRUE(row(locked2));
    EXPECT_FALSE(row(open_gone));  // its folder was listed and no longer holds it
    EXPECT_EQ(count(), 3);
}

TEST_F(IndexTest, AFolderThatVanishesDuringTheListingKeepsItsRowsForNow) {
    const QString a = put(QStringLiteral("A/x.mp3"), music(10000));
    put(QStringLiteral("B/y.mp3"), music(10000));
    scan();
    // Listed in its parent, gone by the time its own listing runs (the walk lists ahead of the
    // writer, so the moment is set by a fault rather than by a progress call).
    fsops::inject(fsops::Op::List, at(QStringLiteral("A")), ENOENT, 1);
    const auto result = scan();
    QDir(at(QStringLiteral("A"))).removeRecursively();
    EXPECT_EQ(result.seen, 1);
    EXPECT_TRUE(row(a));  // its folder went while the scan ran: nothing is concluded yet
    scan();
    EXPECT_FALSE(row(a));  // a whole listing without it
    EXPECT_EQ(count(), 1);
}

// A first scan into an empty table builds the indexes of `files` after loading its rows; they
// are all there after it, after one stopped while listing, and after one cut off before it
// built them (the next scan builds them).
TEST_F(IndexTest, AFirstScanLeavesEveryIndexOfFilesInPlace) {
    const auto indexes = [this] {
        QStringList out;
        db::Statement st =
            con.prepare(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type='index' AND "
                                       "tbl_name='files' ORDER BY name"));
        while (st.step()) out.append(st.text(0) + QLatin1Char(' ') + st.text(1));
        return out;
    };
    const QStringList fresh = indexes();
    ASSERT_GE(fresh.size(), 3);
    for (int i = 0; i < 30; ++i) put(QStringLiteral("F%1/s%2.mp3").arg(i % 3).arg(i), "x");
    int asked = 0;
    EXPECT_TRUE(scan({}, [&] { return ++asked > 10; }).stopped);
    EXPECT_EQ(indexes(), fresh);
    EXPECT_EQ(count(), 10);  // what was listed before the stop is kept
    EXPECT_FALSE(db::get_meta(con, QStringLiteral("scan_deferred_indexes")));

    EXPECT_FALSE(scan().stopped);
    EXPECT_EQ(count(), 30);
    EXPECT_EQ(indexes(), fresh);

    // Cut off after dropping them: their definitions wait in `meta` for the next scan.
    QStringList definitions;
    {
        db::Statement st = con.prepare(QStringLiteral(
            "SELECT sql FROM sqlite_master WHERE type='index' AND name='files_by_status'"));
        ASSERT_TRUE(st.step());
        definitions.append(st.text(0));
    }
    con.exec(QStringLiteral("DROP INDEX files_by_status"));
    db::set_meta(con, QStringLiteral("scan_deferred_indexes"), definitions.join(QString()));
    scan();
    EXPECT_EQ(indexes(), fresh);
    EXPECT_FALSE(db::get_meta(con, QStringLiteral("scan_deferred_indexes")));
}

// A first scan cut off before it built the indexes of `files` again, in a database made while
// there were indexes by identity, by size and by status of every row: once the database is
// brought up to date, the index by status holds the rows with a problem alone, the other two
// are gone and the list of indexes to build is forgotten, and the next scan builds nothing
// that is not there any more.
TEST(IndexUpgrade, AScanCutOffBeforeTheUpgradeBuildsOnlyTheIndexesThatRemain) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("library.db"));
    const QString lib = dir.file(QStringLiteral("Lib"));
    dir.write(QStringLiteral("Lib/Artist - Song.mp3"), music(4096));
    const auto indexes = [](db::Connection& con) {
        QStringList out;
        db::Statement st = con.prepare(QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='files' AND sql IS "
            "NOT NULL ORDER BY name"));
        while (st.step()) out.append(st.text(0));
        return out;
    };
    {
        db::Connection old(file);
        schema::migrate(old, 18);
        ASSERT_EQ(indexes(old), (QStringList{"files_by_folder", "files_by_identity",
                                             "files_by_size", "files_by_status"}));
        const char* const statuses[] = {"ok", "broken", "warn", "ok"};
        for (int i = 0; i < 4; ++i) {
            old.prepare(QStringLiteral("INSERT INTO files(path, root, folder, name, ext, size, "
                                       "mtime, status) VALUES (?, ?, ?, ?, '.mp3', 1, 0, ?)"))
                .bind(1, dir.file(QStringLiteral("Old/%1.mp3").arg(i)))
                .bind(2, dir.file(QStringLiteral("Old")))
                .bind(3, dir.file(QStringLiteral("Old")))
                .bind(4, QStringLiteral("%1.mp3").arg(i))
                .bind(5, QString::fromLatin1(statuses[i]))
                .run();
        }
        QStringList definitions;
        {
            db::Statement st = old.prepare(QStringLiteral(
                "SELECT sql FROM sqlite_master WHERE type='index' AND tbl_name='files' AND sql "
                "IS NOT NULL AND name!='files_by_folder' ORDER BY name"));
            while (st.step()) definitions.append(st.text(0));
        }
        for (const char* name : {"files_by_identity", "files_by_size", "files_by_status"})
            old.exec(QStringLiteral("DROP INDEX ") + QLatin1String(name));
        old.prepare(QStringLiteral("INSERT INTO meta(k, v) VALUES ('scan_deferred_indexes', ?)"))
            .bind(1, definitions.join(QStringLiteral("\n;\n")))
            .run();
        old.commit();
    }
    db::Connection& con = db::connect(file);
    EXPECT_EQ(indexes(con), (QStringList{"files_by_folder", "files_by_status"}));
    EXPECT_FALSE(db::get_meta(con, QStringLiteral("scan_deferred_indexes")));
    const auto problem_rows = [&con] {
        // Refused unless the index serves the pages' reading of one status.
        db::Statement st = con.prepare(
            QStringLiteral("SELECT status || ' ' || name FROM files INDEXED BY files_by_status "
                           "WHERE status=? AND status != 'ok'"));
        QStringList out;
        for (const char* status : {"broken", "warn", "ok"}) {
            st.bind(1, QString::fromLatin1(status));
            while (st.step()) out.append(st.text(0));
            st.reset();
        }
        return out;
    };
    EXPECT_EQ(problem_rows(), (QStringList{"broken 1.mp3", "warn 2.mp3"}));
    const scanner::ScanResult result = scanner::scan(con, {lib});
    EXPECT_EQ(result.seen, 1);
    EXPECT_EQ(indexes(con), (QStringList{"files_by_folder", "files_by_status"}));
    EXPECT_FALSE(db::get_meta(con, QStringLiteral("scan_deferred_indexes")));
    // The scanned song is too short to be sure of: worth a look, and in the index with the rest.
    EXPECT_EQ(problem_rows(),
              (QStringList{"broken 1.mp3", "warn Artist - Song.mp3", "warn 2.mp3"}));
}

// The walk runs ahead of the writer on a thread of its own: a database error while it waits
// for room ends the scan with that error, keeping no half-written batch, and the next scan
// indexes everything.
TEST_F(IndexTest, ADatabaseErrorWhileTheWalkRunsAheadEndsTheScanAndTheNextOneFinishes) {
    for (int i = 0; i < 12000; ++i) put(QStringLiteral("F%1/song %2.mp3").arg(i / 300).arg(i), "x");
    exec(
        QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON files "
                       "WHEN NEW.name = 'song 100.mp3' BEGIN SELECT RAISE(ABORT, 'disk full'); "
                       "END"));
    EXPECT_ANY_THROW(scan());
    EXPECT_EQ(count(), 0);
    EXPECT_FALSE(meta(QStringLiteral("scan_gen")));
    exec(QStringLiteral("DROP TRIGGER refuse"));
    const auto result = scan();
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.seen, 12000);
    EXPECT_EQ(count(), 12000);
}

TEST_F(IndexTest, ListingProgressEveryThousandFilesAndAfterEachFolder) {
    for (int i = 0; i < 1001; ++i) put(QStringLiteral("Many/%1.mp3").arg(i), "x");
    std::vector<std::pair<std::int64_t, QString>> calls;
    scan({}, {}, false, nullptr, {}, config::Json::object(),
         [&](std::int64_t seen, std::int64_t, const QString& folder) {
             calls.emplace_back(seen, folder);
         });
    const std::vector<std::pair<std::int64_t, QString>> want = {
        {0, lib}, {1000, at(QStringLiteral("Many"))}, {1001, at(QStringLiteral("Many"))}};
    EXPECT_EQ(calls, want);
}

TEST_F(IndexTest, ARootThatCannotBeListedCountsAsMissingNotEmpty) {
    const QString a = put(QStringLiteral("a.mp3"), music(200000));
    put(QStringLiteral("Sub/b.mp3"), music(10000));
    scan();
    set(a, QStringLiteral("opened=0"));
    put(QStringLiteral("c.mp3"), music(10000));
    fsops::inject(fsops::Op::List, lib, EIO);

    std::int64_t total = -1;
    const auto result =
        scan({}, {}, false, nullptr, [&](std::int64_t d, std::int64_t t, const QString&) {
            if (d == 0) total = t;
        });
    EXPECT_EQ(result.seen, 0);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(total, 0);  // its rows are not opened
    EXPECT_EQ(row(a)->opened, 0);
    EXPECT_EQ(meta(QStringLiteral("total:") + lib), QStringLiteral("2"));  // left as it was
    EXPECT_EQ(meta(QStringLiteral("scan_gen")), QStringLiteral("2"));
}

TEST_F(IndexTest, AFileWhoseDetailsCannotBeReadKeepsItsRow) {
    const QString locked = put(QStringLiteral("locked-file.mp3"), music(10000));
    put(QStringLiteral("fine.mp3"), music(10000));
    scan();
    fsops::inject(fsops::Op::List, QStringLiteral("locked-file.mp3"), EACCES);
    const auto result = scan();
    EXPECT_EQ(result.unreadable, 1);
    EXPECT_EQ(result.seen, 1);
    ASSERT_TRUE(row(locked));
    EXPECT_EQ(row(locked)->status, QStringLiteral("warn"));  // as it was

    // A new file that cannot be read gets no row.
    put(QStringLiteral("new-locked-file.mp3"), music(10000));
    fsops::inject(fsops::Op::List, QStringLiteral("new-locked-file.mp3"), EACCES);
    scan();
    EXPECT_FALSE(row(at(QStringLiteral("new-locked-file.mp3"))));
}

TEST_F(IndexTest, AFileGoneBeforeItIsOpenedWaitsAndGoesAtTheNextListing) {
    const QString doomed = put(QStringLiteral("F/doomed.mp3"), music(200000));
    put(QStringLiteral("F/stays.mp3"), music(200000));
    scan();
    leave_for_opening();
    // Gone once its folder is listed: before the opening pass starts its readers.
    const auto result = scan({}, {}, false, nullptr, {}, config::Json::object(),
                             [&](std::int64_t, std::int64_t, const QString& folder) {
                                 if (folder == at(QStringLiteral("F"))) QFile::remove(doomed);
                             });
    EXPECT_EQ(result.checked, 2);
    EXPECT_EQ(row(doomed)->opened, 0);
    scan();
    EXPECT_FALSE(row(doomed));
    EXPECT_EQ(count(QStringLiteral("opened=0")), 0);
}

// The opening pass checks a file with the size its listing stored; a file changed after it was
// listed still gets the verdict of what it holds when it is opened.
TEST_F(IndexTest, AFileChangedBeforeItIsOpenedIsJudgedByWhatItHoldsThen) {
    struct Case {
        const char* name;
        QByteArray now;  // the content the file has when it is opened
        const char* status;
        const char* reason_start;
    };
    const Case cases[] = {
        {"emptied", QByteArray(), "broken", "Empty file (0 bytes)"},
        {"zeroed", QByteArray(200000, '\0'), "broken", "File is blank"},
        {"shrunk", QByteArray(1000, '\0') + music(2000), "broken", "Only 3,000 bytes"},
        {"rewritten", music(200000), "ok", ""},
    };
    std::vector<QString> files;
    for (const Case& c : cases) {
        files.push_back(put(QStringLiteral("F/%1.mp3").arg(QLatin1String(c.name)),
                            QByteArray(200000, 'x')));  // not a music header
    }
    scan();
    leave_for_opening();
    scan({}, {}, false, nullptr, {}, config::Json::object(),
         [&](std::int64_t, std::int64_t, const QString& folder) {
             if (folder != at(QStringLiteral("F"))) return;
             for (std::size_t i = 0; i < files.size(); ++i) {
                 QFile f(files[i]);
                 ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                 f.write(cases[i].now);
             }
         });
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::optional<Row> r = row(files[i]);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, QLatin1String(cases[i].status));
        EXPECT_TRUE(r->reason.startsWith(QLatin1String(cases[i].reason_start)))
            << r->reason.toStdString();
        EXPECT_EQ(r->opened, 1);
    }
}

TEST_F(IndexTest, QuarantineFoldersOfEveryLibraryFolderAreLeftOut) {
    const QString music_root = dir.file(QStringLiteral("Music"));
    const QString karaoke = music_root + QStringLiteral("/Karaoke");
    dir.write(QStringLiteral("Music/a.mp3"), music(10000));
    dir.write(QStringLiteral("Music/Karaoke/k.mp3"), music(10000));
    const QString aside =
        dir.write(QStringLiteral("Music/Set aside (Karaoke)/q.mp3"), music(10000));
    dir.write(QStringLiteral("Music/Old - Quarantine/o.mp3"), music(10000));
    dir.write(QStringLiteral("Music/.hidden/h.mp3"), music(10000));
    config::Json settings = config::Json::object();
    settings["library_folders"] = {music_root.toStdString(), karaoke.toStdString()};
    settings["quarantine_name"] = "Set aside ({root})";
    scan({music_root}, {}, false, nullptr, {}, settings);
    EXPECT_EQ(count(), 2);
    EXPECT_FALSE(row(aside));
}

TEST_F(IndexTest, APathUnderTwoRootsKeepsTheRootOfItsFirstInsert) {
    const QString music_root = dir.file(QStringLiteral("Music"));
    const QString karaoke = music_root + QStringLiteral("/Karaoke");
    const QString k = dir.write(QStringLiteral("Music/Karaoke/k.mp3"), music(10000));
    scan({karaoke, music_root});
    EXPECT_EQ(row(k)->root, karaoke);
    EXPECT_EQ(count(), 1);
}

TEST_F(IndexTest, ARootGivenInAnotherSpellingMapsOntoTheStoredRows) {
    const QString a = put(QStringLiteral("a.mp3"), music(10000));
    const QString gone = put(QStringLiteral("gone.mp3"), music(10000));
    scan();
    QFile::remove(gone);
    put(QStringLiteral("a.mp3"), music(12000));  // changed: written again under its stored key
    scan({lib + QStringLiteral("/")});
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(row(a)->root, lib);
    EXPECT_EQ(row(a)->seen, 2);
}

TEST_F(IndexTest, ADeepScanStampsAWholeZipOnceAndSkipsItAfterwards) {
    const QString zip =
        put(QStringLiteral("pair.zip"),
            zip_of({{"Artist - Song.mp3", music(30000)}, {"Artist - Song.cdg", cdg(100)}}));
    scan();
    ASSERT_EQ(row(zip)->status, QStringLiteral("ok"));
    EXPECT_FALSE(row(zip)->deep_at);
    const auto deep = scan({}, {}, true);
    EXPECT_EQ(deep.checked, 1);
    ASSERT_TRUE(row(zip)->deep_at);
    const auto again = scan({}, {}, true);
    EXPECT_EQ(again.checked, 0);
}

// A deep check still running on one reader is not cut short when another reader runs out of
// rows: a member damaged deep inside a big zip is found, and the zip gets no deep stamp.
TEST_F(IndexTest, ADeepCheckRunsToItsEndWhileOtherReadersFinish) {
    put(QStringLiteral("a small.zip"), zip_of({{"a.mp3", music(30000)}, {"a.cdg", cdg(100)}}));
    QByteArray big = zip_of({{"b.mp3", music(16'000'000)}, {"b.cdg", cdg(100)}});
    big[12'000'000] = char(big[12'000'000] ^ 0x55);  // inside the member's data
    const QString damaged = put(QStringLiteral("b damaged.zip"), big);
    scan();
    ASSERT_EQ(row(damaged)->status, QStringLiteral("ok"));  // its directory is fine

    scan({}, {}, true);
    EXPECT_EQ(row(damaged)->status, QStringLiteral("broken"));
    EXPECT_FALSE(row(damaged)->deep_at);
}

TEST_F(IndexTest, NamesInAnyScriptAreIndexedAndFoundUnchangedAgain) {
    const QString names[] = {QString::fromUtf8("Beyoncé - Déjà Vu.mp3"),
                             QString::fromUtf8("宇多田ヒカル - First Love.mp3"),
                             QString::fromUtf8("Zoë 🎤 - Live.mp4")};
    for (const QString& n : names) put(QString::fromUtf8("Ünïcode/") + n, music(10000));
    scan();
    for (const QString& n : names) {
        EXPECT_TRUE(row(at(QString::fromUtf8("Ünïcode/") + n))) << n.toStdString();
    }
    exec(QStringLiteral("UPDATE files SET status='ok'"));
    EXPECT_EQ(scan().checked, 0);
}

// ---- one new file --------------------------------------------------------------------------

TEST_F(IndexTest, AddFileWritesAWholeCheckedRow) {
    db::set_meta(con, QStringLiteral("scan_gen"), 4);
    const QString path = put(QStringLiteral("Song.MP4"), music(10000));
    scanner::add_file(con, path, lib);
    const auto r = row(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->root, lib);
    EXPECT_EQ(r->folder, lib);
    EXPECT_EQ(r->name, QStringLiteral("Song.MP4"));
    EXPECT_EQ(r->ext, QStringLiteral(".mp4"));
    EXPECT_EQ(r->title, names::parse(QStringLiteral("Song")).title);
    EXPECT_EQ(r->seen, 4);
    EXPECT_EQ(r->opened, 1);
    EXPECT_EQ(r->status, QStringLiteral("warn"));  // very small
    EXPECT_FALSE(r->hash);
    EXPECT_FALSE(r->deep_at);

    // Overwritten in place: the row is replaced whole.
    set(path, QStringLiteral("hash='h', deep_at=3, status='broken', reason='x'"));
    put(QStringLiteral("Song.MP4"), music(200000));
    scanner::add_file(con, path, lib);
    EXPECT_FALSE(row(path)->hash);
    EXPECT_FALSE(row(path)->deep_at);
    EXPECT_NE(row(path)->status, QStringLiteral("broken"));
    EXPECT_EQ(row(path)->size, 200000);
}

TEST_F(IndexTest, AddFileAppliesNoFiltersAndUsesGenerationZeroBeforeAnyScan) {
    const QString plain = put(QStringLiteral("README"), "text");
    const QString sidecar = put(QStringLiteral("._x.txt"), "x");
    scanner::add_file(con, plain, lib);
    scanner::add_file(con, sidecar, lib);
    EXPECT_EQ(row(plain)->ext, QString());
    EXPECT_EQ(row(plain)->title, names::parse(QStringLiteral("README")).title);
    EXPECT_EQ(row(plain)->seen, 0);
    EXPECT_TRUE(row(sidecar));
}

// A macOS leftover beside a song is never a song: the scan leaves it out, and one indexed on its
// own (an undo putting it back, the Inbox filing it) gets the disk-space junk finder's verdict,
// so neither the songbook nor the search index lists it.
TEST_F(IndexTest, AMacLeftoverIsNeverListedAsASong) {
    QByteArray apple_double("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        ", 24);
    apple_double += QByteArray(4072, '\0');
    const QString song = put(QStringLiteral("Karaoke/Song.mp3"), music(200000));
    const QString leftover = put(QStringLiteral("Karaoke/._Song.mp3"), apple_double);
    scan();
    EXPECT_FALSE(row(leftover));
    // Both put back by an undo, the leftover first.
    scanner::add_file(con, leftover, lib);
    scanner::add_file(con, song, lib);
    const auto r = row(leftover);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, QStringLiteral("broken"));
    const trim::List junk = trim::junk({lib});
    ASSERT_EQ(junk.items.size(), 1u);
    EXPECT_EQ(junk.items[0].path, leftover);
    EXPECT_EQ(r->reason, junk.items[0].why);

    const songbook::Songs book = songbook::collect(con);
    EXPECT_EQ(book, (songbook::Songs{{QString(), QStringLiteral("Song")}}));
    search::Index index;
    index.build(con);
    QStringList found;
    for (const search::SongRef& s : index.search(QStringLiteral("song")))
        for (const search::File& f : s->files()) found << f.path;
    EXPECT_EQ(found, QStringList{song});
}

TEST_F(IndexTest, AddFileSeesTheMusicBesideALyricsFile) {
    put(QStringLiteral("Song.MP3"), music(200000));
    const QString with = put(QStringLiteral("Song.cdg"), cdg(3000));
    const QString alone = put(QStringLiteral("Alone/Other.cdg"), cdg(3000));
    scanner::add_file(con, with, lib);
    scanner::add_file(con, alone, lib);
    EXPECT_FALSE(row(with)->reason.startsWith(QStringLiteral("Lyrics file (.cdg) with no music")));
    EXPECT_TRUE(row(alone)->reason.startsWith(QStringLiteral("Lyrics file (.cdg) with no music")));
}

// A lyrics file is fine only with music of its own name beside it, in any letter case; the scan
// judges it as indexing the one file does, from every name in its folder.
TEST_F(IndexTest, TheScanFindsTheMusicBesideALyricsFileInAnyLetterCaseAndScript) {
    const QString kNoMusic = QStringLiteral("Lyrics file (.cdg) with no music");
    const struct {
        const char* lyrics;
        const char* beside;  // another file in its folder
        bool partnered;
    } cases[] = {
        {"Upper/one.cdg", "Upper/ONE.MP3", true},
        {"Mixed/Two.CDG", "Mixed/two.Mp3", true},
        {"Long/Three.cdg", "Long/three.FLAC", true},
        {"Accents/\xc3\x89t\xc3\xa9.cdg", "Accents/\xc3\xa9T\xc3\x89.m4a", true},
        // Lower case turns this capital into two characters.
        {"Dotted/x\xc4\xb0.cdg", "Dotted/X\xc4\xb0.wav", true},
        {"Doubled/Lone.cdg", "Doubled/Lone.cdg.mp3", false},
        {"Other/Song.cdg", "Other/Song.txt", false},
        {"Other/Tune.cdg", "Other/Tune2.ogg", false},
    };
    for (const auto& c : cases) {
        put(QString::fromUtf8(c.lyrics), cdg(3000));
        put(QString::fromUtf8(c.beside), music(200000));
    }
    scan();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lyrics);
        const QString path = at(QString::fromUtf8(c.lyrics));
        const std::optional<Row> r = row(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(!r->reason.startsWith(kNoMusic), c.partnered) << r->reason.toStdString();
        const library_files::Row alone =
            scanner::file_row(con, path, lib, scanner::sibling_names(paths::parent(path)));
        EXPECT_EQ(r->status, checks::status_text(alone.status));
        EXPECT_EQ(r->reason, alone.reason);
    }
}

TEST_F(IndexTest, AddFileFailsWithNothingWritten) {
    EXPECT_ANY_THROW(scanner::add_file(con, at(QStringLiteral("missing.mp3")), lib));
    const QString path = put(QStringLiteral("Shut/a.mp3"), music(10000));
    fsops::inject(fsops::Op::List, at(QStringLiteral("Shut")), EACCES);
    EXPECT_ANY_THROW(scanner::add_file(con, path, lib));
    fsops::clear_faults();
    db::set_meta(con, QStringLiteral("scan_gen"), QStringLiteral("many"));
    EXPECT_ANY_THROW(scanner::add_file(con, path, lib));
    EXPECT_EQ(count(), 0);
    EXPECT_FALSE(con.in_transaction());
}

TEST_F(IndexTest, AddFileStoresAFileItCannotOpenAsWorthALook) {
    const QString path = put(QStringLiteral("in use.mp3"), music(200000));
    fsops::inject(fsops::Op::Open, path, EACCES);
    fsops::inject(fsops::Op::Read, path, EACCES);
    scanner::add_file(con, path, lib);
    EXPECT_EQ(row(path)->status, QStringLiteral("warn"));
}

// ---- re-reading names ----------------------------------------------------------------------

class ReparseTest : public IndexTest {
protected:
    void add_row(const QString& path, const QString& artist, const QString& title,
                 const QString& discid, const QString& brand) {
        db::Statement st = con.prepare(QStringLiteral(
            "INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, title, discid, "
            "brand) VALUES (?,?,?,?,?,1,1,?,?,?,?)"));
        const QString name = paths::name(path, paths::Style::Windows);
        st.bind(1, path).bind(2, QStringLiteral("D:\\K")).bind(3, QStringLiteral("D:\\K"));
        st.bind(4, name).bind(5, scanner::extension_of(name));
        st.bind(6, artist).bind(7, title).bind(8, discid).bind(9, brand).run();
        con.commit();
    }
    void journal(const QString& src, const QString& dst, const QString& state,
                 const QString& note) {
        db::Statement st = con.prepare(QStringLiteral(
            "INSERT INTO journal(batch, src, dst, state, at, note) VALUES ('b', ?, ?, ?, 1, ?)"));
        st.bind(1, src).bind(2, dst).bind(3, state).bind(4, note).run();
        con.commit();
    }
};

TEST_F(ReparseTest, RunsOnceUntilTheReaderVersionIsRaised) {
    EXPECT_EQ(scanner::reparse(con), 0);  // empty table: nothing to do, version stored
    EXPECT_EQ(meta(QStringLiteral("parser_version")), QStringLiteral("5"));

    const QString p = QStringLiteral("D:\\K\\Artist A - Song B.mp3");
    const names::Parsed now = names::parse(QStringLiteral("Artist A - Song B"));
    add_row(p, QStringLiteral("old artist"), now.title, now.discid, now.brand);
    for (const char* stored : {"5", "7"}) {
        db::set_meta(con, QStringLiteral("parser_version"), QString::fromUtf8(stored));
        EXPECT_EQ(scanner::reparse(con), 0);
        EXPECT_EQ(row(p)->artist, QStringLiteral("old artist"));
    }
    db::set_meta(con, QStringLiteral("parser_version"), QStringLiteral("4"));
    const QString same = QStringLiteral("D:\\K\\Already Right - Title.mp3");
    const names::Parsed right = names::parse(QStringLiteral("Already Right - Title"));
    add_row(same, right.artist, right.title, right.discid, right.brand);
    EXPECT_EQ(scanner::reparse(con), 1);  // the row the reader reproduces is not counted
    EXPECT_EQ(row(p)->artist, now.artist);
    EXPECT_EQ(meta(QStringLiteral("parser_version")), QStringLiteral("5"));

    db::set_meta(con, QStringLiteral("parser_version"), QStringLiteral("x"));
    EXPECT_ANY_THROW(scanner::reparse(con));
}

// A scan into an empty index reads every name with the current reader, so the start after it
// reads none again; an index holding rows of an older reader is still read again once.
TEST_F(ReparseTest, AStartAfterAScanReadsNoNameAgain) {
    const QString song = put(QStringLiteral("Artist A - Song B.mp3"), music(20000));
    scan();
    ASSERT_TRUE(row(song));
    EXPECT_EQ(meta(QStringLiteral("parser_version")), QString::number(scanner::PARSER_VERSION));
    con.prepare(QStringLiteral("UPDATE files SET artist='kept artist' WHERE path=?"))
        .bind(1, song)
        .run();
    EXPECT_EQ(scanner::reparse(con), 0);
    EXPECT_EQ(row(song)->artist, QStringLiteral("kept artist"));

    // Rows of an older reader, elsewhere than the folder scanned, keep the re-read owed.
    const QString old = QStringLiteral("D:\\K\\Artist C - Song D.mp3");
    add_row(old, QStringLiteral("old artist"), QString(), QString(), QString());
    db::set_meta(con, QStringLiteral("parser_version"), scanner::PARSER_VERSION - 1);
    put(QStringLiteral("Artist E - Song F.mp3"), music(20000));
    scan();
    EXPECT_EQ(meta(QStringLiteral("parser_version")), QString::number(scanner::PARSER_VERSION - 1));
    EXPECT_GE(scanner::reparse(con), 1);
    EXPECT_EQ(row(old)->artist, names::parse(QStringLiteral("Artist C - Song D")).artist);
}

TEST_F(ReparseTest, DiscIdAndBrandAreKeptOrRecoveredFromTheFirstName) {
    const QString original = QStringLiteral("SC8125-04 - Artist A - Song B");
    const names::Parsed first = names::parse(original);
    ASSERT_FALSE(first.discid.isEmpty());
    ASSERT_FALSE(first.brand.isEmpty());
    ASSERT_TRUE(names::parse(QStringLiteral("Artist A - Song B")).discid.isEmpty());

    // Kept from the row.
    const QString kept = QStringLiteral("D:\\K\\Kept - Song.mp3");
    add_row(kept, QString(), QString(), QStringLiteral("DISC1"), QStringLiteral("Brand"));
    // Renamed A -> B -> C by the filing rules; the name of A tells.
    const QString c = QStringLiteral("D:\\K\\Artist A - Song B.mp3");
    add_row(c, QString(), QString(), QString(), QString());
    journal(QStringLiteral("D:\\K\\") + original + QStringLiteral(".mp3"),
            QStringLiteral("D:\\K\\Middle Name.mp3"), QStringLiteral("done"),
            QStringLiteral("rename"));
    journal(QStringLiteral("d:/k/middle name.mp3"), QStringLiteral("d:/K/ARTIST A - SONG B.mp3"),
            QStringLiteral("done"), QStringLiteral("Rename"));
    // An undone rename is not followed.
    const QString undone = QStringLiteral("D:\\K\\Undone - Song.mp3");
    add_row(undone, QString(), QString(), QString(), QString());
    journal(QStringLiteral("D:\\K\\") + original + QStringLiteral(".cdg"), undone,
            QStringLiteral("undone"), QStringLiteral("rename"));
    // Only the brand is missing: the disc id stays.
    const QString brand_only = QStringLiteral("D:\\K\\Brand Only - Song.mp3");
    add_row(brand_only, QString(), QString(), QStringLiteral("MINE-1"), QString());
    journal(QStringLiteral("D:\\K\\") + original + QStringLiteral(" (2).mp3"), brand_only,
            QStringLiteral("done"), QStringLiteral("rename (lyrics partner)"));

    scanner::reparse(con);
    EXPECT_EQ(row(kept)->discid, QStringLiteral("DISC1"));
    EXPECT_EQ(row(kept)->brand, QStringLiteral("Brand"));
    EXPECT_EQ(row(c)->discid, first.discid);
    EXPECT_EQ(row(c)->brand, first.brand);
    EXPECT_EQ(row(c)->artist, names::parse(QStringLiteral("Artist A - Song B")).artist);
    EXPECT_TRUE(row(undone)->discid.isEmpty());
    EXPECT_EQ(row(brand_only)->discid, QStringLiteral("MINE-1"));
    EXPECT_EQ(row(brand_only)->brand, first.brand);

    const auto map = scanner::older_names(con);
    EXPECT_EQ(map.at(QStringLiteral("d:\\k\\artist a - song b.mp3")),
              original + QStringLiteral(".mp3"));
    EXPECT_EQ(map.at(QStringLiteral("d:\\k\\middle name.mp3")), original + QStringLiteral(".mp3"));
}

}  // namespace

namespace {

// Unmounts a bind mount however the test ends.
class BindMount {
public:
    BindMount(const QString& from, const QString& onto) : onto_(onto) {
        const QByteArray command =
            "mount --bind '" + from.toUtf8() + "' '" + onto.toUtf8() + "' 2>/dev/null";
        mounted_ = std::system(command.constData()) == 0;
    }
    ~BindMount() {
        if (mounted_) std::system(("umount '" + onto_.toUtf8() + "'").constData());
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    QString onto_;
    bool mounted_ = false;
};

// A folder met a second time under another path (a bind mount of one library folder onto
// another) is walked once; the rows stored under its second path stay, since the files are
// still there.
TEST_F(IndexTest, AFolderMetTwiceThroughABindMountKeepsItsRows) {
    put(QStringLiteral("A/Artist A - Song B.mp3"), music(200000));
    const QString second = put(QStringLiteral("B/Artist A - Song B.mp3"), music(200000));
    scan();
    ASSERT_TRUE(row(second));

    scanner::ScanResult result;
    {
        const BindMount mount(dir.file(QStringLiteral("Lib/A")), dir.file(QStringLiteral("Lib/B")));
        if (!mount.mounted()) GTEST_SKIP() << "bind mounts need privileges";
        result = scan();
    }
    EXPECT_FALSE(result.stopped);
    EXPECT_TRUE(row(second));
    EXPECT_EQ(count(), 2);
}

// A library folder given twice, through a link or inside another library folder, is walked
// once per scan whichever comes first: every file has exactly one row.
TEST_F(IndexTest, ALibraryFolderGivenTwiceIsWalkedOnce) {
    put(QStringLiteral("A/one.mp3"), music(200000));
    put(QStringLiteral("A/Deep/two.mp3"), music(200000));
    put(QStringLiteral("three.mp3"), music(200000));
    const QString link = dir.file(QStringLiteral("Link"));
    ASSERT_TRUE(QFile::link(lib, link));
    const QString inner = at(QStringLiteral("A"));
    const std::vector<QStringList> cases = {{lib, link},  {link, lib}, {lib, inner},
                                            {inner, lib}, {lib, lib},  {inner, link, lib}};
    for (const QStringList& roots : cases) {
        exec(QStringLiteral("DELETE FROM files"));
        const auto result = scan(roots);
        const QString label = roots.join(QLatin1Char(' '));
        EXPECT_EQ(result.seen, 3) << label.toStdString();
        EXPECT_EQ(count(), 3) << label.toStdString();
        const auto again = scan(roots);
        EXPECT_EQ(again.seen, 3) << label.toStdString();
        EXPECT_EQ(again.checked, 0) << label.toStdString();
        EXPECT_EQ(count(), 3) << label.toStdString();
    }
}

}  // namespace
