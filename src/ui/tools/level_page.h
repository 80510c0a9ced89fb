#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "core/base/config.h"
#include "core/songs/loudness.h"
#include "ui/shell/worker.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace app {
class Shell;
}
namespace services {
class Services;
}
namespace activity {
class Activity;
}
namespace player_link {
class Player;
}

// The Volume levelling tool: the loudness the Player aims for, and a check of the library ahead
// of time so every song is measured before it plays. Files are only read; measurements go to
// the `loudness` table. Every look at the library runs in a job; UI thread only.
namespace level_page {

// What a look at the library hands the page: the summary for the target it was made for and how
// many songs are still to measure.
struct Snapshot {
    loudness::Summary summary;
    std::int64_t left = 0;
};

// How a check ended: songs measured, songs that could not be read, whether it was stopped.
struct Checked {
    std::int64_t n = 0;
    std::int64_t bad = 0;
    bool stopped = false;
};

// The item of the target box a stored value picks: the index of the equal target, else 1
// ("Standard (-16)"). A number, or text holding a number, counts; anything else picks 1.
int target_index(const config::Json* stored);

// A count, "1,234".
QString count(std::int64_t n);
// Rounded half to even, without decimals ("-14", "2"); `sign` adds "+" to zero and above and
// keeps "-" on a value that rounds to zero ("-0").
QString whole(double x, bool sign = false);
// A list entry: the file name without folder and ending, then "   (+3 dB)".
QString entry_text(const QString& path, double gain);
// The gain at the end of a row, "   (+3 dB)", which the row keeps whole.
QString gain_text(double gain);
// The summary line for the page.
QString stats_text(const loudness::Summary& s, std::int64_t left);
// The primary button's text.
QString go_text(std::int64_t left);
// The result of a check: heading and detail.
std::pair<QString, QString> done_text(const Checked& r);

class LevelPage : public QWidget {
    Q_OBJECT
public:
    explicit LevelPage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);
    ~LevelPage() override;

    // Looks at the library again in a job and shows what it finds; while one look runs, one more
    // waits for it (later calls fold into that one).
    void refresh();
    // Measures every song still to measure, in a job reported in the panel.
    void start();

    // Test seam: a stand-in for the Player page (null: the main window's own).
    void set_player_for_tests(player_link::Player* player) { player_ = player; }

    QComboBox* target() const { return target_; }
    QCheckBox* video() const { return video_; }
    QLabel* stats() const { return stats_; }
    QListWidget* quiet() const { return quiet_; }
    QListWidget* loud() const { return loud_; }
    activity::Activity* activity_panel() const { return activity_; }
    QPushButton* go() const { return go_; }
    // Whether a look at the library or a check is under way.
    bool refreshing() const { return look_ != nullptr; }
    bool checking() const { return finding_ != nullptr || check_ != nullptr; }

private:
    void target_changed();
    void shown(const Snapshot& s, double target);
    void found(const std::vector<QString>& paths, bool with_video);
    void done(const Checked& r);
    void apply_level();
    double chosen() const;

    services::Services& services_;
    app::Shell& shell_;
    QComboBox* target_;
    QCheckBox* video_;
    QLabel* stats_;
    QListWidget* quiet_;
    QListWidget* loud_;
    activity::Activity* activity_;
    QPushButton* go_;

    QPointer<worker::Job> look_;     // the look at the library under way
    bool look_again_ = false;        // one more look waits for it
    QPointer<worker::Job> finding_;  // listing the songs still to measure
    QPointer<worker::Job> check_;    // the check itself
    player_link::Player* player_ = nullptr;
};

}  // namespace level_page
