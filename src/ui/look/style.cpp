#include "ui/look/style.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QPointer>
#include <QPolygonF>
#include <QRegularExpression>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <vector>

#include <zlib.h>

#include "core/base/config.h"
#include "core/base/paths.h"
#include "ui/look/focus.h"
#include "ui/look/skins.h"

namespace style {

namespace {

#include "ui/look/style_sheet.inc"

Theme theme(const char* name, const char* bg, const char* side, const char* text,
            const char* accent, const char* accent2, const char* note) {
    Theme t;
    t.name = QString::fromUtf8(name);
    t.bg = QLatin1String(bg);
    t.side = QLatin1String(side);
    t.text = QLatin1String(text);
    t.accent = QLatin1String(accent);
    t.accent2 = QLatin1String(accent2);
    t.note = QString::fromUtf8(note);
    return t;
}

std::vector<Theme> make_themes() {
    std::vector<Theme> t;
    t.push_back(theme("Velmora Orange", "#15161b", "#0f1014", "#e9e9ee", "#f2a33a", "#ff7a2f",
                      "The classic Velmora look"));
    t.push_back(theme("Neon Night", "#16121c", "#0e0b13", "#f0eaf5", "#ff4fa3", "#a259ff",
                      "Hot pink and violet, karaoke-bar neon"));
    t.push_back(theme("Electric Blue", "#11151d", "#0a0e14", "#e8eef7", "#3fa9ff", "#6c5cff",
                      "Cool blue, easy on the eyes"));
    t.push_back(
        theme("Emerald", "#121815", "#0b100d", "#e8f2ec", "#2fd47a", "#b4e64a", "Fresh green"));
    t.push_back(theme("Royal Purple", "#15121c", "#0d0b13", "#eee9f7", "#a970ff", "#ff5ec4",
                      "Deep purple with a pink spark"));
    t.push_back(theme("Crimson Stage", "#1a1214", "#110b0c", "#f5e9eb", "#ff4d5e", "#ff9a3d",
                      "Stage-light red"));
    t.push_back(theme("Black & Gold", "#0f0f10", "#080808", "#f2efe6", "#e6c35c", "#fff1b8",
                      "VIP lounge: black with gold"));
    t.push_back(theme("Arctic", "#111820", "#0a1016", "#e6f3f7", "#5fe3e0", "#8fb3ff",
                      "Icy teal on midnight blue"));
    t.push_back(theme("Jet Black", "#000000", "#000000", "#f2f2f2", "#f2a33a", "#ff7a2f",
                      "Pure black, Velmora orange"));
    t.back().surface = 0.07;
    t.push_back(theme("Charcoal Gray", "#26272b", "#1c1d20", "#ececee", "#f2a33a", "#ff7a2f",
                      "Soft charcoal, lighter than the rest"));
    t.push_back(theme("Graphite & Silver", "#18191b", "#101112", "#ededef", "#c9ced6", "#8f97a3",
                      "All grays, brushed-metal silver"));
    t.push_back(theme("Sunset Strip", "#1a1318", "#110c10", "#f7ece8", "#ff7e5f", "#ffb36b",
                      "Coral and peach, golden-hour glow"));
    t.push_back(theme("Rose Gold", "#191415", "#100c0d", "#f6ecea", "#e8a598", "#d4a373",
                      "Soft rose gold on warm black"));
    t.push_back(theme("Retro Arcade", "#0f1410", "#090c0a", "#eef7e8", "#b6ff3b", "#ff3bd4",
                      "80s arcade: lime and magenta"));
    t.push_back(theme("Ocean Deep", "#0b1729", "#07101d", "#e4eef7", "#3ee6b5", "#2fa4ff",
                      "Seafoam green on deep navy"));
    t.push_back(theme("Silver", "#e4e6ea", "#cfd2d8", "#1d1f24", "#4b5563", "#7a8494",
                      "Light silver for bright rooms"));
    t.back().light = true;
    return t;
}

std::vector<Theme> make_skins() {
    std::vector<Theme> s;
    const auto painted = [&](const char* name, const char* bg, const char* side, const char* text,
                             const char* accent, const char* accent2, const char* note,
                             const char* key, const char* frames, const char* head, const char* nav,
                             const char* shp, double veil_side, double veil_page) -> Theme& {
        s.push_back(theme(name, bg, side, text, accent, accent2, note));
        Theme& t = s.back();
        t.scene = QLatin1String(key);
        t.frames = QLatin1String(frames);
        t.head_font = QLatin1String(head);
        t.nav_font = QLatin1String(nav);
        t.shape = QLatin1String(shp);
        t.veil = std::make_pair(veil_side, veil_page);
        return t;
    };
    painted("Sci-Fi", "#06121c", "#030a10", "#dff9ff", "#38e8ff", "#7c8cff",
            "Starship console, cyan HUD", "scifi", "scifi", "Orbitron", "Rajdhani", "chamfer", 0.42,
            0.45)
        .primary_text = QStringLiteral("#03141c");
    Theme& cyber = painted("Cyberpunk", "#0a0710", "#050308", "#f4f1ff", "#fcee0a", "#ff2a8a",
                           "Neon city, hazard yellow", "cyber", "cyber", "Rajdhani", "Rajdhani",
                           "notch", 0.5, 0.5);
    cyber.primary_text = QStringLiteral("#000000");
    cyber.qss = QStringLiteral("#h1 { font-size: 30px; font-weight: 700; color: #fcee0a; }");
    Theme& steam = painted("Steampunk", "#1a110a", "#0f0905", "#f3e6c8", "#d9a441", "#c8693c",
                           "Brass, copper, rivets and gears", "steam", "steam", "Cinzel", "",
                           "plate", 0.55, 0.6);
    steam.btn_text = QStringLiteral("#2a1a06");
    steam.primary_text = QStringLiteral("#fff3dc");
    steam.input_text = QStringLiteral("#2a1a06");
    steam.qss = QStringLiteral("#h1 { color: #f0d68a; }");
    Theme& synth = painted("Synthetic", "#eef2f7", "#e2e8f0", "#1b2330", "#2f8cff", "#7cc6ff",
                           "White robot shell, blue light", "synthetic", "", "Exo 2", "Exo 2",
                           "pill", 0.25, 0.3);
    synth.light = true;
    synth.qss = QString::fromUtf8(kSynthSheet);
    Theme& wave =
        painted("Retro Wave", "#12062a", "#0a0318", "#fdeaff", "#ff3cac", "#2bd2ff",
                "80s sunset and neon grid", "wave", "wave", "Audiowide", "", "round", 0.4, 0.5);
    wave.primary_text = QStringLiteral("#2a0018");
    wave.qss = QStringLiteral("#h1 { color: #ffb3e0; }");
    const auto textured = [&](const char* name, const char* bg, const char* side, const char* text,
                              const char* accent, const char* accent2, const char* note,
                              const char* tex, bool light) {
        s.push_back(theme(name, bg, side, text, accent, accent2, note));
        s.back().tex = QLatin1String(tex);
        s.back().light = light;
    };
    textured("Jade", "#0c1712", "#07100c", "#e6f4ec", "#4fd18f", "#c8f0a0", "Polished green jade",
             "jade", false);
    textured("Ruby", "#180a0d", "#0f0507", "#f8e8eb", "#ff4d6a", "#ffb0bd", "Cut ruby facets",
             "ruby", false);
    textured("Amethyst", "#120c1c", "#0a0612", "#f0e8fb", "#b77bff", "#ffb0f0",
             "Purple crystal cluster", "amethyst", false);
    textured("Pastel Dream", "#f1ecf6", "#e4dcef", "#2a2433", "#8a5cc4", "#d0608f",
             "Soft pastel clouds", "pastel", true);
    textured("Beach", "#efe3cc", "#e2d2b2", "#2b2318", "#128a9a", "#ff7a4c",
             "Sand, turquoise and coral", "beach", true);
    return s;
}

// The see-through strength of background design colours while a skin is selected.
const std::map<QString, double>& glass_table() {
    static const std::map<QString, double> table{
        {QStringLiteral("#0f1015"), 0.3},  {QStringLiteral("#0f1014"), 0.8},
        {QStringLiteral("#101116"), 0.8},  {QStringLiteral("#17181d"), 0.74},
        {QStringLiteral("#1b1c22"), 0.78}, {QStringLiteral("#1e2027"), 0.82},
        {QStringLiteral("#23252e"), 0.7},  {QStringLiteral("#1d1810"), 0.8},
        {QStringLiteral("#2a2010"), 0.82}, {QStringLiteral("#13200f"), 0.84},
        {QStringLiteral("#17261d"), 0.84}, {QStringLiteral("#2a2316"), 0.84}};
    return table;
}

// ---- Selection state (UI thread only) ----
QString g_current = DEFAULT_THEME;
const Theme* g_skin = nullptr;
// The colour map keyed by the colour's 24-bit value, so `col` can look up without building a
// lower-cased copy of its argument.
std::unordered_map<std::uint32_t, QString> g_map;
std::map<QString, std::optional<QPixmap>> g_tex;
std::map<QString, std::pair<double, double>> g_veils;

int hex_digit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// The 24-bit value of an exact "#rrggbb", or -1 for anything else.
std::int64_t colour_key(const QString& h) {
    if (h.size() != 7 || h[0] != QLatin1Char('#')) return -1;
    std::int64_t v = 0;
    for (int i = 1; i < 7; ++i) {
        const int d = hex_digit(h[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

int round_channel(double v) {
    const double r = std::nearbyint(v);
    return static_cast<int>(std::clamp(r, 0.0, 255.0));
}

void log_once(bool& said, const std::string& what) {
    if (said) return;
    said = true;
    std::cerr << what << std::endl;
}

// True when the file at path is a whole PNG picture of the size asked: the PNG signature, a
// header chunk of that size first, and every chunk up to the closing one whole with its check
// sum. Its pixels are not decoded: Qt's image reader first looks through every image plugin
// there is, a cost the start would pay before its first paint.
bool png_is_good(const QString& path, const QSize& size) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    constexpr qint64 kMaxBytes = 1 << 20;  // ours are a few hundred bytes
    const QByteArray png = file.read(kMaxBytes + 1);
    if (png.size() > kMaxBytes || !png.startsWith("\x89PNG\r\n\x1a\n")) return false;
    const auto* bytes = reinterpret_cast<const uchar*>(png.constData());
    qsizetype at = 8;
    while (png.size() - at >= 12) {
        const quint32 length = qFromBigEndian<quint32>(bytes + at);
        if (length > static_cast<quint64>(png.size() - at - 12)) return false;
        const uchar* type = bytes + at + 4;  // the check sum covers the type and the data
        if (qFromBigEndian<quint32>(type + 4 + length) !=
            static_cast<quint32>(crc32(0, type, static_cast<uInt>(length) + 4)))
            return false;
        const QByteArray name(reinterpret_cast<const char*>(type), 4);
        if (at == 8 && (name != "IHDR" || length < 8 ||
                        qFromBigEndian<quint32>(type + 4) != static_cast<quint32>(size.width()) ||
                        qFromBigEndian<quint32>(type + 8) != static_cast<quint32>(size.height())))
            return false;
        at += 12 + static_cast<qsizetype>(length);
        if (name == "IEND") return at == png.size();
    }
    return false;
}

// Draws one 32 x 32 stroke picture at path unless a good one is there already (a damaged one
// is drawn again). Throws when the picture cannot be saved.
void draw_stroke_picture(const QString& path, const QColor& colour, const QPolygonF& points) {
    if (png_is_good(path, QSize(32, 32))) return;
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colour, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(points);
    }
    skins::save_picture(image, path);
}

QString forward(QString path) { return path.replace(QLatin1Char('\\'), QLatin1Char('/')); }

// Replaces every "url(NAME)" with the picture's url, or drops the whole declaration when the
// picture cannot be had.
void put_picture(QString& sheet, const QString& placeholder, const std::function<QString()>& make,
                 bool& said) {
    const QString token = QStringLiteral("url(") + placeholder + QStringLiteral(")");
    if (!sheet.contains(token)) return;
    try {
        const QString url = sheet_url(make());
        sheet.replace(token, url);
    } catch (const std::exception& e) {
        log_once(said, std::string("The style sheet is shown without a picture: ") + e.what());
        sheet.remove(QStringLiteral("image: ") + token + QStringLiteral(";"));
        sheet.replace(token, QStringLiteral("none"));
    }
}

}  // namespace

const std::vector<Theme>& THEMES() {
    static const std::vector<Theme> themes = make_themes();
    return themes;
}

const std::vector<Theme>& SKINS() {
    static const std::vector<Theme> skins = make_skins();
    return skins;
}

const Theme* find_theme(const QString& name) {
    for (const Theme& t : THEMES())
        if (t.name == name) return &t;
    return nullptr;
}

const Theme* find_skin(const QString& name) {
    for (const Theme& t : SKINS())
        if (t.name == name) return &t;
    return nullptr;
}

const QString& CURRENT() { return g_current; }
const Theme* SKIN() { return g_skin; }

// ---- Colour arithmetic ----

Rgb rgb(const QString& h) {
    int start = 0;
    while (start < h.size() && h[start] == QLatin1Char('#')) ++start;
    if (h.size() - start < 6) throw std::invalid_argument("not a colour: " + h.toStdString());
    int v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = hex_digit(h[start + i]);
        if (v[i] < 0) throw std::invalid_argument("not a colour: " + h.toStdString());
    }
    return {v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]};
}

QString hex(double r, double g, double b) {
    static const char digits[] = "0123456789abcdef";
    QString out(7, QLatin1Char('#'));
    const int c[3] = {round_channel(r), round_channel(g), round_channel(b)};
    for (int i = 0; i < 3; ++i) {
        out[1 + 2 * i] = QLatin1Char(digits[c[i] >> 4]);
        out[2 + 2 * i] = QLatin1Char(digits[c[i] & 15]);
    }
    return out;
}

QString mix(const QString& a, const QString& b, double t) {
    const Rgb x = rgb(a);
    const Rgb y = rgb(b);
    return hex(x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t);
}

double lum(const QString& h) {
    const Rgb c = rgb(h);
    return (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255.0;
}

QString rgba(const QString& h, double a) {
    const Rgb c = rgb(h);
    const int alpha = static_cast<int>(std::nearbyint(a * 255.0));
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.r).arg(c.g).arg(c.b).arg(alpha);
}

QString bevel(const QString& top, const QString& mid, const QString& low, const QString& bottom) {
    return QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 ") + top +
           QStringLiteral(", stop:0.48 ") + mid + QStringLiteral(", stop:0.52 ") + low +
           QStringLiteral(", stop:1 ") + bottom + QStringLiteral(")");
}

double contrast(const QString& a, const QString& b) {
    const auto linear = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const auto luminance = [&linear](const QString& h) {
        const Rgb c = rgb(h);
        return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
    };
    const double x = luminance(a);
    const double y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

QString readable(const QString& fg, const std::vector<QString>& under, double least) {
    const auto passes = [&under, least](const QString& c) {
        return std::all_of(under.begin(), under.end(),
                           [&c, least](const QString& u) { return contrast(c, u) >= least; });
    };
    if (passes(fg)) return fg;
    // Twenty steps each way; the first passing step in either direction is the nearest one.
    for (int step = 1; step <= 20; ++step) {
        for (const char* end : {"#ffffff", "#000000"}) {
            const QString c = mix(fg, QLatin1String(end), step / 20.0);
            if (passes(c)) return c;
        }
    }
    // Nothing passes against every background: the extreme that does best against the worst.
    const auto worst = [&under](const QString& c) {
        double w = 21.0;
        for (const QString& u : under) w = std::min(w, contrast(c, u));
        return w;
    };
    const QString white = QStringLiteral("#ffffff");
    const QString black = QStringLiteral("#000000");
    return worst(white) >= worst(black) ? white : black;
}

// ---- Selection ----

const Theme& look(const QString& name) {
    if (const Theme* s = find_skin(name)) return *s;
    if (const Theme* t = find_theme(name)) return *t;
    return *find_theme(DEFAULT_THEME);
}

ColourMap build(const Theme& th) {
    const QString& bg = th.bg;
    const QString& side = th.side;
    const QString& text = th.text;
    const QString& acc = th.accent;
    const QString& acc2 = th.accent2;
    const double k = th.surface;
    const QString white = QStringLiteral("#ffffff");
    const QString black = QStringLiteral("#000000");
    const auto up = [&](double t) {
        if (th.light) return mix(bg, black, 0.9 * t);
        return mix(bg, white, t + k * std::min(1.0, 10 * t));
    };
    // Text on the accent: white or a near-black of the accent, whichever stands out more.
    const QString dark_on_acc = mix(acc, black, 0.92);
    const QString on_acc = contrast(dark_on_acc, acc) > contrast(white, acc) ? dark_on_acc : white;
    ColourMap m;
    const auto put = [&m](const char* design, const QString& value) {
        m[QLatin1String(design)] = value;
    };
    put("#15161b", bg);
    put("#0f1014", side);
    put("#0f1015", side);
    put("#101116", mix(side, bg, 0.25));
    put("#17181d", up(0.02));
    put("#1b1c22", up(0.03));
    put("#1e2027", up(0.05));
    put("#23252e", up(0.08));
    put("#2a2c33", up(0.11));
    put("#2a2c35", up(0.11));
    put("#333643", up(0.15));
    put("#3a3d48", up(0.19));
    put("#e9e9ee", text);
    put("#e8e8ee", text);
    put("#b9bac4", mix(text, bg, 0.25));
    put("#9a9ba6", mix(text, bg, 0.38));
    put("#7d7e88", mix(text, bg, 0.5));
    put("#7a7d8a", mix(text, bg, 0.48));
    put("#f2a33a", acc);
    put("#ffc066", mix(acc, white, 0.25));
    put("#c9822a", mix(acc, black, 0.18));
    put("#a85a10", mix(acc, black, 0.35));
    put("#7a3f0a", mix(acc, black, 0.55));
    put("#5a3208", mix(acc, black, 0.68));
    put("#6b4a14", mix(acc, bg, 0.6));
    put("#6b5a3f", mix(acc, bg, 0.65));
    put("#ffd08a", mix(acc, white, 0.45));
    put("#ffe2a8", mix(acc, white, 0.65));
    put("#ffd36b", mix(acc2, white, 0.35));
    put("#ff7a2f", acc2);
    put("#f6e7d3", mix(acc, white, 0.85));
    put("#1d1810", mix(bg, acc, 0.07));
    put("#2a2010", mix(bg, acc, 0.12));
    put("#3a2a12", mix(bg, acc, 0.2));
    put("#3a1a12", mix(bg, acc2, 0.2));
    put("#15130c", on_acc);
    put("#1a1208", on_acc);
    put("#2a2620", mix(on_acc, bg, 0.5));
    if (th.light) {
        put("#ffd08a", mix(acc, black, 0.3));
        put("#f6e7d3", text);
        put("#ffffff", text);
        put("#b9bac4", mix(text, bg, 0.3));
        put("#17261d", QStringLiteral("#d9efe0"));
        put("#13200f", QStringLiteral("#d9efe0"));
        put("#2a2316", QStringLiteral("#f5ead2"));
        put("#9be37a", QStringLiteral("#1f7a3a"));
        put("#2f6b14", QStringLiteral("#5fae7a"));
        put("#3fb56b", QStringLiteral("#2f9a55"));
        put("#0f1014", mix(bg, white, 0.55));
        put("#101116", mix(bg, white, 0.55));
    }
    // Secondary text stays readable on the page, the sidebar and the panels it is drawn on.
    const std::vector<QString> page{bg, side, m.at(QStringLiteral("#1e2027"))};
    for (const char* muted : {"#9a9ba6", "#b9bac4"}) {
        QString& c = m[QLatin1String(muted)];
        c = readable(c, page, 4.5);
    }
    return m;
}

QString set_theme(const QString& requested) {
    QString name = requested;
    if (!find_theme(name) && !find_skin(name)) name = DEFAULT_THEME;
    g_current = name;
    g_skin = find_skin(name);
    g_map.clear();
    if (name != DEFAULT_THEME) {
        for (const auto& [design, value] : build(look(name)))
            g_map.emplace(static_cast<std::uint32_t>(colour_key(design)), value);
    }
    g_tex.clear();
    if (g_skin) skins::load_fonts();
    return name;
}

QString col(const QString& h) {
    if (g_map.empty()) return h;
    const std::int64_t key = colour_key(h);
    if (key < 0) return h;
    const auto it = g_map.find(static_cast<std::uint32_t>(key));
    return it == g_map.end() ? h : it->second;
}

QColor glass(const QString& h, double a) {
    QColor c = QColor::fromString(col(h));
    if (g_skin) c.setAlphaF(static_cast<float>(a));
    return c;
}

QString shape() {
    if (!g_skin || g_skin->shape.isEmpty()) return QStringLiteral("round");
    return g_skin->shape;
}

// ---- Style sheet ----

QString sheet_url(const QString& path) {
    bool plain = true;
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == ' ' || u == '_' || u == '.' || u == '/' ||
                        u == ':' || u == '-';
        if (!ok) {
            plain = false;
            break;
        }
    }
    if (plain) return QStringLiteral("url(") + path + QStringLiteral(")");
    QString escaped = path;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QStringLiteral("url(\"") + escaped + QStringLiteral("\")");
}

QString checkmark_path() {
    const QString path =
        QDir::toNativeSeparators(config::DATA_DIR() + QStringLiteral("/check.png"));
    draw_stroke_picture(path, QColor(0x15, 0x13, 0x0c), QPolygonF{{7, 17}, {13, 23}, {25, 9}});
    return forward(path);
}

QString arrow_path(const QString& color, bool up) {
    QString digits = color;
    while (digits.startsWith(QLatin1Char('#'))) digits.remove(0, 1);
    const QString path = QDir::toNativeSeparators(
        config::DATA_DIR() + (up ? QStringLiteral("/arrow_up_") : QStringLiteral("/arrow_")) +
        digits + QStringLiteral(".png"));
    const Rgb c = rgb(color);
    draw_stroke_picture(
        path, QColor(c.r, c.g, c.b),
        up ? QPolygonF{{7, 21}, {16, 12}, {25, 21}} : QPolygonF{{7, 12}, {16, 21}, {25, 12}});
    return forward(path);
}

QString skin_qss() {
    const QString white = QStringLiteral("#ffffff");
    const QString black = QStringLiteral("#000000");
    const QString bg = col(QStringLiteral("#15161b"));
    const QString side = col(QStringLiteral("#0f1014"));
    const QString acc = col(QStringLiteral("#f2a33a"));
    const QString face = col(QStringLiteral("#2a2c35"));
    const QString solid_list = col(QStringLiteral("#101116"));
    const auto [side_a, page_a] = veils();
    const bool light = g_skin && g_skin->light;
    const QString b_top = light ? mix(bg, white, 0.85) : mix(face, white, 0.22);
    const QString b_mid = light ? mix(bg, white, 0.55) : mix(face, white, 0.08);
    const QString b_low = light ? mix(bg, black, 0.04) : face;
    const QString b_bot = light ? mix(bg, black, 0.14) : mix(face, black, 0.35);
    const QString hi = light ? white : mix(face, white, 0.35);
    const QString lo = light ? mix(bg, black, 0.35) : mix(face, black, 0.55);
    const QString edge = light ? mix(bg, black, 0.25) : mix(face, black, 0.25);
    const QString a_top = mix(acc, white, 0.5);
    const QString a_mid = mix(acc, white, 0.15);
    const QString a_low = mix(acc, black, 0.08);
    const QString a_bot = mix(acc, black, 0.38);
    QString s;
    const auto rule = [&s](const QString& selector, const QString& body) {
        s += QLatin1Char('\n') + selector + QStringLiteral(" { ") + body + QStringLiteral(" }");
    };
    rule(QStringLiteral("#side"), QStringLiteral("background: ") + rgba(side, side_a) + ';');
    rule(QStringLiteral("#side QWidget"), QStringLiteral("background: transparent;"));
    rule(QStringLiteral("QMainWindow, QDialog, QMenu, QToolTip, QWidget#miniplayer"),
         QStringLiteral("background: ") + bg + ';');
    rule(QStringLiteral("QComboBox QAbstractItemView"),
         QStringLiteral("background: ") + solid_list + ';');
    rule(QStringLiteral("QComboBox QFrame"), QStringLiteral("background: ") + solid_list + ';');
    rule(QStringLiteral("#content"), QStringLiteral("background: ") + rgba(bg, page_a) + ';');
    rule(QStringLiteral("#loadbar"),
         QStringLiteral("background: ") + rgba(col(QStringLiteral("#1d1810")), 0.75) + ';');
    rule(QStringLiteral("QPushButton"), QStringLiteral("background: ") +
                                            bevel(b_top, b_mid, b_low, b_bot) +
                                            QStringLiteral("; border: 1px solid ") + edge +
                                            QStringLiteral(";\n    border-top-color: ") + hi +
                                            QStringLiteral("; border-bottom-color: ") + lo + ';');
    rule(
        QStringLiteral("QPushButton:hover"),
        QStringLiteral("background: ") +
            bevel(mix(b_top, white, 0.12), mix(b_mid, white, 0.12), mix(b_low, white, 0.1), b_bot) +
            ';');
    rule(QStringLiteral("QPushButton:pressed"),
         QStringLiteral("background: ") + bevel(b_bot, b_low, b_low, b_mid) +
             QStringLiteral("; border-top-color: ") + lo +
             QStringLiteral("; border-bottom-color: ") + hi + ';');
    rule(QStringLiteral("QPushButton:disabled"), QStringLiteral("background: ") + rgba(face, 0.6) +
                                                     QStringLiteral("; border-color: ") + edge +
                                                     ';');
    rule(QStringLiteral("QPushButton#primary, QPushButton#transportmain, QPushButton#seg:checked"),
         QStringLiteral("background: ") + bevel(a_top, a_mid, a_low, a_bot) +
             QStringLiteral(";\n    border: 1px solid ") + mix(acc, black, 0.45) +
             QStringLiteral("; border-top-color: ") + mix(acc, white, 0.7) + ';');
    rule(QStringLiteral("QPushButton#primary:hover, QPushButton#transportmain:hover"),
         QStringLiteral("background: ") +
             bevel(mix(a_top, white, 0.2), mix(a_mid, white, 0.15), acc, a_low) + ';');
    const QString disabled_primary = col(QStringLiteral("#6b5a3f"));
    rule(QStringLiteral("QPushButton#primary:disabled"),
         QStringLiteral("background: ") + disabled_primary + QStringLiteral("; border-color: ") +
             disabled_primary + ';');
    rule(QStringLiteral("#side QPushButton, #side QPushButton:hover, #side QPushButton:pressed"),
         QStringLiteral("background: transparent; border: 0;"));
    rule(QStringLiteral("QProgressBar::chunk"),
         QStringLiteral("background: ") + bevel(a_top, a_mid, a_low, a_bot) + ';');
    rule(QStringLiteral("QHeaderView::section"),
         QStringLiteral("background: ") +
             bevel(rgba(mix(face, white, 0.12), 0.95), rgba(face, 0.95), rgba(face, 0.95),
                   rgba(mix(face, black, 0.3), 0.95)) +
             ';');
    rule(QStringLiteral("QScrollBar:vertical"),
         QStringLiteral("background: ") + rgba(side, 0.5) +
             QStringLiteral("; width: 12px; margin: 0; border: 0;"));
    rule(QStringLiteral("QScrollBar:horizontal"),
         QStringLiteral("background: ") + rgba(side, 0.5) +
             QStringLiteral("; height: 12px; margin: 0; border: 0;"));
    rule(QStringLiteral("QScrollBar::handle:vertical"),
         QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 ") + b_top +
             QStringLiteral(", stop:1 ") + b_bot +
             QStringLiteral("); border-radius: 5px; min-height: 30px; margin: 2px;"));
    rule(QStringLiteral("QScrollBar::handle:horizontal"),
         QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 ") + b_top +
             QStringLiteral(", stop:1 ") + b_bot +
             QStringLiteral("); border-radius: 5px; min-width: 30px; margin: 2px;"));
    rule(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line"),
         QStringLiteral("width: 0; height: 0; border: 0; background: transparent;"));
    rule(QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page"),
         QStringLiteral("background: transparent;"));
    s += QLatin1Char('\n');
    return s + themed_qss();
}

QString themed_qss() {
    if (!g_skin) return QString();
    if (g_skin->frames.isEmpty() && g_skin->head_font.isEmpty() && g_skin->qss.isEmpty())
        return QString();
    Theme copy = *g_skin;
    copy.text = col(QStringLiteral("#e9e9ee"));
    return skins::qss(g_skin->frames, copy);
}

namespace {

// The colour text is drawn on over a skin's frame picture: the middle of the picture laid over
// `under`. Throws when the picture cannot be had.
QString frame_face(const QString& key, const QString& name, const QString& under) {
    const QImage picture =
        QImage(skins::frame(key, name)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) return under;
    const Rgb u = rgb(under);
    double r = 0, g = 0, b = 0;
    int n = 0;
    const int from = picture.height() / 4;
    for (int y = from; y < picture.height() - from; ++y) {
        for (int x = from; x < picture.width() - from; ++x) {
            const QRgb p = picture.pixel(x, y);
            const double rest = 1.0 - qAlpha(p) / 255.0;
            r += qRed(p) + u.r * rest;
            g += qGreen(p) + u.g * rest;
            b += qBlue(p) + u.b * rest;
            ++n;
        }
    }
    return n == 0 ? under : hex(r / n, g / n, b / n);
}

// The colours text spans on a vertical bevel (top, middle, low, bottom stops).
std::vector<QString> across(const std::array<QString, 4>& stops) {
    return {mix(stops[1], stops[0], 0.4), stops[1], stops[2], mix(stops[2], stops[3], 0.4)};
}

bool stands_out(const QString& c, const std::vector<QString>& under, double least) {
    return std::all_of(under.begin(), under.end(),
                       [&c, least](const QString& u) { return contrast(c, u) >= least; });
}

}  // namespace

namespace {

// What controls and texts stand on: the page, the panels and the cards.
std::vector<QString> grounds() {
    return {col(QStringLiteral("#15161b")), col(QStringLiteral("#17181d")),
            col(QStringLiteral("#1e2027")), col(QStringLiteral("#23252e")), look(CURRENT()).bg};
}

// The faces below are estimates of gradients and pictures: aim a little above the line.
constexpr double kText = 4.5 * 1.1;
constexpr double kDim = 3.0 * 1.1;

// Style rules written one a line, each after the ones before.
struct Rules {
    QString sheet = QStringLiteral("\n");
    void add(const QString& selector, const QString& body) {
        sheet += selector + QStringLiteral(" { ") + body + QStringLiteral(" }\n");
    }
};

// What the texts of each kind of button are drawn on, and in what colour, under the look in
// force.
struct ButtonGrounds {
    QString plain_text, primary_text;
    std::vector<QString> plain, primary, disabled, disabled_primary;
    std::array<QString, 4> primary_bevel;  // set for the bevelled skins
    QString frames;                        // the framed skin's pictures, or empty
};

ButtonGrounds button_grounds() {
    const QString white = QStringLiteral("#ffffff");
    const QString black = QStringLiteral("#000000");
    const QString bg = col(QStringLiteral("#15161b"));
    const QString text = col(QStringLiteral("#e9e9ee"));
    const QString face = col(QStringLiteral("#2a2c35"));
    const QString acc = col(QStringLiteral("#f2a33a"));
    const bool light = g_skin && g_skin->light;
    ButtonGrounds g;
    g.plain_text = text;
    g.primary_text = col(QStringLiteral("#15130c"));
    g.plain = {face, col(QStringLiteral("#333643"))};
    g.primary = {acc};
    g.disabled = {col(QStringLiteral("#1b1c22"))};
    g.disabled_primary = {col(QStringLiteral("#6b5a3f"))};
    g.frames = g_skin ? g_skin->frames : QString();
    if (!g.frames.isEmpty()) {
        g.plain_text = g_skin->btn_text.isEmpty() ? text : g_skin->btn_text;
        g.primary_text = g_skin->primary_text.isEmpty() ? black : g_skin->primary_text;
        g.plain = {frame_face(g.frames, QStringLiteral("button"), bg),
                   frame_face(g.frames, QStringLiteral("button_hover"), bg)};
        g.primary = {frame_face(g.frames, QStringLiteral("primary"), bg),
                     frame_face(g.frames, QStringLiteral("primary_hover"), bg)};
        // Disabled buttons lose their frame for a flat, dim plate (see disabled_button_rules).
        g.disabled = {mix(bg, col(QStringLiteral("#0f1014")), 0.5), bg};
        g.disabled_primary = g.disabled;
    } else if (g_skin) {
        // The bevelled faces of the skin rules: the text spans their middle stops and the
        // colours some way out from them.
        g.plain = light ? across({mix(bg, white, 0.85), mix(bg, white, 0.55), mix(bg, black, 0.04),
                                  mix(bg, black, 0.14)})
                        : across({mix(face, white, 0.22), mix(face, white, 0.08), face,
                                  mix(face, black, 0.35)});
        g.primary_bevel = {mix(acc, white, 0.5), mix(acc, white, 0.15), mix(acc, black, 0.08),
                           mix(acc, black, 0.38)};
        g.primary = across(g.primary_bevel);
        g.disabled = {face, mix(face, bg, 0.4)};
    }
    return g;
}

// Colour themes: scroll bars in the theme's colours, not the system's.
void scroll_bar_rules(Rules& r) {
    const QString track = col(QStringLiteral("#0f1014"));
    const QString handle = col(QStringLiteral("#3a3d48"));
    r.add(QStringLiteral("QScrollBar:vertical"),
          QStringLiteral("background: ") + track + QStringLiteral("; width: 12px; border: 0;"));
    r.add(QStringLiteral("QScrollBar:horizontal"),
          QStringLiteral("background: ") + track + QStringLiteral("; height: 12px; border: 0;"));
    r.add(QStringLiteral("QScrollBar::handle:vertical"),
          QStringLiteral("background: ") + handle +
              QStringLiteral("; border-radius: 4px; min-height: 30px; margin: 2px;"));
    r.add(QStringLiteral("QScrollBar::handle:horizontal"),
          QStringLiteral("background: ") + handle +
              QStringLiteral("; border-radius: 4px; min-width: 30px; margin: 2px;"));
    r.add(QStringLiteral("QScrollBar::handle:hover"),
          QStringLiteral("background: ") + col(QStringLiteral("#6b5a3f")) + QLatin1Char(';'));
    r.add(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line"),
          QStringLiteral("width: 0; height: 0; border: 0; background: transparent;"));
    r.add(QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page"),
          QStringLiteral("background: transparent;"));
    r.add(QStringLiteral("QAbstractScrollArea::corner"),
          QStringLiteral("background: ") + track + QLatin1Char(';'));
}

// The row under the pointer in an open drop-down list: the accent, moved away from its text a
// step at a time where the two would not stand out from each other; and the tooltips.
void list_and_tip_rules(Rules& r) {
    const QString white = QStringLiteral("#ffffff");
    const QString black = QStringLiteral("#000000");
    const QString acc = col(QStringLiteral("#f2a33a"));
    const QString bg = col(QStringLiteral("#15161b"));
    const QString pick_text = readable(col(QStringLiteral("#15130c")), {acc}, kText);
    QString pick = acc;
    // (The list paints the row with a slight gradient: a wider margin.)
    for (int step = 1; step <= 10 && contrast(pick_text, pick) < kText * 1.15; ++step)
        pick = mix(acc, contrast(pick_text, white) > contrast(pick_text, black) ? white : black,
                   step / 20.0);
    r.add(QStringLiteral("QComboBox QAbstractItemView"),
          QStringLiteral("selection-background-color: ") + pick +
              QStringLiteral("; selection-color: ") + pick_text + QLatin1Char(';'));
    r.add(QStringLiteral("QToolTip"), QStringLiteral("background: ") + bg +
                                          QStringLiteral("; color: ") +
                                          readable(col(QStringLiteral("#e9e9ee")), {bg}, kText) +
                                          QStringLiteral("; border: 1px solid ") +
                                          col(QStringLiteral("#3a3d48")) + QLatin1Char(';'));
}

// Open menus: a frame in the look's line colour, moved toward the text a step at a time until it
// stands out at 3 : 1 from the menu and the page (both the look's ground).
void menu_rules(Rules& r) {
    const QString bg = col(QStringLiteral("#15161b"));
    const QString line = col(QStringLiteral("#3a3d48"));
    QString frame = line;
    for (int step = 1; step <= 10 && contrast(frame, bg) < 3.0 * 1.1; ++step)
        frame = mix(line, col(QStringLiteral("#e9e9ee")), step / 10.0);
    r.add(QStringLiteral("QMenu"), QStringLiteral("border: 1px solid ") + frame + QLatin1Char(';'));
}

// The colour of a disabled button's text: dimmer than the enabled button's, still readable. A
// framed skin's disabled plate is dark whatever its buttons' faces: the look's own text colour,
// dimmed, goes on it.
QString disabled_text(const ButtonGrounds& g) {
    const QString dis_from = g.frames.isEmpty() ? g.plain_text : col(QStringLiteral("#e9e9ee"));
    return readable(mix(dis_from, g.disabled.front(), 0.45), g.disabled, kDim);
}

// Disabled: a flatter face and dimmer text than the enabled button.
void disabled_button_rules(Rules& r, const ButtonGrounds& g, const QString& dis_text) {
    QString dis_body = QStringLiteral("color: ") + dis_text + QLatin1Char(';');
    if (!g_skin)
        dis_body += QStringLiteral(" background: ") + g.disabled.front() +
                    QStringLiteral("; border-color: ") + col(QStringLiteral("#2a2c33")) +
                    QLatin1Char(';');
    r.add(QStringLiteral("QPushButton:disabled"), dis_body);
    if (g.frames.isEmpty()) return;
    // A framed skin's pressed frame reads as pressed, not as disabled: a flat plate with a thin
    // edge instead, its text where the frame would put it.
    const QString text = col(QStringLiteral("#e9e9ee"));
    const int b = skins::frame_border(g.frames);
    r.add(QStringLiteral("QPushButton:disabled, QPushButton#primary:disabled"),
          QStringLiteral("border-image: none; background: ") +
              rgba(col(QStringLiteral("#0f1014")), 0.5) + QStringLiteral("; border: 1px solid ") +
              rgba(text, 0.25) + QStringLiteral("; border-radius: 0; padding: ") +
              QString::number(b + 1) + QStringLiteral("px ") + QString::number(b + 9) +
              QStringLiteral("px; color: ") + dis_text + QLatin1Char(';'));
    r.add(QStringLiteral("QPushButton#testplay:disabled"),
          QStringLiteral("border-image: none; background: ") +
              rgba(col(QStringLiteral("#0f1014")), 0.5) + QStringLiteral("; border: 1px solid ") +
              rgba(text, 0.25) + QStringLiteral("; border-radius: 0; padding: ") +
              QString::number(b - 1) + QStringLiteral("px ") + QString::number(b + 5) +
              QStringLiteral("px;"));
}

// The accent buttons' text, and on a bevelled skin where no text colour stands out from the
// whole accent bevel, the bevel moved away from the text a step at a time until it does.
void primary_button_rules(Rules& r, const ButtonGrounds& g, const QString& dis_text) {
    const QString white = QStringLiteral("#ffffff");
    const QString black = QStringLiteral("#000000");
    const QString primary_colour = readable(g.primary_text, g.primary, kText);
    QString primary_body = QStringLiteral("color: ") + primary_colour + QLatin1Char(';');
    if (!g.primary_bevel[0].isEmpty() && !stands_out(primary_colour, g.primary, kText)) {
        const QString away =
            contrast(primary_colour, white) > contrast(primary_colour, black) ? white : black;
        for (int step = 1; step <= 10; ++step) {
            std::array<QString, 4> moved;
            for (std::size_t i = 0; i < moved.size(); ++i)
                moved[i] = mix(g.primary_bevel[i], away, step / 20.0);
            if (!stands_out(primary_colour, across(moved), kText) && step < 10) continue;
            const QString face_now = bevel(moved[0], moved[1], moved[2], moved[3]);
            primary_body += QStringLiteral(" background: ") + face_now + QLatin1Char(';');
            r.add(QStringLiteral("QPushButton#primary:hover, QPushButton#transportmain:hover"),
                  QStringLiteral("background: ") + face_now + QLatin1Char(';'));
            break;
        }
    }
    r.add(QStringLiteral("QPushButton#primary, QPushButton#transportmain, QPushButton#seg:checked"),
          primary_body);
    r.add(QStringLiteral("QPushButton#primary:disabled"),
          QStringLiteral("color: ") +
              readable(g.frames.isEmpty() ? col(QStringLiteral("#2a2620")) : dis_text,
                       g.disabled_primary, kDim) +
              QLatin1Char(';'));
}

// The activity panel's flash, and the test-play button's accent text.
void accent_rules(Rules& r, const ButtonGrounds& g, const QString& dis_text) {
    const QString acc = col(QStringLiteral("#f2a33a"));
    // The activity panel's flash: a tint of the accent at the panel's own edge width.
    r.add(QStringLiteral("#activity[flash=\"true\"]"), QStringLiteral("border-color: ") + acc +
                                                           QStringLiteral("; background: ") +
                                                           rgba(acc, 0.24) + QLatin1Char(';'));
    // The test-play button keeps its accent text where the accent stands out from the face.
    r.add(QStringLiteral("QPushButton#testplay"),
          QStringLiteral("color: ") + readable(acc, g.plain, kText) + QLatin1Char(';'));
    r.add(QStringLiteral("QPushButton#testplay:disabled"),
          QStringLiteral("color: ") +
              readable(g.frames.isEmpty() ? col(QStringLiteral("#6b5a3f")) : dis_text, g.disabled,
                       kDim) +
              QLatin1Char(';'));
}

// Texts on the trend and wish cards and Home's card links.
void card_text_rules(Rules& r) {
    std::vector<QString> cards = grounds();
    cards.push_back(col(QStringLiteral("#0f1014")));
    r.add(QStringLiteral("#songartist"),
          QStringLiteral("color: ") +
              readable(col(QStringLiteral("#9aa0aa")), cards, g_skin ? 5.5 : kText) +
              QLatin1Char(';'));
    r.add(QStringLiteral("#cardlink"),
          QStringLiteral("color: ") + link_colour() + QLatin1Char(';'));
}

// The lines round controls, at 3 : 1 against what they stand on; and the look of each input kind
// while it is disabled: a flat face, a faint line and dimmer text that still reads at 3 : 1.
void control_rules(Rules& r) {
    const QString frame = frame_colour();
    const QString bg = col(QStringLiteral("#15161b"));
    const QString text = col(QStringLiteral("#e9e9ee"));
    const bool framed = g_skin && !g_skin->frames.isEmpty();
    const std::vector<QString> under = grounds();
    if (!framed) {
        r.add(QStringLiteral("QPushButton"),
              QStringLiteral("border-color: ") + frame + QLatin1Char(';'));
        // The Player's round buttons: a thin round line is softened by its smoothing.
        r.add(QStringLiteral("QPushButton#transport"), QStringLiteral("border-width: 2px;"));
        // A skin's accent buttons have a line of a deeper accent: deep enough to stand out
        // where the accent itself is near the ground.
        if (g_skin)
            r.add(QStringLiteral(
                      "QPushButton#primary, QPushButton#transportmain, QPushButton#seg:checked"),
                  QStringLiteral("border-color: ") +
                      readable(mix(col(QStringLiteral("#f2a33a")), QStringLiteral("#000000"), 0.45),
                               under, 4.5) +
                      QLatin1Char(';'));
        r.add(QStringLiteral("QLineEdit"),
              QStringLiteral("border-color: ") + frame + QLatin1Char(';'));
    }
    if (!framed)
        r.add(QStringLiteral("QAbstractSpinBox"),
              QStringLiteral("border-color: ") + frame + QLatin1Char(';'));
    r.add(QStringLiteral("QComboBox"),
          QStringLiteral("border-color: ") +
              readable(col(QStringLiteral("#c9822a")), under, g_skin ? 3.6 : kDim) +
              QLatin1Char(';'));
    std::vector<QString> around = under;
    around.push_back(col(QStringLiteral("#0f1014")));
    // (A skin's picture shows through the box: a wider margin.)
    r.add(QStringLiteral("QCheckBox::indicator, QListWidget::indicator"),
          QStringLiteral("border-color: ") +
              readable(col(QStringLiteral("#7a7d8a")), around, g_skin ? 4.5 : kDim) +
              QLatin1Char(';'));
    r.add(QStringLiteral("QCheckBox::indicator:checked, QListWidget::indicator:checked"),
          QStringLiteral("border-color: ") +
              readable(col(QStringLiteral("#f2a33a")), around, g_skin ? 4.5 : kDim) +
              QLatin1Char(';'));

    // Disabled.
    const QString face =
        g_skin ? rgba(col(QStringLiteral("#1b1c22")), 0.6) : col(QStringLiteral("#1b1c22"));
    const QString face_solid = col(QStringLiteral("#1b1c22"));
    const QString line = mix(frame, bg, 0.6);
    std::vector<QString> dim_under = under;
    dim_under.push_back(face_solid);
    const QString dim = readable(mix(text, bg, 0.45), dim_under, g_skin ? 3.6 : kDim);
    QString input = QStringLiteral("color: ") + dim + QStringLiteral("; background: ") + face +
                    QStringLiteral("; border-color: ") + line + QLatin1Char(';');
    r.add(QStringLiteral("QPlainTextEdit:disabled"), input);
    if (framed) {
        // A framed skin's text and spin boxes drop their picture for a flat plate, the text
        // where the picture's edge would put it.
        const int b = skins::frame_border(g_skin->frames);
        input += QStringLiteral(" border-image: none; border: 1px solid ") + line +
                 QStringLiteral("; border-radius: 0; padding: ") + QString::number(b + 1) +
                 QStringLiteral("px ") + QString::number(b + 5) + QStringLiteral("px;");
        r.add(QStringLiteral("QLineEdit:disabled, QAbstractSpinBox:disabled"), input);
        r.add(QStringLiteral("QAbstractSpinBox:disabled"),
              QStringLiteral("padding-right: ") + QString::number(b + 25) + QStringLiteral("px;"));
    } else {
        r.add(QStringLiteral("QLineEdit:disabled, QAbstractSpinBox:disabled"), input);
    }
    r.add(QStringLiteral("QAbstractSpinBox::up-button:disabled, "
                         "QAbstractSpinBox::down-button:disabled"),
          QStringLiteral("background: ") + face + QStringLiteral("; border-color: ") + line +
              QLatin1Char(';'));
    r.add(QStringLiteral("QCheckBox:disabled"), QStringLiteral("color: ") + dim + QLatin1Char(';'));
    r.add(QStringLiteral("QCheckBox::indicator:disabled, QListWidget::indicator:disabled"),
          QStringLiteral("background: ") + face + QStringLiteral("; border-color: ") + line +
              QLatin1Char(';'));
    const QString dim_accent = col(QStringLiteral("#6b5a3f"));
    r.add(QStringLiteral(
              "QCheckBox::indicator:checked:disabled, QListWidget::indicator:checked:disabled"),
          QStringLiteral("background: ") + dim_accent + QStringLiteral("; border-color: ") +
              dim_accent + QLatin1Char(';'));
}

// The spin boxes' arrows, on the buttons' faces.
QString spin_arrow_colour() {
    return readable(col(QStringLiteral("#e9e9ee")),
                    {col(QStringLiteral("#2a2c35")), col(QStringLiteral("#333643"))}, kText);
}

}  // namespace

QString readable_qss() {
    const ButtonGrounds buttons = button_grounds();
    Rules r;
    if (!g_skin) scroll_bar_rules(r);
    list_and_tip_rules(r);
    menu_rules(r);
    r.add(QStringLiteral("QPushButton"), QStringLiteral("color: ") +
                                             readable(buttons.plain_text, buttons.plain, kText) +
                                             QLatin1Char(';'));
    const QString dis_text = disabled_text(buttons);
    disabled_button_rules(r, buttons, dis_text);
    primary_button_rules(r, buttons, dis_text);
    accent_rules(r, buttons, dis_text);
    card_text_rules(r);
    control_rules(r);
    return r.sheet;
}

QString qss() {
    static bool said_arrow = false;
    static bool said_tick = false;
    static bool said_skin = false;
    static const QRegularExpression pattern(QStringLiteral("#[0-9a-fA-F]{6}\\b"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QString base = QString::fromUtf8(kBaseSheet);
    if (g_skin) {
        const QString opening = QStringLiteral("QWidget { background: #15161b;");
        const qsizetype at = base.indexOf(opening);
        if (at >= 0)
            base.replace(at, opening.size(), QStringLiteral("QWidget { background: transparent;"));
    }
    QString out;
    out.reserve(base.size() + 4096);
    qsizetype last = 0;
    auto it = pattern.globalMatch(base);
    const auto& glass_alpha = glass_table();
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(base).mid(last, m.capturedStart() - last);
        const QString match = m.captured();
        if (g_skin) {
            const auto g = glass_alpha.find(match.toLower());
            out += g != glass_alpha.end() ? rgba(col(match), g->second) : col(match);
        } else {
            out += col(match);
        }
        last = m.capturedEnd();
    }
    out += QStringView(base).mid(last);
    if (g_skin) {
        // A skin's rules that cannot be made (a frame picture that cannot be written) are
        // left out; the recoloured base sheet still stands.
        try {
            out += skin_qss();
        } catch (const std::exception& e) {
            log_once(said_skin, std::string("The skin's style rules were left out: ") + e.what());
        }
    }
    try {
        out += readable_qss();
    } catch (const std::exception& e) {
        log_once(said_skin, std::string("The skin's style rules were left out: ") + e.what());
    }
    // The side bar's buttons draw themselves whole; the box the rules above would give a push
    // button is taken away in every state. One rule here rather than a sheet on each button,
    // which would make Qt build a style of its own for every one of them.
    out += QStringLiteral(
        "\n#side nav--NavButton, #side nav--NavButton:hover, #side nav--NavButton:pressed, "
        "#side nav--NavButton:checked, #side nav--NavButton:checked:hover "
        "{ background: transparent; border: 0; }\n");
    // The tick boxes of the tables that list files to tick (property "ticks"), likewise one rule
    // here rather than a sheet on each table.
    out += QStringLiteral(
               "QTableWidget[ticks=\"true\"]::indicator { width:16px; height:16px; "
               "border:2px solid ") +
           col(QStringLiteral("#8a8d99")) + QStringLiteral("; border-radius:4px; background:") +
           col(QStringLiteral("#15161b")) +
           QStringLiteral("; }\nQTableWidget[ticks=\"true\"]::indicator:checked { background:") +
           col(QStringLiteral("#f2a33a")) + QStringLiteral("; border-color:") +
           col(QStringLiteral("#f2a33a")) + QStringLiteral("; }\n");
    put_picture(
        out, QStringLiteral("ARROWDOWN"), [] { return arrow_path(col(QStringLiteral("#15130c"))); },
        said_arrow);
    put_picture(
        out, QStringLiteral("CHECKMARK"), [] { return checkmark_path(); }, said_tick);
    // The spin boxes' arrows, in the text colour of their buttons.
    put_picture(
        out, QStringLiteral("ARROWUP"), [] { return arrow_path(spin_arrow_colour(), true); },
        said_arrow);
    put_picture(
        out, QStringLiteral("ARROWSPIN"), [] { return arrow_path(spin_arrow_colour()); },
        said_arrow);
    return out;
}

// ---- Textures and veils ----

namespace {
QString g_assets_dir_override;  // set only by tests, on the UI thread
}  // namespace

QString assets_dir() {
    return g_assets_dir_override.isEmpty() ? QStringLiteral(":/assets") : g_assets_dir_override;
}

void override_assets_dir(const QString& folder) {
    g_assets_dir_override = folder;
    g_tex.clear();
}

QString texture_path(const QString& tex) {
    return assets_dir() + QStringLiteral("/skins/") + tex + QStringLiteral(".png");
}

std::optional<QPixmap> texture(const QString& tex) {
    QString key = tex;
    if (key.isEmpty() && g_skin) key = g_skin->tex;
    if (key.isEmpty()) return std::nullopt;
    auto it = g_tex.find(key);
    if (it == g_tex.end()) {
        QPixmap pixmap(texture_path(key));
        it = g_tex.emplace(key, pixmap.isNull() ? std::nullopt : std::optional<QPixmap>(pixmap))
                 .first;
    }
    return it->second;
}

double texture_lum() {
    const auto pixmap = texture();
    if (!pixmap) return 0.3;
    const QImage small =
        pixmap->toImage().scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double total = 0.0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QColor c = small.pixelColor(x, y);
            total += 0.299 * c.redF() + 0.587 * c.greenF() + 0.114 * c.blueF();
        }
    }
    return total / 1024.0;
}

std::pair<double, double> veils_for_lum(double l, bool light) {
    if (light) {
        const double d = std::max(0.05, 0.92 - l);
        return {std::max(0.3, std::min(0.85, (0.8 - l) / d)),
                std::max(0.5, std::min(0.9, (0.86 - l) / d))};
    }
    return {std::max(0.3, std::min(0.85, 1 - 0.17 / std::max(0.05, l))),
            std::max(0.55, std::min(0.9, 1 - 0.1 / std::max(0.05, l)))};
}

std::pair<double, double> veils() {
    auto it = g_veils.find(g_current);
    if (it == g_veils.end()) {
        std::pair<double, double> pair;
        if (g_skin && g_skin->veil)
            pair = *g_skin->veil;
        else
            pair = veils_for_lum(texture_lum(), g_skin && g_skin->light);
        it = g_veils.emplace(g_current, pair).first;
    }
    return it->second;
}

namespace {

// Paints the current choice of a drop-down list in bold on a tint of the accent, so it stays
// marked while the pointer (and the selection that follows it) is elsewhere.
class ChoiceDelegate : public QStyledItemDelegate {
public:
    explicit ChoiceDelegate(QComboBox* combo) : QStyledItemDelegate(combo), combo_(combo) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(0, 10);  // room to aim at
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.row() != combo_->currentIndex() || option->state & QStyle::State_Selected) return;
        const QString tint =
            mix(col(QStringLiteral("#101116")), col(QStringLiteral("#f2a33a")), 0.28);
        option->font.setBold(true);
        option->backgroundBrush = QColor::fromString(tint);
        option->palette.setColor(QPalette::Text, QColor::fromString(readable(
                                                     col(QStringLiteral("#e9e9ee")), {tint}, 4.5)));
    }

private:
    QComboBox* combo_;
};

// Gives every drop-down list of the application the delegate above as it is first polished.
class ChoiceMarker : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish) {
            auto* combo = qobject_cast<QComboBox*>(watched);
            if (combo && !dynamic_cast<ChoiceDelegate*>(combo->itemDelegate()))
                combo->setItemDelegate(new ChoiceDelegate(combo));
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

std::pair<QString, QString> select_saved_theme(const QString& saved) {
    QString name = set_theme(saved);
    QString sheet = qss();
    if (sheet.isEmpty()) {
        name = set_theme(DEFAULT_THEME);
        sheet = qss();
    }
    return {name, sheet};
}

QString apply_saved_theme(const QString& saved) {
    const auto [name, sheet] = select_saved_theme(saved);
    apply_sheet(sheet);
    return name;
}

QString link_colour() {
    const Theme& th = look(CURRENT());
    // Against the page, its panels and its cards.
    return readable(
        col(QStringLiteral("#f2a33a")),
        {th.bg, col(QStringLiteral("#15161b")), col(QStringLiteral("#17181d")),
         col(QStringLiteral("#1e2027")), col(QStringLiteral("#23252e")), mix(th.bg, th.text, 0.15)},
        5.5);  // a margin for a skin's picture under the text
}

QColor tone(Tone t) {
    std::vector<QString> under = grounds();
    under.push_back(col(QStringLiteral("#101116")));  // tables and lists
    under.push_back(col(QStringLiteral("#0f1014")));
    QString from;
    switch (t) {
        case Tone::Good:
            from = col(QStringLiteral("#3fbf6c"));
            break;
        case Tone::Warn:
            from = col(QStringLiteral("#e0a030"));
            break;
        case Tone::Info:
            from = col(QStringLiteral("#5fb8e6"));
            break;
        case Tone::Muted:
            from = col(QStringLiteral("#9a9ba6"));
            break;
    }
    // A skin's table lets its picture through: a margin over the line.
    return QColor::fromString(readable(from, under, g_skin ? 5.5 : 4.5 * 1.1));
}

QString text_on(const QString& ground) {
    const QString white = QStringLiteral("#ffffff");
    const QString black = QStringLiteral("#000000");
    return contrast(white, ground) >= contrast(black, ground) ? white : black;
}

QString frame_colour() {
    std::vector<QString> under = grounds();
    under.push_back(col(QStringLiteral("#0f1015")));  // the sidebar
    // (A skin's picture under the control varies: a wider margin.)
    return readable(col(QStringLiteral("#3a3d48")), under, g_skin ? 4.5 : 3.0 * 1.1);
}

QString focus_colour() {
    std::vector<QString> under = grounds();
    for (const char* face : {"#0f1015", "#0f1014", "#101116", "#2a2c35", "#333643"})
        under.push_back(col(QLatin1String(face)));
    try {
        for (const QString& face : button_grounds().plain) under.push_back(face);
    } catch (const std::exception&) {
        // A skin's frame picture that cannot be had: its buttons are measured by their colours.
    }
    // (A skin's picture under the mark varies: a wider margin.)
    return readable(col(QStringLiteral("#f2a33a")), under, g_skin ? 4.5 : 3.0 * 1.1);
}

bool apply_sheet(const QString& sheet) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application) return false;
    // Links in labels take the look's link colour (the sheet cannot set it).
    QPalette palette = application->palette();
    const QColor link(link_colour());
    if (palette.color(QPalette::Link) != link) {
        palette.setColor(QPalette::Link, link);
        palette.setColor(QPalette::LinkVisited, link);
        application->setPalette(palette);
    }
    static QPointer<ChoiceMarker> marker;
    if (!marker) {
        marker = new ChoiceMarker(application);
        application->installEventFilter(marker);
    }
    focus::install(*application);
    if (application->styleSheet() == sheet) return false;
    application->setStyleSheet(sheet);
    return true;
}

// ---- Window backdrop ----

bool paint_skin(QWidget& widget, QPainter& painter, int side_width) {
    static bool said = false;
    if (!g_skin) return false;
    const QRect r(0, 0, widget.width(), widget.height());
    if (!g_skin->scene.isEmpty()) {
        QPixmap picture;
        try {
            picture = skins::scene(g_skin->scene, r.width(), r.height());
        } catch (const std::exception& e) {
            // A backdrop that cannot be painted leaves the window in its colours; it never
            // stops a paint.
            log_once(said, std::string("The skin's backdrop could not be painted: ") + e.what());
            return false;
        }
        if (picture.isNull()) return false;
        painter.drawPixmap(0, 0, picture);
    } else {
        const auto tile = texture();
        if (!tile) return false;
        painter.drawTiledPixmap(r, *tile);
    }
    QLinearGradient sheen(0, 0, 0, r.height());
    if (g_skin->light) {
        sheen.setColorAt(0, QColor(255, 255, 255, 60));
        sheen.setColorAt(1, QColor(255, 255, 255, 0));
    } else {
        sheen.setColorAt(0, QColor(255, 255, 255, 22));
        sheen.setColorAt(0.35, QColor(255, 255, 255, 0));
        sheen.setColorAt(1, QColor(0, 0, 0, 70));
    }
    painter.fillRect(r, sheen);
    if (side_width != 0) {
        QColor veil = QColor::fromString(col(QStringLiteral("#0f1014")));
        veil.setAlphaF(static_cast<float>(veils().first));
        painter.fillRect(QRect(0, 0, side_width, r.height()), veil);
        painter.fillRect(QRect(side_width - 1, 0, 1, r.height()),
                         QColor(255, 255, 255, g_skin->light ? 120 : 40));
    }
    return true;
}

Backdrop::Backdrop(QWidget* side, QWidget* parent) : QWidget(parent), side_(side) {
    setAttribute(Qt::WA_StyledBackground);
}

void Backdrop::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    if (g_skin && paint_skin(*this, p, side_ ? side_->width() : 0)) return;
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
    QWidget::paintEvent(e);
}

}  // namespace style
