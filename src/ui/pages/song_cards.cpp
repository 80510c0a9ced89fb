#include "ui/pages/song_cards.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHash>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizePolicy>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <vector>

#include "ui/look/style.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/widgets/preview.h"

namespace pages {
namespace {

std::mutex& seam_lock() {
    static std::mutex lock;
    return lock;
}
CoverLookup& cover_lookup() {
    static CoverLookup lookup;
    return lookup;
}

QLabel* plain(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A plain-text label of a card that remembers the heights it gave for the last few widths. A
// label works its height out again on every layout pass (each new holder of cards lays out the
// list), and a text with a colour emoji is slow to measure: its glyph is decoded afresh each
// time. What it gives is the label's own answer; a change of font, look or margins forgets them.
class CardLabel : public QLabel {
public:
    explicit CardLabel(const QString& text) : QLabel(text) { setTextFormat(Qt::PlainText); }
    int heightForWidth(int width) const override {
        const Key key{text(), width, wordWrap(), margin(), indent(), alignment()};
        for (const Known& k : known_)
            if (k.key == key) return k.height;
        const int height = QLabel::heightForWidth(width);
        if (known_.size() >= 4) known_.erase(known_.begin());
        known_.push_back({key, height});
        return height;
    }

protected:
    void changeEvent(QEvent* event) override {
        switch (event->type()) {
            case QEvent::FontChange:
            case QEvent::StyleChange:
            case QEvent::ContentsRectChange:
            case QEvent::LayoutDirectionChange:
            case QEvent::PaletteChange:
                known_.clear();
                break;
            default:
                break;
        }
        QLabel::changeEvent(event);
    }

private:
    struct Key {
        QString text;
        int width, wrap, margin, indent;
        Qt::Alignment align;
        bool operator==(const Key&) const = default;
    };
    struct Known {
        Key key;
        int height;
    };
    mutable std::vector<Known> known_;
};

// The property that marks a holder of cards in a list.
constexpr const char* kHolder = "cardholder";

// The width of `text` in `font`, remembered for the program's run: the chips and pills of a long
// list say the same few things, and a colour emoji among them is slow to measure each time.
int text_width(const QFont& font, const QString& text) {
    static QHash<QString, int> known;
    QString key = font.key();
    key += QChar(0x1f);
    key += text;
    const auto it = known.constFind(key);
    if (it != known.constEnd()) return *it;
    if (known.size() > 4096) known.clear();
    const int width = QFontMetrics(font).horizontalAdvance(text);
    known.insert(key, width);
    return width;
}

}  // namespace

Cover::Cover(int n, QWidget* parent) : QLabel(parent), n_(n) {
    setFixedSize(COVER, COVER);
    // Its rounded corners show the row beneath, not the look's background for every widget,
    // without a style sheet of its own (each one makes a card slower to show).
    setAttribute(Qt::WA_NoSystemBackground);
}

void Cover::set_cover(const QString& path, const QString& url) {
    url_ = url;
    QPixmap picture;
    if (!path.isEmpty()) picture.load(path);
    if (picture.isNull())
        pix_ = QPixmap();
    else
        pix_ =
            picture.scaled(COVER, COVER, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    if (!url_.isEmpty()) {
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Listen on Apple Music"));
    }
    update();
}

void Cover::paintEvent(QPaintEvent*) {
    if (!pix_.isNull()) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, COVER, COVER), 10, 10);
        p.setClipPath(clip);
        p.drawPixmap(0, 0, pix_, (pix_.width() - COVER) / 2, (pix_.height() - COVER) / 2, COVER,
                     COVER);
        return;
    }
    // The tile without a cover is one of a few colours: each is drawn once and copied after.
    const int hue = (n_ * 47) % 360;
    const qreal ratio = devicePixelRatioF();
    // The note's font as a painter on the tile itself would take it: the tile's own font at
    // that size, whole, since a picture has no font of its own to take the rest from.
    QFont font = this->font();
    font.setPointSize(22);
    font.setResolveMask(QFont::AllPropertiesResolved);
    const QString key = QStringLiteral("cover-tile:%1@%2:").arg(hue).arg(ratio) + font.key();
    QPixmap tile;
    if (!QPixmapCache::find(key, &tile)) {
        tile = QPixmap(QSize(COVER, COVER) * ratio);
        tile.setDevicePixelRatio(ratio);
        tile.fill(Qt::transparent);
        QPainter t(&tile);
        t.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, COVER, COVER), 10, 10);
        t.setClipPath(clip);
        t.fillRect(QRect(0, 0, COVER, COVER), QColor::fromHsv(hue, 120, 70));
        t.setPen(QColor(255, 255, 255, 170));
        t.setFont(font);
        t.drawText(QRect(0, 0, COVER, COVER), Qt::AlignCenter, QStringLiteral("\u266a"));
        t.end();
        QPixmapCache::insert(key, tile);
    }
    QPainter p(this);
    p.drawPixmap(0, 0, tile);
}

void Cover::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (!url_.isEmpty()) QDesktopServices::openUrl(QUrl(url_));
}

namespace {

// A label that paints its own rounded pill, so a card needs no style sheet of its own (a sheet
// per label makes every card slow to show). A pill narrower than its text ends in "…".
class Pill : public QLabel {
public:
    Pill(const QString& text, const QString& bg, const QString& fg, int radius, int pad_x,
         int pad_y, bool bold)
        : QLabel(text),
          bg_(bg),
          fg_(fg),
          radius_(radius),
          pad_x_(pad_x),
          pad_y_(pad_y),
          bold_(bold) {
        setTextFormat(Qt::PlainText);
    }
    QSize sizeHint() const override {
        ensurePolished();  // the application's sheet sets the font
        const QFont f = face();
        // A little room past the advance: the last glyph's overhang must not elide the text.
        return {text_width(f, text()) + 2 * pad_x_ + 2, QFontMetrics(f).height() + 2 * pad_y_};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange) updateGeometry();
        QLabel::changeEvent(event);
    }
    // A pill is drawn once into a picture shared by the pills that look the same (the same
    // text, size and colours), and copied from it after: a text with a colour emoji is slow to
    // draw, its glyph decoded afresh each time, and a list shows many of the same pills.
    void paintEvent(QPaintEvent*) override {
        const qreal ratio = devicePixelRatioF();
        QFont f = face();
        f.setResolveMask(QFont::AllPropertiesResolved);  // a picture has no font to add to it
        const QString key = QStringLiteral("pill:%1x%2@%3:%4:%5:%6:%7:%8:%9")
                                .arg(width())
                                .arg(height())
                                .arg(ratio)
                                .arg(bg_, fg_)
                                .arg(radius_)
                                .arg(pad_x_)
                                .arg(pad_y_)
                                .arg(f.key()) +
                            QChar(0x1f) + text();
        QPixmap picture;
        if (!QPixmapCache::find(key, &picture)) {
            picture = QPixmap(size() * ratio);
            picture.setDevicePixelRatio(ratio);
            picture.fill(Qt::transparent);
            QPainter p(&picture);
            draw(p, f);
            p.end();
            QPixmapCache::insert(key, picture);
        }
        QPainter p(this);
        p.drawPixmap(0, 0, picture);
    }

private:
    void draw(QPainter& p, const QFont& f) const {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(bg_));
        p.drawRoundedRect(QRectF(rect()), radius_, radius_);
        p.setFont(f);
        p.setPen(QColor(fg_));
        const QRect inside = rect().adjusted(pad_x_, pad_y_, -pad_x_, -pad_y_);
        // Only a pill narrower than its text measures it again, to cut it.
        const bool fits = text_width(f, text()) < inside.width();
        p.drawText(
            inside, Qt::AlignVCenter | Qt::AlignLeft,
            fits ? text() : QFontMetrics(f).elidedText(text(), Qt::ElideRight, inside.width()));
    }
    QFont face() const {
        QFont f = font();
        f.setBold(bold_);
        return f;
    }
    QString bg_, fg_;
    int radius_, pad_x_, pad_y_;
    bool bold_;
};

}  // namespace

QLabel* badge(const QString& text, const QString& bg, const QString& fg) {
    const QString back = style::col(bg);
    return new Pill(text, back, style::readable(style::col(fg), {back}, 4.5), 9, 10, 3, true);
}

namespace {

// Keeps the holders of a list that lie more than a screen above or below its view hidden, each
// keeping its room, so that the list reads and lays out the same: showing or leaving a page
// then visits the cards near the view, not every card of a long list, which a busy machine
// makes the user wait for. A holder comes back as the view nears it, and one holding the focus
// stays, so moving the focus along the cards goes on into the next holder.
class ListWindow : public QObject {
public:
    ListWindow(QScrollArea* scroll, QVBoxLayout* list)
        : QObject(scroll), scroll_(scroll), list_(list) {
        timer_.setSingleShot(true);
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] { apply(); });
        connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this] { timer_.start(); });
        scroll->viewport()->installEventFilter(this);
        if (QWidget* body = list->parentWidget()) body->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::LayoutRequest:
            case QEvent::ChildAdded:
                timer_.start();
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void apply() {
        const QWidget* body = list_->parentWidget();
        if (!body || !scroll_->isVisible()) return;
        const int view = scroll_->viewport()->height();
        const QRect near(0, -body->y() - view, body->width(), 3 * view);
        const QWidget* focus = QApplication::focusWidget();
        for (int i = 0; i < list_->count(); ++i) {
            QWidget* holder = list_->itemAt(i)->widget();
            if (!holder || !holder->property(kHolder).toBool()) continue;
            const bool wanted =
                holder->geometry().intersects(near) || (focus && holder->isAncestorOf(focus));
            if (wanted && holder->isHidden())
                holder->show();
            else if (!wanted && !holder->isHidden())
                holder->hide();
        }
    }

    QScrollArea* scroll_;
    QVBoxLayout* list_;
    QTimer timer_;
};

}  // namespace

CardList add_card_list(QVBoxLayout* page) {
    CardList out;
    out.scroll = new QScrollArea;
    out.scroll->setWidgetResizable(true);
    out.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    out.body = new QWidget;
    // The list grows downwards: a taller body repaints only what comes into view, not every
    // card already on screen.
    out.body->setAttribute(Qt::WA_StaticContents);
    out.list = new QVBoxLayout(out.body);
    out.list->setSpacing(8);
    out.list->addStretch(1);
    out.scroll->setWidget(out.body);
    page->addWidget(out.scroll, 1);
    out.foot = plain(QString());
    out.foot->setObjectName(QStringLiteral("muted"));
    out.foot->setWordWrap(true);
    page->addWidget(out.foot);
    new ListWindow(out.scroll, out.list);
    return out;
}

int cards_next_turn(int built, double ms) {
    if (built <= 0) return FIRST_TURN_CARDS;
    const double per_card = ms / built;
    const int fit =
        per_card > 0 ? static_cast<int>(std::min(CARD_TURN_MS / per_card, 1e6)) : ROWS_PER_TURN;
    return std::clamp(fit, 1, std::min(ROWS_PER_TURN, 2 * built));
}

void add_batch(QVBoxLayout* list, QWidget* batch) {
    QWidget* holder = list->parentWidget();
    if (!holder || !holder->isVisible()) {
        list->insertWidget(list->count() - 1, batch);
        return;
    }
    // The list's own height is read before the holder goes in: the list's layout still has its
    // items measured from its last pass, where asked after the insertion it would measure every
    // holder of a long list again, and count the new one twice.
    const int before = holder->hasHeightForWidth() ? holder->heightForWidth(holder->width())
                                                   : holder->minimumSizeHint().height();
    list->insertWidget(list->count() - 1, batch);
    // Sized as the list will place it before it is shown, so its cards are laid out once, here,
    // and not again when the list takes it in.
    const QMargins m = list->contentsMargins();
    const int width = holder->contentsRect().width() - m.left() - m.right();
    bool held = false;
    if (width > 0) {
        const int height =
            batch->hasHeightForWidth() ? batch->heightForWidth(width) : batch->sizeHint().height();
        batch->resize(width, height);
        // Showing it lays the list out in the list's height at that moment: the list is made
        // that much taller first (its scroll area sizes it by its minimum), or its layout would
        // squeeze every holder in it and lay out all their cards, and again once it has grown.
        const int need = before + list->spacing() + height;
        if (need > holder->height()) {
            holder->setMinimumHeight(need);
            held = true;
        }
    }
    batch->show();
    if (held) holder->setMinimumHeight(0);  // the list's own layout sizes it again
}

QWidget* card_batch() {
    auto* batch = new QWidget;
    batch->setProperty(kHolder, true);
    QSizePolicy policy = batch->sizePolicy();
    policy.setRetainSizeWhenHidden(true);  // far out of view it is hidden, keeping its place
    batch->setSizePolicy(policy);
    auto* column = new QVBoxLayout(batch);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    return batch;
}

void build_card_turn(QObject* page, QVBoxLayout* list, int total, int& built, int& turn_cards,
                     const std::function<QWidget*(int i)>& make, std::function<void()> next_turn,
                     QPointer<worker::Job>& covers,
                     const std::function<worker::Job*()>& start_covers) {
    QElapsedTimer turn;
    turn.start();
    const int start = built;
    const int end = std::min(total, built + turn_cards);
    if (built < end) {
        QWidget* batch = card_batch();
        for (; built < end; ++built) batch->layout()->addWidget(make(built));
        add_batch(list, batch);
        turn_cards = cards_next_turn(built - start, static_cast<double>(turn.nsecsElapsed()) / 1e6);
    }
    if (built < total) {
        QTimer::singleShot(0, page, std::move(next_turn));
        return;
    }
    if (covers) covers->stop();
    covers = start_covers();
}

namespace {

void retire(std::vector<QPointer<QWidget>> old) {
    while (!old.empty() && !old.back()) old.pop_back();
    if (old.empty()) return;
    QWidget* next = old.back();
    old.pop_back();
    next->hide();
    delete next;
    if (!old.empty()) QTimer::singleShot(0, qApp, [old = std::move(old)] { retire(old); });
}

}  // namespace

void clear_list(QVBoxLayout* list) {
    const QWidget* holder = list->parentWidget();
    const bool shown = holder && holder->isVisible();
    const QWidget* focus = QApplication::focusWidget();
    std::vector<QPointer<QWidget>> old;
    while (list->count() > 1) {
        QLayoutItem* item = list->takeAt(0);
        if (QWidget* w = item->widget()) {
            // Hiding a shown holder hides each of its cards, all in this turn: on screen, it is
            // only moved out of sight above the list (no card of it is drawn again) and hidden
            // when its turn to go comes. One holding the focus is hidden at once.
            if (shown && !(focus && w->isAncestorOf(focus)))
                w->move(w->x(), -w->height() - 1);
            else
                w->hide();
            old.emplace_back(w);
        }
        delete item;
    }
    if (!old.empty()) QTimer::singleShot(0, qApp, [old = std::move(old)] { retire(old); });
}

QLayout* song_names(const QString& title, const QString& artist, bool wrap) {
    // Their look comes from the application's sheet (its "songtitle" and "songartist" rules).
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    for (const auto& [text, hook] : {std::pair{title, "songtitle"}, {artist, "songartist"}}) {
        auto* label = new CardLabel(text);
        label->setObjectName(QString::fromLatin1(hook));
        label->setWordWrap(wrap);
        if (!wrap) label->setMinimumWidth(60);  // a narrow window never pushes buttons off
        names->addWidget(label);
    }
    return names;
}

QLabel* chip(const QString& text, const QString& bg, const QString& fg, bool wrap) {
    // Chart and host texts come from outside: shown as plain text, never markup.
    const QString back = style::col(bg);
    const QString front = style::readable(style::col(fg), {back}, 4.5);
    if (!wrap) {
        auto* pill = new Pill(text, back, front, 8, 8, 2, false);
        pill->setObjectName(QStringLiteral("chip"));
        pill->setMinimumWidth(60);
        return pill;
    }
    auto* label = new CardLabel(text);
    label->setObjectName(QStringLiteral("chip"));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("background:") + back + QStringLiteral("; color:") + front +
                         QStringLiteral("; border-radius:8px; padding:2px 8px;"));
    return label;
}

QString esc(const QString& s) {
    QString out = s;
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return out;
}

QString maker_name(const QString& artist, const QString& title) {
    const QString name = artist + QStringLiteral(" - ") + title;
    qsizetype b = 0, e = name.size();
    const auto trimmed = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('-'); };
    while (b < e && trimmed(name[b])) ++b;
    while (e > b && trimmed(name[e - 1])) --e;
    return name.mid(b, e - b);
}

void open_maker(app::Shell& shell, const QString& artist, const QString& title) {
    QWidget* tool = shell.open_tool(QStringLiteral("maker"));
    if (!tool) return;
    auto* name = tool->findChild<QLineEdit*>(QStringLiteral("name"));
    auto* song = tool->findChild<QLineEdit*>(QStringLiteral("song"));
    if (!name || (song && !song->text().isEmpty())) return;
    name->setText(maker_name(artist, title));
}

void play_in_player(app::Shell& shell, const QString& path) {
    if (path.isEmpty() || !shell.has_page(QStringLiteral("player"))) return;
    shell.show_page(QStringLiteral("player"));
    if (const preview::PlayHandler& player = preview::play_handler()) player(path);
}

void use_hosts(const config::Json& settings) {
    const auto map = settings.find("trends");
    if (map == settings.end() || !map->is_object()) return;
    trends::Hosts hosts = trends::hosts();
    const auto take = [&](const char* name, std::string& into) {
        const auto it = map->find(name);
        if (it != map->end() && it->is_string() && !it->get<std::string>().empty())
            into = it->get<std::string>();
    };
    take("chart_host", hosts.chart);
    take("search_host", hosts.search);
    trends::set_hosts(hosts);
}

void set_cover_lookup(CoverLookup lookup) {
    const std::lock_guard lock(seam_lock());
    cover_lookup() = std::move(lookup);
}

namespace {
// The cover found for tile `tile`, as a report of the job: (picture path, its source).
struct CoverFound {
    int tile = 0;
    std::pair<QString, QString> found;
};
}  // namespace

worker::Job* fetch_covers(services::Services& services, QObject* context,
                          std::vector<trends::CoverRow> items, QList<QPointer<Cover>> tiles) {
    CoverLookup lookup;
    {
        const std::lock_guard lock(seam_lock());
        lookup = cover_lookup();
    }
    if (!lookup) lookup = [](const trends::CoverRow& row) { return trends::cover_for(row); };
    auto* job = new worker::Job(services,
                                [items = std::move(items), lookup](worker::Job& self) -> QVariant {
                                    const int total = static_cast<int>(items.size());
                                    for (int i = 0; i < total; ++i) {
                                        if (self.stopped()) return {};
                                        std::pair<QString, QString> found;
                                        try {
                                            found = lookup(items[static_cast<std::size_t>(i)]);
                                        } catch (const std::exception&) {
                                            found = {};
                                        }
                                        self.report(CoverFound{i, found});
                                        self.tick(i + 1, total);
                                    }
                                    return {};
                                });
    job->on_report<CoverFound>(context, [tiles](const CoverFound& r) {
        const int i = r.tile;
        if (i < 0 || i >= tiles.size()) return;
        if (Cover* tile = tiles[i])  // a tile of a list since rebuilt is gone
            tile->set_cover(r.found.first, r.found.second);
    });
    return job->start();
}

}  // namespace pages
