/*
 * Makes the page's list a drop target that hands local files to ConvertPage::add_paths() and
 * paints a hint while there are no rows. It adds no rows itself, so filtering, duplicates,
 * recounting and saving stay in the page.
 */
#include "ui/tools/convert/drop_files.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include "ui/look/style.h"
#include "ui/tools/convert/convert_page.h"

namespace convert_page {

// page is borrowed, not owned, and must outlive the list's last drop.
DropFiles::DropFiles(ConvertPage* page) : QListWidget(nullptr), page_(page) {
    setAcceptDrops(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragDropMode(QAbstractItemView::DropOnly);
}

void DropFiles::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// Needed beside dragEnterEvent(): the base class would judge each move by what its own model
// accepts and could refuse the files again.
void DropFiles::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void DropFiles::dropEvent(QDropEvent* event) {
    QStringList local;
    for (const QUrl& u : event->mimeData()->urls()) {
        // Web links also arrive as URLs but have no local path, so they are left out.
        if (u.isLocalFile()) local << u.toLocalFile();
    }
    page_->add_paths(local);
    event->acceptProposedAction();
}

void DropFiles::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    if (count() > 0) return;
    // An item view draws its content on the viewport, not on the widget itself.
    QPainter p(viewport());
    // The theme's grey, darkened or lightened where the list's own ground needs it; a skin's
    // list lets its picture show through, so its page and sidebar colours count too.
    std::vector<QString> ground{style::col(QStringLiteral("#101116"))};
    if (const style::Theme* skin = style::SKIN())
        ground.insert(ground.end(), {skin->bg, skin->side});
    p.setPen(QColor(style::readable(style::col(QStringLiteral("#9a9ba6")), ground, 6.0)));
    p.drawText(viewport()->rect(), Qt::AlignCenter,
               QStringLiteral("Drag videos here (from the Player's search, or from Windows),\nor "
                              "press \u201cFind old-format videos\u201d."));
}

}  // namespace convert_page
