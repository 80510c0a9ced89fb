#include "player/shifter.h"

#include <SoundTouch.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace shifter {
namespace {

constexpr int kRate = 44100;
constexpr unsigned kPiece = 8192;  // frames handed to and taken from SoundTouch at a time

class SoundTouchShifter : public PitchShifter {
public:
    explicit SoundTouchShifter(int semitones) : semitones_(semitones) {}

    // SoundTouch's pipeline holds back its latency until it is flushed; after the flush its
    // output lines up with the input, so the block is cut (or padded with silence) to the
    // input's own length, and nothing carries over to the next block.
    void shift(const float* in, float* out, std::int64_t frames) override {
        soundtouch::SoundTouch st;
        st.setSampleRate(kRate);
        st.setChannels(2);
        st.setTempo(1.0);
        st.setRate(1.0);
        st.setPitchSemiTones(semitones_);
        std::int64_t got = 0;
        const auto drain = [&] {
            while (got < frames) {
                const unsigned want =
                    static_cast<unsigned>(std::min<std::int64_t>(kPiece, frames - got));
                const unsigned n = st.receiveSamples(out + got * 2, want);
                if (n == 0) break;
                got += n;
            }
            // Anything beyond the block's length is the flush's padding: dropped.
            while (got >= frames && st.numSamples() > 0) {
                st.receiveSamples(scratch_, std::min<unsigned>(st.numSamples(), kPiece / 4));
            }
        };
        for (std::int64_t at = 0; at < frames; at += kPiece) {
            const auto n = static_cast<unsigned>(std::min<std::int64_t>(kPiece, frames - at));
            st.putSamples(in + at * 2, n);
            drain();
        }
        st.flush();
        drain();
        std::fill(out + got * 2, out + frames * 2, 0.0f);
    }

private:
    int semitones_;
    float scratch_[kPiece / 4 * 2];
};

}  // namespace

Factory soundtouch() {
    return [](int semitones) -> std::unique_ptr<PitchShifter> {
        return std::make_unique<SoundTouchShifter>(semitones);
    };
}

}  // namespace shifter
