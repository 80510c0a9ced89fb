#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QList>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableView>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/paths.h"
#include "core/library/search.h"
#include "ui/widgets/tablefit.h"

// The song table of the Playlists page: the playlist being built, one row per song in playlist
// order, with its versions and how it was found. The rows are a model over the page's list;
// every change of the list redraws the whole table. Reordering by drag only reports what was
// dropped where: the page reorders its songs and redraws. UI thread only.
namespace pages {

// One song of the playlist on the page.
struct PlaylistItem {
    QString path;                     // the file the playlist holds; choosing a version replaces it
    QString artist;                   // may be empty
    QString title;                    // may be empty
    std::vector<search::File> files;  // the song's copies in the library (its versions)
    QString how = QStringLiteral("ok");
    std::optional<bool> found;  // false: a song of an opened playlist that was not found

    bool is_found() const { return found.value_or(true); }
    bool is_ok() const { return how == QLatin1String("ok"); }

    // The Version cell's text (`version_cell`), kept with the path and the number of versions
    // it was made for: a table measures and draws the cell many times over, and finding the
    // chosen version compares paths by the path rules. The versions themselves are set when the
    // item is made.
    mutable QString version_shown;
    mutable QString version_for;
    mutable size_t version_count = 0;
    mutable bool version_known = false;

    // The size of each cell as the table last measured it (`PlaylistDelegate`), with what its
    // text was made of and the measuring round and state it holds for: fitting the columns
    // measures up to a thousand rows again after every change of the list, mostly of the same
    // songs.
    struct Measured {
        std::array<QString, 3> made_of;
        QSize size;
        quint64 round = 0;
        int state = 0;
    };
    mutable std::array<Measured, 3> measured;
};

// The cell texts of one row.
QString song_text(const PlaylistItem& item, paths::Style style = paths::host_style());
// The extension of `path` without its leading dots, in upper case ("" without one).
QString ext_text(const QString& path, paths::Style style = paths::host_style());
// One entry of a version chooser: "MP4  XY  Videos", trimmed.
QString version_text(const search::File& file, paths::Style style = paths::host_style());
// The chooser entry that holds the item's path (compared by the path rules of `style`), or 0.
int current_version(const PlaylistItem& item, paths::Style style = paths::host_style());
// What the Version column shows of `item`: the chosen version's entry when it has several, else
// the extension of its path. Worked out again only when the path or the versions' count changed.
QString version_cell(const PlaylistItem& item);
QString status_text(const PlaylistItem& item);
// The colour the status is drawn in before it is made readable on its background.
QColor status_colour(const PlaylistItem& item);

// Moves the songs at `rows` (ascending, each once) one place up (d = -1) or down (d = 1).
// Returns the rows they now stand at, or nothing (and leaves `items` alone) when no row is
// selected or a selected row touches the edge in the direction of the move.
std::optional<std::vector<int>> move_step(std::vector<PlaylistItem>& items,
                                          const std::vector<int>& rows, int d);

// Moves the songs at `rows` (in that order; rows outside the list are left out) to the place
// before `target`, counted in the list as it was. Returns the first row they now stand at, or
// nothing (and leaves `items` alone) when no row was inside the list.
std::optional<int> drag_rows(std::vector<PlaylistItem>& items, const std::vector<int>& rows,
                             int target);

// The rows of the page's playlist. Holds the list itself; `reset` redraws after a change.
class PlaylistModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit PlaylistModel(QObject* parent = nullptr);

    std::vector<PlaylistItem>& items() { return items_; }
    const std::vector<PlaylistItem>& items() const { return items_; }
    // Redraws every row from the list.
    void reset();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;

Q_SIGNALS:
    // The version chooser of `row` now shows entry `idx`.
    void picked(int row, int idx);

private:
    std::vector<PlaylistItem> items_;
};

// Paints the status in a colour readable on the row's background, and gives rows with several
// versions a chooser: the cell looks like a drop-down and opens one when clicked. Its cells'
// sizes are remembered (`tablefit::CellSizes`).
class PlaylistDelegate : public tablefit::CellSizes {
    Q_OBJECT
public:
    explicit PlaylistDelegate(PlaylistModel& model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    PlaylistModel& model_;
    // The status tones on the table and on a selected row, by tone and look.
    mutable QHash<QString, std::pair<QColor, QColor>> tones_;
};

// The table: drags of its own rows become `moved`, and the view never moves or clears a cell
// itself. Anything dragged in from elsewhere is refused.
class OrderTable : public QTableView {
    Q_OBJECT
public:
    explicit OrderTable(QWidget* parent = nullptr);

    // The selected rows, ascending, each once.
    std::vector<int> selected_rows() const;
    // Selects exactly `rows` (clearing the rest).
    void select_rows(const std::vector<int>& rows);
    // Where songs dropped at `pos` (viewport coordinates) go: the row under it, one further on
    // the lower edge of that row, or the row count below the last row.
    int drop_target(const QPoint& pos) const;
    // A drop of this table's own selected rows at `pos`: emits `moved` when rows are selected.
    void drop_here(const QPoint& pos);

Q_SIGNALS:
    void moved(const std::vector<int>& rows, int target);

protected:
    void dropEvent(QDropEvent* event) override;
};

}  // namespace pages
