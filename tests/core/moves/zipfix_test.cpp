/*
 * Builds small karaoke zips on disk and drives planning, rebuilding and applying of the renames
 * inside them. A plan pairs a zip path with old and new member names. Applying it builds a new zip
 * in the Quarantine folder, moves the original there and moves the new one to the library path,
 * with both moves written to the journal. The later tests make one of those steps fail, or kill
 * the process at it, then compare four things that must agree: library folder, Quarantine folder,
 * index row and journal rows.
 */
#include "core/moves/zipfix.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>

#include "core/base/zipfile.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "file_ops_fixture.h"
#include "support/child_main.h"
#include "support/index_disk.h"
#include "support/raw_zip.h"

namespace {

using testsupport::FileOpsTest;
using testsupport::RawMember;
using zipfix::Rename;

// In the planning cases, the stems that lead to a rename contain this "artist - title" text; a
// bare disc code such as "SC8123-05" leads to none.
const QString kName = QStringLiteral("Copper Wrens - Glass Orchard");

QString u(const char* text) { return QString::fromUtf8(text); }

// Writes a zip byte by byte; a name ending in "/" is a folder entry.
QString write_raw(const QString& path, const std::vector<RawMember>& members) {
    // QFile does not create missing folders, and most tests name a zip in a subfolder that does
    // not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // An ASSERT macro cannot be used here, because it returns without a value and this function
    // returns a QString.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(testsupport::raw_zip(members));
    return path;
}

// Each file member gets its own name as content, so no member is empty except the folder entries.
std::vector<RawMember> named(const QStringList& names) {
    std::vector<RawMember> out;
    for (const QString& n : names)
        out.push_back({n.toUtf8(), n.endsWith(QLatin1Char('/')) ? QByteArray() : n.toUtf8()});
    return out;
}

QStringList names_in(const QString& zip) {
    const zipfile::Reader reader(zip, zipfile::Names::Strict);
    QStringList out;
    for (const auto& m : reader.members()) out.append(m.name);
    return out;
}

// ---- Planning ---------------------------------------------------------------------------------

TEST(ZipfixPlan, OnlySimpleKaraokeZipsNamedForASongAreRenamedAfterTheZip) {
    // An empty `renames` stands for "no plan at all": the loop below expects plan_one to return
    // nothing for it, not an empty list.
    struct Case {
        QString stem;
        QStringList members;
        std::vector<Rename> renames;
    };
    const QString mp3 = kName + QStringLiteral(".mp3");
    const QString cdg = kName + QStringLiteral(".cdg");
    // Some results are easy to miss. A wrong-case extension counts as a wrong name, so ".MP3"
    // becomes ".mp3". A renamed member loses its folder, so "Disc 1/abc123.mp3" moves to the top
    // level, yet a member whose file name is already right stays in its folder. A lone CDG, two
    // files of one kind, or an extra file such as "a.txt" rules the whole zip out.
    const std::vector<Case> cases = {
        {kName, {"abc123.mp3", "abc123.cdg"}, {{"abc123.mp3", mp3}, {"abc123.cdg", cdg}}},
        {kName, {mp3, "abc123.cdg"}, {{"abc123.cdg", cdg}}},
        {kName, {mp3, cdg}, {}},
        {kName, {kName + ".MP3", cdg}, {{kName + ".MP3", mp3}}},
        {kName,
         {"Disc 1/", "Disc 1/abc123.mp3", "Disc 1/abc123.cdg"},
         {{"Disc 1/abc123.mp3", mp3}, {"Disc 1/abc123.cdg", cdg}}},
        {kName, {"Disc 1/" + mp3, "abc123.cdg"}, {{"abc123.cdg", cdg}}},
        {kName, {"abc123.mp4"}, {{"abc123.mp4", kName + ".mp4"}}},
        {kName, {"abc123.cdg"}, {}},
        {kName, {"a.mp3", "b.mp3"}, {}},
        {kName, {"a.mp3", "a.txt"}, {}},
        {kName, {"a.cdg", "b.cdg"}, {}},
        {kName, {".cdg", "a.mp3"}, {}},  // ".cdg" has no extension
        {kName, {"a.mp3", "a.cdg", "a.txt"}, {}},
        {kName, {}, {}},
        {kName, {"Disc 1/"}, {}},
        // A zip named by its disc code alone would take the song's name away from its members.
        {"SC8123-05", {"abc.mp3", "abc.cdg"}, {}},
        {"abc123", {"Song.mp3"}, {}},
        {"SC8123-05 - " + kName,
         {"abc.mp3", "abc.cdg"},
         {{"abc.mp3", "SC8123-05 - " + mp3}, {"abc.cdg", "SC8123-05 - " + cdg}}},
    };
    testsupport::TempDir tmp;
    // Many cases share one stem, so each zip gets a numbered folder of its own ("1/", "2/" and so
    // on); otherwise later zips would overwrite earlier ones.
    int n = 0;
    for (const Case& c : cases) {
        const QString zip = write_raw(
            tmp.file(QString::number(++n) + QLatin1Char('/') + c.stem + QStringLiteral(".zip")),
            named(c.members));
        const auto got = zipfix::plan_one(zip);
        // value_or makes a missing plan and an empty one look the same here, so the has_value
        // check after it is what tells them apart.
        EXPECT_EQ(got.value_or(std::vector<Rename>{}), c.renames)
            << c.members.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(got.has_value(), !c.renames.empty());
    }
}

// The same visible name is stored in two encodings. Only the one whose decoded form differs from
// the zip's stem is planned for a rename, so the comparison works on decoded text and not on raw
// bytes.
TEST(ZipfixPlan, NamesWithoutTheUtf8FlagAreReadAsCodePage437) {
    testsupport::TempDir tmp;
    // "é" in UTF-8 bytes, but without the flag: the ZIP format reads them as "├⌐".
    const QString zip =
        write_raw(tmp.file(u("Caf\xc3\xa9 - Song.zip")),
                  {{.name = "Caf\xc3\xa9 - Song.mp3", .data = "x", .utf8_flag = false}});
    EXPECT_EQ(zipfix::plan_one(zip).value_or(std::vector<Rename>{}),
              (std::vector<Rename>{
                  {u("Caf\xe2\x94\x9c\xe2\x8c\x90 - Song.mp3"), u("Caf\xc3\xa9 - Song.mp3")}}));
    // Byte 0x82 is "é" in code page 437: already named right.
    const QString cp437 =
        write_raw(tmp.file(u("2/Caf\xc3\xa9 - Song.zip")),
                  {{.name = "Caf\x82 - Song.mp3", .data = "x", .utf8_flag = false}});
    EXPECT_FALSE(zipfix::plan_one(cp437).has_value());
}

// Adds to the shared fixture the settings, the Quarantine path and the helpers for making,
// planning, applying and inspecting one karaoke zip. The helpers leave the index alone unless a
// test calls index or index_full.
class ZipfixTest : public FileOpsTest {
protected:
    // The base SetUp has to run first: root_ goes into the settings and tmp_ gives the Quarantine
    // path, which lies beside the library folder, not inside it.
    void SetUp() override {
        FileOpsTest::SetUp();
        settings_ = config::DEFAULTS();
        settings_["library_folders"] = config::Json::array({root_.toStdString()});
        q_ = tmp_.file(QStringLiteral("Karaoke - Quarantine"));
    }
    // A karaoke zip in the library holding an MP3 and a CDG named after a disc.
    QString song_zip(const QString& rel, const QByteArray& music = "music bytes",
                     bool bad_crc = false) {
        return write_raw(lib(rel), {{"abc123.mp3", music, bad_crc, true},
                                    {"abc123.cdg", QByteArray(300, 'c'), false, false}});
    }
    // Writes the plan by hand from the zip's file name without opening the zip, so a test can also
    // hand apply a zip that is damaged. The renames equal those find makes for a song_zip, which
    // the first find test checks.
    zipfix::Entry entry(const QString& zip) {
        const QString stem = paths::stem(paths::name(zip));
        return {zip,
                {{QStringLiteral("abc123.mp3"), stem + QStringLiteral(".mp3")},
                 {QStringLiteral("abc123.cdg"), stem + QStringLiteral(".cdg")}}};
    }
    // An empty `roots` is replaced by the library folder, so this helper cannot be used to test
    // apply with no roots.
    zipfix::ApplyResult run(const zipfix::Plan& plan, const QStringList& roots = {},
                            const core::Progress& progress = {},
                            const core::ShouldStop& stop = {}) {
        return zipfix::apply(con(), settings_, plan, roots.isEmpty() ? QStringList{root_} : roots,
                             zipfix::DEFAULT_LABEL, progress, stop);
    }
    // Gives "note | state" for each journal row of the batch. Ordering by id means the tests check
    // the order in which the moves were written down as well as their outcome.
    QStringList notes(const QString& batch) {
        QStringList out;
        db::Statement st = con().prepare(
            QStringLiteral("SELECT note, state FROM journal WHERE batch=? ORDER BY id"));
        st.bind(1, batch);
        while (st.step()) out.append(st.text(0) + QStringLiteral(" | ") + st.text(1));
        return out;
    }
    // Fills the row with values that give a change away: the size 3 and time 4 do not match the
    // real zip, and the digest and deep check are set so that a test can see whether they were
    // cleared or kept.
    void index_full(const QString& path) {
        testsupport::FileRow row;
        row.path = path;
        row.root = root_;
        row.artist = QStringLiteral("Copper Wrens");
        row.title = QStringLiteral("Glass Orchard");
        row.status = QStringLiteral("warn");
        row.reason = QStringLiteral("Worth a look");
        row.hash = QStringLiteral("digest");
        row.deep_at = 5;
        row.seen = 7;
        row.size = 3;
        row.mtime = 4;
        library_.add_file(row);
    }
    // Joins the 14 selected columns with "|", so tests address them by position: 10 is the size,
    // 11 the time, 12 and 13 are 1 when the digest and the deep check are empty. A new column has
    // to go at the end, and the loop bound must follow it.
    QString row_text(const QString& path) {
        db::Statement st = con().prepare(QStringLiteral(
            "SELECT root, folder, name, ext, artist, title, status, reason, seen, opened, "
            "size, mtime, hash IS NULL, deep_at IS NULL FROM files WHERE path=?"));
        st.bind(1, path);
        // A missing row gives "none", so a lost row cannot compare equal to a real one.
        if (!st.step()) return QStringLiteral("none");
        QStringList cols;
        for (int i = 0; i < 14; ++i) cols.append(st.text(i));
        return cols.join(QLatin1Char('|'));
    }

    config::Json settings_;
    // SetUp only works out this path and does not create the folder, so a test can check that a
    // run which did nothing left no Quarantine behind.
    QString q_;
};

// Five zips are indexed and four have the status that find looks at, in path order: a/Copper,
// a/Damaged, b/Copper, d/Copper. The damaged one and the one already named right are examined but
// not planned, which leaves two entries.
TEST_F(ZipfixTest, FindListsOkZipsInPathOrderPassingOverUnreadableOnes) {
    const QString b = song_zip(QStringLiteral("b/") + kName + QStringLiteral(".zip"));
    const QString a = song_zip(QStringLiteral("a/") + kName + QStringLiteral(".zip"));
    const QString warn = song_zip(QStringLiteral("c/") + kName + QStringLiteral(".zip"));
    const QString damaged = put(QStringLiteral("a/Damaged - Song.zip"), "not a zip");
    const QString right = write_raw(lib(QStringLiteral("d/") + kName + QStringLiteral(".zip")),
                                    named({kName + QStringLiteral(".mp3")}));
    for (const QString& p : {a, b, damaged, right}) index(p);
    index(warn, {}, {}, QStringLiteral("warn"));

    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    const auto progress = [&](std::int64_t n, std::int64_t total, const QString&) {
        calls.emplace_back(n, total);
    };
    const zipfix::Plan plan = zipfix::find(con(), progress);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].path, a);
    EXPECT_EQ(plan[1].path, b);
    EXPECT_EQ(plan[0].renames, entry(a).renames);
    // The total is 4, not 5, because the "warn" zip is left out before counting. With so few zips
    // only the report at 0 is made.
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 4}}));

    std::int64_t examined = -1;
    // The limit of 1 ends the search after the first zip in path order, which is both examined and
    // planned.
    EXPECT_EQ(zipfix::find(con(), {}, {}, 1, &examined).size(), 1u);
    EXPECT_EQ(examined, 1);
    calls.clear();
    // The stop question is asked before each zip. The first two answers are no, so a/Copper and
    // a/Damaged are examined, and the third ends the search. That gives examined 2 but only one
    // entry, since the damaged zip counts as examined.
    int asked = 0;
    EXPECT_EQ(zipfix::find(
                  con(), progress, [&] { return ++asked > 2; }, {}, &examined)
                  .size(),
              1u);
    EXPECT_EQ(examined, 2);
    // Stopping at the first question examines nothing and reports nothing: `calls` was cleared
    // before the previous search and still holds just that search's one report.
    EXPECT_TRUE(zipfix::find(
                    con(), progress, [] { return true; }, {}, &examined)
                    .empty());
    EXPECT_EQ(examined, 0);
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 4}}));
}

TEST_F(ZipfixTest, FindReportsEvery200Zips) {
    // No files are written for these rows, so nothing can be planned, yet each row still counts
    // towards progress. Counting from 0, the last of 401 zips is number 400, so the third report
    // depends on that one extra row.
    std::vector<testsupport::FileRow> rows(401);
    for (int i = 0; i < 401; ++i)
        rows[std::size_t(i)].path =
            lib(QStringLiteral("gone%1.zip").arg(i, 3, 10, QLatin1Char('0')));
    library_.add_files(rows);
    std::vector<std::int64_t> calls;
    EXPECT_TRUE(zipfix::find(con(), [&](std::int64_t n, std::int64_t total, const QString&) {
                    EXPECT_EQ(total, 401);
                    calls.push_back(n);
                }).empty());
    EXPECT_EQ(calls, (std::vector<std::int64_t>{0, 200, 400}));
}

// ---- Rebuilding ---------------------------------------------------------------------------------

TEST_F(ZipfixTest, RebuildRenamesStreamsEveryMemberAndDropsFolderEntries) {
    const QByteArray music(200000, 'm');
    // The members differ in folder, in flags and in whether they get a new name, so the comparison
    // below covers a renamed member from a folder, a renamed one at the top level and one that is
    // carried over untouched.
    const QString src =
        write_raw(lib(QStringLiteral("s.zip")), {{"Disc/", {}},
                                                 {"Disc/abc.mp3", music, false, true},
                                                 {"abc.cdg", "lyrics", false, false},
                                                 {"notes.txt", "kept", false, true}});
    const QString dst = tmp_.file(QStringLiteral("new.zip"));
    zipfix::rebuild(src, dst,
                    {{QStringLiteral("Disc/abc.mp3"), QStringLiteral("S.mp3")},
                     {QStringLiteral("abc.cdg"), QStringLiteral("S.cdg")}});
    // Members keep their order from the source, and "Disc/" is gone because only real files are
    // carried over.
    EXPECT_EQ(names_in(dst), (QStringList{"S.mp3", "S.cdg", "notes.txt"}));
    const zipfile::Reader before(src);
    const zipfile::Reader after(dst);
    // Pairs each old name with its new one; "notes.txt" is not in the renames and must keep its
    // name. Content, compression method, time and checksum all have to match, so a rename changes
    // nothing but the name.
    for (const auto& [old_name, new_name] : std::vector<std::pair<QString, QString>>{
             {"Disc/abc.mp3", "S.mp3"}, {"abc.cdg", "S.cdg"}, {"notes.txt", "notes.txt"}}) {
        const auto o = before.find(old_name);
        const auto n = after.find(new_name);
        ASSERT_TRUE(o && n) << new_name.toStdString();
        EXPECT_EQ(after.read(*n), before.read(*o));
        EXPECT_EQ(n->method, o->method);
        EXPECT_EQ(n->mtime, o->mtime);
        EXPECT_EQ(n->crc, o->crc);
    }
}

TEST_F(ZipfixTest, RebuildRefusesCollidingNamesAndHugeMembers) {
    const QString src = write_raw(lib(QStringLiteral("s.zip")), named({"a.mp3", "b.mp3"}));
    // Renaming a.mp3 to b.mp3 while b.mp3 stays would put two members of one name into the zip, so
    // rebuild throws.
    EXPECT_THROW(zipfix::rebuild(src, tmp_.file(QStringLiteral("n1.zip")),
                                 {{QStringLiteral("a.mp3"), QStringLiteral("b.mp3")}}),
                 zipfile::Error);

    // A member whose ZIP64 directory entry declares 5 GiB.
    QByteArray zip = testsupport::raw_zip({{"big.mp3", "tiny", false, true}});
    // This signature starts a central directory entry. Everything before it, the local header and
    // the data, is kept as it is.
    const qsizetype dir = zip.indexOf("PK\x01\x02");
    ASSERT_GT(dir, 0);
    // Uncompressed size 0xFFFFFFFF with a ZIP64 extra field holding 5 GiB.
    QByteArray patched = zip.left(dir);
    // A directory entry has 46 fixed bytes, followed here by the 7 bytes of "big.mp3".
    QByteArray entry = zip.mid(dir, 46 + 7);
    // Offset 24 holds the uncompressed size. All bits set tells a reader to take the real size
    // from the ZIP64 extra field.
    entry.replace(24, 4, QByteArray("\xff\xff\xff\xff", 4));
    entry[30] = 12;  // extra length
    // Header id 1 and data length 8, both little-endian. These 4 bytes and the 8-byte size make up
    // the extra length of 12 set above.
    QByteArray extra("\x01\x00\x08\x00", 4);
    const quint64 five = 5ull << 30;
    for (int i = 0; i < 8; ++i) extra.append(char((five >> (8 * i)) & 0xff));
    entry.append(extra);
    const qsizetype dir_size = entry.size();
    patched.append(entry);
    QByteArray end = zip.mid(zip.indexOf("PK\x05\x06"));
    // Offset 12 of the end record holds the directory's size, which grew from 53 to 65 bytes. The
    // directory's start offset stays valid, because nothing before it changed length.
    for (int i = 0; i < 4; ++i) end[12 + i] = char((dir_size >> (8 * i)) & 0xff);
    patched.append(end);
    const QString big = tmp_.write(QStringLiteral("Karaoke/big.zip"), patched);
    // Shows that the patched zip still opens and declares 5 GiB, so the error expected below comes
    // from the size and not from a broken directory.
    ASSERT_EQ(zipfile::Reader(big).members().at(0).size, five);
    try {
        // The rename list is empty, so the size alone must be enough to make rebuild refuse.
        zipfix::rebuild(big, tmp_.file(QStringLiteral("n2.zip")), {});
        FAIL() << "a 5 GiB member was rebuilt";
    } catch (const zipfile::Error& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("4 GiB"))) << e.what();
    }
}

// ---- Applying -----------------------------------------------------------------------------------

TEST_F(ZipfixTest, AFixedZipTakesTheOldPathAndTheOriginalWaitsInQuarantine) {
    // The zip lies in a subfolder so that the test also covers the matching subfolder in
    // Quarantine.
    const QString zip = song_zip(QStringLiteral("Pop/") + kName + QStringLiteral(".zip"));
    index_full(zip);
    const QString before = row_text(zip);
    std::vector<QString> seen;
    const auto result =
        run({entry(zip)}, {}, [&](std::int64_t i, std::int64_t n, const QString& name) {
            seen.push_back(QStringLiteral("%1/%2 %3").arg(i).arg(n).arg(name));
        });
    EXPECT_EQ(result.fixed, 1);
    EXPECT_EQ(result.handled, 1);
    EXPECT_TRUE(result.skipped.empty());
    // Progress counts from 1 and passes the file name without its folder.
    EXPECT_EQ(seen, std::vector<QString>{QStringLiteral("1/1 ") + kName + QStringLiteral(".zip")});

    const QString old_spot = q_ + QStringLiteral("/Pop/") + kName + QStringLiteral(".zip");
    EXPECT_EQ(names_in(zip), (QStringList{kName + ".mp3", kName + ".cdg"}));
    EXPECT_EQ(names_in(old_spot), (QStringList{"abc123.mp3", "abc123.cdg"}));
    // Only the original may remain. The new zip was built in this same folder and has to be gone
    // from it after its move.
    EXPECT_EQ(QDir(q_ + QStringLiteral("/Pop")).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(notes(result.batch), (QStringList{"original, before fixing names inside | done",
                                                "zip with names inside fixed | done"}));
    // One fixed zip makes two journalled moves, so the batch counts 2 files although `fixed` is 1.
    EXPECT_EQ(scalar(QStringLiteral("SELECT files FROM batches WHERE batch=?"), result.batch), 2);
    EXPECT_EQ(quarantine::quarantine_size(con()).first, 1);

    // Every column kept but the new size and time; digest and deep check forgotten.
    const QFileInfo info(zip);
    QStringList expected = before.split(QLatin1Char('|'));
    expected[10] = QString::number(info.size());
    expected[12] = QStringLiteral("1");
    expected[13] = QStringLiteral("1");
    QStringList got = row_text(zip).split(QLatin1Char('|'));
    // The time is stored in seconds and comes back as text, so it is compared with a small
    // tolerance. The value is then copied over so that the whole row can be compared in one go.
    EXPECT_NEAR(got[11].toDouble(), info.lastModified().toMSecsSinceEpoch() / 1000.0, 0.01);
    got[11] = expected[11];
    EXPECT_EQ(got, expected);

    // Undo swaps the zips back and leaves the row as the fix wrote it.
    const QString fixed_row = row_text(zip);
    const journal::UndoResult undone = journal::undo(con(), result.batch);
    // Both moves of the fix are taken back, hence 2 for a single zip.
    EXPECT_EQ(undone.restored, 2);
    EXPECT_EQ(names_in(zip), (QStringList{"abc123.mp3", "abc123.cdg"}));
    EXPECT_EQ(row_text(zip), fixed_row);
}

TEST_F(ZipfixTest, NothingToDoStillMakesTheBatchAndAStopTouchesNothing) {
    // An empty plan still writes a batch row, so the returned batch id can be looked up.
    const auto empty = run({});
    EXPECT_EQ(empty.fixed, 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM batches WHERE kind='zipnames' AND "
                                    "label='Names inside zips' AND batch=?"),
                     empty.batch),
              1);
    const QString zip = song_zip(kName + QStringLiteral(".zip"));
    // The stop question is asked before the first zip is touched: nothing is handled, and not even
    // the Quarantine folder is created.
    const auto stopped = run({entry(zip)}, {}, {}, [] { return true; });
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.handled, 0);
    EXPECT_EQ(names_in(zip), (QStringList{"abc123.mp3", "abc123.cdg"}));
    EXPECT_FALSE(there(q_));
}

TEST_F(ZipfixTest, TheLibraryFolderDecidesWhereTheOriginalGoes) {
    // Directly in the library folder, under a taken build name; a zip under no library folder
    // uses its own folder; a zip row that does not exist is not created.
    const QString top = song_zip(kName + QStringLiteral(".zip"));
    // Occupies the name under which the new zip would be built. That file must survive with its
    // content, and the build has to move on to a name ending in "(2)".
    tmp_.write(QStringLiteral("Karaoke - Quarantine/") + kName +
                   QStringLiteral(" (new, names inside fixed).zip"),
               "someone's");
    // "Songs" is not inside the library folder passed to apply, so this original goes to "Songs -
    // Quarantine" beside its own folder.
    const QString loose = write_raw(tmp_.file(QStringLiteral("Songs/") + kName + ".zip"),
                                    {{"abc123.mp3", "m"}, {"abc123.cdg", "c"}});
    const auto result = run({entry(top), entry(loose)});
    EXPECT_EQ(result.fixed, 2);
    EXPECT_TRUE(there(q_ + QLatin1Char('/') + kName + QStringLiteral(".zip")));
    EXPECT_TRUE(there(tmp_.file(QStringLiteral("Songs - Quarantine/") + kName + ".zip")));
    EXPECT_EQ(
        read(q_ + QLatin1Char('/') + kName + QStringLiteral(" (new, names inside fixed).zip")),
        QByteArray("someone's"));
    // The new zip has left its build name by now, so the journal's source path is where the "(2)"
    // can still be seen.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE batch=? AND src LIKE "
                                    "'%(new, names inside fixed) (2).zip'"),
                     result.batch),
              1);
    EXPECT_TRUE(indexed().isEmpty());
}

// Four zips are applied in one run: a bad checksum, a zip for which only the whole drive matches
// as library folder, one whose rename fails, and a good one. The good one comes last, so it is
// fixed only if the run goes on after each failure.
TEST_F(ZipfixTest, AZipThatCannotBeFixedIsSkippedWithItsReasonAndTheRunGoesOn) {
    const QString damaged = song_zip(QStringLiteral("A/") + kName + ".zip", "music", true);
    const QString drive = write_raw(tmp_.file(QStringLiteral("Elsewhere/") + kName + ".zip"),
                                    {{"abc123.mp3", "m"}, {"abc123.cdg", "c"}});
    const QString locked = song_zip(QStringLiteral("B/") + kName + ".zip");
    const QString good = song_zip(QStringLiteral("C/") + kName + ".zip");
    for (const QString& p : {damaged, locked, good}) index(p);
    // The fault is tied to the text "Karaoke/B/". Paths under "Karaoke - Quarantine/B/" do not
    // contain it, so building the new zip there still works and the failure comes when the
    // original is to be moved.
    fsops::inject(fsops::Op::Rename, QStringLiteral("Karaoke/B/"), EBUSY);

    // With "/" among the roots, the zip in "Elsewhere" is covered only by the drive itself, which
    // is refused as a library folder.
    const auto result = run({entry(damaged), entry(drive), entry(locked), entry(good)},
                            {root_, QStringLiteral("/")});
    EXPECT_EQ(result.fixed, 1);
    EXPECT_EQ(result.handled, 4);
    ASSERT_EQ(result.skipped.size(), 3u);
    EXPECT_EQ(result.skipped[0].path, damaged);
    EXPECT_TRUE(result.skipped[0].reason.startsWith(QStringLiteral("Couldn't rebuild it safely")));
    EXPECT_EQ(result.skipped[1].path, drive);
    EXPECT_TRUE(
        result.skipped[1].reason.startsWith(QStringLiteral("Pick a folder, not a whole drive")));
    EXPECT_EQ(result.skipped[2].path, locked);
    EXPECT_TRUE(result.skipped[2].reason.contains(QStringLiteral("Quarantine")));

    // The skipped zips are where they were, indexed, and no rebuilt file is left behind.
    for (const QString& p : {damaged, locked}) {
        EXPECT_EQ(names_in(p), (QStringList{"abc123.mp3", "abc123.cdg"}));
        EXPECT_TRUE(indexed().contains(p));
    }
    EXPECT_EQ(names_in(drive), (QStringList{"abc123.mp3", "abc123.cdg"}));
    EXPECT_EQ(names_in(good).first(), kName + QStringLiteral(".mp3"));
    for (const QString& folder : {QStringLiteral("A"), QStringLiteral("B")})
        EXPECT_TRUE(QDir(q_ + QLatin1Char('/') + folder).entryList(QDir::Files).isEmpty());
    // The locked zip's two moves were both journalled before its original could leave.
    EXPECT_EQ(notes(result.batch), (QStringList{"original, before fixing names inside | failed",
                                                "zip with names inside fixed | failed",
                                                "original, before fixing names inside | done",
                                                "zip with names inside fixed | done"}));
}

TEST_F(ZipfixTest, WhenTheNewZipCannotTakeThePlaceTheOriginalComesBack) {
    const QString zip = song_zip(QStringLiteral("Pop/") + kName + QStringLiteral(".zip"));
    index_full(zip);
    const QString before = row_text(zip);
    // The fault matches only the new zip's build name, so the original moves to Quarantine first
    // and the second move then fails, which forces the way back.
    fsops::inject(fsops::Op::Rename, QStringLiteral("(new, names inside fixed)"), EACCES);
    const auto result = run({entry(zip)});
    EXPECT_EQ(result.fixed, 0);
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_TRUE(result.skipped[0].reason.contains(QStringLiteral("the original was put back")));
    EXPECT_EQ(names_in(zip), (QStringList{"abc123.mp3", "abc123.cdg"}));
    EXPECT_EQ(row_text(zip), before);  // digest and deep check too: the file is the same
    EXPECT_TRUE(QDir(q_ + QStringLiteral("/Pop")).entryList(QDir::Files).isEmpty());
    // Putting the original back is a third journalled move of its own; the first row stays "done"
    // and is not rewritten.
    EXPECT_EQ(notes(result.batch),
              (QStringList{"original, before fixing names inside | done",
                           "zip with names inside fixed | failed",
                           "put back: the zip with names inside fixed couldn't take its place | "
                           "done"}));
    // The original has left Quarantine again, so it must no longer be counted there.
    EXPECT_EQ(quarantine::quarantine_size(con()).first, 0);
}

// A library drive too full for the new zip says so in those words.
TEST_F(ZipfixTest, AFullDriveIsSaidAsSuch) {
    const QString zip = song_zip(QStringLiteral("Pop/") + kName + QStringLiteral(".zip"));
    index_full(zip);
    // Only writing the new zip fails. It is built in Quarantine's "Pop" folder, which is why the
    // message names that folder and not the library's. The original has not been moved at that
    // point.
    fsops::inject(fsops::Op::Write, QStringLiteral("(new, names inside fixed)"), ENOSPC);
    const auto result = run({entry(zip)});
    EXPECT_EQ(result.fixed, 0);
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_TRUE(result.skipped[0].reason.contains(
        QStringLiteral("There isn't enough free space on the drive that holds \"%1/Pop\".")
            .arg(q_)))
        << result.skipped[0].reason.toStdString();
    EXPECT_EQ(names_in(zip), (QStringList{"abc123.mp3", "abc123.cdg"}));
}

TEST_F(ZipfixTest, WhenTheNewZipLandsUnderAnotherNameTheOriginalComesBack) {
    const QString zip = song_zip(QStringLiteral("Pop/") + kName + QStringLiteral(".zip"));
    index_full(zip);
    int settled = 0;
    // Something takes the zip's name once the original has gone to Quarantine.
    journal::set_step_hook([&](journal::Step step) {
        // The first settled move is the original's. The counter makes sure the intruder is written
        // once, and not again when later moves settle.
        if (step == journal::Step::Settled && ++settled == 1)
            tmp_.write(QStringLiteral("Karaoke/Pop/") + kName + ".zip", "intruder");
    });
    const auto result = run({entry(zip)});
    // The hook outlives the test body and refers to the local `settled`, so it is removed before
    // the first ASSERT, which could leave the test early.
    journal::set_step_hook({});
    EXPECT_EQ(result.fixed, 0);
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(read(zip), QByteArray("intruder"));
    // The original is back in the library folder, indexed there; the new zip is gone.
    const QStringList files = QDir(lib(QStringLiteral("Pop"))).entryList(QDir::Files);
    // The two files are the intruder, which keeps the zip's name, and the original, which comes
    // back under a free name with a number in brackets; the "(" picks it out.
    ASSERT_EQ(files.size(), 2) << files.join(QLatin1Char(',')).toStdString();
    const QString back = lib(QStringLiteral("Pop/") + files.filter(QStringLiteral("(")).first());
    EXPECT_EQ(names_in(back), (QStringList{"abc123.mp3", "abc123.cdg"}));
    // The index row follows the original to its new name, and the intruder gets no row.
    EXPECT_EQ(indexed(), QStringList{back});
    EXPECT_TRUE(QDir(q_ + QStringLiteral("/Pop")).entryList(QDir::Files).isEmpty());
}

// Undoing a fix puts the originals back and the rebuilt zips into
// Quarantine, where the listing shows them, so emptying Quarantine can delete them.
TEST_F(ZipfixTest, RebuiltZipsThatAnUndoSetAsideCanBeEmptied) {
    const QString zip = song_zip(QStringLiteral("Pop/") + kName + QStringLiteral(".zip"));
    index_full(zip);
    const auto result = run({entry(zip)});
    ASSERT_EQ(result.fixed, 1);
    ASSERT_EQ(journal::undo(con(), result.batch).restored, 2);
    EXPECT_EQ(names_in(zip), (QStringList{"abc123.mp3", "abc123.cdg"}));
    // Undo sends the rebuilt zip back to the place it was moved from, which is its build name in
    // Quarantine.
    const QString rebuilt =
        q_ + QStringLiteral("/Pop/") + kName + QStringLiteral(" (new, names inside fixed).zip");
    ASSERT_TRUE(there(rebuilt));
    const std::vector<quarantine::Listed> listed = quarantine::listing(con());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, rebuilt);
    EXPECT_EQ(listed[0].bytes, QFileInfo(rebuilt).size());
    // Purging takes the list just read, so exactly what was listed is deleted.
    const auto purged = quarantine::purge_listed(con(), settings_, listed);
    EXPECT_EQ(purged.deleted, 1);
    EXPECT_FALSE(there(rebuilt));
    EXPECT_EQ(names_in(zip), (QStringList{"abc123.mp3", "abc123.cdg"}));  // the song stays
    EXPECT_TRUE(quarantine::listing(con()).empty());
}

// A fix stopped hard at its `VELMORA_KILL_AT`th change of the disk (exit 77), or finished
// (exit 78).
int zipfix_killed() {
    // Runs in a child process. The folder and the step arrive through the environment, and the
    // paths must match those the parent test sets up.
    const QString dir = QString::fromLocal8Bit(qgetenv("VELMORA_CRASH_DIR"));
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    const QString root = dir + QStringLiteral("/Karaoke");
    const QString zip = root + QStringLiteral("/Pop/") + kName + QStringLiteral(".zip");
    config::Json settings = config::DEFAULTS();
    settings["library_folders"] = config::Json::array({root.toStdString()});
    const auto renames = zipfix::plan_one(zip);
    // Exit code 1 is neither of the two expected codes, so a zip that gives no plan is not taken
    // for a killed or a finished run.
    if (!renames) return 1;
    // Set only after the database is open and the plan is made, so step 1 is the first disk change
    // made by apply itself.
    fsops::kill_at(qgetenv("VELMORA_KILL_AT").toInt());
    try {
        zipfix::apply(con, settings, {{zip, *renames}}, {root});
    } catch (const fsops::Killed&) {
        // _Exit runs no destructors and no exit handlers, so nothing is tidied or closed on the
        // way out, as with a process stopped from outside.
        std::_Exit(testsupport::kKilledAtStep);
    }
    std::_Exit(testsupport::kFinishedFirst);
}
// Registers the function during static initialisation under the name that the test below passes to
// run_to_kill.
const testsupport::ChildMainRegistrar zipfix_child("zipfix-killed", &zipfix_killed);

// A fix killed at any step leaves a zip at the library path after the next
// start, and nothing in Quarantine that emptying it cannot reach; a libzip temporary left by a
// kill while the new zip was written goes at start too.
TEST_F(ZipfixTest, AFixKilledAtEachStepLeavesTheSongInItsPlace) {
    // Stays 0 until a child gets through the whole fix. Each round starts from a fresh folder and
    // kills one step later; the first round that finishes has gone past the last step and ends the
    // loop.
    int finished_at = 0;
    for (int step = 1; step < 40 && finished_at == 0; ++step) {
        SCOPED_TRACE(step);
        testsupport::TempDir dir;
        const QString zip =
            dir.file(QStringLiteral("Karaoke/Pop/") + kName + QStringLiteral(".zip"));
        write_raw(zip, {{"abc123.mp3", "music bytes"}, {"abc123.cdg", QByteArray(300, 'c')}});
        const QString quarantine = dir.file(QStringLiteral("Karaoke - Quarantine"));
        // This connection plays the next program start: it fills the index before the child runs
        // and does the recovery after it.
        db::Connection& next_start = db::connect(dir.file(QStringLiteral("library.db")));
        const QString library = dir.file(QStringLiteral("Karaoke"));
        testsupport::scan_library(next_start, library);

        // The value is true when the child finished and false when it was killed; no value means
        // it ended in some other way, which fails the test.
        const std::optional<bool> finished =
            testsupport::run_to_kill(QStringLiteral("zipfix-killed"),
                                     {{QStringLiteral("VELMORA_CRASH_DIR"), dir.path()},
                                      {QStringLiteral("VELMORA_KILL_AT"), QString::number(step)}});
        ASSERT_TRUE(finished);
        if (*finished) finished_at = step;
        // What a kill inside libzip's own writing would leave beside the new zip.
        const QString built = quarantine + QStringLiteral("/Pop/") + kName +
                              QStringLiteral(" (new, names inside fixed).zip");
        // Asks whether the database still holds a record that a new zip was being written. The
        // statement is reset before returning, so no read is left open when recovery starts.
        const bool making = [&] {
            db::Statement st = next_start.prepare(QStringLiteral(
                "SELECT COUNT(*) FROM journal_records WHERE substr(k, 1, 7) = 'making:'"));
            const bool any = st.step() && st.int64(0) > 0;
            st.reset();
            return any;
        }();
        // The leftover is planted only if such a record exists, because only a kill during that
        // writing could leave one. Its name is the build name plus a suffix.
        if (making) {
            QFile temp(built + QStringLiteral(".x7Qp2Z"));
            ASSERT_TRUE(temp.open(QIODevice::WriteOnly));
            temp.write("half a zip");
        }

        // Everything below describes the state after recovery; straight after a kill the song may
        // be missing from its path.
        journal::recover(next_start);
        // The song is at its path, as the old zip or the new one.
        ASSERT_TRUE(there(zip));
        const QStringList names = names_in(zip);
        EXPECT_TRUE(names == (QStringList{"abc123.mp3", "abc123.cdg"}) ||
                    names == (QStringList{kName + ".mp3", kName + ".cdg"}))
            << names.join(QLatin1Char(',')).toStdString();
        // Exactly one file, so recovery has not left both the old and the new zip in the library
        // folder.
        EXPECT_EQ(QDir(paths::parent(zip)).entryList(QDir::Files).size(), 1);
        // Its index row is the zip's that stands there.
        EXPECT_EQ(testsupport::index_vs_disk(next_start, library), QStringList());
        // Whatever lies in Quarantine is listed for emptying.
        QStringList lying;
        for (QDirIterator it(quarantine, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            lying << it.next();
        QStringList listed;
        for (const quarantine::Listed& l : quarantine::listing(next_start)) listed << l.path;
        // The folder walk and the listing come in unrelated orders, so both are sorted before they
        // are compared. A planted temporary that recovery left behind would show up here as a file
        // nobody lists.
        lying.sort();
        listed.sort();
        EXPECT_EQ(lying, listed);
        // A "planned" row is a move without a known outcome; recovery has to settle each one.
        db::Statement planned = next_start.prepare(
            QStringLiteral("SELECT COUNT(*) FROM journal WHERE state='planned'"));
        ASSERT_TRUE(planned.step());
        EXPECT_EQ(planned.int64(0), 0);
        planned.reset();
    }
    // Guards against a loop that proves nothing. Finishing at step 6 means five kills came before
    // it, while 0 would mean that no child finished within the 39 tries.
    EXPECT_GT(finished_at, 5);
}

}  // namespace
