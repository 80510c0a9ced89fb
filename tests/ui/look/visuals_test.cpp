#include "ui/look/visuals.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <array>
#include <cmath>
#include <numbers>

#include "ui/look/style.h"

namespace {

using Levels = std::vector<double>;

const QColor kBg(0x0f, 0x10, 0x14);

// Every test starts and ends on the default theme.
class Visuals : public ::testing::Test {
protected:
    Visuals() { style::set_theme(style::DEFAULT_THEME); }
    ~Visuals() override { style::set_theme(style::DEFAULT_THEME); }
};

struct Frame {
    QString style = QStringLiteral("bars");
    Levels levels;
    Levels peaks;
    visuals::Scope scope;
    double t = 0.0;
    QRectF area{10, 20, 400, 150};
    QSize size{420, 190};
    QBrush brush;  // left in the painter before the style draws
    // The painter as a caller may hand it over: a device pixel ratio, a translation (the area
    // moves back by it, so the picture stays put) and an opacity.
    double ratio = 1.0;
    QPointF shift;
    double opacity = 1.0;
    QRectF clip;  // in the area's coordinates; none when null
};

QImage render(const Frame& f) {
    QImage img(f.size * f.ratio, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(f.ratio);
    img.fill(kBg);
    QPainter p(&img);
    p.setBrush(f.brush);
    p.translate(f.shift);
    p.setOpacity(f.opacity);
    if (!f.clip.isNull()) p.setClipRect(f.clip.translated(-f.shift));
    visuals::draw(p, f.area.translated(-f.shift), f.style, f.levels, f.peaks, f.scope, f.t);
    EXPECT_EQ(p.opacity(), f.opacity);
    EXPECT_EQ(p.worldTransform(), QTransform::fromTranslate(f.shift.x(), f.shift.y()));
    return img;
}

// `fg` painted over `bg` with its alpha.
QColor over(const QColor& fg, const QColor& bg = kBg) {
    const double a = fg.alphaF();
    const auto mix = [a](int f, int b) {
        return static_cast<int>(std::lround(a * f + (1 - a) * b));
    };
    return QColor(mix(fg.red(), bg.red()), mix(fg.green(), bg.green()), mix(fg.blue(), bg.blue()));
}

QColor lerp(const QColor& a, const QColor& b, double t) {
    const auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

QColor hex(const char* h, double a = 1.0) {
    QColor c = QColor::fromString(QString::fromLatin1(h));
    c.setAlphaF(static_cast<float>(a));
    return c;
}

// The pixel at (x, y) is `want` within 2 per channel.
::testing::AssertionResult at(const QImage& img, double x, double y, const QColor& want) {
    const QColor got =
        img.pixelColor(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    if (std::abs(got.red() - want.red()) <= 2 && std::abs(got.green() - want.green()) <= 2 &&
        std::abs(got.blue() - want.blue()) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << got.name().toStdString() << ", expected "
           << want.name().toStdString();
}

// A pixel of the scope's bright trace (light orange), not its faint glow or the background.
bool bright(const QImage& img, int x, int y) {
    const QColor c = img.pixelColor(x, y);
    return c.red() > 200 && c.green() > 150;
}

TEST_F(Visuals, TableOrderAndAnyOtherKeyDrawsBars) {
    QStringList keys;
    for (const auto& s : visuals::STYLES()) keys << s.key;
    EXPECT_EQ(keys, (QStringList{"bars", "mirror", "led", "wave", "radial", "scope", "dots"}));
    EXPECT_EQ(visuals::STYLES()[5].label, "Oscilloscope");
    EXPECT_EQ(visuals::STYLES()[6].note, "Floating dots joined by thin lines");
    EXPECT_EQ(visuals::DEFAULT, "bars");

    Frame f;
    for (int i = 0; i < 40; ++i) {
        f.levels.push_back((i % 7) / 7.0);
        f.peaks.push_back((i % 7) / 7.0 + 0.1);
    }
    const QImage bars = render(f);
    for (const char* other : {"", "Bars", "sparkles"}) {
        f.style = QString::fromLatin1(other);
        EXPECT_EQ(render(f), bars) << other;
    }
    f.style = QString();
    EXPECT_EQ(render(f), bars);
    f.style = "mirror";
    EXPECT_NE(render(f), bars);
}

TEST_F(Visuals, BarsReachEightPixelsBelowTheTopWithTheirCapAbove) {
    // One band: a single bar from left + 3 to right - 3; area 10..410 x 20..170.
    Frame f;
    f.levels = {1.0};
    f.peaks = {1.0};
    QImage img = render(f);
    const QColor white = hex("#ffffff");
    EXPECT_TRUE(at(img, 14, 28.5, lerp(hex("#f2a33a"), hex("#ffe2a8"), (142 - 0.5 - 90) / 60)));
    EXPECT_TRUE(at(img, 200, 80.5, hex("#f2a33a")));  // the gradient's 0.6 stop, area-wide
    EXPECT_TRUE(at(img, 406.5, 169.5, lerp(hex("#7a3f0a"), hex("#f2a33a"), 0.5 / 90)));
    EXPECT_TRUE(at(img, 200, 27.5, kBg));  // 1 px between bar and cap
    EXPECT_TRUE(at(img, 200, 25.5, white));
    EXPECT_TRUE(at(img, 200, 26.5, white));
    EXPECT_TRUE(at(img, 200, 24.5, kBg));
    EXPECT_TRUE(at(img, 12.5, 100, kBg));
    EXPECT_TRUE(at(img, 407.5, 100, kBg));

    // A cap needs a peak above 0.02; a level of 0 shows no bar.
    f.levels = {0.0};
    f.peaks = {0.02};
    img = render(f);
    EXPECT_TRUE(at(img, 200, 165.5, kBg));
    EXPECT_TRUE(at(img, 200, 169.5, kBg));
    f.peaks = {0.021};
    EXPECT_TRUE(at(render(f), 200, 165.5, white));

    // 40 bands: 6.925 px bars 9.925 px apart; band 5 at half height tops out at 170 - 71.
    f.levels = Levels(40, 0.0);
    f.peaks = Levels(40, 0.0);
    f.levels[5] = 0.5;
    img = render(f);
    EXPECT_TRUE(at(img, 66, 140, lerp(hex("#7a3f0a"), hex("#f2a33a"), 29.5 / 90)));
    EXPECT_TRUE(at(img, 66, 98, kBg));
    EXPECT_TRUE(at(img, 56, 140, kBg));
    EXPECT_TRUE(at(img, 76, 140, kBg));
}

TEST_F(Visuals, MirrorPillsGrowFromTheCentreLine) {
    // Area 10..410 x 20..171: the centre line fills row 95; 40 bands.
    Frame f;
    f.style = "mirror";
    f.area = QRectF(10, 20, 400, 151);
    f.size = QSize(420, 192);
    f.levels = Levels(40, 0.0);
    const auto grad = [](double y) {
        const double t = (y - 20) / 151;
        return t < 0.5 ? lerp(hex("#ffe2a8"), hex("#f2a33a"), t / 0.5)
                       : lerp(hex("#f2a33a"), hex("#ffe2a8"), (t - 0.5) / 0.5);
    };
    QImage img = render(f);
    // Silent bands: 4 px pills (93.5..97.5) under the faint centre line.
    EXPECT_TRUE(at(img, 16.5, 94.5, grad(94.5)));
    EXPECT_TRUE(at(img, 16.5, 96.5, grad(96.5)));
    EXPECT_TRUE(at(img, 16.5, 95.5, over(hex("#ffe2a8", 0.35), grad(95.5))));
    EXPECT_TRUE(at(img, 16.5, 91.5, kBg));
    EXPECT_TRUE(at(img, 21.5, 95.5, over(hex("#ffe2a8", 0.35))));  // a gap: the line alone

    // A full band spans 6 px below the top to 6 px above the bottom.
    f.levels[0] = 1.0;
    img = render(f);
    EXPECT_TRUE(at(img, 16.5, 26.5, grad(26.5)));
    EXPECT_TRUE(at(img, 16.5, 25.5, kBg));
    EXPECT_TRUE(at(img, 16.5, 164.5, grad(164.5)));
    EXPECT_TRUE(at(img, 16.5, 165.5, kBg));

    // What the style leaves in the painter.
    QImage scratch(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&scratch);
    visuals::draw(p, QRectF(0, 0, 10, 10), "mirror", Levels{0.5}, Levels{0.5});
    EXPECT_TRUE(p.testRenderHint(QPainter::Antialiasing));
    EXPECT_EQ(p.pen().style(), Qt::NoPen);
    EXPECT_EQ(p.brush().style(), Qt::LinearGradientPattern);
    for (const auto& s : visuals::STYLES()) {
        p.setRenderHint(QPainter::Antialiasing, false);
        visuals::draw(p, QRectF(0, 0, 10, 10), s.key, Levels{0.5, 0.9}, Levels{0.5, 0.9});
        EXPECT_TRUE(p.testRenderHint(QPainter::Antialiasing)) << s.key.toStdString();
    }
}

TEST_F(Visuals, LedLightsRoundedSegmentsInZonesWithAPeakLight) {
    // 150 px high, 40 columns: 16 rows of 8.875 px, columns 5.9 px wide and 9.9 px apart.
    Frame f;
    f.style = "led";
    f.levels = Levels(40, 0.0);
    f.peaks = Levels(40, 0.0);
    const auto set = [&](int i, double level, double peak) {
        f.levels[i] = level;
        f.peaks[i] = peak;
    };
    set(0, 0.5, 0.5);
    set(1, 1.0, 1.0);
    set(2, 0.0, 0.02);
    set(3, 0.15625, 0.0);  // 2.5 segments: 2
    set(4, 0.21875, 0.0);  // 3.5 segments: 4
    const QImage img = render(f);
    const auto seg = [&](int col, int k) {
        return std::pair{14 + col * 9.9 + 2.95, 166 - (k + 0.5) * 8.875};
    };
    const QColor orange = hex("#f2a33a"), light = hex("#ffd08a"), white = hex("#ffffff");
    const QColor dark = over(hex("#f2a33a", 0.07)), peak = over(hex("#ffffff", 0.85));
    const auto expect = [&](int col, std::initializer_list<std::pair<int, QColor>> segments) {
        for (const auto& [k, colour] : segments) {
            const auto [x, y] = seg(col, k);
            EXPECT_TRUE(at(img, x, y, colour)) << "column " << col << " segment " << k;
        }
    };
    expect(0, {{0, orange}, {7, orange}, {8, peak}, {9, dark}, {15, dark}});
    expect(1, {{0, orange}, {10, orange}, {11, light}, {14, light}, {15, white}});
    expect(2, {{0, dark}, {1, dark}});
    expect(3, {{1, orange}, {2, dark}});
    expect(4, {{3, orange}, {4, dark}});
    // Segments are 2 px apart: the line between segments 0 and 1 of a lit column stays dark.
    EXPECT_TRUE(at(img, seg(1, 0).first, 157.5, kBg));

    // Under 81 px: 8 rows; a full column is 6 orange and 2 light orange, no white.
    f.area = QRectF(10, 20, 400, 80);
    const QImage low = render(f);
    const double pitch = 72.0 / 8;
    EXPECT_TRUE(at(low, seg(1, 0).first, 96 - 5.5 * pitch, orange));
    EXPECT_TRUE(at(low, seg(1, 0).first, 96 - 6.5 * pitch, light));
    EXPECT_TRUE(at(low, seg(1, 0).first, 96 - 7.5 * pitch, light));

    // One level: one column as wide as the area less 8 px.
    f.area = QRectF(10, 20, 400, 150);
    f.levels = {1.0};
    f.peaks = {1.0};
    const QImage one = render(f);
    EXPECT_TRUE(at(one, 14.5, seg(0, 0).second, orange));
    EXPECT_TRUE(at(one, 405.5, seg(0, 0).second, orange));
    EXPECT_TRUE(at(one, 13.5, seg(0, 0).second, kBg));
    EXPECT_TRUE(at(one, 406.5, seg(0, 0).second, kBg));
}

TEST_F(Visuals, WaveRunsBetweenItsFloorAndCeilingAndNeverFillsTheCurve) {
    Frame f;
    f.style = "wave";
    f.levels = Levels(40, 0.0);
    QImage img = render(f);
    // Silent: a straight line 6 px above the bottom (164) in its glow, nothing far above it.
    const QColor glow = over(hex("#f2a33a", 0.1));  // the 10 px pass
    EXPECT_TRUE(at(img, 200, 163.5, hex("#ffd08a")));
    EXPECT_TRUE(at(img, 200, 164.5, hex("#ffd08a")));
    EXPECT_TRUE(at(img, 200, 159.5, glow));
    EXPECT_TRUE(at(img, 200, 161.5, over(hex("#f2a33a", 0.18), glow)));  // and the 6 px pass
    EXPECT_TRUE(at(img, 200, 140, kBg));

    // The same on a device of twice the pixels, through a moved painter at half opacity; the
    // painter's transform and opacity are as they were after the frame.
    f.ratio = 2.0;
    f.shift = QPointF(30, 10);
    img = render(f);
    EXPECT_TRUE(at(img, 400, 327, hex("#ffd08a")));
    EXPECT_TRUE(at(img, 400, 319, glow));
    EXPECT_TRUE(at(img, 400, 323, over(hex("#f2a33a", 0.18), glow)));
    f.opacity = 0.5;
    img = render(f);
    EXPECT_TRUE(at(img, 400, 319, over(hex("#f2a33a", 0.05))));
    // A caller's clip holds for the glow too.
    f.opacity = 1.0;
    f.clip = QRectF(0, 0, 250, 190);
    img = render(f);
    EXPECT_TRUE(at(img, 400, 319, glow));
    EXPECT_TRUE(at(img, 600, 319, kBg));
    EXPECT_TRUE(at(img, 600, 327, kBg));
    f.clip = QRectF();
    f.ratio = 1.0;
    f.shift = QPointF();
    f.opacity = 1.0;

    // Full: 10 px below the top (30), over a fill that fades toward the bottom.
    f.levels = Levels(40, 1.0);
    img = render(f);
    EXPECT_TRUE(at(img, 200, 29.5, hex("#ffd08a")));
    EXPECT_TRUE(at(img, 200, 30.5, hex("#ffd08a")));
    EXPECT_TRUE(at(img, 200, 20.5, kBg));
    EXPECT_TRUE(at(img, 200, 100.5, over(hex("#f2a33a", 0.55 * (1 - 80.5 / 150)))));

    // A brush left in the painter fills nothing between the curve and its chord.
    f.levels.clear();
    for (int i = 0; i < 40; ++i) f.levels.push_back(0.5 + 0.4 * std::sin(i * 0.3));
    const QImage plain = render(f);
    f.brush = QBrush(Qt::red);
    EXPECT_EQ(render(f), plain);
}

TEST_F(Visuals, DotsSwayWithTheClockAndBrightenAboveSixTenths) {
    // t = 0, silent: dot i at x = 15 + 10 i, 10 px above the bottom plus 6 sin(0.7 i) below.
    Frame f;
    f.style = "dots";
    f.levels = Levels(40, 0.0);
    QImage img = render(f);
    const QColor orange = hex("#f2a33a"), pale = hex("#ffe2a8");
    for (int i : {0, 3, 7, 20}) {
        const double y = 160 + 6 * std::sin(0.7 * i);
        EXPECT_TRUE(at(img, 15 + 10 * i, y, orange)) << "dot " << i;
    }
    // Half a period later each dot sways to the other side.
    f.t = std::numbers::pi / 1.3;
    img = render(f);
    EXPECT_TRUE(at(img, 45, 160 - 6 * std::sin(2.1), orange));
    EXPECT_FALSE(at(img, 45, 160 + 6 * std::sin(2.1), orange));

    f.t = 0;
    f.levels = {0.6, 0.61};
    img = render(f);
    EXPECT_TRUE(at(img, 110, 160 - 0.6 * 120, orange));
    EXPECT_TRUE(at(img, 310, 160 - 0.61 * 120 + 6 * std::sin(0.7), pale));

    // One level: one dot in the middle and no line; none: nothing at all.
    f.levels = {0.0};
    img = render(f);
    EXPECT_TRUE(at(img, 210, 160, orange));
    EXPECT_TRUE(at(img, 100, 160, kBg));
    f.levels.clear();
    QImage empty(f.size, QImage::Format_ARGB32_Premultiplied);
    empty.fill(kBg);
    EXPECT_EQ(render(f), empty);
}

TEST_F(Visuals, ScopeTracesEveryStepthSampleAcrossTheArea) {
    // Area 10..410 x 20.5..121.5: centre line at 71, amplitude 44.5.
    Frame f;
    f.style = "scope";
    f.area = QRectF(10, 20.5, 400, 101);
    f.size = QSize(420, 140);
    const auto samples = [](std::vector<float> v) {
        return visuals::Scope(std::make_shared<const std::vector<float>>(std::move(v)));
    };
    const QColor trace = hex("#ffd08a");

    // Four samples are four points at 0, 1/3, 2/3 and the whole width; 0.625 reaches the top.
    f.scope = samples({0.625f, 0.625f, -0.625f, -0.625f});
    QImage img = render(f);
    EXPECT_TRUE(at(img, 100, 26.5, trace));
    EXPECT_TRUE(at(img, 140, 26.5, trace));
    EXPECT_FALSE(at(img, 148, 26.5, trace));
    EXPECT_TRUE(at(img, 300, 115.5, trace));
    EXPECT_TRUE(at(img, 100, 115.5, kBg));
    // Louder samples are drawn at the same height.
    f.scope = samples({3.0f, 0.7f, -0.9f, -5.0f});
    EXPECT_EQ(render(f), img);

    // The engine's 4,096 samples: every tenth, sample 4090 on the right edge, the rest unseen.
    auto engine = std::make_shared<std::array<float, 4096>>();
    engine->fill(0.0f);
    (*engine)[4090] = 0.625f;
    for (int i = 4091; i < 4096; ++i) (*engine)[i] = -0.625f;
    f.scope = std::shared_ptr<const std::array<float, 4096>>(engine);
    img = render(f);
    EXPECT_TRUE(bright(img, 409, 40));
    for (int y = 75; y < 121; ++y) EXPECT_FALSE(bright(img, 409, y)) << y;
    EXPECT_TRUE(bright(img, 200, 70));
    EXPECT_TRUE(bright(img, 200, 71));
    // Its glow is as even as one stroke's, though drawn from 409 pieces.
    const QColor glow = over(hex("#f2a33a", 0.12));
    EXPECT_TRUE(at(img, 200, 68.5, glow));
    EXPECT_TRUE(at(img, 200, 69.5, over(hex("#f2a33a", 0.22), glow)));

    // Without samples (or with three) a synthetic wave whose size follows the levels, starting
    // on the centre line at t = 0; silent levels keep it within 0.2125 of the amplitude.
    const auto reach = [](const QImage& im) {
        int most = 0;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x)
                if (bright(im, x, y)) most = std::max(most, std::abs(y - 71));
        return most;
    };
    f.scope = samples({0.9f, 0.9f, 0.9f});
    f.levels = Levels(40, 0.0);
    img = render(f);
    EXPECT_TRUE(bright(img, 10, 70));
    EXPECT_LE(reach(img), 11);
    EXPECT_GE(reach(img), 7);
    f.scope = nullptr;
    EXPECT_EQ(render(f), img);
    f.levels.clear();  // no levels: the factor is 0.55
    EXPECT_GE(reach(render(f)), 18);

    // The frame holds its buffer: the caller may drop its own reference at any time.
    auto buffer = std::make_shared<const std::vector<float>>(4, 0.5f);
    const visuals::Scope held(buffer);
    buffer.reset();
    ASSERT_EQ(held.samples().size(), 4u);
    EXPECT_EQ(held.samples()[3], 0.5f);
    static_assert(!std::is_constructible_v<visuals::Scope, std::shared_ptr<std::vector<float>>>,
                  "only buffers nothing can change are taken");
}

TEST_F(Visuals, RadialRaysMirrorTheBandsAroundAPulsingDisc) {
    // 200 x 200: centre (100, 100), base 40, reach 56, rays 3.6 px wide.
    Frame f;
    f.style = "radial";
    f.area = QRectF(0, 0, 200, 200);
    f.size = QSize(200, 200);
    // Two bands: rays right (band 0), down (band 1), left (band 1), up (band 0).
    f.levels = {0.7, 0.71};
    QImage img = render(f);
    const QColor orange = hex("#f2a33a"), pale = hex("#ffe2a8");
    EXPECT_TRUE(at(img, 160, 99.5, orange));
    EXPECT_TRUE(at(img, 99.5, 160, pale));
    EXPECT_TRUE(at(img, 40, 100.5, pale));
    EXPECT_TRUE(at(img, 100.5, 40, orange));
    EXPECT_TRUE(at(img, 190, 99.5, kBg));  // past the ray's end and the halo
    EXPECT_TRUE(at(img, 100, 100, kBg));   // the dark centre disc over the halo
    EXPECT_FALSE(at(img, 130, 130, kBg));  // the halo between rays

    // 40 bands: band 3 shows on rays 3 and 76; the clock turns them all.
    f.levels = Levels(40, 0.0);
    f.levels[3] = 1.0;
    f.t = 10.0;
    img = render(f);
    const auto tip = [&](int k) {
        const double ang = 1.5 + 2 * std::numbers::pi * k / 80;
        return std::pair{100 + 85 * std::cos(ang), 100 + 85 * std::sin(ang)};
    };
    for (int k : {3, 76}) {
        const auto [x, y] = tip(k);
        EXPECT_TRUE(at(img, x, y, pale)) << k;
    }
    for (int k : {2, 4, 75, 77}) {
        const auto [x, y] = tip(k);
        EXPECT_TRUE(at(img, x, y, kBg)) << k;
    }

    // No bands: halo and disc only; the halo reaches 1.6 x base.
    f.levels.clear();
    img = render(f);
    EXPECT_FALSE(at(img, 150, 100, kBg));
    EXPECT_TRUE(at(img, 170, 100, kBg));
    EXPECT_TRUE(at(img, 100, 100, kBg));
}

TEST_F(Visuals, ListsOfAnyLengthDrawAsIfPaddedOrTrimmed) {
    Frame f;
    for (const auto& s : visuals::STYLES()) {
        f.style = s.key;
        // Missing peaks are no peaks; peaks past the last band are ignored.
        f.levels = {0.3, 0.9, 0.5, 0.1, 0.7};
        f.peaks = {};
        const QImage none = render(f);
        f.peaks = Levels(5, 0.0);
        EXPECT_EQ(none, render(f)) << s.key.toStdString();
        f.peaks = {0.5, 0.95, 0.6};
        const QImage some = render(f);
        f.peaks = {0.5, 0.95, 0.6, 0.0, 0.0};
        EXPECT_EQ(some, render(f)) << s.key.toStdString();
        f.levels = {0.3, 0.9, 0.5};
        f.peaks = {0.5, 0.95, 0.6, 0.9, 0.9, 0.9, 0.9};
        const QImage extra = render(f);
        f.peaks = {0.5, 0.95, 0.6};
        EXPECT_EQ(extra, render(f)) << s.key.toStdString();
    }
    // A single level of the wave is a level line across; empty lists draw the empty picture.
    f.style = "wave";
    f.levels = {0.4};
    f.peaks = {};
    const QImage one = render(f);
    f.levels = {0.4, 0.4};
    EXPECT_EQ(one, render(f));
    QImage blank(f.size, QImage::Format_ARGB32_Premultiplied);
    blank.fill(kBg);
    f.levels.clear();
    for (const char* style : {"bars", "led", "wave", "dots"}) {
        f.style = style;
        EXPECT_EQ(render(f), blank) << style;
    }
}

TEST_F(Visuals, ColoursFollowTheThemeAtTheNextFrame) {
    const style::Theme* other = nullptr;
    for (const auto& th : style::THEMES())
        if (style::build(th).at("#f2a33a") != "#f2a33a") {
            other = &th;
            break;
        }
    ASSERT_NE(other, nullptr);
    Frame f;
    f.style = "led";
    f.levels = {1.0};
    f.peaks = {1.0};
    EXPECT_TRUE(at(render(f), 200, 160, hex("#f2a33a")));
    style::set_theme(other->name);
    const QColor themed = QColor::fromString(style::col("#f2a33a"));
    EXPECT_TRUE(at(render(f), 200, 160, themed));
    EXPECT_NEAR(visuals::c("#f2a33a", 0.25).alphaF(), 0.25, 1e-3);
    EXPECT_EQ(visuals::c("#f2a33a").rgb(), themed.rgb());
}

}  // namespace
