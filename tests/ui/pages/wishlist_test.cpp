#include "ui/pages/wishlist.h"

#include <sqlite3.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/library/search.h"
#include "support/fake_shell.h"
#include "support/settle.h"
#include "ui/pages/trends.h"
#include "ui/tools/tools_page.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/preview.h"

namespace {

using wishlist::Json;

// Answers the add-a-song dialog with the fields a test sets; other questions are not asked.
class SongDialogs : public dialogs::Dialogs {
public:
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    bool ask(QWidget*, const QString&, const QString&) override { return false; }
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    void inform(QWidget*, const QString&, const QString&, bool) override {}
    bool ask_song(QWidget*, QString* artist, QString* title) override {
        ++asked;
        *artist = this->artist;
        *title = this->title;
        return accept;
    }
    int asked = 0;
    bool accept = true;
    QString artist, title;
};

class WishlistPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_appdata_ = qgetenv("APPDATA");
        qputenv("APPDATA", win.data.path().toUtf8());
        pages::set_cover_lookup(
            [](const trends::CoverRow&) { return std::pair<QString, QString>{}; });
        dialogs::install(&dialogs);
        win.shell->pages << QStringLiteral("player");  // as the window holds one
        page = std::make_unique<pages::WishlistPage>(*win.services, *win.shell);
        page->resize(1180, 760);
    }
    void TearDown() override {
        page.reset();
        dialogs::install(nullptr);
        pages::set_cover_lookup({});
        pages::WishlistPage::set_reload_hook({});
        testsupport::settle([] { return worker::live_threads() == 0; });
        qputenv("APPDATA", old_appdata_);
    }
    void settle() {
        testsupport::settle([&] { return !page->busy() && worker::live_threads() == 0; });
    }
    // A library holding these songs, installed as the index in force.
    void library(const std::vector<std::pair<QString, QString>>& songs) {
        std::vector<search::Row> rows;
        for (const auto& [artist, title] : songs)
            rows.push_back({QStringLiteral("/lib/") + artist + " - " + title + ".mp3",
                            QStringLiteral(".mp3"), artist, title, QString(), QString()});
        auto index = std::make_shared<search::Index>();
        index->build(rows);
        win.services->set_index(index, false);
    }
    // The host program's database with these open requests (artist, title, times asked).
    void host(const std::vector<std::tuple<QString, QString, int>>& requests) {
        QDir(win.data.path()).mkpath(QStringLiteral("VelmoraHost"));
        const QString path = win.data.path() + QStringLiteral("/VelmoraHost/velmorahost.db");
        QFile::remove(path);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_exec(db,
                     "CREATE TABLE wanted(artist TEXT, title TEXT, asked INTEGER, last_at TEXT, "
                     "done INTEGER)",
                     nullptr, nullptr, nullptr);
        for (const auto& [artist, title, asked] : requests) {
            const QString sql = QStringLiteral("INSERT INTO wanted VALUES('%1','%2',%3,NULL,0)")
                                    .arg(artist, title)
                                    .arg(asked);
            sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
        }
        sqlite3_close(db);
    }
    // The newest status line, "" before any.
    QString status() const {
        return win.shell->statuses.empty() ? QString() : win.shell->statuses.back().first;
    }
    QStringList titles() const {
        QCoreApplication::processEvents();  // cards put in a shown list show on the next pass
        QStringList out;
        for (const auto& row : page->rows())
            if (row && !row->isHidden())
                out << QString::fromStdString(row->item()["title"].get<std::string>());
        return out;
    }
    QStringList labels_in_list() const {
        QStringList out;
        for (int i = 0; i < page->list()->count(); ++i)
            if (auto* label = qobject_cast<QLabel*>(page->list()->itemAt(i)->widget()))
                out << label->text();
        return out;
    }
    QPushButton* button(QWidget* row, const QString& text) const {
        for (auto* b : row->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

    QByteArray old_appdata_;
    testsupport::PageShell win;
    SongDialogs dialogs;
    std::unique_ptr<pages::WishlistPage> page;
};

TEST_F(WishlistPageTest, EmptyListWithoutTheHostProgram) {
    page->show();
    settle();
    EXPECT_EQ(page->foot()->text(), QStringLiteral("0 missing \u00b7 0 got it. Save songs from "
                                                   "the Trends page with \u2661 Save."));
    EXPECT_EQ(labels_in_list(),
              QStringList{"Nothing missing. Save hot songs from Trends with \u2661 Save, or click "
                          "+ Add a song."});
    page->filter_button("owned")->click();
    page->filter_button("owned")->click();  // again: still selected, listed again
    EXPECT_TRUE(page->filter_button("owned")->isChecked());
    EXPECT_EQ(labels_in_list(), QStringList{"Nothing checked off yet. Songs move here when they "
                                            "land in your library."});
    EXPECT_EQ(page->list()->count(), 2);
}

TEST_F(WishlistPageTest, ReloadMergesHostRequestsAndTicksOffOwnedSongs) {
    library({{"Ben Ost", "Halo"}});
    wishlist::add("Ben Ost", "Halo", "trends", "trending the week of Mar 07");
    wishlist::add("", "Lonely & <Blue>", "me");
    // The footer's request count: "s" for more than one, the whole piece left out for none.
    for (const auto& [requests, piece] :
         {std::pair{1, QStringLiteral("1 new request from Host. ")},
          std::pair{2, QStringLiteral("2 new requests from Host. ")}, std::pair{0, QString()}}) {
        std::vector<std::tuple<QString, QString, int>> rows;
        for (int i = 0; i < requests; ++i)
            rows.emplace_back(QStringLiteral("Singer %1").arg(i),
                              QStringLiteral("Asked %1").arg(requests), 2);
        host(rows);
        page->hide();
        page->show();
        settle();
        EXPECT_TRUE(page->foot()->text().contains(
            QStringLiteral(
                "got it. Includes songs singers asked for at your Velmora Host shows. ") +
            piece + QStringLiteral("Save songs")))
            << page->foot()->text().toStdString();
    }
    page->filter("all");
    settle();
    ASSERT_EQ(page->rows().size(), 5u);
    EXPECT_TRUE(page->foot()->text().startsWith(QStringLiteral("4 missing \u00b7 1 got it. ")));

    // The owned song: Play and Clear, its file as tooltip, its chips in source order.
    pages::WishRow* halo = nullptr;
    pages::WishRow* lonely = nullptr;
    for (const auto& row : page->rows()) {
        const QString t = QString::fromStdString(row->item()["title"].get<std::string>());
        if (t == QStringLiteral("Halo")) halo = row;
        if (t.startsWith(QStringLiteral("Lonely"))) lonely = row;
    }
    ASSERT_TRUE(halo && lonely);
    QStringList texts;
    for (auto* b : halo->findChildren<QPushButton*>()) texts << b->text();
    EXPECT_EQ(texts, (QStringList{"\u25b6  Play", "Clear"}));
    EXPECT_EQ(button(halo, "\u25b6  Play")->toolTip(), QStringLiteral("/lib/Ben Ost - Halo.mp3"));
    texts.clear();
    for (auto* b : lonely->findChildren<QPushButton*>()) texts << b->text();
    EXPECT_EQ(texts, (QStringList{"Buy \u25be", "\U0001F3A4  Make karaoke", "Remove"}));
    EXPECT_EQ(lonely->findChild<QLabel*>(QStringLiteral("songtitle"))->text(),
              QStringLiteral("Lonely & <Blue>"));
    EXPECT_EQ(lonely->findChild<QLabel*>(QStringLiteral("songartist"))->text(),
              QStringLiteral("Unknown artist"));
    QStringList chips;
    for (auto* chip : halo->findChildren<QLabel*>(QStringLiteral("chip"))) chips << chip->text();
    EXPECT_EQ(chips, QStringList{"\U0001F525  Saved from Trends \u00b7 trending the week of "
                                 "Mar 07"});
    chips.clear();
    for (auto* chip : lonely->findChildren<QLabel*>(QStringLiteral("chip"))) chips << chip->text();
    EXPECT_EQ(chips, QStringList{"\U0001F4DD  Added by you"});

    QStringList played;
    preview::set_play_handler([&](const QString& path) {
        played << path;
        return true;
    });
    button(halo, "\u25b6  Play")->click();
    preview::set_play_handler({});
    EXPECT_EQ(played, QStringList{"/lib/Ben Ost - Halo.mp3"});
    EXPECT_EQ(win.shell->shown, QStringList{QStringLiteral("player")});
}

TEST_F(WishlistPageTest, ARemoveDuringASlowReloadStaysRemoved) {
    wishlist::add("Ben Ost", "Halo", "me");
    wishlist::add("Mara", "Harbor", "me");
    page->show();
    settle();
    ASSERT_EQ(titles(), (QStringList{"Halo", "Harbor"}));

    // The next reload reads the list, then waits before it checks: Remove comes meanwhile.
    std::atomic<bool> waiting{false}, release{false};
    pages::WishlistPage::set_reload_hook([&] {
        waiting = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    page->reload();
    testsupport::settle([&] { return waiting.load(); });
    QPointer<pages::WishRow> harbor = page->rows()[1];
    button(harbor, "Remove")->click();
    EXPECT_TRUE(harbor->isHidden());
    pages::WishlistPage::set_reload_hook({});
    release = true;
    settle();
    EXPECT_EQ(titles(), QStringList{"Halo"});
    EXPECT_FALSE(wishlist::contains("Mara", "Harbor"));
    ASSERT_EQ(page->all().size(), 1u);

    // Removed songs also leave what Copy list copies.
    button(page->rows()[0], "Remove")->click();
    page->copy_button()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QString());
    EXPECT_EQ(status(), QStringLiteral("Copied 0 songs"));
    settle();
    EXPECT_TRUE(wishlist::load().empty());
}

TEST_F(WishlistPageTest, AddSongAsksPutsItOnTheListAndCopies) {
    library({{"Ben Ost", "Halo"}});
    page->show();
    settle();
    dialogs.title = QStringLiteral("   ");
    page->add_button()->click();
    dialogs.accept = false;
    dialogs.title = QStringLiteral("Harbor");
    page->add_button()->click();
    settle();
    EXPECT_EQ(dialogs.asked, 2);
    EXPECT_TRUE(wishlist::load().empty());
    EXPECT_TRUE(status().isEmpty());

    dialogs.accept = true;
    dialogs.artist = QStringLiteral("  Mara  ");
    page->add_button()->click();
    settle();
    EXPECT_EQ(status(), QStringLiteral("Added Harbor to your Wishlist"));
    EXPECT_EQ(titles(), QStringList{"Harbor"});
    page->copy_button()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Mara - Harbor"));
    EXPECT_EQ(status(), QStringLiteral("Copied 1 song"));

    // A song the library holds goes under "Got it"; the chosen filter stays.
    dialogs.artist = QStringLiteral("Ben Ost");
    dialogs.title = QStringLiteral("Halo");
    page->add_button()->click();
    settle();
    EXPECT_EQ(page->mode(), QStringLiteral("missing"));
    EXPECT_EQ(titles(), QStringList{"Harbor"});
    page->filter_button("owned")->click();
    settle();
    EXPECT_EQ(titles(), QStringList{"Halo"});
}

TEST_F(WishlistPageTest, ManyRowsAreBuiltAFewTurnsAtATime) {
    wishlist::Items items;
    for (int i = 0; i < 250; ++i)
        wishlist::add(QStringLiteral("Artist %1").arg(i), QStringLiteral("Song %1").arg(i), "me",
                      "", &items);
    wishlist::save(items);
    page->show();
    testsupport::settle([&] { return !page->rows().empty(); });
    EXPECT_LT(page->rows().size(), 250u);  // the first turns, not the whole list
    settle();
    ASSERT_EQ(page->rows().size(), 250u);
    EXPECT_EQ(page->rows().back()->cover()->n(), 250);
    // Each turn's cards came in a holder of their own: a few on the first turn, never more than
    // the most a turn builds, in list order.
    std::vector<std::size_t> turns;
    const QWidget* holder = nullptr;
    for (std::size_t i = 0; i < page->rows().size(); ++i) {
        const auto& row = page->rows()[i];
        ASSERT_TRUE(row);
        EXPECT_EQ(row->cover()->n(), static_cast<int>(i) + 1);
        if (row->parentWidget() != holder) turns.push_back(0);
        holder = row->parentWidget();
        ++turns.back();
    }
    ASSERT_GT(turns.size(), 1u);
    EXPECT_EQ(turns.front(), static_cast<std::size_t>(pages::FIRST_TURN_CARDS));
    for (const std::size_t n : turns) EXPECT_LE(n, static_cast<std::size_t>(pages::ROWS_PER_TURN));
}

// A reload's records are taken in on one turn and listed over the turns after; what the page
// ends with is what listing those records straight away shows: the cards in order, numbered,
// with their badges, and the counts beneath. Landing on a page that already lists cards ends
// the same as landing on an empty one.
TEST_F(WishlistPageTest, ALandedReloadEndsAsListingItsRecordsAtOnce) {
    std::vector<std::pair<QString, QString>> have;
    wishlist::Items items;
    for (int i = 0; i < 120; ++i) {
        const QString artist = QStringLiteral("Artist %1").arg(i);
        const QString title = QStringLiteral("Song %1").arg(i);
        if (i % 3 == 0) have.emplace_back(artist, title);
        wishlist::add(artist, title, "me", "", &items);
    }
    library(have);
    wishlist::save(items);
    struct Shown {
        QStringList titles;
        std::vector<int> numbers;
        QStringList badges;
        QString foot;
        bool operator==(const Shown&) const = default;
    };
    const auto shown = [&] {
        Shown out{titles(), {}, {}, page->foot()->text()};
        for (const auto& row : page->rows()) {
            out.numbers.push_back(row->cover()->n());
            for (auto* label : row->findChildren<QLabel*>())
                if (label->text() == QStringLiteral("Missing") ||
                    label->text() == QStringLiteral("\u2713  Got it"))
                    out.badges << label->text();
        }
        return out;
    };
    for (const QString& mode : {QStringLiteral("missing"), QStringLiteral("all")}) {
        SCOPED_TRACE(mode.toStdString());
        page->filter(mode);
        page->hide();
        page->show();  // lands on the cards of the last list
        settle();
        const Shown landed = shown();
        QStringList expected;
        for (const Json& record : page->all())
            if (mode == QLatin1String("all") || !record.value("owned", false))
                expected << QString::fromStdString(record["title"].get<std::string>());
        EXPECT_EQ(landed.titles, expected);
        ASSERT_EQ(landed.numbers.size(), static_cast<std::size_t>(expected.size()));
        for (std::size_t i = 0; i < landed.numbers.size(); ++i)
            EXPECT_EQ(landed.numbers[i], static_cast<int>(i) + 1);
        EXPECT_EQ(landed.badges.count(QStringLiteral("\u2713  Got it")),
                  mode == QLatin1String("all") ? 40 : 0);
        EXPECT_TRUE(landed.foot.startsWith(QStringLiteral("80 missing \u00b7 40 got it. ")))
            << landed.foot.toStdString();

        page->filter(mode);  // the same records listed at once
        settle();
        EXPECT_TRUE(shown() == landed);

        pages::WishlistPage fresh(*win.services, *win.shell);  // landing on no cards at all
        fresh.resize(1180, 760);
        fresh.filter(mode);
        fresh.show();
        testsupport::settle([&] { return !fresh.busy() && worker::live_threads() == 0; });
        QStringList fresh_titles;
        for (const auto& row : fresh.rows())
            fresh_titles << QString::fromStdString(row->item()["title"].get<std::string>());
        EXPECT_EQ(fresh_titles, landed.titles);
    }
}

// Showing the page again over records it already lists keeps its cards; a record that changed
// or a card taken off meanwhile lists the records again, numbered afresh.
TEST_F(WishlistPageTest, AReloadOfTheListedRecordsKeepsItsCardsAndAChangeListsThemAgain) {
    for (const char* title : {"Alpha", "Bravo", "Charlie"}) wishlist::add("Artist", title, "me");
    page->show();
    settle();
    ASSERT_EQ(titles(), (QStringList{"Alpha", "Bravo", "Charlie"}));
    const std::vector<QPointer<pages::WishRow>> first = page->rows();
    const auto numbers = [&] {
        std::vector<int> out;
        for (const auto& row : page->rows())
            if (row && !row->isHidden()) out.push_back(row->cover()->n());
        return out;
    };

    page->hide();
    page->show();
    settle();
    EXPECT_EQ(page->rows(), first);

    library({{"Artist", "Bravo"}});  // Bravo lands in the library: it leaves the missing ones
    page->hide();
    page->show();
    settle();
    EXPECT_EQ(titles(), (QStringList{"Alpha", "Charlie"}));
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(page->rows().front() != first.front());

    button(page->rows().front(), "Remove")->click();
    settle();
    EXPECT_EQ(numbers(), std::vector<int>{2});  // the card is only hidden until the next list
    page->hide();
    page->show();
    settle();
    EXPECT_EQ(titles(), QStringList{"Charlie"});
    EXPECT_EQ(numbers(), std::vector<int>{1});
}

// Of two reloads, the later one's records are what the page lists: an earlier result still
// being listed stops where it is, and one that comes back late is dropped.
TEST_F(WishlistPageTest, TheLaterReloadWinsOverAnEarlierOneStillListedOrLate) {
    const auto write = [](const QString& prefix, int n) {
        wishlist::Items items;
        for (int i = 0; i < n; ++i)
            wishlist::add(QStringLiteral("Artist"), prefix + QStringLiteral(" %1").arg(i), "me", "",
                          &items);
        wishlist::save(items);
        QStringList out;
        for (int i = 0; i < n; ++i) out << prefix + QStringLiteral(" %1").arg(i);
        return out;
    };
    write(QStringLiteral("First"), 150);
    page->show();
    settle();

    // A second list lands and is still being listed when a third one lands.
    write(QStringLiteral("Second"), 200);
    page->reload();
    testsupport::settle([&] {
        return !page->rows().empty() && page->rows().front() && page->building() &&
               page->rows().front()->item()["title"] == "Second 0";
    });
    ASSERT_TRUE(page->building());
    QStringList third = write(QStringLiteral("Third"), 60);
    page->reload();
    settle();
    EXPECT_EQ(titles(), third);
    EXPECT_EQ(page->all().size(), 60u);
    EXPECT_TRUE(page->foot()->text().startsWith(QStringLiteral("60 missing \u00b7 0 got it. ")));

    // A reload held up after reading the list comes back after a later one has been listed.
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    pages::WishlistPage::set_reload_hook([&] {
        if (calls++ == 0)
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    page->reload();  // reads the third list, then waits
    testsupport::settle([&] { return calls.load() == 1; });
    const QStringList fourth = write(QStringLiteral("Fourth"), 30);
    page->reload();
    testsupport::settle([&] { return !page->busy() && titles() == fourth; });
    release = true;
    testsupport::settle([] { return worker::live_threads() == 0; });
    settle();
    EXPECT_EQ(titles(), fourth);
    EXPECT_EQ(page->all().size(), 30u);
}

// Make karaoke opens the maker and names the video "Artist - Title" (the title alone without an
// artist), but never renames one whose song file is already chosen.
TEST_F(WishlistPageTest, MakeKaraokeFillsTheMakersNameOnlyWhileItHoldsNoSong) {
    QLineEdit* song = nullptr;
    QLineEdit* name = nullptr;
    win.shell->tools().use_tools(
        {{QStringLiteral("maker"), QStringLiteral("x"), QStringLiteral("Make karaoke"),
          QStringLiteral("line"), [&](services::Services&, app::Shell&) -> QWidget* {
              auto* page = new QWidget;
              song = new QLineEdit(page);
              song->setObjectName(QStringLiteral("song"));
              name = new QLineEdit(page);
              name->setObjectName(QStringLiteral("name"));
              return page;
          }}});
    wishlist::add("", "Halo", "me");
    wishlist::add("Ben Ost", "Harbor", "me");
    page->show();
    settle();
    for (const auto& [title, want] : {std::pair{"Halo", "Halo"}, {"Harbor", "Ben Ost - Harbor"}}) {
        for (const auto& row : page->rows())
            if (row->item()["title"] == title)
                button(row, QStringLiteral("\U0001F3A4  Make karaoke"))->click();
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), QString::fromUtf8(want));
    }
    song->setText(QStringLiteral("/music/halo.mp3"));
    for (const auto& row : page->rows())
        if (row->item()["title"] == "Halo")
            button(row, QStringLiteral("\U0001F3A4  Make karaoke"))->click();
    EXPECT_EQ(name->text(), QStringLiteral("Ben Ost - Harbor"));
    EXPECT_EQ(win.shell->opened, QStringList(3, QStringLiteral("maker")));
    win.shell->tools().made(QStringLiteral("maker"))->hide();
}

}  // namespace
