#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QString>
#include <QTableView>
#include <QTimer>

#include <utility>
#include <vector>

#include "core/songs/tags.h"

// The Tag editor's list: the music files being looked at, with the artist and title typed for
// them and not yet written. UI thread only.
namespace tag_table {

// The most rows the table shows; a longer list is held whole and still counted.
inline constexpr int kShown = 20000;

// Typed values: file path -> (artist, title), in the order the paths were first typed. Typing a
// path again replaces its values in place.
class Edits {
public:
    void set(const QString& path, const tags::Pair& values);
    const tags::Pair* find(const QString& path) const;
    bool contains(const QString& path) const { return at_.contains(path); }
    // Drops the entries of these paths, keeping the order of the others.
    void erase(const QSet<QString>& paths);
    int size() const { return static_cast<int>(list_.size()); }
    bool empty() const { return list_.empty(); }
    const std::vector<std::pair<QString, tags::Pair>>& entries() const { return list_; }

private:
    std::vector<std::pair<QString, tags::Pair>> list_;
    QHash<QString, int> at_;  // path -> its place in list_
};

// The columns: the file's name, its artist and title tags (typed values in their place; these
// two can be edited), and what the file name says.
class TagModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Replaces the list (and the typed values, when given); the view starts over. The old list
    // is let go of a slice a turn afterwards (`dropping`).
    void fill(std::vector<tags::Row> rows, const Edits* edits = nullptr);
    // Rows of lists replaced by `fill` that are not let go of yet.
    std::size_t dropping() const;
    // After the rows' tags or the typed values changed in place.
    void refresh();

    std::vector<tags::Row>& rows() { return rows_; }
    const std::vector<tags::Row>& rows() const { return rows_; }
    Edits& edits() { return edits_; }
    const Edits& edits() const { return edits_; }
    // The path of list row `r`; "" outside the list.
    QString path(int r) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A typed artist or title: both cells of the row, trimmed, become the path's typed values,
    // whether or not they differ from the stored tags.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

Q_SIGNALS:
    // The user typed a value.
    void edited();

private:
    QString cell(int r, int column) const;
    void drop_slice();

    std::vector<tags::Row> rows_;
    Edits edits_;
    // Replaced lists, the oldest first: freeing the texts of a list of thousands of rows in the
    // turn a new one lands held up the window for milliseconds.
    std::vector<std::vector<tags::Row>> old_;
    QTimer* dropper_ = nullptr;
};

// The table: the view's own options for a cell, which a measure ahead of a fit needs.
class TagView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    QStyleOptionViewItem item_option() const {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        return option;
    }
};

}  // namespace tag_table
