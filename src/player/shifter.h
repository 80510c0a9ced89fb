#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// Key change by whole semitones without a change of speed.
namespace shifter {

// Shifts one block of interleaved stereo frames (left, right) at 44,100 Hz. Every call starts
// from a clean state, and the output has exactly as many frames as the input and is aligned
// with it: output frame i belongs to input frame i. Throws std::runtime_error when it fails.
class PitchShifter {
public:
    virtual ~PitchShifter() = default;
    virtual void shift(const float* in, float* out, std::int64_t frames) = 0;
};

// Makes a shifter for `semitones` (negative lowers the pitch); throws when none can be made.
// Called on the key-change worker threads, so it must be safe to call from any thread.
using Factory = std::function<std::unique_ptr<PitchShifter>(int semitones)>;

// The shifter built on the SoundTouch library.
Factory soundtouch();

}  // namespace shifter
