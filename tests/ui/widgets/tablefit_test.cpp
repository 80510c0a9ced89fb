#include "ui/widgets/tablefit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

#include "core/base/config.h"
#include "support/tempdir.h"
#include "ui/shell/services.h"

namespace {

using testsupport::TempDir;

std::unique_ptr<QTableWidget> make_table() {
    auto table = std::make_unique<QTableWidget>(2, 3);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Artist"), QStringLiteral("Title"), QStringLiteral("Folder")});
    table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("A rather long artist name here")));
    table->setItem(0, 1, new QTableWidgetItem(QStringLiteral("Song")));
    table->resize(800, 300);
    return table;
}

class TableFitTest : public ::testing::Test {
protected:
    TableFitTest() {
        config::override_data_dir(data_.path());
        settings_ = std::make_unique<services::Settings>(config::DEFAULTS());
    }
    // The stored layout as the settings file has it now.
    std::string saved(const char* name) {
        const config::Json file = config::load_settings();
        const config::Json& tables = config::get_map(file, "tables");
        return tables.contains(name) ? tables[name].get<std::string>() : std::string();
    }
    TempDir data_;
    std::unique_ptr<services::Settings> settings_;
};

TEST_F(TableFitTest, WithoutSettingsColumnsAdjustButNothingIsKept) {
    auto table = make_table();
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    tablefit::make_adjustable(table.get(), QStringLiteral("plain"), nullptr, false);
    QHeaderView* header = table->horizontalHeader();
    EXPECT_TRUE(header->sectionsMovable());
    EXPECT_FALSE(header->stretchLastSection());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(header->sectionResizeMode(i), QHeaderView::Interactive);
    EXPECT_EQ(header->minimumSectionSize(), 40);
    header->resizeSection(0, 5);
    EXPECT_EQ(header->sectionSize(0), 40);  // never narrower than 40 px
    EXPECT_EQ(header->toolTip(), tablefit::HEADER_TIP);
    EXPECT_TRUE(header->toolTip().contains(QStringLiteral(" \u00b7 double-click")));
    EXPECT_TRUE(table->findChildren<QTimer*>().isEmpty());

    // A double-click on an edge fits the column to its text.
    Q_EMIT header->sectionHandleDoubleClicked(0);
    const int fitted = header->sectionSize(0);
    EXPECT_GT(fitted, 100);
    EXPECT_FALSE(data_.exists(QStringLiteral("settings.json")));
}

TEST_F(TableFitTest, ALayoutIsSavedAfterTheLastChangeAndComesBack) {
    QSignalSpy saves(settings_.get(), &services::Settings::changed);
    {
        auto table = make_table();
        tablefit::make_adjustable(table.get(), QStringLiteral("tags"), settings_.get());
        QHeaderView* header = table->horizontalHeader();
        // A burst of changes writes once, 700 ms after the last: each change starts the wait
        // again. No event is handled until the burst is over, so no wait can end within it.
        const auto timers = table->findChildren<QTimer*>();
        ASSERT_EQ(timers.size(), 1);
        const QTimer* wait = timers.front();
        header->resizeSection(0, 150);
        ASSERT_TRUE(wait->isActive());
        QThread::msleep(300);
        // A coarse timer may end up to 5 % late: about 700 - 300 + 35 at the most.
        EXPECT_LE(wait->remainingTime(), 450);
        header->resizeSection(0, 222);
        header->moveSection(2, 0);
        EXPECT_GT(wait->remainingTime(), 600);
        EXPECT_EQ(saves.count(), 0);
        ASSERT_TRUE(saves.wait(5000));
        EXPECT_EQ(saves.count(), 1);
        EXPECT_FALSE(wait->isActive());
        // Written as lowercase hex of the header state, into the live map and the file.
        const std::string hex = settings_->values()["tables"]["tags"].get<std::string>();
        EXPECT_EQ(QByteArray::fromStdString(hex), header->saveState().toHex());
        EXPECT_EQ(saved("tags"), hex);
    }
    // A new table under the same name restores widths and order, and restoring saves nothing.
    auto again = make_table();
    tablefit::make_adjustable(again.get(), QStringLiteral("tags"), settings_.get());
    EXPECT_EQ(again->horizontalHeader()->sectionSize(0), 222);
    EXPECT_EQ(again->horizontalHeader()->logicalIndex(0), 2);
    const auto again_timers = again->findChildren<QTimer*>();
    ASSERT_EQ(again_timers.size(), 1);
    EXPECT_FALSE(again_timers.front()->isActive());
    EXPECT_EQ(saves.count(), 1);
}

TEST_F(TableFitTest, TheSaveWritesTheLiveMapWithEveryoneElsesEdits) {
    auto table = make_table();
    tablefit::make_adjustable(table.get(), QStringLiteral("tags"), settings_.get());
    // Another page edits the map after the table was set up.
    settings_->values()["theme"] = "night";
    QSignalSpy saves(settings_.get(), &services::Settings::changed);
    table->horizontalHeader()->resizeSection(1, 180);
    ASSERT_TRUE(saves.wait(2000));
    const config::Json file = config::load_settings();
    EXPECT_EQ(config::get_text(file, "theme"), QStringLiteral("night"));
    EXPECT_FALSE(saved("tags").empty());
}

TEST_F(TableFitTest, AStoredEntryThatIsNotHexIsIgnoredAndReplaced) {
    const auto default_width = [] {
        auto t = make_table();
        return t->horizontalHeader()->sectionSize(0);
    }();
    for (const config::Json& bad :
         {config::Json("zz-not-hex"), config::Json(12), config::Json("abc"), config::Json("")}) {
        settings_->values()["tables"] = {{"tags", bad}};
        auto table = make_table();
        tablefit::make_adjustable(table.get(), QStringLiteral("tags"), settings_.get());
        EXPECT_EQ(table->horizontalHeader()->sectionSize(0), default_width) << bad.dump();
    }
    // Hex in upper case with spaces between pairs is read too.
    auto source = make_table();
    source->horizontalHeader()->resizeSection(0, 190);
    QString spaced;
    for (const char c : source->horizontalHeader()->saveState().toHex().toUpper()) {
        spaced += QLatin1Char(c);
        if (spaced.size() % 3 == 2) spaced += QLatin1Char(' ');
    }
    settings_->values()["tables"] = {{"tags", spaced.toStdString()}};
    auto table = make_table();
    tablefit::make_adjustable(table.get(), QStringLiteral("tags"), settings_.get());
    EXPECT_EQ(table->horizontalHeader()->sectionSize(0), 190);
}

TEST_F(TableFitTest, NoTablesMapYetIsCreatedOnTheFirstSave) {
    settings_->values().erase("tables");
    auto table = make_table();
    tablefit::make_adjustable(table.get(), QStringLiteral("space_files"), settings_.get());
    QSignalSpy saves(settings_.get(), &services::Settings::changed);
    table->horizontalHeader()->resizeSection(2, 99);
    ASSERT_TRUE(saves.wait(2000));
    EXPECT_TRUE(settings_->values()["tables"].is_object());
    EXPECT_FALSE(saved("space_files").empty());
}

TEST(TipFullText, FilledCellsWithoutATooltipGetTheirText) {
    QTableWidget empty(0, 3);
    tablefit::tip_full_text(&empty);  // no rows: nothing to do

    QTableWidget table(2, 2);
    table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("D:\\Karaoke\\a long name.mp3")));
    auto* own = new QTableWidgetItem(QStringLiteral("cut"));
    own->setToolTip(QStringLiteral("its own"));
    table.setItem(0, 1, own);
    table.setItem(1, 0, new QTableWidgetItem(QString()));
    tablefit::tip_full_text(&table);
    EXPECT_EQ(table.item(0, 0)->toolTip(), QStringLiteral("D:\\Karaoke\\a long name.mp3"));
    EXPECT_EQ(table.item(0, 1)->toolTip(), QStringLiteral("its own"));
    EXPECT_EQ(table.item(1, 0)->toolTip(), QString());
    EXPECT_EQ(table.item(1, 1), nullptr);
}

}  // namespace

// A name gives way before what the host decides on: every column keeps its header's width, the
// `Whole` columns are served first but leave the names a third of the room, and the names share
// what is left in proportion to what they still want.
TEST(TableShare, ANameGivesWayBeforeWhatTheHostDecidesOn) {
    using R = tablefit::Room;
    struct Case {
        std::vector<int> wanted;
        std::vector<int> least;
        std::vector<R> kinds;
        int room;
        std::vector<int> expected;
        int spare_to = -1;
    };
    const Case cases[] = {
        // Everything fits: the last column takes the rest, or the one named to.
        {{300, 100}, {40, 60}, {R::Name, R::Whole}, 800, {300, 500}},
        {{300, 220, 100}, {40, 220, 60}, {R::Name, R::Whole, R::Whole}, 800, {480, 220, 100}, 0},
        {{300, 100}, {40, 60}, {R::Name, R::Whole}, 800, {300, 500}, 7},
        // The song is cut, the status keeps what it needs.
        {{700, 120}, {50, 60}, {R::Name, R::Whole}, 600, {480, 120}},
        // Four columns as the tag editor has them: the file and the old tags give way, what will
        // be written reads whole, no column below its header.
        {{500, 300, 300, 400},
         {40, 80, 70, 130},
         {R::Name, R::Name, R::Name, R::Whole},
         900,
         {196, 154, 148, 402}},
        // A long reason is served first, but the name keeps a third of the room.
        {{600, 900}, {40, 40}, {R::Name, R::Whole}, 900, {300, 600}},
        // A name that wants less than a third keeps only what it wants.
        {{100, 900}, {40, 40}, {R::Name, R::Whole}, 900, {100, 800}},
        // Not even the headers fit: they share the room, never below 40 px.
        {{300, 300}, {200, 100}, {R::Name, R::Whole}, 150, {100, 50}},
        {{300, 300}, {200, 100}, {R::Name, R::Whole}, 60, {40, 40}},
        {{}, {}, {}, 500, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tablefit::share(c.wanted, c.least, c.kinds, c.room, c.spare_to), c.expected)
            << c.room << " px for " << c.wanted.size() << " columns";
}

// A cell keeps its tail whole: the text before it is cut, as little as the tail allows.
TEST(TableShare, ACellCutsWhatComesBeforeItsTail) {
    QTableWidget table(1, 1);
    const QFontMetrics fm = table.fontMetrics();
    const QString name = QStringLiteral("Вера Ланская - Миллион огней над тихой рекой.mp3");
    const QString text = QStringLiteral("Keeping the main folder copy: \u2026/Duets/") + name;
    const int room = fm.horizontalAdvance(name + QStringLiteral("Keeping"));
    // One line: the tail whole after a cut head; the start of the head kept (cut in its middle).
    const QString one = tablefit::fit_text(fm, text, name, room, 1, Qt::ElideMiddle);
    EXPECT_TRUE(one.endsWith(name)) << one.toStdString();
    EXPECT_TRUE(one.contains(QStringLiteral("\u2026"))) << one.toStdString();
    EXPECT_LE(fm.horizontalAdvance(one), room);
    // Two lines hold it all: nothing is cut.
    EXPECT_EQ(
        tablefit::fit_text(fm, text, name, fm.horizontalAdvance(text) * 2 / 3, 2, Qt::ElideMiddle),
        text);
    // A text that does not end in its tail is left for the view to cut.
    EXPECT_EQ(tablefit::fit_text(fm, text, QStringLiteral("other"), room, 1, Qt::ElideMiddle),
              text);
    // A head that starts cut is cut again behind a single "…".
    const QString apart = QStringLiteral("\u2026/Copies from the old laptop/") + name;
    for (int px = 0; px <= fm.horizontalAdvance(QStringLiteral("\u2026/Copies")); px += 3) {
        const QString cut = tablefit::fit_text(fm, apart, name, fm.horizontalAdvance(name) + px, 1,
                                               Qt::ElideMiddle);
        EXPECT_TRUE(cut.endsWith(name)) << cut.toStdString();
        EXPECT_FALSE(cut.contains(QStringLiteral("\u2026\u2026"))) << cut.toStdString();
    }
    // A tail wider than the cell: only "…" before it.
    EXPECT_EQ(
        tablefit::fit_text(fm, text, name, fm.horizontalAdvance(name) / 2, 1, Qt::ElideMiddle),
        QStringLiteral("\u2026") + name);
}

// Names are served first, reasons after them with at least a quarter of the room, and a column is
// cut only when the room cannot hold every column whole.
TEST(TableShare, NamesFirstColumnsShareTheWidthByWhatTheyHold) {
    struct Case {
        std::vector<int> wanted;
        int names;
        int room;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // Everything fits: the last column takes the rest.
        {{200, 200, 100}, 2, 800, {200, 200, 400}},
        {{500, 300}, 1, 1500, {500, 1000}},
        // The names fit whole; the reasons are cut to what is left.
        {{300, 300, 400}, 2, 800, {300, 300, 200}},
        // The names don't fit beside a quarter for the reasons: cut in proportion.
        {{600, 200, 300}, 2, 800, {450, 150, 200}},
        // Short reasons leave the names more than three quarters.
        {{600, 600, 50}, 2, 800, {375, 375, 50}},
        // Never below 40 px.
        {{300, 300, 300}, 2, 100, {40, 40, 40}},
        {{}, 0, 500, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tablefit::share_columns(c.wanted, c.names, c.room), c.expected)
            << c.room << " px for " << c.wanted.size() << " columns";
}

// In the view: at a narrow width both names show whole and the reason is cut; at 1920 px the
// name columns are as wide as their names, not a fixed width, and the reason takes the rest.
TEST(TableShare, NamesFirstColumnsFollowTheTextAndTheViewsWidth) {
    QStandardItemModel model(3, 3);
    const QString name = QStringLiteral("Kit Arbor - Down Along the Old Mill Road (Live).mp3");
    for (int r = 0; r < 3; ++r) {
        model.setItem(r, 0, new QStandardItem(name));
        model.setItem(r, 1, new QStandardItem(name));
        model.setItem(r, 2,
                      new QStandardItem(QStringLiteral(
                          "Swapped: \"Down Along\" is an artist with 3 other songs here")));
    }
    QTableView table;
    table.setModel(&model);
    tablefit::fit_columns(&table, 2);
    table.show();
    const auto view_width = [&](int w) {
        table.resize(w + (table.width() - table.viewport()->width()), 300);
        QCoreApplication::processEvents();
        return table.viewport()->width();
    };
    const QAbstractItemView& view = table;
    const int whole = view.sizeHintForColumn(0);
    const int narrow = view_width(whole * 8 / 3 + 12);  // a quarter left for the reason
    EXPECT_EQ(table.columnWidth(0), whole);
    EXPECT_EQ(table.columnWidth(1), whole);
    EXPECT_LT(table.columnWidth(2), view.sizeHintForColumn(2));
    EXPECT_EQ(table.columnWidth(0) + table.columnWidth(1) + table.columnWidth(2), narrow);

    const int wide = view_width(1700);
    EXPECT_EQ(table.columnWidth(0), whole);
    EXPECT_EQ(table.columnWidth(2), wide - 2 * whole);

    // A longer name after a refill widens its column.
    model.setItem(0, 0, new QStandardItem(name + name));
    QCoreApplication::processEvents();
    EXPECT_GT(table.columnWidth(0), whole);
}

// The columns follow the view's width and its model: a view made only taller or shorter (a
// panel below it shown or hidden) keeps its widths without measuring a cell again.
TEST(TableShare, AViewMadeOnlyTallerMeasuresNoCellAgain) {
    struct Counting : QStyledItemDelegate {
        using QStyledItemDelegate::QStyledItemDelegate;
        QSize sizeHint(const QStyleOptionViewItem& option,
                       const QModelIndex& index) const override {
            ++measured;
            return QStyledItemDelegate::sizeHint(option, index);
        }
        mutable int measured = 0;
    };
    QStandardItemModel model(40, 2);
    for (int r = 0; r < 40; ++r) {
        model.setItem(r, 0, new QStandardItem(QStringLiteral("Kit Arbor - Song %1").arg(r)));
        model.setItem(r, 1, new QStandardItem(QStringLiteral("Kept")));
    }
    QTableView table;
    table.setModel(&model);
    auto* counting = new Counting(&table);
    table.setItemDelegate(counting);
    tablefit::fit_columns(&table, {tablefit::Room::Name, tablefit::Room::Whole}, {}, 0);
    table.show();
    table.resize(700, 300);
    QCoreApplication::processEvents();
    const int outcome = table.columnWidth(1);
    const auto filled = [&] {
        return table.columnWidth(0) + table.columnWidth(1) == table.viewport()->width();
    };
    EXPECT_TRUE(filled());

    counting->measured = 0;
    table.resize(700, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(counting->measured, 0);
    EXPECT_EQ(table.columnWidth(1), outcome);
    EXPECT_TRUE(filled());

    table.resize(800, 500);
    QCoreApplication::processEvents();
    EXPECT_GT(counting->measured, 0);
    EXPECT_TRUE(filled());

    // A longer outcome after the resize widens its column.
    model.setItem(3, 1, new QStandardItem(QStringLiteral("Kept, the copy on the other drive")));
    QCoreApplication::processEvents();
    EXPECT_GT(table.columnWidth(1), outcome);
    EXPECT_TRUE(filled());
}

// Three lines hold three lines of text in every font size, though a line's true height is a
// little more than the whole pixels the metrics give.
TEST(TableShare, ACellHoldsAsManyLinesAsItsHeightSays) {
    const QString text = QStringLiteral("…/Copies from the old laptop\nВера Ланская\nTide.mp3");
    for (int px = 9; px <= 24; ++px) {
        QFont font;
        font.setPixelSize(px);
        const QFontMetrics fm(font);
        EXPECT_EQ(
            tablefit::fit_text(fm, text, QStringLiteral("Tide.mp3"), 2000, 3, Qt::ElideMiddle),
            text)
            << px << " px";
        EXPECT_NE(
            tablefit::fit_text(fm, text, QStringLiteral("Tide.mp3"), 2000, 2, Qt::ElideMiddle),
            text)
            << px << " px";
    }
}

// Columns that read whole side by side: one wanting less than an even share gets all it wants,
// so a very long cell, cut anyway, leaves the short one whole.
TEST(TableShare, WholeColumnsShareEvenlyAndServeTheModestFirst) {
    struct Case {
        std::vector<int> wanted;
        std::vector<int> least;
        int room;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // Both fit: the last takes the rest.
        {{200, 300}, {45, 50}, 630, {200, 430}},
        // A file name beside a reason far too long to read whole.
        {{200, 1500}, {45, 50}, 630, {200, 430}},
        // Both too long: even halves.
        {{400, 500}, {45, 50}, 630, {315, 315}},
        // The modest one first whatever the order; never below a header or 40 px.
        {{900, 120, 20}, {45, 50, 60}, 600, {420, 120, 60}},
        {{300, 300}, {200, 100}, 150, {200, 100}},
        // A column needing more than an even share keeps its least width, the other gives way,
        // and together they fill the room exactly (an outcome's text after a move).
        {{500, 700}, {278, 340}, 618, {278, 340}},
        {{500, 700}, {200, 340}, 618, {278, 340}},
        {{}, {}, 500, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tablefit::share_evenly(c.wanted, c.least, c.room), c.expected)
            << c.room << " px for " << c.wanted.size() << " columns";
}

TEST(CellSizes, ARememberedSizeIsKeptApartByFontAndText) {
    QStandardItemModel model(1, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("Karaoke night")));
    tablefit::CellSizes sizes;
    const QModelIndex cell = model.index(0, 0);
    QStyleOptionViewItem small;
    small.font.setPointSize(8);
    QStyleOptionViewItem large;
    large.font.setPointSize(24);
    const QSize in_small = sizes.sizeHint(small, cell);
    const QSize in_large = sizes.sizeHint(large, cell);
    EXPECT_GT(in_large.width(), in_small.width());
    // Back in the first font, measured again after the other: each font keeps its own sizes.
    EXPECT_EQ(sizes.sizeHint(small, cell), in_small);
    EXPECT_EQ(sizes.sizeHint(large, cell), in_large);
    model.item(0, 0)->setText(QStringLiteral("Karaoke night at the harbour bar"));
    EXPECT_GT(sizes.sizeHint(large, cell).width(), in_large.width());
}
