#include "ui/pages/health/health.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/checks.h"
#include "core/library/dupes.h"
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "support/contrast.h"
#include "support/fake_shell.h"
#include "support/fit_faults.h"
#include "support/library_window.h"
#include "support/look_groups.h"
#include "support/panel_actions.h"
#include "support/qt_print.h"
#include "support/test_library.h"
#include "ui/look/style.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/preview.h"
#include "ui/widgets/tablefit.h"

namespace {

using testsupport::FileRow;

// Answers the page's questions as a test says, and remembers what was asked.
struct Answers : dialogs::Dialogs {
    bool yes = true;
    bool confirm = true;
    std::function<void()> while_asked;  // runs while the warning is open
    QStringList asked;
    QStringList warned;
    QStringList confirm_buttons;
    QString chosen_file;
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString open_file(QWidget*, const QString&, const QString&, const QString&) override {
        return chosen_file;
    }
    bool ask(QWidget*, const QString&, const QString& text) override {
        asked << text;
        return yes;
    }
    bool confirm_destructive(QWidget*, const QString&, const QString& text,
                             const QString& button) override {
        warned << text;
        confirm_buttons << button;
        if (while_asked) while_asked();
        return confirm;
    }
    void inform(QWidget*, const QString&, const QString&, bool) override {}
};

QByteArray good_mp3() {
    QByteArray data("ID3\x04");
    data.append(QByteArray(checks::TINY - data.size(), 'x'));
    return data;
}

// The page on a real main window over a library database made for the test, with the
// library folder "Karaoke" in the data folder.
class HealthPageTest : public testsupport::LibraryWindowTest {
protected:
    dialogs::Dialogs& answers() override { return answers_; }
    // The page alone on the services and the recording shell, shown at the size it has in the
    // window once the library has loaded: for the tests that need nothing of the window. Once
    // the rows are in place.
    void open() {
        services_ = std::make_unique<services::Services>();
        shell_ = std::make_unique<testsupport::RecordingShell>(*services_);
        alone_ = std::make_unique<pages::HealthPage>(*services_, *shell_);
        page_ = alone_.get();
        page_->resize(954, 700);
        page_->show();
        services_->library().set_ready();
        page_->refresh();
        settle();
    }
    void close_pages() override {
        alone_.reset();
        shell_.reset();
    }
    // Builds the services, the window and the page, once the rows are in place.
    void open_in_window() {
        open_window();
        page_ = qobject_cast<pages::HealthPage*>(window_->page(QStringLiteral("health")));
        ASSERT_NE(page_, nullptr);
        window_->show();
        window_->show_page(QStringLiteral("health"));
        settle();
    }
    // Lets the page's jobs land: until no list is being worked out and nothing is moving.
    void settle(int ms = 20000) {
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return !page_->info()->text().contains(QStringLiteral("\u23f3")) &&
                       !page_->info()->text().contains(QStringLiteral("checking for changes")) &&
                       !page_->activity_panel()->running();
            },
            ms))
            << page_->info()->text().toStdString();
        QTest::qWait(50);
    }
    void add(const QString& path, const QString& status, std::int64_t size = 4,
             const QString& reason = QStringLiteral("Empty file")) {
        FileRow row;
        row.path = path;
        row.root = root_;
        row.size = size;
        row.status = status;
        row.reason = reason;
        lib_.add_file(row);
    }
    // Sets a new library file aside in Quarantine through the journal, as an earlier move did.
    QString set_aside(const QString& rel, const QByteArray& data = "data") {
        if (batch_.isEmpty())
            batch_ = journal::start_batch(lib_.con(), QStringLiteral("quarantine"),
                                          QStringLiteral("Earlier"));
        return *quarantine::to_quarantine(lib_.con(), services_->settings().values(), batch_,
                                          put(rel, data), root_, {});
    }
    QString qpath(const QString& rel) const {
        return lib_.dir().file(QStringLiteral("Karaoke - Quarantine/") + rel);
    }
    // Whether the painted cell holds text of exactly `colour`.
    bool painted(const QImage& shot, int row, int column, const QColor& colour) {
        QRect cell = page_->table()->visualRect(page_->model()->index(row, column));
        cell.translate(page_->table()->viewport()->mapTo(page_->table(), QPoint(0, 0)));
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (QColor(shot.pixel(x, y)).rgb() == colour.rgb()) return true;
        return false;
    }
    // The contrast of a cell's text as drawn: its strongest pixel against the colour most of the
    // cell is painted in.
    double cell_contrast(const QImage& shot, int row, int column) {
        QRect cell = page_->table()->visualRect(page_->model()->index(row, column));
        cell.translate(page_->table()->viewport()->mapTo(page_->table(), QPoint(0, 0)));
        cell &= shot.rect();
        std::map<QRgb, int> seen;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x) ++seen[shot.pixel(x, y)];
        if (seen.empty()) return 0.0;
        const QRgb ground = std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) {
                                return a.second < b.second;
                            })->first;
        double best = 1.0;
        for (const auto& [pixel, n] : seen)
            best = std::max(best, testsupport::ratio(testsupport::luminance(pixel),
                                                     testsupport::luminance(ground)));
        return best;
    }
    std::int64_t scalar(const QString& sql) {
        db::Statement st = lib_.con().prepare(sql);
        return st.step() ? st.int64(0) : -1;
    }

    QString batch_;
    Answers answers_;
    std::unique_ptr<testsupport::RecordingShell> shell_;
    std::unique_ptr<pages::HealthPage> alone_;
    pages::HealthPage* page_ = nullptr;
};

TEST(ListPicker, PicksOneButtonAndShowsCountsBesideTheNames) {
    pages::ListPicker picker({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
                             {QStringLiteral("tip a")});
    QSignalSpy changed(&picker, &pages::ListPicker::currentIndexChanged);
    const auto& b = picker.buttons();
    EXPECT_EQ(picker.currentIndex(), 0);
    EXPECT_TRUE(b[0]->isChecked());
    EXPECT_FALSE(b[1]->isChecked());
    EXPECT_EQ(b[0]->toolTip(), QStringLiteral("tip a"));
    EXPECT_TRUE(b[1]->toolTip().isEmpty());
    EXPECT_EQ(b[2]->objectName(), QStringLiteral("seg"));

    b[0]->setChecked(false);
    picker.setCurrentIndex(0);  // the same pick: checked again, nothing emitted
    EXPECT_TRUE(b[0]->isChecked());
    EXPECT_EQ(changed.count(), 0);
    b[2]->click();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.front().front().toInt(), 2);
    EXPECT_FALSE(b[0]->isChecked());
    EXPECT_TRUE(b[2]->isChecked());
    b[2]->click();  // the picked button stays picked
    EXPECT_TRUE(b[2]->isChecked());
    EXPECT_EQ(changed.count(), 1);

    picker.set_count(1, 12345);
    EXPECT_EQ(b[1]->text(), QStringLiteral("B (12,345)"));
    picker.set_count(1, 0);
    EXPECT_EQ(b[1]->text(), QStringLiteral("B (0)"));
    picker.set_count(1, std::nullopt);
    EXPECT_EQ(b[1]->text(), QStringLiteral("B"));
    picker.setCurrentIndex(1);
    EXPECT_EQ(picker.currentText(), QStringLiteral("B"));

    picker.setEnabled(false);
    b[0]->click();
    EXPECT_EQ(picker.currentIndex(), 1);
    picker.setCurrentIndex(0);  // code still picks
    EXPECT_EQ(picker.currentIndex(), 0);
}

TEST(HealthSummaries, SayWhatMovedWhereAndWhatWasLeft) {
    problems::MoveResult r;
    r.total = 5;
    r.handled = 5;
    r.n = 5;
    r.qdirs = {QStringLiteral("/m/Karaoke - Quarantine/Broken files")};
    auto s = pages::move_summary(r);
    EXPECT_EQ(s.head, QStringLiteral("Done: moved 5 files to Quarantine"));
    // The folder is named with this system's separator.
    const QString sep = paths::separator();
    EXPECT_EQ(s.detail, QStringLiteral("Nothing was deleted. They're in \"Karaoke - Quarantine") +
                            sep +
                            QStringLiteral("Broken files\", beside your library. Rescan in your "
                                           "karaoke program so it stops listing them."));
    // Stopped: what failed before the stop is still told.
    r = {};
    r.total = 10;
    r.handled = 4;
    r.n = 1;
    r.fine = 1;
    r.kept_gone = 1;
    r.stopped = true;
    r.qdirs = {QStringLiteral("/a/A - Quarantine/Extra copies"),
               QStringLiteral("/b/B - Quarantine/Extra copies"),
               QStringLiteral("/c/C - Quarantine/Extra copies")};
    s = pages::move_summary(r);
    EXPECT_EQ(s.head, QStringLiteral("Stopped. Moved 1 of 10 files to Quarantine"));
    EXPECT_EQ(s.detail,
              QStringLiteral("Nothing was deleted. They're in \"A - Quarantine%1Extra copies\", "
                             "\"B - Quarantine%1Extra copies\" and \"C - Quarantine%1Extra "
                             "copies\", each beside its own library folder. 1 turned out fine on "
                             "a second check and was left alone. 1 was skipped (already gone, "
                             "or open in another program). 1 was left in place because the "
                             "copy that stays is gone or has changed. Rescan in your karaoke "
                             "program so it stops listing them.")
                  .arg(sep));
    // One file is one file, stopped or not.
    r.total = 1;
    r.n = 0;
    EXPECT_EQ(pages::move_summary(r).head,
              QStringLiteral("Stopped. Moved 0 of 1 file to Quarantine"));
    r = {};
    r.total = 3;
    r.handled = 3;
    s = pages::move_summary(r);
    EXPECT_EQ(s.head, QStringLiteral("Done: moved 0 files to Quarantine"));
    EXPECT_EQ(s.detail, QStringLiteral("3 were skipped (already gone, or open in another "
                                       "program). Rescan in your karaoke program so it stops "
                                       "listing them."));

    s = pages::purge_summary(2, 5'000'000, 1, false);
    EXPECT_EQ(s.head, QStringLiteral("Deleted 2 files for good, freeing 5 MB"));
    EXPECT_EQ(s.detail, QStringLiteral("1 couldn't be deleted (open in another program?). "
                                       "They're still in Quarantine."));
    EXPECT_EQ(pages::purge_summary(1, 0, 0, false).detail, QStringLiteral("Quarantine is empty."));
    EXPECT_TRUE(pages::purge_failure(QStringLiteral("Error: disk"))
                    .contains(QStringLiteral("gone for good")));
}

// Every row of a long list is a row of the table, and the words follow the list and selection.
TEST_F(HealthPageTest, ShowsEveryRowOfALongListAndWordsTheMoveButton) {
    std::vector<FileRow> rows;
    for (int i = 0; i < 25000; ++i) {
        FileRow row;
        row.path = root_ + QStringLiteral("/f%1.mp3").arg(i, 5, 10, QLatin1Char('0'));
        row.root = root_;
        row.status = QStringLiteral("broken");
        row.reason = QStringLiteral("Cut off");
        rows.push_back(row);
    }
    lib_.add_files(rows);
    open();
    ASSERT_EQ(page_->model()->rowCount(), 25000);
    // The file inside its library folder, behind that folder's name; the whole path in the tip.
    EXPECT_EQ(page_->model()->index(24999, 0).data().toString(),
              QStringLiteral("Karaoke/f24999.mp3"));
    EXPECT_TRUE(page_->model()
                    ->index(24999, 0)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .contains(root_ + QStringLiteral("/f24999.mp3")));
    EXPECT_EQ(page_->model()->index(24999, 1).data().toString(), QStringLiteral("Cut off"));
    EXPECT_EQ(page_->info()->text(),
              QStringLiteral("25,000 files. Select some, or move them all."));
    EXPECT_EQ(page_->fix_button()->text(), QStringLiteral("Remove all 25,000 broken files"));
    EXPECT_TRUE(page_->fix_button()->isEnabled());
    EXPECT_EQ(page_->kind()->buttons()[0]->text(), QStringLiteral("Broken files (25,000)"));
    EXPECT_FALSE(page_->across()->isVisible());

    page_->table()->selectionModel()->select(
        page_->model()->index(24998, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    page_->table()->selectionModel()->select(
        page_->model()->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(page_->fix_button()->text(), QStringLiteral("Remove 2 selected"));

    // Extra copies with no duplicate groups known: no rows, the options shown.
    page_->kind()->setCurrentIndex(1);
    settle();
    EXPECT_EQ(page_->info()->text(), QStringLiteral("No extra copies. All clear \u2713"));
    EXPECT_TRUE(page_->across()->isVisible());
    EXPECT_TRUE(page_->hist()->text().startsWith(QStringLiteral("No Velmora Host")));
    EXPECT_FALSE(page_->fix_button()->isEnabled());
    EXPECT_EQ(page_->fix_button()->text(), QStringLiteral("Move to Quarantine"));
    // The empty table's columns share its width evenly.
    EXPECT_LE(std::abs(page_->table()->columnWidth(0) - page_->table()->columnWidth(1)), 1)
        << page_->table()->columnWidth(0) << " and " << page_->table()->columnWidth(1);

    // Quick switches: one list job runs, the newest waits; the last pick is what shows.
    page_->kind()->setCurrentIndex(2);
    page_->kind()->setCurrentIndex(0);
    page_->kind()->setCurrentIndex(2);
    settle();
    EXPECT_EQ(page_->model()->rowCount(), 0);
    EXPECT_EQ(page_->info()->text(), QStringLiteral("Nothing worth a look right now \u2713"));
    page_->kind()->setCurrentIndex(0);
    settle();
    EXPECT_EQ(page_->model()->rowCount(), 25000);
}

// The move reads broken files again; each row's outcome is painted in its colour, and disk,
// index and journal agree.
TEST_F(HealthPageTest, MovesChosenFilesAndPaintsEachOutcome) {
    const QString broken = put(QStringLiteral("Pop/broken.mp3"), "");
    const QString mended = put(QStringLiteral("mended.mp3"), good_mp3());
    const QString locked = put(QStringLiteral("locked.mp3"), "");
    const QString gone = root_ + QStringLiteral("/gone.mp3");
    for (const QString& p : {broken, gone, locked, mended})
        add(p, QStringLiteral("broken"), 0, QStringLiteral("Empty file <b>bold</b>"));
    open();
    ASSERT_EQ(page_->model()->rowCount(), 4);  // broken, gone, locked, mended
    fsops::inject(fsops::Op::Rename, QStringLiteral("locked.mp3"), EBUSY);
    page_->fix_button()->click();
    ASSERT_EQ(answers_.asked.size(), 1);
    EXPECT_TRUE(answers_.asked[0].startsWith(QStringLiteral("Move 4 files to the Quarantine")));
    EXPECT_TRUE(page_->holding());
    EXPECT_FALSE(page_->kind()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([this] { return page_->kind()->isEnabled(); }, 20000));
    EXPECT_TRUE(page_->holding());  // the outcomes stay on screen

    EXPECT_TRUE(QFileInfo::exists(qpath(QStringLiteral("Broken files/Pop/broken.mp3"))));
    EXPECT_TRUE(QFileInfo::exists(mended));
    EXPECT_TRUE(QFileInfo::exists(locked));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM files")), 3);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM files WHERE status='ok'")), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE state='done'")), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE state='failed'")), 1);

    const auto text = [this](int r) { return page_->model()->index(r, 1).data().toString(); };
    EXPECT_EQ(text(0),
              QStringLiteral("\u2713 Moved to Quarantine  \u00b7  Empty file <b>bold</b>"));
    EXPECT_EQ(text(1), QStringLiteral(
                           "Skipped (already gone or unreadable)  \u00b7  Empty file <b>bold</b>"));
    EXPECT_EQ(text(2),
              QStringLiteral("Skipped (already gone or in use)  \u00b7  Empty file <b>bold</b>"));
    EXPECT_EQ(text(3), QStringLiteral("Fine on a second check - left alone"));

    page_->table()->clearSelection();
    page_->table()->setCurrentIndex({});
    const QImage shot = page_->table()->grab().toImage();
    const QColor good = style::tone(style::Tone::Good);
    const QColor warn = style::tone(style::Tone::Warn);
    const QColor muted = style::tone(style::Tone::Muted);
    EXPECT_TRUE(painted(shot, 0, 1, good));
    EXPECT_TRUE(painted(shot, 0, 0, muted));
    EXPECT_TRUE(painted(shot, 1, 1, warn));
    EXPECT_TRUE(painted(shot, 2, 1, warn));
    EXPECT_FALSE(painted(shot, 2, 0, muted));
    EXPECT_TRUE(painted(shot, 3, 1, style::tone(style::Tone::Info)));
    EXPECT_FALSE(painted(shot, 3, 1, good));

    // Each outcome and the greyed name read at 4.5 : 1 on the table in every colour theme, the
    // light ones among them.
    for (const style::Theme& theme : style::THEMES()) {
        style::set_theme(theme.name);
        style::apply_sheet(style::qss());
        QApplication::processEvents();
        const QImage look = page_->table()->grab().toImage();
        for (const auto& [row, column] : {std::pair{0, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}})
            EXPECT_GE(cell_contrast(look, row, column), 4.5)
                << theme.name.toStdString() << ": row " << row << " column " << column;
    }
    style::set_theme(style::DEFAULT_THEME);
    qApp->setStyleSheet(QString());

    // Closing the result lets go and reloads: only the files still broken are listed.
    page_->activity_panel()->close_result();
    EXPECT_FALSE(page_->holding());
    settle();
    EXPECT_EQ(page_->model()->rowCount(), 2);  // gone and locked
}

// The warning names the list made when it opened, and exactly that list is deleted.
TEST_F(HealthPageTest, EmptyingDeletesExactlyWhatTheUserConfirmed) {
    open();
    const QString a = set_aside(QStringLiteral("a.mp3"), "aaaa");
    const QString c = set_aside(QStringLiteral("c.mp3"), "cc");
    QString late;
    answers_.while_asked = [&] { late = set_aside(QStringLiteral("late.mp3"), "l"); };
    EXPECT_EQ(page_->empty_quarantine(), QString());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !answers_.warned.isEmpty(); }, 10000));
    EXPECT_TRUE(answers_.warned[0].startsWith(
        QStringLiteral("Permanently delete 2 files (0 MB) from Quarantine?")));
    EXPECT_EQ(answers_.confirm_buttons[0], QStringLiteral("Delete 2 files"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->activity_panel()->running(); }, 10000));
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(c));
    EXPECT_TRUE(QFileInfo::exists(late));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE state='purged'")), 2);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE state='done'")), 1);
    settle();
    EXPECT_EQ(page_->empty_button()->text(), QStringLiteral("Empty Quarantine (1 file, 0 MB)"));

    // Nothing confirmed, nothing deleted.
    answers_.while_asked = nullptr;
    answers_.confirm = false;
    page_->empty_quarantine();
    ASSERT_TRUE(QTest::qWaitFor([this] { return answers_.warned.size() == 2; }, 10000));
    QTest::qWait(100);  // time for a deletion to have begun, were one started
    EXPECT_TRUE(QFileInfo::exists(late));
}

// While the page moves or deletes files, emptying is refused with a sentence, and the refusal
// is what the Disk-space page gets back.
TEST_F(HealthPageTest, EmptyingIsRefusedWhileThePageChangesFiles) {
    for (int i = 0; i < 200; ++i) add(put(QStringLiteral("f%1.mp3").arg(i), ""), "broken", 0);
    open();
    page_->fix_button()->click();
    const QString refusal = page_->empty_quarantine();
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("Quarantine can't be emptied while files are")));
    EXPECT_EQ(page_->info()->text(), refusal);
    EXPECT_TRUE(answers_.warned.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([this] { return page_->kind()->isEnabled(); }, 30000));

    // During an emptying, a second one is refused too.
    QString second;
    answers_.while_asked = [&] {
        QMetaObject::invokeMethod(
            page_, [&] { second = page_->empty_quarantine(); }, Qt::QueuedConnection);
    };
    EXPECT_EQ(page_->empty_quarantine(), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second.isEmpty(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page_->activity_panel()->running(); }, 30000));
    EXPECT_EQ(answers_.warned.size(), 1);
    EXPECT_EQ(quarantine::quarantine_size(lib_.con()).first, 0);
}

// The options of the Extra copies list are saved at once; building the page saves nothing.
TEST_F(HealthPageTest, OptionsAreSavedWhenChanged) {
    open();
    const QString file = config::SETTINGS_PATH();
    const QByteArray before = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_TRUE(page_->across()->isChecked());
    EXPECT_FALSE(before.contains("across_folders"));
    page_->kind()->setCurrentIndex(1);
    settle();
    page_->across()->setChecked(false);
    EXPECT_FALSE(config::get_bool(config::get_map(services_->settings().values(), "dupes"),
                                  "across_folders", true));
    answers_.chosen_file = QStringLiteral("/gig/velmorahost.db");
    page_->hist_button()->click();
    page_->hist_button()->click();  // the same text twice is stored once
    EXPECT_EQ(config::get_text_list(config::get_map(services_->settings().values(), "dupes"),
                                    "history_dbs"),
              QStringList{QStringLiteral("/gig/velmorahost.db")});
    settle();
}

// A user's whole road on the real main window: a library scanned on the fly, the page opened
// from the sidebar on its list, a move, its undo, a move again and the emptying. Disk, index
// and journal agree at each step.
// The preview never keeps a file the table no longer offers: a moved file is let go (its row
// deselected so its outcome colour shows), a list switch or a refill empties it unless its row is
// still there (then that row is picked again), and an empty list leaves it empty.
TEST_F(HealthPageTest, ThePreviewShowsOnlyWhatTheTableHolds) {
    const QString one = put(QStringLiteral("Ana Brel - One.mp3"), "");
    const QString two = put(QStringLiteral("Ana Brel - Two.mp3"), "");
    add(one, QStringLiteral("broken"));
    add(two, QStringLiteral("broken"));
    open();
    ASSERT_EQ(page_->model()->rowCount(), 2);
    preview::Preview* panel = page_->preview_panel();
    const auto pick = [this](int row) {
        page_->table()->selectionModel()->setCurrentIndex(
            page_->model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };

    // A list switch away and back: empty on the other list, the row picked again on return.
    pick(1);
    ASSERT_EQ(panel->path(), two);
    page_->kind()->setCurrentIndex(1);
    settle();
    EXPECT_EQ(page_->model()->rowCount(), 0);
    EXPECT_EQ(panel->path(), QString());
    EXPECT_FALSE(panel->play_button()->isEnabled());
    pick(0);  // nothing to pick in an empty list
    EXPECT_EQ(panel->path(), QString());
    page_->kind()->setCurrentIndex(0);
    settle();
    pick(1);
    page_->refresh();  // a refill that still holds the row keeps it, picked
    settle();
    EXPECT_EQ(panel->path(), two);
    EXPECT_EQ(page_->table()->currentIndex().row(), 1);

    // Moving the shown file: the preview lets go and the moved row is no longer selected.
    page_->fix_button()->click();  // the picked row only
    ASSERT_TRUE(QTest::qWaitFor([this] { return page_->kind()->isEnabled(); }, 20000));
    ASSERT_TRUE(QFileInfo::exists(qpath(QStringLiteral("Broken files/Ana Brel - Two.mp3"))));
    EXPECT_EQ(panel->path(), QString());
    EXPECT_FALSE(panel->play_button()->isEnabled());
    EXPECT_FALSE(page_->table()->selectionModel()->isRowSelected(1, {}));

    // After the result the list is loaded again without the moved file; the file picked in the
    // meantime is still listed and stays shown.
    pick(0);
    page_->activity_panel()->close_result();
    settle();
    EXPECT_EQ(page_->model()->rowCount(), 1);
    EXPECT_EQ(panel->path(), one);
}

TEST_F(HealthPageTest, MoveUndoMoveAgainAndEmptyOnTheRealWindow) {
    const QString good = put(QStringLiteral("Pop/Ana Brel - One Sky.mp3"), good_mp3());
    const QString b1 = put(QStringLiteral("Pop/Ana Brel - Two.mp3"), "");
    const QString b2 = put(QStringLiteral("Cyd Oro - Three.mp3"), "");
    config::Json settings = config::DEFAULTS();
    settings["library_folders"] = config::Json::array({root_.toStdString()});
    auto rescan = [&] {
        scanner::ScanOptions options;
        options.settings = settings;
        scanner::scan(lib_.con(), {root_}, options);
    };
    rescan();
    auto count = [this](const QString& where) {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM ") + where);
    };
    ASSERT_EQ(count(QStringLiteral("files WHERE status='broken'")), 2);
    open_in_window();
    window_->show_page(QStringLiteral("home"));
    page_->kind()->setCurrentIndex(1);
    window_->show_page(QStringLiteral("health"));
    page_->kind()->setCurrentIndex(0);
    settle();
    ASSERT_EQ(page_->model()->rowCount(), 2);
    activity::Activity* panel = page_->activity_panel();
    auto press = [panel](const QString& text) { return testsupport::press_shown(panel, text); };
    const QString q1 = qpath(QStringLiteral("Broken files/Pop/Ana Brel - Two.mp3"));
    const QString q2 = qpath(QStringLiteral("Broken files/Cyd Oro - Three.mp3"));

    // Move.
    page_->fix_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->running(); }, 20000));
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Done: moved 2 files to Quarantine"));
    EXPECT_TRUE(QFileInfo::exists(q1) && QFileInfo::exists(q2));
    EXPECT_FALSE(QFileInfo::exists(b1) || QFileInfo::exists(b2));
    EXPECT_EQ(count(QStringLiteral("files")), 1);
    EXPECT_EQ(count(QStringLiteral("journal WHERE state='done'")), 2);

    // Undo from the result.
    ASSERT_TRUE(press(QStringLiteral("Undo this")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !panel->running() && panel->title()->text().startsWith("Put back"); }, 20000));
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Put back 2 files where they were"));
    EXPECT_FALSE(page_->holding());
    EXPECT_TRUE(QFileInfo::exists(b1) && QFileInfo::exists(b2));
    EXPECT_FALSE(QFileInfo::exists(q1) || QFileInfo::exists(q2));
    EXPECT_EQ(count(QStringLiteral("journal WHERE state='undone'")), 2);
    EXPECT_EQ(count(QStringLiteral("files WHERE path LIKE '%Quarantine%'")), 0);
    EXPECT_EQ(quarantine::quarantine_size(lib_.con()).first, 0);

    // The files are back; a scan lists them again, and they move again.
    rescan();
    EXPECT_EQ(count(QStringLiteral("files WHERE status='broken'")), 2);
    panel->close_result();
    window_->data_changed();
    // The rebuild, the undo's job and the lists worked out again all land before the next move.
    ASSERT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 20000));
    settle();
    ASSERT_EQ(page_->model()->rowCount(), 2);
    page_->fix_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->running(); }, 20000));
    EXPECT_TRUE(QFileInfo::exists(q1) && QFileInfo::exists(q2));
    EXPECT_EQ(count(QStringLiteral("files")), 1);
    EXPECT_EQ(quarantine::quarantine_size(lib_.con()).first, 2);

    // Empty Quarantine from the result: only what this program put there goes, for good.
    const QString hand = lib_.dir().write(QStringLiteral("Karaoke - Quarantine/mine.txt"), "x");
    ASSERT_TRUE(press(QStringLiteral("Empty Quarantine to free space\u2026")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !panel->running() && panel->title()->text().startsWith("Deleted"); }, 20000));
    EXPECT_EQ(answers_.confirm_buttons.back(), QStringLiteral("Delete 2 files"));
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Deleted 2 files for good, freeing 0 MB"));
    EXPECT_EQ(panel->detail()->text(), QStringLiteral("Quarantine is empty."));
    EXPECT_FALSE(page_->holding());
    EXPECT_FALSE(QFileInfo::exists(q1) || QFileInfo::exists(q2));
    EXPECT_TRUE(QFileInfo::exists(hand));
    EXPECT_TRUE(QFileInfo::exists(good));
    EXPECT_EQ(count(QStringLiteral("journal WHERE state='purged'")), 2);
    EXPECT_EQ(count(QStringLiteral("files")), 1);
    settle();
    EXPECT_EQ(page_->empty_button()->text(), QStringLiteral("Quarantine is empty"));
    EXPECT_FALSE(page_->empty_button()->isEnabled());
}

// A failed emptying says that what was deleted before the failure is gone for good.
TEST_F(HealthPageTest, AFailedEmptyingSaysWhatIsGoneForGood) {
    open();
    for (int i = 0; i < 3; ++i) set_aside(QStringLiteral("f%1.mp3").arg(i));
    answers_.while_asked = [] { fsops::kill_at(2); };  // the second deletion fails hard
    page_->empty_quarantine();
    activity::Activity* panel = page_->activity_panel();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !answers_.warned.isEmpty() && !panel->running(); }, 20000));
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Stopped because of a problem"));
    EXPECT_TRUE(panel->detail()->text().contains(QStringLiteral("gone for good")));
    EXPECT_FALSE(panel->detail()->text().contains(QStringLiteral("can be undone")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE state='purged'")), 1);
}

}  // namespace

namespace {

TEST_F(HealthPageTest, TheListCountsFollowEveryChangeToTheLibrary) {
    add(put(QStringLiteral("a.mp3")), QStringLiteral("broken"));
    open_in_window();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return page_->kind()->buttons()[0]->text() == QStringLiteral("Broken files (1)") &&
                   page_->kind()->buttons()[2]->text() == QStringLiteral("Worth a look (0)");
        },
        20000));
    // Another page changes the library: two more broken files, one worth a look. The picker
    // tells the new sizes of every list, also those not on screen, once the index is rebuilt.
    page_->kind()->setCurrentIndex(1);
    settle();
    add(put(QStringLiteral("b.mp3")), QStringLiteral("broken"));
    add(put(QStringLiteral("c.mp3")), QStringLiteral("broken"));
    add(put(QStringLiteral("d.mp3")), QStringLiteral("warn"), 4, QStringLiteral("Very short"));
    window_->data_changed();
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            return page_->kind()->buttons()[0]->text() == QStringLiteral("Broken files (3)") &&
                   page_->kind()->buttons()[2]->text() == QStringLiteral("Worth a look (1)");
        },
        20000))
        << page_->kind()->buttons()[0]->text().toStdString() << " / "
        << page_->kind()->buttons()[2]->text().toStdString();
}

}  // namespace

namespace {

// Whether `text` shows whole in a cell `width` px wide of `lines` lines of `table`'s font.
bool fits(const QTableView* table, int width, const QString& text, int lines) {
    const QFontMetrics fm = table->fontMetrics();
    const QRect need =
        fm.boundingRect(QRect(0, 0, width - 12, 10000), Qt::TextWordWrap | Qt::AlignLeft, text);
    return need.width() <= width - 12 && need.height() <= lines * fm.lineSpacing();
}

}  // namespace

// At the default window size a karaoke name of up to 60 characters and the reason beside it
// read whole; a longer reason is cut with its whole text in the tooltip.
TEST_F(HealthPageTest, TheWhyColumnReadsWholeAtTheDefaultWindowSize) {
    const QString name =
        QStringLiteral("Marlo Quennel & The Glass Harbour Band - Paper Lanterns Live");
    ASSERT_LE(name.size(), 60);
    const QString sentence = QStringLiteral(
        "Only 3,000 bytes - far too small to hold any music (a broken copy or a leftover link)");
    const QString file = root_ + QStringLiteral("/Pop/") + name + QStringLiteral(".mp3");
    add(file, QStringLiteral("broken"), 3000, sentence);
    const QString keeping =
        QStringLiteral("Keeping the main folder copy: Pop\\") + name + QStringLiteral(".cdg");
    add(root_ + QStringLiteral("/Copies/") + name + QStringLiteral(".cdg"),
        QStringLiteral("broken"), 3000, keeping);
    const QString longer =
        keeping + QStringLiteral(" and ") + keeping + QStringLiteral(" and ") + keeping;
    add(root_ + QStringLiteral("/b.mp3"), QStringLiteral("broken"), 3000, longer);
    open_in_window();
    ASSERT_EQ(window_->size(), QSize(1180, 760));
    QTableView* table = page_->table();
    ASSERT_EQ(page_->model()->rowCount(), 3);
    // The columns are fitted once the rows have landed: together they fill the view.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return table->columnWidth(1) > 40 &&
               table->columnWidth(0) + table->columnWidth(1) == table->viewport()->width();
    }));
    const int why = table->columnWidth(1);
    const int lines = table->rowHeight(0) / table->fontMetrics().lineSpacing();
    EXPECT_EQ(lines, 3);
    EXPECT_TRUE(fits(table, why, sentence, lines)) << why;
    EXPECT_TRUE(fits(table, why, keeping, lines)) << why;
    // The file's name reads whole in its column (a long folder path may be cut in its middle).
    EXPECT_TRUE(fits(table, table->columnWidth(0), name + QStringLiteral(".mp3"), lines))
        << table->columnWidth(0);
    // The longer one is cut, and its tooltip holds all of it.
    EXPECT_FALSE(fits(table, why, longer, lines));
    EXPECT_TRUE(page_->model()
                    ->index(2, 1)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral(".cdg and Keeping")));
}

// The page with no style sheet, and in a dark and a light look.
class HealthPageLooks : public testsupport::InLook<HealthPageTest> {};

// Copies in library folders named with 36 and 57 characters, with names in several scripts: at the
// default window size every row shows what tells its copy from the one that stays (the file
// name and the folders that differ), the reason names the copy that stays with its file name
// whole, and the whole paths are in the tooltips. After the move the result's buttons fit.
TEST_P(HealthPageLooks, CopiesInLongLibraryFoldersCanBeToldApart) {
    const QString base = lib_.dir().path();
    const QString main =
        base + QStringLiteral("/Karaoke Hits [SC] Collection 2019-2024 - Disc Set No. 1 A");
    const QString second = base + QStringLiteral("/Party Music for the Whole Night 2024");
    ASSERT_EQ(paths::name(main).size(), 57);
    ASSERT_EQ(paths::name(second).size(), 36);
    const QStringList names = {
        QStringLiteral("Marlo Quennel & The Harbour Lights - Glass Harbour (Live)"),
        QStringLiteral("Вера Ланская - Миллион огней над тихой рекой [караоке]"),
        QStringLiteral("星野 みなと - 夜明けの海に歌う長い長い物語のうた [JK]"),
        QStringLiteral("Δέσποινα Μόρου - Όταν ο δρόμος γίνεται χρυσός ξανά"),
        QStringLiteral("Dessa Morrow - When The Long Road Turns To Gold Again"),
    };
    const auto write = [](const QString& path, int song) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(good_mp3() + QByteArray::number(song));
    };
    QStringList kept;
    for (int i = 0; i < names.size(); ++i) {
        kept << main + QStringLiteral("/2019-2024/Duets/") + names[i] + QStringLiteral(".mp3");
        write(kept.back(), i);
        write(second + QStringLiteral("/Copies from the old laptop/") + names[i] +
                  QStringLiteral(".mp3"),
              i);
    }
    // One copy inside the main folder too, so the move fills two Quarantine folders.
    write(main + QStringLiteral("/2019-2024/Duets/Copies from the old laptop/") + names[0] +
              QStringLiteral(".mp3"),
          0);
    // A broken file with a 29-character name and its reason.
    const QString broken_name = QStringLiteral("Kit Arbor - Bright Rain 2.mp3");
    ASSERT_EQ(broken_name.size(), 29);
    const QString broken = main + QStringLiteral("/2019-2024/Duets/") + broken_name;
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    config::Json settings = config::DEFAULTS();
    settings["library_folders"] = config::Json::array({main.toStdString(), second.toStdString()});
    lib_.dir().write(QStringLiteral("settings.json"), QByteArray::fromStdString(settings.dump()));
    scanner::ScanOptions options;
    options.settings = settings;
    scanner::scan(lib_.con(), {main, second}, options);
    dupes::find(lib_.con());
    open_in_window();
    window_->resize(1180, 760);
    QTableView* table = page_->table();

    // With VELMORA_RENDER_DIR set, the window is saved there as a picture to look at.
    const auto render = [&](const QString& what) {
        const QString dir = qEnvironmentVariable("VELMORA_RENDER_DIR");
        const QString name = look().isEmpty() ? QStringLiteral("unstyled") : look();
        if (!dir.isEmpty())
            window_->grab().save(dir + QStringLiteral("/health ") + what + QLatin1Char(' ') + name +
                                 QStringLiteral(".png"));
    };
    // Whether row r's cell in `column` shows `part` whole, as the cell draws it; else a fault.
    QStringList faults;
    const auto shows = [&](int r, int column, const QString& part) {
        const QString text = tablefit::shown_text(table, page_->model()->index(r, column));
        if (!text.contains(part))
            faults << QStringLiteral("%1,%2 shows \"%3\", not \"%4\"")
                          .arg(r)
                          .arg(column)
                          .arg(text, part);
    };
    page_->kind()->setCurrentIndex(0);
    settle();
    ASSERT_EQ(page_->model()->rowCount(), 1);
    QCoreApplication::processEvents();
    shows(0, 0, broken_name);
    shows(0, 1, page_->items()[0].why);
    render(QStringLiteral("broken"));

    page_->kind()->setCurrentIndex(1);
    settle();
    ASSERT_EQ(page_->model()->rowCount(), names.size() + 1);
    QCoreApplication::processEvents();
    for (int r = 0; r < page_->model()->rowCount(); ++r) {
        const problems::Entry& e = page_->items()[std::size_t(r)];
        const QString name = paths::name(e.path);
        shows(r, 0, QStringLiteral("Copies from the old laptop/") + name);
        shows(r, 1, QStringLiteral("/Duets/") + name);
        EXPECT_TRUE(page_->model()
                        ->index(r, 0)
                        .data(Qt::ToolTipRole)
                        .toString()
                        .contains(paths::tidy(e.path).toHtmlEscaped()))
            << r;
        EXPECT_TRUE(page_->model()
                        ->index(r, 1)
                        .data(Qt::ToolTipRole)
                        .toString()
                        .contains(paths::tidy(e.kept.front()).toHtmlEscaped()))
            << r;
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    render(QStringLiteral("copies"));

    ASSERT_EQ(page_->fix_button()->text(), QStringLiteral("Remove all 6 extra copies"));
    page_->fix_button()->click();
    settle();
    ASSERT_TRUE(page_->holding());
    QCoreApplication::processEvents();
    // The outcomes keep the file names whole too.
    for (int r = 0; r < page_->model()->rowCount(); ++r) {
        shows(r, 0, paths::name(page_->items()[std::size_t(r)].path));
        shows(r, 1, QStringLiteral("\u2713 M"));
        shows(r, 1, paths::name(page_->items()[std::size_t(r)].kept.front()));
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    render(QStringLiteral("moved"));
    // The outcomes fit the columns as they are: the list never scrolls sideways.
    EXPECT_LE(table->horizontalHeader()->length(), table->viewport()->width());
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
    const QStringList labels = testsupport::action_texts(page_->activity_panel());
    EXPECT_EQ(labels.size(), 5) << labels.join(QStringLiteral(" | ")).toStdString();
    const QStringList cut = testsupport::fit_faults(page_->activity_panel());
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
}

// No sheet, the default dark look, the light one and the light skin with its pictured frames.
INSTANTIATE_TEST_SUITE_P(Looks, HealthPageLooks,
                         ::testing::Values("", "Velmora Orange", "Silver", "Synthetic"),
                         testsupport::look_name);

// A copy of an MP3+G pair names, beside each of its halves, the same half of the copy that stays:
// the CD+G beside the CD+G, the music beside the music (whatever order the kept files come in).
TEST(ProblemModelTest, EachHalfOfACopiedPairNamesTheSameHalfOfTheCopyThatStays) {
    const QString kept =
        QStringLiteral("/Karaoke Library Main Collection/Pop/Tessa Vane - Night Ferry");
    const QString copy = QStringLiteral(
        "/Karaoke Library Main Collection/Copies from the old laptop/Tessa Vane - Night Ferry");
    const QString why =
        QStringLiteral("Keeping the shorter path copy: ") + kept + QStringLiteral(".mp3");
    const std::vector<QString> halves = {kept + QStringLiteral(".cdg"),
                                         kept + QStringLiteral(".MP3")};
    pages::ProblemModel model;
    model.set_items(
        std::make_shared<const std::vector<problems::Entry>>(std::vector<problems::Entry>{
            {copy + QStringLiteral(".cdg"), why, QString(), halves},
            {copy + QStringLiteral(".mp3"), why, QString(), halves},
            {copy + QStringLiteral(".kar"), why, QString(), halves},
        }));
    const struct {
        int row;
        const char* named;
    } cases[] = {{0, "Night Ferry.cdg"}, {1, "Night Ferry.MP3"}, {2, "Night Ferry.MP3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const QString shown = model.index(c.row, 1).data().toString();
        EXPECT_TRUE(shown.endsWith(QString::fromUtf8(c.named))) << shown.toStdString();
        EXPECT_EQ(model.index(c.row, 1).data(tablefit::TAIL_ROLE).toString(),
                  QStringLiteral("Tessa Vane - ") + QString::fromUtf8(c.named));
    }
}
