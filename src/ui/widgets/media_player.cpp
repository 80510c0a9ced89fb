#include "ui/widgets/media_player.h"

#include <QWidget>

#include <stdexcept>
#include <utility>

#include "core/base/modules.h"
#include "ui/widgets/preview.h"

namespace media_player {

namespace {

std::optional<QString> g_forced;  // a test's answer of sound_missing

// What stands in for the players when the media module cannot be loaded: nothing plays, and
// every play says why.
QString g_why_unloaded;

class Unloaded : public Player {
public:
    using Player::Player;
    void set_source(const QString& file) override { source_ = file; }
    QString source() const override { return source_; }
    void set_video_output(QWidget*) override {}
    void play() override { Q_EMIT error(g_why_unloaded); }
    bool silent() const override { return true; }
    void pause() override {}
    void stop() override {}
    State state() const override { return State::Stopped; }
    qint64 duration() const override { return 0; }
    qint64 position() const override { return 0; }
    void set_position(qint64) override {}
    float volume() const override { return volume_; }
    // Kept only so that volume() answers what was last set.
    void set_volume(float v) override { volume_ = v; }

private:
    QString source_;
    float volume_ = 0.8f;
};

// A grab that fails as soon as the event loop runs again: its caller connects to it only after
// making it.
class UnloadedGrab : public preview::GrabMedia {
public:
    using GrabMedia::GrabMedia;
    void set_source(const QString&) override {
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT error(); }, Qt::QueuedConnection);
    }
    qint64 duration() const override { return 0; }
    qint64 position() const override { return 0; }
    void set_position(qint64) override {}
    void play() override {}
    void stop() override {}
    QImage picture() const override { return {}; }
};

const Module* load() {
#ifndef _WIN32
    // A runtime_error from the loader becomes a null table and a stored reason, so a failed load
    // costs the media features and not the whole program.
    try {
        return modules::table<Module>(QStringLiteral("velmora-media.so"),
#ifdef VELMORA_MEDIA_MODULE_DIR
                                      QStringLiteral(VELMORA_MEDIA_MODULE_DIR),
#else
                                      QString(),
#endif
                                      "velmora_media_module");
    } catch (const std::runtime_error& e) {
        // Written before null is returned, because callers read it as soon as module() has failed.
        g_why_unloaded = QStringLiteral("the media player could not be loaded (%1)")
                             .arg(QString::fromLocal8Bit(e.what()));
        return nullptr;
    }
#else
    return velmora_media_module();
#endif
}

// The module, loaded at the first call; null when it cannot be, and tried again at the next.
const Module* module() {
    static const Module* loaded = nullptr;
    if (!loaded) {
        // Comes before load: Qt reads QT_MEDIA_BACKEND when its multimedia part starts up, and a
        // later change would have no effect.
        choose_backend();
        loaded = load();
    }
    return loaded;
}

}  // namespace

void choose_backend() {
#ifdef Q_OS_LINUX
    // The static's initialiser runs once, so later calls leave the environment alone.
    static const bool chosen = [] {
        if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        return true;
    }();
    static_cast<void>(chosen);
#endif
}

QString sound_missing() {
    // A forced answer returns before module() is reached, so a test that sets one needs no media
    // module for this call.
    if (g_forced) return *g_forced;
    const Module* m = module();
    return m ? m->sound_missing() : g_why_unloaded;
}

void force_sound_missing(std::optional<QString> why) { g_forced = std::move(why); }

QString module_missing() {
    if (module()) return {};
    return QStringLiteral(
        "the program's media part (velmora-media.so) is missing or can't be "
        "loaded");
}

Player* make_player(QObject* parent) {
    const Module* m = module();
    return m ? m->make_player(parent) : new Unloaded(parent);
}

preview::GrabMedia* make_grab(QObject* parent) {
    const Module* m = module();
    return m ? m->make_grab(parent) : new UnloadedGrab(parent);
}

QWidget* make_video_widget(QWidget* parent, QObject* context,
                           std::function<void(bool valid)> on_frame) {
    const Module* m = module();
    // The plain widget never calls on_frame, so a caller must not wait for it.
    return m ? m->make_video_widget(parent, context, std::move(on_frame)) : new QWidget(parent);
}

}  // namespace media_player
