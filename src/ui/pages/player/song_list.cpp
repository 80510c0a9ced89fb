#include "ui/pages/player/song_list.h"

#include "ui/widgets/preview.h"

#include <QMimeData>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QUrl>

#include <QStringDecoder>

namespace player {

void put_paths(QMimeData& mime, const QStringList& paths) {
    QStringList kept;
    QList<QUrl> urls;
    for (const QString& p : paths) {
        if (p.isEmpty()) continue;
        kept << p;
        urls << QUrl::fromLocalFile(p);
    }
    mime.setData(PATHS_MIME, kept.join(QLatin1Char('\n')).toUtf8());
    mime.setUrls(urls);
}

QStringList paths_from(const QMimeData& mime) {
    if (mime.hasFormat(PATHS_MIME)) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(mime.data(PATHS_MIME));
        if (!utf8.hasError()) {
            QStringList out;
            for (const QString& p : text.split(QLatin1Char('\n'))) {
                if (!p.isEmpty()) out << p;
            }
            if (!out.isEmpty()) return out;
        }
    }
    QStringList out;
    for (const QUrl& url : mime.urls()) {
        if (!url.isLocalFile()) continue;
        const QString p = url.toLocalFile();
        if (!p.isEmpty()) out << p;
    }
    return out;
}

PathItem::PathItem(const QString& text, const QString& path) : QListWidgetItem(text) {
    setData(Qt::UserRole, path);
}

QVariant PathItem::data(int role) const {
    if (role == Qt::ToolTipRole)
        return preview::nice(QListWidgetItem::data(Qt::UserRole).toString());
    return QListWidgetItem::data(role);
}

void add_rows(QListWidget& list, const std::vector<QListWidgetItem*>& rows) {
    if (rows.empty()) return;
    {
        const QSignalBlocker quiet(list.model());
        for (QListWidgetItem* row : rows) list.addItem(row);
    }
    // The view and its selection take the new rows in at once.
    list.reset();
}

void set_rows(QListWidget& list, const std::vector<std::pair<QString, QString>>& rows) {
    const int n = static_cast<int>(rows.size());
    {
        const QSignalBlocker quiet(list.model());
        while (list.count() > n) delete list.takeItem(list.count() - 1);
        for (int i = 0; i < n; ++i) {
            auto* item = dynamic_cast<PathItem*>(list.item(i));
            if (!item) {
                if (i < list.count()) delete list.takeItem(i);
                list.insertItem(i, new PathItem(rows[static_cast<size_t>(i)].first,
                                                rows[static_cast<size_t>(i)].second));
                continue;
            }
            item->setText(rows[static_cast<size_t>(i)].first);
            item->setData(Qt::UserRole, rows[static_cast<size_t>(i)].second);
        }
    }
    list.reset();
    list.scrollToTop();
}

namespace {

// Rows as wide as the list: a long name ends in "…" (its row's tooltip has it whole) instead of
// making the list scroll sideways.
class RowWide : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {1, QStyledItemDelegate::sizeHint(option, index).height()};
    }
};

}  // namespace

SongList::SongList(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new RowWide(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    // One line a row: the list lays out thousands of rows without measuring each.
    setUniformItemSizes(true);
}

QMimeData* SongList::mimeData(const QList<QListWidgetItem*>& items) const {
    auto* mime = new QMimeData;
    QStringList paths;
    bool current = false;
    for (const QListWidgetItem* item : items) {
        const QString p = item->data(Qt::UserRole).toString();
        if (p == CURRENT_MARK) {
            current = true;
        } else {
            paths << p;
        }
    }
    put_paths(*mime, paths);
    if (current) mime->setData(CURRENT_PLAYLIST_MIME, QByteArrayLiteral("1"));
    return mime;
}

void SongList::startDrag(Qt::DropActions) { QListWidget::startDrag(Qt::CopyAction); }

}  // namespace player
