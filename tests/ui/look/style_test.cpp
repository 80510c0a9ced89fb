/*
 * Checks the style module: its colour arithmetic, the tables of looks, the sheet text from qss(),
 * the pictures that sheet points to, and what Qt paints once it is set. A test picks a look with
 * set_theme(), which changes state shared by the whole process; col(), veils() and qss() then
 * answer for that look, so the selection has to come first. StyleTest resets theme and sheet
 * around its tests and gives them their own data folder, where the pictures are written. Tests
 * that select no look use plain TEST. Complaints from Qt about a sheet are collected in
 * g_messages.
 */
#include "ui/look/style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

#include "core/base/config.h"
#include "support/contrast.h"
#include "support/tempdir.h"

namespace {

using testsupport::TempDir;

// Every test starts from the default theme and a data folder of its own.
class StyleTest : public ::testing::Test {
protected:
    // The folder is set before the theme, so that nothing made for a look lands outside data_,
    // which as a member already exists here.
    StyleTest() {
        config::override_data_dir(data_.path());
        style::set_theme(style::DEFAULT_THEME);
    }
    ~StyleTest() override {
        style::set_theme(style::DEFAULT_THEME);
        qApp->setStyleSheet(QString());
    }
    TempDir data_;
};

// Decodes UTF-8, which the paths with "\xc3\xa9" in them need.
QString S(const char* s) { return QString::fromUtf8(s); }

TEST(StyleColours, ArithmeticRoundsHalvesToEvenAndLimitsChannels) {
    struct Case {
        const char *a, *b;
        double t;
        const char* expected;
    };
    // Halfway from 0 to 5 is 2.5 and from 0 to 3 is 1.5, and both give 2: halves go to the even
    // number. A t outside 0 to 1 goes past the ends and is then cut off per channel: at -1, 242
    // becomes 229 (e5), 163 becomes 71 (47), and 58 would become -139 and stops at 0.
    const Case cases[] = {
        {"#000000", "#ffffff", 0.5, "#808080"}, {"#000000", "#050505", 0.5, "#020202"},
        {"#000000", "#030303", 0.5, "#020202"}, {"#f2a33a", "#ffffff", 1.5, "#ffffff"},
        {"#f2a33a", "#ffffff", -1, "#e54700"},  {"#ABCDEF", "#000000", 0, "#abcdef"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(style::mix(S(c.a), S(c.b), c.t), S(c.expected))
            << c.a << " " << c.b << " " << c.t;
    // The alpha is scaled to 255 and rounded the same way: 0.3 gives 76.5 and so 76, 0.7 gives
    // 178.5 and so 178, 0.74 gives 188.7 and so 189.
    EXPECT_EQ(style::rgba(S("#0f1015"), 0.3), S("rgba(15, 16, 21, 76)"));
    EXPECT_EQ(style::rgba(S("#000000"), 0.7), S("rgba(0, 0, 0, 178)"));
    EXPECT_EQ(style::rgba(S("#000000"), 0.74), S("rgba(0, 0, 0, 189)"));
    EXPECT_EQ(style::hex(-3, 300, 127.5), S("#00ff80"));
    // Capitals, a missing hash and a doubled hash are accepted; a wrong number of digits or a
    // letter outside the hex range throws, as checked below.
    for (const char* h : {"#f2a33a", "F2A33A", "##f2a33a"})
        EXPECT_EQ(style::rgb(S(h)), (style::Rgb{242, 163, 58})) << h;
    EXPECT_DOUBLE_EQ(style::lum(S("#ffffff")), 1.0);
    EXPECT_DOUBLE_EQ(style::lum(S("#000000")), 0.0);
    // 128 / 255 is 0.502, so lum() is a plain brightness without gamma correction, unlike the
    // luminance behind contrast().
    EXPECT_NEAR(style::lum(S("#808080")), 0.502, 0.001);
    EXPECT_THROW(style::rgb(S("#12345")), std::invalid_argument);
    EXPECT_THROW(style::rgb(S("#12345g")), std::invalid_argument);
}

TEST(StyleColours, ContrastAndTheNearestReadableColour) {
    // The WCAG ratio, (lighter + 0.05) / (darker + 0.05): white on black is 1.05 / 0.05 = 21, in
    // either order, and equal colours give 1.
    EXPECT_NEAR(style::contrast(S("#000000"), S("#ffffff")), 21.0, 1e-9);
    EXPECT_NEAR(style::contrast(S("#ffffff"), S("#000000")), 21.0, 1e-9);
    EXPECT_NEAR(style::contrast(S("#777777"), S("#777777")), 1.0, 1e-9);
    EXPECT_NEAR(style::contrast(S("#767676"), S("#ffffff")), 4.54, 0.01);
    struct Case {
        const char* fg;
        // The faces the text may lie on. The result has to reach least against the worst of them.
        std::vector<QString> under;
        double least;
        const char* expected;
    };
    // In the last case neither extreme reaches 4.5. Black does worst on #404040, about 2.0, and
    // white worst on #c0c0c0, about 1.8, so black is returned.
    const Case cases[] = {
        // Already readable: kept as it is.
        {"#e9e9ee", {S("#15161b")}, 4.5, "#e9e9ee"},
        // Black text on near-black (a skin's tooltip): lightened just enough.
        {"#000000", {S("#0a0710")}, 4.5, "#808080"},
        // Gold on brass: darkened, the nearer way.
        {"#d9a441", {S("#b08a4a")}, 4.5, "#2b210d"},
        // Against two faces at once it must clear both.
        {"#f2a33a", {S("#2a2c35"), S("#5a5c65")}, 4.5, "#f8d19c"},
        // Nothing passes: the extreme that does best against the worst face.
        {"#808080", {S("#404040"), S("#c0c0c0")}, 4.5, "#000000"},
    };
    for (const Case& c : cases) {
        const QString got = style::readable(S(c.fg), c.under, c.least);
        EXPECT_EQ(got.toStdString(), c.expected) << c.fg;
    }
}

TEST(StyleColours, TablesHoldSixteenThemesAndTenSkinsApart) {
    // Fatal, because front() below must not be called on an empty table.
    ASSERT_EQ(style::THEMES().size(), 16u);
    ASSERT_EQ(style::SKINS().size(), 10u);
    EXPECT_EQ(style::THEMES().front().name, style::DEFAULT_THEME);
    EXPECT_EQ(style::SKINS().front().name, S("Sci-Fi"));
    // A look's name must lead to one table only, so the names of skins and themes may not overlap
    // in either direction.
    for (const style::Theme& s : style::SKINS()) {
        EXPECT_EQ(style::find_theme(s.name), nullptr) << s.name.toStdString();
        // Comparing the two isEmpty() results as unequal demands exactly one of them: a skin with
        // both a scene and a texture fails, and so does one with neither.
        EXPECT_NE(s.scene.isEmpty(), s.tex.isEmpty())
            << "painted or textured: " << s.name.toStdString();
    }
    for (const style::Theme& t : style::THEMES()) EXPECT_EQ(style::find_skin(t.name), nullptr);
}

TEST_F(StyleTest, ColourMapOfEachKindOfTheme) {
    // Before any change the map is empty: colours come back as passed, case kept.
    EXPECT_EQ(style::col(S("#F2A33A")), S("#F2A33A"));
    EXPECT_EQ(style::col(S("#17181d")), S("#17181d"));
    struct Case {
        const char* theme;
        const char* design;
        const char* expected;
    };
    // Silver is a light theme: its dark page colours turn pale and white text turns dark. Colours
    // with no entry pass through, as #abcdef does under Neon Night.
    const Case cases[] = {
        {"Jet Black", "#17181d", "#090909"},  {"Jet Black", "#1b1c22", "#0d0d0d"},
        {"Jet Black", "#3a3d48", "#424242"},  {"Jet Black", "#0f1015", "#000000"},
        {"Jet Black", "#15130c", "#130d05"},  {"Jet Black", "#ffffff", "#ffffff"},
        {"Silver", "#17181d", "#e0e2e6"},     {"Silver", "#0f1014", "#f3f4f6"},
        {"Silver", "#101116", "#f3f4f6"},     {"Silver", "#ffffff", "#1d1f24"},
        {"Silver", "#15130c", "#ffffff"},     {"Silver", "#9be37a", "#1f7a3a"},
        {"Silver", "#FFD08A", "#343c45"},     {"Synthetic", "#15130c", "#040b14"},
        {"Jade", "#15161b", "#0c1712"},       {"Velmora Orange", "#17181d", "#17181d"},
        {"Neon Night", "#abcdef", "#abcdef"},
    };
    for (const Case& c : cases) {
        // col() answers for the selected theme, so the selection is made anew for each case.
        style::set_theme(S(c.theme));
        EXPECT_EQ(style::col(S(c.design)), S(c.expected)) << c.theme << " " << c.design;
    }
    // The sizes are pinned, so an entry added to or dropped from either map shows up here and the
    // numbers have to be changed with it.
    EXPECT_EQ(style::build(style::look(S("Silver"))).size(), 45u);
    EXPECT_EQ(style::build(style::look(S("Neon Night"))).size(), 38u);
}

TEST_F(StyleTest, SelectionGlassAndShape) {
    // An unknown name selects the default theme, and the return value is the name really selected,
    // not the one asked for.
    EXPECT_EQ(style::set_theme(S("No such theme")), style::DEFAULT_THEME);
    EXPECT_EQ(style::CURRENT(), style::DEFAULT_THEME);
    EXPECT_EQ(style::SKIN(), nullptr);
    EXPECT_EQ(style::set_theme(S("Jade")), S("Jade"));
    ASSERT_NE(style::SKIN(), nullptr);
    EXPECT_EQ(style::shape(), S("round"));
    // A skin's faces let the backdrop through; a plain theme's are opaque, as the 255 under Neon
    // Night shows. The tolerance allows for alpha being kept in coarser steps: 189 / 255 is
    // 0.7412.
    EXPECT_NEAR(style::glass(S("#17181d")).alphaF(), 0.74, 0.005);
    style::set_theme(S("Neon Night"));
    EXPECT_EQ(style::glass(S("#17181d")).alpha(), 255);
    EXPECT_EQ(style::shape(), S("round"));
    style::set_theme(S("Sci-Fi"));
    EXPECT_EQ(style::shape(), S("chamfer"));
    style::set_theme(S("Synthetic"));
    EXPECT_EQ(style::shape(), S("pill"));
    EXPECT_EQ(style::look(S("Sci-Fi")).name, S("Sci-Fi"));
    EXPECT_EQ(style::look(S("")).name, style::DEFAULT_THEME);
}

TEST_F(StyleTest, VeilsFromRecordOrTextureBrightness) {
    style::set_theme(S("Neon Night"));
    // The pair is the sidebar's veil, then the page's. These two equal the dark values for a
    // brightness of 0.3 in the table below.
    EXPECT_NEAR(style::veils().first, 0.4333, 1e-4);
    EXPECT_NEAR(style::veils().second, 0.6667, 1e-4);
    style::set_theme(S("Sci-Fi"));
    // Compared exactly, since these are expected as written in the skin's record, with no
    // arithmetic on the way.
    EXPECT_EQ(style::veils(), std::make_pair(0.42, 0.45));
    style::set_theme(S("Synthetic"));
    EXPECT_EQ(style::veils(), std::make_pair(0.25, 0.3));
    struct Case {
        double lum, dark_side, dark_page, light_side, light_page;
    };
    // Under a dark look the veils grow with the picture's brightness, and under a light look they
    // shrink or stay level, because the veil has to hide what is unlike the look.
    const Case cases[] = {{0.0, 0.3, 0.55, 0.85, 0.9},
                          {0.3, 0.4333, 0.6667, 0.8065, 0.9},
                          {0.5, 0.66, 0.8, 0.7143, 0.8571},
                          {0.7, 0.7571, 0.8571, 0.4545, 0.7273},
                          {1.0, 0.83, 0.9, 0.3, 0.5}};
    for (const Case& c : cases) {
        const auto dark = style::veils_for_lum(c.lum, false);
        const auto light = style::veils_for_lum(c.lum, true);
        EXPECT_NEAR(dark.first, c.dark_side, 1e-4) << c.lum;
        EXPECT_NEAR(dark.second, c.dark_page, 1e-4) << c.lum;
        EXPECT_NEAR(light.first, c.light_side, 1e-4) << c.lum;
        EXPECT_NEAR(light.second, c.light_page, 1e-4) << c.lum;
    }
}

TEST_F(StyleTest, SheetRecolouringUnderThemeAndSkin) {
    const QString plain = style::qss();
    EXPECT_TRUE(plain.contains(S("QWidget { background: #15161b;")));
    EXPECT_FALSE(plain.contains(S("ARROWDOWN")));
    EXPECT_FALSE(plain.contains(S("CHECKMARK")));
    // The arrow's colour is part of its file name, so looks with different colours do not share a
    // picture.
    EXPECT_TRUE(plain.contains(S("arrow_15130c.png")));
    style::set_theme(S("Neon Night"));
    const QString neon = style::qss();
    EXPECT_TRUE(neon.contains(S("QWidget { background: #16121c;")));
    // The default accent must be gone entirely; a trace of it would mean a colour in the sheet
    // that was not mapped.
    EXPECT_FALSE(neon.contains(S("#f2a33a")));
    EXPECT_TRUE(neon.contains(S("#side { background: #0e0b13; }")));
    style::set_theme(S("Sci-Fi"));
    const QString skin = style::qss();
    EXPECT_TRUE(skin.contains(S("QWidget { background: transparent;")));
    // A glass colour is written with its alpha; the sidebar's veil comes from the record.
    EXPECT_TRUE(skin.contains(S("#side { background: rgba(3, 10, 16, 76); }")));
    // 107 is the sidebar veil of 0.42 on the 255 scale: 0.42 x 255 = 107.1.
    EXPECT_TRUE(skin.contains(S("#side { background: rgba(3, 10, 16, 107); }")));
    EXPECT_TRUE(skin.contains(S("#h1 { font-family: 'Orbitron'; }")));
    // The line break ties the match to a rule that starts its line, so selectors that merely end
    // in QWidget are not counted.
    EXPECT_EQ(skin.count(S("\nQWidget { background: transparent;")), 1);
    EXPECT_EQ(skin.count(S("#15161b;")), 0);
}

TEST_F(StyleTest, PicturesAreDrawnOnceAndRedrawnWhenDamaged) {
    const QString tick = style::checkmark_path();
    // A backslash starts an escape in a style sheet, so the path has to use forward slashes.
    EXPECT_FALSE(tick.contains(QLatin1Char('\\')));
    QImage image(tick);
    ASSERT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(13, 23).rgb(), QColor(0x15, 0x13, 0x0c).rgb());
    // A damaged picture is drawn again rather than used as it is; a whole one of the right size
    // is kept as it is.
    const QByteArray good = [&] {
        QFile f(tick);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_GT(good.size(), 40);
    QByteArray flipped = good;
    // A PNG's signature and header chunk take 33 bytes, so byte 40 falls in the type of the next
    // chunk. The flip breaks that chunk's checksum while the length and the 32 x 32 in the header
    // stay right.
    flipped[40] = static_cast<char>(flipped[40] ^ 0x10);
    QByteArray small;
    {
        QBuffer buffer(&small);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        QImage(16, 16, QImage::Format_ARGB32).save(&buffer, "PNG");
    }
    QByteArray red;
    {
        // Whole and of the right size but plainly no tick: what is checked is that the file is
        // intact, not what it shows.
        QImage other(32, 32, QImage::Format_ARGB32);
        other.fill(Qt::red);
        QBuffer buffer(&red);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        other.save(&buffer, "PNG");
    }
    // A PNG ends in a 12-byte closing chunk, so losing 6 bytes cuts into that and leaves the pixel
    // data complete. Even this must count as damage, and so must one extra byte after the end.
    const struct {
        const char* what;
        QByteArray bytes;
        bool kept;
    } cases[] = {
        {"not a picture", "not a picture", false},
        {"cut short", good.left(good.size() - 6), false},
        {"a byte changed", flipped, false},
        {"another size", small, false},
        {"something after its end", good + "x", false},
        {"another whole picture", red, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The block closes the file, so the bytes are on disk before checkmark_path() looks at
            // them.
            QFile f(tick);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.bytes);
        }
        style::checkmark_path();
        QFile f(tick);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Unchanged bytes mean the file was kept, changed ones that it was drawn again. Either way
        // a 32 x 32 picture has to be there afterwards.
        EXPECT_EQ(f.readAll() == c.bytes, c.kept);
        EXPECT_EQ(QImage(tick).size(), QSize(32, 32));
    }
    const QString arrow = style::arrow_path(S("#1a1208"));
    EXPECT_TRUE(arrow.endsWith(S("/arrow_1a1208.png")));
    EXPECT_EQ(QImage(arrow).pixelColor(16, 21).rgb(), QColor(0x1a, 0x12, 0x08).rgb());
    // No temporary file may be left beside the finished picture.
    EXPECT_FALSE(QFile::exists(arrow + S(".tmp")));
}

TEST(StyleSheetUrl, QuotesPathsThatWouldBreakTheSheet) {
    struct Case {
        const char *path, *expected;
    };
    // Plain paths stay bare, even with a space. An apostrophe, brace, quote, backslash or
    // non-ASCII letter brings double quotes, inside which quotes and backslashes get a backslash:
    // /d/\/x.png becomes "/d/\\/x.png".
    const Case cases[] = {
        {"C:/Users/Ann/check.png", "url(C:/Users/Ann/check.png)"},
        {"/home/my data/check.png", "url(/home/my data/check.png)"},
        {"C:/Users/O'Brien/check.png", "url(\"C:/Users/O'Brien/check.png\")"},
        {"/d/a}b/check.png", "url(\"/d/a}b/check.png\")"},
        {"/d/\"q\"/x.png", "url(\"/d/\\\"q\\\"/x.png\")"},
        {"/d/\\/x.png", "url(\"/d/\\\\/x.png\")"},
        {"/d/caf\xc3\xa9/x.png", "url(\"/d/caf\xc3\xa9/x.png\")"},
    };
    for (const Case& c : cases) EXPECT_EQ(style::sheet_url(S(c.path)), S(c.expected)) << c.path;
}

// Qt reports a sheet it cannot read through its message handler.
QStringList g_messages;
// Qt takes a bare function pointer here, which cannot carry state, hence the global list. Messages
// of every type are kept, so an unrelated one would fail these tests as well.
void keep_message(QtMsgType, const QMessageLogContext&, const QString& text) { g_messages << text; }

TEST_F(StyleTest, EveryThemeAndSkinSheetSetsWithoutWarning) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QPushButton(S("Go")));
    auto* combo = new QComboBox;
    combo->addItems({S("a"), S("b")});
    layout->addWidget(combo);
    layout->addWidget(new QCheckBox(S("tick")));
    window.resize(300, 200);
    std::vector<QString> names;
    for (const auto& t : style::THEMES()) names.push_back(t.name);
    for (const auto& s : style::SKINS()) names.push_back(s.name);
    for (const QString& name : names) {
        style::set_theme(name);
        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(keep_message);
        qApp->setStyleSheet(style::qss());
        // The window is not shown, so grabbing it is what makes Qt apply the sheet to the controls
        // and paint them, and problems met while painting are caught too.
        window.grab();
        // The old handler is back before the check, so its report and later messages go their
        // usual way.
        qInstallMessageHandler(previous);
        EXPECT_TRUE(g_messages.isEmpty())
            << name.toStdString() << ": " << g_messages.join(S("; ")).toStdString();
    }
}

TEST_F(StyleTest, TickShowsWithAnAwkwardDataFolder) {
    // The name joins an apostrophe, a closing brace and a non-ASCII letter, which sheet_url() has
    // to quote for the sheet to be readable.
    const QString awkward = data_.path() + S("/O'Brien}caf\xc3\xa9");
    ASSERT_TRUE(QDir().mkpath(awkward));
    config::override_data_dir(awkward);
    style::set_theme(S("Neon Night"));
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keep_message);
    qApp->setStyleSheet(style::qss());
    QCheckBox box(S("x"));
    box.setChecked(true);
    box.resize(120, 30);
    const QImage shot = box.grab().toImage();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_messages.isEmpty()) << g_messages.join(S("; ")).toStdString();
    // The indicator is filled with the accent and carries the dark tick inside it.
    int dark = 0;
    int accent = 0;
    for (int y = 0; y < shot.height(); ++y) {
        // Looks at the left 30 pixels, where the indicator is, and leaves out most of the label.
        for (int x = 0; x < 30; ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - 0xff) <= 2 && std::abs(c.green() - 0x4f) <= 2) ++accent;
            if (c.red() < 0x40 && c.green() < 0x40 && c.blue() < 0x40) ++dark;
        }
    }
    EXPECT_GT(accent, 20);
    EXPECT_GT(dark, 5) << "the tick is missing";
    config::override_data_dir(data_.path());
}

TEST_F(StyleTest, PicturesThatCannotBeWrittenAreLeftOut) {
    // Folders stand where the pictures go: nothing can be written there, as on a full or
    // read-only drive, and the sheet is still made.
    ASSERT_TRUE(QDir(data_.path()).mkpath(S("check.png")));
    ASSERT_TRUE(QDir(data_.path()).mkpath(S("arrow_15130c.png")));
    // The spin boxes' arrows, in the default look's text colour.
    ASSERT_TRUE(QDir(data_.path()).mkpath(S("arrow_e9e9ee.png")));
    ASSERT_TRUE(QDir(data_.path()).mkpath(S("arrow_up_e9e9ee.png")));
    const QString sheet = style::qss();
    EXPECT_FALSE(sheet.contains(S("CHECKMARK")));
    EXPECT_FALSE(sheet.contains(S("ARROWDOWN")));
    // A picture that cannot be written takes its whole image declaration with it, not just the
    // path, while the rules around it stay, as the next two checks show.
    EXPECT_FALSE(sheet.contains(S("image: url(")));
    EXPECT_TRUE(sheet.contains(S("QCheckBox::indicator:checked")));
    EXPECT_TRUE(sheet.contains(S("QProgressBar::chunk")));
}

}  // namespace

// An open menu (the regulars' "leave out" menu, a table's right-click menu) has a frame that
// stands out at 3 : 1 from the menu and from the page around it, in every look.
TEST_F(StyleTest, MenusHaveAFrameThatStandsOutInEveryLook) {
    // A copy, so adding the skins leaves the theme table as it is.
    std::vector<style::Theme> looks = style::THEMES();
    looks.insert(looks.end(), style::SKINS().begin(), style::SKINS().end());
    for (const style::Theme& look : looks) {
        SCOPED_TRACE(look.name.toStdString());
        style::set_theme(look.name);
        qApp->setStyleSheet(style::qss());
        QMenu menu;
        menu.addAction(QStringLiteral("Leave Dessa Morrow out of Show Stats"));
        // popup() returns at once, where exec() would wait for a choice that nobody makes.
        menu.popup(QPoint(200, 200));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        const QImage picture = menu.grab().toImage();
        menu.hide();
        // look is a reference into looks, so the pointer difference is its index, which numbers
        // the file.
        if (qEnvironmentVariableIsSet("VELMORA_RENDER_DIR"))
            picture.save(qEnvironmentVariable("VELMORA_RENDER_DIR") + QStringLiteral("/menu_") +
                         QString::number(&look - looks.data()) + QStringLiteral(".png"));
        const QRgb page = QColor(style::col(QStringLiteral("#15161b"))).rgb();
        // The middle of the top row lies on the frame, clear of corners that a look may round off.
        const QRgb edge = picture.pixel(picture.width() / 2, 0);
        const QRgb inside = picture.pixel(picture.width() / 2, picture.height() / 2 + 1);
        const auto contrast = [](QRgb a, QRgb b) {
            return testsupport::ratio(testsupport::luminance(a), testsupport::luminance(b));
        };
        EXPECT_GE(contrast(edge, page), 3.0) << QColor(edge).name().toStdString();
        EXPECT_GE(contrast(edge, inside), 3.0) << QColor(edge).name().toStdString();
    }
}
