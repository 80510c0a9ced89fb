#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// The sound output: a stream that pulls interleaved stereo 32-bit float frames at 44,100 Hz
// from the engine on its own thread, in requests of about 60 ms.
namespace output {

// Fills `out` with exactly `frames` frames (2 floats each). Called on the stream's thread; it
// must not throw.
using Pull = std::function<void(float* out, std::int64_t frames)>;

// An open, running stream. Destroying it closes it.
class Stream {
public:
    virtual ~Stream() = default;
    // Stops pulling and releases the device; failures of the audio library are ignored.
    virtual void close() = 0;
};

class Device {
public:
    virtual ~Device() = default;
    // Opens and starts a stream on the system's default output that calls `pull`. Throws
    // std::runtime_error with the audio library's text when it cannot be opened or started.
    virtual std::unique_ptr<Stream> open(Pull pull) = 0;
};

// PortAudio's default output. A machine without any output device (a headless machine) gets a
// null stream instead: a thread that pulls at the pace of the sound card and drops the sound,
// so playback, positions, ends and fades behave as with a sound card.
std::shared_ptr<Device> system_device();

// The null stream alone: pulls `frames` every `period_ms` and drops them.
std::unique_ptr<Stream> open_null(Pull pull, std::int64_t frames = 2646, int period_ms = 60);

}  // namespace output
