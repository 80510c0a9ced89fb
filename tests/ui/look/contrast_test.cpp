// Every look's text must be readable where it is drawn: each look is applied, the common widgets
// are rendered offscreen inside a window built like the main one (sidebar, see-through page area,
// skin backdrop), once with their texts and once without, and the contrast of the text's colour
// against the background under it is computed from the pixels.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "core/base/config.h"
#include "support/contrast.h"
#include "support/tempdir.h"
#include "ui/look/nav.h"
#include "ui/look/style.h"
#include "ui/shell/activity.h"

namespace {

using testsupport::TempDir;

using testsupport::luminance;
using testsupport::ratio;
using testsupport::text_contrast;

// How far apart two same-sized parts of a picture look: the mean channel difference, 0..255.
double apart(const QImage& picture, const QRect& a, const QRect& b) {
    // Pixels are compared at equal offsets, and only the size of `a` is read, so `b` must be as
    // large and both must lie inside the picture. If each channel of every pixel differs by 12, a
    // pixel adds 36 and the result is 36 / 3 = 12. An area without pixels has no mean.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = picture.pixel(a.x() + x, a.y() + y);
            const QRgb q = picture.pixel(b.x() + x, b.y() + y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

// The colour most of an area is painted in: what its text is drawn on.
QRgb ground(const QImage& picture, const QRect& area) {
    // Exact pixel values are counted, so a flat background gathers one big count while the
    // smoothed edges of letters scatter over many small ones. On a tie the numerically lowest
    // colour wins, because the map is ordered and max_element keeps the first maximum. The area
    // must overlap the picture, or there is no entry to return.
    std::map<QRgb, int> seen;
    const QRect r = area.intersected(picture.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++seen[picture.pixel(x, y)];
    return std::max_element(seen.begin(), seen.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

// One text to check: where it is (in the root's coordinates) and the least contrast
// it must reach.
struct Sample {
    const char* what;
    QRect area;
    // The samples ask 4.5 of enabled texts and 3.0 of disabled ones.
    double least;
};

// A window built like the main one, every sample widget placed at a fixed spot so that the
// pictures with and without texts line up.
class Scene {
public:
    // With `texts` false the same widgets are built at the same places but left blank, so that
    // what differs between the two pictures is the lettering.
    explicit Scene(bool texts) {
        side_ = new nav::Side;
        root_ = std::make_unique<style::Backdrop>(side_);
        root_->setObjectName(QStringLiteral("root"));
        root_->resize(1000, 700);
        auto* row = new QHBoxLayout(root_.get());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        const auto t = [texts](const char* s) { return texts ? QString::fromUtf8(s) : QString(); };
        side_->add_page(QStringLiteral("home"), t("Home"));
        side_->add_page(QStringLiteral("health"), t("Fix problems"));
        side_->select(QStringLiteral("home"));
        // The layout makes the sidebar a child of the root window, which owns it from here on; the
        // backdrop was only handed its pointer.
        row->addWidget(side_);
        content_ = new QWidget;
        content_->setObjectName(QStringLiteral("content"));
        content_->setAttribute(Qt::WA_StyledBackground);
        row->addWidget(content_, 1);

        plain_ = place(new QPushButton(t("Deep scan…")), 20, 20, 160, 40);
        primary_ = place(new QPushButton(t("Quick scan")), 200, 20, 160, 44);
        // Object names are given before the window is first shown, because a style sheet's #name
        // rules are matched when a widget is polished; a later rename would not restyle it.
        primary_->setObjectName(QStringLiteral("primary"));
        disabled_ = place(new QPushButton(t("Deep scan…")), 380, 20, 160, 40);
        disabled_->setEnabled(false);
        disabled_primary_ = place(new QPushButton(t("Quick scan")), 560, 20, 160, 44);
        disabled_primary_->setObjectName(QStringLiteral("primary"));
        disabled_primary_->setEnabled(false);
        testplay_ = place(new QPushButton(t("▶  Test play")), 20, 80, 160, 40);
        testplay_->setObjectName(QStringLiteral("testplay"));
        testplay_off_ = place(new QPushButton(t("▶  Test play")), 740, 20, 160, 40);
        testplay_off_->setObjectName(QStringLiteral("testplay"));
        testplay_off_->setEnabled(false);
        input_ = place(new QLineEdit(t("Kit Arbor")), 200, 80, 250, 44);
        combo_ = place(new QComboBox, 470, 80, 250, 44);
        // A blank item keeps the row height of a written one.
        combo_->addItem(texts ? QStringLiteral("Missing files") : QStringLiteral(" "));
        combo_->addItem(texts ? QStringLiteral("Broken pairs") : QStringLiteral(" "));

        table_ = place(new QTableWidget(3, 2), 20, 140, 340, 160);
        table_->setHorizontalHeaderLabels({t("Now"), t("Will be")});
        for (int r = 0; r < 3; ++r) {
            table_->setItem(r, 0, new QTableWidgetItem(t("Kit Arbor - Road.mp3")));
            table_->setItem(r, 1, new QTableWidgetItem(t("Kit Arbor - Road.mp3")));
        }
        // Row 1 is selected in both tables and in the list, which leaves row 0 as the ordinary
        // row; samples() relies on these two numbers.
        table_->selectRow(1);
        // A view does not own its model, so the model is made a child of the page and goes away
        // with the window.
        model_ = new QStandardItemModel(3, 2, content_);
        model_->setHorizontalHeaderLabels({t("File"), t("Why")});
        for (int r = 0; r < 3; ++r) {
            model_->setItem(r, 0, new QStandardItem(t("Tessa Vane - Night Ferry.mp3")));
            model_->setItem(r, 1, new QStandardItem(t("Can't be opened")));
        }
        view_ = place(new QTableView, 380, 140, 340, 160);
        view_->setModel(model_);
        view_->selectRow(1);
        list_ = place(new QListWidget, 20, 320, 340, 110);
        list_->addItems({t("D:/Karaoke"), t("E:/Music"), t("F:/Gigs")});
        list_->setCurrentRow(1);

        activity_ = place(new activity::Activity, 380, 320, 340, 150);
        activity_->finish(t("✓ Moved 3 files to Quarantine"), t("You can undo this on History."));
        // Set through t() as well, so that the button is blank in the textless scene whatever
        // label it had before.
        activity_->ok_button()->setText(t("OK"));
        // Placed once more after the texts are in, so that both scenes end with the same rectangle
        // even if the texts changed its size.
        activity_->setGeometry(380, 320, 340, 150);

        menu_ = std::make_unique<QMenu>();
        menu_->addAction(t("Play"));
        menu_->addAction(t("Show in folder"));
        // A menu would normally be sized by its texts; the fixed size keeps the pictures of the
        // written and the blank menu equal.
        menu_->resize(200, 70);
        popup_ = std::make_unique<QListWidget>();
        popup_->addItems({t("Missing files"), t("Broken pairs")});
        popup_->resize(220, 80);

        root_->ensurePolished();
        root_->show();
        // The menu is never shown, so it is given its style here instead of by a show.
        menu_->ensurePolished();
    }

    // button_pairs() rectangles are used directly as pixel positions in this picture, which holds
    // at a device pixel ratio of 1.
    QImage root_picture() const { return root_->grab().toImage(); }
    QImage menu_picture() const { return menu_->grab().toImage(); }
    // The drop-down's open list, drawn where the drop-down puts it.
    QImage popup_picture() const {
        // The list has to be open while it is grabbed. Row 0 is made current so that the caller
        // knows the upper half of the picture holds the current row and the lower half the other
        // one.
        combo_->showPopup();
        QAbstractItemView* v = combo_->view();
        v->setCurrentIndex(v->model()->index(0, 0));
        QImage picture = v->grab().toImage();
        combo_->hidePopup();
        return picture;
    }

    // Each kind of button, enabled and disabled, side by side in the root window.
    std::vector<std::tuple<const char*, QRect, QRect>> button_pairs() const {
        const auto at = [this](const QWidget* w) {
            return QRect(w->mapTo(root_.get(), QPoint(0, 0)), w->size());
        };
        return {{"plain", at(plain_), at(disabled_)},
                {"primary", at(primary_), at(disabled_primary_)},
                {"test play", at(testplay_), at(testplay_off_)}};
    }

    // The samples drawn inside the root window.
    std::vector<Sample> samples() const {
        // `inner` is in the coordinates of `w`; a null rectangle, the default, means the whole
        // widget. The plain button at (20, 20) of the page therefore lands at the sidebar's width
        // plus 20 in the root picture.
        const auto at = [this](const QWidget* w, const QRect& inner = {}) {
            const QRect area = inner.isNull() ? w->rect() : inner;
            return QRect(w->mapTo(root_.get(), area.topLeft()), area.size());
        };
        const QHeaderView* header = table_->horizontalHeader();
        const QHeaderView* view_header = view_->horizontalHeader();
        // Rows are mapped from the viewport, not from the view, because visualRect() and
        // visualItemRect() count from the viewport's corner; mapping from the view would miss the
        // shift made by header and frame. The drop-down's sample leaves out its right-hand 44
        // pixels, so 206 of its 250 are checked.
        return {
            {"plain button", at(plain_), 4.5},
            {"primary button", at(primary_), 4.5},
            {"disabled button", at(disabled_), 3.0},
            {"disabled primary button", at(disabled_primary_), 3.0},
            {"test play button", at(testplay_), 4.5},
            {"disabled test play button", at(testplay_off_), 3.0},
            {"input", at(input_), 4.5},
            {"drop-down", at(combo_, QRect(0, 0, combo_->width() - 44, combo_->height())), 4.5},
            {"table header", at(header, header->rect()), 4.5},
            {"table row", at(table_->viewport(), table_->visualRect(table_->model()->index(0, 0))),
             4.5},
            {"table selected row",
             at(table_->viewport(), table_->visualRect(table_->model()->index(1, 0))), 4.5},
            {"model table header", at(view_header, view_header->rect()), 4.5},
            {"model table row", at(view_->viewport(), view_->visualRect(model_->index(0, 0))), 4.5},
            {"model table selected row",
             at(view_->viewport(), view_->visualRect(model_->index(1, 0))), 4.5},
            {"list row", at(list_->viewport(), list_->visualItemRect(list_->item(0))), 4.5},
            {"list selected row", at(list_->viewport(), list_->visualItemRect(list_->item(1))),
             4.5},
            {"sidebar picked page", at(side_->button(QStringLiteral("home"))), 4.5},
            {"sidebar page", at(side_->button(QStringLiteral("health"))), 4.5},
            {"activity title", at(activity_->title()), 4.5},
            {"activity detail", at(activity_->detail()), 4.5},
            {"activity OK", at(activity_->ok_button()), 4.5},
        };
    }

private:
    template <typename W>
    W* place(W* w, int x, int y, int width, int height) {
        // Reparenting hands the widget to the page, which deletes it later, and makes x and y
        // count from the page's corner. The page must exist before the first call.
        w->setParent(content_);
        w->setGeometry(x, y, width, height);
        return w;
    }

    // Owns the whole window: sidebar and page as children, the sample widgets through the page.
    // The raw pointers below are only for access and must not be deleted.
    std::unique_ptr<style::Backdrop> root_;
    nav::Side* side_ = nullptr;
    QWidget* content_ = nullptr;
    QPushButton *plain_ = nullptr, *primary_ = nullptr, *disabled_ = nullptr,
                *disabled_primary_ = nullptr, *testplay_ = nullptr, *testplay_off_ = nullptr;
    QLineEdit* input_ = nullptr;
    QComboBox* combo_ = nullptr;
    QTableWidget* table_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QTableView* view_ = nullptr;
    QListWidget* list_ = nullptr;
    activity::Activity* activity_ = nullptr;
    // Has no parent, so it needs an owner of its own.
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QListWidget> popup_;
};

// The names of all 26 looks.
std::vector<QString> all_looks() {
    // set_theme() takes names from either list, so one loop can walk colour themes and skins
    // alike.
    std::vector<QString> names;
    for (const style::Theme& t : style::THEMES()) names.push_back(t.name);
    for (const style::Theme& s : style::SKINS()) names.push_back(s.name);
    return names;
}

// The tooltip as the application shows it, at `size` when given (the same box without its text).
QImage tooltip_picture(const QString& text, QSize size = {}) {
    // Qt gives no access to its tooltip widget, so one is shown with a dummy text and then looked
    // up by class name. The real text is set on the label afterwards, because showText() with an
    // empty text would hide the tip instead of showing a blank box.
    QToolTip::showText(QPoint(200, 200), QStringLiteral("x"));
    QLabel* tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible()) tip = qobject_cast<QLabel*>(w);
    if (!tip) return {};
    tip->setText(text);
    // A default QSize is invalid (-1 x -1), which selects the label's own size hint.
    tip->resize(size.isValid() ? size : tip->sizeHint());
    QImage picture = tip->grab().toImage();
    QToolTip::hideText();
    return picture;
}

class ContrastTest : public ::testing::Test {
protected:
    // `data_` is constructed before this body runs, so its path is ready. Files that the looks
    // write to the data folder, such as a skin's frame pictures, then land in the temporary one.
    ContrastTest() { config::override_data_dir(data_.path()); }
    ~ContrastTest() override {
        // Theme and style sheet belong to the whole process; left as they are, they would carry
        // over into the next test.
        style::set_theme(style::DEFAULT_THEME);
        qApp->setStyleSheet(QString());
    }
    TempDir data_;
};

TEST_F(ContrastTest, EveryLooksTextStandsOutFromWhatItIsDrawnOn) {
    for (const QString& name : all_looks()) {
        // The order matters: the sheet is built for the theme that is current, and the scenes come
        // after it so that they are polished with it.
        style::set_theme(name);
        style::apply_sheet(style::qss());
        Scene with(true);
        Scene without(false);
        // Lets pending layout and show events run, so that widget positions are final before they
        // are mapped and grabbed.
        QApplication::processEvents();
        const QImage a = with.root_picture();
        const QImage b = without.root_picture();
        // The rectangles come from the written scene alone and are applied to both pictures.
        for (const Sample& s : with.samples()) {
            const double c = text_contrast(a, b, s.area);
            EXPECT_GE(c, s.least) << name.toStdString() << ": " << s.what;
        }
        // Both buttons of a pair carry the same words, so the lettering itself cannot account for
        // the difference; it has to come from how they are drawn.
        for (const auto& [kind, on, off] : with.button_pairs())
            EXPECT_GE(apart(a, on, off), 12.0)
                << name.toStdString() << ": disabled " << kind << " button looks enabled";
        const double menu =
            text_contrast(with.menu_picture(), without.menu_picture(), with.menu_picture().rect());
        EXPECT_GE(menu, 4.5) << name.toStdString() << ": menu";
        const QImage pa = with.popup_picture();
        const QImage pb = without.popup_picture();
        EXPECT_GE(text_contrast(pa, pb, QRect(0, 0, pa.width(), pa.height() / 2)), 4.5)
            << name.toStdString() << ": drop-down list, current row";
        EXPECT_GE(text_contrast(pa, pb, QRect(0, pa.height() / 2, pa.width(), pa.height() / 2)),
                  4.5)
            << name.toStdString() << ": drop-down list, other row";
        const QImage ta = tooltip_picture(QStringLiteral("Kit Arbor - Midnight Rain (Live).mp3"));
        // Takes the size of the first picture, since a blank label's own hint would be smaller and
        // the two would not line up.
        const QImage tb = tooltip_picture(QString(), ta.size());
        EXPECT_GE(text_contrast(ta, tb, ta.rect()), 4.5) << name.toStdString() << ": tooltip";
    }
}

}  // namespace

namespace {

// Under every colour theme a table's scroll bar is drawn in the theme's colours (its track the
// sidebar colour, its handle the raised panel colour), not the system's light ones.
TEST_F(ContrastTest, ScrollBarsTakeTheThemesColours) {
    for (const style::Theme& theme : style::THEMES()) {
        style::set_theme(theme.name);
        style::apply_sheet(style::qss());
        // 200 rows cannot fit into a view 200 pixels high, so the vertical bar is sure to be
        // needed.
        QStandardItemModel model(200, 1);
        QTableView view;
        view.setModel(&model);
        view.resize(300, 200);
        view.show();
        QApplication::processEvents();
        QScrollBar* bar = view.verticalScrollBar();
        ASSERT_TRUE(bar->isVisible()) << theme.name.toStdString();
        const QImage picture = bar->grab().toImage();
        // col() turns a design colour into the current theme's, so the expected colours have to be
        // looked up anew for each theme.
        const QRgb track = QColor::fromString(style::col(QStringLiteral("#0f1014"))).rgb();
        const QRgb handle = QColor::fromString(style::col(QStringLiteral("#3a3d48"))).rgb();
        int ours = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                // Alpha is forced to opaque on both sides of the comparison, so that only red,
                // green and blue decide.
                const QRgb p = picture.pixel(x, y) | 0xff000000u;
                if (p == (track | 0xff000000u) || p == (handle | 0xff000000u)) ++ours;
            }
        // More than 80 % must match, which leaves room for other pixels such as smoothed handle
        // ends. A bar of 10 x 200 has 2000 pixels and needs over 1600. Multiplying before dividing
        // keeps the integer arithmetic from rounding early.
        EXPECT_GT(ours, picture.width() * picture.height() * 8 / 10) << theme.name.toStdString();
    }
}

}  // namespace

namespace {

// An open drop-down list marks the current choice, with nothing hovered, in every look, and
// the marked row's text stays readable.
TEST_F(ContrastTest, DropDownListsMarkTheCurrentChoice) {
    for (const QString& name : all_looks()) {
        style::set_theme(name);
        style::apply_sheet(style::qss());
        QWidget window;
        auto* combo = new QComboBox(&window);
        combo->addItems({QStringLiteral("Keep capitals as they are"), QStringLiteral("Title Case"),
                         QStringLiteral("ALL CAPS")});
        // The middle row is chosen so that an unmarked row remains on either side to compare with.
        combo->setCurrentIndex(1);
        combo->setGeometry(10, 10, 260, 40);
        window.resize(300, 300);
        window.show();
        combo->showPopup();
        QApplication::processEvents();
        QAbstractItemView* view = combo->view();
        // visualRect() counts from the viewport, but the picture is of the whole view; with a
        // frame 1 pixel wide each row has to move by (1, 1).
        const auto row = [view](int r) {
            return view->visualRect(view->model()->index(r, 0)).translated(view->viewport()->pos());
        };
        // Opened, the current choice is the selected row; with the pointer gone elsewhere the
        // selection goes, and the current choice keeps a mark of its own.
        for (const bool selected : {true, false}) {
            // Clearing the selection leaves the current index alone, which is the state wanted
            // here. The selected case has to run first, as nothing selects the row again.
            if (!selected) view->selectionModel()->clearSelection();
            const QImage picture = view->grab().toImage();
            // The two outer rows must agree first; only then does a different middle row show a
            // mark rather than rows that vary anyway.
            EXPECT_EQ(ground(picture, row(0)), ground(picture, row(2))) << name.toStdString();
            EXPECT_NE(ground(picture, row(1)), ground(picture, row(0)))
                << name.toStdString() << ": the current choice is not marked, selected "
                << selected;
        }
        combo->hidePopup();
    }
}

}  // namespace
