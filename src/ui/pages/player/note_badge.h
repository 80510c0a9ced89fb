#pragma once

#include <QWidget>

class QVariantAnimation;

namespace player_page {

// The playing note on the sidebar's Player button: a "♪" in the accent colour with a soft halo
// that breathes in and out (1.2 s each way) while music plays. It lies over the right end of
// the button, lets every click through to it and paints nothing else. UI thread only.
class NoteBadge : public QWidget {
public:
    static constexpr int kBreathMs = 1200;

    // Made hidden, as a child of `button`.
    explicit NoteBadge(QWidget* button);

    // On: placed over the button's right end (as high as the button, 1.3 times as wide, 4 px
    // short of its right edge), shown, raised and breathing; a breath under way goes on
    // undisturbed. Off: hidden at once, the breath stopped where it was.
    void set_on(bool on);

    // Where the breath is: 0 dim and small, 1 bright and large.
    double v() const { return v_; }
    QVariantAnimation* animation() const { return anim_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void turn();

    QWidget* btn_;
    double v_ = 0.0;
    QVariantAnimation* anim_;
};

}  // namespace player_page
