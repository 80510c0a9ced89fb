#pragma once

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "core/base/config.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"

class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
class QTimer;
class QVBoxLayout;

namespace app {
class Shell;
}
namespace services {
class Services;
}
namespace maker_card {
class JobCard;
}

// The Make-karaoke tool: links this computer to a Velmora Studio account, shows its song
// credits, and turns songs into karaoke videos, several at once, a card each. Every call to the
// service runs in a job given copies of what it needs; the page only shows what comes back.
// UI thread only.
namespace maker_page {

// The file name a video title gives (without ".mp4"): the characters Windows forbids and
// control characters dropped, blanks trimmed, trailing dots and spaces trimmed, at most 150
// characters, "_" before a device name (CON, NUL, COM1 ...), and "Karaoke" when nothing is left.
QString clean_name(const QString& title);
// The credits figure of an account record: "🎟 ∞" for a lifetime plan, else "🎟 " and the
// balance in printf's %g form, "" when the record has none.
QString credits_text(const config::Json& me);
// A web search for the song's lyrics.
QUrl lyrics_url(const QString& words);
// Where made videos go: "Made with Velmora" in the first library folder, else in the home
// folder's "Music".
QString out_folder_of(const config::Json& settings);
// The service's host name as shown to the user.
QString studio_host();

class MakerPage : public QWidget, public app::MakerTarget {
    Q_OBJECT
public:
    explicit MakerPage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);
    // Stops every job of the page hard: transfers and waits end, working files go.
    ~MakerPage() override;

    // Puts a song file into the song field (the name follows); the caller opens the window.
    void set_song(const QString& path) override;
    // Checks the form, reserves the video's file, adds a card and starts the job.
    void make();
    void pick();
    void find_lyrics();
    void connect_or_disconnect();
    void poll_link();
    // The output folder now, also shown in the "Saves to" label.
    QString out_folder();

    // A steady clock in seconds for the link's time limit (tests put their own).
    void set_clock_for_tests(std::function<double()> now) { now_ = std::move(now); }

    QLabel* acct_text() const { return acct_text_; }
    QLabel* credits() const { return credits_; }
    QPushButton* buy() const { return buy_; }
    QPushButton* conn() const { return conn_; }
    QLineEdit* song() const { return song_; }
    QLineEdit* name() const { return name_; }
    QCheckBox* by_ear() const { return by_ear_; }
    QPlainTextEdit* lyrics() const { return lyrics_; }
    QLabel* out_lbl() const { return out_lbl_; }
    QLabel* tip() const { return tip_; }
    QPushButton* go() const { return go_; }
    QVBoxLayout* jobs_box() const { return jobs_box_; }
    QTimer* poll() const { return poll_; }
    bool linking() const { return link_.has_value(); }
    // The page's jobs not yet ended.
    int running() const;
    // The cards, newest first.
    QList<maker_card::JobCard*> cards() const;

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Link {
        QString url, code, secret;
        double limit = 600;
        double started = 0;
    };
    QString key();
    // The parts of the window, built once by the constructor.
    QFrame* account_box();
    QFrame* song_form();
    void show_account(const config::Json* me = nullptr);
    void me_failed(const QString& err);
    void fetch_me();
    void link_started(const config::Json& reply);
    void link_answered(const config::Json& reply);
    void song_changed(const QString& text);
    // Takes the first free name for the video in `folder`, reserved at once by its working file
    // (recorded in the journal first); false, after saying why, when none can be had.
    bool reserve(const QString& folder, const QString& title, QString& dest, QString& reserved);
    // Adds the card of a new make on top of the list; returns its id.
    int add_card(const QString& title, const std::shared_ptr<std::atomic<bool>>& wait);
    void say(int id, const QString& line);
    void end(int id, const QString& path, const QString& err);
    void open_link(const QString& url);
    void save_settings();
    // Holds `job` among the page's jobs (stopped hard with the page) and gives it back.
    worker::Job* track(worker::Job* job);

    services::Services& services_;
    app::Shell& shell_;
    QFrame* acct_;
    QLabel* acct_text_;
    QLabel* credits_;
    QPushButton* buy_;
    QMenu* buy_menu_;
    QPushButton* conn_;
    QLineEdit* song_;
    QLineEdit* name_;
    QCheckBox* by_ear_;
    QPlainTextEdit* lyrics_;
    QPushButton* lyr_b_;
    QLabel* out_lbl_;
    QPushButton* go_;
    QLabel* tip_;
    QVBoxLayout* jobs_box_;
    QTimer* poll_;
    QString out_;

    std::optional<Link> link_;
    int link_gen_ = 0;      // a newer link drops the answers of an older one
    int me_gen_ = 0;        // a newer look or a disconnect drops older account answers
    bool polling_ = false;  // a poll job is out; ticks meanwhile send nothing
    std::function<double()> now_;
    int next_id_ = 0;
    QHash<int, QPointer<maker_card::JobCard>> cards_;
    QHash<int, std::shared_ptr<std::atomic<bool>>> waits_;  // each card's "Stop waiting"
    QSet<QString> in_use_;                                  // destinations of running makes
    QList<QPointer<worker::Job>> jobs_;
};

}  // namespace maker_page
