// What a host sees of each control in every look, measured from the pixels of a window built like
// the main one (sidebar, see-through page area, skin backdrop): each text against what lies under
// it, each control's edge against its ground, each disabled control against its enabled self and
// each focused control against its unfocused self.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/config.h"
#include "support/contrast.h"
#include "support/look_groups.h"
#include "support/tempdir.h"
#include "ui/look/nav.h"
#include "ui/look/style.h"
#include "ui/pages/card.h"

namespace {

using testsupport::TempDir;

// One window of every kind of control, each at a fixed place.
class Scene {
public:
    // Controls sit at fixed places in content_ rather than in a layout, so hiding one for a
    // measurement moves none of the others. They are added before root_ is shown and so appear
    // together with it.
    Scene() {
        side_ = new nav::Side;
        root_ = std::make_unique<style::Backdrop>(side_);
        root_->resize(1000, 620);
        auto* row = new QHBoxLayout(root_.get());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        side_->add_page(QStringLiteral("home"), QStringLiteral("Home"));
        side_->add_page(QStringLiteral("health"), QStringLiteral("Fix problems"));
        // Home is the selected page, which leaves the "health" button unselected for the focus
        // check in focusable().
        side_->select(QStringLiteral("home"));
        row->addWidget(side_);
        content_ = new QWidget;
        content_->setObjectName(QStringLiteral("content"));
        // Makes Qt paint a style sheet background for this plain QWidget; id selectors in a sheet
        // match on the object name.
        content_->setAttribute(Qt::WA_StyledBackground);
        row->addWidget(content_, 1);

        // Below where a page has its heading.
        plain_ = place(new QPushButton(QStringLiteral("Deep scan…")), 20, 80, 160, 40);
        primary_ = place(new QPushButton(QStringLiteral("Quick scan")), 200, 80, 160, 44);
        primary_->setObjectName(QStringLiteral("primary"));
        input_ = place(new QLineEdit(QStringLiteral("Kit Arbor")), 380, 80, 200, 44);
        spin_ = place(new QSpinBox, 600, 80, 90, 40);
        // The value 5 must stay off the minimum of 1, because inputs() blanks the box by moving it
        // to its minimum.
        spin_->setRange(1, 12);
        spin_->setSuffix(QStringLiteral(" s"));
        spin_->setValue(5);
        tick_ = place(new QCheckBox(QStringLiteral("Crossfade")), 20, 140, 140, 32);
        tick_->setChecked(true);
        untick_ = place(new QCheckBox(QStringLiteral("Autoplay")), 170, 140, 140, 32);
        combo_ = place(new QComboBox, 330, 136, 240, 44);
        // The first item added to an empty drop-down becomes the current one, and inputs() relies
        // on that when it renames item 0.
        combo_->addItems({QStringLiteral("Missing files"), QStringLiteral("Broken pairs")});

        // A Trends card and a Home card, as their pages build them.
        auto* trend = place(new QFrame, 20, 200, 340, 80);
        trend->setObjectName(QStringLiteral("trendrow"));
        auto* lines = new QVBoxLayout(trend);
        auto* title = new QLabel(QStringLiteral("Glass Harbour"));
        title->setObjectName(QStringLiteral("songtitle"));
        artist_ = new QLabel(QStringLiteral("Marlo Quennel & The Harbour Lights"));
        artist_->setObjectName(QStringLiteral("songartist"));
        lines->addWidget(title);
        lines->addWidget(artist_);
        card_ = place(new pages::Card(QStringLiteral("Broken files"), [] {}), 380, 200, 240, 170);
        card_->set_count(QStringLiteral("3"));
        link_ = place(new QLabel(QStringLiteral("Left out of the stats: Ada  \u00b7  "
                                                "<a href='x'>bring them back</a>")),
                      20, 380, 600, 30);
        link_->setObjectName(QStringLiteral("muted"));
        link_->setTextFormat(Qt::RichText);

        // Fix problems' outcomes beside a greyed name.
        model_ = new QStandardItemModel(4, 1, content_);
        const std::vector<std::pair<QString, style::Tone>> outcomes = {
            {QStringLiteral("\u2713 Moved to Quarantine  \u00b7  Empty file"), style::Tone::Good},
            {QStringLiteral("Skipped (already gone or in use)"), style::Tone::Warn},
            {QStringLiteral("Fine on a second check - left alone"), style::Tone::Info},
            {QStringLiteral("/songs/Kit Arbor - Road.mp3"), style::Tone::Muted}};
        // The row count here and in the model must match the length of outcomes.
        for (int r = 0; r < 4; ++r) {
            auto* item = new QStandardItem(outcomes[std::size_t(r)].first);
            // The brush is set once, here, so a Scene belongs to the look that was selected before
            // it was built.
            item->setForeground(style::tone(outcomes[std::size_t(r)].second));
            model_->setItem(r, 0, item);
        }
        table_ = place(new QTableView, 20, 420, 600, 170);
        table_->setModel(model_);
        table_->setColumnWidth(0, 560);

        root_->show();
        root_->activateWindow();
        // A widget gets keyboard focus only in an active window, so the focus checks depend on
        // this wait. It is an EXPECT because gtest's fatal assertions return from the function,
        // which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(root_.get()));
        QApplication::processEvents();
    }

    QWidget* root() const { return root_.get(); }
    // Turns a rectangle inside w into root_ coordinates, the ones grab() takes. A null inner
    // stands for the whole of w: plain_, at (20, 80) in content_, gives its 160 x 40 size at
    // content_'s own offset plus (20, 80).
    QRect at(const QWidget* w, QRect inner = {}) const {
        if (inner.isNull()) inner = w->rect();
        return QRect(w->mapTo(root_.get(), inner.topLeft()), inner.size());
    }
    // Renders from root_ and not from the control, so the picture includes the backdrop and page
    // that show through.
    QImage grab(const QRect& area) const { return root_->grab(area).toImage(); }

    // The texts that must read at 4.5 : 1, each with a way to take its words away and back.
    struct Text {
        std::string what;
        QRect area;
        // Called with false it blanks the words, with true it puts them back. It holds raw
        // pointers into the Scene and must not outlive it.
        std::function<void(bool)> shown;
    };
    std::vector<Text> texts() const {
        std::vector<Text> out;
        const auto label = [](QLabel* l) {
            // The words are copied when the lambda is made, so it has to be made while the label
            // still shows them.
            return [l, text = l->text()](bool on) { l->setText(on ? text : QString()); };
        };
        out.push_back({"Trends artist line", at(artist_), label(artist_)});
        out.push_back({"Home card's Review link", at(card_->review()), label(card_->review())});
        // visualRect() answers in the viewport's coordinates, so the mapping starts from the
        // viewport and not from the table. Blanking an item keeps its row, and the two pictures
        // differ only in the words.
        for (int r = 0; r < model_->rowCount(); ++r) {
            QStandardItem* item = model_->item(r);
            out.push_back(
                {"outcome \"" + item->text().toStdString() + "\"",
                 at(table_->viewport(), table_->visualRect(model_->index(r, 0))),
                 [item, text = item->text()](bool on) { item->setText(on ? text : QString()); }});
        }
        return out;
    }

    // The controls whose edges must stand out at 3 : 1, each with the part that is its edge.
    std::vector<std::pair<std::string, QWidget*>> framed() const {
        return {{"plain button", plain_},
                {"text box", input_},
                {"spin box", spin_},
                {"drop-down", combo_}};
    }
    // Asks the style where it draws the small square, with the option filled from the tick box's
    // present state and size. Passing the widget lets a style sheet's own indicator size count.
    QRect indicator(QCheckBox* tick) const {
        QStyleOptionButton option;
        option.initFrom(tick);
        return at(tick, tick->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, tick));
    }

    // Inputs with their texts, and how each text is taken away and put back.
    struct Input {
        std::string what;
        QWidget* widget;
        std::function<void(bool)> shown;
    };
    std::vector<Input> inputs() const {
        QSpinBox* spin = spin_;
        QLineEdit* input = input_;
        QComboBox* combo = combo_;
        const auto tick = [](QCheckBox* t) {
            return [t, text = t->text()](bool on) { t->setText(on ? text : QString()); };
        };
        // The text box, spin box, drop-down and plain button are restored from literals that
        // repeat the constructor's, so a change there has to be made here too.
        return {
            {"ticked tick box", tick_, tick(tick_)},
            {"unticked tick box", untick_, tick(untick_)},
            {"text box", input_,
             [input](bool on) { input->setText(on ? QStringLiteral("Kit Arbor") : QString()); }},
            {"spin box", spin_,
             [spin](bool on) {
                 // A number box always shows a value, so its text is hidden through the special
                 // value text, which replaces number and suffix at the minimum. Off: the text is a
                 // space and the value 1, so a space is shown. On: an empty special text turns the
                 // feature off, and 5 shows as "5 s".
                 spin->setSpecialValueText(on ? QString() : QStringLiteral(" "));
                 spin->setValue(on ? 5 : spin->minimum());
             }},
            {"drop-down", combo_,
             [combo](bool on) {
                 combo->setItemText(0, on ? QStringLiteral("Missing files") : QStringLiteral(" "));
             }},
            {"plain button", plain_,
             [this](bool on) { plain_->setText(on ? QStringLiteral("Deep scan…") : QString()); }}};
    }

    std::vector<std::pair<std::string, QWidget*>> focusable() const {
        return {{"sidebar button", side_->button(QStringLiteral("health"))},
                {"plain button", plain_},
                {"primary button", primary_},
                {"text box", input_},
                {"spin box", spin_},
                {"tick box", tick_},
                {"drop-down", combo_},
                {"table", table_}};
    }

    QLabel* link() const { return link_; }
    QCheckBox* tick() const { return tick_; }
    QCheckBox* untick() const { return untick_; }

private:
    // Hands ownership to content_ and returns the control's own type for the member that keeps it.
    // Call it before root_ is shown: a child given to a visible parent stays hidden until it is
    // shown itself.
    template <typename W>
    W* place(W* w, int x, int y, int width, int height) {
        w->setParent(content_);
        w->setGeometry(x, y, width, height);
        return w;
    }

    // Owns the whole tree. The pointers below are borrowed from it and die with it, the model too,
    // as a child of content_.
    std::unique_ptr<style::Backdrop> root_;
    nav::Side* side_ = nullptr;
    QWidget* content_ = nullptr;
    QPushButton *plain_ = nullptr, *primary_ = nullptr;
    QLineEdit* input_ = nullptr;
    QSpinBox* spin_ = nullptr;
    QCheckBox *tick_ = nullptr, *untick_ = nullptr;
    QComboBox* combo_ = nullptr;
    QLabel *artist_ = nullptr, *link_ = nullptr;
    pages::Card* card_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QTableView* table_ = nullptr;
};

// The contrast of a text at `area`: drawn with its words and without.
double text_at(const Scene& scene, const QRect& area, const std::function<void(bool)>& shown) {
    const QImage with = scene.grab(area);
    shown(false);
    const QImage without = scene.grab(area);
    // Puts the words back before measuring, so the next check finds the scene as it was. The
    // pictures are already cropped to the area, which is why the rectangle passed on starts at (0,
    // 0).
    shown(true);
    return testsupport::text_contrast(with, without, QRect(QPoint(0, 0), area.size()));
}

// The edge of `area` (a control, or its part) against the same place with the control hidden.
double edge_at(const Scene& scene, QWidget* control, const QRect& area) {
    const QImage with = scene.grab(area);
    // With the control gone, the same place shows the ground its edge has to stand out from. For a
    // tick box the whole widget is hidden although area is just its indicator.
    control->hide();
    const QImage without = scene.grab(area);
    control->show();
    return testsupport::frame_contrast(with, without);
}

class StatesTest : public ::testing::TestWithParam<testsupport::LookGroup> {
protected:
    StatesTest() { config::override_data_dir(data_.path()); }
    // Theme and sheet belong to the whole process and would carry over into the next test. This
    // body runs before data_ is destroyed, so the sheet is dropped while its folder still exists.
    ~StatesTest() override {
        style::set_theme(style::DEFAULT_THEME);
        qApp->setStyleSheet(QString());
    }
    TempDir data_;
};

// Goes through one group of looks. The checks are EXPECTs, so a failure in one control does not
// hide those that follow, and messages start with the look's name.
TEST_P(StatesTest, EveryTextFrameStateAndFocusCanBeSeen) {
    for (const QString& name : GetParam().looks) {
        const std::string look = name.toStdString();
        // The order matters: qss() writes the sheet for the selected theme, and the Scene takes
        // its item colours when it is built.
        style::set_theme(name);
        style::apply_sheet(style::qss());
        Scene scene;
        // With VELMORA_RENDER_DIR set, the window is saved there as a picture to look at.
        if (const QString dir = qEnvironmentVariable("VELMORA_RENDER_DIR"); !dir.isEmpty())
            scene.root()->grab().save(dir + QStringLiteral("/states ") + name +
                                      QStringLiteral(".png"));

        for (const Scene::Text& t : scene.texts())
            EXPECT_GE(text_at(scene, t.area, t.shown), 4.5) << look << ": " << t.what;
        // This label mixes plain words with a link, and blanking it like the others would measure
        // both together, so the link has its own measure.
        EXPECT_GE(testsupport::link_contrast(scene.root(), scene.link()), 4.5)
            << look << ": link on the page";

        for (const auto& [what, control] : scene.framed())
            EXPECT_GE(edge_at(scene, control, scene.at(control)), 3.0)
                << look << ": edge of the " << what;
        // The edge that counts here is the indicator's, not that of the widget's rectangle, which
        // also holds the words.
        for (QCheckBox* tick : {scene.tick(), scene.untick()})
            EXPECT_GE(edge_at(scene, tick, scene.indicator(tick)), 3.0)
                << look << ": edge of the tick box " << tick->text().toStdString();

        for (const Scene::Input& in : scene.inputs()) {
            const QRect area = scene.at(in.widget);
            const QImage enabled = scene.grab(area);
            in.widget->setEnabled(false);
            const QImage disabled = scene.grab(area);
            // At least a twentieth of the pixels must change: for the 160 x 40 plain button that
            // is 320 of 6400.
            EXPECT_GE(testsupport::differing(enabled, disabled), area.width() * area.height() / 20)
                << look << ": the disabled " << in.what << " looks enabled";
            // Measured while the control is still disabled, against 3 : 1 instead of the 4.5 : 1
            // asked of texts().
            EXPECT_GE(text_at(scene, area, in.shown), 3.0)
                << look << ": text of the disabled " << in.what;
            // Needed for the focus checks below, since a disabled widget cannot take focus.
            in.widget->setEnabled(true);
        }

        for (const auto& [what, control] : scene.focusable()) {
            const QRect area = scene.at(control);
            const QImage before = scene.grab(area);
            // The tab reason stands for moving by keyboard; Qt tells styles about it, and a style
            // may draw its focus mark just for that case.
            control->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            // The limit is the control's outline in pixels. For the 160 x 40 button it is 400,
            // while a ring one pixel wide inside it has 396, as the corners count once, so a
            // single thin line alone falls short.
            const QImage after = scene.grab(area);
            // A mark all round the control, 3 : 1 against what was there.
            EXPECT_GE(testsupport::changed_by(before, after, 3.0),
                      2 * (area.width() + area.height()))
                << look << ": focus on the " << what << " cannot be seen";
            // Leaves nothing focused, so the next control's first picture is taken without a focus
            // mark in the window.
            control->clearFocus();
            QApplication::processEvents();
        }
    }
}

// Makes one test per group of looks. gtest needs the names from look_group_name to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Looks, StatesTest, ::testing::ValuesIn(testsupport::look_groups()),
                         testsupport::look_group_name);

}  // namespace
