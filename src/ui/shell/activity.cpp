/*
 * Drives a job's panel through two looks: busy, then result. A caller's begin resets the state and
 * starts the timer that animates the title, step feeds progress and the time left, and finish
 * stops the timer and swaps the bar for buttons. The running timer is the shared sign of a busy
 * panel: busy reads it, and the application-wide press filter stays passive while it runs. That
 * filter is installed by finish and taken off by close_result, which OK calls.
 */
#include "ui/shell/activity.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/base/numbers.h"
#include "ui/widgets/preview.h"

namespace activity {
namespace {

constexpr int kTickMs = 120;
constexpr int kFlipMs = 170;
// Counted down by flip: even counts tint the panel and odd ones clear it, so 6 gives three
// flashes, and the last count, 1, leaves it untinted.
constexpr int kFlips = 6;

double monotonic_seconds() {
    // Started by the first call, so the values only mean something as differences, which is how
    // step uses them.
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<double>(started.nsecsElapsed()) / 1e9;
}

QLabel* plain_label(const QString& name) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);  // names and failure texts may hold anything
    if (!name.isEmpty()) label->setObjectName(name);
    return label;
}

// A caller's label gets a total of at least 1, so it can divide by it; the default text shows the
// total as given, even 0.
QString bar_text(const Label& label, qint64 n, qint64 total) {
    if (label) return label(n, std::max<qint64>(1, total));
    return numbers::thousands(n) + QStringLiteral(" of ") + numbers::thousands(total);
}

}  // namespace

Activity::Activity(QWidget* parent)
    : QFrame(parent),
      icon_(plain_label(QStringLiteral("acticon"))),
      title_(plain_label(QStringLiteral("acttitle"))),
      stop_btn_(new QPushButton(QStringLiteral("Stop"))),
      bar_(new QProgressBar),
      detail_(plain_label(QStringLiteral("muted"))),
      actions_(new QHBoxLayout),
      timer_(new QTimer(this)),
      clock_(monotonic_seconds) {
    setObjectName(QStringLiteral("activity"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 10, 14, 10);
    auto* top = new QHBoxLayout;
    top->addWidget(icon_);
    title_->setWordWrap(true);
    top->addWidget(title_, 1);
    stop_btn_->setObjectName(QStringLiteral("actstop"));
    stop_btn_->setToolTip(QStringLiteral(
        "Stops after the file it's on. Everything done so far stays done, and can be undone."));
    connect(stop_btn_, &QPushButton::clicked, this, [this] { stop(); });
    top->addWidget(stop_btn_);
    outer->addLayout(top);
    bar_->setTextVisible(true);
    outer->addWidget(bar_);
    detail_->setWordWrap(true);
    outer->addWidget(detail_);
    outer->addLayout(actions_);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
    hide();
}

Activity::~Activity() {
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

// An empty clock puts the default back, so clock_ can be called at any time.
void Activity::set_clock(Clock clock) { clock_ = clock ? std::move(clock) : monotonic_seconds; }

void Activity::begin(const QString& title, qint64 total, std::function<void()> on_stop,
                     const QString& note, Label label) {
    label_ = std::move(label);
    clear_actions();
    setProperty("state", QStringLiteral("busy"));
    restyle();
    job_title_ = title;
    t0_ = clock_();
    // At least 1, because step divides by it and a bar with the range 0 to 0 would turn into Qt's
    // endless busy indicator.
    total_ = std::max<qint64>(1, total);
    n_ = 0;
    begun_ = true;
    running_ = true;
    title_->setText(title);
    icon_->setText(QStringLiteral("⏳"));
    bar_->setRange(0, static_cast<int>(std::min<qint64>(total_, INT_MAX)));
    bar_->setValue(0);
    bar_->setFormat(bar_text(label_, 0, total));
    bar_->show();
    detail_->setText(note.isEmpty() ? QStringLiteral("Starting…") : note);
    on_stop_ = std::move(on_stop);
    stop_btn_->setText(QStringLiteral("Stop"));
    stop_btn_->setEnabled(bool(on_stop_));
    stop_btn_->setVisible(bool(on_stop_));
    // If an earlier result was never closed, its press filter is still installed; the running
    // timer makes it let presses through.
    timer_->start();
    show();
}

void Activity::step(qint64 n, qint64 total, const QString& current) {
    if (!begun_) return;  // nothing to measure the time left from yet
    n_ = n;
    total_ = std::max<qint64>(1, total);
    bar_->setRange(0, static_cast<int>(std::min<qint64>(total_, INT_MAX)));
    // QProgressBar ignores values beyond its range, so the count is capped: 12 of 10 still fills
    // the bar, while the text shows the count as given.
    bar_->setValue(static_cast<int>(std::min({n, total_, qint64(INT_MAX)})));
    bar_->setFormat(bar_text(label_, n, total));
    const double elapsed = clock_() - t0_;
    QStringList parts;
    if (!current.isEmpty()) parts.append(QStringLiteral("Now: ") + current);
    // Mean time per item times the items left, held back until the average has settled a little.
    // With 20 of 100 done in 10 s, that is 0.5 s times 80, or 40 s, at a share of 0.2.
    if (n >= 3 && elapsed > 1.5)
        parts.append(left(elapsed / static_cast<double>(n) * static_cast<double>(total - n),
                          static_cast<double>(n) / static_cast<double>(total_)));
    detail_->setText(parts.isEmpty() ? QStringLiteral("Working…")
                                     : parts.join(QStringLiteral("   ·   ")));
}

void Activity::finish(const QString& message, const QString& detail, std::vector<Action> actions,
                      bool ok) {
    timer_->stop();
    running_ = false;
    setProperty("state", ok ? QStringLiteral("ok") : QStringLiteral("bad"));
    restyle();
    icon_->setText(ok ? QStringLiteral("✅") : QStringLiteral("⚠️"));
    title_->setText(message);
    bar_->hide();
    stop_btn_->hide();
    detail_->setText(detail);
    clear_actions();
    for (auto& [text, callback] : actions) {
        auto* button = new QPushButton(text);
        connect(button, &QPushButton::clicked, this, [callback = std::move(callback)] {
            if (callback) callback();
        });
        actions_->addWidget(button);
    }
    actions_->addStretch();
    ok_ = new QPushButton(QStringLiteral("OK"));
    ok_->setObjectName(QStringLiteral("primary"));
    ok_->setMinimumSize(130, 42);
    QFont font = ok_->font();
    font.setBold(true);
    // pointSizeF is -1 for a font sized in pixels; the floor of 9 then gives 11.25 points.
    font.setPointSizeF(std::max(font.pointSizeF(), 9.0) * 1.25);
    ok_->setFont(font);
    connect(ok_, &QPushButton::clicked, this, [this] { close_result(); });
    actions_->addWidget(ok_);
    show();
    // On the application, since the presses to catch go to widgets outside this panel. Installing
    // the same filter again doesn't stack it, so a second finish is harmless.
    qApp->installEventFilter(this);
}

bool Activity::busy() const { return isVisible() && timer_->isActive(); }

// The signal comes last, so a slot that begins the next job finds the old result already put away
// and isn't hidden again.
void Activity::close_result() {
    qApp->removeEventFilter(this);
    hide();
    Q_EMIT closed();
}

bool Activity::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress) return false;
    if (!isVisible() || timer_->isActive()) return false;
    QWidget* w = qobject_cast<QWidget*>(watched);
    if (w == nullptr) {
        // The window object sees the press first; the widget under it is the one pressed.
        const auto* press = static_cast<QMouseEvent*>(event);
        w = QApplication::widgetAt(press->globalPosition().toPoint());
    }
    QWidget* page = parentWidget();
    // Presses in other windows, outside the page or on the panel itself, OK included, pass
    // untouched.
    if (w == nullptr || page == nullptr || !page->isAncestorOf(w) || w == this || isAncestorOf(w))
        return false;
    while (w != nullptr && w != page && w->isEnabled()) w = w->parentWidget();
    // The climb stops at the first disabled widget. Getting as far as the page means that nothing
    // on the way was disabled, so the press goes through as usual.
    if (w == nullptr || w == page) return false;
    nudge();
    return true;
}

void Activity::nudge() {
    // A second chain of flips would share the counter and upset the on and off order.
    if (flashing_ != 0) return;
    flashing_ = kFlips;
    flip();
    if (ok_) ok_->setFocus();
    // Repeated nudges must not pile up the prefix.
    if (!detail_->text().startsWith(QStringLiteral("Press OK")))
        detail_->setText(QStringLiteral("Press OK to carry on.  ") + detail_->text());
}

void Activity::flip() {
    // The sheet's `#activity[flash="true"]` rule tints the panel; a property rather than a sheet
    // of the panel's own, which would drop a skin's frame and move the contents.
    const bool on = flashing_ % 2 == 0;
    setProperty("flash", on);
    style()->unpolish(this);
    style()->polish(this);
    update();
    --flashing_;
    if (flashing_ > 0) QTimer::singleShot(kFlipMs, this, [this] { flip(); });
}

// Rebuilds the title from job_title_, so the dots cycle from none to three instead of adding up;
// the hourglass turns every second tick.
void Activity::tick() {
    spin_ = (spin_ + 1) % 4;
    icon_->setText(spin_ < 2 ? QStringLiteral("⏳") : QStringLiteral("⌛"));
    title_->setText(job_title_ + QString(spin_, QLatin1Char('.')));
}

// Only asks the job to end: the panel stays busy until finish is called, and a later step replaces
// the text set here. Disabling the button keeps the callback from being called twice.
void Activity::stop() {
    if (on_stop_) on_stop_();
    stop_btn_->setEnabled(false);
    stop_btn_->setText(QStringLiteral("Stopping…"));
    detail_->setText(
        QStringLiteral("Finishing the file it's on, then stopping. Nothing is left half-done."));
}

// Qt doesn't apply a sheet's property selectors again when a property changes; polishing anew
// makes the new "state" show.
void Activity::restyle() {
    style()->unpolish(this);
    style()->polish(this);
}

void Activity::clear_actions() {
    while (QLayoutItem* item = actions_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The button may be the one whose click is being handled, as when a follow-up action
            // begins a new job, so it is hidden and detached now but deleted later.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    // The OK button was among the widgets removed; nudge tests this pointer.
    ok_ = nullptr;
}

// Negative seconds, from a count past the total, fall in the first case and read "almost done".
QString left(double secs, double done) {
    // A few seconds left of a run barely begun is not "almost done".
    if (secs < 10)
        return done >= 0.9 ? QStringLiteral("almost done")
                           : QStringLiteral("about 10 seconds left");
    if (secs < 90) {
        // Goes up to the next ten, even from an exact one: 34 gives 40, and 40 gives 50.
        const auto n = static_cast<qint64>(10 * std::floor(secs / 10) + 10);
        return QStringLiteral("about %1 seconds left").arg(n);
    }
    // From 90 s on in whole minutes, ties to the even one: 90 s is 1.5 and reads as 2, and so does
    // 150 s.
    const auto m = static_cast<qint64>(numbers::round_half_even(secs / 60));
    return QStringLiteral("about %1 min left").arg(m);
}

void open_folder(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isDir()) return;
    preview::launcher().show_in_folder(paths::tidy(path), false);
}

}  // namespace activity
