#include "player/cdg.h"

#include <gtest/gtest.h>

#include <QDir>

#include "player/fixtures.h"
#include "support/raw_zip.h"
#include "support/tempdir.h"

using cdg::CDG;
using cdg::H;
using cdg::W;
using testsupport::TempDir;

namespace {

// One 24-byte packet: command 9 (graphics), the instruction and up to 16 data symbols.
QByteArray packet(int instruction, std::vector<int> data = {}, int command = 9) {
    QByteArray p(24, '\0');
    p[0] = static_cast<char>(command);
    p[1] = static_cast<char>(instruction);
    for (std::size_t j = 0; j < data.size() && j < 16; ++j)
        p[4 + static_cast<int>(j)] = static_cast<char>(data[j]);
    return p;
}

QByteArray memory_preset(int colour) { return packet(1, {colour}); }
QByteArray border_preset(int colour) { return packet(2, {colour}); }
// A tile at tile row `row`, column `col`, with the 12 row bitmaps `bits` (6 bits each).
QByteArray tile(int c0, int c1, int row, int col, std::vector<int> bits, bool xor_mode = false) {
    std::vector<int> d{c0, c1, row, col};
    for (int b : bits) d.push_back(b);
    d.resize(16, 0);
    return packet(xor_mode ? 38 : 6, d);
}
QByteArray full_tile(int colour, int row, int col) {
    return tile(0, colour, row, col, std::vector<int>(12, 0x3F));
}
QByteArray colours(int instruction, std::vector<std::pair<int, int>> entries) {
    std::vector<int> d;
    for (auto [hi, lo] : entries) {
        d.push_back(hi);
        d.push_back(lo);
    }
    return packet(instruction, d);
}
QByteArray scroll(int instruction, int fill, int h, int v) {
    return packet(instruction, {fill, h << 4, v << 4});
}
// Empty packets up to a whole number of packets.
QByteArray padding(int packets) { return QByteArray(packets * 24, '\0'); }

int at(const CDG& c, int x, int y) { return c.screen()[y * W + x]; }

// A picture with a marker: the top-left tile of the inner area in colour 3, the rest 0.
QByteArray marked() { return full_tile(3, 1, 1); }

}  // namespace

TEST(Cdg, ParsingKeepsWholePacketsOnly) {
    const QByteArray fifty = packet(1, {5}) + packet(0) + QByteArray(2, '\x01');
    CDG c(fifty);
    EXPECT_EQ(c.n(), 2);
    EXPECT_DOUBLE_EQ(c.duration(), 2.0 / 300);
    for (const QByteArray& tiny : {QByteArray(), QByteArray(23, '\x09')}) {
        CDG e(tiny);
        EXPECT_EQ(e.n(), 0);
        EXPECT_FALSE(e.seek(100.0));
        EXPECT_EQ(e.version(), 0);
        EXPECT_EQ(e.rgb(), std::vector<std::uint8_t>(W * H * 3, 0));
    }
}

TEST(Cdg, CommandAndInstructionBytesAreMaskedTo6Bits) {
    struct Case {
        QByteArray p;
        bool changed;
    };
    const Case cases[] = {
        {packet(1, {5}, 0x49), true},              // 0x49 & 0x3F is 9
        {packet(1, {5}, 0x08), false},             // not graphics
        {packet(0x46, {0, 1, 0, 0, 0x3F}), true},  // 0x46 & 0x3F is a tile block
        {packet(28, {1}), false},                  // transparent colour: not handled
        {packet(63, {1}), false},
    };
    for (const Case& c : cases) {
        CDG d(c.p);
        EXPECT_EQ(d.seek(1.0), c.changed);
        EXPECT_EQ(d.version(), c.changed ? 1 : 0);
    }
}

TEST(Cdg, PresetsAndColourTable) {
    CDG c(memory_preset(5) +
          colours(30, {{0x3C, 0x00}, {0x03, 0x30}, {0x00, 0x0F}, {0x3F, 0x3F}, {0x04, 0x00}}) +
          border_preset(2) + colours(31, {{0x3F, 0x3F}}));
    EXPECT_TRUE(c.seek(1.0 / 300));
    EXPECT_EQ(c.version(), 1);
    EXPECT_EQ(c.rgb(), std::vector<std::uint8_t>(W * H * 3, 0));  // entry 5 is still black
    c.seek(2.0 / 300);
    const std::uint8_t expect[5][3] = {
        {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {17, 0, 0}};
    for (int k = 0; k < 5; ++k) {
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(c.pal()[k * 3 + ch], expect[k][ch]) << k;
    }
    EXPECT_EQ(at(c, 100, 100), 5);  // the table changed colours, not indices
    c.seek(3.0 / 300);
    EXPECT_EQ(at(c, 0, 0), 2);
    EXPECT_EQ(at(c, 5, 100), 2);
    EXPECT_EQ(at(c, 6, 12), 5);
    EXPECT_EQ(at(c, 293, 203), 5);
    EXPECT_EQ(at(c, 294, 100), 2);
    EXPECT_EQ(at(c, 100, 215), 2);
    c.seek(4.0 / 300);
    const auto rgb = c.rgb();
    EXPECT_EQ(rgb[0], 0);  // border: entry 2, blue
    EXPECT_EQ(rgb[2], 255);
    EXPECT_EQ(c.pal()[8 * 3], 255);
}

TEST(Cdg, TilesDrawXorAndStayOnTheScreen) {
    // A tile of alternating columns: bit 5 (leftmost) set.
    const std::vector<int> stripes(12, 0b101010);
    CDG c(tile(1, 2, 17, 49, stripes) + tile(1, 2, 18, 0, stripes) + tile(1, 2, 0, 50, stripes) +
          tile(4, 7, 3, 3, stripes, true) + tile(4, 7, 3, 3, stripes, true) +
          tile(0, 0, 5, 5, stripes, true));
    EXPECT_TRUE(c.seek(1.0 / 300));
    EXPECT_EQ(at(c, 294, 204), 2);
    EXPECT_EQ(at(c, 295, 204), 1);
    EXPECT_EQ(at(c, 299, 215), 1);
    EXPECT_EQ(c.dirty().x, 294);
    EXPECT_EQ(c.dirty().y, 204);
    EXPECT_EQ(c.dirty().w, 6);
    EXPECT_EQ(c.dirty().h, 12);
    // Tile row 18 and tile column 50 lie off the screen: nothing, no change.
    EXPECT_FALSE(c.seek(2.0 / 300));
    EXPECT_FALSE(c.seek(3.0 / 300));
    EXPECT_EQ(c.version(), 1);
    const auto before = c.screen();
    c.seek(4.0 / 300);
    EXPECT_EQ(at(c, 18, 36), 7);
    EXPECT_EQ(at(c, 19, 36), 4);
    c.seek(5.0 / 300);  // the same XOR again: back as it was
    EXPECT_EQ(c.screen(), before);
    EXPECT_TRUE(c.seek(6.0 / 300));  // XOR with 0 changes nothing but counts
    EXPECT_EQ(c.screen(), before);
}

TEST(Cdg, ScrollsMoveByWholeTiles) {
    // A marker tile at pixel (6, 12) and a column marker at the right edge.
    const QByteArray setup = marked() + full_tile(9, 5, 49);
    struct Case {
        int instruction, h, v;
        int marker_x, marker_y;  // where the marker's top-left pixel goes
        int edge_x;              // where the right-edge tile's column goes (its row 60 stays)
        int edge_colour;         // colour found there
    };
    const Case cases[] = {
        {20, 1, 0, 12, 12, 0, 7},   // preset right: columns 0-5 get the fill, the edge is lost
        {24, 1, 0, 12, 12, 0, 9},   // copy right: the edge wraps round to columns 0-5
        {20, 2, 2, 0, 0, 288, 9},   // preset left and up
        {20, 3, 0, 6, 12, 294, 9},  // h = 3: nothing moves
    };
    for (const Case& c : cases) {
        CDG d(setup + scroll(c.instruction, 7, c.h, c.v));
        d.seek(2.0 / 300);
        EXPECT_TRUE(d.seek(3.0 / 300));
        EXPECT_EQ(at(d, c.marker_x, c.marker_y), 3) << c.instruction << c.h << c.v;
        const int edge_y = c.v == 2 ? 48 : 60;
        EXPECT_EQ(at(d, c.edge_x, edge_y), c.edge_colour) << c.instruction << c.h << c.v;
        if (c.h == 2 && c.v == 2) {
            EXPECT_EQ(at(d, 295, 100), 7);
            EXPECT_EQ(at(d, 100, 210), 7);
        }
    }
}

TEST(Cdg, SeeksForwardBackAndThroughSnapshots) {
    // 7,000 packets; packet 0 draws the marker, packet k (k % 1000 == 0, k > 0) fills the
    // screen with colour (k / 1000).
    QByteArray data = marked();
    for (int k = 1; k < 7000; ++k) data += k % 1000 == 0 ? memory_preset(k / 1000) : padding(1);
    CDG c(data);
    EXPECT_FALSE(c.seek(-1.0));
    EXPECT_EQ(c.pos(), 0);

    EXPECT_TRUE(c.seek(10.0));  // packets 0 .. 2,999, snapshot at 3,000
    EXPECT_TRUE(c.has_snapshot(3000));
    EXPECT_EQ(at(c, 0, 0), 2);
    EXPECT_TRUE(c.seek(20.0));
    EXPECT_TRUE(c.has_snapshot(6000));
    EXPECT_EQ(c.snapshots(), 3u);
    EXPECT_EQ(at(c, 0, 0), 5);

    EXPECT_TRUE(c.seek(12.5));  // snapshot 3,000, then 3,000 .. 3,749
    EXPECT_EQ(c.pos(), 3750);
    EXPECT_EQ(at(c, 0, 0), 3);
    EXPECT_TRUE(c.seek(5.0));  // snapshot 0, then 0 .. 1,499
    EXPECT_EQ(at(c, 0, 0), 1);
    EXPECT_EQ(c.dirty().w, W);
    EXPECT_TRUE(c.seek(10.0));
    EXPECT_FALSE(c.seek(10.0));  // the same moment again
    const auto v = c.version();
    EXPECT_TRUE(c.seek(10.0 - 1.0 / 600));  // back, even to the same picture: a change
    EXPECT_EQ(c.version(), v + 1);
    EXPECT_TRUE(c.seek(0.0));  // exactly a snapshot: no packet, still a change
    EXPECT_EQ(at(c, 0, 0), 0);
    EXPECT_EQ(at(c, 6, 12), 0);
    c.seek(1e9);
    EXPECT_EQ(c.pos(), 7000);
    EXPECT_EQ(c.snapshots(), 3u);
}

// ---- pairing ------------------------------------------------------------------------------------

TEST(CdgPairing, GraphicsOfAZip) {
    TempDir dir;
    struct Case {
        std::vector<testsupport::RawMember> members;
        std::optional<QByteArray> expect;
    };
    const Case cases[] = {
        {{{"Song.mp3", "m"}, {"Song.cdg", "g"}}, QByteArray("g")},
        {{{"karaoke/b.CDG", "b"}, {"a.cdg", "a"}}, QByteArray("b")},
        {{{"Track01.mp3", "m"}, {"Lyrics.cdg", "l"}}, QByteArray("l")},
        {{{"Song.mp3", "m"}}, std::nullopt},
        // Several songs: the graphics whose name matches the music member's (any case).
        {{{"B Side.mp3", "m"}, {"A Side.cdg", "a"}, {"b side.CDG", "b"}, {"B Side.mp3.cdg", "x"}},
         QByteArray("b")},
        {{{"dir/Tune.ogg", "m"}, {"other/TUNE.cdg", "t"}}, QByteArray("t")},
    };
    for (const Case& c : cases) {
        const QString zip = dir.write(QStringLiteral("k.zip"), testsupport::raw_zip(c.members));
        EXPECT_EQ(cdg::find_cdg(zip), c.expect);
    }
    dir.write(QStringLiteral("Song.cdg"), "beside");
    const QString no_cdg =
        dir.write(QStringLiteral("Song.zip"), testsupport::raw_zip({{"Song.mp3", "m"}}));
    EXPECT_FALSE(cdg::find_cdg(no_cdg).has_value());

    // Any error reading the graphics means no graphics: the music still plays.
    testsupport::RawMember encrypted{"Song.cdg", "secret"};
    encrypted.encrypted = true;
    testsupport::RawMember bad{"Song.cdg", "g"};
    bad.bad_crc = true;
    testsupport::RawMember hostile{"Song.cdg", "g"};
    hostile.claimed_size = 0xFFFFFFF0u;
    for (const auto& m : {encrypted, bad, hostile}) {
        const QString zip =
            dir.write(QStringLiteral("e.zip"), testsupport::raw_zip({{"Song.mp3", "m"}, m}));
        EXPECT_FALSE(cdg::find_cdg(zip).has_value());
    }
    const QString not_zip = dir.write(QStringLiteral("n.zip"), "not a zip");
    EXPECT_FALSE(cdg::find_cdg(not_zip).has_value());
}

TEST(CdgPairing, GraphicsBesideASong) {
    TempDir dir;
    dir.write(QStringLiteral("Artist - Title.Cdg"), "cased");
    dir.write(QStringLiteral("SONG.cDg"), "listed");
    dir.write(QStringLiteral("empty.cdg"), "");
    QDir(dir.path()).mkdir(QStringLiteral("Folder.cdg"));
    const auto find = [&](const char* name) {
        return cdg::find_cdg(dir.file(QString::fromUtf8(name)));
    };
    EXPECT_EQ(find("Artist - Title.mp3"), QByteArray("cased"));
    EXPECT_EQ(find("Song.mp3"), QByteArray("listed"));
    EXPECT_EQ(find("empty.cdg"), QByteArray(""));
    EXPECT_EQ(find("SONG.cDg"), QByteArray("listed"));  // a ".cdg" gives its own bytes
    EXPECT_FALSE(find("Alone.mp3").has_value());
    EXPECT_FALSE(find("Folder.mp3").has_value());  // a folder under the name ends the search
    EXPECT_FALSE(cdg::find_cdg(dir.file(QStringLiteral("gone/Song.mp3"))).has_value());

    // A bare name is looked for in the current folder.
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    EXPECT_EQ(cdg::find_cdg(QStringLiteral("Song.mp3")), QByteArray("listed"));
    QDir::setCurrent(old);
}

TEST(CdgPairing, MusicBesideAGraphicsFile) {
    TempDir dir;
    dir.write(QStringLiteral("song.Mp3"), "m");
    dir.write(QStringLiteral("Other.zip"), "z");
    dir.write(QStringLiteral("Other.mp4"), "v");
    dir.write(QStringLiteral("Other.m4a"), "a");
    dir.write(QStringLiteral("Third.cdg.mp3"), "x");
    const auto music = [&](const char* name) {
        return cdg::audio_for_cdg(dir.file(QString::fromUtf8(name)));
    };
    EXPECT_EQ(music("Song.CDG"), dir.path() + QStringLiteral("/song.Mp3"));
    EXPECT_FALSE(music("Other.cdg").has_value());
    EXPECT_FALSE(music("Third.cdg").has_value());
    EXPECT_FALSE(cdg::audio_for_cdg(dir.file(QStringLiteral("gone/Song.cdg"))).has_value());
}
