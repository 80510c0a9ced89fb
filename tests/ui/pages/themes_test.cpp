#include "ui/pages/themes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <memory>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "support/fake_shell.h"
#include "support/tempdir.h"
#include "ui/look/style.h"
#include "ui/look/visuals.h"
#include "ui/look/waves.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/shell_fakes.h"

namespace {

using pages::HeaderCard;
using pages::ThemeCard;
using pages::ThemesPage;
using pages::VisualCard;

QString S(const char* s) { return QString::fromUtf8(s); }

// A Player page that records what the Themes page asks of it.
class RecordingPlayer : public QWidget, public app::Player {
public:
    QLineEdit* search_box() override { return nullptr; }
    bool music_playing() const override { return false; }
    void retheme() override { ++rethemed; }
    void set_visual(const QString& key) override { visuals << key; }
    int rethemed = 0;
    QStringList visuals;
};

class Themes : public ::testing::Test {
protected:
    void SetUp() override {
        config::override_data_dir(data_.path());
        app::set_desktop(&desktop_);
        style::set_theme(style::DEFAULT_THEME);
        waves::set_style(waves::DEFAULT);
    }
    void TearDown() override {
        page_.reset();
        player_.reset();
        shell_.reset();
        services_.reset();
        fsops::clear_faults();
        app::set_desktop(nullptr);
        app::apply_saved_theme(style::DEFAULT_THEME);
        waves::set_style(waves::DEFAULT);
    }

    // The page beside a recording Player page, with `settings` as the saved settings file.
    ThemesPage& open(const char* settings = "{}") {
        data_.write(S("settings.json"), settings);
        services_ = std::make_unique<services::Services>();
        shell_ = std::make_unique<testsupport::RecordingShell>(*services_);
        player_ = std::make_unique<RecordingPlayer>();
        app::offered(*shell_, player_.get());
        page_ = std::make_unique<ThemesPage>(*services_, *shell_);
        return *page_;
    }
    config::Json saved() const { return config::parse_json(data_.read(S("settings.json"))); }
    template <class Card>
    std::vector<Card*> cards() const {
        std::vector<Card*> out;
        for (Card* c : page_->findChildren<Card*>()) out.push_back(c);
        return out;
    }
    // Where a card sits in its grid.
    static std::pair<int, int> cell(QWidget* card) {
        for (QGridLayout* g : card->parentWidget()->findChildren<QGridLayout*>()) {
            const int at = g->indexOf(card);
            if (at < 0) continue;
            int row = 0, column = 0, rs = 0, cs = 0;
            g->getItemPosition(at, &row, &column, &rs, &cs);
            return {row, column};
        }
        return {-1, -1};
    }
    static QImage paint(QWidget& card) {
        QImage image(card.size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        card.render(&image);
        return image;
    }

    testsupport::TempDir data_;
    shelltest::FakeDesktop desktop_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<testsupport::RecordingShell> shell_;
    std::unique_ptr<RecordingPlayer> player_;
    std::unique_ptr<ThemesPage> page_;
};

TEST_F(Themes, FourGridsInTheirOrderAndPlaces) {
    ThemesPage& page = open();
    EXPECT_EQ(page.findChild<QLabel*>(S("h1"))->text(), S("Themes"));
    QStringList headings;
    for (QLabel* l : page.findChildren<QLabel*>(S("uptitle"))) headings << l->text();
    EXPECT_EQ(headings, QStringList({S("Music visualizer"), S("Page header"), S("Skins"),
                                     S("Color themes")}));

    ASSERT_EQ(page.vcards().size(), 13u);
    const auto visual = cards<VisualCard>();
    const auto header = cards<HeaderCard>();
    const auto looks = cards<ThemeCard>();
    ASSERT_EQ(visual.size(), 7u);
    ASSERT_EQ(header.size(), 6u);
    ASSERT_EQ(looks.size(), 26u);
    for (size_t i = 0; i < 13; ++i)
        EXPECT_EQ(page.vcards()[i], i < 7 ? static_cast<QWidget*>(visual[i]) : header[i - 7]);

    // Row i div columns, column i mod columns; a short last row fills from the left.
    EXPECT_EQ(visual[6]->key(), S("dots"));
    EXPECT_EQ(cell(visual[6]), std::make_pair(1, 2));
    EXPECT_EQ(cell(header[2]), std::make_pair(0, 2));
    EXPECT_EQ(cell(header[3]), std::make_pair(1, 0));
    EXPECT_EQ(looks[9]->name(), S("Beach"));
    EXPECT_EQ(cell(looks[9]), std::make_pair(2, 1));
    EXPECT_EQ(looks[10]->name(), style::DEFAULT_THEME);
    EXPECT_EQ(cell(looks[25]), std::make_pair(3, 3));
    EXPECT_EQ(looks[9]->toolTip(), style::look(S("Beach")).note);
}

// The page as wide as it is in the window at its default and least sizes: every card is in
// reach without a sideways scroll bar, and a narrower page puts fewer cards in a row.
TEST_F(Themes, EveryCardFitsThePageWidthWithoutScrollingSideways) {
    ThemesPage& page = open();
    auto* area = page.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    const auto visual = cards<VisualCard>();
    const auto looks = cards<ThemeCard>();
    for (const QSize size : {QSize(960, 700), QSize(680, 550)}) {
        page.resize(size);
        page.show();
        // The grids take their columns on the resize, then lay out.
        for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << size.width();
        EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << size.width();
        for (QWidget* card :
             {static_cast<QWidget*>(visual.back()), static_cast<QWidget*>(looks.back())}) {
            const QRect in_view = QRect(card->mapTo(area->viewport(), QPoint(0, 0)), card->size());
            EXPECT_LE(in_view.right(), area->viewport()->width()) << size.width();
        }
        page.hide();
    }
    EXPECT_EQ(cell(visual[3]), std::make_pair(1, 0));  // three to a row at the least width
}

TEST_F(Themes, TheStoredVisualizerOrTheDefault) {
    const struct {
        const char* settings;
        const char* visual;
    } cases[] = {
        {"{}", "bars"},
        {"{\"player\": {\"volume\": 50}}", "bars"},
        {"{\"player\": [1, 2]}", "bars"},           // not a map: absent
        {"{\"player\": {\"visual\": 7}}", "bars"},  // not text: absent
        {"{\"player\": {\"visual\": \"mirror\"}}", "mirror"},
        {"{\"player\": {\"visual\": \"gone\"}}", "gone"},  // kept: no card is chosen
    };
    for (const auto& c : cases) {
        ThemesPage& page = open(c.settings);
        EXPECT_EQ(page.visual(), S(c.visual)) << c.settings;
        page_.reset();
        player_.reset();
        shell_.reset();
        services_.reset();
    }
}

TEST_F(Themes, TheDemoMovesOnlyWhileShownAndRepeatsItself) {
    ThemesPage& page = open();
    EXPECT_FALSE(page.animating());
    for (size_t i = 0; i < ThemesPage::kBands; ++i) EXPECT_EQ(page.demo_levels()[i], 0.0);
    page.show();
    EXPECT_TRUE(page.animating());
    page.hide();
    EXPECT_FALSE(page.animating());

    page.demo_tick();
    EXPECT_DOUBLE_EQ(page.demo_t(), 0.04);
    for (size_t i = 0; i < ThemesPage::kBands; ++i) {
        EXPECT_GE(page.demo_levels()[i], 0.03);
        EXPECT_LE(page.demo_levels()[i], 1.0);
        EXPECT_EQ(page.demo_peaks()[i], page.demo_levels()[i]);  // peaks start at 0
    }
    // A level falls by at most 18 % a tick; a peak by 0.012 and never below its level.
    for (int tick = 0; tick < 200; ++tick) {
        const auto levels = page.demo_levels();
        const auto peaks = page.demo_peaks();
        page.demo_tick();
        for (size_t i = 0; i < ThemesPage::kBands; ++i) {
            EXPECT_GE(page.demo_levels()[i], levels[i] * 0.82 - 1e-12);
            EXPECT_GE(page.demo_peaks()[i], page.demo_levels()[i]);
            EXPECT_NEAR(page.demo_peaks()[i], std::max(page.demo_levels()[i], peaks[i] - 0.012),
                        1e-12);
        }
    }
    // Seeded: another page that sees as many ticks shows the same spectrum.
    ThemesPage twin(*services_, *shell_);
    for (int tick = 0; tick < 201; ++tick) twin.demo_tick();
    EXPECT_EQ(twin.demo_levels(), page.demo_levels());
    EXPECT_EQ(twin.demo_peaks(), page.demo_peaks());
}

// Scrolled down to the still miniatures, the demo's timer stops once a preview is due; a scroll
// that brings a moving preview back starts it again.
TEST_F(Themes, TheDemoStopsWhileNoMovingPreviewIsInView) {
    ThemesPage& page = open();
    page.resize(900, 400);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto* area = page.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Enough ticks for every preview to come due.
    const auto ticks = [&page] {
        for (int i = 0; i < 6; ++i) page.demo_tick();
    };

    ticks();
    EXPECT_TRUE(page.animating());
    bar->setValue(bar->maximum());
    ticks();
    EXPECT_FALSE(page.animating());
    ticks();
    EXPECT_FALSE(page.animating());

    bar->setValue(0);
    EXPECT_TRUE(page.animating());
    ticks();
    EXPECT_TRUE(page.animating());
    // Hidden and shown again, it moves at once whatever the column showed before.
    bar->setValue(bar->maximum());
    ticks();
    page.hide();
    bar->setValue(0);
    EXPECT_FALSE(page.animating());
    page.show();
    EXPECT_TRUE(page.animating());
}

TEST_F(Themes, PickingALookAppliesItEverywhereThenSavesIt) {
    ThemesPage& page = open("{\"theme\": \"Velmora Orange\", \"player\": {\"volume\": 40}}");
    page.pick(S("Neon Night"));
    EXPECT_EQ(style::CURRENT(), S("Neon Night"));
    EXPECT_EQ(qApp->styleSheet(), style::qss());
    EXPECT_EQ(player_->rethemed, 1);
    EXPECT_EQ(saved()["theme"], "Neon Night");

    // The look already in force: nothing is applied or written again.
    data_.write(S("settings.json"), "{\"marker\": 1}");
    page.pick(S("Neon Night"));
    EXPECT_EQ(player_->rethemed, 1);
    EXPECT_EQ(saved(), config::parse_json(QByteArray("{\"marker\": 1}")));

    page.pick_visual(S("mirror"));
    EXPECT_EQ(page.visual(), S("mirror"));
    EXPECT_EQ(player_->visuals, QStringList({S("mirror")}));
    EXPECT_EQ(saved()["player"],
              config::parse_json(QByteArray("{\"volume\": 40, \"visual\": \"mirror\"}")));

    page.pick_header(S("sparks"));
    EXPECT_EQ(waves::style(), S("sparks"));
    EXPECT_EQ(saved()["header_look"], "sparks");
    page.pick_header(S("no such look"));
    EXPECT_EQ(saved()["header_look"], "eq");
}

TEST_F(Themes, AMapReplacesAPlayerEntryOfAnotherKind) {
    ThemesPage& page = open("{\"player\": \"loud\"}");
    page.pick_visual(S("led"));
    EXPECT_EQ(saved()["player"], config::parse_json(QByteArray("{\"visual\": \"led\"}")));
}

TEST_F(Themes, AFailedSaveKeepsTheLookAndSaysSo) {
    ThemesPage& page = open();
    fsops::inject(fsops::Op::Write, S("settings.json"), ENOSPC);
    page.pick(S("Jade"));
    EXPECT_EQ(style::CURRENT(), S("Jade"));
    EXPECT_EQ(qApp->styleSheet(), style::qss());
    EXPECT_EQ(player_->rethemed, 1);
    EXPECT_EQ(shell_->statuses,
              (std::vector<std::pair<QString, int>>{{S("Couldn't save your choice"), 0}}));
    page.pick_visual(S("wave"));
    EXPECT_EQ(page.visual(), S("wave"));
    EXPECT_EQ(player_->visuals, QStringList({S("wave")}));
    fsops::clear_faults();
    EXPECT_FALSE(saved().contains("theme"));
}

TEST_F(Themes, ACardPicksOnALeftReleaseOnly) {
    ThemesPage& page = open();
    ThemeCard* ruby = nullptr;
    for (ThemeCard* c : cards<ThemeCard>())
        if (c->name() == S("Ruby")) ruby = c;
    ASSERT_NE(ruby, nullptr);
    ruby->resize(230, 170);
    QTest::mouseClick(ruby, Qt::RightButton);
    QTest::mouseClick(ruby, Qt::MiddleButton);
    EXPECT_EQ(style::CURRENT(), style::DEFAULT_THEME);
    QTest::mouseClick(ruby, Qt::LeftButton);
    EXPECT_EQ(style::CURRENT(), S("Ruby"));

    VisualCard* scope = cards<VisualCard>()[5];
    QTest::mouseClick(scope, Qt::LeftButton);
    EXPECT_EQ(page.visual(), S("scope"));
    HeaderCard* notes = cards<HeaderCard>()[4];
    QTest::mouseClick(notes, Qt::LeftButton);
    EXPECT_EQ(waves::style(), S("notes"));
}

// Each miniature paints in its own look's colours whatever look is in force, marks the look in
// force with a 3-wide accent border, and shows a skin's backdrop behind its window.
TEST_F(Themes, MiniaturesPaintTheirOwnLook) {
    open();
    style::set_theme(S("Neon Night"));
    auto card_of = [this](const char* name) {
        for (ThemeCard* c : cards<ThemeCard>())
            if (c->name() == S(name)) {
                c->resize(230, 170);
                return c;
            }
        return static_cast<ThemeCard*>(nullptr);
    };
    const auto own = [](const char* name, const char* design) {
        const style::ColourMap m = style::build(style::look(S(name)));
        const auto it = m.find(S(design));
        return QColor(it == m.end() ? S(design) : it->second);
    };
    auto close = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };

    // A light theme keeps its light face and its own sidebar strip under a dark look in force.
    const QImage silver = paint(*card_of("Silver"));
    EXPECT_TRUE(close(silver.pixelColor(221, 150), own("Silver", "#15161b")));
    EXPECT_TRUE(close(silver.pixelColor(12, 90), own("Silver", "#0f1014")));
    EXPECT_GT(silver.pixelColor(221, 150).lightness(), 150);

    // The look in force has its accent on a 3-wide border; an idle card has no accent there.
    const QImage neon = paint(*card_of("Neon Night"));
    EXPECT_TRUE(close(neon.pixelColor(115, 3), QColor(style::look(S("Neon Night")).accent)));
    EXPECT_FALSE(close(silver.pixelColor(115, 3), QColor(style::look(S("Silver")).accent)));

    // A painted skin: the backdrop shows between the sidebar strip and the veil.
    const QImage scifi = paint(*card_of("Sci-Fi"));
    EXPECT_FALSE(close(scifi.pixelColor(58, 60), own("Sci-Fi", "#15161b")));
}

}  // namespace
