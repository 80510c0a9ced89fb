#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/config.h"
#include "core/moves/checkup.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QTimer;
class QVariantAnimation;

namespace waves {
class WaveHeader;
}
namespace worker {
class Job;
}

// The Home page: the library's health score and four problem cards, the library folders with
// their ticks, and the Quick and Deep scans with live progress.
namespace pages {

class Card;

// ---- The page -------------------------------------------------------------------------------

// The colour of score `v`: red to 40, blending to orange at 60, orange to 78, blending to green
// at 92, green above; channels rounded halves to even, "#rrggbb" in lower case.
QString score_color(double v);

class HomePage : public QWidget, public app::Refreshable {
    Q_OBJECT
public:
    // The scan's reports reach the page at most this often (ReportPace), but for each pass's
    // first and last.
    static constexpr int kReportGapMs = 40;

    explicit HomePage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);
    ~HomePage() override;

    // Rebuilds the folder list from the settings and, once the library has loaded, works out the
    // health counts in the background: one job at a time, at most one waiting; a refresh that
    // comes while one runs asks it to stop and waits for it.
    void refresh() override;

    // Asks for a folder and adds it to the library folders (saved at once).
    void add_folder();
    // Takes the current row's folder out of the library folders (saved at once); the index
    // forgets the files under no remaining library folder in the background, after any
    // running scan. No file on disk is touched.
    void remove_folder();
    // Shows the Fix-problems page with list `kind` (0 broken, 1 extra copies, 2 worth a look).
    void open_fix(int kind);

    // Starts a Quick scan (`deep` false) or a Deep scan of the ticked library folders.
    void scan(bool deep = false);
    // Asks first, then starts a Deep scan.
    void deep_scan();
    // Asks the running scan to stop; what it checked so far stays.
    void stop_scan();

    bool scanning() const { return scanning_; }

    // The widgets, for tests.
    QLabel* score() const { return score_; }
    QLabel* gain() const { return gain_; }
    QLabel* line() const { return line_; }
    QLabel* status() const { return status_; }
    QProgressBar* bar() const { return bar_; }
    QListWidget* folders() const { return folders_; }
    Card* c_broken() const { return c_broken_; }
    Card* c_dupes() const { return c_dupes_; }
    Card* c_names() const { return c_names_; }
    Card* c_warn() const { return c_warn_; }
    QPushButton* scan_btn() const { return scan_btn_; }
    QPushButton* deep_btn() const { return deep_btn_; }
    QPushButton* stop_btn() const { return stop_btn_; }
    waves::WaveHeader* wave() const { return wave_; }

    // Shows where the scan job has got to (UI thread).
    void progress(const checkup::ScanReport& report);
    // Takes a report as the scan job sends it. When the UI thread was held up, many wait in its
    // queue: each is kept until the next has come, and only the newest of a run of a pass's
    // reports is shown, once the queue is empty. A pass's first report (`done` 0, which may set
    // work going) and the last before another pass are always shown, in order.
    void queue_progress(const checkup::ScanReport& report);
    // The end of a scan job: hands its groups to the main window, asks for the rebuild and says
    // in the status line how it went.
    void scanned(const checkup::ScanOutcome& outcome);
    // The generation of the latest refresh; a health result of an older one is dropped.
    int generation() const { return hgen_; }
    // Puts one health result on screen unless a newer refresh or a scan owns the page.
    void show_counts(int gen, const checkup::Counts& counts);
    // Paints the score at once, or counts to it from the figure on screen.
    void show_score(int target);

private:
    void fill_folders();
    void tick_changed(QListWidgetItem* item);
    void start_health();
    void health_ended();
    void tally(std::int64_t broken, std::int64_t warn);
    void show_bar(std::int64_t done, std::int64_t total);
    void count_up(Card* card, QVariantAnimation*& anim, std::int64_t from, std::int64_t to);
    void scan_ui_idle();
    void show_queued();
    void scan_failed(const QString& error);
    void paint_score(int v);
    void forget_removed();
    void set_scan_buttons();
    config::Json& settings();

    services::Services& services_;
    app::Shell& shell_;
    waves::WaveHeader* wave_;
    QLabel* score_;
    QLabel* line_;
    QLabel* gain_;
    Card* c_broken_;
    Card* c_dupes_;
    Card* c_names_;
    Card* c_warn_;
    QListWidget* folders_;
    QProgressBar* bar_;
    QLabel* status_;
    QPushButton* deep_btn_;
    QPushButton* stop_btn_;
    QPushButton* scan_btn_;

    // Scans (UI thread).
    QPointer<worker::Job> job_;
    bool scanning_ = false;
    bool listed_ = false;
    std::int64_t live_broken_ = 0;
    std::int64_t live_warn_ = 0;
    std::optional<checkup::ScanReport> queued_;
    QTimer* queue_timer_ = nullptr;
    QVariantAnimation* broken_anim_ = nullptr;
    QVariantAnimation* warn_anim_ = nullptr;

    // Health refreshes (UI thread): the generation of the latest refresh, the running job and
    // whether a refresh waits for it to end.
    int hgen_ = 0;
    QPointer<worker::Job> hjob_;
    bool hwaiting_ = false;
    std::optional<int> score_now_;
    QVariantAnimation* score_anim_ = nullptr;

    // Forgetting removed folders (UI thread): asked for, and the job doing it.
    bool forget_pending_ = false;
    QPointer<worker::Job> forget_job_;
};

}  // namespace pages
