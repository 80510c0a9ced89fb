#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "ui/widgets/preview.h"

namespace testsupport {

// The launcher, recording what it was asked to do.
struct FakeLauncher : preview::Launcher {
    QStringList opened;
    std::vector<std::pair<QString, bool>> shown;  // (path, select)
    void open(const QString& path) override { opened << path; }
    void show_in_folder(const QString& path, bool select) override {
        shown.emplace_back(path, select);
    }
};

// A test player that plays nothing: it keeps its state for the tests to read and set.
class FakeTestMedia : public preview::TestMedia {
public:
    using TestMedia::TestMedia;
    void set_source(const QString& file) override { source_ = file; }
    QString source() const override { return source_; }
    void set_video_output(QWidget* widget) override { video = widget; }
    QString cannot_play() const override { return no_output; }
    void play() override { state_ = State::Playing; }
    void pause() override { state_ = State::Paused; }
    void stop() override { state_ = State::Stopped; }
    State state() const override { return state_; }
    qint64 duration() const override { return duration_ms; }
    qint64 position() const override { return position_ms; }
    void set_position(qint64 ms) override { sought.push_back(ms); }

    void end() { Q_EMIT ended(); }
    void fail(const QString& message) { Q_EMIT error(message); }

    QWidget* video = nullptr;
    QString no_output;  // what `cannot_play` says
    qint64 duration_ms = 0;
    qint64 position_ms = 0;
    std::vector<qint64> sought;

private:
    QString source_;
    State state_ = State::Stopped;
};

// A grab player whose statuses and frames the test sends.
class FakeGrabMedia : public preview::GrabMedia {
public:
    using GrabMedia::GrabMedia;
    void set_source(const QString& file) override { source = file; }
    qint64 duration() const override { return duration_ms; }
    qint64 position() const override { return position_ms; }
    void set_position(qint64 ms) override { sought.push_back(ms); }
    void play() override { ++plays; }
    void stop() override { ++stops; }
    QImage picture() const override { return last; }

    void send(Status s) { Q_EMIT status(s); }
    // A frame arrives as this picture; a null one stands for an empty frame.
    void send(const QImage& f) {
        last = f;
        Q_EMIT frame(!f.isNull());
    }
    void send_error() { Q_EMIT error(); }

    QString source;
    qint64 duration_ms = 0;
    qint64 position_ms = 0;
    std::vector<qint64> sought;
    int plays = 0;
    int stops = 0;
    QImage last;
};

}  // namespace testsupport
