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

class Activity : public QFrame {
    Q_OBJECT
public:
    explicit Activity(QWidget* parent = nullptr);
    ~Activity() override;

    // Shows the busy look; `on_stop` (when given) shows the Stop button, `note` is the first
    // detail line ("Starting…" when empty), `label` makes the bar text.
    void begin(const QString& title, qint64 total, std::function<void()> on_stop = {},
               const QString& note = {}, Label label = {});
    // Moves the bar and shows the current item with the time left.
    void step(qint64 n, qint64 total, const QString& current = {});
    // Shows the result until OK; one button per action before the panel's own OK.
    void finish(const QString& message, const QString& detail = {},
                std::vector<Action> actions = {}, bool ok = true);

    // True while the panel is visible and its timer runs (from `begin` to `finish`).
    bool busy() const;
    // True from `begin` to `finish`, whatever the panel's visibility: the guard jobs use.
    bool running() const { return running_; }
    // Dismisses a shown result: stops holding presses, hides the panel, emits `closed`.
    void close_result();

Q_SIGNALS:
    void closed();

private:
    bool running_ = false;
};

// Opens an existing folder in the system's file manager; does nothing for "" or a missing folder.
void open_folder(const QString& path);

}  // namespace activity
