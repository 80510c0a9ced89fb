#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// The program's look: the sixteen colour themes and ten skins, the colour map that turns the
// default design's colours into the selected theme's, the one application style sheet, the
// skin textures and veils. Everything here runs on the UI thread; the selection is process-wide.
namespace style {

// A colour theme or, with its decoration fields set, a skin. Colours are "#rrggbb".
struct Theme {
    QString name;
    QString bg, side, text, accent, accent2;
    QString note;
    bool light = false;
    double surface = 0.0;
    // Skin decoration (empty when absent).
    QString scene, frames, tex, head_font, nav_font, shape;
    std::optional<std::pair<double, double>> veil;  // sidebar, page
    QString btn_text, primary_text, input_text;
    QString qss;
};

inline const QString DEFAULT_THEME = QStringLiteral("Velmora Orange");

// Both tables in the order the Themes page shows them.
const std::vector<Theme>& THEMES();
const std::vector<Theme>& SKINS();
const Theme* find_theme(const QString& name);  // nullptr when no colour theme has the name
const Theme* find_skin(const QString& name);   // nullptr when no skin has the name

// Name of the selected theme or skin, and the selected skin (nullptr under a colour theme).
const QString& CURRENT();
const Theme* SKIN();

// ---- Colour arithmetic: halves round to even, channels are limited to 0..255 ----
struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
// Reads "#rrggbb" (any number of leading '#', either case). Throws std::invalid_argument for
// fewer than six hex digits.
Rgb rgb(const QString& h);
QString hex(double r, double g, double b);
QString mix(const QString& a, const QString& b, double t);
double lum(const QString& h);
QString rgba(const QString& h, double a);
QString bevel(const QString& top, const QString& mid, const QString& low, const QString& bottom);
// The contrast ratio of two colours as the accessibility guidelines define it: 1 for equal
// colours, 21 for black on white.
double contrast(const QString& a, const QString& b);
// fg when it stands out from every colour of `under` by at least `least`, else the passing
// colour nearest to it, made by blending fg towards white or black.
QString readable(const QString& fg, const std::vector<QString>& under, double least);
// The colour of links in the selected look: its accent, readable on its pages, panels and cards.
QString link_colour();

// ---- Colours a page asks for by what they say ----
// How a row's outcome ended: done, skipped, fine as it was; and names set aside (greyed).
enum class Tone { Good, Warn, Info, Muted };
// The look's colour for a tone, reading at 4.5 : 1 on its tables and lists, its panels and the
// page (which shows through a skin's see-through table).
QColor tone(Tone t);
// Black or white, whichever reads better on `ground` ("#rrggbb").
QString text_on(const QString& ground);
// The line round controls (buttons, text boxes, spin boxes, tick boxes): 3 : 1 against the page
// and the panels they stand on.
QString frame_colour();
// The keyboard focus mark: 3 : 1 against the page, the sidebar, the panels and the controls'
// faces. The mark itself is drawn by `focus::install`.
QString focus_colour();

// ---- The selection ----
using ColourMap = std::unordered_map<QString, QString>;
// Selects a theme or skin by exact name and returns the name in force (the default for an
// unknown one). Neither restyles nor repaints: the caller sets `qss()` and repaints.
QString set_theme(const QString& name);
const Theme& look(const QString& name);
// The colour map of a record: design colour (lower case) to the record's colour.
ColourMap build(const Theme& th);
// The themed form of a design colour, or h unchanged. Called in every paint: one lookup, no
// allocation.
QString col(const QString& h);
// `col(h)` as a colour, see-through (alpha a) while a skin is selected, opaque otherwise.
QColor glass(const QString& h, double a = 0.74);
QString shape();

// ---- Style sheet ----
// The complete application sheet for the selection. Never throws: a picture or skin rule that
// cannot be made is left out and logged once.
QString qss();
// The skin rules appended while a skin is selected (generic rules, then the skin's own).
QString skin_qss();
QString themed_qss();
// The closing rules of every sheet: text colours where a look's own would not stand out from
// what it is drawn on (tooltips, buttons in every state, the test-play button), and the
// disabled look of buttons, which must differ from the enabled one.
QString readable_qss();
// Tick and drop-down arrow pictures in the data folder, drawn when missing or damaged; the
// path with forward slashes. Throw when the picture cannot be written.
QString checkmark_path();
QString arrow_path(const QString& color, bool up = false);
// A picture path as a style-sheet url: quoted and escaped whenever it holds anything outside
// letters, digits, space and `_ . / : -` (an unquoted `'`, `}` or accent drops later rules).
QString sheet_url(const QString& path);

// ---- Textures and veils ----
// The user-interface assets (textures, fonts): compiled into the program as resources, so a
// copy of the program anywhere finds them. Tests point them at a folder of their own.
QString assets_dir();
void override_assets_dir(const QString& folder);
QString texture_path(const QString& tex);
std::optional<QPixmap> texture(const QString& tex = QString());
double texture_lum();
std::pair<double, double> veils();
std::pair<double, double> veils_for_lum(double lum, bool light);

// Applies the sheet to the whole application unless it equals the one in force. Returns true
// when it set it. The first call also has every drop-down list of the application mark its
// current choice (bold on a tint of the accent) while its list is open.
bool apply_sheet(const QString& sheet);
// Selects the saved theme (the default one for an unknown name, or when its sheet cannot be
// made) and returns its name and its style sheet, which it does not apply.
std::pair<QString, QString> select_saved_theme(const QString& saved);
// Selects the saved theme as `select_saved_theme` does and applies its style sheet to the whole
// application. Returns the name in force.
QString apply_saved_theme(const QString& saved);

// ---- Window backdrop ----
// Paints a selected skin's backdrop (painted scene or tiled texture), a sheen and the tinted
// sidebar strip of side_width over the widget. Returns false, drawing nothing, under a colour
// theme or when the skin's picture is missing.
bool paint_skin(QWidget& widget, QPainter& painter, int side_width = 0);

// The main window's root widget: paints the skin's backdrop behind everything while a skin is
// selected, the default way otherwise. `side` (may be null) is the sidebar at its left edge.
class Backdrop : public QWidget {
public:
    explicit Backdrop(QWidget* side = nullptr, QWidget* parent = nullptr);
    void set_side(QWidget* side) { side_ = side; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QWidget* side_;
};

}  // namespace style
