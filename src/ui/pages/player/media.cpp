#include "ui/pages/player/media.h"

#include <QWidget>

#include "ui/widgets/media_player.h"

namespace player {

namespace {

// The real media player: the shared player, which plays without a sound output when the
// system has no sound device.
class QtMedia : public Media {
public:
    explicit QtMedia(QObject* parent) : Media(parent), player_(media_player::make_player(this)) {
        connect(player_, &media_player::Player::ended, this, [this] { Q_EMIT ended(); });
        connect(player_, &media_player::Player::error, this,
                [this](const QString& message) { Q_EMIT error(message); });
    }
    void set_source(const QString& file) override { player_->set_source(file); }
    void play() override { player_->play(); }
    void pause() override { player_->pause(); }
    void stop() override { player_->stop(); }
    State state() const override {
        switch (player_->state()) {
            case media_player::Player::State::Playing:
                return State::Playing;
            case media_player::Player::State::Paused:
                return State::Paused;
            default:
                return State::Stopped;
        }
    }
    qint64 duration() const override { return player_->duration(); }
    qint64 position() const override { return player_->position(); }
    void set_position(qint64 ms) override { player_->set_position(ms); }
    float volume() const override { return player_->volume(); }
    void set_volume(float v) override { player_->set_volume(v); }
    QString missing() const override { return media_player::module_missing(); }
    QWidget* video_widget(QWidget* parent) override {
        if (!video_) {
            video_ = media_player::make_video_widget(parent, this,
                                                     [this](bool valid) { Q_EMIT frame(valid); });
            player_->set_video_output(video_);
        }
        return video_;
    }

private:
    media_player::Player* player_;
    QWidget* video_ = nullptr;
};

std::function<Media*(QObject*)>& factory() {
    static std::function<Media*(QObject*)> f;
    return f;
}

}  // namespace

Media* make_media(QObject* parent) { return factory() ? factory()(parent) : new QtMedia(parent); }

void set_media_factory(std::function<Media*(QObject* parent)> f) { factory() = std::move(f); }

}  // namespace player
