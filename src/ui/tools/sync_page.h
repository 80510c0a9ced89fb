#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "core/base/paths.h"
#include "core/share/library_sync.h"

class QCheckBox;
class QLabel;
class QLineEdit;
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
namespace worker {
class Job;
}

// The Library sync tool: tick library folders, pick where the copy goes, check what would
// change (a job that only reads), then sync that plan (a job with progress and Stop). Nothing is
// copied before the user presses Sync on a plan made for the form as it stands. UI thread only.
namespace sync_page {

// Why the ticked folders cannot be copied to `dest`, from the texts alone: nothing ticked, no
// destination, copy and library inside one another (a drive or share root counts as holding
// everything on it), or two folders meeting in one folder on the copy. "" when they can.
QString problem(const QStringList& roots, const QString& dest,
                paths::Style style = paths::host_style());
// Why `dest` cannot be reached: neither it nor its parent folder is there. Looks at the disk:
// for the check's job. "" when it can.
QString unreachable(const QString& dest);
// The destination the plan and the run use: tidied, without a trailing separator (a drive
// letter alone becomes its root).
QString tidy_dest(const QString& dest, paths::Style style = paths::host_style());

// The panel's bar counts in a 32-bit range: the bytes per bar unit that keep `total` bytes
// within it (1 while they fit).
std::int64_t bar_scale(std::int64_t total);
// The bar's text for `done` of `total` bytes: sizes and the percentage, rounded down.
QString bar_label(std::int64_t done, std::int64_t total);

// A check's outcome: the plan for the folders and the destination it was made for, or the
// sentence why none was made.
struct Planned {
    std::uint64_t gen = 0;
    QString refusal;
    library_sync::Plan plan;
    QStringList roots;
    QString dest;
};

// The status line for a plan, and whether Sync may go ahead.
struct PlanText {
    QString text;
    bool ready = false;
};
PlanText plan_text(const library_sync::Plan& p);

// The panel's title and detail for a finished run, and whether it went well.
struct ResultText {
    QString head;
    QString detail;
    bool ok = true;
};
ResultText result_text(const library_sync::Result& r, bool verify);

class SyncPage : public QWidget {
    Q_OBJECT
public:
    explicit SyncPage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);
    ~SyncPage() override;

    // The ticked library folders, in list order.
    QStringList chosen() const;
    // Checks the form, saves it and starts the plan job.
    void make_plan();
    // Carries out the held plan.
    void start();

    QListWidget* roots() const { return roots_; }
    QLineEdit* dest() const { return dest_; }
    QCheckBox* remove() const { return remove_; }
    QCheckBox* verify() const { return verify_; }
    QLabel* summary() const { return summary_; }
    activity::Activity* activity_panel() const { return activity_; }
    QPushButton* check_button() const { return check_; }
    QPushButton* go_button() const { return go_; }
    const std::shared_ptr<const Planned>& plan() const { return plan_; }

private:
    void save();
    void dirty();
    void browse();
    void planned(const std::shared_ptr<const Planned>& p);
    void done(const library_sync::Result& r, const QString& dest, bool verify);

    services::Services& services_;
    QListWidget* roots_;
    QLineEdit* dest_;
    QCheckBox* remove_;
    QCheckBox* verify_;
    QLabel* summary_;
    activity::Activity* activity_;
    QPushButton* check_;
    QPushButton* go_;

    std::shared_ptr<const Planned> plan_;
    std::uint64_t gen_ = 0;  // bumped by every change of the form
    QPointer<worker::Job> plan_job_;
    QPointer<worker::Job> job_;
    std::pair<std::int64_t, std::int64_t> bytes_{0, 1};  // the running sync's bytes done, total
};

}  // namespace sync_page
