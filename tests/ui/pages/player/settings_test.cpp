/*
 * Checks how stored JSON becomes the player page's settings. read_settings() and mini_geometry()
 * are given the "player" section itself, while section() takes the whole settings object and
 * returns the part to write into. Bad stored values must lead to defaults, zeros, clamped numbers
 * or no geometry, never to an error.
 */
#include "ui/pages/player/settings.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using player_page::Settings;

config::Json parse(const char* text) { return config::Json::parse(text); }

}  // namespace

// Each stored "player" section against the values the page starts from: wrong types count as
// missing, numbers become whole numbers towards zero, and no value is fatal.
TEST(PlayerSettings, StoredValuesBecomeStartingValues) {
    struct Case {
        const char* stored;
        // Each case changes only the fields it expects to differ, so every other compared field
        // must come out at its default.
        std::function<void(Settings&)> expect;  // applied to the defaults
    };
    // Both oversized numbers below must end here. 18446744073709551615 is the largest unsigned
    // 64-bit value, which a plain cast to a signed type would turn into -1, and 1e20 does not fit
    // in 64 bits at all.
    const int big = std::numeric_limits<int>::max();
    const Case cases[] = {
        {"{}", [](Settings&) {}},
        {R"({"visual": "radial", "shuffle": true, "repeat": true, "autoplay": false,
             "crossfade": true, "crossfade_s": 9, "volume": 35, "eq_on": false,
             "level": false, "kind": "video"})",
         [](Settings& s) {
             s.visual = "radial";
             s.shuffle = s.repeat = s.crossfade = true;
             s.autoplay = s.eq_on = s.level = false;
             s.crossfade_s = 9;
             s.volume = 35;
             s.kind = "video";
         }},
        // Fewer bands than ten, more than ten, fractions towards zero, a band that is no number.
        {R"({"eq": [2.7, -2.7]})",
         [](Settings& s) {
             // Cutting towards zero makes -2.7 into -2; rounding down would give -3.
             s.eq = {2, -2};
         }},
        {R"({"eq": [1,2,3,4,5,6,7,8,9,10,11,12]})",
         [](Settings& s) { s.eq = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}; }},
        {R"({"eq": [3, "loud", null, 4]})",
         [](Settings& s) {
             // A bad entry becomes 0 in its own place, so the 4 stays in the fourth band instead
             // of moving up.
             s.eq = {3, 0, 0, 4};
         }},
        // Text for a number, flag or list; a number for a flag; a list for text.
        {R"({"volume": "80", "crossfade_s": [5], "shuffle": "yes", "autoplay": 0,
             "eq": "flat", "visual": ["bars"], "kind": 3})",
         [](Settings&) {}},
        // Out of range for the controls stays as stored (the control clamps); out of the int
        // range is held at its ends.
        {R"({"volume": 150, "crossfade_s": 0, "eq": [20, -1e300]})",
         [](Settings& s) {
             s.volume = 150;
             s.crossfade_s = 0;
             s.eq[0] = 20;
             // Converting a double outside the int range is undefined in C++, so -1e300 has to be
             // limited before the cast.
             s.eq[1] = std::numeric_limits<int>::min();
         }},
        {R"({"volume": 1e20, "crossfade_s": 18446744073709551615})",
         [big](Settings& s) { s.volume = s.crossfade_s = big; }},
        {R"({"kind": "lyrics", "visual": "sparkles"})",
         [](Settings& s) {
             s.kind = "lyrics";
             s.visual = "sparkles";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Settings want;
        c.expect(want);
        const Settings got = player_page::read_settings(parse(c.stored));
        // Fields are compared one by one so that a failure names the field. A field added to
        // Settings is not covered until it gets a line here.
        EXPECT_EQ(got.visual, want.visual);
        EXPECT_EQ(got.shuffle, want.shuffle);
        EXPECT_EQ(got.repeat, want.repeat);
        EXPECT_EQ(got.autoplay, want.autoplay);
        EXPECT_EQ(got.crossfade, want.crossfade);
        EXPECT_EQ(got.crossfade_s, want.crossfade_s);
        EXPECT_EQ(got.volume, want.volume);
        EXPECT_EQ(got.eq_on, want.eq_on);
        EXPECT_EQ(got.level, want.level);
        EXPECT_EQ(got.eq, want.eq);
        EXPECT_EQ(got.kind, want.kind);
    }
}

// A missing section, null, a list and a string all end as an empty object in place, and the other
// keys stay.
TEST(PlayerSettings, TheSectionIsMadeWhenMissingAndReplacedWhenItIsNoMap) {
    for (const char* stored :
         {R"({"theme": "x"})", R"({"theme": "x", "player": null})",
          R"({"theme": "x", "player": [1, 2]})", R"({"theme": "x", "player": "loud"})"}) {
        SCOPED_TRACE(stored);
        config::Json settings = parse(stored);
        config::Json& player = player_page::section(settings);
        EXPECT_TRUE(player.is_object());
        EXPECT_TRUE(player.empty());
        // The result has to be a reference into settings: the value written through it is read
        // back from the whole object.
        player["volume"] = 80;
        EXPECT_EQ(settings["player"]["volume"], 80);
        EXPECT_EQ(settings["theme"], "x");
    }
    // A section that is already an object keeps its contents.
    config::Json kept = parse(R"({"player": {"volume": 20}})");
    EXPECT_EQ(player_page::section(kept)["volume"], 20);
}

// The four numbers are x, y, width and height, and one bad entry rejects them all. Nothing is
// repaired: 10.5 is refused here, where read_settings() would cut it to 10.
TEST(PlayerSettings, OnlyFourWholeNumbersInTheIntRangeMakeAMiniGeometry) {
    struct Case {
        const char* stored;
        std::optional<QRect> want;
    };
    // Negative positions are valid, as on a screen to the left of the main one. With x at
    // 2147483600 each number fits in an int, but the right edge does not: adding the width of 440
    // passes 2147483647, so the geometry is refused.
    const Case cases[] = {
        {R"({"mini_geometry": [10, 20, 440, 200]})", QRect(10, 20, 440, 200)},
        {R"({"mini_geometry": [-1800, -5, 500, 210]})", QRect(-1800, -5, 500, 210)},
        {R"({})", std::nullopt},
        {R"({"mini_geometry": [10, 20, 440]})", std::nullopt},
        {R"({"mini_geometry": [10, 20, 440, 200, 5]})", std::nullopt},
        {R"({"mini_geometry": "10,20,440,200"})", std::nullopt},
        {R"({"mini_geometry": [10.5, 20, 440, 200]})", std::nullopt},
        {R"({"mini_geometry": [10, "20", 440, 200]})", std::nullopt},
        {R"({"mini_geometry": [10, 20, 4400000000, 200]})", std::nullopt},
        {R"({"mini_geometry": [2147483600, 20, 440, 200]})", std::nullopt},
        {R"({"mini_geometry": null})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(player_page::mini_geometry(parse(c.stored)), c.want);
    }
}
