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
// cover, store links, Save and Not for me; and the card pieces the Wishlist page shares (the
// cover tile, badges, escaping, the cover job). UI thread only.
namespace pages {

// ---- Shared card pieces ---------------------------------------------------------------------

inline constexpr int COVER = 72;

// The 72-pixel cover tile at the start of every card: a coloured placeholder with a note until a
// picture arrives, then the middle of the picture. A tile with a link opens it when clicked.
class Cover : public QLabel {
    Q_OBJECT
public:
    explicit Cover(int n, QWidget* parent = nullptr);
    // Shows a fetched result: the picture file (none or unloadable keeps the placeholder) and
    // the song's link ("" keeps cursor and tooltip as they are).
    void set_cover(const QString& path, const QString& url);
    int n() const { return n_; }
    const QString& url() const { return url_; }
    const QPixmap& pix() const { return pix_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int n_;
    QString url_;
    QPixmap pix_;
};

// A pill label in design colours passed through the theme; the text colour is moved towards
// readable where a look puts it too close to its background.
QLabel* badge(const QString& text, const QString& bg, const QString& fg);
// The title (bold) over the artist (grey) of a card, both plain text: names come from charts,
// requests and files, and are never read as markup. With `wrap` a long name takes more lines
// (a few dozen cards); without, it is cut at the card's edge (hundreds of cards, where lines that
// wrap would make each layout pass measure every card's text again).
QLayout* song_names(const QString& title, const QString& artist, bool wrap);
// A source chip of a card, plain text in its own colours; `wrap` as for the names.
QLabel* chip(const QString& text, const QString& bg, const QString& fg, bool wrap);
// `s` made safe inside rich text: "&", "<" and ">" become entities, nothing else changes.
QString esc(const QString& s);
// The maker's "Artist - Title" name for a song: spaces and hyphens trimmed from both ends, so a
// song without an artist gives its title alone.
QString maker_name(const QString& artist, const QString& title);
// Opens the Make-karaoke tool and, when its page holds no song file yet (its line edits named
// "song" and "name"), fills the name. Nothing more when the tool has no page.
void open_maker(app::Shell& shell, const QString& artist, const QString& title);
// Plays `path` in the Player page: shows that page and hands the file to its play hook. Nothing
// for an empty path or without a Player page.
void play_in_player(app::Shell& shell, const QString& path);

// Points the chart and the music search at the hosts of the settings' "trends" map
// ("chart_host", "search_host", each an https origin) where they are set; a host not set keeps
// the one in force.
void use_hosts(const config::Json& settings);

// How a card's cover is found (a test seam; the default is trends::cover_for). Called on job
// threads; install before any page fetches.
using CoverLookup = std::function<std::pair<QString, QString>(const trends::CoverRow&)>;
void set_cover_lookup(CoverLookup lookup);

// Starts the background job that finds each item's cover, one after the other in list order,
// and hands the results in small batches to the tiles of `tiles` (tile i for item i), on the UI
// thread with `context` as receiver. A tile gone meanwhile is skipped. Returns the started job.
worker::Job* fetch_covers(services::Services& services, QObject* context,
                          std::vector<trends::CoverRow> items, QList<QPointer<Cover>> tiles);

// Cards are built this many per turn of the event loop, so a long list never holds it up.
inline constexpr int ROWS_PER_TURN = 100;
// A hidden holder for the cards of one turn, to be put into a page's list once filled: its cards
// then show together, laid out once, instead of each new card laying out the whole list again.
QWidget* card_batch();
// The scrolling list of cards under a page's filter bar, and the muted line under it, added to
// `page`; the list ends in a stretch.
struct CardList {
    QScrollArea* scroll;
    QWidget* body;
    QVBoxLayout* list;
    QLabel* foot;
};
CardList add_card_list(QVBoxLayout* page);
// Empties a page's list but for its closing stretch: every widget taken out is hidden at once
// and deleted later, one per turn of the event loop, so a long list is not torn down in one go.
void clear_list(QVBoxLayout* list);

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
    quint64 view_gen_ = 0;                  // bumped by each list build
    quint64 load_gen_ = 0;                  // bumped by each load; older reports are dropped
    QPointer<worker::Job> job_;
    QPointer<worker::Job> art_job_;
};

}  // namespace pages
