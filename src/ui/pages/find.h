#pragma once

#include <QListWidget>
#include <QWidget>

#include "core/library/search.h"
#include "ui/shell/shell.h"

class QLineEdit;
class QMimeData;
class QPushButton;

namespace services {
class Services;
}
// The Find page: the library searched as the user types; a song plays in the Player (or opens
// with its default program while there is none), goes to the playlist being built, or is dragged
// out as a file. No sidebar entry leads to it. UI thread only.
namespace pages {

// The label of one result: "Artist - Title", or the title alone, and for a song with several
// files "    (3 versions: A, B)" with its distinct brands sorted.
QString song_label(const search::Song& song);

// The result list: dragging rows carries their songs' first files as local-file URLs.
class DragList : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;

protected:
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
};

class FindPage : public QWidget, public app::Refreshable {
    Q_OBJECT
public:
    explicit FindPage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);

    // Runs the search again for the text in the box (a loading line turns into results).
    void refresh() override;
    // Refills the results for `text`: at most 60 songs, best first; the loading line while the
    // library has not loaded yet.
    void run(const QString& text);
    // Plays the first row, whatever is selected.
    void open_first();
    // Plays the row's song (its first file); the loading line does nothing.
    void open_item(QListWidgetItem* item);
    // Hands the selected rows' songs to the playlist being built (the shell's `building()`);
    // nothing while there is none.
    void to_playlist();

    QLineEdit* query() const { return q_; }
    DragList* results() const { return results_; }
    QPushButton* playlist_button() const { return add_btn_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    services::Services& services_;
    app::Shell& shell_;
    QLineEdit* q_;
    DragList* results_;
    QPushButton* add_btn_;
};

}  // namespace pages
