#pragma once

#include <QListWidget>
#include <QStringList>

#include <optional>
#include <vector>

class QMimeData;

// The Up next list widget. UI thread only.
namespace player {

// What the Up next list asks of the queue it shows: the list owns no queue data, and turns drops
// and keys into these calls.
class QueueTarget {
public:
    virtual ~QueueTarget() = default;
    // The queued paths, one per row of the list.
    virtual const QStringList& queued() const = 0;
    // Puts songs (playlist files become their songs) in before insertion row `at`.
    virtual void add_paths(const QStringList& paths, std::optional<int> at) = 0;
    // Moves the given rows as one block to insertion row `at`.
    virtual void move_rows(const std::vector<int>& rows, int at) = 0;
    // Takes the selected rows out of Up next.
    virtual void remove_selected() = 0;
    // The found songs of the playlist being built, in order; empty when there is none.
    virtual QStringList building_paths() const = 0;
};

// Up next: rows dragged to reorder (move) or out to other places (copy), songs and playlists
// dropped in at the orange line, Delete or Backspace to remove. Object name "queue"; the
// property `dropping` lights it up through the style sheet while an acceptable drag hovers.
class QueueList : public QListWidget {
    Q_OBJECT
public:
    explicit QueueList(QueueTarget& target, QWidget* parent = nullptr);

    // The payload of a drag of `items`: their queued paths (paths format and file URLs) and
    // their row numbers.
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    // Whether a drag carries something Up next takes.
    static bool acceptable(const QMimeData* mime);
    // The insertion row for a point of the viewport: the row under it, plus one in its lower
    // half; the row count below the last row.
    int row_at(const QPoint& pos) const;
    // The insertion row the drop line marks, none when no drag hovers.
    std::optional<int> line() const { return line_; }
    void glow(bool on);
    // A drop at insertion row `at`: rows of a drag that started in this list (`own`) move; the
    // playlist being built adds its found songs; anything else adds the paths it carries.
    // Returns the action the drag is told: a move for its own rows, else a copy.
    Qt::DropAction drop(const QMimeData& mime, int at, bool own);

protected:
    void startDrag(Qt::DropActions actions) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QueueTarget& target_;
    std::optional<int> line_;
};

}  // namespace player
