/*
 * Checks that video containers such as .mp4 count as music files while .cdg does not.
 */
#include "core/zipfix.h"

#include <gtest/gtest.h>

namespace {

TEST(ZipfixTest, MusicHoldsAudioAndVideoButNotCdg) {
    EXPECT_TRUE(zipfix::MUSIC().contains(QStringLiteral(".mp3")));
    EXPECT_TRUE(zipfix::MUSIC().contains(QStringLiteral(".mp4")));
    EXPECT_FALSE(zipfix::MUSIC().contains(QStringLiteral(".cdg")));
}

}  // namespace
