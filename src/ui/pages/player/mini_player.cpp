/*
 * Keeps a small window matched to the page by polling. The constructor lays out the widgets and
 * starts a timer; each tick runs sync(), which reads the page's labels, play button and analyser
 * style. Presses go the other way, to the page's operations, and their effect shows here at a
 * later sync. The page is held through a weak QPointer, so a tick or a click after the page has
 * gone does nothing. Closing ends in closeEvent(), which stores the place, stops the timer and
 * tells the page before the window goes.
 */
#include "ui/pages/player/mini_player.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <iostream>

#include "ui/pages/player/icons.h"
#include "ui/pages/player/player_page.h"
#include "ui/pages/player/settings.h"
#include "ui/pages/player/spectrum.h"
#include "ui/shell/services.h"

namespace player_page {

// Only the centre counts, so a window hanging partly over an edge stays put. The fallback takes
// the window's own half size from the primary's centre: a 440 x 200 window has its centre at (219,
// 99), a primary area of 1920 x 1040 at (959, 519), so the window goes to (740, 420).
QPoint keep_on_screen(const QRect& g, const std::vector<QRect>& screens, const QRect& primary) {
    const QPoint centre = g.center();
    for (const QRect& s : screens) {
        if (s.contains(centre)) return g.topLeft();
    }
    return primary.center() - QRect(QPoint(0, 0), g.size()).center();
}

// The null parent makes this a window of its own, not a child of the page. The page's widgets must
// exist by now: the analyser's settings are read here and the labels in the closing sync().
MiniPlayer::MiniPlayer(PlayerPage& page)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint),
      page_(&page),
      title_(new QLabel),
      spec_(new Spectrum([p = QPointer<PlayerPage>(&page)]() -> std::optional<std::vector<double>> {
          // The analyser gets its own weak pointer to the page, and an empty answer once the page
          // has gone.
          return p ? p->levels() : std::nullopt;
      })),
      b_prev_(new QPushButton),
      b_play_(new QPushButton),
      b_next_(new QPushButton),
      time_(new QLabel(QStringLiteral("0:00 / 0:00"))),
      full_(new QPushButton(QStringLiteral("Full view"))),
      t_(new QTimer(this)) {
    // Closed means gone: the page builds a new one next time.
    setAttribute(Qt::WA_DeleteOnClose, true);
    setObjectName(QStringLiteral("miniplayer"));
    setWindowTitle(QStringLiteral("Velmora Library - Mini player"));
    setMinimumSize(340, 170);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(6);
    title_->setObjectName(QStringLiteral("nowplaying"));
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(false);
    title_->setTextInteractionFlags(Qt::NoTextInteraction);
    column->addWidget(title_);
    spec_->setMinimumHeight(70);
    spec_->set_style_key(page.spec()->style_key());
    // Taken over once, here; the style key above is refreshed by each sync().
    spec_->set_scope_fn(page.spec()->scope_fn());
    column->addWidget(spec_, 1);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    const struct {
        QPushButton* b;
        const char* icon;
        const char* tip;
    } buttons[] = {{b_prev_, "prev", "Previous"},
                   {b_play_, nullptr, "Play / pause  (Space)"},
                   {b_next_, "next", "Next"}};
    for (const auto& one : buttons) {
        one.b->setObjectName(QStringLiteral("transport"));
        one.b->setFixedSize(44, 36);
        one.b->setIconSize(QSize(20, 20));
        if (one.icon != nullptr) one.b->setIcon(icon(QLatin1String(one.icon)));
        one.b->setToolTip(QString::fromUtf8(one.tip));
        row->addWidget(one.b);
    }
    // Replaces the name the loop gave, so the style sheet can tell this button from its
    // neighbours. It got no icon in the loop because sync() fetches the page's current one.
    b_play_->setObjectName(QStringLiteral("transportmain"));
    connect(b_prev_, &QPushButton::clicked, this, [this] {
        if (page_) page_->ops().prev();
    });
    connect(b_play_, &QPushButton::clicked, this, [this] {
        if (page_) page_->ops().toggle();
    });
    connect(b_next_, &QPushButton::clicked, this, [this] {
        // true marks a button press, which lets playback go on into the library list when the
        // queue has run out.
        if (page_) page_->ops().next(true);
    });
    time_->setObjectName(QStringLiteral("muted"));
    row->addWidget(time_);
    row->addStretch();
    full_->setObjectName(QStringLiteral("primary"));
    full_->setToolTip(QStringLiteral("Bring back the whole program"));
    connect(full_, &QPushButton::clicked, this, [this] { back_to_full(); });
    row->addWidget(full_);
    column->addLayout(row);

    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(space, &QShortcut::activated, this, [this] {
        if (page_) page_->ops().toggle();
    });
    connect(t_, &QTimer::timeout, this, [this] { sync(); });
    t_->start(kSyncMs);

    // The stored place may lie on a screen that is no longer connected, so it is checked right
    // after it is applied.
    if (const auto g = mini_geometry(section(page.settings().values()))) {
        setGeometry(*g);
        keep_on_screen();
    } else {
        resize(440, 200);
    }
    sync();
}

void MiniPlayer::sync() {
    if (!page_) return;
    QString t = page_->now()->text();
    if (t.isEmpty()) t = QStringLiteral("Nothing playing");
    // The floor of 80 px keeps some text readable while the label is still narrower than that.
    title_->setText(
        title_->fontMetrics().elidedText(t, Qt::ElideRight, std::max(80, title_->width())));
    title_->setToolTip(t);
    time_->setText(page_->t_now()->text() + QStringLiteral(" / ") + page_->t_len()->text());
    const QVariant on = page_->b_play()->property("on");
    const QIcon glyph = page_->b_play()->icon();
    // Copies of one icon share a cache key, so the button is touched only when the page's glyph
    // has really changed, not at every tick.
    if (b_play_->icon().cacheKey() != glyph.cacheKey()) b_play_->setIcon(glyph);
    if (b_play_->property("on") != on) {
        b_play_->setProperty("on", on);
        // A style sheet rule that depends on a property is evaluated when the widget is polished;
        // without this pair the button would keep its old look.
        b_play_->style()->unpolish(b_play_);
        b_play_->style()->polish(b_play_);
    }
    spec_->set_style_key(page_->spec()->style_key());
}

void MiniPlayer::keep_on_screen() {
    std::vector<QRect> screens;
    for (QScreen* s : QGuiApplication::screens()) screens.push_back(s->geometry());
    QScreen* primary = QGuiApplication::primaryScreen();
    // With no primary screen there is nowhere to centre, and the window stays where it is.
    if (primary == nullptr) return;
    move(player_page::keep_on_screen(geometry(), screens, primary->availableGeometry()));
}

void MiniPlayer::back_to_full() { close(); }

void MiniPlayer::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Elides the title for the new width at once instead of at the next tick.
    sync();
}

void MiniPlayer::closeEvent(QCloseEvent* e) {
    if (page_) {
        const QRect g = geometry();
        services::Settings& store = page_->settings();
        // Four numbers in the order x, y, width, height; the constructor looks in the same section
        // for the place to restore.
        section(store.values())["mini_geometry"] = {g.x(), g.y(), g.width(), g.height()};
        // The place stays in the map and reaches the file with the next save that works.
        try {
            store.save();
        } catch (const std::exception& error) {
            std::cerr << "Couldn't save the mini player's place: " << error.what() << std::endl;
        }
    }
    // Stopped before the page hears of the closing, so that no further tick copies into a window
    // on its way out.
    t_->stop();
    if (page_) page_->mini_closed();
    QWidget::closeEvent(e);
}

}  // namespace player_page
