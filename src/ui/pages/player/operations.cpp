#include "ui/pages/player/operations.h"

#include <QAbstractItemView>
#include <QListWidget>

#include "ui/pages/player/page_operations.h"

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

std::unique_ptr<Operations> make_operations(PlayerPage& page) {
    return player::page_operations(page);
}

}  // namespace player_page
