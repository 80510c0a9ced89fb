/*
 * Runs the activity panel on a real, shown window and checks what each stage of a job leaves on
 * it: begin starts a run, step moves it on, and finish turns it into a result that stays until OK.
 * The tests set the clock by hand, so the time estimates come out exact without waiting. Once a
 * result shows, the tests press controls inside and outside the page to see which presses the
 * panel swallows and answers with a flash. The last tests change process-wide state, the theme and
 * the launcher, and put it back when done.
 */
#include "ui/shell/activity.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <tuple>

#include "support/qt_print.h"
#include "ui/look/style.h"
#include "ui/widgets/preview.h"

namespace {

using activity::Activity;

// A page holding a panel under a disabled button, an enabled one and a disabled container with
// an enabled child; a second window stands for the sidebar and other windows.
struct Page {
    // The layouts reparent the raw-pointer widgets to page or box, so destroying page deletes them
    // all. The lambdas capture this, so a Page has to stay where it was built.
    Page() {
        auto* lay = new QVBoxLayout(&page);
        disabled->setEnabled(false);
        lay->addWidget(disabled);
        lay->addWidget(enabled);
        auto* box_lay = new QVBoxLayout(box);
        box_lay->addWidget(inner);
        // inner was put into box just before, and Qt disables the children of a disabled widget,
        // so inner is blocked without ever being disabled itself.
        box->setEnabled(false);
        lay->addWidget(box);
        lay->addWidget(panel);
        QObject::connect(enabled, &QPushButton::clicked, enabled, [this] { ++enabled_clicks; });
        panel->set_clock([this] { return now; });
        page.move(0, 0);
        page.show();
        other.move(700, 0);
        other.show();
    }
    // A property that was never set reads as an invalid QVariant, which toBool() turns into false,
    // so this also holds before the first flash.
    bool flashing() const { return panel->property("flash").toBool(); }

    QWidget page;
    QPushButton* disabled = new QPushButton(QStringLiteral("Disabled"));
    QPushButton* enabled = new QPushButton(QStringLiteral("Enabled"));
    QWidget* box = new QWidget;
    QPushButton* inner = new QPushButton(QStringLiteral("Inside a disabled box"));
    Activity* panel = new Activity;
    // Held by value with no parent, which makes it a top-level window of its own and not a part of
    // page.
    QPushButton other{QStringLiteral("Elsewhere")};
    // The panel's clock in seconds. It moves only when a test assigns it.
    double now = 100.0;
    int enabled_clicks = 0;
};

TEST(Activity, TimeLeftWords) {
    // Below 10 s the words are fixed. From 10 up to 90 s the time drops to a whole ten and gains
    // ten: 19.99 gives 10 + 10 = 20. From 90 s on it is minutes, halves going to the even number:
    // 210 / 60 = 3.5 gives 4, and 270 / 60 = 4.5 gives 4 as well.
    const std::pair<double, const char*> cases[] = {
        {-5, "almost done"},           {9.99, "almost done"},
        {10, "about 20 seconds left"}, {19.99, "about 20 seconds left"},
        {20, "about 30 seconds left"}, {89.9, "about 90 seconds left"},
        {90, "about 2 min left"},      {150, "about 2 min left"},  // 2.5 goes to the even neighbour
        {180, "about 3 min left"},     {210, "about 4 min left"},
        {270, "about 4 min left"},     {3600, "about 60 min left"},
    };
    for (const auto& [secs, words] : cases) EXPECT_EQ(activity::left(secs), words) << secs;
    // Seconds away, but most of the work still to do: not "almost done".
    const std::tuple<double, double, const char*> early[] = {
        {7.3, 123.0 / 424.0, "about 10 seconds left"},
        {0.0, 0.5, "about 10 seconds left"},
        {9.99, 0.9, "almost done"},
        {12.0, 0.1, "about 20 seconds left"},
    };
    // The second argument is the share of work done. 7.3 s at 123 / 424, about 0.29, still gets a
    // number (0 + 10 = 10), while 9.99 s at 0.9 may say "almost done".
    for (const auto& [secs, done, words] : early)
        EXPECT_EQ(activity::left(secs, done), words) << secs << " " << done;
}

TEST(Activity, BeginShowsTheBusyLookAndStepsMoveTheBar) {
    Page p;
    Activity& a = *p.panel;
    EXPECT_FALSE(a.isVisible());
    EXPECT_FALSE(a.busy());
    EXPECT_FALSE(a.running());
    a.step(5, 10, QStringLiteral("too early"));  // before any begin: nothing to show

    a.begin(QStringLiteral("Moving <b>files</b>"), 0);
    EXPECT_TRUE(a.isVisible());
    EXPECT_TRUE(a.busy());
    EXPECT_TRUE(a.running());
    EXPECT_EQ(a.property("state").toString(), QStringLiteral("busy"));
    EXPECT_EQ(a.icon()->text(), QStringLiteral("⏳"));
    EXPECT_EQ(a.title()->text(), QStringLiteral("Moving <b>files</b>"));
    // QLabel's default format guesses at rich text, so a name holding tags would lose them and
    // turn bold. Plain text shows it as written.
    EXPECT_EQ(a.title()->textFormat(), Qt::PlainText);
    EXPECT_EQ(a.detail()->textFormat(), Qt::PlainText);
    EXPECT_EQ(a.bar()->maximum(), 1);  // a total of 0 still makes a range
    // Only the bar's range is raised to 1; the text keeps the total that was passed in.
    EXPECT_EQ(a.bar()->text(), QStringLiteral("0 of 0"));
    EXPECT_EQ(a.detail()->text(), QStringLiteral("Starting…"));
    EXPECT_FALSE(a.stop_button()->isVisible());
    EXPECT_EQ(a.timer()->interval(), 120);

    struct Step {
        double at;  // seconds since begin
        qint64 n, total;
        const char* current;
        const char* bar;
        const char* detail;
    };
    // The estimate is the time so far times what is left over what is done. 12 s for 3 of 6 gives
    // 12 * 3 / 3 = 12 s, worded as 20; 3 s for 123 of 424 gives 3 * 301 / 123, about 7.3 s, worded
    // as 10 because most of the work remains. It needs at least 3 items and more than 1.5 s,
    // otherwise the line carries the current item alone.
    const Step steps[] = {
        {0.5, 0, 100000, "", "0 of 100,000", "Working…"},
        {5.0, 2, 100000, "a.mp3", "2 of 100,000", "Now: a.mp3"},  // fewer than 3 done
        {1.5, 3, 6, "", "3 of 6", "Working…"},                    // exactly 1.5 s: none
        {12.0, 3, 6, "b.mp3", "3 of 6", "Now: b.mp3   ·   about 20 seconds left"},
        {3.0, 123, 424, "", "123 of 424", "about 10 seconds left"},  // fast, but not nearly done
        {12.0, 12345, 6, "", "12,345 of 6", "almost done"},          // past the total: bar full
    };
    // A second begin without a finish starts the run afresh. The clock has not moved since, so t0
    // is the moment the panel counts from.
    a.begin(QStringLiteral("Moving"), 6);
    const double t0 = p.now;
    for (const Step& s : steps) {
        // The time goes backwards between some rows, such as 12.0 to 3.0. That works because each
        // estimate uses the time since begin, not since the last step.
        p.now = t0 + s.at;
        a.step(s.n, s.total, QString::fromUtf8(s.current));
        EXPECT_EQ(a.bar()->text(), QString::fromUtf8(s.bar)) << s.n;
        EXPECT_EQ(a.detail()->text(), QString::fromUtf8(s.detail)) << s.n;
    }
    // The last row passed 12,345 of 6. QProgressBar ignores values outside its range, so the panel
    // has to cap the value for the bar to fill.
    EXPECT_EQ(a.bar()->value(), a.bar()->maximum());
}

TEST(Activity, LabelFunctionMakesTheBarText) {
    Page p;
    std::vector<std::pair<qint64, qint64>> asked;
    p.panel->begin(QStringLiteral("Converting"), 0, {}, QStringLiteral("First note"),
                   [&asked](qint64 n, qint64 total) {
                       asked.emplace_back(n, total);
                       return QStringLiteral("%1 s of %2 s").arg(n).arg(total);
                   });
    // A label function gets the raised total of 1, unlike the default text, which says "0 of 0"
    // for the same call.
    EXPECT_EQ(p.panel->bar()->text(), QStringLiteral("0 s of 1 s"));
    EXPECT_EQ(p.panel->detail()->text(), QStringLiteral("First note"));
    p.panel->step(30, 240);
    EXPECT_EQ(p.panel->bar()->text(), QStringLiteral("30 s of 240 s"));
    // Exactly one call for begin and one for step, each with the numbers of that moment.
    EXPECT_EQ(asked, (std::vector<std::pair<qint64, qint64>>{{0, 1}, {30, 240}}));
}

TEST(Activity, StopAsksOnceAndANewBeginOffersItAgain) {
    Page p;
    int stops = 0;
    p.panel->begin(QStringLiteral("Scanning"), 10, [&stops] { ++stops; });
    ASSERT_TRUE(p.panel->stop_button()->isVisible());
    QTest::mouseClick(p.panel->stop_button(), Qt::LeftButton);
    EXPECT_EQ(stops, 1);
    // Disabling the button is what keeps a second click from calling the stop function again.
    EXPECT_FALSE(p.panel->stop_button()->isEnabled());
    EXPECT_EQ(p.panel->stop_button()->text(), QStringLiteral("Stopping…"));
    EXPECT_EQ(
        p.panel->detail()->text(),
        QStringLiteral("Finishing the file it's on, then stopping. Nothing is left half-done."));
    EXPECT_TRUE(p.panel->busy());  // the job ends it with its own finish

    // This begin comes while the stopped run is still busy, so it has to undo both the disabled
    // state and the "Stopping…" text.
    p.panel->begin(QStringLiteral("Scanning again"), 10, [&stops] { ++stops; });
    EXPECT_TRUE(p.panel->stop_button()->isEnabled());
    EXPECT_EQ(p.panel->stop_button()->text(), QStringLiteral("Stop"));
    p.panel->begin(QStringLiteral("Undo"), 10);  // no Stop for a run that can't be stopped
    EXPECT_FALSE(p.panel->stop_button()->isVisible());
    EXPECT_FALSE(p.panel->stop_button()->isEnabled());
}

TEST(Activity, SpinnerTurnsTheHourglassAndCountsDots) {
    Page p;
    p.panel->begin(QStringLiteral("Hashing"), 4);
    const char* titles[] = {"Hashing.", "Hashing..", "Hashing...", "Hashing"};
    const char* icons[] = {"⏳", "⌛", "⌛", "⏳"};
    for (int i = 0; i < 4; ++i) {
        // Fires the timer's signal directly, so each tick is handled before the call returns and
        // no real 120 ms pass. Tick t shows t % 4 dots, and the hourglass turns every second tick:
        // ticks 2 and 3 show the other side, tick 4 the first again.
        QMetaObject::invokeMethod(p.panel->timer(), "timeout", Qt::DirectConnection);
        EXPECT_EQ(p.panel->title()->text(), QString::fromUtf8(titles[i]));
        EXPECT_EQ(p.panel->icon()->text(), QString::fromUtf8(icons[i]));
    }
}

// The guard for a second job is the running flag: a page that is not on screen shows no busy
// panel, yet its job still runs.
TEST(Activity, RunningHoldsWhileThePageIsHiddenButBusyDoesNot) {
    Page p;
    p.panel->begin(QStringLiteral("Moving"), 10);
    p.page.hide();
    // busy() depends on the panel being visible, and a widget inside a hidden window is not. Code
    // that uses it to refuse a second job would let one through here.
    EXPECT_FALSE(p.panel->busy());
    EXPECT_TRUE(p.panel->running());
    p.page.show();
    p.panel->hide();  // the page hid the panel itself
    EXPECT_FALSE(p.panel->busy());
    EXPECT_TRUE(p.panel->running());
    p.panel->finish(QStringLiteral("Done"));
    EXPECT_FALSE(p.panel->running());
    EXPECT_FALSE(p.panel->busy());
}

TEST(Activity, FinishShowsTheResultWithActionsAndOk) {
    Page p;
    // Given a stop function so that the Stop button is on show, which makes its absence after
    // finish a real check.
    p.panel->begin(QStringLiteral("Moving"), 10, [] {});
    int undos = 0;
    // The closing false marks the result as bad; left out, as in the later finish, the result
    // counts as good.
    p.panel->finish(QStringLiteral("Moved <i>3</i> files"), QStringLiteral("1 skipped"),
                    {{QStringLiteral("Undo"), [&undos] { ++undos; }}}, false);
    EXPECT_FALSE(p.panel->timer()->isActive());
    EXPECT_EQ(p.panel->property("state").toString(), QStringLiteral("bad"));
    EXPECT_EQ(p.panel->icon()->text(), QStringLiteral("⚠️"));
    EXPECT_EQ(p.panel->title()->text(), QStringLiteral("Moved <i>3</i> files"));
    EXPECT_EQ(p.panel->detail()->text(), QStringLiteral("1 skipped"));
    EXPECT_FALSE(p.panel->bar()->isVisible());
    EXPECT_FALSE(p.panel->stop_button()->isVisible());
    // Undo, a stretch, then OK at the right end.
    QHBoxLayout* row = p.panel->actions();
    ASSERT_EQ(row->count(), 3);
    auto* undo = qobject_cast<QPushButton*>(row->itemAt(0)->widget());
    ASSERT_NE(undo, nullptr);
    EXPECT_NE(row->itemAt(1)->spacerItem(), nullptr);
    EXPECT_EQ(row->itemAt(2)->widget(), p.panel->ok_button());
    EXPECT_EQ(p.panel->ok_button()->objectName(), QStringLiteral("primary"));
    EXPECT_GE(p.panel->ok_button()->minimumWidth(), 130);

    QTest::mouseClick(undo, Qt::LeftButton);  // inside the panel: runs, never nudged
    EXPECT_EQ(undos, 1);
    EXPECT_TRUE(p.panel->isVisible());
    EXPECT_FALSE(p.flashing());

    // A finish straight after another replaces the result, and the earlier Undo button must leave
    // the row with it.
    p.panel->finish(QStringLiteral("All good"));
    EXPECT_EQ(p.panel->icon()->text(), QStringLiteral("✅"));
    EXPECT_EQ(p.panel->property("state").toString(), QStringLiteral("ok"));
    EXPECT_EQ(p.panel->detail()->text(), QString());
    EXPECT_EQ(p.panel->actions()->count(), 2);  // the stretch and OK only

    p.panel->begin(QStringLiteral("Again"), 1);  // the result's buttons go
    // Deferred deletes normally wait for the event loop, which this test body does not return to,
    // so they are delivered here before the row is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(p.panel->actions()->count(), 0);
    EXPECT_EQ(p.panel->ok_button(), nullptr);
}

TEST(Activity, TheResultHoldsBackPressesOnDisabledControlsOfItsPage) {
    Page p;
    p.panel->begin(QStringLiteral("Moving"), 2);
    // While the job runs nothing is held back, even with an earlier result's guard in place.
    p.panel->finish(QStringLiteral("First"));
    // The first finish has put the guard in place, so this run shows that the guard stays quiet
    // while a job is busy.
    p.panel->begin(QStringLiteral("Moving"), 2);
    QTest::mouseClick(p.disabled, Qt::LeftButton);
    EXPECT_FALSE(p.flashing());

    p.panel->finish(QStringLiteral("Moved 2 files"), QStringLiteral("All went well."));
    QApplication::processEvents();                 // the result's buttons show
    QTest::mouseClick(p.enabled, Qt::LeftButton);  // enabled controls keep working
    EXPECT_EQ(p.enabled_clicks, 1);
    QTest::mouseClick(&p.other, Qt::LeftButton);                   // outside the page
    QTest::mouseClick(&p.page, Qt::LeftButton, {}, QPoint(1, 1));  // the page's own background
    // Releases, double-clicks and keys pass.
    QTest::mouseRelease(p.disabled, Qt::LeftButton);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(2, 2),
                    p.disabled->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(p.disabled, &dbl);
    QTest::keyClick(p.disabled, Qt::Key_Space);
    EXPECT_FALSE(p.flashing());

    QTest::mousePress(p.disabled, Qt::LeftButton);
    EXPECT_TRUE(p.flashing());
    // focusWidget() on the window names the child that has or would get the focus, so the check
    // does not need the window to be active.
    EXPECT_EQ(p.page.focusWidget(), p.panel->ok_button())
        << (p.page.focusWidget() ? p.page.focusWidget()->metaObject()->className() : "none");
    // The request goes in front of the result's own detail, which stays readable after it.
    EXPECT_EQ(p.panel->detail()->text(), QStringLiteral("Press OK to carry on.  All went well."));
    // During the flash further presses are swallowed without a second prefix.
    QTest::mousePress(p.inner, Qt::LeftButton);  // an enabled child of a disabled box
    EXPECT_EQ(p.panel->detail()->text(), QStringLiteral("Press OK to carry on.  All went well."));

    // OK dismisses once and lets go of the page.
    QSignalSpy closed(p.panel, &Activity::closed);
    QTest::mouseClick(p.panel->ok_button(), Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(p.panel->isVisible());
    // The flash from the earlier press may still be on. With the property cleared, a true value
    // below could only come from a new flash.
    p.panel->setProperty("flash", false);  // the running flash aside
    QTest::mousePress(p.disabled, Qt::LeftButton);
    EXPECT_FALSE(p.flashing());
}

TEST(Activity, APressOnTheWindowIsTracedToTheWidgetUnderIt) {
    Page p;
    p.panel->finish(QStringLiteral("Done"));
    QApplication::processEvents();
    const QPoint global = p.disabled->mapToGlobal(p.disabled->rect().center());
    // The local position is a dummy (0, 0). Only the global one points at the disabled button, so
    // the panel has to find it from there.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(0, 0), QPointF(global), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // Not a widget: the filter looks up what lies under the press.
    QObject window_stand_in;
    if (QApplication::widgetAt(global) != p.disabled) GTEST_SKIP() << "no window geometry here";
    // Calls the filter by hand; true means that the press is swallowed and goes no further.
    EXPECT_TRUE(p.panel->eventFilter(&window_stand_in, &press));
    EXPECT_TRUE(p.flashing());
}

TEST(Activity, TheFlashKeepsThePanelsOwnStyleSheet) {
    Page p;
    // A style sheet holding just a comment changes no looks, but shows whether the flash keeps the
    // existing text or overwrites it.
    p.panel->setStyleSheet(QStringLiteral("/* base */"));
    p.panel->finish(QStringLiteral("Done"));
    p.panel->nudge();
    EXPECT_TRUE(p.flashing());
    EXPECT_TRUE(p.panel->styleSheet().startsWith(QStringLiteral("/* base */")));
}

// Flashing shows and moves nothing inside the panel, under a colour theme and a framed skin.
TEST(Activity, TheFlashMovesNothingSideways) {
    for (const char* look : {"Velmora Orange", "Sci-Fi"}) {
        style::set_theme(QString::fromUtf8(look));
        // The theme is applied before the page is built, so the calm picture and the flashing one
        // are drawn in the same look.
        qApp->setStyleSheet(style::qss());
        Page p;
        // A detail already asking for OK stays as it is, so only the flash could move things.
        p.panel->finish(QStringLiteral("Moved 3 files"),
                        QStringLiteral("Press OK to carry on.  All went well."));
        // nudge() moves the focus to OK. Doing that beforehand puts the focus look into the calm
        // picture too, so the difference checked below comes from the flash.
        p.panel->ok_button()->setFocus();  // where the flash puts it
        QApplication::processEvents();
        const QRect ok = p.panel->ok_button()->geometry();
        const QRect title = p.panel->title()->geometry();
        const QImage calm = p.panel->grab().toImage();
        p.panel->nudge();
        ASSERT_TRUE(p.flashing());
        QApplication::processEvents();
        // Without this check the geometry checks would also pass for a flash that draws nothing.
        EXPECT_NE(p.panel->grab().toImage(), calm) << look << ": the flash shows";
        EXPECT_EQ(p.panel->ok_button()->geometry(), ok) << look;
        EXPECT_EQ(p.panel->title()->geometry().topLeft(), title.topLeft()) << look;
    }
    // Theme and style sheet belong to the whole application, so later tests in the same process
    // would otherwise inherit the last look.
    style::set_theme(style::DEFAULT_THEME);
    qApp->setStyleSheet(QString());
}

// Records requests instead of opening anything on the desktop. shown and selected grow together,
// so one index describes one call.
class RecordingLauncher : public preview::Launcher {
public:
    void open(const QString& path) override { opened.append(path); }
    void show_in_folder(const QString& path, bool select) override {
        shown.append(path);
        selected.append(select);
    }
    QStringList opened, shown;
    QList<bool> selected;
};

TEST(Activity, OpenFolderShowsOnlyExistingFolders) {
    RecordingLauncher launcher;
    preview::set_launcher(&launcher);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("song.mp3")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // An empty path, a file and a missing folder must each be ignored; the single recorded call
    // checked below proves that they were.
    activity::open_folder(QString());
    activity::open_folder(file.fileName());
    activity::open_folder(dir.filePath(QStringLiteral("missing")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    // sub has to exist for ".." to resolve through it. The double slash and the detour are gone
    // from the path that reaches the launcher.
    activity::open_folder(dir.path() + QStringLiteral("//sub/.."));
    // The launcher is a local object, so it is taken out before the checks, where a failing
    // ASSERT_EQ returns at once.
    preview::set_launcher(nullptr);
    ASSERT_EQ(launcher.shown.size(), 1);
    EXPECT_EQ(launcher.shown.front(), paths::tidy(dir.path()));
    EXPECT_EQ(launcher.selected.front(), false);
    EXPECT_TRUE(launcher.opened.isEmpty());
}

}  // namespace
