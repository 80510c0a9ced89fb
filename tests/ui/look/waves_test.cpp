#include "ui/look/waves.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <future>
#include <memory>
#include <numbers>
#include <vector>

#include "core/base/config.h"
#include "support/tempdir.h"
#include "ui/look/style.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A themed design colour at alpha a (0..255) laid over `under`, as the painter blends it.
QColor over(const QString& h, double a, const QColor& under = Qt::black) {
    const QColor top = QColor::fromString(style::col(h));
    const double k = a / 255.0;
    return QColor::fromRgbF(static_cast<float>(top.redF() * k + under.redF() * (1 - k)),
                            static_cast<float>(top.greenF() * k + under.greenF() * (1 - k)),
                            static_cast<float>(top.blueF() * k + under.blueF() * (1 - k)));
}

// One frame of a look on opaque black, the painter left as the look left it.
struct Frame {
    QImage image;
    qreal opacity = 0;
    QPen pen;
    QBrush brush;
    QFont font;
};

Frame paint(const QString& key, int w, int h, double phase, double energy,
            const QBrush& brush = Qt::NoBrush) {
    Frame frame;
    frame.image = QImage(w + 20, std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
    frame.image.fill(Qt::black);
    QPainter p(&frame.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(brush);
    waves::draw(p, QRectF(0, 0, w, h), key, phase, energy);
    frame.opacity = p.opacity();
    frame.pen = p.pen();
    frame.brush = p.brush();
    frame.font = p.font();
    return frame;
}

bool all_black(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(0, 0, 0)) return false;
    return true;
}

// Runs of lit pixels along row y, in [0, w).
int runs(const QImage& image, int y, int w) {
    int count = 0;
    bool lit = false;
    for (int x = 0; x < w; ++x) {
        const bool now = image.pixel(x, y) != qRgb(0, 0, 0);
        if (now && !lit) ++count;
        lit = now;
    }
    return count;
}

class WavesTest : public ::testing::Test {
protected:
    WavesTest() { style::set_theme(style::DEFAULT_THEME); }
    ~WavesTest() override {
        style::set_theme(style::DEFAULT_THEME);
        waves::set_style(waves::DEFAULT);
    }
};

TEST_F(WavesTest, TheLookTableAndTheLookInForce) {
    const std::vector<std::vector<const char*>> rows = {
        {"eq", "Equalizer bars", "Gold level meters along the bottom"},
        {"waves", "Waves", "Soft gold waves rolling along"},
        {"sparks", "Velmora sparks", "Embers rising off a warm glow"},
        {"spotlights", "Stage spotlights", "Two soft beams sweeping the stage"},
        {"notes", "Music notes", "Notes drifting up and fading out"},
        {"line", "Sound line", "One glowing waveform line"},
    };
    ASSERT_EQ(waves::STYLES().size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(waves::STYLES()[i].key, S(rows[i][0]));
        EXPECT_EQ(waves::STYLES()[i].label, S(rows[i][1]));
        EXPECT_EQ(waves::STYLES()[i].description, S(rows[i][2]));
    }
    EXPECT_EQ(waves::KEYS().size(), 6);
    EXPECT_EQ(waves::DEFAULT, S("eq"));

    const std::vector<std::pair<const char*, const char*>> cases = {
        {"line", "line"}, {"Waves", "eq"}, {"", "eq"},           {"notes", "notes"},
        {"bars", "eq"},   {" line", "eq"}, {"sparks", "sparks"},
    };
    for (const auto& [asked, got] : cases) {
        waves::set_style(S(asked));
        EXPECT_EQ(waves::style(), S(got)) << asked;
    }
}

TEST_F(WavesTest, TheColourHelperClampsItsAlphaAndFollowsTheTheme) {
    const std::vector<std::pair<double, int>> alphas = {
        {300, 255},          {-5, 0}, {127.9, 127}, {0, 0}, {255, 255}, {70 + 13 * 14, 252},
        {70 + 14 * 14, 255},
    };
    for (const auto& [asked, got] : alphas)
        EXPECT_EQ(waves::c(S("#f2a33a"), asked).alpha(), got) << asked;

    style::set_theme(S("Neon Night"));
    const QString themed = style::col(S("#f2a33a"));
    ASSERT_NE(themed, S("#f2a33a"));  // the case means something only if the theme recolours
    const QColor colour = waves::c(S("#f2a33a"), 90);
    EXPECT_EQ(colour.rgb(), QColor::fromString(themed).rgb());
    EXPECT_EQ(colour.alpha(), 90);
}

TEST_F(WavesTest, ParticleTablesComeFromTheGeneratorSeededWithThree) {
    ASSERT_EQ(waves::SPARKS().size(), 48u);
    ASSERT_EQ(waves::NOTES().size(), 16u);
    const waves::Particle& spark = waves::SPARKS().front();
    EXPECT_DOUBLE_EQ(spark.fx, 0.23796462709189137);
    EXPECT_DOUBLE_EQ(spark.start, 0.5442292252959519);
    EXPECT_DOUBLE_EQ(spark.sp, 0.8959641332384634);
    EXPECT_EQ(spark.look, S("#ffd36b"));
    const waves::Particle& note = waves::NOTES().front();
    EXPECT_DOUBLE_EQ(note.fx, 0.4647207956489494);
    EXPECT_DOUBLE_EQ(note.start, 0.6341794089742429);
    EXPECT_DOUBLE_EQ(note.sp, 0.8451993786535084);
    EXPECT_EQ(note.look, S("\u2669"));

    std::map<QString, int> colours, glyphs;
    for (const waves::Particle& p : waves::SPARKS()) {
        ++colours[p.look];
        EXPECT_TRUE(p.sp >= 0.6 && p.sp < 1.4);
    }
    for (const waves::Particle& p : waves::NOTES()) {
        ++glyphs[p.look];
        EXPECT_TRUE(p.sp >= 0.7 && p.sp < 1.2);
    }
    EXPECT_EQ(colours,
              (std::map<QString, int>{{S("#ff7a2f"), 19}, {S("#ffd36b"), 18}, {S("#f2a33a"), 11}}));
    EXPECT_EQ(glyphs,
              (std::map<QString, int>{{S("\u266a"), 8}, {S("\u2669"), 5}, {S("\u266b"), 3}}));
}

TEST_F(WavesTest, AKeyWithoutALookPaintsNothingYetSetsTheOpacity) {
    const std::vector<std::pair<double, double>> cases = {
        {0.25, 0.80}, {0.5, 0.88}, {0.875, 1.0}, {1.0, 1.0}};
    for (const char* key : {"", "bars", "Eq"}) {
        for (const auto& [energy, opacity] : cases) {
            const Frame frame = paint(S(key), 200, 150, 1.7, energy);
            EXPECT_NEAR(frame.opacity, opacity, 1e-9) << key << " " << energy;
            EXPECT_TRUE(all_black(frame.image)) << key;
        }
    }
}

TEST_F(WavesTest, EqualizerBarsStandOnTheBottomEdgeOneSegmentAtLeast) {
    // Full height: a bar every w / n px, its lowest segment 3 px above the bottom, 3 px high.
    for (const auto& [w, bars] : std::vector<std::pair<int, int>>{{100, 12}, {600, 40}}) {
        const Frame frame = paint(S("eq"), w, 150, 2.3, 1.0);
        EXPECT_EQ(runs(frame.image, 145, w), bars) << w;  // every bar lit, however low its level
        const double pitch = static_cast<double>(w) / bars;
        for (int k = 0; k < bars; ++k) {
            const int middle = static_cast<int>(k * pitch + pitch / 2);
            EXPECT_TRUE(near(frame.image.pixelColor(middle, 145), over(S("#f2a33a"), 70))) << k;
        }
        EXPECT_EQ(frame.image.pixel(0, 145), qRgb(0, 0, 0));      // the gap before the first bar
        EXPECT_EQ(frame.image.pixel(w / 2, 148), qRgb(0, 0, 0));  // under the stacks
    }
    // Half height: heights halve but a segment stays 2.5 px, so the first gap is 67.5 to 69.5.
    const Frame half = paint(S("eq"), 600, 75, 2.3, 1.0);
    for (int k = 0; k < 40; ++k) {
        const int middle = k * 15 + 7;
        EXPECT_TRUE(near(half.image.pixelColor(middle, 70), over(S("#f2a33a"), 70))) << k;
        EXPECT_EQ(half.image.pixel(middle, 68), qRgb(0, 0, 0)) << k;
    }
    EXPECT_EQ(half.pen.style(), Qt::NoPen);
}

TEST_F(WavesTest, WavesFillTheBottomInTableOrder) {
    // Calm (opacity 0.8): the troughs stay above the bottom edge, so every wave covers the
    // bottom row and the three fills lie on each other in table order.
    const Frame frame = paint(S("waves"), 200, 150, 0.0, 0.25);
    QColor bottom = Qt::black;
    for (const waves::Wave& wave : waves::WAVES())
        bottom = over(wave.color, wave.alpha * 0.8, bottom);
    for (int x : {10, 100, 190}) EXPECT_TRUE(near(frame.image.pixelColor(x, 149), bottom)) << x;
    // The highest crest is 0.8 x 150 - 10 x 0.75 = 112.5 px down.
    for (int x : {10, 100, 190}) EXPECT_EQ(frame.image.pixel(x, 105), qRgb(0, 0, 0)) << x;
    // The fill reaches past the right edge (up to 8 px) but not beyond.
    EXPECT_NE(frame.image.pixel(203, 135), qRgb(0, 0, 0));
    EXPECT_EQ(frame.image.pixel(212, 135), qRgb(0, 0, 0));
}

TEST_F(WavesTest, TheLineRestsOnItsBaselineAwayFromTheSwell) {
    // Phase 0: the swell is in the middle; at the far left the line lies 28 px above the
    // bottom, a 2 px core over a 7 px glow.
    const Frame frame = paint(S("line"), 1000, 150, 0.0, 1.0);
    const QColor core = QColor::fromString(style::col(S("#ffd36b")));
    EXPECT_TRUE(near(frame.image.pixelColor(4, 121), core));
    EXPECT_TRUE(near(frame.image.pixelColor(4, 122), core));
    EXPECT_TRUE(near(frame.image.pixelColor(4, 124), over(S("#ffd36b"), 60)));
    EXPECT_EQ(frame.image.pixel(4, 110), qRgb(0, 0, 0));
    EXPECT_EQ(frame.image.pixel(4, 130), qRgb(0, 0, 0));
    // In the swell the line leaves its baseline.
    bool moved = false;
    for (int x = 450; x < 550 && !moved; ++x) moved = frame.image.pixel(x, 122) == qRgb(0, 0, 0);
    EXPECT_TRUE(moved);
    EXPECT_EQ(frame.brush.style(), Qt::NoBrush);
}

TEST_F(WavesTest, EmbersAndNotesStandWhereTheirRecordsPutThem) {
    // At phase 0 an ember's progress is its start.
    const Frame frame = paint(S("sparks"), 1000, 150, 0.0, 1.0);
    const waves::Particle& ember = waves::SPARKS().front();
    const double t = ember.start;
    const double x = ember.fx * 1000 + std::sin(t * 6 + ember.fx * 40) * 6;
    const double y = 150 - t * 150 * 0.55;
    EXPECT_TRUE(near(frame.image.pixelColor(static_cast<int>(x), static_cast<int>(y)),
                     over(ember.look, static_cast<int>(255 * (1 - t))), 3));
    EXPECT_EQ(frame.pen.style(), Qt::NoPen);
    // The glow band's top edge is clear whatever the energy; its foot glows.
    EXPECT_TRUE(near(frame.image.pixelColor(500, 123), Qt::black, 3));
    EXPECT_EQ(frame.image.pixel(500, 100), qRgb(0, 0, 0));

    // The last note halfway up its climb has the full 200 of alpha, and the notes' font keeps
    // its 11 px floor in low strips.
    const waves::Particle& last = waves::NOTES().back();
    const double phase = (1.5 - last.start) / (0.1 * last.sp * 2.0);
    EXPECT_EQ(paint(S("notes"), 600, 150, phase, 1.0).pen.color().alpha(), 200);
    EXPECT_EQ(
        paint(S("notes"), 600, 150, -last.start / (0.1 * last.sp * 2.0), 1.0).pen.color().alpha(),
        0);
    const std::vector<std::pair<int, int>> fonts = {
        {150, 22}, {300, 22}, {100, 14}, {75, 11}, {60, 11}};
    for (const auto& [h, px] : fonts)
        EXPECT_EQ(paint(S("notes"), 600, h, 1.0, 0.5).font.pixelSize(), px) << h;
}

TEST_F(WavesTest, SpotlightsSwayFromFixedFeet) {
    // Phase 0: beam 0 stands straight above its foot, beam 1 leans right by about 14.6 %.
    const Frame frame = paint(S("spotlights"), 1000, 200, 0.0, 1.0, Qt::green);
    EXPECT_TRUE(near(frame.image.pixelColor(250, 100), over(S("#f2a33a"), 35), 3));
    EXPECT_EQ(frame.image.pixel(300, 100), qRgb(0, 0, 0));
    const double lean = std::sin(std::sin(2.1) * 0.5) * 350;  // 146.4 px
    const int middle = static_cast<int>((750 + 750 + lean) / 2);
    EXPECT_TRUE(near(frame.image.pixelColor(middle, 100), over(S("#ffd36b"), 35), 3));
    EXPECT_EQ(frame.image.pixel(middle - 60, 100), qRgb(0, 0, 0));
    EXPECT_EQ(frame.image.pixel(750, 20), qRgb(0, 0, 0));  // above the foot: the beam left it
    EXPECT_EQ(frame.brush.color(), QColor(Qt::green));     // beams are filled, the brush stays
}

TEST_F(WavesTest, AFrameDependsOnItsArgumentsOnly) {
    for (const waves::Style& look : waves::STYLES()) {
        const QImage first = paint(look.key, 300, 120, 4.2, 0.7).image;
        EXPECT_EQ(first, paint(look.key, 300, 120, 4.2, 0.7).image) << qPrintable(look.key);
        EXPECT_NE(first, paint(look.key, 300, 120, 9.9, 0.7).image) << qPrintable(look.key);
        // Empty rectangles paint degenerate shapes without failing.
        paint(look.key, 0, 0, 1.0, 0.5);
        paint(look.key, 100, 0, 1.0, 0.5);
    }
}

// The "waves" and "line" shapes drawn plainly with Qt's own path fill and stroke.
void plain_shapes(QPainter& p, const QRectF& r, const QString& key, double phase, double energy) {
    const double tau = 2 * std::numbers::pi;
    const double scale = std::min(1.0, r.height() / 150);
    const double bottom = r.bottom();
    p.setOpacity(std::min(1.0, 0.72 + 0.32 * energy));
    if (key == S("waves")) {
        for (const waves::Wave& wave : waves::WAVES()) {
            const double base = r.top() + r.height() * wave.share;
            const double a = wave.amp * (0.4 + energy * 1.4) * scale;
            QPainterPath path;
            path.moveTo(r.left(), bottom);
            for (int i = 0; 8.0 * i <= r.width() + 8; ++i)
                path.lineTo(
                    r.left() + 8.0 * i,
                    base + std::sin(8.0 * i / wave.length * tau + phase * wave.speed * 3) * a);
            path.lineTo(r.right(), bottom);
            path.closeSubpath();
            p.fillPath(path, waves::c(wave.color, wave.alpha));
        }
        return;
    }
    QPainterPath path;
    const double centre = r.left() + r.width() * (0.5 + 0.35 * std::sin(phase * 0.8));
    const double a = 16 * scale * (0.5 + energy * 1.1);
    const double width = std::max(60.0, r.width() * 0.19);
    for (int i = 0; 4.0 * i <= r.width(); ++i) {
        const double x = 4.0 * i;
        const double d = ((r.left() + x) - centre) / width;
        const double y =
            bottom - 28 * scale +
            (std::sin(x / 18 + phase * 4) * a + std::sin(x / 7 - phase * 6) * a * 0.3) *
                std::exp(-(d * d));
        if (i == 0) {
            path.moveTo(r.left(), y);
        } else {
            path.lineTo(r.left() + x, y);
        }
    }
    p.strokePath(path, QPen(waves::c(S("#ffd36b"), 60), 7));
    p.strokePath(path, QPen(waves::c(S("#ffd36b"), 255), 2));
}

TEST_F(WavesTest, WavesAndLineMatchQtsOwnFillAndStrokeEdgesIncluded) {
    // The two looks blend their shapes as images; every pixel, antialiased edges included,
    // stays within 3 of Qt's own fill and stroke, also for a rectangle off the pixel grid and
    // under a clip that cuts the shapes.
    struct Case {
        QRectF r;
        double phase, energy;
        QRect clip;
    };
    const std::vector<Case> cases = {
        {{0, 0, 1000, 230}, 0.0, 1.0, {}},
        {{0, 0, 1000, 230}, 21.854, 0.25, {}},
        {{3.5, 2.25, 300, 120}, 4.2, 0.6, {}},
        {{0, 0, 600, 75}, -3.0, 0.875, {}},
        {{0, 0, 1000, 150}, 18.2, 0.6, {120, 10, 500, 120}},
    };
    for (const QString& key : {S("waves"), S("line")}) {
        for (const Case& c : cases) {
            QImage ours(static_cast<int>(c.r.right()) + 20, static_cast<int>(c.r.bottom()) + 2,
                        QImage::Format_ARGB32_Premultiplied);
            ours.fill(QColor(21, 22, 27));
            QImage plain = ours;
            for (QImage* image : {&ours, &plain}) {
                QPainter p(image);
                p.setRenderHint(QPainter::Antialiasing);
                if (!c.clip.isNull()) p.setClipRect(c.clip);
                if (image == &ours) {
                    waves::draw(p, c.r, key, c.phase, c.energy);
                } else {
                    plain_shapes(p, c.r, key, c.phase, c.energy);
                }
            }
            int worst = 0;
            for (int y = 0; y < ours.height(); ++y)
                for (int x = 0; x < ours.width(); ++x) {
                    const QRgb a = ours.pixel(x, y);
                    const QRgb b = plain.pixel(x, y);
                    worst =
                        std::max({worst, std::abs(qRed(a) - qRed(b)),
                                  std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                }
            EXPECT_LE(worst, 3) << qPrintable(key) << " phase " << c.phase;
            EXPECT_NE(ours, QImage(ours.size(), ours.format()));
        }
    }
    // A scaled painter is drawn by Qt itself, at the scaled size.
    QImage big(1000, 300, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::black);
    QPainter p(&big);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    waves::draw(p, QRectF(0, 0, 500, 150), S("line"), 0.0, 1.0);
    p.end();
    EXPECT_GT(big.pixelColor(8, 243).red(), 200);  // the core 28 px above the bottom, doubled
    EXPECT_EQ(big.pixel(8, 200), qRgb(0, 0, 0));
}

// ---- The header strip ----

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(WavesTest, AHeaderRunsItsTimerOnlyWhileShown) {
    waves::WaveHeader header;
    EXPECT_EQ(header.objectName(), S("waveheader"));
    EXPECT_FALSE(header.testAttribute(Qt::WA_StyledBackground));
    EXPECT_EQ(header.phase(), 0.0);
    EXPECT_EQ(header.energy(), 0.25);
    EXPECT_EQ(header.target(), 0.25);
    EXPECT_EQ(header.timer()->interval(), 40);
    EXPECT_FALSE(header.timer()->isActive());

    // Busy while hidden: aimed and timed, but still stopped until shown.
    header.busy(true);
    EXPECT_EQ(header.target(), 1.0);
    EXPECT_EQ(header.timer()->interval(), 33);
    EXPECT_FALSE(header.timer()->isActive());
    header.resize(200, 100);
    header.show();
    EXPECT_TRUE(header.timer()->isActive());
    EXPECT_EQ(header.timer()->interval(), 33);

    // One busy tick from calm, then nine more.
    header.tick();
    EXPECT_NEAR(header.energy(), 0.31, 1e-12);
    EXPECT_NEAR(header.phase(), 0.045 * (0.25 + 1.6 * 0.31), 1e-12);
    for (int i = 0; i < 9; ++i) header.tick();
    EXPECT_NEAR(header.energy(), 0.674, 1e-3);

    // Hiding stops the clock where it is; showing goes on from there.
    const double phase = header.phase();
    const double energy = header.energy();
    header.hide();
    EXPECT_FALSE(header.timer()->isActive());
    header.tick();  // a tick that finds the header hidden changes nothing
    EXPECT_EQ(header.phase(), phase);
    header.show();
    EXPECT_TRUE(header.timer()->isActive());
    EXPECT_EQ(header.energy(), energy);

    // Energy eases both ways without overshooting, and the clock never goes back.
    double last = header.phase();
    for (int i = 0; i < 200; ++i) {
        header.tick();
        EXPECT_LE(header.energy(), 1.0);
        EXPECT_GT(header.phase(), last);
        last = header.phase();
    }
    header.busy(false);
    EXPECT_EQ(header.timer()->interval(), 40);
    double before = header.energy();
    for (int i = 0; i < 200; ++i) {
        header.tick();
        EXPECT_GE(header.energy(), 0.25);
        EXPECT_LE(header.energy(), before);
        before = header.energy();
    }
}

TEST_F(WavesTest, RunningJobsLivenEveryHeaderAndOwnBusyOnlyItsOwn) {
    waves::WaveHeader a;
    waves::WaveHeader b;
    b.show();
    waves::job(-1);  // at 0 the count stays 0...
    EXPECT_EQ(a.target(), 0.25);
    waves::job(+1);  // ...so one job makes every header busy
    EXPECT_EQ(a.target(), 1.0);
    EXPECT_EQ(b.target(), 1.0);
    EXPECT_EQ(a.timer()->interval(), 33);
    EXPECT_FALSE(a.timer()->isActive());  // hidden
    EXPECT_TRUE(b.timer()->isActive());
    a.busy(false);  // its page is done, but a job still runs
    EXPECT_EQ(a.target(), 1.0);
    b.busy(true);
    waves::job(-1);
    EXPECT_EQ(a.target(), 0.25);
    EXPECT_EQ(a.timer()->interval(), 40);
    EXPECT_EQ(b.target(), 1.0);
    b.busy(false);
    EXPECT_EQ(b.target(), 0.25);

    // A header made while a job runs starts calm until the next call reaches it.
    waves::job(+1);
    waves::WaveHeader late;
    EXPECT_EQ(late.target(), 0.25);
    waves::job(-1);

    // A destroyed header is never reached.
    auto* gone = new waves::WaveHeader;
    gone->show();
    delete gone;
    waves::job(+1);
    waves::set_style(S("line"));
    waves::job(-1);
    EXPECT_EQ(a.target(), 0.25);
}

TEST_F(WavesTest, AMinimisedWindowFreezesItsHeaders) {
    QWidget window;
    auto* header = new waves::WaveHeader(&window);
    header->resize(200, 100);
    window.show();
    QApplication::processEvents();
    header->tick();
    QApplication::processEvents();
    const double phase = header->phase();
    PaintCounter counter;
    header->installEventFilter(&counter);
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());
    ASSERT_TRUE(header->isVisible());
    header->tick();
    EXPECT_EQ(header->timer()->interval(), 500);
    EXPECT_EQ(header->phase(), phase);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);

    window.showNormal();
    header->tick();  // the first tick back picks the calm pace and moves on in the same tick
    EXPECT_EQ(header->timer()->interval(), 40);
    EXPECT_GT(header->phase(), phase);
}

TEST_F(WavesTest, ANewLookRepaintsShownHeadersAndLaterOnesPaintIt) {
    waves::WaveHeader header;
    header.resize(300, 130);
    header.show();
    QApplication::processEvents();
    PaintCounter counter;
    header.installEventFilter(&counter);
    waves::set_style(S("line"));
    QApplication::processEvents();
    EXPECT_GE(counter.paints, 1);

    // The strip: the background gradient from top to bottom, the look in the header's own
    // rectangle (130 px high: the line 28 x 130 / 150 px above the bottom edge).
    waves::WaveHeader later;
    later.resize(300, 130);
    const QImage image = later.grab().toImage();
    EXPECT_TRUE(near(image.pixelColor(150, 0), QColor::fromString(style::col(S("#1b1c22")))));
    EXPECT_TRUE(near(image.pixelColor(150, 129), QColor::fromString(style::col(S("#15161b")))));
    EXPECT_GT(image.pixelColor(2, 105).red(), 200);  // the line's core
    EXPECT_TRUE(near(image.pixelColor(2, 80), QColor::fromString(style::col(S("#1b1c22"))), 4));
}

// A fresh data folder for the job services.
struct DataFolder {
    DataFolder() { config::override_data_dir(dir.path()); }
    testsupport::TempDir dir;
};

TEST_F(WavesTest, BackgroundJobsReachTheHeadersThroughTheJobClass) {
    DataFolder data;
    services::Services services;
    waves::WaveHeader header;
    worker::set_header_hook(&waves::job);  // as the program's start hands it over
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    QPointer<worker::Job> job = new worker::Job(services, [go](worker::Job&) {
        go.wait();
        return QVariant(1);
    });
    job->start();
    EXPECT_EQ(header.target(), 1.0);
    release.set_value();
    QDeadlineTimer deadline(10000);
    while (job && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    worker::set_header_hook({});
    ASSERT_FALSE(job);
    EXPECT_EQ(header.target(), 0.25);
}

}  // namespace

// A widget away from its window's corner paints into the window's pixels at its own offset:
// the fills must not be cut to the widget's own size there.
TEST_F(WavesTest, AWidgetAwayFromTheCornerPaintsItsWholeLook) {
    struct Strip : QWidget {
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            waves::draw(p, QRectF(0, 0, width(), height()), S("waves"), 0.0, 0.25);
        }
    };
    QWidget window;
    window.resize(700, 500);
    auto* strip = new Strip;
    strip->setParent(&window);
    strip->setGeometry(400, 300, 200, 150);
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    window.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Every wave covers the strip's bottom row, from its left edge to its right.
    for (int x : {405, 500, 595}) EXPECT_NE(image.pixel(x, 449), qRgb(0, 0, 0)) << x;
}
