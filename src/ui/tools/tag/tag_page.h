#pragma once

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/songs/tags.h"
#include "ui/tools/tag/session.h"
#include "ui/tools/tag/tag_table.h"
#include "ui/tools/tag/texts.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class QTimer;

namespace app {
class Shell;
}
namespace services {
class Services;
}
namespace activity {
class Activity;
}
namespace preview {
class Preview;
}
namespace worker {
class Job;
}

// Tag editor window: fix the artist / title stored inside music files, in bulk or by hand.
// The list, the typed values, an unfinished write and the last check's end live in
// "tag_editor_session.json" in the data folder, so the page comes back as it was left. Reading
// tags, writing them and undoing a write all run in jobs; the page only shows what they hand
// back. UI thread only.
namespace tag_page {

// A finished write as the job hands it back: written, failed, the batch, the changes a stop
// left; after a failure of the run itself, its message and the changes that were not written.
struct Written {
    int ok = 0;
    std::vector<tags::Failure> bad;
    QString batch;
    std::vector<tags::Change> left;
    QString error;
    std::vector<tags::Change> unwritten;
};

// An undo as its job hands it back, with the tags now in every listed file it could read.
struct Undone {
    tags::UndoResult result;
    QHash<QString, tags::Pair> now;
};

class TagPage : public QWidget {
    Q_OBJECT
public:
    explicit TagPage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);
    ~TagPage() override;

    // Starts or carries on the tag check; ignored while a job of the panel runs.
    void check();
    // Lists the files of the songs the search box finds (their tags read in a job).
    void search();
    // Writes the file names' artist and title into the selected files (all when none is).
    void fill_from_names();
    // Writes every typed value.
    void save_edits();
    // Carries on the unfinished write under its batch.
    void resume();
    // Drops the unfinished write; nothing is undone.
    void forget_pending();
    // Puts back the tags a write replaced, in a job.
    void undo(const QString& batch);
    // Writes the state file now; failures are ignored.
    void save_session();

    // For tests.
    QPushButton* check_button() const { return check_b_; }
    QLineEdit* query() const { return q_; }
    QTableView* table() const { return table_; }
    tag_table::TagModel* model() const { return model_; }
    preview::Preview* preview_panel() const { return preview_; }
    QLabel* info() const { return info_; }
    activity::Activity* activity_panel() const { return activity_; }
    QPushButton* save_button() const { return save_b_; }
    QPushButton* go_button() const { return go_; }
    QPushButton* earlier_button() const { return earlier_b_; }
    QMenu* earlier_menu() const { return earlier_; }
    QTimer* saver() const { return saver_; }
    const std::optional<Pending>& pending() const { return pending_; }
    double checked_at() const { return checked_at_; }
    bool partial() const { return partial_; }
    // False until the saved state was read (or found missing).
    bool restored() const { return restored_; }
    // True while a search, the restore or a list of earlier writes is being read.
    bool reading() const;
    // True while a state file written in a job is not in place yet.
    bool saving() const { return saves_ > 0; }
    const std::vector<tags::Row>& away_rows() const { return away_rows_; }
    const tag_table::Edits& away_edits() const { return away_edits_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // Ties the buttons, the table and the timer to what they start.
    void connect_parts();
    void label();
    void check_label();
    void fill(std::vector<tags::Row> rows, const tag_table::Edits* edits = nullptr);
    void checked(const tags::CheckResult& res);
    void write(const std::vector<tags::Change>& changes, const QString& label,
               const QString& batch = {});
    void written(const Written& r, const std::vector<tags::Change>& changes);
    void undone(const QString& batch, const Undone& r);
    void restore();
    void restored_state(Staged& s);
    // What the state file is to hold now; nothing until the saved state is back.
    std::optional<Session> session_now() const;
    // Writes the state file in a job, the text made there too; a later save always wins.
    void save_in_job();
    void offer_resume();
    void refresh_earlier();
    // Sizes the columns by what they hold, until the user arranges them.
    void fit_columns();
    // Measures the cells a fit will look at, a few milliseconds a turn, then fits.
    void warm_sizes();
    // The lane of reading jobs: one runs, one waits (a newer request takes the waiting place).
    void queue(std::function<worker::Job*()> make);
    void lane_ended();

    services::Services& services_;
    QPushButton* check_b_;
    QLineEdit* q_;
    tag_table::TagView* table_;
    tag_table::TagModel* model_;
    preview::Preview* preview_;
    QLabel* info_;
    activity::Activity* activity_;
    QPushButton* save_b_;
    QPushButton* earlier_b_;
    QMenu* earlier_;
    QPushButton* go_;
    QTimer* saver_;

    std::optional<Pending> pending_;
    double checked_at_ = 0;
    bool partial_ = false;
    bool restored_ = false;
    bool fitted_ = false;
    bool arranged_ = false;  // the user's own column widths hold: no more fitting
    QTimer* warmer_;
    int warm_row_ = -1;  // the next row warm_sizes measures; -1 when there is none
    std::vector<tags::Row> away_rows_;
    tag_table::Edits away_edits_;
    std::vector<tags::Batch> batches_;
    std::uint64_t earlier_gen_ = 0;
    std::shared_ptr<StateWrites> state_writes_;
    std::uint64_t save_gen_ = 0;
    int saves_ = 0;  // save jobs not ended
    QPointer<worker::Job> earlier_job_;

    QPointer<worker::Job> job_;  // the panel's job: a check, a write or an undo
    QPointer<worker::Job> lane_;
    std::function<worker::Job*()> waiting_;
};

}  // namespace tag_page
