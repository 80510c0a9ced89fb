/*
 * Shows the Up next rows and translates drags, drops and keys into calls on a `QueueTarget`,
 * without changing its own rows. While a drag hovers, the move handler stores an insertion row in
 * `line_` and `paintEvent` draws it. Leaving or dropping clears both the line and the highlight. A
 * drop ends in `drop`, which picks the target call from the formats carried and from whether the
 * drag began in this list.
 */
#include "ui/pages/player/queue_list.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyle>

#include "ui/look/style.h"
#include "ui/pages/player/song_list.h"
#include "ui/widgets/tablefit.h"

namespace player {

QueueList::QueueList(QueueTarget& target, QWidget* parent) : QListWidget(parent), target_(target) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setObjectName(QStringLiteral("queue"));
    // One line a row: a long Up next is laid out without measuring each row. A long name ends
    // in "…" (its whole name on hover) instead of making the list scroll sideways.
    setUniformItemSizes(true);
    tablefit::elide_rows(this);
}

QMimeData* QueueList::mimeData(const QList<QListWidgetItem*>& items) const {
    auto* mime = new QMimeData;
    const QStringList& queued = target_.queued();
    QStringList paths;
    QStringList rows;
    for (const QListWidgetItem* item : items) {
        const int r = row(item);
        // An item with no matching queue entry gets an empty path, so paths and row numbers stay
        // the same length and the queue is not read past its end.
        paths << (r >= 0 && r < queued.size() ? queued[r] : QString());
        rows << QString::number(r);
    }
    put_paths(*mime, paths);
    mime->setData(QUEUE_ROWS_MIME, rows.join(QLatin1Char(',')).toUtf8());
    return mime;
}

bool QueueList::acceptable(const QMimeData* mime) {
    return mime && (mime->hasUrls() || mime->hasFormat(PATHS_MIME) ||
                    mime->hasFormat(CURRENT_PLAYLIST_MIME));
}

int QueueList::row_at(const QPoint& pos) const {
    const QListWidgetItem* item = itemAt(pos);
    // Empty space below the rows means the end of the list, as does any point in an empty list.
    if (!item) return count();
    const int r = row(item);
    // For a row covering y 60 to 79 the centre is 69: y 65 inserts before it, y 75 after it.
    return pos.y() > visualItemRect(item).center().y() ? r + 1 : r;
}

void QueueList::glow(bool on) {
    setProperty("dropping", on);
    // A style sheet rule that depends on a property is not applied again when the property
    // changes. Unpolishing and polishing makes the style look at it anew.
    style()->unpolish(this);
    style()->polish(this);
}

void QueueList::startDrag(Qt::DropActions) {
    // The drag is run here, not by the list: a move that ends in this list has already been
    // made by the queue, and the list must not take the dragged rows away afterwards.
    const QList<QListWidgetItem*> items = selectedItems();
    if (items.isEmpty()) return;
    auto* drag = new QDrag(this);
    // The drag takes ownership of the mime data.
    drag->setMimeData(mimeData(items));
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
}

void QueueList::dragEnterEvent(QDragEnterEvent* e) {
    if (!acceptable(e->mimeData())) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    glow(true);
}

void QueueList::dragMoveEvent(QDragMoveEvent* e) {
    if (!acceptable(e->mimeData())) {
        e->ignore();
        return;
    }
    line_ = row_at(e->position().toPoint());
    viewport()->update();
    e->acceptProposedAction();
}

void QueueList::dragLeaveEvent(QDragLeaveEvent*) {
    line_.reset();
    glow(false);
    viewport()->update();
}

void QueueList::dropEvent(QDropEvent* e) {
    const int at = row_at(e->position().toPoint());
    line_.reset();
    glow(false);
    viewport()->update();
    // The action is set explicitly and then accepted with `accept()`, since
    // `acceptProposedAction()` would put the proposed action back. The base handler is not called,
    // so the widget inserts no rows of its own.
    e->setDropAction(drop(*e->mimeData(), at, e->source() == this));
    e->accept();
}

Qt::DropAction QueueList::drop(const QMimeData& mime, int at, bool own) {
    // Tested first because a drag from this list also carries paths, and adding those would
    // duplicate the songs instead of moving them. Row numbers from any other source say nothing
    // about this queue, hence `own`.
    if (own && mime.hasFormat(QUEUE_ROWS_MIME)) {
        std::vector<int> rows;
        const QString text = QString::fromUtf8(mime.data(QUEUE_ROWS_MIME));
        for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int r = piece.toInt(&ok);
            if (ok) rows.push_back(r);
        }
        target_.move_rows(rows, at);
    } else if (mime.hasFormat(CURRENT_PLAYLIST_MIME)) {
        target_.add_paths(target_.building_paths(), at);
    } else {
        target_.add_paths(paths_from(mime), at);
    }
    return own ? Qt::MoveAction : Qt::CopyAction;
}

void QueueList::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) {
        target_.remove_selected();
        // Returning here keeps the key from the base class; the others go on to it, so arrow keys
        // and selection work as usual.
        return;
    }
    QListWidget::keyPressEvent(e);
}

void QueueList::paintEvent(QPaintEvent* e) {
    // The rows are painted first, so that the hint and the drop line end up on top of them.
    QListWidget::paintEvent(e);
    QPainter p(viewport());
    if (count() == 0) {
        p.setPen(QColor(style::col(QStringLiteral("#9a9ba6"))));
        p.setFont(font());
        p.drawText(viewport()->rect().adjusted(16, 16, -16, -16),
                   Qt::AlignCenter | Qt::TextWordWrap,
                   QStringLiteral("Drag songs or playlists here\n(or double-click them)\n\n"
                                  "Drag up and down to change the order,\nthen Save as playlist."));
    }
    if (line_) {
        // Used as it stands only for an empty list. Otherwise the line sits on the top edge of the
        // row it inserts before, or on the bottom edge of the last row. A row top of 60 gives a
        // bar over y 59 to 61.
        int y = 4;
        if (*line_ < count()) {
            y = visualItemRect(item(*line_)).top();
        } else if (count() > 0) {
            y = visualItemRect(item(count() - 1)).bottom();
        }
        p.fillRect(QRect(4, y - 1, viewport()->width() - 8, 3),
                   QColor(style::col(QStringLiteral("#f2a33a"))));
    }
}

}  // namespace player
