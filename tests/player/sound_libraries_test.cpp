#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "core/songs/loudness.h"
#include "platform/library.h"
#include "player/engine.h"
#include "player/fixtures.h"
#include "player/loudness_source.h"
#include "support/child_main.h"

namespace {

constexpr const char* kDecoderFile = "libsndfile.so.1";
constexpr const char* kResamplerFile = "libsamplerate.so.0";
constexpr const char* kFftFile = "libkissfft-float.so.131";

std::string missing(const char* file) { return std::string("/nonexistent/") + file; }

// Prints the decode error `decode` throws; false when it throws none.
bool print_decode_error(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const engine::DecodeError& e) {
        std::printf("%s\n", e.what());
        return true;
    }
    return false;
}

// The loudest bar of the engine's spectrum.
double loudest_bar(const engine::Engine& e) {
    const std::vector<double> bars = e.spectrum(40);
    return *std::max_element(bars.begin(), bars.end());
}

// In a child process, where none of the sound libraries is loaded yet. Each one missing in turn:
// decoding and measuring fail with a decode error in the program's own sentence (printed on
// standard output), the spectrum stays flat, and what does not need the missing one still works;
// once each is back the same calls succeed. Exits 0 when all went so, else with the step that
// did not.
int decode_without_sound_libraries() {
    QTemporaryDir dir;
    const QString cd_rate = dir.filePath(QStringLiteral("cd.wav"));
    const QString dat_rate = dir.filePath(QStringLiteral("dat.wav"));
    constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    if (!playertest::write_tone(cd_rate, kWav, 44'100, 2, 1.0)) return 1;
    if (!playertest::write_tone(dat_rate, kWav, 48'000, 1, 1.0)) return 1;
    loudness_source::install();
    engine::Engine::Options options;
    options.device = std::make_shared<playertest::RecordingDevice>();
    engine::Engine player{options};
    player.set_volume(1.0f);
    player.load(playertest::sine(10'000, 1000.0, 1.0));
    player.set_playing(true);
    player.render(4096);

    platform::set_library_file(kDecoderFile, missing(kDecoderFile));
    platform::set_library_file(kFftFile, missing(kFftFile));
    if (!print_decode_error([&] { engine::decode(cd_rate); })) return 2;
    const auto stream = [&] {
        engine::stream_bytes(playertest::read_file(cd_rate),
                             [](const float*, long, int, int) { return true; });
    };
    if (!print_decode_error(stream)) return 3;
    if (loudness::measure(cd_rate)) return 4;
    if (loudest_bar(player) != 0.0) return 5;

    platform::set_library_file(kDecoderFile, "");
    platform::set_library_file(kFftFile, "");
    platform::set_library_file(kResamplerFile, missing(kResamplerFile));
    if (engine::decode(cd_rate)->frames() != 44'100) return 6;  // at the played rate already
    if (!loudness::measure(cd_rate)) return 7;  // songs are measured at their own rate
    if (!print_decode_error([&] { engine::decode(dat_rate); })) return 8;
    if (!loudness::measure(dat_rate)) return 9;  // at any rate, without the resampler
    if (loudest_bar(player) < 0.9) return 10;    // a full-scale tone

    platform::set_library_file(kResamplerFile, "");
    if (std::abs(engine::decode(dat_rate)->frames() - 44'100) > 64) return 11;
    if (!loudness::measure(dat_rate)) return 12;
    std::fflush(stdout);
    return 0;
}
const testsupport::ChildMainRegistrar no_sound_libraries_child("decode-without-sound-libraries",
                                                               &decode_without_sound_libraries);

TEST(SoundLibraries, AMissingLibraryFailsTheDecodeInOurSentenceAndIsLoadedOnceItIsBack) {
    EXPECT_EQ(testsupport::child_output(QStringLiteral("decode-without-sound-libraries"), {}),
              "The audio decoder could not be loaded (/nonexistent/libsndfile.so.1: cannot open "
              "shared object file: No such file or directory).\n"
              "The audio decoder could not be loaded (/nonexistent/libsndfile.so.1: cannot open "
              "shared object file: No such file or directory).\n"
              "The audio resampler could not be loaded (/nonexistent/libsamplerate.so.0: cannot "
              "open shared object file: No such file or directory).\n");
}

}  // namespace
