/*
 * Builds three tables of C function pointers, for decoding, resampling and the Fourier transform,
 * and hands out references that stay valid until the program's statics are destroyed. Each
 * accessor fills its own table on the first call, so a library that fails to load does not affect
 * the other two. Outside Windows a loader's error is reworded into a full sentence on its way to
 * the caller.
 */
#include "player/sound_libraries.h"

#include <stdexcept>
#include <string>

#include "player/engine.h"

#ifndef _WIN32
#include "platform/library.h"
#endif

namespace sound_libraries {
namespace {

#ifdef _WIN32
Sndfile load_sndfile() {
    // These tables are filled by position: a reordered field in the header needs the same change
    // here.
    return {&sf_open_virtual, &sf_readf_float, &sf_command, &sf_strerror, &sf_close};
}
Samplerate load_samplerate() { return {&src_new, &src_process, &src_strerror, &src_delete}; }
Fft load_fft() { return {&kiss_fftr_alloc, &kiss_fftr}; }
#else
constexpr const char* kSndfileFile = "libsndfile.so.1";
constexpr const char* kSamplerateFile = "libsamplerate.so.0";
constexpr const char* kFftFile = "libkissfft-float.so.131";

// The sentence a caller shows when `what` cannot be loaded, with the loader's reason.
std::string not_loaded(const char* what, const std::runtime_error& e) {
    // With "audio decoder" and a reason of "no such file" this gives: The audio decoder could not
    // be loaded (no such file).
    return std::string("The ") + what + " could not be loaded (" + e.what() + ").";
}

Sndfile load_sndfile() {
    try {
        const platform::Library lib(kSndfileFile);
        Sndfile s{};
        // Each field's declared type is applied to whatever the name finds, so name and field must
        // belong to the same function; the compiler cannot check the pair. The table is returned
        // only when every lookup has succeeded.
        s.open_virtual = lib.function<decltype(s.open_virtual)>("sf_open_virtual");
        s.readf_float = lib.function<decltype(s.readf_float)>("sf_readf_float");
        s.command = lib.function<decltype(s.command)>("sf_command");
        s.strerror = lib.function<decltype(s.strerror)>("sf_strerror");
        s.close = lib.function<decltype(s.close)>("sf_close");
        return s;
    } catch (const std::runtime_error& e) {
        throw engine::DecodeError(not_loaded("audio decoder", e));
    }
}

Samplerate load_samplerate() {
    try {
        const platform::Library lib(kSamplerateFile);
        Samplerate s{};
        s.make = lib.function<decltype(s.make)>("src_new");
        s.process = lib.function<decltype(s.process)>("src_process");
        s.strerror = lib.function<decltype(s.strerror)>("src_strerror");
        s.remove = lib.function<decltype(s.remove)>("src_delete");
        return s;
    } catch (const std::runtime_error& e) {
        throw engine::DecodeError(not_loaded("audio resampler", e));
    }
}

Fft load_fft() {
    try {
        const platform::Library lib(kFftFile);
        Fft f{};
        f.alloc = lib.function<decltype(f.alloc)>("kiss_fftr_alloc");
        f.fftr = lib.function<decltype(f.fftr)>("kiss_fftr");
        return f;
    } catch (const std::runtime_error& e) {
        // Stays a plain runtime_error, unlike the two above, so a handler for DecodeError alone
        // does not catch it.
        throw std::runtime_error(not_loaded("spectrum analyser", e));
    }
}
#endif

}  // namespace

// A function-local static is made once even when several decoding threads come at once; one
// whose making threw is tried again by the next call.
const Sndfile& sndfile() {
    static const Sndfile table = load_sndfile();
    return table;
}

const Samplerate& samplerate() {
    static const Samplerate table = load_samplerate();
    return table;
}

const Fft& fft() {
    static const Fft table = load_fft();
    return table;
}

}  // namespace sound_libraries
