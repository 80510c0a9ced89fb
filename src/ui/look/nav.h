#pragma once

#include <QPainterPath>
#include <QPushButton>
#include <QRectF>
#include <QWidget>

class QPainter;
class QPropertyAnimation;
class QVariantAnimation;
class QVBoxLayout;

// The sidebar: real buttons with drawn icons, a highlight pill that glides to the page the user
// picks, a small pop on the icon, a hover glow and a quick staggered slide-in when the program
// opens. Everything is painted in code and follows the colour theme. UI thread only.
namespace nav {

inline constexpr int ROW_H = 46;

// A design colour in the current theme with an alpha of 0..255.
QColor c(const QString& h, int a = 255);
// The outline of a sidebar plate in the current skin's shape language.
QPainterPath shape(const QRectF& r, double radius);
// The line icon of a page, designed in a 24 x 24 box and scaled to r's width; the painter's
// state is as it was afterwards.
void draw_icon(QPainter& p, const QString& key, const QRectF& r, const QColor& color);

class NavButton : public QPushButton {
    Q_OBJECT
public:
    NavButton(const QString& key, const QString& title, QWidget* parent = nullptr);

    const QString& key() const { return key_; }
    void pop();
    // Hides the button at once and slides it in after delay_ms.
    void slide_in(int delay_ms);

    // The animated values, for tests and the paint.
    double hover() const { return hover_; }
    double pop_value() const { return pop_; }
    double enter_value() const { return enter_; }
    QVariantAnimation* hover_animation() const { return ha_; }
    QVariantAnimation* pop_animation() const { return pa_; }
    QVariantAnimation* enter_animation() const { return ea_; }

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void glide_hover(double to);

    QString key_;
    double hover_ = 0.0;
    double pop_ = 1.0;
    double enter_ = 1.0;
    QVariantAnimation* ha_;
    QVariantAnimation* pa_;
    QVariantAnimation* ea_;
};

// The highlight behind the picked button. Glides to the new one with a touch of overshoot.
class Pill : public QWidget {
    Q_OBJECT
public:
    explicit Pill(QWidget* parent);
    void move_to(QWidget* button, bool animate = true);
    void snap();
    QWidget* target() const { return target_; }
    QPropertyAnimation* animation() const { return anim_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QPropertyAnimation* anim_;
    QWidget* target_ = nullptr;
};

// The sidebar panel: keeps the pill under the picked button when the window changes size.
// Holds its own vertical layout of page buttons; `add_page` puts a button in for a page.
class Side : public QWidget {
    Q_OBJECT
public:
    explicit Side(QWidget* parent = nullptr);
    Pill* pill() const { return pill_; }
    // Adds a button for a page (the title followed by "  ·  soon" when the page is not ready),
    // above the closing stretch; its click emits `picked` with the key.
    NavButton* add_page(const QString& key, const QString& title, bool ready = true);
    // Checks the page's button (the others are unchecked) and moves the pill to it.
    void select(const QString& key);
    NavButton* button(const QString& key) const;
    const std::vector<NavButton*>& buttons() const { return buttons_; }
    // The staggered entrance: 60 + 35 x index ms per button.
    void slide_in();

Q_SIGNALS:
    void picked(const QString& key);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    Pill* pill_;
    QVBoxLayout* layout_;
    std::vector<NavButton*> buttons_;
};

}  // namespace nav
