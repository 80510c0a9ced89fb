#pragma once

#include <QColor>
#include <QFrame>
#include <QPainterPath>
#include <QSize>
#include <QString>

#include <functional>

class QLabel;
class QVariantAnimation;

namespace pages {

// The colours of a problem card's tile at glow `glow` (0 at rest, 1 fully lit), pressed or not,
// under the colour theme in force: the gradient's top and bottom and the outline. The gradient
// is see-through while a skin is selected; the outline never is.
struct TileColours {
    QColor top;
    QColor bottom;
    QColor outline;
};
TileColours tile_colours(double glow, bool pressed);

// A clickable problem tile of the Home page: a big count, a title, one explanatory line and,
// when there is something to act on, "Review ›". It paints its own rounded tile, which warms
// toward the accent colours while the pointer rests on it. A left-button release inside the card
// runs the click action; a card without one never glows, looks pressed or shows "Review ›".
// UI thread only.
class Card : public QFrame {
public:
    explicit Card(const QString& title, std::function<void()> on_click = {},
                  QWidget* parent = nullptr);
    ~Card() override;

    // Shows `text` as the count; "Review ›" shows for a clickable card unless the text is "0",
    // "–", "…" or empty.
    void set_count(const QString& text);

    QLabel* num() const { return num_; }
    QLabel* title() const { return title_; }
    QLabel* sub() const { return sub_; }  // the owner writes the explanatory line here
    QLabel* review() const { return review_; }

    double glow() const { return glow_; }
    bool pressed() const { return press_ != 0.0; }
    // The glow animation's value slot: sets the glow, recolours the two small lines once it is
    // past 0.45, repaints.
    void set_glow(double v);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Animates the glow from where it stands to `target` over `ms` milliseconds.
    void to(double target, int ms = 180);

    QLabel* num_;
    QLabel* title_;
    QLabel* sub_;
    QLabel* review_;
    std::function<void()> on_click_;
    double glow_ = 0.0;
    double press_ = 0.0;
    QVariantAnimation* anim_;
    // The rounded outline at the card's size, made again only when the size changes: a card
    // repaints behind its count many times a second while a scan counts up.
    QPainterPath outline_;
    QSize outline_size_;
};

}  // namespace pages
