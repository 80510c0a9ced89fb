#pragma once

#include <QFont>
#include <QHash>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>

#include <unordered_map>
#include <vector>

class QAbstractItemView;
class QListView;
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

// How a column of a fitted table takes its share of the width. A name gives way before what the
// host decides on: a `Name` column (a file, a song, an artist) is cut with "…" and read whole in
// its tooltip, while a `Whole` column (a reason, an outcome, the copy that stays, the gain, what
// will be written) reads whole wherever the room can hold it.
enum class Room { Name, Whole };

// The name of the table property that lists the `Whole` columns of a fitted table, so a check
// of the layout knows what must read whole.
inline constexpr const char* WHOLE_COLUMNS = "tablefit_whole";

// The widths of columns sharing `room` px. Column c wants `wanted[c]` px for its text and never
// gets less than `least[c]` (its header's width, at least 40 px) while the least widths fit the
// room; when even they do not, they share the room in proportion, never below 40 px. Above the
// least widths the `Whole` columns are served first, leaving the names a third of the room (or
// what they want, when that is less); the names share what is left, each in proportion to what
// it still wants. Column `spare_to` (the last one when it names none) takes whatever room is left
// over.
std::vector<int> share(const std::vector<int>& wanted, const std::vector<int>& least,
                       const std::vector<Room>& kinds, int room, int spare_to = -1);

// Keeps the columns of `table` (one kind a column, in model order) sized by `share`: again
// whenever the view changes size or its model changes. A column wants the width of its widest
// cell among the rows Qt measures (at most 1,000) and never gets less than its header's width
// or `least[c]` (a column drawn as a drop-down needs its arrow's room); the room left over goes
// to column `spare_to` (the last one when it names none). Cells cut are cut in their middle, so
// a path keeps its beginning and its file name. Sets `WHOLE_COLUMNS`.
void fit_columns(QTableView* table, const std::vector<Room>& kinds,
                 const std::vector<int>& least = {}, int spare_to = -1);

// The widths of table columns sharing `room` px, names first. `wanted` holds what each column's
// text needs; the first `names` columns hold names and are served first, the others (reasons)
// get what is left, but never less than a quarter of the room unless they need less. A column is
// cut only when the room cannot hold every wanted width, then in proportion to what it wanted and
// never below 40 px. The last column takes whatever room is left over.
std::vector<int> share_columns(const std::vector<int>& wanted, int names, int room);

// Keeps the columns of `table` sized by what they hold (see `share_columns`): again whenever the
// view changes size or its model changes. Measures at most the first 1,000 rows. With `lines`
// above 1, every row is that many lines tall, cells wrap their words, and a column wants the
// width that holds its text in that many lines, unless every column's text fits the view on
// one line.
void fit_columns(QTableView* table, int names, int lines = 1);

// Keeps the columns of `table` sized so that every cell reads whole over the lines its row holds
// where the room allows, its words wrapped: a column wants the least width at which its longest
// cells (of the first 1,000 rows) show all their text, measured as the style lays text out in a
// cell of the table's font. The columns share the width by `share_evenly` (an empty table's
// evenly); when every cell reads whole, the room to spare goes the same way to the columns whose
// cells still wrap, towards one line each. Cells cut are cut in their middle (see `keep_tails`).
void fit_wrapped(QTableView* table);

// The widths of columns sharing `room` px when none gives way to another: a column that wants
// less than an even share of the room the others leave gets all it wants (so one very long cell,
// cut anyway, takes no room a shorter column needs to read whole), the others share what is left
// evenly. No column gets less than `least[c]` or 40 px; the last takes whatever room is left over.
std::vector<int> share_evenly(const std::vector<int>& wanted, const std::vector<int>& least,
                              int room);

// Text a cell or row keeps whole at its end (a file name, a gain), while the text before it gives
// way; for the views set up by `keep_tails`.
inline constexpr int TAIL_ROLE = Qt::UserRole + 40;

// A list whose rows are as wide as the list: a long row ends in "…" instead of making the list
// scroll sideways, keeping its `TAIL_ROLE` text whole (the gain of a song). The delegate is the
// list's.
void elide_rows(QListView* list);

// Cells of `view` keep their `TAIL_ROLE` text whole: when a cell's text does not fit its lines,
// what comes before the tail is cut in the middle (a path keeps its first folder and the folders
// next to the file name). The delegate is the view's.
void keep_tails(QAbstractItemView* view);

// What a cell shows of `text` in `width` px over `lines` lines (words wrap when `lines` is above
// 1): all of it when it fits; else, when `text` ends in `tail`, the text before `tail` cut with
// "…" (`mode`: where) as little as lets `tail` read whole after it; else `text` as it is, for the
// view to cut.
QString fit_text(const QFontMetrics& metrics, const QString& text, const QString& tail, int width,
                 int lines, Qt::TextElideMode mode);

// What the cell at `index` of a view set up by `elide_rows` or `keep_tails` shows, as drawn.
QString shown_text(const QAbstractItemView* view, const QModelIndex& index);

// A delegate that remembers Qt's own size for a cell per column, state, font and text until its
// view's font or look changes: fitting a table's columns measures up to a thousand cells of each,
// on every resize, while a cell's size follows from its text alone. Only for models that give no
// font, picture, tick or alignment of a cell's own.
class CellSizes : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `parent` is the view drawn, when it is a widget: its font and look changes drop what was
    // remembered.
    explicit CellSizes(QObject* parent = nullptr);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    // A number that changes whenever sizes measured before may no longer hold: the view's font
    // or look changed, or cells are measured in another font than the last one. For a delegate
    // that keeps its cells' sizes with its rows.
    quint64 round(const QFont& font) const;

private:
    void forget() const;

    // The sizes by text, for one column and state.
    using Texts = QHash<QString, QSize>;
    // By font key, then by column and state: a cell's text is looked up as it is, with no key
    // written out for each of the thousands of cells a fit measures.
    mutable std::unordered_map<QString, std::unordered_map<quint64, Texts>> sizes_;
    mutable std::unordered_map<quint64, Texts>* in_font_ = nullptr;  // those of `font_`
    mutable QFont font_;
    mutable qsizetype count_ = 0;
    mutable quint64 round_ = 0;
};

}  // namespace tablefit
