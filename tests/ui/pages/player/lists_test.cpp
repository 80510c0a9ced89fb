/*
 * Checks what the song list puts into a drag, how paths are read back from a drop, and how the
 * queue list turns drags and keys into requests. The queue list works over a recording target, so
 * its tests read the requests from that target and not from changed rows. Drag events go to the
 * list's viewport with an enter first, and their effect shows in line(), in the "dropping"
 * property and in the event's final drop action. The song list tests need no target: they look at
 * the mime data, or compare painted pictures.
 */
#include <QCoreApplication>
#include <QDropEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

#include "ui/look/style.h"
#include "ui/pages/player/queue_list.h"
#include "ui/pages/player/song_list.h"

namespace {

using player::paths_from;
using player::put_paths;

// A queue that records what the list asks of it.
struct Target : player::QueueTarget {
    // SetUp makes one list row for each of these in the same order, so row 3 of the list stands
    // for /m/D.mp3.
    QStringList paths{"/m/A.mp3", "/m/B.mp3", "/m/C.mp3", "/m/D.mp3", "/m/E.mp3"};
    QStringList building;
    std::vector<std::pair<QStringList, std::optional<int>>> added;
    // Rows are kept in the order they were passed, and paths is not rearranged, so a test sees the
    // request itself and not its result.
    std::vector<std::pair<std::vector<int>, int>> moved;
    int removed = 0;
    const QStringList& queued() const override { return paths; }
    void add_paths(const QStringList& p, std::optional<int> at) override {
        added.push_back({p, at});
    }
    void move_rows(const std::vector<int>& rows, int at) override { moved.push_back({rows, at}); }
    void remove_selected() override { ++removed; }
    QStringList building_paths() const override { return building; }
};

// The first path holds an accented letter, spaces, # and %, which a URL has to encode. Both the
// newline-joined UTF-8 and the way back through toLocalFile() must still give it unchanged.
TEST(SongListTest, DragPayloadCarriesPathsExactlyAndAsFileUrls) {
    player::SongList list;
    const QStringList paths{QStringLiteral("/m/Caf\u00e9 #1 50% .mp3"), "/m/b.mp3", "/m/c.mp3"};
    for (const QString& p : paths) {
        auto* item = new QListWidgetItem(p, &list);
        item->setData(Qt::UserRole, p);
    }
    // Has no Qt::UserRole data and is passed second: four items must give three paths, with no
    // blank line or empty URL in between.
    auto* empty = new QListWidgetItem("no data", &list);
    std::unique_ptr<QMimeData> m(list.mimeData({list.item(0), empty, list.item(1), list.item(2)}));
    EXPECT_EQ(m->data(player::PATHS_MIME), paths.join('\n').toUtf8());
    ASSERT_EQ(m->urls().size(), 3);
    EXPECT_EQ(m->urls()[0].toLocalFile(), paths[0]);
    EXPECT_FALSE(m->hasFormat(player::CURRENT_PLAYLIST_MIME));
    // The format list is checked and not text(), because QMimeData makes text out of URLs even
    // when no plain text was set.
    EXPECT_FALSE(m->formats().contains("text/plain"));
    EXPECT_EQ(paths_from(*m), paths);

    auto* current = new QListWidgetItem("building", &list);
    // The mark takes the place of a path, so this drag has the paths format but with nothing in
    // it, and paths_from() finds no song.
    current->setData(Qt::UserRole, player::CURRENT_MARK);
    std::unique_ptr<QMimeData> c(list.mimeData({current}));
    EXPECT_EQ(c->data(player::CURRENT_PLAYLIST_MIME), "1");
    EXPECT_TRUE(c->hasFormat(player::PATHS_MIME));
    EXPECT_TRUE(c->data(player::PATHS_MIME).isEmpty());
    EXPECT_TRUE(paths_from(*c).isEmpty());
    EXPECT_FALSE(list.acceptDrops());
    EXPECT_EQ(list.dragDropMode(), QAbstractItemView::DragOnly);
}

// A list refilled with new rows reads and paints exactly as a new list given those rows: no
// text, cut or laid-out line of a row it showed before stays behind, whether a row keeps its
// place, moves or goes, or the list narrows.
TEST(SongListTest, RefilledListShowsItsNewRowsAsANewListDoes) {
    using Rows = std::vector<player::ListedRow>;
    // "♪  Alpha" becomes a row with that text and the path "/m/♪  Alpha.mp3", so text and path can
    // both be checked for leftovers.
    const auto rows = [](std::initializer_list<const char*> texts) {
        Rows out;
        for (const char* t : texts) {
            const QString text = QString::fromUtf8(t);
            out.emplace_back(text, QStringLiteral("/m/") + text + QStringLiteral(".mp3"));
        }
        return out;
    };
    const Rows before = rows({"♪  Zed - Zulu", "🎤  Mirelle - Harbour", "🎬  Zora - Zenith",
                              "♪  Alpha", "🎤  Ласковый Май - Белые розы"});
    // Against the five rows before, Mirelle moves from row 1 to row 0, Zed's text grows at row 1
    // and comes back under another symbol at row 2, and the fifth row goes.
    const Rows after = rows({"🎤  Mirelle - Harbour", "♪  Zed - Zulu (live)", "🎤  Zed - Zulu",
                             "♪  A much longer name that is cut at the edge of the list"});
    // The lists here are never shown; grab() renders a hidden widget too, so the picture does not
    // depend on a window.
    const auto picture = [](player::SongList& list) {
        list.viewport()->repaint();
        return list.viewport()->grab().toImage();
    };
    player::SongList fresh;
    fresh.resize(260, 200);
    player::set_rows(fresh, after);
    // At 260 the size stays the same between the two fills, so nothing but the new rows can drive
    // out old lines. At 180 the old rows are first laid out narrower, and the list then widens
    // before it is refilled.
    for (const int width : {260, 180}) {
        player::SongList reused;
        reused.resize(width, 200);
        player::set_rows(reused, before);
        picture(reused);  // paints, and keeps, the old rows' lines
        reused.resize(260, 200);
        player::set_rows(reused, after);
        ASSERT_EQ(reused.count(), static_cast<int>(after.size()));
        for (int i = 0; i < reused.count(); ++i) {
            EXPECT_EQ(reused.item(i)->text(), after[static_cast<size_t>(i)].text());
            EXPECT_EQ(reused.item(i)->data(Qt::UserRole).toString(),
                      after[static_cast<size_t>(i)].path());
        }
        EXPECT_EQ(picture(reused), picture(fresh)) << width;
    }
}

// The paths format comes first and the URLs are the fallback, used when that format is absent,
// holds no path or cannot be decoded.
TEST(SongListTest, PathsFallBackToLocalUrlsAndSkipWebLinks) {
    QMimeData explorer;
    explorer.setUrls({QUrl::fromLocalFile("/x/a.mp3"), QUrl("https://example.com/a.mp3"),
                      QUrl::fromLocalFile("/x/b.zip")});
    // The web link is dropped although it ends in .mp3, and the .zip stays: being a local file is
    // what counts here, not the extension.
    EXPECT_EQ(paths_from(explorer), QStringList({"/x/a.mp3", "/x/b.zip"}));

    QMimeData only_breaks;
    only_breaks.setData(player::PATHS_MIME, "\n\n");
    only_breaks.setUrls({QUrl::fromLocalFile("/x/c.mp3")});
    EXPECT_EQ(paths_from(only_breaks), QStringList({"/x/c.mp3"}));

    QMimeData bad_utf8;
    // The bytes FF and FE cannot occur in UTF-8. The whole payload is passed over, where a lenient
    // decoding would give a path with replacement characters that names no file.
    bad_utf8.setData(player::PATHS_MIME, QByteArray("/x/\xff\xfe.mp3"));
    bad_utf8.setUrls({QUrl::fromLocalFile("/x/d.mp3")});
    EXPECT_EQ(paths_from(bad_utf8), QStringList({"/x/d.mp3"}));

    QMimeData links;
    links.setUrls({QUrl("https://example.com/")});
    EXPECT_TRUE(paths_from(links).isEmpty());
}

// Holds a shown queue list of five rows over a recording target, with helpers that aim at a row
// half and send the drag events a real drop would bring.
class QueueListTest : public ::testing::Test {
protected:
    void SetUp() override {
        list = std::make_unique<player::QueueList>(target);
        list->resize(300, 400);
        for (const QString& p : target.paths) list->addItem(p);
        list->show();
    }
    // QRect::center() rounds down: in a row covering y 0 to 19 it gives 9, the last pixel of the
    // upper half, and one more gives 10, the first of the lower half.
    QPoint in_row(int r, bool lower) const {
        const QRect rect = list->visualItemRect(list->item(r));
        return QPoint(rect.center().x(), lower ? rect.center().y() + 1 : rect.center().y());
    }
    // The toolkit delivers moves and drops only to the widget that took the drag's enter.
    void enter(const QMimeData& mime) {
        QDragEnterEvent e(QPoint(1, 1), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &e);
    }
    void drop(const QMimeData& mime, QPoint at) {
        enter(mime);
        QDropEvent e(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &e);
        // Read after delivery, since the handler may change the event's action; both copy and move
        // were offered, so the choice is the list's.
        last_action = e.dropAction();
    }
    // Declared before the list, which refers to it, so that it is destroyed after the list.
    Target target;
    std::unique_ptr<player::QueueList> list;
    Qt::DropAction last_action = Qt::IgnoreAction;
};

TEST_F(QueueListTest, InsertionRowFollowsTheHalfOfTheRowUnderThePointer) {
    EXPECT_EQ(list->row_at(in_row(2, false)), 2);  // the centre counts as the upper half
    EXPECT_EQ(list->row_at(in_row(2, true)), 3);
    // Below the last row the answer is the row count, 5, which means adding at the end.
    EXPECT_EQ(list->row_at(QPoint(10, 390)), 5);
}

TEST_F(QueueListTest, DragOfRowsCarriesQueuePathsAndRowNumbers) {
    std::unique_ptr<QMimeData> m(list->mimeData({list->item(3), list->item(1)}));
    // The numbers follow the order of the items given, not the order in the list, and the paths
    // below match them one for one.
    EXPECT_EQ(m->data(player::QUEUE_ROWS_MIME), "3,1");
    EXPECT_EQ(paths_from(*m), QStringList({"/m/D.mp3", "/m/B.mp3"}));
    EXPECT_EQ(m->urls().size(), 2);
}

TEST_F(QueueListTest, DropsFromOutsideAddAtTheInsertionRowAsACopy) {
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/x/new.mp3")});
    // The lower half of row 1 means insertion before row 2.
    drop(files, in_row(1, true));
    ASSERT_EQ(target.added.size(), 1u);
    EXPECT_EQ(target.added[0].first, QStringList({"/x/new.mp3"}));
    EXPECT_EQ(target.added[0].second, 2);
    EXPECT_EQ(last_action, Qt::CopyAction);
    EXPECT_FALSE(list->line());
    EXPECT_FALSE(list->property("dropping").toBool());

    // The playlist being built: its found songs, not the paths beside the marker.
    target.building = {"/b/1.mp3", "/b/2.mp3"};
    QMimeData current;
    put_paths(current, {"/ignored.m3u"});
    current.setData(player::CURRENT_PLAYLIST_MIME, "1");
    drop(current, QPoint(10, 390));
    EXPECT_EQ(target.added[1].first, target.building);
    EXPECT_EQ(target.added[1].second, 5);

    // Queue rows from another list are not a move: their paths are added.
    QMimeData rows;
    put_paths(rows, {"/m/A.mp3"});
    // An event sent by hand belongs to no running drag of this list, so row 0 is a row of some
    // other list. Moving row 0 here would shift the wrong song.
    rows.setData(player::QUEUE_ROWS_MIME, "0");
    drop(rows, in_row(0, false));
    EXPECT_TRUE(target.moved.empty());
    EXPECT_EQ(target.added[2].first, QStringList({"/m/A.mp3"}));
}

TEST_F(QueueListTest, ItsOwnRowsMoveAndTheDropIsAMove) {
    std::unique_ptr<QMimeData> m(list->mimeData({list->item(3), list->item(1)}));
    // Called directly because a sent event cannot pass for the list's own drag; the last argument
    // says that the rows are its own.
    EXPECT_EQ(list->drop(*m, 0, true), Qt::MoveAction);
    ASSERT_EQ(target.moved.size(), 1u);
    EXPECT_EQ(target.moved[0].first, std::vector<int>({3, 1}));
    EXPECT_EQ(target.moved[0].second, 0);
    EXPECT_TRUE(target.added.empty());
    // The list keeps its five rows after the move: rearranging is left to the target, and taking
    // rows out here as well would lose songs.
    EXPECT_EQ(list->count(), 5);
}

TEST_F(QueueListTest, OnlyDragsWithSongsAreTaken) {
    QMimeData text;
    text.setText("hello");
    EXPECT_FALSE(player::QueueList::acceptable(&text));
    QMimeData rows_only;
    rows_only.setData(player::QUEUE_ROWS_MIME, "1");
    // Row numbers without paths are not enough, while the marker below is enough by itself, with
    // no path beside it.
    EXPECT_FALSE(player::QueueList::acceptable(&rows_only));
    QMimeData marker;
    marker.setData(player::CURRENT_PLAYLIST_MIME, "1");
    EXPECT_TRUE(player::QueueList::acceptable(&marker));

    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &enter);
    EXPECT_FALSE(list->property("dropping").toBool());
    QDragEnterEvent ok(QPoint(5, 5), Qt::CopyAction, &marker, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &ok);
    EXPECT_TRUE(list->property("dropping").toBool());
    // The lower half of row 2 puts the line at 3. Leaving must then clear both the line and the
    // property, as no drop will follow to do it.
    QDragMoveEvent move(in_row(2, true), Qt::CopyAction, &marker, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &move);
    EXPECT_EQ(list->line(), 3);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(list->viewport(), &leave);
    EXPECT_FALSE(list->line());
    EXPECT_FALSE(list->property("dropping").toBool());
}

TEST_F(QueueListTest, DeleteAndBackspaceRemoveOtherKeysMoveTheSelection) {
    list->setCurrentRow(1);
    for (int key : {Qt::Key_Delete, Qt::Key_Backspace}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(list.get(), &press);
    }
    // The target just counts, so no row goes away and row 1 stays current; that is why Down then
    // lands on row 2.
    EXPECT_EQ(target.removed, 2);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(list.get(), &down);
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_EQ(target.removed, 2);
}

TEST_F(QueueListTest, EmptyListShowsTheHintAndTheLineAtTheTop) {
    list->clear();
    QMimeData marker;
    marker.setData(player::CURRENT_PLAYLIST_MIME, "1");
    enter(marker);
    QDragMoveEvent move(QPoint(10, 10), Qt::CopyAction, &marker, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &move);
    ASSERT_EQ(list->line(), 0);
    const QImage shot = list->grab().toImage();
    // The grab covers the whole list with its frame, so viewport coordinates need this offset
    // before a pixel is looked up.
    const QPoint origin = list->viewport()->mapTo(list.get(), QPoint(0, 0));
    EXPECT_EQ(shot.pixelColor(origin + QPoint(40, 4)).name(),
              style::col(QStringLiteral("#f2a33a")));
    // Some hint text is drawn in the muted grey around the middle.
    bool grey = false;
    // Smoothed letter edges blend with the background, so one pixel of the exact grey is enough;
    // the search covers the middle third of the height.
    const QColor hint(style::col(QStringLiteral("#9a9ba6")));
    for (int x = 0; x < shot.width() && !grey; ++x) {
        for (int y = shot.height() / 3; y < 2 * shot.height() / 3 && !grey; ++y) {
            grey = shot.pixelColor(x, y) == hint;
        }
    }
    EXPECT_TRUE(grey);
}

}  // namespace
