#pragma once

#include "core/songs/loudness.h"

// The audio engine's decoder as the loudness meter's source: a song's music (a karaoke zip's
// first music member, within the engine's size cap) decoded piece by piece, every channel at the
// song's own rate with the loudness standard's channel weights, and fed to the meter, so no
// decoded song is held whole.
namespace loudness_source {

class Source : public loudness::Decoder {
public:
    bool stream(const QString& path, loudness::Meter& meter,
                const core::ShouldStop& should_stop) const override;
};

// Registers the engine's decoder with core/loudness for the life of the process.
void install();

}  // namespace loudness_source
