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

namespace output {
namespace {

constexpr int kRate = 44100;
constexpr double kLatency = 0.060;  // seconds of sound the device holds

// A thread that pulls at the pace of a sound card and drops what it gets.
class NullStream : public Stream {
public:
    NullStream(Pull pull, std::int64_t frames, int period_ms)
        : pull_(std::move(pull)), buffer_(static_cast<std::size_t>(frames) * 2) {
        thread_ = std::thread([this, frames, period_ms] {
            auto next = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stop_) {
                lock.unlock();
                pull_(buffer_.data(), frames);
                lock.lock();
                next += std::chrono::milliseconds(period_ms);
                wake_.wait_until(lock, next, [this] { return stop_; });
            }
        });
    }
    ~NullStream() override { close(); }

    void close() override {
        {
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

std::string pa_text(PaError err) { return Pa_GetErrorText(err); }

// One PortAudio stream; PortAudio is initialised for as long as the stream lives.
class PaStreamHolder : public Stream {
public:
    explicit PaStreamHolder(Pull pull) : pull_(std::move(pull)) {}
    ~PaStreamHolder() override { close(); }

    void start(PaDeviceIndex device) {
        PaStreamParameters params{};
        params.device = device;
        params.channelCount = 2;
        params.sampleFormat = paFloat32;
        params.suggestedLatency = kLatency;
        params.hostApiSpecificStreamInfo = nullptr;
        PaError err = Pa_OpenStream(&stream_, nullptr, &params, kRate, paFramesPerBufferUnspecified,
                                    paNoFlag, &callback, this);
        if (err != paNoError) {
            stream_ = nullptr;
            throw std::runtime_error(pa_text(err));
        }
        err = Pa_StartStream(stream_);
        if (err != paNoError) {
            Pa_CloseStream(stream_);
            stream_ = nullptr;
            throw std::runtime_error(pa_text(err));
        }
    }

    void close() override {
        if (stream_ == nullptr) return;
        Pa_StopStream(stream_);
        Pa_CloseStream(stream_);
        stream_ = nullptr;
    }

private:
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
    PaError status = Pa_Initialize();
    ~PaLibrary() {
        if (status == paNoError) Pa_Terminate();
    }
};

class SystemDevice : public Device {
public:
    std::unique_ptr<Stream> open(Pull pull) override {
        if (!library_) library_ = std::make_unique<PaLibrary>();
        if (library_->status != paNoError) {
            const std::string text = pa_text(library_->status);
            library_.reset();
            throw std::runtime_error(text);
        }
        const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
        if (device == paNoDevice) return open_null(std::move(pull));
        auto stream = std::make_unique<PaStreamHolder>(std::move(pull));
        stream->start(device);
        return stream;
    }

private:
    std::unique_ptr<PaLibrary> library_;
};

}  // namespace

std::shared_ptr<Device> system_device() { return std::make_shared<SystemDevice>(); }

std::unique_ptr<Stream> open_null(Pull pull, std::int64_t frames, int period_ms) {
    return std::make_unique<NullStream>(std::move(pull), frames, period_ms);
}

}  // namespace output
