/*
 * Loads a song's bytes, has the engine decode them in pieces and passes each piece to the meter
 * from a callback. A false result covers both a stop request and any exception, and the meter may
 * by then hold part of the song.
 */
#include "player/loudness_source.h"

#include "player/engine.h"

namespace loudness_source {

bool Source::stream(const QString& path, loudness::Meter& meter,
                    const core::ShouldStop& should_stop) const {
    try {
        const QByteArray bytes = engine::audio_bytes(path);
        bool stopped = false;
        bool started = false;
        engine::stream_measured(
            bytes, loudness::Meter::MAX_CHANNELS,
            [&](const engine::Layout& layout, const float* frames, long count, float peak) {
                if (core::stop_asked(should_stop)) {
                    stopped = true;
                    return false;
                }
                // The layout arrives with every piece but is set once, before the first samples.
                if (!started) {
                    meter.set_layout(layout.rate, layout.weights);
                    started = true;
                }
                meter.peak(peak);
                meter.feed(frames, static_cast<std::size_t>(count), layout.channels);
                return true;
            });
        return !stopped;
    } catch (...) {
        return false;  // unreadable, damaged, a zip without music or over the size cap
    }
}

void install() {
    // Static because its address is what gets registered.
    static const Source kSource;
    loudness::set_decoder(&kSource);
}

}  // namespace loudness_source
