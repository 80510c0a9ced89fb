#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/moves/filing.h"
#include "core/moves/zipfix.h"
#include "ui/shell/shell.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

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

// The Filing-rules page: the naming pattern, capitals and the swapped-names option; a preview of
// every rename those rules would make, with a reason each; carrying the preview out through the
// journal as one undoable batch; and rebuilding zips whose inner names differ from the zip's.
// Files change only in background jobs through the journal and the zip fixer, one such job at a
// time. UI thread only.
namespace pages {

// Reasons of a rename preview, counted one by one in the order first met: each why text split
// at ", ", every "disc ID <id> left out" folded into "disc ID left out", first letter lowered.
using ReasonCounts = std::vector<std::pair<QString, qint64>>;
ReasonCounts count_reasons(const std::vector<filing::Rename>& renames);

// The status line of a landed preview: the rename count and the five commonest reasons.
QString preview_summary(qint64 renames, const ReasonCounts& reasons);

// The head and detail of a finished run's result.
struct Outcome {
    QString head;
    QString detail;
};
// A rename run: `handled` pairs of `total` were reached (all of them unless `stopped`), `moved`
// of them moved. Pairs reached but not moved are told as left alone, also after a stop.
Outcome rename_outcome(qint64 moved, qint64 total, qint64 handled, bool stopped);

// A zip fix: `handled` zips of `total` were reached, `fixed` of them fixed.
Outcome zip_fix_outcome(qint64 fixed, qint64 total, qint64 handled, bool stopped);

// What the zip look hands the page: the zips to fix, and how far it got.
struct ZipLook {
    zipfix::Plan plan;
    qint64 looked = 0;  // zips looked at
    qint64 total = 0;   // indexed zips
    bool stopped = false;
};

// Looks inside every indexed zip (`zipfix::find`) and counts how far it got; a stop between
// zips ends the look with what it found so far. Reads only; runs on a job thread.
ZipLook look_inside(db::Connection& con, const core::Progress& progress,
                    const core::ShouldStop& should_stop);

// How far a stopped look got: "Stopped after looking inside 2 of 3 zips".
QString stopped_look(const ZipLook& look);

// The question before a zip fix: the count and one example, from the first zip and its first
// member; a stopped look says how far it got first.
QString zip_question(const ZipLook& look);

// What a preview job hands the page: the whole plan, the rows its table shows and the reasons.
// `pattern_error` when the pattern could not be filled (then nothing else is set).
struct PreviewResult {
    std::vector<std::pair<QString, QString>> plan;
    std::vector<filing::Rename> shown;
    ReasonCounts reasons;
    bool pattern_error = false;
};

// The rename table: the first rows of the latest preview, file names without folders.
class RenameModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void set_rows(std::vector<filing::Rename> rows);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<filing::Rename> rows_;
};

// The rename table's cells, whose sizes are kept by text: a cell's size depends on its text, the
// view's font and its style alone, and laying text out is the slow part of fitting the columns
// to a preview. `measure` finds the sizes of a preview's rows before they are shown, a few rows
// at a time; the sizes kept are forgotten when the view's font or style changes.
class RenameDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit RenameDelegate(QTableView* view);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Starts measuring the cells of `rows`, a model the view does not show yet; the sizes kept
    // for texts it does not hold go when it is done.
    void begin(const QAbstractItemModel* rows);
    // Measures rows of the model given to `begin` for about `budget_ms`; true once every row has
    // been measured.
    bool measure(double budget_ms);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    // What a cell's size depends on: its text, and the font, features and room of its options.
    struct Key {
        QString text;
        QString font;
        int features = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& k, size_t seed = 0) noexcept {
        return qHashMulti(seed, k.text, k.font, k.features, k.width, k.height);
    }

private:
    Key key(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    QTableView* view_;
    mutable QHash<Key, QSize> sizes_;
    QHash<Key, QSize> next_;  // the sizes of the rows being measured
    // The last font asked about and its key: a view measures with one font at a time.
    mutable QFont font_;
    mutable QString font_key_;
    const QAbstractItemModel* rows_ = nullptr;
    int row_ = 0;
};

class OrganizerPage : public QWidget, public app::Refreshable {
    Q_OBJECT
public:
    // The table shows at most this many renames; the plan keeps them all.
    static constexpr int kShownRows = 500;
    static constexpr int kDebounceMs = 250;
    // How long one slice of measuring a preview's rows may hold the UI thread.
    static constexpr double kMeasureSliceMs = 1.5;

    // Builds the page from the saved Filing Rules; runs no handler and starts no preview.
    explicit OrganizerPage(services::Services& services, app::Shell& shell);
    ~OrganizerPage() override;

    // Schedules a fresh preview.
    void refresh() override;
    // The rules as the controls stand: a new copy of the saved `filing` map with pattern, case
    // and fix_backwards set from the controls. The settings are not changed.
    config::Json rules() const;
    // A rule changed (or the page was shown): the Rename button waits, "Checking names…" shows,
    // and a preview follows 250 ms after the last such call.
    void changed();
    // Starts a preview of the current rules at once. A preview still running is asked to stop
    // where it next polls and this one waits for it; only the newest preview reaches the page.
    void preview_now();

    // Asks, saves the rules, and renames every file of the plan in one journal batch.
    void apply();
    // Looks for zips whose inner names differ from the zip's own name.
    void find_inside();

    // The latest landed preview's renames, complete; row i of the table shows pair i.
    const std::vector<std::pair<QString, QString>>& plan() const;
    QComboBox* preset() const { return preset_; }
    QLineEdit* custom() const { return custom_; }
    QComboBox* case_choice() const { return case_; }
    QCheckBox* flip() const { return flip_; }
    QTableView* table() const { return table_; }
    RenameModel* model() const { return model_; }
    preview::Preview* preview_panel() const { return preview_; }
    QLabel* info() const { return info_; }
    QPushButton* go() const { return go_; }
    QPushButton* inside() const { return inside_; }
    activity::Activity* panel() const { return activity_; }
    QTimer* debounce() const { return debounce_; }
    // Whether a rename, a zip look or a zip fix of this page is under way, and its job.
    bool working() const { return working_; }
    worker::Job* job() const;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void start_preview(config::Json rules, int gen);
    void preview_ended();
    void show_preview(int gen, const std::shared_ptr<const PreviewResult>& res);
    // Measures the rows of the preview being readied a slice at a time, then shows it.
    void measure_preview();
    void land_preview(const std::shared_ptr<const PreviewResult>& res);
    // Takes `res` as the landed preview (none for no plan). The one it replaces is let go on a
    // job's thread: a whole library's renames take a while to free.
    void hold_preview(std::shared_ptr<const PreviewResult> res);
    // How a run of renames or zip fixes ended: files done of `total`, how many were handled
    // before a stop, its journal batch, and whether it was stopped.
    struct RunEnd {
        qint64 done = 0;
        qint64 total = 0;
        qint64 handled = 0;
        QString batch;
        bool stopped = false;
    };
    void renamed(const RunEnd& end);
    void found_inside(const ZipLook& look);
    void fix_inside(const zipfix::Plan& plan);
    void fixed_inside(const RunEnd& end);
    // Ends the panel's run without a result to read.
    void dismiss_panel();
    void failed(const QString& e);
    void undo(const QString& batch, const QString& what);
    // Takes `job` as the page's one file-changing (or zip-reading) job: the presets and both
    // buttons stay off until `job_ended`, and the panel shows its progress with a Stop button.
    void job_started(worker::Job* job, const QString& title, qint64 total, const QString& note);
    // A run's end goes to `landed`, a failure to `failed`.
    using Landed = void (OrganizerPage::*)(const RunEnd&);
    void report_run(worker::Job* job, Landed landed);
    void job_ended();
    // Enables the presets and buttons as the page's state allows.
    void update_buttons();
    void show_row(int row);
    void play_row(int row);

    services::Services& services_;
    QComboBox* preset_;
    QLineEdit* custom_;
    QComboBox* case_;
    QCheckBox* flip_;
    RenameModel* model_;
    QTableView* table_;
    RenameDelegate* cells_;
    // A landed preview whose rows are measured (in `readying_`) before they are shown.
    RenameModel* readying_;
    std::shared_ptr<const PreviewResult> ready_;
    int ready_gen_ = 0;
    QTimer* measuring_ = nullptr;
    preview::Preview* preview_;
    QLabel* info_;
    QPushButton* go_;
    QPushButton* inside_;
    activity::Activity* activity_;
    QTimer* debounce_ = nullptr;

    // The latest landed preview, shared with the jobs that read its plan, never copied.
    std::shared_ptr<const PreviewResult> landed_;
    // Whether the landed preview is current and may be applied.
    bool plan_ready_ = false;

    // Previews: the newest generation started, the one running and the one waiting for it.
    int pgen_ = 0;
    QPointer<worker::Job> pjob_;
    bool waiting_ = false;
    config::Json waiting_rules_;
    int waiting_gen_ = 0;

    // The page's one file-changing job (rename, zip look or zip fix).
    QPointer<worker::Job> job_;
    bool working_ = false;
};

}  // namespace pages
