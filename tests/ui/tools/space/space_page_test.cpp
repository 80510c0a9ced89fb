#include "ui/tools/space/space_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/library/plays.h"
#include "support/library_window.h"
#include "support/panel_actions.h"
#include "support/test_library.h"
#include "ui/look/style.h"
#include "ui/pages/health/health.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/shell_fakes.h"
#include "ui/shell/worker.h"
#include "ui/tools/sync_page.h"
#include "ui/tools/tools_page.h"
#include "ui/widgets/bars.h"
#include "ui/widgets/dialogs.h"

namespace {

using testsupport::action;
using testsupport::action_texts;

using space_page::FileTable;
using space_page::Record;
using space_page::Records;
using space_page::SpacePage;

// Answers the page's questions as a test says, and remembers what was asked and told.
struct Answers : dialogs::Dialogs {
    QString folder;
    bool yes = true;
    QStringList asked;
    QStringList told;
    QString choose_folder(QWidget*, const QString&, const QString&) override { return folder; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    bool ask(QWidget*, const QString&, const QString& text) override {
        asked << text;
        return yes;
    }
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    void inform(QWidget*, const QString&, const QString& text, bool) override { told << text; }
};

QStringList labels(const bars::Bars* chart) {
    QStringList out;
    for (const bars::Row& r : chart->rows()) out << r.label;
    return out;
}

// Runs `fn` on the review dialog once it is open and modal.
void when_modal(QObject* context, std::function<void(space_page::ReviewDialog*)> fn) {
    auto* timer = new QTimer(context);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, context, [timer, fn] {
        auto* dlg = qobject_cast<space_page::ReviewDialog*>(QApplication::activeModalWidget());
        if (!dlg) return;
        timer->stop();
        timer->deleteLater();
        fn(dlg);
    });
    timer->start();
}

void press_row(bars::Bars* chart, int row) {
    const QPointF at(50, 26 * row + 10);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(chart, &press);
}

// The page on a recording shell over a library folder "Karaoke" in a temporary data folder;
// files are written to disk and indexed as a scan would.
class SpacePageTest : public testsupport::LibraryWindowTest {
protected:
    dialogs::Dialogs& answers() override { return answers_; }
    void close_pages() override {
        delete page_;
        page_ = nullptr;
    }
    void open() {
        open_shell();
        page_ = new SpacePage(*services_, *fake_shell_);
        page_->resize(1180, 760);
        page_->show();
        settle();
    }
    // Until nothing of the page is under way: no adding-up pending, no waiting text, no move.
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return !page_->load_pending() &&
                       !page_->head()->text().contains(QStringLiteral("\u23f3")) &&
                       !page_->activity_panel()->running();
            },
            20000))
            << page_->head()->text().toStdString();
        QTest::qWait(20);
    }
    QString put(const QString& rel, std::int64_t size, bool index = true) {
        const QString path =
            lib_.dir().write(QStringLiteral("Karaoke/") + rel, QByteArray(size, 'x'));
        if (index) {
            testsupport::FileRow row;
            row.path = path;
            row.root = root_;
            row.size = size;
            row.mtime = QFileInfo(path).lastModified().toSecsSinceEpoch();
            lib_.add_file(row);
        }
        return path;
    }
    bars::Bars* chart(const QString& title) const { return page_->findChild<bars::Bars*>(title); }
    QString qpath(const QString& rel) const {
        return lib_.dir().file(QStringLiteral("Karaoke - Quarantine/") + rel);
    }
    std::int64_t scalar(const QString& sql) {
        db::Statement st = lib_.con().prepare(sql);
        return st.step() ? st.int64(0) : -1;
    }
    void click(QPushButton* b) {
        ASSERT_NE(b, nullptr);
        b->click();
        QCoreApplication::processEvents();  // the page's buttons act once the press is over
    }

    Answers answers_;
    SpacePage* page_ = nullptr;
};

TEST_F(SpacePageTest, OverviewChartsWhereTheRoomGoesAndItsBarsOpenFolders) {
    put(QStringLiteral("Pop/A - One.mp3"), 3000);
    put(QStringLiteral("Pop/A - One.cdg"), 1000);
    put(QStringLiteral("Rock/B - Two.mp3"), 5000);
    put(QStringLiteral("Rock/leftover.nfo"), 0);
    open();

    EXPECT_EQ(
        page_->head()->text(),
        QStringLiteral("Your library takes up <b>0 MB</b>. Click any folder to look inside."));
    EXPECT_FALSE(page_->back_button()->isVisible());
    EXPECT_FALSE(page_->where()->isVisible());
    ASSERT_NE(chart(QStringLiteral("How full your drives are")), nullptr);
    EXPECT_EQ(chart(QStringLiteral("How full your drives are"))->rows().size(), 1u);
    EXPECT_TRUE(chart(QStringLiteral("How full your drives are"))
                    ->rows()[0]
                    .label.startsWith(QStringLiteral("Drive ")));
    ASSERT_NE(chart(QStringLiteral("By library folder")), nullptr);
    EXPECT_EQ(labels(chart(QStringLiteral("By library folder"))), QStringList{root_});
    EXPECT_EQ(chart(QStringLiteral("By library folder"))->rows()[0].value, 9000);
    // Biggest first; a kind with no bytes takes no row.
    ASSERT_NE(chart(QStringLiteral("Biggest folders")), nullptr);
    EXPECT_EQ(chart(QStringLiteral("Biggest folders"))->rows()[0].value, 5000);
    EXPECT_EQ(labels(chart(QStringLiteral("By kind of file"))),
              (QStringList{QStringLiteral("MP3"), QStringLiteral("CDG")}));
    EXPECT_NE(page_->junk_card(), nullptr);
    EXPECT_NE(page_->zip_card(), nullptr);

    // The first of the biggest folders (Rock) opens inside the page; Back leads to the overview.
    press_row(chart(QStringLiteral("Biggest folders")), 0);
    settle();
    const QString rock = QDir(root_).filePath(QStringLiteral("Rock"));
    EXPECT_EQ(page_->folder(), rock);
    EXPECT_EQ(page_->trail(), std::vector<QString>{QString()});
    EXPECT_TRUE(page_->back_button()->isVisible());
    EXPECT_TRUE(page_->head()->text().contains(QStringLiteral("</b> in 2 files.")));
    EXPECT_EQ(page_->links().at(QStringLiteral("1")), root_);
    EXPECT_EQ(page_->links().at(QStringLiteral("2")), rock);
    EXPECT_EQ(page_->junk_card(), nullptr);  // the cards went with the overview
    ASSERT_NE(page_->folder_table(), nullptr);
    EXPECT_EQ(page_->folder_table()->rowCount(), 2);
    EXPECT_TRUE(page_->folder_table()->isVisible());
    EXPECT_EQ(page_->findChildren<FileTable*>().size(), 1);
    const QPointer<FileTable> table = page_->folder_table();

    click(page_->back_button());
    EXPECT_TRUE(page_->folder().isEmpty());
    EXPECT_TRUE(page_->trail().empty());
    EXPECT_FALSE(page_->back_button()->isVisible());
    EXPECT_NE(chart(QStringLiteral("By kind of file")), nullptr);
    // The folder's table is let go of a moment later, not kept hidden in the page.
    EXPECT_TRUE(QTest::qWaitFor([&] { return table.isNull(); }, 5000));
    EXPECT_TRUE(page_->findChildren<FileTable*>().isEmpty());
}

// How many pixels of `shot` inside `box` have exactly `colour`.
int count_colour(const QImage& shot, const QRect& box, const QColor& colour) {
    int n = 0;
    for (int y = std::max(0, box.top()); y <= std::min(shot.height() - 1, box.bottom()); ++y)
        for (int x = std::max(0, box.left()); x <= std::min(shot.width() - 1, box.right()); ++x)
            n += QColor(shot.pixel(x, y)).rgb() == colour.rgb();
    return n;
}

// The page as a user sees it, in a dark and a light look, with a folder name too long for its
// label: the bars, their tracks and the lit row are where they belong, and labels and sizes are
// drawn in their colours.
TEST_F(SpacePageTest, OverviewBarsTracksAndHighlightShowInDarkAndLightLooks) {
    const QString long_name =
        QStringLiteral("A folder whose name goes on and on ") + QString(80, QLatin1Char('x'));
    put(long_name + QStringLiteral("/A - One.mp3"), 8000);
    put(QStringLiteral("Rock/B - Two.mp3"), 2000);
    open();
    for (const QString& look : {QStringLiteral("Neon Night"), QStringLiteral("Silver")}) {
        SCOPED_TRACE(look.toStdString());
        app::apply_saved_theme(look);
        page_->load();
        settle();
        bars::Bars* folders = chart(QStringLiteral("Biggest folders"));
        ASSERT_NE(folders, nullptr);
        page_->findChild<QScrollArea*>()->ensureWidgetVisible(folders);
        QCoreApplication::processEvents();
        const QPoint at = folders->mapTo(page_, QPoint(0, 0));
        const double w = folders->width();
        const bars::RowGeometry first = bars::geometry(w, 0, 8000, 8000);
        const bars::RowGeometry second = bars::geometry(w, 1, 2000, 8000);
        // Hover the second row, then look.
        QMouseEvent move(QEvent::MouseMove, QPointF(10, 40), QPointF(10, 40), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(folders, &move);
        const QImage shot = page_->grab().toImage();
        const bars::TextColours texts = bars::text_colours();
        const QColor bar(style::col(QStringLiteral("#3aa0ff")));
        const QColor track(style::col(QStringLiteral("#2a2c33")));
        const auto spot = [&at](const QRectF& r, double fx) {
            return QPoint(at.x() + static_cast<int>(r.left() + r.width() * fx),
                          at.y() + static_cast<int>(r.center().y()));
        };
        EXPECT_EQ(QColor(shot.pixel(spot(first.bar, 0.9))).rgb(), bar.rgb());
        EXPECT_EQ(QColor(shot.pixel(spot(second.bar, 0.5))).rgb(), bar.rgb());
        EXPECT_EQ(QColor(shot.pixel(spot(second.track, 0.8))).rgb(), track.rgb());
        // Lit row: between its top and its track, away from the rounded ends and the glyphs.
        EXPECT_EQ(QColor(shot.pixel(spot(second.track, 0.5) - QPoint(0, 8))).rgb(),
                  texts.hover_fill.rgb());
        EXPECT_NE(QColor(shot.pixel(spot(first.track, 0.5) - QPoint(0, 8))).rgb(),
                  texts.hover_fill.rgb());
        EXPECT_EQ(folders->hover(), 1);
        // The first label (elided) and its size are drawn in the text colours of the look.
        EXPECT_GT(count_colour(shot, first.label.toRect().translated(at), texts.label), 10);
        EXPECT_GT(count_colour(shot, first.value.toRect().translated(at), texts.value), 5);
        EXPECT_GT(count_colour(shot, second.label.toRect().translated(at), texts.hover_label), 10);
    }
    // Back to no style sheet, as a test starts: the look's sheet would change other tests' sizes.
    app::apply_saved_theme(style::DEFAULT_THEME);
    qApp->setStyleSheet(QString());
}

// The head line keeps the sizes it gave for its texts: they stay what a label of the same text,
// font and wrapping gives, whichever text comes back and after its font changes.
TEST_F(SpacePageTest, TheHeadLineMeasuresAsALabelOfItsText) {
    open();
    QLabel* head = page_->head();
    auto* ref = new QLabel(page_);
    ref->setObjectName(QStringLiteral("head"));
    ref->setWordWrap(true);
    ref->setTextFormat(Qt::RichText);
    const QString wait = QStringLiteral("Looking inside\u2026  \u23f3");
    const QString wide = QStringLiteral("<b>") + QString(60, QLatin1Char('w')) +
                         QStringLiteral("</b> holds ") + QString(40, QLatin1Char('x')) +
                         QStringLiteral(" and more words to wrap over lines");
    const auto same = [&](const QString& text) {
        SCOPED_TRACE(text.toStdString());
        head->setText(text);
        ref->setText(text);
        EXPECT_EQ(head->sizeHint(), ref->sizeHint());
        EXPECT_EQ(head->minimumSizeHint(), ref->minimumSizeHint());
        for (const int w : {120, 400, 1100})
            EXPECT_EQ(head->heightForWidth(w), ref->heightForWidth(w)) << w;
    };
    for (const QString& text : {wait, wide, QStringLiteral("short"), wait, wide}) same(text);
    QFont big = head->font();
    big.setPixelSize(big.pixelSize() > 0 ? big.pixelSize() * 2 : 28);
    head->setFont(big);
    ref->setFont(big);
    for (const QString& text : {wide, wait}) same(text);
    EXPECT_GT(head->heightForWidth(400), 0);
}

TEST_F(SpacePageTest, CrumbsAndBackRetraceTheWayAndNamesShowLiterally) {
    put(QStringLiteral("Pop/80s & <More>/A - One.mp3"), 2000);
    put(QStringLiteral("Pop/B - Two.mp3"), 1000);
    open();
    const QString pop = QDir(root_).filePath(QStringLiteral("Pop"));
    const QString odd = QDir(pop).filePath(QStringLiteral("80s & <More>"));

    page_->open_folder(pop);
    settle();
    bars::Bars* inside = chart(QStringLiteral("Folders inside"));
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(labels(inside), (QStringList{QStringLiteral("80s & <More>  (1 file)"),
                                           QStringLiteral("(files right in this folder)")}));
    press_row(inside, 1);  // the files lying here open nothing
    EXPECT_EQ(page_->folder(), pop);
    press_row(inside, 0);
    settle();
    EXPECT_EQ(page_->folder(), odd);
    EXPECT_TRUE(page_->head()->text().contains(QStringLiteral("80s &amp; &lt;More&gt;")));
    EXPECT_TRUE(page_->where()->text().contains(QStringLiteral(">80s &amp; &lt;More&gt;</a>")));
    EXPECT_EQ(chart(QStringLiteral("Folders inside")), nullptr);  // no subfolders: no chart

    // Crumb "Pop", then Back shows the odd folder again, Back Pop, Back the overview.
    page_->crumb(QStringLiteral("2"));
    settle();
    EXPECT_EQ(page_->folder(), pop);
    page_->go_back();
    settle();
    EXPECT_EQ(page_->folder(), odd);
    page_->go_back();
    settle();
    EXPECT_EQ(page_->folder(), pop);
    page_->go_back();
    settle();
    EXPECT_TRUE(page_->folder().isEmpty());
    EXPECT_TRUE(page_->trail().empty());

    // The "Overview" crumb empties the trail; a result for a folder left meanwhile is dropped.
    page_->open_folder(pop);
    page_->crumb(QStringLiteral("0"));
    settle();
    EXPECT_TRUE(page_->folder().isEmpty());
    EXPECT_TRUE(page_->trail().empty());
    EXPECT_NE(chart(QStringLiteral("By library folder")), nullptr);
}

TEST_F(SpacePageTest, QuarantineTickedFilesWithTheirPartnerThenUndo) {
    const QString mp3 = put(QStringLiteral("Pop/A - One.mp3"), 3000);
    const QString cdg = put(QStringLiteral("Pop/A - One.cdg"), 1000);
    put(QStringLiteral("Pop/B - Two.mp3"), 500);
    open();
    page_->open_folder(QDir(root_).filePath(QStringLiteral("Pop")));
    settle();
    FileTable* table = page_->folder_table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("A - One.mp3  (+ its CDG)"));

    // Nothing ticked: the page says what to do and moves nothing.
    QPushButton* quar = page_->findChild<QPushButton*>(QStringLiteral("quarantine_ticked"));
    click(quar);
    QCoreApplication::processEvents();
    EXPECT_EQ(answers_.told,
              QStringList{QStringLiteral("Tick the files first (the box at the left).")});

    table->item(0, 0)->setCheckState(Qt::Checked);
    click(quar);
    QCoreApplication::processEvents();
    settle();
    activity::Activity* panel = page_->activity_panel();
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Moved 1 file (0 MB) to Quarantine"));
    EXPECT_EQ(action_texts(panel),
              (QStringList{QStringLiteral("Empty Quarantine to free space\u2026"),
                           QStringLiteral("Undo"), QStringLiteral("OK")}));
    EXPECT_FALSE(QFileInfo::exists(mp3));
    EXPECT_FALSE(QFileInfo::exists(cdg));
    EXPECT_TRUE(QFileInfo::exists(qpath(QStringLiteral("Pop/A - One.mp3"))));
    EXPECT_TRUE(QFileInfo::exists(qpath(QStringLiteral("Pop/A - One.cdg"))));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE state='done'")), 2);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM files WHERE name LIKE 'A - One.%'")), 0);
    // The page added everything up again and reopened the folder without the moved file.
    ASSERT_NE(page_->folder_table(), nullptr);
    EXPECT_EQ(page_->folder_table()->rowCount(), 1);

    click(action(panel, QStringLiteral("Undo")));
    settle();
    EXPECT_TRUE(QFileInfo::exists(mp3));
    EXPECT_TRUE(QFileInfo::exists(cdg));
    EXPECT_FALSE(QFileInfo::exists(qpath(QStringLiteral("Pop/A - One.mp3"))));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE state='done'")), 0);
    // Disk, journal and index agree: the songs put back are indexed again and counted.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return scalar(QStringLiteral(
                       "SELECT COUNT(*) FROM files WHERE name LIKE 'A - One.%'")) == 2;
        },
        20000));
    // The page adds everything up again once the undo's end reaches it, and reopens the folder.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return page_->folder_table() && page_->folder_table()->rowCount() == 3; }, 20000));
}

TEST_F(SpacePageTest, ArchiveRefusesALibraryFolderAsksOnTheSameDriveAndMovesToAnother) {
    const QString mp3 = put(QStringLiteral("Pop/A - One.mp3"), 3000);
    const QString cdg = put(QStringLiteral("Pop/A - One.cdg"), 1000);
    open();
    page_->open_folder(QDir(root_).filePath(QStringLiteral("Pop")));
    settle();
    page_->folder_table()->item(0, 0)->setCheckState(Qt::Checked);
    QPushButton* arch = page_->findChild<QPushButton*>(QStringLiteral("archive_ticked"));

    // A folder inside the library, however it is written: warned, nothing moves.
    answers_.folder = root_ + QStringLiteral("/Pop/../Archive/");
    click(arch);
    QCoreApplication::processEvents();
    ASSERT_EQ(answers_.told.size(), 1);
    EXPECT_TRUE(answers_.told[0].startsWith(QStringLiteral("Pick a folder outside your library")));
    // Beside it on the same drive: asked first, and No keeps everything where it is.
    answers_.folder = lib_.dir().file(QStringLiteral("Karaoke Archive"));
    QDir().mkpath(answers_.folder);
    answers_.yes = false;
    click(arch);
    QCoreApplication::processEvents();
    EXPECT_EQ(answers_.asked.size(), 1);
    EXPECT_FALSE(page_->activity_panel()->isVisible());
    EXPECT_TRUE(QFileInfo::exists(mp3));

    // Another file system: no question, the files go below the library folder's own name.
    QTemporaryDir other(QStringLiteral("/dev/shm/space-archive-XXXXXX"));
    if (!other.isValid()) GTEST_SKIP() << "no second file system";
    answers_.folder = other.path();
    click(page_->findChild<QPushButton*>(QStringLiteral("archive_ticked")));
    QCoreApplication::processEvents();
    settle();
    EXPECT_EQ(answers_.asked.size(), 1);
    EXPECT_EQ(page_->activity_panel()->title()->text(),
              QStringLiteral("Archived 1 file: 0 MB freed on this drive"));
    EXPECT_EQ(action_texts(page_->activity_panel()),
              (QStringList{QStringLiteral("Open archive folder"), QStringLiteral("Undo"),
                           QStringLiteral("OK")}));
    EXPECT_TRUE(QFileInfo::exists(other.filePath(QStringLiteral("Karaoke/Pop/A - One.mp3"))));
    EXPECT_TRUE(QFileInfo::exists(other.filePath(QStringLiteral("Karaoke/Pop/A - One.cdg"))));
    EXPECT_FALSE(QFileInfo::exists(mp3));

    click(action(page_->activity_panel(), QStringLiteral("Undo")));
    settle();
    EXPECT_TRUE(QFileInfo::exists(mp3));
    EXPECT_TRUE(QFileInfo::exists(cdg));
    EXPECT_FALSE(QFileInfo::exists(other.filePath(QStringLiteral("Karaoke/Pop/A - One.mp3"))));
    EXPECT_TRUE(QTest::qWaitFor(
        [this, &mp3] {
            db::Statement st =
                lib_.con().prepare(QStringLiteral("SELECT COUNT(*) FROM files WHERE path=?1"));
            st.bind(1, mp3);
            return st.step() && st.int64(0) == 1;
        },
        20000));
}

TEST_F(SpacePageTest, OneMoveAtATimeAndARefusedMoveKeepsTheDialogOpen) {
    const QString a = put(QStringLiteral("Pop/A - One.mp3"), 3000);
    const QString b = put(QStringLiteral("Pop/B - Two.mp3"), 3000);
    open();
    Record ra;
    ra.path = a;
    ra.root = root_;
    Record rb;
    rb.path = b;
    rb.root = root_;
    EXPECT_TRUE(page_->run_move({ra}, {}, QStringLiteral("First")).isEmpty());
    const QString refusal = page_->run_move({rb}, {}, QStringLiteral("Second"));
    EXPECT_FALSE(refusal.isEmpty());
    space_page::ReviewDialog dlg(page_, QStringLiteral("Review"), QStringLiteral("<b>1</b>"), {rb},
                                 true);
    dlg.to_quarantine();
    EXPECT_EQ(answers_.told, QStringList{refusal});
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    settle();
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(b));
}

TEST_F(SpacePageTest, AMoveThatSkipsFilesSaysWhichAndWhyAndNothingMovedIsNoSuccess) {
    const QString a = put(QStringLiteral("Pop/locked.mp3"), 3000);
    const QString b = put(QStringLiteral("Pop/B - Two.mp3"), 3000);
    open();
    fsops::inject(fsops::Op::Rename, QStringLiteral("locked.mp3"), EBUSY);
    Record ra;
    ra.path = a;
    ra.root = root_;
    Record rb;
    rb.path = b;
    rb.root = root_;
    ASSERT_TRUE(page_->run_move({ra, rb}, {}, QStringLiteral("Trim")).isEmpty());
    settle();
    activity::Activity* panel = page_->activity_panel();
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Moved 1 file (0 MB) to Quarantine"));
    EXPECT_TRUE(panel->detail()->text().contains(QStringLiteral("1 skipped (e.g. locked.mp3: ")))
        << panel->detail()->text().toStdString();
    EXPECT_EQ(panel->property("state").toString(), QStringLiteral("ok"));
    EXPECT_TRUE(action_texts(panel).contains(QStringLiteral("Undo")));
    panel->close_result();

    ASSERT_TRUE(page_->run_move({ra}, {}, QStringLiteral("Trim")).isEmpty());
    settle();
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Moved 0 files (0 MB) to Quarantine"));
    EXPECT_EQ(panel->property("state").toString(), QStringLiteral("bad"));
    EXPECT_FALSE(action_texts(panel).contains(QStringLiteral("Undo")));
    EXPECT_TRUE(QFileInfo::exists(a));
}

TEST_F(SpacePageTest, BothToolsOpenInWindowsOfTheirOwn) {
    open();
    auto* space = qobject_cast<SpacePage*>(fake_shell_->open_tool(QStringLiteral("space")));
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->window()->windowTitle(), QStringLiteral("Disk space \u00b7 Velmora Library"));
    EXPECT_EQ(fake_shell_->open_tool(QStringLiteral("space")), space);  // built once
    auto* sync = qobject_cast<sync_page::SyncPage*>(fake_shell_->open_tool(QStringLiteral("sync")));
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->window()->windowTitle(), QStringLiteral("Library sync \u00b7 Velmora Library"));
    EXPECT_TRUE(QTest::qWaitFor([space] { return !space->load_pending(); }, 20000));
}

// The Convert tool as the trim cards see it: its format box and the files it was handed.
class FakeConvert : public QWidget, public space_page::ConvertTarget {
public:
    FakeConvert() : box(new QComboBox(this)) {
        box->addItem(QStringLiteral("MP4 video (plays everywhere)"), QStringLiteral("mp4"));
        box->addItem(QStringLiteral("MP3 sound only"), QStringLiteral("mp3"));
        box->addItem(QStringLiteral("FLAC (same sound, about half the size of WAV)"),
                     QStringLiteral("flac"));
    }
    QComboBox* format_box() override { return box; }
    int add_paths(const QStringList& paths) override {
        added += paths;
        return static_cast<int>(paths.size());
    }
    QComboBox* box;
    QStringList added;
};

TEST_F(SpacePageTest, HandOffsReachTheFixProblemsPageAndTheConvertTool) {
    put(QStringLiteral("Pop/A - One.wav"), 3000);
    open();
    // The Fix problems page, as the window holds it.
    pages::HealthPage health(*services_, *fake_shell_);
    app::offered(*fake_shell_, &health);
    FakeConvert* convert = nullptr;
    fake_shell_->tools().use_tools(
        {{QStringLiteral("convert"), QStringLiteral("*"), QStringLiteral("Convert media"),
          QStringLiteral("line"), [&convert](services::Services&, app::Shell& shell) -> QWidget* {
              convert = new FakeConvert;
              return app::offered(shell, convert);
          }}});
    // The WAV card hands its files over with FLAC chosen; nothing else happens.
    QPushButton* flac = nullptr;
    for (auto* b : page_->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Convert to FLAC\u2026")) flac = b;
    click(flac);
    ASSERT_NE(convert, nullptr);
    EXPECT_EQ(convert->box->currentData().toString(), QStringLiteral("flac"));
    EXPECT_EQ(convert->added,
              QStringList{lib_.dir().file(QStringLiteral("Karaoke/Pop/A - One.wav"))});
    page_->convert({QStringLiteral("/x/a.avi")}, QStringLiteral("webm"));  // unknown: box kept
    EXPECT_EQ(convert->box->currentData().toString(), QStringLiteral("flac"));
    EXPECT_EQ(convert->added.size(), 2);

    // Extra copies open on the Fix-problems page; emptying an empty Quarantine still reloads.
    page_->open_fix(1);
    EXPECT_EQ(fake_shell_->shown, QStringList{QStringLiteral("health")});
    EXPECT_EQ(fake_shell_->raised, 1);
    EXPECT_EQ(health.kind()->currentIndex(), 1);
    page_->empty_quarantine();
    EXPECT_TRUE(page_->load_pending());
    settle();
    // Every job has ended before the Fix problems page goes.
    ASSERT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 20000));
}

// An adding-up that lands after a newer one is dropped: what is on show stays the newer
// report (here: the one for the new year count), whatever order the jobs end in.
TEST_F(SpacePageTest, AnOlderAddingUpLandingLastIsDropped) {
    put(QStringLiteral("Pop/A - One.mp3"), 3000);
    open();
    shelltest::Gate gate;
    page_->set_load_hook_for_tests([&gate](double years) {
        if (years == 2) gate.wait();
    });
    page_->load();  // held on its thread
    page_->set_years(1);
    settle();
    ASSERT_NE(page_->report(), nullptr);
    EXPECT_EQ(page_->report()->stale.years, 1);
    const auto shown = page_->report();
    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 20000));
    QTest::qWait(20);  // time for the older result to have been shown, were it taken
    EXPECT_EQ(page_->report(), shown);
    EXPECT_FALSE(page_->load_pending());
}

// The player lets go of a file that is about to move, and only of such a file.
struct FakePlayer : space_page::PlayerFiles {
    QString open;
    QString loading;
    int stops = 0;
    QString open_path() const override { return open; }
    QString loading_path() const override { return loading; }
    void stop() override { ++stops; }
};

TEST_F(SpacePageTest, APlayerHoldingAFileToMoveIsStoppedFirst) {
    const QString a = put(QStringLiteral("Pop/A - One.mp3"), 3000);
    const QString b = put(QStringLiteral("Pop/B - Two.mp3"), 3000);
    const QString c = put(QStringLiteral("Pop/C - Three.mp4"), 3000);
    open();
    FakePlayer player;
    player.open = a;
    page_->set_player_for_tests(&player);
    const auto record = [this](const QString& path) {
        Record r;
        r.path = path;
        r.root = root_;
        return r;
    };
    ASSERT_TRUE(page_->run_move({record(b)}, {}, QStringLiteral("Trim")).isEmpty());
    EXPECT_EQ(player.stops, 0);
    settle();
    page_->activity_panel()->close_result();
    player.open.clear();
    player.loading = c;
    ASSERT_TRUE(page_->run_move({record(a), record(c)}, {}, QStringLiteral("Trim")).isEmpty());
    EXPECT_EQ(player.stops, 1);
    settle();
    EXPECT_FALSE(QFileInfo::exists(c));
}

TEST(SpaceMoveText, SaysWhatMovedWhatWasLeftAndWhetherItWentWell) {
    struct Case {
        std::int64_t moved, freed;
        std::vector<trim::Skipped> skipped;
        QString error, dest;
        QString head, detail_part;
        bool ok, undo;
    };
    const std::vector<Case> cases = {
        {12,
         340000000,
         {},
         {},
         {},
         QStringLiteral("Moved 12 files (0.3 GB) to Quarantine"),
         QStringLiteral("Empty Quarantine when you're sure"),
         true,
         true},
        {1234,
         5600000000,
         {},
         {},
         QStringLiteral("/media/usb/Archive"),
         QStringLiteral("Archived 1,234 files: 5.6 GB freed on this drive"),
         QStringLiteral("They're in /media/usb/Archive, in the same folders."),
         true,
         true},
        {0,
         0,
         {{QStringLiteral("/m/K/a.mp3"), QStringLiteral("It isn't there any more.")}},
         {},
         {},
         QStringLiteral("Moved 0 files (0 MB) to Quarantine"),
         QStringLiteral("1 skipped (e.g. a.mp3: It isn't there any more.)."),
         false,
         false},
        {2,
         10,
         {},
         QStringLiteral("No space left on device"),
         QStringLiteral("/media/usb"),
         QStringLiteral("Archived 2 files: 0 MB freed on this drive"),
         QStringLiteral("Stopped by a problem: No space left on device. What moved before it can "
                        "be undone."),
         false,
         true},
    };
    for (const Case& c : cases) {
        trim::MoveResult r;
        r.moved = c.moved;
        r.freed = c.freed;
        r.skipped = c.skipped;
        r.error = c.error;
        r.batch = QStringLiteral("b1");
        const space_page::MoveText t = space_page::move_text(r, c.dest);
        EXPECT_EQ(t.head, c.head);
        EXPECT_TRUE(t.detail.contains(c.detail_part)) << t.detail.toStdString();
        EXPECT_EQ(t.ok, c.ok) << c.head.toStdString();
        EXPECT_EQ(t.undo, c.undo) << c.head.toStdString();
    }
}

TEST_F(SpacePageTest, JunkFinderOffersAReviewThatSurvivesAReloadUnderIt) {
    put(QStringLiteral("Rock/B - Two.mp3"), 5000);
    const QString thumbs = put(QStringLiteral("Rock/Thumbs.db"), 10, false);
    const QString nfo = put(QStringLiteral("Rock/info.nfo"), 20, false);
    open();
    // No zips in the index: the zip card says so and keeps no button.
    click(page_->zip_card()->findChild<QPushButton*>());
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return page_->zip_card()->title()->text().contains(QStringLiteral("none")); },
        20000));
    EXPECT_EQ(page_->zip_card()->title()->text(),
              QStringLiteral("<b>Zip packs already unpacked: none</b>"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page_->zip_card()->findChild<QPushButton*>(), nullptr);

    click(page_->junk_card()->findChild<QPushButton*>());
    EXPECT_TRUE(page_->junk_card()->text()->text().startsWith(QStringLiteral("Looking through")));
    settle();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return page_->junk_card()->title()->text().contains(QStringLiteral("2 files")); },
        20000));
    EXPECT_EQ(page_->junk_card()->title()->text(),
              QStringLiteral("<b>Leftover junk: 2 files, 0 MB</b>"));
    QPushButton* review = page_->junk_card()->findChild<QPushButton*>(QStringLiteral("primary"));
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->text(), QStringLiteral("Review\u2026"));

    // While the dialog is open the page adds up again, which redraws the cards under it.
    bool seen = false;
    when_modal(page_, [this, &seen](space_page::ReviewDialog* dlg) {
        seen = true;
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Leftover junk"));
        EXPECT_EQ(dlg->table()->rowCount(), 2);
        EXPECT_EQ(dlg->table()->horizontalHeaderItem(3)->text(), QStringLiteral("Why"));
        EXPECT_EQ(dlg->table()->checked().size(), 2u);
        EXPECT_EQ(dlg->sum()->text(), QStringLiteral("2 ticked \u00b7 0 MB"));
        page_->load();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !page_->load_pending(); }, 20000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dlg->quar()->click();
    });
    click(review);
    EXPECT_TRUE(seen);
    settle();
    EXPECT_FALSE(QFileInfo::exists(thumbs));
    EXPECT_FALSE(QFileInfo::exists(nfo));
    EXPECT_EQ(page_->activity_panel()->title()->text(),
              QStringLiteral("Moved 2 files (0 MB) to Quarantine"));
}

TEST_F(SpacePageTest, NotPlayedCardFollowsTheYearsItWasWorkedOutFor) {
    const QString old_song = put(QStringLiteral("Pop/Old - Song.mp3"), 4000);
    const QString sung = put(QStringLiteral("Pop/New - Song.mp3"), 1000);
    {
        QFile f(old_song);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(946684800),  // 2000
                                  QFileDevice::FileModificationTime));
    }
    lib_.con()
        .prepare(QStringLiteral("UPDATE files SET mtime=946684800 WHERE path=?1"))
        .bind(1, old_song)
        .run();
    plays::record(lib_.con(), sung);
    // The host program's history is there but no database: songs sung there may be listed.
    lib_.dir().write(QStringLiteral("appdata/VelmoraHost/velmorahost.db"), "not a database");
    open();

    auto stale_card = [this]() -> space_page::Card* {
        for (auto* c : page_->findChildren<space_page::Card*>())
            if (c->isVisible() && c->property("card").toString() == QStringLiteral("stale"))
                return c;
        return nullptr;
    };
    ASSERT_NE(stale_card(), nullptr);
    EXPECT_EQ(stale_card()->title()->text(),
              QStringLiteral("<b>Not played in 2 years: 1 files, 0 MB</b>"));
    EXPECT_TRUE(stale_card()->text()->text().contains(QStringLiteral("(Library player)")));
    EXPECT_TRUE(stale_card()->text()->text().endsWith(
        QStringLiteral("Couldn't read the play records of Velmora Host, so songs sung there may "
                       "be on this list too.")))
        << stale_card()->text()->text().toStdString();
    auto* picker = stale_card()->findChild<QComboBox*>(QStringLiteral("years"));
    auto* review = stale_card()->findChild<QPushButton*>(QStringLiteral("primary"));
    ASSERT_NE(picker, nullptr);
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(picker->currentText(), QStringLiteral("2 years"));
    EXPECT_TRUE(review->isEnabled());

    // A new year count: the list on show no longer fits it, so it can't be reviewed until the
    // new one lands.
    picker->setCurrentIndex(0);
    EXPECT_EQ(page_->head()->text(), QStringLiteral("Checking play records\u2026  \u23f3"));
    EXPECT_TRUE(page_->load_pending());
    EXPECT_FALSE(review->isEnabled());
    settle();
    ASSERT_NE(stale_card(), nullptr);
    EXPECT_EQ(stale_card()->title()->text(),
              QStringLiteral("<b>Not played in 1 year: 1 files, 0 MB</b>"));
    EXPECT_EQ(page_->report()->stale.years, 1);

    bool seen = false;
    when_modal(page_, [&seen](space_page::ReviewDialog* dlg) {
        seen = true;
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Not played in 1 year"));
        EXPECT_TRUE(dlg->head()->text().contains(
            QStringLiteral("with no play in 1 year in your records (Library player)")));
        EXPECT_FALSE(dlg->quar()->isEnabled());
        EXPECT_FALSE(dlg->arch()->isEnabled());
        dlg->table()->set_all(true);
        EXPECT_TRUE(dlg->quar()->isEnabled());
        dlg->table()->set_all(false);
        EXPECT_TRUE(dlg->sum()->text().startsWith(QStringLiteral("Tick the files to move.")));
        dlg->reject();
    });
    click(stale_card()->findChild<QPushButton*>(QStringLiteral("primary")));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(QFileInfo::exists(old_song));

    // An adding-up that fails: its first 200 characters in the head line, and the list on show
    // (for 1 year) can be reviewed again.
    page_->set_load_hook_for_tests([](double years) {
        if (years == 3) throw std::runtime_error("boom " + std::string(300, 'x'));
    });
    stale_card()->findChild<QComboBox*>(QStringLiteral("years"))->setCurrentIndex(2);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->load_pending(); }, 20000));
    const QString head = page_->head()->text();
    EXPECT_TRUE(head.startsWith(QStringLiteral("Couldn't add it up: ")));
    EXPECT_TRUE(head.contains(QStringLiteral("boom x")));
    EXPECT_EQ(head.size(), QStringLiteral("Couldn't add it up: ").size() + 200);
    EXPECT_EQ(page_->years(), 3);
    EXPECT_TRUE(stale_card()->title()->text().contains(QStringLiteral("Not played in 1 year:")));
    EXPECT_TRUE(stale_card()->findChild<QPushButton*>(QStringLiteral("primary"))->isEnabled());
}

TEST(SpaceFileTable, ShowsPartnersPlaysAndTicks) {
    QLocale::setDefault(QLocale(QLocale::German));
    Records items(4);
    items[0].path = QStringLiteral("/m/K/Song.MP3");
    items[0].partner = QStringLiteral("/m/K/Song.cdg");
    items[0].size = 100000000;
    items[1].path = QStringLiteral("/m/K/Song.cdg");
    items[1].partner = QStringLiteral("/m/K/Song.Mp3");
    items[1].last = 0;
    items[1].count = 4;
    items[2].path =
        QStringLiteral("/m/K/") + QString(200, QLatin1Char('x')) + QStringLiteral(".mp4");
    items[2].last = 1615000000;  // March 2021
    items[2].count = 12;
    items[3].path = QStringLiteral("/m/K/a.zip");
    items[3].last = 1615000000;
    FileTable table(items, true);
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(table.columnCount(), 6);
    EXPECT_EQ(table.horizontalHeaderItem(3)->text(), QStringLiteral("Last played"));
    EXPECT_EQ(table.item(0, 1)->text(), QStringLiteral("Song.MP3  (+ its CDG)"));
    EXPECT_EQ(table.item(1, 1)->text(), QStringLiteral("Song.cdg  (+ its MP3)"));
    EXPECT_EQ(table.item(3, 1)->text(), QStringLiteral("a.zip"));
    EXPECT_EQ(table.item(0, 2)->text(), QStringLiteral("0.1 GB"));
    EXPECT_EQ(table.item(1, 3)->text(), QStringLiteral("never"));
    EXPECT_EQ(table.item(2, 3)->text(), QStringLiteral("Mar 2021  (12\u00d7)"));
    EXPECT_EQ(table.item(3, 3)->text(), QStringLiteral("Mar 2021"));
    EXPECT_EQ(table.item(0, 4)->text(), QString());
    EXPECT_LE(table.columnWidth(0), 40);  // the tick column; 40 px is every column's least
    EXPECT_EQ(table.columnWidth(1), 420);
    EXPECT_EQ(table.checked().size(), 4u);
    table.set_all(false);
    EXPECT_TRUE(table.checked().empty());
    table.item(2, 0)->setCheckState(Qt::Checked);
    ASSERT_EQ(table.checked().size(), 1u);
    EXPECT_EQ(table.checked()[0].path, items[2].path);

    Records one(1);
    one[0].path = QStringLiteral("/m/K/a.nfo");
    one[0].why = QStringLiteral("Download leftover");
    FileTable why(one, false, QStringLiteral("Why"));
    EXPECT_EQ(why.columnCount(), 5);
    EXPECT_EQ(why.item(0, 3)->text(), QStringLiteral("Download leftover"));
    EXPECT_EQ(why.columnWidth(1), 220);
    EXPECT_TRUE(why.checked().empty());

    EXPECT_EQ(space_page::date(std::nullopt), QString());
    EXPECT_EQ(space_page::date(0.0), QString());
}

// A card's icon is drawn from a picture the cards share, and looks and measures as the label it
// replaces (a label with a sheet of its own for the emoji's size), in a dark and a light look.
TEST(SpaceCard, TheIconLooksAndMeasuresAsALabelWithItsOwnSheet) {
    const std::shared_ptr<void> unstyle(nullptr, [](void*) { qApp->setStyleSheet(QString()); });
    for (const QString& look : {style::DEFAULT_THEME, QStringLiteral("Silver")}) {
        SCOPED_TRACE(look.toStdString());
        style::apply_saved_theme(look);
        for (const QString& emoji : {QStringLiteral("\U0001F9EC"), QStringLiteral("\U0001F5D1")}) {
            space_page::Card card(emoji, QStringLiteral("Title"), QStringLiteral("Text"));
            auto* ref = new QLabel(emoji, &card);
            ref->setStyleSheet(QStringLiteral("font-size:22px; background:transparent;"));
            ref->setFixedWidth(34);
            card.resize(600, 90);
            card.show();
            QLabel* icon = card.findChildren<QLabel*>().front();
            ASSERT_NE(icon, ref);
            EXPECT_EQ(icon->sizeHint(), ref->sizeHint());
            EXPECT_EQ(icon->minimumSizeHint(), ref->minimumSizeHint());
            ref->setGeometry(icon->geometry());
            // Drawn twice: the second time from the shared picture.
            for (int i = 0; i < 2; ++i) EXPECT_EQ(icon->grab().toImage(), ref->grab().toImage());
        }
    }
}

// A table built a slice at a time ends as the one built at once: the same cells, tooltips and
// column widths, whatever the slices (one row or column a call, or all in one).
TEST(SpaceFileTable, ATableBuiltInStepsEndsAsOneBuiltAtOnce) {
    Records items(40);
    for (int i = 0; i < 40; ++i) {
        Record& rec = items[std::size_t(i)];
        // Names and folders of many lengths, the widest ones neither first nor last.
        rec.path = QStringLiteral("/m/") + QString(1 + (i * 7) % 23, QLatin1Char('d')) +
                   QStringLiteral("/Singer %1 - ").arg(i) +
                   QString((i * 13) % 37, QLatin1Char('W')) + QStringLiteral(".mp3");
        if (i % 3 == 0) rec.partner = QStringLiteral("/m/x.cdg");
        rec.size = 1000000LL * (i + 1);
        if (i % 4 == 0) {
            rec.last = 1615000000 + 86400.0 * 40 * i;
            rec.count = i;
        }
        rec.added = 1500000000 + 86400.0 * 31 * i;
    }
    const FileTable whole(items);
    for (const double budget : {0.0, 1e9}) {
        SCOPED_TRACE(budget);
        FileTable steps(items, FileTable::InSteps{});
        int calls = 1;
        while (!steps.build_some(budget)) ++calls;
        EXPECT_EQ(calls > 1, budget == 0.0);
        ASSERT_EQ(steps.rowCount(), whole.rowCount());
        ASSERT_EQ(steps.columnCount(), whole.columnCount());
        for (int c = 0; c < whole.columnCount(); ++c) {
            EXPECT_EQ(steps.columnWidth(c), whole.columnWidth(c)) << c;
            for (int r = 0; r < whole.rowCount(); ++r) {
                EXPECT_EQ(steps.item(r, c)->text(), whole.item(r, c)->text());
                EXPECT_EQ(steps.item(r, c)->toolTip(), whole.item(r, c)->toolTip());
            }
        }
        EXPECT_TRUE(steps.horizontalHeader()->stretchLastSection());
        EXPECT_TRUE(steps.build_some(0));  // a whole table stays as it is
    }
}

// The job finds each listed song's other half on the disk, for as many songs as the review
// lists (shared out to a few threads): an MP3's CDG, a CDG's MP3, none for a lone song or
// another kind, and none looked for past the limit.
TEST(SpaceRecords, PartnersAreFoundOnTheDiskForTheListedSongs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto put = [&](const QString& name) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    };
    std::vector<trim::Item> items;
    std::vector<QString> partners;
    for (int i = 0; i < 900; ++i) {
        const QString stem = QStringLiteral("Song %1.").arg(i);
        trim::Item it;
        switch (i % 4) {
            case 0:  // an MP3 with its CDG
                it.path = put(stem + QStringLiteral("mp3"));
                partners.push_back(put(stem + QStringLiteral("cdg")));
                break;
            case 1:  // a CDG with its MP3 in capitals
                it.path = put(stem + QStringLiteral("cdg"));
                partners.push_back(put(stem + QStringLiteral("MP3")));
                break;
            case 2:  // a lone MP3
                it.path = put(stem + QStringLiteral("mp3"));
                partners.emplace_back();
                break;
            default:  // a zip beside a CDG of its name
                it.path = put(stem + QStringLiteral("zip"));
                put(stem + QStringLiteral("cdg"));
                partners.emplace_back();
        }
        items.push_back(it);
    }
    const Records records = space_page::records_of(items, 700);
    ASSERT_EQ(records.size(), items.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].path, items[i].path);
        EXPECT_EQ(records[i].partner, i < 700 ? partners[i] : QString()) << i;
    }
}

TEST(SpaceArchiveFolder, InsideTheLibraryWhateverTheSpelling) {
    const QStringList folders = {QStringLiteral("/m/Karaoke/"), QStringLiteral("/media/usb")};
    const std::vector<std::pair<QString, bool>> cases = {
        {QStringLiteral("/m/Karaoke"), true},
        {QStringLiteral("/m//Karaoke/Pop/"), true},
        {QStringLiteral("/m/x/../Karaoke/Pop"), true},
        {QStringLiteral("/m/Karaoke Archive"), false},
        {QStringLiteral("/media/usb2"), false},
        {QStringLiteral("/m"), false},
    };
    for (const auto& [picked, inside] : cases)
        EXPECT_EQ(space_page::inside_library(picked, folders), inside) << picked.toStdString();
    // A library folder that is a whole drive holds every folder on it.
    EXPECT_TRUE(space_page::inside_library(QStringLiteral("/Archive"), {QStringLiteral("/")}));

    // As Windows writes paths: drives and shares, any case and slash.
    const auto win = paths::Style::Windows;
    const std::vector<std::tuple<QString, QString, bool>> windows = {
        {QStringLiteral("D:\\"), QStringLiteral("d:/Archive"), true},
        {QStringLiteral("\\\\gig\\songs\\"), QStringLiteral("\\\\GIG\\Songs\\Old"), true},
        {QStringLiteral("D:\\Karaoke"), QStringLiteral("D:\\Karaoke Archive"), false},
        {QStringLiteral("D:\\Karaoke\\"), QStringLiteral("d:\\KARAOKE\\pop\\"), true},
        {QStringLiteral("D:\\Karaoke"), QStringLiteral("E:\\Karaoke"), false},
    };
    for (const auto& [lib, picked, inside] : windows)
        EXPECT_EQ(space_page::inside_library(picked, {lib}, win), inside) << picked.toStdString();
    EXPECT_EQ(space_page::drive_of(QStringLiteral("D:\\Pop\\a.mp3"), win), QStringLiteral("d:"));
    EXPECT_EQ(space_page::drive_of(QStringLiteral("\\\\Gig\\Songs\\a.mp3"), win),
              QStringLiteral("\\\\gig\\songs"));
}

}  // namespace
