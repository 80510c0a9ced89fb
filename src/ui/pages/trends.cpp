/*
 * Lists the week's chart songs as cards and lets the user switch between missing, owned and all of
 * them. load() makes the report and reads the wishlist's keys on a job thread, and show_report()
 * takes the result in on the UI thread. filter() copies the chosen items into view_ and empties
 * the list, and build_more() fills it over later turns of the event loop. Two counters drop late
 * work: load_gen_ for reports and view_gen_ for card builds. rows_[i] has to stay the card of
 * view_[i], so a dismissed card is hidden rather than taken out.
 */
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

#include "core/base/paths.h"
#include "features/wishlist.h"
#include "ui/look/style.h"
#include "ui/look/waves.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/flow.h"
#include "ui/widgets/heading.h"

namespace pages {
namespace {

// Guards report_work(), which set_report_work() writes and load() copies.
std::mutex& seam_lock() {
    static std::mutex lock;
    return lock;
}
// Empty until set_report_work() fills it; load() takes empty as "use the weekly report".
TrendsPage::ReportWork& report_work() {
    static TrendsPage::ReportWork work;
    return work;
}

// Song names and messages may hold "<" or "&"; plain text keeps QLabel from reading them as
// markup. The label has no parent until a layout takes it.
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
// "bar" has a look of its own; a source with another name gets the second look, so an unknown one
// still makes a chip.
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
    heading::add(column, title);
    sub->setObjectName(QStringLiteral("muted"));
    sub->setWordWrap(true);
    column->addWidget(sub);
    return wave;
}

// The items of `rep` the view `mode` ("missing", "owned", "all") lists, in display order: "all"
// by chart rank, missing songs before owned ones of the same rank.
std::vector<trends::ReportItem> view_of(const trends::Report& rep, const QString& mode) {
    // A mode other than "owned" and "all" falls through to the missing songs.
    if (mode == QLatin1String("owned")) return rep.owned;
    std::vector<trends::ReportItem> view = rep.missing;
    if (mode == QLatin1String("all")) {
        view.insert(view.end(), rep.owned.begin(), rep.owned.end());
        // The sort has to be stable: missing songs were put in first, and that alone keeps them
        // ahead of owned ones of equal rank. Items without a rank share 999 and end up last, in
        // report order.
        std::stable_sort(view.begin(), view.end(),
                         [](const trends::ReportItem& a, const trends::ReportItem& b) {
                             return rank(a) < rank(b);
                         });
    }
    return view;
}

// Whether a card of `a` shows what a card of `b` would.
bool same_card(const trends::ReportItem& a, const trends::ReportItem& b) {
    // lists() keeps the old cards when this holds, so a field that a card comes to show or use has
    // to be compared here too, or a new report would leave stale cards up.
    return a.artist == b.artist && a.title == b.title && a.why == b.why && a.source == b.source &&
           a.reasons == b.reasons && a.art == b.art && a.url == b.url && a.owned == b.owned &&
           a.path == b.path;
}

const QString kIntro = QStringLiteral(
    "Hot songs from bar jukeboxes and streaming charts, checked against your library.");

}  // namespace

// ---- Trends ---------------------------------------------------------------------------------

int rank(const trends::ReportItem& item) {
    for (const auto& [source, why] : item.reasons) {
        if (source != QLatin1String("stream") || !why.startsWith(QLatin1Char('#'))) continue;
        // "#7 on the chart" becomes "7", "on", "the", "chart" and gives 7. "#7, up two" gives
        // "7,", which is not a number, so the search goes on with the next reason.
        const QStringList words =
            why.mid(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        bool ok = false;
        const int n = words.front().toInt(&ok);
        if (ok) return n;
    }
    return 999;
}

// The card keeps its own copy of the item, which its buttons hand back to the page. The page is
// held by reference and has to outlive the card. `n` is the place in the current view, counted
// from 1, not the chart rank.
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
    // An item without a list of reasons still gets one chip, made from its single source and text.
    if (reasons.empty()) reasons.emplace_back(item_.source, item_.why);
    for (const auto& [source, why] : reasons) {
        const ChipLook look = chip_look(source);
        middle->addWidget(chip(QString::fromUtf8(look.icon) + QStringLiteral("  ") + why,
                               QString::fromLatin1(look.bg), QString::fromLatin1(look.fg), true),
                          0, Qt::AlignLeft);
    }
    row->addLayout(middle, 1);

    // The actions start a second line where the window is narrow, so none is ever out of reach.
    auto* actions = new QWidget;
    auto* flow_row = new flow::FlowLayout(actions);
    row->addWidget(actions, 0, Qt::AlignVCenter);
    // An owned song gets Play alone. The early return leaves save_ null, which set_saved() allows
    // for.
    if (item_.owned) {
        auto* play = new QPushButton(QStringLiteral("\u25b6  Play"));
        play->setObjectName(QStringLiteral("primary"));
        play->setToolTip(item_.path);
        connect(play, &QPushButton::clicked, this, [this, &page] { page.play(item_); });
        flow_row->addWidget(play);
        return;
    }
    auto* buy = new QPushButton(QStringLiteral("Buy \u25be"));
    buy->setObjectName(QStringLiteral("primary"));
    buy->setProperty("arrow", QStringLiteral("text"));  // its text carries the menu's arrow
    // setMenu() does not take ownership, so the button is made the menu's parent and deletes it.
    auto* menu = new QMenu(buy);
    for (const auto& [label, address] : trends::find_links(item_.artist, item_.title)) {
        QAction* action = menu->addAction(label);
        // The address is copied into the handler, as the loop's own value is gone by the time the
        // user picks a store.
        connect(action, &QAction::triggered, this,
                [address = address] { QDesktopServices::openUrl(QUrl(address)); });
    }
    buy->setMenu(menu);
    auto* make = new QPushButton(QStringLiteral("\U0001F3A4  Make karaoke"));
    make->setToolTip(
        QStringLiteral("Turn this song into a karaoke track with Velmora (bring the song file)"));
    connect(make, &QPushButton::clicked, this, [this, &page] { page.make(item_); });
    save_ = new QPushButton;
    // The card passes itself along, so the page can change or hide this very card afterwards.
    connect(save_, &QPushButton::clicked, this, [this, &page] { page.save(item_, this); });
    set_saved(saved);
    auto* dismiss = new QPushButton(QStringLiteral("Not for me"));
    dismiss->setToolTip(QStringLiteral("Hide this song from your trends"));
    connect(dismiss, &QPushButton::clicked, this, [this, &page] { page.dismiss(item_, this); });
    for (QPushButton* b : {buy, make, save_, dismiss}) flow_row->addWidget(b);
}

void TrendRow::set_saved(bool saved) {
    // Cards of owned songs have no Save button.
    if (!save_) return;
    save_->setText(saved ? QStringLiteral("\u2665  Saved") : QStringLiteral("\u2661  Save"));
    // Once saved, the button stays disabled, so another click cannot start a second save from this
    // card.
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
        // Each handler holds its own copy of the mode name, which is also the button's key in
        // f_btns_.
        const QString mode = QString::fromLatin1(key);
        // clicked() comes from the user and not from setChecked(), so filter() can check the
        // button itself without being called again.
        connect(b, &QPushButton::clicked, this, [this, mode] { filter(mode); });
        filters_->addButton(b);
        f_btns_[mode] = b;
        bar->addWidget(b);
    }
    // Matches the initial value of mode_. There is no report to list yet, so filter() is not
    // needed here.
    f_btns_[QStringLiteral("missing")]->setChecked(true);
    bar->addStretch(1);
    refresh_btn_ = new QPushButton(QStringLiteral("Check for new trends"));
    connect(refresh_btn_, &QPushButton::clicked, this, [this] { load(true); });
    bar->addWidget(refresh_btn_);
    page->addLayout(bar);
    offline_ = plain(QString());
    offline_->setObjectName(QStringLiteral("warnnote"));
    offline_->setWordWrap(true);
    offline_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    offline_->hide();
    page->addWidget(offline_);  // right under the button

    const CardList cards = add_card_list(page);
    scroll_ = cards.scroll;
    body_ = cards.body;
    list_ = cards.list;
    foot_ = cards.foot;
}

// art_job_ is a QPointer, so a cover job that has already been deleted reads as null here.
TrendsPage::~TrendsPage() {
    // Running jobs end on their own; their signals have this page as context and die with it.
    if (art_job_) art_job_->stop();
}

// Takes effect with the next load(); a job already started runs the copy it was given.
void TrendsPage::set_report_work(ReportWork work) {
    const std::lock_guard lock(seam_lock());
    report_work() = std::move(work);
}

// Looks the mode up with find(), as operator[] would add a null button for an unknown name.
QPushButton* TrendsPage::filter_button(const QString& mode) const {
    const auto it = f_btns_.find(mode);
    return it == f_btns_.end() ? nullptr : it->second;
}

void TrendsPage::showEvent(QShowEvent* event) {
    // The first show starts the check. Later shows keep the report in hand, as loaded_ stays set.
    if (!loaded_) load();
    QWidget::showEvent(event);
}

void TrendsPage::refresh() {
    if (loaded_) load();
}

// Shows the page as busy, then makes a job that holds copies of what it needs. The job never
// touches the page; the two handlers below bring its result or error back.
void TrendsPage::load(bool force) {
    // Set at the start and not when the report lands, so showing the page again while the job runs
    // does not start another.
    loaded_ = true;
    refresh_btn_->setEnabled(false);
    wave_->busy(true);
    sub_->setText(QStringLiteral("Checking this week's charts against your library\u2026"));
    ReportWork work;
    {
        // The function is copied out under the lock and called later without it, so a slow report
        // does not hold up set_report_work().
        const std::lock_guard lock(seam_lock());
        work = report_work();
    }
    if (!work)
        work = [](const trends::SongIndex& index, bool again) {
            return trends::weekly_report(index, QStringLiteral("us"), again);
        };
    // With two loads under way the first holds 1 and the second 2. When the first lands, load_gen_
    // is 2, so it is dropped without idle(), and the page stays busy until the second one ends.
    const quint64 gen = ++load_gen_;
    use_hosts(services_.settings().values());
    // The index in force now; the main window swaps it whole, so the job's copy stays whole.
    std::shared_ptr<const search::Index> index = services_.index();
    // Captures values and not `this`, so the job can outlive the page. The captured shared pointer
    // keeps the index alive while it is read.
    job_ = worker::make(services_, [index, work, force](worker::Job&) {
        const trends::LibraryIndex library(*index);
        auto loaded = std::make_shared<TrendsLoaded>();
        loaded->rep = work(library, force);
        // Songs marked hidden on the wishlist do not count as saved, so their cards offer Save
        // again. Records without a string key are passed over.
        for (const wishlist::Json& item : wishlist::load()) {
            const auto hidden = item.find("hidden");
            if (hidden != item.end() && hidden->is_boolean() && hidden->get<bool>()) continue;
            const auto key = item.find("key");
            if (key != item.end() && key->is_string())
                loaded->saved.insert(QString::fromStdString(key->get<std::string>()));
        }
        return std::shared_ptr<const TrendsLoaded>(std::move(loaded));
    });
    job_->on_done<std::shared_ptr<const TrendsLoaded>>(
        this, [this, gen](const std::shared_ptr<const TrendsLoaded>& loaded) {
            if (gen != load_gen_) return;  // a later check was asked for: its report counts
            if (loaded) show_report(*loaded);
        });
    // A failed check leaves the earlier report and its cards in place; just the summary line tells
    // of the error. An error from an overtaken load is ignored like its report.
    connect(job_, &worker::Job::failed, this, [this, gen](const QString& message) {
        if (gen != load_gen_) return;
        sub_->setText(QStringLiteral("Couldn't check trends: ") + message);
        idle();
    });
    // Started last, once both handlers are connected, so no result can come before there is
    // someone to take it.
    job_->start();
}

// Undoes the busy state set by load(). The summary line still reads "Checking", so the caller has
// to replace it.
void TrendsPage::idle() {
    wave_->busy(false);
    refresh_btn_->setEnabled(true);
}

bool TrendsPage::lists(const TrendsLoaded& loaded) const {
    // With cards still to be built, rows_ is shorter than view_, and the loop below could not pair
    // them by index.
    if (!rep_ || building() || rows_.size() != view_.size()) return false;
    const std::vector<trends::ReportItem> view = view_of(loaded.rep, mode_);
    if (view.size() != view_.size()) return false;
    for (std::size_t i = 0; i < view.size(); ++i) {
        const QPointer<TrendRow>& row = rows_[i];
        // isHidden() tells of the card's own state, so cards on a page that is itself not showing
        // do not pass for dismissed ones.
        if (!row || row->isHidden() || !same_card(view[i], view_[i])) return false;  // dismissed
        const QString key = wishlist::key(view[i].artist, view[i].title);
        // The Save button is part of the card: a song saved or taken off the wishlist elsewhere
        // makes the lists differ.
        if ((saved_.count(key) > 0) != (loaded.saved.count(key) > 0)) return false;
    }
    return true;
}

void TrendsPage::show_report(const TrendsLoaded& loaded) {
    idle();
    // Cards that show what this report would stay as they are: checking an unchanged chart
    // again does not build its cards again.
    const bool keep = lists(loaded);
    // Replaced after lists() has run, as that compares the new report with the saved keys and
    // cards of the old one. The copy is the page's own, so dismiss() can erase from it.
    rep_ = std::make_shared<trends::Report>(loaded.rep);
    saved_ = loaded.saved;
    show_counts();
    // Offline, the button the user pressed says so beside it, not only the sources line.
    const QString& note = rep_->chart_note;
    // The note has two offline forms. "offline" alone means there is no saved chart to show;
    // "offline - showing May 3" becomes "Offline: showing the chart saved May 3." With any other
    // note the label is hidden and its text does not matter.
    offline_->setVisible(note.startsWith(QLatin1String("offline")));
    offline_->setText(
        note == QLatin1String("offline")
            ? QStringLiteral("Offline: the chart couldn't be reached, so only bar favourites "
                             "are listed.")
            : QStringLiteral("Offline: showing the chart saved ") +
                  note.mid(QStringLiteral("offline - showing ").size()) + QLatin1Char('.'));
    foot_->setText(
        QStringLiteral("Sources: Apple Music Most Played (") + rep_->chart_note +
        QStringLiteral("); bar jukebox charts from TouchTunes as reported by Billboard. Covers "
                       "come from your own files or Apple Music: click one to hear the song "
                       "there. Buy anywhere you like. When the file lands, Velmora Library files "
                       "it to match your library."));
    // Cards that were kept go on with the view_ and rows_ they were built from.
    if (!keep) filter(mode_);
}

// Needs a report in hand. With 12 missing and 8 owned songs the buttons read "Missing (12)", "You
// have (8)" and "All (20)".
void TrendsPage::show_counts() {
    const auto n = static_cast<qsizetype>(rep_->missing.size());
    const auto o = static_cast<qsizetype>(rep_->owned.size());
    f_btns_[QStringLiteral("missing")]->setText(QStringLiteral("Missing (%1)").arg(n));
    f_btns_[QStringLiteral("owned")]->setText(QStringLiteral("You have (%1)").arg(o));
    f_btns_[QStringLiteral("all")]->setText(QStringLiteral("All (%1)").arg(n + o));
    // The arg() calls apply to the literal and not to the joined string, so a "%" in the week's
    // text would be left alone.
    sub_->setText(rep_->week + QStringLiteral(" \u00b7 %1 hot songs you don't have yet \u00b7 you "
                                              "already have %2 of the %3 we checked.")
                                   .arg(n)
                                   .arg(rep_->have)
                                   .arg(rep_->checked));
}

void TrendsPage::filter(const QString& mode) {
    mode_ = mode;
    if (QPushButton* b = filter_button(mode)) b->setChecked(true);
    if (!rep_) return;  // remembered; applied when the first report lands
    // The running cover job was made for cards that are about to be deleted.
    if (art_job_) art_job_->stop();
    // Makes a build turn still queued for the old list return at once, before it could add old
    // cards to the new one.
    ++view_gen_;
    clear_list(list_);
    // A copy, so that dismiss() can take songs out of the report without shifting the indexes
    // shared by view_ and rows_.
    view_ = view_of(*rep_, mode);
    rows_.clear();
    pending_ = 0;
    turn_cards_ = cards_next_turn(0, 0);
    if (view_.empty()) {
        auto* empty = plain(mode == QLatin1String("missing")
                                ? QStringLiteral("You have every hot song we checked. Nice!")
                                : QStringLiteral("Nothing here this week."));
        empty->setObjectName(QStringLiteral("muted"));
        empty->setAlignment(Qt::AlignCenter);
        list_->insertWidget(0, empty);
    }
    // The first cards come on the next turn: this one has emptied the list (and, for a report
    // that just landed, taken the report in).
    QTimer::singleShot(0, this, [this, gen = view_gen_] { build_more(gen); });
}

// Builds the next cards of the current view; once all are in, starts the cover job for them.
void TrendsPage::build_more(quint64 gen) {
    if (gen != view_gen_) return;  // the list was rebuilt meanwhile
    // Appends to rows_, so it has to be called for 0, 1, 2 and so on in turn. The saved state is
    // looked up as the card is built, so a Save that finished since the report landed shows too.
    const auto make = [this](int i) {
        const trends::ReportItem& item = view_[static_cast<std::size_t>(i)];
        auto* row = new TrendRow(*this, item, i + 1,
                                 saved_.count(wishlist::key(item.artist, item.title)) > 0);
        rows_.emplace_back(row);
        return row;
    };
    // Indexes rows_ by the places in view_, so it may run only when each item has had its card
    // built.
    const auto covers = [this] {
        std::vector<trends::CoverRow> items;
        QList<QPointer<Cover>> tiles;
        for (std::size_t i = 0; i < view_.size(); ++i) {
            const trends::ReportItem& item = view_[i];
            items.push_back({item.path, item.art, item.url, item.artist, item.title});
            // A card that is gone leaves a null tile, which keeps tiles and items in step.
            tiles << (rows_[i] ? QPointer<Cover>(rows_[i]->cover()) : QPointer<Cover>());
        }
        return fetch_covers(services_, this, std::move(items), std::move(tiles));
    };
    // The next turn is called with the same gen, so the chain of turns ends by itself once
    // filter() has started another list.
    build_card_turn(
        this, list_, static_cast<int>(view_.size()), pending_, turn_cards_, make,
        [this, gen] { build_more(gen); }, art_job_, covers);
}

void TrendsPage::play(const trends::ReportItem& item) { play_in_player(shell_, item.path); }

void TrendsPage::make(const trends::ReportItem& item) {
    open_maker(shell_, item.artist, item.title);
}

void TrendsPage::save(const trends::ReportItem& item, TrendRow* row) {
    // The wishlist file is written on a job thread; the card turns "Saved" once it is.
    const QString why = QStringLiteral("trending the week of ") +
                        QLocale::c().toString(QDate::currentDate(), QStringLiteral("MMM dd"));
    // `item` belongs to the card, which may be deleted before the job ends, so the key, artist and
    // title are copied now.
    const QString key = wishlist::key(item.artist, item.title);
    QPointer<TrendRow> card(row);
    auto* job =
        new worker::Job(services_, [artist = item.artist, title = item.title, why](worker::Job&) {
            wishlist::add(artist, title, QStringLiteral("trends"), why);
            return QVariant();
        });
    connect(job, &worker::Job::done, this, [this, card, key, title = item.title](const QVariant&) {
        // Noted even when the card is gone, so that one built later for the same song shows
        // "Saved".
        saved_.insert(key);
        if (card) card->set_saved(true);
        shell_.show_status(QStringLiteral("Saved ") + title + QStringLiteral(" to your Wishlist"),
                           4000);
    });
    job->start();
}

void TrendsPage::dismiss(const trends::ReportItem& item, TrendRow* row) {
    trends::dismiss(item.artist, item.title);
    // Hidden and not deleted: this runs inside a click on the card's own button, and `item` is a
    // reference into the card.
    row->setVisible(false);
    // The song also leaves the report in hand and its counts, so a change of view does not
    // bring it back and no caption still counts it.
    if (!rep_) return;
    const QString key = wishlist::key(item.artist, item.title);
    // The lists are matched by wishlist key, the same one used for saved songs, and not by the
    // item's address.
    for (auto* list : {&rep_->missing, &rep_->owned}) {
        const auto gone = std::remove_if(list->begin(), list->end(), [&](const auto& i) {
            return wishlist::key(i.artist, i.title) == key;
        });
        // A list without the song leaves the counts alone.
        if (gone == list->end()) continue;
        list->erase(gone, list->end());
        // Dismissing a missing song with 50 checked and 20 owned gives 49 and 20; an owned one
        // gives 49 and 19. Neither count goes below zero.
        rep_->checked = std::max(0, rep_->checked - 1);
        if (list == &rep_->owned) rep_->have = std::max(0, rep_->have - 1);
    }
    show_counts();
}

}  // namespace pages
