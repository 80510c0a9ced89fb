#include "ui/pages/organizer/organizer.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <future>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/base/config.h"
#include "core/base/zipfile.h"
#include "core/moves/journal.h"
#include "support/fake_shell.h"
#include "support/test_library.h"
#include "support/zip_helpers.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/preview.h"
#include "ui/widgets/preview_fakes.h"

namespace {

using testsupport::FileRow;

// ---- Pure parts ---------------------------------------------------------------------------------

TEST(PatternWords, TokensBecomeWordsAndTheRestStays) {
    const std::pair<const char*, const char*> cases[] = {
        {"{artist} - {title}", "Artist - Title"},
        {"{artist} - {title} [{brand}]", "Artist - Title [Brand]"},
        {"{discid} - {artist} - {title}", "Disc ID - Artist - Title"},
        {"{DiscID} {ARTIST} {code}", "Discid Artist Code"},
        {"{} { artist} {a-b} {title", "{} { artist} {a-b} {title"},
        {"Rename", "Rename"},
    };
    for (const auto& [pattern, words] : cases)
        EXPECT_EQ(pages::pattern_words(QString::fromUtf8(pattern)), QString::fromUtf8(words))
            << pattern;
}

filing::Rename why(const char* text) {
    return {QStringLiteral("/k/a.mp3"), QStringLiteral("/k/b.mp3"), QString::fromUtf8(text)};
}

TEST(PreviewSummary, CountsEachReasonOnceWrittenOneWay) {
    // Disc IDs fold into one reason whatever the ID and capitals; one with a space does not.
    const auto reasons =
        pages::count_reasons({why("Artist and title were swapped, disc ID SC1-01 left out"),
                              why("Disc ID SF200-3 left out"), why("Disc ID AB 12 left out")});
    const pages::ReasonCounts expected = {{QStringLiteral("artist and title were swapped"), 1},
                                          {QStringLiteral("disc ID left out"), 2},
                                          {QStringLiteral("disc ID AB 12 left out"), 1}};
    EXPECT_EQ(reasons, expected);
    EXPECT_EQ(pages::preview_summary(3, reasons),
              QStringLiteral("3 files would be renamed. Files we can't read clearly are left "
                             "alone. Why: 2 disc ID left out, 1 artist and title were swapped, 1 "
                             "disc ID AB 12 left out."));
}

TEST(PreviewSummary, FiveCommonestFirstTiesInFirstMetOrder) {
    EXPECT_EQ(pages::preview_summary(0, {}),
              QStringLiteral("0 files would be renamed. Files we can't read clearly are left "
                             "alone."));
    const pages::ReasonCounts reasons = {{QStringLiteral("capitals"), 3},
                                         {QStringLiteral("matches your naming style"), 3},
                                         {QStringLiteral("spacing / underscores"), 1},
                                         {QStringLiteral("artist order fixed"), 1234},
                                         {QStringLiteral("disc ID left out"), 2},
                                         {QStringLiteral("artist and title were swapped"), 1}};
    EXPECT_EQ(pages::preview_summary(1239, reasons),
              QStringLiteral("1,239 files would be renamed. Files we can't read clearly are left "
                             "alone. Why: 1,234 artist order fixed, 3 capitals, 3 matches your "
                             "naming style, 2 disc ID left out, 1 spacing / underscores."));
}

TEST(RenameOutcome, CountsWhatWasLeftAloneAlsoBeforeAStop) {
    struct Case {
        qint64 moved, total, handled;
        bool stopped;
        const char* head;
        const char* left;  // the detail's first piece, "" when none
    };
    const Case cases[] = {
        {2, 2, 2, false, "Done: renamed 2 files", ""},
        {1, 1, 1, false, "Done: renamed 1 file", ""},
        {0, 3, 3, false, "Done: renamed 0 files",
         "3 were left alone (a file with that name already exists, or it's open elsewhere). "},
        {1233, 1234, 1234, false, "Done: renamed 1,233 files",
         "1 were left alone (a file with that name already exists, or it's open elsewhere). "},
        // Stopped: the pairs after the stop are not left alone, but failures before it are.
        {1, 10, 1, true, "Stopped. Renamed 1 of 10 files", ""},
        {1, 10, 3, true, "Stopped. Renamed 1 of 10 files",
         "2 were left alone (a file with that name already exists, or it's open elsewhere). "},
        {4, 4, 4, true, "Stopped. Renamed 4 of 4 files", ""},
    };
    for (const Case& c : cases) {
        const pages::Outcome out = pages::rename_outcome(c.moved, c.total, c.handled, c.stopped);
        EXPECT_EQ(out.head, QString::fromUtf8(c.head));
        EXPECT_EQ(out.detail, QString::fromUtf8(c.left) +
                                  QStringLiteral("Rescan in your karaoke program so it sees the "
                                                 "new names."))
            << c.head;
    }
}

TEST(ZipFixOutcome, HeadDetailAndWhatWasLeftAlone) {
    const QString left = QStringLiteral(
        " were left alone (damaged inside, open elsewhere, or couldn't be rebuilt safely - Fix "
        "problems > Deep scan flags damaged zips).");
    struct Case {
        qint64 fixed, total, handled;
        bool stopped;
        QString head, detail;
    };
    const Case cases[] = {
        {1, 1, 1, false, QStringLiteral("Done: fixed the names inside 1 zip"),
         QStringLiteral("The originals are kept in Quarantine.")},
        {2, 1234, 1234, false, QStringLiteral("Done: fixed the names inside 2 zips"),
         QStringLiteral("The originals are kept in Quarantine. 1,232") + left},
        {0, 3, 3, false, QStringLiteral("Done: fixed the names inside 0 zips"),
         QStringLiteral("3") + left},
        {0, 5, 0, true, QStringLiteral("Stopped. Fixed 0 of 5 zips"), QString()},
        // A zip that failed before the stop is still told.
        {1, 5, 2, true, QStringLiteral("Stopped. Fixed 1 of 5 zips"),
         QStringLiteral("The originals are kept in Quarantine. 1") + left},
    };
    for (const Case& c : cases) {
        const pages::Outcome out = pages::zip_fix_outcome(c.fixed, c.total, c.handled, c.stopped);
        EXPECT_EQ(out.head, c.head);
        EXPECT_EQ(out.detail, c.detail) << c.head.toStdString();
    }
}

// ---- The page -----------------------------------------------------------------------------------

// Answers every question with the next queued answer (No when none), remembering what it asked.
struct FakeDialogs : dialogs::Dialogs {
    std::vector<bool> answers;
    QStringList asked;
    QStringList told;
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    bool ask(QWidget*, const QString& title, const QString& text) override {
        asked << title + QStringLiteral(" | ") + text;
        if (answers.empty()) return false;
        const bool yes = answers.front();
        answers.erase(answers.begin());
        return yes;
    }
    bool confirm_destructive(QWidget*, const QString&, const QString&, const QString&) override {
        return false;
    }
    void inform(QWidget*, const QString& title, const QString& text, bool) override {
        told << title + QStringLiteral(" | ") + text;
    }
};

// Holds the first journal move that reaches `at` until the test sets `open`.
struct Held {
    explicit Held(journal::Step at) {
        journal::set_step_hook(
            [at, gate = open.get_future().share(), reached = reached](journal::Step step) {
                if (step == at && !reached->exchange(true)) gate.wait();
            });
    }
    std::promise<void> open;
    std::shared_ptr<std::atomic<bool>> reached = std::make_shared<std::atomic<bool>>(false);
};

class OrganizerTest : public ::testing::Test {
protected:
    OrganizerTest() {
        config::override_data_dir(lib_.dir().path());
        dialogs::install(&dialogs_);
        preview::set_test_media_factory([this](QObject* parent) {
            auto* m = new testsupport::FakeTestMedia(parent);
            media_ = m;
            return m;
        });
    }
    ~OrganizerTest() override {
        page_.reset();
        shell_.reset();
        // Jobs still running end before the services they report to go.
        EXPECT_TRUE(QTest::qWaitFor([] { return worker::live_threads() == 0; }, 10000));
        QCoreApplication::processEvents();
        services_.reset();
        journal::set_step_hook({});
        dialogs::install(nullptr);
        preview::set_test_media_factory({});
    }

    void settings(const char* json) {
        lib_.dir().write(QStringLiteral("settings.json"), QByteArray(json));
    }
    // A song file in the library folder with its index row (the page is built first).
    QString song(const QString& name, const QString& artist, const QString& title) {
        page();
        const QString path = lib_.dir().write(QStringLiteral("Karaoke/") + name, "song");
        FileRow row;
        row.path = path;
        row.artist = artist;
        row.title = title;
        lib_.add_file(row);
        return path;
    }
    pages::OrganizerPage& page() {
        if (!page_) {
            services_ = std::make_unique<services::Services>();
            shell_ = std::make_unique<testsupport::RecordingShell>(*services_);
            page_ = std::make_unique<pages::OrganizerPage>(*services_, *shell_);
            services_->library().set_ready();
        }
        return *page_;
    }
    // A rule change followed by its preview, without the debounce's wait.
    void land() {
        page().changed();
        page().debounce()->stop();
        page().preview_now();
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return page().info()->text() != QStringLiteral("Checking names…"); }, 20000));
    }
    // The panel's action button labelled `text`, or null.
    QPushButton* action(const QString& text) {
        QHBoxLayout* row = page().panel()->actions();
        for (int i = 0; i < row->count(); ++i) {
            auto* b = qobject_cast<QPushButton*>(row->itemAt(i)->widget());
            if (b && b->text() == text) return b;
        }
        return nullptr;
    }
    QString panel_text() {
        return page().panel()->title()->text() + QStringLiteral(" | ") +
               page().panel()->detail()->text();
    }
    config::Json saved_filing() { return config::load_settings()["filing"]; }

    // A karaoke zip in the library folder, indexed, holding `members` (name, bytes).
    QString zip(const QString& name, const std::vector<std::pair<QString, QByteArray>>& members) {
        page();
        const QString path = lib_.dir().file(QStringLiteral("Karaoke/") + name);
        QDir().mkpath(QFileInfo(path).path());
        zipfile::Writer w(path);
        for (const auto& [member, bytes] : members) w.add_bytes(member, bytes);
        w.close();
        FileRow row;
        row.path = path;
        row.root = lib_.dir().file(QStringLiteral("Karaoke"));
        row.size = QFileInfo(path).size();
        lib_.add_file(row);
        return path;
    }
    void library_folder() {
        const QByteArray folder = lib_.dir().file(QStringLiteral("Karaoke")).toUtf8();
        settings(QByteArray(R"({"library_folders": [")" + folder + R"("]})").constData());
    }

    testsupport::TestLibrary lib_;
    FakeDialogs dialogs_;
    testsupport::FakeTestMedia* media_ = nullptr;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<testsupport::RecordingShell> shell_;
    std::unique_ptr<pages::OrganizerPage> page_;
};

TEST_F(OrganizerTest, ControlsStartFromTheSavedRules) {
    struct Case {
        const char* settings;
        const char* preset;
        bool custom_shown;
        int case_index;
        bool flip;
        const char* pattern;  // what rules() gives
    };
    const Case cases[] = {
        {R"({"filing": {"pattern": "{artist} - {title} [{code}]", "case": "title"}})",
         "Artist - Title [SC]", false, 1, true, "{artist} - {title} [{code}]"},
        {R"({"filing": {"pattern": "{artist} - {title} {brand}", "case": "upper",
             "fix_backwards": false}})",
         "Custom…", true, 2, false, "{artist} - {title} {brand}"},
        {R"({})", "Artist - Title", false, 0, true, "{artist} - {title}"},
    };
    for (const Case& c : cases) {
        page_.reset();
        shell_.reset();
        services_.reset();
        settings(c.settings);
        pages::OrganizerPage& p = page();
        EXPECT_EQ(p.preset()->currentText(), QString::fromUtf8(c.preset)) << c.settings;
        EXPECT_EQ(!p.custom()->isHidden(), c.custom_shown) << c.settings;
        // The capitals start from the saved choice, so applying keeps them.
        EXPECT_EQ(p.case_choice()->currentIndex(), c.case_index) << c.settings;
        EXPECT_EQ(p.flip()->isChecked(), c.flip) << c.settings;
        const config::Json rules = p.rules();
        EXPECT_EQ(config::get_text(rules, "pattern"), QString::fromUtf8(c.pattern));
        EXPECT_EQ(config::get_text(rules, "case"),
                  QString::fromLatin1(std::array{"keep", "title", "upper"}[c.case_index]));
        EXPECT_EQ(config::get_bool(rules, "fix_backwards", !c.flip), c.flip);
        // Building the page starts nothing.
        EXPECT_EQ(p.debounce(), nullptr);
        EXPECT_TRUE(p.info()->text().isEmpty());
    }
}

TEST_F(OrganizerTest, RulesAreANewMapFromTheControls) {
    settings(R"({"filing": {"pattern": "{title} - {artist}", "mine": 7}})");
    pages::OrganizerPage& p = page();
    EXPECT_EQ(p.custom()->text(), QStringLiteral("{title} - {artist}"));
    p.preset()->setCurrentText(QStringLiteral("Custom…"));
    EXPECT_FALSE(p.custom()->isHidden());
    p.custom()->clear();
    EXPECT_EQ(config::get_text(p.rules(), "pattern"), QStringLiteral("{artist} - {title}"));
    p.custom()->setText(QStringLiteral("{artist}_{title}"));
    EXPECT_EQ(config::get_text(p.rules(), "pattern"), QStringLiteral("{artist}_{title}"));
    // A preset wins over the field, which keeps its text for the next "Custom…".
    p.preset()->setCurrentText(QStringLiteral("Disc ID - Artist - Title"));
    EXPECT_TRUE(p.custom()->isHidden());
    EXPECT_EQ(p.custom()->text(), QStringLiteral("{artist}_{title}"));
    config::Json rules = p.rules();
    EXPECT_EQ(config::get_text(rules, "pattern"), QStringLiteral("{discid} - {artist} - {title}"));
    EXPECT_EQ(rules["mine"], 7);
    EXPECT_EQ(rules["feat"], "feat.");
    rules["case"] = "upper";
    EXPECT_EQ(config::get_text(services_->settings().values()["filing"], "pattern"),
              QStringLiteral("{title} - {artist}"));
    EXPECT_EQ(services_->settings().values()["filing"].count("fix_backwards"), 0u);
}

TEST_F(OrganizerTest, ABurstOfEditsGivesOnePreviewAfterTheLast) {
    song(QStringLiteral("marlo quennel - glass harbour.mp3"), QStringLiteral("Marlo Quennel"),
         QStringLiteral("Glass Harbour"));
    pages::OrganizerPage& p = page();
    p.preset()->setCurrentText(QStringLiteral("Custom…"));
    QSignalSpy landed(p.model(), &QAbstractItemModel::modelReset);
    for (const char* typed : {"{", "{a", "{ar", "{artist} - {title}", "{artist} – {title}"}) {
        p.custom()->setText(QString::fromUtf8(typed));
        EXPECT_EQ(p.info()->text(), QStringLiteral("Checking names…"));
        EXPECT_FALSE(p.go()->isEnabled());
        QTest::qWait(50);
    }
    EXPECT_TRUE(p.debounce()->isActive());
    EXPECT_EQ(landed.count(), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&p] { return p.info()->text() != QStringLiteral("Checking names…"); }, 20000));
    QTest::qWait(300);  // time for a second check to have landed, were one started
    EXPECT_EQ(landed.count(), 1);
    EXPECT_EQ(p.plan().size(), 1u);
    EXPECT_TRUE(p.go()->isEnabled());
}

TEST_F(OrganizerTest, ThePlanCoversEveryRenameAndTheTableItsFirstRows) {
    pages::OrganizerPage& p = page();
    std::vector<FileRow> rows;
    for (int i = 0; i < 1234; ++i) {
        FileRow row;
        row.path = lib_.dir().file(
            QStringLiteral("Karaoke/artist %1 - song.mp3").arg(i, 4, 10, QChar('0')));
        row.artist = QStringLiteral("Artist %1").arg(i, 4, 10, QChar('0'));
        row.title = QStringLiteral("Song");
        rows.push_back(row);
    }
    lib_.add_files(rows);
    land();
    EXPECT_EQ(p.plan().size(), 1234u);
    EXPECT_EQ(p.model()->rowCount(), pages::OrganizerPage::kShownRows);
    EXPECT_EQ(p.info()->text(),
              QStringLiteral("1,234 files would be renamed. Files we can't read clearly are left "
                             "alone. Why: 1,234 capitals."));
    const QModelIndex now = p.model()->index(7, 0);
    EXPECT_EQ(now.data().toString(), QStringLiteral("artist 0007 - song.mp3"));
    EXPECT_EQ(now.data(Qt::ToolTipRole).toString(), now.data().toString());
    EXPECT_EQ(p.model()->index(7, 1).data().toString(), QStringLiteral("Artist 0007 - Song.mp3"));
    EXPECT_EQ(p.model()->index(7, 2).data().toString(), QStringLiteral("Capitals"));
    EXPECT_EQ(p.plan()[7].first, rows[7].path);
    EXPECT_TRUE(p.go()->isEnabled());
}

// The table keeps its cells' sizes by text, measured before a preview shows: every column is
// as wide as a plain delegate makes it, also after the view's font or style sheet changes.
TEST_F(OrganizerTest, KeptCellSizesAreThoseAPlainDelegateGives) {
    pages::OrganizerPage& p = page();
    std::vector<FileRow> rows;
    for (int i = 0; i < 40; ++i) {
        FileRow row;
        const QString artist = QStringLiteral("artist ") + QString(i % 7 + 1, QChar('w'));
        row.path = lib_.dir().file(QStringLiteral("Karaoke/%1 - song %2.mp3").arg(artist).arg(i));
        row.artist = artist;
        row.title = QStringLiteral("Song %1").arg(i);
        rows.push_back(row);
    }
    lib_.add_files(rows);
    p.resize(1180, 760);
    p.show();
    land();
    ASSERT_EQ(p.model()->rowCount(), 40);
    QTableView* table = p.table();
    QStyledItemDelegate plain;
    const auto widths = [table](QAbstractItemDelegate* delegate) {
        QAbstractItemDelegate* kept = table->itemDelegate();
        table->setItemDelegate(delegate);
        std::vector<int> out;
        for (int c = 0; c < 3; ++c)
            out.push_back(static_cast<QAbstractItemView*>(table)->sizeHintForColumn(c));
        table->setItemDelegate(kept);
        return out;
    };
    QAbstractItemDelegate* cells = table->itemDelegate();
    EXPECT_EQ(widths(cells), widths(&plain));
    QFont larger = table->font();
    larger.setPointSizeF(larger.pointSizeF() * 1.5);
    table->setFont(larger);
    EXPECT_EQ(widths(cells), widths(&plain));
    table->setStyleSheet(QStringLiteral("QTableView::item { padding: 0 17px; }"));
    EXPECT_EQ(widths(cells), widths(&plain));
    // And for the next preview's rows, measured before they are shown.
    p.case_choice()->setCurrentIndex(2);
    land();
    EXPECT_EQ(p.model()->index(0, 1).data().toString().left(6), QStringLiteral("ARTIST"));
    EXPECT_EQ(widths(cells), widths(&plain));
}

TEST_F(OrganizerTest, NamesShowAsPlainText) {
    song(QStringLiteral("<b>loud - song.mp3"), QStringLiteral("<b>Loud"), QStringLiteral("Song"));
    pages::OrganizerPage& p = page();
    land();
    ASSERT_EQ(p.plan().size(), 1u);
    EXPECT_EQ(p.info()->textFormat(), Qt::PlainText);
    const QModelIndex now = p.model()->index(0, 0);
    EXPECT_EQ(now.data().toString(), QStringLiteral("<b>loud - song.mp3"));
    // The tooltip is escaped so the markup is shown, not applied.
    const QString tip = now.data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;loud - song.mp3"))) << tip.toStdString();
}

TEST_F(OrganizerTest, APatternWithAnUnknownPieceAppliesNothing) {
    song(QStringLiteral("a - b.mp3"), QStringLiteral("Artist"), QStringLiteral("Song"));
    pages::OrganizerPage& p = page();
    land();
    ASSERT_EQ(p.plan().size(), 1u);
    p.preset()->setCurrentText(QStringLiteral("Custom…"));
    for (const char* bad : {"{song} - {title}", "{0} {title}", "{artist - {title}"}) {
        p.custom()->setText(QString::fromUtf8(bad));
        land();
        EXPECT_EQ(p.info()->text(),
                  QStringLiteral("That pattern has a piece we don't know. Use {artist} {title} "
                                 "{discid} {brand}."))
            << bad;
        EXPECT_TRUE(p.plan().empty());
        EXPECT_EQ(p.model()->rowCount(), 0);
        EXPECT_FALSE(p.go()->isEnabled());
    }
}

TEST_F(OrganizerTest, OnlyTheNewestPreviewReachesThePage) {
    song(QStringLiteral("a - b.mp3"), QStringLiteral("Artist"), QStringLiteral("Song"));
    pages::OrganizerPage& p = page();
    // The first preview would rename to "Song - Artist"; the second asks for capitals only.
    p.preset()->setCurrentText(QStringLiteral("Title - Artist"));
    p.preview_now();
    p.preset()->setCurrentText(QStringLiteral("Artist - Title"));
    p.case_choice()->setCurrentIndex(2);
    p.debounce()->stop();
    QSignalSpy reset(p.model(), &QAbstractItemModel::modelReset);
    p.preview_now();
    ASSERT_TRUE(QTest::qWaitFor(
        [&p] { return p.info()->text() != QStringLiteral("Checking names…"); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([] { return worker::live_threads() == 0; }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(reset.count(), 1);
    ASSERT_EQ(p.plan().size(), 1u);
    EXPECT_TRUE(p.plan()[0].second.endsWith(QStringLiteral("/ARTIST - SONG.mp3")))
        << p.plan()[0].second.toStdString();
}

TEST_F(OrganizerTest, TheRowsShowAndPlayTheirFileOnly) {
    const QString path =
        song(QStringLiteral("a - b.mp3"), QStringLiteral("Artist"), QStringLiteral("Song"));
    pages::OrganizerPage& p = page();
    // With no plan a double-click plays nothing.
    Q_EMIT p.table()->doubleClicked(p.model()->index(0, 0));
    EXPECT_TRUE(p.preview_panel()->path().isEmpty());
    land();
    p.table()->setCurrentIndex(p.model()->index(0, 1));
    EXPECT_EQ(p.preview_panel()->path(), path);
    Q_EMIT p.table()->doubleClicked(p.model()->index(0, 2));
    ASSERT_NE(media_, nullptr);
    EXPECT_EQ(media_->state(), preview::TestMedia::State::Playing);
    // Losing the current row empties the panel.
    p.table()->setCurrentIndex({});
    EXPECT_TRUE(p.preview_panel()->path().isEmpty());
}

// At the page's width in the default window both names show whole and the reason takes what
// is left; in a wide window the name columns are as wide as their names. A new preview keeps
// the previewed file while its row is still listed and lets go of it once it is not.
TEST_F(OrganizerTest, NamesShowWholeAndThePreviewFollowsTheTable) {
    // Renamed only under title case ("the" becomes "The").
    const QString road =
        song(QStringLiteral("Kit Arbor - Down Along the Old Mill Road.mp3"),
             QStringLiteral("Kit Arbor"), QStringLiteral("Down Along the Old Mill Road"));
    song(QStringLiteral("tessa vane - night ferry.mp3"), QStringLiteral("Tessa Vane"),
         QStringLiteral("Night Ferry"));
    pages::OrganizerPage& p = page();
    p.case_choice()->setCurrentIndex(1);  // Title Case
    land();
    ASSERT_EQ(p.model()->rowCount(), 2);
    const QAbstractItemView& view = *p.table();
    for (const int width : {1180 - 220, 1920 - 220}) {
        p.resize(width, 700);
        p.show();
        QCoreApplication::processEvents();
        for (int c : {0, 1})
            EXPECT_GE(p.table()->columnWidth(c), view.sizeHintForColumn(c)) << width;
        const int room = p.table()->viewport()->width();
        EXPECT_EQ(p.table()->columnWidth(0) + p.table()->columnWidth(1) + p.table()->columnWidth(2),
                  room)
            << width;
    }
    EXPECT_EQ(p.table()->columnWidth(0), view.sizeHintForColumn(0));  // not a fixed width

    p.table()->setCurrentIndex(p.model()->index(0, 0));
    ASSERT_EQ(p.preview_panel()->path(), road);
    land();  // the same rows again
    EXPECT_EQ(p.preview_panel()->path(), road);
    EXPECT_EQ(p.table()->currentIndex().row(), 0);
    p.case_choice()->setCurrentIndex(0);  // keep capitals: the road's name fits already
    land();
    EXPECT_EQ(p.model()->rowCount(), 1);
    EXPECT_TRUE(p.preview_panel()->path().isEmpty());
}

TEST_F(OrganizerTest, AnyAnswerButYesSavesAndRenamesNothing) {
    settings(R"({"filing": {"pattern": "{artist} - {title}", "case": "keep"}})");
    const QString path =
        song(QStringLiteral("a - b.mp3"), QStringLiteral("Artist"), QStringLiteral("Song"));
    pages::OrganizerPage& p = page();
    p.case_choice()->setCurrentIndex(1);
    land();
    ASSERT_TRUE(p.go()->isEnabled());
    const QByteArray before = lib_.dir().read(QStringLiteral("settings.json"));
    p.go()->click();
    ASSERT_EQ(dialogs_.asked.size(), 1);
    EXPECT_EQ(dialogs_.asked[0],
              QStringLiteral("Rename | Rename 1 files?\n\nYou can undo it from History."));
    EXPECT_EQ(lib_.dir().read(QStringLiteral("settings.json")), before);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(p.working());
}

// While a rename runs nothing else that changes files can start on the page, and the saved
// capitals are the ones shown.
TEST_F(OrganizerTest, ARenameHoldsThePageUntilItEnds) {
    settings(R"({"filing": {"pattern": "{artist} - {title}", "case": "title", "own": 1}})");
    const QString a =
        song(QStringLiteral("one.mp3"), QStringLiteral("marlo quennel"), QStringLiteral("one"));
    lib_.dir().write(QStringLiteral("Karaoke/one.cdg"), "lyrics");
    const QString b =
        song(QStringLiteral("two.mp3"), QStringLiteral("marlo quennel"), QStringLiteral("two"));
    pages::OrganizerPage& p = page();
    land();
    ASSERT_EQ(p.plan().size(), 2u);

    Held held(journal::Step::Planned);
    dialogs_.answers = {true};
    p.go()->click();
    ASSERT_TRUE(QTest::qWaitFor([&held] { return held.reached->load(); }, 10000));
    EXPECT_TRUE(p.working());
    EXPECT_FALSE(p.go()->isEnabled());
    EXPECT_FALSE(p.preset()->isEnabled());
    EXPECT_FALSE(p.inside()->isEnabled());
    // A preview landing meanwhile leaves the Rename button off.
    land();
    EXPECT_FALSE(p.go()->isEnabled());
    EXPECT_FALSE(p.inside()->isEnabled());
    // The rules were saved before anything moved, capitals and unknown keys as they were.
    const config::Json saved = saved_filing();
    EXPECT_EQ(saved["case"], "title");
    EXPECT_EQ(saved["own"], 1);
    EXPECT_EQ(saved["fix_backwards"], true);
    held.open.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&p] { return !p.working(); }, 10000));

    const QString dir = lib_.dir().file(QStringLiteral("Karaoke/"));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("Marlo Quennel - One.mp3")));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("Marlo Quennel - One.cdg")));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("Marlo Quennel - Two.mp3")));
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(b));
    EXPECT_EQ(lib_.column(QStringLiteral("SELECT kind || ' ' || label || ' ' || files FROM "
                                         "batches")),
              QStringLiteral("rename Rename to Artist - Title 3"));
    EXPECT_TRUE(p.preset()->isEnabled());
    EXPECT_TRUE(p.inside()->isEnabled());
    // The applied plan is spent: the button waits for the next preview.
    EXPECT_FALSE(p.go()->isEnabled());
    // The lyrics partner moved along without being counted.
    EXPECT_EQ(panel_text(), QStringLiteral("Done: renamed 2 files | Rescan in your karaoke "
                                           "program so it sees the new names."));

    // Undo puts the whole batch back.
    QPushButton* undo = action(QStringLiteral("Undo this"));
    ASSERT_NE(undo, nullptr);
    undo->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return page().panel()->title()->text().startsWith(QStringLiteral("Put back")); },
        10000));
    EXPECT_EQ(panel_text(), QStringLiteral("Put back 3 names | Your library is as it was."));
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(b));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("one.cdg")));
}

// A stop still tells the pairs that failed before it; the pairs after it are not counted. Moves
// are made in groups, and a stop is obeyed between groups: here a group is one move.
TEST_F(OrganizerTest, AStoppedRenameTellsWhatFailedBeforeTheStop) {
    journal::set_group_limit(1);
    const std::shared_ptr<void> back(nullptr, [](void*) { journal::set_group_limit(0); });
    const QString gone =
        song(QStringLiteral("one.mp3"), QStringLiteral("Artist"), QStringLiteral("One"));
    song(QStringLiteral("two.mp3"), QStringLiteral("Artist"), QStringLiteral("Two"));
    const QString three =
        song(QStringLiteral("three.mp3"), QStringLiteral("Artist"), QStringLiteral("Three"));
    pages::OrganizerPage& p = page();
    land();
    ASSERT_EQ(p.plan().size(), 3u);
    ASSERT_TRUE(QFile::remove(gone));

    Held held(journal::Step::Settled);
    dialogs_.answers = {true};
    p.go()->click();
    ASSERT_TRUE(QTest::qWaitFor([&held] { return held.reached->load(); }, 10000));
    p.panel()->stop_button()->click();
    held.open.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&p] { return !p.working(); }, 10000));
    EXPECT_EQ(panel_text(), QStringLiteral("Stopped. Renamed 1 of 3 files | 1 were left alone (a "
                                           "file with that name already exists, or it's open "
                                           "elsewhere). Rescan in your karaoke program so it sees "
                                           "the new names."));
    EXPECT_TRUE(QFileInfo::exists(three));
    EXPECT_NE(action(QStringLiteral("Undo this")), nullptr);
}

TEST_F(OrganizerTest, AFailedRenameSaysSoAndWaitsForTheNextPreview) {
    song(QStringLiteral("one.mp3"), QStringLiteral("Artist"), QStringLiteral("One"));
    pages::OrganizerPage& p = page();
    land();
    journal::set_step_hook([](journal::Step) { throw std::runtime_error("the disk went away"); });
    dialogs_.answers = {true};
    p.go()->click();
    ASSERT_TRUE(QTest::qWaitFor([&p] { return !p.working(); }, 10000));
    EXPECT_EQ(p.panel()->property("state").toString(), QStringLiteral("bad"));
    EXPECT_EQ(panel_text(),
              QStringLiteral("Stopped because of a problem | std::runtime_error: the disk went "
                             "away\nEverything done before this is recorded in History and can "
                             "be undone."));
    EXPECT_TRUE(p.preset()->isEnabled());
    EXPECT_TRUE(p.inside()->isEnabled());
    EXPECT_FALSE(p.go()->isEnabled());
}

TEST_F(OrganizerTest, ZipNamesAreFixedAfterOneQuestionWithOneExample) {
    library_folder();
    const QString a = zip(QStringLiteral("Marlo Quennel - Glass Harbour.zip"),
                          {{QStringLiteral("<b>Track 01.mp3"), "music"},
                           {QStringLiteral("<b>Track 01.cdg"), "lyrics"}});
    zip(QStringLiteral("Zed Arrow - Fine.zip"), {{QStringLiteral("Zed Arrow - Fine.mp3"), "m"},
                                                 {QStringLiteral("Zed Arrow - Fine.cdg"), "l"}});
    zip(QStringLiteral("Zed Arrow - Other.zip"), {{QStringLiteral("x.mp3"), "m"}});
    pages::OrganizerPage& p = page();

    // No: nothing changes, and the count is told.
    p.inside()->click();
    EXPECT_EQ(p.panel()->title()->text(), QStringLiteral("Looking inside your zips"));
    ASSERT_TRUE(QTest::qWaitFor([&p] { return !p.working(); }, 20000));
    ASSERT_EQ(dialogs_.asked.size(), 1);
    EXPECT_EQ(dialogs_.asked[0],
              QStringLiteral("Fix names inside zips | 2 zips have files inside named differently "
                             "from the zip, for example:\n\nMarlo Quennel - Glass Harbour.zip\n"
                             "   <b>Track 01.mp3  \u2192  Marlo Quennel - Glass Harbour.mp3\n\n"
                             "Fix them all? Each zip is rebuilt and checked byte for byte first; "
                             "the original goes to Quarantine, and you can undo from History."));
    EXPECT_EQ(p.info()->text(), QStringLiteral("2 zips could be fixed. Nothing was changed."));
    EXPECT_EQ(testsupport::member_names(a),
              (QStringList{QStringLiteral("<b>Track 01.mp3"), QStringLiteral("<b>Track 01.cdg")}));
    EXPECT_TRUE(p.inside()->isEnabled());

    // Yes: both zips are rebuilt, the originals kept in Quarantine, in one batch.
    dialogs_.answers = {true};
    p.inside()->click();
    ASSERT_TRUE(QTest::qWaitFor([&p] { return p.working(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&p] { return !p.working(); }, 20000));
    EXPECT_EQ(testsupport::member_names(a),
              (QStringList{QStringLiteral("Marlo Quennel - Glass Harbour.mp3"),
                           QStringLiteral("Marlo Quennel - Glass Harbour.cdg")}));
    EXPECT_EQ(testsupport::member_bytes(a, QStringLiteral("Marlo Quennel - Glass Harbour.cdg")),
              QByteArray("lyrics"));
    EXPECT_TRUE(lib_.dir().exists(
        QStringLiteral("Karaoke - Quarantine/Marlo Quennel - Glass Harbour.zip")));
    EXPECT_EQ(lib_.column(QStringLiteral("SELECT kind || ' ' || label FROM batches")),
              QStringLiteral("zipnames Names inside zips"));
    EXPECT_TRUE(p.inside()->isEnabled());
    EXPECT_TRUE(p.preset()->isEnabled());
    EXPECT_EQ(panel_text(), QStringLiteral("Done: fixed the names inside 2 zips | The originals "
                                           "are kept in Quarantine."));
    ASSERT_NE(action(QStringLiteral("Undo this")), nullptr);
    p.panel()->close_result();

    // Once every zip matches, the look says so and nothing is asked.
    p.inside()->click();
    ASSERT_TRUE(QTest::qWaitFor([&p] { return !p.working(); }, 20000));
    EXPECT_EQ(dialogs_.asked.size(), 2);
    EXPECT_EQ(panel_text(),
              QStringLiteral("Every zip's inside names already match the zip | Nothing to fix."));
}

TEST_F(OrganizerTest, AStoppedZipLookSaysHowFarItGot) {
    zip(QStringLiteral("A - One.zip"), {{QStringLiteral("x.mp3"), "m"}});
    zip(QStringLiteral("B - Two.zip"), {{QStringLiteral("y.mp3"), "m"}});
    zip(QStringLiteral("C - Three.zip"), {{QStringLiteral("z.mp3"), "m"}});
    // Stopped before the third zip: two looked at, one of them to fix shown as the example.
    int asked = 0;
    pages::ZipLook look = pages::look_inside(lib_.con(), {}, [&asked] { return ++asked > 2; });
    EXPECT_TRUE(look.stopped);
    EXPECT_EQ(look.looked, 2);
    EXPECT_EQ(look.total, 3);
    ASSERT_EQ(look.plan.size(), 2u);
    EXPECT_EQ(pages::stopped_look(look),
              QStringLiteral("Stopped after looking inside 2 of 3 zips"));
    EXPECT_TRUE(pages::zip_question(look).startsWith(
        QStringLiteral("Stopped after looking inside 2 of 3 zips.\n\n2 zips have files inside "
                       "named differently from the zip, for example:\n\nA - One.zip\n   "
                       "x.mp3  \u2192  A - One.mp3\n\nFix them all?")));
    // Stopped before the first: nothing is claimed about the zips.
    look = pages::look_inside(lib_.con(), {}, [] { return true; });
    EXPECT_TRUE(look.stopped);
    EXPECT_TRUE(look.plan.empty());
    EXPECT_EQ(pages::stopped_look(look), QStringLiteral("Stopped before looking inside any zip"));
    // A look that ran to its end is not stopped, whatever the flag says afterwards.
    look = pages::look_inside(lib_.con(), {}, {});
    EXPECT_FALSE(look.stopped);
    EXPECT_EQ(look.looked, 3);
    EXPECT_EQ(look.plan.size(), 3u);
}

#ifndef _WIN32
// A zip look held at a named pipe (opening it waits for a writer) until the test lets it go:
// meanwhile nothing else that changes files may start on the page.
TEST_F(OrganizerTest, AZipLookHoldsThePageUntilItEnds) {
    library_folder();
    zip(QStringLiteral("A - One.zip"), {{QStringLiteral("x.mp3"), "m"}});
    const QString pipe = lib_.dir().file(QStringLiteral("Karaoke/B - Two.zip"));
    ASSERT_EQ(::mkfifo(pipe.toUtf8().constData(), 0600), 0);
    FileRow row;
    row.path = pipe;
    lib_.add_file(row);
    const QString song_path =
        song(QStringLiteral("a - b.mp3"), QStringLiteral("Artist"), QStringLiteral("Song"));
    pages::OrganizerPage& p = page();
    land();
    ASSERT_TRUE(p.go()->isEnabled());

    p.inside()->click();
    // The look waits in the pipe's opening until a writer comes.
    int fd = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            fd = ::open(pipe.toUtf8().constData(), O_WRONLY | O_NONBLOCK);
            return fd >= 0 || !p.working();
        },
        20000));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(p.working());
    EXPECT_FALSE(p.go()->isEnabled());
    EXPECT_FALSE(p.preset()->isEnabled());
    EXPECT_FALSE(p.inside()->isEnabled());
    dialogs_.answers = {true};
    p.apply();
    p.find_inside();
    EXPECT_TRUE(dialogs_.asked.isEmpty());
    ::close(fd);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !dialogs_.asked.isEmpty(); }, 20000));
    EXPECT_TRUE(dialogs_.asked[0].startsWith(
        QStringLiteral("Fix names inside zips | 1 zips have files inside named differently")));
    // The fix ran and the rename button came back for the preview that is still valid.
    ASSERT_TRUE(QTest::qWaitFor([&p] { return !p.working(); }, 20000));
    EXPECT_EQ(testsupport::member_names(lib_.dir().file(QStringLiteral("Karaoke/A - One.zip"))),
              QStringList{QStringLiteral("A - One.mp3")});
    EXPECT_TRUE(QFileInfo::exists(song_path));
    EXPECT_TRUE(p.go()->isEnabled());
}
#endif

}  // namespace
