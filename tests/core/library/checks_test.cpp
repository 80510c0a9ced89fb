/*
 * Feeds made-up names, sizes, attributes and file contents to checks::check_file and check_cheap
 * and compares the status and the exact reason text. The tables go from rules that need no file
 * contents, through media headers and blank stretches, to zip archives with and without the deep
 * test. Where no opening is needed, both checks get the same input, so their verdicts can't drift
 * apart. Read failures come from faults injected through fsops, which the fixture clears after
 * each test.
 */
#include "core/library/checks.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QString>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "platform/platform.h"
#include "support/qt_print.h"
#include "support/raw_zip.h"
#include "support/tempdir.h"

namespace {

using checks::check_cheap;
using checks::check_file;

// The sentences are spelled out in full here and not taken from the library, so a change of
// wording there shows up as a failure.
const QString kCloud =
    QStringLiteral("Online-only (cloud) copy - not stored on this PC, so it couldn't be checked");
const QString kEmpty = QStringLiteral("Empty file (0 bytes) - nothing in it to play");
const QString kNoMusic = QStringLiteral("Lyrics file (.cdg) with no music file beside it");
const QString kCutShort = QStringLiteral("Lyrics file looks cut short (incomplete download?)");
const QString kVerySmall = QStringLiteral("Very small file - often a failed or partial download");
const QString kEmptyZip = QStringLiteral("Empty zip");
const QString kZipNoMusic = QStringLiteral("Zip has lyrics but no music (incomplete download)");
const QString kZipNoLyrics = QStringLiteral("Zip has music but no lyrics file");
const QString kZipTiny = QStringLiteral("Zip's music file is nearly empty (incomplete download)");
const QString kZipWontOpen = QStringLiteral("Zip is damaged (a file inside won't open)");
const QString kNotZip = QStringLiteral("Not a working zip file (damaged or incomplete download)");
const QString kZipWontUnpack = QStringLiteral("Zip is damaged (a file inside won't unpack)");
const QString kBlank = QStringLiteral("File is blank (all zeros) - damaged copy");
const QString kInUse = QStringLiteral("Couldn't open it (in use, or no permission)");

// The size is passed as text because its form is checked too: 4095 must appear as "4,095".
QString only(const char* size) {
    return QStringLiteral("Only ") + QLatin1String(size) +
           QStringLiteral(
               " bytes - far too small to hold any music (a broken copy or a leftover link)");
}
// The count is text with its separator. It tops out at "65,536", even when the run of zeros is
// longer.
QString leading(const char* count) {
    return QStringLiteral("Starts with ") + QLatin1String(count) +
           QStringLiteral(" blank bytes, then has music - usually plays fine, test it");
}
// The kind is a label and not always the extension: .m4a and .mov files are reported as MP4.
QString not_normal(const char* kind) {
    return QStringLiteral("Doesn't look like a normal ") + QLatin1String(kind) +
           QStringLiteral(" - test-play it");
}

// Sibling names are given in lower case, while the checked file keeps its capitals: "Song.cdg"
// finds its partner as "song.mp3".
QSet<QString> names(std::initializer_list<const char*> list) {
    QSet<QString> out;
    for (const char* n : list) out.insert(QString::fromUtf8(n));
    return out;
}

using testsupport::crc32;
using testsupport::deflate;
using testsupport::RawMember;

QByteArray make_zip(const std::vector<RawMember>& members) { return testsupport::raw_zip(members); }

// Builds a sound entry. The tests for damage then change single fields, such as the check sum or
// the offset, so that one thing is wrong at a time. A name ending in a slash with size 0 makes a
// folder entry.
RawMember member(const char* name, qsizetype size, bool deflated = false, char fill = 'x') {
    RawMember m;
    m.name = QByteArray(name);
    m.data = QByteArray(size, fill);
    m.deflated = deflated;
    return m;
}

class ChecksTest : public ::testing::Test {
protected:
    // Injected faults are held outside the fixture, so one left unused by a test would otherwise
    // hit the next.
    void TearDown() override { fsops::clear_faults(); }

    // Writes a file and checks it with its real size.
    checks::Result check(const QString& name, const QByteArray& data, const QString& ext,
                         bool deep = false) {
        // The sibling set is empty, so a .cdg file would be judged as having no music. Those cases
        // call check_file themselves.
        const QString path = dir_.write(name, data);
        return check_file(path, data.size(), ext, {}, deep);
    }

    testsupport::TempDir dir_;
};

// ---- Rules that need no file contents -------------------------------------------------------

struct NameCase {
    const char* what;
    const char* name;
    // The size handed to the check; there is no file to measure. The verdict steps at 4,096 and
    // 153,600 bytes: 4,095 bytes of .wma are broken, 4,096 of .mp3 draw a warning, and 153,600 of
    // .mid are fine.
    std::int64_t size;
    const char* ext;
    QSet<QString> siblings;
    // Platform file attributes. The three cloud flags decide before size or folder is looked at.
    std::uint32_t attrs;
    const char* status;
    // Left empty where the status is "ok".
    QString reason;
};

TEST_F(ChecksTest, VerdictsFromNameSizeAndAttributesAloneAgreeInBothChecks) {
    const std::uint32_t offline = platform::ATTR_OFFLINE;
    // The cases also fix which rule comes first. A placeholder of 0 bytes is reported as a cloud
    // copy and not as empty, while bit 0x20 is no cloud flag and leaves the empty verdict
    // standing. Lyrics come in packets of 24 bytes: 4,800 is 200 whole packets, 4,801 leaves one
    // byte over and 30 leaves six, hence "cut short". A missing partner is the graver finding and
    // makes the file broken. Small .kar files and the unrecognised ".MP3" escape the "far too
    // small" verdict but still get the warning.
    const std::vector<NameCase> cases = {
        {"offline placeholder of 0 bytes", "a.mp3", 0, ".mp3", {}, offline, "warn", kCloud},
        {"recall on open",
         "a.zip",
         5000000,
         ".zip",
         {},
         platform::ATTR_RECALL_ON_OPEN,
         "warn",
         kCloud},
        {"recall on data access",
         "a.cdg",
         24,
         ".cdg",
         {},
         platform::ATTR_RECALL_ON_DATA_ACCESS,
         "warn",
         kCloud},
        {"archive bit changes nothing", "a.mp3", 0, ".mp3", {}, 0x20, "broken", kEmpty},
        {"empty zip file", "a.zip", 0, ".zip", {}, 0, "broken", kEmpty},
        {"lyrics with music",
         "Song.cdg",
         4800,
         ".cdg",
         names({"song.mp3", "song.cdg"}),
         0,
         "ok",
         {}},
        {"lyrics with flac", "Song.cdg", 4800, ".cdg", names({"song.flac"}), 0, "ok", {}},
        {"lyrics cut short", "Song.cdg", 4801, ".cdg", names({"song.mp3"}), 0, "warn", kCutShort},
        {"tiny lyrics file", "Song.cdg", 30, ".cdg", names({"song.mp3"}), 0, "warn", kCutShort},
        {"huge lyrics file", "Song.cdg", 24LL * 1000000, ".cdg", names({"song.mp3"}), 0, "ok", {}},
        {"lyrics beside a video", "Song.cdg", 4800, ".cdg", names({"song.mp4"}), 0, "broken",
         kNoMusic},
        {"lyrics beside a zip", "Song.cdg", 4800, ".cdg", names({"song.zip"}), 0, "broken",
         kNoMusic},
        {"lyrics alone", "Song.cdg", 4800, ".cdg", {}, 0, "broken", kNoMusic},
        {"partner needs the whole name", "Song.cdg", 4800, ".cdg", names({"song 2.mp3"}), 0,
         "broken", kNoMusic},
        {"dotted lyrics name",
         "A.B - Song.cdg",
         48,
         ".cdg",
         names({"a.b - song.mp3"}),
         0,
         "ok",
         {}},
        {"one byte of music", "a.mp3", 1, ".mp3", {}, 0, "broken", only("1")},
        {"just under the music limit", "a.wma", 4095, ".wma", {}, 0, "broken", only("4,095")},
        {"video too small", "a.mp4", 1234, ".mp4", {}, 0, "broken", only("1,234")},
        {"at the music limit", "a.mp3", 4096, ".mp3", {}, 0, "warn", kVerySmall},
        {"just under tiny", "a.mkv", 153599, ".mkv", {}, 0, "warn", kVerySmall},
        {"small kar", "a.kar", 50000, ".kar", {}, 0, "warn", kVerySmall},
        {"very small kar is no size verdict", "a.kar", 2000, ".kar", {}, 0, "warn", kVerySmall},
        {"big kar is not opened", "a.kar", 200000, ".kar", {}, 0, "ok", {}},
        {"midi", "a.mid", 153600, ".mid", {}, 0, "ok", {}},
        {"extension compared exactly", "a.MP3", 1, ".MP3", {}, 0, "warn", kVerySmall},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The file does not exist: none of these verdicts may need it.
        const QString path = dir_.file(QString::fromUtf8(c.name));
        const checks::Result full =
            check_file(path, c.size, QString::fromUtf8(c.ext), c.siblings, false, c.attrs);
        EXPECT_EQ(checks::status_text(full.status), QString::fromUtf8(c.status));
        EXPECT_EQ(full.reason, c.reason);
        // Broken for its size or its folder: looking again after a pause can't change it.
        EXPECT_EQ(full.certain, full.status == checks::Status::Broken);
        // Warnings count here as well: a cloud copy or a small file gains nothing from a repeated
        // check.
        EXPECT_FALSE(checks::worth_second_look(full));
        // The deep flag concerns the inside of zips, so it must not sway a verdict reached without
        // opening anything.
        for (const bool deep : {false, true}) {
            const checks::CheapResult cheap =
                check_cheap(path, c.size, QString::fromUtf8(c.ext), c.siblings, deep, c.attrs);
            EXPECT_TRUE(cheap.status == full.status);
            EXPECT_EQ(cheap.reason, full.reason);
            // False means that the cheap verdict is final and the full check can be left out.
            EXPECT_FALSE(cheap.needs_open);
        }
    }
}

// Tests which inputs the cheap check passes on for opening, and that it does not touch the disk
// itself in finding out.
TEST_F(ChecksTest, CheapCheckAsksToOpenOnlyZipsAndFullSizedMediaAndNeverOpens) {
    struct Case {
        std::int64_t size;
        const char* ext;
        std::uint32_t attrs;
        bool needs_open;
    };
    // A zip must be opened even at 100 bytes, as its size alone settles nothing. Media needs it
    // from 153,600 bytes up, since 153,599 already has its warning. A full-sized .kfn passes
    // unopened, and a cloud flag rules opening out, because that could start a download.
    const std::vector<Case> cases = {
        {100, ".zip", 0, true},
        {153600, ".mp3", 0, true},
        {153600, ".webm", 0, true},
        {153599, ".mp3", 0, false},
        {153600, ".kfn", 0, false},
        {153600, ".mp3", platform::ATTR_OFFLINE, false},
        {100, ".zip", platform::ATTR_RECALL_ON_OPEN, false},
    };
    const QString path = dir_.write(QStringLiteral("x.bin"), QByteArray(10, 'x'));
    // The last argument limits the fault to a single refusal, so an open by the cheap check would
    // use it up before the final line gets to it.
    fsops::inject(fsops::Op::Open, path, EACCES, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        for (const bool deep : {false, true}) {
            const auto r = check_cheap(path, c.size, QString::fromUtf8(c.ext), {}, deep, c.attrs);
            EXPECT_EQ(r.needs_open, c.needs_open);
            if (r.needs_open) {
                // While opening is still asked for, the verdict is a provisional "ok" without a
                // reason.
                EXPECT_EQ(checks::status_text(r.status), QStringLiteral("ok"));
                EXPECT_TRUE(r.reason.isEmpty());
            }
        }
    }
    // The one injected refusal is still waiting: nothing above opened the file.
    EXPECT_EQ(check_file(path, 153600, QStringLiteral(".mp3"), {}).reason, kInUse);
}

// ---- Music and video headers ----------------------------------------------------------------

// A file of `size` bytes that starts with `head` and is filled with 'x' after it.
QByteArray media(const QByteArray& head, qsizetype size = checks::TINY) {
    // The head must not be longer than the size, or the fill would get a negative length. The
    // default size is large enough to avoid the small-file warning, so the head alone decides.
    QByteArray data = head;
    data.append(QByteArray(size - head.size(), 'x'));
    return data;
}

TEST_F(ChecksTest, HeadersAreJudgedByTheirLeadingBytes) {
    struct Case {
        const char* ext;
        // Heads containing zero bytes are built with an explicit length, because a plain literal
        // would end at the first zero.
        QByteArray head;
        const char* status;
        QString reason;
    };
    // An MP4 box starts with a four-byte length and has its type name at offset 4. The first part
    // holds zero bytes and therefore needs its length given.
    const QByteArray ftyp = QByteArray("\0\0\0\x20", 4) + "ftypisom";
    // Position matters as well as content: "\x01ID3" and a "ftyp" at offset 0 are both turned
    // down. MP3 passes with an ID3 tag or with a bare frame header, and .mkv and .webm share one
    // signature. The .aac, .wma, .wmv, .mpg and .mpeg cases have no header rule to fail, so junk
    // passes. The "free" literal is split after \x08 because the hex escape would take the f as
    // one more digit.
    const std::vector<Case> cases = {
        {".mp3", "ID3\x04", "ok", {}},
        {".mp3", "\xFF\xFB\x90", "ok", {}},
        {".mp3", "\xFF\xE3\x18", "ok", {}},
        {".mp3", "RIFF", "warn", not_normal("MP3")},
        {".mp3", "\x01ID3", "warn", not_normal("MP3")},
        {".wav", "RIFF", "ok", {}},
        {".wav", "RIFX", "warn", not_normal("WAV")},
        {".flac", "fLaC", "ok", {}},
        {".flac", "\xFF\xFB", "warn", not_normal("FLAC")},
        {".ogg", "OggS", "ok", {}},
        {".ogg", "oggs", "warn", not_normal("OGG")},
        {".avi", "RIFF", "ok", {}},
        {".avi", "AVI ", "warn", not_normal("AVI")},
        {".mkv", "\x1A\x45\xDF\xA3", "ok", {}},
        {".webm", "\x1A\x45\xDF\xA3", "ok", {}},
        {".webm", "\x1A\x45\xDF", "warn", not_normal("WEBM")},
        {".mp4", ftyp, "ok", {}},
        {".mov", QByteArray("\0\0\0\x08wide", 8), "ok", {}},
        {".m4v", QByteArray("\0\0\0\x08moov", 8), "ok", {}},
        {".m4a", QByteArray("\0\0\0\x08mdat", 8), "ok", {}},
        {".mp4",
         QByteArray("\0\0\0\x08"
                    "free",
                    8),
         "ok",
         {}},
        {".m4a", "ID3\x04\x00\x00", "warn",
         QStringLiteral("Doesn't look like a normal MP4 - test-play it")},
        {".mov", "ftypqt  ", "warn",
         QStringLiteral("Doesn't look like a normal MP4 - test-play it")},
        {".aac", "junk", "ok", {}},
        {".wma", "junk", "ok", {}},
        {".wmv", "junk", "ok", {}},
        {".mpg", "junk", "ok", {}},
        {".mpeg", "junk", "ok", {}},
    };
    for (const Case& c : cases) {
        // Some heads are not printable, so the trace shows them in hex.
        SCOPED_TRACE(std::string(c.ext) + " " + c.head.toHex().toStdString());
        const QString ext = QString::fromUtf8(c.ext);
        const auto r = check(QStringLiteral("song") + ext, media(c.head), ext);
        EXPECT_EQ(checks::status_text(r.status), QString::fromUtf8(c.status));
        EXPECT_EQ(r.reason, c.reason);
    }
}

// A file that starts with zeros is sampled instead of read whole; the cases put the first data
// inside and outside the sampled stretches.
TEST_F(ChecksTest, LeadingZerosAreTestedByThreeProbes) {
    struct Case {
        const char* what;
        QByteArray data;
        const char* status;
        QString reason;
    };
    // A probe covers 65,536 bytes, so for 1,000,000 bytes they span 0 to 65,535, 500,000 to
    // 565,535 and 934,464 to 999,999. The byte at 100,000 lies between the first two and goes
    // unseen, which makes the verdict blank.
    QByteArray data_in_gap(1000000, '\0');
    data_in_gap[100000] = 'x';  // outside the probes at 0, 500,000 and 934,464
    QByteArray long_pad(1000000, '\0');
    long_pad[500000] = 'x';  // found by the middle probe; the count stops at 65,536
    // The first data is at offset 100, inside the first probe, so the count in the reason is
    // exact.
    QByteArray short_pad(1000000, 'x');
    short_pad.replace(0, 100, QByteArray(100, '\0'));
    QByteArray tail_only(1000000, '\0');
    tail_only[999999] = 'x';  // found by the last probe
    // Zeros nearly throughout, but with an ID3 tag in front. The signature is accepted first, so
    // the long run of zeros after it raises no warning.
    QByteArray head_data(checks::TINY, '\0');
    head_data.replace(0, 16,
                      QByteArray("ID3\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 16));
    const std::vector<Case> cases = {
        {"data only between the probes", data_in_gap, "broken", kBlank},
        {"exactly tiny and all zero", QByteArray(checks::TINY, '\0'), "broken", kBlank},
        {"70,000 leading zeros", long_pad, "warn", leading("65,536")},
        {"100 leading zeros", short_pad, "warn", leading("100")},
        {"data only at the end", tail_only, "warn", leading("65,536")},
        {"a good head skips the blank test", head_data, "ok", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = check(QStringLiteral("pad.mp3"), c.data, QStringLiteral(".mp3"));
        EXPECT_EQ(checks::status_text(r.status), QString::fromUtf8(c.status));
        EXPECT_EQ(r.reason, c.reason);
    }
}

TEST_F(ChecksTest, HeaderCheckReadsTheSizeOnDiskNotTheListedOne) {
    // Listed at 1,000,000 bytes but only 16 zero bytes remain: the probes read what is there.
    const QString path = dir_.write(QStringLiteral("shrunk.mp3"), QByteArray(16, '\0'));
    // The listed 1,000,000 bytes get the file past the size rules. Probe offsets worked out from
    // that figure would mostly lie beyond the 16 bytes that are left.
    const auto shrunk = check_file(path, 1000000, QStringLiteral(".mp3"), {});
    EXPECT_EQ(shrunk.reason, kBlank);
    // Emptied since the listing: no head at all.
    const QString emptied = dir_.write(QStringLiteral("emptied.mp4"), QByteArray());
    // Reading nothing gives the same verdict as reading zeros, since no byte of data was found.
    const checks::Result blank = check_file(emptied, 500000, QStringLiteral(".mp4"), {});
    EXPECT_EQ(blank.reason, kBlank);
    EXPECT_TRUE(checks::worth_second_look(blank));  // a file still being written looks blank
}

// ---- Zip archives ---------------------------------------------------------------------------

TEST_F(ChecksTest, ZipMembersDecideTheVerdict) {
    struct Case {
        const char* what;
        std::vector<RawMember> members;
        const char* status;
        QString reason;
    };
    // Folder entries don't count as contents, and extensions match in any case. Beside lyrics, a
    // video is no substitute for music, yet music with a video needs no lyrics. The size rule
    // applies once lyrics are there: 20,479 bytes of music are broken and 20,480 are fine, while
    // 10 bytes without lyrics get just the missing-lyrics warning. One nearly empty music file
    // spoils the zip even when another is whole.
    const std::vector<Case> cases = {
        {"no members", {}, "broken", kEmptyZip},
        {"folders only", {member("Song/", 0), member("Song/Inner/", 0)}, "broken", kEmptyZip},
        {"pair in any case", {member("Song.CDG", 4800), member("SONG.MP3", 30000)}, "ok", {}},
        {"pair inside a folder",
         {member("A/", 0), member("A/s.cdg", 48), member("A/s.ogg", 20480)},
         "ok",
         {}},
        {"lyrics only", {member("s.cdg", 4800)}, "broken", kZipNoMusic},
        {"lyrics and video",
         {member("s.cdg", 4800), member("s.mp4", 90000)},
         "broken",
         kZipNoMusic},
        {"music only", {member("s.mp3", 90000)}, "warn", kZipNoLyrics},
        {"tiny music only", {member("s.mp3", 10)}, "warn", kZipNoLyrics},
        {"music and video", {member("s.mp3", 90000), member("s.mp4", 90000)}, "ok", {}},
        {"text only", {member("readme.txt", 10)}, "ok", {}},
        {"music nearly empty", {member("s.cdg", 48), member("s.mp3", 20479)}, "broken", kZipTiny},
        {"music at the limit", {member("s.cdg", 48), member("s.mp3", 20480)}, "ok", {}},
        {"second music nearly empty",
         {member("s.cdg", 48), member("s.mp3", 30000), member("t.wav", 100)},
         "broken",
         kZipTiny},
        {"unicode names",
         {member("Ünïcødé 歌 🎤.CDG", 48), member("Ünïcødé 歌 🎤.mp3", 30000)},
         "ok",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These archives are sound, so unpacking their members must not change a verdict.
        for (const bool deep : {false, true}) {
            const auto r =
                check(QStringLiteral("z.zip"), make_zip(c.members), QStringLiteral(".zip"), deep);
            EXPECT_EQ(checks::status_text(r.status), QString::fromUtf8(c.status))
                << "deep " << deep;
            EXPECT_EQ(r.reason, c.reason) << "deep " << deep;
        }
    }
}

// Pairs the shallow reason with the deep one for each kind of damage, showing which faults come to
// light only when the members are unpacked.
TEST_F(ChecksTest, DamagedZipsAreBrokenOrWorthATestNeverACrash) {
    const RawMember lyrics = member("s.cdg", 4800);
    // The data is good and only the recorded check sum is off, so the fault can't be seen in the
    // listing.
    RawMember bad_crc = member("s.mp3", 30000);
    bad_crc.crc = 0x12345678;
    RawMember bad_stream = member("s.mp3", 30000, true);
    // The member is marked as deflated, but its first byte, 0xFF, announces a reserved block type,
    // so unpacking fails at once.
    bad_stream.stored_bytes = QByteArray(3000, '\xFF');
    RawMember huge = member("s.mp3", 30000, true);
    // The real data unpacks to 30,000 bytes. The deep test has to give up on the mismatch without
    // relying on the claimed size.
    huge.claimed_size = 3000000000u;  // claims gigabytes, holds a few bytes
    RawMember unsupported = member("s.mp3", 30000);
    unsupported.method = 6;  // imploded
    RawMember encrypted = member("s.mp3", 30000);
    encrypted.encrypted = true;
    RawMember overlapping = member("t.mp3", 30000);
    // Offset 0 is where the first member's entry begins, so two directory records lead to the same
    // bytes.
    overlapping.offset = 0;  // shares the data of the first member
    // Every header right, but the lyrics member's data holds the music member whole.
    const RawMember quoting{"s.cdg", testsupport::raw_local_entry(overlapping)};
    RawMember quoted = overlapping;
    // A local header has 30 fixed bytes, followed by the 5 of the name "s.cdg". Offset 35 is thus
    // the start of the first member's data, where the complete entry for t.mp3 sits.
    quoted.offset = 30 + 5;

    // Serves as the sound original that the two shortened cases are cut from.
    const QByteArray good = make_zip({lyrics, member("s.mp3", 30000)});
    struct Case {
        const char* what;
        QByteArray data;
        QString shallow;  // reason with deep false
        QString deep;     // reason with deep true
    };
    // A zip is read from the directory at its end, so losing even the last 30 bytes breaks both
    // checks. Damage to a member leaves the directory readable and shows only in the deep column.
    // A method that can't be unpacked gives no reason in either column, and encryption gives a
    // warning, since neither proves damage.
    const std::vector<Case> cases = {
        {"100 bytes of junk", QByteArray(100, 'j'), kNotZip, kNotZip},
        {"cut short", good.left(good.size() - 30), kNotZip, kNotZip},
        {"cut in half", good.left(good.size() / 2), kNotZip, kNotZip},
        {"wrong check sum", make_zip({lyrics, bad_crc}), {}, kZipWontOpen},
        {"corrupt compressed data", make_zip({lyrics, bad_stream}), {}, kZipWontUnpack},
        {"member claiming gigabytes", make_zip({lyrics, huge}), {}, kZipWontUnpack},
        {"unsupported method", make_zip({lyrics, unsupported}), {}, {}},
        {"encrypted member",
         make_zip({lyrics, encrypted}),
         {},
         QStringLiteral("Couldn't check it (encrypted zip) - worth a test play")},
        {"overlapping members",
         make_zip({member("s.mp3", 30000), lyrics, overlapping}),
         {},
         kZipWontOpen},
        {"members that share bytes", make_zip({quoting, quoted}), {}, kZipWontOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto shallow = check(QStringLiteral("z.zip"), c.data, QStringLiteral(".zip"), false);
        EXPECT_EQ(shallow.reason, c.shallow);
        const auto deep = check(QStringLiteral("z.zip"), c.data, QStringLiteral(".zip"), true);
        EXPECT_EQ(deep.reason, c.deep);
    }
}

TEST_F(ChecksTest, DeepTestStopsInsideALongMember) {
    // 8,388,608 zero bytes pack down to very little, yet take many steps to unpack, which gives
    // the stop callback room to be asked within one member.
    const RawMember big = member("s.mp3", 8 << 20, true, '\0');
    const QString path =
        dir_.write(QStringLiteral("big.zip"), make_zip({big, member("s.cdg", 48)}));
    int polls = 0;
    // The callback asks to stop on its tenth call. The listed size of 1 does no harm, because a
    // zip is not judged by it.
    const auto r = check_file(path, 1, QStringLiteral(".zip"), {}, true, 0,
                              [&polls] { return ++polls >= 10; });
    // Stopped inside the first member: the verdict is that of the check without the deep test.
    EXPECT_EQ(checks::status_text(r.status), QStringLiteral("ok"));
    // Exactly ten: the archive has two members, so most calls came from inside one, and none
    // followed the request to stop.
    EXPECT_EQ(polls, 10);
}

// ---- Failures while reading -----------------------------------------------------------------

TEST_F(ChecksTest, ReadingFailuresBecomeWarnings) {
    const QString mp3 = dir_.write(QStringLiteral("song.mp3"), media("ID3"));
    const QString zip = dir_.write(QStringLiteral("song.zip"),
                                   make_zip({member("s.cdg", 48), member("s.mp3", 30000)}));
    struct Case {
        const char* what;
        fsops::Op op;
        int code;
        QString reason;
    };
    // "No permission" and "locked" share one sentence, other codes carry the system's message, and
    // a code without a message falls back to "disk error".
    const std::vector<Case> cases = {
        {"no permission", fsops::Op::Open, EACCES, kInUse},
        {"locked by another program", fsops::Op::Open, EBUSY, kInUse},
        {"device gone", fsops::Op::Open, ENODEV,
         QStringLiteral("Couldn't read it (No such device)")},
        {"read error", fsops::Op::Read, EIO,
         QStringLiteral("Couldn't read it (Input/output error)")},
        {"no message text", fsops::Op::Read, 0x7FFF,
         QStringLiteral("Couldn't read it (disk error)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Media is read directly and a zip through its directory, so both paths are tried: a
        // failure must give the same reason either way.
        for (const QString& path : {mp3, zip}) {
            // Strikes once, at the first matching operation on this path.
            fsops::inject(c.op, path, c.code, 1);
            const QString ext = path.endsWith(QLatin1String(".zip")) ? QStringLiteral(".zip")
                                                                     : QStringLiteral(".mp3");
            const auto r = check_file(path, checks::TINY, ext, {}, true);
            EXPECT_EQ(checks::status_text(r.status), QStringLiteral("warn"));
            EXPECT_EQ(r.reason, c.reason);
            fsops::clear_faults();
            // The same call now succeeds, which shows that the warning came from the fault and not
            // from the file. Clearing first matters in case the fault was not used up.
            EXPECT_EQ(check_file(path, checks::TINY, ext, {}, true).status, checks::Status::Ok);
        }
    }
}

// The listed 5,000,000 bytes satisfy the size rules, so the missing file is noticed on opening. It
// must be a warning and not a blank or damaged verdict, for nothing was learned about the
// contents.
TEST_F(ChecksTest, FilesGoneSinceTheListingAreReadingFailures) {
    const QString gone = QStringLiteral("Couldn't read it (No such file or directory)");
    for (const char* ext : {".mp3", ".mp4", ".zip"}) {
        SCOPED_TRACE(ext);
        const QString path = dir_.file(QStringLiteral("vanished") + QLatin1String(ext));
        const auto r = check_file(path, 5000000, QString::fromUtf8(ext), {}, true);
        EXPECT_EQ(checks::status_text(r.status), QStringLiteral("warn"));
        EXPECT_EQ(r.reason, gone);
    }
}

TEST_F(ChecksTest, UnicodeNamesAreReadLikeAnyOther) {
    // Mixes accented Latin, Chinese, right-to-left Arabic and an emoji that takes two UTF-16
    // units, so a lossy conversion of the path would miss the file.
    const QString name = QStringLiteral("Ünïcødé 歌手 - Ça va 🎤 (كاريوكي)");
    const auto good = check(name + QStringLiteral(".mp3"), media("ID3"), QStringLiteral(".mp3"));
    EXPECT_EQ(checks::status_text(good.status), QStringLiteral("ok"));
    const auto odd = check(name + QStringLiteral(".flac"), media("ID3"), QStringLiteral(".flac"));
    EXPECT_EQ(odd.reason, not_normal("FLAC"));
    const auto zip = check(name + QStringLiteral(".zip"),
                           make_zip({member("s.cdg", 48), member("s.mp3", 30000)}),
                           QStringLiteral(".zip"), true);
    EXPECT_EQ(checks::status_text(zip.status), QStringLiteral("ok"));
    const QString cdg = dir_.file(name + QStringLiteral(".cdg"));
    // The set holds the lower-cased name, accented capitals included, so the check must fold "Ü"
    // and "MP3" the same way to find the partner. 480 bytes are 20 whole packets, which leaves the
    // partner as the one open question.
    const QSet<QString> siblings{(name + QStringLiteral(".MP3")).toLower()};
    EXPECT_EQ(check_file(cdg, 480, QStringLiteral(".cdg"), siblings).status, checks::Status::Ok);
}

}  // namespace
