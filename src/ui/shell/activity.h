#pragma once

#include <QFrame>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QHBoxLayout;
class QTimer;

// The progress and result panel every tool page embeds: a busy look while its job runs (title,
// bar, current item, time left, Stop), then the job's result with follow-up buttons and OK. Until
// OK is pressed, presses on the page's other widgets are held back and the panel flashes. UI
// thread only.
namespace activity {

// Builds the bar text for `n` of `total`.
using Label = std::function<QString(qint64 n, qint64 total)>;
using Action = std::pair<QString, std::function<void()>>;
// Seconds on a clock that never goes backwards.
using Clock = std::function<double()>;

class Activity : public QFrame {
    Q_OBJECT
public:
    explicit Activity(QWidget* parent = nullptr);
    ~Activity() override;

    // Shows the busy look; `on_stop` (when given) shows the Stop button, `note` is the first
    // detail line ("Starting…" when empty), `label` makes the bar text.
    void begin(const QString& title, qint64 total, std::function<void()> on_stop = {},
               const QString& note = {}, Label label = {});
    // Moves the bar and shows the current item with the time left. Only after a `begin`.
    void step(qint64 n, qint64 total, const QString& current = {});
    // Shows the result until OK; one button per action before the panel's own OK.
    void finish(const QString& message, const QString& detail = {},
                std::vector<Action> actions = {}, bool ok = true);

    // True while the panel is visible and its timer runs (from `begin` to `finish`). A page
    // that is not on screen counts as not busy: guard jobs with `running()` instead.
    bool busy() const;
    // True from `begin` to `finish`, whatever the panel's visibility: the guard jobs use.
    bool running() const { return running_; }
    // Dismisses a shown result: stops holding presses, hides the panel, emits `closed`.
    void close_result();
    // Flashes the panel three times and points the user at OK; ignored while a flash runs.
    void nudge();

    // The clock `step` measures elapsed time with; tests install their own before `begin`.
    void set_clock(Clock clock);

    // The parts tests look at.
    QLabel* icon() const { return icon_; }
    QLabel* title() const { return title_; }
    QLabel* detail() const { return detail_; }
    QProgressBar* bar() const { return bar_; }
    QPushButton* stop_button() const { return stop_btn_; }
    QPushButton* ok_button() const { return ok_; }
    QHBoxLayout* actions() const { return actions_; }
    QTimer* timer() const { return timer_; }

    // The click guard, installed on the application while a result shows: swallows a press on
    // a disabled control of the panel's page outside the panel and nudges instead.
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void closed();

private:
    void tick();
    void stop();
    void restyle();
    void clear_actions();
    void flip();

    QLabel* icon_;
    QLabel* title_;
    QPushButton* stop_btn_;
    QProgressBar* bar_;
    QLabel* detail_;
    QHBoxLayout* actions_;
    QTimer* timer_;
    QPushButton* ok_ = nullptr;

    Clock clock_;
    std::function<void()> on_stop_;
    Label label_;
    QString job_title_;
    double t0_ = 0;
    qint64 total_ = 1;
    qint64 n_ = 0;
    int spin_ = 0;
    int flashing_ = 0;
    bool begun_ = false;
    bool running_ = false;
};

// The time-left words `step` shows for `secs` seconds left with the share `done` (0 to 1) of
// the work done ("almost done" once nine tenths are done, "about 20 seconds left", "about 2 min
// left").
QString left(double secs, double done = 1.0);

// Opens an existing folder in the system's file manager; does nothing for "" or a missing folder.
void open_folder(const QString& path);

}  // namespace activity
