#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/moves/problems.h"
#include "core/moves/quarantine.h"
#include "ui/shell/shell.h"

class QVBoxLayout;
class QCheckBox;
class QLabel;
class QPushButton;
class QResizeEvent;
class QShowEvent;
class QTableView;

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

namespace pages {

// The title and detail of a result in the page's panel.
struct Summary {
    QString head;
    QString detail;
};

// The result of a move to Quarantine: how many moved, where to, and what was left and why.
Summary move_summary(const problems::MoveResult& res);
// The result of an emptying of Quarantine.
Summary purge_summary(std::int64_t deleted, std::int64_t freed, std::int64_t failed, bool stopped);
// The detail of an emptying that failed part-way with `error`.
QString purge_failure(const QString& error);

// A row of buttons in place of a drop-down list, so every list and its size show at a glance.
// Answers the calls of the combo box it stands in for. UI thread only.
class ListPicker : public QWidget {
    Q_OBJECT
public:
    explicit ListPicker(const QStringList& names, const QStringList& tips = {},
                        QWidget* parent = nullptr);

    int currentIndex() const { return i_; }
    // The plain name of the picked button, never its count.
    QString currentText() const { return names_.value(i_); }
    // Checks button `i` alone; emits `currentIndexChanged` only when the pick changes. A
    // position outside the buttons is ignored.
    void setCurrentIndex(int i);
    // Writes "name (1,234)" on button `i`, or the bare name for no count.
    void set_count(int i, std::optional<std::int64_t> n);
    const std::vector<QPushButton*>& buttons() const { return btns_; }

Q_SIGNALS:
    void currentIndexChanged(int i);

private:
    QStringList names_;
    std::vector<QPushButton*> btns_;
    int i_ = 0;
};

// The rows of a problem list for a table: every entry is a row (nothing is cut off), the file
// in column 0 and the reason, or once the row was handled its outcome in colour, in column 1.
class ProblemModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using Items = std::shared_ptr<const std::vector<problems::Entry>>;
    using QAbstractTableModel::QAbstractTableModel;

    // Shows `items` (null: none) and forgets every outcome.
    void set_items(Items items);
    const Items& items() const { return items_; }
    // Writes what became of row `row`.
    void mark(int row, const problems::Outcome& outcome);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    Items items_;
    std::unordered_map<int, problems::Outcome> marks_;
};

// The Fix-problems page: one of three problem lists (broken files, extra copies, files worth a
// look) beside the preview panel; chosen files go to Quarantine through the journal with an
// outcome per row and undo, and Quarantine is emptied for good after a warning. Lists are
// worked out in background jobs; the page shows the last result at once from a cache kept on
// the main window. UI thread only.
class HealthPage : public QWidget, public app::Refreshable, public app::Fixes {
    Q_OBJECT
public:
    explicit HealthPage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);
    ~HealthPage() override;

    // Reloads the list unless a move result is held on screen.
    void refresh() override;
    // Shows the chosen list at once from the cache and works it out again in the background.
    // Does nothing while a result is held or the panel is busy. One list job runs at a time:
    // a newer load stops the running one where it polls and waits for it to end.
    void load();
    // Moves the selected rows (all rows when none is selected) to Quarantine after asking.
    void apply();
    // Empties Quarantine: lists afresh what the journal put there, warns with that list's count
    // and size, and deletes exactly that list once confirmed. Refused while this page moves,
    // puts back or deletes files: the refusal sentence is shown on the page and returned (""
    // when the emptying went ahead or there was nothing to delete). The Disk-space page calls
    // it too; the warning, progress and result are this page's.
    QString empty_quarantine() override;
    // app::Fixes: shows list `kind`, unless `unless_busy` and the page moves files.
    void pick_list(int kind, bool unless_busy) override;

    // The list picker: 0 Broken files, 1 Extra copies, 2 Worth a look. Other pages set its
    // index to open a list.
    ListPicker* kind() const { return kind_; }
    bool holding() const { return holding_; }
    // The entries now on show; table row i is entry i.
    const std::vector<problems::Entry>& items() const;
    QTableView* table() const { return table_; }
    ProblemModel* model() const { return model_; }
    QLabel* info() const { return info_; }
    QLabel* kind_note() const { return kind_note_; }
    QLabel* hist() const { return hist_; }
    QCheckBox* across() const { return across_; }
    QPushButton* hist_button() const { return hist_btn_; }
    QPushButton* fix_button() const { return fix_; }
    QPushButton* empty_button() const { return empty_; }
    activity::Activity* activity_panel() const { return activity_; }
    preview::Preview* preview_panel() const { return preview_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    using Result = std::shared_ptr<const problems::ListResult>;
    using Size = std::pair<std::int64_t, std::int64_t>;
    // How an emptying of Quarantine ended.
    struct Purged {
        quarantine::PurgeResult result;
        bool stopped = false;
    };

    // The parts of the layout, top to bottom: the list picker with its notes and the copies'
    // options, the table beside the preview, the info line, the activity panel and the buttons.
    void build_picker(QVBoxLayout* lay);
    void build_table(QVBoxLayout* lay);
    void build_footer(QVBoxLayout* lay);

    void warm_up();
    void start_load();
    void landed(int gen, int k, const Result& res);
    void render(int k, const Result& res, bool keep_table);
    void label_fix();
    void kind_changed();
    void done_looking();
    void across_changed(bool on);
    void add_history();
    void reveal();
    void save_settings();

    void mark(std::int64_t row, const problems::Outcome& outcome);  // as the move reports it
    void moved(const problems::MoveResult& res);
    // Cuts the names on a move result's folder buttons, in their middle, so the panel's row of
    // buttons fits the page; the whole path is in each button's tooltip.
    void fit_result_buttons();
    void move_failed(const QString& error);
    void undo(const QString& batch);

    void show_qsize(const Size& qsize);
    void label_empty();
    void listed_for_emptying(const std::vector<quarantine::Listed>& rows);
    void purge(const std::vector<quarantine::Listed>& rows);
    void purged(const Purged& end);
    void purge_failed(const QString& error);
    // Whether a move, an undo or an emptying of this page is under way.
    bool changing_files() const;

    services::Services& services_;
    ListPicker* kind_;
    QLabel* kind_note_;
    QCheckBox* across_;
    QLabel* hist_;
    QPushButton* hist_btn_;
    QTableView* table_;
    ProblemModel* model_;
    preview::Preview* preview_;
    QLabel* info_;
    activity::Activity* activity_;
    QPushButton* fix_;
    QPushButton* empty_;

    bool holding_ = false;
    Result shown_;  // the list result on show (null: none)
    int gen_ = 0;
    QPointer<worker::Job> load_job_;
    bool load_waiting_ = false;
    QPointer<worker::Job> warm_job_;
    bool warm_again_ = false;  // the library changed while a warm-up ran: one more follows it
    QPointer<worker::Job> qjob_;
    QPointer<worker::Job> list_job_;  // the fresh listing an emptying asks about
    QPointer<worker::Job> job_;       // the running move or emptying
    QPointer<worker::Job> undo_job_;  // the undo of a move, started from its result
};

}  // namespace pages
