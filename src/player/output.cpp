/*
 * Plays sound by calling the engine's pull function from a thread of its own, through PortAudio
 * or, when there is no output device, through a timed thread that discards the samples. The device
 * initialises PortAudio at its first open and keeps it up for later ones, while each stream owns
 * its pull function and ends its thread's calls in close. PortAudio is reached through one table
 * of function pointers shared by everything here.
 */
#include "player/output.h"

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "platform/library.h"
#endif

namespace output {
namespace {

constexpr int kRate = 44100;
// At 44,100 frames a second this is 2646 frames, the same amount the null stream pulls per period
// by default.
constexpr double kLatency = 0.060;  // seconds of sound the device holds

// A thread that pulls at the pace of a sound card and drops what it gets.
class NullStream : public Stream {
public:
    // The buffer holds two floats per frame, so 2646 frames need 5292. The thread starts in the
    // body, after every member it uses has been initialised.
    NullStream(Pull pull, std::int64_t frames, int period_ms)
        : pull_(std::move(pull)), buffer_(static_cast<std::size_t>(frames) * 2) {
        thread_ = std::thread([this, frames, period_ms] {
            auto next = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stop_) {
                // The lock is released during the pull so that close can set the flag meanwhile;
                // it must be held again for the wait and the loop's test.
                lock.unlock();
                pull_(buffer_.data(), frames);
                lock.lock();
                // The deadline moves on from the previous one, not from the current time, so the
                // time a pull takes adds no drift. With 60 ms periods, a pull of 20 ms is followed
                // by a wait of about 40 ms; after one of 100 ms the wait returns at once and the
                // thread catches up.
                next += std::chrono::milliseconds(period_ms);
                wake_.wait_until(lock, next, [this] { return stop_; });
            }
        });
    }
    ~NullStream() override { close(); }

    // Once this returns no further pull happens, because the thread has been joined. A second
    // call, such as the destructor's, finds nothing to join. It must not be called from inside the
    // pull, since a thread cannot join itself.
    void close() override {
        {
            // Setting the flag under the mutex keeps the wake-up from falling between the thread's
            // test of the flag and its sleep.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    Pull pull_;
    std::vector<float> buffer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// The PortAudio functions this file calls. On Windows the program links PortAudio and the table
// holds the linked functions; elsewhere PortAudio (and the sound systems it brings) is loaded
// when the first stream opens, so the program starts without it.
struct PortAudio {
    decltype(&Pa_Initialize) initialize;
    decltype(&Pa_Terminate) terminate;
    decltype(&Pa_GetErrorText) error_text;
    decltype(&Pa_GetDefaultOutputDevice) default_output_device;
    decltype(&Pa_OpenStream) open_stream;
    decltype(&Pa_StartStream) start_stream;
    decltype(&Pa_StopStream) stop_stream;
    decltype(&Pa_CloseStream) close_stream;
};

#ifdef _WIN32
PortAudio load_portaudio() {
    // Filled by position, so the order must match the fields of the struct.
    return {&Pa_Initialize, &Pa_Terminate,   &Pa_GetErrorText, &Pa_GetDefaultOutputDevice,
            &Pa_OpenStream, &Pa_StartStream, &Pa_StopStream,   &Pa_CloseStream};
}
#else
constexpr const char* kPortAudioFile = "libportaudio.so.2";

PortAudio load_portaudio() {
    try {
        const platform::Library lib(kPortAudioFile);
        PortAudio p{};
        // The name is only text to the compiler: it must be the function whose type the field was
        // declared with.
        p.initialize = lib.function<decltype(p.initialize)>("Pa_Initialize");
        p.terminate = lib.function<decltype(p.terminate)>("Pa_Terminate");
        p.error_text = lib.function<decltype(p.error_text)>("Pa_GetErrorText");
        p.default_output_device =
            lib.function<decltype(p.default_output_device)>("Pa_GetDefaultOutputDevice");
        p.open_stream = lib.function<decltype(p.open_stream)>("Pa_OpenStream");
        p.start_stream = lib.function<decltype(p.start_stream)>("Pa_StartStream");
        p.stop_stream = lib.function<decltype(p.stop_stream)>("Pa_StopStream");
        p.close_stream = lib.function<decltype(p.close_stream)>("Pa_CloseStream");
        return p;
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("The sound library could not be loaded (") + e.what() +
                                 ").");
    }
}
#endif

// PortAudio, loaded on first use. Throws std::runtime_error when it cannot be loaded; the next
// call tries again.
const PortAudio& pa() {
    static const PortAudio table = load_portaudio();
    return table;
}

std::string pa_text(PaError err) { return pa().error_text(err); }

// One PortAudio stream; PortAudio is initialised for as long as the stream lives.
class PaStreamHolder : public Stream {
public:
    explicit PaStreamHolder(Pull pull) : pull_(std::move(pull)) {}
    ~PaStreamHolder() override { close(); }

    // Opens an output-only stream and starts it. PortAudio keeps the `this` pointer for the
    // callback, so the holder must stay at one address while the stream is open.
    void start(PaDeviceIndex device) {
        PaStreamParameters params{};
        params.device = device;
        params.channelCount = 2;
        params.sampleFormat = paFloat32;
        params.suggestedLatency = kLatency;
        params.hostApiSpecificStreamInfo = nullptr;
        PaError err = pa().open_stream(&stream_, nullptr, &params, kRate,
                                       paFramesPerBufferUnspecified, paNoFlag, &callback, this);
        if (err != paNoError) {
            stream_ = nullptr;
            throw std::runtime_error(pa_text(err));
        }
        err = pa().start_stream(stream_);
        if (err != paNoError) {
            // The stream is open here though it never started, so it is closed before the error is
            // thrown.
            pa().close_stream(stream_);
            stream_ = nullptr;
            throw std::runtime_error(pa_text(err));
        }
    }

    void close() override {
        // Null when the stream was never opened, failed to start or is already closed, which lets
        // the destructor call this again.
        if (stream_ == nullptr) return;
        // Pa_StopStream waits for the buffers already queued to play, so this can block briefly.
        pa().stop_stream(stream_);
        pa().close_stream(stream_);
        stream_ = nullptr;
    }

private:
    // Runs on PortAudio's thread, where an exception must not pass through the C library. The
    // frame count is PortAudio's choice and can differ from call to call.
    static int callback(const void*, void* out, unsigned long frames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
        static_cast<PaStreamHolder*>(self)->pull_(static_cast<float*>(out),
                                                  static_cast<std::int64_t>(frames));
        return paContinue;
    }

    Pull pull_;
    PaStream* stream_ = nullptr;
};

// Keeps PortAudio initialised for as long as a stream (or the device object) needs it.
struct PaLibrary {
    PaError status = pa().initialize();
    ~PaLibrary() {
        // Pa_Terminate must be matched with a successful Pa_Initialize only.
        if (status == paNoError) pa().terminate();
    }
};

class SystemDevice : public Device {
public:
    std::unique_ptr<Stream> open(Pull pull) override {
        if (!library_) library_ = std::make_unique<PaLibrary>();
        if (library_->status != paNoError) {
            // The text is fetched before the reset destroys the status. Dropping the failed
            // library object makes the next open initialise again.
            const std::string text = pa_text(library_->status);
            library_.reset();
            throw std::runtime_error(text);
        }
        const PaDeviceIndex device = pa().default_output_device();
        if (device == paNoDevice) return open_null(std::move(pull));
        auto stream = std::make_unique<PaStreamHolder>(std::move(pull));
        stream->start(device);
        return stream;
    }

private:
    // Streams hold no share in this, so they must be closed before the device is destroyed.
    std::unique_ptr<PaLibrary> library_;
};

}  // namespace

std::shared_ptr<Device> system_device() { return std::make_shared<SystemDevice>(); }

std::unique_ptr<Stream> open_null(Pull pull, std::int64_t frames, int period_ms) {
    return std::make_unique<NullStream>(std::move(pull), frames, period_ms);
}

}  // namespace output
