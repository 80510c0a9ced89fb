#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <vector>

#include "core/base/pyrandom.h"

class QGridLayout;
class QLayout;
class QPainter;
class QRectF;
class QScrollArea;
class QTimer;

namespace app {
class Shell;
}
namespace services {
class Services;
}

// The Themes page: live previews of the visualizer styles and page-header looks, a miniature of
// the program in every skin and colour theme, and the one click that puts a look into force
// across the running program and remembers it. Everything here runs on the UI thread.
namespace pages {

class ThemesPage;

// What every card of the page shares: its least size, the pointing hand, its note as tooltip, a
// border lit while the pointer is over it, and a left-button release that picks its look.
class PreviewCard : public QWidget {
    Q_OBJECT
public:
    PreviewCard(ThemesPage& page, int min_width, int min_height, const QString& note);

    // The child that paints the card's moving preview (null on a still card).
    QWidget* screen() const { return screen_; }
    // Demo ticks to one drawn frame of the preview; the page draws every preview due on a tick
    // in one pass, so the rates are multiples of one another.
    virtual int ticks_per_frame() const { return 1; }

protected:
    // Hands the card's look to the page, which applies and saves it.
    virtual void pick() = 0;
    bool hovered() const { return hover_; }
    // Gives the card a moving preview over its preview area, drawn by `draw` into its box.
    void add_screen(std::function<void(QPainter&, const QRectF&)> draw);
    void resizeEvent(QResizeEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

    ThemesPage& page_;

private:
    bool hover_ = false;
    QWidget* screen_ = nullptr;  // a child of the card
};

// A moving preview of one visualizer style, drawn from the page's demo spectrum; picking it
// calls `ThemesPage::pick_visual`.
class VisualCard : public PreviewCard {
    Q_OBJECT
public:
    VisualCard(const QString& key, const QString& name, const QString& note, ThemesPage& page);
    const QString& key() const { return key_; }
    int ticks_per_frame() const override { return 3; }

protected:
    void pick() override;
    void paintEvent(QPaintEvent* e) override;

private:
    QString key_, name_;
};

// A moving preview of one page-header look, drawn from the page's demo clock; picking it calls
// `ThemesPage::pick_header`.
class HeaderCard : public PreviewCard {
    Q_OBJECT
public:
    HeaderCard(const QString& key, const QString& name, const QString& note, ThemesPage& page);
    const QString& key() const { return key_; }
    int ticks_per_frame() const override { return 6; }

protected:
    void pick() override;
    void paintEvent(QPaintEvent* e) override;

private:
    QString key_, name_;
};

// A still miniature of the program in one colour theme or skin, always in that look's own
// colours whatever look is in force; picking it calls `ThemesPage::pick`.
class ThemeCard : public PreviewCard {
    Q_OBJECT
public:
    ThemeCard(const QString& name, ThemesPage& page);
    const QString& name() const { return name_; }

protected:
    void pick() override;
    void paintEvent(QPaintEvent* e) override;

private:
    QString name_;
};

class ThemesPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBands = 32;

    explicit ThemesPage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);

    // Puts a colour theme or skin into force (nothing when it is in force already): the style
    // sheet, a repaint of every widget and the Player's icons first, then `theme` is saved.
    void pick(const QString& name);
    // Makes `key` the Player's visualizer style and saves it under player -> visual.
    void pick_visual(const QString& key);
    // Makes `key` the look of every page header and saves it as `header_look`.
    void pick_header(const QString& key);

    // What the cards paint from.
    const QString& visual() const { return visual_; }
    const std::array<double, kBands>& demo_levels() const { return demo_levels_; }
    const std::array<double, kBands>& demo_peaks() const { return demo_peaks_; }
    double demo_t() const { return demo_t_; }
    // The backdrop of a painted scene at the cards' own 640 x 360, kept by the page so that
    // neither a hover nor the window's own backdrop at its size rescales it again.
    const QPixmap& scene(const QString& key);

    // The moving cards: the visualizer cards, then the header-look cards.
    const std::vector<QWidget*>& vcards() const { return vcards_; }
    // Advances the demo by one step; the page's 40 ms timer calls it while the page is shown
    // and a moving preview is in view (scrolled out of view, the timer waits for the column to
    // move again).
    void demo_tick();
    bool animating() const;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    // The scrolled column's width changed: each grid takes as many columns as fit, up to its own.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One grid of cards, at most `most` to a row, laid out in `columns` now.
    struct Grid {
        QGridLayout* grid;
        std::vector<QWidget*> cards;
        int most;
        int columns;
    };
    void place(Grid& g, int columns);
    void reflow(int width);
    // Starts the timer again when it stopped for want of a preview in view and the page shows.
    void resume();

    // Saves the settings after a pick; a failure is logged and told on the status bar, and the
    // look stays in force.
    void save();
    void repaint_cards();

    services::Services& services_;
    app::Shell& shell_;
    QString visual_;
    std::vector<QWidget*> vcards_;  // owned by the scrolled column
    std::array<double, kBands> demo_levels_{};
    std::array<double, kBands> demo_peaks_{};
    double demo_t_ = 0.0;
    int frames_ = 0;  // demo ticks so far, for the previews' own rate
    pyrandom::Random rng_{4};
    QTimer* anim_;
    bool out_of_view_ = false;  // the timer stopped while shown: no moving preview in view
    std::map<QString, QPixmap> scenes_;
    std::vector<Grid> grids_;
    QScrollArea* scroll_ = nullptr;
    QLayout* column_ = nullptr;  // the scrolled column's layout, which holds the grids
};

}  // namespace pages
