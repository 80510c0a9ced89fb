/*
 * Shows the journal's batches as a list, with a table of each batch's files, an undo and an export
 * of renames. Every list item carries its batch's identifier, which the undo and the file table
 * use to read the journal; the visible text is only for people. refresh() rebuilds the list each
 * time the page is shown and after an undo. The undo runs in a worker job, with running_ and the
 * disabled widgets holding off a second one, while the other reads of the journal happen on the UI
 * thread.
 */
#include "ui/pages/history.h"

#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QTextDocument>
#include <QVBoxLayout>

#include "core/base/error.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "ui/pages/helpers.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/heading.h"
#include "ui/widgets/tablefit.h"

namespace pages {
namespace {

const QString kSep = QStringLiteral(" · ");

db::Connection& ui_con(services::Services& services) { return db::connect(services.db_path()); }

// A tooltip that shows `text` as written: Qt renders a tooltip that looks like markup as rich
// text, so such a text goes out escaped.
QString plain_tip(const QString& text) {
    // A name such as "a<b>c.mp3" could be taken for markup and lose its "<b>". Escaping keeps the
    // characters, and the pre style keeps the line break before a destination path.
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace

// ---- Details table --------------------------------------------------------------------------

QString state_words(const QString& state) {
    // Turns the journal's state into the words of the "What happened" column. A state not listed
    // here is shown as it is, so a new one would appear raw but not vanish.
    if (state == QLatin1String("done")) return QStringLiteral("Moved");
    if (state == QLatin1String("undone")) return QStringLiteral("Put back");
    if (state == QLatin1String("purged")) return QStringLiteral("Deleted for good");
    if (state == QLatin1String("failed")) return QStringLiteral("Couldn't move");
    if (state == QLatin1String("planned")) return QStringLiteral("Not moved");
    return state;
}

BatchFilesModel::BatchFilesModel(std::vector<journal::MoveRow> rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(std::move(rows)) {}

// The table is flat: a valid parent is a cell, and cells have no rows beneath them.
int BatchFilesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int BatchFilesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

// Serves the cell text and its tooltip from the same switch, so the two differ only where the
// tooltip says more. The row number is used as it comes, so an index must belong to this model.
QVariant BatchFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const journal::MoveRow& row = rows_[static_cast<size_t>(index.row())];
    // Gives the bare file name of the path column, the one part that should stay readable when the
    // column is too narrow. The other columns have no such part.
    if (role == tablefit::TAIL_ROLE)
        return index.column() == 0 ? QVariant(paths::name(row.src)) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    QString text;
    switch (index.column()) {
        // The cell shows where the file came from. The destination is added only when there is one
        // and it differs, so a row without a real move shows no arrow.
        case 0:
            text = row.src;
            // Where the file went shows in the File cell's tooltip.
            if (role == Qt::ToolTipRole && !row.dst.isEmpty() && row.dst != row.src)
                text += QStringLiteral("\n→ ") + row.dst;
            break;
        case 1:
            text = row.note;
            break;
        default:
            text = state_words(row.state);
            break;
    }
    return role == Qt::ToolTipRole ? plain_tip(text) : text;
}

QVariant BatchFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Rows are numbered from 1 for people.
    if (orientation == Qt::Vertical) return section + 1;
    static const QString heads[] = {QStringLiteral("File"), QStringLiteral("Why"),
                                    QStringLiteral("What happened")};
    // The range is checked before the array is read; any other section gets an empty heading.
    return section >= 0 && section < 3 ? heads[section] : QString();
}

// Builds the dialog but doesn't show it. The caller opens it and decides when it is deleted; the
// table, its model and the button go with it.
QDialog* batch_files_dialog(QWidget* parent, const QString& title,
                            std::vector<journal::MoveRow> rows) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("batchfiles"));
    dialog->setWindowTitle(title);
    dialog->resize(1100, 560);
    auto* lay = new QVBoxLayout(dialog);
    auto* table = new QTableView(dialog);
    table->setObjectName(QStringLiteral("batchtable"));
    // A view does not take ownership of its model, so the model is made a child of the table.
    table->setModel(new BatchFilesModel(std::move(rows), table));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    // A long path loses its middle, so the file's own name stays readable.
    table->setTextElideMode(Qt::ElideMiddle);
    // Rows of one height: nothing is measured row by row, however long the batch.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The reason and the outcome read whole; the path gives way, keeping its file name.
    tablefit::fit_columns(table,
                          {tablefit::Room::Name, tablefit::Room::Whole, tablefit::Room::Whole});
    tablefit::keep_tails(table);
    lay->addWidget(table);
    auto* close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setObjectName(QStringLiteral("close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    lay->addWidget(close, 0, Qt::AlignRight);
    return dialog;
}

// Writes one entry of the list: time, label, number of files and a tag. A single file deleted for
// good is enough for the "(deleted for good)" tag, which goes before "(undone)" when both hold.
QString batch_line(const journal::Batch& batch, std::int64_t purged) {
    // The journal keeps seconds with a fraction and Qt wants milliseconds: 1.5 becomes 1500.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(batch.at * 1000.0));
    QString tag;
    if (purged > 0) {
        tag = QStringLiteral("  (deleted for good)");
    } else if (batch.undone) {
        tag = QStringLiteral("  (undone)");
    }
    // The C locale keeps the month names in English, like the rest of the text, whatever the
    // user's system is set to. An afternoon entry with one file reads "Mar 05 02:30 PM · Broken
    // files · 1 file".
    return QLocale::c().toString(when, QStringLiteral("MMM dd hh:mm AP")) + kSep +
           pattern_words(batch.label) + kSep + numbers::thousands(batch.files) +
           (batch.files == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) + tag;
}

// ---- Page -----------------------------------------------------------------------------------

HistoryPage::HistoryPage(services::Services& services, app::Shell&, QWidget* parent)
    : QWidget(parent),
      services_(services),
      list_(new QListWidget),
      undo_btn_(new QPushButton(QStringLiteral("Undo selected"))),
      files_btn_(new QPushButton(QStringLiteral("See files and reasons…"))),
      export_btn_(new QPushButton(QStringLiteral("Export rename list..."))) {
    // The widgets were created without a parent; adding them to this layout makes them children of
    // the page, which then deletes them.
    auto* lay = new QVBoxLayout(this);
    heading::add(lay, QStringLiteral("History"));
    list_->setObjectName(QStringLiteral("historylist"));
    // Roomier rows, with the text kept off the edge of the selection bar; sizes only, the
    // colours stay the application's.
    list_->setSpacing(3);
    list_->setStyleSheet(QStringLiteral("QListWidget::item { padding: 6px 0px; }"));
    // The stretch of 1 gives the list all the spare height, so the note and the footer stay at the
    // bottom.
    lay->addWidget(list_, 1);
    auto* note = new QLabel(QStringLiteral(
        "Singer history follows renamed songs: Velmora Host on this computer picks up renames by "
        "itself. History on another computer: Export rename list, then in Host use Show > Import "
        "Rename List."));
    note->setObjectName(QStringLiteral("muted"));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    lay->addWidget(note);
    export_btn_->setToolTip(QStringLiteral(
        "Every song renamed or moved here, old name -> new name, as a CSV.\nVelmora Host on this "
        "computer follows renames by itself; use this file for history\nkept on another computer "
        "(Host: Show > Import Rename List) or for other karaoke software."));
    files_btn_->setToolTip(
        QStringLiteral("Every file in the selected entry, where it went, and why it was moved."));
    lay->addLayout(footer({export_btn_, files_btn_}, undo_btn_));
    export_btn_->setObjectName(QStringLiteral("exportrenames"));
    files_btn_->setObjectName(QStringLiteral("seefiles"));

    // A double click does the same as the files button, and it goes through the current item as
    // well.
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { show_files(); });
    connect(undo_btn_, &QPushButton::clicked, this, [this] { undo(); });
    connect(files_btn_, &QPushButton::clicked, this, [this] { show_files(); });
    connect(export_btn_, &QPushButton::clicked, this, [this] { export_renames(); });
}

// The list is read anew on every showing, because other pages write batches while this one is
// hidden.
void HistoryPage::showEvent(QShowEvent* event) {
    refresh();
    QWidget::showEvent(event);
}

// Rebuilds the list in the order the journal gives. Clearing it also drops the current entry, so
// the user must pick one again. Each batch costs one more query, for its count of files deleted
// for good.
void HistoryPage::refresh() {
    list_->clear();
    db::Connection& con = ui_con(services_);
    for (const journal::Batch& b : journal::history(con)) {
        auto* item = new QListWidgetItem(batch_line(b, journal::purged_count(con, b.batch)));
        // The identifier travels with the item, so nothing has to be read back out of the visible
        // text.
        item->setData(Qt::UserRole, b.batch);
        list_->addItem(item);
    }
}

// Empty when no entry is current, which undo() takes as nothing to do.
QString HistoryPage::current_batch() const {
    const QListWidgetItem* item = list_->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// Switches the list and all three buttons together. The list is included so that the current entry
// can't change while its undo runs.
void HistoryPage::set_waiting(bool waiting) {
    for (QWidget* w : {static_cast<QWidget*>(list_), static_cast<QWidget*>(undo_btn_),
                       static_cast<QWidget*>(files_btn_), static_cast<QWidget*>(export_btn_)})
        w->setEnabled(!waiting);
}

// Puts the selected batch back in a background job. It does nothing while an earlier undo runs or
// when no entry is current, and refuses a batch that is still being written.
void HistoryPage::undo() {
    if (running_) return;
    const QString batch = current_batch();
    if (batch.isEmpty()) return;
    if (journal::is_open(batch)) {
        // Moves that landed after the undo would stay in a batch marked undone.
        dialogs::current().inform(
            this, QStringLiteral("Undo"),
            QStringLiteral("This entry is still being written by a job that is "
                           "running. Undo it once that job has finished."));
        return;
    }
    // The job gets copies of the path and the batch, and makes its own call to connect() instead
    // of using the UI thread's connection.
    auto* job = worker::make(services_, [db = services_.db_path(), batch](worker::Job&) {
        return journal::undo(db::connect(db), batch);
    });
    job->on_done<journal::UndoResult>(
        this, [this](const journal::UndoResult& r) { undo_landed(r.restored, r.skipped); });
    connect(job, &worker::Job::failed, this, [this](const QString&) {
        // The job has written the error with its stack trace to the log; the rows put back so
        // far stay put back, and the rest can be undone again.
        running_ = nullptr;
        set_waiting(false);
    });
    // The page is locked before the job starts, so there is no moment in which a second undo could
    // be asked for.
    set_waiting(true);
    running_ = job->start();
}

// Ends a successful undo. The page is unlocked before the message box, and the list is refreshed
// last so that the entry shows its new "(undone)" tag.
void HistoryPage::undo_landed(int restored, int skipped) {
    running_ = nullptr;
    set_waiting(false);
    QString text =
        QStringLiteral("Put back ") + numbers::thousands(restored) + QStringLiteral(" files.");
    // Skipped files are mentioned only when there are some: 12 restored and 3 skipped reads "Put
    // back 12 files. 3 skipped (already there or missing)."
    if (skipped > 0)
        text += QLatin1Char(' ') + numbers::thousands(skipped) +
                QStringLiteral(" skipped (already there or missing).");
    dialogs::current().inform(this, QStringLiteral("Undo"), text);
    services_.library().data_changed();
    refresh();
}

// Opens the file table for the current entry, titled with the entry's own line. Without a current
// entry it says what to do first, since the button is not disabled in that case.
void HistoryPage::show_files() {
    const QListWidgetItem* item = list_->currentItem();
    if (item == nullptr) {
        dialogs::current().inform(this, QStringLiteral("History"),
                                  QStringLiteral("Click an entry in the list first."));
        return;
    }
    QDialog* dialog = batch_files_dialog(
        this, item->text(),
        journal::moves_of(ui_con(services_), item->data(Qt::UserRole).toString()));
    // open() returns at once, so the dialog has to outlive this call; this attribute deletes it
    // when it is closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void HistoryPage::export_renames() {
    const QString title = QStringLiteral("Export rename list");
    db::Connection& con = ui_con(services_);
    // Checked before the file box, so that nobody picks a place for a list with nothing in it.
    if (journal::rename_list(con).empty()) {
        dialogs::current().inform(this, title,
                                  QStringLiteral("Nothing has been renamed or moved yet."));
        return;
    }
    const QString path = dialogs::current().save_file(
        this, title, QDir::homePath() + QStringLiteral("/Desktop/Velmora rename list.csv"),
        QStringLiteral("CSV (*.csv)"));
    // An empty path means the user cancelled, and nothing is written.
    if (path.isEmpty()) return;
    int count = 0;
    try {
        // Only the application's own error type is caught and shown, for example when the file
        // can't be written; any other exception goes on to the caller. The count in the closing
        // message is the one the export returns.
        count = journal::export_rename_list(con, path);
    } catch (const core::Error& e) {
        dialogs::current().inform(this, title,
                                  QStringLiteral("Couldn't save the file.\n\n") + e.text(), true);
        return;
    }
    dialogs::current().inform(
        this, title,
        QStringLiteral("Saved ") + numbers::thousands(count) +
            QStringLiteral(" renamed song(s) to:\n") + path +
            QStringLiteral("\n\nOn another computer, open Velmora Host and use Show "
                           "> Import Rename List so its singer history follows "
                           "the new names."));
}

}  // namespace pages
