#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

class QHBoxLayout;
class QPushButton;
class QTableView;
class QWidget;

namespace app {
class MainWindow;
}
namespace activity {
class Activity;
}
namespace worker {
class Job;
}

// What every page shares: its footer row, file counts and sizes written for people, and undoing
// a journal batch in the background. UI thread only.
namespace pages {

// The bottom row of a page: the widgets of `left` in order, a stretch, then `primary` (object
// name "primary") when given.
QHBoxLayout* footer(const QList<QWidget*>& left, QPushButton* primary = nullptr);

// "1 file", "2,345 files".
QString nfiles(std::int64_t n);

// Decimal sizes: "0.1 GB" from 100,000,000 bytes up, else whole megabytes ("100 MB").
QString gb(std::int64_t bytes);

// Undoes journal batch `batch` in a background job reported in `panel` (no Stop: an undo runs
// to its end) and returns the started job at once; the page may keep it in a QPointer. Counts
// the rows to put back on the UI thread first (a database error there reaches the caller before
// anything starts). `what` names the things put back in the result line ("Put back 12 songs").
// `after` runs on the UI thread once the undo succeeded, before the main window's
// `data_changed()`, e.g. to let go of a held list. A failure shows "Undo stopped because of a
// problem" and changes nothing else.
worker::Job* undo_in_background(app::MainWindow& app, activity::Activity& panel,
                                const QString& batch, const QString& what,
                                std::function<void()> after = {});

// Keeps the stretched last column of `table` readable in a narrow window. The columns before it
// keep the widths set when this is called while the view has room for them and `last_share` of
// its width for the last column; in a narrower view they give up width in proportion (down to
// 40 px each) so the last column still gets that share, and they get their set widths back once
// the view is wide enough again. Call after setting the column widths.
void fit_last_column(QTableView* table, double last_share);

}  // namespace pages
