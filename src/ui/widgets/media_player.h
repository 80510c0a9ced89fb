#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace preview {
class GrabMedia;
}

// The one place the program makes Qt's media players: the back end is chosen before the first
// one, and a player the user hears gets a sound output only while the system has a sound device
// (Qt's media back end crashes on its audio thread when it is asked to play sound with none).
// Outside Windows the players live in a module of their own (velmora-media.so beside the
// program), loaded at the first one made, so Qt Multimedia and the sound and network libraries
// it brings are no part of the program's start. UI thread only.
namespace media_player {

// Picks the media framework's back end; call before anything of Qt Multimedia is made (the
// first player or video widget fixes the back end for the run). Where Qt offers GStreamer first
// (Linux), a system without GStreamer's base plugins crashes inside the player's constructor;
// the FFmpeg back end needs nothing beyond what Qt ships with, so it is chosen there unless the
// user set QT_MEDIA_BACKEND.
void choose_backend();

// Why sound cannot be played now ("no sound device was found"), or empty when it can. Every
// place that plays sound through Qt's media back end asks first.
QString sound_missing();
// For tests: from now on `sound_missing` answers `why` (empty: a device is there); nullopt
// asks the system again.
void force_sound_missing(std::optional<QString> why);

// Empty when the media module is there (always on Windows, where the players are part of the
// program); else the sentence that tells the user it is missing, "the program's media part
// (velmora-media.so) is missing or can't be loaded", so that nothing it cannot do is taken for
// a fault of the file. Loads the module when it is not loaded yet.
QString module_missing();

// A player that shows and plays a file to the user. At every play it attaches its sound output
// when a sound device is there and takes it away when none is, so without a device a video plays
// its picture alone and a sound-only file plays nothing to hear; it never asks the back end to
// play sound without a device.
class Player : public QObject {
    Q_OBJECT
public:
    enum class State { Stopped, Playing, Paused };
    using QObject::QObject;

    virtual void set_source(const QString& file) = 0;  // empty: lets go of the file
    virtual QString source() const = 0;                // the local file, or empty
    // A widget made by `make_video_widget`; null: no picture.
    virtual void set_video_output(QWidget* video) = 0;
    virtual void play() = 0;
    // Whether the last play went without a sound output.
    virtual bool silent() const = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual State state() const = 0;
    virtual qint64 duration() const = 0;  // milliseconds, 0 while unknown
    virtual qint64 position() const = 0;
    virtual void set_position(qint64 ms) = 0;
    // 0 to 1, linear; kept while there is no sound output and given to it when one is made.
    virtual float volume() const = 0;
    virtual void set_volume(float v) = 0;

Q_SIGNALS:
    void ended();
    void error(const QString& message);
};

// A new player owned by `parent`. When the media module cannot be loaded, a player that plays
// nothing and says why at every play.
Player* make_player(QObject* parent);

// A page's own media player interface (`Face`: a QObject with the states Stopped, Playing and
// Paused, the signals `ended` and `error`, and the calls below) played by a new `Player` of its
// own. The page's real player derives from it and adds what only that page asks for.
template <class Face>
class Adapter : public Face {
public:
    explicit Adapter(QObject* parent) : Face(parent), player_(make_player(this)) {
        QObject::connect(player_, &Player::ended, this, [this] { Q_EMIT this->ended(); });
        QObject::connect(player_, &Player::error, this,
                         [this](const QString& message) { Q_EMIT this->error(message); });
    }
    void set_source(const QString& file) override { player_->set_source(file); }
    void play() override { player_->play(); }
    void pause() override { player_->pause(); }
    void stop() override { player_->stop(); }
    typename Face::State state() const override {
        switch (player_->state()) {
            case Player::State::Playing:
                return Face::State::Playing;
            case Player::State::Paused:
                return Face::State::Paused;
            default:
                return Face::State::Stopped;
        }
    }
    qint64 duration() const override { return player_->duration(); }
    qint64 position() const override { return player_->position(); }
    void set_position(qint64 ms) override { player_->set_position(ms); }

protected:
    Player& player() const { return *player_; }

private:
    Player* player_;
};
// A player without any sound output, for silent frame grabs. Without the media module, one that
// reports an error once the event loop runs again.
preview::GrabMedia* make_grab(QObject* parent);
// The widget a player shows its picture in, owned by `parent`; `on_frame` hears of every
// picture that arrives (`valid` tells a real frame from an empty one) while `context` lives.
// Without the media module, an empty widget.
QWidget* make_video_widget(QWidget* parent, QObject* context,
                           std::function<void(bool valid)> on_frame);

// What the media module hands the program.
struct Module {
    QString (*sound_missing)();  // the system's own answer
    Player* (*make_player)(QObject* parent);
    preview::GrabMedia* (*make_grab)(QObject* parent);
    QWidget* (*make_video_widget)(QWidget* parent, QObject* context,
                                  std::function<void(bool valid)> on_frame);
};

}  // namespace media_player

// The media module's one entry, found by this name in the module.
extern "C" const media_player::Module* velmora_media_module();
