// The Songbook, Event questionnaire and Show Stats tools opened through the main window's Tools
// hub, as a user reaches them, and their texts in every look.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

#include "core/base/config.h"
#include "support/contrast.h"
#include "support/host_db.h"
#include "support/layout_faults.h"
#include "support/look_groups.h"
#include "support/qt_print.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"
#include "ui/look/style.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/tools/events_page.h"
#include "ui/tools/songbook_page.h"
#include "ui/tools/stats_page.h"
#include "ui/tools/tools_page.h"
#include "ui/widgets/bars.h"
#include "ui/widgets/dialogs.h"

namespace {

// Stands in for the real dialogs so that no test stops at a modal window. Both yes/no questions
// are answered with no, and choose_folder returns an empty path. A test steers the rest through
// save_as and action before it clicks.
struct Answers : dialogs::Dialogs {
    QString save_as;
    int action = 0;
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return save_as;
    }
    bool ask(QWidget*, const QString&, const QString&) override { return false; }
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    void inform(QWidget*, const QString&, const QString& text, bool) override { told << text; }
    int choose_action(QWidget*, const QStringList&, const QPoint&) override { return action; }
    // Keeps the text of each message in the order told; the title and the flag are dropped.
    QStringList told;
};

// Gives a local time at 21:minute:00, the given number of days before today, as text for the host
// database. Because it counts back from the current day, the rows stay recent whenever the test
// runs. ago(1, 5) is yesterday at 21:05:00.
QString ago(int days, int minute) {
    QDateTime t = QDateTime::currentDateTime().addDays(-days);
    t.setTime(QTime(21, minute));
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

class DocsStatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        config::override_data_dir(dir_.path());
        out_ = dir_.file(QStringLiteral("out"));
        QDir().mkpath(dir_.file(QStringLiteral("Singer history")));
        std::vector<testsupport::Sung> rows;
        // Four nights of six songs make 24 rows. k % 3 deals them to singers 1, 2 and 3 in turn,
        // so each singer has 8, and k % 2 splits the titles 12 to 12. The tests count on these
        // numbers: 24 in all, and 16 once Test Singer's 8 are left out.
        for (int night = 1; night <= 4; ++night)
            for (int k = 0; k < 6; ++k)
                rows.push_back({1 + k % 3, QStringLiteral("ABBA"),
                                k % 2 ? QStringLiteral("Waterloo") : QStringLiteral("SOS"),
                                ago(night, k)});
        testsupport::make_host_db(dir_.file(QStringLiteral("Singer history/velmorahost.db")),
                                  {{1, QStringLiteral("Ada")},
                                   {2, QStringLiteral("Bo")},
                                   {3, QStringLiteral("Test Singer")}},
                                  rows);
        // One arg() call fills both %1 marks, so the questionnaire and the songbook go to the same
        // folder. That folder is only named here, not created.
        dir_.write(QStringLiteral("settings.json"),
                   QStringLiteral(R"({"questionnaire_folder": "%1", "songbook": {"folder": "%1"}})")
                       .arg(out_)
                       .toUtf8());
        dialogs::install(&answers_);
        // Only collect is replaced, with two fixed songs, so the songbook's content does not
        // depend on a song library. The other members of Writers keep their defaults.
        songbook_page::Writers w;
        w.collect = [](const QString&, const QHash<QString, QString>&, bool) {
            return songbook::Songs{{QStringLiteral("ABBA"), QStringLiteral("SOS")},
                                   {QStringLiteral("ABBA"), QStringLiteral("Waterloo")}};
        };
        songbook_page::set_writers_for_tests(w);
        services_ = std::make_unique<services::Services>();
        window_ = std::make_unique<app::MainWindow>(*services_);
    }
    // Jobs are stopped and waited for first, while services_ still exists; qWaitFor keeps the
    // event loop turning so that they can finish. The window goes before the services it was given
    // by reference. The dialogs are uninstalled because answers_ dies with the fixture, and the
    // theme and sheet are put back because the application outlives each test.
    void TearDown() override {
        worker::stop_all(services_->jobs(), 20000);
        EXPECT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 20000));
        window_.reset();
        services_.reset();
        songbook_page::set_writers_for_tests({});
        dialogs::install(nullptr);
        style::set_theme(style::DEFAULT_THEME);
        qApp->setStyleSheet(QString());
    }
    template <typename Page>
    Page* open(const char* key) {
        // The cast yields null when the tool behind the key is not a Page, so a wrong key or type
        // shows up as a failed null check.
        return dynamic_cast<Page*>(window_->tools().open_tool(QString::fromLatin1(key)));
    }

    // Declared first, so the environment is changed before the other members are built and
    // restored after they are gone.
    testsupport::ScopedEnv appdata_{"APPDATA", std::nullopt};
    testsupport::TempDir dir_;
    QString out_;
    Answers answers_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<app::MainWindow> window_;
};

TEST_F(DocsStatsTest, TheThreeToolsDoTheirWorkFromTheToolsHub) {
    auto* book = open<songbook_page::SongbookPage>("songbook");
    ASSERT_NE(book, nullptr);
    book->go()->click();
    // The songbook is made in the background, so the test waits for the panel to stop running
    // before it looks at the title and the files.
    ASSERT_TRUE(QTest::qWaitFor([book] { return !book->activity_panel()->running(); }, 60000));
    EXPECT_EQ(book->activity_panel()->title()->text(), QStringLiteral("Songbook ready"));
    EXPECT_TRUE(QFileInfo(out_ + QStringLiteral("/Karaoke Songbook.pdf")).isFile());
    EXPECT_TRUE(QFileInfo(out_ + QStringLiteral("/Karaoke Songbook.html")).isFile());

    auto* events = open<events_page::EventsPage>("events");
    ASSERT_NE(events, nullptr);
    events->client()->setText(QStringLiteral("Smith & Jones"));
    events->go()->click();
    // Checked straight after the click with no wait: the questionnaire has to be on disk when
    // click() returns. The ampersand stays in the file name.
    EXPECT_TRUE(
        QFileInfo(out_ + QStringLiteral("/Smith & Jones - Wedding questionnaire.pdf")).isFile());

    auto* stats = open<stats_page::StatsPage>("stats");
    ASSERT_NE(stats, nullptr);
    // The Refresh button is disabled while the history is being read, which makes it the sign of a
    // finished load here and after the click below.
    ASSERT_TRUE(QTest::qWaitFor([stats] { return stats->btn_refresh()->isEnabled(); }, 20000));
    // Closing and opening the window again reads nothing again.
    window_->tools().made(QStringLiteral("stats"))->close();
    // The same page object must come back, with Refresh still enabled; a new read would have
    // disabled it.
    EXPECT_EQ(open<stats_page::StatsPage>("stats"), stats);
    EXPECT_TRUE(stats->btn_refresh()->isEnabled());
    stats->btn_refresh()->click();
    EXPECT_FALSE(stats->btn_refresh()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([stats] { return stats->btn_refresh()->isEnabled(); }, 20000));
    EXPECT_EQ(stats->res()->count, 24);
    const int test_singer = static_cast<int>(stats->regs().indexOf(QStringLiteral("Test Singer")));
    // indexOf gives -1 for a missing name, and this stops the test before such an index reaches
    // reg_menu.
    ASSERT_GE(test_singer, 0);
    // With choose_action answering 0, this leaves Test Singer out: 24 - 8 = 16 songs. The label
    // then names what is hidden, and following its link restores 24 at once, without a wait.
    stats->reg_menu(test_singer);
    ASSERT_TRUE(QTest::qWaitFor([stats] { return stats->res()->count == 16; }, 5000));
    EXPECT_FALSE(stats->hidden_lbl()->text().isEmpty());
    Q_EMIT stats->hidden_lbl()->linkActivated(QStringLiteral("x"));
    EXPECT_EQ(stats->res()->count, 24);
    // The name is given without an extension, and the file is looked for as top10.png, so the page
    // has to add it. The same click also puts the picture on the clipboard.
    answers_.save_as = dir_.file(QStringLiteral("top10"));
    stats->btn_pic()->click();
    EXPECT_TRUE(QFileInfo(dir_.file(QStringLiteral("top10.png"))).isFile());
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(1080, 1350));
}

// Each run takes one group of looks and goes through them in a single window, so the tools are
// opened once for a group and not once for a look.
class DocsStatsLooks : public DocsStatsTest,
                       public ::testing::WithParamInterface<testsupport::LookGroup> {};

// Every label of the three pages stands out from what it is drawn on, in every look; so does
// Show Stats' link that brings left-out singers back, and the Accent color button's text.
TEST_P(DocsStatsLooks, EveryTextIsReadableInEveryLook) {
    auto* stats = open<stats_page::StatsPage>("stats");
    ASSERT_TRUE(QTest::qWaitFor([stats] { return stats->btn_refresh()->isEnabled(); }, 20000));
    const int left_out = static_cast<int>(stats->regs().indexOf(QStringLiteral("Test Singer")));
    ASSERT_GE(left_out, 0);
    // Leaving a singer out makes the label with the link appear; without it the link check further
    // down would have nothing to measure.
    stats->reg_menu(left_out);
    ASSERT_TRUE(QTest::qWaitFor([stats] { return stats->res()->count == 16; }, 5000));
    auto* events = open<events_page::EventsPage>("events");
    QList<QWidget*> pages = {open<songbook_page::SongbookPage>("songbook"), events, stats};
    for (const QString& look : GetParam().looks) {
        style::set_theme(look);
        style::apply_sheet(style::qss());
        // Shown again after the look changes, so that the figures are drawn with the new theme
        // before the picture is taken.
        stats->show_stats();
        for (QWidget* page : pages) {
            // The whole tool window: a skin paints its backdrop behind the page.
            QWidget* win = page->window();
            win->resize(1180, 760);
            QTest::qWait(30);
            const QImage with = win->grab().toImage();
            // Layout is checked in the default look alone; the other looks are checked for
            // contrast only.
            if (look == style::DEFAULT_THEME) {
                EXPECT_EQ(testsupport::layout_faults(page), QStringList())
                    << page->objectName().toStdString();
            }
            for (QLabel* l : page->findChildren<QLabel*>()) {
                // Skips labels with nothing to read and labels that are scrolled or clipped: a
                // partly hidden label would be compared with whatever covers it.
                if (!l->isVisible() || l->text().isEmpty() || !l->pixmap().isNull() ||
                    l->visibleRegion().boundingRect() != l->rect())
                    continue;
                const QString text = l->text();
                const QRect area(l->mapTo(win, QPoint(0, 0)), l->size());
                // Only the label's place is drawn again without its text.
                l->setText(QString());
                // The two pictures differ only where the letters were, which lets text_contrast
                // tell the text from its backdrop, even a painted one. The text is put back before
                // the check, so later labels see the page unchanged.
                const QImage without = win->grab(area).toImage();
                l->setText(text);
                EXPECT_GE(testsupport::text_contrast(with.copy(area), without,
                                                     QRect(QPoint(0, 0), area.size())),
                          4.5)
                    << look.toStdString() << ": " << page->objectName().toStdString() << " "
                    << l->objectName().toStdString() << " \"" << text.toStdString() << "\"";
                // A link has a colour of its own, so the label's text passing says nothing about
                // it.
                if (text.contains(QStringLiteral("<a "))) {
                    EXPECT_GE(testsupport::link_contrast(win, l), 4.5)
                        << look.toStdString() << ": link in \"" << text.toStdString() << "\"";
                }
            }
            // The same comparison for buttons, with the picture holding the text taken afresh just
            // before the text is removed. Disabled buttons are left out.
            for (QPushButton* b : page->findChildren<QPushButton*>()) {
                if (!b->isVisible() || !b->isEnabled() || b->text().isEmpty() ||
                    b->visibleRegion().boundingRect() != b->rect())
                    continue;
                const QString text = b->text();
                const QRect area(b->mapTo(win, QPoint(0, 0)), b->size());
                const QImage button = win->grab(area).toImage();
                b->setText(QString());
                const QImage bare = win->grab(area).toImage();
                b->setText(text);
                EXPECT_GE(
                    testsupport::text_contrast(button, bare, QRect(QPoint(0, 0), area.size())), 4.5)
                    << look.toStdString() << ": " << page->objectName().toStdString()
                    << " button \"" << text.toStdString() << "\"";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, DocsStatsLooks, ::testing::ValuesIn(testsupport::look_groups()),
                         testsupport::look_group_name);

}  // namespace
