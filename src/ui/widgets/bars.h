#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QEvent;
class QMouseEvent;
class QPaintEvent;

// A chart of labelled horizontal bars: the label at the left, a bar measured against a
// full-scale value, and a short value text at the right. Pages that show where the room goes or
// what singers sing build one per panel. UI thread only.
namespace bars {

// One bar: its label, the number that sets its length (never negative) and the text drawn at
// its right, unchanged.
struct Row {
    QString label;
    double value = 0;
    QString text;
};

// Where one row is drawn in a chart `width` pixels wide: the hover highlight, the label box
// and the width the label is elided to, the track, the bar and the value-text box.
struct RowGeometry {
    QRectF hover;
    QRectF label;
    int elide = 0;
    QRectF track;
    QRectF bar;
    QRectF value;
};

inline constexpr int PITCH = 26;
inline constexpr int VALUE_WIDTH = 90;

// The value whose bar exactly fills the track: `top` when given and not zero, else the largest
// row value, else 1. Never zero.
double full_scale(const std::vector<Row>& rows, std::optional<double> top);
// The width of the label column: min(300, width × 0.36).
double label_width(double width);
// `value_width` is 90 unless a value text needs more room (it is never cut).
RowGeometry geometry(double width, int i, double value, double full,
                     double value_width = VALUE_WIDTH);
// The row under the vertical position `y`, -1 for none.
int row_at(double y, int rows);
// max(30, 26 × rows + 6).
int min_height(int rows);

// The colours the chart draws its texts and its hover highlight in under the look in force. A
// themed colour that would not let a text stand out at 4.5 : 1 from what it is drawn on gives
// way: a text to the look's own text colour, the highlight to a tint of the page.
struct TextColours {
    QColor label;
    QColor hover_label;
    QColor value;
    QColor hover_fill;
};
TextColours text_colours();
// The contrast ratio of two colours (1 for equal colours, 21 for black on white).
double contrast(const QColor& a, const QColor& b);
// The themed form of the design colour `design` for a text on the page, or the look's own text
// colour when the themed one would not stand out from the page at 4.5 : 1.
QColor readable(const QString& design);

class Bars : public QWidget {
    Q_OBJECT
public:
    using OnClick = std::function<void(int row)>;

    // Rows are drawn in the order given. With `on_click` the chart is clickable: labels get
    // "›  ", the hovered row lights up and a press (any button) on a row calls it.
    explicit Bars(std::vector<Row> rows, const QString& colour = QStringLiteral("#f2a33a"),
                  std::optional<double> top = std::nullopt, OnClick on_click = {});

    const std::vector<Row>& rows() const { return rows_; }
    // The text row `i` draws as its label, and whether the label column cuts it at the
    // chart's width; hovering a cut label shows all of it.
    QString label_text(int i) const;
    bool label_cut(int i) const;
    const QString& colour() const { return colour_; }
    int hover() const { return hover_; }
    bool clickable() const { return static_cast<bool>(on_click_); }

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // The label font and the width of the value column at it.
    QFont label_font() const;
    double value_width(const QFontMetrics& fm) const;

    std::vector<Row> rows_;
    QString colour_;
    std::optional<double> top_;
    OnClick on_click_;
    int hover_ = -1;
};

}  // namespace bars
