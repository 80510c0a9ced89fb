/*
 * Feeds the Tag editor's table with rows read from files and the values typed over them. Typed
 * values are kept apart from the rows, keyed by path, and cell() lays them over the stored tags,
 * so display, tooltips and setData() see the same text. fill() swaps lists inside a model reset
 * and leaves the old one to a zero-interval timer that frees it in slices. Code that changes
 * rows() or edits() in place has to call refresh() for the view to notice.
 */
#include "ui/tools/tag/tag_table.h"

#include <algorithm>
#include <utility>

#include <QEvent>
#include <QTextDocument>
#include <QWidget>

#include "core/base/paths.h"

namespace tag_table {

namespace {

// A tooltip that shows `text` as written: Qt renders a tooltip that looks like markup as rich
// text, and names and tags come from outside.
QString plain_tip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    // Rich text would collapse line breaks, so the pre style keeps hints such as "\nDouble-click
    // to play" on their own line.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace

void Edits::set(const QString& path, const tags::Pair& values) {
    // A known path keeps its slot, so the places held in at_ stay right.
    if (const auto it = at_.constFind(path); it != at_.constEnd()) {
        list_[static_cast<std::size_t>(*it)].second = values;
        return;
    }
    // Taken before the append, when size() is still the new entry's place: with three entries
    // stored, the fourth gets 3.
    at_.insert(path, static_cast<int>(list_.size()));
    list_.emplace_back(path, values);
}

const tags::Pair* Edits::find(const QString& path) const {
    const auto it = at_.constFind(path);
    // The pointer leads into list_, so a later set() or erase() can leave it dangling; use it at
    // once.
    return it == at_.constEnd() ? nullptr : &list_[static_cast<std::size_t>(*it)].second;
}

void Edits::erase(const QSet<QString>& paths) {
    if (paths.isEmpty()) return;
    std::vector<std::pair<QString, tags::Pair>> kept;
    kept.reserve(list_.size());
    // Removing an entry shifts those behind it, so the places are rebuilt: with A, B, C and B
    // dropped, C goes from 2 to 1.
    at_.clear();
    for (auto& entry : list_) {
        if (paths.contains(entry.first)) continue;
        at_.insert(entry.first, static_cast<int>(kept.size()));
        kept.push_back(std::move(entry));
    }
    list_ = std::move(kept);
}

void TagModel::fill(std::vector<tags::Row> rows, const Edits* edits) {
    beginResetModel();
    if (!rows_.empty())
        old_.push_back(std::exchange(rows_, std::move(rows)));
    else
        rows_ = std::move(rows);
    // A null pointer leaves the typed values standing while the list under them changes.
    if (edits != nullptr) edits_ = *edits;
    endResetModel();
    if (old_.empty()) return;
    if (dropper_ == nullptr) {
        dropper_ = new QTimer(this);
        dropper_->setSingleShot(true);
        dropper_->setInterval(0);
        connect(dropper_, &QTimer::timeout, this, [this] { drop_slice(); });
    }
    if (!dropper_->isActive()) dropper_->start();
}

std::size_t TagModel::dropping() const {
    std::size_t n = 0;
    for (const auto& list : old_) n += list.size();
    return n;
}

void TagModel::drop_slice() {
    // About a millisecond of freeing a turn.
    constexpr std::size_t kSlice = 2000;
    std::size_t left = kSlice;
    while (left > 0 && !old_.empty()) {
        std::vector<tags::Row>& list = old_.front();
        const std::size_t n = std::min(left, list.size());
        // Cutting from the end moves no remaining row. With lists of 500 and 3,000 waiting, one
        // turn empties the first and takes 1,500 from the second.
        list.erase(list.end() - static_cast<std::ptrdiff_t>(n), list.end());
        left -= n;
        if (list.empty()) old_.erase(old_.begin());
    }
    // The timer is single-shot, so it is started again while something is left.
    if (!old_.empty()) dropper_->start();
}

void TagModel::refresh() {
    if (rowCount() > 0) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 3));
}

QString TagModel::path(int r) const {
    // Checked against the whole list, not the shown part.
    return r >= 0 && r < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(r)].path
                                                        : QString();
}

int TagModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : std::min(static_cast<int>(rows_.size()), kShown);
}

int TagModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QString TagModel::cell(int r, int column) const {
    const tags::Row& row = rows_[static_cast<std::size_t>(r)];
    switch (column) {
        case 0: {
            const auto cut = std::max(row.path.lastIndexOf(QLatin1Char('\\')),
                                      row.path.lastIndexOf(QLatin1Char('/')));
            // Without a separator cut is -1 and mid(0) gives the whole path.
            return row.path.mid(cut + 1);
        }
        case 1:
        case 2: {
            // A typed entry covers both columns, so an artist cleared by hand shows as empty
            // instead of falling back to the stored tag.
            const tags::Pair* typed = edits_.find(row.path);
            if (typed != nullptr) return column == 1 ? typed->artist : typed->title;
            return column == 1 ? row.tag_artist : row.tag_title;
        }
        default:
            return row.name_artist.isEmpty()
                       ? row.name_title
                       : row.name_artist + QStringLiteral(" - ") + row.name_title;
    }
}

QVariant TagModel::data(const QModelIndex& index, int role) const {
    // cell() indexes rows_ unchecked, so the range is tested here.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int r = index.row();
    if (role == Qt::DisplayRole || role == Qt::EditRole) return cell(r, index.column());
    if (role != Qt::ToolTipRole) return {};
    const QString text = cell(r, index.column());
    switch (index.column()) {
        case 0:
            return plain_tip(paths::tidy(path(r)) + QStringLiteral("\nDouble-click to play"));
        case 1:
        case 2:
            return plain_tip((text.isEmpty() ? QStringLiteral("(empty)") : text) +
                             QStringLiteral("\n\nDouble-click to type a new one"));
        default:
            return plain_tip(text);
    }
}

QVariant TagModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const QStringList names = {QStringLiteral("File"), QStringLiteral("Artist tag"),
                                      QStringLiteral("Title tag"),
                                      QStringLiteral("From the file name")};
    return section >= 0 && section < names.size() ? QVariant(names[section]) : QVariant();
}

Qt::ItemFlags TagModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && (index.column() == 1 || index.column() == 2)) f |= Qt::ItemIsEditable;
    return f;
}

bool TagModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount()) return false;
    if (index.column() != 1 && index.column() != 2) return false;
    const int r = index.row();
    const QString typed = value.toString().trimmed();
    // Both halves come from cell(), so the untouched one keeps what it showed: typing "B" over
    // artist "A" with title "T" stores ("B", "T").
    tags::Pair pair{cell(r, 1).trimmed(), cell(r, 2).trimmed()};
    (index.column() == 1 ? pair.artist : pair.title) = typed;
    edits_.set(rows_[static_cast<std::size_t>(r)].path, pair);
    // Both cells are announced because the new entry now supplies both.
    Q_EMIT dataChanged(this->index(r, 1), this->index(r, 2));
    Q_EMIT edited();
    return true;
}

}  // namespace tag_table
