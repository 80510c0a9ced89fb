#include "ui/widgets/steady.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "support/layout_counter.h"

namespace {

using testsupport::LayoutCounter;

// A window 300 px wide: a label in a box above a plain label, both in one column.
struct Window {
    QWidget top;
    QLabel* held = new QLabel;
    steady::Box* box = new steady::Box(held);
    LayoutCounter counter;

    explicit Window(bool wrap) {
        held->setWordWrap(wrap);
        auto* column = new QVBoxLayout(&top);
        column->addWidget(box);
        column->addWidget(new QLabel(QStringLiteral("below")));
        column->addStretch(1);
        top.resize(300, 400);
        top.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
        top.installEventFilter(&counter);
    }
    // Sets the text and lets every posted layout request through; the window's count of them.
    int set(const QString& text) {
        counter.count = 0;
        held->setText(text);
        QApplication::processEvents();
        QApplication::processEvents();
        return counter.count;
    }
};

// A new text lays out the window only when the box needs another height; the held label always
// fills the box, which always spans the column.
TEST(SteadyBox, NewTextLaysOutTheWindowOnlyForAnotherHeight) {
    const QString longer = QStringLiteral("Opening each song once to make sure it plays · ") +
                           QStringLiteral("Ballads and Duets from the Big Band Years").repeated(3);
    struct Case {
        bool wrap;
        QString first, next;
        bool relaid;  // the window was laid out again for the second text
    };
    const Case cases[] = {
        // A count that grows by whole digits keeps its one line.
        {false, QStringLiteral("1,204"), QStringLiteral("98,765,432"), false},
        // A wrapped line that stays one line, then one that needs three.
        {true, QStringLiteral("Scanning… 1,000 files so far."),
         QStringLiteral("Scanning… 21,000 files so far."), false},
        {true, QStringLiteral("Scanning… 1,000 files so far."), longer, true},
        // ... and back to one line.
        {true, longer, QStringLiteral("Done."), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next.toStdString());
        Window w(c.wrap);
        w.set(c.first);
        EXPECT_EQ(w.set(c.next) > 0, c.relaid);
        const int lines =
            c.wrap ? w.held->heightForWidth(w.box->width()) : w.held->sizeHint().height();
        EXPECT_EQ(w.box->height(), lines);
        EXPECT_EQ(w.held->geometry(), w.box->rect());
        EXPECT_EQ(w.box->width(), w.top.contentsRect().width() -
                                      w.top.layout()->contentsMargins().left() -
                                      w.top.layout()->contentsMargins().right());
    }
}

// A narrower window makes a wrapped line take more lines, even after a text change the window
// was not laid out for.
TEST(SteadyBox, ANarrowerWindowWrapsTheHeldTextAgain) {
    Window w(true);
    w.set(QStringLiteral("Opening each song once to make sure it plays"));
    EXPECT_EQ(w.set(QStringLiteral("Opening each song once to make sure it plays · Pop")), 0);
    const int wide = w.box->height();
    w.top.resize(120, 400);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_GT(w.box->height(), wide);
    EXPECT_EQ(w.box->height(), w.held->heightForWidth(w.box->width()));
}

// Under a look that paints plain widgets, the box paints nothing: its held label stands on
// the card behind it, as a label outside a box does.
TEST(SteadyBox, ItDrawsNoBackgroundOfItsOwn) {
    QWidget card;
    card.setObjectName(QStringLiteral("card"));
    card.setStyleSheet(
        QStringLiteral("QWidget { background: #15161b; } #card { background: "
                       "#2a2d38; } #card QLabel { background: transparent; }"));
    auto* column = new QVBoxLayout(&card);
    auto* box = new steady::Box(new QLabel(QStringLiteral("19")));
    column->addWidget(box);
    column->addStretch(1);
    card.resize(200, 120);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    const QImage shot = card.grab().toImage();
    const QPoint inside = box->geometry().topLeft() + QPoint(box->width() - 2, 1);
    EXPECT_EQ(QColor(shot.pixel(inside)), QColor(0x2a, 0x2d, 0x38));
}

}  // namespace
