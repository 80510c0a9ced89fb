/*
 * Makes the look of the picture-based skins: frame pictures, the style-sheet rules that use them,
 * plate outlines and whole-window backdrops. For frames, `qss` builds rules through `bimg`, which
 * asks `frame` for a PNG in the data folder, painted there if it is missing. For backdrops,
 * `scene` paints a skin's picture once at W0 x H0, keeps it for the run and cuts it to the size
 * asked. Both find their painter by skin key in a table, and a skin with frames needs an entry in
 * `border_of` as well. The random detail comes from fixed seeds and depends on the order of the
 * draws, so an added or moved draw changes everything painted after it from the same generator.
 */
#include "ui/look/skins.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/pyrandom.h"
#include "ui/look/style.h"

namespace skins {

// Makes the fonts known to Qt by their family names, so the rules in `qss` can name them. A
// missing folder is no error, and a file that Qt cannot load is passed over, since the result is
// not looked at.
void load_fonts() {
    static bool loaded = false;  // set before the attempt, so a failure is not repeated
    if (loaded) return;
    loaded = true;
    const QDir folder(style::assets_dir() + QStringLiteral("/fonts"));
    if (!folder.exists()) return;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        const QString lower = name.toLower();
        if (lower.endsWith(QStringLiteral(".ttf")) || lower.endsWith(QStringLiteral(".otf")))
            QFontDatabase::addApplicationFont(folder.filePath(name));
    }
}

// Loads the picture instead of just looking for the file: an unreadable file gives a null image
// and one of another size fails the comparison, and in both cases `frame` paints it anew.
bool picture_is_good(const QString& path, const QSize& size) {
    if (!QFileInfo::exists(path)) return false;
    const QImage existing(path);
    return !existing.isNull() && existing.size() == size;
}

// Encodes into memory first, so a failed encoding throws before the file on disk is touched.
void save_picture(const QImage& image, const QString& path) {
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        throw std::runtime_error("Couldn't write " + path.toStdString());
    fsops::write_atomic(path, png);
}

// Runs on each request for a frame; mkpath also succeeds when the folder is already there, and
// makes missing parent folders. The exception ends up in `qss`, which then leaves the frames out.
QString data_dir() {
    const QString folder = QDir::toNativeSeparators(config::DATA_DIR() + QStringLiteral("/skins"));
    if (!QDir().mkpath(folder))
        throw std::runtime_error("Couldn't make the folder " + folder.toStdString());
    return folder;
}

namespace {

using FramePainter = QImage (*)(const QString&);

// Its keys decide `has_frames`. Each key here must also be in `border_of`, whose at() throws for
// one it does not know.
const std::map<QString, FramePainter>& frame_painters() {
    static const std::map<QString, FramePainter> painters{
        {QStringLiteral("scifi"), &frame_scifi},
        {QStringLiteral("cyber"), &frame_cyber},
        {QStringLiteral("wave"), &frame_wave},
        {QStringLiteral("steam"), &frame_steam},
    };
    return painters;
}

// Border widths in sheet pixels. Wave's is wider: its outline lies 7 picture pixels in from the
// edge to leave room for the glow.
int border_of(const QString& key) {
    static const std::map<QString, int> border{{QStringLiteral("scifi"), 8},
                                               {QStringLiteral("cyber"), 8},
                                               {QStringLiteral("steam"), 8},
                                               {QStringLiteral("wave"), 10}};
    return border.at(key);
}

// The frame rules of a skin whose frame pictures can be painted.
QString frame_block(const QString& key, const style::Theme& th) {
    // A theme may leave these colours empty: button and input text then take the theme's text
    // colour, and the text on primary buttons turns black.
    const QString bt = th.btn_text.isEmpty() ? th.text : th.btn_text;
    const QString pt = th.primary_text.isEmpty() ? QStringLiteral("#000000") : th.primary_text;
    const QString it = th.input_text.isEmpty() ? th.text : th.input_text;
    const QString dis = rgba(bt, 0.55);
    // Each call may paint and save a picture, so building the rules can throw on a disk error.
    const auto b = [&key](const char* piece) { return bimg(key, QLatin1String(piece)); };
    const auto sm = [&key](const char* piece) {
        return bimg(key, QLatin1String(piece), QString(), true);
    };
    // Between rules of equal weight the later one wins in a style sheet, so the order of the rules
    // below is part of their meaning.
    QString out = QStringLiteral("\n");
    const auto rule = [&out](const QString& text) { out += text + QLatin1Char('\n'); };
    rule(QStringLiteral("QPushButton { ") + b("button") +
         QStringLiteral(" padding: 2px 10px; color: ") + bt + QStringLiteral("; }"));
    rule(QStringLiteral("QPushButton:hover { ") + b("button_hover") + QStringLiteral(" }"));
    rule(QStringLiteral("QPushButton:pressed { ") + b("button_down") + QStringLiteral(" }"));
    rule(QStringLiteral("QPushButton:disabled { ") + b("button_down") + QStringLiteral(" color: ") +
         dis + QStringLiteral("; }"));
    rule(QStringLiteral(
             "QPushButton#primary, QPushButton#transportmain, QPushButton#seg:checked { ") +
         b("primary") + QStringLiteral("\n    color: ") + pt + QStringLiteral("; }"));
    rule(QStringLiteral("QPushButton#primary:hover, QPushButton#transportmain:hover { ") +
         b("primary_hover") + QStringLiteral(" }"));
    rule(QStringLiteral("QPushButton#primary:disabled { ") + b("button_down") +
         QStringLiteral(" color: ") + dis + QStringLiteral("; }"));
    rule(QStringLiteral("QPushButton#transport, QPushButton#seg, QPushButton#testplay { ") +
         b("button") + QStringLiteral(" padding: 0 6px; }"));
    rule(QStringLiteral(
             "QPushButton#transport:hover, QPushButton#seg:hover, QPushButton#testplay:hover { ") +
         b("button_hover") + QStringLiteral(" }"));
    rule(QStringLiteral("QPushButton#keybtn { ") + sm("button") + QStringLiteral(" padding: 0; }"));
    rule(QStringLiteral("QPushButton#keybtn:hover { ") + sm("button_hover") + QStringLiteral(" }"));
    // Set again after the hover rule for segments: that rule weighs the same as the checked one
    // above it and would otherwise take over the frame of a checked segment under the pointer.
    rule(QStringLiteral("QPushButton#seg:checked { ") + b("primary") + QStringLiteral(" color: ") +
         pt + QStringLiteral("; }"));
    rule(QStringLiteral("QPushButton#transportmain { padding: 0; }"));
    // The sidebar's buttons paint themselves, so the picture frame of the general button rules is
    // taken off them again.
    rule(
        QStringLiteral("#side QPushButton, #side QPushButton:hover, #side QPushButton:pressed { "
                       "border-image: none;\n    border: 0; background: transparent; }"));
    rule(QStringLiteral("#upbox, #eqbox, #trendrow, #activity { ") + b("panel") +
         QStringLiteral(" background: transparent; }"));
    rule(QStringLiteral("QLineEdit, QAbstractSpinBox { ") + b("input") +
         QStringLiteral(" padding: 2px 6px; background: transparent;\n    color: ") + it +
         QStringLiteral("; }"));
    // Overrides the 6 px on the right from the rule above, for spin boxes, to keep the text clear
    // of their step buttons.
    rule(QStringLiteral("QAbstractSpinBox { padding-right: 26px; }"));
    return out;
}

}  // namespace

bool has_frames(const QString& key) { return frame_painters().count(key) > 0; }

// Throws std::out_of_range for a skin without frames, so ask `has_frames` first.
int frame_border(const QString& key) { return border_of(key); }

// Gives the path of one frame picture and paints it first if there is no good one. A key without a
// painter throws once a picture has to be made.
QString frame(const QString& key, const QString& name) {
    const QString path = QDir::toNativeSeparators(
        data_dir() + QLatin1Char('/') + key + QLatin1Char('_') + name + QStringLiteral("_v2.png"));
    // A stored picture is judged by its size and not by its content. A changed painter therefore
    // shows only when the file name changes too, which is the use of the suffix in it.
    if (!picture_is_good(path, QSize(FRAME_PX, FRAME_PX)))
        save_picture(frame_painters().at(key)(name), path);
    // The path goes into a style sheet, where a backslash would start an escape.
    return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Cuts the picture into nine parts: the corners keep their proportions while the sides and the
// middle stretch, so one square picture fits a control of any size. `extra` is added at the end as
// further declarations.
QString bimg(const QString& key, const QString& name, const QString& extra, bool small) {
    int b = border_of(key);
    // Small controls get half the border, but at least 3 px: 8 becomes 4 and 10 becomes 5.
    if (small) b = std::max(3, b / 2);
    // The slice counts picture pixels and the border width sheet pixels; SCALE converts between
    // them, so both must come from the same b.
    const QString slice = QString::number(b * SCALE);
    return QStringLiteral("border-image: ") + style::sheet_url(frame(key, name)) +
           QLatin1Char(' ') + slice + QLatin1Char(' ') + slice + QLatin1Char(' ') + slice +
           QLatin1Char(' ') + slice + QStringLiteral(" stretch stretch; border-width: ") +
           QString::number(b) +
           QStringLiteral("px; border-style: solid; border-radius: 0; background: transparent; ") +
           extra;
}

// Like the other frame painters, this paints one named piece: the panel, a button in three states,
// a primary button in two, or the input field. Any other name gives a fully transparent picture,
// which would still be saved and used.
QImage frame_scifi(const QString& name) {
    QImage image(FRAME_PX, FRAME_PX, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A 2 px outline reaches 1 px to either side of its path, so an inset of 1.5 keeps it inside
    // the picture with half a pixel to spare.
    const QRectF r(1.5, 1.5, FRAME_PX - 3, FRAME_PX - 3);
    const double L = r.left(), T = r.top(), R = r.x() + r.width(), B = r.y() + r.height();
    const QString cyan = QStringLiteral("#38e8ff");
    const bool button = name == QLatin1String("button") || name == QLatin1String("button_hover") ||
                        name == QLatin1String("button_down");
    const bool primary = name == QLatin1String("primary") || name == QLatin1String("primary_hover");
    if (name == QLatin1String("panel")) {
        const QPainterPath outline = chamfer_path(r, {16, 0, 16, 0});
        p.fillPath(outline, C(QStringLiteral("#04121c"), 0.78));
        p.strokePath(outline, QPen(C(cyan, 0.55), 2));
        // The outline is cut at the top left and bottom right; these bright brackets mark the two
        // corners left square.
        p.setPen(QPen(C(cyan, 1.0), 4));
        p.drawLine(QPointF(R - 14, T + 1), QPointF(R - 1, T + 1));
        p.drawLine(QPointF(R - 1, T + 1), QPointF(R - 1, T + 14));
        p.drawLine(QPointF(L + 1, B - 14), QPointF(L + 1, B - 1));
        p.drawLine(QPointF(L + 1, B - 1), QPointF(L + 14, B - 1));
    } else if (button) {
        const QPainterPath outline = chamfer_path(r, {12, 0, 12, 0});
        const bool hover = name == QLatin1String("button_hover");
        // The fill grows more solid from rest (0.55) over hover (0.75) to pressed (0.9). The
        // pressed picture also serves disabled buttons, which `frame_block` tells apart by their
        // dimmed text.
        const double fill = hover ? 0.75 : name == QLatin1String("button") ? 0.55 : 0.9;
        QLinearGradient g(0, 0, 0, FRAME_PX);
        g.setColorAt(0, C(hover ? QStringLiteral("#11506a") : QStringLiteral("#0c3448"), fill));
        g.setColorAt(1, C(QStringLiteral("#06202e"), fill));
        p.fillPath(outline, g);
        p.strokePath(outline, QPen(C(cyan, name == QLatin1String("button") ? 0.6 : 0.9), 2));
    } else if (primary) {
        const QPainterPath outline = chamfer_path(r, {12, 0, 12, 0});
        QLinearGradient g(0, 0, 0, FRAME_PX);
        g.setColorAt(0, C(name == QLatin1String("primary_hover") ? QStringLiteral("#a8f6ff")
                                                                 : QStringLiteral("#7cefff")));
        g.setColorAt(0.5, C(cyan));
        g.setColorAt(1, C(QStringLiteral("#14a8c8")));
        p.fillPath(outline, g);
        p.strokePath(outline, QPen(C(QStringLiteral("#e6fdff")), 2));
    } else if (name == QLatin1String("input")) {
        p.fillRect(r, C(QStringLiteral("#020a10"), 0.85));
        p.setPen(QPen(C(cyan, 0.8), 2));  // the field's edge stands out from the backdrop
        p.drawRect(r);
        p.fillRect(QRectF(L, B - 3, 61, 3), C(cyan));
    }
    // The painter has to let go of the image before it is handed to the caller.
    p.end();
    return image;
}

QImage frame_cyber(const QString& name) {
    QImage image(FRAME_PX, FRAME_PX, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(1.5, 1.5, FRAME_PX - 3, FRAME_PX - 3);
    const double L = r.left(), T = r.top(), R = r.x() + r.width();
    const QString yellow = QStringLiteral("#fcee0a");
    const QString magenta = QStringLiteral("#ff2a8a");
    const QString cyan = QStringLiteral("#00f0ff");
    const bool button = name == QLatin1String("button") || name == QLatin1String("button_hover") ||
                        name == QLatin1String("button_down");
    const bool primary = name == QLatin1String("primary") || name == QLatin1String("primary_hover");
    if (name == QLatin1String("panel")) {
        // Cuts 22 px off the top right and 10 px off the bottom left. The two colour tabs below
        // sit at the top left, which stays square.
        const QPainterPath outline = chamfer_path(r, {0, 22, 0, 10});
        p.fillPath(outline, C(QStringLiteral("#07060b"), 0.82));
        p.strokePath(outline, QPen(C(yellow, 0.85), 2));
        p.fillRect(QRectF(L + 4, T - 0.5, 22, 5), C(magenta));
        p.fillRect(QRectF(L - 0.5, T + 10, 5, 16), C(yellow));
    } else if (button) {
        const QPainterPath outline = chamfer_path(r, {0, 0, 14, 0});
        const bool hover = name == QLatin1String("button_hover");
        p.fillPath(outline,
                   C(QStringLiteral("#0d0b14"), name == QLatin1String("button_down") ? 1.0 : 0.9));
        // Hover is a thin magenta veil over the same dark fill; the outline and the left bar
        // change hue with it.
        if (hover) p.fillPath(outline, C(magenta, 0.22));
        const QString hue = hover ? magenta : cyan;
        p.strokePath(outline, QPen(C(hue, 0.95), 2));
        p.fillRect(QRectF(L, T, 4, 61), C(hue));
    } else if (primary) {
        const QPainterPath outline = chamfer_path(r, {0, 0, 14, 0});
        p.fillPath(outline,
                   C(name == QLatin1String("primary_hover") ? QStringLiteral("#fff76a") : yellow));
        p.strokePath(outline, QPen(C(QStringLiteral("#000000"), 0.9), 2));
        p.fillRect(QRectF(R - 22, T + 4, 14, 3), C(QStringLiteral("#000000"), 0.75));
    } else if (name == QLatin1String("input")) {
        p.fillRect(r, C(QStringLiteral("#050409"), 0.9));
        p.setPen(QPen(C(cyan, 0.8), 2));  // the field's edge stands out from the backdrop
        p.drawRect(r);
        p.fillRect(QRectF(L, T, 5, 61), C(yellow));
    }
    p.end();
    return image;
}

QImage frame_wave(const QString& name) {
    QImage image(FRAME_PX, FRAME_PX, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset makes room for the glow: its widest stroke, 12 px, reaches 6 px outwards and still
    // ends 1 px inside the picture.
    const QRectF r(7, 7, FRAME_PX - 14, FRAME_PX - 14);
    const QString pink = QStringLiteral("#ff3cac");
    const QString cyan = QStringLiteral("#2bd2ff");
    struct Glow {
        double width, alpha;
    };
    // Wide faint strokes first, each on the outline's centre line; the brush stays empty.
    const auto glow = [&p, &r](const QString& colour, std::initializer_list<Glow> list,
                               double radius) {
        for (const Glow& g : list) {
            p.setPen(QPen(C(colour, g.alpha), g.width));
            p.drawRoundedRect(r, radius, radius);
        }
    };
    const bool button = name == QLatin1String("button") || name == QLatin1String("button_hover") ||
                        name == QLatin1String("button_down");
    const bool primary = name == QLatin1String("primary") || name == QLatin1String("primary_hover");
    if (name == QLatin1String("panel")) {
        // The strokes overlap and grow stronger towards the line: where all three meet, the alpha
        // comes to about 0.34 (1 - 0.94 x 0.9 x 0.78). The glow must come before the brush is set,
        // or each stroke would fill the panel too.
        glow(pink, {{12, 0.06}, {8, 0.1}, {4, 0.22}}, 8);
        p.setBrush(C(QStringLiteral("#140726"), 0.8));
        p.setPen(QPen(C(pink, 0.95), 2));
        p.drawRoundedRect(r, 8, 8);
    } else if (button) {
        const QString colour = name == QLatin1String("button_hover") ? pink : cyan;
        glow(colour, {{10, 0.06}, {6, 0.12}}, 10);
        p.setBrush(C(QStringLiteral("#1a0b33"), name == QLatin1String("button_down") ? 1.0 : 0.9));
        p.setPen(QPen(C(colour, 0.95), 2));
        p.drawRoundedRect(r, 10, 10);
    } else if (primary) {
        glow(pink, {{10, 0.08}, {6, 0.16}}, 10);
        // The gradient runs over the plate itself, not the whole picture, so the glow margin takes
        // none of its range.
        QLinearGradient g(0, r.top(), 0, r.y() + r.height());
        g.setColorAt(0, C(name == QLatin1String("primary_hover") ? QStringLiteral("#ffb36b")
                                                                 : QStringLiteral("#ff9a5a")));
        g.setColorAt(1, C(QStringLiteral("#ff2a8a")));
        p.setBrush(QBrush(g));
        p.setPen(QPen(C(QStringLiteral("#ffe1f0")), 2));
        p.drawRoundedRect(r, 10, 10);
    } else if (name == QLatin1String("input")) {
        p.setBrush(C(QStringLiteral("#0c0418"), 0.9));
        p.setPen(QPen(C(cyan, 0.85), 2));
        p.drawRoundedRect(r, 6, 6);
    }
    p.end();
    return image;
}

// The close stops at 0.45 and 0.55 make a quick darkening halfway down, like a reflection on
// metal. The gradient spans the picture's height rather than the path's, so a shape is lit by
// where it lies in the picture. `light` changes the top stop alone.
void brass(QPainter& p, const QPainterPath& path, bool light, bool copper) {
    QLinearGradient g(0, 0, 0, FRAME_PX);
    if (copper) {
        g.setColorAt(0, C(light ? QStringLiteral("#f2b48a") : QStringLiteral("#e09a6c")));
        g.setColorAt(0.45, C(QStringLiteral("#b8693c")));
        g.setColorAt(0.55, C(QStringLiteral("#9a5229")));
        g.setColorAt(1, C(QStringLiteral("#5c2e14")));
    } else {
        g.setColorAt(0, C(light ? QStringLiteral("#fbe7a6") : QStringLiteral("#f0d68a")));
        g.setColorAt(0.45, C(QStringLiteral("#c9a24e")));
        g.setColorAt(0.55, C(QStringLiteral("#a8822f")));
        g.setColorAt(1, C(QStringLiteral("#6b4f1a")));
    }
    p.fillPath(path, g);
}

// The highlight sits up and to the left of the centre. The opposite rim is about 1.5 radii away
// from it, past the end of the 1.3-radius gradient, and so gets the full dark tone. The painter is
// left with no pen and this gradient as its brush, so callers must set their own again.
void rivet(QPainter& p, double x, double y, double rad) {
    QRadialGradient g(x - 0.35 * rad, y - 0.35 * rad, 1.3 * rad);
    g.setColorAt(0, C(QStringLiteral("#fff6d0")));
    g.setColorAt(0.5, C(QStringLiteral("#b8913c")));
    g.setColorAt(1, C(QStringLiteral("#3a2a0c")));
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(g));
    p.drawEllipse(QPointF(x, y), rad, rad);
}

QImage frame_steam(const QString& name) {
    QImage image(FRAME_PX, FRAME_PX, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(1, 1, FRAME_PX - 2, FRAME_PX - 2);
    const double left = r.left(), top = r.top(), right = r.x() + r.width();
    const bool plate = name == QLatin1String("button") || name == QLatin1String("button_hover") ||
                       name == QLatin1String("button_down") || name == QLatin1String("primary") ||
                       name == QLatin1String("primary_hover");
    if (name == QLatin1String("panel")) {
        QPainterPath outer;
        outer.addRoundedRect(r, 6, 6);
        QPainterPath inner;
        inner.addRoundedRect(r.adjusted(9, 9, -9, -9), 3, 3);
        // Brass goes only into the ring between the two outlines; the middle is filled separately
        // and slightly see-through, which brass beneath it would spoil.
        brass(p, outer.subtracted(inner));
        p.fillPath(inner, C(QStringLiteral("#1e130b"), 0.86));
        p.strokePath(inner, QPen(C(QStringLiteral("#3a2610")), 2));
        p.setPen(QPen(C(QStringLiteral("#fff0c0"), 0.5), 1));
        p.drawLine(QPointF(left + 6, top + 1.5), QPointF(right - 6, top + 1.5));
        for (const QPointF& c : {QPointF(6, 6), QPointF(58, 6), QPointF(6, 58), QPointF(58, 58)})
            rivet(p, c.x(), c.y(), 3.2);
    } else if (plate) {
        QPainterPath shape;
        shape.addRoundedRect(r, 7, 7);
        // The name picks the metal: "primary" and "primary_hover" are copper and the rest brass,
        // and the two hover pieces get the lighter top.
        brass(p, shape, name.endsWith(QLatin1String("hover")),
              name.startsWith(QLatin1String("primary")));
        if (name == QLatin1String("button_down"))
            p.fillPath(shape, C(QStringLiteral("#000000"), 0.25));
        // A bright rim: the plate's edge stands out from the dark wall at its dark end too.
        p.strokePath(shape, QPen(C(QStringLiteral("#e0bc6a")), 2.5));
        p.setPen(QPen(C(QStringLiteral("#fff6d8"), 0.6), 1.5));
        p.drawLine(QPointF(left + 7, top + 2.5), QPointF(right - 7, top + 2.5));
        for (const QPointF& c : {QPointF(8, 8), QPointF(56, 8), QPointF(8, 56), QPointF(56, 56)})
            rivet(p, c.x(), c.y(), 2.6);
    } else if (name == QLatin1String("input")) {
        QPainterPath field;
        field.addRoundedRect(r, 5, 5);
        p.fillPath(field, C(QStringLiteral("#f1e2bf"), 0.95));
        p.strokePath(field, QPen(C(QStringLiteral("#8a6a2a")), 3));
    }
    p.end();
    return image;
}

// Puts the parts together in the order fonts, frames and the theme's own sheet, which comes last
// so that it wins over the others at equal weight.
QString qss(const QString& key, const style::Theme& th) {
    // The sheet can be built many times in a run; this keeps a lasting failure to a single line in
    // the log.
    static bool said = false;
    load_fonts();
    QStringList parts;
    if (!th.head_font.isEmpty()) {
        parts << QStringLiteral("#h1 { font-family: '") + th.head_font +
                     QStringLiteral("'; }  #uptitle { font-family: '") + th.head_font +
                     QStringLiteral("'; }");
    }
    if (!th.nav_font.isEmpty()) {
        parts << QStringLiteral("#side QPushButton { font-family: '") + th.nav_font +
                     QStringLiteral("'; }");
    }
    if (has_frames(key)) {
        // Frame rules that cannot be made (a data folder that cannot be written) are left out;
        // the skin still shows with its colours.
        try {
            // All or nothing: if a picture fails halfway, no text has been added yet, so no
            // partial set of frame rules gets into the sheet.
            parts << frame_block(key, th);
        } catch (const std::exception& e) {
            if (!said) {
                said = true;
                std::cerr << "The skin's frame pictures were left out: " << e.what() << std::endl;
            }
        }
    }
    parts << th.qss;
    return parts.join(QLatin1Char('\n'));
}

// Takes the colour as written, without the theme mapping that nav::c does, and an alpha from 0 to
// 1; values outside that range are clamped.
QColor C(const QString& h, double a) {
    QColor c = QColor::fromString(h);
    c.setAlphaF(static_cast<float>(std::max(0.0, std::min(1.0, a))));
    return c;
}

QString rgba(const QString& h, double a) { return style::rgba(h, a); }

// The cuts run clockwise from the top left. Each takes the same length off both sides of its
// corner, giving a 45-degree edge, and a cut of 0 puts both points on the corner, which stays
// square. Nothing is limited here: two cuts on one side must fit into it together.
QPainterPath chamfer_path(const QRectF& r, const std::array<double, 4>& cuts) {
    const auto [tl, tr, br, bl] = cuts;
    QPainterPath p;
    p.moveTo(r.left() + tl, r.top());
    p.lineTo(r.right() - tr, r.top());
    p.lineTo(r.right(), r.top() + tr);
    p.lineTo(r.right(), r.bottom() - br);
    p.lineTo(r.right() - br, r.bottom());
    p.lineTo(r.left() + bl, r.bottom());
    p.lineTo(r.left(), r.bottom() - bl);
    p.lineTo(r.left(), r.top() + tl);
    p.closeSubpath();
    return p;
}

QPainterPath shape_path(const QRectF& r, double radius, const QString& shape) {
    QPainterPath p;
    if (shape == QLatin1String("chamfer")) {
        // The cut is held to 40 percent of the height so that low plates keep their form: radius
        // 11 stays 11 on a 38 px plate but becomes 8 on one 20 px high.
        const double c = std::min(radius, r.height() / 2.5);
        return chamfer_path(r, {c, 0, c, 0});
    }
    if (shape == QLatin1String("notch")) {
        // One larger cut at the top right, at most half the height: radius 11 gives 13.2 on a 38
        // px plate.
        const double c = std::min(radius * 1.2, r.height() / 2);
        return chamfer_path(r, {0, c, 0, 0});
    }
    if (shape == QLatin1String("pill")) {
        // Pill and plate ignore the given radius: the first takes half the height, the second a
        // fixed 3 px.
        p.addRoundedRect(r, r.height() / 2, r.height() / 2);
    } else if (shape == QLatin1String("plate")) {
        p.addRoundedRect(r, 3, 3);
    } else {
        // Every other shape name, an empty one included, ends here as an ordinary rounded
        // rectangle.
        p.addRoundedRect(r, radius, radius);
    }
    return p;
}

namespace {

using ScenePainter = void (*)(QPainter&, int, int);

// Synthetic is here but not among the frame painters: it has a backdrop and gets no frame rules.
const std::map<QString, ScenePainter>& scene_painters() {
    static const std::map<QString, ScenePainter> painters{
        {QStringLiteral("cyber"), &scene_cyber}, {QStringLiteral("scifi"), &scene_scifi},
        {QStringLiteral("steam"), &scene_steam}, {QStringLiteral("synthetic"), &scene_synthetic},
        {QStringLiteral("wave"), &scene_wave},
    };
    return painters;
}

// src is the full painting and is kept; pix is the cut for the size asked last. With one cut per
// skin, two callers asking for different sizes in turn would scale on each call.
struct SceneEntry {
    QPixmap src;
    QPixmap pix;
    QSize size;  // invalid until the first copy is made
};

// Shared by all calls without a lock, and it holds pixmaps, which belong to the UI thread; `scene`
// is to be called from there.
std::map<QString, SceneEntry>& scene_cache() {
    static std::map<QString, SceneEntry> cache;
    return cache;
}

// Paints a backdrop onto canvas and returns when it is done; rethrows what the painter throws.
// Qt splits every larger fill across the global thread pool and waits for the pieces unless
// the painting thread is one of that pool's own. A backdrop is thousands of strokes, each a
// fill just large enough to be split, and the hand-offs cost several times the painting
// itself (far more on a busy machine), so it is painted on a pool thread, where every fill
// runs straight through. The pixels are the same either way.
void paint_off_pool(QImage& canvas, ScenePainter painter) {
    // The painter is made inside, so it begins and ends on the thread that does the painting.
    const auto paint = [&canvas, painter] {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        painter(p, W0, H0);
    };
    QThreadPool* pool = QThreadPool::globalInstance();
    // A caller already on a pool thread paints right here. That gives the same benefit, and
    // waiting for a second pool thread could block for good if all of them waited like this.
    if (pool == nullptr || pool->contains(QThread::currentThread())) {
        paint();
        return;
    }
    // The hand-over both ways goes through a standard mutex, which the thread sanitizer
    // sees, rather than only through Qt's queue.
    struct Handover {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr fault;
    } handover;
    { const std::lock_guard held(handover.lock); }
    // The job holds references to locals of this function, which is sound because the function
    // does not return before `done` is set.
    pool->start([&paint, &handover] {
        { const std::lock_guard held(handover.lock); }
        std::exception_ptr fault;
        // An exception must not leave the pool's thread function; it is carried over and thrown
        // again in the caller.
        try {
            paint();
        } catch (...) {
            fault = std::current_exception();
        }
        // The lock is held through the notification: the condition variable lives on the waiting
        // thread's stack, and the waiter cannot return and destroy it before the lock is free.
        const std::lock_guard held(handover.lock);
        handover.fault = fault;
        handover.done = true;
        handover.cv.notify_one();
    });
    std::unique_lock held(handover.lock);
    // The condition also covers a painting that finished before the wait began, when the
    // notification has already passed.
    handover.cv.wait(held, [&handover] { return handover.done; });
    const std::exception_ptr fault = handover.fault;
    if (fault) std::rethrow_exception(fault);
}

}  // namespace

// Gives the skin's backdrop at exactly w x h, filling it without distortion and cutting off what
// sticks out. The first call for a key paints and blocks until that is done; an empty size returns
// a null pixmap, and an unknown key throws.
QPixmap scene(const QString& key, int w, int h) {
    if (w <= 0 || h <= 0) return QPixmap();
    auto& cache = scene_cache();
    auto it = cache.find(key);
    if (it == cache.end()) {
        const ScenePainter painter = scene_painters().at(key);
        QImage canvas(W0, H0, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(QColor(0, 0, 0));
        paint_off_pool(canvas, painter);
        // Stored only after the painting succeeded, so a painter that throws leaves no entry and
        // the next call tries again.
        it = cache.emplace(key, SceneEntry{QPixmap::fromImage(std::move(canvas)), {}, {}}).first;
    }
    SceneEntry& entry = it->second;
    if (entry.size != QSize(w, h)) {
        // The larger ratio makes the picture cover both directions: if the width needs 0.5 and the
        // height 0.6, it is scaled by 0.6 and the surplus width is cut away.
        const double k = std::max(static_cast<double>(w) / W0, static_cast<double>(h) / H0);
        // The extra pixel makes up for the cut-off fraction, which could otherwise leave the
        // picture one pixel short of w or h.
        const int sw = static_cast<int>(W0 * k + 1);
        const int sh = static_cast<int>(H0 * k + 1);
        // Scaled from the full painting each time, so repeated resizing does not blur it step by
        // step.
        const QPixmap scaled =
            entry.src.scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        entry.pix = scaled.copy((sw - w) / 2, (sh - h) / 2, w, h);
        entry.size = QSize(w, h);
    }
    return entry.pix;
}

namespace {

// The sci-fi backdrop's hexagon lattice over the whole picture, in `cyan`.
void hex_lattice(QPainter& p, int w, int h, const QString& cyan) {
    // Rows lie on whole pixels, so the hexagons of one column (and row parity) have the same
    // pixels: each is stroked once into a small picture that is then laid down row by row, in the
    // original order, which gives the very pixels of stroking in place. Stroking all two thousand
    // in place cost most of this backdrop's time.
    const double s = 34;
    // The hexagons stand on a corner: one is s times the root of 3 wide (about 58.9), rows lie 1.5
    // s = 51 px apart, and odd rows are shifted by half a width.
    const double hx = s * std::sqrt(3.0);
    const QPen lattice(C(cyan, 0.07), 1.2);
    const int rows = static_cast<int>(h / (1.5 * s)) + 1;
    const int cols = static_cast<int>(w / hx) + 1;
    const int reach = static_cast<int>(s) + 3;  // half the hexagon's extent, pen and caps included
    struct Stamp {
        QImage picture;
        int left = 0;
    };
    std::map<std::pair<int, bool>, Stamp> stamps;
    // Rows and columns begin at -1 so that cut-off hexagons fill the top and left edges.
    for (int row = -1; row <= rows; ++row) {
        for (int col = -1; col <= cols; ++col) {
            // Compared with 0 and not with 1, because -1 % 2 is -1 in C++ and row -1 must count as
            // odd.
            const bool odd = row % 2 != 0;
            const double x = col * hx + (odd ? hx / 2 : 0);
            const double y = row * 1.5 * s;
            const int top = static_cast<int>(y) - reach;
            auto stamp = stamps.find({col, odd});
            if (stamp == stamps.end()) {
                QPolygonF hexagon;
                // The seventh point repeats the first, which closes the polyline.
                for (int k = 0; k < 7; ++k) {
                    const double theta = (60.0 * k + 30) * std::numbers::pi / 180;
                    hexagon << QPointF(x + s * std::cos(theta), y + s * std::sin(theta));
                }
                // The picture is one column wider than it is high: x has a fraction that floor()
                // drops, and the extra column takes the overhang, while y is whole.
                Stamp made{
                    QImage(2 * reach + 2, 2 * reach + 1, QImage::Format_ARGB32_Premultiplied),
                    static_cast<int>(std::floor(x)) - reach};
                made.picture.fill(Qt::transparent);
                QPainter sp(&made.picture);
                sp.setRenderHint(QPainter::Antialiasing);
                // Shifts by whole pixels only, so the hexagon keeps the fraction of its x and its
                // edges are smoothed as if drawn in place.
                sp.translate(-made.left, -top);
                sp.setPen(lattice);
                sp.drawPolyline(hexagon);
                sp.end();
                stamp = stamps.emplace(std::pair{col, odd}, std::move(made)).first;
            }
            p.drawImage(QPoint(stamp->second.left, top), stamp->second.picture);
        }
    }
}

// The sci-fi backdrop's floor grid from the horizon at `hor` down, and its glow.
void grid_floor(QPainter& p, int w, int h, double hor, const QString& cyan) {
    // All the lengthwise lines meet at this x on the horizon and spread to 0.09 w apart at the
    // bottom edge. They fade from 0.15 in the middle to 0.05 at the outermost.
    const double vx = 0.6 * w;
    for (int i = -30; i <= 30; ++i) {
        const double a = 0.05 + 0.1 * (1 - std::abs(i) / 30.0);
        p.setPen(QPen(C(cyan, a), 1.2));
        p.drawLine(QPointF(vx, hor), QPointF(vx + i * w * 0.09, h));
    }
    double y = hor;
    // The gap between cross lines grows by 28 percent each time (6, 7.7, 9.8 px and so on), which
    // gives the floor its depth.
    double k = 6.0;
    while (y < h) {
        // Cross lines start faint at the horizon and reach the limit of 0.28 at four fifths of the
        // way down (0.04 + 0.8 x 0.3).
        const double a = std::min(0.28, 0.04 + (y - hor) / (h - hor) * 0.3);
        p.setPen(QPen(C(cyan, a), 1.2));
        p.drawLine(QPointF(0, y), QPointF(w, y));
        y += k;
        k *= 1.28;
    }

    // The band is 100 px high and begins 60 above the horizon, so its brightest stop at 0.6 falls
    // exactly on the horizon line.
    QLinearGradient glow(0, hor - 60, 0, hor + 40);
    glow.setColorAt(0, C(cyan, 0));
    glow.setColorAt(0.6, C(cyan, 0.16));
    glow.setColorAt(1, C(cyan, 0));
    p.fillRect(QRectF(0, hor - 60, w, 100), glow);
}

// The sci-fi backdrop's rings and ticks around (cx, cy).
void hud_rings(QPainter& p, double cx, double cy, const QString& cyan) {
    // Span and start are in degrees; drawArc takes sixteenths, hence the factor 16 below. Arcs
    // stronger than 0.3 also get the thicker pen.
    struct Ring {
        double radius, alpha;
        int span, start;
    };
    const Ring rings[] = {
        {210, 0.28, 280, 20}, {180, 0.16, 360, 0}, {150, 0.4, 110, 200},
        {120, 0.18, 360, 0},  {95, 0.5, 60, 40},
    };
    for (const Ring& ring : rings) {
        p.setPen(QPen(C(cyan, ring.alpha), ring.alpha > 0.3 ? 2 : 1.2));
        const double r = ring.radius;
        p.drawArc(QRectF(cx - r, cy - r, 2 * r, 2 * r), ring.start * 16, ring.span * 16);
    }
    // 48 ticks of 7.5 degrees make the full circle; every fourth is 17 px long instead of 7.
    for (int i = 0; i < 48; ++i) {
        const double theta = 7.5 * i * std::numbers::pi / 180;
        const double r1 = 225;
        const double r2 = i % 4 == 0 ? 242 : 232;
        p.setPen(QPen(C(cyan, 0.3), 1.5));
        p.drawLine(QPointF(cx + r1 * std::cos(theta), cy + r1 * std::sin(theta)),
                   QPointF(cx + r2 * std::cos(theta), cy + r2 * std::sin(theta)));
    }
}

}  // namespace

void scene_scifi(QPainter& p, int w, int h) {
    const QString cyan = QStringLiteral("#38e8ff");
    QRadialGradient bg(0.62 * w, 0.38 * h, 0.75 * w);
    bg.setColorAt(0, C(QStringLiteral("#0b2a3e")));
    bg.setColorAt(0.55, C(QStringLiteral("#051522")));
    bg.setColorAt(1, C(QStringLiteral("#01060b")));
    p.fillRect(0, 0, w, h, bg);
    hex_lattice(p, w, h, cyan);
    const double hor = 0.7 * h;
    grid_floor(p, w, h, hor, cyan);
    hud_rings(p, 0.82 * w, 0.26 * h, cyan);

    // The stars come last, over lattice and rings, and stay above the horizon. The three draws per
    // star are separate statements so that their order is fixed.
    pyrandom::Random rnd(5);
    for (int star = 0; star < 140; ++star) {
        const double sx = rnd.uniform(0, w);
        const double sy = rnd.uniform(0, hor);
        const QRectF dot(sx, sy, 2, 2);
        const double alpha = rnd.uniform(0.1, 0.5);
        p.fillRect(dot, C(QStringLiteral("#9ff6ff"), alpha));
    }
}

void scene_synthetic(QPainter& p, int w, int h) {
    QLinearGradient ground(0, 0, w, h);
    ground.setColorAt(0, C(QStringLiteral("#f7f9fc")));
    ground.setColorAt(0.6, C(QStringLiteral("#e3e9f1")));
    ground.setColorAt(1, C(QStringLiteral("#cfd8e4")));
    p.fillRect(QRectF(0, 0, w, h), ground);
    struct Panel {
        double x, y, rw, rh, rot;
    };
    // Centre, size and turn in degrees. The centres lie near or beyond the picture's edges, so
    // each disc is partly cut off.
    const Panel panels[] = {{0.78 * w, 0.55 * h, 900, 640, -18},
                            {0.12 * w, 0.95 * h, 760, 520, 12},
                            {1.02 * w, 0.02 * h, 620, 420, 25}};
    for (const Panel& panel : panels) {
        p.save();
        // From here to the restore the panel's centre is the origin, so everything is drawn around
        // (0, 0) and turns with it.
        p.translate(panel.x, panel.y);
        p.rotate(panel.rot);
        const double rw = panel.rw;
        const double rh = panel.rh;
        QRadialGradient fill(-0.25 * rw, -0.3 * rh, 0.9 * rw);
        fill.setColorAt(0, C(QStringLiteral("#ffffff")));
        fill.setColorAt(0.7, C(QStringLiteral("#e6ecf3")));
        fill.setColorAt(1, C(QStringLiteral("#c3ccd8")));
        p.setPen(QPen(C(QStringLiteral("#aab6c6"), 0.8), 2));
        p.setBrush(QBrush(fill));
        p.drawEllipse(QRectF(-rw / 2, -rh / 2, rw, rh));
        p.setPen(QPen(C(QStringLiteral("#ffffff"), 0.9), 3));
        // In sixteenths of a degree: from 100 degrees on through 120, a white edge of light along
        // the upper left.
        p.drawArc(QRectF(-rw / 2 + 6, -rh / 2 + 6, rw - 12, rh - 12), 1600, 1920);
        const QRectF accent(-rw / 2 + 40, -rh / 2 + 40, rw - 80, rh - 80);
        p.setPen(QPen(C(QStringLiteral("#5ab4ff"), 0.75), 4));
        p.drawArc(accent, 3200, 1120);
        // The same arc once more, wide and faint, as a glow around the 4 px line.
        p.setPen(QPen(C(QStringLiteral("#5ab4ff"), 0.18), 14));
        p.drawArc(accent, 3200, 1120);
        p.restore();
    }
    QRadialGradient glow(0.62 * w, 0.46 * h, 220);
    glow.setColorAt(0, C(QStringLiteral("#bfe4ff"), 0.9));
    glow.setColorAt(0.25, C(QStringLiteral("#7cc6ff"), 0.45));
    glow.setColorAt(1, C(QStringLiteral("#7cc6ff"), 0));
    p.fillRect(QRectF(0, 0, w, h), glow);
    p.setPen(QPen(C(QStringLiteral("#8a98ab"), 0.25), 1));
    for (int k = 0; k < 9; ++k) {
        const double y = h * (0.1 + 0.1 * k);
        p.drawLine(QPointF(0, y), QPointF(w, y + 40));
    }
}

void scene_wave(QPainter& p, int w, int h) {
    const double hor = 0.6 * h;
    const QRectF sky(0, 0, w, hor);
    QLinearGradient sky_fill(0, 0, 0, hor);
    sky_fill.setColorAt(0, C(QStringLiteral("#07011a")));
    sky_fill.setColorAt(0.45, C(QStringLiteral("#2a0a52")));
    sky_fill.setColorAt(0.8, C(QStringLiteral("#8a1a7a")));
    sky_fill.setColorAt(1, C(QStringLiteral("#ff4a7a")));
    p.fillRect(sky, sky_fill);

    pyrandom::Random stars(8);
    // Three of the four entries are 1, so a 2 px star is the exception.
    const std::vector<int> sizes{1, 1, 1, 2};
    for (int i = 0; i < 220; ++i) {
        const double x = stars.uniform(0, w);
        const double y = stars.uniform(0, 0.6 * hor);
        const int size = stars.choice(sizes);
        const double alpha = stars.uniform(0.3, 0.9);
        p.fillRect(QRectF(x, y, size, size), C(QStringLiteral("#ffffff"), alpha));
    }

    const double cx = 0.62 * w;
    const double cy = hor - 10;
    const double r = 300;
    QPainterPath disc;
    disc.addEllipse(QPointF(cx, cy), r, r);
    QPainterPath above;
    above.addRect(sky);
    // The sun's centre lies 10 px above the horizon, so a little more than the upper half of the
    // disc is left after the cut.
    QPainterPath sun = disc.intersected(above);
    // Slits get wider and further apart towards the horizon. They start 70, 44 and 13.6 px above
    // it and are 4, 6.2 and 8.4 px high; the next would begin below the horizon and ends the loop.
    double gap_y = cy - 0.2 * r;
    double gap = 4;
    while (gap_y < hor) {
        QPainterPath cut;
        cut.addRect(QRectF(cx - r - 2, gap_y, 2 * r + 4, gap));
        sun = sun.subtracted(cut);
        gap_y += 18 + 2 * gap;
        gap += 2.2;
    }
    // Both halos begin to fade at 0.6 of their radius (252 and 216 px), which lies behind the 300
    // px disc painted next, so no inner edge shows.
    for (const auto& [radius, alpha] : {std::pair{r + 120, 0.1}, std::pair{r + 60, 0.16}}) {
        QRadialGradient halo(cx, cy, radius);
        halo.setColorAt(0.6, C(QStringLiteral("#ff6a9a"), alpha));
        halo.setColorAt(1, C(QStringLiteral("#ff6a9a"), 0));
        p.fillRect(sky, halo);
    }
    QLinearGradient sun_fill(0, cy - r, 0, hor);
    sun_fill.setColorAt(0, C(QStringLiteral("#ffe76a")));
    sun_fill.setColorAt(0.5, C(QStringLiteral("#ff9a4a")));
    sun_fill.setColorAt(1, C(QStringLiteral("#ff2a8a")));
    p.fillPath(sun, sun_fill);

    struct Ridge {
        double height;
        const char* colour;
        std::uint64_t seed;
    };
    // The back ridge is higher and lighter and is painted first. Each has a seed of its own, so
    // changing one leaves the other as it is.
    for (const Ridge& ridge : {Ridge{170, "#3a0f5e", 1}, Ridge{110, "#1c0636", 2}}) {
        pyrandom::Random rnd(ridge.seed);
        QPainterPath path;
        path.moveTo(0, hor);
        double x = 0;
        while (x < w) {
            // The last peak may land up to 180 px beyond the right edge; the outline then returns
            // to the corner at w, and what lies outside the canvas is not seen.
            x += rnd.uniform(60, 180);
            const double u = rnd.uniform(0.2, 1.0);
            path.lineTo(x, hor - u * ridge.height);
        }
        path.lineTo(w, hor);
        path.closeSubpath();
        p.fillPath(path, C(QLatin1String(ridge.colour)));
        p.setPen(QPen(C(QStringLiteral("#ff3cac"), 0.5), 1.5));
        p.drawPath(path);
    }

    // The floor covers the lower half of the ridges' outline along the horizon, so it has to
    // follow them.
    QLinearGradient floor(0, hor, 0, h);
    floor.setColorAt(0, C(QStringLiteral("#1a0432")));
    floor.setColorAt(1, C(QStringLiteral("#05010c")));
    p.fillRect(QRectF(0, hor, w, h - hor), floor);
    const double vx = cx;
    for (int i = -40; i <= 40; ++i) {
        p.setPen(QPen(C(QStringLiteral("#ff3cac"), 0.55), 1.6));
        // The lines leave the horizon 8 px apart instead of from one point, and reach the bottom
        // 0.075 w apart.
        p.drawLine(QPointF(vx + 8 * i, hor), QPointF(vx + i * w * 0.075, h));
    }
    double y = hor;
    double k = 4.0;
    // Cross lines open up by 22 percent each time and grow stronger until 0.9, reached 60 percent
    // of the way down.
    while (y < h) {
        p.setPen(
            QPen(C(QStringLiteral("#ff3cac"), std::min(0.9, 0.3 + (y - hor) / (h - hor))), 1.6));
        p.drawLine(QPointF(0, y), QPointF(w, y));
        y += k;
        k *= 1.22;
    }
    QLinearGradient strip(0, hor - 30, 0, hor + 30);
    strip.setColorAt(0, C(QStringLiteral("#ff3cac"), 0));
    strip.setColorAt(0.5, C(QStringLiteral("#ff9ad0"), 0.6));
    strip.setColorAt(1, C(QStringLiteral("#ff3cac"), 0));
    p.fillRect(QRectF(0, hor - 30, w, 60), strip);
}

void scene_cyber(QPainter& p, int w, int h) {
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, C(QStringLiteral("#05030a")));
    sky.setColorAt(0.55, C(QStringLiteral("#170726")));
    sky.setColorAt(1, C(QStringLiteral("#2a0636")));
    p.fillRect(QRectF(0, 0, w, h), sky);
    struct Glow {
        double x, y, radius;
        const char* colour;
        double alpha;
    };
    const Glow glows[] = {{0.25 * w, 0.85 * h, 0.45 * w, "#ff2a8a", 0.45},
                          {0.8 * w, 0.9 * h, 0.4 * w, "#00f0ff", 0.3},
                          {0.55 * w, 0.7 * h, 0.25 * w, "#fcee0a", 0.12}};
    for (const Glow& g : glows) {
        QRadialGradient glow(g.x, g.y, g.radius);
        glow.setColorAt(0, C(QLatin1String(g.colour), g.alpha));
        glow.setColorAt(1, C(QLatin1String(g.colour), 0));
        p.fillRect(QRectF(0, 0, w, h), glow);
    }
    pyrandom::Random rnd(11);
    const std::vector<QString> windows{QStringLiteral("#fcee0a"), QStringLiteral("#00f0ff"),
                                       QStringLiteral("#ff2a8a"), QStringLiteral("#ffd9a0")};
    const std::vector<QString> signs{QStringLiteral("#ff2a8a"), QStringLiteral("#00f0ff")};
    struct Layer {
        double base;
        int hmin, hmax;
        const char* shade;
        double wa;
    };
    // The far row stands at 0.8 h with dim windows, the near row at the bottom edge, darker and
    // with brighter windows. They are painted in this order so that the near row covers the far
    // one.
    const Layer layers[] = {{0.8 * h, 180, 460, "#1c0b2c", 0.35},
                            {1.0 * h, 160, 520, "#07040c", 0.75}};
    for (int layer = 0; layer < 2; ++layer) {
        const Layer& l = layers[layer];
        const QColor shade = C(QLatin1String(l.shade));
        // Starts outside the picture, so the row does not begin with a building flush at the left
        // edge.
        std::int64_t x = -20;
        while (x < w) {
            const std::int64_t bw = rnd.randint(50, 140);
            const std::int64_t bh = rnd.randint(l.hmin, l.hmax);
            const double top = l.base - bh;
            // Filled down to the picture's bottom and not just to the row's base, so no sky shows
            // beneath the far row.
            p.fillRect(QRectF(x, top, bw, h - top), shade);
            if (rnd.random() < 0.25) {
                p.fillRect(QRectF(x + 0.5 * bw, top - 40, 2, 40), shade);
                p.fillRect(QRectF(x + 0.5 * bw - 1, top - 42, 4, 4),
                           C(QStringLiteral("#ff2a8a"), 0.9));
            }
            const auto row_end = static_cast<std::int64_t>(l.base) - 6;
            // Windows lie on a 10 x 12 px grid, from 10 px below the roof to just above the row's
            // base, and each place is lit with a chance of 18 percent.
            for (auto wy = static_cast<std::int64_t>(top) + 10; wy < row_end; wy += 12) {
                for (std::int64_t wx = x + 6; wx < x + bw - 6; wx += 10) {
                    if (rnd.random() < 0.18) {
                        const QString& colour = rnd.choice(windows);
                        // The row's strength limits the light: far windows range from 0.14 to
                        // 0.35, near ones from 0.3 to 0.75.
                        const double alpha = l.wa * rnd.uniform(0.4, 1);
                        p.fillRect(QRectF(wx, wy, 4, 5), C(colour, alpha));
                    }
                }
            }
            // The layer is tested first, so the far row draws no random number here; swapping the
            // two tests would change the whole skyline.
            if (layer == 1 && rnd.random() < 0.18) {
                const QString& colour = rnd.choice(signs);
                const double sy = top + rnd.randint(20, 120);
                p.fillRect(QRectF(x + 8, sy, bw - 16, 10), C(colour, 0.8));
                p.fillRect(QRectF(x + 2, sy - 6, bw - 4, 22), C(colour, 0.12));
            }
            const std::int64_t gap = rnd.randint(0, 12);
            // A building is at least 50 px wide, so x grows on each turn and the loop ends.
            x = x + bw + gap;
        }
    }
    p.setPen(QPen(C(QStringLiteral("#a8c8ff"), 0.1), 1));
    for (int i = 0; i < 900; ++i) {
        const double rx = rnd.uniform(0, w);
        const double ry = rnd.uniform(0, h);
        const double ln = rnd.uniform(14, 34);
        // Each streak of rain moves left by a quarter of its fall.
        p.drawLine(QPointF(rx, ry), QPointF(rx - 0.25 * ln, ry + ln));
    }
    // Darkens every third row like a screen's lines. The striped band below is painted afterwards
    // and keeps its full colour.
    for (int y = 0; y < h; y += 3)
        p.fillRect(QRectF(0, y, w, 1), C(QStringLiteral("#000000"), 0.18));
    p.fillRect(QRectF(0, h - 16, w, 16), C(QStringLiteral("#fcee0a")));
    p.setPen(Qt::NoPen);
    p.setBrush(C(QStringLiteral("#000000")));
    // Black slanted stripes 16 px wide every 36 px leave 20 px of yellow between them. Starting at
    // -40 fills the left corner in spite of the slant.
    for (int x = -40; x < w + 40; x += 36) {
        const QPointF stripe[] = {QPointF(x, h), QPointF(x + 16, h), QPointF(x + 32, h - 16),
                                  QPointF(x + 16, h - 16)};
        p.drawPolygon(stripe, 4);
    }
}

void scene_steam(QPainter& p, int w, int h) {
    // Slow noise in four browns is the ground; the long, nearly level strokes that follow give it
    // a grain.
    p.drawImage(0, 0,
                noise_image(w, h, 3,
                            {QStringLiteral("#120a05"), QStringLiteral("#2a170b"),
                             QStringLiteral("#3d2412"), QStringLiteral("#4f3018")},
                            90));
    pyrandom::Random rnd(2);
    p.setPen(QPen(C(QStringLiteral("#000000"), 0.25), 1));
    for (int i = 0; i < 260; ++i) {
        const double y = rnd.uniform(0, h);
        const double x = rnd.uniform(-200, w);
        const double length = rnd.uniform(200, 600);
        const double rise = rnd.uniform(-6, 6);
        p.drawLine(QPointF(x, y), QPointF(x + length, y + rise));
    }
    struct Metal {
        const char *light, *mid, *dark;
    };
    const Metal brass_metal{"#f6dc8e", "#b88a34", "#5a3e12"};
    const Metal copper{"#f0a878", "#b0602f", "#4e2410"};
    const Metal iron{"#9aa0a6", "#55595e", "#232528"};
    struct Gear {
        double x, y, r;
        int teeth;
        const Metal* metal;
    };
    // The centres sit near or outside the edges, so the gears frame the picture and leave its
    // middle free.
    const Gear gears[] = {
        {0.05 * w, 0.92 * h, 330, 18, &brass_metal}, {0.24 * w, 1.02 * h, 170, 12, &copper},
        {0.93 * w, 0.10 * h, 260, 16, &brass_metal}, {0.80 * w, -0.02 * h, 130, 10, &copper},
        {0.97 * w, 0.62 * h, 150, 11, &iron},        {0.58 * w, 1.04 * h, 120, 9, &brass_metal}};
    for (const Gear& g : gears) {
        const QPainterPath outline = gear_path(g.x, g.y, g.r, g.teeth);
        // The shadow is the gear's own outline moved right and down. It goes under the body, so it
        // shows through the gear's openings as well.
        p.fillPath(outline.translated(10, 14), C(QStringLiteral("#000000"), 0.5));
        QLinearGradient body(g.x - g.r, g.y - g.r, g.x + g.r, g.y + g.r);
        body.setColorAt(0, C(QLatin1String(g.metal->light)));
        body.setColorAt(0.5, C(QLatin1String(g.metal->mid)));
        body.setColorAt(1, C(QLatin1String(g.metal->dark)));
        p.fillPath(outline, body);
        p.strokePath(outline, QPen(C(QStringLiteral("#000000"), 0.55), 3));
        p.setPen(Qt::NoPen);
        p.setBrush(C(QLatin1String(g.metal->dark)));
        p.drawEllipse(QPointF(g.x, g.y), 0.12 * g.r, 0.12 * g.r);
        rivet(p, g.x, g.y, 0.07 * g.r);
    }
    QLinearGradient pipe(0, 18, 0, 58);
    pipe.setColorAt(0, C(QStringLiteral("#6b4f1a")));
    pipe.setColorAt(0.3, C(QStringLiteral("#f6dc8e")));
    pipe.setColorAt(0.55, C(QStringLiteral("#c9a24e")));
    pipe.setColorAt(1, C(QStringLiteral("#4a3410")));
    p.fillRect(QRectF(0, 18, w, 40), pipe);
    // A pipe joint every 340 px, 8 px higher than the pipe on both sides, with a rivet at its top
    // and bottom.
    for (int x = 120; x < w; x += 340) {
        QLinearGradient joint(0, 10, 0, 66);
        joint.setColorAt(0, C(QStringLiteral("#5a3e12")));
        joint.setColorAt(0.3, C(QStringLiteral("#fbe7a6")));
        joint.setColorAt(1, C(QStringLiteral("#3a2a0c")));
        p.fillRect(QRectF(x, 10, 26, 56), joint);
        rivet(p, x + 13, 20, 4);
        rivet(p, x + 13, 56, 4);
    }
    // Painted last so that it darkens pipe and gears too; it stays clear up to half its radius.
    QRadialGradient vignette(w / 2.0, h / 2.0, 0.75 * w);
    vignette.setColorAt(0.5, C(QStringLiteral("#000000"), 0));
    vignette.setColorAt(1, C(QStringLiteral("#000000"), 0.65));
    p.fillRect(QRectF(0, 0, w, h), vignette);
}

// Adds up four layers of random grid values, each with about half the cell size and half the
// weight of the one before, stretches the sum to its full range and maps it onto the colours in
// their order. The same seed and size give the same picture. An empty size returns a null image,
// and fewer than two colours a black one.
QImage noise_image(int w, int h, std::uint64_t seed, const QStringList& colors, double scale) {
    if (w <= 0 || h <= 0) return QImage();
    QImage image(w, h, QImage::Format_ARGB32);
    if (colors.size() < 2) {
        image.fill(QColor(0, 0, 0));
        return image;
    }
    pyrandom::Random rnd(seed);
    std::vector<double> field(static_cast<std::size_t>(w) * h, 0.0);
    std::vector<int> x0(w), y0(h);
    std::vector<double> fx(w), fy(h);
    double amp = 1.0;
    double tot = 0.0;
    const auto positions = [](int count, int grid, std::vector<int>& whole,
                              std::vector<double>& frac) {
        for (int i = 0; i < count; ++i) {
            // Taking 1.001 off the grid keeps the whole part at most grid - 2, so its right or
            // lower neighbour exists: with 100 pixels on a grid of 5 the last position is 3.999,
            // between points 3 and 4.
            const double v = count > 1 ? i * (grid - 1.001) / (count - 1) : 0.0;
            whole[i] = static_cast<int>(v);
            const double f = v - whole[i];
            // Eases the fraction so that the slope is zero at the grid points and no creases show:
            // 0.25 becomes about 0.16.
            frac[i] = f * f * (3 - 2 * f);
        }
    };
    for (int o = 0; o < 4; ++o) {
        // A scale of 90 gives cells of 90, 45, 22 and 11 px. The lower limit of 2 keeps a small
        // scale from reaching 0, which is divided by next.
        const int s = std::max(2, static_cast<int>(scale / std::pow(2.0, o)));
        const int gh = h / s + 2;
        const int gw = w / s + 2;
        std::vector<double> g(static_cast<std::size_t>(gh) * gw);
        for (double& v : g) v = rnd.random();
        positions(h, gh, y0, fy);
        positions(w, gw, x0, fx);
        for (int y = 0; y < h; ++y) {
            // The two grid rows above and below this line of pixels; the inner loop blends along
            // each of them and then between them.
            const double* r0 = &g[static_cast<std::size_t>(y0[y]) * gw];
            const double* r1 = r0 + gw;
            double* out = &field[static_cast<std::size_t>(y) * w];
            for (int x = 0; x < w; ++x) {
                const int c = x0[x];
                const double top = r0[c] * (1 - fx[x]) + r0[c + 1] * fx[x];
                const double bottom = r1[c] * (1 - fx[x]) + r1[c + 1] * fx[x];
                out[x] += amp * (top * (1 - fy[y]) + bottom * fy[y]);
            }
        }
        // The weights add up to 1.875, which the sums are divided by below.
        tot += amp;
        amp /= 2;
    }
    double lo = field[0] / tot;
    double hi = lo;
    for (double& v : field) {
        v /= tot;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // A flat field has no range; the tiny minimum avoids a division by zero and maps it to the
    // first colour.
    const double span = std::max(1e-9, hi - lo);
    struct Channel {
        double r, g, b;
    };
    std::vector<Channel> palette;
    for (const QString& name : colors) {
        const QColor c = QColor::fromString(name);
        palette.push_back({static_cast<double>(c.red()), static_cast<double>(c.green()),
                           static_cast<double>(c.blue())});
    }
    const int n = static_cast<int>(palette.size());
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double idx = (field[static_cast<std::size_t>(y) * w + x] - lo) / span * (n - 1);
            // Held to n - 2 so that a next colour exists. With four colours the highest value, idx
            // 3, uses pair 2 and 3 with t = 1, which is exactly the last colour.
            const int i0 = std::clamp(static_cast<int>(idx), 0, n - 2);
            const double t = idx - i0;
            const Channel& a = palette[i0];
            const Channel& b = palette[i0 + 1];
            line[x] = qRgb(static_cast<int>(a.r * (1 - t) + b.r * t),
                           static_cast<int>(a.g * (1 - t) + b.g * t),
                           static_cast<int>(a.b * (1 - t) + b.b * t));
        }
    }
    return image;
}

// Builds the gear as one path with real openings, so fills, strokes and the shifted shadow all
// leave the same holes.
QPainterPath gear_path(double cx, double cy, double r, int teeth, double depth, double hole) {
    // Four steps per tooth: two on the outer radius and two on the inner one, so 12 teeth make 48
    // steps of 7.5 degrees. The last step, i == n, falls on the starting point again.
    const int n = 4 * teeth;
    QPainterPath rim;
    for (int i = 0; i <= n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        const double rho = (i / 2) % 2 == 0 ? r : r * (1 - depth);
        const QPointF point(cx + rho * std::cos(a), cy + rho * std::sin(a));
        if (i == 0)
            rim.moveTo(point);
        else
            rim.lineTo(point);
    }
    rim.closeSubpath();
    QPainterPath hub;
    hub.addEllipse(QPointF(cx, cy), r * hole, r * hole);
    QPainterPath result = rim.subtracted(hub);
    // Five round openings 72 degrees apart, turned a little by the 0.3. They reach from 0.38 r to
    // 0.72 r, and their centres are about 0.65 r apart, so at 0.34 r wide they do not touch each
    // other.
    for (int k = 0; k < 5; ++k) {
        const double a = 2 * std::numbers::pi * k / 5 + 0.3;
        QPainterPath window;
        window.addEllipse(QPointF(cx + 0.55 * r * std::cos(a), cy + 0.55 * r * std::sin(a)),
                          0.17 * r, 0.17 * r);
        result = result.subtracted(window);
    }
    return result;
}

}  // namespace skins
