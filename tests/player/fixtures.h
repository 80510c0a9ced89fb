#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "player/engine.h"
#include "player/output.h"

// Songs, audio files and fake devices for the player tests.
namespace playertest {

// A song of `frames` frames whose frame i is (left(i), right(i)).
inline engine::Song song(std::int64_t frames, const std::function<float(std::int64_t)>& left,
                         const std::function<float(std::int64_t)>& right = {}) {
    auto pcm = std::make_shared<engine::Pcm>();
    pcm->samples.resize(static_cast<std::size_t>(frames) * 2);
    for (std::int64_t i = 0; i < frames; ++i) {
        pcm->samples[2 * i] = left(i);
        pcm->samples[2 * i + 1] = right ? right(i) : left(i);
    }
    return pcm;
}

// Frame i holds i / 1e6 in the left channel and -i / 1e6 in the right: every frame is unique,
// so an offset or a repeat shows.
inline engine::Song ramp(std::int64_t frames) {
    return song(
        frames, [](std::int64_t i) { return static_cast<float>(i) * 1e-6f; },
        [](std::int64_t i) { return -static_cast<float>(i) * 1e-6f; });
}

inline engine::Song constant(std::int64_t frames, float value) {
    return song(frames, [value](std::int64_t) { return value; });
}

inline engine::Song sine(std::int64_t frames, double hz, double amplitude = 0.5) {
    return song(frames, [=](std::int64_t i) {
        return static_cast<float>(amplitude *
                                  std::sin(2.0 * std::numbers::pi * hz * i / engine::RATE));
    });
}

// Waits up to two seconds for `done`.
inline bool wait_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Gives the callbacks time to run (they run on the engine's notifier thread).
inline void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

// A device that records what happens to it; the test pulls through it by hand.
class RecordingDevice : public output::Device {
public:
    struct Log {
        int opened = 0;
        int closed = 0;
    };
    class Stream : public output::Stream {
    public:
        explicit Stream(std::shared_ptr<Log> log) : log_(std::move(log)) {}
        void close() override { ++log_->closed; }

    private:
        std::shared_ptr<Log> log_;
    };

    std::unique_ptr<output::Stream> open(output::Pull pull) override {
        if (!fail_with.empty()) throw std::runtime_error(fail_with);
        ++log->opened;
        pull_ = std::move(pull);
        return std::make_unique<Stream>(log);
    }
    // One request of the device's thread.
    std::vector<float> pull(std::int64_t frames) {
        std::vector<float> out(static_cast<std::size_t>(frames) * 2, 7.0f);
        pull_(out.data(), frames);
        return out;
    }
    void pull_into(float* out, std::int64_t frames) { pull_(out, frames); }

    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::string fail_with;

private:
    output::Pull pull_;
};

// Counts the engine's callbacks.
struct Calls {
    std::atomic<int> ended{0}, faded{0}, switched{0};
    // The order in which they came, as letters: "e", "f", "s".
    std::mutex mutex;
    std::string order;

    void attach(engine::Engine& e) {
        e.set_on_end([this] { note(ended, 'e'); });
        e.set_on_faded([this] { note(faded, 'f'); });
        e.set_on_switched([this] { note(switched, 's'); });
    }
    std::string seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }

private:
    void note(std::atomic<int>& n, char c) {
        std::lock_guard<std::mutex> lock(mutex);
        order += c;
        ++n;
    }
};

// Writes `frames` of `channels`-channel audio, sample value f(frame, channel), in `format`.
inline bool write_audio(const QString& path, int format, int rate, int channels,
                        std::int64_t frames, const std::function<float(std::int64_t, int)>& f) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    std::vector<float> buf(static_cast<std::size_t>(frames) * channels);
    for (std::int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) buf[i * channels + c] = f(i, c);
    }
    const bool ok = sf_writef_float(file, buf.data(), frames) == frames;
    sf_close(file);
    return ok;
}

inline bool write_tone(const QString& path, int format, int rate, int channels, double seconds,
                       double hz = 440.0) {
    return write_audio(
        path, format, rate, channels, static_cast<std::int64_t>(seconds * rate),
        [=](std::int64_t i, int) {
            return static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * i / rate));
        });
}

// An MP3 made by ffmpeg; false when ffmpeg is not there or fails.
inline bool write_mp3(const QString& path, double seconds, int rate = 44100, int channels = 2) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) return false;
    QProcess p;
    p.start(ffmpeg,
            {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-ar"),
             QString::number(rate), QStringLiteral("-ac"), QString::number(channels), path});
    return p.waitForFinished(30000) && p.exitCode() == 0 && QFile::exists(path);
}

inline QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace playertest
