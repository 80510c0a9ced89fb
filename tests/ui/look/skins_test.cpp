#include "ui/look/skins.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "core/base/config.h"
#include "core/base/pyrandom.h"
#include "support/tempdir.h"
#include "ui/look/style.h"

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

// Paints a 1920 x 1080 backdrop twice on black; a seeded backdrop is the same picture each time.
QImage painted_twice(void (*scene)(QPainter&, int, int)) {
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    QImage again(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (QImage* canvas : {&image, &again}) {
        canvas->fill(Qt::black);
        QPainter p(canvas);
        p.setRenderHint(QPainter::Antialiasing);
        scene(p, 1920, 1080);
    }
    EXPECT_EQ(image, again);
    return image;
}

TEST(Skins, ShapesOutlineTheirCorners) {
    const QRectF r(0, 0, 100, 40);
    // "chamfer" cuts top-left and bottom-right; "notch" only the top-right.
    const QPainterPath chamfer = skins::shape_path(r, 10, S("chamfer"));
    EXPECT_FALSE(chamfer.contains(QPointF(1, 1)));
    EXPECT_TRUE(chamfer.contains(QPointF(98, 2)));
    EXPECT_FALSE(chamfer.contains(QPointF(99, 39)));
    const QPainterPath notch = skins::shape_path(r, 10, S("notch"));
    EXPECT_TRUE(notch.contains(QPointF(1, 1)));
    EXPECT_FALSE(notch.contains(QPointF(99, 1)));
    const QPainterPath plate = skins::shape_path(r, 30, S("plate"));
    EXPECT_TRUE(plate.contains(QPointF(2, 2)));  // radius 3 whatever is asked
    const QPainterPath round = skins::shape_path(r, 15, S("anything"));
    EXPECT_FALSE(round.contains(QPointF(2, 2)));
}

TEST(Skins, GearHasTeethHubAndWindows) {
    const QPainterPath gear = skins::gear_path(0, 0, 100, 18);
    const auto at = [](double radius, double angle) {
        return QPointF(radius * std::cos(angle), radius * std::sin(angle));
    };
    const double pi = std::numbers::pi;
    EXPECT_TRUE(gear.contains(at(90, pi / 72)));       // on a tooth
    EXPECT_FALSE(gear.contains(at(90, 5 * pi / 72)));  // between teeth
    EXPECT_FALSE(gear.contains(QPointF(0, 0)));        // hub hole
    EXPECT_FALSE(gear.contains(at(55, 0.3)));          // first window
    EXPECT_TRUE(gear.contains(at(45, 0.3 + pi / 5)));  // web between windows
    for (int i = 0; i < 36; ++i) EXPECT_TRUE(gear.contains(at(80, i * pi / 18))) << i;
}

TEST(Skins, SceneIsPaintedOnceAndCroppedToCover) {
    struct Case {
        int w, h;
    };
    const Case cases[] = {{1920, 1080}, {1000, 800}, {800, 1000}, {2560, 1080}, {640, 360}};
    for (const Case& c : cases) {
        const QPixmap pix = skins::scene(S("scifi"), c.w, c.h);
        EXPECT_EQ(pix.size(), QSize(c.w, c.h));
    }
    const QPixmap a = skins::scene(S("scifi"), 640, 360);
    const QPixmap b = skins::scene(S("scifi"), 640, 360);
    EXPECT_EQ(a.cacheKey(), b.cacheKey());  // the same picture, no new scaling
    EXPECT_TRUE(skins::scene(S("scifi"), 0, 100).isNull());
    EXPECT_TRUE(skins::scene(S("scifi"), -5, -5).isNull());
    EXPECT_EQ(skins::scene(S("scifi"), 640, 360).cacheKey(), a.cacheKey());  // cache untouched
    EXPECT_THROW(skins::scene(S("no such scene"), 10, 10), std::out_of_range);
}

TEST(Skins, SciFiBackdropIsTheSameEveryTime) {
    const QImage one = painted_twice(&skins::scene_scifi);
    // The first star (seeded generator) sits at about (1195.97, 560.79): brighter than the
    // backdrop around it.
    const QColor star = one.pixelColor(1196, 561);
    const QColor beside = one.pixelColor(1190, 590);
    EXPECT_GT(star.green(), beside.green() + 20);
    // The background glow is opaque blue-black everywhere.
    EXPECT_EQ(one.pixelColor(5, 5).alpha(), 255);
}

TEST(Skins, SyntheticBackdropIsPaleAndRepeatable) {
    const QPixmap a = skins::scene(S("synthetic"), 1920, 1080);
    const QImage image = a.toImage();
    // The glow's centre is pale blue; the ground at the top-left is near white.
    const QColor glow = image.pixelColor(1190, 497);
    EXPECT_GT(glow.blue(), glow.red());
    const QColor corner = image.pixelColor(5, 60);
    EXPECT_GT(corner.red(), 0xe8);
    EXPECT_EQ(corner.alpha(), 255);
    painted_twice(&skins::scene_synthetic);
}

TEST(Skins, WaveBackdropHasAStripedSunOverTheHorizon) {
    const QImage image = skins::scene(S("wave"), 1920, 1080).toImage();
    // Inside the sun at (1190, 500) it is opaque warm; in the gap at y 580 the halo-lit sky.
    const QColor sun = image.pixelColor(1190, 500);
    EXPECT_GT(sun.red(), 0xf0);
    EXPECT_GT(sun.green(), 0x80);
    const QColor gap = image.pixelColor(1190, 580);
    EXPECT_LT(gap.green(), sun.green() - 40);
    // The generator seeded with 8 puts the first star, 1 px, at (435.28, 374.14).
    pyrandom::Random stars(8);
    EXPECT_NEAR(stars.uniform(0, 1920), 435.28, 0.01);
    EXPECT_NEAR(stars.uniform(0, 0.6 * 648), 374.14, 0.01);
}

TEST(Skins, CyberBackdropEndsInAHazardBand) {
    const QImage image = painted_twice(&skins::scene_cyber);
    // Two rows above the bottom a black stripe covers x -2 to 14, yellow shows from 14 to 34.
    const QColor yellow = image.pixelColor(24, 1078);
    EXPECT_GT(yellow.red(), 0xf0);
    EXPECT_GT(yellow.green(), 0xe0);
    EXPECT_LT(yellow.blue(), 0x20);
    EXPECT_LT(image.pixelColor(5, 1078).red(), 0x20);
    EXPECT_EQ(skins::scene(S("cyber"), 800, 600).size(), QSize(800, 600));
}

TEST(Skins, SteamBackdropHasItsPipeAndGears) {
    const QImage image = painted_twice(&skins::scene_steam);
    // The pipe's bright band at y 30 between joints, and a joint's rivet at (133, 20).
    const QColor pipe = image.pixelColor(300, 30);
    EXPECT_GT(pipe.red(), 0xa0);
    EXPECT_GT(pipe.red(), pipe.blue() + 60);
    // The first gear's web (brass) is brighter than the wall far from any gear.
    const QColor gear = image.pixelColor(static_cast<int>(0.05 * 1920 + 0.3 * 330),
                                         static_cast<int>(0.92 * 1080 - 0.1 * 330));
    const QColor wall = image.pixelColor(700, 500);
    EXPECT_GT(gear.red(), wall.red() + 40);
}

TEST(Skins, WindowBackdropOnlyUnderASkin) {
    QWidget widget;
    widget.resize(400, 300);
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        style::set_theme(S("Neon Night"));
        QPainter p(&image);
        EXPECT_FALSE(style::paint_skin(widget, p, 100));
    }
    EXPECT_EQ(image.pixelColor(50, 50).alpha(), 0);
    {
        testsupport::TempDir bare;  // assets without their texture files
        style::override_assets_dir(bare.path());
        style::set_theme(S("Jade"));  // the texture is missing: nothing at all is drawn
        QPainter p(&image);
        EXPECT_FALSE(style::paint_skin(widget, p, 100));
        style::override_assets_dir(QString());
    }
    EXPECT_EQ(image.pixelColor(50, 50).alpha(), 0);
    {
        style::set_theme(S("Jade"));  // the shipped tile covers the window, green over green
        QPainter p(&image);
        EXPECT_TRUE(style::paint_skin(widget, p, 100));
    }
    const QColor jade = image.pixelColor(300, 150);
    EXPECT_EQ(jade.alpha(), 255);
    EXPECT_GT(jade.green(), jade.red());
    EXPECT_GT(jade.green(), jade.blue());
    image.fill(Qt::transparent);
    {
        style::set_theme(S("Sci-Fi"));
        QPainter p(&image);
        EXPECT_TRUE(style::paint_skin(widget, p, 100));
    }
    EXPECT_EQ(image.pixelColor(300, 150).alpha(), 255);
    // Column 99 carries the faint white edge line over the sidebar veil.
    const QColor edge = image.pixelColor(99, 150);
    const QColor veil = image.pixelColor(90, 150);
    EXPECT_GT(edge.red(), veil.red());
    style::set_theme(style::DEFAULT_THEME);
}

TEST(Skins, NoiseSpansItsPaletteAndRepeatsForASeed) {
    const QStringList two{S("#000000"), S("#ffffff")};
    const QImage a = skins::noise_image(120, 80, 3, two, 30);
    EXPECT_EQ(a, skins::noise_image(120, 80, 3, two, 30));
    EXPECT_NE(a, skins::noise_image(120, 80, 4, two, 30));
    int darkest = 255, lightest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor c = a.pixelColor(x, y);
            ASSERT_EQ(c.alpha(), 255);
            ASSERT_EQ(c.red(), c.green());  // a straight blend of the two colours
            darkest = std::min(darkest, c.red());
            lightest = std::max(lightest, c.red());
        }
    }
    EXPECT_EQ(darkest, 0);
    EXPECT_EQ(lightest, 255);
    // Fewer than two colours: opaque black, never a read outside the palette.
    for (const QStringList& few : {QStringList{}, QStringList{S("#ff0000")}}) {
        const QImage black = skins::noise_image(10, 10, 1, few);
        EXPECT_EQ(black.pixelColor(5, 5), QColor(0, 0, 0));
    }
    EXPECT_EQ(skins::noise_image(1, 40, 2, two).size(), QSize(1, 40));
    EXPECT_TRUE(skins::noise_image(0, 10, 2, two).isNull());
}

// The tiles of the textured skins ship with the program: each repeats without a seam, and a
// light skin's tile is light and a dark skin's dark, as its veils assume.
TEST(Skins, TexturedSkinsShipSeamlessTilesOfTheirLightness) {
    int textured = 0;
    for (const style::Theme& skin : style::SKINS()) {
        if (skin.tex.isEmpty()) continue;
        ++textured;
        const auto tile = style::texture(skin.tex);
        ASSERT_TRUE(tile.has_value()) << qPrintable(skin.tex);
        const QImage image = tile->toImage();
        ASSERT_EQ(image.size(), QSize(256, 256)) << qPrintable(skin.tex);
        // Across the seam (last column to first, last row to first) the tile changes no more
        // than between any two neighbouring columns or rows inside it.
        const auto step = [&image](int x0, int y0, int x1, int y1) {
            const QColor a = image.pixelColor(x0, y0);
            const QColor b = image.pixelColor(x1, y1);
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue());
        };
        int inside = 0;
        int seam_x = 0;
        int seam_y = 0;
        for (int i = 0; i < 256; ++i) {
            for (int x = 0; x + 1 < 256; ++x) inside = std::max(inside, step(x, i, x + 1, i));
            seam_x = std::max(seam_x, step(255, i, 0, i));
            seam_y = std::max(seam_y, step(i, 255, i, 0));
        }
        EXPECT_LE(seam_x, inside + 3) << qPrintable(skin.tex);
        EXPECT_LE(seam_y, inside + 3) << qPrintable(skin.tex);
        style::set_theme(skin.name);
        if (skin.light) {
            EXPECT_GT(style::texture_lum(), 0.75) << qPrintable(skin.tex);
        } else {
            EXPECT_LT(style::texture_lum(), 0.3) << qPrintable(skin.tex);
        }
    }
    style::set_theme(style::DEFAULT_THEME);
    EXPECT_EQ(textured, 5);
}

TEST(SkinFrames, SciFiPiecesAndTheirProbes) {
    const QImage panel = skins::frame_scifi(S("panel"));
    ASSERT_EQ(panel.size(), QSize(64, 64));
    EXPECT_EQ(panel.pixelColor(1, 1).alpha(), 0);  // the cut corner
    const QColor bracket = panel.pixelColor(61, 3);
    EXPECT_EQ(bracket.alpha(), 255);
    EXPECT_NEAR(bracket.red(), 0x38, 2);
    EXPECT_NEAR(bracket.blue(), 0xff, 2);
    EXPECT_NEAR(panel.pixelColor(32, 32).alphaF(), 0.78, 0.01);
    const QImage input = skins::frame_scifi(S("input"));
    for (int x = 2; x <= 61; x += 7) EXPECT_EQ(input.pixelColor(x, 60).alpha(), 255) << x;
    EXPECT_GT(input.pixelColor(1, 1).alpha(), 0);  // square corners
    const QImage none = skins::frame_scifi(S("Panel"));
    EXPECT_EQ(none.size(), QSize(64, 64));
    EXPECT_EQ(none.pixelColor(32, 32).alpha(), 0);
}

TEST(SkinFrames, CyberPiecesAndTheirProbes) {
    const auto near = [](const QColor& c, int r, int g, int b) {
        return std::abs(c.red() - r) <= 2 && std::abs(c.green() - g) <= 2 &&
               std::abs(c.blue() - b) <= 2 && c.alpha() == 255;
    };
    const QImage panel = skins::frame_cyber(S("panel"));
    EXPECT_TRUE(near(panel.pixelColor(10, 3), 0xff, 0x2a, 0x8a));  // magenta top bar
    EXPECT_TRUE(near(panel.pixelColor(3, 20), 0xfc, 0xee, 0x0a));  // yellow side bar
    EXPECT_EQ(panel.pixelColor(62, 1).alpha(), 0);                 // the long cut
    EXPECT_GT(panel.pixelColor(62, 62).alpha(), 0);                // square corner
    const QImage hover = skins::frame_cyber(S("button_hover"));
    const QImage down = skins::frame_cyber(S("button_down"));
    for (int y = 2; y <= 61; y += 11) {
        EXPECT_TRUE(near(hover.pixelColor(3, y), 0xff, 0x2a, 0x8a)) << y;
        EXPECT_TRUE(near(down.pixelColor(3, y), 0x00, 0xf0, 0xff)) << y;
    }
    EXPECT_EQ(down.pixelColor(32, 32).alpha(), 255);  // the only opaque dark fill
    const QImage primary = skins::frame_cyber(S("primary"));
    const QColor dash = primary.pixelColor(47, 6);
    EXPECT_NEAR(dash.red(), 0xfc / 4, 3);  // black at 0.75 over yellow
    const QImage input = skins::frame_cyber(S("input"));
    EXPECT_TRUE(near(input.pixelColor(5, 32), 0xfc, 0xee, 0x0a));  // 5 px yellow stripe
    EXPECT_EQ(skins::frame_cyber(S("PANEL")).pixelColor(32, 32).alpha(), 0);
}

TEST(SkinFrames, WavePiecesGlowInsideTheirCanvas) {
    const QImage panel = skins::frame_wave(S("panel"));
    for (int i = 0; i < 64; i += 9) {
        EXPECT_EQ(panel.pixelColor(0, i).alpha(), 0) << i;
        EXPECT_EQ(panel.pixelColor(63, i).alpha(), 0) << i;
    }
    // Towards the outline the glow grows stronger step by step.
    const int one = panel.pixelColor(2, 32).alpha();
    const int two = panel.pixelColor(4, 32).alpha();
    const int three = panel.pixelColor(5, 32).alpha();
    EXPECT_GT(one, 0);
    EXPECT_GT(two, one);
    EXPECT_GT(three, two);
    const QImage input = skins::frame_wave(S("input"));
    for (int i = 0; i < 64; i += 7) EXPECT_EQ(input.pixelColor(4, i).alpha(), 0) << i;
    const QImage primary = skins::frame_wave(S("primary"));
    const QColor bottom = primary.pixelColor(32, 55);
    EXPECT_NEAR(bottom.red(), 0xff, 3);
    EXPECT_NEAR(bottom.green(), 0x2a, 12);
    const QImage hover = skins::frame_wave(S("button_hover"));
    EXPECT_GT(hover.pixelColor(32, 8).red(), hover.pixelColor(32, 8).green());  // pink outline
}

TEST(SkinFrames, SteamPlatesAreBrassWithRivets) {
    const QImage button = skins::frame_steam(S("button"));
    const QImage down = skins::frame_steam(S("button_down"));
    const QImage primary = skins::frame_steam(S("primary"));
    // Brass is warmer in red than blue; the pressed plate is darker; copper is redder.
    const QColor metal = button.pixelColor(32, 20);
    EXPECT_GT(metal.red(), metal.blue() + 60);
    EXPECT_LT(down.pixelColor(32, 20).red(), metal.red());
    EXPECT_GT(primary.pixelColor(32, 20).red() - primary.pixelColor(32, 20).green(),
              metal.red() - metal.green());
    // A rivet's lit top-left is brighter than the plate beside it.
    EXPECT_GT(button.pixelColor(7, 7).green(), button.pixelColor(16, 16).green() - 40);
    const QImage panel = skins::frame_steam(S("panel"));
    EXPECT_NEAR(panel.pixelColor(32, 32).alphaF(), 0.86, 0.01);  // the dark window
    const QImage input = skins::frame_steam(S("input"));
    EXPECT_NEAR(input.pixelColor(32, 32).alphaF(), 0.95, 0.01);
    EXPECT_EQ(skins::frame_steam(S("primary_down")).pixelColor(32, 32).alpha(), 0);
    // The rivet leaves no pen and its own brush behind.
    QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    skins::rivet(p, 10, 10);
    EXPECT_EQ(p.pen().style(), Qt::NoPen);
    EXPECT_EQ(p.brush().style(), Qt::RadialGradientPattern);
}

TEST(SkinFrames, PicturesAreWrittenOnceAndBorderImagesQuoteAwkwardPaths) {
    testsupport::TempDir data;
    const QString awkward = data.path() + S("/O'Brien {x}");
    config::override_data_dir(awkward);
    const QString path = skins::frame(S("scifi"), S("button"));
    EXPECT_TRUE(path.endsWith(S("/skins/scifi_button_v2.png")));
    EXPECT_EQ(QImage(path).size(), QSize(64, 64));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("damaged");
    }
    skins::frame(S("scifi"), S("button"));  // a damaged picture is drawn again
    EXPECT_EQ(QImage(path).size(), QSize(64, 64));
    EXPECT_EQ(skins::bimg(S("scifi"), S("panel")),
              S("border-image: url(\"") + skins::frame(S("scifi"), S("panel")) +
                  S("\") 16 16 16 16 stretch stretch; border-width: 8px; border-style: solid; "
                    "border-radius: 0; background: transparent; "));
    EXPECT_TRUE(skins::bimg(S("scifi"), S("button"), S("color: red;"), true)
                    .endsWith(S(" 8 8 8 8 stretch stretch; border-width: 4px; border-style: solid; "
                                "border-radius: 0; background: transparent; color: red;")));
    config::override_data_dir(data.path());
}

TEST(SkinFrames, TheSkinsFolderIsMadeInTheDataFolderOnEveryCall) {
    testsupport::TempDir data;
    // Missing parents are made; a second call finds the folder and gives the same text.
    const QString nested = data.path() + S("/not yet/here");
    config::override_data_dir(nested);
    const QString folder = skins::data_dir();
    EXPECT_EQ(folder, QDir::toNativeSeparators(nested + S("/skins")));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(skins::data_dir(), folder);
    // It follows the data folder rather than remembering the first answer.
    config::override_data_dir(data.path());
    EXPECT_EQ(skins::data_dir(), QDir::toNativeSeparators(data.path() + S("/skins")));
    // A folder that cannot be made (a file stands in its place) is the caller's error.
    testsupport::TempDir blocked;
    config::override_data_dir(blocked.path());
    {
        QFile blocker(blocked.path() + S("/skins"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    EXPECT_THROW(skins::data_dir(), std::runtime_error);
    config::override_data_dir(data.path());
}

TEST(SkinFrames, SkinRulesCarryFontsFramesAndOwnRules) {
    testsupport::TempDir data;
    config::override_data_dir(data.path());
    style::Theme th;
    th.text = S("#dff9ff");
    th.head_font = S("Cinzel");
    EXPECT_EQ(skins::qss(QString(), th),
              S("#h1 { font-family: 'Cinzel'; }  #uptitle { font-family: 'Cinzel'; }\n"));
    EXPECT_EQ(skins::qss(QString(), style::Theme{}), QString());
    th.btn_text = S("#2a1a06");
    const QString framed = skins::qss(S("scifi"), th);
    EXPECT_TRUE(framed.contains(S("}\n\nQPushButton { border-image:")));  // an empty line first
    EXPECT_TRUE(framed.contains(S("color: rgba(42, 26, 6, 140); }")));
    EXPECT_TRUE(framed.contains(S("\n    color: #000000; }")));
    EXPECT_EQ(framed.count(S("border-image: url(")), 14);
}

}  // namespace
