#include "ui/widgets/media_player.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoWidget>

namespace media_player {

namespace {

std::optional<QString> g_forced;  // a test's answer of sound_missing

}  // namespace

void choose_backend() {
#ifdef Q_OS_LINUX
    static const bool chosen = [] {
        if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        return true;
    }();
    static_cast<void>(chosen);
#endif
}

QString sound_missing() {
    if (g_forced) return *g_forced;
    if (QMediaDevices::audioOutputs().isEmpty() || QMediaDevices::defaultAudioOutput().isNull())
        return QStringLiteral("no sound device was found");
    return {};
}

void force_sound_missing(std::optional<QString> why) { g_forced = std::move(why); }

QMediaPlayer* make_silent(QObject* parent) {
    choose_backend();
    return new QMediaPlayer(parent);
}

Player::Player(QObject* parent) : QObject(parent), player_(make_silent(this)) {
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
        if (s == QMediaPlayer::EndOfMedia) Q_EMIT ended();
    });
    connect(player_, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& message) { Q_EMIT error(message); });
}

void Player::set_source(const QString& file) {
    player_->setSource(file.isEmpty() ? QUrl() : QUrl::fromLocalFile(file));
}

QString Player::source() const {
    const QUrl url = player_->source();
    return url.isValid() ? url.toLocalFile() : QString();
}

void Player::set_video_output(QVideoWidget* widget) { player_->setVideoOutput(widget); }

void Player::play() {
    silent_ = !sound_missing().isEmpty();
    if (silent_) {
        if (out_) {
            player_->setAudioOutput(nullptr);
            delete out_;
            out_ = nullptr;
        }
    } else if (!out_) {
        out_ = new QAudioOutput(QMediaDevices::defaultAudioOutput(), this);
        out_->setVolume(volume_);
        player_->setAudioOutput(out_);
    }
    player_->play();
}

void Player::pause() { player_->pause(); }
void Player::stop() { player_->stop(); }

Player::State Player::state() const {
    switch (player_->playbackState()) {
        case QMediaPlayer::PlayingState:
            return State::Playing;
        case QMediaPlayer::PausedState:
            return State::Paused;
        default:
            return State::Stopped;
    }
}

qint64 Player::duration() const { return player_->duration(); }
qint64 Player::position() const { return player_->position(); }
void Player::set_position(qint64 ms) { player_->setPosition(ms); }

void Player::set_volume(float v) {
    volume_ = v;
    if (out_) out_->setVolume(v);
}

}  // namespace media_player
