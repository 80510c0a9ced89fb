// make_library DIR [COUNT]: writes a test library of exactly COUNT (default 100,000) library files
// under DIR for the scan benchmarks. See make_library.h for what the tree holds.

#include "make_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchlib {
namespace {

using Bytes = std::string;

// ---- little writers ------------------------------------------------------------------------

void le16(Bytes& b, std::uint32_t v) {
    // Bits above the low 16 are dropped, so callers may pass a wider value; le32 relies on this
    // pair of writers for its halves.
    b.push_back(char(v & 0xFF));
    b.push_back(char((v >> 8) & 0xFF));
}
// Low half first: 0x04034b50 comes out as 50 4B 03 04, the "PK" signature that opens a zip member.
void le32(Bytes& b, std::uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}
void be16(Bytes& b, std::uint32_t v) {
    b.push_back(char((v >> 8) & 0xFF));
    b.push_back(char(v & 0xFF));
}
void be32(Bytes& b, std::uint32_t v) {
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}

// zlib's reflected CRC-32, the one zip members carry. Ogg pages need a different one, see ogg_crc.
std::uint32_t crc32_of(const Bytes& data) {
    return std::uint32_t(
        ::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, not reflected, no final xor.
std::uint32_t ogg_crc(const Bytes& data) {
    // Built once, at the first call: entry i is the remainder after shifting the byte i through
    // eight steps of the polynomial.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t c = 0;
    // The loop variable is unsigned because a plain char above 0x7F could turn negative and spread
    // its sign bits over the xor; the mask then keeps the index within 0 to 255.
    for (unsigned char ch : data) c = (c << 8) ^ table[((c >> 24) ^ ch) & 0xFF];
    return c;
}

// ---- file bodies: the first bytes of each kind; the rest of the file is a hole --------------

Bytes id3_tag(const std::string& artist, const std::string& title) {
    // The frames are built before the header, because the header states their total length. That
    // length leaves out the ten header bytes themselves.
    Bytes body;
    for (const auto& [id, text] : {std::pair<const char*, const std::string&>{"TPE1", artist},
                                   std::pair<const char*, const std::string&>{"TIT2", title}}) {
        body += id;
        // The size counts the encoding byte plus the text. ID3v2.4 wants frame sizes in syncsafe
        // form, which equals this plain form below 128, so artist and title must each stay under
        // 127 bytes; the longest that Namer draws are around 40.
        be32(body, std::uint32_t(text.size() + 1));
        be16(body, 0);
        body.push_back(char(3));  // UTF-8
        body += text;
    }
    Bytes tag = "ID3";
    tag.push_back(char(4));
    tag.push_back(char(0));
    tag.push_back(char(0));
    // Seven bits go in each byte so that no size byte can look like an MPEG sync. A body of 200
    // bytes is written as 0, 0, 1, 72, since 1 * 128 + 72 = 200.
    const auto n = std::uint32_t(body.size());  // syncsafe size
    tag.push_back(char((n >> 21) & 0x7F));
    tag.push_back(char((n >> 14) & 0x7F));
    tag.push_back(char((n >> 7) & 0x7F));
    tag.push_back(char(n & 0x7F));
    return tag + body;
}

// MPEG-1 Layer III frames, 128 kbit/s, 44.1 kHz, joint stereo: 417 bytes each.
Bytes mp3_frames(int frames) {
    Bytes b;
    for (int i = 0; i < frames; ++i) {
        // The length follows from the header: 144 * 128000 / 44100 is 417 rounded down, with no
        // padding bit set. Change the bit rate or sample rate bytes and this number must follow,
        // or a reader won't find the next frame where it expects it.
        Bytes f(417, '\0');
        f[0] = char(0xFF);
        f[1] = char(0xFB);
        f[2] = char(0x90);
        f[3] = char(0x44);
        b += f;
    }
    return b;
}

Bytes mp3_head(const std::string& artist, const std::string& title, int frames = 9) {
    return id3_tag(artist, title) + mp3_frames(frames);
}

// CD+G packets: a memory preset, a border preset, then empty packets.
Bytes cdg_head(int packets) {
    // Each packet takes 24 bytes. At least two packets are required, because the border preset is
    // written at byte 24; the zeroed remainder reads as empty packets.
    Bytes b(std::size_t(packets) * 24, '\0');
    b[0] = char(0x09);
    b[1] = char(1);  // memory preset
    b[24] = char(0x09);
    b[25] = char(2);  // border preset
    return b;
}

// The brand must be exactly four characters, since the ftyp box is declared as 24 bytes. The total
// size must be the size the file is later given by put, because the last box claims everything up
// to there.
Bytes mp4_head(const char* brand, std::uint32_t total_size, std::uint32_t seconds) {
    Bytes b;
    be32(b, 24);
    b += "ftyp";
    b += brand;
    be32(b, 0x200);
    b += "isom";
    b += "mp41";
    Bytes mvhd;
    // The declared 108 bytes must equal what is appended below: 32 up to and including the rate, 2
    // for the volume, 10 reserved, 36 of matrix, 24 of zeros and 4 for the next track id.
    be32(mvhd, 108);
    mvhd += "mvhd";
    be32(mvhd, 0);  // version, flags
    be32(mvhd, 0);  // created
    be32(mvhd, 0);  // modified
    // Units per second. The duration after it is in these units, so 200 seconds is written as
    // 200000.
    be32(mvhd, 1000);
    be32(mvhd, seconds * 1000);
    be32(mvhd, 0x00010000);  // rate
    be16(mvhd, 0x0100);      // volume
    mvhd.append(10, '\0');
    // The identity matrix: ones are 0x10000 in 16.16 fixed point, but the last cell is 2.30, where
    // one is 0x40000000.
    const std::uint32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (auto m : matrix) be32(mvhd, m);
    mvhd.append(24, '\0');
    be32(mvhd, 2);  // next track id
    be32(b, std::uint32_t(8 + mvhd.size()));
    b += "moov";
    b += mvhd;
    // The size is worked out before anything is appended, so it counts from the start of this box.
    // The boxes ahead take 24 + 116 = 140 bytes; a file of 300000 bytes gets an mdat of 299860,
    // most of it the hole.
    be32(b, total_size - std::uint32_t(b.size()));
    b += "mdat";
    return b;
}

Bytes ebml_head(const char* doctype) {
    Bytes body;
    // Writes one element with a two-byte ID and a one-byte length. The top bit marks the length as
    // one byte long, so a value must stay below 127 bytes.
    const auto el = [&body](std::uint16_t id, const Bytes& v) {
        be16(body, id);
        body.push_back(char(0x80 | v.size()));
        body += v;
    };
    el(0x4286, Bytes(1, char(1)));
    el(0x42F7, Bytes(1, char(1)));
    el(0x42F2, Bytes(1, char(4)));
    el(0x42F3, Bytes(1, char(8)));
    el(0x4282, doctype);
    el(0x4287, Bytes(1, char(4)));
    el(0x4285, Bytes(1, char(2)));
    Bytes b = "\x1A\x45\xDF\xA3";
    // The same one-byte length form as for the elements. The body is 35 bytes for "matroska" and
    // 31 for "webm", well inside the limit.
    b.push_back(char(0x80 | body.size()));
    b += body;
    b += "\x18\x53\x80\x67";
    b += "\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF";  // segment of unknown size
    return b;
}

Bytes riff_avi(std::uint32_t total_size) {
    Bytes b = "RIFF";
    // RIFF sizes leave out the eight bytes of the tag and the size field, so the total must be the
    // final file size, hole included.
    le32(b, total_size - 8);
    b += "AVI LIST";
    // The list holds its type "hdrl" (4), the avih chunk header (8) and the avih data (56). Those
    // 56 bytes are the frame time plus the 52 zeros below.
    le32(b, 4 + 8 + 56);
    b += "hdrlavih";
    le32(b, 56);
    le32(b, 40000);  // microseconds per frame
    b.append(52, '\0');
    return b;
}

Bytes riff_wav(std::uint32_t total_size) {
    Bytes b = "RIFF";
    le32(b, total_size - 8);
    b += "WAVEfmt ";
    le32(b, 16);
    le16(b, 1);
    le16(b, 2);
    le32(b, 44100);
    // Bytes per second: 44100 samples of 2 channels at 2 bytes. The block size of 4 and the 16
    // bits after it must agree with this.
    le32(b, 176400);
    le16(b, 4);
    le16(b, 16);
    b += "data";
    // The header ends at byte 44 and all the rest is sound. A file of 160000 bytes declares
    // 159956, about 0.9 seconds of silence from the hole.
    le32(b, total_size - 44);
    return b;
}

Bytes flac_head() {
    Bytes b = "fLaC";
    b.push_back(char(0x80));  // last block, STREAMINFO
    b.push_back(char(0));
    b.push_back(char(0));
    // STREAMINFO is 34 bytes long: 2 + 2 for the block sizes, 6 for the frame sizes, 8 packed bits
    // and 16 for the MD5.
    b.push_back(char(34));
    be16(b, 4096);
    be16(b, 4096);
    b.append(6, '\0');
    // 44100 Hz, 2 channels, 16 bits, sample count unknown
    const std::uint64_t packed =
        (std::uint64_t(44100) << 44) | (std::uint64_t(1) << 41) | (std::uint64_t(15) << 36);
    // Highest byte first. Channels and bits are stored less one (1 and 15), so the eight bytes
    // come out as 0A C4 42 F0 followed by four zeros; the low 36 bits are the sample count.
    for (int i = 7; i >= 0; --i) b.push_back(char((packed >> (i * 8)) & 0xFF));
    b.append(16, '\0');  // MD5 unknown
    return b;
}

Bytes ogg_head() {
    Bytes packet;
    packet.push_back(char(1));
    packet += "vorbis";
    le32(packet, 0);
    packet.push_back(char(2));
    le32(packet, 44100);
    le32(packet, 0);
    le32(packet, 160000);
    le32(packet, 0);
    packet.push_back(char(0xB8));
    packet.push_back(char(1));
    Bytes page = "OggS";
    page.push_back(char(0));
    page.push_back(char(2));  // first page of the stream
    page.append(8, '\0');     // granule position
    le32(page, 0x5EED);       // serial
    le32(page, 0);            // page sequence
    le32(page, 0);            // checksum, filled below
    page.push_back(char(1));
    // The packet is 30 bytes, so a single segment entry describes it. A packet of 255 bytes or
    // more would need several entries.
    page.push_back(char(packet.size()));
    page += packet;
    // The checksum is taken over the whole page while its own field is still zero, as Ogg defines
    // it, and only then written in. Any change to the page after this step makes it invalid.
    const std::uint32_t c = ogg_crc(page);
    // The field starts at byte 22: 4 for "OggS", 1 + 1 for version and flags, 8 for the position,
    // 4 for the serial and 4 for the sequence.
    for (int i = 0; i < 4; ++i) page[22 + i] = char((c >> (8 * i)) & 0xFF);
    return page;
}

Bytes asf_head() {
    Bytes b = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
    le32(b, 30);
    le32(b, 0);
    le32(b, 0);
    b.push_back(char(1));
    b.push_back(char(2));
    return b;
}

Bytes adts_head(int frames) {
    Bytes b;
    for (int i = 0; i < frames; ++i) {
        Bytes f(256, '\0');
        // The header carries the frame length in 13 bits over bytes 3 to 5: 0x20 << 3 is 256, the
        // size of the buffer above. The two must change together.
        const unsigned char h[7] = {0xFF, 0xF1, 0x50, 0x80, 0x20, 0x1F, 0xFC};
        std::memcpy(f.data(), h, 7);
        b += f;
    }
    return b;
}

Bytes mpeg_ps_head() {
    // The length is passed because the literal begins with zero bytes; as a plain C string it
    // would come out empty.
    return Bytes("\x00\x00\x01\xBA\x44\x00\x04\x00\x04\x01\x01\x89\xC3\xF8", 14);
}

Bytes midi(bool karaoke) {
    Bytes track;
    if (karaoke) {
        // A text event at time zero. The "@KMIDI" text is the sole difference between the .kar and
        // the .mid files that fill writes.
        track += Bytes("\x00\xFF\x01\x06@KMIDI", 10);
    }
    // One note held for 480 ticks (83 60 is 3 * 128 + 96), a quarter note at the division of 480
    // set below, then the end-of-track event a MIDI track must finish with.
    track += Bytes("\x00\x90\x3C\x40\x83\x60\x80\x3C\x00\x00\xFF\x2F\x00", 13);
    Bytes b = "MThd";
    be32(b, 6);
    be16(b, 0);
    be16(b, 1);
    be16(b, 480);
    b += "MTrk";
    be32(b, std::uint32_t(track.size()));
    return b + track;
}

Bytes kfn_head() {
    Bytes b = "KFNB";
    b += "DIFM";
    b.push_back(char(1));
    le32(b, 2);
    b += "GNRE";
    b.push_back(char(1));
    le32(b, 0xFFFFFFFFu);
    b += "ENDH";
    b.push_back(char(1));
    le32(b, 0xFFFFFFFFu);
    return b;
}

Bytes jpeg() {
    Bytes b("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    b.append(200, '\x55');
    b += "\xFF\xD9";
    return b;
}

Bytes apple_double() {
    // An AppleDouble header with zero entries: 8 bytes of magic and version, 16 of filler and the
    // entry count. Written under an .mp3 name, it has the extension of music but none of its
    // content.
    Bytes b("\x00\x05\x16\x07\x00\x02\x00\x00", 8);
    b += "Mac OS X        ";
    be16(b, 0);
    return b;
}

// Raw deflate of `data` (no zlib wrapper), as zip members hold it.
Bytes deflated(const Bytes& data) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflate failed");
    }
    // deflateBound must come after deflateInit2, as it depends on the chosen settings. With a
    // buffer of that size a single deflate call with Z_FINISH can take in all the input.
    Bytes out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // The buffer is cut to the bytes really produced, and the stream is freed before the result is
    // checked, so the throw below leaks nothing.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

// A zip holding `members` deflated, with local headers, central directory and end record as
// any zip reader expects.
Bytes zip_of(const std::vector<std::pair<std::string, Bytes>>& members) {
    Bytes out;
    Bytes central;
    for (const auto& [name, data] : members) {
        const std::uint32_t crc = crc32_of(data);
        const Bytes packed = deflated(data);
        // Taken before the local header is appended, because the central directory must point at
        // the start of that header. Offsets are 32 bits wide, so the archive must stay under 4 GB.
        const auto offset = std::uint32_t(out.size());
        // Writes the fields that both kinds of header share, so the two copies can't drift apart;
        // the central one adds its version, attributes and offset. The time and date are
        // constants, which keeps the archive the same for the same seed.
        const auto header = [&](Bytes& b, bool is_central) {
            le32(b, is_central ? 0x02014b50 : 0x04034b50);
            if (is_central) le16(b, 20);  // made by
            le16(b, 20);                  // needed to extract
            le16(b, 0x0800);              // UTF-8 names
            le16(b, 8);                   // deflated
            le16(b, 0x6000);              // time
            le16(b, 0x5A21);              // date
            // The checksum and the second size describe the data before deflating, the first size
            // the bytes after it.
            le32(b, crc);
            le32(b, std::uint32_t(packed.size()));
            le32(b, std::uint32_t(data.size()));
            le16(b, std::uint16_t(name.size()));
            le16(b, 0);
            if (is_central) {
                le16(b, 0);
                le16(b, 0);
                le16(b, 0);
                le32(b, 0);
                le32(b, offset);
            }
            b += name;
        };
        header(out, false);
        out += packed;
        header(central, true);
    }
    // The directory's start has to be noted before it is appended; a reader finds the end record
    // first, and from there this offset.
    const auto dir_offset = std::uint32_t(out.size());
    out += central;
    le32(out, 0x06054b50);
    le16(out, 0);
    le16(out, 0);
    le16(out, std::uint16_t(members.size()));
    le16(out, std::uint16_t(members.size()));
    le32(out, std::uint32_t(central.size()));
    le32(out, dir_offset);
    le16(out, 0);
    return out;
}

// ---- names ---------------------------------------------------------------------------------

const char* const kSyllables[] = {"ka", "ro",  "mi", "la", "ten", "dor", "sa", "vel", "ni", "mo",
                                  "ra", "lee", "jo", "an", "ber", "shi", "ta", "no",  "ry", "del"};
// The lengths of these tables are repeated as plain numbers in the pick calls and in Maker::run
// (21 here, 20 syllables, 12 artists, 11 titles). An entry added without raising the number is
// never drawn, and one removed without lowering it lets a read run past the end.
const char* const kWords[] = {"Love",  "Night", "Heart", "Fire",   "Rain", "Dance", "Home",
                              "Blue",  "Dream", "Road",  "Summer", "Girl", "Time",  "Light",
                              "Crazy", "Wild",  "River", "Star",   "Baby", "Money", "Gold"};
// Names from the tables end up in paths, so no entry may hold a slash.
const char* const kUnicodeArtists[] = {"Beyoncé",      "Sigur Rós",    "Mötley Crüe",
                                       "Björk",        "Céline Dion",  "Maná",
                                       "宇多田ヒカル", "Ласковый Май", "Παντελής Θαλασσινός",
                                       "Zoë & The ☆s", "방탄소년단",   "Rosalía"};
const char* const kUnicodeTitles[] = {
    "Déjà Vu",        "Hoppípolla", "Señorita",  "Ça Plane Pour Moi", "First Love", "Белые розы",
    "Cœur de pirate", "🎤 Live 🎶",   "Für Elise", "Ôtez-moi ça",       "Ñandú"};
const char* const kBrands[] = {"SC", "ZOOM", "SF", "PHM", "CB", "DK", "MRH", "KV"};
const char* const kGenres[] = {"Pop",   "Rock",     "Country",   "R&B - Soul", "80s",
                               "Latin", "Musicals", "Christmas", "Duets",      "Downloads"};
const char* const kBrandFolders[] = {"Sound Choice", "Zoom Karaoke", "SunFly",   "Party Tyme",
                                     "Chartbuster",  "Mixed",        "Requests", "Disc Packs"};
const char* const kClutter[] = {
    " (Karaoke Version)",          " [Karaoke]",    " (1)", " - Copy", " [HD]", " (Instrumental)",
    " (www.karaoke-site.example)", " (With Vocals)"};

// Draws names from the engine it is given by reference, which Maker uses for its other choices
// too. There is thus one random sequence, and an added, removed or moved draw changes everything
// made after it, even for the same seed.
class Namer {
public:
    explicit Namer(std::mt19937_64& rng) : rng_(rng) {}

    // Gives 0 to n - 1 evenly; n must be at least 1.
    int pick(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng_)); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    // Needs at least one syllable, since the first letter is raised in place.
    std::string word_name(int syllables) {
        std::string s;
        for (int i = 0; i < syllables; ++i) s += kSyllables[pick(20)];
        s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
        return s;
    }

    std::string artist() {
        if (chance(0.04)) return kUnicodeArtists[pick(12)];
        std::string a = word_name(2 + pick(2));
        if (chance(0.6)) a.append(" ").append(word_name(2 + pick(2)));
        if (chance(0.08)) a.insert(0, "The ");
        if (chance(0.05)) a.append(" feat. ").append(word_name(2));
        return a;
    }

    std::string title() {
        if (chance(0.03)) return kUnicodeTitles[pick(11)];
        std::string t = kWords[pick(21)];
        const int extra = pick(4);
        for (int i = 0; i < extra; ++i) t.append(" ").append(kWords[pick(21)]);
        if (chance(0.1)) t.append(" ").append(word_name(2));
        return t;
    }

    // The file stem as downloads and disc rips write them.
    std::string stem(const std::string& artist, const std::string& title) {
        // Twenty equal chances: 9 plain "Artist - Title", 4 with a disc number, 2 with clutter,
        // and one each for underscores, a track number, swapped order, doubled blanks and a brand
        // in brackets.
        const int style = pick(20);
        std::string s;
        if (style < 9) {
            s = artist + " - " + title;
        } else if (style < 13) {
            char id[32];
            // Gives for example "SC4821-07": a disc from 1000 to 9999 and a track from 01 to 18.
            std::snprintf(id, sizeof id, "%s%04d-%02d", kBrands[pick(8)], 1000 + pick(9000),
                          1 + pick(18));
            s = std::string(id) + " - " + artist + " - " + title;
        } else if (style < 15) {
            s = artist + " - " + title + kClutter[pick(8)];
        } else if (style < 16) {
            s = artist + "_-_" + title;
            // Blanks inside the names go too: "Kami Lado" and "Blue Road" become
            // "Kami_Lado_-_Blue_Road".
            std::replace(s.begin(), s.end(), ' ', '_');
        } else if (style < 17) {
            char n[16];
            std::snprintf(n, sizeof n, "%02d. ", 1 + pick(20));
            s = n + artist + " - " + title;
        } else if (style < 18) {
            s = title + " - " + artist;  // backwards, as some discs are
        } else if (style < 19) {
            s = artist + " -  " + title + "  ";  // doubled blanks
        } else {
            s = artist + " - " + title + " [" + kBrands[pick(8)] + "]";
        }
        return s;
    }

    // One extension in twenty is written in capitals, so a scan that compares extensions by case
    // would miss files.
    std::string cased(const std::string& ext) {
        if (!chance(0.05)) return ext;
        std::string e = ext;
        for (auto& c : e) c = char(std::toupper(static_cast<unsigned char>(c)));
        return e;
    }

private:
    std::mt19937_64& rng_;
};

// ---- the tree ------------------------------------------------------------------------------

class Maker {
public:
    // The namer keeps a reference to this object's own engine, so a copied Maker would go on
    // drawing from the original's. make_library uses one in place, for a single run, as the counts
    // and used names add up over its life.
    Maker(const std::string& dir, std::int64_t count, std::uint64_t seed)
        : root_(dir), count_(count), rng_(seed), namer_(rng_) {}

    LibraryStats run() {
        std::filesystem::create_directories(root_);
        ++stats_.folders;
        // A Quarantine folder and a hidden folder that a scan must leave out.
        folder(root_ / "Pop - Quarantine");
        // Written with put and not library, so these two files stay out of the counts, which a
        // scan's result can then be held against.
        put(root_ / "Pop - Quarantine" / "Set aside - Song.mp3", mp3_head("a", "b"), 200000);
        folder(root_ / ".sync");
        put(root_ / ".sync" / "state.mp3", mp3_head("a", "b"), 200000);
        int folder_no = 0;
        // Each round makes a new artist folder. It ends exactly on the count: every unit in fill
        // adds one or two files, and fill writes a pair only with room for both. A count of zero
        // or less writes no library files.
        while (stats_.library_files < count_) {
            // The genre changes with every folder and the brand with every tenth, which gives 80
            // places before they repeat. Folder 24 lands in the fifth genre and the third brand,
            // and as 24 % 7 is 3, in "Disc 4" below that.
            const std::string genre = kGenres[folder_no % 10];
            const std::string brand = kBrandFolders[(folder_no / 10) % 8];
            std::filesystem::path where = root_ / genre / brand;
            if (folder_no % 7 == 3)
                where /= std::string("Disc ").append(std::to_string(folder_no / 7 % 40 + 1));
            const std::string artist = namer_.artist();
            std::string folder_name = artist;
            // From folder 80 on the places repeat, so the running number keeps a repeated artist
            // apart.
            if (folder_no >= 80) folder_name.append(" ").append(std::to_string(folder_no));
            // Two artists of one name in one place would share a folder and could collide.
            if (!used_folders_.insert(lower((where / folder_name).string())).second)
                folder_name.append(" ").append(std::to_string(folder_no));
            where /= folder_name;
            fill(where, artist);
            ++folder_no;
        }
        return stats_;
    }

private:
    void folder(const std::filesystem::path& p) {
        std::error_code ec;
        // A folder that exists already gives false with no error, so it is neither counted nor
        // taken as a failure.
        if (std::filesystem::create_directories(p, ec)) ++stats_.folders;
        if (ec) throw std::runtime_error("cannot make folder " + p.string() + ": " + ec.message());
    }

    // Writes `head` and makes the file `size` bytes long (the rest a hole), with a modification
    // time somewhere in the last ten years, fraction included.
    void put(const std::filesystem::path& p, const Bytes& head, std::int64_t size) {
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot write " + p.string() + ": " + std::strerror(errno));
        const Bytes& data = head;
        std::size_t done = 0;
        // The size wins over the head: a longer head is cut, so the file has the asked size in
        // either case.
        const std::size_t want = std::min<std::size_t>(data.size(), std::size_t(size));
        // write may take fewer bytes than offered, so it is repeated from where it stopped.
        while (done < want) {
            const ssize_t n = ::write(fd, data.data() + done, want - done);
            if (n <= 0) {
                ::close(fd);
                throw std::runtime_error("cannot write " + p.string());
            }
            done += std::size_t(n);
        }
        // Growing the file this way leaves a hole that reads as zeros and takes hardly any disk
        // space, which is what makes a library of many large files affordable.
        if (size > std::int64_t(want) && ::ftruncate(fd, size) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot size " + p.string());
        }
        timespec times[2];
        // Drawn from the shared engine, so the times repeat with the seed. Both ranges fit in an
        // int, as pick requires, and the nanoseconds stay below one second.
        times[0].tv_sec = 1500000000 + namer_.pick(300000000);
        times[0].tv_nsec = namer_.pick(1000000000);
        times[1] = times[0];
        ::futimens(fd, times);
        ::close(fd);
    }

    // Every file that counts towards the target must be written through here, because the loops in
    // run and fill stop on this counter.
    void library(const std::filesystem::path& p, const Bytes& head, std::int64_t size) {
        put(p, head, size);
        ++stats_.library_files;
    }

    void other(const std::filesystem::path& p, const Bytes& data) {
        put(p, data, std::int64_t(data.size()));
        ++stats_.other_files;
    }

    // A name unique in its folder however its letters are cased.
    std::string unique(const std::string& stem, const std::string& ext) {
        std::string name = stem + ext;
        // The insert is both the test and the reservation. After "Song.mp3", a "SONG" with ".MP3"
        // becomes "SONG (2).MP3", while "Song.zip" is still free because the extension is part of
        // the name.
        for (int n = 2; !taken_.insert(lower(name)).second; ++n) {
            name = stem;
            name.append(" (").append(std::to_string(n)).append(")").append(ext);
        }
        return name;
    }

    static std::string lower(std::string s) {
        // Works byte by byte, with the cast keeping UTF-8 bytes from reaching tolower as negative
        // values. In the default C locale only ASCII letters change.
        for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    // Both ends are included, unlike pick.
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
    }

    void fill(const std::filesystem::path& where, const std::string& folder_artist) {
        folder(where);
        // Names need to be unique within one folder only, so the set starts empty for each.
        taken_.clear();
        const int units = 3 + namer_.pick(18);
        for (int u = 0; u < units && stats_.library_files < count_; ++u) {
            const std::string artist = namer_.chance(0.8) ? folder_artist : namer_.artist();
            const std::string title = namer_.title();
            const std::string stem = namer_.stem(artist, title);
            // Out of 100 units: 40 pairs, 20 zips, 15 videos, 20 music files, 2 MIDI or KFN files
            // and 3 broken ones.
            const int kind = namer_.pick(100);
            // A pair adds two files, so with one left to write it would overshoot the count; the
            // next branch writes the music alone.
            if (kind < 40 && count_ - stats_.library_files >= 2) {  // MP3+CDG pair
                const std::string mp3_ext = namer_.cased(".mp3");
                std::string pair_stem = stem;
                // Both names must be free under the same number, since the halves of a pair belong
                // together by their stem. Calling unique for each could give "X (2).mp3" beside
                // "X.cdg". The names found are therefore put into the set by hand below.
                for (int n = 2; taken_.count(lower(pair_stem + ".mp3")) != 0 ||
                                taken_.count(lower(pair_stem + ".cdg")) != 0;
                     ++n) {
                    pair_stem = stem + " (" + std::to_string(n) + ")";
                }
                const std::string mp3 = pair_stem + mp3_ext;
                const std::string cdg_name = pair_stem + ".cdg";
                taken_.insert(lower(mp3));
                taken_.insert(lower(cdg_name));
                const std::int64_t seconds = between(120, 300);
                // 128 kbit/s is 16000 bytes a second; a tenth of that plus a fixed part keeps the
                // files smaller than real ones: 120 seconds give 352000 bytes.
                library(where / mp3, mp3_head(artist, title), seconds * 16000 / 10 + 160000);
                // The graphics get their real length, 300 packets of 24 bytes a second, so 120
                // seconds give 864000 bytes. The hole after the first 170 packets reads as empty
                // ones.
                library(where / cdg_name, cdg_head(170), seconds * 300 * 24);
            } else if (kind < 40) {  // room for one file only: its music alone
                library(where / unique(stem, ".mp3"), mp3_head(artist, title), 400000);
            } else if (kind < 60) {  // zip holding a pair
                const std::string name = unique(stem, namer_.cased(".zip"));
                // One archive in ten holds a pair with a generic name, so the song is named only
                // by the zip itself and the music's tag.
                const std::string inner = namer_.chance(0.9) ? stem : "Track01";
                // The music inside is a real song's size; deflated, its silent frames take
                // little room.
                const int frames = 100 + namer_.pick(400);
                const Bytes z = zip_of({{inner + ".mp3", mp3_head(artist, title, frames)},
                                        {inner + ".cdg", cdg_head(frames * 3)}});
                // Written at its exact size with no hole, because a zip reader looks for the end
                // record at the end of the file.
                library(where / name, z, std::int64_t(z.size()));
            } else if (kind < 75) {  // video
                const int v = namer_.pick(20);
                const std::int64_t size = between(300000, 2500000);
                // The size is settled before the head is built, as MP4 and AVI headers state it;
                // the same number must then go to library.
                const auto s32 = std::uint32_t(size);
                struct V {
                    const char* ext;
                    Bytes head;
                };
                const V video = v < 11   ? V{".mp4", mp4_head("isom", s32, 200)}
                                : v < 14 ? V{".mkv", ebml_head("matroska")}
                                : v < 16 ? V{".avi", riff_avi(s32)}
                                : v < 17 ? V{".webm", ebml_head("webm")}
                                : v < 18 ? V{".wmv", asf_head()}
                                : v < 19 ? V{".mov", mp4_head("qt  ", s32, 200)}
                                         : V{v % 2 ? ".m4v" : ".mpg",
                                             v % 2 ? mp4_head("M4V ", s32, 200) : mpeg_ps_head()};
                library(where / unique(stem, namer_.cased(video.ext)), video.head, size);
            } else if (kind < 95) {  // music
                const int m = namer_.pick(20);
                const std::int64_t size = between(160000, 600000);
                const auto s32 = std::uint32_t(size);
                struct M {
                    const char* ext;
                    Bytes head;
                };
                const M music = m < 10   ? M{".mp3", mp3_head(artist, title)}
                                : m < 13 ? M{".flac", flac_head()}
                                : m < 15 ? M{".m4a", mp4_head("M4A ", s32, 200)}
                                : m < 17 ? M{".ogg", ogg_head()}
                                : m < 18 ? M{".wav", riff_wav(s32)}
                                : m < 19 ? M{".wma", asf_head()}
                                         : M{".aac", adts_head(8)};
                library(where / unique(stem, namer_.cased(music.ext)), music.head, size);
            } else if (kind < 97) {  // MIDI, karaoke MIDI, KFN
                const int k = namer_.pick(3);
                if (k < 2) {
                    const Bytes m = midi(k == 1);
                    library(where / unique(stem, k == 1 ? ".kar" : ".mid"), m,
                            std::int64_t(m.size()));
                } else {
                    library(where / unique(stem, ".kfn"), kfn_head(), between(200000, 900000));
                }
            } else {  // broken copies: empty, far too small, a lyrics file without its music
                // Each of the three cases writes exactly one file, so even a broken unit brings
                // the count forward.
                const int b = namer_.pick(3);
                if (b == 0) library(where / unique(stem, ".mp3"), Bytes(), 0);
                if (b == 1) library(where / unique(stem, ".mp3"), mp3_head(artist, title, 2), 1200);
                if (b == 2) {
                    // A whole number of packets, at least 40000 of them or about 133 seconds, so
                    // what marks this file as broken is the missing music and not its size.
                    library(where / unique(stem, ".cdg"), cdg_head(170),
                            between(40000, 90000) * 24);
                }
            }
        }
        // These extras are counted apart and don't use up the target, so a folder may get them
        // even when its last unit reached the count.
        if (namer_.chance(0.15)) other(where / unique("cover", ".jpg"), jpeg());
        if (namer_.chance(0.05)) other(where / unique("info", ".txt"), "Ripped from disc\r\n");
        if (namer_.chance(0.04))
            other(where / std::string("._").append(unique("Sidecar", ".mp3")), apple_double());
    }

    std::filesystem::path root_;
    std::int64_t count_;
    std::mt19937_64 rng_;
    Namer namer_;
    LibraryStats stats_;
    std::set<std::string> taken_;
    // Lowercased paths of the artist folders over the whole run, unlike taken_, which covers one
    // folder.
    std::set<std::string> used_folders_;
};

}  // namespace

// The same directory, count and seed give the same names, sizes and times as long as the standard
// library stays the same; the standard leaves open how its distributions turn the engine's numbers
// into results.
LibraryStats make_library(const std::string& dir, std::int64_t count, std::uint64_t seed) {
    return Maker(dir, count, seed).run();
}

}  // namespace benchlib

#ifndef MAKE_LIBRARY_NO_MAIN
// Left out when MAKE_LIBRARY_NO_MAIN is defined, so that a program with a main of its own can
// build this in and call make_library directly.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_library DIR [COUNT]\n");
        return 2;
    }
    const std::int64_t count = argc == 3 ? std::stoll(argv[2]) : 100000;
    try {
        const auto stats = benchlib::make_library(argv[1], count);
        std::printf("library_files: %lld\nother_files: %lld\nfolders: %lld\n",
                    static_cast<long long>(stats.library_files),
                    static_cast<long long>(stats.other_files),
                    static_cast<long long>(stats.folders));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_library: %s\n", e.what());
        return 1;
    }
    return 0;
}
#endif
