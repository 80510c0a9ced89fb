#include "core/library/dupes.h"

#include <QDir>
#include <QFile>

#include <set>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/dupes/digest.h"
#include "platform/listing.h"
#include "support/test_library.h"

namespace {

using testsupport::FileRow;
using testsupport::TestLibrary;
using Copies = std::vector<std::vector<QString>>;

// A library whose rows are real files in its temporary folder, indexed with their true size and
// time as a scan would leave them.
class Library : public TestLibrary {
public:
    QString put(const QString& rel, const QByteArray& data, const QString& status = "ok") {
        const QString path = dir().write(QStringLiteral("lib/") + rel, data);
        index(path, status);
        return path;
    }
    void index(const QString& path, const QString& status = "ok") {
        platform::Entry e;
        EXPECT_EQ(platform::read_details(path, e), 0) << path.toStdString();
        FileRow row;
        row.path = path;
        row.size = e.size;
        row.mtime = e.mtime;
        row.status = status;
        add_file(row);
    }
    QString rel(const QString& path) const {
        return path.mid(dir().path().size() + QStringLiteral("/lib/").size());
    }
    // Groups as relative paths, for comparing with a table.
    std::vector<Copies> rel_groups(const std::vector<dupes::Group>& groups) const {
        std::vector<Copies> out;
        for (const dupes::Group& g : groups) {
            Copies c;
            for (const auto& copy : g.copies) {
                std::vector<QString> r;
                for (const QString& p : copy) r.push_back(rel(p));
                c.push_back(r);
            }
            out.push_back(c);
        }
        return out;
    }
    int stored_digests() {
        db::Statement st =
            con().prepare(QStringLiteral("SELECT count(*) FROM files WHERE hash IS NOT NULL"));
        st.step();
        const int n = static_cast<int>(st.int64(0));
        st.reset();
        return n;
    }
    QString digest_of(const QString& path) {
        db::Statement st = con().prepare(QStringLiteral("SELECT hash FROM files WHERE path=?"));
        st.bind(1, path);
        QString h = st.step() && !st.is_null(0) ? st.text(0) : QString();
        st.reset();
        return h;
    }
};

TEST(DupesHash, IsBlake2b160AsLowerHex) {
    testsupport::TempDir dir;
    EXPECT_EQ(dupes::file_hash(dir.write("a", "abc")), "384264f676f39536840523f284921cdc68b6846b");
    EXPECT_EQ(dupes::file_hash(dir.write("e", "")), "3345524abf6bbe1809449224b5972c41790b6cf2");
    EXPECT_THROW(dupes::file_hash(dir.file("missing")), fsops::Error);
}

// Files digested side by side get the digest each would get alone, whatever their lengths (at
// and around block and read boundaries) and however many go at once; a file that cannot be read
// or holds less than its size gets none, and its fellows are not disturbed.
TEST(DupesHash, FilesDigestedTogetherGetTheirOwnDigests) {
    testsupport::TempDir dir;
    const qsizetype chunk = qsizetype(dupes::CHUNK);
    const std::vector<qsizetype> lengths = {
        0, 1, 127, 128, 129, 256, 4096, chunk - 1, chunk, chunk + 1, chunk + 128, 2 * chunk + 77};
    std::vector<QString> paths;
    std::vector<std::int64_t> sizes;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        QByteArray data(lengths[i], '\0');
        for (qsizetype k = 0; k < data.size(); ++k)
            data[k] = char((k * 131 + qsizetype(i) * 7) % 251);
        paths.push_back(dir.write(QStringLiteral("f%1").arg(i), data));
        sizes.push_back(lengths[i]);
    }
    std::vector<QString> expected;
    for (const QString& p : paths) expected.push_back(dupes::file_hash(p));
    for (std::size_t together = 1; together <= 5; ++together) {
        for (std::size_t from = 0; from + together <= paths.size(); from += 3) {
            SCOPED_TRACE(testing::Message() << together << " from " << from);
            const std::vector<QString> some(paths.begin() + std::ptrdiff_t(from),
                                            paths.begin() + std::ptrdiff_t(from + together));
            const std::vector<std::int64_t> of(sizes.begin() + std::ptrdiff_t(from),
                                               sizes.begin() + std::ptrdiff_t(from + together));
            const std::vector<QString> got = dupes::digests_of(some, of);
            ASSERT_EQ(got.size(), together);
            for (std::size_t k = 0; k < together; ++k) EXPECT_EQ(got[k], expected[from + k]) << k;
        }
    }
    // A missing file and one shorter than its size among others.
    const std::vector<QString> mixed = {paths[11], dir.file(QStringLiteral("missing")), paths[10],
                                        paths[8]};
    const std::vector<QString> got =
        dupes::digests_of(mixed, {sizes[11], 10, sizes[10] + 1, sizes[8]});
    EXPECT_EQ(got, (std::vector<QString>{expected[11], QString(), QString(), expected[8]}));
}

struct File {
    const char* rel;
    QByteArray data;
    const char* status = "ok";
};
struct Case {
    const char* name;
    std::vector<File> files;
    std::vector<Copies> groups;  // relative paths
};

TEST(DupesFind, GroupsSongUnitsByContent) {
    const QByteArray mp3(5000, 'm');
    const QByteArray mp3b = QByteArray(4999, 'm') + "x";  // same size and head, other tail
    const QByteArray cdg(3000, 'c');
    const QByteArray cdgb = QByteArray(2999, 'c') + "y";
    const std::vector<Case> cases = {
        {"two identical lone mp3s",
         {{"A/Tune.mp3", mp3}, {"B/Tune.mp3", mp3}},
         {{{"A/Tune.mp3"}, {"B/Tune.mp3"}}}},
        {"identical pairs list the cdg first",
         {{"A/T.mp3", mp3}, {"A/T.cdg", cdg}, {"B/T.mp3", mp3}, {"B/T.cdg", cdg}},
         {{{"A/T.cdg", "A/T.mp3"}, {"B/T.cdg", "B/T.mp3"}}}},
        {"a pair is no copy of its lone audio",
         {{"A/T.mp3", mp3}, {"A/T.cdg", cdg}, {"B/T.mp3", mp3}},
         {}},
        {"pairs with other graphics differ",
         {{"A/T.mp3", mp3}, {"A/T.cdg", cdg}, {"B/T.mp3", mp3}, {"B/T.cdg", cdgb}},
         {}},
        {"lone cdgs", {{"A/T.cdg", cdg}, {"B/U.cdg", cdg}}, {{{"A/T.cdg"}, {"B/U.cdg"}}}},
        {"a video of the same name is a unit of its own",
         {{"A/T.mp3", mp3}, {"A/T.cdg", cdg}, {"A/T.mp4", mp3}, {"B/T.mp4", mp3}},
         {{{"A/T.mp4"}, {"B/T.mp4"}}}},
        {"same content under two extensions", {{"A/T.mp4", mp3}, {"A/T.m4v", mp3}}, {}},
        {"equal size, other content", {{"A/T.mp3", mp3}, {"B/T.mp3", mp3b}}, {}},
        {"a broken file takes no part; its pair's audio stands alone",
         {{"A/T.mp3", mp3},
          {"A/T.cdg", cdg, "broken"},
          {"B/T.mp3", mp3},
          {"C/T.mp3", mp3, "broken"}},
         {{{"A/T.mp3"}, {"B/T.mp3"}}}},
        {"stems match without regard to letter case",
         {{"A/Tune.mp3", mp3}, {"A/TUNE.cdg", cdg}, {"B/tune.MP3", mp3}, {"B/Tune.cdg", cdg}},
         {{{"A/TUNE.cdg", "A/Tune.mp3"}, {"B/Tune.cdg", "B/tune.MP3"}}}},
        {"a cdg gathers every audio file of its name",
         {{"A/T.cdg", cdg},
          {"A/T.mp3", mp3},
          {"A/T.ogg", cdg},
          {"B/T.cdg", cdg},
          {"B/T.mp3", mp3},
          {"B/T.ogg", cdg}},
         {{{"A/T.cdg", "A/T.mp3", "A/T.ogg"}, {"B/T.cdg", "B/T.mp3", "B/T.ogg"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        for (const File& f : c.files) {
            const QString path = lib.dir().write(QStringLiteral("lib/") + f.rel, f.data);
            platform::Entry e;
            ASSERT_EQ(platform::read_details(path, e), 0);
            FileRow row;
            row.path = path;
            row.size = e.size;
            row.mtime = e.mtime;
            row.status = f.status;
            // the row's `ext` is the lower-cased extension, as the scan stores it
            lib.add_file(row);
        }
        EXPECT_EQ(lib.rel_groups(dupes::find(lib.con())), c.groups);
        EXPECT_EQ(lib.rel_groups(dupes::from_index(lib.con())), c.groups);
        for (const dupes::Group& g : dupes::find(lib.con()))
            EXPECT_EQ(
                g.bytes, g.copies.size() == 0 ? 0 : [&] {
                    std::int64_t n = 0;
                    for (const QString& p : g.copies.front()) n += QFileInfo(p).size();
                    return n;
                }());
    }
}

TEST(DupesFind, UnitsWithUniqueSizesAreNeverOpened) {
    Library lib;
    const QString a = lib.put("A/a.mp3", QByteArray(100, 'a'));
    const QString b = lib.put("B/b.mp3", QByteArray(200, 'a'));
    fsops::inject(fsops::Op::Open, QStringLiteral("/lib/"), EACCES);
    int asked = 0;
    int reported = 0;
    EXPECT_TRUE(dupes::find(
                    lib.con(), [&](std::int64_t, std::int64_t, const QString&) { ++reported; },
                    [&] { return ++asked, false; })
                    .empty());
    fsops::clear_faults();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(lib.stored_digests(), 0);
}

TEST(DupesFind, StoredDigestsAreTrustedAndSpareTheFiles) {
    Library lib;
    const QByteArray big(3 * dupes::CHUNK + 17, 'z');  // several chunks
    lib.put("A/x.mp3", big);
    lib.put("B/x.mp3", big);
    lib.put("C/y.mp3", QByteArray(3 * dupes::CHUNK + 17, 'q'));
    const auto first = lib.rel_groups(dupes::find(lib.con(), {}, {}, 3));
    ASSERT_EQ(first.size(), 1u);
    // y.mp3's first bytes match no other file of its size: it is never read whole.
    EXPECT_EQ(lib.stored_digests(), 2);
    // Nothing can be opened now: the stored digests alone give the same groups.
    fsops::inject(fsops::Op::Open, QStringLiteral("/lib/"), EACCES);
    EXPECT_EQ(lib.rel_groups(dupes::find(lib.con())), first);
    EXPECT_EQ(lib.rel_groups(dupes::from_index(lib.con())), first);
    fsops::clear_faults();
}

// The index's digests compare exactly as they are stored, whatever their form, and groups come
// in the order their first copy was indexed.
TEST(DupesFromIndex, StoredDigestsCompareAsStoredAndGroupsKeepIndexOrder) {
    const QString hex = QStringLiteral("384264f676f39536840523f284921cdc68b6846b");
    auto last_changed = [&] { return hex.left(39) + QLatin1Char('c'); };
    struct Pair {
        const char* name;
        QString a, b;
        bool same;
    };
    const std::vector<Pair> pairs = {
        {"equal hex", hex, hex, true},
        {"hex differing in its last digit", hex, last_changed(), false},
        {"hex differing in its first digit", hex, QLatin1Char('4') + hex.mid(1), false},
        {"equal upper-case hex", hex.toUpper(), hex.toUpper(), true},
        {"lower against upper case", hex, hex.toUpper(), false},
        {"equal text that is not hex", QStringLiteral("xyz"), QStringLiteral("xyz"), true},
        {"40 characters, one not a digit", hex.left(39) + QLatin1Char('g'),
         hex.left(39) + QLatin1Char('g'), true},
        {"equal text beyond ASCII", QStringLiteral("d\u00e9j\u00e0"),
         QStringLiteral("d\u00e9j\u00e0"), true},
        {"empty text is no digest", QString(""), QString(""), false},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        TestLibrary lib;
        for (const auto& [path, hash] : {std::pair{"/k/A/T.mp3", p.a}, {"/k/B/T.mp3", p.b}}) {
            FileRow row;
            row.path = QString::fromLatin1(path);
            row.size = 1000;
            row.hash = hash;
            lib.add_file(row);
        }
        EXPECT_EQ(dupes::from_index(lib.con()).size(), p.same ? 1u : 0u);
    }

    // Enough groups for every thread to build several; the first copies are indexed in
    // falling order of size, the second copies after them all.
    TestLibrary lib;
    constexpr int kGroups = 300;
    for (int copy = 0; copy < 2; ++copy)
        for (int g = 0; g < kGroups; ++g) {
            FileRow row;
            row.path = QStringLiteral("/k/C%1/S%2.mp3").arg(copy).arg(g);
            row.size = 100000 - g;
            row.hash = QStringLiteral("%1").arg(g, 40, 16, QLatin1Char('0'));
            lib.add_file(row);
        }
    const auto groups = dupes::from_index(lib.con());
    ASSERT_EQ(groups.size(), std::size_t(kGroups));
    for (int g = 0; g < kGroups; ++g) {
        const auto& copies = groups[static_cast<std::size_t>(g)].copies;
        ASSERT_EQ(copies.size(), 2u);
        EXPECT_EQ(copies[0], std::vector<QString>{QStringLiteral("/k/C0/S%1.mp3").arg(g)});
        EXPECT_EQ(copies[1], std::vector<QString>{QStringLiteral("/k/C1/S%1.mp3").arg(g)});
        EXPECT_EQ(groups[static_cast<std::size_t>(g)].bytes, 100000 - g);
    }
}

// A large index is read on several connections at once: the groups still come in index order
// with every row read once, over rowid ranges left uneven by a gap, and inside an open
// transaction the caller's own rows are seen.
TEST(DupesFromIndex, LargeIndexReadInRangesKeepsOrderAndSeesOpenTransaction) {
    TestLibrary lib;
    constexpr int kGroups = 9000;
    std::vector<FileRow> rows;
    auto add = [&](const QString& path, int content) {
        FileRow row;
        row.path = path;
        row.size = 1000000 - content;
        row.hash = QStringLiteral("%1").arg(content, 40, 16, QLatin1Char('0'));
        rows.push_back(row);
    };
    for (int g = 0; g < kGroups; ++g) add(QStringLiteral("/k/C0/S%1.mp3").arg(g), g);
    for (int f = 0; f < 6000; ++f) add(QStringLiteral("/k/Gone/F%1.mp3").arg(f), kGroups + f);
    for (int g = 0; g < kGroups; ++g) add(QStringLiteral("/k/C1/S%1.mp3").arg(g), g);
    lib.add_files(rows);
    db::Connection& con = lib.con();
    con.exec(QStringLiteral("DELETE FROM files WHERE folder = '/k/Gone'"));

    auto check = [&](const std::vector<dupes::Group>& groups, std::size_t first_copies) {
        ASSERT_EQ(groups.size(), std::size_t(kGroups));
        for (int g = 0; g < kGroups; ++g) {
            SCOPED_TRACE(g);
            const auto& copies = groups[static_cast<std::size_t>(g)].copies;
            ASSERT_EQ(copies.size(), g == 0 ? first_copies : 2u);
            EXPECT_EQ(copies[0], std::vector<QString>{QStringLiteral("/k/C0/S%1.mp3").arg(g)});
            EXPECT_EQ(copies[1], std::vector<QString>{QStringLiteral("/k/C1/S%1.mp3").arg(g)});
        }
    };
    check(dupes::from_index(con), 2);
    {
        db::Transaction tx(con, db::Transaction::Mode::Immediate);
        con.exec(QStringLiteral(
                     "INSERT INTO files(path, root, folder, name, ext, size, mtime, hash) VALUES "
                     "('/k/C2/S0.mp3', '/k', '/k/C2', 'S0.mp3', '.mp3', 1000000, 0, '%1')")
                     .arg(0, 40, 16, QLatin1Char('0')));
        check(dupes::from_index(con), 3);
    }  // rolled back
    check(dupes::from_index(con), 2);
}

// Files of one size with matching first bytes are read together and copies share one digest
// computation: whatever the thread count, the groups are the same and every stored digest is
// the file's own BLAKE2b digest, also for copies that part from their fellows in a later block,
// and for more alike files than are read together; a file that parts from all of them has no
// copy and is left without one.
TEST(DupesFind, FilesReadTogetherGiveEachItsOwnDigestOnAnyThreadCount) {
    QByteArray big(3 * int(dupes::CHUNK) + 17, '\0');
    for (int i = 0; i < big.size(); ++i) big[i] = char(i * 31 % 251);
    QByteArray middle = big;  // parts at the third block
    middle[2 * int(dupes::CHUNK) + 5] = char(middle[2 * int(dupes::CHUNK) + 5] ^ 1);
    QByteArray last = big;  // parts at the very last byte
    last[last.size() - 1] = char(last[last.size() - 1] ^ 1);
    QByteArray small(5000, '\0');
    for (int i = 0; i < small.size(); ++i) small[i] = char(i % 13);
    const auto fill = [&](Library& lib) {
        for (const char* rel : {"A/x.mp3", "B/x.mp3", "C/x.mp3"}) lib.put(rel, big);
        lib.put("D/x.mp3", middle);
        lib.put("E/x.mp3", last);
        lib.put("F/x.mp3", middle);
        for (int i = 0; i < 70; ++i) lib.put(QStringLiteral("Many/%1.mp3").arg(i), small);
    };
    std::vector<Copies> first;
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        Library lib;
        fill(lib);
        const auto groups = lib.rel_groups(dupes::find(lib.con(), {}, {}, threads));
        ASSERT_EQ(groups.size(), 3u);
        if (threads == 1) first = groups;
        EXPECT_EQ(groups, first);
        EXPECT_EQ(lib.stored_digests(), 75);
        db::Statement st = lib.con().prepare(
            QStringLiteral("SELECT path, hash FROM files WHERE hash IS NOT NULL"));
        while (st.step())
            EXPECT_EQ(st.text(1), dupes::file_hash(st.text(0))) << st.text(0).toStdString();
        EXPECT_TRUE(lib.digest_of(lib.dir().file(QStringLiteral("lib/E/x.mp3"))).isEmpty());
    }
    // Two groups of the big files: A, B, C and D, F; E stands alone.
    EXPECT_EQ(first[0].size() + first[1].size() + first[2].size(), 75u);
}

// Files of one size and first bytes are compared before any is digested: only a file with a
// copy among them is digested (its own BLAKE2b digest), one without a copy costs no digest, and a
// file whose copy already has a stored digest is digested to be matched with it.
TEST(DupesFind, OnlyFilesWithACopyAreDigested) {
    QByteArray song(2 * int(dupes::CHUNK) + 321, '\0');
    for (int i = 0; i < song.size(); ++i) song[i] = char(i * 17 % 253);
    QByteArray tail = song;  // the same but for its very last byte
    tail[tail.size() - 1] = char(tail[tail.size() - 1] ^ 1);
    struct Put {
        const char* rel;
        const QByteArray* data;
        bool stored = false;  // its digest is in the index before the run
    };
    struct Want {
        const char* name;
        std::vector<Put> files;
        std::vector<Copies> groups;
        std::set<QString> digested;  // relative paths with a digest after the run
    };
    const std::vector<Want> cases = {
        {"two of one size that differ at the end",
         {{"A/x.mp3", &song}, {"B/x.mp3", &tail}},
         {},
         {}},
        {"copies beside a near copy",
         {{"A/x.mp3", &song}, {"B/x.mp3", &tail}, {"C/x.mp3", &song}, {"D/x.mp3", &song}},
         {{{"A/x.mp3"}, {"C/x.mp3"}, {"D/x.mp3"}}},
         {"A/x.mp3", "C/x.mp3", "D/x.mp3"}},
        {"the copy of a stored file",
         {{"A/x.mp3", &song, true}, {"B/x.mp3", &tail}, {"C/x.mp3", &song}},
         {{{"A/x.mp3"}, {"C/x.mp3"}}},
         {"A/x.mp3", "B/x.mp3", "C/x.mp3"}},
    };
    for (const Want& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib;
        for (const Put& f : c.files) {
            const QString path = lib.put(f.rel, *f.data);
            if (f.stored) {
                db::Statement up =
                    lib.con().prepare(QStringLiteral("UPDATE files SET hash=? WHERE path=?"));
                up.bind(1, dupes::file_hash(path)).bind(2, path).run();
            }
        }
        EXPECT_EQ(lib.rel_groups(dupes::find(lib.con(), {}, {}, 2)), c.groups);
        std::set<QString> digested;
        db::Statement st = lib.con().prepare(
            QStringLiteral("SELECT path, hash FROM files WHERE hash IS NOT NULL"));
        while (st.step()) {
            digested.insert(lib.rel(st.text(0)));
            EXPECT_EQ(st.text(1), dupes::file_hash(st.text(0))) << st.text(0).toStdString();
        }
        EXPECT_EQ(digested, c.digested);
        EXPECT_EQ(lib.rel_groups(dupes::from_index(lib.con())), c.groups);
    }
}

TEST(DupesFind, UnreadableOrChangedFilesGetNoDigest) {
    Library lib;
    const QByteArray body(5000, 'k');
    const QString a = lib.put("A/a.mp3", body);
    const QString b = lib.put("B/a.mp3", body);
    const QString c = lib.put("C/a.mp3", body);
    const QString gone = lib.put("D/a.mp3", body);
    QFile::remove(gone);
    // c changed on disk after the scan (same size, another time): it is not hashed.
    platform::Entry e;
    ASSERT_EQ(platform::read_details(c, e), 0);
    lib.con().prepare("UPDATE files SET mtime=mtime-100 WHERE path=?").bind(1, c).run();
    lib.con().commit();
    fsops::inject(fsops::Op::Read, QStringLiteral("/B/"), EIO);
    const auto groups = dupes::find(lib.con());
    fsops::clear_faults();
    EXPECT_TRUE(groups.empty());
    EXPECT_TRUE(lib.digest_of(b).isEmpty());
    EXPECT_TRUE(lib.digest_of(c).isEmpty());
    EXPECT_TRUE(lib.digest_of(gone).isEmpty());
    // The next run tries again and finds the readable copies.
    EXPECT_EQ(lib.rel_groups(dupes::find(lib.con())),
              (std::vector<Copies>{{{"A/a.mp3"}, {"B/a.mp3"}}}));
}

TEST(DupesFind, ADigestIsNotStoredOverARowARescanChangedMeanwhile) {
    Library lib;
    const QString a = lib.put("A/a.mp3", QByteArray(5000, 'k'));
    const QString b = lib.put("B/a.mp3", QByteArray(5000, 'k'));
    bool rescanned = false;
    // While the files are read, a rescan on another connection records a new time for `a`.
    dupes::find(lib.con(), {}, [&] {
        if (!rescanned) {
            db::Connection other(lib.db_path());
            other.prepare("UPDATE files SET mtime=mtime+1 WHERE path=?").bind(1, a).run();
            other.commit();
            rescanned = true;
        }
        return false;
    });
    ASSERT_TRUE(rescanned);
    EXPECT_TRUE(lib.digest_of(a).isEmpty());
    EXPECT_FALSE(lib.digest_of(b).isEmpty());
}

TEST(DupesFind, OneFileUnderTwoPathsIsNotItsOwnCopy) {
    Library lib;
    const QString a = lib.put("A/a.mp3", QByteArray(5000, 'k'));
    QString twin = a;
    twin.replace(QStringLiteral("/A/"), QStringLiteral("/A/./"));
    lib.index(twin);
    QString doubled = a;
    doubled.replace(QStringLiteral("/A/"), QStringLiteral("//A//"));
    lib.index(doubled);
    EXPECT_TRUE(dupes::find(lib.con()).empty());
    EXPECT_TRUE(dupes::from_index(lib.con()).empty());
}

#ifndef _WIN32  // links are made with the POSIX calls
// A link (absolute or relative) or a hard link to a song is the song, not a copy of it: alone
// with its file it makes no group; beside a real copy the two are one copy, listed under the
// file itself with the link beside it.
TEST(DupesFind, ALinkOrAHardLinkIsNeverACopyOfItsOwnFile) {
    const QByteArray song(6000, 's');
    struct Case {
        const char* what;
        bool real_copy;
    };
    for (const Case& c : {Case{"links alone", false}, Case{"links and a real copy", true}}) {
        SCOPED_TRACE(c.what);
        Library lib;
        const QString a = lib.put("A/song.mp3", song);
        const QString abs_link = lib.dir().file(QStringLiteral("lib/B/absolute.mp3"));
        const QString rel_link = lib.dir().file(QStringLiteral("lib/B/relative.mp3"));
        const QString hard = lib.dir().file(QStringLiteral("lib/C/hard.mp3"));
        QDir().mkpath(lib.dir().file(QStringLiteral("lib/B")));
        QDir().mkpath(lib.dir().file(QStringLiteral("lib/C")));
        ASSERT_EQ(::symlink(a.toUtf8().constData(), abs_link.toUtf8().constData()), 0);
        ASSERT_EQ(::symlink("../A/song.mp3", rel_link.toUtf8().constData()), 0);
        ASSERT_EQ(::link(a.toUtf8().constData(), hard.toUtf8().constData()), 0);
        for (const QString& p : {abs_link, rel_link, hard}) lib.index(p);
        const QString copy = c.real_copy ? lib.put("D/copy.mp3", song) : QString();
        for (const auto& groups : {dupes::find(lib.con()), dupes::from_index(lib.con())}) {
            if (!c.real_copy) {
                EXPECT_TRUE(groups.empty());
                continue;
            }
            ASSERT_EQ(groups.size(), 1u);
            const dupes::Group& g = groups.front();
            ASSERT_EQ(g.copies.size(), 2u);
            // The copy standing for the file is one that is the file itself, not a link.
            std::set<QString> firsts{g.copies[0].front(), g.copies[1].front()};
            EXPECT_TRUE(firsts.count(copy));
            firsts.erase(copy);
            ASSERT_EQ(firsts.size(), 1u);
            EXPECT_TRUE(*firsts.begin() == a || *firsts.begin() == hard);
            ASSERT_EQ(g.links.size(), 2u);
            const std::size_t own = g.copies[0].front() == copy ? 1 : 0;
            EXPECT_EQ(g.links[own].size(), 3u);
            EXPECT_TRUE(g.links[1 - own].empty());
            EXPECT_EQ(g.bytes, 6000);
        }
    }
}
#endif

TEST(DupesFind, BytesCountAFileGoneSinceTheScanAsNothing) {
    Library lib;
    const QString a1 = lib.put("A/T.cdg", QByteArray(3000, 'c'));
    const QString a2 = lib.put("A/T.mp3", QByteArray(5000, 'm'));
    lib.put("B/T.cdg", QByteArray(3000, 'c'));
    lib.put("B/T.mp3", QByteArray(5000, 'm'));
    ASSERT_EQ(dupes::find(lib.con()).front().bytes, 8000);
    QFile::remove(a1);  // digests stay stored; the first copy lost a file
    const auto groups = dupes::find(lib.con());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups.front().bytes, 5000);
    EXPECT_EQ(dupes::from_index(lib.con()).front().bytes, 8000);  // the index's sizes
}

TEST(DupesFind, ReportsEveryTwentyFiveUnits) {
    Library lib;
    for (int i = 0; i < 60; ++i)
        lib.put(QStringLiteral("F%1/x.mp3").arg(i), QByteArray(10 + i % 2, 'a'));
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    dupes::find(lib.con(), [&](std::int64_t d, std::int64_t t, const QString&) {
        calls.push_back({d, t});
    });
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{25, 60}, {50, 60}}));
}

TEST(DupesFind, AStopReturnsFinishedSetsAndKeepsDigests) {
    Library lib;
    for (int set = 0; set < 6; ++set)
        for (int copy = 0; copy < 3; ++copy)
            lib.put(QStringLiteral("S%1/C%2/x.mp3").arg(set).arg(copy),
                    QByteArray(5000 + set, char('a' + set)));
    // From the start: nothing read, nothing returned.
    EXPECT_TRUE(dupes::find(lib.con(), {}, [] { return true; }).empty());
    EXPECT_EQ(lib.stored_digests(), 0);

    Library whole;
    for (int set = 0; set < 6; ++set)
        for (int copy = 0; copy < 3; ++copy)
            whole.put(QStringLiteral("S%1/C%2/x.mp3").arg(set).arg(copy),
                      QByteArray(5000 + set, char('a' + set)));
    const auto all = whole.rel_groups(dupes::find(whole.con()));
    ASSERT_EQ(all.size(), 6u);
    // A stop at any point gives a leading part of the full result, and what it stored stays.
    for (int at = 1; at < 40; ++at) {
        Library l;
        for (int set = 0; set < 6; ++set)
            for (int copy = 0; copy < 3; ++copy)
                l.put(QStringLiteral("S%1/C%2/x.mp3").arg(set).arg(copy),
                      QByteArray(5000 + set, char('a' + set)));
        int calls = 0;
        const auto part = l.rel_groups(dupes::find(
            l.con(), {}, [&] { return ++calls >= at; }, 1));
        ASSERT_LE(part.size(), all.size());
        EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin())) << at;
        const int kept = l.stored_digests();
        EXPECT_EQ(l.rel_groups(dupes::find(l.con())), all);
        EXPECT_GE(l.stored_digests(), kept);
    }
}

TEST(DupesFromIndex, LeavesOutAUnitWithAHalfUndigested) {
    TestLibrary lib;
    auto row = [](const char* path, std::int64_t size, const char* hash) {
        FileRow r;
        r.path = path;
        r.size = size;
        if (hash) r.hash = QString::fromLatin1(hash);
        return r;
    };
    lib.add_files(
        {row("/k/A/T.cdg", 10, "c1"), row("/k/A/T.mp3", 20, "m1"), row("/k/B/T.cdg", 10, "c1"),
         row("/k/B/T.mp3", 20, nullptr), row("/k/C/T.cdg", 10, "c1"), row("/k/C/T.mp3", 20, "m1"),
         row("/k/D/U.mp4", 7, "v"), row("/k/E/U.mp4", 7, "v"), row("/k/F/U.mp4", 8, "v")});
    const auto groups = dupes::from_index(lib.con());
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].copies,
              (Copies{{"/k/A/T.cdg", "/k/A/T.mp3"}, {"/k/C/T.cdg", "/k/C/T.mp3"}}));
    EXPECT_EQ(groups[0].bytes, 30);
    EXPECT_EQ(groups[1].copies, (Copies{{"/k/D/U.mp4"}, {"/k/E/U.mp4"}}));
}

// Stems and digests are worked out in shares of rows on several threads: across thousands of
// rows, copies far apart, pairs whose stems differ in letter case and half-undigested pairs give
// the groups a row-by-row reading gives.
TEST(DupesFromIndex, GroupsAcrossThousandsOfRowsAsRowByRow) {
    TestLibrary lib;
    std::vector<FileRow> rows;
    auto add = [&](const QString& path, std::int64_t size, const QString& hash) {
        FileRow r;
        r.path = path;
        r.size = size;
        if (!hash.isEmpty()) r.hash = hash;
        rows.push_back(r);
    };
    constexpr int kSongs = 6000;
    for (int copy = 0; copy < 2; ++copy) {
        for (int song = 0; song < kSongs; ++song) {
            const bool copied = song % 10 == 0;  // the same content in both folders
            const QString folder = QStringLiteral("/k/C%1/F%2/").arg(copy).arg(song / 100);
            const QString title = QStringLiteral(" - Title%1").arg(song);
            const QString tag =
                copied ? QString::number(song) : QStringLiteral("%1-%2").arg(copy).arg(song);
            add(folder + QStringLiteral("Artist") + title + QStringLiteral(".mp3"), 100 + song,
                QStringLiteral("m") + tag);
            if (song % 2 == 0) {
                // The lyrics file of a pair may spell the stem in other letter case.
                const QString artist =
                    song % 20 == 0 ? QStringLiteral("ARTIST") : QStringLiteral("Artist");
                const bool undigested = copy == 1 && song % 30 == 0;
                add(folder + artist + title + QStringLiteral(".cdg"), 50 + song,
                    undigested ? QString() : QStringLiteral("c") + tag);
            }
        }
    }
    lib.add_files(rows);
    const auto groups = dupes::from_index(lib.con());
    std::set<int> grouped;
    for (const dupes::Group& g : groups) {
        ASSERT_EQ(g.copies.size(), 2u);
        const QString name = paths::name(g.copies[0][0]);
        const int song = name.mid(name.indexOf(QLatin1String(" - Title")) + 8)
                             .section(QLatin1Char('.'), 0, 0)
                             .toInt();
        EXPECT_EQ(g.copies[0].size(), song % 2 == 0 ? 2u : 1u) << name.toStdString();
        EXPECT_TRUE(g.copies[0][0].startsWith(QLatin1String("/k/C0/")));
        EXPECT_TRUE(g.copies[1][0].startsWith(QLatin1String("/k/C1/")));
        grouped.insert(song);
    }
    std::set<int> expected;
    for (int song = 0; song < kSongs; song += 10)
        if (song % 30 != 0) expected.insert(song);  // a half-undigested pair makes no group
    EXPECT_EQ(grouped, expected);
}

TEST(DupesChooseKeep, PrefersTheMainFolderThenTheShortestPath) {
    const auto W = paths::Style::Windows;
    struct Row {
        Copies copies;
        QString main;
        int want;
    };
    const std::vector<Row> rows = {
        {{{"E:\\Tune.mp3"}, {"D:\\Karaoke\\Pop\\Tune.mp3"}}, "D:\\Karaoke\\", 1},
        {{{"D:\\Karaoke\\Pop\\Tune.mp3"}, {"E:\\Tune.mp3"}}, "d:/karaoke", 0},
        {{{"D:\\Karaoke2\\Tune.mp3"}, {"E:\\T.mp3"}}, "D:\\Karaoke", 1},
        {{{"E:\\Old\\Tune.mp3"}, {"E:\\Tune.mp3"}}, "", 1},
        {{{"E:\\b.mp3"}, {"E:\\A.mp3"}}, "", 1},
        {{{"E:\\a.mp3"}, {"E:\\A.mp3"}}, "", 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(dupes::choose_keep(r.copies, r.main, W), r.want) << r.copies[0][0].toStdString();
}

}  // namespace
