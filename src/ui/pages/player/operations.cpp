#include "ui/pages/player/operations.h"

#include <QAbstractItemView>
#include <QListWidget>

namespace player_page {

QListWidget* Operations::make_song_list() {
    auto* list = new QListWidget;
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setDragEnabled(true);
    list->setDragDropMode(QAbstractItemView::DragOnly);
    list->setDefaultDropAction(Qt::CopyAction);
    return list;
}

QListWidget* Operations::make_queue_list() {
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("queue"));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setDragDropMode(QAbstractItemView::DragDrop);
    list->setDefaultDropAction(Qt::MoveAction);
    return list;
}

// Until the finder, Up next and playback halves land, every control reaches a stand-in that
// does nothing.
std::unique_ptr<Operations> make_operations(PlayerPage&) { return std::make_unique<Operations>(); }

}  // namespace player_page
