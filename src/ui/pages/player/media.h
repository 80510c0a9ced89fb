#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

// The media player the Player page uses for videos and for sound its own engine does not play,
// behind an interface so tests put a recording double in its place. UI thread only.
namespace player {

class Media : public QObject {
    Q_OBJECT
public:
    enum class State { Stopped, Playing, Paused };
    using QObject::QObject;

    virtual void set_source(const QString& file) = 0;  // empty: lets go of the file
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual State state() const = 0;
    virtual qint64 duration() const = 0;  // milliseconds, 0 while unknown
    virtual qint64 position() const = 0;
    virtual void set_position(qint64 ms) = 0;
    virtual float volume() const = 0;  // 0 to 1, linear
    virtual void set_volume(float v) = 0;
    // The widget that shows the picture; made once, owned by the caller's widget tree.
    virtual QWidget* video_widget(QWidget* parent) = 0;
    // Why this player can play nothing at all (the program's media part is missing), as a
    // sentence for the user; empty when it can play.
    virtual QString missing() const { return {}; }

Q_SIGNALS:
    void ended();
    void error(const QString& message);
    // A picture arrived; `valid` tells a real frame from an empty one.
    void frame(bool valid);
};

// A new media player with `parent` as its owner: the real one unless a test installed a factory.
Media* make_media(QObject* parent);
void set_media_factory(std::function<Media*(QObject* parent)> factory);  // null: the real one

}  // namespace player
