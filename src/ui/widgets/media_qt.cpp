// The media players on Qt Multimedia: outside Windows a module of its own (velmora-media.so),
// loaded at the first player made. It takes what it uses of ours (the sound check a test may
// force, the grab player's interface) from the program, which exports its names: it links none
// of the program's libraries, whose state must exist once.
#include <QAudioDevice>
#include <QAudioOutput>
#include <QImage>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <utility>

#include "ui/widgets/media_player.h"
#include "ui/widgets/preview.h"

namespace media_player {

namespace {

QString system_sound_missing() {
    // Both are asked: a list of outputs without a usable default counts as no device, since play()
    // attaches the default one.
    if (QMediaDevices::audioOutputs().isEmpty() || QMediaDevices::defaultAudioOutput().isNull())
        return QStringLiteral("no sound device was found");
    return {};
}

class QtPlayer : public Player {
public:
    // The QMediaPlayer is a child of this object and dies with it. Of its status changes only
    // EndOfMedia is passed on, as ended.
    explicit QtPlayer(QObject* parent) : Player(parent), player_(new QMediaPlayer(this)) {
        connect(player_, &QMediaPlayer::mediaStatusChanged, this,
                [this](QMediaPlayer::MediaStatus s) {
                    if (s == QMediaPlayer::EndOfMedia) Q_EMIT ended();
                });
        connect(player_, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString& message) { Q_EMIT error(message); });
    }

    void set_source(const QString& file) override {
        // An empty name becomes an empty QUrl, which makes QMediaPlayer drop its source and
        // release the file.
        player_->setSource(file.isEmpty() ? QUrl() : QUrl::fromLocalFile(file));
    }
    QString source() const override {
        const QUrl url = player_->source();
        return url.isValid() ? url.toLocalFile() : QString();
    }
    void set_video_output(QWidget* video) override {
        // qobject_cast gives null for null and for a widget that is not a QVideoWidget; the player
        // then has no picture output.
        player_->setVideoOutput(qobject_cast<QVideoWidget*>(video));
    }
    void play() override {
        // Asked at each play, since a device can come or go between two plays. It calls
        // sound_missing and not system_sound_missing, so an answer forced by a test holds here
        // too.
        silent_ = !sound_missing().isEmpty();
        if (silent_) {
            if (out_) {
                // Detached before it is deleted, so the player never holds a dangling output.
                player_->setAudioOutput(nullptr);
                delete out_;
                out_ = nullptr;
            }
        } else if (!out_) {
            // Made at the first play that finds a device, then reused until a play finds none.
            out_ = new QAudioOutput(QMediaDevices::defaultAudioOutput(), this);
            out_->setVolume(volume_);
            player_->setAudioOutput(out_);
        }
        player_->play();
    }
    bool silent() const override { return silent_; }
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
    float volume() const override { return volume_; }
    void set_volume(float v) override {
        // Stored even without an output, so a volume set before the first play is there when
        // play() makes one.
        volume_ = v;
        if (out_) out_->setVolume(v);
    }

private:
    QMediaPlayer* player_;
    QAudioOutput* out_ = nullptr;
    float volume_ = 0.8f;
    bool silent_ = false;
};

// No audio output is attached: the grab is silent.
class QtGrab : public preview::GrabMedia {
public:
    explicit QtGrab(QObject* parent)
        : GrabMedia(parent), player_(new QMediaPlayer(this)), sink_(new QVideoSink(this)) {
        // Frames go to a sink instead of a widget, so a grab shows nothing on screen.
        player_->setVideoSink(sink_);
        connect(player_, &QMediaPlayer::mediaStatusChanged, this,
                [this](QMediaPlayer::MediaStatus s) { Q_EMIT status(status_of(s)); });
        connect(player_, &QMediaPlayer::errorOccurred, this, [this] { Q_EMIT error(); });
        connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& f) {
            // Stored before the signal goes out, because a listener calls picture() from inside
            // its frame handler.
            last_ = f;
            Q_EMIT frame(f.isValid());
        });
    }
    void set_source(const QString& file) override { player_->setSource(QUrl::fromLocalFile(file)); }
    qint64 duration() const override { return player_->duration(); }
    qint64 position() const override { return player_->position(); }
    void set_position(qint64 ms) override { player_->setPosition(ms); }
    void play() override { player_->play(); }
    void stop() override { player_->stop(); }
    // The conversion to an image is done on request, so frames the listener skips cost none.
    QImage picture() const override { return last_.toImage(); }

private:
    // Statuses without a counterpart here, such as StalledMedia or EndOfMedia, become Other, which
    // Grabber ignores.
    static Status status_of(QMediaPlayer::MediaStatus s) {
        switch (s) {
            case QMediaPlayer::LoadingMedia:
                return Status::Loading;
            case QMediaPlayer::LoadedMedia:
                return Status::Loaded;
            case QMediaPlayer::BufferedMedia:
                return Status::Buffered;
            case QMediaPlayer::InvalidMedia:
                return Status::Invalid;
            default:
                return Status::Other;
        }
    }

    QMediaPlayer* player_;
    QVideoSink* sink_;
    QVideoFrame last_;
};

QWidget* video_widget(QWidget* parent, QObject* context, std::function<void(bool valid)> on_frame) {
    auto* video = new QVideoWidget(parent);
    // An empty function makes no connection. Otherwise `context` bounds it: Qt drops the
    // connection when that object is destroyed, so on_frame is not called after whatever it refers
    // to has gone with it.
    if (on_frame) {
        QObject::connect(
            video->videoSink(), &QVideoSink::videoFrameChanged, context,
            [on_frame = std::move(on_frame)](const QVideoFrame& f) { on_frame(f.isValid()); });
    }
    return video;
}

// The entries are matched to Module's members by position, so the two must change together. The
// lambdas name the base class as return type because they have to convert to the plain function
// pointers declared there.
const Module kModule{
    &system_sound_missing,
    [](QObject* parent) -> Player* { return new QtPlayer(parent); },
    [](QObject* parent) -> preview::GrabMedia* { return new QtGrab(parent); },
    &video_widget,
};

}  // namespace

}  // namespace media_player

// extern "C" keeps the name unmangled, so the loader can find it by its plain text. The table is a
// constant of the module, so the pointer stays good while the module is loaded.
extern "C" const media_player::Module* velmora_media_module() { return &media_player::kModule; }
