/*
 * Checks the songbook page from the form down to the files on disk, plus the functions beneath it
 * that name files, word the result and do the work. The fixture builds real services over a
 * temporary folder and swaps in writers through one global hook, so each test decides what
 * gathering or PDF writing yields. A typical test sets the form, presses the button, lets the
 * event loop turn until the activity panel stops running, then reads the panel, the settings file
 * and the output folder. The writers run on a worker thread, so whatever they capture has to
 * outlive the job. Two tests without the page come first, and the last one calls the work function
 * directly.
 */
#include "ui/tools/songbook_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <memory>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "support/fake_shell.h"
#include "support/qt_print.h"
#include "support/tempdir.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/preview.h"
#include "ui/widgets/preview_fakes.h"

namespace {

using songbook_page::Made;
using songbook_page::SongbookPage;
using songbook_page::Writers;

// Forbidden characters are dropped, not replaced, so "<a href=x>Me</a>" loses its brackets and
// slash and becomes "a href=xMea". Trailing dots and spaces go too, and a title with nothing left
// falls back to "Songbook". Device names get an underscore even with an extension, as in
// "COM1.night", while "Console" merely starts with one and stays as it is.
TEST(SongbookNames, TitlesBecomeFileNamesWindowsAccepts) {
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("Karaoke Songbook"), QStringLiteral("Karaoke Songbook")},
        {QStringLiteral("Rock/Pop Night: Live"), QStringLiteral("RockPop Night Live")},
        {QStringLiteral("???"), QStringLiteral("Songbook")},
        {QStringLiteral("  "), QStringLiteral("Songbook")},
        {QStringLiteral("Live at Jo's..  "), QStringLiteral("Live at Jo's")},
        {QStringLiteral("Tab\there\x01"), QStringLiteral("Tabhere")},
        {QStringLiteral("con"), QStringLiteral("_con")},
        {QStringLiteral("COM1.night"), QStringLiteral("_COM1.night")},
        {QStringLiteral("Console"), QStringLiteral("Console")},
        {QStringLiteral("<a href=x>Me</a>"), QStringLiteral("a href=xMea")},
        {QString::fromUtf8("\u05e9\u05d9\u05e8\u05d9\u05dd \U0001F3A4"),
         QString::fromUtf8("\u05e9\u05d9\u05e8\u05d9\u05dd \U0001F3A4")},
    };
    for (const auto& [title, want] : cases)
        EXPECT_EQ(songbook_page::file_stem(title), want) << title.toStdString();
}

// The sentence names the PDF before the web page although the list of made files holds them the
// other way round. Thousands are grouped with commas in both counts, and a document that was not
// made leaves no trace in the text.
TEST(SongbookDetail, SaysWhatWasMade) {
    const QString web = QStringLiteral("/o/S.html");
    const QString pdf = QStringLiteral("/o/S.pdf");
    EXPECT_EQ(songbook_page::detail({12345, 1204, {web, pdf}, false}),
              QStringLiteral("12,345 songs, a 1,204-page PDF, a web page you can put on your site "
                             "or share."));
    EXPECT_EQ(songbook_page::detail({250, 0, {web}, false}),
              QStringLiteral("250 songs, a web page you can put on your site or share."));
    EXPECT_EQ(songbook_page::detail({1, 9, {pdf}, false}),
              QStringLiteral("1 songs, a 9-page PDF."));
}

// Each pair is artist, then title. The texts are picked to strain the writers: an ampersand, a
// title that is an HTML comment, an empty artist, and right-to-left text with a character beyond
// the 16-bit range.
songbook::Songs three_songs() {
    return {{QStringLiteral("ABBA"), QStringLiteral("Waterloo")},
            {QStringLiteral("Adele & Co"), QStringLiteral("<!-- Hello -->")},
            {QString(), QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd \U0001F600")}};
}

// The page on a recording shell in a temporary data folder, with the songs and, where a test
// says so, the PDF writer stood in for.
class SongbookPageTest : public ::testing::Test {
protected:
    // The data folder is redirected before Services is built, so settings are read and written
    // under the temporary folder and not in the user's own.
    void SetUp() override {
        config::override_data_dir(dir_.path());
        out_ = dir_.file(QStringLiteral("out/books"));
        services_ = std::make_unique<services::Services>();
        app_shell_ = std::make_unique<testsupport::RecordingShell>(*services_);
        preview::set_launcher(&launcher_);
        // Only the gathering is replaced here. The PDF and web writers left unset stay the real
        // ones, which is why the tests on this default setup produce actual files.
        Writers w;
        w.collect = [this](const QString&, const QHash<QString, QString>& overrides, bool kar) {
            // Runs on the worker thread. Tests read these two fields only after run() has seen the
            // job end.
            seen_overrides_ = overrides;
            seen_karaoke_ = kar;
            return songs_;
        };
        songbook_page::set_writers_for_tests(w);
    }
    // Order matters. Jobs are stopped and waited for first, because their writers point into this
    // fixture; the wait also lets the event loop deliver their endings. The page then goes before
    // the shell and services it was given by reference.
    void TearDown() override {
        worker::stop_all(services_->jobs(), 20000);
        EXPECT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 20000));
        page_.reset();
        app_shell_.reset();
        services_.reset();
        // The writers and the launcher are globals that refer to members of this fixture, so both
        // are reset before those members are destroyed, or the next test would reach freed memory.
        songbook_page::set_writers_for_tests({});
        preview::set_launcher(nullptr);
    }
    // The page is built on first use, so a test can change settings or writers beforehand. Once
    // this has been called, tests use page_ directly; before that it is null.
    SongbookPage& page() {
        if (!page_) {
            page_ = std::make_unique<SongbookPage>(*services_, *app_shell_);
            page_->resize(1180, 760);
            page_->show();
        }
        return *page_;
    }
    config::Json& settings() { return services_->settings().values(); }
    // The raw bytes on disk, as opposed to settings(), which is the tree in memory. Comparing two
    // readings shows whether anything was written in between.
    QByteArray saved() const { return dir_.read(QStringLiteral("settings.json")); }
    // Relies on the press starting the job before click() returns; a refused press ends the wait
    // at once. A failed ASSERT here leaves only this helper, so the calling test carries on with
    // its own checks.
    void run() {
        page().go()->click();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->activity_panel()->running(); }, 60000));
    }
    // Layout items that are not push buttons, such as stretches, yield null from the cast and are
    // skipped. The order is the one on screen.
    QStringList action_texts() const {
        QStringList out;
        QHBoxLayout* row = page_->activity_panel()->actions();
        for (int i = 0; i < row->count(); ++i)
            if (auto* b = qobject_cast<QPushButton*>(row->itemAt(i)->widget())) out << b->text();
        return out;
    }
    // A text that matches no button does nothing and reports nothing, so the caller has to check
    // the effect of the click.
    void click_action(const QString& text) {
        QHBoxLayout* row = page_->activity_panel()->actions();
        for (int i = 0; i < row->count(); ++i)
            if (auto* b = qobject_cast<QPushButton*>(row->itemAt(i)->widget()))
                if (b->text() == text) b->click();
    }

    // Declared first and therefore destroyed last, so the folder outlasts the services and the
    // page that work in it.
    testsupport::TempDir dir_;
    QString out_;
    testsupport::FakeLauncher launcher_;
    songbook::Songs songs_ = three_songs();
    QHash<QString, QString> seen_overrides_;
    bool seen_karaoke_ = false;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<testsupport::RecordingShell> app_shell_;
    std::unique_ptr<SongbookPage> page_;
};

TEST_F(SongbookPageTest, FirstOpenShowsTheDefaultsAndSavesNothing) {
    // Taken before the page exists, so a write made while building it would show up in the last
    // check.
    const QByteArray before = saved();
    page();
    EXPECT_EQ(page_->title()->text(), QStringLiteral("Karaoke Songbook"));
    EXPECT_EQ(page_->sub()->text(), QString());
    for (QCheckBox* b : {page_->kar(), page_->ba(), page_->bt(), page_->pdf(), page_->web()})
        EXPECT_TRUE(b->isChecked()) << b->objectName().toStdString();
    EXPECT_EQ(page_->folder()->text(), paths::tidy(songbook_page::default_folder()));
    EXPECT_TRUE(page_->folder()->text().endsWith(QStringLiteral("Velmora Songbook")));
    // The defaults are put into the settings in memory, but opening the page does not write them
    // to disk.
    EXPECT_TRUE(settings().contains("songbook"));
    EXPECT_EQ(saved(), before);
}

// The documents are checked before the lists: with all four boxes clear, the warning is about PDF
// and web page. The lists are asked for once a PDF is wanted, with or without the web page.
TEST_F(SongbookPageTest, NothingToMakeIsRefusedWithoutSaving) {
    struct Case {
        bool pdf, web, ba, bt;
        QString warning;  // "" when the run goes ahead
    };
    const QString tick_docs = QStringLiteral("\u26a0  Tick PDF, web page, or both.");
    const QString tick_lists = QStringLiteral("\u26a0  Tick songs by artist, by title, or both.");
    const std::vector<Case> cases = {
        {false, false, false, false, tick_docs},
        {false, false, true, true, tick_docs},
        {true, true, false, false, tick_lists},
        {true, false, false, false, tick_lists},
    };
    page();
    const QByteArray before = saved();
    for (const Case& c : cases) {
        page_->pdf()->setChecked(c.pdf);
        page_->web()->setChecked(c.web);
        page_->ba()->setChecked(c.ba);
        page_->bt()->setChecked(c.bt);
        page_->go()->click();
        EXPECT_EQ(page_->info()->text(), c.warning);
        EXPECT_FALSE(page_->activity_panel()->running());
        // No job at all, which a check of running() alone could not tell from one that had already
        // finished.
        EXPECT_EQ(page_->job(), nullptr);
    }
    EXPECT_EQ(saved(), before);
}

TEST_F(SongbookPageTest, MakesBothDocumentsUnderTheDefaultTitleAndRemembersTheForm) {
    config::Json player;
    // Set before the page is built. The same path and kind must later arrive in the overrides
    // handed to the gathering.
    player["kind_override"]["/lib/a.mp3"] = "karaoke";
    settings()["player"] = player;
    page();
    // Spaces alone count as an empty title: the files take the default name, while the saved form
    // keeps the empty string.
    page_->title()->setText(QStringLiteral("   "));
    page_->sub()->setText(QStringLiteral("  Tuesdays & <b>Fridays</b> "));
    page_->kar()->setChecked(false);
    page_->folder()->setText(QStringLiteral("  ") + out_ + QStringLiteral(" "));
    run();

    EXPECT_EQ(page_->activity_panel()->title()->text(), QStringLiteral("Songbook ready"));
    // The page count depends on the layout, so the pattern accepts any number here; pdfinfo
    // confirms the actual figure further down when it is installed.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^3 songs, a \\d+-page PDF, a web page you can put on "
                                          "your site or share\\.$"))
            .match(page_->activity_panel()->detail()->text())
            .hasMatch())
        << page_->activity_panel()->detail()->text().toStdString();
    const QString pdf = out_ + QStringLiteral("/Karaoke Songbook.pdf");
    const QString web = out_ + QStringLiteral("/Karaoke Songbook.html");
    EXPECT_TRUE(QFileInfo(pdf).isFile());
    EXPECT_TRUE(QFileInfo(web).isFile());
    // Hidden files are listed as well, so a temporary file left behind by either writer would fail
    // this.
    EXPECT_EQ(QDir(out_).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("Karaoke Songbook.html"),
                           QStringLiteral("Karaoke Songbook.pdf")}));
    EXPECT_TRUE(page_->go()->isEnabled());
    EXPECT_FALSE(seen_karaoke_);
    EXPECT_EQ(seen_overrides_.value(QStringLiteral("/lib/a.mp3")), QStringLiteral("karaoke"));
    EXPECT_EQ(action_texts(),
              QStringList({QStringLiteral("Open the web page"), QStringLiteral("Open the PDF"),
                           QStringLiteral("Open folder"), QStringLiteral("OK")}));
    click_action(QStringLiteral("Open the PDF"));
    EXPECT_EQ(launcher_.opened, QStringList({paths::tidy(pdf)}));

    // The form is saved whole, in order, with the title left empty as typed.
    const config::Json sb = config::Json::parse(saved().toStdString())["songbook"];
    // Compared as a sequence, so this also fails if the keys are saved in another order.
    std::vector<std::string> keys;
    for (auto it = sb.begin(); it != sb.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "subtitle", "link", "karaoke_only",
                                              "by_artist", "by_title", "pdf", "web", "folder"}));
    EXPECT_EQ(sb["title"], "");
    EXPECT_EQ(sb["subtitle"], "Tuesdays & <b>Fridays</b>");
    EXPECT_EQ(sb["folder"], out_.toStdString());
    EXPECT_EQ(sb["karaoke_only"], false);

    // Outside tools accept both documents; the page count is the one reported.
    if (!QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty()) {
        // The tool is optional: on a machine without it this block is skipped and the test can
        // still pass.
        QProcess qpdf;
        qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
        ASSERT_TRUE(qpdf.waitForFinished(30000));
        // qpdf also exits with a nonzero code for mere warnings, so zero means it had nothing to
        // say about the file.
        EXPECT_EQ(qpdf.exitCode(), 0) << qpdf.readAllStandardOutput().toStdString();
    }
    if (!QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty()) {
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        ASSERT_TRUE(info.waitForFinished(30000));
        const QString out = QString::fromUtf8(info.readAllStandardOutput());
        const qsizetype at = out.indexOf(QStringLiteral("Pages:"));
        ASSERT_GE(at, 0);
        // "Pages:" is six characters long, so the text after it up to the line end, trimmed, is
        // the number: "Pages:   4" gives "4".
        const QString pages = out.mid(at + 6).section(QLatin1Char('\n'), 0, 0).trimmed();
        EXPECT_TRUE(page_->activity_panel()->detail()->text().contains(
            QStringLiteral("a ") + pages + QStringLiteral("-page PDF")))
            << page_->activity_panel()->detail()->text().toStdString();
    }

    // Built again, the page shows the form as saved: the title stays empty.
    page_.reset();
    page();
    EXPECT_EQ(page_->title()->text(), QString());
    EXPECT_FALSE(page_->kar()->isChecked());
}

TEST_F(SongbookPageTest, AnEmptyIndexFailsWithTheReasonInEitherMode) {
    songbook_page::set_writers_for_tests({});  // the real gathering, over an empty index
    // The same page serves both passes, so the second also shows that a failed run leaves the form
    // usable.
    for (const bool kar : {true, false}) {
        page().kar()->setChecked(kar);
        page_->folder()->setText(out_);
        run();
        EXPECT_EQ(page_->activity_panel()->title()->text(),
                  QStringLiteral("Couldn't make the songbook"));
        // The hint about unticking appears only when the karaoke filter was on and could be the
        // reason nothing was found.
        const QString tail = kar ? QStringLiteral(
                                       "No songs found. Scan your library on Home first (or "
                                       "untick 'Karaoke songs only').")
                                 : QStringLiteral(
                                       "No songs found. Scan your library on Home "
                                       "first.");
        EXPECT_TRUE(page_->activity_panel()->detail()->text().endsWith(tail))
            << page_->activity_panel()->detail()->text().toStdString();
        EXPECT_TRUE(page_->go()->isEnabled());
        page_->activity_panel()->close_result();
    }
}

// A PDF writer that draws nothing until told to stop, honouring `should_stop` as the real one
// does: it leaves nothing and throws the stop.
struct StopWaiter {
    // Shared because the writer runs on the worker thread and keeps its own copy of the pointer,
    // so the flag stays valid whichever side finishes last. It is atomic because the test polls it
    // meanwhile.
    std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);
    // Keeps whatever the base sets and replaces the PDF writer alone.
    Writers writers(const Writers& base) const {
        Writers w = base;
        auto flag = entered;
        w.write_pdf = [flag](const QString&, const songbook::Songs&, const QString&, const QString&,
                             const QString&, bool, bool, const core::Progress& progress,
                             const core::ShouldStop& should_stop) -> int {
            flag->store(true);
            // Reports the same halfway point every 20 ms until the stop arrives, so the test can
            // catch the bar at a steady value and a stop is noticed quickly.
            while (!should_stop()) {
                progress(250, 500, QStringLiteral("By artist: ABBA"));
                QThread::msleep(20);
            }
            throw songbook::Stopped();
        };
        return w;
    }
};

TEST_F(SongbookPageTest, AStopLeavesTheEarlierDocumentsAndNothingNew) {
    QDir().mkpath(out_);
    const QString web = out_ + QStringLiteral("/Karaoke Songbook.html");
    QFile f(web);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Known bytes under the very name the run would use, so any overwriting shows.
    f.write("earlier page");
    f.close();
    Writers base;
    base.collect = [this](const QString&, const QHash<QString, QString>&, bool) { return songs_; };
    StopWaiter waiter;
    songbook_page::set_writers_for_tests(waiter.writers(base));
    page().folder()->setText(out_);
    page_->go()->click();
    // Waits until the writer has been entered, so the stop lands in the middle of the PDF and not
    // before the work began.
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiter.entered->load(); }, 20000));
    // The progress reached the bar as a percentage: 5 + half of 95.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return page_->activity_panel()->bar()->text() == QStringLiteral("52%"); }, 5000));
    page_->go()->click();  // a second press while it runs does nothing
    page_->activity_panel()->stop_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->activity_panel()->running(); }, 20000));
    EXPECT_EQ(page_->activity_panel()->title()->text(),
              QStringLiteral("Stopped. Nothing was saved"));
    EXPECT_EQ(dir_.read(QStringLiteral("out/books/Karaoke Songbook.html")),
              QByteArray("earlier page"));
    // Neither a PDF nor a hidden partial file may remain beside the earlier page.
    EXPECT_EQ(QDir(out_).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("Karaoke Songbook.html")}));
    EXPECT_TRUE(page_->go()->isEnabled());
}

// The outcome depends on the type of the exception, not on its words: only songbook::Stopped
// counts as a stop, and a runtime_error whose message contains "stopped" is shown as a failure.
TEST_F(SongbookPageTest, AFailureMentioningStoppedIsStillAFailure) {
    Writers w;
    w.collect = [this](const QString&, const QHash<QString, QString>&, bool) { return songs_; };
    w.write_pdf = [](const QString&, const songbook::Songs&, const QString&, const QString&,
                     const QString&, bool, bool, const core::Progress&,
                     const core::ShouldStop&) -> int {
        throw std::runtime_error("the drive stopped answering");
    };
    songbook_page::set_writers_for_tests(w);
    page().folder()->setText(out_);
    run();
    EXPECT_EQ(page_->activity_panel()->title()->text(),
              QStringLiteral("Couldn't make the songbook"));
    EXPECT_TRUE(page_->activity_panel()->detail()->text().contains(
        QStringLiteral("the drive stopped answering")));
    // The web page is missing too, since it is not put in place until the PDF has succeeded.
    EXPECT_EQ(QDir(out_).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The two list choices matter to the PDF only, so with the PDF off both may be clear and the run
// still goes ahead.
TEST_F(SongbookPageTest, AWebPageAloneNeedsNoListAndKeepsSongTextsOutOfItsMarkup) {
    page().pdf()->setChecked(false);
    page_->ba()->setChecked(false);
    page_->bt()->setChecked(false);
    page_->folder()->setText(out_);
    page_->title()->setText(QStringLiteral("Rock/Pop Night: Live"));
    run();
    EXPECT_EQ(page_->activity_panel()->title()->text(), QStringLiteral("Songbook ready"));
    EXPECT_EQ(page_->activity_panel()->detail()->text(),
              QStringLiteral("3 songs, a web page you can put on your site or share."));
    EXPECT_EQ(QDir(out_).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("RockPop Night Live.html")}));
    // The song texts are data in the page, never markup.
    const QByteArray html = dir_.read(QStringLiteral("out/books/RockPop Night Live.html"));
    // Written raw, this title would start an HTML comment in the page, so it must appear in some
    // encoded form.
    EXPECT_FALSE(html.contains("<!-- Hello -->"));
}

TEST_F(SongbookPageTest, AnUnwritableFolderOrSettingsFileIsToldOnThePage) {
    // A plain file in the middle of the path makes creating the folder fail whatever rights the
    // tests run with, which a read-only folder would not do for an administrator.
    dir_.write(QStringLiteral("blocker"), "a file where a folder should be");
    page().folder()->setText(dir_.file(QStringLiteral("blocker/books")));
    run();
    EXPECT_EQ(page_->activity_panel()->title()->text(),
              QStringLiteral("Couldn't make the songbook"));
    EXPECT_TRUE(page_->go()->isEnabled());
    page_->activity_panel()->close_result();

    // A settings file that cannot be replaced (a full drive): the press says so, starts nothing.
    fsops::inject(fsops::Op::Write, QStringLiteral("settings.json"), ENOSPC);
    // The form is saved during the press itself, so the fault can be cleared straight afterwards.
    // A failed save must stop the run before a job starts.
    page_->go()->click();
    fsops::clear_faults();
    EXPECT_TRUE(page_->info()->text().startsWith(QStringLiteral("\u26a0  Couldn't save")));
    EXPECT_FALSE(page_->activity_panel()->running());
    EXPECT_TRUE(page_->go()->isEnabled());
}

// Calls work() on the test's own thread with no page or services, and with an empty stop check.
TEST(SongbookWork, ProgressRunsFromGatheringToThePdfRows) {
    testsupport::TempDir dir;
    songbook_page::Order order;
    order.st = config::Json::object();
    order.st["title"] = "Book";
    // Neither level of this folder exists yet; the web page found at the end shows that the work
    // creates both.
    order.folder = dir.file(QStringLiteral("a/b"));
    order.pdf_path = order.folder + QStringLiteral("/Book.pdf");
    order.web_path = order.folder + QStringLiteral("/Book.html");
    Writers w = songbook_page::real_writers();
    w.collect = [](const QString&, const QHash<QString, QString>&, bool) { return three_songs(); };
    // Starts as true so that the later check for false passes only if the PDF writer was really
    // called.
    bool web_there_during_pdf = true;
    w.write_pdf = [&](const QString&, const songbook::Songs&, const QString&, const QString&,
                      const QString&, bool, bool, const core::Progress& progress,
                      const core::ShouldStop&) {
        web_there_during_pdf = QFileInfo::exists(order.web_path);
        progress(500, 1000, QStringLiteral("By title: x"));
        progress(1000, 1000, QStringLiteral("By title: y"));
        // An arbitrary count that must come back unchanged as the number of pages.
        return 7;
    };
    std::vector<int> ns;
    const Made m =
        songbook_page::work(order, w, [&ns](int n, int, const QString&) { ns.push_back(n); }, {});
    // 0 and 2 are reported before the PDF writer speaks. Its own rows fill the range from 5 to
    // 100: 500 of 1000 gives 5 + 47.5, cut to 52, and 1000 of 1000 gives 100.
    EXPECT_EQ(ns, (std::vector<int>{0, 2, 52, 100}));
    EXPECT_FALSE(web_there_during_pdf);  // the web page waits for the PDF
    EXPECT_EQ(m.songs, 3);
    EXPECT_EQ(m.pages, 7);
    // The web page is listed first although it is put in place last, matching the order of the
    // buttons on the result panel.
    EXPECT_EQ(m.made, QStringList({order.web_path, order.pdf_path}));
    EXPECT_TRUE(QFileInfo::exists(order.web_path));
}

}  // namespace
