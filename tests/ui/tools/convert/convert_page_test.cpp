#include "ui/tools/convert/convert_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <cerrno>
#include <memory>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/library/db.h"
#include "core/moves/journal.h"
#include "core/songs/convert.h"
#include "core/songs/fake_ffmpeg.h"
#include "core/songs/loudness.h"
#include "support/contrast.h"
#include "support/fake_shell.h"
#include "support/layout_faults.h"
#include "support/panel_actions.h"
#include "support/scoped_env.h"
#include "support/test_library.h"
#include "ui/look/style.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/tools/level_page.h"
#include "ui/tools/player_link.h"
#include "ui/widgets/dialogs.h"

namespace {

using testsupport::action;
using testsupport::action_texts;

using convert_page::ConvertPage;
using convert_page::Result;

// Naming the path style outright lets the Windows rules be tested on any platform.
constexpr auto W = paths::Style::Windows;

// Claims to hold whatever file the test puts in media and counts how often it is told to let go.
struct FakePlayer : player_link::Player {
    QString media;
    int stopped = 0;
    void apply_level() override {}
    QString media_path() const override { return media; }
    void stop() override { ++stopped; }
};

// Answers the file chooser with what a test says and remembers how it was asked.
struct Picker : dialogs::Dialogs {
    QStringList picked;
    QStringList asked;
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QStringList open_files(QWidget*, const QString& title, const QString& start,
                           const QString& filter) override {
        // Three entries per call, in the order title, start folder, filter.
        asked << title << start << filter;
        return picked;
    }
    // Answers no to every question, so nothing that needs a yes can happen by accident.
    bool ask(QWidget*, const QString&, const QString&) override { return false; }
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    void inform(QWidget*, const QString&, const QString&, bool) override {}
};

// The saved list has to survive a round trip with accents, an emoji, backslashes and quotes in its
// paths.
TEST(ConvertSession, OneAsciiLineThatReadsBackAndBadFilesReadAsNothing) {
    convert_page::Session s;
    s.files = {QStringLiteral("D:\\K\\Caf\u00e9 \U0001F3A4.avi"), QStringLiteral("/k/\"q\".mp4")};
    s.fmt = QStringLiteral("mp3");
    s.quality = QStringLiteral("best");
    s.retire = false;
    const QByteArray text = convert_page::session_text(s);
    EXPECT_EQ(text,
              QByteArray(R"({"files": ["D:\\K\\Caf\u00e9 \ud83c\udfa4.avi", "/k/\"q\".mp4"], )"
                         R"("fmt": "mp3", "quality": "best", "retire": false, "stash": null})"));
    const auto back = convert_page::parse_session(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->files, s.files);
    EXPECT_EQ(back->fmt, s.fmt);
    EXPECT_EQ(back->quality, s.quality);
    EXPECT_FALSE(back->retire);
    EXPECT_FALSE(back->stash);

    // Empty text, text cut off in the middle, valid JSON that is no object, and bytes that aren't
    // UTF-8 all give no session at all, not an empty one.
    for (const char* bad : {"", "{\"files\": [\"a\"", "[1, 2]", "\"text\"", "\xff\xfe{}", "null"})
        EXPECT_FALSE(convert_page::parse_session(bad)) << bad;
    // Ill-shaped members read as missing; entries that are not text are skipped.
    const auto odd = convert_page::parse_session(
        R"({"files": "a.avi", "fmt": 3, "stash": ["b.avi", 4, null, "c.avi"], "retire": 0})");
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->files.isEmpty());
    EXPECT_FALSE(odd->fmt);
    // The 4 and the null between the two names are dropped without losing the rest of the list.
    EXPECT_EQ(odd->stash, QStringList({"b.avi", "c.avi"}));
    EXPECT_FALSE(odd->retire);
    // A missing retire means true, but one that is present goes by whether its value is empty:
    // null, "", [] and {} are false, while any other text is true, even "no".
    const std::pair<const char*, bool> retire[] = {
        {"{}", true},
        {R"({"retire": null})", false},
        {R"({"retire": ""})", false},
        {R"({"retire": []})", false},
        {R"({"retire": {}})", false},
        {R"({"retire": "no"})", true},
        {R"({"retire": 2})", true},
        {R"({"retire": true})", true},
    };
    for (const auto& [json, want] : retire)
        EXPECT_EQ(convert_page::parse_session(json)->retire, want) << json;
}

// Outside readers take the list file as it is: jq reads it, and Python writes the very same
// bytes for what it reads.
TEST(ConvertSession, OutsideReadersAgreeWithTheBytes) {
    const QString py = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString jq = QStandardPaths::findExecutable(QStringLiteral("jq"));
    if (py.isEmpty() || jq.isEmpty()) GTEST_SKIP() << "python3 or jq is not installed";
    // The tab and U+007F are here because both are ASCII and yet need an escape to match what
    // Python writes.
    convert_page::Session s;
    s.files = {QStringLiteral("D:\\K\\Caf\u00e9 \U0001F3A4\t.avi"),
               QStringLiteral("/k/x\u007f.mp4")};
    s.fmt = QStringLiteral("flac");
    s.quality = QStringLiteral("good");
    s.stash = QStringList{QStringLiteral("/k/\u00f1.wmv")};
    const QByteArray text = convert_page::session_text(s);
    // The cast matters: where char is signed, a byte from 0x80 up would be negative and pass the
    // comparison.
    for (const char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    QProcess p;
    // Loading and dumping keeps the order of the keys and uses Python's default spacing, so equal
    // bytes prove the order, the spaces and the escapes all at once.
    p.start(py, {"-c", "import json,sys; sys.stdout.write(json.dumps(json.load(sys.stdin)))"});
    p.write(text);
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.readAllStandardOutput(), text);
    QProcess q;
    // With -r jq prints the bare string without quotes, followed by a line break that trimmed()
    // removes.
    q.start(jq, {"-r", ".stash[0]"});
    q.write(text);
    q.closeWriteChannel();
    ASSERT_TRUE(q.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(q.readAllStandardOutput()).trimmed(),
              QStringLiteral("/k/\u00f1.wmv"));
}

// The folder comes back exactly as the list spells it, trailing backslash included, because it has
// to match the library's own spelling.
TEST(ConvertRoots, TheFirstLibraryFolderHoldingTheFileWhateverItsSpelling) {
    const QStringList folders = {QStringLiteral("D:\\Karaoke\\"), QStringLiteral("D:\\K"),
                                 QStringLiteral("D:\\K\\Sub"), QStringLiteral("E:\\")};
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"D:\\Karaoke\\A\\Song.avi", QStringLiteral("D:\\Karaoke\\")},
        {"d:/karaoke/a/song.avi", QStringLiteral("D:\\Karaoke\\")},
        {"D:\\Karaoke2\\Song.avi", std::nullopt},
        {"D:\\K\\Sub\\Song.avi", QStringLiteral("D:\\K")},
        {"E:\\Song.avi", std::nullopt},
        {"D:\\Karaoke", std::nullopt},
    };
    for (const auto& [p, want] : cases)
        EXPECT_EQ(convert_page::root_of(QString::fromUtf8(p), folders, W), want) << p;
    // In Posix style case counts, so /K doesn't hold /k/a.avi.
    EXPECT_EQ(convert_page::root_of(QStringLiteral("/k/a.avi"), {QStringLiteral("/K")},
                                    paths::Style::Posix),
              std::nullopt);
    EXPECT_EQ(convert_page::root_of(QStringLiteral("/k/a.avi"), {QStringLiteral("/k/")},
                                    paths::Style::Posix),
              QStringLiteral("/k/"));
}

TEST(ConvertText, TheBarAndTheResultSayWhatHappened) {
    // Progress is counted in thousandths of a file: 2500 means two files done and half of the
    // third, so file 3, and 2500 of 4000 is 62.5%, shown as 62%.
    EXPECT_EQ(convert_page::bar_label(2500, 4000),
              QStringLiteral("File 3 of 4   \u00b7   62% overall"));
    // At the very end 4000 / 1000 + 1 would give file 5, so the number is held at the total.
    EXPECT_EQ(convert_page::bar_label(4000, 4000),
              QStringLiteral("File 4 of 4   \u00b7   100% overall"));
    EXPECT_EQ(convert_page::bar_label(1000000, 1234000),
              QStringLiteral("File 1001 of 1234   \u00b7   81% overall"));

    // Three files, two converted and moved, one failed. A failure alone makes the whole result not
    // ok, and the undo hint appears because files were moved under a batch.
    Result r;
    r.total = 3;
    r.done = 2;
    r.moved = 2;
    r.batch = QStringLiteral("b");
    r.failed = {{QStringLiteral("B.avi"), QStringLiteral("R")}};
    convert_page::Told t = convert_page::told(r);
    EXPECT_EQ(t.head, QStringLiteral("Done: converted 2 files"));
    EXPECT_EQ(t.detail, QStringLiteral("1 couldn't be converted (e.g. B.avi: R). The old files are "
                                       "in Quarantine, so you can undo this from History."));
    EXPECT_FALSE(t.ok);

    r = {};
    r.total = 1234;
    r.done = 1000;
    // A stop the user asked for is no failure, so ok stays true. Nothing was moved here, so the
    // text speaks of the new files and not of Quarantine.
    r.stopped = true;
    t = convert_page::told(r);
    EXPECT_EQ(t.head, QStringLiteral("Stopped. Converted 1,000 of 1,234"));
    EXPECT_EQ(t.detail, QStringLiteral("The new files are beside the old ones."));
    EXPECT_TRUE(t.ok);

    r = {};
    r.total = 4;
    r.stopped = true;
    t = convert_page::told(r);
    // With nothing converted there are no new files to point to, so the detail is empty.
    EXPECT_EQ(t.head, QStringLiteral("Stopped. Converted 0 of 4"));
    EXPECT_EQ(t.detail, QString());

    r = {};
    r.total = 2;
    r.done = 2;
    r.batch = QStringLiteral("b");
    // Only the first kept file is quoted as the example, so the blank second one merely adds to
    // the count. A batch is set but moved is 0, so undo isn't offered.
    r.kept = {{QStringLiteral("Song.avi"), QStringLiteral("the new file has no video")}, {}};
    t = convert_page::told(r);
    EXPECT_EQ(t.detail, QStringLiteral("2 old files stay where they were (e.g. Song.avi: the new "
                                       "file has no video). The new files are beside the old "
                                       "ones."));
}

// The page with a fake shell over a temporary data folder with a library folder "Karaoke",
// converting with a stand-in FFmpeg found beside the program.
class ConvertPageTest : public ::testing::Test {
protected:
    // Only the surroundings are prepared here. The page itself waits for open(), so that a test
    // can still write a saved list or add files that the page should find on start.
    void SetUp() override {
        config::override_data_dir(lib_.dir().path());
        config::override_app_dir(ff_.dir().path());
        root_ = lib_.dir().file(QStringLiteral("Karaoke"));
        QDir().mkpath(root_);
        lib_.dir().write(QStringLiteral("settings.json"),
                         QStringLiteral(R"({"library_folders": ["%1"]})").arg(root_).toUtf8());
        ff_.set("mode", "ok");
        ff_.set("duration", "00:00:02.00");
        ff_.set("streams.avi", "  Stream #0:0: Video: mpeg4\n  Stream #0:1: Audio: mp3\n");
        ff_.set("streams.mp4", "  Stream #0:0: Video: h264\n  Stream #0:1: Audio: aac\n");
        ff_.set("streams.mp3", "  Stream #0:0: Audio: mp3\n");
    }
    // Tests that never call open() have no services. Otherwise jobs end first, then the page goes
    // before the shell and the services, both of which it was given by reference.
    void TearDown() override {
        if (services_) {
            worker::stop_all(services_->jobs(), 20000);
            EXPECT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 20000));
        }
        delete page_;
        shell_.reset();
        config::override_app_dir({});
        // Injected faults aren't tied to the fixture, so one left behind would hit the next test.
        fsops::clear_faults();
    }
    // Building the page reads the saved list, so whatever that list names must be on disk by now.
    // The page is shown at a fixed size because some tests compare what it paints.
    void open() {
        services_ = std::make_unique<services::Services>();
        shell_ = std::make_unique<testsupport::RecordingShell>(*services_);
        page_ = new ConvertPage(*services_, *shell_);
        page_->set_player_for_tests(&player_);
        page_->resize(1180, 760);
        page_->show();
    }
    // A batch, a library search and the panel's own job, such as an undo, are separate kinds of
    // work, and all three must be over before results are read.
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return !page_->running() && !page_->finding() &&
                       !page_->activity_panel()->running();
            },
            20000));
    }
    QString put(const QString& rel, bool index = true, const QString& status = "ok") {
        const QString path = lib_.dir().write(QStringLiteral("Karaoke/") + rel, "video");
        if (index) {
            testsupport::FileRow row;
            row.path = path;
            row.root = root_;
            row.status = status;
            lib_.add_file(row);
        }
        return path;
    }
    // The rows as the user sees them, icon included. The page's listed() gives the paths behind
    // them.
    QStringList names() const {
        QStringList out;
        for (int i = 0; i < page_->files()->count(); ++i) out << page_->files()->item(i)->text();
        return out;
    }
    // First column of the first row, or -1 if there is none, so a count of 0 can be told from a
    // query that found no row.
    std::int64_t scalar(const QString& sql, const QString& arg = {}) {
        db::Statement st = lib_.con().prepare(sql);
        if (!arg.isNull()) st.bind(1, arg);
        return st.step() ? st.int64(0) : -1;
    }
    QByteArray session() const { return lib_.dir().read(QStringLiteral("convert_session.json")); }
    QString title() const { return page_->activity_panel()->title()->text(); }
    QString detail() const { return page_->activity_panel()->detail()->text(); }

    testsupport::FakeFfmpeg ff_;
    testsupport::TestLibrary lib_;
    QString root_;
    FakePlayer player_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<testsupport::RecordingShell> shell_;
    // Created by open() and deleted by TearDown. A test that deletes it earlier must set it to
    // null.
    ConvertPage* page_ = nullptr;
};

TEST_F(ConvertPageTest, AFreshPageIsEmptyWithItsDefaultsAndWritesNothing) {
    open();
    EXPECT_EQ(page_->files()->count(), 0);
    EXPECT_EQ(page_->fmt()->currentText(), QStringLiteral("MP4 video (plays everywhere)"));
    EXPECT_EQ(page_->fmt()->itemData(2).toString(), QStringLiteral("flac"));
    EXPECT_EQ(page_->quality()->currentText(), QStringLiteral("Good (faster)"));
    EXPECT_TRUE(page_->retire()->isChecked());
    EXPECT_EQ(page_->go()->text(), QStringLiteral("Convert"));
    EXPECT_FALSE(page_->go()->isEnabled());
    EXPECT_EQ(page_->count_label()->text(), QString());
    // Opening the page must not create the list file. It appears with the first change.
    EXPECT_FALSE(QFileInfo::exists(convert_page::SESSION()));
    // The hint shows on the empty list and goes with the first file.
    QImage empty(page_->files()->viewport()->size(), QImage::Format_RGB32);
    page_->files()->viewport()->render(&empty);
    page_->add_paths({put(QStringLiteral("A.avi"), false)});
    QImage one(page_->files()->viewport()->size(), QImage::Format_RGB32);
    page_->files()->viewport()->render(&one);
    const QRect middle(0, one.height() / 2 - 10, one.width(), 20);
    EXPECT_NE(empty.copy(middle), one.copy(middle));
    // From now on every change of a choice saves the list.
    page_->quality()->setCurrentIndex(1);
    EXPECT_TRUE(session().contains(R"("quality": "best")")) << session().toStdString();
    page_->retire()->setChecked(false);
    EXPECT_TRUE(session().contains(R"("retire": false)"));
}

// In every look both tool pages fit a 1180 x 760 window with no text cut, and the empty list's
// hint stands out from the list.
TEST_F(ConvertPageTest, BothPagesFitAndTheHintReadsInEveryLook) {
    open();
    // Shares the services and the shell with the convert page, so it has to be deleted before
    // TearDown takes those away.
    auto* level = new level_page::LevelPage(*services_, *shell_);
    level->resize(1180, 760);
    level->show();
    std::vector<style::Theme> looks = style::THEMES();
    looks.insert(looks.end(), style::SKINS().begin(), style::SKINS().end());
    // Guards against an empty or shortened list of looks, with which the loop would prove little.
    ASSERT_GE(looks.size(), 20u);
    for (const style::Theme& look : looks) {
        SCOPED_TRACE(look.name.toStdString());
        app::apply_saved_theme(look.name);
        // A change of look can set the level page refreshing. Its layout is only worth measuring
        // once that is over and the pending events have been handled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !level->refreshing(); }, 20000));
        QCoreApplication::processEvents();
        for (QWidget* page : {static_cast<QWidget*>(page_), static_cast<QWidget*>(level)}) {
            EXPECT_LE(page->minimumSizeHint().width(), 1180);
            EXPECT_LE(page->minimumSizeHint().height(), 760);
            EXPECT_EQ(testsupport::layout_faults(page).join(QLatin1Char('|')).toStdString(), "");
        }
        // The list is emptied straight through its widget to bring the hint back. The same A.avi
        // can then be added again in each round, since it is no longer listed.
        page_->files()->clear();
        const QImage with = page_->files()->viewport()->grab().toImage();
        page_->add_paths({put(QStringLiteral("A.avi"), false)});
        const QImage without = page_->files()->viewport()->grab().toImage();
        const QRect middle(0, with.height() / 2 - 20, with.width(), 40);
        EXPECT_GE(testsupport::text_contrast(with, without, middle), 4.5);
    }
    // The look belongs to the whole application, so it is put back for the tests that follow.
    app::apply_saved_theme(style::DEFAULT_THEME);
    delete level;
}

TEST_F(ConvertPageTest, TheListTakesExistingMediaOnceInOneSpelling) {
    open();
    const QString a = put(QStringLiteral("A.avi"), false);
    const QString caps = put(QStringLiteral("Old.AVI"), false);
    const QString wav = put(QStringLiteral("Song.wav"), false);
    put(QStringLiteral("Song.cdg"), false);
    QDir().mkpath(root_ + QStringLiteral("/Folder.avi"));
    // There is no folder "sub", so the path has to be tidied as text. Tidied, it is A.avi again
    // and counts as a repeat.
    const QString messy = root_ + QStringLiteral("//sub/../A.avi");
    // Nine paths go in and three are taken. The empty one, the lyrics file, the folder with a
    // video's name, the missing file and the two repeats of A.avi are passed over without a
    // message.
    EXPECT_EQ(page_->add_paths({a, QString(), messy, caps, wav, root_ + "/Song.cdg",
                                root_ + "/Folder.avi", root_ + "/gone.avi", a}),
              3);
    // The icon follows the kind of file: a film clapper for video, a note for sound. The extension
    // is read without regard to case, so Old.AVI is a video.
    EXPECT_EQ(names(), QStringList({QStringLiteral("\U0001F3AC  A.avi"),
                                    QStringLiteral("\U0001F3AC  Old.AVI"),
                                    QStringLiteral("\u266A  Song.wav")}));
    EXPECT_EQ(page_->listed(), QStringList({a, caps, wav}));
    EXPECT_EQ(page_->files()->item(0)->toolTip(), a + QStringLiteral("\nDouble-click to play"));
    EXPECT_EQ(page_->count_label()->text(), QStringLiteral("3 files"));
    EXPECT_EQ(page_->go()->text(), QStringLiteral("Convert 3 files"));
    EXPECT_TRUE(page_->go()->isEnabled());
    // The return value is the number really added, so it is 0 for a file already listed and for an
    // empty call.
    EXPECT_EQ(page_->add_paths({a}), 0);
    EXPECT_EQ(page_->add_paths({}), 0);

    // Remove takes the picked rows and recounts once; Clear always recounts.
    page_->files()->item(0)->setSelected(true);
    page_->files()->item(2)->setSelected(true);
    for (QPushButton* b : page_->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Remove")) b->click();
    }
    EXPECT_EQ(page_->listed(), QStringList({caps}));
    EXPECT_EQ(page_->go()->text(), QStringLiteral("Convert 1 file"));
    for (QPushButton* b : page_->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Clear")) b->click();
    }
    EXPECT_EQ(page_->files()->count(), 0);
    // An emptied list is saved as empty; otherwise the old files would come back at the next
    // start.
    EXPECT_TRUE(session().startsWith(R"({"files": [], )"));
}

TEST_F(ConvertPageTest, TheFileChooserOffersVideosAndItsPicksAreAdded) {
    Picker picker;
    // Installed before the page is opened and removed right after the click, because picker lives
    // on this test's stack and TearDown runs after it is gone.
    dialogs::install(&picker);
    open();
    const QString a = put(QStringLiteral("A.avi"), false);
    const QString wav = put(QStringLiteral("B.wav"), false);
    // The text file is refused like any other path that isn't media, and the remaining picks keep
    // the chooser's order, not the alphabet's.
    picker.picked = {wav, root_ + QStringLiteral("/notes.txt"), a};
    for (QPushButton* b : page_->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Add files\u2026")) b->click();
    }
    dialogs::install(nullptr);
    EXPECT_EQ(
        picker.asked,
        QStringList({QStringLiteral("Pick videos to convert"), QString(),
                     QStringLiteral("Videos (*.3gp *.avi *.divx *.flv *.m4v *.mkv *.mov "
                                    "*.mp4 *.mpeg *.mpg *.vob *.webm *.wmv);;All files (*)")}));
    EXPECT_EQ(page_->listed(), QStringList({wav, a}));
}

TEST_F(ConvertPageTest, DropsTakeLocalFilesOnlyAndPlainTextIsRefused) {
    open();
    const QString a = put(QStringLiteral("A.avi"), false);
    const QString b = put(QStringLiteral("B.mkv"), false);
    // Plays a drag as Qt would deliver it: the drop is sent only if the list accepted the drag on
    // entry. The events go to the viewport because that is the part of an item view that receives
    // them.
    const auto drop = [this](QMimeData* mime) {
        const QPoint at = page_->files()->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page_->files()->viewport(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page_->files()->viewport(), &dropped);
        return true;
    };
    QMimeData urls;
    // The web address sits between two local files, so it must be skipped without ending the drop.
    urls.setUrls({QUrl::fromLocalFile(b), QUrl(QStringLiteral("http://example.com/c.avi")),
                  QUrl::fromLocalFile(a)});
    EXPECT_TRUE(drop(&urls));
    EXPECT_EQ(page_->listed(), QStringList({b, a}));
    QMimeData text;
    // The text is the path of a file that exists, and it is refused all the same because it isn't
    // a file drop.
    text.setText(a);
    EXPECT_FALSE(drop(&text));
    EXPECT_EQ(page_->files()->count(), 2);
}

TEST_F(ConvertPageTest, ASavedListComesBackWithoutWhatIsGoneAndOffersToCarryOn) {
    const QString a = put(QStringLiteral("A.avi"), false);
    const QString b = put(QStringLiteral("B.wmv"), false);
    const QString c = put(QStringLiteral("C.mpg"), false);
    // Each part tests one rule: a file that is gone, a quality that doesn't exist, and a stash
    // left over from an interrupted batch, one of whose files is also in the main list.
    const QByteArray saved = "{\"files\": [\"" + a.toUtf8() + "\", \"" +
                             (root_ + "/gone.avi").toUtf8() + "\", \"" + b.toUtf8() +
                             "\"], \"fmt\": \"flac\", \"quality\": \"nope\", \"retire\": false, "
                             "\"stash\": [\"" +
                             c.toUtf8() + "\", \"" + a.toUtf8() + "\"]}";
    lib_.dir().write(QStringLiteral("convert_session.json"), saved);
    open();
    // The stash is joined on after the list and a.avi isn't taken twice, which gives A, B, C.
    EXPECT_EQ(page_->listed(), QStringList({a, b, c}));
    EXPECT_EQ(page_->fmt()->currentData().toString(), QStringLiteral("flac"));
    // The unknown "nope" falls back to the default quality, while the valid format beside it is
    // kept.
    EXPECT_EQ(page_->quality()->currentData().toString(), QStringLiteral("good"));
    EXPECT_FALSE(page_->retire()->isChecked());
    EXPECT_FALSE(page_->stash());
    EXPECT_EQ(title(), QStringLiteral("Picked up your list: 3 files still to convert"));
    EXPECT_EQ(action_texts(page_->activity_panel()),
              QStringList({QStringLiteral("Convert now"), QStringLiteral("OK")}));
    EXPECT_EQ(session(), saved);  // restoring writes nothing
}

TEST_F(ConvertPageTest, ABrokenListFileOpensAnEmptyPage) {
    for (const QByteArray& bad : {QByteArray("{\"files\": [\"/x.avi\""), QByteArray("[1]"),
                                  QByteArray("{\"files\": {\"a\": 1}, \"stash\": 7}")}) {
        lib_.dir().write(QStringLiteral("convert_session.json"), bad);
        // Opened once for each bad file, so the loop takes everything down itself in the order
        // TearDown uses. With services_ empty, TearDown then has no jobs to wait for.
        open();
        EXPECT_EQ(page_->files()->count(), 0);
        // An empty list has nothing to carry on with, so no offer appears, and the bad file is
        // left as it was.
        EXPECT_FALSE(page_->activity_panel()->isVisibleTo(page_));
        EXPECT_EQ(session(), bad);
        delete page_;
        page_ = nullptr;
        shell_.reset();
        worker::stop_all(services_->jobs(), 20000);
        services_.reset();
    }
}

TEST_F(ConvertPageTest, FindingOldVideosAddsTheLibrarysOkAndWarnOnes) {
    // Rows must be in the index here, because the search asks the library and not the disk.
    const QString avi = put(QStringLiteral("B.avi"));
    const QString wmv = put(QStringLiteral("A.WMV"), true, QStringLiteral("warn"));
    put(QStringLiteral("C.mpg"), true, QStringLiteral("broken"));
    put(QStringLiteral("D.mp4"));
    open();
    page_->find_old();
    page_->find_old();  // folds into one more look
    settle();
    // The broken C.mpg and the MP4, which is no old format, are left out. The found files come in
    // name order, A before B, whatever order they were indexed in.
    EXPECT_EQ(page_->listed(), QStringList({wmv, avi}));
    // The label tells of the last search. The first one added both files, so the repeat asked for
    // by the second call finds nothing new.
    EXPECT_EQ(page_->count_label()->text(),
              QStringLiteral("2 files  \u00b7  no old-format videos in your library"));
    // With the list empty again the same two files count as found.
    page_->files()->clear();
    page_->find_old();
    settle();
    EXPECT_EQ(page_->count_label()->text(),
              QStringLiteral("2 files  \u00b7  found 2 old-format videos"));
}

TEST_F(ConvertPageTest, ABatchConvertsIndexesRetiresAndUndoPutsTheOldFilesBack) {
    const QString a = put(QStringLiteral("Pop/A.avi"));
    const QString bad = put(QStringLiteral("refuse B.avi"));
    const QString c = put(QStringLiteral("C.avi"));
    // Lies beside the library folder, not in it. It is converted, but the library's index and
    // Quarantine have no say over it.
    const QString outside = lib_.dir().write(QStringLiteral("Elsewhere/D.avi"), "video");
    open();
    page_->add_paths({a, bad, c, outside});
    page_->go()->click();
    EXPECT_EQ(title(), QStringLiteral("Converting 4 files to MP4"));
    EXPECT_FALSE(page_->go()->isEnabled());
    settle();
    EXPECT_EQ(title(), QStringLiteral("Done: converted 3 files"));
    EXPECT_EQ(detail(), QStringLiteral("1 couldn't be converted (e.g. refuse B.avi: Invalid data "
                                       "found when processing input). The old files are in "
                                       "Quarantine, so you can undo this from History."));
    // One failure is enough for the bad state, although three files were converted.
    EXPECT_EQ(page_->activity_panel()->property("state").toString(), QStringLiteral("bad"));
    EXPECT_EQ(
        action_texts(page_->activity_panel()),
        QStringList({"Play the first one", "Open folder", "Undo (put the old files back)", "OK"}));
    // Only the file that failed stays listed, ready for another try.
    EXPECT_EQ(page_->listed(), QStringList({bad}));

    // Quarantine stands next to the library folder and repeats its subfolders, which is how
    // Pop/A.avi keeps its place.
    const QString q = lib_.dir().file(QStringLiteral("Karaoke - Quarantine/"));
    EXPECT_TRUE(QFileInfo::exists(q + QStringLiteral("Pop/A.avi")));
    EXPECT_TRUE(QFileInfo::exists(q + QStringLiteral("C.avi")));
    EXPECT_TRUE(QFileInfo::exists(bad));
    EXPECT_TRUE(QFileInfo::exists(outside));  // outside the library: neither indexed nor moved
    EXPECT_TRUE(QFileInfo::exists(lib_.dir().file(QStringLiteral("Elsewhere/D.mp4"))));
    const QString new_a = root_ + QStringLiteral("/Pop/A.mp4");
    // The index must follow the disk: the copy gets a row and the retired source loses its own.
    EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE path=?", new_a), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE path=?", a), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE path LIKE '%Elsewhere%'"), 0);
    const std::vector<journal::Batch> batches = journal::history(lib_.con());
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].kind, QStringLiteral("quarantine"));
    EXPECT_EQ(batches[0].label, QStringLiteral("Old files replaced by converted copies"));
    const auto moves = journal::moves_of(lib_.con(), batches[0].batch);
    // Only A and C were moved. The failed file has no copy to replace it, and D lies outside the
    // library.
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].note, QStringLiteral("Replaced by A.mp4"));

    action(page_->activity_panel(), QStringLiteral("Undo (put the old files back)"))->click();
    // The undo runs in the background and the title is the sign that it has finished, so the disk
    // is looked at only after that.
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return title().startsWith(QStringLiteral("Put back")); }, 20000));
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(c));
    EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE path=?", a), 1);
}

TEST_F(ConvertPageTest, ASourceStaysWhenItsCopyLacksAStreamOrItIsHalfAPair) {
    // A FLAC can't hold a picture, so retiring the clip would lose its video. The MP3 loses
    // nothing but belongs to the lyrics file beside it, which is recognised although its extension
    // is in capitals.
    const QString clip = put(QStringLiteral("Clip.avi"));
    const QString song = put(QStringLiteral("Song.mp3"));
    put(QStringLiteral("Song.CDG"));
    ff_.set("streams.mp3", "  Stream #0:0: Audio: mp3\n");
    ff_.set("streams.flac", "  Stream #0:0: Audio: flac\n");
    open();
    page_->fmt()->setCurrentIndex(2);  // FLAC
    page_->add_paths({clip, song});
    page_->start();
    settle();
    EXPECT_EQ(title(), QStringLiteral("Done: converted 2 files"));
    // Two files stayed for two different reasons, and only the first is quoted as the example.
    EXPECT_EQ(detail(), QStringLiteral("2 old files stay where they were (e.g. Clip.avi: the new "
                                       "file has no video). The new files are beside the old "
                                       "ones."));
    // Keeping an old file is caution and not failure, so the state is ok. Nothing was moved, so
    // there is nothing to undo either.
    EXPECT_TRUE(page_->activity_panel()->property("state").toString() == QStringLiteral("ok"));
    EXPECT_TRUE(QFileInfo::exists(clip));
    EXPECT_TRUE(QFileInfo::exists(song));
    EXPECT_FALSE(action(page_->activity_panel(), QStringLiteral("Undo (put the old files back)")));
    EXPECT_EQ(page_->files()->count(), 0);
}

// Bracket tags are part of karaoke names: "[SC]" is no wildcard. The MP3 of a pair stays with
// its lyrics; an MP3 whose name only a pattern would pair with another's lyrics is retired, and
// that lyrics file stays where it is.
TEST_F(ConvertPageTest, BracketTagsNeverSplitAPair) {
    const QString tagged = put(QStringLiteral("Artist - Song [SC].mp3"));
    const QString lyrics = put(QStringLiteral("Artist - Song [SC].cdg"));
    const QString lone = put(QStringLiteral("Lone [x].mp3"));
    const QString other = put(QStringLiteral("Lone x.cdg"));
    // Source and copy both hold sound only, so no missing stream keeps a file back and only the
    // pairing decides.
    ff_.set("streams.flac", "  Stream #0:0: Audio: flac\n");
    open();
    page_->fmt()->setCurrentIndex(2);  // FLAC
    page_->add_paths({tagged, lone});
    page_->start();
    settle();
    EXPECT_EQ(title(), QStringLiteral("Done: converted 2 files"));
    // One file stayed and the other was retired, so the detail carries both the reason and the
    // undo hint.
    EXPECT_EQ(detail(),
              QStringLiteral("1 old file stays where it was (e.g. Artist - Song [SC].mp3: "
                             "it is the sound half of an MP3+G pair). The old files are "
                             "in Quarantine, so you can undo this from History."));
    for (const QString& p : {tagged, lyrics, other})
        EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
    EXPECT_FALSE(QFileInfo::exists(lone));
    EXPECT_TRUE(
        QFileInfo::exists(lib_.dir().file(QStringLiteral("Karaoke - Quarantine/Lone [x].mp3"))));
    EXPECT_TRUE(QFileInfo::exists(root_ + QStringLiteral("/Artist - Song [SC].flac")));
    EXPECT_TRUE(QFileInfo::exists(root_ + QStringLiteral("/Lone [x].flac")));
}

TEST_F(ConvertPageTest, NoConverterLeavesTheListAndTheJournalAlone) {
    // Neither the program's folder nor PATH now leads to a converter.
    config::override_app_dir(lib_.dir().file(QStringLiteral("nowhere")));
    testsupport::ScopedEnv path("PATH", QByteArray("/nonexistent"));
    const QString a = put(QStringLiteral("A.avi"));
    open();
    page_->add_paths({a});
    page_->start();
    settle();
    EXPECT_EQ(title(), QStringLiteral("Couldn't convert"));
    // Only the end is compared, because the text before it may vary.
    EXPECT_TRUE(detail().endsWith(QStringLiteral(
        "Couldn't download the converter. Check the internet connection and try again.")))
        << detail().toStdString();
    EXPECT_EQ(action_texts(page_->activity_panel()), QStringList({QStringLiteral("OK")}));
    // A batch that never got going must cost nothing: the file is still listed and the journal has
    // no entry.
    EXPECT_EQ(page_->listed(), QStringList({a}));
    EXPECT_TRUE(journal::history(lib_.con()).empty());
}

TEST_F(ConvertPageTest, AStopEndsTheBatchAndKeepsTheRestListed) {
    const QString a = put(QStringLiteral("A.avi"));
    const QString b = put(QStringLiteral("B.avi"));
    ff_.set("mode", "busy");
    open();
    page_->add_paths({a, b});
    page_->start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return ff_.calls().contains("-progress"); }, 20000));
    page_->activity_panel()->stop_button()->click();
    settle();
    EXPECT_EQ(title(), QStringLiteral("Stopped. Converted 0 of 2"));
    EXPECT_EQ(page_->listed(), QStringList({a, b}));
    // The interrupted conversion must not leave a half-made file under the final name.
    EXPECT_FALSE(QFileInfo::exists(root_ + QStringLiteral("/A.mp4")));
}

TEST_F(ConvertPageTest, ConvertNowSetsTheWaitingFilesAsideAndPutsThemBack) {
    const QString a = put(QStringLiteral("A.avi"));
    const QString b = put(QStringLiteral("B.avi"));
    const QString one = put(QStringLiteral("One.avi"));
    open();
    page_->add_paths({a, b, one});
    // A format other than MP4 is chosen first, to show that convert_now() sets it back to MP4.
    page_->fmt()->setCurrentIndex(1);
    player_.media = one;
    page_->convert_now(one);
    EXPECT_EQ(page_->listed(), QStringList({one}));
    // The two waiting files are set aside so that the batch converts only the one asked for. They
    // are also written to the list file, so closing the app in between wouldn't lose them.
    EXPECT_EQ(page_->stash(), QStringList({a, b}));
    EXPECT_EQ(page_->fmt()->currentData().toString(), QStringLiteral("mp4"));
    // The player held this very file, and an open file may refuse to be moved, so it is stopped
    // first.
    EXPECT_EQ(player_.stopped, 1);
    EXPECT_TRUE(session().contains("\"stash\": [\""));
    // During the batch a second file joins the list; the waiting ones are kept.
    const QString two = put(QStringLiteral("Two.avi"));
    page_->convert_now(two);
    settle();
    // One.avi was converted and left the list, Two.avi came in too late for the batch and stays,
    // and the files set aside return after it.
    EXPECT_EQ(page_->listed(), QStringList({two, a, b}));
    EXPECT_FALSE(page_->stash());
    EXPECT_TRUE(QFileInfo::exists(root_ + QStringLiteral("/One.mp4")));
    EXPECT_TRUE(session().endsWith(R"("stash": null})"));
}

// A batch takes off the list exactly the files it converted: one of the same name added while it
// ran stays, and so does every file when the disk refuses the list file.
TEST_F(ConvertPageTest, OnlyTheConvertedFilesLeaveTheListAndAFullDiskLosesNothing) {
    // The two names differ only in the extension, so taking converted files off the list by name
    // without extension would lose the second one.
    const QString avi = put(QStringLiteral("Song.avi"));
    const QString mkv = put(QStringLiteral("Song.mkv"));
    open();
    page_->add_paths({avi});
    page_->start();
    page_->add_paths({mkv});  // the batch's end can't have landed yet
    EXPECT_FALSE(page_->go()->isEnabled());
    settle();
    EXPECT_EQ(title(), QStringLiteral("Done: converted 1 file"));
    EXPECT_EQ(page_->listed(), QStringList({mkv}));
    EXPECT_TRUE(page_->go()->isEnabled());

    // With the data folder full, the list goes on working and the last good list file stays.
    const QByteArray before = session();
    // From here on writing the list file fails with "no space left on device", while other files
    // can still be written.
    fsops::inject(fsops::Op::Write, QStringLiteral("convert_session"), ENOSPC);
    page_->add_paths({put(QStringLiteral("Other.avi"))});
    page_->retire()->setChecked(false);
    EXPECT_EQ(page_->files()->count(), 2);
    EXPECT_EQ(session(), before);
    fsops::clear_faults();
    // Each save writes the whole list, so the first one that works also brings in Other.avi, added
    // while the disk was full.
    page_->quality()->setCurrentIndex(1);
    EXPECT_TRUE(session().contains("Other.avi"));
}

// A source locked when its turn to move comes stays where it is, says so, and the journal records
// the move as failed; the batch goes on.
TEST_F(ConvertPageTest, ALockedSourceStaysAndTheJournalSaysTheMoveFailed) {
    const QString locked = put(QStringLiteral("Locked.avi"));
    const QString free = put(QStringLiteral("Free.avi"));
    // Only the renaming of this file fails. Converting it works, so the trouble comes at the last
    // step.
    fsops::inject(fsops::Op::Rename, QStringLiteral("Locked.avi"), EBUSY);
    open();
    page_->add_paths({locked, free});
    page_->start();
    settle();
    EXPECT_EQ(title(), QStringLiteral("Done: converted 2 files"));
    EXPECT_EQ(detail(),
              QStringLiteral("1 old file stays where it was (e.g. Locked.avi: it couldn't "
                             "be moved). The old files are in Quarantine, so you can "
                             "undo this from History."));
    EXPECT_TRUE(QFileInfo::exists(locked));
    EXPECT_FALSE(QFileInfo::exists(free));
    const auto batches = journal::history(lib_.con());
    ASSERT_EQ(batches.size(), 1u);
    QStringList states;
    // Both moves are in the one batch, the failed one included. The states are sorted because
    // their order isn't what is tested.
    for (const auto& m : journal::moves_of(lib_.con(), batches[0].batch)) states << m.state;
    states.sort();
    EXPECT_EQ(states, QStringList({"done", "failed"}));
    EXPECT_EQ(page_->files()->count(), 0);
}

// A source that changes while it is converted, or whose copy can't be looked into, stays.
TEST_F(ConvertPageTest, ASourceThatChangedOrCannotBeCheckedIsKept) {
    // Works on convert::keep_reason directly, without a page, so the moment at which the source
    // changes is under the test's control.
    const QString src = put(QStringLiteral("Growing.avi"), false);
    const QString made = put(QStringLiteral("Growing.mp4"), false);
    const auto stamp = loudness::stamp(src);
    ASSERT_TRUE(stamp);
    // Size and modification time together, as they were before converting, are what the source is
    // compared with afterwards.
    const std::pair<std::int64_t, double> before{stamp->size, stamp->mtime};
    // An empty reason means that nothing speaks against retiring the source.
    EXPECT_EQ(convert::keep_reason(src, ff_.path(), made, before), QString());
    // The file grows from 5 to 21 bytes, so the change shows in the size even if the clock hasn't
    // visibly moved on.
    lib_.dir().write(QStringLiteral("Karaoke/Growing.avi"), "video, and more of it");
    EXPECT_EQ(convert::keep_reason(src, ff_.path(), made, before),
              QStringLiteral("it changed while it was being converted"));
    // A fresh stamp, so that the next checks get past the comparison and fail for their own
    // reason.
    const auto now = loudness::stamp(src);
    const std::pair<std::int64_t, double> after{now->size, now->mtime};
    EXPECT_EQ(convert::keep_reason(src, lib_.dir().file(QStringLiteral("no-ffmpeg")), made, after),
              QStringLiteral("couldn't check what the new file holds"));
    // This time the converter runs but reports no streams. An unknown content counts as unchecked,
    // so the source is kept.
    ff_.set("streams.mp4", "");
    EXPECT_EQ(convert::keep_reason(src, ff_.path(), made, after),
              QStringLiteral("couldn't check what the new file holds"));
    QFile::remove(src);
    // A source that is gone counts as changed. The streams are still empty here, so the answer
    // also shows that the source is compared before the copy is looked into.
    EXPECT_EQ(convert::keep_reason(src, ff_.path(), made, after),
              QStringLiteral("it changed while it was being converted"));
}

TEST_F(ConvertPageTest, ThePlayerStopsOnlyForTheExactFileItHolds) {
    const QString a = put(QStringLiteral("Clip.avi"));
    open();
    page_->add_paths({a});
    // The same letters in capitals are another path to the player check, so playback goes on
    // undisturbed.
    player_.media = a.toUpper();
    page_->start();
    settle();
    EXPECT_EQ(player_.stopped, 0);
}

}  // namespace
