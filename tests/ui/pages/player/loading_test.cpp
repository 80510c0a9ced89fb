/*
 * Checks how a song is loaded and levelled, from files on disk to the texts and gain shown for it.
 * The loading tests write small WAV and CDG files into a test library, call load_song() and look
 * at the result and at the loudness rows it leaves in the database. loudness_for() is then tested
 * on such rows alone, without decoded audio. The last test needs no audio: it feeds library rows
 * and fixed numbers to the functions that make titles, times, gains and labels.
 */
#include "ui/pages/player/loading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "support/song_files.h"
#include "support/test_library.h"
#include "ui/pages/player/player_fixtures.h"

namespace {

using testsupport::TestLibrary;

TEST(LoadingTest, AnMp3WithItsCdgBesideItLoadsWithPicturesOutlineAndLoudness) {
    TestLibrary lib;
    const QString song = lib.dir().write("Artist - Song.wav", playerfixtures::wav(2.0));
    // The extension is in capitals, so the match between the two files must ignore case even where
    // the file system does not.
    lib.dir().write("Artist - Song.CDG", testsupport::cdg_bytes(600));
    const player::LoadedPtr res = player::load_song(song, lib.db_path());
    EXPECT_EQ(res->path, song);
    // Two seconds at 44,100 frames a second.
    EXPECT_EQ(res->pcm->frames(), 88200);
    ASSERT_TRUE(res->peaks);
    EXPECT_EQ(res->peaks->size(), 1200u);
    ASSERT_TRUE(res->cdg);
    ASSERT_TRUE(res->loud);
    // A sine at half scale on both sides: peak over both channels, and the powers of the two
    // sides added, as a meter reads them: near -9.5 LUFS for each side, 3 LU more together.
    EXPECT_NEAR(res->loud->peak, 0.5, 0.01);
    EXPECT_NEAR(res->loud->lufs, -6.5, 0.3);
    EXPECT_EQ(lib.column("SELECT count(*) FROM loudness WHERE path='" + song + "'"), "1");
}

TEST(LoadingTest, ACdgOpenedItselfPlaysAndIsMeasuredAsItsMusicFile) {
    TestLibrary lib;
    const QString music = lib.dir().write("Song.wav", playerfixtures::wav(1.0));
    const QString cdg = lib.dir().write("song.cdg", testsupport::cdg_bytes(300));
    const player::LoadedPtr res = player::load_song(cdg, lib.db_path());
    EXPECT_EQ(res->path, cdg);
    EXPECT_TRUE(res->cdg);
    // The result keeps the CDG's path, but the measurement is filed under the music file, so it
    // belongs to the audio however the song was opened.
    EXPECT_EQ(lib.column("SELECT path FROM loudness"), music);

    const QString alone = lib.dir().write("alone/lonely.cdg", testsupport::cdg_bytes(300));
    try {
        player::load_song(alone, lib.db_path());
        // FAIL() returns from the test, and an exception of another type would escape the handler,
        // so just a std::runtime_error with this exact text passes.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no MP3 beside this CDG");
    }
    EXPECT_ANY_THROW(player::load_song(lib.dir().file("gone.mp3"), lib.db_path()));
}

TEST(LoadingTest, LoudnessComesFromTheTableUntilTheFileChanges) {
    TestLibrary lib;
    const QString song = lib.dir().write("a.wav", playerfixtures::wav(1.0));
    player::loudness_for(song, nullptr, lib.db_path());
    // Without decoded audio there is nothing to measure, and the second call shows that the first
    // left no row behind that could be taken for a result.
    EXPECT_FALSE(player::loudness_for(song, nullptr, lib.db_path()));
    lib.con().exec("INSERT INTO loudness VALUES('" + song + "', 0, 0, -20, 0.5)");
    EXPECT_FALSE(player::loudness_for(song, nullptr, lib.db_path()));  // size differs
    // The lookup accepts this row where it refused the one before, so save() must record the
    // file's present state along with the two values.
    loudness::save(lib.con(), song, -20.0, 0.5);
    const auto stored = player::loudness_for(song, nullptr, lib.db_path());
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(stored->lufs, -20.0);
    // A database that cannot be opened: unlevelled, no error.
    EXPECT_FALSE(player::loudness_for(song, nullptr, lib.dir().path()));
}

// A 16-bit WAV of 44,100 Hz with a speaker mask, each frame's channels given by `sample`.
QByteArray surround_wav(int channels, std::uint32_t mask, double seconds,
                        const std::function<double(int channel, double t)>& sample) {
    // For 3 seconds and 6 channels this gives 132,300 frames and 1,587,600 bytes of samples.
    const auto frames = static_cast<std::uint32_t>(seconds * 44100);
    const std::uint32_t data = frames * 2 * static_cast<std::uint32_t>(channels);
    QByteArray out;
    // Writes the lowest byte first, as WAV needs: 44100 is AC44 in hex and goes out as 44 AC 00
    // 00.
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 48 for the format chunk with
    // its header and 8 for the data header make 60.
    put(60 + data, 4);
    out += "WAVEfmt ";
    put(40, 4);
    // The extensible format tag; the plain PCM header has no room for a speaker mask.
    put(0xFFFE, 2);
    put(static_cast<std::uint32_t>(channels), 2);
    put(44100, 4);
    put(44100 * 2 * static_cast<std::uint32_t>(channels), 4);
    put(2 * static_cast<std::uint32_t>(channels), 2);
    put(16, 2);
    // Bytes still to come in the format chunk: 2 for the valid bits, 4 for the mask and 16 for the
    // GUID.
    put(22, 2);
    put(16, 2);
    put(mask, 4);
    put(1, 2);  // the PCM sub-format's first two bytes, then the rest of its GUID
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    out.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    out += "data";
    put(data, 4);
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const double v = sample(c, f / 44100.0);
            // Samples must lie within -1 to 1 to fit 16 bits: 0.5 becomes 16384. Going through the
            // signed type first keeps the bit pattern of negative values.
            put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767))), 2);
        }
    }
    return out;
}

// A 5.1 song plays folded to stereo, but is measured as a meter reads the file: its surrounds
// count 1.41 times the same sound in front, where the fold would have read it 3 LU quieter.
TEST(LoadingTest, AFiveOneSongIsMeasuredOnItsOwnChannels) {
    TestLibrary lib;
    // A 440 Hz sine at half scale on the listed channels and silence on the others, so both files
    // carry the same sound on two channels.
    const auto tone = [](int channel, double t, std::initializer_list<int> with) {
        const bool in = std::find(with.begin(), with.end(), channel) != with.end();
        return in ? 0.5 * std::sin(2 * M_PI * 440.0 * t) : 0.0;
    };
    const QString front =
        lib.dir().write("front.wav", surround_wav(2, 0x3, 3.0, [&](int c, double t) {
                            return tone(c, t, {0, 1});
                        }));
    const QString rear =
        lib.dir().write("rear.wav", surround_wav(6, 0x3F, 3.0, [&](int c, double t) {
                            return tone(c, t, {4, 5});
                        }));
    const player::LoadedPtr stereo = player::load_song(front, lib.db_path());
    const player::LoadedPtr surround = player::load_song(rear, lib.db_path());
    ASSERT_TRUE(stereo->loud && surround->loud);
    // The factor 1.41 is about 1.49 dB. A measurement of the folded sound would land about 3 LU
    // below the front file, far outside the tolerance.
    EXPECT_NEAR(surround->loud->lufs, stereo->loud->lufs + 10 * std::log10(1.41), 0.02);
    // The peak is the song's as it plays: the surrounds folded at 0.707 to their sides.
    EXPECT_NEAR(surround->loud->peak, 0.5 * 0.7071, 0.01);
    EXPECT_EQ(lib.column("SELECT count(*) FROM loudness"), "2");
}

TEST(LoadingTest, TitlesTimesAndLevels) {
    TestLibrary lib;
    testsupport::FileRow row;
    row.path = "/m/x.mp3";
    row.title = "Song";
    lib.add_file(row);
    // The row is reused, so the title "Song" carries over and the artist is the one new part of
    // the second title.
    row.path = "/m/y.mp3";
    row.artist = "Band";
    lib.add_file(row);
    EXPECT_EQ(player::title(&lib.con(), "/m/x.mp3"), "Song");
    EXPECT_EQ(player::title(&lib.con(), "/m/y.mp3"), "Band - Song");
    EXPECT_EQ(player::title(&lib.con(), "C:\\Karaoke\\Artist - Song.mp3"), "Artist - Song");
    // Without a connection the title comes from the file name, even though the library has a row
    // for this path.
    EXPECT_EQ(player::title(nullptr, "/m/y.mp3"), "y");

    // Negative times count as zero, fractions are dropped and not rounded (187.6 is 3 minutes and
    // 7 seconds), and minutes run on past 59 without an hours part.
    const std::pair<double, const char*> times[] = {
        {-3, "0:00"}, {59.9, "0:59"}, {60, "1:00"}, {187.6, "3:07"}, {3600, "60:00"}};
    for (const auto& [s, text] : times) EXPECT_EQ(player::fmt(s), text) << s;

    struct Case {
        double lufs, peak;
        double target;
        double level;
        const char* label;
    };
    // The gain is target minus loudness, within limits. At -2 the wanted -14 dB stops at -12. At
    // -30 with peak 0.9 the wanted +14 stops near +1.4, where the peak reaches 1.059, or 0.5 dB
    // over full scale. At -65 the song is left alone.
    const Case levels[] = {
        {-20, 0.5, -16, 1.5849, "(+4 dB)"},         {-30, 0.9, -16, 1.1769, "(+1 dB)"},
        {-8, 0.7, -16, 0.3981, "(-8 dB)"},          {-2, 1.0, -16, 0.2512, "(-12 dB)"},
        {-16.3, 0.5, -16, 1.0351, "(as recorded)"}, {-65, 0.5, -16, 1.0, "(as recorded)"},
        {-20, 1.0, -16, 1.0593, "(+0 dB)"},         {-19.5, 0.3, -16, 1.4962, "(+4 dB)"},
        {-24, 0.25, -18, 1.9953, "(+6 dB)"},
    };
    for (const Case& c : levels) {
        const std::optional<loudness::Measurement> loud = loudness::Measurement{c.lufs, c.peak};
        const double g = player::level_gain(loud, true, c.target);
        // The gain is in dB and the table holds the factor: +4 dB is 10^(4/20), or 1.5849.
        EXPECT_NEAR(std::pow(10.0, g / 20), c.level, 1e-4) << c.lufs;
        EXPECT_EQ(player::level_label(loud, true, g), c.label) << c.lufs;
        // With levelling off the label is empty, unlike "(as recorded)", which is for a measured
        // song whose gain is close to zero.
        EXPECT_EQ(player::level_gain(loud, false, c.target), 0.0);
        EXPECT_EQ(player::level_label(loud, false, 0.0), "");
    }
    EXPECT_EQ(player::level_label(std::nullopt, true, 0.0), "");
}

}  // namespace
