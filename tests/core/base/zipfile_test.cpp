#include "core/base/zipfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "core/base/fsops.h"
#include "support/raw_zip.h"
#include "support/small_drive.h"
#include "support/tempdir.h"

namespace {

using testsupport::TempDir;
using zipfile::ErrorKind;
using zipfile::Method;

// Bytes that compress well but are not all alike.
QByteArray song_bytes(int size, char seed) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i) data[i] = static_cast<char>(seed + (i / 7) % 13);
    return data;
}

// Runs `action` and returns the kind of the zipfile::Error it throws, or none.
std::optional<ErrorKind> kind_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const zipfile::Error& e) {
        return e.kind();
    }
    return std::nullopt;
}

// Raw archive surgery: finds a member's local and central headers and writes the file back
// when it goes out of scope.
class Surgery {
public:
    explicit Surgery(const QString& path) : path_(path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        data_ = f.readAll();
    }
    ~Surgery() {
        QFile f(path_);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data_);
    }
    qsizetype local(const QByteArray& name) const { return find("PK\x03\x04", 30, name); }
    qsizetype central(const QByteArray& name) const { return find("PK\x01\x02", 46, name); }
    qsizetype data_start(const QByteArray& name) const {
        const qsizetype at = local(name);
        return at + 30 + u16(at + 26) + u16(at + 28);
    }
    void put16(qsizetype at, std::uint16_t v) {
        data_[at] = static_cast<char>(v & 0xFF);
        data_[at + 1] = static_cast<char>(v >> 8);
    }
    void put32(qsizetype at, std::uint32_t v) {
        put16(at, static_cast<std::uint16_t>(v & 0xFFFF));
        put16(at + 2, static_cast<std::uint16_t>(v >> 16));
    }
    std::uint16_t u16(qsizetype at) const {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(data_[at]) |
                                          static_cast<unsigned char>(data_[at + 1]) << 8);
    }
    QByteArray& bytes() { return data_; }

private:
    qsizetype find(const char* signature, qsizetype name_at, const QByteArray& name) const {
        for (qsizetype at = data_.indexOf(signature); at >= 0;
             at = data_.indexOf(signature, at + 1)) {
            if (data_.mid(at + name_at, name.size()) == name) return at;
        }
        ADD_FAILURE() << "no header for " << name.constData();
        return 0;
    }
    QString path_;
    QByteArray data_;
};

// Little-endian fields for hand-built records.
void append_le(QByteArray& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Rewrites a small archive's directory the way large archives have it: every local header
// offset moved into a ZIP64 extra field, and a ZIP64 end record with its locator.
QByteArray with_zip64_directory(const QByteArray& zip) {
    const char* d = zip.constData();
    auto u16 = [&](qsizetype at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at]) |
                                          static_cast<unsigned char>(d[at + 1]) << 8);
    };
    auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
    const qsizetype end = zip.lastIndexOf("PK\x05\x06");
    const std::uint32_t count = u16(end + 10);
    const qsizetype dir_at = u32(end + 16);

    QByteArray out = zip.left(dir_at);
    QByteArray dir;
    qsizetype at = dir_at;
    for (std::uint32_t i = 0; i < count; ++i) {
        const qsizetype name = u16(at + 28), extra = u16(at + 30), comment = u16(at + 32);
        QByteArray entry = zip.mid(at, 46 + name);
        entry[30] = static_cast<char>(extra + 12);
        entry[31] = 0;
        for (int b = 42; b < 46; ++b) entry[b] = '\xFF';
        append_le(entry, 1, 2);  // ZIP64 extra field: the offset alone
        append_le(entry, 8, 2);
        append_le(entry, u32(at + 42), 8);
        entry += zip.mid(at + 46 + name, extra + comment);
        dir += entry;
        at += 46 + name + extra + comment;
    }
    const qsizetype record_at = out.size() + dir.size();
    QByteArray tail("PK\x06\x06", 4);
    append_le(tail, 44, 8);
    append_le(tail, 45, 2);
    append_le(tail, 45, 2);
    append_le(tail, 0, 8);  // this disk, the directory's disk
    append_le(tail, count, 8);
    append_le(tail, count, 8);
    append_le(tail, static_cast<std::uint64_t>(dir.size()), 8);
    append_le(tail, static_cast<std::uint64_t>(out.size()), 8);
    tail += QByteArray("PK\x06\x07", 4);
    append_le(tail, 0, 4);
    append_le(tail, static_cast<std::uint64_t>(record_at), 8);
    append_le(tail, 1, 4);
    tail += QByteArray("PK\x05\x06", 4);
    append_le(tail, 0, 4);
    append_le(tail, 0xFFFF, 2);
    append_le(tail, 0xFFFF, 2);
    append_le(tail, 0xFFFFFFFF, 4);
    append_le(tail, 0xFFFFFFFF, 4);
    append_le(tail, 0, 2);
    return out + dir + tail;
}

// Two stored members and one deflated member, each 5,000 bytes.
QString make_three(const TempDir& dir, const QString& name = QStringLiteral("three.zip")) {
    zipfile::Writer w(dir.file(name));
    w.add_bytes(QStringLiteral("first.cdg"), song_bytes(5000, 'a'), Method::Stored);
    w.add_bytes(QStringLiteral("second.mp3"), song_bytes(5000, 'k'), Method::Stored);
    w.add_bytes(QStringLiteral("third.mp3"), song_bytes(5000, 'A'), Method::Deflated);
    w.close();
    return dir.file(name);
}

class ZipfileTest : public ::testing::Test {
protected:
    void TearDown() override { fsops::clear_faults(); }
};

TEST_F(ZipfileTest, RoundTripKeepsOrderContentAndMethods) {
    TempDir dir;
    const QByteArray big = song_bytes(300'000, 'a');
    const QString source = dir.write(QStringLiteral("on disk.mp3"), big);
    const QString path = dir.file(QStringLiteral("out.zip"));
    {
        zipfile::Writer w(path);
        w.add_bytes(QStringLiteral("z first.txt"), "stored text", Method::Stored);
        w.add_file(QStringLiteral("Songs/Ünïcode – song.mp3"), source, Method::Deflated);
        QByteArray changing = "kept as given";
        w.add_bytes(QStringLiteral("a last.json"), changing);
        changing[0] = 'X';  // the writer holds its own reference to what was added
        w.add_bytes(QStringLiteral("empty"), QByteArray(), Method::Stored);
        w.close();
    }

    zipfile::Reader r(path);
    const auto& m = r.members();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].name, QStringLiteral("z first.txt"));
    EXPECT_EQ(m[1].name, QStringLiteral("Songs/Ünïcode – song.mp3"));
    EXPECT_EQ(m[2].name, QStringLiteral("a last.json"));
    EXPECT_EQ(m[3].name, QStringLiteral("empty"));
    for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i].index, static_cast<std::int64_t>(i));

    EXPECT_EQ(m[0].method, 0);
    EXPECT_EQ(m[0].compressed_size, 11u);
    EXPECT_EQ(m[1].method, 8);
    EXPECT_EQ(m[1].size, 300'000u);
    EXPECT_LT(m[1].compressed_size, 300'000u / 4);
    EXPECT_EQ(m[1].crc, testsupport::crc32(big));
    EXPECT_FALSE(m[1].encrypted);
    EXPECT_FALSE(m[1].is_dir);

    EXPECT_EQ(r.read(m[0]), "stored text");
    EXPECT_EQ(r.read(m[1]), big);
    EXPECT_EQ(r.read(m[2]), "kept as given");
    EXPECT_EQ(r.read(m[3]), QByteArray());
    EXPECT_EQ(r.test(), std::nullopt);

    // Names are found exactly as stored.
    ASSERT_TRUE(r.find(QStringLiteral("a last.json")).has_value());
    EXPECT_EQ(r.find(QStringLiteral("a last.json"))->index, 2);
    EXPECT_FALSE(r.find(QStringLiteral("A LAST.JSON")).has_value());
    EXPECT_FALSE(r.find(QStringLiteral("song.mp3")).has_value());
}

// libzip's own write failing on a full drive reads as a full drive, naming the archive's folder.
TEST_F(ZipfileTest, WriterOnAFullDriveSaysSo) {
    TempDir dir;
    const QString mount = dir.file(QStringLiteral("small"));
    testsupport::SmallDrive drive(mount, 256);
    if (!drive.mounted()) GTEST_SKIP() << testsupport::SmallDrive::why_not();
    drive.fill();
    QByteArray noise(128 * 1024, '\0');
    for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919) >> 3);
    zipfile::Writer w(mount + QStringLiteral("/a.zip"));
    w.add_bytes(QStringLiteral("a.mp3"), noise, zipfile::Method::Stored);
    try {
        w.close();
        ADD_FAILURE() << "written on a full drive";
    } catch (const zipfile::Error& e) {
        EXPECT_EQ(e.text(),
                  QStringLiteral("There isn't enough free space on the drive that holds \"%1\".")
                      .arg(mount));
    }
    EXPECT_EQ(QDir(mount).entryList(QDir::Files), QStringList{QStringLiteral("filler")});
}

TEST_F(ZipfileTest, WriterReplacesOnlyOnSuccessfulClose) {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("target.zip"), "an older file, not a zip");

    {  // destroyed without close: nothing changes
        zipfile::Writer w(path);
        w.add_bytes(QStringLiteral("a"), "a");
    }
    EXPECT_EQ(dir.read(QStringLiteral("target.zip")), "an older file, not a zip");

    // A full disk at close, and a source file that is gone by then: the old file stays.
    {
        zipfile::Writer w(path);
        w.add_bytes(QStringLiteral("a"), "a");
        fsops::inject(fsops::Op::Write, QStringLiteral("target.zip"), ENOSPC, 1);
        try {
            w.close();
            ADD_FAILURE() << "close succeeded on a full disk";
        } catch (const zipfile::Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Other);
            EXPECT_EQ(e.sys_code(), ENOSPC);
            EXPECT_EQ(e.text(), QStringLiteral(
                                    "There isn't enough free space on the drive that holds \"%1\".")
                                    .arg(dir.path()));
        }
    }
    {
        const QString gone = dir.write(QStringLiteral("gone.db"), "x");
        zipfile::Writer w(path);
        w.add_file(QStringLiteral("gone.db"), gone);
        QFile::remove(gone);
        EXPECT_EQ(kind_of([&] { w.close(); }), ErrorKind::Other);
    }
    EXPECT_EQ(dir.read(QStringLiteral("target.zip")), "an older file, not a zip");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("target.zip")});

    // No members: a valid empty archive replaces the old file.
    zipfile::Writer(path).close();
    EXPECT_TRUE(zipfile::Reader(path).members().empty());

    // A missing folder fails at once and writes nothing.
    try {
        zipfile::Writer w(dir.file(QStringLiteral("missing/x.zip")));
        ADD_FAILURE() << "a writer opened in a missing folder";
    } catch (const zipfile::Error& e) {
        EXPECT_EQ(e.sys_code(), ENOENT);
    }
    EXPECT_FALSE(dir.exists(QStringLiteral("missing")));
}

TEST_F(ZipfileTest, OpenTellsNotZipFromFileSystemFailures) {
    TempDir dir;
    const QString good = make_three(dir);
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    QByteArray bad_directory = whole;
    bad_directory[whole.lastIndexOf("PK\x01\x02")] = 'X';  // the last directory entry
    // A name flagged as UTF-8 that is not: libzip refuses the directory, old and new alike.
    const QByteArray false_utf8 =
        testsupport::raw_zip({{"first.cdg", "x"}, {QByteArray("s\xFF.mp3"), "y"}});
    // Each libzip version has its own words (and codes) for these; the kind must not differ.
    const Case not_zips[] = {
        {"empty file", QByteArray()},
        {"text file", QByteArray("These are not the bytes of an archive.\n").repeated(20)},
        {"cut short at the end", whole.left(whole.size() - 10)},
        {"cut in half", whole.left(whole.size() / 2)},
        {"end record only", whole.mid(whole.lastIndexOf("PK\x05\x06"))},
        {"damaged directory entry", bad_directory},
        {"name flagged UTF-8 that is not", false_utf8},
    };
    for (const Case& c : not_zips) {
        SCOPED_TRACE(c.what);
        const QString path = dir.write(QStringLiteral("bad.zip"), c.bytes);
        try {
            zipfile::Reader r(path);
            ADD_FAILURE() << "opened";
        } catch (const zipfile::Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::NotZip);
            EXPECT_TRUE(e.text().contains(path));
        }
    }

    // The file system's refusals are not verdicts on the archive.
    struct SysCase {
        const char* what;
        QString path;
        int code;
    };
    fsops::inject(fsops::Op::Open, QStringLiteral("three.zip"), EACCES, 1);
    const SysCase sys_cases[] = {
        {"missing", dir.file(QStringLiteral("missing.zip")), ENOENT},
        {"access refused", good, EACCES},
    };
    for (const SysCase& c : sys_cases) {
        SCOPED_TRACE(c.what);
        try {
            zipfile::Reader r(c.path);
            ADD_FAILURE() << "opened";
        } catch (const zipfile::Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Other);
            EXPECT_EQ(e.sys_code(), c.code);
        }
    }
    EXPECT_EQ(zipfile::Reader(good).members().size(), 3u);
}

TEST_F(ZipfileTest, DamagedStoredMemberIsListedAndNamedByTheTest) {
    TempDir dir;
    const QString path = make_three(dir);
    {
        Surgery s(path);
        s.bytes()[s.data_start("second.mp3") + 1234] ^= 0x20;
    }
    zipfile::Reader r(path);
    ASSERT_EQ(r.members().size(), 3u);
    EXPECT_EQ(r.members()[1].size, 5000u);
    EXPECT_EQ(r.test(), QStringLiteral("second.mp3"));
    EXPECT_EQ(r.read(r.members()[0]), song_bytes(5000, 'a'));
    EXPECT_EQ(kind_of([&] { r.read(r.members()[1]); }), ErrorKind::BadData);

    // Streaming hands over the pieces, then reports the mismatch at the end.
    std::int64_t streamed = 0;
    EXPECT_EQ(kind_of([&] {
                  r.stream(r.members()[1], [&](const char*, std::int64_t n) {
                      streamed += n;
                      return true;
                  });
              }),
              ErrorKind::BadData);
    EXPECT_EQ(streamed, 5000);

    // Stopped before it gets there: no verdict.
    EXPECT_EQ(r.test([] { return true; }), std::nullopt);
}

TEST_F(ZipfileTest, DamagedLocalHeaderIsNamedByTheTest) {
    // With only the signature or the name damaged the data itself is whole and can still be
    // read; the test names the member all the same, as other unpackers refuse it.
    TempDir dir;
    const QString path = make_three(dir);
    struct Case {
        const char* what;
        std::function<void(Surgery&)> damage;
        bool readable;
    };
    const Case cases[] = {
        {"signature", [](Surgery& s) { s.bytes()[s.local("third.mp3") + 2] = '\x07'; }, true},
        {"name", [](Surgery& s) { s.bytes()[s.local("third.mp3") + 30] = 'T'; }, true},
        {"offset past the end", [](Surgery& s) { s.put32(s.central("third.mp3") + 42, 1'000'000); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_three(dir);
        {
            Surgery s(path);
            c.damage(s);
        }
        zipfile::Reader r(path);
        EXPECT_EQ(r.test(), QStringLiteral("third.mp3"));
        if (c.readable) {
            EXPECT_EQ(r.read(r.members()[2]), song_bytes(5000, 'A'));
        } else {
            EXPECT_EQ(kind_of([&] { r.read(r.members()[2]); }), ErrorKind::BadData);
        }
    }
}

TEST_F(ZipfileTest, TestFindsLocalHeadersThroughZip64Directory) {
    TempDir dir;
    const QString path = make_three(dir);
    {
        Surgery s(path);
        s.bytes() = with_zip64_directory(s.bytes());
    }
    {
        zipfile::Reader r(path);
        ASSERT_EQ(r.members().size(), 3u);
        EXPECT_EQ(r.test(), std::nullopt);
    }
    {
        Surgery s(path);
        s.bytes()[s.local("second.mp3") + 3] = '\x09';
    }
    EXPECT_EQ(zipfile::Reader(path).test(), QStringLiteral("second.mp3"));
}

TEST_F(ZipfileTest, UnreadableMemberDataIsThrownByKind) {
    struct Case {
        const char* what;
        std::function<void(Surgery&)> damage;
        ErrorKind kind;
    };
    const Case cases[] = {
        // Block type 3 does not exist: the deflate stream is corrupt from its first byte.
        {"corrupt deflate stream",
         [](Surgery& s) { s.bytes()[s.data_start("third.mp3")] = '\x07'; }, ErrorKind::BadData},
        {"directory records more than there is",
         [](Surgery& s) { s.put32(s.central("third.mp3") + 24, 6000); }, ErrorKind::BadData},
        {"directory records less than there is",
         [](Surgery& s) { s.put32(s.central("third.mp3") + 24, 4000); }, ErrorKind::BadData},
        {"unsupported method (implode)",
         [](Surgery& s) {
             s.put16(s.local("third.mp3") + 8, 6);
             s.put16(s.central("third.mp3") + 10, 6);
         },
         ErrorKind::Unsupported},
        // No password is ever asked for: an encrypted member cannot be checked at all.
        {"encrypted",
         [](Surgery& s) {
             s.put16(s.local("third.mp3") + 6, 1);
             s.put16(s.central("third.mp3") + 8, 1);
         },
         ErrorKind::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString path = make_three(dir);
        {
            Surgery s(path);
            c.damage(s);
        }
        zipfile::Reader r(path);
        ASSERT_EQ(r.members().size(), 3u);
        const zipfile::Member third = r.members()[2];
        EXPECT_EQ(third.encrypted, c.kind == ErrorKind::Other);
        EXPECT_EQ(kind_of([&] { r.read(third); }), c.kind);
        EXPECT_EQ(kind_of([&] { r.stream(third, [](const char*, std::int64_t) { return true; }); }),
                  c.kind);
        // The members before it pass; the failure itself is thrown, not named.
        EXPECT_EQ(kind_of([&] { r.test(); }), c.kind);
        EXPECT_EQ(r.read(r.members()[1]), song_bytes(5000, 'k'));
    }
}

TEST_F(ZipfileTest, ReadRespectsSizeBoundAndStreamStops) {
    TempDir dir;
    const QString path = make_three(dir);
    zipfile::Reader r(path);
    const zipfile::Member third = r.members()[2];

    EXPECT_EQ(kind_of([&] { r.read(third, 4999); }), ErrorKind::Other);
    EXPECT_EQ(r.read(third, 5000).size(), 5000);

    // Whole: pieces of at most `chunk` bytes that add up to the member.
    QByteArray joined;
    std::int64_t largest = 0;
    EXPECT_TRUE(r.stream(
        third,
        [&](const char* p, std::int64_t n) {
            joined.append(p, static_cast<qsizetype>(n));
            largest = std::max(largest, n);
            return true;
        },
        {}, 1000));
    EXPECT_EQ(joined, song_bytes(5000, 'A'));
    EXPECT_LE(largest, 1000);

    // Asked to stop after two pieces, or the sink refuses the third one.
    int pieces = 0;
    EXPECT_FALSE(r.stream(
        third, [&](const char*, std::int64_t) { return ++pieces > 0; }, [&] { return pieces >= 2; },
        1000));
    EXPECT_EQ(pieces, 2);
    pieces = 0;
    EXPECT_FALSE(r.stream(
        third, [&](const char*, std::int64_t) { return ++pieces < 3; }, {}, 1000));
    EXPECT_EQ(pieces, 3);

    // A read refused by the file system.
    fsops::inject(fsops::Op::Read, QStringLiteral("three.zip"), EIO, 1);
    try {
        r.read(third);
        ADD_FAILURE() << "read";
    } catch (const zipfile::Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Other);
        EXPECT_EQ(e.sys_code(), EIO);
    }
}

TEST_F(ZipfileTest, TestIsBoundedByTheArchiveSize) {
    // Members that share bytes: the first stores, as its data, the whole local entry of the
    // second, whose directory entry points into it. Every header and CRC-32 is right, so only
    // the overlap tells; a zip bomb repeats this to unpack the same bytes many times over.
    const testsupport::RawMember inner{"b.mp3", song_bytes(30000, 'b')};
    testsupport::RawMember quoted = inner;
    quoted.offset = 30 + 5;  // just past the first member's header and name "a.cdg"
    const QByteArray sharing =
        testsupport::raw_zip({{"a.cdg", testsupport::raw_local_entry(inner)}, quoted});

    // Sizes no archive of this size can unpack to, whether they lie or the data is shared.
    testsupport::RawMember claims{"c.mp3", song_bytes(300, 'c')};
    claims.claimed_size = 0xF0000000u;
    testsupport::RawMember zeros{"z.mp3", QByteArray(4 << 20, '\0'), false, true};
    // Packed and summed once here, not once per listing.
    zeros.stored_bytes = testsupport::deflate(zeros.data);
    zeros.crc = testsupport::crc32(zeros.data);
    std::vector<testsupport::RawMember> bomb{zeros};
    for (int i = 1; i < 300; ++i) {
        testsupport::RawMember again = zeros;
        again.offset = 0;  // the same local entry as the first, name and all
        bomb.push_back(again);
    }

    TempDir dir;
    struct Case {
        const char* what;
        QByteArray bytes;
        std::optional<QString> named;  // by the test, else it throws BadData
    };
    const Case cases[] = {
        {"members that share bytes", sharing, QStringLiteral("a.cdg")},
        {"a size past the bound", testsupport::raw_zip({{"a.cdg", "x"}, claims}), std::nullopt},
        {"one deflated member listed 300 times", testsupport::raw_zip(bomb), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.write(QStringLiteral("bound.zip"), c.bytes);
        zipfile::Reader r(path);
        int polls = 0;
        const auto counting = [&] { return ++polls < 0; };
        if (c.named) {
            EXPECT_EQ(r.test(counting), *c.named);
            EXPECT_EQ(polls, 1);  // named before anything was unpacked
        } else {
            EXPECT_EQ(kind_of([&] { r.test(counting); }), ErrorKind::BadData);
            EXPECT_EQ(polls, 0);
        }
    }

    // Below the bound the same member listed twice is still found by its sharing, and a stop
    // asked while a long member unpacks ends the test at once.
    testsupport::RawMember inner_again = inner;
    inner_again.offset = 0;
    const QString twice =
        dir.write(QStringLiteral("twice.zip"), testsupport::raw_zip({inner, inner_again}));
    EXPECT_EQ(zipfile::Reader(twice).test(), QStringLiteral("b.mp3"));
    const QString one = dir.write(QStringLiteral("one.zip"), testsupport::raw_zip({zeros}));
    int polls = 0;
    EXPECT_EQ(zipfile::Reader(one).test([&] { return ++polls >= 3; }), std::nullopt);
    EXPECT_EQ(polls, 3);
}

TEST_F(ZipfileTest, NamesComeBackAsStored) {
    // Callers check names before using them as paths; the reader hands them over unchanged.
    TempDir dir;
    const QString path = dir.file(QStringLiteral("names.zip"));
    const QStringList names = {QStringLiteral("../x"),    QStringLiteral("/abs"),
                               QStringLiteral("C:x"),     QStringLiteral("a\\b.mp3"),
                               QStringLiteral("Folder/"), QStringLiteral("n#me.cdg")};
    {
        zipfile::Writer w(path);
        for (const QString& name : names) w.add_bytes(name, "x", Method::Stored);
        w.close();
    }
    {
        // An old tool's name in code page 437, without the UTF-8 flag: byte 0x81 is "ü". (Newer
        // libzip flags even plain ASCII names as UTF-8 when writing, so the flag is cleared.)
        Surgery s(path);
        s.bytes().replace("n#me", "n\x81me");
        for (const qsizetype at : {s.local("n\x81me") + 6, s.central("n\x81me") + 8})
            s.put16(at, s.u16(at) & ~0x800u);
    }
    zipfile::Reader r(path);
    QStringList listed;
    for (const zipfile::Member& m : r.members()) listed << m.name;
    QStringList expected = names;
    expected.last() = QStringLiteral("nüme.cdg");
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(r.members()[4].is_dir);
    EXPECT_FALSE(r.members()[0].is_dir);
    EXPECT_EQ(r.test(), std::nullopt);
}

TEST_F(ZipfileTest, OnlyNamesBeyondAsciiCarryTheUtf8FlagAndStrictReadingHonoursIt) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("flags.zip"));
    {
        zipfile::Writer w(path);
        w.add_bytes(QStringLiteral("plain.mp3"), "x", Method::Stored);
        w.add_bytes(QStringLiteral("Caf\u00e9.mp3"), "x", Method::Stored);
        w.close();
    }
    {
        Surgery s(path);
        EXPECT_EQ(s.u16(s.central("plain.mp3") + 8) & 0x800u, 0u);
        EXPECT_EQ(s.u16(s.central("Caf\xc3\xa9.mp3") + 8) & 0x800u, 0x800u);
        // The same UTF-8 bytes without the flag, as some packers write them.
        for (const qsizetype at :
             {s.local("Caf\xc3\xa9.mp3") + 6, s.central("Caf\xc3\xa9.mp3") + 8})
            s.put16(at, s.u16(at) & ~0x800u);
    }
    // Guessing takes valid UTF-8 as UTF-8; the strict rule reads unflagged names as code page 437.
    EXPECT_EQ(zipfile::Reader(path).members()[1].name, QStringLiteral("Caf\u00e9.mp3"));
    EXPECT_EQ(zipfile::Reader(path, zipfile::Names::Strict).members()[1].name,
              QStringLiteral("Caf\u251c\u2310.mp3"));
    EXPECT_EQ(zipfile::Reader(path, zipfile::Names::Strict).members()[0].name,
              QStringLiteral("plain.mp3"));
}

}  // namespace
