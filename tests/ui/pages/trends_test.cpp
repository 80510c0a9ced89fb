#include "ui/pages/trends.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "features/wishlist.h"
#include "support/contrast.h"
#include "support/fake_shell.h"
#include "support/https_fixture.h"
#include "support/settle.h"
#include "support/tempdir.h"
#include "support/url_recorder.h"
#include "ui/look/style.h"
#include "ui/widgets/preview.h"

namespace {

using trends::ReportItem;

ReportItem song(const QString& artist, const QString& title, bool owned,
                std::vector<std::pair<QString, QString>> reasons) {
    ReportItem item;
    item.artist = artist;
    item.title = title;
    item.owned = owned;
    item.path = owned ? QStringLiteral("/lib/") + title + QStringLiteral(".mp3") : QString();
    item.reasons = std::move(reasons);
    item.source = item.reasons.empty() ? QStringLiteral("bar") : item.reasons.front().first;
    item.why = item.reasons.empty() ? QStringLiteral("fav") : item.reasons.front().second;
    return item;
}

QImage paint(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void expect_near(const QColor& got, const QColor& want, const char* what) {
    EXPECT_NEAR(got.red(), want.red(), 2) << what;
    EXPECT_NEAR(got.green(), want.green(), 2) << what;
    EXPECT_NEAR(got.blue(), want.blue(), 2) << what;
}

// Pictures in three bands (red, green, blue) along one axis, so a crop shows which band lands.
QString banded(const QString& folder, int w, int h, bool across) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    const int len = across ? w : h;
    const int a = len / 6, b = len - len / 6;
    const auto band = [&](int from, int to, Qt::GlobalColor c) {
        p.fillRect(across ? QRect(from, 0, to - from, h) : QRect(0, from, w, to - from), c);
    };
    band(0, a, Qt::red);
    band(a, b, Qt::green);
    band(b, len, Qt::blue);
    p.end();
    const QString path = folder + QStringLiteral("/pic%1x%2.png").arg(w).arg(h);
    image.save(path);
    return path;
}

TEST(CoverTile, PlaceholderHueFollowsTheRowNumber) {
    style::apply_sheet(style::qss());  // the program's own sheet, as the page is shown
    for (const auto& [n, hue] : {std::pair{1, 47}, {2, 94}, {8, 16}, {10, 110}}) {
        pages::Cover tile(n);
        EXPECT_EQ(tile.size(), QSize(72, 72));
        const QImage image = paint(tile);
        expect_near(image.pixelColor(8, 36), QColor::fromHsv(hue, 120, 70), "placeholder");
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corner left out";
    }
}

TEST(CoverTile, ShowsTheMiddleOfThePictureAndOpensItsLink) {
    QTemporaryDir dir;
    testsupport::UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    // Wide, tall and square pictures: only the middle band shows.
    for (const auto& [w, h, across] :
         {std::tuple{300, 200, true}, {100, 400, false}, {72, 72, true}}) {
        pages::Cover tile(3);
        tile.set_cover(banded(dir.path(), w, h, across), QString());
        const QImage image = paint(tile);
        if (w == 72) {
            expect_near(image.pixelColor(4, 36), Qt::red, "square shows whole");
            continue;
        }
        for (const QPoint at : {QPoint(4, 36), QPoint(36, 4), QPoint(66, 36), QPoint(36, 66)})
            expect_near(image.pixelColor(at), Qt::green, "middle band");
        EXPECT_TRUE(tile.toolTip().isEmpty());
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 30), QPointF(30, 30),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&tile, &press);
        EXPECT_TRUE(recorder.opened.isEmpty()) << "no link, no click";
    }
    // A link without a picture: the placeholder stays, clickable with any button.
    pages::Cover tile(1);
    tile.set_cover(dir.path() + QStringLiteral("/missing.png"),
                   QStringLiteral("https://music.example/song"));
    expect_near(paint(tile).pixelColor(8, 36), QColor::fromHsv(47, 120, 70), "placeholder");
    EXPECT_EQ(tile.toolTip(), QStringLiteral("Listen on Apple Music"));
    EXPECT_EQ(tile.cursor().shape(), Qt::PointingHandCursor);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 30), QPointF(30, 30), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&tile, &press);
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(recorder.opened[0].toString(), QStringLiteral("https://music.example/song"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// The cover job: results reach the tiles of their own list in order; a failed lookup leaves a
// placeholder without link; a tile gone meanwhile is skipped; a stopped job delivers no more.
TEST(CoverJob, FillsItsOwnTilesAndSkipsGoneOnes) {
    testsupport::TempDir data;
    config::override_data_dir(data.path());
    services::Services services;
    QTemporaryDir dir;
    const QString picture = banded(dir.path(), 72, 72, true);
    std::vector<trends::CoverRow> items;
    QList<QPointer<pages::Cover>> tiles;
    std::vector<std::unique_ptr<pages::Cover>> owned;
    for (int i = 0; i < 5; ++i) {
        items.push_back(
            {QString(), QString(), QString(), QStringLiteral("A"), QStringLiteral("T%1").arg(i)});
        owned.push_back(std::make_unique<pages::Cover>(i + 1));
        tiles << owned.back().get();
    }
    pages::set_cover_lookup([&](const trends::CoverRow& row) {
        if (row.title == QStringLiteral("T2")) throw std::runtime_error("lookup failed");
        return std::pair{picture, QStringLiteral("https://music.example/") + row.title};
    });
    owned[3].reset();  // its list was rebuilt before the job got to it
    QObject context;
    QPointer<worker::Job> job = pages::fetch_covers(services, &context, items, tiles);
    testsupport::settle([&] { return job.isNull(); });
    for (int i : {0, 1, 4}) {
        EXPECT_FALSE(owned[i]->pix().isNull()) << i;
        EXPECT_EQ(owned[i]->url(), QStringLiteral("https://music.example/T%1").arg(i));
    }
    EXPECT_TRUE(owned[2]->pix().isNull());
    EXPECT_TRUE(owned[2]->url().isEmpty());
    EXPECT_TRUE(owned[2]->toolTip().isEmpty());

    // Stopped while it looks up the first item: that one still lands, nothing after it.
    std::atomic<bool> inside{false}, release{false};
    pages::set_cover_lookup([&](const trends::CoverRow&) {
        inside = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return std::pair{picture, QString()};
    });
    std::vector<std::unique_ptr<pages::Cover>> second;
    QList<QPointer<pages::Cover>> second_tiles;
    for (int i = 0; i < 3; ++i) {
        second.push_back(std::make_unique<pages::Cover>(i + 1));
        second_tiles << second.back().get();
    }
    job = pages::fetch_covers(services, &context, {items.begin(), items.begin() + 3}, second_tiles);
    testsupport::settle([&] { return inside.load(); });
    job->stop();
    release = true;
    testsupport::settle([&] { return job.isNull(); });
    EXPECT_FALSE(second[0]->pix().isNull());
    EXPECT_TRUE(second[1]->pix().isNull());
    EXPECT_TRUE(second[2]->pix().isNull());
    pages::set_cover_lookup({});
}

TEST(TrendText, RankEscapeAndMakerName) {
    const auto ranked = [](std::vector<std::pair<QString, QString>> reasons) {
        return pages::rank(song("A", "B", false, std::move(reasons)));
    };
    EXPECT_EQ(ranked({{"stream", "#3 most played on Apple Music this week"}}), 3);
    EXPECT_EQ(ranked({{"stream", "#  12 most played"}}), 12);
    EXPECT_EQ(ranked({{"stream", "#x most played"}, {"stream", "#7 again"}}), 7);
    EXPECT_EQ(ranked({{"stream", "#"}}), 999);
    EXPECT_EQ(ranked({{"bar", "#1 on bar jukeboxes"}}), 999);
    EXPECT_EQ(ranked({}), 999);

    EXPECT_EQ(pages::esc(QString()), QString());
    EXPECT_EQ(pages::esc(QStringLiteral("Tea & Toast <Acoustic>")),
              QStringLiteral("Tea &amp; Toast &lt;Acoustic&gt;"));
    EXPECT_EQ(pages::esc(QStringLiteral("\"a\" &amp;")), QStringLiteral("\"a\" &amp;amp;"));

    EXPECT_EQ(pages::maker_name(QString(), QStringLiteral("Halo")), QStringLiteral("Halo"));
    EXPECT_EQ(pages::maker_name(QStringLiteral(" Ben "), QStringLiteral("Halo -")),
              QStringLiteral("Ben  - Halo"));
}

// Badges and chips of both pages' cards, in every colour theme and skin: the text stands out
// from the pill it is drawn on.
TEST(CardColours, BadgesAndChipsAreReadableInEveryLook) {
    std::vector<QString> looks;
    for (const style::Theme& t : style::THEMES()) looks.push_back(t.name);
    for (const style::Theme& t : style::SKINS()) looks.push_back(t.name);
    const std::vector<std::tuple<bool, const char*, const char*>> pills = {
        {true, "#143a22", "#5fd38a"},  {true, "#3a1418", "#ff6b7a"},   // got it, missing
        {false, "#3a2a12", "#f2a33a"}, {false, "#3a1a12", "#ff7a2f"},  // bar, stream, trends
        {false, "#12263a", "#6fb6ff"}, {false, "#2a2a2f", "#c9ccd4"},  // host, me
    };
    for (const QString& look : looks) {
        style::set_theme(look);
        for (const auto& [is_badge, bg, fg] : pills) {
            const auto make = [&, is_badge = is_badge, bg = bg, fg = fg](const QString& text) {
                return std::unique_ptr<QLabel>(is_badge ? pages::badge(text, bg, fg)
                                                        : pages::chip(text, bg, fg, false));
            };
            auto with = make(QStringLiteral("Missing Saved"));
            with->resize(with->sizeHint());
            auto without = make(QString());
            without->resize(with->size());
            const QImage a = with->grab().toImage();
            const QImage b = without->grab().toImage();
            EXPECT_GE(testsupport::text_contrast(a, b, a.rect()), 4.5)
                << look.toStdString() << ": " << bg << " / " << fg;
        }
    }
    style::set_theme(style::DEFAULT_THEME);
}

// Counts the events of one kind that reach the widgets it watches.
class EventCount : public QObject {
public:
    explicit EventCount(QEvent::Type type) : type_(type) {}
    void watch(QWidget* w) { w->installEventFilter(this); }
    int n = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == type_) ++n;
        return false;
    }

private:
    QEvent::Type type_;
};

// A page of its own holding one card list, shown at 700x500.
struct ShownCardList {
    QWidget page;
    pages::CardList cards;
    ShownCardList() : cards(pages::add_card_list(new QVBoxLayout(&page))) {
        page.resize(700, 500);
        page.show();
    }
};

// A holder of `n` cards made of the shared pieces, as the pages make them.
QWidget* holder_of(int n, bool wrap) {
    QWidget* batch = pages::card_batch();
    for (int i = 0; i < n; ++i) {
        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("trendrow"));
        auto* row = new QHBoxLayout(card);
        row->addWidget(new pages::Cover(i + 1));
        auto* middle = new QVBoxLayout;
        middle->addLayout(pages::song_names(QStringLiteral("Song %1").arg(i),
                                            QStringLiteral("Artist %1").arg(i), wrap));
        middle->addWidget(pages::chip(QStringLiteral("\U0001F525  #%1 on the chart").arg(i),
                                      QStringLiteral("#3a1a12"), QStringLiteral("#ff7a2f"), wrap));
        row->addLayout(middle, 1);
        row->addWidget(pages::badge(QStringLiteral("Missing"), QStringLiteral("#3a1418"),
                                    QStringLiteral("#ff6b7a")));
        row->addWidget(new QPushButton(QStringLiteral("\U0001F3A4  Make karaoke")));
        batch->layout()->addWidget(card);
    }
    return batch;
}

// Each turn puts one more holder of cards into a shown list: the cards already on screen are
// neither laid out nor drawn again for it, with names that wrap (Trends) or not (Wishlist).
TEST(CardList, AnotherHolderLeavesTheCardsOnScreenAsTheyAre) {
    style::apply_sheet(style::qss());
    for (const bool wrap : {false, true}) {
        ShownCardList shown;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.page));
        const pages::CardList& cards = shown.cards;
        QWidget* first = holder_of(12, wrap);  // taller than the view: its scroll bar shows now
        pages::add_batch(cards.list, first);
        {
            // The first holder is laid out and drawn once it is shown: on a busy machine that
            // can take longer than a moment, so the count starts once a turn brought neither.
            EventCount settling(QEvent::Paint), moving(QEvent::Resize);
            for (QWidget* w : first->findChildren<QWidget*>()) {
                settling.watch(w);
                moving.watch(w);
            }
            moving.watch(first);
            QDeadlineTimer deadline(5000);
            int seen = -1;
            while ((settling.n == 0 || seen != settling.n + moving.n) && !deadline.hasExpired()) {
                seen = settling.n + moving.n;
                QTest::qWait(50);
            }
        }
        EventCount resized(QEvent::Resize), painted(QEvent::Paint);
        for (QWidget* w : first->findChildren<QWidget*>()) {
            resized.watch(w);
            painted.watch(w);
        }
        resized.watch(first);
        for (int turn = 0; turn < 5; ++turn) {
            pages::add_batch(cards.list, holder_of(20, wrap));
            QTest::qWait(20);
        }
        EXPECT_EQ(resized.n, 0) << "wrap " << wrap;
        EXPECT_EQ(painted.n, 0) << "wrap " << wrap;
        // And the list holds every card where its holder's height puts it.
        int bottom = 0;
        for (int i = 0; i + 1 < cards.list->count(); ++i) {
            const QWidget* h = cards.list->itemAt(i)->widget();
            EXPECT_EQ(h->height(), h->hasHeightForWidth() ? h->heightForWidth(h->width())
                                                          : h->sizeHint().height());
            EXPECT_GE(h->y(), bottom);
            bottom = h->geometry().bottom();
        }
        EXPECT_GE(cards.body->height(), bottom);
    }
}

// Emptying a long list on screen draws none of its cards again and hides none of them in that
// turn; they go out of sight at once and are torn down over the turns after.
TEST(CardList, ClearingAListOnScreenHidesNoCardInItsTurn) {
    style::apply_sheet(style::qss());
    ShownCardList shown;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.page));
    const pages::CardList& cards = shown.cards;
    std::vector<QPointer<QWidget>> old;
    for (int i = 0; i < 3; ++i) {
        old.emplace_back(holder_of(30, false));
        pages::add_batch(cards.list, old.back());
    }
    QTest::qWait(50);
    EventCount hidden(QEvent::Hide);
    for (const auto& h : old)
        for (QWidget* w : h->findChildren<QWidget*>()) hidden.watch(w);

    pages::clear_list(cards.list);
    EXPECT_EQ(hidden.n, 0);
    EXPECT_EQ(cards.list->count(), 1);  // the closing stretch
    for (const auto& h : old) {
        ASSERT_TRUE(h);
        EXPECT_TRUE(!h->isVisible() || h->geometry().bottom() < 0) << "in sight";
    }
    // The next cards take the top of the list.
    QWidget* next = holder_of(2, false);
    pages::add_batch(cards.list, next);
    QTest::qWait(20);
    EXPECT_LE(next->y(), 20);
    testsupport::settle([&] {
        return std::none_of(old.begin(), old.end(), [](const auto& h) { return bool(h); });
    });
    for (const auto& h : old) EXPECT_FALSE(h);
}

// The measures a card's labels and pills remember are their own answers, and a new font is
// measured afresh.
TEST(CardList, RememberedMeasuresFollowTheFont) {
    style::apply_sheet(style::qss());
    const QString text = QStringLiteral("\U0001F37A  Top of the bar jukebox charts this week");
    std::unique_ptr<QLabel> chip(
        pages::chip(text, QStringLiteral("#3a2a12"), QStringLiteral("#f2a33a"), true));
    const QString sheet = chip->styleSheet();
    QLabel same(text);  // the same label, measuring afresh each time
    same.setTextFormat(Qt::PlainText);
    same.setObjectName(QStringLiteral("chip"));
    same.setWordWrap(true);
    std::unique_ptr<QLabel> pill(pages::badge(
        QStringLiteral("\u2713  Got it"), QStringLiteral("#143a22"), QStringLiteral("#5fd38a")));
    std::vector<int> heights, widths;
    for (const int px : {12, 20}) {
        const QString font = QStringLiteral(" font-size: %1px;").arg(px);
        chip->setStyleSheet(sheet + font);
        same.setStyleSheet(sheet + font);
        pill->setStyleSheet(font);
        chip->ensurePolished();  // as a shown card is
        same.ensurePolished();
        for (const int width : {90, 200, 600, 200})
            EXPECT_EQ(chip->heightForWidth(width), same.heightForWidth(width))
                << px << " px at " << width;
        heights.push_back(chip->heightForWidth(200));
        QFont bold = pill->font();
        bold.setBold(true);
        widths.push_back(pill->sizeHint().width());
        EXPECT_EQ(widths.back(), QFontMetrics(bold).horizontalAdvance(pill->text()) + 2 * 10 + 2)
            << px << " px";
    }
    EXPECT_LT(heights[0], heights[1]);
    EXPECT_LT(widths[0], widths[1]);
}

class TrendsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        pages::set_cover_lookup(
            [](const trends::CoverRow&) { return std::pair<QString, QString>{}; });
        win.shell->pages << QStringLiteral("player");  // as the window holds one
        page = std::make_unique<pages::TrendsPage>(*win.services, *win.shell);
        page->resize(1180, 760);
    }
    void TearDown() override {
        page.reset();
        pages::TrendsPage::set_report_work({});
        pages::set_cover_lookup({});
        testsupport::settle([] { return worker::live_threads() == 0; });
    }
    // Runs loads with `rep` as the report and waits until the page has listed it.
    void land(const trends::Report& rep) {
        pages::TrendsPage::set_report_work([rep](const trends::SongIndex&, bool) { return rep; });
        page->load();
        testsupport::settle([&] {
            return page->has_report() && page->refresh_button()->isEnabled() && !page->building();
        });
    }
    QStringList titles() const {
        QStringList out;
        for (const auto& row : page->rows())
            if (row) out << row->item().title;
        return out;
    }
    QStringList buttons(QWidget* row) const {
        QStringList out;
        for (auto* b : row->findChildren<QPushButton*>()) out << b->text();
        return out;
    }
    QStringList empty_labels() const {
        QStringList out;
        for (int i = 0; i < page->list()->count(); ++i)
            if (auto* label = qobject_cast<QLabel*>(page->list()->itemAt(i)->widget()))
                out << label->text();
        return out;
    }

    testsupport::PageShell win;
    std::unique_ptr<pages::TrendsPage> page;
};

trends::Report sample() {
    trends::Report rep;
    rep.week = QStringLiteral("Week of Mar 05");
    rep.chart_note = QStringLiteral("updated today");
    rep.checked = 40;
    rep.have = 2;
    rep.missing = {song("Bar Band", "Jukebox Hit", false, {{"bar", "#1 on bar jukeboxes"}}),
                   song("Ben & Co", "Tea & Toast <Acoustic>", false,
                        {{"stream", "#12 most played on Apple Music this week"},
                         {"bar", "<b>Top 10</b> on bar jukeboxes"}})};
    rep.owned = {song("Mara", "Harbor", true, {{"stream", "#3 most played"}}),
                 song("Old", "Favourite", true, {{"bar", "Top 25"}})};
    return rep;
}

TEST_F(TrendsPageTest, FilterBeforeTheFirstReportIsKeptAndAppliedWhenItLands) {
    EXPECT_EQ(page->filter_button("missing")->text(), QStringLiteral("Missing"));
    page->filter_button("all")->click();
    EXPECT_TRUE(page->filter_button("all")->isChecked());
    EXPECT_TRUE(page->rows().empty());
    land(sample());
    EXPECT_EQ(page->mode(), QStringLiteral("all"));
    // Chart rank first (3, then 12), then songs without one, missing before owned.
    EXPECT_EQ(titles(),
              (QStringList{"Harbor", "Tea & Toast <Acoustic>", "Jukebox Hit", "Favourite"}));
    EXPECT_EQ(page->filter_button("missing")->text(), QStringLiteral("Missing (2)"));
    EXPECT_EQ(page->filter_button("owned")->text(), QStringLiteral("You have (2)"));
    EXPECT_EQ(page->filter_button("all")->text(), QStringLiteral("All (4)"));
    EXPECT_EQ(page->sub()->text(),
              QStringLiteral("Week of Mar 05 \u00b7 2 hot songs you don't have yet \u00b7 you "
                             "already have 2 of the 40 we checked."));
    EXPECT_TRUE(page->foot()->text().startsWith(
        QStringLiteral("Sources: Apple Music Most Played (updated today); bar jukebox")));
    // Numbers follow display order; cards then covers: one cover job for the listed rows.
    for (std::size_t i = 0; i < page->rows().size(); ++i)
        EXPECT_EQ(page->rows()[i]->cover()->n(), int(i) + 1);
    EXPECT_NE(page->cover_job(), nullptr);
}

TEST_F(TrendsPageTest, RowsShowTheirSongSafelyWithTheButtonsOfTheirState) {
    land(sample());
    ASSERT_EQ(page->rows().size(), 2u);
    pages::TrendRow* row = page->rows()[1];
    EXPECT_EQ(buttons(row), (QStringList{"Buy \u25be", "\U0001F3A4  Make karaoke", "\u2661  Save",
                                         "Not for me"}));
    // Names show literally, never as markup.
    const auto* title = row->findChild<QLabel*>(QStringLiteral("songtitle"));
    const auto* artist = row->findChild<QLabel*>(QStringLiteral("songartist"));
    EXPECT_EQ(title->text(), QStringLiteral("Tea & Toast <Acoustic>"));
    EXPECT_EQ(artist->text(), QStringLiteral("Ben & Co"));
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(artist->textFormat(), Qt::PlainText);
    // Chips: one per reason, in order, chart text as plain text.
    QStringList chips;
    for (QLabel* l : row->findChildren<QLabel*>(QStringLiteral("chip"))) {
        chips << l->text();
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(chips, (QStringList{"\U0001F525  #12 most played on Apple Music this week",
                                  "\U0001F37A  <b>Top 10</b> on bar jukeboxes"}));
    const auto* buy = row->findChildren<QPushButton*>().front();
    QStringList stores;
    for (QAction* a : buy->menu()->actions()) stores << a->text();
    EXPECT_EQ(stores,
              (QStringList{"Amazon", "iTunes", "Karaoke Version", "YouTube (check it first)"}));

    page->filter("owned");
    testsupport::settle([&] { return !page->building(); });
    ASSERT_EQ(page->rows().size(), 2u);
    pages::TrendRow* owned = page->rows()[0];
    EXPECT_EQ(buttons(owned), QStringList{"\u25b6  Play"});
    EXPECT_EQ(owned->findChild<QPushButton*>()->toolTip(), QStringLiteral("/lib/Harbor.mp3"));
    EXPECT_EQ(owned->save_button(), nullptr);
}

// A report that lists what the cards show keeps them; a changed song, a song saved meanwhile
// or a card dismissed lists the report again, as listing it at once does.
TEST_F(TrendsPageTest, AnUnchangedReportKeepsItsCardsAndAChangeListsItAgain) {
    land(sample());
    const std::vector<QPointer<pages::TrendRow>> first = page->rows();
    ASSERT_EQ(first.size(), 2u);
    land(sample());
    EXPECT_EQ(page->rows(), first);

    const auto chips = [&](std::size_t i) {
        QStringList out;
        for (QLabel* l : page->rows()[i]->findChildren<QLabel*>(QStringLiteral("chip")))
            out << l->text();
        return out;
    };
    trends::Report changed = sample();
    changed.missing[0].reasons = {{"bar", "#2 on bar jukeboxes"}};
    land(changed);
    EXPECT_EQ(titles(), (QStringList{"Jukebox Hit", "Tea & Toast <Acoustic>"}));
    EXPECT_EQ(chips(0), QStringList{"\U0001F37A  #2 on bar jukeboxes"});

    wishlist::add("Ben & Co", "Tea & Toast <Acoustic>", "me");  // saved elsewhere meanwhile
    const std::vector<QPointer<pages::TrendRow>> before = page->rows();
    land(changed);
    ASSERT_NE(page->rows(), before);
    EXPECT_EQ(page->rows()[1]->save_button()->text(), QStringLiteral("\u2665  Saved"));

    const std::vector<QPointer<pages::TrendRow>> shown = page->rows();
    page->dismiss(page->rows()[0]->item(), page->rows()[0]);
    land(changed);  // this report still has the song: it comes back as a new list shows it
    ASSERT_NE(page->rows(), shown);
    EXPECT_EQ(titles(), (QStringList{"Jukebox Hit", "Tea & Toast <Acoustic>"}));
    EXPECT_FALSE(page->rows()[0]->isHidden());
}

TEST_F(TrendsPageTest, EmptyViewsSayWhyAndSwitchingLeavesOneStretch) {
    trends::Report rep = sample();
    rep.missing.clear();
    rep.owned.clear();
    land(rep);
    EXPECT_EQ(empty_labels(), QStringList{"You have every hot song we checked. Nice!"});
    page->filter("owned");
    page->filter("all");
    EXPECT_EQ(empty_labels(), QStringList{"Nothing here this week."});
    EXPECT_EQ(page->list()->count(), 2);  // the label and the closing stretch
    EXPECT_NE(page->list()->itemAt(1)->spacerItem(), nullptr);
}

TEST_F(TrendsPageTest, SaveWritesTheWishlistAndDismissLeavesTheReport) {
    wishlist::add("Bar Band", "Jukebox Hit", "me");
    land(sample());
    ASSERT_EQ(page->rows().size(), 2u);
    EXPECT_EQ(page->rows()[0]->save_button()->text(), QStringLiteral("\u2665  Saved"));
    EXPECT_FALSE(page->rows()[0]->save_button()->isEnabled());

    QPointer<pages::TrendRow> row = page->rows()[1];
    row->save_button()->click();
    testsupport::settle([&] { return !row->save_button()->isEnabled(); });
    EXPECT_EQ(row->save_button()->text(), QStringLiteral("\u2665  Saved"));
    EXPECT_TRUE(wishlist::contains("Ben & Co", "Tea & Toast <Acoustic>"));
    const auto items = wishlist::load();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(QString::fromStdString(items[1]["sources"]["trends"].get<std::string>())
                    .startsWith(QStringLiteral("trending the week of ")));
    ASSERT_FALSE(win.shell->statuses.empty());
    EXPECT_EQ(win.shell->statuses.back().first,
              QStringLiteral("Saved Tea & Toast <Acoustic> to your Wishlist"));

    // Not for me: hidden now, remembered for later reports, and gone from this one too.
    page->show();
    for (auto* b : row->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Not for me")) b->click();
    EXPECT_FALSE(row->isVisible());
    EXPECT_EQ(trends::dismissed().size(), 1u);
    // No caption or summary still counts it.
    EXPECT_EQ(page->filter_button("missing")->text(), QStringLiteral("Missing (1)"));
    EXPECT_EQ(page->filter_button("owned")->text(), QStringLiteral("You have (2)"));
    EXPECT_EQ(page->filter_button("all")->text(), QStringLiteral("All (3)"));
    EXPECT_EQ(page->sub()->text(),
              QStringLiteral("Week of Mar 05 \u00b7 1 hot songs you don't have yet \u00b7 you "
                             "already have 2 of the 39 we checked."));
    page->filter("all");
    testsupport::settle([&] { return !page->building(); });
    EXPECT_EQ(titles(), (QStringList{"Harbor", "Jukebox Hit", "Favourite"}));
}

// A check without a network says so beside the button that was pressed, with the date of the
// chart shown when there is one; a check that reaches the chart takes the note away.
TEST_F(TrendsPageTest, AnOfflineCheckSaysSoBesideItsButton) {
    page->show();
    for (const auto& [note, shown] :
         {std::pair{"offline - showing Mar 05", "Offline: showing the chart saved Mar 05."},
          std::pair{"offline",
                    "Offline: the chart couldn't be reached, so only bar favourites are listed."},
          std::pair{"updated today", ""}}) {
        trends::Report rep = sample();
        rep.chart_note = QString::fromUtf8(note);
        land(rep);
        EXPECT_EQ(page->offline_note()->isVisible(), *shown != 0) << note;
        if (*shown != 0) {
            EXPECT_EQ(page->offline_note()->text(), QString::fromUtf8(shown));
        }
        EXPECT_TRUE(page->foot()->text().contains(QString::fromUtf8(note))) << note;
    }
}

// "Buy ▾" carries its arrow in its text: the menu adds no second one.
TEST_F(TrendsPageTest, TheBuyButtonShowsOneArrow) {
    style::set_theme(style::DEFAULT_THEME);
    qApp->setStyleSheet(style::qss());
    const std::shared_ptr<void> unstyle(nullptr, [](void*) { qApp->setStyleSheet(QString()); });
    land(sample());
    page->show();
    QPushButton* buy = page->rows()[0]->findChildren<QPushButton*>().front();
    ASSERT_NE(buy->menu(), nullptr);
    // A twin without a menu, on the same row, drawn at the same size.
    auto* twin = new QPushButton(buy->text(), buy->parentWidget());
    twin->setObjectName(buy->objectName());
    twin->setGeometry(buy->geometry());
    const QImage with = buy->grab().toImage();
    const QImage without = twin->grab().toImage();
    EXPECT_EQ(with, without);
    delete twin;
}

TEST_F(TrendsPageTest, ALateReportIsDroppedAndAFailureKeepsTheRows) {
    land(sample());
    std::atomic<bool> release{false};
    // The first check is slow and sees an old chart; the second, for a rebuilt index, is quick.
    pages::TrendsPage::set_report_work([&](const trends::SongIndex&, bool) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        trends::Report rep;
        rep.missing = {song("Stale", "Old Chart", false, {})};
        return rep;
    });
    page->load();
    pages::TrendsPage::set_report_work([](const trends::SongIndex&, bool) {
        trends::Report rep;
        rep.missing = {song("Fresh", "New Chart", false, {})};
        return rep;
    });
    page->refresh();
    testsupport::settle([&] { return page->refresh_button()->isEnabled(); });
    release = true;
    testsupport::settle([&] { return worker::live_threads() == 0; });
    QCoreApplication::processEvents();
    EXPECT_EQ(titles(), QStringList{"New Chart"});

    pages::TrendsPage::set_report_work([](const trends::SongIndex&, bool force) -> trends::Report {
        EXPECT_TRUE(force);
        throw std::runtime_error("chart gone");
    });
    page->refresh_button()->click();
    EXPECT_FALSE(page->refresh_button()->isEnabled());
    testsupport::settle([&] { return page->refresh_button()->isEnabled(); });
    EXPECT_TRUE(page->sub()->text().startsWith(QStringLiteral("Couldn't check trends: ")));
    EXPECT_TRUE(page->sub()->text().endsWith(QStringLiteral("chart gone")));
    EXPECT_EQ(titles(), QStringList{"New Chart"});
}

TEST_F(TrendsPageTest, ShowingLoadsOnceAndPlayGoesToThePlayer) {
    int runs = 0;
    pages::TrendsPage::set_report_work([&runs](const trends::SongIndex&, bool) {
        ++runs;
        return sample();
    });
    page->show();
    testsupport::settle([&] { return page->has_report() && !page->building(); });
    page->hide();
    page->show();
    testsupport::settle([] { return worker::live_threads() == 0; });
    EXPECT_EQ(runs, 1);

    QStringList played;
    preview::set_play_handler([&](const QString& path) {
        played << path;
        return true;
    });
    page->play(song("A", "", true, {}));  // "/lib/.mp3"
    trends::ReportItem none = song("A", "B", false, {});
    page->play(none);
    preview::set_play_handler({});
    EXPECT_EQ(played, QStringList{"/lib/.mp3"});
    EXPECT_EQ(win.shell->shown, QStringList{QStringLiteral("player")});
}

// The whole road through the local HTTPS chart: the report is made on a job from the served
// chart, and what the chart says shows as text, never as markup or a live non-https link.
class TrendsOverHttps : public testsupport::HttpsTest {};

TEST_F(TrendsOverHttps, TheServedChartIsListedSafely) {
    auto server = start([](const testsupport::HttpRequest& r, testsupport::Conn& c) {
        if (r.path.find("/most-played/") != std::string::npos)
            c.send(200, R"json({"feed": {"results": [
                {"artistName": "Ivy <i>Larkspur</i>", "name": "<b>Neon</b> & \"Tide\"",
                 "url": "javascript:alert(1)", "artworkUrl100": "javascript:alert(2)"}]}})json");
        else
            c.send(200, R"({"resultCount": 0, "results": []})");
    });
    trends::set_hosts({server->url(""), server->url("")});
    pages::set_cover_lookup({});
    {
        auto services = std::make_unique<services::Services>();
        testsupport::RecordingShell shell(*services);
        pages::TrendsPage page(*services, shell);
        page.show();
        testsupport::settle([&] { return page.has_report() && !page.building(); });
        testsupport::settle([&] { return page.cover_job() == nullptr; });
        QStringList titles;
        for (const auto& row : page.rows()) titles << row->item().title;
        ASSERT_TRUE(titles.contains(QStringLiteral("<b>Neon</b> & \"Tide\"")))
            << page.sub()->text().toStdString();
        EXPECT_TRUE(page.foot()->text().contains(QStringLiteral("(updated today)")));
        for (const auto& row : page.rows()) {
            if (row->item().title != QStringLiteral("<b>Neon</b> & \"Tide\"")) continue;
            EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("songartist"))->text(),
                      QStringLiteral("Ivy <i>Larkspur</i>"));
            EXPECT_TRUE(row->cover()->url().isEmpty());  // a javascript: link is no link
            EXPECT_TRUE(row->cover()->toolTip().isEmpty());
        }
        EXPECT_GE(server->hits(), 1);
        testsupport::settle([] { return worker::live_threads() == 0; });
    }
    trends::set_hosts({});
}

}  // namespace
