// Every page and tool window laid out as a host meets it: at the main window's first size and at
// 900 x 600, in every look, over a library of long real-world names, with a song playing, the
// media player's note shown and result panels filled. Each fault names the page, the size and
// the first look it showed in.

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/base/config.h"
#include "features/registry.h"
#include "support/contrast.h"
#include "support/fit_faults.h"
#include "support/host_db.h"
#include "support/look_groups.h"
#include "support/page_window.h"
#include "support/test_library.h"
#include "ui/look/nav.h"
#include "ui/look/style.h"
#include "ui/pages/organizer/organizer.h"
#include "ui/pages/organizer/parts.h"
#include "ui/pages/player/operations.h"
#include "ui/pages/player/player_page.h"
#include "ui/shell/activity.h"
#include "ui/shell/app.h"
#include "ui/shell/services.h"
#include "ui/tools/sync_page.h"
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
// A tool window opens at this size.
const QSize kToolSize(1000, 700);

// Pages and tool windows whose room is still to be mended; each leaves this list when its mend
// lands.
const QStringList kMendedElsewhere = {};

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

// A window that cannot take the size it is given runs off a screen of that size.
QStringList size_faults(const QWidget* window, QSize asked) {
    if (window->size() == asked) return {};
    return {QStringLiteral("the window stays %1x%2 (its least is %3x%4)")
                .arg(window->width())
                .arg(window->height())
                .arg(window->minimumSizeHint().width())
                .arg(window->minimumSizeHint().height())};
}

// With VELMORA_RENDER_DIR set, each window as laid out is saved there as a picture to look at.
void render(QWidget* window, const QString& where, const QString& look) {
    const QString dir = qEnvironmentVariable("VELMORA_RENDER_DIR");
    if (dir.isEmpty()) return;
    QString name = where + QLatin1Char(' ') + look;
    for (QChar& c : name)
        if (!c.isLetterOrNumber()) c = QLatin1Char('_');
    window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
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
        // A show history that sings the same names, for Show Stats' charts.
        const QString drop = lib_.dir().file(QStringLiteral("Singer history"));
        QDir().mkpath(drop);
        std::vector<testsupport::Sung> sung;
        const QString night = QDate::currentDate().addDays(-3).toString(Qt::ISODate);
        for (int i = 0; i < 24; ++i) {
            const QString& name = kNames[static_cast<std::size_t>(i) % kNames.size()];
            const int dash = name.indexOf(QStringLiteral(" - "));
            sung.push_back({1 + i % 4, name.left(dash), name.mid(dash + 3),
                            night + QStringLiteral(" 20:%1:00").arg(i, 2, 10, QLatin1Char('0'))});
        }
        testsupport::make_host_db(drop + QStringLiteral("/velmorahost.db"),
                                  {{1, QStringLiteral("Marlo Quennel")},
                                   {2, QStringLiteral("Вера Ланская")},
                                   {3, QStringLiteral("星野 みなと")},
                                   {4, QStringLiteral("Dessa Morrow & The Long Road Choir")}},
                                  sung);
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

    // Waits for what the page `key` works out when shown to land: the chart and the covers
    // Trends and Wishlist fetch (which change their cards), and Filing Rules' preview.
    void landed(const QString& key) {
        // What a page's jobs bring in can change its layout (a list that fills), so nothing is
        // measured while one still runs.
        testsupport::settle([this] { return services_->jobs().count() == 0; });
        QCoreApplication::processEvents();
        if (key != QStringLiteral("organizer")) return;
        auto* organizer = dynamic_cast<pages::OrganizerPage*>(window_->page(key));
        ASSERT_NE(organizer, nullptr);
        organizer->preview_now();
        testsupport::settle(
            [organizer] { return organizer->info()->text() != pages::organizer_parts::kChecking; });
        // The summary's new text is laid out on the next turn of the event loop.
        QCoreApplication::processEvents();
    }

    // Lays out every page at each size in each look and gathers what does not fit.
    Seen pages_in(const std::vector<QString>& looks) {
        Seen seen;
        for (const QString& look_name : looks) {
            const style::Theme& look = style::look(look_name);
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
                        landed(key);
                        const QString where =
                            key + QStringLiteral(" at %1x%2").arg(size.width()).arg(size.height());
                        render(window_.get(), where, look.name);
                        note(seen, where, look.name,
                             testsupport::fit_faults(window_->pages()->currentWidget()) +
                                 size_faults(window_.get(), size));
                    }
                }
            }
        }
        return seen;
    }

    // Opens every tool window and lays each out at each size in each look.
    Seen tools_in(const std::vector<QString>& looks) {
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
        // Library sync shows the plan it made, as after "Check what would change".
        if (auto* sync =
                dynamic_cast<sync_page::SyncPage*>(window_->tool_widget(QStringLiteral("sync")))) {
            library_sync::Plan plan;
            plan.copy.resize(1234);
            plan.update.resize(56);
            plan.remove.resize(7);
            plan.rename.resize(3);
            plan.bytes = 123456789012;
            plan.free = 987654321098;
            plan.notes << QStringLiteral(
                "/mnt/Gig Drive/Karaoke Hits [SC] Collection 2019-2024 couldn't be opened, so "
                "nothing is taken off its copy.");
            sync->summary()->setText(sync_page::plan_text(plan).text);
        }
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
        for (const QString& look_name : looks) {
            const style::Theme& look = style::look(look_name);
            app::apply_saved_theme(look.name);
            for (const QSize size : {kSizes[0], kToolSize, kSizes[1]}) {
                for (const auto& [key, made] : windows) {
                    made->resize(size);
                    QCoreApplication::processEvents();
                    const QString where =
                        key + QStringLiteral(" at %1x%2").arg(size.width()).arg(size.height());
                    render(made, where, look.name);
                    note(seen, where, look.name,
                         testsupport::fit_faults(made) + size_faults(made, size));
                }
            }
        }
        for (const auto& [key, made] : windows) made->hide();
        return seen;
    }

    // In each look, what a host sees of focus and state on every page: each control reached
    // by the keyboard (the sidebar's page buttons first) shows a mark at 3 : 1 against what
    // was there, its edge stands out at 3 : 1 from its ground, and with Autoplay unticked the
    // Player's Crossfade and its seconds box look disabled.
    Seen states_in(const std::vector<QString>& looks) {
        Seen seen;
        window_->resize(kSizes[0]);
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        QWidget* top = window_.get();
        const auto at = [top](const QWidget* w) {
            return QRect(w->mapTo(top, QPoint(0, 0)), w->size());
        };
        const auto shown_whole = [top](const QWidget* w) {
            return w->isVisible() && w->isEnabled() && w->window() == top &&
                   w->visibleRegion().boundingRect() == w->rect();
        };
        const auto focus_mark = [&](QWidget* w) -> QString {
            // From no focus at all (the window gives its first control the focus as it opens).
            // A page may still settle its layout a moment after it is shown: a control that
            // moved or changed size between the two pictures is measured again.
            QRect area;
            QImage before;
            QImage after;
            for (int tries = 0; tries < 5; ++tries) {
                if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
                QCoreApplication::processEvents();
                area = at(w);
                before = top->grab(area).toImage();
                w->setFocus(Qt::TabFocusReason);
                QCoreApplication::processEvents();
                after = top->grab(area).toImage();
                if (at(w) == area) break;
                QTest::qWait(50);
            }
            // What the focus looked like, for a fault that does not show again.
            const QWidget* ring = w->findChild<QWidget*>(QStringLiteral("focusring"));
            const QWidget* focused = QApplication::focusWidget();
            const QString state = QStringLiteral("window %1, focus on %2, ring %3, %4x%5")
                                      .arg(top->isActiveWindow() ? QStringLiteral("active")
                                                                 : QStringLiteral("not active"))
                                      .arg(focused ? testsupport::fit_detail::name_of(focused)
                                                   : QStringLiteral("nothing"))
                                      .arg(ring == nullptr     ? QStringLiteral("missing")
                                           : ring->isVisible() ? QStringLiteral("shown")
                                                               : QStringLiteral("hidden"))
                                      .arg(area.width())
                                      .arg(area.height());
            const bool still = at(w) == area;
            w->clearFocus();
            if (!still)
                return QStringLiteral("%1 keeps moving a moment after its page is shown")
                    .arg(testsupport::fit_detail::name_of(w));
            const int marked = testsupport::changed_by(before, after, 3.0);
            if (marked >= 2 * (area.width() + area.height())) return {};
            return QStringLiteral("focus on %1 shows %2 px at 3 : 1 (%3)")
                .arg(testsupport::fit_detail::name_of(w))
                .arg(marked)
                .arg(state);
        };
        for (const QString& look : looks) {
            app::apply_saved_theme(look);
            for (const QString& key : window_->keys()) {
                window_->show_page(key);
                QCoreApplication::processEvents();
                landed(key);
                QStringList faults;
                if (key == window_->keys().front()) {
                    for (const QString& page : window_->keys()) {
                        QWidget* button = window_->side()->button(page);
                        if (button == nullptr || !shown_whole(button)) continue;
                        const QString fault = focus_mark(button);
                        if (!fault.isEmpty()) faults << QStringLiteral("sidebar: ") + fault;
                    }
                }
                int tried = 0;
                // (Focus may make a page build a part again: each widget is held weakly.)
                QList<QPointer<QWidget>> found;
                for (QWidget* w : window_->pages()->currentWidget()->findChildren<QWidget*>())
                    found << w;
                for (const QPointer<QWidget>& w : found) {
                    if (tried == 8) break;
                    if (w.isNull()) continue;
                    // (A spin box's or drop-down's own text line is marked as its box.)
                    if (!(w->focusPolicy() & Qt::TabFocus) || !shown_whole(w) ||
                        qobject_cast<QAbstractSpinBox*>(w->parentWidget()) != nullptr ||
                        qobject_cast<QComboBox*>(w->parentWidget()) != nullptr)
                        continue;
                    ++tried;
                    const QString fault = focus_mark(w);
                    if (!fault.isEmpty()) faults << fault;
                    if (!testsupport::fit_detail::is_control(w) || qobject_cast<QCheckBox*>(w) ||
                        qobject_cast<QAbstractSlider*>(w) || w->parentWidget() == nullptr)
                        continue;
                    const QImage with = top->grab(at(w)).toImage();
                    w->hide();
                    const QImage without = top->grab(at(w)).toImage();
                    w->show();
                    const double edge = testsupport::frame_contrast(with, without);
                    if (edge < 3.0)
                        faults << QStringLiteral("the edge of %1 stands at %2 : 1")
                                      .arg(testsupport::fit_detail::name_of(w))
                                      .arg(edge, 0, 'f', 2);
                }
                if (key == QStringLiteral("player")) {
                    auto* player =
                        dynamic_cast<player_page::PlayerPage*>(window_->pages()->currentWidget());
                    if (player != nullptr) {
                        player->autoplay()->setChecked(true);
                        player->xfade()->setChecked(true);
                        QCoreApplication::processEvents();
                        const QRect a = at(player->xfade()).united(at(player->xfade_s()));
                        const QImage on = top->grab(a).toImage();
                        player->autoplay()->click();
                        QCoreApplication::processEvents();
                        const QImage off = top->grab(a).toImage();
                        if (player->xfade()->isEnabled() || player->xfade_s()->isEnabled())
                            faults << QStringLiteral("Crossfade stays enabled without Autoplay");
                        if (testsupport::differing(on, off) < a.width() * a.height() / 20)
                            faults << QStringLiteral(
                                "Crossfade and its seconds look the same without Autoplay");
                        player->autoplay()->click();
                    }
                }
                note(seen, key, look, faults);
            }
        }
        return seen;
    }

    testsupport::TestLibrary lib_;
    std::unique_ptr<services::Services> services_;
    std::unique_ptr<app::MainWindow> window_;
};

// One group of looks at a time, so each test stays short on a busy machine.
class FitLooks : public Fit, public ::testing::WithParamInterface<testsupport::LookGroup> {};

TEST_P(FitLooks, EveryPageFits) {
    const Seen seen = pages_in(GetParam().looks);
    EXPECT_TRUE(seen.empty()) << report(seen);
}

TEST_P(FitLooks, EveryToolWindowFits) {
    const Seen seen = tools_in(GetParam().looks);
    EXPECT_TRUE(seen.empty()) << report(seen);
}

INSTANTIATE_TEST_SUITE_P(Looks, FitLooks, ::testing::ValuesIn(testsupport::look_groups()),
                         testsupport::look_group_name);

// Each control of each page is focused and measured: two looks at a time.
class FitStates : public FitLooks {};

TEST_P(FitStates, EveryFocusEdgeAndStateShows) {
    const Seen seen = states_in(GetParam().looks);
    EXPECT_TRUE(seen.empty()) << report(seen);
}

INSTANTIATE_TEST_SUITE_P(Looks, FitStates, ::testing::ValuesIn(testsupport::look_groups(1)),
                         testsupport::look_group_name);

// A look's font as another Qt release draws it: a size larger, so a wrapped summary needs
// more lines than it has at the least window size.
TEST_F(Fit, PagesKeepTheirWrappedTextInALargerFont) {
    Seen seen;
    for (const QString& look : {QStringLiteral("Steampunk"), style::DEFAULT_THEME}) {
        app::apply_saved_theme(look);
        qApp->setStyleSheet(qApp->styleSheet() + QStringLiteral("\nQWidget { font-size: 17px; }"));
        window_->resize(kSizes[1]);
        for (const QString& key : {QStringLiteral("organizer")}) {
            window_->show_page(key);
            QCoreApplication::processEvents();
            landed(key);
            QCoreApplication::processEvents();
            render(window_.get(), key + QStringLiteral(" larger font"), look);
            note(seen, key, look, testsupport::fit_faults(window_->pages()->currentWidget()));
        }
    }
    EXPECT_TRUE(seen.empty()) << report(seen);
}

}  // namespace
