#include "ui/pages/player/loading.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/song_files.h"
#include "support/test_library.h"
#include "ui/pages/player/player_fixtures.h"

namespace {

using testsupport::TestLibrary;

TEST(LoadingTest, AnMp3WithItsCdgBesideItLoadsWithPicturesOutlineAndLoudness) {
    TestLibrary lib;
    const QString song = lib.dir().write("Artist - Song.wav", playerfixtures::wav(2.0));
    lib.dir().write("Artist - Song.CDG", testsupport::cdg_bytes(600));
    const player::LoadedPtr res = player::load_song(song, lib.db_path());
    EXPECT_EQ(res->path, song);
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
    EXPECT_EQ(lib.column("SELECT path FROM loudness"), music);

    const QString alone = lib.dir().write("alone/lonely.cdg", testsupport::cdg_bytes(300));
    try {
        player::load_song(alone, lib.db_path());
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
    EXPECT_FALSE(player::loudness_for(song, nullptr, lib.db_path()));
    lib.con().exec("INSERT INTO loudness VALUES('" + song + "', 0, 0, -20, 0.5)");
    EXPECT_FALSE(player::loudness_for(song, nullptr, lib.db_path()));  // size differs
    loudness::save(lib.con(), song, -20.0, 0.5);
    const auto stored = player::loudness_for(song, nullptr, lib.db_path());
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(stored->lufs, -20.0);
    // A database that cannot be opened: unlevelled, no error.
    EXPECT_FALSE(player::loudness_for(song, nullptr, lib.dir().path()));
}

TEST(LoadingTest, TitlesTimesAndLevels) {
    TestLibrary lib;
    testsupport::FileRow row;
    row.path = "/m/x.mp3";
    row.title = "Song";
    lib.add_file(row);
    row.path = "/m/y.mp3";
    row.artist = "Band";
    lib.add_file(row);
    EXPECT_EQ(player::title(&lib.con(), "/m/x.mp3"), "Song");
    EXPECT_EQ(player::title(&lib.con(), "/m/y.mp3"), "Band - Song");
    EXPECT_EQ(player::title(&lib.con(), "C:\\Karaoke\\Artist - Song.mp3"), "Artist - Song");
    EXPECT_EQ(player::title(nullptr, "/m/y.mp3"), "y");

    const std::pair<double, const char*> times[] = {
        {-3, "0:00"}, {59.9, "0:59"}, {60, "1:00"}, {187.6, "3:07"}, {3600, "60:00"}};
    for (const auto& [s, text] : times) EXPECT_EQ(player::fmt(s), text) << s;

    struct Case {
        double lufs, peak;
        double target;
        double level;
        const char* label;
    };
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
        EXPECT_NEAR(std::pow(10.0, g / 20), c.level, 1e-4) << c.lufs;
        EXPECT_EQ(player::level_label(loud, true, g), c.label) << c.lufs;
        EXPECT_EQ(player::level_gain(loud, false, c.target), 0.0);
        EXPECT_EQ(player::level_label(loud, false, 0.0), "");
    }
    EXPECT_EQ(player::level_label(std::nullopt, true, 0.0), "");
}

}  // namespace
