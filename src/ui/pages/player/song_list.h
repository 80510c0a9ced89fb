#pragma once

#include <QListWidget>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "ui/pages/player/finder_logic.h"

class QMimeData;

// The player's song lists and what a drag out of them carries. UI thread only.
namespace player {

// The paths of a drag, one a line in UTF-8, exactly as the rows hold them.
inline const QString PATHS_MIME = QStringLiteral("application/x-velmora-paths");
// Present when the playlist being built is dragged (its row on the Playlists tab).
inline const QString CURRENT_PLAYLIST_MIME =
    QStringLiteral("application/x-velmora-current-playlist");
// The dragged Up next rows, "2,0,5"; read only by the list the drag started in.
inline const QString QUEUE_ROWS_MIME = QStringLiteral("application/x-velmora-queue-rows");
// The row data that stands for the playlist being built.
inline const QString CURRENT_MARK = QStringLiteral("__current__");

// Writes `paths` (empty ones dropped) into `mime` as the paths format and as local-file URLs,
// so other programs take them as dropped files. The paths format is set even when empty.
void put_paths(QMimeData& mime, const QStringList& paths);
// The file paths a drag carries: the paths format when it yields any (and is valid UTF-8),
// else the local files among its URLs (web links skipped). Never fails.
QStringList paths_from(const QMimeData& mime);

// A row standing for a file: its path under Qt::UserRole and, as its tooltip, the path in
// display form, worked out only when a tooltip is shown. Its text and path are put together
// the first time they are read and kept, so a list refilled with thousands of rows makes the
// texts of the rows it paints and no others.
class PathItem : public QListWidgetItem {
public:
    PathItem(const QString& text, const QString& path);
    explicit PathItem(ListedRow row);
    QListWidgetItem* clone() const override;
    QVariant data(int role) const override;
    void setData(int role, const QVariant& value) override;
    // Makes the row this one without telling the view, for a caller that tells it once after
    // many rows.
    void set_quietly(ListedRow row);

private:
    // Tells the view the row's `roles` changed.
    void changed(const QList<int>& roles);
    const QString& text() const;
    const QString& path() const;

    ListedRow row_;
    // Read from `row_` when first asked for.
    mutable QString text_;
    mutable QString path_;
    mutable bool text_made_ = false;
    mutable bool path_made_ = false;
};

// Adds many rows at once: the list's model tells the view once, after the last row, instead of
// once per row.
void add_rows(QListWidget& list, const std::vector<QListWidgetItem*>& rows);
// Makes the list's rows (text, path) these, from the top, reusing the rows it has: the view is
// told once, nothing stays selected and the list shows its first row.
void set_rows(QListWidget& list, const std::vector<ListedRow>& rows);
// The same, taking the rows over.
void set_rows(QListWidget& list, std::vector<ListedRow>&& rows);

// A list of songs or playlists, each row's path under Qt::UserRole, that songs are dragged out
// of (copy only) and that takes no drops.
class SongList : public QListWidget {
    Q_OBJECT
public:
    explicit SongList(QWidget* parent = nullptr);

    // A new payload for the dragged rows: their paths, and the current-playlist marker when the
    // row of the playlist being built is among them.
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;

protected:
    // A drag out of the list offers a copy only.
    void startDrag(Qt::DropActions actions) override;
    // A new look or font: the rows' kept heights and cut texts go.
    void changeEvent(QEvent* event) override;
};

}  // namespace player
