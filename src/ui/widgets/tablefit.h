#pragma once

#include <QString>

class QTableView;
class QTableWidget;

namespace settings_store {
class Store;
}

// Tables the user can arrange: drag a column's edge to widen it, double-click the edge to fit
// the text, drag a header to move the column, hover a cell to read all of it. UI thread only.
namespace tablefit {

inline const QString HEADER_TIP = QStringLiteral(
    "Drag a column's edge to widen it \u00b7 double-click the edge to fit the text \u00b7 drag a "
    "header to move the column");

// Makes the columns of `table` (they must exist already) movable, resizable down to 40 px and
// fittable by double-clicking an edge. With `settings`, the layout stored under
// `tables.<name>` (the header state as lowercase hex) is restored now, and every later move or
// resize writes it back to the live settings store 700 ms after the last change; a failed save
// is dropped silently; a store that is a QObject and is gone by then is not written. Without
// `settings` nothing is restored or saved.
void make_adjustable(QTableView* table, const QString& name,
                     settings_store::Store* settings = nullptr, bool stretch_last = true);

// Gives every filled cell without a tooltip of its own its text as tooltip, so a cut-off cell
// can be read by hovering. Cells filled later need another call.
void tip_full_text(QTableWidget* table);

}  // namespace tablefit
