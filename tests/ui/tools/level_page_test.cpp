/*
 * Checks the level page and its text helpers on real worker jobs, with a synthetic decoder and a
 * counting player in place of the engine. The plain tests call the formatting functions directly.
 * The fixture tests first put songs, loudness rows and settings on disk, then call open(), which
 * builds the page over them and waits until it is quiet. A test then works a widget, calls
 * settle() and reads back labels, lists, settings.json or the loudness table. Settings must be
 * written before open(), which puts a default file there only when none exists, and teardown ends
 * the jobs before the page, shell and decoder go.
 */
#include "ui/tools/level_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "core/base/config.h"
#include "core/library/db.h"
#include "core/songs/loudness.h"
#include "support/fake_shell.h"
#include "support/fit_faults.h"
#include "support/layout_faults.h"
#include "support/test_library.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/tools/player_link.h"
#include "ui/widgets/tablefit.h"

namespace {

using level_page::LevelPage;

// A stand-in for the engine's decoder: "fail" in a name can't be read, "slow" takes 200 ms;
// anything else is a steady tone at half scale.
class ToneDecoder : public loudness::Decoder {
public:
    // The whole path is searched, folders included, and case counts, so a folder with "fail" in
    // its name would make every song in it unreadable.
    bool stream(const QString& path, loudness::Meter& meter,
                const core::ShouldStop& should_stop) const override {
        if (path.contains(QLatin1String("slow"))) {
            // Twenty naps of 10 ms instead of one of 200 let a stop be noticed within about 10 ms.
            // A stopped file isn't given up: it falls through to the tone below and still returns
            // true.
            for (int i = 0; i < 20 && !core::stop_asked(should_stop); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (path.contains(QLatin1String("fail"))) return false;
        // Time runs as i / SR, so SR * 2 samples are two seconds of a 1000 Hz sine.
        std::vector<float> v(loudness::SR * 2);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * double(i) / loudness::SR));
        meter.feed(v.data(), v.size());
        // The peak is reported apart from the samples and matches the sine's amplitude of 0.5.
        meter.peak(0.5);
        return true;
    }
};

// Counts the calls the page makes to the Player. Tests compare levelled with an exact number, so a
// second, needless call fails as surely as a missing one.
struct FakePlayer : player_link::Player {
    int levelled = 0;
    QString media;
    int stopped = 0;
    void apply_level() override { ++levelled; }
    QString media_path() const override { return media; }
    void stop() override { ++stopped; }
};

TEST(LevelText, CountsGainsAndNamesAreWrittenTheOneWay) {
    // Halves go to the even neighbour: -14.5 gives -14 and 2.5 gives 2, but 3.5 gives 4. A
    // negative that rounds to zero keeps its sign, so -0.3 reads "-0".
    const std::pair<double, const char*> plain[] = {{-14.5, "-14"}, {2.5, "2"}, {3.5, "4"},
                                                    {-0.3, "-0"},   {0.3, "0"}, {12.0, "12"}};
    for (const auto& [x, want] : plain) EXPECT_EQ(level_page::whole(x), want) << x;
    // With the sign asked for, zero and anything above it take a plus, while -0.3 still reads
    // "-0": the sign comes from the value before rounding.
    const std::pair<double, const char*> signed_[] = {{3.4, "+3"}, {-0.3, "-0"}, {0.3, "+0"},
                                                      {0.0, "+0"}, {-2.5, "-2"}, {-9.0, "-9"}};
    for (const auto& [x, want] : signed_) EXPECT_EQ(level_page::whole(x, true), want) << x;

    // The folder goes whether it is written with backslashes or slashes, and just the last
    // extension goes with it, so "Song.live.mp3" keeps ".live".
    EXPECT_EQ(level_page::entry_text(QStringLiteral("D:\\Karaoke\\Artist - Title.mp3"), 3.4),
              QStringLiteral("Artist - Title   (+3 dB)"));
    EXPECT_EQ(level_page::entry_text(QStringLiteral("/k/Song.live.mp3"), -0.3),
              QStringLiteral("Song.live   (-0 dB)"));
    // A bare drive prefix is cut like a folder, and a leading dot starts the name, not an
    // extension; otherwise the row would have no name at all.
    EXPECT_EQ(level_page::entry_text(QStringLiteral("D:.hidden"), 1),
              QStringLiteral(".hidden   (+1 dB)"));

    // A fresh Summary has nothing measured, which picks the short sentence whatever its other
    // fields hold.
    loudness::Summary s;
    EXPECT_EQ(level_page::stats_text(s, 1234),
              QStringLiteral("Nothing checked yet. 1,234 songs to check."));
    s.n = 2500;
    // The figures go through the same rounding as above: the median -14.5 reads -14 and the spread
    // 9.6 reads 10.
    s.median = -14.5;
    s.spread = 9.6;
    s.far = 1200;
    EXPECT_EQ(
        level_page::stats_text(s, 3),
        QStringLiteral("\u2713 2,500 songs checked, 3 still to go.  Most sit around -14 LUFS. "
                       "Without levelling, the loud and quiet ends of your library are about "
                       "10 dB apart; 1,200 songs are far enough off that you'd notice."));
    EXPECT_TRUE(level_page::stats_text(s, 0).contains(QStringLiteral(", that's all of them.  ")));
    // The wording depends on zero or not zero alone: 1 keeps the plural "songs", and 0 turns the
    // button into a search for new ones.
    EXPECT_EQ(level_page::go_text(1), QStringLiteral("Check 1 songs"));
    EXPECT_EQ(level_page::go_text(0), QStringLiteral("Check again for new songs"));

    // The three values are the songs checked, the ones that couldn't be read, and whether the user
    // stopped the run. The first picks no extra sentence when the other two are 0 and false.
    EXPECT_EQ(level_page::done_text({1000, 0, false}),
              std::make_pair(QStringLiteral("Done: checked 1,000 songs"),
                             QStringLiteral("The Player now evens them out as they play.")));
    // The optional sentences have a fixed order: first that the rest carry on, then the unreadable
    // count, and the Player sentence last.
    EXPECT_EQ(level_page::done_text({3, 2, true}),
              std::make_pair(QStringLiteral("Stopped after 3 songs"),
                             QStringLiteral("The rest carry on next time. 2 couldn't be read "
                                            "(damaged, or a format that needs the converter). The "
                                            "Player now evens them out as they play.")));
}

TEST(LevelTarget, AStoredTargetPicksItsItemAndAnythingElseStandard) {
    // Items 0, 1 and 2 are -18, -16 and -14. A number may be stored as an integer, a fraction or
    // text with spaces round it, but it must match exactly: -15 isn't moved to a neighbour, it
    // falls back to 1. Wrong types, an array holding a good value, and huge or infinite numbers
    // fall back too.
    const std::pair<config::Json, int> cases[] = {
        {config::Json(-14), 2},
        {config::Json(-18.0), 0},
        {config::Json("-18"), 0},
        {config::Json(" -14.0 "), 2},
        {config::Json(-15), 1},
        {config::Json("loud"), 1},
        {config::Json(1e308), 1},
        {config::Json(true), 1},
        {config::Json(nullptr), 1},
        {config::Json::array({-14}), 1},
        {config::Json(std::numeric_limits<double>::infinity()), 1},
    };
    for (const auto& [stored, want] : cases)
        EXPECT_EQ(level_page::target_index(&stored), want) << stored.dump();
    // A null pointer means that no target is stored, which is a different case from the stored
    // JSON null above.
    EXPECT_EQ(level_page::target_index(nullptr), 1);
}

// The page with a fake shell over a temporary data folder with a library folder "Karaoke".
class LevelPageTest : public ::testing::Test {
protected:
    // The data folder is redirected before open() builds Services, so settings and library come
    // from the temporary folder. The decoder is registered for the whole process by address, which
    // is why TearDown has to take it back.
    void SetUp() override {
        config::override_data_dir(lib_.dir().path());
        root_ = lib_.dir().file(QStringLiteral("Karaoke"));
        loudness::set_decoder(&decoder_);
    }
    // Jobs may still use the page's services and the decoder, so they end first. The count falls
    // to zero as finished jobs are handled on this thread, hence a wait that runs the event loop.
    // A test that never called open() has no services and skips this.
    void TearDown() override {
        if (services_) {
            worker::stop_all(services_->jobs(), 20000);
            EXPECT_TRUE(QTest::qWaitFor([this] { return services_->jobs().count() == 0; }, 20000));
        }
        // The page was built on references to the shell and the services, so it is deleted before
        // either of them.
        delete page_;
        shell_.reset();
        loudness::set_decoder(nullptr);
    }
    // Takes the value of "level" as raw JSON; an empty one leaves the key out. For example
    // {"target": "-18"} gives {"library_folders": [...], "level": {"target": "-18"}}. Passing both
    // texts in one arg() call keeps a percent sign in the folder's path from being taken for a
    // placeholder.
    void settings(const QByteArray& level) {
        lib_.dir().write(QStringLiteral("settings.json"),
                         QStringLiteral(R"({"library_folders": ["%1"]%2})")
                             .arg(root_, level.isEmpty() ? QString() : ", \"level\": " + level)
                             .toUtf8());
    }
    // Builds in the order of dependence: services read the settings file, the shell needs the
    // services, the page needs both. The fake player goes in before a test can pick a target. On
    // return the page's first refresh is over.
    void open() {
        if (!QFileInfo::exists(lib_.dir().file(QStringLiteral("settings.json")))) settings({});
        services_ = std::make_unique<services::Services>();
        shell_ = std::make_unique<testsupport::RecordingShell>(*services_);
        page_ = new LevelPage(*services_, *shell_);
        page_->set_player_for_tests(&player_);
        page_->resize(1180, 760);
        page_->show();
        settle();
    }
    // Waits until the page neither refreshes nor checks and its panel is at rest, running the
    // event loop so that job results get delivered. A timeout fails the test but leaves just this
    // function, so the caller's next lines still run.
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return !page_->refreshing() && !page_->checking() &&
                       !page_->activity_panel()->running();
            },
            20000));
    }
    // Indexed songs named `name` + number, written to disk.
    void songs(const QString& name, int n, const QString& ext = QStringLiteral(".mp3")) {
        std::vector<testsupport::FileRow> rows;
        for (int i = 0; i < n; ++i) {
            testsupport::FileRow row;
            row.path =
                lib_.dir().write(QStringLiteral("Karaoke/%1 %2%3").arg(name).arg(i).arg(ext), "x");
            row.root = root_;
            // The row carries the time of the file just written, in seconds with a fraction: 1,500
            // ms becomes 1.5. Index and disk therefore agree about the file.
            row.mtime = QFileInfo(row.path).lastModified().toMSecsSinceEpoch() / 1000.0;
            rows.push_back(row);
        }
        lib_.add_files(rows);
    }
    // Adds a song that counts as checked already. Unlike songs(), the name includes its extension.
    // The loudness table is made here if needed, since no check has run yet, and both rows must
    // use the very same path to belong together.
    void measured(const QString& name, double lufs, double peak) {
        const QString path = lib_.dir().write(QStringLiteral("Karaoke/") + name, "x");
        testsupport::FileRow row;
        row.path = path;
        row.root = root_;
        row.mtime = QFileInfo(path).lastModified().toMSecsSinceEpoch() / 1000.0;
        lib_.add_file(row);
        loudness::ensure_table(lib_.con());
        loudness::save(lib_.con(), path, lufs, peak);
    }
    QStringList texts(QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    }
    // count(*) gives one row even for an empty table, so -1 means the query itself failed, not
    // that nothing is stored.
    std::int64_t rows() {
        db::Statement st = lib_.con().prepare(QStringLiteral("SELECT count(*) FROM loudness"));
        return st.step() ? st.int64(0) : -1;
    }

    // Members are destroyed from the last to the first, so the temporary library outlives the
    // services and the shell built on it.
    testsupport::TestLibrary lib_;
    QString root_;
    ToneDecoder decoder_;
    FakePlayer player_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<testsupport::RecordingShell> shell_;
    LevelPage* page_ = nullptr;
};

TEST_F(LevelPageTest, BuildingReadsTheSettingsWritesNothingAndShowsWhatIsLeft) {
    songs(QStringLiteral("Song"), 3);
    open();
    const QByteArray before = lib_.dir().read(QStringLiteral("settings.json"));
    EXPECT_EQ(page_->target()->currentText(), QStringLiteral("Standard (-16)"));
    EXPECT_EQ(page_->target()->count(), 3);
    EXPECT_TRUE(page_->video()->isChecked());
    // The file has no "level" key, so this object is a default filled in within memory; the next
    // check shows that it isn't written back.
    EXPECT_TRUE(services_->settings().values()["level"].is_object());
    EXPECT_EQ(lib_.dir().read(QStringLiteral("settings.json")), before);
    EXPECT_EQ(page_->stats()->text(), QStringLiteral("Nothing checked yet. 3 songs to check."));
    EXPECT_EQ(page_->go()->text(), QStringLiteral("Check 3 songs"));
    EXPECT_EQ(page_->quiet()->count(), 0);
    EXPECT_EQ(page_->loud()->count(), 0);
    EXPECT_EQ(player_.levelled, 0);
    EXPECT_LE(page_->minimumSizeHint().width(), 1180);
    EXPECT_EQ(testsupport::layout_faults(page_), QStringList());
}

TEST_F(LevelPageTest, AStoredTargetThatMatchesNoItemStaysUntilTheUserPicks) {
    settings(R"({"target": -15, "video": false})");
    open();
    EXPECT_EQ(page_->target()->currentText(), QStringLiteral("Standard (-16)"));
    EXPECT_FALSE(page_->video()->isChecked());
    page_->video()->setChecked(true);  // toggling alone stores nothing
    // The tick is stored when a check is started, not when it changes, so both stored values are
    // still the ones from the file.
    EXPECT_EQ(services_->settings().values()["level"]["target"], -15);
    EXPECT_EQ(services_->settings().values()["level"]["video"], false);
    EXPECT_EQ(player_.levelled, 0);
}

// Long names in several scripts at the tool window's size and at 900 x 600: no list scrolls
// sideways, and every row keeps its gain whole while the name gives way with "…".
TEST_F(LevelPageTest, TheGainStaysInViewAndTheNameGivesWay) {
    settings(R"({"target": "-16"})");
    const QStringList names = {
        QStringLiteral("Marlo Quennel & The Harbour Lights - Glass Harbour (Édition Spéciale)"),
        QStringLiteral("Вера Ланская - Миллион огней над тихой рекой (Édition Spéciale)"),
        QStringLiteral("星野 みなと - 夜明けの海に歌う長い長い物語のうた (Édition Spéciale)"),
        QStringLiteral("Δέσποινα Μόρου - Όταν ο δρόμος γίνεται χρυσός ξανά (Édition Spéciale)"),
    };
    for (int i = 0; i < names.size(); ++i) {
        // The gain is target less loudness: -16 - (-25) = +9 for these rows and -16 - (-4) = -12
        // for the next. Each name thus gives one row to each list.
        measured(names[i] + QStringLiteral(" q.mp3"), -25.0, 0.1);  // turned up 9 dB
        measured(names[i] + QStringLiteral(" l.mp3"), -4.0, 1.0);   // turned down 12 dB
    }
    open();
    for (const QSize size : {QSize(1000, 700), QSize(900, 600)}) {
        page_->resize(size);
        // The new size reaches the lists through queued layout events, and the cut-off of a name
        // is worked out from the width after them.
        QApplication::processEvents();
        const QString at = QStringLiteral("%1x%2: ").arg(size.width()).arg(size.height());
        QStringList faults = testsupport::fit_faults(page_);
        if (qEnvironmentVariableIsSet("VELMORA_RENDER_DIR"))
            page_->grab().save(qEnvironmentVariable("VELMORA_RENDER_DIR") +
                               QStringLiteral("/level %1.png").arg(size.width()));
        for (QListWidget* list : {page_->quiet(), page_->loud()}) {
            ASSERT_EQ(list->count(), names.size());
            const QString gain = list == page_->quiet() ? QStringLiteral("   (+9 dB)")
                                                        : QStringLiteral("   (-12 dB)");
            for (int r = 0; r < list->count(); ++r) {
                const QString shown = tablefit::shown_text(list, list->model()->index(r, 0));
                const QString whole = list->item(r)->text();
                // A row passes when its drawn text ends in the full gain and is either complete or
                // visibly shortened with the ellipsis. A name clipped without one counts as a
                // fault.
                if (!shown.endsWith(gain) ||
                    (shown != whole && !shown.contains(QStringLiteral("\u2026"))))
                    faults << at + QStringLiteral("row shows \"%1\"").arg(shown);
            }
        }
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(LevelPageTest, PickingATargetSavesItLevelsThePlayerAndShowsItsGains) {
    settings(R"({"target": "-18"})");
    measured(QStringLiteral("Quiet one.mp3"), -24.0, 0.1);
    measured(QStringLiteral("Middle.mp3"), -16.0, 0.5);
    measured(QStringLiteral("Loud one.mp3"), -8.0, 1.0);
    open();
    EXPECT_EQ(page_->target()->currentText(), QStringLiteral("Quiet room (-18)"));
    // -18 - (-24) = +6. value(0) gives an empty string for an empty list, so a missing row fails
    // the comparison instead of crashing.
    EXPECT_EQ(texts(page_->quiet()).value(0), QStringLiteral("Quiet one   (+6 dB)"));
    EXPECT_EQ(page_->quiet()->item(0)->toolTip(),
              QDir::toNativeSeparators(lib_.dir().file(QStringLiteral("Karaoke/Quiet one.mp3"))));

    // Changing the index from code sends the same signal as a pick by the user, so this saves,
    // levels and refreshes.
    page_->target()->setCurrentIndex(2);
    settle();
    const config::Json saved = config::parse_json(lib_.dir().read(QStringLiteral("settings.json")));
    // The old target was text, but a pick stores a number; the string "-14" would not equal -14.0.
    EXPECT_EQ(saved["level"]["target"], -14.0);
    EXPECT_EQ(player_.levelled, 1);
    // The page's figures follow the new target at once.
    EXPECT_EQ(texts(page_->quiet()).value(0), QStringLiteral("Quiet one   (+9 dB)"));
    // -14 - (-8) = -6 here. The quiet song is 10 dB below the target yet is expected at +9, so its
    // boost stops short of the gap; its peak of 0.1 would leave 20 dB of room.
    EXPECT_EQ(texts(page_->loud()).value(0), QStringLiteral("Loud one   (-6 dB)"));
    EXPECT_TRUE(page_->stats()->text().startsWith(
        QStringLiteral("\u2713 3 songs checked, that's all of them.  Most sit around -16 LUFS.")));
    EXPECT_EQ(page_->go()->text(), QStringLiteral("Check again for new songs"));

    // Without a Player page the target is still saved.
    page_->set_player_for_tests(nullptr);
    page_->target()->setCurrentIndex(0);
    settle();
    EXPECT_EQ(
        config::parse_json(lib_.dir().read(QStringLiteral("settings.json")))["level"]["target"],
        -18.0);
}

TEST_F(LevelPageTest, ACheckMeasuresWhatIsLeftInBatchesAndKeepsTheUnreadableForNextTime) {
    songs(QStringLiteral("Song"), 51);
    songs(QStringLiteral("fail"), 2);
    songs(QStringLiteral("Clip"), 1, QStringLiteral(".mp4"));
    open();
    page_->video()->setChecked(false);
    EXPECT_EQ(page_->go()->text(), QStringLiteral("Check 54 songs"));  // counted with videos
    page_->go()->click();
    // The button goes off within the click, before any job result arrives. click() on a disabled
    // button does nothing, which is what makes the second press harmless.
    EXPECT_FALSE(page_->go()->isEnabled());
    page_->go()->click();  // a second press while it runs changes nothing
    settle();
    EXPECT_EQ(page_->activity_panel()->title()->text(), QStringLiteral("Done: checked 51 songs"));
    EXPECT_EQ(page_->activity_panel()->detail()->text(),
              QStringLiteral("2 couldn't be read (damaged, or a format that needs the converter). "
                             "The Player now evens them out as they play."));
    // Unreadable songs get no loudness row, so they are still left over and are offered again next
    // time.
    EXPECT_EQ(rows(), 51);
    EXPECT_EQ(services_->settings().values()["level"]["video"], false);
    EXPECT_EQ(
        config::parse_json(lib_.dir().read(QStringLiteral("settings.json")))["level"]["video"],
        false);
    EXPECT_TRUE(page_->go()->isEnabled());
    // Of the 54, 51 are done and the clip no longer counts because the saved choice leaves videos
    // out, which leaves the two unreadable ones.
    EXPECT_EQ(page_->go()->text(), QStringLiteral("Check 2 songs"));
    EXPECT_TRUE(page_->stats()->text().startsWith(
        QStringLiteral("\u2713 51 songs checked, 2 still to go.")));
}

TEST_F(LevelPageTest, NothingLeftSavesTheChoiceStartsNoJobAndKeepsThePanel) {
    measured(QStringLiteral("Done.mp3"), -16.0, 0.5);
    open();
    // This title is a marker: a job started by the click below would replace it.
    page_->activity_panel()->finish(QStringLiteral("Earlier result"));
    page_->video()->setChecked(false);
    page_->go()->click();
    settle();
    EXPECT_EQ(page_->activity_panel()->title()->text(), QStringLiteral("Earlier result"));
    EXPECT_TRUE(page_->go()->isEnabled());
    EXPECT_EQ(services_->settings().values()["level"]["video"], false);
}

TEST_F(LevelPageTest, AStopKeepsWhatWasMeasuredAndSaysTheRestCarryOn) {
    // At 200 ms a song, 40 songs are 8 s of decoding in all, enough for the stop to land in the
    // middle.
    songs(QStringLiteral("slow"), 40);
    open();
    page_->go()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return page_->activity_panel()->running(); }, 20000));
    // The bar must show two songs done before the stop, so that there is something to keep.
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return page_->activity_panel()->bar()->value() >= 2; }, 20000));
    page_->activity_panel()->stop_button()->click();
    settle();
    const QString title = page_->activity_panel()->title()->text();
    EXPECT_TRUE(title.startsWith(QStringLiteral("Stopped after "))) << title.toStdString();
    EXPECT_TRUE(page_->activity_panel()->detail()->text().startsWith(
        QStringLiteral("The rest carry on next time. ")));
    const std::int64_t kept = rows();
    EXPECT_GE(kept, 2);
    EXPECT_LT(kept, 40);
    // The title's count has to equal the stored rows: a song measured but not saved, or saved but
    // not counted, would show here.
    EXPECT_EQ(title, QStringLiteral("Stopped after %1 songs").arg(kept));
}

}  // namespace
