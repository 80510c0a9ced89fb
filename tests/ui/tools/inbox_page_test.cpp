/*
 * Checks the Inbox tool page from its pure text functions up to real filings on disk. The first
 * tests feed placement_problem, summary, result_text and balloon_text tables of inputs and compare
 * the wording. The fixture then builds real services, a recording shell and the page over
 * temporary folders, and drives the page through its widgets and its own calls. Looks and filings
 * run as background jobs, so tests wait on looking() and filing() before they read the table, the
 * activity panel, the saved settings or the disk. Timing, data folder, desktop and dialogs are
 * process-wide replacements, so they are set before the page is built and mostly put back after
 * each test.
 */
#include "ui/tools/inbox_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <memory>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/moves/journal.h"
#include "support/fake_shell.h"
#include "support/scoped_env.h"
#include "support/song_files.h"
#include "support/tempdir.h"
#include "ui/pages/history.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/shell_fakes.h"
#include "ui/shell/worker.h"
#include "ui/tools/tools_page.h"
#include "ui/widgets/dialogs.h"

namespace {

using inbox_page::InboxPage;
using paths::Style;

// Shared by the placement table and by the look that refuses a folder inside the library, so both
// hold the page to the same sentence.
const QString kInside = QStringLiteral(
    "The Inbox can't be inside your library. Pick a folder outside it (Downloads is good).");

// The path style is an argument, so drive letters and network shares can be tried whatever
// platform runs the test.
TEST(InboxPlacement, RefusesFoldersThatWouldFileTheLibrarysOwnSongs) {
    const config::Json settings = config::DEFAULTS();
    const QString holds = QStringLiteral("The Inbox can't hold a library folder.");
    const QString drive = QStringLiteral("Pick a folder, not a whole drive.");
    struct Case {
        QString inbox;
        QStringList libs;
        QString want;  // "" accepted, else the start of the refusal
    };
    // The rows near the top vary how one folder is written: lower case with forward slashes, or a
    // ".." that leads back inside. "D:\Karaoke Inbox" must be accepted because it merely shares
    // its first letters with "D:\Karaoke"; a plain prefix comparison would refuse it.
    const std::vector<Case> cases = {
        {QStringLiteral("D:\\Karaoke"), {QStringLiteral("D:\\Karaoke")}, kInside},
        {QStringLiteral("d:/karaoke/New"), {QStringLiteral("D:\\Karaoke")}, kInside},
        {QStringLiteral("D:\\Karaoke\\..\\Karaoke\\x"), {QStringLiteral("D:\\Karaoke")}, kInside},
        {QStringLiteral("D:\\Karaoke Inbox"), {QStringLiteral("D:\\Karaoke")}, {}},
        {QStringLiteral("E:\\Downloads"), {QStringLiteral("D:\\Karaoke")}, {}},
        // A whole-drive library folder holds every folder on its drive.
        {QStringLiteral("D:\\Downloads\\Inbox"), {QStringLiteral("D:\\")}, kInside},
        {QStringLiteral("E:\\Inbox"), {QStringLiteral("D:\\")}, {}},
        // The Quarantine folder beside a library folder is the library's too.
        {QStringLiteral("D:\\Karaoke - Quarantine\\x"), {QStringLiteral("D:\\Karaoke")}, kInside},
        // An Inbox holding a library folder would plan that folder's songs.
        {QStringLiteral("D:\\"), {QStringLiteral("D:\\Music\\Karaoke")}, drive},
        {QStringLiteral("D:\\Music"),
         {QStringLiteral("E:\\Other"), QStringLiteral("D:\\Music\\Karaoke")},
         holds},
        {QStringLiteral("\\\\nas\\share"), {}, drive},
        {QStringLiteral("\\\\nas\\share\\Inbox"), {}, {}},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since every row runs through the same two checks.
        SCOPED_TRACE(c.inbox.toStdString());
        const QString got =
            inbox_page::placement_problem(c.inbox, c.libs, settings, Style::Windows);
        // Accepted rows need a check of their own: every string starts with the empty string, so
        // startsWith alone would let a wrongly refused folder pass.
        if (c.want.isEmpty())
            EXPECT_EQ(got, QString());
        else
            EXPECT_TRUE(got.startsWith(c.want)) << got.toStdString();
    }
    // On Posix the root plays the part of the whole drive, and it is refused even with no library
    // folder set.
    EXPECT_EQ(inbox_page::placement_problem(QStringLiteral("/"), {}, settings, Style::Posix),
              drive);
}

// Builds a planned item whose paths and dst lists run in step, one destination for each source.
// With files = 2 it holds Song 0 and Song 1 in both lists. The destinations are filled in whatever
// the action is.
inbox::Item item(const QString& action, int files = 1) {
    inbox::Item i;
    for (int n = 0; n < files; ++n) {
        i.paths << QStringLiteral("/in/Song %1.mp3").arg(n);
        i.dst << QStringLiteral("/lib/New/Song %1.mp3").arg(n);
    }
    i.action = action;
    i.why = QStringLiteral("why");
    return i;
}

TEST(InboxTexts, SummaryResultAndBalloon) {
    // Every summary ends with this, even the one for an empty Inbox, so each expected text below
    // adds it.
    const QString tail = QStringLiteral("  (Files still downloading are left until they finish.)");
    EXPECT_EQ(inbox_page::summary({}, QStringLiteral("/lib")),
              QStringLiteral("The Inbox is empty.") + tail);
    // 1,200 one-file items are enough to show the thousands separator in the count.
    std::vector<inbox::Item> files(1200, item(QStringLiteral("file")));
    EXPECT_EQ(inbox_page::summary(files, QStringLiteral("/lib/New")),
              QStringLiteral("1,200 to file into ") + paths::tidy(QStringLiteral("/lib/New")) +
                  QStringLiteral(".") + tail);
    // "have" and "look" both count as set aside, 1 + 2 = 3, and the count of songs to file is
    // still written when it is 0.
    const std::vector<inbox::Item> aside = {
        item(QStringLiteral("have")), item(QStringLiteral("look")), item(QStringLiteral("look"))};
    EXPECT_TRUE(inbox_page::summary(aside, QStringLiteral("/lib"))
                    .startsWith(QStringLiteral("0 to file into ")));
    EXPECT_TRUE(inbox_page::summary(aside, QStringLiteral("/lib"))
                    .endsWith(QStringLiteral(", 3 to set aside.") + tail));

    // One run's counts with the panel texts and the tray text they must give. An empty balloon
    // means there is nothing to tell the tray.
    struct Case {
        int filed, aside, failed;
        QString head, detail;
        bool ok;
        QString balloon;
    };
    const QString undo = QStringLiteral("You can undo this from History.");
    // The two texts write numbers differently: 1500 filed songs read "1,500" in the panel's head
    // but "1500" in the balloon. The balloon depends on filed songs, so setting 2 aside gives
    // none, and a single failure is enough to make ok false.
    const std::vector<Case> cases = {
        {0, 2, 0, QStringLiteral("Done: set 2 aside in the Inbox"), undo, true, {}},
        {0,
         0,
         1,
         QStringLiteral("Nothing was filed"),
         QStringLiteral("1 couldn't be moved (still open somewhere?). ") + undo,
         false,
         {}},
        {1, 0, 0, QStringLiteral("Done: filed 1"), undo, true,
         QStringLiteral("Filed 1 new song from your Inbox")},
        {1500, 1, 0, QStringLiteral("Done: filed 1,500, set 1 aside in the Inbox"), undo, true,
         QStringLiteral("Filed 1500 new songs from your Inbox")},
    };
    for (const Case& c : cases) {
        inbox::RunResult r;
        r.filed = c.filed;
        r.set_aside = c.aside;
        // The expected texts give just the number of failures, so the same path can stand for each
        // of them.
        for (int i = 0; i < c.failed; ++i) r.failed.emplace_back(QStringLiteral("/a"), QString());
        const auto t = inbox_page::result_text(r);
        EXPECT_EQ(t.head, c.head);
        EXPECT_EQ(t.detail, c.detail);
        EXPECT_EQ(t.ok, c.ok);
        EXPECT_EQ(inbox_page::balloon_text(r), c.balloon);
    }
}

// Short waits: the quiet period, the wait after watching goes on and the settle time.
class InboxPageTest : public ::testing::Test {
protected:
    // Timing and data folder are replaced before open() creates the services and the page, which
    // work with them. The Inbox lies beside the two library folders, not within them, so the
    // placement rules accept it.
    void SetUp() override {
        inbox_page::set_timing_for_tests({150, 100, 0, 0.0});
        config::override_data_dir(data_.path());
        lib_ = songs_.file(QStringLiteral("Karaoke"));
        other_ = songs_.file(QStringLiteral("Other"));
        inbox_ = songs_.file(QStringLiteral("Downloads/Inbox"));
        for (const QString& d : {lib_, other_, inbox_}) QDir().mkpath(d);
        desktop_.has_tray = true;
        app::set_desktop(&desktop_);
        dialogs::install(&dialogs_);
    }
    // The order matters. Jobs are stopped and waited for while the services and the shell still
    // exist; the shell goes next because it was built on the services. The desktop and dialog
    // pointers are then withdrawn, since they point at members of this fixture that are about to
    // be destroyed.
    void TearDown() override {
        // Holds for a test that ends before open() has made the services.
        if (services_) {
            worker::stop_all(services_->jobs(), 20000);
            EXPECT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 20000));
        }
        shell_.reset();
        services_.reset();
        app::set_desktop(nullptr);
        dialogs::install(nullptr);
        fsops::clear_faults();
        inbox_page::set_timing_for_tests({});
    }
    // The page on settings holding `inbox` (a JSON object text, or nothing).
    void open(const QString& inbox = {}, bool loaded = true) {
        // The settings must be on disk before the services are created. A test that opens a second
        // time has to reset shell_ and then services_ first, or the old shell would outlive the
        // services it refers to. Both folders are filled in by one arg() call, so a "%" in a path
        // is not taken for a placeholder.
        QString text = QStringLiteral(R"({"library_folders": ["%1", "%2"])").arg(lib_, other_);
        if (!inbox.isEmpty()) text += QStringLiteral(", \"inbox\": ") + inbox;
        text += QLatin1Char('}');
        data_.write(QStringLiteral("settings.json"), text.toUtf8());
        services_ = std::make_unique<services::Services>();
        shell_ = std::make_unique<testsupport::RecordingShell>(*services_);
        shell_->tools().use_tools(tools_page::TOOLS());
        // With loaded false the page is built over a library that has not loaded yet, and the test
        // calls load() itself when it is ready.
        if (loaded) load();
        // The page as the Tools hub builds it: the one the main window also asks for at start-up
        // when watching is on.
        page_ = qobject_cast<InboxPage*>(shell_->tools().tool_widget(QStringLiteral("inbox")));
        ASSERT_NE(page_, nullptr);
    }
    void load() { testsupport::load(*services_); }
    QString download(const QString& name, const QByteArray& bytes) {
        return songs_.write(QStringLiteral("Downloads/Inbox/") + name, bytes);
    }
    // Writes a song as two files sharing a stem, which the page treats as one song. They are
    // written one after the other, so a watching page may notice the first before the second is
    // there.
    void song(const QString& stem) {
        download(stem + QStringLiteral(".mp3"), testsupport::music_bytes(200000));
        download(stem + QStringLiteral(".cdg"), testsupport::cdg_bytes(300));
    }
    // For looks that are expected to run. Refusals are reported within the call to page_->look()
    // itself, so the tests for those call it directly and read the info line at once.
    void look() {
        page_->look();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->looking(); }, 20000));
    }
    // Waits for the page to be idle: the first look and the one after watching went on have
    // ended and no quiet period is pending.
    void idle() {
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return !page_->debounce()->isActive() && !page_->looking() && !page_->filing();
            },
            20000));
    }
    // The closing look follows the filing, so the waits come in this order: looking() can be false
    // while files are still being moved. Both waits pass at once if nothing has started, so a
    // caller that expects an automatic filing also waits for its outcome.
    void wait_filed() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->filing(); }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->looking(); }, 20000));
    }
    QString cell(int row, int col, int role = Qt::DisplayRole) const {
        return page_->table()->model()->index(row, col).data(role).toString();
    }
    // Reads the index straight from the database, one entry per file and not per song: a song with
    // an .mp3 and a .cdg gives its library folder twice.
    QStringList indexed_roots() {
        db::Statement st = db::connect(services_->db_path())
                               .prepare(QStringLiteral("SELECT root FROM files ORDER BY path"));
        QStringList out;
        while (st.step()) out << st.text(0);
        return out;
    }
    // Goes through config and not the page's widgets, so the checks cover what was stored.
    config::Json saved() const { return config::load_settings()["inbox"]; }
    // Finds a button by its object name, not its label; the result is null when no child has that
    // name.
    QPushButton* button(const char* name) const {
        return page_->findChild<QPushButton*>(QLatin1String(name));
    }

    // Answers dialogs without opening a window, so no test can hang on one. Questions are answered
    // yes, and an empty folder stands for a cancelled folder choice.
    struct Dialogs : dialogs::Dialogs {
        QString folder;
        QString choose_folder(QWidget*, const QString&, const QString&) override { return folder; }
        QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
            return {};
        }
        bool ask(QWidget*, const QString&, const QString&) override { return true; }
        bool confirm_destructive(QWidget*, const QString&, const QString&,
                                 const QString&) override {
            return true;
        }
        void inform(QWidget*, const QString&, const QString&, bool) override {}
    };

    // Members are destroyed in reverse order, so the temporary folders declared first outlast the
    // shell and the services that use files in them.
    testsupport::TempDir data_;
    testsupport::TempDir songs_;
    QString lib_, other_, inbox_;
    shelltest::FakeDesktop desktop_;
    Dialogs dialogs_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<testsupport::RecordingShell> shell_;
    // Not owned here: it comes from the shell's Tools hub and must be fetched again whenever
    // shell_ is rebuilt, as open() does.
    InboxPage* page_ = nullptr;
};

TEST_F(InboxPageTest, AFirstBuildSavesTheDefaultsAndAStaleOrMistypedSubMapReadsAsThem) {
    open();
    EXPECT_EQ(page_->box()->text(), QString());
    // The suggested folder is only a hint in the empty box. It is not saved: the stored folder
    // below is still "".
    EXPECT_EQ(page_->box()->placeholderText(),
              QDir::toNativeSeparators(inbox_page::downloads_inbox()));
    EXPECT_EQ(page_->sub()->text(), QStringLiteral("New songs"));
    EXPECT_TRUE(page_->rename()->isChecked());
    EXPECT_FALSE(page_->watch()->isChecked());
    EXPECT_EQ(page_->dest()->currentData().toString(), lib_);
    EXPECT_FALSE(page_->go_button()->isEnabled());
    const config::Json want = {{"folder", ""},
                               {"dest", lib_.toStdString()},
                               {"sub", "New songs"},
                               {"rename", true},
                               {"watch", false}};
    // Comparing the dumped text also catches an extra key or a value of another type, such as
    // "true" in place of true.
    EXPECT_EQ(saved().dump(), want.dump());

    // A folder no longer in the library, and values of the wrong kind.
    shell_.reset();
    // After the shell, which holds a reference to these services.
    services_.reset();
    // Every value falls back by itself: "no" is a string, so rename returns to its default of true
    // and is not read as false, while "/gone" is the right type but not a library folder, so the
    // first one is taken.
    open(QStringLiteral(R"({"folder": 5, "dest": "/gone", "sub": null, "rename": "no",
                            "watch": [1]})"));
    EXPECT_EQ(page_->dest()->currentData().toString(), lib_);
    EXPECT_EQ(page_->sub()->text(), QStringLiteral("New songs"));
    EXPECT_TRUE(page_->rename()->isChecked());
    EXPECT_FALSE(page_->watch()->isChecked());
    // The defaults have also replaced the unusable values in the settings.
    EXPECT_EQ(saved().dump(), want.dump());

    // Spaces around the typed folder and an emptied sub-folder.
    page_->box()->setText(QStringLiteral("  ") + inbox_ + QStringLiteral(" "));
    // setText does not emit editingFinished, so the test emits it as leaving the field would.
    Q_EMIT page_->box()->editingFinished();
    page_->sub()->setText(QStringLiteral("   "));
    Q_EMIT page_->sub()->editingFinished();
    // Index 1 is other_, following the order of library_folders written by open().
    page_->dest()->setCurrentIndex(1);
    EXPECT_EQ(config::get_text(saved(), "folder"), inbox_);
    // The fallback "x" tells a stored empty string apart from a key that is not there.
    EXPECT_EQ(config::get_text(saved(), "sub", QStringLiteral("x")), QString());
    EXPECT_EQ(config::get_text(saved(), "dest"), other_);
    // With no sub-folder, songs go straight into the chosen library folder.
    EXPECT_EQ(page_->dest_dir(), other_);
}

TEST_F(InboxPageTest, ALookShowsEachSongsFateAndRefusalsKeepThePreviousRows) {
    open();
    page_->look();
    EXPECT_EQ(page_->info()->text(),
              QStringLiteral("\u26a0  Pick an Inbox folder (or press \u201cMake one in "
                             "Downloads\u201d)."));
    // No editingFinished is sent here: a look goes by what the box holds at that moment.
    page_->box()->setText(inbox_ + QStringLiteral("/missing"));
    page_->look();
    EXPECT_EQ(page_->info()->text(), QStringLiteral("\u26a0  Can't find the Inbox folder."));

    song(QStringLiteral("Tessa Vant - Paper Lanterns"));
    // A file of zero bytes, which has to be set aside instead of filed.
    download(QStringLiteral("Dana Lune - Empty Rooms.mp3"), QByteArray());
    download(QStringLiteral("Still Coming.mp3.part"), QByteArray(1000, 'x'));
    page_->box()->setText(inbox_);
    look();
    // Four files make two rows: the .mp3 and .cdg share one, the empty .mp3 has its own, and the
    // .part file gets none.
    ASSERT_EQ(page_->table()->model()->rowCount(), 2);
    EXPECT_EQ(cell(0, 0), QStringLiteral("Dana Lune - Empty Rooms.mp3"));
    EXPECT_EQ(cell(0, 1), QStringLiteral("stays in the Inbox"));
    EXPECT_TRUE(cell(0, 1, Qt::ToolTipRole).contains(QStringLiteral("_Needs a look")));
    EXPECT_TRUE(cell(0, 2).startsWith(QStringLiteral("\u26a0 Set aside (needs a look): ")));
    EXPECT_EQ(cell(1, 0), QStringLiteral("Tessa Vant - Paper Lanterns.mp3  (+1)"));
    EXPECT_EQ(cell(1, 1), QStringLiteral("Tessa Vant - Paper Lanterns.mp3"));
    EXPECT_EQ(cell(1, 2), QStringLiteral("\u2713 File it: Keeps its name"));
    EXPECT_EQ(page_->info()->text(),
              QStringLiteral("1 to file into ") +
                  QDir::toNativeSeparators(lib_ + QStringLiteral("/New songs")) +
                  QStringLiteral(", 1 to set aside.  (Files still downloading are left until "
                                 "they finish.)"));
    EXPECT_TRUE(page_->go_button()->isEnabled());
    // The button counts every song that would move, 1 filed and 1 set aside, not just those going
    // to the library.
    EXPECT_EQ(page_->go_button()->text(), QStringLiteral("File them now (2)"));

    // A refused folder keeps the rows on show but offers no filing.
    page_->box()->setText(lib_ + QStringLiteral("/Pop"));
    // The folder really exists, so the refusal can't be the one for a folder that isn't found.
    QDir().mkpath(lib_ + QStringLiteral("/Pop"));
    page_->look();
    EXPECT_EQ(page_->info()->text(), QStringLiteral("\u26a0  ") + kInside);
    EXPECT_FALSE(page_->go_button()->isEnabled());
    EXPECT_EQ(page_->table()->model()->rowCount(), 2);
    EXPECT_EQ(page_->go_button()->text(), QStringLiteral("File them now (2)"));
}

// At the tool window's size the columns share the room by what they hold: no column keeps room
// to spare while another is cut, and every cut cell holds its whole text in its tooltip.
TEST_F(InboxPageTest, AtTheWindowsSizeNoColumnKeepsRoomWhileAnotherIsCut) {
    open(QStringLiteral(R"({"folder": "%1"})").arg(inbox_));
    song(QStringLiteral("Kit Arbor - Walking Home Through the Long Night Rain"));
    download(QStringLiteral("Dana Lune - Empty Rooms Where the Music Used to Play.mp3"),
             QByteArray());
    page_->window()->resize(1000, 700);  // the tool window's size
    page_->window()->show();
    look();
    QTableView* t = page_->table();
    QHeaderView* header = t->horizontalHeader();
    QAbstractItemModel* m = t->model();
    ASSERT_GE(m->rowCount(), 2);
    // QTableView makes sizeHintForColumn protected, while the base class has it public, so it is
    // called through a base reference.
    const QAbstractItemView& view = *t;
    // Fails only when one column is cut while another has room over. If one column needs 300 and
    // gets 250 while an earlier one needs 100 and gets 160, that is unfair; every column cut, or
    // none, is fine.
    const auto fair = [&] {
        bool cut = false;
        bool spare = false;
        for (int c = 0; c < header->count(); ++c) {
            const int need = std::max(view.sizeHintForColumn(c), header->sectionSizeHint(c));
            cut = cut || header->sectionSize(c) < need;
            // The last column takes what is left over: that is not room kept from another.
            spare = spare || (c + 1 < header->count() && header->sectionSize(c) > need);
        }
        return !(cut && spare);
    };
    // The widths may settle some time after the window is shown and the rows arrive, so the
    // condition is polled.
    EXPECT_TRUE(QTest::qWaitFor(fair, 5000));
    for (int r = 0; r < m->rowCount(); ++r) {
        // Columns 0 and 2 repeat their own text in the tooltip. Column 1 may say more than its
        // cell, such as the folder a song is set aside in, so below it need only be non-empty.
        for (int c : {0, 2}) {
            const QString text = m->index(r, c).data().toString();
            EXPECT_EQ(m->index(r, c).data(Qt::ToolTipRole).toString(), text) << r << " " << c;
        }
        EXPECT_FALSE(m->index(r, 1).data(Qt::ToolTipRole).toString().isEmpty()) << r;
    }
}

TEST_F(InboxPageTest, FilingIsOneBatchIndexedWhereTheLookPlannedAndUndoPutsItBack) {
    open(QStringLiteral(R"({"folder": "%1"})").arg(inbox_));
    song(QStringLiteral("Tessa Vant - Paper Lanterns"));
    download(QStringLiteral("Dana Lune - Empty Rooms.mp3"), QByteArray());
    look();
    // The library folder chosen after the look: the songs go and are indexed where the look
    // planned them.
    page_->dest()->setCurrentIndex(1);
    page_->go_button()->click();
    activity::Activity* panel = page_->activity_panel();
    // Read right after the click, before any waiting. The 2 includes the empty song that will be
    // set aside.
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Filing 2 songs from the Inbox"));
    wait_filed();
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Done: filed 1, set 1 aside in the Inbox"));
    const QString filed = lib_ + QStringLiteral("/New songs/Tessa Vant - Paper Lanterns");
    EXPECT_TRUE(QFileInfo::exists(filed + QStringLiteral(".mp3")));
    EXPECT_TRUE(QFileInfo::exists(filed + QStringLiteral(".cdg")));
    EXPECT_TRUE(
        QFileInfo::exists(inbox_ + QStringLiteral("/_Needs a look/Dana Lune - Empty Rooms.mp3")));
    // Two entries for the .mp3 and the .cdg, both under lib_ although other_ is now selected. The
    // song set aside is not indexed.
    EXPECT_EQ(indexed_roots(), (QStringList{lib_, lib_}));
    EXPECT_TRUE(shell_->notes.empty());  // filed by hand: no balloon
    // The closing look found nothing left.
    EXPECT_EQ(page_->go_button()->text(), QStringLiteral("File them now"));
    EXPECT_FALSE(page_->go_button()->isEnabled());

    QPushButton* undo = nullptr;
    for (auto* b : panel->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Undo")) undo = b;
    ASSERT_NE(undo, nullptr);
    undo->click();
    ASSERT_TRUE(QTest::qWaitFor([panel] { return !panel->running(); }, 20000));
    // Undo counts files here: the .mp3 and .cdg that were filed and the one set aside make 3,
    // although the filing spoke of 2 songs.
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Put back 3 songs"));
    EXPECT_TRUE(QFileInfo::exists(inbox_ + QStringLiteral("/Tessa Vant - Paper Lanterns.cdg")));
    EXPECT_TRUE(QFileInfo::exists(inbox_ + QStringLiteral("/Dana Lune - Empty Rooms.mp3")));
    EXPECT_FALSE(QFileInfo::exists(filed + QStringLiteral(".mp3")));
}

// Sets or clears the immutable flag of `path` (chattr); false when the file system or the user
// can't.
bool set_locked(const QString& path, bool on) {
    // An immutable file can't be renamed or deleted, which makes its move fail for real. Where
    // chattr does not exist the process never starts, waitForFinished returns false and the caller
    // can skip its test.
    QProcess p;
    p.start(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), path});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST_F(InboxPageTest, ALockedDownloadStaysAndIsCountedAsNotMoved) {
    open(QStringLiteral(R"({"folder": "%1"})").arg(inbox_));
    song(QStringLiteral("Tessa Vant - Paper Lanterns"));
    const QString locked = download(QStringLiteral("Orin Blake - Northern Line.mp3"),
                                    testsupport::music_bytes(200000));
    if (!set_locked(locked, true)) GTEST_SKIP() << "chattr +i is not available here";
    look();
    page_->go_button()->click();
    wait_filed();
    // Cleared before the checks, because the temporary folder could not be deleted with an
    // immutable file in it.
    set_locked(locked, false);
    activity::Activity* panel = page_->activity_panel();
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Done: filed 1"));
    EXPECT_EQ(panel->detail()->text(),
              QStringLiteral("1 couldn't be moved (still open somewhere?). You can undo this "
                             "from History."));
    // One failure marks the whole run as bad, even though another song was filed.
    EXPECT_EQ(panel->property("state").toString(), QStringLiteral("bad"));
    EXPECT_TRUE(QFileInfo::exists(locked));
    EXPECT_TRUE(
        QFileInfo::exists(lib_ + QStringLiteral("/New songs/Tessa Vant - Paper Lanterns.cdg")));
    // The closing look offers the locked song again.
    EXPECT_EQ(page_->go_button()->text(), QStringLiteral("File them now (1)"));
}

TEST_F(InboxPageTest, OneFilingAtATimeEvenWhileThePageIsHidden) {
    open(QStringLiteral(R"({"folder": "%1"})").arg(inbox_));
    for (int i = 0; i < 3; ++i) song(QStringLiteral("Artist %1 - Song").arg(i));
    look();
    // The first move waits at the gate, so the filing is still running when more requests come.
    shelltest::Gate gate;
    // The hook holds a reference to the local gate, so it must be taken off again before this test
    // returns.
    journal::set_step_hook([&gate](journal::Step) { gate.wait(); });
    page_->hide();
    page_->file_now(false);
    ASSERT_TRUE(page_->filing());
    EXPECT_FALSE(page_->activity_panel()->busy());  // hidden: the panel can't tell
    // Counted once the filing has started, so that job is already included and anything above it
    // comes from the requests below.
    const int jobs = services_->jobs().count();
    page_->file_now(true);
    page_->watch()->setChecked(true);
    page_->auto_step();
    page_->look(true);
    EXPECT_EQ(services_->jobs().count(), jobs + 1);  // the look alone
    gate.open();
    wait_filed();
    // Done after the filing has ended, when no worker can still be waiting in the hook.
    journal::set_step_hook({});
    EXPECT_EQ(page_->activity_panel()->title()->text(), QStringLiteral("Done: filed 3"));
    EXPECT_TRUE(QDir(lib_ + QStringLiteral("/New songs")).exists());
}

TEST_F(InboxPageTest, WatchingFilesNewDownloadsOnceTheLibraryHasLoadedAndTellsTheTray) {
    // A song's two files are written one after the other: a short settle time keeps them
    // together.
    inbox_page::set_timing_for_tests({150, 100, 0, 0.3});
    // Written before the page exists, so this song is found by the page's own start and not by a
    // change in the folder.
    song(QStringLiteral("Tessa Vant - Paper Lanterns"));
    open(QStringLiteral(R"({"folder": "%1", "watch": true})").arg(inbox_), false);
    ASSERT_EQ(page_->watcher()->directories(), QStringList{inbox_});
    // Watching is on, but the library has not loaded: the automatic step comes and files
    // nothing.
    ASSERT_TRUE(QTest::qWaitFor([this] { return page_->waiting_for_library(); }, 10000));
    EXPECT_FALSE(page_->filing());
    EXPECT_TRUE(QFileInfo::exists(inbox_ + QStringLiteral("/Tessa Vant - Paper Lanterns.mp3")));
    // Nothing else prompts the page here: the end of loading has to set the waiting step going
    // again.
    load();
    wait_filed();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !shell_->notes.empty(); }, 20000));
    EXPECT_EQ(shell_->notes.back(),
              std::make_pair(QStringLiteral("Velmora Library"),
                             QStringLiteral("Filed 1 new song from your Inbox")));
    EXPECT_TRUE(
        QFileInfo::exists(lib_ + QStringLiteral("/New songs/Tessa Vant - Paper Lanterns.mp3")));

    // A real change in the folder: the system's watch sees it, and after the quiet period the
    // new song is filed.
    song(QStringLiteral("Orin Blake - Northern Line"));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return QFileInfo::exists(lib_ +
                                     QStringLiteral("/New songs/Orin Blake - Northern Line.cdg"));
        },
        20000));
    wait_filed();
    // One note for each filing. Had a song's .mp3 and .cdg been picked up in separate runs, there
    // could be more.
    EXPECT_EQ(shell_->notes.size(), 2u);

    // Watching off: a change starts the quiet period, which then does nothing.
    page_->watch()->setChecked(false);
    EXPECT_TRUE(page_->watcher()->directories().isEmpty());
    // The fallback is true, so a key that was never saved fails the check as well.
    EXPECT_FALSE(config::get_bool(saved(), "watch", true));
    song(QStringLiteral("Mara Holt - Late Train"));
    // The spy is connected before the timer starts, so the timeout can't be missed. The timer is
    // started by hand because the folder is no longer watched.
    QSignalSpy quiet_over(page_->debounce(), &QTimer::timeout);
    page_->debounce()->start(10);
    ASSERT_TRUE(quiet_over.wait(5000));
    EXPECT_FALSE(page_->looking());
    EXPECT_FALSE(page_->filing());
    EXPECT_TRUE(QFileInfo::exists(inbox_ + QStringLiteral("/Mara Holt - Late Train.mp3")));

    // The last filing undone from History: the song is back in the Inbox, out of the library.
    auto history = std::make_unique<pages::HistoryPage>(*services_, *shell_);
    history->show();
    history->refresh();
    // Row 0 is the latest filing, the one that moved Orin Blake.
    history->list()->setCurrentRow(0);
    history->undo();
    ASSERT_TRUE(QTest::qWaitFor([&history] { return !history->undoing(); }, 20000));
    EXPECT_TRUE(QFileInfo::exists(inbox_ + QStringLiteral("/Orin Blake - Northern Line.mp3")));
    EXPECT_TRUE(QFileInfo::exists(inbox_ + QStringLiteral("/Orin Blake - Northern Line.cdg")));
    EXPECT_FALSE(
        QFileInfo::exists(lib_ + QStringLiteral("/New songs/Orin Blake - Northern Line.mp3")));
}

TEST_F(InboxPageTest, AnInboxThatVanishesWhileWatchedIsSaidNotFiled) {
    open(QStringLiteral(R"({"folder": "%1", "watch": true})").arg(inbox_));
    // Lets the looks from opening finish while the folder is still there, so the message below
    // must come from the page noticing its removal.
    idle();
    ASSERT_TRUE(QDir(inbox_).removeRecursively());
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return page_->info()->text() == QStringLiteral("\u26a0  Can't find the Inbox folder.");
        },
        20000))
        << page_->info()->text().toStdString();
    EXPECT_FALSE(page_->filing());
    EXPECT_FALSE(page_->go_button()->isEnabled());
}

TEST_F(InboxPageTest, ADownloadLeftOutWhileSettlingIsFiledOnceItHasSettled) {
    // The last value, the settle time, goes from 0.0 to 1.0, so files just written count as
    // unfinished during the first look.
    inbox_page::set_timing_for_tests({150, 100, 0, 1.0});
    open(QStringLiteral(R"({"folder": "%1", "watch": true})").arg(inbox_));
    // Written after the watch began, then no further change in the folder.
    idle();
    // With the watcher silenced, no folder change can prompt another look; the song can get filed
    // only if the page comes back to it by itself.
    page_->watcher()->blockSignals(true);
    song(QStringLiteral("Tessa Vant - Paper Lanterns"));
    page_->auto_step();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->looking(); }, 20000));
    // The look has ended and left the fresh files out, so this is the state from which the page
    // has to try again.
    EXPECT_TRUE(page_->items().empty());
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return QFileInfo::exists(lib_ +
                                     QStringLiteral("/New songs/Tessa Vant - Paper Lanterns.mp3"));
        },
        20000));
}

TEST_F(InboxPageTest, MakeOneInDownloadsUsesTheHomeFolderAndLooks) {
    testsupport::TempDir home;
    // Set before the page is built, so Downloads is looked for in a temporary home and not in that
    // of the user running the tests. Declared after home, so the variable is restored before the
    // folder is removed.
    testsupport::ScopedEnv env("HOME", home.path().toUtf8());
    open();
    button("make")->click();
    const QString made = home.path() + QStringLiteral("/Downloads/Karaoke Inbox");
    EXPECT_TRUE(QFileInfo(made).isDir());
    EXPECT_EQ(page_->box()->text(), made);
    EXPECT_EQ(config::get_text(saved(), "folder"), made);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->looking(); }, 20000));
    EXPECT_TRUE(page_->info()->text().startsWith(QStringLiteral("The Inbox is empty.")));
    // Again, with the folder there: no error.
    button("make")->click();
    EXPECT_EQ(page_->box()->text(), made);

    // Browse: cancelled changes nothing; a chosen folder is shown, saved and looked at.
    dialogs_.folder = {};
    button("browse")->click();
    EXPECT_EQ(page_->box()->text(), made);
    // The doubled slash at the end must be gone from both the box and the saved folder.
    dialogs_.folder = inbox_ + QStringLiteral("//");
    button("browse")->click();
    EXPECT_EQ(page_->box()->text(), inbox_);
    // The look started by this choice is not waited for here; TearDown stops the remaining jobs.
    EXPECT_EQ(config::get_text(saved(), "folder"), inbox_);
}

}  // namespace
