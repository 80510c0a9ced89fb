// Users' whole roads through the real main window and its pages: a library made on the fly is
// Quick-scanned from Home, then changed from one page and put back from another. After every
// step the disk, the index and the journal are compared with each other, not with the code.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include "core/base/config.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "core/moves/quarantine.h"
#include "core/songs/playlists.h"
#include "support/panel_actions.h"
#include "support/song_files.h"
#include "support/tempdir.h"
#include "ui/pages/card.h"
#include "ui/pages/health/health.h"
#include "ui/pages/history.h"
#include "ui/pages/home/home.h"
#include "ui/pages/organizer/organizer.h"
#include "ui/pages/playlists.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/tools/convert/convert_page.h"
#include "ui/widgets/dialogs.h"

namespace {

using testsupport::TempDir;

// Says yes to every question and to the warning before a deletion; remembers what it told.
struct YesDialogs : dialogs::Dialogs {
    QStringList told;
    QStringList warned;
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString save_file_typed(QWidget*, const QString&, const QString&, const QString&,
                            QString* selected) override {
        if (selected) *selected = save_filter;
        return save_as;
    }
    bool ask(QWidget*, const QString&, const QString&) override { return true; }
    bool confirm_destructive(QWidget*, const QString&, const QString& text,
                             const QString&) override {
        warned << text;
        return true;
    }
    void inform(QWidget*, const QString&, const QString& text, bool) override { told << text; }
    // What a save dialog answers: the file and the filter left selected.
    QString save_as;
    QString save_filter;
};

// Every file under `dir` but Quarantine's notes, as full paths; an empty set when the folder is
// missing.
QSet<QString> on_disk(const QString& dir) {
    QSet<QString> out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName() != quarantine::NOTE_FILE) out.insert(path);
    }
    return out;
}

class EndToEnd : public ::testing::Test {
protected:
    EndToEnd() {
        config::override_data_dir(data_.path());
        dialogs::install(&dialogs_);
        root_ = songs_.path() + QStringLiteral("/Karaoke");
        quarantine_ = root_ + QStringLiteral(" - Quarantine");
    }
    ~EndToEnd() override {
        if (services_) {
            worker::stop_all(services_->jobs(), 20000);
            EXPECT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 20000));
        }
        EXPECT_TRUE(QTest::qWaitFor([] { return worker::live_threads() == 0; }, 20000));
        window_.reset();
        services_.reset();
        dialogs::install(nullptr);
    }

    // A small library with names to tidy (written in small letters), an MP3+CDG pair with an
    // exact copy in another folder, a zip and an empty MP3; settings name it as the library
    // folder. Then the window opens and Home's "Quick scan" is clicked; returns once the scan,
    // the rebuild after it and Home's refresh have landed.
    void scan_from_home() {
        using namespace testsupport;
        const QByteArray first = music_bytes(200000);
        const QByteArray lyrics = cdg_bytes(300);
        songs_.write(QStringLiteral("Karaoke/Pop/marlo quennel - glass harbour.mp3"), first);
        songs_.write(QStringLiteral("Karaoke/Pop/marlo quennel - glass harbour.cdg"), lyrics);
        songs_.write(QStringLiteral("Karaoke/Pop/tessa vant - paper lanterns.mp3"),
                     music_bytes(230000));
        songs_.write(QStringLiteral("Karaoke/Pop/tessa vant - paper lanterns.cdg"), cdg_bytes(310));
        songs_.write(QStringLiteral("Karaoke/Zips/Orin Blake - Northern Line.zip"),
                     zip_bytes({{"Orin Blake - Northern Line.mp3", music_bytes(150000)},
                                {"Orin Blake - Northern Line.cdg", cdg_bytes(200)}}));
        songs_.write(QStringLiteral("Karaoke/Broken/Dana Lune - Empty Rooms.mp3"), QByteArray());
        songs_.write(QStringLiteral("Karaoke/Copies/marlo quennel - glass harbour.mp3"), first);
        songs_.write(QStringLiteral("Karaoke/Copies/marlo quennel - glass harbour.cdg"), lyrics);
        data_.write(QStringLiteral("settings.json"),
                    QStringLiteral(R"({"library_folders": ["%1"], "filing": {"case": "title"}})")
                        .arg(root_)
                        .toUtf8());

        services_ = std::make_unique<services::Services>();
        window_ = std::make_unique<app::MainWindow>(*services_);
        window_->resize(1280, 900);
        window_->show();
        ASSERT_TRUE(QTest::qWaitFor([this] { return window_->ready(); }, 20000));
        home_ = qobject_cast<pages::HomePage*>(window_->page(QStringLiteral("home")));
        ASSERT_NE(home_, nullptr);
        quick_scan();
        ASSERT_EQ(indexed().size(), 8);
    }

    // Home's "Quick scan" clicked; returns once the scan, the rebuild after it and Home's
    // refresh have landed, with the index holding what the disk holds.
    void quick_scan() {
        window_->show_page(QStringLiteral("home"));
        home_->status()->clear();
        auto* quick = home_->findChild<QPushButton*>(QStringLiteral("primary"));
        ASSERT_NE(quick, nullptr);
        quick->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return home_->status()->text().startsWith(QStringLiteral("Done: ")); }, 30000))
            << home_->status()->text().toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                // A job's thread ends before its result reaches the window: the rebuild
                // after the scan counts as done once the window has taken its index.
                return window_->dupe_groups() != nullptr && worker::live_threads() == 0 &&
                       !window_->rebuilding() &&
                       home_->line()->text().endsWith(QStringLiteral(" checked."));
            },
            30000))
            << home_->line()->text().toStdString();
        ASSERT_EQ(indexed(), on_disk(root_));
    }

    db::Connection& con() { return db::connect(services_->db_path()); }
    // Every path in the index.
    QSet<QString> indexed() {
        QSet<QString> out;
        db::Statement st = con().prepare(QStringLiteral("SELECT path FROM files"));
        while (st.step()) out.insert(st.text(0));
        return out;
    }
    std::int64_t scalar(const QString& sql) {
        db::Statement st = con().prepare(sql);
        const std::int64_t n = st.step() ? st.int64(0) : -1;
        st.reset();
        return n;
    }
    // How many journal rows of `batch` are in `state`.
    std::int64_t in_state(const QString& batch, const char* state) {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE batch='%1' AND state='%2'")
                          .arg(batch, QLatin1String(state)));
    }
    QString newest_batch() {
        db::Statement st =
            con().prepare(QStringLiteral("SELECT batch FROM batches ORDER BY rowid DESC LIMIT 1"));
        return st.step() ? st.text(0) : QString();
    }
    // A left click in the middle of a Home card, as the pointer gives it.
    static void click_card(pages::Card* card) {
        ASSERT_TRUE(card->isVisible());
        QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    }
    bool on_page(const char* key) {
        return window_->pages()->currentWidget() == window_->page(QLatin1String(key));
    }

    TempDir data_;
    TempDir songs_;
    QString root_;
    QString quarantine_;
    YesDialogs dialogs_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<app::MainWindow> window_;
    pages::HomePage* home_ = nullptr;
};

// Names tidied on the Filing-rules page as one batch, then that batch undone from History:
// every file is back under its old name, the index holds the old paths again and the journal
// marks every rename undone.
TEST_F(EndToEnd, ARenameBatchUndoneFromHistoryPutsEveryFileBack) {
    scan_from_home();
    const QSet<QString> before = on_disk(root_);

    // The Names-to-tidy card leads to the Filing-rules page, whose preview lands on show.
    auto* organizer =
        qobject_cast<pages::OrganizerPage*>(window_->page(QStringLiteral("organizer")));
    ASSERT_NE(organizer, nullptr);
    click_card(home_->c_names());
    EXPECT_TRUE(on_page("organizer"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return organizer->go()->isEnabled(); }, 20000))
        << organizer->info()->text().toStdString();
    const auto plan = organizer->plan();
    ASSERT_EQ(plan.size(), 3u) << "both small-letter songs and the copy";
    EXPECT_EQ(home_->c_names()->num()->text(), QStringLiteral("3"));
    organizer->go()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !organizer->working(); }, 20000));
    const QString batch = newest_batch();
    const std::int64_t moves =
        scalar(QStringLiteral("SELECT COUNT(*) FROM journal WHERE batch='%1'").arg(batch));
    ASSERT_GT(moves, static_cast<std::int64_t>(plan.size())) << "lyrics partners move along";
    EXPECT_EQ(in_state(batch, "done"), moves);
    for (const auto& [from, to] : plan) {
        EXPECT_FALSE(QFileInfo::exists(from)) << from.toStdString();
        EXPECT_TRUE(QFileInfo::exists(to)) << to.toStdString();
    }
    EXPECT_TRUE(
        QFileInfo::exists(root_ + QStringLiteral("/Pop/Marlo Quennel - Glass Harbour.cdg")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return indexed() == on_disk(root_); }, 20000));
    EXPECT_NE(on_disk(root_), before);

    // History lists the batch first; its Undo puts everything back.
    auto* history = qobject_cast<pages::HistoryPage*>(window_->page(QStringLiteral("history")));
    ASSERT_NE(history, nullptr);
    window_->show_page(QStringLiteral("history"));
    ASSERT_GE(history->list()->count(), 1);
    EXPECT_TRUE(history->list()->item(0)->text().contains(QStringLiteral("Rename to ")))
        << history->list()->item(0)->text().toStdString();
    history->list()->setCurrentRow(0);
    dialogs_.told.clear();
    history->undo_button()->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !history->undoing() && !dialogs_.told.isEmpty(); }, 20000));
    EXPECT_EQ(dialogs_.told.back(), QStringLiteral("Put back %1 files.").arg(moves));
    EXPECT_EQ(on_disk(root_), before);
    EXPECT_EQ(in_state(batch, "undone"), moves);
    ASSERT_TRUE(QTest::qWaitFor([&] { return indexed() == before; }, 20000));
    EXPECT_TRUE(history->list()->item(0)->text().contains(QStringLiteral("undone")))
        << history->list()->item(0)->text().toStdString();
}

// A playlist built and saved on the Playlists page, then its songs renamed by the filing rules:
// opened again it finds every song at its new name through the journal, and the fix writes the
// new names over it after keeping the saved file beside it.
TEST_F(EndToEnd, APlaylistSavedBeforeARenameIsFixedAndItsOldCopyKept) {
    scan_from_home();
    auto* page = qobject_cast<pages::PlaylistPage*>(window_->page(QStringLiteral("playlists")));
    ASSERT_NE(page, nullptr);
    window_->show_page(QStringLiteral("playlists"));
    for (const char* song : {"paper lanterns", "glass harbour", "northern line"}) {
        page->query()->setText(QString::fromUtf8(song));
        QTest::keyClick(page->query(), Qt::Key_Return);
    }
    ASSERT_EQ(page->playlist().size(), 3u);
    const QString list = songs_.file(QStringLiteral("Lists/Friday.m3u8"));
    QDir().mkpath(songs_.file(QStringLiteral("Lists")));
    dialogs_.save_as = songs_.file(QStringLiteral("Lists/Friday"));
    dialogs_.save_filter = QString::fromUtf8(playlists::FORMATS[0].label);
    page->save_button()->click();
    const QByteArray saved = songs_.read(QStringLiteral("Lists/Friday.m3u8"));
    ASSERT_FALSE(saved.isEmpty());
    page->panel()->close_result();

    auto* organizer =
        qobject_cast<pages::OrganizerPage*>(window_->page(QStringLiteral("organizer")));
    window_->show_page(QStringLiteral("organizer"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return organizer->go()->isEnabled(); }, 20000));
    organizer->go()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !organizer->working(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return indexed() == on_disk(root_); }, 20000));
    // Two of the three songs were renamed: the saved playlist names files that are gone.
    int gone = 0;
    for (const playlists::Entry& e : playlists::read(list)) gone += !QFileInfo::exists(e.path);
    ASSERT_EQ(gone, 2);

    window_->show_page(QStringLiteral("playlists"));
    page->load(list);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->opening(); }, 20000));
    EXPECT_EQ(page->panel()->title()->text(), QStringLiteral("Opened Friday.m3u8: 3 songs"));
    EXPECT_EQ(page->panel()->detail()->text(),
              QStringLiteral("2 songs had been renamed or moved and were found again. Saving "
                             "keeps a copy of the original next to it."));
    EXPECT_EQ(page->model()->index(0, 2).data().toString(),
              QStringLiteral("Fixed: renamed or moved by this app"));
    QPushButton* fix = nullptr;
    for (QPushButton* b : page->panel()->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Save the fixed playlist")) fix = b;
    ASSERT_NE(fix, nullptr);
    fix->click();

    EXPECT_EQ(songs_.read(QStringLiteral("Lists/Friday.m3u8.before-fix")), saved);
    const std::vector<playlists::Entry> now = playlists::read(list);
    ASSERT_EQ(now.size(), 3u);
    for (const playlists::Entry& e : now) {
        EXPECT_TRUE(QFileInfo::exists(e.path)) << e.path.toStdString();
        EXPECT_TRUE(indexed().contains(e.path)) << e.path.toStdString();
    }
    EXPECT_TRUE(now[0].path.endsWith(QStringLiteral("Tessa Vant - Paper Lanterns.mp3")))
        << now[0].path.toStdString();
    EXPECT_EQ(page->panel()->title()->text(), QStringLiteral("Saved Friday.m3u8 with 3 songs"));
}

// An old video converted from the Convert media tool with its old file set aside, then that
// batch undone from History: the old file is back in its place and in the index, beside the new
// one, and the journal marks the move undone.
TEST_F(EndToEnd, AVideoConvertedWithItsOldFileSetAsideComesBackFromHistory) {
    const QString ff = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ff.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
    const QString avi = root_ + QStringLiteral("/Videos/Kit Arbor - Midnight Rain.avi");
    const QString mp4 = root_ + QStringLiteral("/Videos/Kit Arbor - Midnight Rain.mp4");
    QDir().mkpath(root_ + QStringLiteral("/Videos"));
    ASSERT_EQ(
        QProcess::execute(
            ff, {"-v", "error", "-f", "lavfi", "-i", "testsrc=d=1:s=160x120:r=10", "-f", "lavfi",
                 "-i", "sine=f=440:d=1", "-shortest", "-c:v", "mpeg4", "-c:a", "pcm_s16le", avi}),
        0);
    data_.write(QStringLiteral("settings.json"),
                QStringLiteral(R"({"library_folders": ["%1"]})").arg(root_).toUtf8());
    services_ = std::make_unique<services::Services>();
    window_ = std::make_unique<app::MainWindow>(*services_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->ready(); }, 20000));
    scanner::add_file(con(), avi, root_);

    auto* page =
        dynamic_cast<convert_page::ConvertPage*>(window_->open_tool(QStringLiteral("convert")));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->retire()->isChecked());
    ASSERT_EQ(page->add_paths({avi}), 1);
    page->go()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->running(); }, 60000));
    ASSERT_EQ(page->activity_panel()->title()->text(), QStringLiteral("Done: converted 1 file"))
        << page->activity_panel()->detail()->text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(avi));
    EXPECT_TRUE(
        QFileInfo::exists(quarantine_ + QStringLiteral("/Videos/Kit Arbor - Midnight Rain.avi")));
    EXPECT_EQ(indexed(), QSet<QString>({mp4}));
    const QString batch = newest_batch();
    EXPECT_EQ(in_state(batch, "done"), 1);

    auto* history = qobject_cast<pages::HistoryPage*>(window_->page(QStringLiteral("history")));
    ASSERT_NE(history, nullptr);
    window_->show_page(QStringLiteral("history"));
    history->refresh();
    ASSERT_GE(history->list()->count(), 1);
    EXPECT_TRUE(history->list()->item(0)->text().contains(
        QStringLiteral("Old files replaced by converted copies")))
        << history->list()->item(0)->text().toStdString();
    history->list()->setCurrentRow(0);
    dialogs_.told.clear();
    history->undo_button()->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !history->undoing() && !dialogs_.told.isEmpty(); }, 20000));
    EXPECT_EQ(dialogs_.told.back(), QStringLiteral("Put back 1 files."));
    EXPECT_TRUE(QFileInfo::exists(avi));
    EXPECT_TRUE(QFileInfo::exists(mp4));
    EXPECT_EQ(in_state(batch, "undone"), 1);
    EXPECT_EQ(indexed(), QSet<QString>({avi, mp4}));
}

// Fix problems opened from Home's cards: the Broken-files card opens its list and the
// Extra-copies card the copies; the copies move to Quarantine, come back, move again and are
// deleted for good, with disk, index and journal agreeing after each step.
TEST_F(EndToEnd, FixProblemsFromAHomeCardMoveUndoMoveAgainAndEmpty) {
    scan_from_home();
    auto* fix = qobject_cast<pages::HealthPage*>(window_->page(QStringLiteral("health")));
    ASSERT_NE(fix, nullptr);
    const auto settle = [&] {
        return QTest::qWaitFor(
            [&] {
                return !fix->info()->text().contains(QStringLiteral("\u23f3")) &&
                       !fix->info()->text().contains(QStringLiteral("checking for changes")) &&
                       !fix->activity_panel()->running() && worker::live_threads() == 0;
            },
            20000);
    };

    ASSERT_EQ(home_->c_broken()->num()->text(), QStringLiteral("1"));
    click_card(home_->c_broken());
    EXPECT_TRUE(on_page("health"));
    EXPECT_EQ(fix->kind()->currentIndex(), 0);
    ASSERT_TRUE(settle()) << fix->info()->text().toStdString();
    EXPECT_EQ(fix->model()->rowCount(), 1);

    window_->show_page(QStringLiteral("home"));
    ASSERT_EQ(home_->c_dupes()->num()->text(), QStringLiteral("2"));
    click_card(home_->c_dupes());
    EXPECT_TRUE(on_page("health"));
    EXPECT_EQ(fix->kind()->currentIndex(), 1);
    ASSERT_TRUE(settle()) << fix->info()->text().toStdString();
    ASSERT_EQ(fix->model()->rowCount(), 2) << "the copy's MP3 and CDG";

    const QSet<QString> before = on_disk(root_);
    activity::Activity* panel = fix->activity_panel();
    const auto press = [panel](const QString& text) {
        return testsupport::press_shown(panel, text);
    };
    // After a move: two files fewer in the library, both in Quarantine, one of each pair kept.
    const auto moved = [&](const QString& batch) {
        const QSet<QString> now = on_disk(root_);
        EXPECT_EQ(now.size(), before.size() - 2);
        EXPECT_EQ(on_disk(quarantine_).size(), 2);
        EXPECT_EQ(indexed(), now);
        EXPECT_EQ(in_state(batch, "done"), 2);
        for (const char* name :
             {"marlo quennel - glass harbour.mp3", "marlo quennel - glass harbour.cdg"}) {
            const bool pop = now.contains(root_ + QStringLiteral("/Pop/") + QLatin1String(name));
            const bool copy =
                now.contains(root_ + QStringLiteral("/Copies/") + QLatin1String(name));
            EXPECT_NE(pop, copy) << name;
        }
    };

    fix->fix_button()->click();
    ASSERT_TRUE(settle());
    EXPECT_EQ(panel->title()->text(), QStringLiteral("Done: moved 2 files to Quarantine"));
    const QString first = newest_batch();
    moved(first);

    ASSERT_TRUE(press(QStringLiteral("Undo this")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !panel->running() && panel->title()->text().startsWith("Put back"); }, 20000));
    EXPECT_EQ(on_disk(root_), before);
    EXPECT_TRUE(on_disk(quarantine_).isEmpty());
    EXPECT_EQ(in_state(first, "undone"), 2);
    ASSERT_TRUE(settle());
    // The files put back are in the index again with what they had, their digests included, so
    // Home counts the extra copies again before any scan, as Fix problems does.
    EXPECT_EQ(indexed(), before);
    window_->show_page(QStringLiteral("home"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return home_->c_dupes()->num()->text() == QStringLiteral("2"); }, 20000))
        << home_->c_dupes()->num()->text().toStdString();

    // A scan from Home finds them as before, and the copies card leads to them once more.
    panel->close_result();
    quick_scan();
    EXPECT_EQ(indexed(), before);
    ASSERT_EQ(home_->c_dupes()->num()->text(), QStringLiteral("2"));
    click_card(home_->c_dupes());
    EXPECT_TRUE(on_page("health"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fix->model()->rowCount() == 2 && settle(); }, 20000))
        << fix->info()->text().toStdString();
    fix->fix_button()->click();
    ASSERT_TRUE(settle());
    const QString second = newest_batch();
    ASSERT_NE(second, first);
    moved(second);

    ASSERT_TRUE(press(QStringLiteral("Empty Quarantine to free space\u2026")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !panel->running() && panel->title()->text().startsWith("Deleted"); }, 20000));
    ASSERT_EQ(dialogs_.warned.size(), 1);
    EXPECT_TRUE(on_disk(quarantine_).isEmpty());
    EXPECT_EQ(in_state(second, "purged"), 2);
    EXPECT_EQ(in_state(first, "undone"), 2);
    EXPECT_EQ(indexed(), on_disk(root_));
    EXPECT_EQ(indexed().size(), before.size() - 2);
}

}  // namespace
