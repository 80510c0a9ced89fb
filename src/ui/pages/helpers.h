#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "ui/widgets/tablefit.h"

class QHBoxLayout;
class QPushButton;
class QTableView;
class QWidget;

namespace services {
class Services;
}
namespace activity {
class Activity;
}
namespace worker {
class Job;
}
namespace preview {
class Preview;
}

// What every page shares: its footer row, file counts and sizes written for people, and undoing
// a journal batch in the background. UI thread only.
namespace pages {

// The bottom row of a page: the widgets of `left` in order, a stretch, then `primary` (object
// name "primary") when given.
QHBoxLayout* footer(const QList<QWidget*>& left, QPushButton* primary = nullptr);

// A pattern in plain words for batch labels (a filing pattern): "{discid}" reads "Disc ID", any
// other "{name}" reads "Name"; everything else stays as written.
QString pattern_words(const QString& pattern);

// "1 file", "2,345 files".
QString nfiles(std::int64_t n);

// Decimal sizes: "0.1 GB" from 100,000,000 bytes up, else whole megabytes ("100 MB").
QString gb(std::int64_t bytes);

// Undoes journal batch `batch` in a background job reported in `panel` (no Stop: an undo runs
// to its end) and returns the started job at once; the page may keep it in a QPointer. Counts
// the rows to put back on the UI thread first (a database error there reaches the caller before
// anything starts). `what` names the things put back in the result line ("Put back 12 songs").
// `after` runs on the UI thread once the undo succeeded, before the library's
// `data_changed()`, e.g. to let go of a held list. A failure shows "Undo stopped because of a
// problem" and changes nothing else.
worker::Job* undo_in_background(services::Services& services, activity::Activity& panel,
                                const QString& batch, const QString& what,
                                std::function<void()> after = {});

// After the rows of `table` were refilled (a model reset moves no current row): selects again the
// row whose file `panel` shows, when one of the `rows` rows still holds it (`path_of(row)`), or
// else puts the panel in its empty state.
void keep_preview(QTableView* table, preview::Preview* panel, int rows,
                  const std::function<QString(int)>& path_of);

// Tables whose columns share the view's width by what they hold (see tablefit).
using tablefit::fit_columns;
using tablefit::share_columns;

}  // namespace pages
