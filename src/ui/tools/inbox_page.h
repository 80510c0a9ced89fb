#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/moves/inbox.h"

class QCheckBox;
class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class QVBoxLayout;

namespace app {
class Shell;
}
namespace services {
class Services;
}
namespace activity {
class Activity;
}
namespace worker {
class Job;
}

// The Inbox tool: one download folder outside the library. A look (a job that only reads) plans
// each song's fate; filing carries the plan out in one journal batch, by hand or, while watching
// is on, by itself a few seconds after the folder stops changing. Nothing is deleted: songs the
// library has and files that look broken are set aside inside the Inbox. UI thread only.
namespace inbox_page {

// The waits of watching, in milliseconds, and the planner's settle time in seconds. Tests
// shorten them with `set_timing_for_tests` before building a page.
struct Timing {
    int quiet_ms = 8000;      // after the last change in the watched folder
    int watch_on_ms = 3000;   // after watching is switched on
    int first_look_ms = 300;  // after the page is built with a folder
    double settle_s = 10.0;   // files changed more recently are left for a later look
};
const Timing& timing();
void set_timing_for_tests(const Timing& t);

// The words that open a row's "What happens" cell for a plan action ("file", "have", "look").
QString action_words(const QString& action);

// The default Inbox folder: "Downloads\Karaoke Inbox" in the user's home folder. Creates nothing.
QString downloads_inbox();

// Why `folder` cannot be the Inbox for these library folders, from the texts alone: it is a whole
// drive, equals or lies in a library folder or its Quarantine folder, or holds a library folder
// (a look would file the library's own songs). "" when it can.
QString placement_problem(const QString& folder, const QStringList& library_folders,
                          const config::Json& settings, paths::Style style = paths::host_style());

// The one-line summary under the table for a plan filing into `dest`.
QString summary(const std::vector<inbox::Item>& items, const QString& dest);
// The panel's heading and detail for a filing result, and whether it went well.
struct ResultText {
    QString head;
    QString detail;
    bool ok = true;
};
ResultText result_text(const inbox::RunResult& r);
// The tray balloon's text for an automatic filing, "" when there is none to show.
QString balloon_text(const inbox::RunResult& r);

// The preview rows: one per plan item, three columns.
class PlanModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void set_items(std::shared_ptr<const std::vector<inbox::Item>> items);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<const std::vector<inbox::Item>> items_;
};

// What one look hands the page: the plan, the destination and library folder it was made for,
// and how long until a file left out as too new has settled (0: none was).
struct Looked {
    std::vector<inbox::Item> items;
    QString dest;
    QString root;
    double unsettled_in = 0;
};

class InboxPage : public QWidget {
    Q_OBJECT
public:
    explicit InboxPage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);
    ~InboxPage() override;

    // The Inbox folder as typed, without surrounding white space.
    QString folder() const;
    // Where filed songs go: the chosen library folder and the sub-folder, "" without one.
    QString dest_dir() const;
    // Why the Inbox cannot be looked at now, "" when it can.
    QString problem() const;

    // Looks at the Inbox in a job; one look runs and one more waits. `then_file` files the plan
    // when it lands (watching), unless a filing runs or watching went off meanwhile.
    void look(bool then_file = false);
    // Files the last look's plan in a job; nothing while a filing runs.
    void file_now(bool automatic = false);
    // The automatic step: looks and files, when watching is on, the library has loaded and no
    // filing runs.
    void auto_step();

    // The parts tests look at.
    QLineEdit* box() const { return box_; }
    QComboBox* dest() const { return dest_; }
    QLineEdit* sub() const { return sub_; }
    QCheckBox* rename() const { return rename_; }
    QCheckBox* watch() const { return watch_; }
    QTableView* table() const { return table_; }
    QLabel* info() const { return info_; }
    activity::Activity* activity_panel() const { return activity_; }
    QPushButton* go_button() const { return go_; }
    QFileSystemWatcher* watcher() const { return watcher_; }
    QTimer* debounce() const { return debounce_; }
    const std::vector<inbox::Item>& items() const;
    bool filing() const { return filing_; }
    // True once an automatic step was held back until the library has loaded.
    bool waiting_for_library() const { return auto_after_load_; }
    bool looking() const;

private:
    // The parts of the page, top to bottom, each with the connections of its own widgets.
    void add_choices(QVBoxLayout* lay, const config::Json& settings, const config::Json& saved);
    void add_plan(QVBoxLayout* lay);
    // Looks again after the Inbox folder changes and stays quiet, and once the library is in.
    void follow_changes();
    // Each choice is saved as soon as it is made.
    void save_on_change();
    void browse();
    void make_default();
    void save();
    void watch_changed(bool on);
    void landed(const std::shared_ptr<const Looked>& looked, bool then_file, bool fresh);
    void filed(const inbox::RunResult& r, bool automatic);

    services::Services& services_;
    app::Shell& shell_;
    QLineEdit* box_;
    QComboBox* dest_;
    QLineEdit* sub_;
    QCheckBox* rename_;
    QCheckBox* watch_;
    QTableView* table_;
    PlanModel* model_;
    QLabel* info_;
    activity::Activity* activity_;
    QPushButton* go_;
    QFileSystemWatcher* watcher_;
    QTimer* debounce_;

    std::shared_ptr<const Looked> looked_;  // the plan on show
    QPointer<worker::Job> look_job_;
    bool look_waiting_ = false;
    bool waiting_files_ = false;  // the waiting look files what it finds
    bool filing_ = false;         // a filing job runs, whether or not the page is on screen
    std::uint64_t filings_ = 0;   // filings started: a plan made across one is not filed
    bool auto_after_load_ = false;
    QPointer<worker::Job> job_;
    QPointer<worker::Job> undo_job_;
};

}  // namespace inbox_page
