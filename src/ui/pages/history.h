#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "core/moves/journal.h"
#include "ui/shell/shell.h"

class QDialog;
class QListWidget;
class QPushButton;

namespace services {
class Services;
}
namespace worker {
class Job;
}

// The History page: the newest journal batches, undo of one batch, every file of a batch with
// the reason it was moved, and the rename list for the host program. Reads through the UI
// thread's connection; the undo runs in a background job through the journal while the list and
// buttons wait. UI thread only.
namespace pages {

// The moves of one batch for the details table: File, Why, What happened. Holds the rows
// itself, so a batch of 100,000 moves opens at once.
class BatchFilesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit BatchFilesModel(std::vector<journal::MoveRow> rows, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::vector<journal::MoveRow> rows_;
};

// What the details table shows for a move's state ("Moved", "Put back" …; an unknown state as
// stored).
QString state_words(const QString& state);

// The line of one batch in the list: "Mar 05 09:07 PM · Rename to Artist - Title · 1,234 files"
// and a tag for a batch undone or partly deleted for good.
QString batch_line(const journal::Batch& batch, std::int64_t purged);

// The details dialog of one batch (not shown): a table of its moves and a Close button.
QDialog* batch_files_dialog(QWidget* parent, const QString& title,
                            std::vector<journal::MoveRow> rows);

class HistoryPage : public QWidget, public app::Refreshable {
    Q_OBJECT
public:
    explicit HistoryPage(services::Services& services, app::Shell& shell,
                         QWidget* parent = nullptr);

    // Rebuilds the batch list from the database.
    void refresh() override;
    // Undoes the current entry's batch in a background job; refused while work still adds moves
    // to the batch. Without a current entry, nothing happens.
    void undo();
    // Opens the details dialog of the current entry (window-modal; deleted when closed).
    void show_files();
    // Writes the rename list to a file the user picks.
    void export_renames();

    QListWidget* list() const { return list_; }
    QPushButton* undo_button() const { return undo_btn_; }
    QPushButton* files_button() const { return files_btn_; }
    QPushButton* export_button() const { return export_btn_; }
    // True while the undo job runs.
    bool undoing() const { return !running_.isNull(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString current_batch() const;
    void set_waiting(bool waiting);
    void undo_landed(int restored, int skipped);

    services::Services& services_;
    QListWidget* list_;
    QPushButton* undo_btn_;
    QPushButton* files_btn_;
    QPushButton* export_btn_;
    QPointer<worker::Job> running_;  // the undo in progress; one at a time
};

}  // namespace pages
