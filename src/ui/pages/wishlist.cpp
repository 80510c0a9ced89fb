/*
 * Lists the wishlist's records as cards, and adds, removes and copies songs. reload() reads the
 * records on a job thread, landed() takes them in, and filter() picks those of the current view,
 * whose cards build_more() adds over later turns of the event loop. Adds and removes go through
 * start_edit(), which holds back reloads until the last one has ended, so a list read too early
 * never replaces a newer one. all_ holds the records, shown_ what Copy list copies, and view_ what
 * the cards were built from; remove() leaves view_ alone to keep it in step with rows_.
 */
#include "ui/pages/wishlist.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "features/trends.h"
#include "ui/look/style.h"
#include "ui/look/waves.h"
#include "ui/pages/song_cards.h"
#include "ui/shell/services.h"
#include "ui/shell/worker.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/heading.h"

namespace pages {
namespace {

using wishlist::Json;

// A field that is absent or not a string reads as empty, so an incomplete record still makes a
// card instead of throwing.
QString text_of(const Json& item, const char* name) {
    const auto it = item.find(name);
    return it != item.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                               : QString();
}
// Anything but a boolean true counts as missing from the library.
bool owned(const Json& item) {
    const auto it = item.find("owned");
    return it != item.end() && it->is_boolean() && it->get<bool>();
}

// Keeps QLabel from reading markup into the text it is given.
QLabel* plain(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

struct Chip {
    const char* icon;
    const char* bg;
    const char* fg;
    const char* label;
};
// The card looks its sources up with at(), which throws for an unknown key, so each name in
// wishlist::SOURCES() needs an entry here.
const std::map<QString, Chip>& CHIP() {
    static const std::map<QString, Chip> chips = {
        {QStringLiteral("host"), {"\U0001F3A4", "#12263a", "#6fb6ff", "Asked for at your show"}},
        {QStringLiteral("trends"), {"\U0001F525", "#3a1a12", "#ff7a2f", "Saved from Trends"}},
        {QStringLiteral("me"), {"\U0001F4DD", "#2a2a2f", "#c9ccd4", "Added by you"}},
    };
    return chips;
}

// Guards reload_hook(), which is set by set_reload_hook() and copied by reload().
std::mutex& hook_lock() {
    static std::mutex lock;
    return lock;
}
std::function<void()>& reload_hook() {
    static std::function<void()> hook;
    return hook;
}

// Whether the view `mode` ("missing", "owned", "all") lists `record`.
bool in_view(const Json& record, const QString& mode) {
    // For "missing" the right-hand side is false, so just records not owned pass. An unknown mode
    // behaves the same way.
    return mode == QLatin1String("all") || owned(record) == (mode == QLatin1String("owned"));
}

// Whether `listed` is what the view `mode` of `all` lists, in the same order.
bool lists(const wishlist::Items& listed, const wishlist::Items& all, const QString& mode) {
    // Counts the matches while walking `all`. With A missing, B owned and C missing, the view
    // "missing" matches a list of A and C and ends at 2. A list of A alone fails at C, and one of
    // A, C and D fails on the final size check.
    std::size_t at = 0;
    for (const Json& record : all) {
        if (!in_view(record, mode)) continue;
        if (at >= listed.size() || listed[at] != record) return false;
        ++at;
    }
    return at == listed.size();
}

// The texts hold characters beyond ASCII, so the caller has to decode them as UTF-8.
const char* empty_text(const QString& mode) {
    if (mode == QLatin1String("owned"))
        return "Nothing checked off yet. Songs move here when they land in your library.";
    if (mode == QLatin1String("all"))
        return "Your Wishlist is empty. Save hot songs from Trends with \u2661 Save, or click + "
               "Add a song.";
    return "Nothing missing. Save hot songs from Trends with \u2661 Save, or click + Add a song.";
}

}  // namespace

// ---- A card -----------------------------------------------------------------------------------

WishRow::WishRow(WishlistPage& page, const Json& item, int n) : item_(item) {
    setObjectName(QStringLiteral("trendrow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 14, 10);
    row->setSpacing(14);
    cover_ = new Cover(n);
    row->addWidget(cover_);

    // Read from the card's own copy of the record, which its buttons also pass to the page.
    // "Unknown artist" is for display alone: the store links below get the empty name.
    const QString artist = text_of(item_, "artist");
    const QString title_text = text_of(item_, "title");
    auto* middle = new QVBoxLayout;
    middle->setSpacing(5);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addLayout(song_names(title_text,
                              artist.isEmpty() ? QStringLiteral("Unknown artist") : artist, false));
    // Decides both the badge and which buttons the card gets.
    const bool got = owned(item_);
    top->addWidget(got ? badge(QStringLiteral("\u2713  Got it"), QStringLiteral("#143a22"),
                               QStringLiteral("#5fd38a"))
                       : badge(QStringLiteral("Missing"), QStringLiteral("#3a1418"),
                               QStringLiteral("#ff6b7a")),
                   0, Qt::AlignVCenter);
    top->addStretch(1);
    middle->addLayout(top);
    const auto sources = item_.find("sources");
    if (sources != item_.end() && sources->is_object()) {
        // Walks the known sources and not the record's own keys, so the chips come in a fixed
        // order and unknown sources are left out.
        for (const QString& key : wishlist::SOURCES()) {
            const auto reason = sources->find(key.toStdString());
            if (reason == sources->end()) continue;
            const Chip& c = CHIP().at(key);
            QString text =
                QString::fromUtf8(c.icon) + QStringLiteral("  ") + QString::fromLatin1(c.label);
            // A reason that is not a string still gets its chip, with the label alone. The source
            // "me" with the text "for Friday" reads "Added by you · for Friday".
            const QString why =
                reason->is_string() ? QString::fromStdString(reason->get<std::string>()) : "";
            if (!why.isEmpty()) text += QStringLiteral(" \u00b7 ") + why;
            middle->addWidget(
                chip(text, QString::fromLatin1(c.bg), QString::fromLatin1(c.fg), false), 0,
                Qt::AlignLeft);
        }
    }
    row->addLayout(middle, 1);

    // Makes the button for both kinds of card; "Clear" and "Remove" differ in caption and do the
    // same.
    const auto take_off = [this, &page](const QString& caption) {
        auto* b = new QPushButton(caption);
        b->setToolTip(QStringLiteral("Take it off the Wishlist"));
        connect(b, &QPushButton::clicked, this, [this, &page] { page.remove(item_, this); });
        return b;
    };
    if (got) {
        auto* play = new QPushButton(QStringLiteral("\u25b6  Play"));
        play->setObjectName(QStringLiteral("primary"));
        play->setToolTip(text_of(item_, "path"));
        connect(play, &QPushButton::clicked, this, [this, &page] { page.play(item_); });
        row->addWidget(play);
        row->addWidget(take_off(QStringLiteral("Clear")));
        return;
    }
    auto* buy = new QPushButton(QStringLiteral("Buy \u25be"));
    buy->setObjectName(QStringLiteral("primary"));
    buy->setProperty("arrow", QStringLiteral("text"));  // its text carries the menu's arrow
    // The button is the menu's parent because setMenu() does not take ownership of it.
    auto* menu = new QMenu(buy);
    for (const auto& [label, address] : trends::find_links(artist, title_text)) {
        QAction* action = menu->addAction(label);
        // The handler keeps its own copy of the address, as the loop's value does not last until
        // the click.
        connect(action, &QAction::triggered, this,
                [address = address] { QDesktopServices::openUrl(QUrl(address)); });
    }
    buy->setMenu(menu);
    row->addWidget(buy);
    auto* make = new QPushButton(QStringLiteral("\U0001F3A4  Make karaoke"));
    make->setToolTip(
        QStringLiteral("Turn this song into a karaoke track with Velmora (bring the song file)"));
    connect(make, &QPushButton::clicked, this, [this, &page] { page.make(item_); });
    row->addWidget(make);
    row->addWidget(take_off(QStringLiteral("Remove")));
}

// ---- The page ---------------------------------------------------------------------------------

WishlistPage::WishlistPage(services::Services& services, app::Shell& shell, QWidget* parent)
    : QWidget(parent), services_(services), shell_(shell) {
    auto* page = new QVBoxLayout(this);
    wave_ = new waves::WaveHeader;
    wave_->setMinimumHeight(150);
    auto* head = new QVBoxLayout(wave_);
    head->setContentsMargins(18, 10, 18, 50);
    sub_ = heading::add(
        head, QStringLiteral("Wishlist"),
        QStringLiteral("Songs you want but don't have yet: saved from Trends, asked for at your "
                       "shows, or added by you. Each one checks itself off when it lands in your "
                       "library."));
    page->addWidget(wave_);

    auto* bar = new QHBoxLayout;
    // A button group is exclusive by default, so checking one filter unchecks the others.
    filters_ = new QButtonGroup(this);
    for (const auto& [key, label] :
         {std::pair{"missing", "Missing"}, std::pair{"owned", "Got it"}, std::pair{"all", "All"}}) {
        auto* b = new QPushButton(QString::fromLatin1(label));
        b->setObjectName(QStringLiteral("seg"));
        b->setCheckable(true);
        const QString mode = QString::fromLatin1(key);
        // setChecked() does not emit clicked(), so filter() can check the button without calling
        // itself again.
        connect(b, &QPushButton::clicked, this, [this, mode] { filter(mode); });
        filters_->addButton(b);
        f_btns_[mode] = b;
        bar->addWidget(b);
    }
    // Just the look of the button: the cards are first listed when a reload lands.
    f_btns_[QStringLiteral("missing")]->setChecked(true);
    bar->addStretch(1);
    add_btn_ = new QPushButton(QStringLiteral("+  Add a song"));
    connect(add_btn_, &QPushButton::clicked, this, [this] { add_song(); });
    bar->addWidget(add_btn_);
    copy_btn_ = new QPushButton(QStringLiteral("Copy list"));
    copy_btn_->setToolTip(
        QStringLiteral("Copies the songs shown, one per line, for a shopping list or a text"));
    connect(copy_btn_, &QPushButton::clicked, this, [this] { copy_list(); });
    bar->addWidget(copy_btn_);
    page->addLayout(bar);

    const CardList cards = add_card_list(page);
    scroll_ = cards.scroll;
    body_ = cards.body;
    list_ = cards.list;
    foot_ = cards.foot;
}

WishlistPage::~WishlistPage() {
    // The pointer is a guarded one or null when no cover job is there, so there may be nothing to
    // stop.
    if (art_job_) art_job_->stop();
}

// The hook runs on the job thread of each later reload, between merging the requests from Host and
// checking the list against the library.
void WishlistPage::set_reload_hook(std::function<void()> hook) {
    const std::lock_guard lock(hook_lock());
    reload_hook() = std::move(hook);
}

QPushButton* WishlistPage::filter_button(const QString& mode) const {
    const auto it = f_btns_.find(mode);
    return it == f_btns_.end() ? nullptr : it->second;
}

void WishlistPage::showEvent(QShowEvent* event) {
    // Reads the list again at each show, as songs can be saved from other pages meanwhile.
    reload();
    QWidget::showEvent(event);
}

void WishlistPage::refresh() {
    // A page out of sight can skip this, since showEvent() reloads it anyway.
    if (isVisible()) reload();
}

void WishlistPage::reload() {
    if (edits_ > 0) {  // read again once the adds and removes under way are written
        rerun_ = true;
        return;
    }
    // Taken after the check for edits, so a call that is put off does not make a running reload
    // stale.
    const quint64 gen = ++reload_gen_;
    use_hosts(services_.settings().values());
    std::function<void()> hook;
    {
        // Copied under the lock and called without it, so a hook that takes long does not block
        // set_reload_hook().
        const std::lock_guard lock(hook_lock());
        hook = reload_hook();
    }
    // The index in force now; the main window swaps it whole, so the job's copy stays whole.
    std::shared_ptr<const search::Index> index = services_.index();
    // The result is the page's alone once it lands: its list is taken over, not copied.
    reload_job_ = worker::make(services_, [index, hook](worker::Job&) {
        // The order counts: requests from Host are merged first, so that check() covers them too
        // and they show up in this same reload.
        auto loaded = std::make_shared<WishLoaded>();
        const wishlist::Items items = wishlist::merge_host(&loaded->added);
        if (hook) hook();
        loaded->host = wishlist::host_db().has_value();
        loaded->all = wishlist::check(index, items);
        return loaded;
    });
    // Kept to tell this job from a later one: a handler may clear reload_job_ only while it still
    // points to its own job.
    worker::Job* job = reload_job_;
    job->on_done<std::shared_ptr<WishLoaded>>(
        this, [this, gen, job](const std::shared_ptr<WishLoaded>& loaded) {
            // Done before the check of gen, so that an overtaken reload no longer counts as under
            // way when start_edit() looks.
            if (reload_job_ == job) reload_job_ = nullptr;
            if (gen != reload_gen_) return;  // overtaken by a later reload, an add or a remove
            if (loaded) landed(*loaded);
        });
    connect(job, &worker::Job::failed, this, [this, job](const QString&) {
        // The job has written the error with its stack trace to the log; the list stays.
        if (reload_job_ == job) reload_job_ = nullptr;
    });
    job->start();
}

// Hands a list the page no longer needs to the worker side instead of destroying it here. clear()
// then makes it empty for certain, as a vector that was moved from may be left in any valid state.
void WishlistPage::let_go(wishlist::Items& items) {
    if (items.empty()) return;
    worker::let_go(services_, std::make_shared<wishlist::Items>(std::move(items)));
    items.clear();
}

void WishlistPage::landed(WishLoaded& loaded) {
    let_go(all_);
    all_ = std::move(loaded.all);
    // Counts over all records, whatever the filter: 10 records with 3 owned read "7 missing · 3
    // got it."
    const auto got = std::count_if(all_.begin(), all_.end(), owned);
    const auto missing = static_cast<qsizetype>(all_.size()) - got;
    QString text = QStringLiteral("%1 missing \u00b7 %2 got it. ").arg(missing).arg(got);
    if (loaded.host)
        text += QStringLiteral("Includes songs singers asked for at your Velmora Host shows. ");
    // The line about new requests is left out at zero; one reads "1 new request" and two read "2
    // new requests".
    if (loaded.added != 0)
        text += QStringLiteral("%1 new request%2 from Host. ")
                    .arg(loaded.added)
                    .arg(loaded.added == 1 ? "" : "s");
    text += QStringLiteral("Save songs from the Trends page with \u2661 Save.");
    foot_->setText(text);
    // Cards that show these very records stay as they are (a card taken off since has left the
    // records): a page shown again over an unchanged list does not build its cards again.
    if (listed_ && !landing_ && lists(view_, all_, mode_)) return;
    // The list is listed again on the next turn: this one has taken the records in. A filter
    // chosen meanwhile, or a later result, lists them itself.
    landing_ = true;
    // Raising the counter also stops any card turns left from the old list. That is why the
    // shortcut above is barred while landing_ is set: the old cards may never be completed. A
    // second result before the timer fires raises it again, and just the last timer lists.
    const quint64 gen = ++view_gen_;
    QTimer::singleShot(0, this, [this, gen] {
        if (gen == view_gen_) filter(mode_);
    });
}

void WishlistPage::filter(const QString& mode) {
    mode_ = mode;
    // This listing also serves a result that was waiting for its turn; the counter raised below
    // makes its timer do nothing.
    landing_ = false;
    listed_ = true;
    if (QPushButton* b = filter_button(mode)) b->setChecked(true);
    // Collected into a new list first, so the old one can be let go of whole.
    wishlist::Items shown;
    for (const Json& record : all_)
        if (in_view(record, mode)) shown.push_back(record);
    let_go(shown_);
    shown_ = std::move(shown);
    // Card turns queued for the previous list now return at once.
    ++view_gen_;
    rows_.clear();  // the cards go with their holders below
    clear_list(list_);
    let_go(view_);
    // Two copies on purpose: remove() takes a song out of shown_ but leaves view_, whose indexes
    // have to match rows_.
    view_ = shown_;
    pending_ = 0;
    turn_cards_ = cards_next_turn(0, 0);
    if (shown_.empty()) {
        auto* empty = plain(QString::fromUtf8(empty_text(mode)));
        empty->setObjectName(QStringLiteral("muted"));
        empty->setWordWrap(true);
        empty->setAlignment(Qt::AlignCenter);
        list_->insertWidget(0, empty);
    }
    // The first cards come on the next turn: this one has emptied the list.
    QTimer::singleShot(0, this, [this, gen = view_gen_] { build_more(gen); });
}

// Builds the next cards of the list; once all are in, starts the cover job for them.
void WishlistPage::build_more(quint64 gen) {
    if (gen != view_gen_) return;  // the list was rebuilt meanwhile
    // rows_ grows by one with each call, so the calls have to come in rising order from 0 for
    // rows_[i] to be the card of view_[i].
    const auto make = [this](int i) {
        auto* row = new WishRow(*this, view_[static_cast<std::size_t>(i)], i + 1);
        rows_.emplace_back(row);
        return row;
    };
    // Needs a built card for each record in view_. The records carry no cover or store address
    // here, so those two fields stay empty.
    const auto covers = [this] {
        std::vector<trends::CoverRow> items;
        QList<QPointer<Cover>> tiles;
        for (std::size_t i = 0; i < view_.size(); ++i) {
            const Json& record = view_[i];
            items.push_back({text_of(record, "path"), QString(), QString(),
                             text_of(record, "artist"), text_of(record, "title")});
            // A card that is gone gets a null tile, so the later tiles still line up with their
            // items.
            tiles << (rows_[i] ? QPointer<Cover>(rows_[i]->cover()) : QPointer<Cover>());
        }
        return fetch_covers(services_, this, std::move(items), std::move(tiles));
    };
    build_card_turn(
        this, list_, static_cast<int>(view_.size()), pending_, turn_cards_, make,
        [this, gen] { build_more(gen); }, art_job_, covers);
}

// Runs `change` on a job thread, so it must hold copies and not touch the page. `then_reload` is
// for changes the page has not already made to its own lists.
void WishlistPage::start_edit(std::function<void()> change, bool then_reload) {
    if (reload_job_) {
        ++reload_gen_;  // the reload under way may have read the list before this change
        rerun_ = true;
    }
    // Raised before the job starts and lowered once by either handler. With two removes under way
    // it goes from 2 to 1, where nothing happens, and then to 0, where one reload makes up for all
    // those put off.
    ++edits_;
    auto* job = new worker::Job(services_, [change](worker::Job&) {
        change();
        return QVariant();
    });
    // Sets the flag and leaves the reload to edit_ended(), as other edits may still be writing.
    connect(job, &worker::Job::done, this, [this, then_reload](const QVariant&) {
        if (then_reload) rerun_ = true;
        edit_ended();
    });
    connect(job, &worker::Job::failed, this, [this](const QString&) {
        rerun_ = true;  // show the list as it stands on disk
        edit_ended();
    });
    job->start();
}

void WishlistPage::edit_ended() {
    --edits_;
    if (edits_ == 0 && rerun_) {
        // Cleared first, so the reload that starts now does not leave a further one owed.
        rerun_ = false;
        reload();
    }
}

void WishlistPage::add_song() {
    QString artist, title;
    // False means no song was entered, and nothing changes.
    if (!dialogs::current().ask_song(this, &artist, &title)) return;
    artist = artist.trimmed();
    title = title.trimmed();
    // A title of blanks alone is dropped without a message, while an empty artist is accepted.
    if (title.isEmpty()) return;
    // Asks for a reload, since the new song's card comes from the list as read back and not from
    // here.
    start_edit([artist, title] { wishlist::add(artist, title, QStringLiteral("me")); }, true);
    shell_.show_status(QStringLiteral("Added ") + title + QStringLiteral(" to your Wishlist"),
                       4000);
}

void WishlistPage::copy_list() {
    // Takes the songs of the current filter, less those removed since it was listed.
    QApplication::clipboard()->setText(wishlist::as_text(shown_));
    const auto n = static_cast<qsizetype>(shown_.size());
    shell_.show_status(QStringLiteral("Copied %1 song%2").arg(n).arg(n == 1 ? "" : "s"), 4000);
}

void WishlistPage::remove(const Json& item, WishRow* row) {
    // Copied before anything else, because `item` is a reference into the card and the job needs
    // the key later.
    const QString key = text_of(item, "key");
    // No reload is asked for: the lines below take the song out of the page's lists themselves.
    // One that was already running is still replaced by a fresh read.
    start_edit([key] { wishlist::remove(key); }, false);
    // The card is just hidden, as its own button's click is still being handled.
    if (row) row->hide();
    const auto same = [&key](const Json& r) { return text_of(r, "key") == key; };
    // Without this, the next change of filter would bring the song back from all_.
    all_.erase(std::remove_if(all_.begin(), all_.end(), same), all_.end());
    // Also off the listed songs, so Copy list leaves it out; the cards keep their places.
    shown_.erase(std::remove_if(shown_.begin(), shown_.end(), same), shown_.end());
}

void WishlistPage::play(const Json& item) { play_in_player(shell_, text_of(item, "path")); }

// Hands over the names as stored, so a song without an artist passes an empty one and not the
// card's "Unknown artist".
void WishlistPage::make(const Json& item) {
    open_maker(shell_, text_of(item, "artist"), text_of(item, "title"));
}

}  // namespace pages
