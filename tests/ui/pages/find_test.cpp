/*
 * Drives the Find page on a recording shell and checks what a search lists and where a chosen song
 * ends up. The fixture's index holds six files that fold into three songs; the tests type into the
 * query box, then read the result list and whatever reached the launcher, the play handler, the
 * playlist or the status bar. The launcher and the play handler are global, so the fixture puts
 * them back afterwards. A fixture test that wants real results must call load() before it
 * searches.
 */
#include "ui/pages/find.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <utility>
#include <vector>

#include "core/library/search.h"
#include "support/fake_shell.h"
#include "support/qt_print.h"
#include "support/tempdir.h"
#include "ui/widgets/preview.h"

namespace {

using testsupport::TempDir;

// The extension is .mp3 whatever the path says. Empty text for the artist or brand stands for a
// file without that tag.
search::Row row(const QString& path, const char* artist, const char* title,
                const char* brand = "") {
    search::Row r;
    r.path = path;
    r.ext = QStringLiteral(".mp3");
    r.artist = QString::fromUtf8(artist);
    r.title = QString::fromUtf8(title);
    r.brand = QString::fromUtf8(brand);
    return r;
}

// Notes the paths it is given and starts no program, so a test can open songs without touching the
// desktop.
class RecordingLauncher : public preview::Launcher {
public:
    void open(const QString& path) override { opened.append(path); }
    void show_in_folder(const QString& path, bool) override { shown.append(path); }
    QStringList opened, shown;
};

// A playlist being built that records the songs it is handed.
class FakeBuilding : public QWidget, public app::Building {
public:
    std::vector<app::BuildingItem> items() const override { return {}; }
    void add_songs(const std::vector<app::PickedSong>& songs) override {
        picked.insert(picked.end(), songs.begin(), songs.end());
    }
    void add_songs(const std::vector<search::Song>& songs) override {
        handed.insert(handed.end(), songs.begin(), songs.end());
    }
    // Each overload fills its own list, so a test can tell whole songs from versions already
    // picked.
    std::vector<app::PickedSong> picked;
    std::vector<search::Song> handed;
};

// The Find page on a recording shell whose index holds a few songs; the library counts as loaded.
class FindPageTest : public ::testing::Test {
protected:
    FindPageTest() : page_(*app_.services, *app_.shell) {
        preview::set_launcher(&launcher_);
        // Only this song is written to disk. The others are just paths in the folder, which the
        // missing-file step relies on.
        first_ = songs_.write(QStringLiteral("Harbour SC.mp3"), "x");
        auto index = std::make_shared<search::Index>();
        index->build(std::vector<search::Row>{
            row(first_, "Marlo Quennel", "Glass Harbour", "SC"),
            row(songs_.file(QStringLiteral("Harbour ZM.mp3")), "Marlo Quennel", "Glass Harbour",
                "ZM"),
            row(songs_.file(QStringLiteral("Harbour SC2.mp3")), "Marlo Quennel", "Glass Harbour",
                "SC"),
            row(songs_.file(QStringLiteral("Lantern.mp3")), "", "Paper Lantern Harbour"),
            row(songs_.file(QStringLiteral("Tide 1.mp3")), "Odile Brask", "Harbour Tide"),
            row(songs_.file(QStringLiteral("Tide 2.mp3")), "Odile Brask", "Harbour Tide"),
        });
        // The index alone does not end the loading state: the first test searches with it in place
        // and still gets the loading line.
        app_.services->set_index(index);
    }
    ~FindPageTest() override {
        // Both are cleared before the members go: the launcher is a member of this fixture, and a
        // test's handler may hold references to locals that no longer exist.
        preview::set_launcher(nullptr);
        preview::set_play_handler({});
    }
    // The start-up load lands, so the library counts as loaded.
    void load() {
        app_.land();
        // A failed ASSERT leaves only load(), so the calling test would still run on.
        ASSERT_TRUE(app_.services->library().ready());
    }
    // A Playlists page for the Find page to hand songs to.
    FakeBuilding& offer_building() {
        // Tests call this only when they want a playlist; until then to_playlist() has nowhere to
        // send songs.
        app_.shell->offer(&building_, app::roles_of(&building_));
        return building_;
    }
    QStringList rows() const {
        QStringList out;
        for (int i = 0; i < page_.results()->count(); ++i) out << page_.results()->item(i)->text();
        return out;
    }

    testsupport::PageShell app_;
    TempDir songs_;
    RecordingLauncher launcher_;
    FakeBuilding building_;
    QString first_;
    // Declared last, so the page is built after the services and shell it is given and destroyed
    // before them.
    pages::FindPage page_;
};

TEST_F(FindPageTest, BeforeTheLibraryLoadsOnlyTheLoadingLineShows) {
    page_.query()->setText(QStringLiteral("harbour"));
    EXPECT_EQ(rows(),
              QStringList{QStringLiteral("Loading your library…  search works in a moment")});
    // A query of blanks counts as empty, so even the loading line goes.
    page_.query()->setText(QStringLiteral("   "));
    EXPECT_TRUE(rows().isEmpty());

    // The loading line holds no song: Enter, a double-click, the button and a drag do nothing.
    page_.query()->setText(QStringLiteral("harbour"));
    int handed = 0;
    const FakeBuilding& building = offer_building();
    // The handler counts the call and returns true, so a song wrongly sent to the player would
    // show in the count.
    preview::set_play_handler([&handed](const QString&) { return ++handed > 0; });
    page_.results()->setCurrentRow(0);
    QTest::keyClick(page_.query(), Qt::Key_Return);
    page_.open_item(page_.results()->item(0));
    page_.to_playlist();
    const QMimeData* drag =
        page_.results()->model()->mimeData({page_.results()->model()->index(0, 0)});
    EXPECT_EQ(drag, nullptr);
    EXPECT_EQ(handed, 0);
    EXPECT_TRUE(building.handed.empty());
    EXPECT_TRUE(launcher_.opened.isEmpty());
    EXPECT_TRUE(app_.shell->statuses.empty());
}

TEST_F(FindPageTest, ResultsAreLabelledWithTheirVersions) {
    load();
    page_.query()->setText(QStringLiteral("harbour"));
    QStringList got = rows();
    // Sorted because this test checks the labels, not their order.
    got.sort();
    // Glass Harbour has three files branded SC, ZM and SC: all three are counted, but SC is named
    // once. The two Tide files have no brand, so only their number shows. A single file gets no
    // suffix, and without an artist the title stands alone.
    EXPECT_EQ(got,
              (QStringList{QStringLiteral("Marlo Quennel - Glass Harbour    (3 versions: SC, ZM)"),
                           QStringLiteral("Odile Brask - Harbour Tide    (2 versions)"),
                           QStringLiteral("Paper Lantern Harbour")}));
    page_.refresh();  // the same search again
    // Still three: a repeated search replaces the rows and does not append to them.
    EXPECT_EQ(page_.results()->count(), 3);
}

TEST_F(FindPageTest, EnterPlaysTheFirstRowAndRemembersThePick) {
    load();
    page_.query()->setText(QStringLiteral("glass harbour"));
    ASSERT_GE(page_.results()->count(), 1);
    const QString label = page_.results()->item(0)->text();
    ASSERT_TRUE(label.startsWith(QStringLiteral("Marlo Quennel - Glass Harbour")));
    // With no player, the first file opens with its default program. (A Player page takes songs
    // the engine plays; any is taken away here.)
    preview::set_play_handler({});
    QTest::keyClick(page_.query(), Qt::Key_Return);
    // The launcher receives the tidied path, while the play handler below gets the path as the
    // index holds it.
    EXPECT_EQ(launcher_.opened, QStringList{paths::tidy(first_)});
    EXPECT_EQ(app_.services->index()->picks->size(), 1u);

    // With a player, the song goes to it and the status bar says so without the versions.
    QStringList played;
    // Returning true means the player took the song, so the launcher's count stays at one.
    preview::set_play_handler([&played](const QString& path) {
        played.append(path);
        return true;
    });
    page_.open_item(page_.results()->item(0));
    EXPECT_EQ(played, QStringList{first_});
    // Exactly one status: opening the file with its default program earlier reported none.
    ASSERT_EQ(app_.shell->statuses.size(), 1u);
    EXPECT_EQ(app_.shell->statuses.back().first,
              QStringLiteral("Playing in the Player: Marlo Quennel - Glass Harbour"));
    EXPECT_EQ(launcher_.opened.size(), 1);

    // A missing file without a player: nothing happens.
    preview::set_play_handler({});
    page_.query()->setText(QStringLiteral("harbour tide"));
    page_.open_first();
    EXPECT_EQ(launcher_.opened.size(), 1);
}

TEST_F(FindPageTest, SelectedSongsGoToThePlaylistAndDragAsFiles) {
    load();
    page_.query()->setText(QStringLiteral("harbour"));
    page_.results()->selectAll();
    page_.to_playlist();  // no Playlists page: nothing
    EXPECT_TRUE(app_.shell->statuses.empty());

    const FakeBuilding& building = offer_building();
    page_.results()->clearSelection();
    page_.to_playlist();  // nothing selected: nothing
    EXPECT_TRUE(building.handed.empty());
    page_.results()->selectAll();
    QTest::mouseClick(page_.playlist_button(), Qt::LeftButton);
    // Three songs, not the six files behind them.
    EXPECT_EQ(building.handed.size(), 3u);
    EXPECT_TRUE(building.picked.empty());  // whole songs: the playlist picks their versions
    ASSERT_EQ(app_.shell->statuses.size(), 1u);
    EXPECT_EQ(app_.shell->statuses.back(),
              std::make_pair(QStringLiteral("Added 3 to the playlist"), 4000));

    QModelIndexList two = {page_.results()->model()->index(0, 0),
                           page_.results()->model()->index(1, 0)};
    // The caller owns what mimeData() returns, hence the unique_ptr.
    std::unique_ptr<QMimeData> drag(page_.results()->model()->mimeData(two));
    ASSERT_NE(drag, nullptr);
    // An exact match, so the private item format a plain Qt list adds to a drag must be absent.
    EXPECT_EQ(drag->formats(), QStringList{QStringLiteral("text/uri-list")});
    // One file per row: at least one of these two songs has several versions, yet it adds a single
    // URL.
    ASSERT_EQ(drag->urls().size(), 2);
    for (const QUrl& url : drag->urls()) EXPECT_TRUE(url.isLocalFile());
}

TEST(FindPageLimits, AtMostSixtyRows) {
    testsupport::PageShell app;
    auto index = std::make_shared<search::Index>();
    std::vector<search::Row> rows;
    // Each title differs, so the 80 files stay 80 songs and only the row limit can bring the list
    // down to 60.
    for (int i = 0; i < 80; ++i)
        rows.push_back(row(QStringLiteral("/k/%1.mp3").arg(i), "Velvet Crane",
                           qPrintable(QStringLiteral("Song %1").arg(i))));
    index->build(rows);
    pages::FindPage page(*app.services, *app.shell);
    app.land({index, nullptr});
    page.run(QStringLiteral("velvet crane"));
    EXPECT_EQ(page.results()->count(), 60);
}

}  // namespace
