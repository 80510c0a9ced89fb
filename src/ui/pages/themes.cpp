/*
 * Draws cards that preview looks and, on a click, applies the chosen one and writes it to the
 * settings. A page timer drives `demo_tick`, which advances a made-up spectrum and clock; moving
 * cards read both when they paint, so the cards hold no animation state. A click goes from the
 * card's `pick` to the matching method of the page, which changes the running program first and
 * saves last. `reflow` fits the grids to the viewport's width. The timer rests while the page is
 * hidden or no preview is in view, and showing, scrolling or resizing starts it again.
 */
#include "ui/pages/themes.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <iostream>
#include <numbers>

#include "core/base/stacktrace.h"
#include "ui/look/skins.h"
#include "ui/look/style.h"
#include "ui/look/visuals.h"
#include "ui/look/waves.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"

namespace pages {

namespace {

constexpr int kTickMs = 40;
// Demo ticks to a wake of the page's timer: the quickest preview draws one frame a wake.
constexpr int kTicksPerWake = 3;
// The same span as `kTickMs`, in seconds. The two must change together, or the demo clock drifts
// from real time: a wake comes every 40 * 3 = 120 ms and runs three ticks, 0.12 s of demo.
constexpr double kTickSeconds = 0.04;
constexpr int kSceneWidth = 640;
constexpr int kSceneHeight = 360;
// Used both to space the grids and to count the columns that fit in `reflow`, so the count matches
// the real layout.
constexpr int kGridSpacing = 14;
constexpr int kColumnMargin = 8;
// The least width of a skin or colour-theme miniature: four of them fit a row of the window at
// its default size.
constexpr int kThemeCardWidth = 215;

QColor col(const char* h) { return QColor(style::col(QString::fromLatin1(h))); }

// The visualizer key stored under player -> visual; absent (the default) when `player` is not a
// map or `visual` is not text.
QString stored_visual(const config::Json& settings) {
    // A wrong type at either level gives the default instead of an error. A text that names no
    // known style is passed on as it stands.
    const auto player = settings.find("player");
    if (player == settings.end() || !player->is_object()) return visuals::DEFAULT;
    const auto visual = player->find("visual");
    if (visual == player->end() || !visual->is_string()) return visuals::DEFAULT;
    return QString::fromStdString(visual->get<std::string>());
}

// The border and two caption lines every card shares: the card face inside `r`, an accent
// border 3 wide when chosen, 1.5 wide in the accent while hovered, else in `idle`.
void card_face(QPainter& p, const QRectF& r, bool chosen, bool hover, const QColor& accent,
               const QColor& idle, const QColor& face) {
    // The pen is centred on the edge of `r`, so a chosen card's border reaches 1.5 inside and 1.5
    // outside it; callers inset `r` by 3 to leave room for the outer half.
    p.setPen(QPen(chosen || hover ? accent : idle, chosen ? 3.0 : 1.5));
    p.setBrush(face);
    p.drawRoundedRect(r, 12, 12);
}

// The name (bold) and the note or "In use" under it, left-aligned, each ending in "…" where it
// would be cut at the box's edge (the card's tooltip holds the whole note).
void caption(QPainter& p, const QFont& base, const QRectF& name_box, int name_px,
             const QRectF& note_box, int note_px, const QString& name, const QString& note,
             bool chosen, const QColor& name_colour, const QColor& note_colour) {
    QFont f = base;
    f.setPixelSize(name_px);
    f.setBold(true);
    p.setFont(f);
    p.setPen(name_colour);
    // Holds `f` by reference, so each call measures with the size and weight set at that moment:
    // bold for the name, plain and smaller for the note. The tick mark is joined to the name
    // before measuring, so it counts towards the width.
    const auto fitted = [&](const QString& text, const QRectF& box) {
        return QFontMetricsF(f).elidedText(text, Qt::ElideRight, box.width());
    };
    p.drawText(name_box, Qt::AlignLeft,
               fitted(chosen ? QStringLiteral("✓  ") + name : name, name_box));
    f.setBold(false);
    f.setPixelSize(note_px);
    p.setFont(f);
    p.setPen(note_colour);
    p.drawText(note_box, Qt::AlignLeft, fitted(chosen ? QStringLiteral("In use") : note, note_box));
}

QLabel* label(const QString& text, const char* object_name) {
    auto* l = new QLabel(text);
    l->setObjectName(QString::fromLatin1(object_name));
    // Wrapping lets a long sentence take more lines instead of forcing the page to be as wide as
    // the text.
    l->setWordWrap(true);
    return l;
}

QFrame* divider() {
    // Made without a parent; the layout it is added to gives it one, as with the labels and cards.
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: ") + style::col(QStringLiteral("#2e2f38")) +
                        QStringLiteral("; border: 0; margin: 14px 0;"));
    return line;
}

// The card's rectangle, its preview area and its caption boxes, as the visualizer and
// header-look cards lay them out.
struct PreviewBoxes {
    QRectF r, screen, name, note;
};
PreviewBoxes preview_boxes(const QWidget& card) {
    PreviewBoxes b;
    // For a 200 x 150 card, `r` is 194 x 144 at (3, 3), the screen is 178 x 96 at (11, 11) and
    // ends at y = 107, the name starts at y = 113 and the note at y = 131. The 40 taken off the
    // screen's foot is what keeps it clear of the caption.
    b.r = QRectF(0, 0, card.width(), card.height()).adjusted(3, 3, -3, -3);
    b.screen = b.r.adjusted(8, 8, -8, -40);
    b.name = QRectF(b.r.left() + 12, b.r.bottom() - 34, b.r.width() - 24, 18);
    b.note = QRectF(b.r.left() + 12, b.r.bottom() - 16, b.r.width() - 24, 14);
    return b;
}

// Paints a visualizer or header-look card's face and caption; its moving preview is the
// card's screen, painted over the face on its own.
void paint_preview_card(QWidget& card, bool chosen, bool hover, const QString& name) {
    QPainter p(&card);
    p.setRenderHint(QPainter::Antialiasing);
    // The same boxes that place the screen child, so face, caption and preview stay aligned at any
    // card size. The note is read back from the tooltip, which the constructor set from it.
    const PreviewBoxes b = preview_boxes(card);
    card_face(p, b.r, chosen, hover, col("#f2a33a"), col("#3a3d48"), col("#0f1014"));
    caption(p, card.font(), b.name, 14, b.note, 11, name, card.toolTip(), chosen, col("#e9e9ee"),
            col("#9a9ba6"));
}

// The moving preview of a card: a child over the card's preview area that paints all of its
// pixels (the card's face colour, then the preview), so a frame repaints it alone and not the
// card, its caption or the page behind. Clicks, hovers and tooltips go to the card.
class Screen : public QWidget {
public:
    using Draw = std::function<void(QPainter&, const QRectF&)>;
    Screen(QWidget& card, Draw draw) : QWidget(&card), draw_(std::move(draw)) {
        // Tells Qt not to clear or paint what lies behind before a frame. In return `paintEvent`
        // must cover every pixel, which is why it fills the whole box before calling `draw_`.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("preview"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        stacktrace::guarded([this] {
            QPainter p(this);
            const QRectF box(0, 0, width(), height());
            p.fillRect(box, col("#0f1014"));
            p.setClipRect(box);
            draw_(p, box);
        });
    }

private:
    Draw draw_;
};

}  // namespace

// ---- The cards -------------------------------------------------------------------------------

PreviewCard::PreviewCard(ThemesPage& page, int min_width, int min_height, const QString& note)
    : page_(page) {
    // The least width also decides the number of columns: `reflow` reads it from the first card of
    // a grid, so cards that share a grid should have the same one.
    setMinimumSize(min_width, min_height);
    setCursor(Qt::PointingHandCursor);
    setToolTip(note);
}

void PreviewCard::add_screen(std::function<void(QPainter&, const QRectF&)> draw) {
    screen_ = new Screen(*this, std::move(draw));
    // Runs from the derived constructors, before a layout has sized the card; `resizeEvent` puts
    // the screen in its final place.
    screen_->setGeometry(preview_boxes(*this).screen.toRect());
}

void PreviewCard::resizeEvent(QResizeEvent* e) {
    // Still cards have no screen, so the pointer is tested first.
    if (screen_) screen_->setGeometry(preview_boxes(*this).screen.toRect());
    QWidget::resizeEvent(e);
}

void PreviewCard::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) stacktrace::guarded([this] { pick(); });
}

void PreviewCard::enterEvent(QEnterEvent*) {
    // Only the flag changes here; the border takes its colour from it in the repaint that `update`
    // queues.
    hover_ = true;
    update();
}

void PreviewCard::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

VisualCard::VisualCard(const QString& key, const QString& name, const QString& note,
                       ThemesPage& page)
    : PreviewCard(page, 200, 150, note), key_(key), name_(name) {
    // The lambda reads the page's levels, peaks and clock at paint time, so the page needs only to
    // ask for a repaint. It keeps the card's `this`, which holds good because the screen is the
    // card's own child.
    add_screen([this](QPainter& p, const QRectF& screen) {
        visuals::draw(p, screen, key_, page_.demo_levels(), page_.demo_peaks(), nullptr,
                      page_.demo_t());
    });
}

void VisualCard::pick() { page_.pick_visual(key_); }

void VisualCard::paintEvent(QPaintEvent*) {
    stacktrace::guarded(
        [this] { paint_preview_card(*this, key_ == page_.visual(), hovered(), name_); });
}

HeaderCard::HeaderCard(const QString& key, const QString& name, const QString& note,
                       ThemesPage& page)
    : PreviewCard(page, 200, 130, note), key_(key), name_(name) {
    add_screen([this](QPainter& p, const QRectF& screen) {
        // Covers the darker fill that `Screen` has just laid down, so the header look is drawn on
        // its own background. Its clock runs 1.4 times as fast as the demo's.
        p.fillRect(screen, col("#17181e"));
        waves::draw(p, screen, key_, page_.demo_t() * 1.4, 0.7);
    });
}

void HeaderCard::pick() { page_.pick_header(key_); }

void HeaderCard::paintEvent(QPaintEvent*) {
    // The choice is read from `waves` itself, while a visualizer card asks the page; `pick_header`
    // therefore has no page field to update.
    stacktrace::guarded(
        [this] { paint_preview_card(*this, key_ == waves::style(), hovered(), name_); });
}

// ---- Theme and skin miniatures ----------------------------------------------------------------

ThemeCard::ThemeCard(const QString& name, ThemesPage& page)
    : PreviewCard(page, kThemeCardWidth, 170, style::look(name).note), name_(name) {}

void ThemeCard::pick() { page_.pick(name_); }

void ThemeCard::paintEvent(QPaintEvent*) {
    stacktrace::guarded([this] {
        const style::Theme& th = style::look(name_);
        const style::ColourMap m = style::build(th);
        // Looks colours up in this card's own map, where `col` would give those of the look in
        // force. A colour the map doesn't hold is used unchanged. Anything added to the miniature
        // should take its colours through `c`.
        auto c = [&m](const char* h) {
            const QString key = QString::fromLatin1(h);
            const auto it = m.find(key);
            return QColor(it == m.end() ? key : it->second);
        };
        const QColor accent(th.accent);
        const bool chosen = name_ == style::CURRENT();

        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(0, 0, width(), height()).adjusted(3, 3, -3, -3);

        // The backdrop: a painted scene stretched over the box, or a texture tiled over it.
        QPixmap backdrop;
        bool tiled = false;
        // A scene wins over a texture when a look has both. If neither yields a picture,
        // `backdrop` stays null and the miniature is drawn on the plain card face.
        if (!th.scene.isEmpty()) {
            backdrop = page_.scene(th.scene);
        } else if (!th.tex.isEmpty()) {
            if (const auto tex = style::texture(th.tex)) {
                backdrop = *tex;
                tiled = true;
            }
        }

        card_face(p, r, chosen, hovered(), accent, c("#3a3d48"), c("#15161b"));
        const QRectF inner = r.adjusted(6, 6, -6, -44);
        const bool has_backdrop = !backdrop.isNull();
        if (has_backdrop) {
            // Inset by 1.5, the inner half of the widest border, so the backdrop doesn't paint
            // over the frame. The save and restore around it keep the clip off everything drawn
            // later.
            QPainterPath clip;
            clip.addRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 11, 11);
            p.save();
            p.setClipPath(clip);
            const QRect box = r.adjusted(1.5, 1.5, -1.5, -40).toRect();
            if (tiled) {
                p.drawTiledPixmap(box, backdrop);
            } else {
                p.drawPixmap(box, backdrop);
            }
            // Dims the backdrop to the right of the side strip so that the small shapes stand out.
            // It starts 52 in: the strip's 46 and a gap of 6.
            QColor veil = c("#15161b");
            veil.setAlphaF(0.55f);
            p.fillRect(QRectF(inner.left() + 52, inner.top(), inner.width() - 52, inner.height()),
                       veil);
            p.restore();
        }

        p.setPen(Qt::NoPen);
        QColor strip = c("#0f1014");
        if (has_backdrop) strip.setAlphaF(0.45f);
        p.setBrush(strip);
        p.drawRoundedRect(QRectF(inner.left(), inner.top(), 46, inner.height()), 6, 6);
        // Four menu lines, 16 apart; the first is longer and in the accent, standing for the
        // selected entry.
        for (int i = 0; i < 4; ++i) {
            p.setBrush(i == 0 ? accent : c("#b9bac4"));
            p.drawRoundedRect(
                QRectF(inner.left() + 8, inner.top() + 10 + 16 * i, i == 0 ? 30 : 26, 5), 2, 2);
        }
        const double x0 = inner.left() + 58;
        p.setBrush(c("#e9e9ee"));
        p.drawRoundedRect(QRectF(x0, inner.top() + 8, 70, 8), 3, 3);
        p.setBrush(c("#9a9ba6"));
        p.drawRoundedRect(QRectF(x0, inner.top() + 22, 110, 5), 2, 2);

        // The gradient is fixed to the miniature and not to a bar, so short bars show only its
        // lower colours. At the least card size it spans 84 pixels: the 0.3 bar is 22 high and
        // stays in the first stretch, while the 0.95 bar is 70 high and passes the 0.6 stop.
        QLinearGradient g(QPointF(0, inner.bottom()), QPointF(0, inner.top() + 30));
        g.setColorAt(0, c("#7a3f0a"));
        g.setColorAt(0.6, c("#f2a33a"));
        g.setColorAt(1, c("#ffe2a8"));
        constexpr double kHeights[] = {0.5, 0.8, 0.65, 0.95, 0.55, 0.75, 0.4, 0.6, 0.3};
        constexpr double kBarWidth = 9;
        for (size_t i = 0; i < std::size(kHeights); ++i) {
            // The 40 held back keeps the tallest bar below the two title lines, which end 27 under
            // the top.
            const double bh = (inner.height() - 40) * kHeights[i];
            p.fillRect(QRectF(x0 + static_cast<double>(i) * (kBarWidth + 3), inner.bottom() - bh,
                              kBarWidth, bh),
                       g);
        }
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(inner.right() - 54, inner.bottom() - 22, 50, 20), 6, 6);

        caption(p, font(), QRectF(r.left() + 12, r.bottom() - 40, r.width() - 24, 20), 15,
                QRectF(r.left() + 12, r.bottom() - 21, r.width() - 24, 18), 12, name_, th.note,
                chosen, c("#e9e9ee"), c("#9a9ba6"));
    });
}

// ---- The page ---------------------------------------------------------------------------------

ThemesPage::ThemesPage(services::Services& services, app::Shell& shell, QWidget* parent)
    : QWidget(parent), services_(services), shell_(shell), anim_(new QTimer(this)) {
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(label(QStringLiteral("Themes"), "h1"));
    outer->addWidget(
        label(QStringLiteral("Pick a look. It changes right away, and it's remembered next time."),
              "muted"));

    // Read once, when the page is built; after that `pick_visual` keeps the field in step with the
    // settings.
    visual_ = stored_visual(services_.settings().values());

    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column_ = column;
    column->setContentsMargins(0, 0, kColumnMargin, 0);
    column->setSpacing(10);

    // Cards go in rows of `columns` (fewer when the page is too narrow for them), a short last
    // row filling from the left.
    auto grid_of = [this](const std::vector<QWidget*>& cards, int columns) {
        auto* grid = new QGridLayout;
        grid->setSpacing(kGridSpacing);
        // Starts at 0 columns, a count no layout uses, so that `place` doesn't take its early
        // return and the cards are really added. The grid keeps its own copy of the card list.
        grids_.push_back({grid, cards, columns, 0});
        place(grids_.back(), columns);
        return grid;
    };

    column->addWidget(label(QStringLiteral("Music visualizer"), "uptitle"));
    column->addWidget(label(QStringLiteral("What the Player shows while music plays (karaoke "
                                           "songs show their lyrics instead)."),
                            "muted"));
    for (const visuals::Style& s : visuals::STYLES())
        vcards_.push_back(new VisualCard(s.key, s.label, s.note, *this));
    column->addLayout(grid_of(vcards_, 4));

    column->addSpacing(14);
    column->addWidget(label(QStringLiteral("Page header"), "uptitle"));
    column->addWidget(label(QStringLiteral("The moving strip at the top of Wishlist and Trends. "
                                           "It moves while those pages are working."),
                            "muted"));
    std::vector<QWidget*> headers;
    for (const waves::Style& s : waves::STYLES())
        headers.push_back(new HeaderCard(s.key, s.label, s.description, *this));
    column->addLayout(grid_of(headers, 3));
    // Joined only after the visualizer grid has copied `vcards_`, so the header cards don't end up
    // in that grid too. `demo_tick` casts every entry to `PreviewCard`, so nothing else may be put
    // in this list.
    vcards_.insert(vcards_.end(), headers.begin(), headers.end());

    column->addSpacing(10);
    QFrame* first_divider = divider();
    first_divider->setObjectName(QStringLiteral("divider"));
    column->addWidget(first_divider);
    column->addSpacing(10);

    column->addWidget(label(QStringLiteral("Skins"), "uptitle"));
    column->addWidget(label(QStringLiteral("Full looks, like the classic media-player skins: "
                                           "their own backdrop, frames and fonts."),
                            "muted"));
    std::vector<QWidget*> skins;
    for (const style::Theme& th : style::SKINS()) skins.push_back(new ThemeCard(th.name, *this));
    column->addLayout(grid_of(skins, 4));

    column->addSpacing(10);
    column->addWidget(divider());
    column->addSpacing(10);

    column->addWidget(label(QStringLiteral("Color themes"), "uptitle"));
    column->addWidget(label(QStringLiteral("The whole app changes at once."), "muted"));
    std::vector<QWidget*> themes;
    for (const style::Theme& th : style::THEMES()) themes.push_back(new ThemeCard(th.name, *this));
    column->addLayout(grid_of(themes, 4));
    column->addStretch(1);

    connect(anim_, &QTimer::timeout, this, [this] {
        stacktrace::guarded([this] {
            // A tick may stop the timer when no preview is in view; testing it before each step
            // ends the wake there.
            for (int i = 0; i < kTicksPerWake && anim_->isActive(); ++i) demo_tick();
        });
    });

    scroll_ = new QScrollArea;
    scroll_->setWidget(holder);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The viewport's width is watched and not the page's, because a scroll bar that appears or
    // goes changes the room for cards as well.
    scroll_->viewport()->installEventFilter(this);
    // A scroll may bring a moving preview back into view.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { resume(); });
    outer->addWidget(scroll_, 1);
}

void ThemesPage::resume() {
    // The flag is set only when `demo_tick` stopped the timer, so scrolling a running page doesn't
    // restart its interval. If the move brought no preview into view, the next due tick stops the
    // timer again.
    if (!out_of_view_ || !isVisible()) return;
    out_of_view_ = false;
    anim_->start(kTickMs * kTicksPerWake);
}

void ThemesPage::place(Grid& g, int columns) {
    if (columns == g.columns) return;
    // Cards are taken out of the grid before being added at their new cells; they keep their
    // parent and state. With 3 columns, card 4 goes to row 1, column 1. `columns` must be at least
    // 1, as it divides.
    g.columns = columns;
    for (QWidget* card : g.cards) g.grid->removeWidget(card);
    for (size_t i = 0; i < g.cards.size(); ++i)
        g.grid->addWidget(g.cards[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
}

void ThemesPage::reflow(int width) {
    // The column's own right margin comes off the width the cards have.
    const int room = width - kColumnMargin;
    bool moved = false;
    for (Grid& g : grids_) {
        const int card = g.cards.empty() ? 1 : std::max(1, g.cards.front()->minimumWidth());
        // A row of n cards has n - 1 gaps, so one gap is added to the room before dividing. A
        // viewport 800 wide leaves 792: (792 + 14) / (215 + 14) gives 3 theme cards. The clamp
        // keeps one column on a very narrow page and `most` on a wide one.
        const int fit = std::clamp((room + kGridSpacing) / (card + kGridSpacing), 1, g.most);
        moved = moved || fit != g.columns;
        place(g, fit);
    }
    // The column keeps the sizes its grids had until it is told.
    if (moved && column_) column_->invalidate();
}

bool ThemesPage::eventFilter(QObject* watched, QEvent* event) {
    // The viewport already has its new size when this event arrives, so `width()` is the width to
    // fit. The event is passed on, as the scroll area needs it too.
    if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        stacktrace::guarded([this] { reflow(scroll_->viewport()->width()); });
        resume();
    }
    return QWidget::eventFilter(watched, event);
}

void ThemesPage::showEvent(QShowEvent* e) {
    // Showing starts the timer whatever is in view; the first due tick finds out whether it can
    // rest.
    out_of_view_ = false;
    anim_->start(kTickMs * kTicksPerWake);
    QWidget::showEvent(e);
}

void ThemesPage::hideEvent(QHideEvent* e) {
    // Clearing the flag keeps a later scroll or resize from restarting the timer on a hidden page,
    // since `resume` acts only when it is set.
    out_of_view_ = false;
    anim_->stop();
    QWidget::hideEvent(e);
}

bool ThemesPage::animating() const { return anim_->isActive(); }

void ThemesPage::demo_tick() {
    demo_t_ += kTickSeconds;
    const double t = demo_t_;
    // A pulse twice in each demo second: it rises from 0.55 to 1.0 at t = 0.125 and rests at 0.55
    // through the sine's negative half. Cubing narrows the peak.
    const double beat =
        0.55 + 0.45 * std::pow(std::max(0.0, std::sin(t * 2 * std::numbers::pi * 2.0)), 3);
    // A double, so that `i / n` below isn't an integer division, which would give 0 for every
    // band.
    const double n = kBands;
    for (int i = 0; i < kBands; ++i) {
        // Falls from 1.0 at band 0 to about 0.20 at band 31, where (1/32)^0.8 is 0.0625, so low
        // bands stand taller.
        const double shape = std::pow(1.0 - i / n, 0.8) * 0.85 + 0.15;
        // A slow wave travels across the bands between 0.10 and 0.80 of that shape, and the beat
        // moves only the first eight.
        double v = shape * (0.45 + 0.35 * std::sin(t * 1.7 + i * 0.45)) * (i < 8 ? beat : 1.0);
        v = std::max(0.03, std::min(1.0, v + rng_.uniform(-0.08, 0.08)));
        const auto k = static_cast<size_t>(i);
        // A level jumps up at once but loses at most 18% a tick: after 1.0 it can't be under 0.82,
        // then 0.67.
        demo_levels_[k] = std::max(v, demo_levels_[k] * 0.82);
        // Uses the level just computed, so a peak is never below its bar. It sinks by 0.012 a
        // tick, or 0.3 in a demo second.
        demo_peaks_[k] = std::max(demo_levels_[k], demo_peaks_[k] - 0.012);
    }
    // Each preview is drawn at the rate its look needs at that size (the spectrum's at a third
    // of the demo's, a header's slow drift at a sixth, on the spectrum's ticks so that one pass
    // paints both), and only while it is in view. With none in view the timer stops until the
    // column moves.
    ++frames_;
    const auto due = [this](const PreviewCard& card) {
        return frames_ % card.ticks_per_frame() == 0;
    };
    // Ticks on which no card is due end here, having advanced the demo but skipped the geometry
    // work. With rates of 3 and 6, tick 3 draws the visualizers and tick 6 both kinds.
    if (std::none_of(vcards_.begin(), vcards_.end(),
                     [&](QWidget* card) { return due(*static_cast<PreviewCard*>(card)); }))
        return;
    const QRect view = scroll_->viewport()->rect();
    bool any_in_view = false;
    for (QWidget* card : vcards_) {
        auto* moving = static_cast<PreviewCard*>(card);
        QWidget* screen = moving->screen();
        if (!screen || !screen->isVisible()) continue;
        // Mapping to the viewport takes the scroll offset into account. A preview that is partly
        // in view counts as in view.
        const QRect at(screen->mapTo(scroll_->viewport(), QPoint(0, 0)), screen->size());
        if (!view.intersects(at)) continue;
        // Set before the due test: a header in view must keep the timer running even on a tick
        // that doesn't draw it.
        any_in_view = true;
        if (due(*moving)) screen->update();
    }
    // This method is public and may be called while the timer is stopped. Without the `isActive`
    // test, such a call would set the flag and let a scroll start a timer that wasn't running.
    if (!any_in_view && anim_->isActive()) {
        anim_->stop();
        out_of_view_ = true;
    }
}

const QPixmap& ThemesPage::scene(const QString& key) {
    auto it = scenes_.find(key);
    if (it == scenes_.end()) {
        QPixmap picture;
        try {
            picture = skins::scene(key, kSceneWidth, kSceneHeight);
        } catch (const std::exception& e) {
            // A scene that cannot be painted leaves its card in the look's colours.
            std::cerr << "A skin's backdrop could not be painted: " << e.what() << std::endl;
        }
        // A failed scene is stored as a null picture, so it isn't tried again at every repaint.
        // The returned reference stays valid as more scenes are added, because a map doesn't move
        // its entries.
        it = scenes_.emplace(key, picture).first;
    }
    return it->second;
}

void ThemesPage::repaint_cards() {
    // Moving cards only. The theme miniatures mark their choice by the look in force, and `pick`
    // repaints every widget anyway.
    for (QWidget* card : vcards_) card->update();
}

void ThemesPage::save() {
    try {
        services_.settings().save();
    } catch (const std::exception& e) {
        // The error ends here: by now the look is applied and the new value is in the settings in
        // memory.
        stacktrace::log_error(e);
        shell_.show_status(QStringLiteral("Couldn't save your choice"), 0);
    }
}

void ThemesPage::pick(const QString& name) {
    if (name == style::CURRENT()) return;
    // Must come before the repaints, since the cards look their colours up as they paint.
    style::apply_saved_theme(name);
    for (QWidget* w : QApplication::allWidgets()) w->update();
    // The shell may have no Player; the choice is then still applied and saved.
    if (app::Player* player = shell_.player()) player->retheme();
    services_.settings().values()["theme"] = name.toStdString();
    save();
}

void ThemesPage::pick_visual(const QString& key) {
    // Set before the repaint, because the cards compare their key with this field to find the
    // chosen one.
    visual_ = key;
    if (app::Player* player = shell_.player()) player->set_visual(key);
    repaint_cards();
    config::Json& settings = services_.settings().values();
    // A missing `player` entry, or one that isn't a map, is replaced by an empty map so the key
    // can be stored in it. An existing map keeps its other entries.
    if (!settings.contains("player") || !settings["player"].is_object())
        settings["player"] = config::Json::object();
    settings["player"]["visual"] = key.toStdString();
    save();
}

void ThemesPage::pick_header(const QString& key) {
    waves::set_style(key);
    repaint_cards();
    // Stores what `waves` reports after the change and not `key`, so the saved value is the style
    // really in force.
    services_.settings().values()["header_look"] = waves::style().toStdString();
    save();
}

}  // namespace pages
