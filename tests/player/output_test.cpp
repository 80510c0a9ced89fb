#include "player/output.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/library.h"
#include "support/child_main.h"

namespace {

// Opens the system's output and waits until it has pulled sound at least twice; true when it
// did within ten seconds.
bool pulls(output::Device& device) {
    std::atomic<int> pulled{0};
    std::unique_ptr<output::Stream> stream = device.open([&](float* out, std::int64_t frames) {
        for (std::int64_t i = 0; i < frames * 2; ++i) out[i] = 0.0f;
        pulled.fetch_add(1);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pulled.load() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stream->close();
    return pulled.load() >= 2;
}

// In a child process, where the sound library is not loaded yet: with it missing, opening the
// output fails in the program's own sentence (printed on standard output); once it is back the
// same device opens and pulls. Exits 0 when all went so.
int open_without_sound_library() {
    const std::shared_ptr<output::Device> device = output::system_device();
    platform::set_library_file("libportaudio.so.2", "/nonexistent/libportaudio.so.2");
    try {
        device->open([](float*, std::int64_t) {});
        return 2;
    } catch (const std::runtime_error& e) {
        std::printf("%s\n", e.what());
    }
    platform::set_library_file("libportaudio.so.2", "");
    if (!pulls(*device)) return 3;
    std::fflush(stdout);
    return 0;
}
const testsupport::ChildMainRegistrar no_sound_library_child("output-without-sound-library",
                                                             &open_without_sound_library);

TEST(Output, TheSystemOutputPullsWithADeviceOrWithout) {
    EXPECT_TRUE(pulls(*output::system_device()));
}

TEST(Output, AMissingSoundLibraryFailsInOurSentenceAndIsLoadedOnceItIsBack) {
    // The sound systems keep some of what they set up until the process ends.
    EXPECT_EQ(testsupport::child_output(
                  QStringLiteral("output-without-sound-library"),
                  {{QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0")}}),
              "The sound library could not be loaded (/nonexistent/libportaudio.so.2: cannot open "
              "shared object file: No such file or directory).\n");
}

}  // namespace
