#include "ui/pages/player/spectrum.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QUrl>

#include <cmath>

#include "ui/look/style.h"

using player_page::Spectrum;

namespace {

// A level function the test sets value by value.
struct Levels {
    std::optional<std::vector<double>> next;
    Spectrum::Source source() {
        return [this] { return next; };
    }
};

QImage render(Spectrum& s, QSize size) {
    s.resize(size);
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::magenta);
    s.render(&img);
    return img;
}

bool near(QColor a, QColor b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Sends one drag of `mime` over the widget; returns whether it was accepted.
bool drag_enter(Spectrum& s, QMimeData& mime) {
    QDragEnterEvent e(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&s, &e);
    return e.isAccepted();
}

}  // namespace

TEST(Spectrum, StartsSilentWithFortyBandsOnATimer) {
    Spectrum s({});
    EXPECT_EQ(s.levels(), std::vector<double>(40, 0.0));
    EXPECT_EQ(s.peaks(), std::vector<double>(40, 0.0));
    EXPECT_EQ(s.style_key(), QStringLiteral("bars"));
    EXPECT_FALSE(s.scope_fn());
    EXPECT_EQ(s.minimumHeight(), 150);
    EXPECT_TRUE(s.timer()->isActive());
    EXPECT_EQ(s.timer()->interval(), 33);
}

// A band that gets louder jumps there; a quieter one keeps 82 % a tick; its cap sinks 0.012 a
// tick and never below the band: from full scale it reaches the band on the 84th tick.
TEST(Spectrum, LevelsFallByEighteenPercentAndCapsByAFixedStep) {
    Levels in;
    Spectrum s(in.source());
    in.next = std::vector<double>(40, 1.0);
    s.tick();
    EXPECT_EQ(s.levels()[0], 1.0);
    EXPECT_EQ(s.peaks()[0], 1.0);
    in.next.reset();
    double level = 1.0;
    double cap = 1.0;
    for (int tick = 1; tick <= 84; ++tick) {
        s.tick();
        level *= 0.82;
        cap = std::max(level, cap - 0.012);
        ASSERT_NEAR(s.levels()[5], level, 1e-12) << tick;
        ASSERT_NEAR(s.peaks()[5], cap, 1e-12) << tick;
        if (tick == 1) {
            EXPECT_NEAR(s.levels()[5], 0.82, 1e-12);
            EXPECT_NEAR(s.peaks()[5], 0.988, 1e-12);
        }
        if (tick < 84) {
            EXPECT_GT(s.peaks()[5], s.levels()[5] + 1e-9) << tick;
        }
    }
    // On the 84th tick the cap has come down onto the band.
    EXPECT_NEAR(s.peaks()[5], s.levels()[5], 1e-12);
    // A louder value replaces the level at once and pushes the cap up with it.
    in.next = std::vector<double>(40, 0.5);
    s.tick();
    EXPECT_EQ(s.levels()[5], 0.5);
    EXPECT_EQ(s.peaks()[5], 0.5);
}

TEST(Spectrum, ListsLongerOrShorterThanTheBandsAreSafe) {
    Levels in;
    Spectrum s(in.source());
    in.next = std::vector<double>(50, 0.7);
    s.tick();
    EXPECT_EQ(s.levels().size(), 40u);
    EXPECT_EQ(s.levels()[39], 0.7);
    in.next = std::vector<double>(10, 0.1);
    s.tick();
    EXPECT_EQ(s.levels()[9], std::max(0.1, 0.7 * 0.82));
    EXPECT_EQ(s.levels()[10], 0.7);  // bands 10 to 39 keep their values
    in.next = std::vector<double>{};
    s.tick();
    EXPECT_EQ(s.levels()[10], 0.7);
}

// Local files, the paths format and the playlist marker show the prompt; web links are taken
// too (the page finds no file in them); plain text is refused; without a handler, all are.
TEST(Spectrum, DragsOfSongsShowThePromptAndADropHandsThemOn) {
    QStringList dropped;
    Spectrum s({}, [&](const QMimeData& m) { dropped.append(m.urls().value(0).toString()); });
    struct Case {
        const char* what;
        std::function<void(QMimeData&)> fill;
        bool accepted;
    };
    const Case cases[] = {
        {"local file", [](QMimeData& m) { m.setUrls({QUrl::fromLocalFile("/m/a.mp3")}); }, true},
        {"paths", [](QMimeData& m) { m.setData(player_page::PATHS_MIME, "/m/a.mp3"); }, true},
        {"playlist being built",
         [](QMimeData& m) { m.setData(player_page::CURRENT_PLAYLIST_MIME, "1"); }, true},
        {"web link", [](QMimeData& m) { m.setUrls({QUrl("https://example.com/a.mp3")}); }, true},
        {"plain text", [](QMimeData& m) { m.setText("a song"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMimeData mime;
        c.fill(mime);
        EXPECT_EQ(drag_enter(s, mime), c.accepted);
        EXPECT_EQ(s.hint(), c.accepted);
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&s, &leave);
        EXPECT_FALSE(s.hint());
    }
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/m/b.mp3")});
    ASSERT_TRUE(drag_enter(s, mime));
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&s, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(s.hint());
    EXPECT_EQ(dropped, QStringList({"file:///m/b.mp3"}));

    Spectrum mini({});
    EXPECT_FALSE(mini.acceptDrops());
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/m/a.mp3")});
    EXPECT_FALSE(drag_enter(mini, files));
    EXPECT_FALSE(mini.hint());
}

TEST(Spectrum, PaintsTheThemedBackgroundThePromptAndTheStyle) {
    Levels in;
    Spectrum s(in.source());
    in.next = std::vector<double>(40, 1.0);
    s.tick();
    const QImage bars = render(s, QSize(400, 200));
    const QColor back(style::col(QStringLiteral("#0f1014")));
    // Above the bars' reach (their tops are 8 px short of the full height, caps 3 px above).
    EXPECT_TRUE(near(bars.pixelColor(1, 1), back));
    // Full bars cover the middle of the picture in the bars' colours.
    EXPECT_FALSE(near(bars.pixelColor(204, 150), back, 10));
    // An unknown style is drawn as bars.
    s.set_style_key(QStringLiteral("no such style"));
    EXPECT_EQ(render(s, QSize(400, 200)), bars);
    // The drop prompt: an accent outline 2 px in from the top left.
    QMimeData mime;
    mime.setData(player_page::PATHS_MIME, "/m/a.mp3");
    Spectrum target({}, [](const QMimeData&) {});
    ASSERT_TRUE(drag_enter(target, mime));
    const QImage prompt = render(target, QSize(400, 200));
    const QColor edge = prompt.pixelColor(2, 100);
    EXPECT_GT(edge.red() - back.red(), 60);
    EXPECT_TRUE(near(prompt.pixelColor(10, 100), back));
    // Widgets of no or a few pixels paint without trouble.
    for (QSize tiny : {QSize(0, 0), QSize(1, 1), QSize(3, 2)}) render(s, tiny);
}

TEST(Spectrum, TheScopeStyleDrawsTheScopeItIsGiven) {
    Spectrum s({});
    s.set_style_key(QStringLiteral("scope"));
    const QImage flat = render(s, QSize(300, 120));
    auto buffer = std::make_shared<const std::array<float, 4096>>([] {
        std::array<float, 4096> a{};
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = (i / 256) % 2 ? 0.9f : -0.9f;
        return a;
    }());
    s.set_scope_fn([buffer] { return visuals::Scope(buffer); });
    EXPECT_NE(render(s, QSize(300, 120)), flat);
}
