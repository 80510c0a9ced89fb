#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

#include "core/share/showstats.h"

class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace app {
class Shell;
}
namespace services {
class Services;
}
namespace waves {
class WaveHeader;
}
namespace worker {
class Job;
}

// The Show Stats tool: what the host's crowd sings, from every copy of the host program's show
// history. The history is read in a job; the figures of the chosen period, less the singers the
// host left out, are worked out on the UI thread from what was read (one pass), so a change of
// period or of the hidden singers never reads the history again. UI thread only.
namespace stats_page {

// "100 shows  ·  1,234 songs  ·  56 singers  ·  about 12 songs a night".
QString summary_text(const showstats::PeriodStats& r);
// The rich-text line naming the hidden singers (escaped: only our link is a link), "" for none.
QString hidden_line(const QStringList& hidden);
// The regulars menu's one action for `name`, "&" doubled so it shows as typed.
QString leave_out_text(const QString& name);

// A card: a frame "card" with its title ("uptitle") and, when `note` is not empty, a wrapping
// note ("muted"). The caller adds the rest below.
struct Panel {
    QFrame* card;
    QVBoxLayout* lay;
};
Panel panel(const QString& title, const QString& note);

class StatsPage : public QWidget {
    Q_OBJECT
public:
    explicit StatsPage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);
    ~StatsPage() override;

    // Reads the history again in a job; the cards on show stay until it lands.
    void reload();
    // Works out the chosen period's figures and draws the summary, the hidden-singers line and
    // the cards afresh.
    void show_stats();
    // The Top 10 picture of the figures on show.
    QImage picture() const;
    // Draws the picture, puts it on the clipboard and offers to save it as a PNG.
    void make_picture();
    // The click on row `i` of the regulars chart: the menu opens once the press is over.
    void reg_menu(int i);
    // Brings every hidden singer back.
    void unhide_all();
    // Makes and opens the data folder's Singer history folder.
    void open_drop();

    std::optional<int> days() const;
    QStringList hidden() const;

    // State tests look at.
    const std::vector<showstats::Performance>& perf() const;
    int files() const { return files_; }
    const std::optional<showstats::PeriodStats>& res() const { return res_; }
    const QStringList& regs() const { return regs_; }
    worker::Job* job() const;
    waves::WaveHeader* wave() const { return wave_; }
    QComboBox* period() const { return period_; }
    QLabel* summary() const { return summary_; }
    QPushButton* btn_pic() const { return btn_pic_; }
    QPushButton* btn_refresh() const { return btn_refresh_; }
    QWidget* body() const { return body_; }
    QGridLayout* grid() const { return grid_; }
    QLabel* hidden_lbl() const { return hidden_lbl_; }
    // The menu of row `name` as it would run now (what `reg_menu` runs once the press is over).
    void leave_out_menu(const QString& name);

private:
    // What a load hands over: the history read and the figures the job worked out from it.
    struct Landed;
    void loaded(const Landed& l);
    void failed(const QString& msg);
    void period_changed();
    // Draws the summary, the hidden-singers line (of `hide`) and the cards of `res_`.
    void draw(const QStringList& hide);
    void clear();
    // Shows and places the cards just added before the window paints again.
    void place_cards();
    // The card that tells where the show history comes from, when none was found.
    void show_no_history();
    // The four charts of the figures in `r`, one under the other.
    void add_charts(const showstats::PeriodStats& r);
    // Saves the settings; on failure says so in the summary line and answers false.
    bool save();

    services::Services& services_;
    std::shared_ptr<const showstats::Loaded> data_;
    int files_ = 0;
    std::optional<showstats::PeriodStats> res_;
    QStringList regs_;
    QPointer<worker::Job> job_;
    waves::WaveHeader* wave_;
    QComboBox* period_;
    QLabel* summary_;
    QPushButton* btn_pic_;
    QPushButton* btn_refresh_;
    QWidget* body_;
    QGridLayout* grid_;
    QLabel* hidden_lbl_;
};

}  // namespace stats_page
