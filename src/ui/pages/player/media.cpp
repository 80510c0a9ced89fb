#include "ui/pages/player/media.h"

#include <QWidget>

#include "ui/widgets/media_player.h"

namespace player {

namespace {

// The real media player: the shared player, which plays without a sound output when the
// system has no sound device.
class QtMedia : public media_player::Adapter<Media> {
public:
    using Adapter::Adapter;
    float volume() const override { return player().volume(); }
    void set_volume(float v) override { player().set_volume(v); }
    QString missing() const override { return media_player::module_missing(); }
    QWidget* video_widget(QWidget* parent) override {
        if (!video_) {
            video_ = media_player::make_video_widget(parent, this,
                                                     [this](bool valid) { Q_EMIT frame(valid); });
            player().set_video_output(video_);
        }
        return video_;
    }

private:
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
