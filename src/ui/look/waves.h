#pragma once

#include <QColor>
#include <QSet>
#include <QString>
#include <QWidget>

#include <vector>

class QPainter;
class QRectF;
class QTimer;

// The animated page headers: six looks drawn by `draw`, one look in force for the whole
// program, and the header strip pages put their titles on. UI thread only.
namespace waves {

struct Style {
    QString key;
    QString label;
    QString description;
};

// The six looks in the order the Themes page shows them.
const std::vector<Style>& STYLES();
// Their keys, matched exactly (case counts).
const QSet<QString>& KEYS();
inline const QString DEFAULT = QStringLiteral("eq");

// The look in force; `set_style` takes anything but a key of KEYS as DEFAULT and repaints
// every visible header (hidden ones paint it when shown).
QString style();
void set_style(const QString& key);

// Running background jobs anywhere in the program (+1 on start, -1 on end); never below 0.
// Every header re-aims: lively while any job runs. The program's start hands this to the job
// class as its header hook.
void job(int delta);

// A design colour in the current theme with alpha a, clamped to 0..255 and truncated.
QColor c(const QString& h, double a);

// One of the three waves of the "waves" look: rest line as a share of the height, wavelength
// in px, phase speed (its sign is the direction), amplitude in px, colour and fill alpha.
struct Wave {
    double share, length, speed, amp;
    QString color;
    int alpha;
};
const std::vector<Wave>& WAVES();

// The fixed particles of "sparks" and "notes", made once from a generator seeded with 3:
// horizontal place and start along the rise as fractions, own speed, and colour or glyph.
struct Particle {
    double fx, start, sp;
    QString look;  // a design colour for sparks, one character for notes
};
const std::vector<Particle>& SPARKS();
const std::vector<Particle>& NOTES();

// Paints one frame of look `key` into `r` from the clock `phase` and liveliness `energy`
// (0.25 calm to 1.0 busy); keeps no state, so equal arguments give an equal picture. Sets the
// painter's opacity (also for a key that names no look, which paints nothing) and the pen,
// brush or font the look uses; neither saves nor clips: the caller clips to `r`.
void draw(QPainter& p, const QRectF& r, const QString& key, double phase, double energy = 0.6);

// The animated strip at the top of a page (object name "waveheader"); the page installs its
// own layout of labels on it. Its timer runs only while it is visible: every 40 ms, 33 ms
// while its page is busy or any job runs, and it idles at 500 ms while the window is
// minimised.
class WaveHeader : public QWidget {
    Q_OBJECT
public:
    explicit WaveHeader(QWidget* parent = nullptr);
    ~WaveHeader() override;

    // Livelier while its own page works.
    void busy(bool on);

    // One animation step; the timer calls it, tests may too.
    void tick();

    double phase() const { return phase_; }
    double energy() const { return energy_; }
    double target() const { return target_; }
    QTimer* timer() const { return timer_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    friend void job(int delta);
    // Aims at busy or calm (own page busy or any job running) and starts or stops the timer.
    void retarget();
    void run();

    double phase_ = 0.0;
    double energy_ = 0.25;
    double target_ = 0.25;
    bool busy_ = false;
    QTimer* timer_;
};

}  // namespace waves
