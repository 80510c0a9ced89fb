#include "ui/pages/player/media.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include "ui/widgets/preview.h"

namespace player {

namespace {

class QtMedia : public Media {
public:
    explicit QtMedia(QObject* parent)
        : Media(parent),
          player_((preview::choose_media_backend(), new QMediaPlayer(this))),
          out_(new QAudioOutput(this)) {
        player_->setAudioOutput(out_);
        connect(player_, &QMediaPlayer::mediaStatusChanged, this,
                [this](QMediaPlayer::MediaStatus s) {
                    if (s == QMediaPlayer::EndOfMedia) Q_EMIT ended();
                });
        connect(player_, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString& message) { Q_EMIT error(message); });
    }
    void set_source(const QString& file) override {
        player_->setSource(file.isEmpty() ? QUrl() : QUrl::fromLocalFile(file));
    }
    void play() override { player_->play(); }
    void pause() override { player_->pause(); }
    void stop() override { player_->stop(); }
    State state() const override {
        switch (player_->playbackState()) {
            case QMediaPlayer::PlayingState:
                return State::Playing;
            case QMediaPlayer::PausedState:
                return State::Paused;
            default:
                return State::Stopped;
        }
    }
    qint64 duration() const override { return player_->duration(); }
    qint64 position() const override { return player_->position(); }
    void set_position(qint64 ms) override { player_->setPosition(ms); }
    float volume() const override { return out_->volume(); }
    void set_volume(float v) override { out_->setVolume(v); }
    QWidget* video_widget(QWidget* parent) override {
        if (!video_) {
            video_ = new QVideoWidget(parent);
            player_->setVideoOutput(video_);
            connect(video_->videoSink(), &QVideoSink::videoFrameChanged, this,
                    [this](const QVideoFrame& f) { Q_EMIT frame(f.isValid()); });
        }
        return video_;
    }

private:
    QMediaPlayer* player_;
    QAudioOutput* out_;
    QVideoWidget* video_ = nullptr;
};

std::function<Media*(QObject*)>& factory() {
    static std::function<Media*(QObject*)> f;
    return f;
}

}  // namespace

Media* make_media(QObject* parent) { return factory() ? factory()(parent) : new QtMedia(parent); }

void set_media_factory(std::function<Media*(QObject* parent)> f) { factory() = std::move(f); }

}  // namespace player
