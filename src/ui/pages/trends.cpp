#include "ui/pages/trends.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDate>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>
#include <mutex>

#include "features/wishlist.h"
#include "ui/look/style.h"
#include "ui/look/waves.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/preview.h"

Q_DECLARE_METATYPE(std::shared_ptr<const pages::TrendsLoaded>)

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
TrendsPage::ReportWork& report_work() {
    static TrendsPage::ReportWork work;
    return work;
}

QLabel* plain(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

struct ChipLook {
    const char* icon;
    const char* bg;
    const char* fg;
};
ChipLook chip_look(const QString& source) {
    if (source == QLatin1String("bar")) return {"\U0001F37A", "#3a2a12", "#f2a33a"};
    return {"\U0001F525", "#3a1a12", "#ff7a2f"};
}

// The header strip with its title and subtitle, as every page of this kind has it.
waves::WaveHeader* header(const QString& title, QLabel* sub) {
    auto* wave = new waves::WaveHeader;
    wave->setMinimumHeight(150);
    auto* column = new QVBoxLayout(wave);
    column->setContentsMargins(18, 10, 18, 50);
    auto* h1 = plain(title);
    h1->setObjectName(QStringLiteral("h1"));
    column->addWidget(h1);
    sub->setObjectName(QStringLiteral("muted"));
    sub->setWordWrap(true);
    column->addWidget(sub);
    return wave;
}

const QString kIntro = QStringLiteral(
    "Hot songs from bar jukeboxes and streaming charts, checked against your library.");

}  // namespace

// ---- Shared card pieces ---------------------------------------------------------------------

Cover::Cover(int n, QWidget* parent) : QLabel(parent), n_(n) {
    setFixedSize(COVER, COVER);
    // Its rounded corners show the row beneath, not the look's background for every widget.
    setStyleSheet(QStringLiteral("background: transparent;"));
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
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, COVER, COVER), 10, 10);
    p.setClipPath(clip);
    if (!pix_.isNull()) {
        p.drawPixmap(0, 0, pix_, (pix_.width() - COVER) / 2, (pix_.height() - COVER) / 2, COVER,
                     COVER);
        return;
    }
    p.fillRect(QRect(0, 0, COVER, COVER), QColor::fromHsv((n_ * 47) % 360, 120, 70));
    p.setPen(QColor(255, 255, 255, 170));
    QFont font;
    font.setPointSize(22);
    p.setFont(font);
    p.drawText(QRect(0, 0, COVER, COVER), Qt::AlignCenter, QStringLiteral("\u266a"));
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
        const QFontMetrics fm(face());
        // A little room past the advance: the last glyph's overhang must not elide the text.
        return {fm.horizontalAdvance(text()) + 2 * pad_x_ + 2, fm.height() + 2 * pad_y_};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange) updateGeometry();
        QLabel::changeEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(bg_));
        p.drawRoundedRect(QRectF(rect()), radius_, radius_);
        p.setFont(face());
        p.setPen(QColor(fg_));
        const QRect inside = rect().adjusted(pad_x_, pad_y_, -pad_x_, -pad_y_);
        p.drawText(inside, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(face()).elidedText(text(), Qt::ElideRight, inside.width()));
    }

private:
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

CardList add_card_list(QVBoxLayout* page) {
    CardList out;
    out.scroll = new QScrollArea;
    out.scroll->setWidgetResizable(true);
    out.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    out.body = new QWidget;
    out.list = new QVBoxLayout(out.body);
    out.list->setSpacing(8);
    out.list->addStretch(1);
    out.scroll->setWidget(out.body);
    page->addWidget(out.scroll, 1);
    out.foot = plain(QString());
    out.foot->setObjectName(QStringLiteral("muted"));
    out.foot->setWordWrap(true);
    page->addWidget(out.foot);
    return out;
}

QWidget* card_batch() {
    auto* batch = new QWidget;
    auto* column = new QVBoxLayout(batch);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    return batch;
}

namespace {

void retire(std::vector<QPointer<QWidget>> old) {
    while (!old.empty() && !old.back()) old.pop_back();
    if (old.empty()) return;
    QWidget* next = old.back();
    old.pop_back();
    delete next;
    if (!old.empty()) QTimer::singleShot(0, qApp, [old = std::move(old)] { retire(old); });
}

}  // namespace

void clear_list(QVBoxLayout* list) {
    std::vector<QPointer<QWidget>> old;
    while (list->count() > 1) {
        QLayoutItem* item = list->takeAt(0);
        if (QWidget* w = item->widget()) {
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
        auto* label = plain(text);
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
    auto* label = plain(text);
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
// The cover found for tile `tile`, as a row of the job's `step`: (picture path, its source).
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
    auto* job = new worker::Job(
        services, [items = std::move(items), lookup](worker::Job& self) -> QVariant {
            const int total = static_cast<int>(items.size());
            for (int i = 0; i < total; ++i) {
                if (self.stopped()) return {};
                std::pair<QString, QString> found;
                try {
                    found = lookup(items[static_cast<std::size_t>(i)]);
                } catch (const std::exception&) {
                    found = {};
                }
                self.tick(i + 1, total, QString(), worker::pack(CoverFound{i, found}));
            }
            return {};
        });
    QObject::connect(job, &worker::Job::step, context,
                     [tiles](int, int, const QString&, const QVariantList& rows) {
                         for (const QVariant& row : rows) {
                             const CoverFound& r = worker::unpack<CoverFound>(row);
                             const int i = r.tile;
                             if (i < 0 || i >= tiles.size()) continue;
                             if (Cover* tile = tiles[i])  // a tile of a list since rebuilt is gone
                                 tile->set_cover(r.found.first, r.found.second);
                         }
                     });
    return job->start();
}

// ---- Trends ---------------------------------------------------------------------------------

int rank(const trends::ReportItem& item) {
    for (const auto& [source, why] : item.reasons) {
        if (source != QLatin1String("stream") || !why.startsWith(QLatin1Char('#'))) continue;
        const QStringList words =
            why.mid(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        bool ok = false;
        const int n = words.front().toInt(&ok);
        if (ok) return n;
    }
    return 999;
}

TrendRow::TrendRow(TrendsPage& page, const trends::ReportItem& item, int n, bool saved)
    : item_(item) {
    setObjectName(QStringLiteral("trendrow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 14, 10);
    row->setSpacing(14);

    auto* num = plain(QString::number(n));
    num->setObjectName(QStringLiteral("cardnum"));
    num->setFixedWidth(44);
    num->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(num);
    cover_ = new Cover(n);
    row->addWidget(cover_);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(5);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addLayout(song_names(item_.title, item_.artist, true));
    top->addWidget(item_.owned ? badge(QStringLiteral("\u2713  You have it"),
                                       QStringLiteral("#143a22"), QStringLiteral("#5fd38a"))
                               : badge(QStringLiteral("Missing"), QStringLiteral("#3a1418"),
                                       QStringLiteral("#ff6b7a")),
                   0, Qt::AlignVCenter);
    top->addStretch(1);
    middle->addLayout(top);
    std::vector<std::pair<QString, QString>> reasons = item_.reasons;
    if (reasons.empty()) reasons.emplace_back(item_.source, item_.why);
    for (const auto& [source, why] : reasons) {
        const ChipLook look = chip_look(source);
        middle->addWidget(chip(QString::fromUtf8(look.icon) + QStringLiteral("  ") + why,
                               QString::fromLatin1(look.bg), QString::fromLatin1(look.fg), true),
                          0, Qt::AlignLeft);
    }
    row->addLayout(middle, 1);

    if (item_.owned) {
        auto* play = new QPushButton(QStringLiteral("\u25b6  Play"));
        play->setObjectName(QStringLiteral("primary"));
        play->setToolTip(item_.path);
        connect(play, &QPushButton::clicked, this, [this, &page] { page.play(item_); });
        row->addWidget(play);
        return;
    }
    auto* buy = new QPushButton(QStringLiteral("Buy \u25be"));
    buy->setObjectName(QStringLiteral("primary"));
    auto* menu = new QMenu(buy);
    for (const auto& [label, address] : trends::find_links(item_.artist, item_.title)) {
        QAction* action = menu->addAction(label);
        connect(action, &QAction::triggered, this,
                [address = address] { QDesktopServices::openUrl(QUrl(address)); });
    }
    buy->setMenu(menu);
    auto* make = new QPushButton(QStringLiteral("\U0001F3A4  Make karaoke"));
    make->setToolTip(
        QStringLiteral("Turn this song into a karaoke track with Velmora (bring the song file)"));
    connect(make, &QPushButton::clicked, this, [this, &page] { page.make(item_); });
    save_ = new QPushButton;
    connect(save_, &QPushButton::clicked, this, [this, &page] { page.save(item_, this); });
    set_saved(saved);
    auto* dismiss = new QPushButton(QStringLiteral("Not for me"));
    dismiss->setToolTip(QStringLiteral("Hide this song from your trends"));
    connect(dismiss, &QPushButton::clicked, this, [this, &page] { page.dismiss(item_, this); });
    for (QPushButton* b : {buy, make, save_, dismiss}) row->addWidget(b);
}

void TrendRow::set_saved(bool saved) {
    if (!save_) return;
    save_->setText(saved ? QStringLiteral("\u2665  Saved") : QStringLiteral("\u2661  Save"));
    save_->setEnabled(!saved);
    save_->setToolTip(
        saved ? QStringLiteral("On your Wishlist - it stays there after it drops off the chart")
              : QStringLiteral("Bookmark it on your Wishlist, so it's still there after this "
                               "week's chart changes"));
}

// ---- The page ---------------------------------------------------------------------------------

TrendsPage::TrendsPage(services::Services& services, app::Shell& shell, QWidget* parent)
    : QWidget(parent), services_(services), shell_(shell) {
    auto* page = new QVBoxLayout(this);
    sub_ = plain(kIntro);
    wave_ = header(QStringLiteral("This week's trends"), sub_);
    page->addWidget(wave_);

    auto* bar = new QHBoxLayout;
    filters_ = new QButtonGroup(this);
    filters_->setExclusive(true);
    for (const auto& [key, label] : {std::pair{"missing", "Missing"},
                                     std::pair{"owned", "You have"}, std::pair{"all", "All"}}) {
        auto* b = new QPushButton(QString::fromLatin1(label));
        b->setObjectName(QStringLiteral("seg"));
        b->setCheckable(true);
        const QString mode = QString::fromLatin1(key);
        connect(b, &QPushButton::clicked, this, [this, mode] { filter(mode); });
        filters_->addButton(b);
        f_btns_[mode] = b;
        bar->addWidget(b);
    }
    f_btns_[QStringLiteral("missing")]->setChecked(true);
    bar->addStretch(1);
    refresh_btn_ = new QPushButton(QStringLiteral("Check for new trends"));
    connect(refresh_btn_, &QPushButton::clicked, this, [this] { load(true); });
    bar->addWidget(refresh_btn_);
    page->addLayout(bar);

    const CardList cards = add_card_list(page);
    scroll_ = cards.scroll;
    body_ = cards.body;
    list_ = cards.list;
    foot_ = cards.foot;
}

TrendsPage::~TrendsPage() {
    // Running jobs end on their own; their signals have this page as context and die with it.
    if (art_job_) art_job_->stop();
}

void TrendsPage::set_report_work(ReportWork work) {
    const std::lock_guard lock(seam_lock());
    report_work() = std::move(work);
}

QPushButton* TrendsPage::filter_button(const QString& mode) const {
    const auto it = f_btns_.find(mode);
    return it == f_btns_.end() ? nullptr : it->second;
}

void TrendsPage::showEvent(QShowEvent* event) {
    if (!loaded_) load();
    QWidget::showEvent(event);
}

void TrendsPage::refresh() {
    if (loaded_) load();
}

void TrendsPage::load(bool force) {
    loaded_ = true;
    refresh_btn_->setEnabled(false);
    wave_->busy(true);
    sub_->setText(QStringLiteral("Checking this week's charts against your library\u2026"));
    ReportWork work;
    {
        const std::lock_guard lock(seam_lock());
        work = report_work();
    }
    if (!work)
        work = [](const trends::SongIndex& index, bool again) {
            return trends::weekly_report(index, QStringLiteral("us"), again);
        };
    const quint64 gen = ++load_gen_;
    use_hosts(services_.settings().values());
    // The index in force now; the main window swaps it whole, so the job's copy stays whole.
    std::shared_ptr<const search::Index> index = services_.index();
    job_ = new worker::Job(services_, [index, work, force](worker::Job&) {
        const trends::LibraryIndex library(*index);
        auto loaded = std::make_shared<TrendsLoaded>();
        loaded->rep = work(library, force);
        for (const wishlist::Json& item : wishlist::load()) {
            const auto hidden = item.find("hidden");
            if (hidden != item.end() && hidden->is_boolean() && hidden->get<bool>()) continue;
            const auto key = item.find("key");
            if (key != item.end() && key->is_string())
                loaded->saved.insert(QString::fromStdString(key->get<std::string>()));
        }
        return QVariant::fromValue(std::shared_ptr<const TrendsLoaded>(std::move(loaded)));
    });
    connect(job_, &worker::Job::done, this, [this, gen](const QVariant& result) {
        if (gen != load_gen_) return;  // a later check was asked for: its report counts
        const auto loaded = result.value<std::shared_ptr<const TrendsLoaded>>();
        if (loaded) show_report(*loaded);
    });
    connect(job_, &worker::Job::failed, this, [this, gen](const QString& message) {
        if (gen != load_gen_) return;
        sub_->setText(QStringLiteral("Couldn't check trends: ") + message);
        idle();
    });
    job_->start();
}

void TrendsPage::idle() {
    wave_->busy(false);
    refresh_btn_->setEnabled(true);
}

void TrendsPage::show_report(const TrendsLoaded& loaded) {
    idle();
    rep_ = std::make_shared<trends::Report>(loaded.rep);
    saved_ = loaded.saved;
    const auto n = static_cast<qsizetype>(rep_->missing.size());
    const auto o = static_cast<qsizetype>(rep_->owned.size());
    f_btns_[QStringLiteral("missing")]->setText(QStringLiteral("Missing (%1)").arg(n));
    f_btns_[QStringLiteral("owned")]->setText(QStringLiteral("You have (%1)").arg(o));
    f_btns_[QStringLiteral("all")]->setText(QStringLiteral("All (%1)").arg(n + o));
    sub_->setText(rep_->week + QStringLiteral(" \u00b7 %1 hot songs you don't have yet \u00b7 you "
                                              "already have %2 of the %3 we checked.")
                                   .arg(n)
                                   .arg(rep_->have)
                                   .arg(rep_->checked));
    foot_->setText(
        QStringLiteral("Sources: Apple Music Most Played (") + rep_->chart_note +
        QStringLiteral("); bar jukebox charts from TouchTunes as reported by Billboard. Covers "
                       "come from your own files or Apple Music: click one to hear the song "
                       "there. Buy anywhere you like. When the file lands, Velmora Library files "
                       "it to match your library."));
    filter(mode_);
}

void TrendsPage::filter(const QString& mode) {
    mode_ = mode;
    if (QPushButton* b = filter_button(mode)) b->setChecked(true);
    if (!rep_) return;  // remembered; applied when the first report lands
    if (art_job_) art_job_->stop();
    ++view_gen_;
    clear_list(list_);
    view_.clear();
    if (mode == QLatin1String("owned")) {
        view_ = rep_->owned;
    } else {
        view_ = rep_->missing;
        if (mode == QLatin1String("all")) {
            view_.insert(view_.end(), rep_->owned.begin(), rep_->owned.end());
            std::stable_sort(view_.begin(), view_.end(),
                             [](const trends::ReportItem& a, const trends::ReportItem& b) {
                                 return rank(a) < rank(b);
                             });
        }
    }
    rows_.clear();
    pending_ = 0;
    if (view_.empty()) {
        auto* empty = plain(mode == QLatin1String("missing")
                                ? QStringLiteral("You have every hot song we checked. Nice!")
                                : QStringLiteral("Nothing here this week."));
        empty->setObjectName(QStringLiteral("muted"));
        empty->setAlignment(Qt::AlignCenter);
        list_->insertWidget(0, empty);
    }
    build_more(view_gen_);
}

// Builds the next cards of the current view; once all are in, starts the cover job for them.
void TrendsPage::build_more(quint64 gen) {
    if (gen != view_gen_) return;  // the list was rebuilt meanwhile
    const int total = static_cast<int>(view_.size());
    const int end = std::min(total, pending_ + ROWS_PER_TURN);
    QWidget* batch = pending_ < end ? card_batch() : nullptr;
    for (; pending_ < end; ++pending_) {
        const trends::ReportItem& item = view_[static_cast<std::size_t>(pending_)];
        auto* row = new TrendRow(*this, item, pending_ + 1,
                                 saved_.count(wishlist::key(item.artist, item.title)) > 0);
        rows_.emplace_back(row);
        batch->layout()->addWidget(row);
    }
    if (batch) list_->insertWidget(list_->count() - 1, batch);
    if (pending_ < total) {
        QTimer::singleShot(0, this, [this, gen] { build_more(gen); });
        return;
    }
    std::vector<trends::CoverRow> items;
    QList<QPointer<Cover>> tiles;
    for (std::size_t i = 0; i < view_.size(); ++i) {
        const trends::ReportItem& item = view_[i];
        items.push_back({item.path, item.art, item.url, item.artist, item.title});
        tiles << (rows_[i] ? QPointer<Cover>(rows_[i]->cover()) : QPointer<Cover>());
    }
    art_job_ = fetch_covers(services_, this, std::move(items), std::move(tiles));
}

void TrendsPage::play(const trends::ReportItem& item) { play_in_player(shell_, item.path); }

void TrendsPage::make(const trends::ReportItem& item) {
    open_maker(shell_, item.artist, item.title);
}

void TrendsPage::save(const trends::ReportItem& item, TrendRow* row) {
    // The wishlist file is written on a job thread; the card turns "Saved" once it is.
    const QString why = QStringLiteral("trending the week of ") +
                        QLocale::c().toString(QDate::currentDate(), QStringLiteral("MMM dd"));
    const QString key = wishlist::key(item.artist, item.title);
    QPointer<TrendRow> card(row);
    auto* job =
        new worker::Job(services_, [artist = item.artist, title = item.title, why](worker::Job&) {
            wishlist::add(artist, title, QStringLiteral("trends"), why);
            return QVariant();
        });
    connect(job, &worker::Job::done, this, [this, card, key, title = item.title](const QVariant&) {
        saved_.insert(key);
        if (card) card->set_saved(true);
        shell_.show_status(QStringLiteral("Saved ") + title + QStringLiteral(" to your Wishlist"),
                           4000);
    });
    job->start();
}

void TrendsPage::dismiss(const trends::ReportItem& item, TrendRow* row) {
    trends::dismiss(item.artist, item.title);
    row->setVisible(false);
    // The song also leaves the report in hand, so a change of view does not bring it back.
    if (rep_) {
        const QString key = wishlist::key(item.artist, item.title);
        for (auto* list : {&rep_->missing, &rep_->owned})
            list->erase(std::remove_if(list->begin(), list->end(),
                                       [&](const trends::ReportItem& i) {
                                           return wishlist::key(i.artist, i.title) == key;
                                       }),
                        list->end());
    }
}

}  // namespace pages
