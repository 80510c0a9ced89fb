/*
 * Lays out and paints the bar chart and answers the mouse on it. Painting, hit-testing and the
 * minimum height all work from the same row pitch, so the row under the pointer is the row drawn
 * there; a change to the pitch or the 3-pixel top offset has to reach all of them. The rows are
 * fixed at construction, and the hovered row is the only member that changes later. Colours are
 * looked up again at every paint, so a repaint picks up a new look.
 */
#include "ui/widgets/bars.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "ui/look/style.h"

namespace bars {

double full_scale(const std::vector<Row>& rows, std::optional<double> top) {
    // A `top` of zero counts as not given, since the result is used as a divisor.
    if (top && *top != 0) return *top;
    double most = 0;
    for (const Row& r : rows) most = std::max(most, r.value);
    return most != 0 ? most : 1.0;
}

// The 300-pixel cap takes over at widths above about 833.
double label_width(double width) { return std::min(300.0, width * 0.36); }

// `full` must not be zero, and the bar stays inside the track only while `value` is at most
// `full`. For width 600, row 1, value 5 of 10 and a 90-pixel value column: y is 29, the label
// column 216, the track 294 and the bar 147 wide.
RowGeometry geometry(double width, int i, double value, double full, double value_width) {
    const double y = PITCH * i + 3;
    const double lab_w = label_width(width);
    const double track_w = width - lab_w - value_width;
    const double bw = track_w * value / full;
    RowGeometry g;
    g.hover = QRectF(0, y - 1, width, 24);
    g.label = QRectF(4, y, lab_w - 12, 22);
    g.elide = static_cast<int>(lab_w - 12);
    g.track = QRectF(lab_w, y + 5, track_w, 12);
    // At least 4 pixels wide, so a row with value 0 still shows a stub.
    g.bar = QRectF(lab_w, y + 5, std::max(4.0, bw), 12);
    g.value = QRectF(width - value_width + 6, y, value_width - 6, 22);
    return g;
}

int row_at(double y, int rows) {
    // Rounds down instead of truncating: y = 0 gives -0.12, which floor turns into -1 (no row)
    // where a cast would give row 0. Row 0 covers y from 3 up to 29.
    const int i = static_cast<int>(std::floor((y - 3) / PITCH));
    return i >= 0 && i < rows ? i : -1;
}

int min_height(int rows) { return std::max(30, PITCH * rows + 6); }

namespace {

// Undoes the sRGB curve for one channel (0 to 255), because luminance is a weighted sum of linear
// light.
double linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

}  // namespace

double contrast(const QColor& a, const QColor& b) {
    const double x = luminance(a);
    const double y = luminance(b);
    // Lighter over darker, so the argument order does not matter; the 0.05 keeps the divisor above
    // zero for black. White on black gives 1.05 / 0.05 = 21.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

QColor readable(const QString& design) {
    const QColor c(style::col(design));
    if (contrast(c, QColor(style::col(QStringLiteral("#15161b")))) >= 4.5) return c;
    return QColor(style::col(QStringLiteral("#e9e9ee")));
}

TextColours text_colours() {
    const QColor text(style::col(QStringLiteral("#e9e9ee")));
    const QColor page(style::col(QStringLiteral("#15161b")));
    QColor lit(style::col(QStringLiteral("#22242b")));
    // Light looks keep the dark design colour of the highlight: a light tint of the page there.
    if (contrast(text, lit) < 4.5) lit = QColor(style::mix(page.name(), text.name(), 0.08));
    const auto on = [&text](const QColor& c, const QColor& ground) {
        return contrast(c, ground) >= 4.5 ? c : text;
    };
    // The hover label is tested against the highlight it sits on, not the page, so `lit` must be
    // final by now. The values follow the field order of TextColours.
    return {text, on(QColor(style::col(QStringLiteral("#ffd08a"))), lit),
            bars::readable(QStringLiteral("#9a9ba6")), lit};
}

Bars::Bars(std::vector<Row> rows, const QString& colour, std::optional<double> top,
           OnClick on_click)
    : QWidget(nullptr),
      rows_(std::move(rows)),
      colour_(colour),
      top_(top),
      on_click_(std::move(on_click)) {
    setMinimumHeight(min_height(static_cast<int>(rows_.size())));
    if (on_click_) {
        // Without tracking, Qt sends move events only while a button is held, and no row would
        // light up on hover.
        setMouseTracking(true);
        setToolTip(QStringLiteral("Click a row to look inside"));
    }
}

// Shared by painting and by label_cut, so the cut test measures the same font that is drawn.
QFont Bars::label_font() const {
    QFont f = font();
    f.setPixelSize(13);
    return f;
}

double Bars::value_width(const QFontMetrics& fm) const {
    // A value text wider than its column ("219.7 GB free" in a large font) widens the column
    // rather than running off the widget.
    double val_w = VALUE_WIDTH;
    for (const Row& row : rows_)
        val_w = std::max(val_w, static_cast<double>(fm.horizontalAdvance(row.text)) + 10);
    return val_w;
}

QString Bars::label_text(int i) const {
    // `at` throws for a row outside the chart.
    const QString& label = rows_.at(static_cast<std::size_t>(i)).label;
    return on_click_ ? QStringLiteral("\u203a  ") + label : label;
}

bool Bars::label_cut(int i) const {
    const QFontMetrics fm(label_font());
    // Value 0 and full scale 1 are fillers: only the elide width is read, and it depends on the
    // chart's width alone.
    const RowGeometry g = bars::geometry(width(), i, 0, 1, value_width(fm));
    return fm.horizontalAdvance(label_text(i)) > g.elide;
}

bool Bars::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const int i = row_at(help->pos().y(), static_cast<int>(rows_.size()));
        // A cut label takes precedence over the chart's general tooltip; otherwise the base class
        // handles the event and shows the click hint, if one was set.
        if (i >= 0 && label_cut(i)) {
            QToolTip::showText(help->globalPos(), rows_[static_cast<std::size_t>(i)].label, this);
            return true;
        }
    }
    return QWidget::event(e);
}

void Bars::mousePressEvent(QMouseEvent* e) {
    if (!on_click_) return;
    const int i = row_at(e->position().y(), static_cast<int>(rows_.size()));
    if (i >= 0) on_click_(i);
}

void Bars::mouseMoveEvent(QMouseEvent* e) {
    if (!on_click_) return;
    const int i = row_at(e->position().y(), static_cast<int>(rows_.size()));
    // Moves within one row end here, so the chart repaints only when the hovered row changes.
    if (i == hover_) return;
    hover_ = i;
    setCursor(i >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void Bars::leaveEvent(QEvent* e) {
    static_cast<void>(e);
    hover_ = -1;
    update();
}

void Bars::paintEvent(QPaintEvent* e) {
    static_cast<void>(e);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double full = full_scale(rows_, top_);
    const QFont f = label_font();
    p.setFont(f);
    const QFontMetrics fm(f);
    const TextColours texts = text_colours();
    const QColor& label_col = texts.label;
    const QColor& hover_label = texts.hover_label;
    const QColor& hover_fill = texts.hover_fill;
    const QColor track(style::col(QStringLiteral("#2a2c33")));
    const QColor bar(style::col(colour_));
    const QColor& value = texts.value;
    const double val_w = value_width(fm);
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
        const Row& row = rows_[static_cast<std::size_t>(i)];
        const RowGeometry g = bars::geometry(w, i, row.value, full, val_w);
        // Painted first, so that the label, track and bar of the row lie on top of the highlight.
        if (i == hover_) {
            p.setPen(Qt::NoPen);
            p.setBrush(hover_fill);
            p.drawRoundedRect(g.hover, 6, 6);
        }
        p.setPen(i == hover_ ? hover_label : label_col);
        // Cutting in the middle keeps both the start and the end of a long label visible.
        p.drawText(g.label, Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(label_text(i), Qt::ElideMiddle, g.elide));
        p.setPen(Qt::NoPen);
        p.setBrush(track);
        p.drawRoundedRect(g.track, 6, 6);
        p.setBrush(bar);
        p.drawRoundedRect(g.bar, 6, 6);
        p.setPen(value);
        p.drawText(g.value, Qt::AlignVCenter, row.text);
    }
}

}  // namespace bars
