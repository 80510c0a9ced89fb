/*
 * Runs the show statistics page as a live widget against small host databases written into a
 * temporary data folder, then reads back its labels, charts, settings file and saved pictures. The
 * fixture answers dialogs and folder launches with recording fakes, so what the page proposes or
 * reports can be checked afterwards. Loading is asynchronous: a test writes the history, opens the
 * page, waits for the refresh button to come back and only then looks at results. Tests that need
 * no page check the text helpers and probe pixels of the Top 10 drawing directly.
 */
#include "ui/tools/stats_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRect>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "support/contrast.h"
#include "support/fake_shell.h"
#include "support/host_db.h"
#include "support/layout_faults.h"
#include "support/qt_print.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"
#include "ui/look/style.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/tools/top10.h"
#include "ui/widgets/bars.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/preview_fakes.h"

namespace {

using stats_page::StatsPage;
using testsupport::Sung;

// The count of 1234 is there to prove the thousands separator, since the other figures are too
// small to need one.
TEST(StatsTexts, SummaryHiddenLineAndMenuText) {
    showstats::PeriodStats r;
    r.shows = 100;
    r.count = 1234;
    r.singers = 56;
    r.per_show = 12;
    EXPECT_EQ(stats_page::summary_text(r),
              QStringLiteral("100 shows  \u00b7  1,234 songs  \u00b7  56 singers  \u00b7  about 12 "
                             "songs a night"));
    // With nobody left out the line is an empty string rather than a heading without names.
    EXPECT_EQ(stats_page::hidden_line({}), QString());
    // Outside names never become markup: only our own link is a link.
    const QString line = stats_page::hidden_line(
        {QStringLiteral("Bob"), QStringLiteral("<a href='evil'>Amy</a> & Co")});
    EXPECT_EQ(line, QStringLiteral("Left out of the stats: \u2068Bob\u2069, \u2068&lt;a "
                                   "href='evil'&gt;Amy&lt;/a&gt; &amp; Co\u2069  \u00b7  "
                                   "<a href='x'>bring them back</a>"));
    // The tag inside the singer's name has turned into "&lt;a ", so the search finds just the
    // page's own link.
    EXPECT_EQ(line.count(QStringLiteral("<a ")), 1);
    // Qt reads a single ampersand in menu text as a shortcut marker, so it has to be doubled to be
    // shown.
    EXPECT_EQ(stats_page::leave_out_text(QStringLiteral("Jo & Al")),
              QStringLiteral("Leave Jo && Al out of Show Stats"));
}

// The menu and the save dialog answered by the test.
struct StatsDialogs : dialogs::Dialogs {
    // An index into the offered actions: 0 takes the first entry, and -1 stands for a menu
    // dismissed without a choice.
    int action = -1;  // the menu's answer
    QStringList menus;
    // Runs inside choose_action before the answer is returned, which lets a test change the page
    // while its caller is still waiting on the menu.
    std::function<void()> while_menu_open;
    // Left empty, it plays a save dialog that was cancelled.
    QString save_as;
    // Each save dialog appends three strings in the order title, suggested path, filter. A second
    // dialog therefore starts at index 3 unless the list is cleared first.
    QStringList proposed;
    // Message text paired with its warning flag; the title passed to inform is dropped.
    std::vector<std::pair<QString, bool>> told;
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString& title, const QString& start,
                      const QString& filter) override {
        proposed << title << start << filter;
        return save_as;
    }
    bool ask(QWidget*, const QString&, const QString&) override { return false; }
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    void inform(QWidget*, const QString&, const QString& text, bool warning) override {
        told.emplace_back(text, warning);
    }
    int choose_action(QWidget*, const QStringList& actions, const QPoint&) override {
        menus << actions;
        if (while_menu_open) while_menu_open();
        return action;
    }
};

// Formats a local time a number of calendar days back, with the clock set to a fixed hour and
// minute. Run on 10 March, ago(2, 20, 10) ends in "03-08 20:10:00", whatever the time of the run,
// so rows of one night keep their order.
QString ago(int days, int hour = 20, int minute = 0) {
    QDateTime t = QDateTime::currentDateTime().addDays(-days);
    t.setTime(QTime(hour, minute));
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Owns the page and everything it leans on. The page holds on to services and a shell that it does
// not own, so a test that replaces them midway must first stop the jobs and then drop page, shell
// and services in that order, as TearDown does.
class StatsPageTest : public ::testing::Test {
protected:
    // The data folder is redirected before open() builds the services, so settings are read from
    // the temporary folder. The drop folder is only named here; it does not exist until a test or
    // the page creates it.
    void SetUp() override {
        config::override_data_dir(dir_.path());
        drop_ = dir_.file(QStringLiteral("Singer history"));
        dialogs::install(&dialogs_);
        preview::set_launcher(&launcher_);
    }
    // Jobs are stopped and drained while the page and services still exist, because a running job
    // may yet report back to them. The dialogs, launcher and theme are process-wide, so they are
    // put back for the next test.
    void TearDown() override {
        if (services_) {
            worker::stop_all(services_->jobs(), 20000);
            // qWaitFor keeps the event loop turning, so finished jobs can be delivered and removed
            // while the count is watched.
            EXPECT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 20000));
        }
        page_.reset();
        app_shell_.reset();
        services_.reset();
        dialogs::install(nullptr);
        preview::set_launcher(nullptr);
        style::set_theme(style::DEFAULT_THEME);
    }
    // Three nights of Ada and Bo (and a host test singer), one old night, in the drop folder.
    void history() {
        QDir().mkpath(drop_);
        std::vector<Sung> rows;
        // The nights fall 2, 4 and 6 days back with three songs each, so these nine rows lie
        // inside even a 30 day period.
        for (int night = 1; night <= 3; ++night) {
            rows.push_back(
                {1, QStringLiteral("ABBA"), QStringLiteral("Waterloo"), ago(night * 2, 20)});
            rows.push_back(
                {2, QStringLiteral("Adele"), QStringLiteral("Hello"), ago(night * 2, 20, 10)});
            rows.push_back({3, QStringLiteral("ABBA"), QStringLiteral("Waterloo (Karaoke Version)"),
                            ago(night * 2, 20, 20)});
        }
        // At 200 days back this row is outside the last 3 months but counts for all time, so the
        // two periods give 9 and 10 songs.
        rows.push_back({2, QStringLiteral("Queen"), QStringLiteral("Bohemian Rhapsody"), ago(200)});
        host_ = drop_ + QStringLiteral("/velmorahost.db");
        testsupport::make_host_db(host_,
                                  {{1, QStringLiteral("Ada")},
                                   {2, QStringLiteral("Bo")},
                                   {3, QStringLiteral("Jo & <b>Al</b>")}},
                                  rows);
    }
    // Builds services, shell and page in dependency order and returns while the first load is
    // still under way. Empty settings_json leaves the settings file as it is, or absent.
    void open(const QByteArray& settings_json = {}) {
        if (!settings_json.isEmpty()) dir_.write(QStringLiteral("settings.json"), settings_json);
        services_ = std::make_unique<services::Services>();
        app_shell_ = std::make_unique<testsupport::RecordingShell>(*services_);
        page_ = std::make_unique<StatsPage>(*services_, *app_shell_);
        page_->resize(1180, 760);
        page_->show();
    }
    // The page disables its refresh button for the length of a load and enables it again on
    // success and on failure alike, so this wait serves both outcomes.
    void wait_loaded() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return page_->btn_refresh()->isEnabled(); }, 20000));
    }
    // Walks the grid rather than the child widgets, because replaced cards can remain children for
    // a while after they have left the layout. Titles come out in layout order, and a card without
    // a title label is skipped.
    QStringList card_titles() const {
        QStringList out;
        for (int i = 0; i < page_->grid()->count(); ++i) {
            QWidget* card = page_->grid()->itemAt(i)->widget();
            if (auto* t = card->findChild<QLabel*>(QStringLiteral("uptitle"))) out << t->text();
        }
        return out;
    }
    // Looks the chart up afresh by object name and gives null when there is none. The pointer
    // should not be kept across a rebuild, which replaces the charts.
    bars::Bars* chart(const char* name) const {
        return page_->body()->findChild<bars::Bars*>(QString::fromLatin1(name));
    }
    // Joins each row as "label | text" so one comparison covers both; a chart that is absent gives
    // an empty list.
    QStringList labels(const char* name) const {
        QStringList out;
        if (bars::Bars* b = chart(name))
            for (const bars::Row& r : b->rows()) out << r.label + QStringLiteral(" | ") + r.text;
        return out;
    }
    // Parses the file on disk, not the settings in memory, so it proves that a change was really
    // written.
    config::Json saved() const {
        return config::Json::parse(dir_.read(QStringLiteral("settings.json")).toStdString());
    }

    testsupport::ScopedEnv appdata_{"APPDATA", std::nullopt};
    testsupport::TempDir dir_;
    QString drop_;
    QString host_;
    StatsDialogs dialogs_;
    testsupport::FakeLauncher launcher_;
    // Members are destroyed in reverse order of declaration, so page_ has to stay last, after the
    // shell and services it refers to.
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<testsupport::RecordingShell> app_shell_;
    std::unique_ptr<StatsPage> page_;
};

TEST_F(StatsPageTest, ReadsTheHistoryAndDrawsTheFourCards) {
    history();
    // The bytes are kept to compare after the load, which must leave the host's database
    // untouched.
    const QByteArray bytes = dir_.read(QStringLiteral("Singer history/velmorahost.db"));
    open();
    EXPECT_EQ(page_->summary()->text(), QStringLiteral("Reading your show history..."));
    EXPECT_FALSE(page_->btn_refresh()->isEnabled());
    EXPECT_EQ(page_->period()->currentText(), QStringLiteral("Last 3 months"));
    wait_loaded();
    EXPECT_EQ(page_->files(), 1);
    // All ten rows are held, including the old night, although the period on show counts nine.
    // That is what lets a new period be tallied without another read.
    EXPECT_EQ(page_->perf().size(), 10u);
    // Three nights of three songs make 9, and 9 / 3 gives the "about 3".
    EXPECT_EQ(page_->summary()->text(),
              QStringLiteral("3 shows  \u00b7  9 songs  \u00b7  3 singers  \u00b7  about 3 songs "
                             "a night"));
    EXPECT_EQ(card_titles(),
              QStringList({QStringLiteral("Top songs"), QStringLiteral("Top artists"),
                           QStringLiteral("Your regulars"),
                           QStringLiteral("Busiest nights of the week")}));
    // Ada's three Waterloo rows and the third singer's three "(Karaoke Version)" rows merge into
    // one song with 6.
    EXPECT_EQ(labels("songs"), QStringList({QStringLiteral("Waterloo - ABBA | 6\u00d7"),
                                            QStringLiteral("Hello - Adele | 3\u00d7")}));
    EXPECT_EQ(labels("artists"),
              QStringList({QStringLiteral("ABBA | 6 songs"), QStringLiteral("Adele | 3 songs")}));
    EXPECT_EQ(page_->regs().size(), 3);
    EXPECT_TRUE(page_->btn_pic()->isEnabled());
    EXPECT_EQ(dir_.read(QStringLiteral("Singer history/velmorahost.db")), bytes);
    // The file is parsed only if it exists, since && stops at the first false operand.
    EXPECT_FALSE(dir_.exists(QStringLiteral("settings.json")) &&
                 saved().contains("stats"));  // opening the page writes nothing
    EXPECT_EQ(testsupport::layout_faults(page_.get()), QStringList());

    // All time takes in the old night; the choice is saved and nothing is read again.
    page_->period()->setCurrentIndex(3);
    EXPECT_EQ(saved()["stats"]["period"], "all");
    // No day limit is expressed as an empty optional, not as a large number.
    EXPECT_EQ(page_->days(), std::nullopt);
    EXPECT_EQ(page_->res()->count, 10);
    // A new load would have disabled the button, so finding it enabled straight after the change
    // shows that none began.
    EXPECT_TRUE(page_->btn_refresh()->isEnabled());
}

TEST_F(StatsPageTest, AFailedLoadIsSaidAndTheCardsOnShowStay) {
    history();
    open();
    wait_loaded();
    const QStringList before = card_titles();
    ASSERT_EQ(before.size(), 4);
    // Makes listing the drop folder fail with a permission error, so the reload breaks before any
    // database is opened.
    fsops::inject(fsops::Op::List, QStringLiteral("Singer history"), EACCES);
    page_->btn_refresh()->click();
    wait_loaded();
    fsops::clear_faults();
    EXPECT_TRUE(
        page_->summary()->text().startsWith(QStringLiteral("Couldn't read the show history: ")))
        << page_->summary()->text().toStdString();
    EXPECT_TRUE(page_->summary()->text().contains(QStringLiteral("Couldn't list")));
    EXPECT_EQ(card_titles(), before);
    // The count still belongs to the earlier successful load; a failed one must not reset it to 0.
    EXPECT_EQ(page_->files(), 1);
    EXPECT_TRUE(page_->btn_pic()->isEnabled());
}

TEST_F(StatsPageTest, NewCardsStandInTheirPlacesBeforeTheWindowPaintsAgain) {
    history();
    open();
    wait_loaded();
    // Lets the first layout finish, so that later movement can only come from a change of period.
    QTest::qWait(50);
    // All time has a third song, the shorter periods one night fewer: the charts change height.
    for (const int period : {3, 0, 1}) {
        SCOPED_TRACE(period);
        // A combo box signals only real changes, so each index in the list has to differ from the
        // one before it, and the first from the period the page opened with.
        page_->period()->setCurrentIndex(period);
        // What the next paint would show, before any event runs: the new cards shown at their
        // places, the old ones gone from sight.
        std::vector<std::pair<QWidget*, QRect>> placed;
        for (int i = 0; i < page_->grid()->count(); ++i) {
            QWidget* card = page_->grid()->itemAt(i)->widget();
            EXPECT_TRUE(card->isVisible());
            placed.emplace_back(card, card->geometry());
        }
        ASSERT_EQ(placed.size(), 4u);
        const QSize body = page_->body()->size();
        // Searching by object name also finds cards just taken out of the grid but not yet
        // deleted. Those must already be hidden or they would be painted over the new ones.
        for (QFrame* f : page_->body()->findChildren<QFrame*>(QStringLiteral("card"))) {
            const bool in_grid = std::any_of(placed.begin(), placed.end(),
                                             [f](const auto& p) { return p.first == f; });
            if (!in_grid) {
                EXPECT_FALSE(f->isVisible());
            }
        }
        QTest::qWait(50);
        // If the event loop still had layout work to do, a card would move here, and the user
        // would see it jump after the first paint.
        for (const auto& [card, at] : placed) EXPECT_EQ(card->geometry(), at);
        EXPECT_EQ(page_->body()->size(), body);
    }
}

TEST_F(StatsPageTest, AChoiceMadeWhileTheHistoryIsReadIsTheOneShown) {
    history();
    open();
    wait_loaded();
    // Baseline for the last 3 months, so the 10 further down can only come from the later choice.
    ASSERT_EQ(page_->res()->count, 9);
    // The load began on the last 3 months; all time is chosen before it lands.
    page_->btn_refresh()->click();
    page_->period()->setCurrentIndex(3);
    wait_loaded();
    EXPECT_EQ(page_->res()->count, 10);
    // The fourth show is the single old song: 10 songs over 4 shows is 2.5, which the page gives
    // as 2.
    EXPECT_EQ(page_->summary()->text(),
              QStringLiteral("4 shows  \u00b7  10 songs  \u00b7  3 singers  \u00b7  about 2 "
                             "songs a night"));
    // Likewise a singer left out meanwhile.
    page_->btn_refresh()->click();
    dialogs_.action = 0;
    page_->leave_out_menu(QStringLiteral("Ada"));
    wait_loaded();
    // All time holds 10 songs and Ada sang 3 of them.
    EXPECT_EQ(page_->res()->count, 7);
    EXPECT_FALSE(page_->regs().contains(QStringLiteral("Ada")));
}

TEST_F(StatsPageTest, ARegularLeftOutByAClickComesBackByTheLink) {
    history();
    open();
    wait_loaded();
    // Valid only until the press is handled: the rebuild during the menu replaces this chart, so
    // nothing after that may use the pointer.
    bars::Bars* regulars = chart("regulars");
    ASSERT_NE(regulars, nullptr);
    // The position in regs() doubles as the row number in the chart, which is how the click below
    // finds the right singer.
    const int row = static_cast<int>(page_->regs().indexOf(QStringLiteral("Jo & <b>Al</b>")));
    ASSERT_GE(row, 0);
    dialogs_.action = 0;
    // A load landing while the menu is open rebuilds the cards under it.
    dialogs_.while_menu_open = [this] {
        page_->show_stats();
        // Carries out pending deleteLater calls now instead of at a later turn of the event loop.
        // Once the menu returns, the pressed chart may be gone, so the page must work from the
        // name it took beforehand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // Rows are 26 pixels high below a 3 pixel margin, and the extra 10 lands inside the row: row 2
    // gives y = 3 + 52 + 10 = 65.
    QTest::mousePress(regulars, Qt::LeftButton, {}, QPoint(40, 3 + 26 * row + 10));
    EXPECT_TRUE(dialogs_.menus.isEmpty());  // the menu waits for the press to be over
    ASSERT_TRUE(QTest::qWaitFor([this] { return !dialogs_.menus.isEmpty(); }, 5000));
    EXPECT_EQ(dialogs_.menus,
              QStringList({QStringLiteral("Leave Jo && <b>Al</b> out of Show Stats")}));
    // The settings keep the raw name. Escaping for markup and doubling of ampersands belong to the
    // display only, or the name would no longer match the history.
    EXPECT_EQ(saved()["stats"]["hide"], config::Json::array({"Jo & <b>Al</b>"}));
    // Nine songs less the three this singer sang.
    EXPECT_EQ(page_->res()->count, 6);
    EXPECT_FALSE(page_->regs().contains(QStringLiteral("Jo & <b>Al</b>")));
    EXPECT_TRUE(page_->hidden_lbl()->text().contains(QStringLiteral("Jo &amp; &lt;b&gt;Al")));

    // Hiding is case-insensitive, and a name already hidden is not repeated.
    dialogs_.while_menu_open = {};
    // Added straight to the settings in memory, in a different case from the "Ada" of the history.
    services_->settings().values()["stats"]["hide"].push_back("ADA");
    page_->show_stats();
    // With Ada's three songs gone as well, only Bo's three are left.
    EXPECT_EQ(page_->res()->count, 3);
    // The menu answer is still 0, so the singer is accepted for hiding a second time and the list
    // must nevertheless stay at two entries.
    page_->leave_out_menu(QStringLiteral("ADA"));
    EXPECT_EQ(saved()["stats"]["hide"], config::Json::array({"Jo & <b>Al</b>", "ADA"}));

    // Emits the label's signal directly, so the test does not depend on where the link text
    // happens to be drawn.
    Q_EMIT page_->hidden_lbl()->linkActivated(QStringLiteral("x"));
    // The one link clears every hidden name at once, and the key remains with an empty list.
    EXPECT_EQ(saved()["stats"]["hide"], config::Json::array());
    EXPECT_EQ(page_->hidden_lbl()->text(), QString());
    EXPECT_EQ(page_->res()->count, 9);

    // Dismissing the menu changes nothing.
    dialogs_.action = -1;
    page_->leave_out_menu(QStringLiteral("Bo"));
    EXPECT_EQ(saved()["stats"]["hide"], config::Json::array());
}

TEST_F(StatsPageTest, BogusSettingsAreReadAsDefaults) {
    history();
    struct Case {
        QByteArray json;
        QString shown;
        std::optional<int> days;
        int hidden;
    };
    // A period of the wrong type or an unknown value falls back to the last 30 days, whereas
    // settings with no usable "stats" object give the last 3 months. Even the number 90 is
    // refused, as periods are stored as strings. In the second case six hide entries come down to
    // three.
    const std::vector<Case> cases = {
        {"{\"stats\": {\"period\": \"365\"}}", QStringLiteral("Last 12 months"), 365, 0},
        {"{\"stats\": {\"period\": \"7\", \"hide\": [\"Bob\", \"\", null, 5, \" \", \"Amy\"]}}",
         QStringLiteral("Last 30 days"), 30, 3},
        {"{\"stats\": {\"period\": 90, \"hide\": \"Bob\"}}", QStringLiteral("Last 30 days"), 30, 0},
        {"{\"stats\": \"nonsense\"}", QStringLiteral("Last 3 months"), 90, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        open(c.json);
        // These three are checked before the load ends, as they depend on the settings alone.
        EXPECT_EQ(page_->period()->currentText(), c.shown);
        EXPECT_EQ(page_->days(), c.days);
        EXPECT_EQ(page_->hidden().size(), c.hidden);
        wait_loaded();
        EXPECT_EQ(page_->files(), 1);
        // The settings keep what they held until the user picks.
        EXPECT_EQ(dir_.read(QStringLiteral("settings.json")), c.json);
        // open() replaces the services first, so the previous page must be gone by then or it
        // would refer to destroyed ones.
        worker::stop_all(services_->jobs(), 20000);
        page_.reset();
        app_shell_.reset();
        services_.reset();
    }
}

TEST_F(StatsPageTest, WithoutHistoryTheCardOpensTheSingerHistoryFolder) {
    // A copy that is no database is passed over.
    QDir().mkpath(drop_);
    dir_.write(QStringLiteral("Singer history/broken.db"), "not a database at all");
    // A hidden name is set up to show that the left-out line appears even when there is no history
    // at all.
    open("{\"stats\": {\"hide\": [\"Ann\"]}}");
    wait_loaded();
    EXPECT_EQ(page_->files(), 0);
    EXPECT_EQ(card_titles(), QStringList({QStringLiteral("No show history found yet")}));
    EXPECT_EQ(page_->summary()->text(), QString());
    EXPECT_FALSE(page_->btn_pic()->isEnabled());
    EXPECT_TRUE(page_->hidden_lbl()->text().startsWith(QStringLiteral("Left out of the stats: ")));
    // With the folder removed, the button has to create it before it can show it, which gives the
    // next fault something to hit.
    QDir(drop_).removeRecursively();
    // A folder that cannot be made is said on the page.
    fsops::inject(fsops::Op::MakeDir, QStringLiteral("Singer history"), EACCES);
    page_->body()->findChild<QPushButton*>(QStringLiteral("open_drop"))->click();
    fsops::clear_faults();
    EXPECT_TRUE(page_->summary()->text().startsWith(
        QStringLiteral("\u26a0  Couldn't open the Singer history folder")));
    // The launcher must not be asked to show a folder that could not be made.
    EXPECT_TRUE(launcher_.shown.empty());
    page_->body()->findChild<QPushButton*>(QStringLiteral("open_drop"))->click();
    EXPECT_TRUE(QFileInfo(drop_).isDir());
    ASSERT_EQ(launcher_.shown.size(), 1u);
    // Compared with the tidied path, since the page may pass the folder on in a normalised form.
    EXPECT_EQ(launcher_.shown[0].first, paths::tidy(drop_));
    // No picture without songs: no dialog, no message.
    page_->make_picture();
    // make_picture is called directly because its button is disabled here, so the method has to
    // guard against an empty list by itself.
    EXPECT_TRUE(dialogs_.proposed.isEmpty());
    EXPECT_TRUE(dialogs_.told.empty());

    // A settings file that cannot be written is told on the page, which goes on working.
    fsops::inject(fsops::Op::Write, QStringLiteral("settings.json"), ENOSPC);
    // Choosing a period saves the settings, and that save meets the injected full disk.
    page_->period()->setCurrentIndex(0);
    fsops::clear_faults();
    EXPECT_TRUE(page_->summary()->text().startsWith(QStringLiteral("\u26a0  Couldn't save")));
    page_->btn_refresh()->click();
    wait_loaded();
    EXPECT_EQ(card_titles(), QStringList({QStringLiteral("No show history found yet")}));
}

TEST_F(StatsPageTest, TheTop10PictureGoesToTheClipboardAndToAPng) {
    history();
    open();
    wait_loaded();
    // Typed without an extension on purpose: the file is then expected at "Top.png".
    const QString saved_as = dir_.file(QStringLiteral("Top"));
    dialogs_.save_as = saved_as;
    page_->btn_pic()->click();
    EXPECT_EQ(dialogs_.proposed[0], QStringLiteral("Save the Top 10 picture"));
    EXPECT_TRUE(dialogs_.proposed[1].endsWith(
        QStringLiteral("Top 10 karaoke songs ") +
        QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".png")));
    EXPECT_EQ(dialogs_.proposed[2], QStringLiteral("PNG picture (*.png)"));
    const QImage clip = QApplication::clipboard()->image();
    EXPECT_EQ(clip.size(), QSize(1080, 1350));
    const QImage png(saved_as + QStringLiteral(".png"));
    // A file that failed to load gives a null image of size 0 x 0, so this must stop the test
    // before any pixel is read.
    ASSERT_EQ(png.size(), QSize(1080, 1350));
    const QImage drawn = clip;
    int differ = 0;
    // Every third pixel in both directions, 360 x 450 = 162,000 samples. PNG is lossless, so the
    // file and the clipboard must agree exactly.
    for (int y = 0; y < 1350; y += 3)
        for (int x = 0; x < 1080; x += 3) differ += png.pixel(x, y) != drawn.pixel(x, y);
    EXPECT_EQ(differ, 0);
    ASSERT_EQ(dialogs_.told.size(), 1u);
    EXPECT_EQ(dialogs_.told[0].first,
              QStringLiteral("Saved, and copied: paste it straight into a Facebook post."));

    // Outside tools read it as a 1080 × 1350 PNG.
    if (!QStandardPaths::findExecutable(QStringLiteral("pngcheck")).isEmpty()) {
        QProcess check;
        check.start(QStringLiteral("pngcheck"),
                    {QStringLiteral("-v"), saved_as + QStringLiteral(".png")});
        // The exit code means nothing until the process has ended, hence the fatal check first.
        ASSERT_TRUE(check.waitForFinished(30000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
    }
    if (!QStandardPaths::findExecutable(QStringLiteral("identify")).isEmpty()) {
        QProcess id;
        id.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h"),
                                              saved_as + QStringLiteral(".png")});
        ASSERT_TRUE(id.waitForFinished(30000));
        EXPECT_EQ(id.readAllStandardOutput(), QByteArray("1080 1350"));
    }

    // A name ending in ".PNG" is kept; a write that fails says where, and that it is copied.
    struct Case {
        QString typed;
        QString file;  // "" when the write fails
    };
    // An ordinary file in the place of a folder makes the write to "blocker/x.png" fail without
    // any injected fault.
    dir_.write(QStringLiteral("blocker"), "a file");
    // In order: an upper-case extension is accepted, a foreign one gets ".png" added after it, an
    // unwritable place fails, and an empty name is a cancelled dialog.
    const std::vector<Case> cases = {
        {dir_.file(QStringLiteral("Shout.PNG")), dir_.file(QStringLiteral("Shout.PNG"))},
        {dir_.file(QStringLiteral("Top.jpg")), dir_.file(QStringLiteral("Top.jpg.png"))},
        {dir_.file(QStringLiteral("blocker/x.png")), {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        dialogs_.told.clear();
        dialogs_.save_as = c.typed;
        // Without this the picture left by the previous case would satisfy the clipboard check.
        QApplication::clipboard()->clear();
        page_->make_picture();
        EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(1080, 1350));
        ASSERT_EQ(dialogs_.told.size(), 1u);
        // Both names refer into told, so they hold only until the next round clears it.
        const auto& [text, warning] = dialogs_.told[0];
        if (c.typed.isEmpty()) {
            // Cancelling the dialog gives up the file but not the copy, so one message is still
            // due.
            EXPECT_EQ(text, QStringLiteral("Copied: paste it straight into a Facebook post."));
        } else if (c.file.isEmpty()) {
            EXPECT_TRUE(warning);
            // Messages show paths with the platform's own separators, so the typed path is
            // converted before the search.
            EXPECT_TRUE(text.contains(QDir::toNativeSeparators(c.typed))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("still copied")));
        } else {
            EXPECT_TRUE(QFileInfo(c.file).isFile()) << c.file.toStdString();
            EXPECT_FALSE(warning);
        }
    }
}

// Long, right-to-left, CJK and emoji titles in a short and a full list, in a dark and a light
// look: nothing cut or overlapping, and the texts the page draws stand out from the page.
TEST_F(StatsPageTest, LongAndForeignTitlesStayReadableInADarkAndALightLook) {
    // Takes the first light theme in the list, so the test does not rely on a particular theme
    // name.
    QString light;
    for (const style::Theme& t : style::THEMES())
        if (t.light && light.isEmpty()) light = t.name;
    ASSERT_FALSE(light.isEmpty());
    // The short list uses only the first three pairs, as k stays below 3; the emoji title appears
    // in the full list alone.
    const std::vector<std::pair<QString, QString>> names = {
        {QStringLiteral("Whitney Houston"),
         QStringLiteral("I Wanna Dance with Somebody (Who Loves Me) - the Very Long Extended Mix "
                        "That Never Seems to End")},
        {QString::fromUtf8("\u05e2\u05d5\u05de\u05e8 \u05d0\u05d3\u05dd"),
         QString::fromUtf8("\u05e9\u05d9\u05e8 \u05d0\u05e8\u05d5\u05da \u05de\u05d0\u05d5\u05d3")},
        {QString::fromUtf8("\u5b87\u591a\u7530\u30d2\u30ab\u30eb"), QStringLiteral("First Love")},
        {QStringLiteral("Queen"), QString::fromUtf8("Don't Stop Me Now \U0001F3A4")},
    };
    for (const bool full : {false, true}) {
        // Each round starts from an empty folder, as the database is written again under the same
        // name.
        QDir(drop_).removeRecursively();
        QDir().mkpath(drop_);
        std::vector<Sung> rows;
        const int songs = full ? 20 : 3;
        // Sixty rows either way: 3 songs sung 20 times each, or 20 songs sung 3 times each.
        for (int i = 0; i < 60; ++i) {
            const int k = i % songs;
            const auto& [artist, title] = names[static_cast<std::size_t>(k) % names.size()];
            // From the fifth song on, k is appended to keep reused names distinct: k = 5 takes the
            // second pair and adds "5". The rows fall on three nights, with i / 20 giving the
            // night and i % 20 the minute.
            rows.push_back({1 + i % 12, artist + (k >= 4 ? QString::number(k) : QString()),
                            title + (k >= 4 ? QString::number(k) : QString()),
                            ago(1 + i / 20, 20, i % 20)});
        }
        std::vector<std::pair<int, QString>> singers;
        for (int s = 1; s <= 12; ++s)
            singers.emplace_back(s, s == 3 ? QString::fromUtf8("\u05e9\u05d9\u05e8\u05d4 & Co")
                                           : QStringLiteral("Singer %1").arg(s));
        testsupport::make_host_db(drop_ + QStringLiteral("/velmorahost.db"), singers, rows);
        for (const QString& look : {style::DEFAULT_THEME, light}) {
            SCOPED_TRACE(
                (look + (full ? QStringLiteral(" full") : QStringLiteral(" short"))).toStdString());
            // The look is in place before the page is built, so its widgets start out in the
            // colours under test.
            style::set_theme(look);
            style::apply_sheet(style::qss());
            open();
            // Tall enough for every card, one under the other, to be looked at.
            page_->resize(1180, 1700);
            wait_loaded();
            QTest::qWait(100);  // the new cards' layout settles
            EXPECT_EQ(testsupport::layout_faults(page_.get()), QStringList());
            // Twelve singers each have five songs, but the list of regulars stops at ten.
            EXPECT_EQ(page_->regs().size(), 10);
            // Every chart has room for all its rows.
            for (bars::Bars* b : page_->body()->findChildren<bars::Bars*>())
                EXPECT_GE(b->height(), bars::min_height(static_cast<int>(b->rows().size())))
                    << b->objectName().toStdString();
            const QImage with = page_->grab().toImage();
            // Optional: with this variable set, the rendered page is also saved as an image for
            // looking at. No check depends on it.
            if (qEnvironmentVariableIsSet("VELMORA_RENDER_DIR"))
                with.save(qEnvironmentVariable("VELMORA_RENDER_DIR") + QStringLiteral("/stats_") +
                          QString::number(full) + look.left(5) + QStringLiteral(".png"));
            // Each label's text against the page, with and without its text.
            QList<QLabel*> labels = {page_->summary()};
            // Only labels that are wholly in view are measured, because a clipped one would not
            // show all its text in the grabbed image.
            for (QLabel* l : page_->body()->findChildren<QLabel*>())
                if (l->isVisible() && l->visibleRegion().boundingRect() == l->rect()) labels << l;
            // Guards the filter above: if it let nothing through, the loop would pass without
            // measuring anything.
            EXPECT_GE(labels.size(), 4);
            for (QLabel* l : labels) {
                const QString text = l->text();
                // The area is taken while the text is still there, since an emptied label may be
                // laid out smaller.
                const QRect area(l->mapTo(page_.get(), QPoint(0, 0)), l->size());
                // With the text blanked, the two pictures differ where the glyphs were, which is
                // what the contrast is measured from. The text goes back before the next label has
                // its turn.
                l->setText(QString());
                const QImage without = page_->grab().toImage();
                l->setText(text);
                EXPECT_GE(testsupport::text_contrast(with, without, area), 4.5)
                    << l->objectName().toStdString() << " \"" << text.toStdString() << "\"";
            }
            worker::stop_all(services_->jobs(), 20000);
            page_.reset();
            app_shell_.reset();
            services_.reset();
        }
    }
}

// Probes of the picture off the glyphs, where the drawing's geometry puts its shapes.
TEST(Top10Picture, DrawsTheRowsRuleAndBackgroundWhereTheyBelong) {
    // Twenty-five songs exceed the ten rows of the picture, and eighty wide letters make each
    // title too long for its line.
    showstats::Top<showstats::SongLabel> songs;
    for (int i = 0; i < 25; ++i)
        songs.push_back({{QStringLiteral("Song %1 ").arg(i) + QString(80, QLatin1Char('W')),
                          QStringLiteral("Artist %1").arg(i)},
                         100 - i});
    const QColor gold(0xf2, 0xa3, 0x3a);
    const QImage full = top10::picture(songs, QStringLiteral("Last 30 days"), gold);
    // Built from the first three entries, so the short picture differs in the number of rows and
    // not in its songs.
    const auto top3 = showstats::Top<showstats::SongLabel>(songs.begin(), songs.begin() + 3);
    const QImage short_list = top10::picture(top3, QStringLiteral("All time"), gold);
    ASSERT_EQ(full.size(), QSize(1080, 1350));
    EXPECT_EQ(full.format(), QImage::Format_ARGB32);
    // Fully opaque, gradient from #17181f to #0d0e12.
    for (int y = 0; y < 1350; y += 50) EXPECT_EQ(qAlpha(full.pixel(3, y)), 255);
    EXPECT_EQ(QColor(full.pixel(3, 0)).name(), QStringLiteral("#17181f"));
    // One step of tolerance, since the gradient is rounded and its end colour need not fall
    // exactly on the last line.
    EXPECT_LE(std::abs(qRed(full.pixel(3, 1349)) - 0x0d), 1);
    // The background changes from top to bottom, so a card is compared with the margin at x = 40
    // on the same line, not with a fixed grey.
    const auto grey = [](const QImage& img, int x, int y) { return qGray(img.pixel(x, y)); };
    for (int rank = 1; rank <= 10; ++rank) {
        const int y = top10::row_y(rank) + 80;  // under the artist line, inside the card
        const int card = grey(full, 500, y);
        const int beside = grey(full, 40, y);
        EXPECT_GT(card, beside) << "rank " << rank;
        if (rank > 1) {
            const int odd_even = grey(full, 500, top10::row_y(rank - 1) + 80) - card;
            // Cards alternate, with odd ranks lighter. At rank 2 the difference row 1 minus row 2
            // must be positive; at rank 3, row 2 minus row 3 must not be.
            EXPECT_EQ(odd_even > 0, rank % 2 == 0) << "rank " << rank;
        }
    }
    // Rounded corners: the very corner of a card shows the background.
    EXPECT_EQ(grey(full, 70, top10::row_y(1)), grey(full, 40, top10::row_y(1)));
    // Nothing past ten rows; the short list leaves the background under its third row.
    EXPECT_EQ(grey(full, 500, top10::row_y(10) + 95), grey(full, 40, top10::row_y(10) + 95));
    EXPECT_EQ(grey(short_list, 500, top10::row_y(4) + 80),
              grey(short_list, 40, top10::row_y(4) + 80));
    // The rule at 1258, two pixels high, lighter than the background.
    EXPECT_GT(grey(full, 500, 1258), grey(full, 500, 1256) + 20);
    EXPECT_GT(grey(full, 500, 1259), grey(full, 500, 1261) + 20);
    // A long title is cut before the count's box: the gap at x 872..880 stays card.
    const int card_grey = grey(full, 500, top10::row_y(1) + 80);
    // Glyphs are much lighter than the card, so a title running into the gap would exceed the
    // small allowance of 8.
    for (int x = 872; x < 880; ++x) EXPECT_LE(grey(full, x, top10::row_y(1) + 22), card_grey + 8);
    // Gold counts end by x 990.
    bool gold_seen = false;
    // Digits have gaps between them, so one gold pixel along the line is enough. The gold has red
    // 242 and blue 58, well clear of both limits even when its edges are blended.
    for (int x = 950; x <= 990; ++x) {
        const QColor c(full.pixel(x, top10::row_y(1) + 44));
        gold_seen = gold_seen || (c.red() > 180 && c.blue() < 120);
    }
    EXPECT_TRUE(gold_seen);
    // Past the right edge of the counts only the dark card may show, so any gold spilling over
    // would push red above 80.
    for (int x = 993; x < 1010; ++x)
        EXPECT_LT(QColor(full.pixel(x, top10::row_y(1) + 44)).red(), 80);
    // A period beginning with "Last" is reworded to read as a phrase, while "All time" passes
    // through unchanged.
    EXPECT_EQ(top10::period_text(QStringLiteral("Last 3 months")),
              QStringLiteral("The last 3 months"));
    EXPECT_EQ(top10::period_text(QStringLiteral("All time")), QStringLiteral("All time"));
    EXPECT_TRUE(top10::footer().endsWith(QStringLiteral(".example")));
    if (qEnvironmentVariableIsSet("VELMORA_RENDER_DIR")) {
        const QString out = qEnvironmentVariable("VELMORA_RENDER_DIR");
        full.save(out + QStringLiteral("/top10_full.png"));
        short_list.save(out + QStringLiteral("/top10_short.png"));
        // Right-to-left, CJK, emoji and markup-like titles, one with no artist, drawn only for
        // looking at and not checked here.
        const showstats::Top<showstats::SongLabel> foreign = {
            {{QString::fromUtf8("\u05e9\u05d9\u05e8 \u05d0\u05e8\u05d5\u05da"),
              QString::fromUtf8("\u05e2\u05d5\u05de\u05e8 \u05d0\u05d3\u05dd")},
             12},
            {{QStringLiteral("First Love"),
              QString::fromUtf8("\u5b87\u591a\u7530\u30d2\u30ab\u30eb")},
             9},
            {{QString::fromUtf8("Don't Stop Me Now \U0001F3A4"), QString()}, 7},
            {{QStringLiteral("<a href='x'>Tag</a> & <!-- note -->"), QStringLiteral("A & B")}, 1}};
        top10::picture(foreign, QStringLiteral("Last 12 months"), gold)
            .save(out + QStringLiteral("/top10_foreign.png"));
    }
}

}  // namespace

// The Top 10 picture is offered a place on the desktop, or in the home folder when there is no
// desktop folder (never the program's working folder).
TEST_F(StatsPageTest, TheTop10PictureIsOfferedTheDesktopOrElseTheHomeFolder) {
    history();
    open();
    wait_loaded();
    testsupport::TempDir home;
    // Declared after the folder, so HOME is restored before the folder itself is removed.
    const testsupport::ScopedEnv at_home("HOME", home.path().toUtf8());
    const QString name = QStringLiteral("/Top 10 karaoke songs ") +
                         QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                         QStringLiteral(".png");
    // save_as is empty, so the dialog counts as cancelled: its suggested path is recorded and no
    // file is written.
    page_->btn_pic()->click();
    ASSERT_EQ(dialogs_.proposed.size(), 3);
    EXPECT_EQ(dialogs_.proposed[1], QDir::homePath() + name);
    QDir(home.path()).mkdir(QStringLiteral("Desktop"));
    // Index 1 must mean the second dialog's path, so the first three strings are cleared away.
    dialogs_.proposed.clear();
    page_->btn_pic()->click();
    ASSERT_EQ(dialogs_.proposed.size(), 3);
    EXPECT_EQ(dialogs_.proposed[1], QDir::homePath() + QStringLiteral("/Desktop") + name);
}

// The "bring them back" link takes the look's link colour, readable on the page in every look.
TEST_F(StatsPageTest, TheBringThemBackLinkIsReadableInEveryLook) {
    history();
    open();
    wait_loaded();
    // On the backdrop its tool window paints.
    style::Backdrop backdrop;
    auto* holder = new QVBoxLayout(&backdrop);
    // Adding the page to the layout makes the backdrop its parent, and a Qt parent deletes its
    // children. The page is then owned twice until it is detached again.
    holder->addWidget(page_.get());
    backdrop.resize(1000, 700);
    backdrop.show();
    // Detaches the page when the test leaves this scope, by whatever way. It is declared after the
    // backdrop and so runs before the backdrop is destroyed, which would otherwise delete a page
    // that page_ still owns. A shared_ptr calls its deleter even for a null pointer, which a
    // unique_ptr does not.
    const std::shared_ptr<void> release(nullptr, [this](void*) { page_->setParent(nullptr); });
    QLabel* link = page_->hidden_lbl();
    const QString before = style::CURRENT();  // a copy: the selection changes below
    std::vector<style::Theme> looks = style::THEMES();
    // Skins are kept in a list of their own, so they are added to the themes to cover both kinds
    // of look.
    looks.insert(looks.end(), style::SKINS().begin(), style::SKINS().end());
    for (const style::Theme& look : looks) {
        SCOPED_TRACE(look.name.toStdString());
        style::apply_saved_theme(look.name);
        // Set anew in each round because the previous one ended with the label blank.
        link->setText(QStringLiteral("<a href='x'>bring them back</a>"));
        // Nobody is left out in this test, so the label may be hidden and has to be shown
        // explicitly.
        link->show();
        QCoreApplication::processEvents();
        const QImage with = backdrop.grab().toImage();
        link->setText(QString());
        const QImage without = backdrop.grab().toImage();
        const QRect area(link->mapTo(&backdrop, QPoint(0, 0)), link->size());
        EXPECT_GE(testsupport::text_contrast(with, without, area), 4.5);
    }
    // The look is shared by the whole process, so the one found at the start is put back.
    style::apply_saved_theme(before);
}
