/*
 * Checks the text, layout and undo helpers that pages share. The first tests compare formatted
 * counts, sizes and a button row with fixed expectations. The undo tests really move files in a
 * temporary folder through the journal, start the background undo and wait for the panel to stop
 * running. They then compare the panel's wording with where the files ended up, or with the
 * database error that stopped the job.
 */
#include "ui/pages/helpers.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "core/library/db.h"
#include "core/moves/journal.h"
#include "support/fake_shell.h"
#include "support/qt_print.h"
#include "support/settle.h"
#include "support/tempdir.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/worker.h"

namespace {

using testsupport::TempDir;

// Only 1 takes the singular; zero is plural, and thousands are grouped with commas.
TEST(PageHelpers, FileCounts) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 files"},
        {1, "1 file"},
        {2, "2 files"},
        {1234, "1,234 files"},
        {1000000, "1,000,000 files"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(pages::nfiles(n), QString::fromUtf8(text)) << n;
}

// Sizes round from the double's exact value with halves to even, as printf does.
TEST(PageHelpers, SizesInMegabytesAndGigabytes) {
    // The unit is picked from the raw byte count, before rounding: 99'999'999 reads "100 MB",
    // while one byte more switches to "0.1 GB". 2'500'000 is an exact tie at 2.5 and goes to the
    // even 2. 150'000'000 is no tie, because the double nearest 0.15 lies just below it, so it
    // gives 0.1; 1.05 lies just above and gives 1.1.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 MB"},
        {500'000, "0 MB"},
        {500'001, "1 MB"},
        {1'500'000, "2 MB"},
        {2'500'000, "2 MB"},
        {99'499'999, "99 MB"},
        {99'999'999, "100 MB"},
        {100'000'000, "0.1 GB"},
        {150'000'000, "0.1 GB"},
        {250'000'000, "0.2 GB"},
        {1'050'000'000, "1.1 GB"},
        {1'234'567'890, "1.2 GB"},
        {12'345'678'901'234, "12345.7 GB"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(pages::gb(n), QString::fromUtf8(text)) << n;
}

TEST(PageHelpers, FooterPutsSecondaryButtonsLeftAndThePrimaryRight) {
    QWidget page;
    auto* a = new QPushButton(QStringLiteral("A"), &page);
    auto* b = new QPushButton(QStringLiteral("B"), &page);
    auto* go = new QPushButton(QStringLiteral("Go"), &page);
    go->setObjectName(QStringLiteral("gobutton"));
    // The row has no parent layout or widget, so the test owns it. Deleting a layout leaves its
    // widgets alone; the buttons belong to the page.
    std::unique_ptr<QHBoxLayout> row(pages::footer({a, b}, go));
    // Must stop the test on a mismatch, since itemAt() returns null past the end and the next
    // lines dereference it.
    ASSERT_EQ(row->count(), 4);
    EXPECT_EQ(row->itemAt(0)->widget(), a);
    EXPECT_EQ(row->itemAt(1)->widget(), b);
    EXPECT_NE(row->itemAt(2)->spacerItem(), nullptr);
    EXPECT_EQ(row->itemAt(3)->widget(), go);
    // The name set earlier is replaced, so a caller can't rely on its own object name for the
    // primary button.
    EXPECT_EQ(go->objectName(), QStringLiteral("primary"));
    EXPECT_EQ(a->objectName(), QString());

    // With no buttons at all, the stretch is still there.
    std::unique_ptr<QHBoxLayout> empty(pages::footer({}));
    ASSERT_EQ(empty->count(), 1);
    EXPECT_NE(empty->itemAt(0)->spacerItem(), nullptr);
}

// Services on a fresh data folder whose library folder holds three moved files.
class UndoInBackground : public ::testing::Test {
protected:
    // The page is the panel's parent and deletes it, so the fixture never does.
    UndoInBackground() { panel_ = new activity::Activity(&page_); }
    // Moves `names` from "old" to "new" in one batch of `kind`; returns the batch.
    QString moved(const QStringList& names, const QString& kind = QStringLiteral("rename")) {
        db::Connection& con = db::connect(app_.db_path());
        const QString batch = journal::start_batch(con, kind, QStringLiteral("Test"));
        const journal::BatchGuard complete(batch);
        for (const QString& name : names) {
            const QString src = library_.write(QStringLiteral("old/") + name, "x");
            // EXPECT, not ASSERT: the fatal form needs a function returning void.
            EXPECT_TRUE(
                journal::move(con, batch, src, library_.file(QStringLiteral("new/") + name)));
        }
        return batch;
    }
    void wait_for_result() {
        testsupport::settle([this] { return !panel_->running(); });
        ASSERT_FALSE(panel_->running());
    }

    testsupport::PageShell app_;
    TempDir library_;
    QWidget page_;
    activity::Activity* panel_;
};

TEST_F(UndoInBackground, PutsTheBatchBackAndReportsWhatWasSkipped) {
    const QString batch =
        moved({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")});
    // One old spot is taken again: that file stays where it is.
    library_.write(QStringLiteral("old/c.mp3"), "new file at the old name");
    // The callback holds a reference to this local, so the job has to finish before the test
    // returns.
    int after = 0;
    pages::undo_in_background(*app_.services, *panel_, batch,
                              QStringLiteral("files where they were"), [&after] { ++after; });
    // Read before waiting: the heading is set by the call itself and counts all three moves,
    // including the one that will be skipped.
    EXPECT_EQ(panel_->title()->text(), QStringLiteral("Putting back 3 files"));
    EXPECT_EQ(panel_->detail()->text(),
              QStringLiteral("Every file goes back exactly where it was."));
    // The page is never shown, so isVisible() would be false regardless; isVisibleTo() tells
    // whether the button itself is hidden.
    EXPECT_FALSE(panel_->stop_button()->isVisibleTo(panel_));
    wait_for_result();
    EXPECT_EQ(panel_->property("state").toString(), QStringLiteral("ok"));
    // The number is what really went back, 3 - 1 = 2, followed by the caller's words.
    EXPECT_EQ(panel_->title()->text(), QStringLiteral("Put back 2 files where they were"));
    EXPECT_EQ(panel_->detail()->text(), QStringLiteral("1 skipped (already there or missing)."));
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(library_.exists(QStringLiteral("old/a.mp3")));
    EXPECT_TRUE(library_.exists(QStringLiteral("old/b.mp3")));
    EXPECT_TRUE(library_.exists(QStringLiteral("new/c.mp3")));

    // Again: nothing is left to put back, and the words don't follow the count.
    pages::undo_in_background(*app_.services, *panel_, batch, QStringLiteral("songs"));
    // Files already put back are no longer counted; only c.mp3 remains, and its old spot is still
    // taken, so the result is 0.
    EXPECT_EQ(panel_->title()->text(), QStringLiteral("Putting back 1 file"));
    wait_for_result();
    EXPECT_EQ(panel_->title()->text(), QStringLiteral("Put back 0 songs"));
}

TEST_F(UndoInBackground, AFailureIsShownAndChangesNothingElse) {
    const QString batch = moved({QStringLiteral("a.mp3")});
    // The batch's own row can no longer be written: the undo ends with a database error.
    db::connect(app_.db_path())
        .exec(QStringLiteral("CREATE TRIGGER no_undo BEFORE UPDATE ON batches "
                             "BEGIN SELECT RAISE(ABORT, 'batches are read-only'); END"));
    int after = 0;
    pages::undo_in_background(*app_.services, *panel_, batch, QStringLiteral("files"),
                              [&after] { ++after; });
    wait_for_result();
    EXPECT_EQ(panel_->property("state").toString(), QStringLiteral("bad"));
    EXPECT_EQ(panel_->title()->text(), QStringLiteral("Undo stopped because of a problem"));
    EXPECT_TRUE(panel_->detail()->text().contains(QStringLiteral("batches are read-only")))
        << panel_->detail()->text().toStdString();
    // The callback is for success only; a failed undo must not run it.
    EXPECT_EQ(after, 0);
}

}  // namespace
