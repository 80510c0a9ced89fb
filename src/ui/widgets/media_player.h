#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QAudioOutput;
class QMediaPlayer;
class QVideoWidget;

// The one place the program makes Qt's media players: the back end is chosen before the first
// one, and a player the user hears gets a sound output only while the system has a sound device
// (Qt's media back end crashes on its audio thread when it is asked to play sound with none).
// UI thread only.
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

// A player without any sound output, the back end chosen first: for silent frame grabs.
QMediaPlayer* make_silent(QObject* parent);

// A player that shows and plays a file to the user. At every play it attaches its sound output
// when a sound device is there and takes it away when none is, so without a device a video plays
// its picture alone and a sound-only file plays nothing to hear; it never asks the back end to
// play sound without a device.
class Player : public QObject {
    Q_OBJECT
public:
    enum class State { Stopped, Playing, Paused };
    explicit Player(QObject* parent = nullptr);

    void set_source(const QString& file);         // empty: lets go of the file
    QString source() const;                       // the local file, or empty
    void set_video_output(QVideoWidget* widget);  // null: no picture
    void play();
    // Whether the last play went without a sound output.
    bool silent() const { return silent_; }
    void pause();
    void stop();
    State state() const;
    qint64 duration() const;  // milliseconds, 0 while unknown
    qint64 position() const;
    void set_position(qint64 ms);
    // 0 to 1, linear; kept while there is no sound output and given to it when one is made.
    float volume() const { return volume_; }
    void set_volume(float v);

Q_SIGNALS:
    void ended();
    void error(const QString& message);

private:
    QMediaPlayer* player_;
    QAudioOutput* out_ = nullptr;
    float volume_ = 0.8f;
    bool silent_ = false;
};

}  // namespace media_player
