#include "player/loudness_source.h"

#include <samplerate.h>

#include <algorithm>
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
        std::vector<float> stereo;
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
                d.output_frames = static_cast<long>(out.size() / 2);
                if (const int err = src_process(src, &d))
                    throw engine::DecodeError(src_strerror(err));
                meter.feed(out.data(), static_cast<std::size_t>(d.output_frames_gen), 2);
                d.data_in += 2 * d.input_frames_used;
                d.input_frames -= d.input_frames_used;
                if (d.input_frames <= 0 && (!last || d.output_frames_gen == 0)) break;
            }
        };
        engine::stream_bytes(bytes, [&](const float* frames, long count, int channels, int rate) {
            if (core::stop_asked(should_stop)) {
                stopped = true;
                return false;
            }
            if (channels != 1 && channels != 2)
                throw engine::DecodeError("the decoder gave neither mono nor stereo");
            if (src == nullptr && rate != loudness::SR && ratio == 1.0) {
                int err = 0;
                ratio = static_cast<double>(loudness::SR) / rate;
                src = src_new(SRC_SINC_FASTEST, 2, &err);
                if (src == nullptr) throw engine::DecodeError(src_strerror(err));
            }
            // The decoder hands over mono, or stereo folded as the player hears it; mono plays on
            // both sides and is measured so. The peak is that of every channel.
            const auto n = static_cast<std::size_t>(count);
            stereo.resize(2 * n);
            float peak = 0.0f;
            if (channels == 1) {
                for (std::size_t i = 0; i < n; ++i) {
                    stereo[2 * i] = stereo[2 * i + 1] = frames[i];
                    peak = std::max(peak, std::abs(frames[i]));
                }
            } else {
                for (std::size_t i = 0; i < 2 * n; ++i) {
                    stereo[i] = frames[i];
                    peak = std::max(peak, std::abs(frames[i]));
                }
            }
            meter.peak(peak);
            if (src) {
                out.resize(2 * (static_cast<std::size_t>(static_cast<double>(count) * ratio) + 64));
                resample(stereo.data(), count, false);
            } else {
                meter.feed(stereo.data(), n, 2);
            }
            return true;
        });
        if (stopped) return false;
        if (src) {
            out.resize(2 * 4096);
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
