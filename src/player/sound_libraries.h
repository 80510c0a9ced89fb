#pragma once

#include <kiss_fftr.h>
#include <samplerate.h>
#include <sndfile.h>

// The C libraries that decode, resample and analyse sound, reached through tables of their
// functions. On Windows the program links them and the tables hold the linked functions;
// elsewhere each is loaded on its first use, so the program starts without them (libsndfile
// alone brings the MP3, FLAC, Ogg, Vorbis and Opus codecs) and nothing of them is loaded before
// a song is decoded.
namespace sound_libraries {

// libsndfile: every song the engine plays or measures is decoded by it.
struct Sndfile {
    decltype(&sf_open_virtual) open_virtual;
    decltype(&sf_readf_float) readf_float;
    decltype(&sf_command) command;
    decltype(&sf_strerror) strerror;
    decltype(&sf_close) close;
};

// libsamplerate: songs at another rate than the one played or measured.
struct Samplerate {
    decltype(&src_new) make;
    decltype(&src_process) process;
    decltype(&src_strerror) strerror;
    decltype(&src_delete) remove;
};

// kissfft's real transform, for the visualisers' spectrum. A config it makes is one block from
// the C allocator and goes back with kiss_fftr_free (the C library's free), not through here.
struct Fft {
    decltype(&kiss_fftr_alloc) alloc;
    decltype(&kiss_fftr) fftr;
};

// Each library, loaded once on the first call from any thread. Throws engine::DecodeError, in a
// sentence naming the part and the system's reason, when it cannot be loaded; the next call
// tries again.
const Sndfile& sndfile();
const Samplerate& samplerate();
// The same, as std::runtime_error.
const Fft& fft();

}  // namespace sound_libraries
