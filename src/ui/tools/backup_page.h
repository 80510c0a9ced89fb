#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/base/config.h"

class QLabel;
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

// The Backup tool: a backup of the data folder into one ZIP the user places, a restore staged for
// the next start (then the program quits), the folder of the weekly automatic backups, and a
// problem report on the Desktop. Every outcome ends in the page's activity panel, never in a
// message box. UI thread only.
namespace backup_page {

// The user's Desktop folder, or the home folder when there is none.
QString desktop();

// The automatic-backups line for the names found in the automatic backups' folder.
QString auto_line(const QStringList& names);

// A manifest value for the restore question: text made fit for one line, "?" when missing or
// not text (the manifest comes from outside).
QString manifest_text(const config::Json& manifest, const char* key);
// The restore question for a backup's manifest.
QString restore_question(const config::Json& manifest);

class BackupPage : public QWidget {
    Q_OBJECT
public:
    explicit BackupPage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);
    ~BackupPage() override;

    // Asks where, then makes the backup in a job; nothing while one is being made.
    void make();
    // Asks which backup, reads its description, asks to go ahead, stages it in a job, then quits.
    void restore();
    // Writes the problem report to the Desktop.
    void report();
    // Makes the automatic backups' folder when missing and opens it.
    void open_auto();

    QLabel* auto_label() const { return auto_; }
    activity::Activity* activity_panel() const { return activity_; }
    QPushButton* make_button() const { return make_b_; }
    bool making() const { return making_; }
    bool staging() const { return staging_; }

private:
    void show_auto();

    services::Services& services_;
    QLabel* auto_;
    QPushButton* make_b_;
    activity::Activity* activity_;
    bool making_ = false;
    bool staging_ = false;
    QPointer<worker::Job> job_;
    QPointer<worker::Job> stage_job_;
};

}  // namespace backup_page
