/*
 * Shows a list of songs in a table where the user can reorder them and choose versions. The model
 * turns its items into cell texts, flags and colours, the delegate measures and paints the cells
 * and reports a chosen version through the model's picked signal, and the view reports a drop
 * through moved. move_step and drag_rows reorder the plain vector and tell no view, so the model
 * has to be reset after them. Cell texts and sizes are cached inside the items and travel with
 * them.
 */
#include "ui/pages/playlist_table.h"

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

#include "ui/look/style.h"

namespace pages {

namespace {

// The column numbers also index PlaylistItem::measured, which has three places, and columnCount
// returns 3, so a new column has to be added in all of these.
constexpr int kSong = 0;
constexpr int kVersion = 1;
constexpr int kStatus = 2;

// The extension of a file name without its leading dots ("" for none).
QString bare_ext(const QString& ext) {
    qsizetype i = 0;
    while (i < ext.size() && ext.at(i) == QLatin1Char('.')) ++i;
    return ext.mid(i).toUpper();
}

// With a single copy there is nothing to pick, so such a row shows the plain extension and gets no
// chooser.
bool choosable(const PlaylistItem& item) { return item.files.size() >= 2; }

}  // namespace

QString song_text(const PlaylistItem& item, paths::Style style) {
    if (!item.artist.isEmpty()) return item.artist + QStringLiteral(" - ") + item.title;
    if (!item.title.isEmpty()) return item.title;
    return paths::name(item.path, style);
}

QString ext_text(const QString& path, paths::Style style) {
    const QString name = paths::name(path, style);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : bare_ext(name.mid(dot));
}

QString version_text(const search::File& file, paths::Style style) {
    const QString folder = paths::name(paths::parent(file.path, style), style);
    return (bare_ext(file.ext) + QStringLiteral("  ") + file.brand + QStringLiteral("  ") + folder)
        .trimmed();
}

// Returns the first entry that is spelled the same or is equal after normalize and fold. The
// fallback 0 is also the result for an empty files list, so a caller that indexes with it has to
// check the list first, as version_cell does through choosable.
int current_version(const PlaylistItem& item, paths::Style style) {
    // The item's path is put in the rules' form once, and only when no earlier entry holds it
    // spelled exactly the same.
    std::optional<QString> held;
    for (size_t i = 0; i < item.files.size(); ++i) {
        const QString& path = item.files[i].path;
        if (path == item.path) return static_cast<int>(i);
        if (!held) held = paths::fold(paths::normalize(item.path, style), style);
        if (paths::fold(paths::normalize(path, style), style) == *held) return static_cast<int>(i);
    }
    return 0;
}

// Writes its cache through mutable fields, so the const data and sizeHint can call it. The path
// and the number of versions are the key: exchanging files for others of the same count, with the
// path unchanged, would keep the old text unless version_known is cleared.
QString version_cell(const PlaylistItem& item) {
    if (!item.version_known || item.version_count != item.files.size() ||
        item.version_for != item.path) {
        item.version_shown =
            choosable(item) ? version_text(item.files[static_cast<size_t>(current_version(item))])
                            : ext_text(item.path);
        item.version_for = item.path;
        item.version_count = item.files.size();
        item.version_known = true;
    }
    return item.version_shown;
}

// An ok item also passes is_found while found is unset, so is_ok has to be asked first, or such a
// row would read "Fixed: ok".
QString status_text(const PlaylistItem& item) {
    if (item.is_ok()) return QStringLiteral("\u2713");
    if (item.is_found()) return QStringLiteral("Fixed: ") + item.how;
    return QStringLiteral("\u26A0 ") + item.how;
}

QColor status_colour(const PlaylistItem& item) {
    // A column shows two tones in many rows: each is worked out once per look.
    struct Tones {
        QString look;
        std::optional<QColor> good, warn;
    };
    static Tones tones;
    if (tones.look != style::CURRENT()) tones = {style::CURRENT(), {}, {}};
    const bool good = item.is_ok() || item.is_found();
    std::optional<QColor>& tone = good ? tones.good : tones.warn;
    if (!tone) tone = style::tone(good ? style::Tone::Good : style::Tone::Warn);
    return *tone;
}

std::optional<std::vector<int>> move_step(std::vector<PlaylistItem>& items,
                                          const std::vector<int>& rows, int d) {
    const int n = static_cast<int>(items.size());
    // As rows are ascending, the first and the last alone tell whether the block touches the edge:
    // in a list of 5, rows 2 and 4 can't move down, and row 2 stays as well. Both checks come
    // before the first swap, so a refusal leaves the list as it was.
    if (rows.empty() || (d < 0 && rows.front() <= 0) || (d > 0 && rows.back() >= n - 1))
        return std::nullopt;
    if (std::any_of(rows.begin(), rows.end(), [n](int r) { return r < 0 || r >= n; }))
        return std::nullopt;
    const auto swap_at = [&items, d](int r) {
        std::swap(items[static_cast<size_t>(r)], items[static_cast<size_t>(r + d)]);
    };
    // The row nearest the edge goes first, which keeps the songs in order. Moving rows 1 and 2 of
    // A B C D up swaps 1 with 0, then 2 with 1, and gives B C A D; starting with row 2 would give
    // C A B D.
    if (d < 0) {
        std::for_each(rows.begin(), rows.end(), swap_at);
    } else {
        std::for_each(rows.rbegin(), rows.rend(), swap_at);
    }
    std::vector<int> now;
    now.reserve(rows.size());
    for (int r : rows) now.push_back(r + d);
    return now;
}

// Takes the songs out and puts them back as one block. With rows 1 and 3 of A B C D E dropped at
// 4, A C E remain; two of the taken songs stood before the target, so the block goes in at 4 - 2 =
// 2 and the list becomes A C B D E.
std::optional<int> drag_rows(std::vector<PlaylistItem>& items, const std::vector<int>& rows,
                             int target) {
    const int n = static_cast<int>(items.size());
    std::vector<int> inside;
    std::vector<char> taken(static_cast<size_t>(n), 0);
    for (int r : rows) {
        // Repeated rows are skipped as well, since moving the same song out twice would put an
        // emptied item into the list.
        if (r < 0 || r >= n || taken[static_cast<size_t>(r)]) continue;
        taken[static_cast<size_t>(r)] = 1;
        inside.push_back(r);
    }
    if (inside.empty()) return std::nullopt;
    const auto before =
        std::count_if(inside.begin(), inside.end(), [target](int r) { return r < target; });
    std::vector<PlaylistItem> moving;
    moving.reserve(inside.size());
    for (int r : inside) moving.push_back(std::move(items[static_cast<size_t>(r)]));
    std::vector<PlaylistItem> rest;
    rest.reserve(items.size() - inside.size());
    for (int r = 0; r < n; ++r) {
        if (!taken[static_cast<size_t>(r)])
            rest.push_back(std::move(items[static_cast<size_t>(r)]));
    }
    // The clamp keeps rest.begin() + at in range for a target below 0 or past the end.
    const int at = std::clamp(target - static_cast<int>(before), 0, static_cast<int>(rest.size()));
    items.clear();
    items.reserve(rest.size() + moving.size());
    std::move(rest.begin(), rest.begin() + at, std::back_inserter(items));
    std::move(moving.begin(), moving.end(), std::back_inserter(items));
    std::move(rest.begin() + at, rest.end(), std::back_inserter(items));
    return at;
}

// ---- Model --------------------------------------------------------------------------------------

PlaylistModel::PlaylistModel(QObject* parent) : QAbstractTableModel(parent) {}

// The vector is changed through items() first and this is called afterwards; the pair makes
// attached views drop their selection and read rows, texts and flags again.
void PlaylistModel::reset() {
    beginResetModel();
    endResetModel();
}

int PlaylistModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int PlaylistModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant PlaylistModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const PlaylistItem& item = items_[static_cast<size_t>(index.row())];
    const int col = index.column();
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        if (col == kSong) return song_text(item);
        if (col == kVersion) return version_cell(item);
        if (col == kStatus) return status_text(item);
    }
    if (role == Qt::ForegroundRole && col == kStatus) return status_colour(item);
    if (role == Qt::ToolTipRole && col == kStatus) return item.path;
    // A name cut in its cell reads whole on hover.
    if (role == Qt::ToolTipRole && col == kSong) return song_text(item);
    return {};
}

QVariant PlaylistModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case kSong:
            return QStringLiteral("Song");
        case kVersion:
            return QStringLiteral("Version");
        case kStatus:
            return QStringLiteral("Status");
        default:
            return {};
    }
}

Qt::ItemFlags PlaylistModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the space outside the cells; it accepts drops so that songs can
    // be dropped below the last row.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f =
        Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    // The editable flag is what marks a chooser: paint draws the drop-down only where it is set,
    // and the page's click handler opens an editor only there.
    if (index.column() == kVersion && index.row() < rowCount() &&
        choosable(items_[static_cast<size_t>(index.row())]))
        f |= Qt::ItemIsEditable;
    return f;
}

Qt::DropActions PlaylistModel::supportedDropActions() const { return Qt::MoveAction; }
Qt::DropActions PlaylistModel::supportedDragActions() const { return Qt::MoveAction; }

// ---- Delegate -----------------------------------------------------------------------------------

PlaylistDelegate::PlaylistDelegate(PlaylistModel& model, QObject* parent)
    : tablefit::CellSizes(parent), model_(model) {}

void PlaylistDelegate::initStyleOption(QStyleOptionViewItem* option,
                                       const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() != kStatus) return;
    const QVariant fg = index.data(Qt::ForegroundRole);
    if (!fg.canConvert<QColor>()) return;
    // The look's tones, kept readable on the table (and the page under it, which shows through a
    // skin's see-through table), and blended towards black or white until they stand out from
    // the selection's accent on a selected row.
    const QString fg_hex = fg.value<QColor>().name();
    const QString list = style::col(QStringLiteral("#101116"));
    const QString page = style::col(QStringLiteral("#15161b"));
    const QString accent = style::col(QStringLiteral("#f2a33a"));
    // A column shows a few tones in many rows: each pair is worked out once per look.
    const QString key = fg_hex + list + page + accent;
    auto it = tones_.constFind(key);
    if (it == tones_.constEnd()) {
        if (tones_.size() > 256) tones_.clear();
        it = tones_.insert(key, {QColor(style::readable(fg_hex, {list, page}, 4.5)),
                                 QColor(style::readable(fg_hex, {accent}, 4.5))});
    }
    option->palette.setColor(QPalette::Text, it->first);
    option->palette.setColor(QPalette::HighlightedText, it->second);
}

void PlaylistDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    if (index.column() != kVersion || !(index.flags() & Qt::ItemIsEditable)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // A chooser drawn as a drop-down, so the row shows it has versions to pick from.
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    // The item is drawn without text first, for its background and selection; the combo box drawn
    // over it brings the text, which would otherwise appear twice.
    base.text.clear();
    const QWidget* w = option.widget;
    QStyle* st = w ? w->style() : QApplication::style();
    st->drawControl(QStyle::CE_ItemViewItem, &base, painter, w);
    QStyleOptionComboBox box;
    box.rect = option.rect.adjusted(1, 1, -1, -1);
    box.state = option.state | QStyle::State_Enabled;
    box.palette = option.palette;
    box.fontMetrics = option.fontMetrics;
    box.direction = option.direction;
    box.currentText = index.data(Qt::DisplayRole).toString();
    box.editable = false;
    box.frame = true;
    st->drawComplexControl(QStyle::CC_ComboBox, &box, painter, w);
    st->drawControl(QStyle::CE_ComboBoxLabel, &box, painter, w);
}

// Keeps the last size of each cell in the item itself, so it survives a model reset and moves
// along when songs are reordered. A cell is measured again when its text sources, the measuring
// round or the style state differ. Indexes of another model or outside the rows and columns go
// straight to the base class.
QSize PlaylistDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const int col = index.column();
    if (index.model() != &model_ || index.row() < 0 ||
        index.row() >= static_cast<int>(model_.items().size()) || col < kSong || col > kStatus)
        return CellSizes::sizeHint(option, index);
    const PlaylistItem& item = model_.items()[static_cast<size_t>(index.row())];
    // What the cell's text is made of: the names and the path of the song, or the text itself.
    std::array<QString, 3> made_of;
    if (col == kSong)
        made_of = {item.artist, item.title, item.path};
    else
        made_of[0] = col == kVersion ? version_cell(item) : status_text(item);
    PlaylistItem::Measured& m = item.measured[static_cast<size_t>(col)];
    const quint64 now = round(option.font);
    const int state = static_cast<int>(option.state);
    if (m.round == now && m.state == state && m.made_of == made_of) return m.size;
    m.size = CellSizes::sizeHint(option, index);
    m.made_of = std::move(made_of);
    m.round = round(option.font);  // a measure that dropped every remembered size counts
    m.state = state;
    return m.size;
}

// A null result means no editor opens, as for an item with fewer than two versions. The entries
// must keep the order of item.files, because setModelData reports the entry number and the page
// uses it as an index into that vector.
QWidget* PlaylistDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex& index) const {
    if (index.row() >= static_cast<int>(model_.items().size())) return nullptr;
    const PlaylistItem& item = model_.items()[static_cast<size_t>(index.row())];
    if (!choosable(item)) return nullptr;
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("version_chooser"));
    for (const search::File& f : item.files) box->addItem(version_text(f), f.path);
    // The pick lands at once; the chooser stays open only until it closes.
    connect(box, &QComboBox::activated, this, [this, box] {
        // The cast is needed because this method is const and the signals are not. commitData
        // comes before closeEditor, so the pick is read while the box is still in use.
        auto* self = const_cast<PlaylistDelegate*>(this);
        Q_EMIT self->commitData(box);
        Q_EMIT self->closeEditor(box);
    });
    return box;
}

void PlaylistDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* box = qobject_cast<QComboBox*>(editor);
    if (!box || index.row() >= static_cast<int>(model_.items().size())) return;
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(current_version(model_.items()[static_cast<size_t>(index.row())]));
}

void PlaylistDelegate::setModelData(QWidget* editor, QAbstractItemModel*,
                                    const QModelIndex& index) const {
    auto* box = qobject_cast<QComboBox*>(editor);
    if (!box || box->currentIndex() < 0) return;
    Q_EMIT model_.picked(index.row(), box->currentIndex());
}

// ---- View ---------------------------------------------------------------------------------------

OrderTable::OrderTable(QWidget* parent) : QTableView(parent) {
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(true);
    setDragDropOverwriteMode(false);
}

std::vector<int> OrderTable::selected_rows() const {
    std::vector<int> rows;
    if (!selectionModel()) return rows;
    // Several ranges can cover the same row, for example one for each cell, so the numbers are
    // sorted and repeats removed below.
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void OrderTable::select_rows(const std::vector<int>& rows) {
    if (!model() || !selectionModel()) return;
    QItemSelection sel;
    const int last = model()->columnCount() - 1;
    const int count = model()->rowCount();
    // Runs of neighbouring rows go in as one range: a move of hundreds of rows stays quick.
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        // Rows 2, 3, 4 and 7 become the ranges 2 to 4 and 7. A run that reaches outside the table
        // is left out whole, so callers should pass rows that exist.
        if (rows[i] >= 0 && rows[j] < count)
            sel.select(model()->index(rows[i], 0), model()->index(rows[j], last));
        i = j + 1;
    }
    selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
}

int OrderTable::drop_target(const QPoint& pos) const {
    const QModelIndex at = indexAt(pos);
    if (!at.isValid()) return model() ? model()->rowCount() : 0;
    // The view's own rule for the indicator: the outer fifth of a row, 2 to 12 px, counts as
    // its edge.
    const QRect rect = visualRect(at);
    // QRect::bottom is the last pixel inside the row. A row 30 px high that starts at y 0 has
    // bottom 29 and margin 5, so y 25 to 29 mean the next row and smaller values this one.
    const int margin = std::clamp(static_cast<int>(rect.height() / 5.5), 2, 12);
    if (rect.bottom() - pos.y() < margin) return at.row() + 1;
    return at.row();
}

void OrderTable::drop_here(const QPoint& pos) {
    const std::vector<int> rows = selected_rows();
    const int target = drop_target(pos);
    if (!rows.empty()) Q_EMIT moved(rows, target);
}

void OrderTable::dropEvent(QDropEvent* event) {
    if (event->source() != this) {
        event->ignore();
        return;
    }
    const QPoint pos = event->position().toPoint();
    // QAbstractItemView removes the dragged rows itself when a drag ends as a move. Reporting
    // IgnoreAction while still accepting the event prevents that and leaves the reordering to the
    // receiver of moved.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    drop_here(pos);
}

}  // namespace pages
