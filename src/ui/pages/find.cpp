/*
 * Refills a result list from the search index whenever the query text changes. Each result row
 * carries its own search::Song, and playing, dragging and adding to the playlist read the song
 * back from the row instead of searching again. The loading line carries no song, so it comes back
 * as a null record that those three paths skip. Playing tries the registered player first and
 * falls back to the system launcher.
 */
#include "ui/pages/find.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>
#include <set>

#include "core/base/error.h"
#include "ui/shell/services.h"
#include "ui/widgets/heading.h"
#include "ui/widgets/preview.h"

namespace pages {
namespace {

const QString kLoading = QStringLiteral("Loading your library…  search works in a moment");
// Opens the suffix in song_label() and is also where open_item() cuts the label, so both must use
// this same text.
const QString kVersions = QStringLiteral("    (");
constexpr int kRows = 60;

// The song a row was made from; a null record for the loading line.
search::Song song_of(const QListWidgetItem* item) {
    return item ? item->data(Qt::UserRole).value<search::Song>() : search::Song();
}

}  // namespace

// Three files with the brands B, A and A give "Artist - Title    (3 versions: A, B)": the number
// counts files, not brands. When no file has a brand the suffix is just "(3 versions)".
QString song_label(const search::Song& song) {
    QString label = song.artist().isEmpty() ? song.title()
                                            : song.artist() + QStringLiteral(" - ") + song.title();
    const std::vector<search::File> files = song.files();
    if (files.size() > 1) {
        std::set<QString> brands;  // QString orders by character code, letter case counted
        for (const search::File& f : files)
            if (!f.brand.isEmpty()) brands.insert(f.brand);
        label += kVersions + QString::number(files.size()) + QStringLiteral(" versions");
        if (!brands.empty()) {
            label += QStringLiteral(": ") +
                     QStringList(brands.begin(), brands.end()).join(QStringLiteral(", "));
        }
        label += QLatin1Char(')');
    }
    return label;
}

// The caller takes ownership of the returned data, as Qt's drag code expects.
QMimeData* DragList::mimeData(const QList<QListWidgetItem*>& items) const {
    QList<QUrl> urls;
    for (const QListWidgetItem* item : items) {
        const search::Song song = song_of(item);
        if (song) urls.append(QUrl::fromLocalFile(song.files().front().path));
    }
    if (urls.isEmpty()) return nullptr;  // the loading line carries no file: no drag
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

FindPage::FindPage(services::Services& services, app::Shell& shell, QWidget* parent)
    : QWidget(parent),
      services_(services),
      shell_(shell),
      q_(new QLineEdit),
      results_(new DragList),
      add_btn_(new QPushButton(QStringLiteral("Add to playlist"))) {
    auto* lay = new QVBoxLayout(this);
    heading::add(lay, QStringLiteral("Find a song"));
    q_->setPlaceholderText(QStringLiteral(
        "Find a song - typos, shorthand and nicknames work (glss orchrd, tqv, wzd)"));
    lay->addWidget(q_);
    results_->setDragEnabled(true);
    results_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lay->addWidget(results_, 1);
    auto* row = new QHBoxLayout;
    auto* hint = new QLabel(
        QStringLiteral("Double-click (or Enter) plays it in the Player · drag a song into your DJ "
                       "or karaoke program"));
    hint->setObjectName(QStringLiteral("muted"));
    row->addWidget(hint, 1);
    add_btn_->setToolTip(
        QStringLiteral("Adds the selected songs to the playlist on the Playlists page"));
    row->addWidget(add_btn_);
    lay->addLayout(row);

    connect(q_, &QLineEdit::textChanged, this, [this](const QString& text) { run(text); });
    connect(q_, &QLineEdit::returnPressed, this, [this] { open_first(); });
    connect(results_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { open_item(item); });
    connect(add_btn_, &QPushButton::clicked, this, [this] { to_playlist(); });
}

void FindPage::showEvent(QShowEvent* event) {
    q_->setFocus();
    QWidget::showEvent(event);
}

void FindPage::refresh() { run(q_->text()); }

void FindPage::run(const QString& text) {
    // Deletes the old items, so an item pointer taken before a search must not be used after it.
    results_->clear();
    // Blank text shows no loading line; it goes to the index even before the library is ready.
    if (!services_.library().ready() && !text.trimmed().isEmpty()) {
        results_->addItem(kLoading);
        return;
    }
    // Holding the shared pointer keeps this index alive until the loop is done.
    const std::shared_ptr<const search::Index> index = services_.index();
    for (const search::Song& song : index->search(text, kRows)) {
        auto* item = new QListWidgetItem(song_label(song));
        item->setData(Qt::UserRole, QVariant::fromValue(song));
        results_->addItem(item);
    }
}

void FindPage::open_first() {
    if (results_->count() > 0) open_item(results_->item(0));
}

void FindPage::open_item(QListWidgetItem* item) {
    const search::Song song = song_of(item);
    if (!song) return;  // the loading line
    // Reported before anything is played, so the pick is passed on even if the file cannot be
    // opened.
    services_.picked(q_->text(), song.key());
    const QString path = song.files().front().path;
    // A handler that returns false has not taken the file, and the launcher below gets its turn,
    // just as when no handler is set.
    if (const preview::PlayHandler& player = preview::play_handler(); player && player(path)) {
        // Section 0 is the label without its suffix: "A - B    (3 versions: X)" becomes "A - B".
        shell_.show_status(
            QStringLiteral("Playing in the Player: ") + item->text().section(kVersions, 0, 0),
            5000);
        return;
    }
    if (!QFileInfo(path).isFile()) return;
    try {
        preview::launcher().open(paths::tidy(path));
    } catch (const core::Error& e) {
        std::cerr << "Couldn't open " << path.toStdString() << ": " << e.what() << std::endl;
    }
}

void FindPage::to_playlist() {
    app::Building* building = shell_.building();
    if (!building) return;  // no Playlists page
    std::vector<search::Song> songs;
    for (const QListWidgetItem* item : results_->selectedItems()) {
        // Rows without a song are left out, so selecting just the loading line adds nothing and
        // shows no message.
        if (search::Song song = song_of(item)) songs.push_back(std::move(song));
    }
    if (songs.empty()) return;
    building->add_songs(songs);
    shell_.show_status(QStringLiteral("Added ") + QString::number(songs.size()) +
                           QStringLiteral(" to the playlist"),
                       4000);
}

}  // namespace pages
