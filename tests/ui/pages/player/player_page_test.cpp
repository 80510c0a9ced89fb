/*
 * Checks the player page from the outside, by building it, using its controls and looking at what
 * it shows and asks for. Most tests use a Rig, whose log holds one line of text for each operation
 * the page calls, so a test clears the log, acts, lets the event loop run and compares the whole
 * list. Stored settings and the sound device's behaviour are set before the page is built, since
 * building reads them. The later tests put the page in a real main window, where sizes, looks and
 * colours are measured on laid-out widgets or on pictures grabbed from the window. Those tests
 * change the application's theme or style sheet, which the whole process shares, and put it back
 * when they end.
 */
#include "ui/pages/player/player_page.h"

#include <gtest/gtest.h>

#include "support/contrast.h"
#include "support/fit_faults.h"
#include "support/layout_faults.h"
#include "ui/widgets/tablefit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "support/look_groups.h"
#include "support/page_window.h"
#include "ui/look/nav.h"
#include "ui/look/style.h"
#include "ui/pages/player/cdg_view.h"
#include "ui/pages/player/mini_player.h"
#include "ui/pages/player/note_badge.h"
#include "ui/pages/player/player_fakes.h"
#include "ui/pages/player/spectrum.h"
#include "ui/pages/player/waveform.h"
#include "ui/pages/themes.h"
#include "ui/shell/services.h"
#include "ui/widgets/preview.h"

using playerpagetest::Rig;

namespace {

// The colour of the middle of an icon as the button shows it.
QColor icon_centre(const QPushButton* b, QPoint at) {
    // The icon is drawn at twice its size, so the point is given in doubled pixels: a 22 px glyph
    // has its middle at (22, 22) and the 26 px play glyph at (26, 26).
    const QImage img = b->icon().pixmap(b->iconSize() * 2).toImage();
    return img.pixelColor(at);
}

// A file that can't be opened reads as empty, so the before and after comparisons also hold when
// no settings file exists, and still fail if the page creates one with content.
QByteArray read_settings_file() {
    QFile f(config::SETTINGS_PATH());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// ---- Construction ----------------------------------------------------------------------------

// No "player" section: every control shows its default, the section is made in the map, nothing
// is saved, and building runs only the equaliser set-up and the volume, in that order.
TEST(PlayerPage, WithoutStoredSettingsEveryControlStartsAtItsDefault) {
    // Passing false leaves the page unbuilt, so the settings can be changed before build() reads
    // them.
    Rig r(false);
    r.settings().erase("player");
    const QByteArray file_before = read_settings_file();
    r.build();
    auto& p = *r.page;
    EXPECT_FALSE(p.shuffle()->isChecked());
    EXPECT_FALSE(p.repeat()->isChecked());
    EXPECT_TRUE(p.autoplay()->isChecked());
    EXPECT_FALSE(p.xfade()->isChecked());
    // Autoplay is on, so Crossfade can be chosen, but the seconds also need Crossfade itself,
    // which starts off.
    EXPECT_TRUE(p.xfade()->isEnabled());
    EXPECT_FALSE(p.xfade_s()->isEnabled());
    EXPECT_EQ(p.xfade_s()->value(), 5);
    EXPECT_EQ(p.vol()->value(), 80);
    EXPECT_TRUE(p.eq_on()->isChecked());
    EXPECT_TRUE(p.level_on()->isChecked());
    ASSERT_EQ(p.sliders().size(), 10u);
    for (QSlider* s : p.sliders()) EXPECT_EQ(s->value(), 0);
    EXPECT_EQ(p.kind(), QStringLiteral("all"));
    EXPECT_TRUE(p.kind_btns().value(QStringLiteral("all"))->isChecked());
    EXPECT_EQ(p.spec()->style_key(), QStringLiteral("bars"));
    EXPECT_EQ(p.screen()->currentWidget(), p.spec());
    EXPECT_EQ(p.mode(), QStringLiteral("engine"));
    EXPECT_TRUE(r.settings()["player"].is_object());
    EXPECT_EQ(read_settings_file(), file_before);
    // The second number is 0 while building and 1 when the user works the switch or a band, as the
    // wiring test below expects. Comparing the whole list also proves that building neither
    // searches nor starts a song.
    EXPECT_EQ(r.log, QStringList({"set_preset_label", "eq_changed 0 0", "volume 80"}));
    EXPECT_EQ(r.device->log->opened, 1);
}

TEST(PlayerPage, StoredValuesOutsideAControlsRangeAreClampedByTheControl) {
    Rig r(false);
    // The volume of 150 and the 20 seconds end at the controls' upper limits, 100 and 12. The
    // bands stop at 12 and -12, and 2.7 loses its fraction to become 2. The list holds three bands
    // only, so a short list must be accepted too.
    r.player() = config::Json::parse(R"({"crossfade_s": 20, "volume": 150, "eq": [20, -30, 2.7],
        "kind": "lyrics", "autoplay": false, "crossfade": true, "visual": "radial"})");
    r.build();
    auto& p = *r.page;
    EXPECT_EQ(p.xfade_s()->value(), 12);
    EXPECT_EQ(p.vol()->value(), 100);
    EXPECT_EQ(p.sliders()[0]->value(), 12);
    EXPECT_EQ(p.sliders()[1]->value(), -12);
    EXPECT_EQ(p.sliders()[2]->value(), 2);
    // An unknown kind checks "All" and is kept as it was.
    EXPECT_EQ(p.kind(), QStringLiteral("lyrics"));
    // Exactly one button may be checked, so the loop compares the state of each one with whether
    // its key is "all".
    for (auto it = p.kind_btns().cbegin(); it != p.kind_btns().cend(); ++it)
        EXPECT_EQ(it.value()->isChecked(), it.key() == QLatin1String("all"))
            << it.key().toStdString();
    // Crossfade needs Autoplay, the seconds need both.
    EXPECT_FALSE(p.xfade()->isEnabled());
    EXPECT_FALSE(p.xfade_s()->isEnabled());
    EXPECT_EQ(p.spec()->style_key(), QStringLiteral("radial"));
    // The volume passed on is the slider's clamped value, not the stored 150.
    EXPECT_EQ(r.log.last(), QStringLiteral("volume 100"));
}

// A hand-edited settings file never stops the page from being built.
TEST(PlayerPage, WrongTypedSettingsGiveTheDefaults) {
    // Two of the cases replace the whole section with a string or a list. The third keeps an
    // object but gives each value in it the wrong type, such as the text "80" where a number
    // belongs.
    for (const char* stored :
         {R"("loud")", R"([1, 2, 3])",
          R"({"volume": "80", "eq": "flat", "shuffle": "yes", "kind": 3, "crossfade_s": null,
              "visual": {"a": 1}})"}) {
        // The stored text is added to a failure message, which would otherwise not tell which of
        // the three cases broke.
        SCOPED_TRACE(stored);
        Rig r(false);
        r.player() = config::Json::parse(stored);
        r.build();
        EXPECT_EQ(r.page->vol()->value(), 80);
        EXPECT_EQ(r.page->xfade_s()->value(), 5);
        EXPECT_FALSE(r.page->shuffle()->isChecked());
        EXPECT_EQ(r.page->kind(), QStringLiteral("all"));
        EXPECT_EQ(r.page->spec()->style_key(), QStringLiteral("bars"));
        // A section that was a string or a list must have become an object, because later changes
        // are stored in it by key.
        EXPECT_TRUE(r.player().is_object());
    }
}

TEST(PlayerPage, WithoutASoundDeviceThePageIsStillBuiltWhole) {
    Rig r(false);
    // The failure has to be set before build(), since the page opens the device while it is being
    // built.
    r.device->fail_with = "no output device";
    r.build();
    EXPECT_FALSE(r.page->engine().has_device());
    EXPECT_EQ(r.page->engine().error(), QStringLiteral("no output device"));
    EXPECT_EQ(r.page->sliders().size(), 10u);
    EXPECT_NE(r.page->up(), nullptr);
    // The volume step is still the last one logged, so the failed device did not end the building
    // early.
    EXPECT_EQ(r.log.last(), QStringLiteral("volume 80"));
}

// Without key change on this machine the key buttons are not shown; the rest of the row stays.
TEST(PlayerPage, WithoutKeyChangeTheKeyBoxIsHidden) {
    for (const bool available : {true, false}) {
        Rig r(false);
        // build_with changes the options before the page is made from them. A shifter factory that
        // returns null is how the engine learns that key change is unavailable.
        r.build_with = [available](player_page::PlayerPage::Options& o) {
            o.engine.shifter = [available](int) -> std::unique_ptr<shifter::PitchShifter> {
                if (!available) return nullptr;
                return shifter::soundtouch()(1);
            };
        };
        r.build();
        // isHidden() tells whether the widget itself was hidden. isVisible() would be false for
        // both widgets here, because the page is never shown.
        EXPECT_EQ(r.page->key_box()->isHidden(), !available);
        EXPECT_FALSE(r.page->vol()->isHidden());
    }
}

TEST(PlayerPage, LayoutTextsSizesAndStyleHooks) {
    Rig r;
    auto& p = *r.page;
    EXPECT_EQ(p.objectName(), QStringLiteral("playerpage"));
    EXPECT_EQ(p.now()->text(),
              QStringLiteral("Nothing playing. Pick a song or playlist on the right."));
    EXPECT_EQ(p.now()->objectName(), QStringLiteral("nowplaying"));
    EXPECT_TRUE(p.ext_btn()->isHidden());
    EXPECT_TRUE(p.conv_btn()->isHidden());
    EXPECT_TRUE(p.vid_note()->isHidden());
    EXPECT_EQ(p.screen()->count(), 2);
    EXPECT_EQ(p.screen()->widget(1), p.cdgview());
    EXPECT_EQ(p.seek()->maximum(), 1000);
    EXPECT_EQ(p.wave()->height(), 46);
    // Size, icon size and tip are checked together for the four transport buttons, and the trace
    // names the failing one by its tip.
    struct Button {
        QPushButton* b;
        const char* name;
        QSize size;
        QSize icon;
        const char* tip;
    };
    for (const Button& b :
         {Button{p.b_prev(), "transport", {48, 40}, {22, 22}, "Previous (or back to the start)"},
          Button{p.b_play(), "transportmain", {64, 44}, {26, 26}, "Play / pause  (Space)"},
          Button{p.b_next(), "transport", {48, 40}, {22, 22}, "Next"},
          Button{p.b_stop(), "transport", {48, 40}, {22, 22}, "Stop (fades out over 2 seconds)"}}) {
        SCOPED_TRACE(b.tip);
        EXPECT_EQ(b.b->objectName(), QLatin1String(b.name));
        EXPECT_EQ(b.b->size(), b.size);
        EXPECT_EQ(b.b->iconSize(), b.icon);
        EXPECT_EQ(b.b->toolTip(), QString::fromUtf8(b.tip));
        EXPECT_FALSE(b.b->icon().isNull());
    }
    // The "on" property is what a style sheet can select on, so it has to exist with the value
    // false before anything has played.
    EXPECT_EQ(p.b_play()->property("on"), QVariant(false));
    // Whether key change works depends on the machine running the test, so the box is compared
    // with what the engine says rather than with a fixed answer.
    EXPECT_EQ(p.key_box()->isHidden(), !p.engine().key_available());
    EXPECT_EQ(p.key_lbl()->text(), QStringLiteral("Key 0"));
    EXPECT_EQ(p.key_down()->text(), QStringLiteral("\u2212"));
    EXPECT_EQ(p.key_down()->toolTip(),
              QStringLiteral("Key down a half step (same speed). Double-click the key to reset."));
    // "Custom" is the last of the 20 entries, at index 19, so the named presets take 0 to 18.
    ASSERT_EQ(p.preset()->count(), 20);
    EXPECT_EQ(p.preset()->itemText(0), QStringLiteral("Flat"));
    EXPECT_EQ(p.preset()->itemText(18), QStringLiteral("Late night (quiet)"));
    EXPECT_EQ(p.preset()->itemText(19), QStringLiteral("Custom"));
    // The order matters: tip i belongs to slider i, and the stored band values are applied by the
    // same index.
    const QStringList tips = {"31 Hz", "62 Hz", "125 Hz", "250 Hz", "500 Hz",
                              "1k Hz", "2k Hz", "4k Hz",  "8k Hz",  "16k Hz"};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(p.sliders()[std::size_t(i)]->toolTip(), tips[i]);
        EXPECT_EQ(p.sliders()[std::size_t(i)]->height(), 110);
    }
    EXPECT_EQ(p.tabs()->tabText(0), QStringLiteral("Library"));
    EXPECT_EQ(p.tabs()->tabText(1), QStringLiteral("Playlists"));
    EXPECT_EQ(p.up()->objectName(), QStringLiteral("queue"));
    EXPECT_EQ(p.up_title()->text(), QStringLiteral("Up next"));
    EXPECT_EQ(p.save_btn()->objectName(), QStringLiteral("primary"));
    EXPECT_EQ(p.pl_list()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(p.results()->contextMenuPolicy(), Qt::CustomContextMenu);

    // At the main window's size the right column keeps its 340 px and the two share 3 : 2.
    p.resize(1180 - 220, 760);
    p.show();
    // The new size reaches the columns only when the pending layout events have run, so the width
    // is read after them.
    QCoreApplication::processEvents();
    EXPECT_GE(p.right()->width(), 340);
}

// ---- Wiring ----------------------------------------------------------------------------------

// Each named control, used as a user would, reaches exactly one operation of the other halves.
TEST(PlayerPage, EveryControlReachesItsOperation) {
    Rig r;
    auto& p = *r.page;
    // The page is shown at a real size because the simulated clicks need laid-out widgets, and the
    // waveform case works out its position from the width.
    p.resize(1000, 760);
    p.show();
    QCoreApplication::processEvents();
    r.ops->qt_path_ = QStringLiteral("/m/clip.avi");
    // The waveform turns a click into seconds with this length, so half the width comes to about
    // 100.
    r.ops->duration_ = 200.0;
    p.results()->setObjectName(QStringLiteral("results"));
    p.results()->addItem(QStringLiteral("Song"));
    // The path travels in the item's user data. A double-click must hand over this path and not
    // the visible text "Song".
    p.results()->item(0)->setData(Qt::UserRole, QStringLiteral("/m/a.mp3"));
    p.up()->addItem(QStringLiteral("one"));
    p.up()->addItem(QStringLiteral("two"));
    p.pl_list()->addItem(QStringLiteral("Friday"));
    const QByteArray file_before = read_settings_file();
    // The expected time is worked out from the same whole pixel that is clicked. With a width of
    // 601 the click is at 300, which gives 200 * 300 / 601 = 99.8336 seconds and not 100.
    const int wx = p.wave()->width() / 2;
    const QString seek_to_half =
        QStringLiteral("seek_seconds ") + QString::number(200.0 * wx / p.wave()->width());

    // want is the complete log after the action, so a case fails on an extra operation as well as
    // on an absent one. An empty list means that nothing may be called.
    struct Case {
        const char* what;
        std::function<void()> act;
        QStringList want;
    };
    // The cases share one page and run in order, and what one leaves behind (a checked button, a
    // current row, the picture on screen) is still there for the next.
    const Case cases[] = {
        {"open outside", [&] { p.ext_btn()->click(); }, {"open_external"}},
        {"convert", [&] { p.conv_btn()->click(); }, {"convert_one /m/clip.avi"}},
        {"prev", [&] { QTest::mouseClick(p.b_prev(), Qt::LeftButton); }, {"prev"}},
        {"play", [&] { QTest::mouseClick(p.b_play(), Qt::LeftButton); }, {"toggle"}},
        {"next", [&] { QTest::mouseClick(p.b_next(), Qt::LeftButton); }, {"next true"}},
        {"stop", [&] { QTest::mouseClick(p.b_stop(), Qt::LeftButton); }, {"fade_stop"}},
        {"autoplay", [&] { p.autoplay()->click(); }, {"mix_opts"}},
        {"crossfade", [&] { p.xfade()->click(); }, {"mix_opts"}},
        {"crossfade seconds", [&] { p.xfade_s()->setValue(7); }, {"mix_opts"}},
        {"key down", [&] { p.key_down()->click(); }, {"key -1"}},
        {"key up", [&] { p.key_up()->click(); }, {"key 1"}},
        {"key label double-click",
         [&] { QTest::mouseDClick(p.key_lbl(), Qt::LeftButton); },
         {"key none"}},
        {"volume", [&] { p.vol()->setValue(55); }, {"volume 55"}},
        {"equalizer switch", [&] { p.eq_on()->click(); }, {"eq_changed 0 1"}},
        {"preset", [&] { p.preset()->setCurrentIndex(1); }, {"preset Bass boost"}},
        {"band", [&] { p.sliders()[3]->setValue(4); }, {"eq_changed 1 1"}},
        {"even out volume", [&] { p.level_on()->click(); }, {"apply_level"}},
        {"search typing",
         [&] { QTest::keyClicks(p.q(), QStringLiteral("ab")); },
         {"search a", "search ab"}},
        {"search enter", [&] { QTest::keyClick(p.q(), Qt::Key_Return); }, {"play_results 0"}},
        {"result double-click",
         [&] { Q_EMIT p.results()->itemDoubleClicked(p.results()->item(0)); },
         {"play_now /m/a.mp3"}},
        {"result menu",
         [&] { Q_EMIT p.results()->customContextMenuRequested(QPoint(4, 5)); },
         {"menu results 4,5"}},
        {"play button", [&] { p.play_btn()->click(); }, {"play_results none"}},
        {"up next button", [&] { p.queue_btn()->click(); }, {"queue_results"}},
        {"kind music", [&] { p.kind_btns().value("audio")->click(); }, {"set_kind audio"}},
        {"kind karaoke", [&] { p.kind_btns().value("karaoke")->click(); }, {"set_kind karaoke"}},
        {"play playlist, none current",
         [&] { p.play_pl_btn()->click(); },
         {"play_playlist_item none"}},
        {"play playlist",
         [&] {
             // This row stays current from here on, so the case that expects "none" has to come
             // before this one.
             p.pl_list()->setCurrentRow(0);
             p.play_pl_btn()->click();
         },
         {"play_playlist_item Friday"}},
        {"open playlist", [&] { p.open_pl_btn()->click(); }, {"open_playlist"}},
        {"up next double-click",
         [&] { Q_EMIT p.up()->itemDoubleClicked(p.up()->item(1)); },
         {"jump 1"}},
        {"up next menu",
         [&] { Q_EMIT p.up()->customContextMenuRequested(QPoint(1, 2)); },
         {"menu queue 1,2"}},
        {"save", [&] { p.save_btn()->click(); }, {"save_queue"}},
        {"remove", [&] { p.remove_btn()->click(); }, {"remove_up"}},
        {"clear", [&] { p.clear_btn()->click(); }, {"clear_up"}},
        {"analyser release",
         [&] { QTest::mouseClick(p.spec(), Qt::RightButton); },
         {"toggle_lyrics"}},
        {"lyrics click",
         [&] {
             // The lyrics view has to be the visible one to take the click. It stays in front
             // afterwards, which is why the click on the analyser comes earlier.
             p.screen()->setCurrentWidget(p.cdgview());
             QTest::mouseClick(p.cdgview(), Qt::LeftButton);
         },
         {"toggle_lyrics"}},
        {"waveform click",
         [&] {
             // The waveform gets 100 equal peaks first, then a click at its middle column, 20 px
             // down in a strip 46 px high.
             p.wave()->set_peaks(std::vector<double>(100, 0.5));
             QTest::mouseClick(p.wave(), Qt::LeftButton, {}, QPoint(wx, 20));
         },
         {seek_to_half}},
        {"seek drag", [&] { Q_EMIT p.seek()->sliderReleased(); }, {"seek_to"}},
        {"mini player", [&] { QTest::mouseClick(p.mini_btn(), Qt::LeftButton); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing before each action keeps the operations of one case, and those of showing the
        // page, out of the next comparison.
        r.log.clear();
        c.act();
        // Operations that arrive through queued calls are logged only when the event loop runs, so
        // it gets a turn before the comparison.
        QCoreApplication::processEvents();
        EXPECT_EQ(r.log, c.want);
    }
    // The mini player button opened the mini player.
    EXPECT_NE(p.mini(), nullptr);
    // "Even out volume" went into the map only.
    EXPECT_EQ(r.player()["level"], false);
    // The switches, sliders and kinds used above must not have written the settings file, even
    // where they changed the settings in memory.
    EXPECT_EQ(read_settings_file(), file_before);
}

// A click in the seek slider's groove and the keyboard's steps seek too, not only a release.
TEST(PlayerPage, TheSeekSliderSeeksOnGrooveClicksAndKeys) {
    Rig r;
    r.page->resize(1000, 760);
    r.page->show();
    QSlider* seek = r.page->seek();
    QCoreApplication::processEvents();
    // An arrow key, a page key and a page step, which is what a groove click amounts to, are
    // slider actions by the user. Each must seek once, though no handle is released.
    for (const auto& act : std::vector<std::function<void()>>{
             [&] { QTest::keyClick(seek, Qt::Key_Right); },
             [&] { QTest::keyClick(seek, Qt::Key_PageUp); },
             [&] { seek->triggerAction(QAbstractSlider::SliderPageStepAdd); }}) {
        r.log.clear();
        act();
        QCoreApplication::processEvents();
        EXPECT_EQ(r.log, QStringList({"seek_to"}));
    }
    r.log.clear();
    // Setting the value from code changes the position without a slider action. If this also
    // sought, each tick of the clock would make the song jump to where it already is.
    seek->setValue(500);  // the clock moving it
    QCoreApplication::processEvents();
    EXPECT_TRUE(r.log.isEmpty());
}

TEST(PlayerPage, SpaceTogglesInsideThePageButIsTextInTheSearchBox) {
    Rig r;
    QWidget top;
    // This button is in the same window but outside the page, to show that the space key belongs
    // to the page and not to the window.
    auto* side = new QPushButton(QStringLiteral("elsewhere"), &top);
    r.page->setParent(&top);
    r.page->move(0, 40);
    top.resize(1200, 800);
    top.show();
    top.activateWindow();
    // Focus and keyboard shortcuts work only in the active window, so without this the counts
    // below would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&top));
    r.log.clear();
    r.page->vol()->setFocus();
    QTest::keyClick(r.page->vol(), Qt::Key_Space);
    // Only "toggle" is counted, since other operations may be logged as well: typing a space in
    // the search box, for one, starts a search.
    EXPECT_EQ(r.log.count(QStringLiteral("toggle")), 1);
    r.log.clear();
    r.page->q()->setFocus();
    QTest::keyClick(r.page->q(), Qt::Key_Space);
    EXPECT_EQ(r.page->q()->text(), QStringLiteral(" "));
    EXPECT_EQ(r.log.count(QStringLiteral("toggle")), 0);
    r.log.clear();
    side->setFocus();
    QTest::keyClick(side, Qt::Key_Space);
    EXPECT_EQ(r.log.count(QStringLiteral("toggle")), 0);
    // The rig owns the page, but a parent deletes its children, and top is destroyed before the
    // rig. Taking the page out first keeps it from being deleted twice.
    r.page->setParent(nullptr);
}

// The engine reports from its own thread; the page hears it once, on the UI thread.
TEST(PlayerPage, TheEnginesEndReachesThePageOnTheUiThread) {
    Rig r;
    engine::Engine& e = r.page->engine();
    e.load(playertest::constant(1000, 0.1f));
    e.set_playing(true);
    // Asking for 2000 from a sound of length 1000 takes the engine past its end, which is what
    // makes it report.
    r.device->pull(2000);
    // The log is cleared after the pull on purpose. A report delivered straight from inside the
    // pull would be wiped here and the test would fail, so only one that waits for the UI thread's
    // event loop passes.
    r.log.clear();
    testsupport::settle([&] { return r.log.contains(QStringLiteral("song_ended")); });
    EXPECT_EQ(r.log.count(QStringLiteral("song_ended")), 1);
}

// A report that arrives after the page is gone is dropped.
TEST(PlayerPage, AReportAfterThePageIsGoneIsDropped) {
    Rig r;
    player_page::PlayerPage* page = r.page.get();
    // Signals emitted from another thread are queued for objects living on the UI thread. The join
    // makes sure that all three are posted, and still undelivered, when the page is destroyed.
    std::thread([page] {
        Q_EMIT page->ended();
        Q_EMIT page->switched();
        Q_EMIT page->faded();
    }).join();
    r.page.reset();
    r.log.clear();
    QCoreApplication::processEvents();
    // processEvents() leaves deferred deletions alone when no outer event loop is running, so they
    // are sent by hand. Anything they set off must stay out of the log too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(r.log.isEmpty());
}

TEST(PlayerPage, ThePreviewHooksLeadToThePageWhileItLives) {
    Rig r;
    // The handler is a global hook that building the page sets. It has to be empty again once the
    // page is destroyed, or a preview would call into a deleted object.
    ASSERT_TRUE(preview::play_handler());
    EXPECT_TRUE(preview::play_handler()(QStringLiteral("/m/a.mp3")));
    EXPECT_TRUE(r.log.contains(QStringLiteral("play_from_app /m/a.mp3")));
    r.page.reset();
    EXPECT_FALSE(preview::play_handler());
}

// The main window's busy test and quick find reach the page it holds.
TEST(PlayerPage, TheMainWindowSeesItsMusicAndItsSearchBox) {
    testsupport::PageWindow win;
    // The window hands out its pages under a general type, and the cast both gives access to the
    // player's own methods and proves that the right page is registered under "player".
    auto* page = dynamic_cast<player_page::PlayerPage*>(win.window->page(QStringLiteral("player")));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(win.window->music_playing());
    // No song is loaded: the engine's playing state alone decides what the window reports as busy.
    page->engine().set_playing(true);
    EXPECT_TRUE(win.window->music_playing());
    page->engine().set_playing(false);
    EXPECT_FALSE(win.window->music_playing());
    win.window->show();
    win.window->quick_find();
    EXPECT_EQ(win.window->pages()->currentWidget(), page);
    EXPECT_EQ(page->search_box(), page->q());
}

// The level source and the scope: the engine's while it plays, nothing in the media player's
// mode or while paused.
TEST(PlayerPage, LevelsAndScopeComeFromThePlayingEngineOnly) {
    Rig r;
    auto& p = *r.page;
    EXPECT_FALSE(p.levels());
    EXPECT_TRUE(p.scope().null());
    p.engine().load(playertest::sine(44100, 1000.0));
    p.engine().set_playing(true);
    // The engine fills its scope only as the device takes sound from it. 8192 is twice the 4096
    // samples expected below, so the scope holds a full set.
    r.device->pull(8192);
    ASSERT_TRUE(p.levels());
    EXPECT_EQ(p.levels()->size(), 40u);
    EXPECT_FALSE(p.scope().null());
    EXPECT_EQ(p.scope().samples().size(), 4096u);
    // The engine is still playing here, so it is the change of mode alone that empties both
    // sources.
    p.set_mode(QStringLiteral("qt"));
    EXPECT_FALSE(p.levels());
    EXPECT_TRUE(p.scope().null());
}

TEST(PlayerPage, IndexChangesWarmTheCatalog) {
    Rig r;
    // Building the page has already logged its own steps, which would hide whether the signal
    // caused anything.
    r.log.clear();
    Q_EMIT r.win.services->index_changed();
    EXPECT_EQ(r.log, QStringList({"warm_catalog"}));
}

// ---- Refresh, show and the flash line --------------------------------------------------------

TEST(PlayerPage, RefreshAndShowRefillTheirLists) {
    Rig r;
    r.log.clear();
    r.page->refresh();
    // With an empty search box the logged line is "search " with nothing after the space. The
    // catalog is warmed by refresh() but not by a plain show, as the next check tells.
    EXPECT_EQ(r.log, QStringList({"fill_playlists", "search ", "warm_catalog"}));
    r.log.clear();
    r.page->show();
    EXPECT_EQ(r.log, QStringList({"fill_playlists", "search "}));
    r.page->hide();
    // Signals are blocked so that setting the text does not start a search by itself. What is
    // logged afterwards then comes from show() and refresh() alone.
    r.page->q()->blockSignals(true);
    r.page->q()->setText(QStringLiteral("abba"));
    r.page->q()->blockSignals(false);
    r.log.clear();
    r.page->show();
    // With text in the box, showing the page keeps the results already there and refills only the
    // playlists. refresh() searches again whatever the box holds, hence "search abba" below.
    EXPECT_EQ(r.log, QStringList({"fill_playlists"}));
    r.log.clear();
    r.page->refresh();
    EXPECT_EQ(r.log, QStringList({"fill_playlists", "search abba", "warm_catalog"}));
}

TEST(PlayerPage, AFlashShowsInAmberAndEachTimerClearsTheLine) {
    Rig r;
    QLabel* note = r.page->up_note();
    r.page->flash(QStringLiteral("first"), 40);
    EXPECT_EQ(note->text(), QStringLiteral("first"));
    // The colour is looked up through style::col, so the expected text follows the current theme
    // instead of assuming the literal amber.
    EXPECT_EQ(note->styleSheet(),
              QStringLiteral("color: ") + style::col(QStringLiteral("#ffd08a")) + ";");
    r.page->flash(QStringLiteral("second"), 5000);
    EXPECT_EQ(note->text(), QStringLiteral("second"));
    // The first timer clears the second note too.
    testsupport::settle([&] { return note->text().isEmpty(); });
    EXPECT_EQ(note->text(), QString());
    EXPECT_EQ(note->styleSheet(), QString());
    // A time of 0 still shows the text at first, because the timer can fire only when the event
    // loop next runs.
    r.page->flash(QStringLiteral("gone soon"), 0);
    EXPECT_EQ(note->text(), QStringLiteral("gone soon"));
    testsupport::settle([&] { return note->text().isEmpty(); });
    EXPECT_EQ(note->text(), QString());
}

// ---- Transport icons -------------------------------------------------------------------------

TEST(PlayerPage, ThePlayButtonShowsPlayOrPauseAndRethemingKeepsIt) {
    Rig r;
    auto& p = *r.page;
    // The theme is shared by the whole process, so its name is kept and set again at the end.
    const QString before = style::CURRENT();
    const QColor dark(style::col(QStringLiteral("#1a1208")));
    p.set_play_icon(true);
    EXPECT_EQ(p.b_play()->property("on"), QVariant(true));
    // The pause glyph has a gap in the middle where the play glyph is filled.
    EXPECT_EQ(icon_centre(p.b_play(), {26, 26}).alpha(), 0);
    // In the 52 px picture x = 18 falls in the left bar of the pause glyph, while the middle at 26
    // lies in the gap between the bars.
    EXPECT_EQ(icon_centre(p.b_play(), {18, 26}), dark);
    p.set_play_icon(false);
    EXPECT_EQ(p.b_play()->property("on"), QVariant(false));
    EXPECT_EQ(icon_centre(p.b_play(), {26, 26}), dark);

    // Another theme: all four glyphs in its colours, the play button still on pause, Up next
    // redrawn.
    p.set_play_icon(true);
    QString other;
    // The loop stops at the first theme that gives the glyph colour another value, and leaves that
    // theme set. With a theme that kept the colour, the check would pass even if the icons were
    // never redrawn.
    for (const style::Theme& t : style::THEMES()) {
        style::set_theme(t.name);
        if (style::col(QStringLiteral("#e8e8ee")) != QStringLiteral("#e8e8ee")) {
            other = t.name;
            break;
        }
    }
    ASSERT_FALSE(other.isEmpty());
    // Cleared just before retheme(), so the single "fill_up" expected below can only come from it.
    r.log.clear();
    p.retheme();
    const QColor glyph(style::col(QStringLiteral("#e8e8ee")));
    for (QPushButton* b : {p.b_prev(), p.b_next(), p.b_stop()}) {
        EXPECT_EQ(icon_centre(b, {22, 22}), glyph) << b->toolTip().toStdString();
    }
    EXPECT_EQ(p.b_play()->property("on"), QVariant(true));
    EXPECT_EQ(icon_centre(p.b_play(), {26, 26}).alpha(), 0);
    EXPECT_EQ(icon_centre(p.b_play(), {18, 26}), QColor(style::col(QStringLiteral("#1a1208"))));
    EXPECT_EQ(r.log, QStringList({"fill_up"}));
    style::set_theme(before);
}

// ---- The playing note ------------------------------------------------------------------------

TEST(PlayerPage, ThePlayingNoteSitsOnTheSidebarsPlayerButton) {
    nav::Side side;  // outlives the page, as the main window's sidebar does
    Rig r;
    side.add_page(QStringLiteral("player"), QStringLiteral("Player"), true);
    QWidget* button = side.button(QStringLiteral("player"));
    ASSERT_NE(button, nullptr);
    // The page finds the sidebar button through the shell's map, so the button has to be entered
    // there before the first call to playing_badge().
    r.win.shell->buttons.insert(QStringLiteral("player"), button);
    // Off before any on still makes the badge, hidden.
    r.page->playing_badge(false);
    player_page::NoteBadge* note = r.page->note();
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->parentWidget(), button);
    EXPECT_TRUE(note->isHidden());
    // The badge is placed from the button's width, so the button gets its size before the badge is
    // switched on.
    button->resize(220, nav::ROW_H);
    r.page->playing_badge(true);
    // Switching on reuses the badge made by the first call. A new one each time would pile up on
    // the button.
    EXPECT_EQ(r.page->note(), note);
    // The badge is 59 px wide and keeps 4 px from the right edge: 220 - 59 - 4 puts its left side
    // at 157.
    EXPECT_EQ(note->geometry(), QRect(220 - 59 - 4, 0, 59, 46));
    EXPECT_FALSE(note->isHidden());
    // The badge covers part of the button, so mouse events have to pass through it or clicks there
    // would not open the page.
    EXPECT_TRUE(note->testAttribute(Qt::WA_TransparentForMouseEvents));
    r.page->playing_badge(false);
    EXPECT_TRUE(note->isHidden());
}

// ---- Readable in every look ------------------------------------------------------------------

namespace {

using testsupport::text_contrast;

// What the page and its mini player colour themselves (the song line, Up next's title and note
// line, the Library and Playlists tabs, the drawn transport glyphs, the mini player's song line)
// stands out from what it is drawn on in each of `looks`: 4.5 : 1 for text, 3 : 1 for the
// glyphs. The glyphs are drawn again after each change of look, as the Themes page asks.
void expect_readable_in(const std::vector<style::Theme>& all) {
    // The contrast is measured from two pictures of the same window, one with the texts and glyphs
    // and one without them. Where the two differ is the text itself, and the second picture shows
    // what lies behind it.
    testsupport::PageWindow win;
    win.wait_ready();
    app::MainWindow& window = *win.window;
    auto* page = dynamic_cast<player_page::PlayerPage*>(window.page(QStringLiteral("player")));
    ASSERT_NE(page, nullptr);
    window.show();
    window.show_page(QStringLiteral("player"));
    window.banner()->hide();  // it would leave between two pictures and move the page
    QTabBar* tabs = page->tabs()->tabBar();
    // The pictures are of the whole window, so a widget's own rectangle has to be moved into the
    // window's coordinates.
    const auto at = [&window](QWidget* w, QRect r) {
        return QRect(w->mapTo(&window, r.topLeft()), r.size());
    };
    struct Sample {
        const char* what;
        QRect area;
        double least;
    };
    // The places are worked out anew for each look, since fonts and spacing can differ and move
    // the widgets.
    const auto samples = [&] {
        return std::vector<Sample>{
            {"song line", at(page->now(), page->now()->rect()), 4.5},
            {"Up next title", at(page->up_title(), page->up_title()->rect()), 4.5},
            {"note line", at(page->up_note(), page->up_note()->rect()), 4.5},
            {"Library tab", at(tabs, tabs->tabRect(0)), 4.5},
            {"Playlists tab", at(tabs, tabs->tabRect(1)), 4.5},
            {"Previous glyph", at(page->b_prev(), page->b_prev()->rect()), 3.0},
            {"Stop glyph", at(page->b_stop(), page->b_stop()->rect()), 3.0},
            {"Play glyph", at(page->b_play(), page->b_play()->rect()), 3.0},
        };
    };
    const QString clear = QStringLiteral("color: transparent;");
    // Text is made transparent rather than emptied, so that it keeps its room and the two pictures
    // line up pixel for pixel. The buttons can lose their icons outright, as their sizes are
    // fixed.
    const auto see_through = [&](bool on) {
        for (QLabel* l : {page->now(), page->up_title(), page->up_note()})
            l->setStyleSheet(on ? clear : QString());
        tabs->setStyleSheet(on ? QStringLiteral("QTabBar::tab { color: transparent; }")
                               : QString());
        // Turning back on draws the glyphs again in the current look's colours. It also flashes a
        // note, because an empty note line would have no text to measure and the flash sets that
        // line's amber after the sheets above were cleared.
        if (on) {
            for (QPushButton* b : {page->b_prev(), page->b_stop(), page->b_play()})
                b->setIcon(QIcon());
        } else {
            page->retheme();
            page->flash(QStringLiteral("Added 3 songs to Up next"), 60000);
        }
        QCoreApplication::processEvents();
    };
    const QString before = style::CURRENT();
    // The pointers refer into the caller's vector, which stays unchanged while this function runs.
    std::vector<const style::Theme*> looks;
    for (const style::Theme& t : all) looks.push_back(&t);
    for (const style::Theme* look : looks) {
        SCOPED_TRACE(look->name.toStdString());
        // The look is applied before the glyphs are redrawn, otherwise they would be drawn in the
        // colours of the look before.
        app::apply_saved_theme(look->name);
        see_through(false);
        window.grab();  // the look's first paint settles the layout
        const QImage with = window.grab().toImage();
        see_through(true);
        const QImage without = window.grab().toImage();
        // The normal state is restored before samples() runs, so the rectangles are those of the
        // first picture.
        see_through(false);
        for (const Sample& s : samples()) {
            // EXPECT lets the loop go on, so one run names each sample that is too faint in each
            // look of the group.
            EXPECT_GE(text_contrast(with, without, s.area), s.least) << s.what;
        }
    }

    // The mini player's song line, in each look.
    page->show_mini();
    player_page::MiniPlayer* mini = page->mini();
    ASSERT_NE(mini, nullptr);
    // The mini player is a window of its own and is grabbed separately, with the same method: a
    // first grab to settle, one with the title and one with it transparent.
    for (const style::Theme* look : looks) {
        SCOPED_TRACE(look->name.toStdString());
        app::apply_saved_theme(look->name);
        mini->title()->setStyleSheet(QString());
        mini->grab();
        const QImage with = mini->grab().toImage();
        mini->title()->setStyleSheet(clear);
        const QImage without = mini->grab().toImage();
        mini->title()->setStyleSheet(QString());
        EXPECT_GE(text_contrast(with, without, mini->title()->geometry()), 4.5) << "mini title";
    }
    mini->close();
    // The helper leaves the application in the look it found, so the next group starts from the
    // same one.
    app::apply_saved_theme(before);
}

}  // namespace

// The 16 colour themes and the 10 skins, in two tests of their own: each look is restyled and
// grabbed whole, which takes a while under the sanitizers.
class PlayerPageLooks : public ::testing::TestWithParam<testsupport::LookGroup> {};

// One group of looks at a time, so each test stays short on a busy machine.
TEST_P(PlayerPageLooks, ItsOwnTextsAndGlyphsAreReadable) {
    // The parameter carries only names. The looks are fetched into a vector that lives through the
    // call, because the helper keeps pointers to its elements.
    std::vector<style::Theme> looks;
    for (const QString& name : GetParam().looks) looks.push_back(style::look(name));
    expect_readable_in(looks);
}

// Each group becomes a test of its own, with a name made by look_group_name, so a failure can be
// run again alone.
INSTANTIATE_TEST_SUITE_P(Looks, PlayerPageLooks, ::testing::ValuesIn(testsupport::look_groups()),
                         testsupport::look_group_name);

// ---- Room -----------------------------------------------------------------------------------

using testsupport::layout_faults;

// The page fits the main window's first size whole; in a smaller window it scrolls rather than
// squeezing its controls over each other or cutting their texts, and it never holds the window
// above 900 x 600 itself.
TEST(PlayerPage, ItFitsTheFirstWindowSizeAndScrollsRatherThanCutBelowIt) {
    style::set_theme(style::DEFAULT_THEME);
    // Sizes depend on the padding and fonts of the style sheet, so it is set before the window is
    // made and measured.
    qApp->setStyleSheet(style::qss());
    // A shared_ptr runs its deleter even when it holds null, which makes this a clean-up that also
    // runs when an ASSERT returns early. It is declared before the window, so the window is gone
    // by the time the sheet is removed.
    const std::shared_ptr<void> unstyle(nullptr, [](void*) { qApp->setStyleSheet(QString()); });
    testsupport::PageWindow win;
    win.wait_ready();
    app::MainWindow& window = *win.window;
    auto* page = dynamic_cast<player_page::PlayerPage*>(window.page(QStringLiteral("player")));
    ASSERT_NE(page, nullptr);
    window.show();
    window.show_page(QStringLiteral("player"));
    window.banner()->hide();
    // The page has only what the sidebar leaves it of the 900 px. A larger minimum would keep the
    // window from being made that small.
    EXPECT_LE(page->minimumSizeHint().width(), 900 - window.side()->width());
    EXPECT_LE(page->minimumSizeHint().height(), 600);
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    for (const QSize size :
         {QSize(1180, 760), QSize(1920, 1080), QSize(900, 600), QSize(640, 480)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        QCoreApplication::processEvents();
        // The faults are compared with an empty list, not just counted, so a failure prints which
        // ones were found.
        EXPECT_EQ(layout_faults(page), QStringList());
        // From 1180 x 760 up nothing may need scrolling. At the two smaller sizes scroll bars are
        // allowed, but the layout must be without faults there as well.
        if (size.width() >= 1180) {
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
            EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        }
    }
}

// Up next with long names in several scripts queued: it never scrolls sideways, and a row too
// long for it ends in "…" with its whole name on hover, at the first window size and 900 x 600.
TEST(PlayerPage, UpNextCutsLongNamesWithAnEllipsis) {
    style::set_theme(style::DEFAULT_THEME);
    qApp->setStyleSheet(style::qss());
    const std::shared_ptr<void> unstyle(nullptr, [](void*) { qApp->setStyleSheet(QString()); });
    testsupport::PageWindow win;
    win.wait_ready();
    app::MainWindow& window = *win.window;
    auto* page = dynamic_cast<player_page::PlayerPage*>(window.page(QStringLiteral("player")));
    ASSERT_NE(page, nullptr);
    window.show();
    window.show_page(QStringLiteral("player"));
    const QStringList names = {
        QStringLiteral("Marlo Quennel & The Harbour Lights - Glass Harbour (Live) [SC]"),
        QStringLiteral("Вера Ланская - Миллион огней над тихой рекой [караоке]"),
        QStringLiteral("星野 みなと - 夜明けの海に歌う長い長い物語のうた [JK]"),
        QStringLiteral("Δέσποινα Μόρου - Όταν ο δρόμος γίνεται χρυσός ξανά [ZM]"),
    };
    QListWidget* up = page->up();
    for (const QString& name : names) {
        // Constructing the item with the list as its parent also adds it, and the list then owns
        // it.
        auto* item = new QListWidgetItem(name, up);
        item->setToolTip(name);
    }
    for (const QSize size : {QSize(1180, 760), QSize(900, 600)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        QCoreApplication::processEvents();
        QStringList faults = testsupport::fit_faults(up);
        // A maximum above 0 means that the rows are wider than the view, even if the bar itself is
        // hidden.
        if (up->horizontalScrollBar()->maximum() > 0)
            faults << QStringLiteral("scrolls sideways by %1 px")
                          .arg(up->horizontalScrollBar()->maximum());
        for (int r = 0; r < up->count(); ++r) {
            const QModelIndex index = up->model()->index(r, 0);
            const QString shown = tablefit::shown_text(up, index);
            // right() is the last pixel inside the row, so in a view 300 px wide a fitting row
            // ends at 299. One pixel of slack is allowed past the edge: 301 passes and 302 is a
            // fault.
            if (up->visualRect(index).right() > up->viewport()->width() + 1)
                faults << QStringLiteral("row %1 runs past the list's edge").arg(r);
            // A row shown whole is fine, and a shortened one must end in the ellipsis. What is
            // caught is a text cut off without any sign.
            if (shown != names[r] && !shown.endsWith(QStringLiteral("\u2026")))
                faults << QStringLiteral("row %1 shows \"%2\"").arg(r).arg(shown);
        }
        // The faults are gathered for all rows first, so one failure lists everything wrong at
        // this size.
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    }
    up->clear();
}

// A title that wraps to two lines, in several scripts, leaves the Mini player button and the
// picture where a one-line title has them, at the first window size and at 900 x 600. (A name
// that needs three lines in the narrow column still makes room for its third.)
TEST(PlayerPage, AWrappingTitleMovesNothingBelowIt) {
    style::set_theme(style::DEFAULT_THEME);
    qApp->setStyleSheet(style::qss());
    const std::shared_ptr<void> unstyle(nullptr, [](void*) { qApp->setStyleSheet(QString()); });
    testsupport::PageWindow win;
    win.wait_ready();
    app::MainWindow& window = *win.window;
    auto* page = dynamic_cast<player_page::PlayerPage*>(window.page(QStringLiteral("player")));
    ASSERT_NE(page, nullptr);
    window.show();
    window.show_page(QStringLiteral("player"));
    // Pending layout work is run first, so the rectangles belong to the text just set.
    const auto places = [&] {
        QCoreApplication::processEvents();
        return std::vector<QRect>{page->mini_btn()->geometry(), page->screen()->geometry()};
    };
    // Names of up to 63 characters, as the library holds them.
    const QStringList titles = {
        QStringLiteral("Marlo Quennel & The Harbour Lights - Glass Harbour (Live) [SC]"),
        QStringLiteral("Вера Ланская - Миллион огней над тихой рекой [караоке]"),
        QStringLiteral("星野 みなと - 夜明けの海に歌う長い長い物語のうた [JK]"),
        QStringLiteral("Dessa Morrow - When The Long Road Turns To Gold Again [ZM]"),
    };
    for (const QSize size : {QSize(1180, 760), QSize(900, 600)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        // The one-line places are taken again at each size, because they differ with the window's
        // width.
        page->now()->setText(QStringLiteral("\u266A  Kit Arbor - Bright Rain"));
        const std::vector<QRect> one_line = places();
        int two_lines = 0;
        for (const QString& title : titles) {
            page->now()->setText(QStringLiteral("\u266A  ") + title);
            const std::vector<QRect> now = places();
            // The number of lines is worked out by wrapping the text in the label's own width,
            // with 10000 px of height so that nothing limits it. At a line spacing of 20, a
            // wrapped height of 40 gives 2.
            const int lines =
                page->now()
                    ->fontMetrics()
                    .boundingRect(QRect(0, 0, page->now()->contentsRect().width(), 10000),
                                  Qt::TextWordWrap, page->now()->text())
                    .height() /
                page->now()->fontMetrics().lineSpacing();
            if (lines == 2) ++two_lines;
            if (lines <= 2) {
                EXPECT_EQ(now, one_line) << title.toStdString();
            }
            EXPECT_TRUE(testsupport::layout_faults(page->now()->parentWidget()).isEmpty());
        }
        // Without this check, a wider font or column could leave no title on two lines, and the
        // comparison above would pass without having tested a wrap.
        EXPECT_GT(two_lines, 0) << "no title wraps to two lines";
    }
}

// A visualizer style picked on the Themes page reaches the Player's spectrum at once.
TEST(PlayerPage, AStylePickedOnThemesReachesTheSpectrum) {
    Rig r;
    // This page shares its services and shell with the player page in the rig, which is the only
    // link between them. The player page is neither refreshed nor built again before the check.
    pages::ThemesPage themes(*r.win.services, *r.win.shell);
    themes.pick_visual(QStringLiteral("radial"));
    EXPECT_EQ(r.page->spec()->style_key(), QStringLiteral("radial"));
}

// The notes a song brings (the media player's equalizer note, the level it plays at) wrap or
// keep the room they were given: the columns and the picture stay where they were, at the first
// window size and at 900 x 600.
TEST(PlayerPage, ASongsNotesLeaveTheLayoutWhereItWas) {
    style::set_theme(style::DEFAULT_THEME);
    qApp->setStyleSheet(style::qss());
    const std::shared_ptr<void> unstyle(nullptr, [](void*) { qApp->setStyleSheet(QString()); });
    testsupport::PageWindow win;
    win.wait_ready();
    app::MainWindow& window = *win.window;
    auto* page = dynamic_cast<player_page::PlayerPage*>(window.page(QStringLiteral("player")));
    ASSERT_NE(page, nullptr);
    window.show();
    window.show_page(QStringLiteral("player"));
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The right column, the picture, the switch beside the level and the search box stand for the
    // whole layout: a note that pushed on its surroundings would move at least its neighbours.
    const auto places = [&] {
        QCoreApplication::processEvents();
        return std::vector<QRect>{page->right()->geometry(), page->screen()->geometry(),
                                  page->level_on()->geometry(), page->q()->geometry()};
    };
    for (const QSize size : {QSize(1180, 760), QSize(900, 600)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        const std::vector<QRect> idle = places();
        // Each pair sets both labels, one of them to nothing, so the effect of a single note is
        // seen without the one before it.
        for (const auto& [note, level] :
             {std::pair{"(the equalizer works on MP3, FLAC, WAV, OGG and karaoke zips)", ""},
              std::pair{"", "(as recorded)"}, std::pair{"", "(+12 dB)"}}) {
            page->eq_note()->setText(QString::fromUtf8(note));
            page->level_lbl()->setText(QString::fromUtf8(level));
            // Exact equality is asked for, since a shift of even one pixel would show as a jump
            // when a song starts.
            EXPECT_EQ(places(), idle) << note << level;
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << note << level;
        }
        // Both notes are emptied so that the idle places at the next size are taken without them.
        page->eq_note()->setText(QString());
        page->level_lbl()->setText(QString());
    }
}
