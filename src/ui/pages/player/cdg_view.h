#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

namespace cdg {
class CDG;
}

namespace player_page {

// The karaoke lyrics of an MP3+G song: the CD+G picture in time with the music, as large as
// fits with its 300 : 216 shape kept, centred on black and scaled smoothly. A click anywhere
// calls the click handler (the page swaps lyrics and analyser). UI thread only; from
// `set_cdg` on, only this view touches the decoder.
class CdgView : public QWidget {
public:
    static constexpr int kTickMs = 33;
    // The picture is drawn as it was this long before the reported position.
    static constexpr double kLead = 0.06;

    // `position` gives the playing position in seconds.
    CdgView(std::function<double()> position, std::function<void()> on_click,
            QWidget* parent = nullptr);
    ~CdgView() override;

    // A new decoder, or none: the picture is dropped (the view is black until the next tick
    // builds one) and the timer runs exactly while there is a decoder.
    void set_cdg(std::shared_ptr<cdg::CDG> decoder);
    const std::shared_ptr<cdg::CDG>& cdg() const { return cdg_; }

    // One step of the timer: nothing while hidden or without a decoder; otherwise brings the
    // decoder to the position less kLead (never below 0) and rebuilds the picture only when
    // the decoder's version moved, repainting only the part that changed.
    void tick();

    // The picture on show (300 x 216; null before the first one) and the decoder version it
    // was built from (-1: none yet).
    const QImage& image() const { return img_; }
    std::int64_t built_version() const { return ver_; }
    QTimer* timer() const { return timer_; }
    // Where the picture lands in a view of `size`.
    static QRectF target(const QSizeF& size);

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void build();

    std::function<double()> position_;
    std::function<void()> on_click_;
    std::shared_ptr<cdg::CDG> cdg_;
    std::int64_t ver_ = -1;
    QImage img_;
    QTimer* timer_;
};

}  // namespace player_page
