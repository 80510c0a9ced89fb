#pragma once

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "features/trends.h"
#include "ui/pages/song_cards.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"

class QButtonGroup;
class QLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace services {
class Services;
}
namespace waves {
class WaveHeader;
}

// The Trends page: this week's hot songs checked against the library, one card each with its
// cover, store links, Save and Not for me. UI thread only.
namespace pages {

// ---- Trends ---------------------------------------------------------------------------------

// The chart rank of an item for the "All" view: the first "stream" reason whose text is "#"
// and a whole number gives it; 999 otherwise.
int rank(const trends::ReportItem& item);

// What one report job brings back: the report and the keys of the songs the wishlist shows.
struct TrendsLoaded {
    trends::Report rep;
    std::set<QString> saved;
};

class TrendsPage;

// One chart song as a card: number, cover, title and artist, badge, a chip per reason, and the
// buttons for its state.
class TrendRow : public QFrame {
    Q_OBJECT
public:
    TrendRow(TrendsPage& page, const trends::ReportItem& item, int n, bool saved);
    const trends::ReportItem& item() const { return item_; }
    Cover* cover() const { return cover_; }
    QPushButton* save_button() const { return save_; }
    // Save button look: "♥  Saved" (disabled) or "♡  Save".
    void set_saved(bool saved);

private:
    trends::ReportItem item_;
    Cover* cover_;
    QPushButton* save_ = nullptr;
};

class TrendsPage : public QWidget, public app::Refreshable {
    Q_OBJECT
public:
    explicit TrendsPage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);
    ~TrendsPage() override;

    // Checks this week's chart again, but only once the page has loaded before.
    void refresh() override;
    // Starts a report job on the index in force now; `force` fetches the chart afresh. A report
    // of an earlier call that lands later is dropped.
    void load(bool force = false);
    // Takes a landed report in and lists the current view.
    void show_report(const TrendsLoaded& loaded);
    // Selects the view "missing", "owned" or "all" and lists it from the report in hand.
    void filter(const QString& mode);

    // Row actions.
    void play(const trends::ReportItem& item);
    void make(const trends::ReportItem& item);
    void save(const trends::ReportItem& item, TrendRow* row);
    void dismiss(const trends::ReportItem& item, TrendRow* row);

    // How the report is made (a test seam; the default is the weekly report). Runs on the job
    // thread.
    using ReportWork = std::function<trends::Report(const trends::SongIndex& index, bool force)>;
    static void set_report_work(ReportWork work);

    // For tests and the benchmark.
    const QString& mode() const { return mode_; }
    bool loaded() const { return loaded_; }
    bool has_report() const { return rep_ != nullptr; }
    const trends::Report* report() const { return rep_.get(); }
    const std::vector<QPointer<TrendRow>>& rows() const { return rows_; }
    // True while cards of the current view are still being built.
    bool building() const { return pending_ < static_cast<int>(view_.size()); }
    QLabel* sub() const { return sub_; }
    QLabel* foot() const { return foot_; }
    QPushButton* refresh_button() const { return refresh_btn_; }
    QLabel* offline_note() const { return offline_; }
    QPushButton* filter_button(const QString& mode) const;
    QVBoxLayout* list() const { return list_; }
    worker::Job* report_job() const { return job_; }
    worker::Job* cover_job() const { return art_job_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void idle();
    // The filter captions and the summary line, from the report in hand.
    void show_counts();
    // Whether the cards on show, all built and none dismissed, show what `loaded` lists in the
    // current view, saved or not alike.
    bool lists(const TrendsLoaded& loaded) const;
    void build_more(quint64 gen);

    services::Services& services_;
    app::Shell& shell_;
    waves::WaveHeader* wave_;
    QLabel* sub_;
    QButtonGroup* filters_;
    std::map<QString, QPushButton*> f_btns_;
    QString mode_ = QStringLiteral("missing");
    QPushButton* refresh_btn_;
    QLabel* offline_;  // beside the button: the chart could not be reached
    QScrollArea* scroll_;
    QWidget* body_;
    QVBoxLayout* list_;
    QLabel* foot_;
    bool loaded_ = false;
    std::shared_ptr<trends::Report> rep_;  // the page's own copy: a dismissal takes songs out
    std::set<QString> saved_;              // keys the wishlist shows, as of the report and Saves
    std::vector<QPointer<TrendRow>> rows_;
    std::vector<trends::ReportItem> view_;  // the items of the current view, in display order
    int pending_ = 0;                       // cards of `view_` built so far
    int turn_cards_ = 0;                    // cards the next turn builds
    quint64 view_gen_ = 0;                  // bumped by each list build
    quint64 load_gen_ = 0;                  // bumped by each load; older reports are dropped
    QPointer<worker::Job> job_;
    QPointer<worker::Job> art_job_;
};

}  // namespace pages
