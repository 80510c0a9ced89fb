/*
 * Checks the History page at three levels: the text helpers on their own, the page over a test
 * shell with a real database and real files, and the dialog that lists a batch's files. The page
 * tests write batches through the journal, show the page, drive it by row and click, then compare
 * widgets, files on disk and recorded messages. Message boxes and the save chooser go to a
 * recording object installed for the length of a test, so nothing waits for a person. An undo runs
 * as a job, so a test must let it settle before it reads results. The page reads its list when
 * shown, so batches meant for the list are written before show().
 */
#include "ui/pages/history.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <memory>

#include "core/library/db.h"
#include "core/moves/journal.h"
#include "support/fake_shell.h"
#include "support/fit_faults.h"
#include "support/page_window.h"
#include "support/qt_print.h"
#include "support/tempdir.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/tablefit.h"

namespace {

using testsupport::TempDir;

// Answers the page's questions and records what it was told.
class RecordingDialogs : public dialogs::Dialogs {
public:
    // One inform() call kept whole, so a test can tell a plain message from a warning as well as
    // read its words.
    struct Told {
        QString title;
        QString text;
        bool warning;
    };
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    // Joins title, start path and filter with '|' so that one comparison covers the three. The
    // answer is whatever save_to holds at that moment.
    QString save_file(QWidget*, const QString& title, const QString& start,
                      const QString& filter) override {
        asked_save.append(title + QLatin1Char('|') + start + QLatin1Char('|') + filter);
        return save_to;
    }
    // Questions get a no here and in confirm_destructive, yet the undo tests still see files put
    // back: undoing must not come to depend on a yes.
    bool ask(QWidget*, const QString&, const QString&) override { return false; }
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    // Stores the message and returns at once, where a real message box would hold the test until
    // someone closed it.
    void inform(QWidget*, const QString& title, const QString& text, bool warning) override {
        told.push_back({title, text, warning});
    }

    // Left empty it plays a cancelled chooser; a test sets a path before the export that should
    // write.
    QString save_to;
    QStringList asked_save;
    std::vector<Told> told;
};

// Fills a batch in memory without touching the database. The label goes through fromUtf8, so it
// may hold any script.
journal::Batch make_batch(const char* label, std::int64_t files, bool undone = false) {
    journal::Batch b;
    b.batch = QStringLiteral("b1");
    b.label = QString::fromUtf8(label);
    // The date and time are taken as local time, so 21:07 reads back as "09:07 PM" in any time
    // zone as long as the line is formatted in local time too.
    b.at = double(QDateTime(QDate(2026, 3, 5), QTime(21, 7)).toSecsSinceEpoch());
    b.files = files;
    b.undone = undone;
    return b;
}

// The cases pin several rules at once. Placeholders become words whatever their case ({TITLE}
// gives "Title"), counts are grouped (1,234) and one file is singular. A purged count above zero
// beats the undone mark: the third batch is undone with 2 purged and reads "(deleted for good)".
// One purged file out of two is enough for that tag, and an empty label still keeps both
// separators.
TEST(HistoryLines, TimeLabelCountAndTag) {
    const struct {
        journal::Batch batch;
        std::int64_t purged;
        const char* line;
    } cases[] = {
        {make_batch("Rename to {artist} - {title} [{brand}]", 1234), 0,
         "Mar 05 09:07 PM · Rename to Artist - Title [Brand] · 1,234 files"},
        {make_batch("{discid} {TITLE}", 1, true), 0,
         "Mar 05 09:07 PM · Disc ID Title · 1 file  (undone)"},
        {make_batch("", 0, true), 2, "Mar 05 09:07 PM ·  · 0 files  (deleted for good)"},
        {make_batch("Inbox <b>", 2), 1,
         "Mar 05 09:07 PM · Inbox <b> · 2 files  (deleted for good)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pages::batch_line(c.batch, c.purged), QString::fromUtf8(c.line));
}

// A state without words of its own comes back unchanged, as "odd" does, so an unknown state is
// still visible to the user instead of blank.
TEST(HistoryLines, StateWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"done", "Moved"},           {"undone", "Put back"},   {"purged", "Deleted for good"},
        {"failed", "Couldn't move"}, {"planned", "Not moved"}, {"odd", "odd"},
    };
    for (const auto& [state, words] : cases)
        EXPECT_EQ(pages::state_words(QString::fromUtf8(state)), QString::fromUtf8(words));
}

class HistoryPageTest : public ::testing::Test {
protected:
    HistoryPageTest() : page_(*app_.services, *app_.shell) {
        dialogs::install(&dialogs_);
        page_.resize(900, 600);
    }
    // Uninstalls the recorder while dialogs_ still exists: the destructor's body runs before the
    // members go, so no pointer to a dead object stays installed.
    ~HistoryPageTest() override { dialogs::install(nullptr); }

    // Uses the path of the shell's own database, so rows written here are the ones the page reads.
    db::Connection& con() { return db::connect(app_.db_path()); }
    // Moves `names` from "old/" to "new/" in one finished batch; returns its id.
    QString moved(const QStringList& names, const QString& kind = QStringLiteral("rename"),
                  const QString& label = QStringLiteral("Rename")) {
        const QString batch = journal::start_batch(con(), kind, label);
        // Must be a named variable that lives until the return. The batch counts as being written
        // until the guard goes, and an undo of such a batch is refused.
        const journal::BatchGuard complete(batch);
        for (const QString& name : names) {
            const QString src = library_.write(QStringLiteral("old/") + name, "x");
            // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
            // helper returns the id.
            EXPECT_TRUE(journal::move(con(), batch, src,
                                      library_.file(QStringLiteral("new/") + name),
                                      QStringLiteral("reason of ") + name));
        }
        return batch;
    }
    // Makes the row current without a mouse event; undo() acts on the current entry.
    void select(int row) { page_.list()->setCurrentRow(row); }

    // Declaration order matters: page_ is built from app_'s services and shell, and as the last
    // member it is destroyed before everything it uses.
    testsupport::PageShell app_;
    TempDir library_;
    RecordingDialogs dialogs_;
    pages::HistoryPage page_;
};

TEST_F(HistoryPageTest, ListsTheFiftyNewestBatchesOnEveryShow) {
    {
        // The block commits the rows and ends the transaction before the page reads anything.
        db::Transaction tx(con());
        auto& st = con().cached(QStringLiteral(
            "INSERT INTO batches(batch, kind, label, at, files, undone) VALUES (?,?,?,?,?,?)"));
        // The time grows with i, so batch 54 is the newest. The file count is i as well, which is
        // where "54 files" in the top row comes from.
        for (int i = 0; i < 55; ++i)
            st.bind(1, QStringLiteral("b%1").arg(i))
                .bind(2, QStringLiteral("rename"))
                .bind(3, QStringLiteral("Batch %1").arg(i))
                .bind(4, 1000.0 + i)
                .bind(5, i)
                .bind(6, 0)
                .run();
        tx.commit();
    }
    EXPECT_EQ(page_.list()->count(), 0);  // nothing read before the first show
    page_.show();
    // ASSERT, since item() gives null for a row that isn't there and the next lines use the result
    // directly.
    ASSERT_EQ(page_.list()->count(), 50);
    EXPECT_TRUE(page_.list()->item(0)->text().contains(QStringLiteral(" · Batch 54 · 54 files")));
    EXPECT_EQ(page_.list()->item(0)->data(Qt::UserRole).toString(), QStringLiteral("b54"));
    // Row 0 is batch 54, so row 49 is 54 - 49 = 5; batches 0 to 4 fall past the limit of 50.
    EXPECT_EQ(page_.list()->item(49)->data(Qt::UserRole).toString(), QStringLiteral("b5"));
    // No button is ever disabled while nothing runs.
    EXPECT_TRUE(page_.undo_button()->isEnabled());
    EXPECT_EQ(page_.undo_button()->objectName(), QStringLiteral("primary"));
}

// The sidebar's History is this page.
TEST(HistoryPage, IsTheSidebarsHistory) {
    testsupport::PageWindow app;
    // The cast gives null for a page of another class, so this checks the type and not merely that
    // some page has that name.
    EXPECT_NE(dynamic_cast<pages::HistoryPage*>(app.window->page(QStringLiteral("history"))),
              nullptr);
}

TEST_F(HistoryPageTest, UndoRunsInAJobThenReportsAndRefreshes) {
    const QString batch =
        moved({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
    // Fills the place c.mp3 came from. Its move can't be reversed without overwriting this file,
    // which gives the one skipped file in the message.
    library_.write(QStringLiteral("old/c.mp3"), "the old spot is taken again");
    page_.show();
    page_.undo();  // no current entry: nothing happens
    EXPECT_FALSE(page_.undoing());
    EXPECT_TRUE(dialogs_.told.empty());

    select(0);
    QTest::mouseClick(page_.undo_button(), Qt::LeftButton);
    // The window goes on while the list and the buttons wait.
    EXPECT_TRUE(page_.undoing());
    EXPECT_FALSE(page_.list()->isEnabled());
    EXPECT_FALSE(page_.undo_button()->isEnabled());
    EXPECT_FALSE(page_.files_button()->isEnabled());
    testsupport::settle([this] { return !page_.undoing(); });
    // Stops here if the job hasn't ended, as the checks below read what it leaves behind.
    ASSERT_FALSE(page_.undoing());
    EXPECT_TRUE(page_.list()->isEnabled());
    EXPECT_TRUE(page_.undo_button()->isEnabled());

    ASSERT_EQ(dialogs_.told.size(), 1u);
    EXPECT_EQ(dialogs_.told[0].title, QStringLiteral("Undo"));
    EXPECT_EQ(dialogs_.told[0].text,
              QStringLiteral("Put back 2 files. 1 skipped (already there or missing)."));
    EXPECT_TRUE(library_.exists(QStringLiteral("old/a.mp3")));
    // The skipped file stays where the batch had moved it.
    EXPECT_TRUE(library_.exists(QStringLiteral("new/c.mp3")));
    ASSERT_EQ(page_.list()->count(), 1);
    // The row keeps the batch's full count of 3 although two files went back, and a skipped file
    // doesn't keep the batch from being marked undone.
    EXPECT_TRUE(page_.list()->item(0)->text().endsWith(QStringLiteral("3 files  (undone)")));

    // Again: nothing left to put back, and the entry stays undone.
    select(0);
    // a.mp3 and b.mp3 are already back and no longer count; c.mp3 is tried again and its old place
    // is still taken, hence 0 put back and 1 skipped.
    page_.undo();
    testsupport::settle([this] { return !page_.undoing(); });
    ASSERT_EQ(dialogs_.told.size(), 2u);
    EXPECT_EQ(dialogs_.told[1].text,
              QStringLiteral("Put back 0 files. 1 skipped (already there or missing)."));
    (void)batch;
}

// A batch that running work still adds moves to is not undone: its later moves would land in a
// batch already marked undone.
TEST_F(HistoryPageTest, UndoIsRefusedForABatchStillBeingWritten) {
    // Started without a BatchGuard on purpose, so the batch stays open until finish_batch below.
    const QString batch =
        journal::start_batch(con(), QStringLiteral("quarantine"), QStringLiteral("Set aside"));
    const QString src = library_.write(QStringLiteral("old/a.mp3"), "x");
    ASSERT_TRUE(journal::move(con(), batch, src, library_.file(QStringLiteral("Q/a.mp3"))));
    page_.show();
    select(0);
    page_.undo();
    // The refusal comes inside undo() itself and no job starts, so the message can be read without
    // settling.
    EXPECT_FALSE(page_.undoing());
    ASSERT_EQ(dialogs_.told.size(), 1u);
    EXPECT_EQ(dialogs_.told[0].title, QStringLiteral("Undo"));
    EXPECT_TRUE(
        dialogs_.told[0].text.startsWith(QStringLiteral("This entry is still being written")));
    EXPECT_TRUE(library_.exists(QStringLiteral("Q/a.mp3")));

    journal::finish_batch(batch);  // the job is done: now it can be undone
    page_.undo();
    testsupport::settle([this] { return !page_.undoing(); });
    EXPECT_TRUE(library_.exists(QStringLiteral("old/a.mp3")));
}

TEST_F(HistoryPageTest, DetailsListEveryMoveWithItsReasonAndState) {
    // The insert below names the batch twice as %1, and one arg() call fills both places.
    const QString batch = moved({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")});
    // A move that failed, one with no note and one in a state of its own and markup in its name.
    con().exec(QStringLiteral("INSERT INTO journal(batch, at, src, dst, state, note) VALUES "
                              "('%1', 0, '/x/c.mp3', '/y/c.mp3', 'failed', NULL),"
                              "('%1', 0, '/x/<b>d</b>.mp3', '/y/d.mp3', 'weird', '')")
                   .arg(batch));
    page_.show();

    page_.show_files();  // nothing chosen yet
    ASSERT_EQ(dialogs_.told.size(), 1u);
    EXPECT_EQ(dialogs_.told[0].title, QStringLiteral("History"));
    EXPECT_EQ(dialogs_.told[0].text, QStringLiteral("Click an entry in the list first."));

    QCoreApplication::processEvents();  // the list lays its entries out
    QListWidgetItem* entry = page_.list()->item(0);
    // The rectangle is in viewport coordinates, so the clicks go to the viewport and not to the
    // list widget around it.
    const QRect at = page_.list()->visualItemRect(entry);
    QTest::mouseClick(page_.list()->viewport(), Qt::LeftButton, {}, at.center());
    QTest::mouseDClick(page_.list()->viewport(), Qt::LeftButton, {}, at.center());
    // The double click has returned although the dialog is modal, so it was opened without a
    // nested event loop; exec() would have blocked the test here.
    auto* dialog = page_.findChild<QDialog*>(QStringLiteral("batchfiles"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), entry->text());
    auto* table = dialog->findChild<QTableView*>(QStringLiteral("batchtable"));
    ASSERT_NE(table, nullptr);
    const QAbstractItemModel* m = table->model();
    // Two moves made by the helper plus the two inserted rows.
    ASSERT_EQ(m->rowCount(), 4);
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("File"));
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Why"));
    EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("What happened"));
    const QString a = library_.file(QStringLiteral("old/a.mp3"));
    EXPECT_EQ(m->index(0, 0).data().toString(), a);
    EXPECT_EQ(m->index(0, 1).data().toString(), QStringLiteral("reason of a.mp3"));
    EXPECT_EQ(m->index(0, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("reason of a.mp3"));
    EXPECT_EQ(m->index(0, 2).data().toString(), QStringLiteral("Moved"));
    EXPECT_TRUE(m->index(0, 0).data(Qt::ToolTipRole).toString().startsWith(a));
    // The inserted rows carry time 0, earlier than the real moves, yet stand third and fourth:
    // rows follow the order they were written, not their time. A NULL note shows as an empty cell.
    EXPECT_EQ(m->index(2, 1).data().toString(), QString());
    EXPECT_EQ(m->index(2, 2).data().toString(), QStringLiteral("Couldn't move"));
    EXPECT_EQ(m->index(3, 2).data().toString(), QStringLiteral("weird"));
    // Names that look like markup are shown as written, in the cell and in its tooltip.
    EXPECT_EQ(m->index(3, 0).data().toString(), QStringLiteral("/x/<b>d</b>.mp3"));
    // Reads the tooltip as rich text, the way it would be displayed. Had the name not been
    // escaped, the tags would vanish and the text would start with "/x/d.mp3".
    QTextDocument tip;
    tip.setHtml(m->index(3, 0).data(Qt::ToolTipRole).toString());
    EXPECT_TRUE(tip.toPlainText().startsWith(QStringLiteral("/x/<b>d</b>.mp3")));
    EXPECT_FALSE(m->flags(m->index(0, 0)) & Qt::ItemIsEditable);
    auto* close = dialog->findChild<QPushButton*>(QStringLiteral("close"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    // Read before the deferred delete below, after which the pointer must not be used.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // Deletes requested with deleteLater() are carried out here, for any object, so the lookup
    // that follows shows that a closed dialog doesn't pile up under the page.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page_.findChild<QDialog*>(QStringLiteral("batchfiles")), nullptr);
}

TEST_F(HistoryPageTest, ExportWritesTheRenameListThroughTheJournal) {
    page_.show();
    page_.export_renames();  // nothing renamed yet: no file dialog
    EXPECT_TRUE(dialogs_.asked_save.isEmpty());
    ASSERT_EQ(dialogs_.told.size(), 1u);
    EXPECT_EQ(dialogs_.told[0].text, QStringLiteral("Nothing has been renamed or moved yet."));

    // The comma in the first name forces quoting in the CSV. The page isn't shown again after
    // these moves, so the export can't depend on what the list last loaded.
    moved({QStringLiteral("a,b.mp3"), QStringLiteral("c.mp3")});
    page_.export_renames();  // cancelled: nothing written, nothing said
    ASSERT_EQ(dialogs_.asked_save.size(), 1);
    EXPECT_EQ(dialogs_.asked_save[0],
              QStringLiteral("Export rename list|") + QDir::homePath() +
                  QStringLiteral("/Desktop/Velmora rename list.csv|CSV (*.csv)"));
    // Still the one message from the first attempt; cancelling adds none.
    EXPECT_EQ(dialogs_.told.size(), 1u);

    // A folder of its own, so the exported list never lands among the library's files.
    TempDir out;
    dialogs_.save_to = out.file(QStringLiteral("list.csv"));
    page_.export_renames();
    ASSERT_EQ(dialogs_.told.size(), 2u);
    EXPECT_EQ(dialogs_.told[1].text,
              QStringLiteral("Saved 2 renamed song(s) to:\n") + dialogs_.save_to +
                  QStringLiteral("\n\nOn another computer, open Velmora Host and use Show > Import "
                                 "Rename List so its singer history follows the new names."));
    const QByteArray csv = out.read(QStringLiteral("list.csv"));
    // The three bytes are the UTF-8 byte order mark, which lets spreadsheet programs recognise the
    // encoding. The escape \xBF ends because 'O' is no hex digit; a heading starting with A to F
    // would be swallowed into it.
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBFOld path,New path\r\n"));
    EXPECT_TRUE(
        csv.contains(("\"" + library_.file(QStringLiteral("old/a,b.mp3")) + "\",").toUtf8()));

    // The parent folder doesn't exist and the export doesn't create it, so the save fails and must
    // be reported as a warning.
    dialogs_.save_to = out.file(QStringLiteral("missing folder/list.csv"));
    page_.export_renames();
    ASSERT_EQ(dialogs_.told.size(), 3u);
    EXPECT_TRUE(dialogs_.told[2].warning);
    EXPECT_TRUE(dialogs_.told[2].text.startsWith(QStringLiteral("Couldn't save the file.\n\n")));
    // The fixed opening with its two line breaks is 25 characters long, so anything longer means a
    // reason follows it.
    EXPECT_GT(dialogs_.told[2].text.size(), 25);
}

}  // namespace

namespace {

// The files of a batch with paths in library folders of 36 and 57 characters and names in
// several scripts, moved to be renamed: the File column takes the room the short reason and
// outcome leave, and each file's name reads whole.
TEST(BatchFilesDialog, PathsTakeTheRoomTheReasonsLeave) {
    const QString base = QStringLiteral(
        "/srv/Party Music for the Whole Night 2024/Karaoke Hits [SC] Collection 2019-2024 - "
        "Disc Set No. 1 A/Duets/");
    const QStringList names = {
        QStringLiteral("Marlo Quennel & The Harbour Lights - Glass Harbour (Live) [SC].mp3"),
        QStringLiteral("Вера Ланская - Миллион огней над тихой рекой [караоке].cdg"),
        QStringLiteral("星野 みなと - 夜明けの海に歌う長い長い物語のうた [JK].mp3"),
    };
    // The dialog takes plain rows, so neither page nor database is needed. The fields are source,
    // target, state and note; they are strings alike, so a swapped pair would still compile.
    std::vector<journal::MoveRow> rows;
    for (const QString& name : names)
        rows.push_back({base + name, base + QStringLiteral("Renamed/") + name,
                        QStringLiteral("done"), QStringLiteral("rename")});
    // Without a parent nothing else owns the dialog, so the unique_ptr does.
    std::unique_ptr<QDialog> dialog(
        pages::batch_files_dialog(nullptr, QStringLiteral("Renamed 3 files"), rows));
    dialog->show();
    // Lets the layout settle first, as the checks below measure text against the final column
    // widths.
    QCoreApplication::processEvents();
    auto* table = dialog->findChild<QTableView*>(QStringLiteral("batchtable"));
    ASSERT_NE(table, nullptr);
    // Faults are gathered and asserted once at the end, so a failing run lists them together.
    QStringList faults = testsupport::fit_faults(dialog.get());
    for (int r = 0; r < int(names.size()); ++r) {
        const QString shown = tablefit::shown_text(table, table->model()->index(r, 0));
        // Compares just the end of the cell's text: the folder part may be shortened, the file
        // name may not.
        if (!shown.endsWith(names[r]))
            faults << QStringLiteral("row %1 shows \"%2\"").arg(r).arg(shown);
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
