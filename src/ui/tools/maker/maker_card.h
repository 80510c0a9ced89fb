#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPaintEvent;
class QProgressBar;
class QTimer;

// The card of one video being made on the Make-karaoke page: a painted gold record at its left,
// then the job's title, a progress bar in thousandths, a status line and a row of buttons. UI
// thread only.
namespace maker_card {

// One animation step of the record from angle `a` (radians): spinning it turns 0.045 a tick,
// kept in [0, 2π); otherwise it eases 0.08 a tick back toward its nearest square-on front
// position, landing on it rather than stepping past it. `resting` once it needs no more steps.
struct Step {
    double a = 0.0;
    bool resting = false;
};
Step step(double a, bool spin);

// The record: a gold disc in 3D turning on its upright axis, seen slightly from above, with a
// green tick badge once the video is made. Its 16 ms timer runs while the disc spins or eases
// back, and stops once the disc rests, so a finished card costs nothing until it spins again.
class Disc3D : public QWidget {
    Q_OBJECT
public:
    explicit Disc3D(int size = 96, QWidget* parent = nullptr);

    double angle() const { return a_; }
    void set_angle(double a);
    bool spin() const { return spin_; }
    // Turning again resumes from the current angle; off eases back to the front face.
    void set_spin(bool on);
    bool done() const { return done_; }
    void set_done(bool on);
    // Whether the animation timer runs.
    bool ticking() const;
    // One animation step and a repaint.
    void tick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double a_ = 0.0;
    bool spin_ = true;
    bool done_ = false;
    QTimer* timer_;
};

class JobCard : public QFrame {
    Q_OBJECT
public:
    explicit JobCard(const QString& title, QWidget* parent = nullptr);

    Disc3D* disc() const { return disc_; }
    QLabel* title() const { return title_; }
    QProgressBar* bar() const { return bar_; }
    QLabel* text() const { return text_; }
    QHBoxLayout* actions() const { return actions_; }

private:
    Disc3D* disc_;
    QLabel* title_;
    QProgressBar* bar_;
    QLabel* text_;
    QHBoxLayout* actions_;
};

}  // namespace maker_card
