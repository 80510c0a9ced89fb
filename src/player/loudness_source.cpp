#include "player/loudness_source.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "player/engine.h"
#include "player/sound_libraries.h"

namespace loudness_source {

bool Source::stream(const QString& path, loudness::Meter& meter,
                    const core::ShouldStop& should_stop) const {
    try {
        const QByteArray bytes = engine::audio_bytes(path);
        // Songs at twice the analysis rate (nearly all) are halved by the half-band filter; any
        // other rate goes through the general resampler.
        std::optional<loudness::HalfBand> half;
        const sound_libraries::Samplerate* sr = nullptr;  // loaded only for such a rate
        SRC_STATE* src = nullptr;
        struct Closer {
            const sound_libraries::Samplerate*& sr;
            SRC_STATE*& s;
            ~Closer() {
                if (s) sr->remove(s);
            }
        } closer{sr, src};
        int channels = 0;  // the decoder's, fixed by its first piece
        double ratio = 1.0;
        bool stopped = false;
        std::vector<float> out;
        std::vector<float> stereo;
        // The meter hears two sides: mono plays on both and is measured so.
        const auto to_meter = [&](const float* frames, std::size_t n) {
            if (channels == 2) {
                meter.feed(frames, n, 2);
                return;
            }
            stereo.resize(2 * n);
            for (std::size_t i = 0; i < n; ++i) stereo[2 * i] = stereo[2 * i + 1] = frames[i];
            meter.feed(stereo.data(), n, 2);
        };
        const auto resample = [&](const float* in, long n, bool last) {
            SRC_DATA d{};
            d.data_in = in;
            d.input_frames = n;
            d.src_ratio = ratio;
            d.end_of_input = last ? 1 : 0;
            for (;;) {
                d.data_out = out.data();
                d.output_frames = static_cast<long>(out.size()) / channels;
                if (const int err = sr->process(src, &d))
                    throw engine::DecodeError(sr->strerror(err));
                to_meter(out.data(), static_cast<std::size_t>(d.output_frames_gen));
                d.data_in += channels * d.input_frames_used;
                d.input_frames -= d.input_frames_used;
                if (d.input_frames <= 0 && (!last || d.output_frames_gen == 0)) break;
            }
        };
        engine::stream_bytes(
            bytes, [&](const float* frames, long count, int piece_channels, int rate) {
                if (core::stop_asked(should_stop)) {
                    stopped = true;
                    return false;
                }
                if (channels == 0) {
                    if (piece_channels != 1 && piece_channels != 2)
                        throw engine::DecodeError("the decoder gave neither mono nor stereo");
                    channels = piece_channels;
                    if (rate == 2 * loudness::SR) {
                        half.emplace(channels);
                    } else if (rate != loudness::SR) {
                        int err = 0;
                        ratio = static_cast<double>(loudness::SR) / rate;
                        sr = &sound_libraries::samplerate();
                        src = sr->make(SRC_SINC_FASTEST, channels, &err);
                        if (src == nullptr) throw engine::DecodeError(sr->strerror(err));
                    }
                } else if (piece_channels != channels) {
                    throw engine::DecodeError("the decoder changed its channels");
                }
                // The peak is that of every channel, before any filtering.
                const auto n = static_cast<std::size_t>(count);
                float peak = 0.0f;
                for (std::size_t i = 0; i < n * static_cast<std::size_t>(channels); ++i)
                    peak = std::max(peak, std::abs(frames[i]));
                meter.peak(peak);
                if (half) {
                    out.clear();
                    half->push(frames, n, out);
                    to_meter(out.data(), out.size() / static_cast<std::size_t>(channels));
                } else if (src) {
                    out.resize(static_cast<std::size_t>(channels) *
                               (static_cast<std::size_t>(static_cast<double>(count) * ratio) + 64));
                    resample(frames, count, false);
                } else {
                    to_meter(frames, n);
                }
                return true;
            });
        if (stopped) return false;
        if (half) {
            out.clear();
            half->finish(out);
            to_meter(out.data(), out.size() / static_cast<std::size_t>(channels));
        } else if (src) {
            out.resize(static_cast<std::size_t>(channels) * 4096);
            resample(nullptr, 0, true);
        }
        return true;
    } catch (...) {
        return false;  // unreadable, damaged, a zip without music or over the size cap
    }
}

void install() {
    static const Source kSource;
    loudness::set_decoder(&kSource);
}

}  // namespace loudness_source
