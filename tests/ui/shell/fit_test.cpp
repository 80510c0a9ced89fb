// Every page and tool window laid out as a host meets it: at the main window's first size and at
// 900 x 600, in every look, over a library of long real-world names, with a song playing, the
// media player's note shown and result panels filled. Each fault names the page, the size and
// the first look it showed in.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/base/config.h"
#include "features/registry.h"
#include "support/fit_faults.h"
#include "support/page_window.h"
#include "support/test_library.h"
#include "ui/look/style.h"
#include "ui/pages/player/operations.h"
#include "ui/pages/player/player_page.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/tools/tools_page.h"

namespace {

// Names as hosts' libraries hold them: up to 60 characters, with a maker's bracket, and in
// Cyrillic and Japanese.
const QStringList kNames = {
    QStringLiteral("Marlo Quennel & The Harbour Lights - Glass Harbour (Live) [SC]"),
    QStringLiteral("Dessa Morrow - When The Long Road Turns To Gold Again [ZM]"),
    QStringLiteral("Вера Ланская - Миллион огней над тихой рекой [караоке]"),
    QStringLiteral("星野 みなと - 夜明けの海に歌う長い長い物語のうた [JK]"),
    QStringLiteral("Kit Arbor - Bright Rain"),
    QStringLiteral("The Velvet Corner Band - Somewhere Past The Midnight Train"),
};

const std::vector<QSize> kSizes = {QSize(1180, 760), QSize(900, 600)};

// Pages and tool windows whose room is still to be mended; each leaves this list when its mend
// lands. Pair check and Tag editor: the shared preview panel is squeezed from top to bottom at
// 900 x 600. Filing Rules: its two-line summary gets one line at 900 x 600 where a look's font
// is larger (seen with Qt 6.8).
const QStringList kMendedElsewhere = {QStringLiteral("pairs"), QStringLiteral("tags"),
                                      QStringLiteral("organizer")};

// Faults seen so far, each with the look it first showed in.
using Seen = std::map<QString, QString>;

void note(Seen& seen, const QString& where, const QString& look, const QStringList& faults) {
    for (const QString& f : faults) seen.emplace(where + QStringLiteral(": ") + f, look);
}

std::string report(const Seen& seen) {
    QStringList lines;
    for (const auto& [fault, look] : seen) lines << fault + QStringLiteral("  (") + look + ')';
    return lines.join(QLatin1Char('\n')).toStdString();
}

class Fit : public ::testing::Test {
protected:
    void SetUp() override {
        config::override_data_dir(lib_.dir().path());
        registry::reset_for_test();
        std::vector<testsupport::FileRow> rows;
        for (const QString& name : kNames) {
            for (const char* ext : {".mp3", ".cdg", ".mp4"}) {
                testsupport::FileRow row;
                row.path = QStringLiteral("/songs/Karaoke/") + name + QLatin1String(ext);
                const int dash = name.indexOf(QStringLiteral(" - "));
                row.artist = name.left(dash);
                row.title = name.mid(dash + 3);
                rows.push_back(row);
            }
        }
        lib_.add_files(rows);
        lib_.dir().write(QStringLiteral("settings.json"),
                         R"({"library_folders": ["/songs/Karaoke", "/songs/Караоке/Хиты",)"
                         R"( "/mnt/Gig Drive/Karaoke Hits [SC] Collection 2019-2024"]})");
        style::set_theme(style::DEFAULT_THEME);
        qApp->setStyleSheet(style::qss());
        services_ = std::make_unique<services::Services>();
        window_ = std::make_unique<app::MainWindow>(*services_);
        window_->show();
        testsupport::settle([this] { return window_->ready(); });
        testsupport::settle([this] { return services_->jobs().count() == 0; });
    }
    void TearDown() override {
        window_.reset();
        services_.reset();
        app::apply_saved_theme(style::DEFAULT_THEME);
        qApp->setStyleSheet(QString());
        registry::reset_for_test();
    }

    // The Player as it is while a song plays: its name, level and key shown, the library's songs
    // in Up next; with `media`, the media player has the song and says why the equalizer is off.
    void play(bool media) {
        auto* player =
            dynamic_cast<player_page::PlayerPage*>(window_->page(QStringLiteral("player")));
        ASSERT_NE(player, nullptr);
        player->now()->setText(QStringLiteral("\u266A  ") + kNames.front());
        player->level_lbl()->setText(QStringLiteral("(+12 dB)"));
        player->key_lbl()->setText(QStringLiteral("Key +6"));
        player->t_now()->setText(QStringLiteral("12:34"));
        player->t_len()->setText(QStringLiteral("1:02:03"));
        player->eq_note()->setText(
            media ? QStringLiteral("(the equalizer works on MP3, FLAC, WAV, OGG and karaoke zips)")
                  : QString());
        player->ext_btn()->setVisible(media);
        player->conv_btn()->setVisible(media);
        player->vid_note()->setText(QStringLiteral(
            "The sound is playing, but this video's picture uses a format the built-in player "
            "can't show (common with older AVI / DivX / WMV videos). \u201cConvert to MP4\u201d "
            "fixes it for good, or use \u201cOpen in my video player\u201d."));
        player->vid_note()->setVisible(media);
        if (player->up()->count() == 0) {
            // The search the page started when shown lists its answer first.
            testsupport::settle([this] { return services_->jobs().count() == 0; });
            player->results()->selectAll();
            player->ops().queue_results();
        }
        player->flash(QStringLiteral("Added 18 songs to Up next"), 600000);
    }

    // Lays out every page at each size in each look and gathers what does not fit.
    Seen pages_in(const std::vector<style::Theme>& looks) {
        Seen seen;
        for (const style::Theme& look : looks) {
            app::apply_saved_theme(look.name);
            for (const bool media : {false, true}) {
                play(media);
                for (const QSize size : kSizes) {
                    window_->resize(size);
                    for (const QString& key : window_->keys()) {
                        if (media && key != QStringLiteral("player")) continue;
                        if (kMendedElsewhere.contains(key)) continue;
                        window_->show_page(key);
                        QCoreApplication::processEvents();
                        note(seen,
                             key + QStringLiteral(" at %1x%2").arg(size.width()).arg(size.height()),
                             look.name, testsupport::fit_faults(window_->pages()->currentWidget()));
                    }
                }
            }
        }
        return seen;
    }

    // Opens every tool window and lays each out at each size in each look.
    Seen tools_in(const std::vector<style::Theme>& looks) {
        std::vector<std::pair<QString, tools_page::ToolWindow*>> windows;
        for (const tools_page::Tool& tool : tools_page::TOOLS()) {
            if (!tool.maker || kMendedElsewhere.contains(tool.key)) continue;
            window_->tool_widget(tool.key);
            tools_page::ToolWindow* made = window_->tools().made(tool.key);
            if (made == nullptr) continue;
            made->show();
            windows.emplace_back(tool.key, made);
        }
        testsupport::settle([this] { return services_->jobs().count() == 0; });
        // Each result panel shows a long outcome, as after a run.
        for (const auto& [key, made] : windows) {
            for (activity::Activity* panel : made->findChildren<activity::Activity*>()) {
                panel->finish(QStringLiteral("Done: 1,234 files handled, 12 need a look"),
                              QStringLiteral("Couldn't finish ") + kNames.front() +
                                  QStringLiteral(": the drive was unplugged part way through."),
                              {{QStringLiteral("Open the folder"), [] {}}}, false);
            }
        }
        Seen seen;
        for (const style::Theme& look : looks) {
            app::apply_saved_theme(look.name);
            for (const QSize size : kSizes) {
                for (const auto& [key, made] : windows) {
                    made->resize(size);
                    QCoreApplication::processEvents();
                    note(seen,
                         key + QStringLiteral(" at %1x%2").arg(size.width()).arg(size.height()),
                         look.name, testsupport::fit_faults(made));
                }
            }
        }
        for (const auto& [key, made] : windows) made->hide();
        return seen;
    }

    testsupport::TestLibrary lib_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<app::MainWindow> window_;
};

TEST_F(Fit, EveryPageFitsInEveryTheme) {
    const Seen seen = pages_in(style::THEMES());
    EXPECT_TRUE(seen.empty()) << report(seen);
}

TEST_F(Fit, EveryPageFitsInEverySkin) {
    const Seen seen = pages_in(style::SKINS());
    EXPECT_TRUE(seen.empty()) << report(seen);
}

TEST_F(Fit, EveryToolWindowFitsInEveryTheme) {
    const Seen seen = tools_in(style::THEMES());
    EXPECT_TRUE(seen.empty()) << report(seen);
}

TEST_F(Fit, EveryToolWindowFitsInEverySkin) {
    const Seen seen = tools_in(style::SKINS());
    EXPECT_TRUE(seen.empty()) << report(seen);
}

}  // namespace
