#include "player/loudness_source.h"

#include <samplerate.h>

#include <cmath>
#include <vector>

#include "player/engine.h"

namespace loudness_source {

bool Source::stream(const QString& path, loudness::Meter& meter,
                    const core::ShouldStop& should_stop) const {
    try {
        const QByteArray bytes = engine::audio_bytes(path);
        SRC_STATE* src = nullptr;
        struct Closer {
            SRC_STATE*& s;
            ~Closer() {
                if (s) src_delete(s);
            }
        } closer{src};
        std::vector<float> mono;
        std::vector<float> out;
        double ratio = 1.0;
        bool stopped = false;
        const auto resample = [&](const float* in, long n, bool last) {
            SRC_DATA d{};
            d.data_in = in;
            d.input_frames = n;
            d.src_ratio = ratio;
            d.end_of_input = last ? 1 : 0;
            for (;;) {
                d.data_out = out.data();
                d.output_frames = static_cast<long>(out.size());
                if (const int err = src_process(src, &d))
                    throw engine::DecodeError(src_strerror(err));
                meter.feed(out.data(), static_cast<std::size_t>(d.output_frames_gen));
                d.data_in += d.input_frames_used;
                d.input_frames -= d.input_frames_used;
                if (d.input_frames <= 0 && (!last || d.output_frames_gen == 0)) break;
            }
        };
        engine::stream_bytes(bytes, [&](const float* frames, long count, int channels, int rate) {
            if (core::stop_asked(should_stop)) {
                stopped = true;
                return false;
            }
            if (src == nullptr && rate != loudness::SR && ratio == 1.0) {
                int err = 0;
                ratio = static_cast<double>(loudness::SR) / rate;
                src = src_new(SRC_SINC_FASTEST, 1, &err);
                if (src == nullptr) throw engine::DecodeError(src_strerror(err));
            }
            // The decoder hands over mono, or stereo folded as the player hears it; the two sides
            // are averaged, as the FFmpeg path of core/loudness averages its stereo. The peak is
            // that of every channel before the mix-down, which can only lower it.
            mono.resize(static_cast<std::size_t>(count));
            float peak = 0.0f;
            const float scale = 1.0f / static_cast<float>(channels);
            for (long i = 0; i < count; ++i) {
                const float* f = frames + static_cast<std::ptrdiff_t>(i) * channels;
                float sum = 0.0f;
                for (int c = 0; c < channels; ++c) {
                    sum += f[c];
                    peak = std::max(peak, std::abs(f[c]));
                }
                mono[static_cast<std::size_t>(i)] = sum * scale;
            }
            meter.peak(peak);
            if (src) {
                out.resize(static_cast<std::size_t>(static_cast<double>(count) * ratio) + 64);
                resample(mono.data(), count, false);
            } else {
                meter.feed(mono.data(), mono.size());
            }
            return true;
        });
        if (stopped) return false;
        if (src) {
            out.resize(4096);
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
