/*
 * Shows a show history as a summary line and a column of chart cards. A job reads the history and
 * counts the figures of the chosen period; `loaded` then stores both on the UI thread and `draw`
 * rebuilds the cards from them. A new period or a change to the hidden singers is written to the
 * settings, saved, and counted again by `show_stats` from the history already in memory. The
 * hidden list has no member of its own: it is read back from the settings each time. `draw` needs
 * `res_` to be set first, and each redraw throws the old cards away.
 */
#include "ui/tools/stats_page.h"

#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/base/stacktrace.h"
#include "ui/look/style.h"
#include "ui/look/waves.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/tools/top10.h"
#include "ui/widgets/bars.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/heading.h"

namespace stats_page {

namespace {

using showstats::Index;
using showstats::Performance;

const QString kPictureTitle = QStringLiteral("Top 10 picture");

// The performances left once the hidden singers are taken out, with their index: the same ids
// (a subset of the full index is an index of the subset).
struct Kept {
    // Runs in step with the index: entry i of its song, artist, singer, regular and name lists
    // describes perf[i], so a performance that is dropped must be dropped from all six lists.
    std::vector<Performance> perf;
    Index index;
};

// Copies the kept performances in one pass, together with their index entries. Ids are not
// renumbered: if the only singer of song 1 is hidden, the other songs keep ids 0 and 2, so the
// totals and names of `x` are copied whole and still fit. `x` must be the index of this very
// `perf`, since both are read with the same i.
Kept without(const std::vector<Performance>& perf, const Index& x, const QStringList& hidden) {
    QSet<QString> gone;
    // Lower-cased on both sides, so hiding "Ann" also drops performances entered as "ANN" or " ann
    // ".
    for (const QString& h : hidden) gone.insert(h.toLower());
    // One look per distinct singer: the trimmed lower-cased form is what `regular` numbers.
    std::vector<signed char> out(x.regulars, -1);
    Kept k;
    k.index.songs = x.songs;
    k.index.artists = x.artists;
    k.index.singers = x.singers;
    k.index.regulars = x.regulars;
    k.index.names = x.names;
    k.index.nobody = x.nobody;
    for (std::size_t i = 0; i < perf.size(); ++i) {
        const std::uint32_t id = x.regular[i];
        // -1 means not looked at yet, 0 kept, 1 hidden. A singer with 400 performances costs one
        // trim and one set lookup; the other 399 read the answer from `out`.
        if (out[id] < 0) out[id] = gone.contains(perf[i].singer.trimmed().toLower()) ? 1 : 0;
        if (out[id] == 1) continue;
        k.perf.push_back(perf[i]);
        k.index.song.push_back(x.song[i]);
        k.index.artist.push_back(x.artist[i]);
        k.index.singer.push_back(x.singer[i]);
        k.index.regular.push_back(id);
        k.index.name.push_back(x.name[i]);
    }
    return k;
}

// The figures of `days` for `data` without the singers in `hide`; no data, no figures.
showstats::PeriodStats figures(const showstats::Loaded* data, std::optional<int> days,
                               const QStringList& hide) {
    // Static, so the references below have something to bind to when there is no data. The count
    // then runs over an empty list and still gives a PeriodStats, which `draw` needs.
    static const std::vector<Performance> none;
    static const Index no_index;
    const std::vector<Performance>& all = data ? data->performances : none;
    const Index& x = data ? data->index : no_index;
    // With nobody hidden the full history is counted where it stands, without the copy that
    // `without` makes.
    if (hide.isEmpty()) return showstats::stats(all, x, days);
    const Kept k = without(all, x, hide);
    return showstats::stats(k.perf, k.index, days);
}

// Gives a reference into the live settings, so what a caller writes through it changes them at
// once; reaching the disk takes a `save`. A "stats" value that isn't an object is replaced by an
// empty one, because keys can't be set in a text or a number.
config::Json& stats_map(config::Json& settings) {
    if (!settings.contains("stats") || !settings["stats"].is_object())
        settings["stats"] = config::Json::object();
    return settings["stats"];
}

// A name kept apart from the text around it, so a right-to-left name cannot reorder the line.
QString isolated(const QString& s) { return QChar(0x2068) + s + QChar(0x2069); }

}  // namespace

QString summary_text(const showstats::PeriodStats& r) {
    const QString dot = QStringLiteral("  \u00b7  ");
    return numbers::thousands(r.shows) + QStringLiteral(" shows") + dot +
           numbers::thousands(r.count) + QStringLiteral(" songs") + dot +
           numbers::thousands(r.singers) + QStringLiteral(" singers") + dot +
           QStringLiteral("about ") + QString::number(r.per_show) +
           QStringLiteral(" songs a night");
}

QString hidden_line(const QStringList& hidden) {
    if (hidden.isEmpty()) return {};
    QStringList names;
    for (const QString& h : hidden) names << isolated(h).toHtmlEscaped();
    // The href only has to exist for the label to report a click: the page's handler ignores its
    // value and brings everybody back.
    return QStringLiteral("Left out of the stats: ") + names.join(QStringLiteral(", ")) +
           QStringLiteral("  \u00b7  <a href='x'>bring them back</a>");
}

QString leave_out_text(const QString& name) {
    QString shown = name;
    // In a menu a single "&" marks the next letter as a shortcut and isn't shown: "Tom & Jo" goes
    // in as "Tom && Jo" and reads as "Tom & Jo".
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return QStringLiteral("Leave ") + shown + QStringLiteral(" out of Show Stats");
}

// The card comes back without a parent. The labels belong to it already, since its layout holds
// them, but the caller must place the card in a layout, which then gives it an owner.
Panel panel(const QString& title, const QString& note) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto* lay = new QVBoxLayout(card);
    auto* t = new QLabel(title);
    t->setObjectName(QStringLiteral("uptitle"));
    lay->addWidget(t);
    if (!note.isEmpty()) {
        auto* n = new QLabel(note);
        n->setObjectName(QStringLiteral("muted"));
        n->setWordWrap(true);
        lay->addWidget(n);
    }
    return {card, lay};
}

// One load's result on its way from the job to `loaded`. `data` is a shared pointer, so keeping it
// in `data_` copies a pointer and not the performances. `days` and `hidden` say what `res` was
// counted for, and `res` may be shown only while both still match the page.
struct StatsPage::Landed {
    std::shared_ptr<const showstats::Loaded> data;
    // The figures of the period and the hidden singers chosen when the load began.
    std::optional<int> days;
    QStringList hidden;
    showstats::PeriodStats res;
};

StatsPage::StatsPage(services::Services& services, app::Shell&, QWidget* parent)
    : QWidget(parent), services_(services) {
    setObjectName(QStringLiteral("stats"));
    auto* lay = new QVBoxLayout(this);
    wave_ = new waves::WaveHeader;
    wave_->setMinimumHeight(130);
    auto* head = new QVBoxLayout(wave_);
    head->setContentsMargins(18, 10, 18, 44);
    heading::add(
        head, QStringLiteral("Show Stats"),
        QStringLiteral("What your crowd actually sings, from your Velmora Host show history."));
    lay->addWidget(wave_);

    auto* row = new QHBoxLayout;
    period_ = new QComboBox;
    period_->setObjectName(QStringLiteral("period"));
    for (const showstats::Period& p : showstats::PERIODS)
        period_->addItem(QString::fromLatin1(p.label), QString::fromLatin1(p.key));
    const config::Json& sm = config::get_map(services_.settings().values(), "stats");
    // With no saved period the key "90" is looked up. A saved value that isn't text becomes an
    // empty string. When a key matches no entry, findData gives -1 and the `max` turns that into
    // 0, the first period.
    QString saved = QStringLiteral("90");
    if (sm.contains("period"))
        saved = sm["period"].is_string() ? config::get_text(sm, "period") : QString();
    period_->setCurrentIndex(std::max(0, period_->findData(saved)));
    // Connected after the saved period is set. Otherwise restoring it would run `period_changed`,
    // which would save the settings and draw into a grid that isn't made yet.
    connect(period_, &QComboBox::currentIndexChanged, this, [this] { period_changed(); });

    summary_ = new QLabel;
    summary_->setObjectName(QStringLiteral("muted"));
    // This line also shows error messages; as plain text, a "<" in one of them isn't taken for
    // markup.
    summary_->setTextFormat(Qt::PlainText);
    btn_pic_ = new QPushButton(QString::fromUtf8("\U0001F5BC  Top 10 picture"));
    btn_pic_->setObjectName(QStringLiteral("picture"));
    btn_pic_->setToolTip(
        QStringLiteral("A Facebook-ready picture of your 10 most-sung songs for this period"));
    connect(btn_pic_, &QPushButton::clicked, this, [this] { make_picture(); });
    btn_refresh_ = new QPushButton(QStringLiteral("Refresh"));
    btn_refresh_->setObjectName(QStringLiteral("refresh"));
    connect(btn_refresh_, &QPushButton::clicked, this, [this] { reload(); });
    // The summary has a line of its own under the period and the buttons, where it wraps
    // instead of widening the window or running under Refresh.
    summary_->setWordWrap(true);
    row->addWidget(period_);
    row->addStretch(1);
    row->addWidget(btn_refresh_);
    row->addWidget(btn_pic_);
    lay->addLayout(row);
    lay->addWidget(summary_);

    body_ = new QWidget;
    body_->setObjectName(QStringLiteral("stats_body"));
    grid_ = new QGridLayout(body_);
    grid_->setContentsMargins(0, 0, 8, 0);
    grid_->setSpacing(14);
    auto* scroll = new QScrollArea;
    scroll->setWidget(body_);
    // Lets the scroll area size the body: it follows the window's width and grows as tall as the
    // cards need. `place_cards` relies on this.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    lay->addWidget(scroll, 1);

    hidden_lbl_ = new QLabel;
    hidden_lbl_->setObjectName(QStringLiteral("muted"));
    // Rich text is what makes the link clickable, and the reason why `hidden_line` has to escape
    // the names.
    hidden_lbl_->setTextFormat(Qt::RichText);
    connect(hidden_lbl_, &QLabel::linkActivated, this, [this] { unhide_all(); });
    lay->addWidget(hidden_lbl_);

    // Comes last, because it reads the period and changes the wave, the summary and the Refresh
    // button, which must all exist by now.
    reload();
}

StatsPage::~StatsPage() = default;

worker::Job* StatsPage::job() const { return job_; }

// The reference points into `data_`, which the next load replaces, so it mustn't be kept past a
// return to the event loop. Before the first load lands it is an empty static list.
const std::vector<showstats::Performance>& StatsPage::perf() const {
    static const std::vector<showstats::Performance> none;
    return data_ ? data_->performances : none;
}

void StatsPage::reload() {
    // Off until `loaded` or `failed` turns it on again, so more clicks can't start a second load
    // beside this one.
    btn_refresh_->setEnabled(false);
    summary_->setText(QStringLiteral("Reading your show history..."));
    wave_->busy(true);
    // The job reads the settings as they stand now: the page may change them meanwhile. It also
    // works out the figures of the period on show, a pass over the whole history that would
    // otherwise hold up the window when the load lands.
    const config::Json settings = services_.settings().values();
    // The period and the hidden singers are read here, on the UI thread, and captured as copies.
    // The job's own code touches neither the page nor the live settings.
    auto* job = worker::make(services_, [settings, period = days(), hide = hidden()](worker::Job&) {
        Landed l;
        l.data = std::make_shared<const showstats::Loaded>(showstats::load(settings));
        l.days = period;
        l.hidden = hide;
        l.res = figures(l.data.get(), period, hide);
        return l;
    });
    job->on_done<Landed>(this, [this](const Landed& l) { loaded(l); });
    connect(job, &worker::Job::failed, this, [this](const QString& msg) { failed(msg); });
    job_ = job;
    // Started after both outcomes are connected, so that even a very quick job finds them
    // listening.
    job->start();
}

// Takes over a finished load: lets go of the old history, stores the new one, then draws either
// the job's own figures or freshly counted ones.
void StatsPage::loaded(const Landed& l) {
    wave_->busy(false);
    btn_refresh_->setEnabled(true);
    // The history read before can hold millions of texts: they are let go of on a job's thread,
    // so freeing them never holds up the window.
    if (data_ && data_.use_count() == 1) {
        // A use count of 1 means the page holds the last reference, so letting go really frees the
        // history. The pointer is wrapped in a second shared_ptr so that copies of the lambda
        // share one holder: with the inner pointer captured directly, each copy would hold a
        // reference of its own, and resetting one would free nothing.
        auto held = std::make_shared<std::shared_ptr<const showstats::Loaded>>(std::move(data_));
        auto* release = new worker::Job(services_, [held](worker::Job&) {
            held->reset();
            return QVariant();
        });
        release->start();
    }
    data_ = l.data;
    files_ = data_ ? data_->files : 0;
    // A period or a singer chosen while the history was read: the figures are worked out again.
    const QStringList hide = hidden();
    if (l.days == days() && l.hidden == hide) {
        res_ = l.res;
        draw(hide);
    } else {
        // Say the load began for 90 days and the period now chosen has 30: `l.res` is dropped and
        // the figures are counted again from `data_`, which is why `data_` is stored before this
        // point.
        show_stats();
    }
}

// Leaves `data_`, `res_` and the cards alone, so after a failed refresh the earlier figures stay
// on show under the message.
void StatsPage::failed(const QString& msg) {
    wave_->busy(false);
    btn_refresh_->setEnabled(true);
    summary_->setText(QStringLiteral("Couldn't read the show history: ") + msg);
}

// Callers change the settings first and then call this. On false they return without drawing,
// since `draw` would write its own text over the message in the summary line.
bool StatsPage::save() {
    try {
        services_.settings().save();
        return true;
    } catch (const std::exception& e) {
        stacktrace::log_error(e);
        summary_->setText(QStringLiteral("\u26a0  Couldn't save your choice: ") +
                          QString::fromUtf8(e.what()).left(300));
        return false;
    }
}

void StatsPage::period_changed() {
    config::Json& sm = stats_map(services_.settings().values());
    // The key is stored and not the label or the position, because the constructor looks the saved
    // value up among the combo box's item data.
    sm["period"] = period_->currentData().toString().toStdString();
    if (!save()) return;
    show_stats();
}

// Matches the key held by the combo box against PERIODS on each call, so the answer always follows
// the box. A key found there in no entry gives nullopt.
std::optional<int> StatsPage::days() const {
    const QString key = period_->currentData().toString();
    for (const showstats::Period& p : showstats::PERIODS)
        if (key == QLatin1String(p.key)) return p.days;
    return std::nullopt;
}

QStringList StatsPage::hidden() const {
    QStringList out;
    // Empty entries are skipped: an empty name would match every performance with a blank singer
    // in `without`, and would leave a gap in the hidden-singers line.
    for (const QString& h : config::get_text_list(services_.settings().values(), "stats.hide"))
        if (!h.isEmpty()) out << h;
    return out;
}

void StatsPage::clear() {
    // A grid layout keeps its row stretches after its items are gone. `show_no_history` sets one
    // on row 1, where `add_charts` later puts the artists card, which would then swell to fill the
    // window.
    for (int r = 0; r < 6; ++r) grid_->setRowStretch(r, 0);
    while (QLayoutItem* item = grid_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();  // never painted again while it waits to be deleted
            w->deleteLater();
        }
        // takeAt hands over the layout item alone. The widget stays a child of the body, so the
        // two have to be let go of separately.
        delete item;
    }
}

void StatsPage::place_cards() {
    // Left to the layout's own turn, the new cards would be shown first at their unplaced size,
    // piled on each other, and drawn again once placed: two paints of every chart.
    for (int i = 0; i < grid_->count(); ++i)
        if (QWidget* w = grid_->itemAt(i)->widget()) w->show();
    // Has to follow the show calls: a layout gives no room to hidden widgets, and a new widget
    // counts as hidden until it is shown.
    grid_->activate();
    // The scroll area sizes the body to its new height at once, not in a later turn.
    for (QWidget* w = body_->parentWidget(); w && w != this; w = w->parentWidget())
        QCoreApplication::sendPostedEvents(w, QEvent::LayoutRequest);
}

void StatsPage::unhide_all() {
    // `data_` still holds the performances of the hidden singers, since `without` filters a copy.
    // Bringing them back therefore takes only a new count, not a new load.
    stats_map(services_.settings().values())["hide"] = config::Json::array();
    if (!save()) return;
    show_stats();
}

void StatsPage::open_drop() {
    const QString folder = config::singer_history_dirs().value(0);
    try {
        // Made before it is opened, because the folder may not exist yet. An exception from either
        // step ends up in the summary line.
        fsops::make_dirs(folder);
        activity::open_folder(folder);
    } catch (const std::exception& e) {
        stacktrace::log_error(e);
        summary_->setText(QStringLiteral("\u26a0  Couldn't open the Singer history folder: ") +
                          QString::fromUtf8(e.what()).left(300));
    }
}

void StatsPage::show_stats() {
    const QStringList hide = hidden();
    // Also works before any history has been read: `figures` takes a null pointer as an empty
    // history.
    res_ = figures(data_.get(), days(), hide);
    draw(hide);
}

// `hide` must be the list that `res_` was counted with, or the hidden-singers line would not agree
// with the charts. The old cards go first, so the early returns below leave none of them behind.
void StatsPage::draw(const QStringList& hide) {
    clear();
    const showstats::PeriodStats& r = *res_;
    // Set before the early returns: if leaving a singer out empties the period, the link that
    // brings the singer back must still be there.
    hidden_lbl_->setText(hidden_line(hide));

    // No history file found is a different case from files found but nothing sung: the first
    // explains where the history comes from, the second only says that this period is empty.
    if (files_ == 0) {
        show_no_history();
        return;
    }
    if (r.count == 0) {
        summary_->setText(QStringLiteral("No songs sung in this period."));
        btn_pic_->setEnabled(false);
        return;
    }
    btn_pic_->setEnabled(true);
    summary_->setText(summary_text(r));

    add_charts(r);
}

void StatsPage::show_no_history() {
    summary_->clear();
    const Panel p =
        panel(QStringLiteral("No show history found yet"),
              QStringLiteral("Show Stats reads Velmora Host's history. On your gig laptop it finds "
                             "it by itself. On another computer, copy velmorahost.db from the gig "
                             "laptop (%APPDATA%\\VelmoraHost) into Library's Singer history "
                             "folder, then click Refresh."));
    auto* open = new QPushButton(QStringLiteral("Open the Singer history folder"));
    open->setObjectName(QStringLiteral("open_drop"));
    connect(open, &QPushButton::clicked, this, [this] { open_drop(); });
    p.lay->addWidget(open, 0, Qt::AlignLeft);
    grid_->addWidget(p.card, 0, 0);
    // Row 1 is empty and takes all the spare height, which keeps the card at its own size at the
    // top.
    grid_->setRowStretch(1, 1);
    place_cards();
    btn_pic_->setEnabled(false);
}

void StatsPage::add_charts(const showstats::PeriodStats& r) {
    // The cards stand one under the other, each chart as wide as the window: song and singer
    // names are long, and the label column grows with the chart.
    const auto chart = [](const Panel& p, std::vector<bars::Row> rows, const QString& colour,
                          bars::Bars::OnClick on_click = {}) {
        // The layout sits on the card, so adding the chart makes the card its owner, and `clear`
        // gets rid of both together.
        auto* b = new bars::Bars(std::move(rows), colour, std::nullopt, std::move(on_click));
        p.lay->addWidget(b);
        return b;
    };
    {
        const Panel p = panel(QStringLiteral("Top songs"),
                              QStringLiteral("Counted once per performance, whichever version "
                                             "was sung."));
        std::vector<bars::Row> rows;
        // Takes up to 15 entries in the order the figures hold them; with 8 songs there are 8
        // rows. The count goes in twice, as a number for the bar and as text for its label, such
        // as 12 and "12×".
        for (std::size_t i = 0; i < r.songs.size() && i < 15; ++i)
            rows.push_back({showstats::song_label(r.songs[i].first),
                            static_cast<double>(r.songs[i].second),
                            QString::number(r.songs[i].second) + QChar(0x00d7)});
        chart(p, std::move(rows), QStringLiteral("#f2a33a"))
            ->setObjectName(QStringLiteral("songs"));
        grid_->addWidget(p.card, 0, 0);
    }
    {
        const Panel p = panel(QStringLiteral("Top artists"), {});
        std::vector<bars::Row> rows;
        for (std::size_t i = 0; i < r.artists.size() && i < 10; ++i)
            rows.push_back({r.artists[i].first, static_cast<double>(r.artists[i].second),
                            QString::number(r.artists[i].second) + QStringLiteral(" songs")});
        chart(p, std::move(rows), QStringLiteral("#ffd36b"))
            ->setObjectName(QStringLiteral("artists"));
        grid_->addWidget(p.card, 1, 0);
    }
    {
        const Panel p = panel(
            QStringLiteral("Your regulars"),
            QStringLiteral("Nights they sang. Click a name to leave it out (like your own test "
                           "singer)."));
        std::vector<bars::Row> rows;
        // Filled in the same loop as the rows, so that row i of the chart is `regs_[i]`. Skipping
        // an entry in only one of the two lists would make a click hide the wrong singer.
        regs_.clear();
        for (std::size_t i = 0; i < r.regulars.size() && i < 10; ++i) {
            regs_ << r.regulars[i].first;
            rows.push_back({r.regulars[i].first, static_cast<double>(r.regulars[i].second),
                            QString::number(r.regulars[i].second) + QStringLiteral(" nights")});
        }
        auto* b =
            chart(p, std::move(rows), QStringLiteral("#ff7a2f"), [this](int i) { reg_menu(i); });
        b->setObjectName(QStringLiteral("regulars"));
        b->setToolTip(QStringLiteral("Click a name to leave it out of the stats"));
        grid_->addWidget(p.card, 2, 0);
    }
    {
        const Panel p = panel(QStringLiteral("Busiest nights of the week"),
                              QStringLiteral("Shows per weekday."));
        std::vector<bars::Row> rows;
        for (const auto& [day, n] : r.days)
            rows.push_back(
                {day, static_cast<double>(n), QString::number(n) + QStringLiteral(" shows")});
        chart(p, std::move(rows), QStringLiteral("#f2a33a"))->setObjectName(QStringLiteral("days"));
        grid_->addWidget(p.card, 3, 0);
    }
    // The cards fill rows 0 to 3; the empty row 4 takes the spare height, so a tall window doesn't
    // stretch them.
    grid_->setRowStretch(4, 1);
    place_cards();
}

void StatsPage::reg_menu(int i) {
    if (i < 0 || i >= regs_.size()) return;
    // The name is copied out now, because `regs_` may be rebuilt in another order before the timer
    // runs, and the index would then mean somebody else.
    const QString name = regs_[i];
    // The press handler of the chart returns first: a load landing while the menu is open
    // rebuilds the cards, which must not delete the chart still inside its press.
    QTimer::singleShot(0, this, [this, name] { leave_out_menu(name); });
}

void StatsPage::leave_out_menu(const QString& name) {
    const int chosen =
        dialogs::current().choose_action(this, {leave_out_text(name)}, QCursor::pos());
    // The menu offers one action, so 0 is the only index that stands for it; any other answer
    // changes nothing.
    if (chosen != 0) return;
    // Fetched after the menu has closed, so the name is added to the list as it stands now and not
    // as it was when the menu opened.
    config::Json& sm = stats_map(services_.settings().values());
    QStringList hide;
    if (sm.contains("hide") && sm["hide"].is_array())
        for (const auto& v : sm["hide"])
            if (v.is_string()) hide << QString::fromStdString(v.get<std::string>());
    // Keeps a name that is already in the list from being named twice in the hidden-singers line.
    // The list is then written back whole, with its text entries only.
    if (!hide.contains(name)) hide << name;
    config::Json list = config::Json::array();
    for (const QString& h : hide) list.push_back(h.toStdString());
    sm["hide"] = std::move(list);
    if (!save()) return;
    show_stats();
}

// Before the first load there are no figures, and an empty static list is passed on. Both arms of
// the choice are const objects that outlive the call, so no song list is copied.
QImage StatsPage::picture() const {
    static const showstats::Top<showstats::SongLabel> none;
    return top10::picture(res_ ? res_->songs : none, period_->currentText(),
                          QColor(style::col(QStringLiteral("#f2a33a"))));
}

void StatsPage::make_picture() {
    if (!res_ || res_->songs.empty()) return;
    const QImage img = picture();
    // Copied before the dialog opens, so the later messages can all say that the picture is on the
    // clipboard, whether the host saves, cancels or runs into an error.
    QGuiApplication::clipboard()->setImage(img);
    const QString date = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    // On the desktop, or in the home folder when there is no desktop folder.
    const QString desktop = paths::join(QDir::homePath(), QStringLiteral("Desktop"));
    const QString proposed =
        paths::join(QFileInfo(desktop).isDir() ? desktop : QDir::homePath(),
                    QStringLiteral("Top 10 karaoke songs ") + date + QStringLiteral(".png"));
    QString path = dialogs::current().save_file(this, QStringLiteral("Save the Top 10 picture"),
                                                proposed, QStringLiteral("PNG picture (*.png)"));
    if (path.isEmpty()) {
        dialogs::current().inform(
            this, kPictureTitle, QStringLiteral("Copied: paste it straight into a Facebook post."));
        return;
    }
    // Compared in lower case, so "Top.PNG" is left as it is, while "Top" becomes "Top.png" and
    // "Top.jpg" becomes "Top.jpg.png".
    if (!path.toLower().endsWith(QStringLiteral(".png"))) path += QStringLiteral(".png");
    QString why;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoded in memory first, so a picture that can't be encoded never touches the disk. `why`
    // stays empty as long as all goes well, and the check below goes by that.
    if (!img.save(&buffer, "PNG")) {
        why = QStringLiteral("the picture couldn't be made");
    } else {
        try {
            fsops::write_atomic(path, png);  // an earlier file of that name stays whole on failure
        } catch (const std::exception& e) {
            stacktrace::log_error(e);
            why = QString::fromUtf8(e.what());
        }
    }
    if (!why.isEmpty()) {
        // Both texts go into one `arg` call, which fills the two places in a single pass. With
        // chained calls a "%2" inside the path would itself be filled in.
        dialogs::current().inform(
            this, kPictureTitle,
            QStringLiteral("Couldn't save the picture as %1 (%2). It is still copied: paste it "
                           "straight into a Facebook post.")
                .arg(QDir::toNativeSeparators(path), why.left(300)),
            true);
        return;
    }
    dialogs::current().inform(this, kPictureTitle,
                              QStringLiteral("Saved, and copied: paste it straight into a Facebook "
                                             "post."));
}

}  // namespace stats_page
